#include "hostchannel/lcreceiver.h"

#include "lclectern.h"
#include "lcuitranscall.h"

LcReceiver::LcReceiver(IIPCApi *api)
    : m_api(api)
{
    if (!m_api)
        return;
    if (ReceiverRegistry *registry = m_api->receivers())
        registry->addReceiver(this, Lectern::instance());
}

LcReceiver::~LcReceiver()
{
    if (!m_api)
        return;
    if (ReceiverRegistry *registry = m_api->receivers())
        registry->removeReceiver(this);
}

void LcReceiver::onEvent(uint32_t, uint32_t, uint32_t) { }

void LcReceiver::onStatus(uint32_t) { }

void LcReceiver::onMessage(const IpcRoute *route, const uint8_t *bytes, uint32_t length)
{
    // A host that breaks the contract (no route, or a length without bytes) is ignored rather
    // than followed into a crash.
    if (!route || (!bytes && length))
        return;
    if (route->kind != 0 || route->targetAppId != kLecternAppId)
        return;
    Lectern *controller = Lectern::instance();
    if (!controller || !controller->uiCall())
        return;
    // A controller destroyed while the message is handled goes when the scope ends, the last
    // thing this call does.
    const Lectern::CallScope dispatch(Lectern::CallScope::Dispatch);
    controller->uiCall()->receive(bytes, length);
}
