#include "lcplugin.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLibraryInfo>
#include <QMessageBox>

#include <csignal>
#include <cstdio>
#include <new>

#include <dlfcn.h>
#include <unistd.h>

#include "camlet.h"
#include "lclectern.h"
#include "lecternversion.h"
#include "log/logger.h"

namespace {

// Only its address matters: it identifies the binary that holds this code.
const char kModuleAnchor[] = "QxCommon::getModulePath";

Lectern *liveController(uintptr_t handle)
{
    // A handle from a freed or foreign controller must not be dereferenced.
    Lectern *controller = Lectern::instance();
    if (handle == 0 || handle != reinterpret_cast<uintptr_t>(controller))
        return nullptr;
    return controller;
}

} // namespace

QString LcPlugin::folderOfModule(const QString &modulePath)
{
    qsizetype cut = modulePath.lastIndexOf(QLatin1Char('\\'));
    if (cut < 0)
        cut = modulePath.lastIndexOf(QLatin1Char('/'));
    if (cut < 0)
        return modulePath;
    return modulePath.left(cut + 1);
}

QString LcPlugin::moduleFolder()
{
    Dl_info info {};
    if (dladdr(static_cast<const void *>(kModuleAnchor), &info) == 0 || !info.dli_fname)
        return QString();
    return folderOfModule(QFile::decodeName(info.dli_fname));
}

QString LcPlugin::userDataFolder()
{
    // XDG wants an absolute path; anything else falls back to the default.
    QString base = qEnvironmentVariable("XDG_STATE_HOME");
    if (base.isEmpty() || !QDir::isAbsolutePath(base))
        base = QDir::homePath() + QStringLiteral("/.local/state");
    while (base.size() > 1 && base.endsWith(QLatin1Char('/')))
        base.chop(1);

    const QString vendor = base + QStringLiteral("/zenvar/qx/");
    QDir().mkpath(vendor);
    const QString folder = vendor + QStringLiteral("business/playdeck/");
    QDir().mkpath(folder);
    return folder;
}

QString LcPlugin::logFilePath()
{
    return userDataFolder() + QStringLiteral("log/camera.log");
}

void LcPlugin::debugPauseIfMarked()
{
    if (!QFile::exists(moduleFolder() + QStringLiteral("videoplaydeck.debug")))
        return;
    const QString text = QStringLiteral("My PID is %1, Attach me!").arg(getpid());
    if (qobject_cast<QApplication *>(QCoreApplication::instance())) {
        QMessageBox box(QMessageBox::NoIcon, QStringLiteral("Qx Lectern"), text, QMessageBox::Ok);
        box.exec();
        return;
    }
    std::fprintf(stderr, "Qx Lectern: %s\n", qUtf8Printable(text));
    std::fflush(stderr);
    std::raise(SIGSTOP);
}

uintptr_t LcPlugin::entry(IIPCApi *api, uint32_t *result)
{
    debugPauseIfMarked();
    QCoreApplication::removeLibraryPath(QLibraryInfo::path(QLibraryInfo::PluginsPath));
    Logger::instance().setLogFile(logFilePath(), kLogSizeLimit);
    logInfo("================== app started ====================");
    logInfo("Lectern %s, engine camlet %s", LECTERN_VERSION, camlet::version());

    Lectern *controller = nullptr;
    if (!Lectern::instance()) {
        // A construction that runs out of memory has undone itself; the host hears failure
        // rather than an exception through its C call.
        try {
            controller = new Lectern(api);
        } catch (const std::bad_alloc &) {
            logError("__createInstance createInstance failed!");
        }
    } else {
        logError("__createInstance createInstance failed!");
    }

    // The result code is optional for a host: the handle alone tells success from failure.
    if (result)
        *result = controller ? kResultSuccess : kResultFailure;
    return reinterpret_cast<uintptr_t>(controller);
}

void LcPlugin::enter(uintptr_t handle, uint32_t id)
{
    if (Lectern *controller = liveController(handle))
        controller->enter(id);
}

void LcPlugin::leave(uintptr_t handle, uint32_t id)
{
    if (Lectern *controller = liveController(handle))
        controller->leave(id);
}

void LcPlugin::free(uintptr_t handle)
{
    Lectern::destroy(liveController(handle));
}
