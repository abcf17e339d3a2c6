// A stand-in for lectern.so, built for the host's tests: it exports the four entry points,
// registers a receiver that keeps every message the host delivers, and sends what a test asks
// it to through the host's sending interface, exactly as the plug-in's envelopes look.
#include "ipcapi.h"

#include <cstring>
#include <string>
#include <vector>

#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

class Receiver final : public IpcReceiver
{
public:
    void onEvent(uint32_t, uint32_t, uint32_t) override { }
    void onStatus(uint32_t) override { }
    void onMessage(const IpcRoute *route, const uint8_t *bytes, uint32_t length) override
    {
        if (route->kind != 0 || route->targetAppId != kLecternAppId)
            return;
        received.emplace_back(reinterpret_cast<const char *>(bytes), length);
    }
    std::vector<std::string> received;
};

IIPCApi *s_api = nullptr;
Receiver *s_receiver = nullptr;

} // namespace

FAKE_EXPORT uintptr_t OnPluginEntry(IIPCApi *api, uint32_t, uint32_t *result)
{
    if (s_receiver) {
        *result = 0xFFFFFFFFu;
        return 0;
    }
    s_api = api;
    s_receiver = new Receiver;
    api->receivers()->addReceiver(s_receiver, s_receiver);
    *result = 0;
    return reinterpret_cast<uintptr_t>(s_receiver);
}

FAKE_EXPORT void OnPluginEnter(uintptr_t, uint32_t, uint32_t) { }

FAKE_EXPORT void OnPluginLeave(uintptr_t, uint32_t) { }

FAKE_EXPORT void OnPluginFree(uintptr_t handle)
{
    if (!handle || reinterpret_cast<Receiver *>(handle) != s_receiver)
        return;
    s_api->receivers()->removeReceiver(s_receiver);
    delete s_receiver;
    s_receiver = nullptr;
    s_api = nullptr;
}

// For the test: sends raw message bytes as the plug-in would; false without a host.
FAKE_EXPORT bool FakePluginSendBytes(const char *bytes, uint32_t length)
{
    if (!s_api || !s_api->uiTransfer())
        return false;
    static const char16_t kChannel[] = u"def";
    IpcRoute route {};
    route.sourceAppId = kLecternAppId;
    route.channel = kChannel;
    route.channelLength = 3;
    return s_api->uiTransfer()->send(kLecternAppId, &route, reinterpret_cast<const uint8_t *>(bytes), length)
        == 0;
}

// For the test: the messages delivered so far, and whether an instance is alive.
FAKE_EXPORT const std::vector<std::string> *FakePluginReceived()
{
    return s_receiver ? &s_receiver->received : nullptr;
}
