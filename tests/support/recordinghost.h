// A host for tests, fuzzers and benchmarks: an IIPCApi that records every send and every
// (un)registration, can be told to refuse or to have no sending interface, and delivers
// messages to the registered receiver the way a host does, also from inside a send (a host
// that answers at once).
#ifndef LECTERN_TESTS_SUPPORT_RECORDINGHOST_H
#define LECTERN_TESTS_SUPPORT_RECORDINGHOST_H

#include "hostchannel/ipcapi.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// An IpcRoute copied out of a call, strings included.
struct RecordedRoute
{
    uint32_t kind = 0;
    uint32_t flags = 0;
    uint32_t sourceAppId = 0;
    uint32_t targetAppId = 0;
    uint32_t param1 = 0;
    uint32_t param2 = 0;
    std::string tag;
    std::u16string channel;

    bool operator==(const RecordedRoute &other) const;
    bool operator!=(const RecordedRoute &other) const { return !(*this == other); }
};

struct RecordedSend
{
    uint32_t appId = 0;
    RecordedRoute route;
    std::string bytes;
    // What the host answered: 0 when it took the message.
    int32_t result = 0;
};

class RecordingHost final : public IIPCApi
{
public:
    struct Registration
    {
        IpcReceiver *receiver = nullptr;
        void *owner = nullptr;
    };

    RecordingHost();
    RecordingHost(const RecordingHost &) = delete;
    RecordingHost &operator=(const RecordingHost &) = delete;
    ~RecordingHost();

    UiTransfer *uiTransfer() override;
    ReceiverRegistry *receivers() override;

    // The answer of every later send; 0 accepts, anything else refuses.
    void setSendResult(int32_t result) { m_sendResult = result; }
    // While set, uiTransfer() returns null.
    void setUiTransferNull(bool null) { m_uiTransferNull = null; }
    // A host that answers at once: from now on, whenever the plug-in sends the command `text`
    // (the JSON of its outgoing envelope), the message `reply` is delivered to the receiver from
    // inside that send, after the send is recorded and before it returns. A send that the
    // answer causes is recorded after it, and may be answered in turn.
    void answerDuringSend(std::string text, std::string reply);
    void clearAnswers() { m_answers.clear(); }

    // Every call of send, accepted or refused, in order.
    const std::vector<RecordedSend> &sends() const { return m_sends; }
    // Bytes of the accepted sends only, in order.
    std::vector<std::string> acceptedBytes() const;
    void clearSends() { m_sends.clear(); }
    int uiTransferRequests() const { return m_uiTransferRequests; }

    const std::vector<Registration> &registrations() const { return m_registrations; }
    const std::vector<IpcReceiver *> &unregistrations() const { return m_unregistrations; }
    // The receiver registered last and not removed since, or null.
    IpcReceiver *receiver() const { return m_receiver; }

    // Hands message to the registered receiver's onMessage, from a heap copy of exactly its
    // size so that a read past the end shows under AddressSanitizer. False when no receiver
    // is registered.
    bool deliver(std::string_view message, const IpcRoute &route) const;
    bool deliver(std::string_view message) const { return deliver(message, pluginRoute()); }

    // A route the plug-in accepts: kind 0, target kLecternAppId, channel u"def".
    static IpcRoute pluginRoute();
    // The route every send of the plug-in carries.
    static RecordedRoute expectedSendRoute();

    // Envelope builders written independently of the plug-in's packing code.
    static std::string le16(uint16_t value);
    static std::string le32(uint32_t value);
    // Type 0: a 16-bit byte count and the text.
    static std::string commandEnvelope(std::string_view json);
    // The plug-in's outgoing form: type 0, kLecternAppId, a 16-bit byte count and the text.
    static std::string outgoingEnvelope(std::string_view json);
    // Space-separated upper-case hex, for readable byte comparisons.
    static std::string hex(std::string_view bytes);

private:
    class Transfer : public UiTransfer
    {
    public:
        explicit Transfer(RecordingHost &host)
            : m_host(host)
        { }
        int32_t send(uint32_t appId, const IpcRoute *route, const uint8_t *bytes, uint32_t length) override;

    private:
        RecordingHost &m_host;
    };

    class Registry : public ReceiverRegistry
    {
    public:
        explicit Registry(RecordingHost &host)
            : m_host(host)
        { }
        void addReceiver(IpcReceiver *receiver, void *owner) override;
        void removeReceiver(IpcReceiver *receiver) override;

    private:
        RecordingHost &m_host;
    };

    struct Answer
    {
        std::string sentBytes;
        std::string reply;
    };

    Transfer m_transfer;
    Registry m_registry;
    std::vector<Answer> m_answers;
    int32_t m_sendResult = 0;
    bool m_uiTransferNull = false;
    int m_uiTransferRequests = 0;
    std::vector<RecordedSend> m_sends;
    std::vector<Registration> m_registrations;
    std::vector<IpcReceiver *> m_unregistrations;
    IpcReceiver *m_receiver = nullptr;
};

#endif // LECTERN_TESTS_SUPPORT_RECORDINGHOST_H
