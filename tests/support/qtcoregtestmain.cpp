// The main of the test executables that need no display (lectern_add_test NO_DISPLAY):
// GoogleTest inside a QCoreApplication, so that timers and queued signals work without an X
// server. DISPLAY is removed first, so that a test that reaches for the display fails even
// when the suite runs under one.
#include <QCoreApplication>

#include <gmock/gmock.h>

#include <cstdlib>

int main(int argc, char **argv)
{
    unsetenv("DISPLAY");
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleMock(&argc, argv);
    return RUN_ALL_TESTS();
}
