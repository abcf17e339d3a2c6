// The loopback ports that the engine's, the relay's and the host's tests start servers on. Many
// test processes run at once, and each of them opens and closes connections all the time.
#include "loopbackport.h"

#include <gtest/gtest.h>

#include <set>
#include <utility>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

using camlet::testing::freeLoopbackPort;

namespace {

int ephemeralLow()
{
    int low = 0;
    int high = 0;
    FILE *f = std::fopen("/proc/sys/net/ipv4/ip_local_port_range", "r");
    if (f == nullptr || std::fscanf(f, "%d %d", &low, &high) != 2)
        low = 32768;
    if (f != nullptr)
        std::fclose(f);
    return low;
}

std::set<quint16> portsFrom(int fd)
{
    std::set<quint16> ports;
    quint16 port = 0;
    while (read(fd, &port, sizeof port) == sizeof port)
        ports.insert(port);
    return ports;
}

} // namespace

// A port of the ephemeral range can be taken by any process's outgoing connection or bind to
// port 0 between the choice and the server's bind; two test processes must also never be handed
// the same port.
TEST(LoopbackPort, PortsLieBelowTheEphemeralRangeAndNoTwoProcessesShareOne)
{
    constexpr int kEach = 40;
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(pipeFds[0]);
        for (int i = 0; i < kEach; ++i) {
            const quint16 port = freeLoopbackPort();
            if (write(pipeFds[1], &port, sizeof port) != sizeof port)
                _exit(2);
        }
        _exit(0);
    }
    close(pipeFds[1]);
    std::set<quint16> mine;
    for (int i = 0; i < kEach; ++i)
        mine.insert(freeLoopbackPort());
    const std::set<quint16> theirs = portsFrom(pipeFds[0]);
    close(pipeFds[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    ASSERT_EQ(mine.size(), size_t(kEach));
    ASSERT_EQ(theirs.size(), size_t(kEach));
    const int low = ephemeralLow();
    for (const std::set<quint16> *ports : {&std::as_const(mine), &theirs}) {
        for (const quint16 port : *ports) {
            EXPECT_GE(port, 1024);
            EXPECT_LT(port, low);
            EXPECT_EQ(theirs.count(port) + mine.count(port), 1u) << port;
        }
    }
}
