/*
 * Reads a connection's counters from the kernel's TCP_INFO and switches off the delaying of small
 * writes.
 */
#include "tcpsocketinfo.h"

// The kernel's own struct: the C library's copy lacks the byte counters.
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace camlet::gst {

std::optional<TcpSocketInfo> tcpSocketInfo(int fd)
{
    // Zeroed first, because a kernel with a shorter struct fills in fewer bytes and the fields
    // beyond them would otherwise be garbage.
    tcp_info kernel {};
    socklen_t length = sizeof kernel;
    if (fd < 0 || getsockopt(fd, IPPROTO_TCP, TCP_INFO, &kernel, &length) != 0)
        return std::nullopt;
    TcpSocketInfo info;
    info.bytesReceived = kernel.tcpi_bytes_received;
    info.unsentBytes = kernel.tcpi_notsent_bytes;
    info.unackedPackets = kernel.tcpi_unacked;
    info.msSinceLastAck = kernel.tcpi_last_ack_recv;
    return info;
}

void setTcpNoDelay(int fd)
{
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

} // namespace camlet::gst
