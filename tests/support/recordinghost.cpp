/*
 * Plays a host: the nested Transfer and Registry hold only a reference to the RecordingHost and
 * write sends and registrations into its lists. A send is copied, recorded and then compared with
 * the scripted answers, whose replies go through deliver() to the current receiver before send()
 * returns. The static helpers build the routes and byte strings that tests compare with. No lock
 * guards the lists, so the calls must come from one thread.
 */
#include "recordinghost.h"

#include <cstring>
#include <memory>

namespace {

const char16_t kDefaultChannel[] = u"def";

RecordedRoute copyRoute(const IpcRoute &route)
{
    RecordedRoute copy;
    copy.kind = route.kind;
    copy.flags = route.flags;
    copy.sourceAppId = route.sourceAppId;
    copy.targetAppId = route.targetAppId;
    copy.param1 = route.param1;
    copy.param2 = route.param2;
    // The length decides where the tag ends, not a terminator. A null pointer or a zero length
    // leaves the copy empty, so both compare equal.
    if (route.tag && route.tagLength)
        copy.tag.assign(reinterpret_cast<const char *>(route.tag), route.tagLength);
    if (route.channel && route.channelLength)
        copy.channel.assign(route.channel, route.channelLength);
    return copy;
}

} // namespace

bool RecordedRoute::operator==(const RecordedRoute &other) const
{
    return kind == other.kind && flags == other.flags && sourceAppId == other.sourceAppId
        && targetAppId == other.targetAppId && param1 == other.param1 && param2 == other.param2
        && tag == other.tag && channel == other.channel;
}

RecordingHost::RecordingHost()
    : m_transfer(*this)
    , m_registry(*this)
{ }

RecordingHost::~RecordingHost() = default;

UiTransfer *RecordingHost::uiTransfer()
{
    // Counted before the null check, so refused requests count too.
    ++m_uiTransferRequests;
    return m_uiTransferNull ? nullptr : &m_transfer;
}

ReceiverRegistry *RecordingHost::receivers()
{
    return &m_registry;
}

std::vector<std::string> RecordingHost::acceptedBytes() const
{
    std::vector<std::string> accepted;
    for (const RecordedSend &send : m_sends) {
        if (send.result == 0)
            accepted.push_back(send.bytes);
    }
    return accepted;
}

bool RecordingHost::deliver(std::string_view message, const IpcRoute &route) const
{
    if (!m_receiver)
        return false;
    const auto copy = std::make_unique<uint8_t[]>(message.size());
    // An empty view may have a null data pointer, which memcpy must not get even for zero bytes.
    if (!message.empty())
        std::memcpy(copy.get(), message.data(), message.size());
    m_receiver->onMessage(&route, copy.get(), static_cast<uint32_t>(message.size()));
    return true;
}

// The channel points at a static array, so the route stays valid after the return. Its length
// leaves out the terminator.
IpcRoute RecordingHost::pluginRoute()
{
    IpcRoute route {};
    route.targetAppId = kLecternAppId;
    route.channel = kDefaultChannel;
    route.channelLength = 3;
    return route;
}

RecordedRoute RecordingHost::expectedSendRoute()
{
    RecordedRoute route;
    route.sourceAppId = kLecternAppId;
    route.channel = u"def";
    return route;
}

// Low byte first: 0x1234 gives 34 12.
std::string RecordingHost::le16(uint16_t value)
{
    return {static_cast<char>(value & 0xFF), static_cast<char>(value >> 8)};
}

// Low half first: 0x12345678 gives 78 56 34 12.
std::string RecordingHost::le32(uint32_t value)
{
    return le16(static_cast<uint16_t>(value & 0xFFFF)) + le16(static_cast<uint16_t>(value >> 16));
}

// For the text {} the bytes are 00 00 00 00 02 00 7B 7D. The count has 16 bits, so the text may be
// at most 65535 bytes long.
std::string RecordingHost::commandEnvelope(std::string_view json)
{
    return le32(0) + le16(static_cast<uint16_t>(json.size())) + std::string(json);
}

std::string RecordingHost::outgoingEnvelope(std::string_view json)
{
    return le32(0) + le32(kLecternAppId) + le16(static_cast<uint16_t>(json.size())) + std::string(json);
}

std::string RecordingHost::hex(std::string_view bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    for (const char c : bytes) {
        // Without the cast a byte from 0x80 up could be negative and index before the digits.
        const auto byte = static_cast<unsigned char>(c);
        if (!text.empty())
            text += ' ';
        text += digits[byte >> 4];
        text += digits[byte & 0x0F];
    }
    return text;
}

int32_t RecordingHost::Transfer::send(uint32_t appId, const IpcRoute *route, const uint8_t *bytes,
                                      uint32_t length)
{
    RecordedSend sent;
    sent.appId = appId;
    if (route)
        sent.route = copyRoute(*route);
    if (bytes && length)
        sent.bytes.assign(reinterpret_cast<const char *>(bytes), length);
    sent.result = m_host.m_sendResult;
    m_host.m_sends.push_back(sent);
    // Copied: an answer may change the list.
    const std::vector<Answer> answers = m_host.m_answers;
    // The whole envelope must match, and a refused send is answered as well.
    for (const Answer &answer : answers) {
        if (answer.sentBytes == sent.bytes)
            m_host.deliver(answer.reply);
    }
    // Taken from the local copy, so an answer that changes the send result or clears the list does
    // not alter this return value.
    return sent.result;
}

void RecordingHost::answerDuringSend(std::string text, std::string reply)
{
    m_answers.push_back({outgoingEnvelope(text), std::move(reply)});
}

void RecordingHost::Registry::addReceiver(IpcReceiver *receiver, void *owner)
{
    m_host.m_registrations.push_back({receiver, owner});
    m_host.m_receiver = receiver;
}

// Removing a receiver that a later one has replaced is recorded but leaves the later one in place.
// Removing the current one leaves none; an earlier one does not come back.
void RecordingHost::Registry::removeReceiver(IpcReceiver *receiver)
{
    m_host.m_unregistrations.push_back(receiver);
    if (m_host.m_receiver == receiver)
        m_host.m_receiver = nullptr;
}
