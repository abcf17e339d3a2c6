// The main of the test executables that need no display (lectern_add_test NO_DISPLAY):
// GoogleTest inside a QCoreApplication, so that timers and queued signals work without an X
// server.
#include <QCoreApplication>

#include <gmock/gmock.h>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleMock(&argc, argv);
    return RUN_ALL_TESTS();
}
