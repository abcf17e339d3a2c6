// A teacher's engine on its own, for the browser test: opens the test-pattern camera and
// publishes it with the engine settings of the environment (CAMLET_*), printing each status as
// "camera 100" or "publish 201" on standard output, until SIGTERM or SIGINT stops publishing.
#include "camlet.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QStringList>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int g_signalPipe[2] = {-1, -1};

void onSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = write(g_signalPipe[1], &byte, 1);
}

void say(const char *family, int code)
{
    std::printf("%s %d\n", family, code);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, g_signalPipe) != 0)
        return 2;
    struct sigaction action
    {
    };
    action.sa_handler = onSignal;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);

    Camlet camlet(nullptr, 0x200004B);
    bool stopping = false;
    QObject::connect(&camlet, &Camlet::sigCameraStatus, &app, [&](camlet::CameraStatus status) {
        say("camera", int(status));
        if (status == camlet::CameraStatus::Opened && !stopping)
            camlet.startVideoPublish();
        else if (status != camlet::CameraStatus::Opened && !stopping)
            app.exit(3);
    });
    QObject::connect(&camlet, &Camlet::sigPublishStatus, &app, [&](camlet::PublishStatus status) {
        say("publish", int(status));
        const bool live
            = status == camlet::PublishStatus::Started || status == camlet::PublishStatus::Starting;
        if (stopping && !live)
            app.exit(0);
        else if (status == camlet::PublishStatus::Failed)
            app.exit(3);
    });

    // A stop ends the publication first, so the media server tells the viewers at once; the
    // process ends when the engine has said so, or after a second whatever it says.
    QSocketNotifier stopNotifier(g_signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&stopNotifier, &QSocketNotifier::activated, &app, [&] {
        stopNotifier.setEnabled(false);
        stopping = true;
        camlet.stopVideoPublish();
        QTimer::singleShot(1000, &app, [&] { app.exit(0); });
    });
    if (!camlet.initVideo(QString())) {
        std::fprintf(stderr, "browserteacher: the engine did not start\n");
        return 2;
    }
    QStringList cameras;
    camlet.getCameraList(cameras);
    const int index = cameras.indexOf(QStringLiteral("Lectern Test Pattern"));
    if (index < 0) {
        std::fprintf(stderr, "browserteacher: no test-pattern camera among %d cameras\n",
                     int(cameras.size()));
        return 2;
    }
    camlet.setCameraIndex(index);
    return app.exec();
}
