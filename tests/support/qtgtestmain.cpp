// The main of every test executable that uses the display: GoogleTest inside a QApplication,
// so that widgets, timers and queued signals work as they do in the host.
#include <QApplication>

#include <gmock/gmock.h>

int main(int argc, char **argv)
{
    ::testing::InitGoogleMock(&argc, argv);
    // Listing runs no test and so needs no display: CTest lists every executable before a run,
    // also in a run without an X server that then leaves these tests out.
    if (GTEST_FLAG_GET(list_tests))
        return RUN_ALL_TESTS();
    // No test uses a session bus. Without an address, libdbus tries to start a bus for the X
    // display when Qt asks for one, and leaks a buffer when that fails.
    if (!qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS"))
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/lectern-tests-have-no-session-bus");
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
