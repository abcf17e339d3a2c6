// The project's own test host: it loads lectern.so with dlopen, resolves the four entry points
// by name and talks to the plug-in through nothing but ipcapi.h, the way a host application
// does. It records what the plug-in sends, checking each envelope and route, and can answer a
// send from inside it.
#ifndef LECTERN_TESTS_E2E_E2EHOST_H
#define LECTERN_TESTS_E2E_E2EHOST_H

#include "hostchannel/ipcapi.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class E2eHost final
    : public IIPCApi
    , private UiTransfer
    , private ReceiverRegistry
{
public:
    E2eHost() = default;
    E2eHost(const E2eHost &) = delete;
    E2eHost &operator=(const E2eHost &) = delete;

    UiTransfer *uiTransfer() override { return this; }
    ReceiverRegistry *receivers() override { return this; }

    // The command texts the plug-in sent, in order.
    const std::vector<std::string> &sent() const { return m_sent; }
    void clearSent() { m_sent.clear(); }
    // Envelopes or routes that were not the plug-in's form, described; empty when all were.
    const std::vector<std::string> &malformed() const { return m_malformed; }

    // Runs once, from inside the next send whose text contains `text`, after recording it.
    void answerOnce(const std::string &text, std::function<void()> answer);

    IpcReceiver *receiver() const { return m_receiver; }
    int registrations() const { return m_registrations; }
    int removals() const { return m_removals; }

    // Hands bytes to the registered receiver with a route it accepts; false without one.
    bool deliver(const std::string &message);
    bool deliverCommand(const std::string &json);

    // Message builders, written from the wire layout and independent of the plug-in's code.
    static std::string le16(uint16_t value);
    static std::string le32(uint32_t value);
    static std::string windowMessage(uint32_t id, const std::string &record);
    static std::string rectRecord(uint32_t parent, int x, int y, int width, int height, uint8_t visible);
    // 0x80003 with the record and four empty wide strings; 0x80004, 0x80005, 0x80006.
    static std::string createWindow(uint32_t parent, int x, int y, int width, int height, uint8_t visible);
    static std::string placeWindow(uint32_t parent, int x, int y, int width, int height);
    static std::string showWindow();
    static std::string hideWindow();

private:
    int32_t send(uint32_t appId, const IpcRoute *route, const uint8_t *bytes, uint32_t length) override;
    void addReceiver(IpcReceiver *receiver, void *owner) override;
    void removeReceiver(IpcReceiver *receiver) override;

    std::vector<std::string> m_sent;
    std::vector<std::string> m_malformed;
    std::string m_answerText;
    std::function<void()> m_answer;
    IpcReceiver *m_receiver = nullptr;
    int m_registrations = 0;
    int m_removals = 0;
};

// lectern.so, loaded for the life of the object.
class LoadedModule
{
public:
    explicit LoadedModule(const char *path);
    ~LoadedModule();
    LoadedModule(const LoadedModule &) = delete;
    LoadedModule &operator=(const LoadedModule &) = delete;

    // Empty when the module loaded and exports the four entry points; else what went wrong.
    const std::string &error() const { return m_error; }

    LcPluginEntryFn entry = nullptr;
    LcPluginEnterFn enter = nullptr;
    LcPluginLeaveFn leave = nullptr;
    LcPluginFreeFn free = nullptr;

private:
    void *m_handle = nullptr;
    std::string m_error;
};

#endif // LECTERN_TESTS_E2E_E2EHOST_H
