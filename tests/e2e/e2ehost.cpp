/*
 * Plays the host side of the channel with plain byte strings. A send from the plug-in is split
 * into its ten-byte envelope and text, checked against the expected form and recorded; a message
 * to it is built from little-endian pieces and handed to the receiver registered last. Wrong form
 * is collected as text instead of stopping the run, so a test must look at that list itself. The
 * module loader likewise keeps its failure as a string, to be read before an entry point is
 * called.
 */
#include "e2ehost.h"

#include <utility>

#include <dlfcn.h>

void E2eHost::answerOnce(const std::string &text, std::function<void()> answer)
{
    m_answerText = text;
    m_answer = std::move(answer);
}

int32_t E2eHost::send(uint32_t appId, const IpcRoute *route, const uint8_t *bytes, uint32_t length)
{
    // A 28-byte text arrives as 38 bytes, with 1C 00 ending the envelope. Under ten bytes, the
    // text is empty and the envelope comparison fails.
    const std::string message(reinterpret_cast<const char *>(bytes), length);
    const std::string text = message.size() >= 10 ? message.substr(10) : std::string();
    if (appId != kLecternAppId
        || message.substr(0, 10) != le32(0) + le32(kLecternAppId) + le16(uint16_t(text.size())))
        m_malformed.push_back("envelope of " + text);
    const bool routeOk = route && route->kind == 0 && route->flags == 0 && route->sourceAppId == kLecternAppId
        && route->targetAppId == 0 && route->param1 == 0 && route->param2 == 0 && route->tagLength == 0
        && route->channelLength == 3 && std::u16string(route->channel, 3) == u"def";
    if (!routeOk)
        m_malformed.push_back("route of " + text);
    m_sent.push_back(text);
    if (m_answer && text.find(m_answerText) != std::string::npos) {
        // Emptied before the call, so a send made from inside the answer cannot run it again.
        auto answer = std::exchange(m_answer, nullptr);
        answer();
    }
    return 0;
}

void E2eHost::addReceiver(IpcReceiver *receiver, void *)
{
    m_receiver = receiver;
    ++m_registrations;
}

void E2eHost::removeReceiver(IpcReceiver *receiver)
{
    // Removing an older receiver leaves a newer one in place, yet still counts.
    if (m_receiver == receiver)
        m_receiver = nullptr;
    ++m_removals;
}

bool E2eHost::deliver(const std::string &message)
{
    if (!m_receiver)
        return false;
    // The route lives only until onMessage returns. True means a receiver was there, not that it
    // accepted the message.
    const IpcRoute route {0, 0, 0, kLecternAppId, 0, 0, nullptr, 0, u"def", 3};
    m_receiver->onMessage(&route, reinterpret_cast<const uint8_t *>(message.data()),
                          static_cast<uint32_t>(message.size()));
    return true;
}

bool E2eHost::deliverCommand(const std::string &json)
{
    return deliver(le32(0) + le16(uint16_t(json.size())) + json);
}

std::string E2eHost::le16(uint16_t value)
{
    return {char(value & 0xFF), char(value >> 8)};
}

std::string E2eHost::le32(uint32_t value)
{
    // Low half first: 0x80003 becomes 03 00 08 00.
    return le16(uint16_t(value & 0xFFFF)) + le16(uint16_t(value >> 16));
}

std::string E2eHost::windowMessage(uint32_t id, const std::string &record)
{
    return le32(1) + le32(0) + le32(id) + record;
}

std::string E2eHost::rectRecord(uint32_t parent, int x, int y, int width, int height, uint8_t visible)
{
    // Always 31 bytes; a negative x wraps, so -1 is sent as FF FF FF FF.
    return le16(0) + le32(0) + le32(0) + le32(parent) + le32(uint32_t(x)) + le32(uint32_t(y))
        + le32(uint32_t(width)) + le32(uint32_t(height)) + std::string(1, char(visible));
}

std::string E2eHost::createWindow(uint32_t parent, int x, int y, int width, int height, uint8_t visible)
{
    return windowMessage(0x80003,
                         rectRecord(parent, x, y, width, height, visible) + le32(1) + le32(0) + le32(0)
                             + le32(0) + le32(0));
}

std::string E2eHost::placeWindow(uint32_t parent, int x, int y, int width, int height)
{
    return windowMessage(0x80004, rectRecord(parent, x, y, width, height, 0));
}

std::string E2eHost::showWindow()
{
    return windowMessage(0x80005, rectRecord(0, 0, 0, 0, 0, 0));
}

std::string E2eHost::hideWindow()
{
    return windowMessage(0x80006, le16(0));
}

LoadedModule::LoadedModule(const char *path)
{
    // RTLD_NOW makes an unresolved function fail here instead of at its first call.
    m_handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!m_handle) {
        m_error = dlerror();
        return;
    }
    entry = reinterpret_cast<LcPluginEntryFn>(dlsym(m_handle, "OnPluginEntry"));
    enter = reinterpret_cast<LcPluginEnterFn>(dlsym(m_handle, "OnPluginEnter"));
    leave = reinterpret_cast<LcPluginLeaveFn>(dlsym(m_handle, "OnPluginLeave"));
    free = reinterpret_cast<LcPluginFreeFn>(dlsym(m_handle, "OnPluginFree"));
    if (!entry || !enter || !leave || !free)
        m_error = "an entry point is missing";
}

LoadedModule::~LoadedModule()
{
    // The entry pointers dangle after this, so the plug-in must be freed first.
    if (m_handle)
        dlclose(m_handle);
}
