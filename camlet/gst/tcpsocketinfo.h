// What the kernel knows of one TCP connection: how much it received and how much of what was
// written still waits to go out or to be acknowledged. The RTSP server bounds its clients by it.
#ifndef CAMLET_GST_TCPSOCKETINFO_H
#define CAMLET_GST_TCPSOCKETINFO_H

#include <QtGlobal>

#include <optional>

namespace camlet::gst {

struct TcpSocketInfo
{
    quint64 bytesReceived = 0;
    // Written by us, not yet sent: the peer's window or the congestion window holds it back.
    quint32 unsentBytes = 0;
    // Sent, not yet acknowledged by the peer.
    quint32 unackedPackets = 0;
    // Since the peer last acknowledged anything.
    quint32 msSinceLastAck = 0;
};

// Nothing when fd is not a TCP socket.
std::optional<TcpSocketInfo> tcpSocketInfo(int fd);

// Small writes leave at once instead of waiting for the acknowledgement of earlier ones.
void setTcpNoDelay(int fd);

} // namespace camlet::gst

#endif // CAMLET_GST_TCPSOCKETINFO_H
