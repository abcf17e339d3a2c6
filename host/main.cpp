// lectern-host: a desktop host for the Lectern plug-in (see README.md, "lectern-host").
#include "lcdebugtap.h"
#include "lcenginecameras.h"
#include "lchostoptions.h"
#include "lchostreport.h"
#include "lchostsession.h"
#include "lchostwindow.h"
#include "lcprivatedisplay.h"
#include "lcscenariorunner.h"
#include "lctrafficmodel.h"
#include "lcvideoarea.h"
#include "lcvideoprobe.h"
#include "lecternversion.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDateTime>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

bool wantsX11()
{
    const char *platform = std::getenv("QT_QPA_PLATFORM");
    return !platform || !*platform || QByteArray(platform).startsWith("xcb");
}

} // namespace

int main(int argc, char **argv)
{
    // The options are read, and --help, --version and every option error answered, before any
    // display is started: a core application is enough for that.
    bool exitNow = false;
    int exitCode = 0;
    QString error;
    LcHostOptions options;
    {
        QCoreApplication early(argc, argv);
        QCoreApplication::setApplicationName(QStringLiteral("lectern-host"));
        QCoreApplication::setApplicationVersion(QStringLiteral(LECTERN_VERSION));
        options = LcHostOptions::parse(QCoreApplication::arguments(), &exitNow, &exitCode, &error);
    }
    if (exitNow) {
        if (!error.isEmpty())
            std::fprintf(stderr, "lectern-host: %s (see --help)\n", qPrintable(error));
        return exitCode;
    }
    // A scenario with an error runs nothing, not even the plug-in or a display.
    LcScenario scenario;
    if (!options.scenarioFile.isEmpty()) {
        scenario = LcScenario::load(options.scenarioFile);
        if (!scenario.isValid()) {
            std::fprintf(stderr, "lectern-host: %s\n", qPrintable(scenario.error));
            return 2;
        }
    }

    // Without a display the xcb platform would abort the process: start a private X server.
    std::unique_ptr<LcPrivateDisplay> privateDisplay;
    const char *display = std::getenv("DISPLAY");
    if ((!display || !*display) && wantsX11()) {
        privateDisplay = std::make_unique<LcPrivateDisplay>();
        std::string problem;
        if (!privateDisplay->start(options.xvfbScreen.toStdString(), &problem)) {
            std::fprintf(stderr, "lectern-host: %s\n", problem.c_str());
            return 1;
        }
        std::fprintf(stderr, "lectern-host: no DISPLAY; running on a private Xvfb at %s\n",
                     privateDisplay->display().c_str());
    }
    if (wantsX11())
        qputenv("QT_QPA_PLATFORM", "xcb");

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("lectern-host"));
    QApplication::setApplicationVersion(QStringLiteral(LECTERN_VERSION));

    // The engine reads its settings from the environment when the plug-in creates it: where to
    // publish or subscribe, and the user id a teacher's stream carries.
    if (!options.streamAddress.isEmpty())
        qputenv("CAMLET_STREAM_ADDRESS", options.streamAddress.toUtf8());
    if (qEnvironmentVariableIsEmpty("CAMLET_USER_ID"))
        qputenv("CAMLET_USER_ID", QByteArray::number(options.settings.uid));

    LcHostWindow window(options.settings);
    window.setCameraSource(&lcEngineCameraNames);
    // The plug-in's window reports each video status on its debugger output: the host reads
    // them from there into the traffic pane and the report.
    LcDebugTap tap;
    LcHostReport report(window.session());
    QObject::connect(&tap, &LcDebugTap::sigVideoStatus, &window, [&](int status) {
        report.addStatus(status);
        window.session()->traffic()->append(
            LcTrafficEntry::note(QStringLiteral("video status %1").arg(status),
                                 QStringLiteral("the plug-in's window received status %1").arg(status),
                                 QDateTime::currentDateTime()));
    });
    if (options.statusTap)
        tap.start();
    if (!options.trafficLog.isEmpty()
        && !window.session()->traffic()->setLiveFile(options.trafficLog, &error)) {
        std::fprintf(stderr, "lectern-host: cannot write %s: %s\n", qPrintable(options.trafficLog),
                     qPrintable(error));
        return 1;
    }
    if (options.geometry.isValid()) {
        window.resize(options.geometry.size());
        if (options.hasPosition)
            window.move(options.geometry.topLeft());
    } else {
        window.resize(960, 640);
    }
    window.show();
    // For scripts and tests that look at the windows from outside.
    std::printf("lectern-host: main window 0x%x\n", static_cast<uint32_t>(window.winId()));
    std::printf("lectern-host: video area window 0x%x\n", window.videoArea()->nativeId());
    std::fflush(stdout);

    if (!window.startPlugin(options.pluginPath, &error)) {
        std::fprintf(stderr, "lectern-host: cannot start the plug-in %s: %s\n",
                     qPrintable(options.pluginPath), qPrintable(error));
        return 1;
    }

    std::unique_ptr<LcVideoProbe> probe;
    if (!options.reportFile.isEmpty()) {
        probe = std::make_unique<LcVideoProbe>(window.videoArea()->nativeId());
        report.setProbe(probe.get());
        if (!options.framePictures.isEmpty())
            probe->keepPictures();
        if (!probe->start())
            std::fprintf(stderr,
                         "lectern-host: the display has no Damage extension; no frames will be seen\n");
        // The probe reads the video area while it is on screen, not the hidden window after.
        QObject::connect(&app, &QApplication::lastWindowClosed, probe.get(), &LcVideoProbe::stop);
    }

    int result = 0;
    std::unique_ptr<LcScenarioRunner> runner;
    if (!options.scenarioFile.isEmpty()) {
        runner = std::make_unique<LcScenarioRunner>(scenario, window.session(), &window);
        QObject::connect(runner.get(), &LcScenarioRunner::sigFinished, &window, [&](const QString &failure) {
            if (!failure.isEmpty()) {
                std::fprintf(stderr, "lectern-host: scenario failed: %s\n", qPrintable(failure));
                result = 3;
            }
            window.close();
        });
        runner->start();
    }
    if (!options.screenshotFile.isEmpty()) {
        QTimer::singleShot(int(options.screenshotDelaySeconds * 1000), &window, [&] {
            QString problem;
            if (!window.saveScreenshot(options.screenshotFile, &problem)) {
                std::fprintf(stderr, "lectern-host: screenshot: %s\n", qPrintable(problem));
                result = 1;
            }
        });
    }
    if (options.quitAfterSeconds > 0)
        QTimer::singleShot(int(options.quitAfterSeconds * 1000), &window, &QWidget::close);

    const int loop = app.exec();
    // The plug-in is gone; its last statuses may still be on their way from the reader.
    QCoreApplication::processEvents();
    if (!options.reportFile.isEmpty() && !report.write(options.reportFile, &error)) {
        std::fprintf(stderr, "lectern-host: cannot write %s: %s\n", qPrintable(options.reportFile),
                     qPrintable(error));
        result = 1;
    }
    if (probe && !options.frameLog.isEmpty() && !probe->writeFrames(options.frameLog, &error)) {
        std::fprintf(stderr, "lectern-host: cannot write %s: %s\n", qPrintable(options.frameLog),
                     qPrintable(error));
        result = 1;
    }
    if (probe && !options.framePictures.isEmpty() && !probe->writePictures(options.framePictures, &error)) {
        std::fprintf(stderr, "lectern-host: cannot write %s: %s\n", qPrintable(options.framePictures),
                     qPrintable(error));
        result = 1;
    }
    return result ? result : loop;
}
