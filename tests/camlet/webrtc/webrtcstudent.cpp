// A student engine in a process of its own, for the suite's NAT case: it runs inside the
// namespace behind the NAT, takes the class's settings from the environment (CAMLET_*), and
// exits 0 once it has found the teacher's stream and played it at its rate (30 pictures in two
// seconds of a 30 a second stream), else 1. Its statuses go to standard output.
#include "gstenginefixture.h"

#include <QCoreApplication>
#include <QTest>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    camlet::gst::EngineSettings settings = camlet::gst::EngineSettings::load();
    settings.captureMaxWidth = 320;
    settings.captureMaxHeight = 240;
    const quint32 teacher = qEnvironmentVariableIntValue("LECTERN_TEACHER_UID");
    const QString announced = QStringLiteral("stream 300 %1").arg(teacher);
    camlet::testing::RecordedEngine student(settings);
    bool ok = student.camlet().initVideo(QString())
        && QTest::qWaitFor([&] { return student.saw(announced); }, 15000);
    if (ok) {
        student.camlet().startSubscribeVideo(teacher);
        ok = QTest::qWaitFor([&] { return student.frameCount() > 0; }, 20000);
        const int before = student.frameCount();
        QTest::qWait(2000);
        std::printf("pictures in 2 s: %d\n", student.frameCount() - before);
        ok = ok && student.frameCount() - before >= 30;
    }
    std::printf("%s\n", qUtf8Printable(student.distinctStatuses().join(", ")));
    return ok ? 0 : 1;
}
