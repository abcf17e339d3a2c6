// The main of every test executable: GoogleTest inside a QApplication, so that widgets,
// timers and queued signals work as they do in the host.
#include <QApplication>

#include <gmock/gmock.h>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    ::testing::InitGoogleMock(&argc, argv);
    return RUN_ALL_TESTS();
}
