// The host's IIPCApi: the sending interface the plug-in calls and the registry of its receiver.
// Every message of the plug-in is re-emitted as a signal; the host's own messages go to the
// registered receiver with the route the plug-in accepts.
#ifndef LECTERN_HOST_LCHOSTIPC_H
#define LECTERN_HOST_LCHOSTIPC_H

#include "ipcapi.h"

#include <QByteArray>
#include <QObject>

class LcHostIpc
    : public QObject
    , public IIPCApi
{
    Q_OBJECT

public:
    explicit LcHostIpc(QObject *parent = nullptr);
    ~LcHostIpc() override;

    UiTransfer *uiTransfer() override;
    ReceiverRegistry *receivers() override;

    bool hasReceiver() const { return m_receiver != nullptr; }
    // Hands bytes to the plug-in's receiver; false (and nothing sent) without one.
    bool deliver(const QByteArray &bytes);

Q_SIGNALS:
    // One call of send by the plug-in, with its bytes copied out of the call.
    void sigPluginMessage(quint32 appId, const QByteArray &bytes);
    // The plug-in registered (true) or removed (false) its receiver.
    void sigReceiverChanged(bool registered);

private:
    class Transfer : public UiTransfer
    {
    public:
        explicit Transfer(LcHostIpc &ipc)
            : m_ipc(ipc)
        { }
        int32_t send(uint32_t appId, const IpcRoute *route, const uint8_t *bytes, uint32_t length) override;

    private:
        LcHostIpc &m_ipc;
    };

    class Registry : public ReceiverRegistry
    {
    public:
        explicit Registry(LcHostIpc &ipc)
            : m_ipc(ipc)
        { }
        void addReceiver(IpcReceiver *receiver, void *owner) override;
        void removeReceiver(IpcReceiver *receiver) override;

    private:
        LcHostIpc &m_ipc;
    };

    Transfer m_transfer;
    Registry m_registry;
    IpcReceiver *m_receiver = nullptr;
};

#endif // LECTERN_HOST_LCHOSTIPC_H
