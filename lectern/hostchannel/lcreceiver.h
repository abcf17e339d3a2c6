// The receiver the plug-in registers with the host: it checks each message's route and hands
// accepted messages to the controller's command channel.
#ifndef LECTERN_HOSTCHANNEL_LCRECEIVER_H
#define LECTERN_HOSTCHANNEL_LCRECEIVER_H

#include "hostchannel/ipcapi.h"

class LcReceiver final : public IpcReceiver
{
public:
    // Registers with api's registry, Lectern::instance() as owner; a null api registers nothing.
    explicit LcReceiver(IIPCApi *api);
    LcReceiver(const LcReceiver &) = delete;
    LcReceiver &operator=(const LcReceiver &) = delete;
    // Unregisters from the same registry.
    ~LcReceiver();

    void onEvent(uint32_t event, uint32_t param1, uint32_t param2) override;
    void onStatus(uint32_t status) override;
    // Accepts only route kind 0 addressed to kLecternAppId, and only while the controller has
    // a command channel; everything else is dropped.
    void onMessage(const IpcRoute *route, const uint8_t *bytes, uint32_t length) override;

private:
    IIPCApi *m_api = nullptr;
};

#endif // LECTERN_HOSTCHANNEL_LCRECEIVER_H
