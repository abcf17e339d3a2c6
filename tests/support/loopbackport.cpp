#include "loopbackport.h"

#include <QDir>
#include <QFile>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>

namespace camlet::testing {

namespace {

// The kernel takes ports of its ephemeral range for every outgoing connection and every bind to
// port 0, so a port chosen there can be gone by the time a server binds it. The ports below
// that range are handed out by nobody but us.
constexpr int kSpan = 10000;

int ephemeralLow()
{
    int low = 32768;
    int high = 0;
    if (FILE *f = std::fopen("/proc/sys/net/ipv4/ip_local_port_range", "r")) {
        if (std::fscanf(f, "%d %d", &low, &high) != 2)
            low = 32768;
        std::fclose(f);
    }
    return low;
}

bool bindable(quint16 port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    // No SO_REUSEADDR: a port still in TIME_WAIT counts as taken, since not every server sets it.
    const bool ok = bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    close(fd);
    return ok;
}

// A lock file per port, shared by every test process on the machine. The lock lives as long as
// the descriptor, which stays open until the process ends (and closes on exec, so servers we
// start do not hold it after us).
bool claim(const QByteArray &folder, quint16 port)
{
    const QByteArray path = folder + '/' + QByteArray::number(port);
    const int fd = open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        return false;
    }
    return true;
}

} // namespace

quint16 freeLoopbackPort()
{
    static const QByteArray folder = [] {
        const QString path = QDir::tempPath() + QStringLiteral("/lectern-test-ports");
        QDir().mkpath(path);
        return QFile::encodeName(path);
    }();
    static const int high = ephemeralLow();
    const int low = qMax(1024, high - kSpan);
    const int span = high - low;
    if (span <= 0)
        return 0;
    // Each process starts at its own place, so that processes starting together rarely meet on
    // a lock.
    static int next = int(getpid() * 7919u % unsigned(span));
    for (int tried = 0; tried < span; ++tried) {
        const auto port = quint16(low + next);
        next = (next + 1) % span;
        // A claimed port that does not bind stays claimed: someone outside the tests has it.
        if (claim(folder, port) && bindable(port))
            return port;
    }
    return 0;
}

} // namespace camlet::testing
