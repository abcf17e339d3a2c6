/*
 * Carries messages both ways between the host and a plug-in. What the plug-in sends through the
 * transfer comes out later as a signal, from the event loop, while deliver calls the registered
 * receiver directly. The registry sets the receiver that deliver uses, so deliver sends nothing
 * until one is added.
 */
#include "lchostipc.h"

LcHostIpc::LcHostIpc(QObject *parent)
    : QObject(parent)
    , m_transfer(*this)
    , m_registry(*this)
{ }

LcHostIpc::~LcHostIpc() = default;

UiTransfer *LcHostIpc::uiTransfer()
{
    return &m_transfer;
}

ReceiverRegistry *LcHostIpc::receivers()
{
    return &m_registry;
}

bool LcHostIpc::deliver(const QByteArray &bytes)
{
    if (!m_receiver)
        return false;
    static const char16_t kChannel[] = u"def";
    IpcRoute route {};
    route.kind = 0;
    route.targetAppId = kLecternAppId;
    route.channel = kChannel;
    route.channelLength = 3;
    m_receiver->onMessage(&route, reinterpret_cast<const uint8_t *>(bytes.constData()),
                          static_cast<uint32_t>(bytes.size()));
    return true;
}

int32_t LcHostIpc::Transfer::send(uint32_t appId, const IpcRoute *, const uint8_t *bytes, uint32_t length)
{
    // The bytes are copied because the queued signal runs after send has returned.
    const QByteArray copy
        = bytes ? QByteArray(reinterpret_cast<const char *>(bytes), qsizetype(length)) : QByteArray();
    // Queued to the event loop: the host's reaction (which may deliver to the plug-in again)
    // never runs inside the plug-in's own send call.
    QMetaObject::invokeMethod(
        &m_ipc, [ipc = &m_ipc, appId, copy] { Q_EMIT ipc->sigPluginMessage(appId, copy); },
        Qt::QueuedConnection);
    return 0;
}

void LcHostIpc::Registry::addReceiver(IpcReceiver *receiver, void *)
{
    m_ipc.m_receiver = receiver;
    Q_EMIT m_ipc.sigReceiverChanged(true);
}

void LcHostIpc::Registry::removeReceiver(IpcReceiver *receiver)
{
    // If B has replaced A, a late removal of A must not drop B.
    if (m_ipc.m_receiver != receiver)
        return;
    m_ipc.m_receiver = nullptr;
    Q_EMIT m_ipc.sigReceiverChanged(false);
}
