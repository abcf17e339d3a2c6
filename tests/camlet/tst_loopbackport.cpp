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
    // The child inherits the picker's place: both go through the same ports at once, and only
    // the locks keep them apart.
    const quint16 first = freeLoopbackPort();
    ASSERT_NE(first, 0);
    int portPipe[2];
    int donePipe[2];
    ASSERT_EQ(pipe(portPipe), 0);
    ASSERT_EQ(pipe(donePipe), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(portPipe[0]);
        close(donePipe[1]);
        for (int i = 0; i < kEach; ++i) {
            const quint16 port = freeLoopbackPort();
            if (write(portPipe[1], &port, sizeof port) != sizeof port)
                _exit(2);
        }
        close(portPipe[1]);
        // Alive, and so holding its ports, until the parent has taken all of its own.
        char done = 0;
        (void)read(donePipe[0], &done, 1);
        _exit(0);
    }
    close(portPipe[1]);
    close(donePipe[0]);
    std::set<quint16> mine;
    for (int i = 0; i < kEach; ++i)
        mine.insert(freeLoopbackPort());
    close(donePipe[1]);
    const std::set<quint16> theirs = portsFrom(portPipe[0]);
    close(portPipe[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    EXPECT_EQ(mine.count(first) + theirs.count(first), 0u);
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

// The picker goes on from the port after the one it gave last; a server outside the tests that
// holds that port, without any lock, makes it go past.
TEST(LoopbackPort, APortInUseOutsideTheTestsIsPassedOver)
{
    const quint16 last = freeLoopbackPort();
    ASSERT_NE(last, 0);
    const quint16 taken = last + 1;
    if (taken >= ephemeralLow())
        GTEST_SKIP() << "the picker wraps around after " << last;
    const int server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(server, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(taken);
    // Should the bind fail, someone else has the port: it must be passed over all the same.
    if (bind(server, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0) {
        EXPECT_EQ(listen(server, 1), 0);
    }
    const quint16 next = freeLoopbackPort();
    close(server);
    EXPECT_NE(next, 0);
    EXPECT_NE(next, taken);
}
