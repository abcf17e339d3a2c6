/*
 * Brings the plug-in library into the process and guards the calls into it. The order is load,
 * entry, then enter and leave as rooms change, and free at the end. m_module tells whether a
 * library is loaded and m_handle whether an instance lives; calls that need an instance do nothing
 * without one.
 */
#include "lcpluginloader.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <dlfcn.h>

// The instance goes first, because m_free points into the library. RTLD_NODELETE in load keeps the
// code mapped even after dlclose.
LcPluginLoader::~LcPluginLoader()
{
    free();
    if (m_module)
        dlclose(m_module);
}

QString LcPluginLoader::defaultPluginPath()
{
    const QDir here(QCoreApplication::applicationDirPath());
    const QString beside = here.filePath(QStringLiteral("lectern.so"));
    if (QFileInfo::exists(beside))
        return beside;
    // Installed: the plug-in's folder under the library directory.
    const QString installed
        = QDir::cleanPath(here.filePath(QStringLiteral(LECTERN_HOST_TO_PLUGIN_DIR "/lectern.so")));
    if (QFileInfo::exists(installed))
        return installed;
    // The last candidate is returned without a check, so if it is missing too, the failure shows
    // up in load.
    return QDir::cleanPath(here.filePath(QStringLiteral("../lectern/lectern.so")));
}

bool LcPluginLoader::load(const QString &path)
{
    if (m_module) {
        m_error = QStringLiteral("a plug-in is already loaded");
        return false;
    }
    // RTLD_LOCAL: the plug-in's own symbols stay its own.
    void *module = dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (!module) {
        m_error = QString::fromLocal8Bit(dlerror());
        return false;
    }
    // The pointers stay in locals until all four are found, so a failed load leaves the members
    // unset and another path can be tried.
    auto entry = reinterpret_cast<LcPluginEntryFn>(dlsym(module, "OnPluginEntry"));
    auto enter = reinterpret_cast<LcPluginEnterFn>(dlsym(module, "OnPluginEnter"));
    auto leave = reinterpret_cast<LcPluginLeaveFn>(dlsym(module, "OnPluginLeave"));
    auto freeFn = reinterpret_cast<LcPluginFreeFn>(dlsym(module, "OnPluginFree"));
    if (!entry || !enter || !leave || !freeFn) {
        m_error = QStringLiteral(
                      "%1 does not export OnPluginEntry, OnPluginEnter, OnPluginLeave and OnPluginFree")
                      .arg(path);
        dlclose(module);
        return false;
    }
    m_module = module;
    m_entry = entry;
    m_enter = enter;
    m_leave = leave;
    m_free = freeFn;
    return true;
}

bool LcPluginLoader::entry(IIPCApi *api)
{
    if (!m_entry || m_handle) {
        m_error = QStringLiteral("no plug-in loaded, or an instance exists");
        return false;
    }
    // Preset to a failure value, so a plug-in that never writes its result is not taken for a
    // success. Success needs both a non-zero handle and a result of 0.
    uint32_t result = 0xFFFFFFFFu;
    m_handle = m_entry(api, 0, &result);
    if (!m_handle || result != 0) {
        m_error = QStringLiteral("OnPluginEntry failed (result 0x%1)").arg(result, 0, 16);
        m_handle = 0;
        return false;
    }
    return true;
}

void LcPluginLoader::enter(uint32_t roomId)
{
    if (m_handle)
        m_enter(m_handle, roomId, 0);
}

void LcPluginLoader::leave(uint32_t roomId)
{
    if (m_handle)
        m_leave(m_handle, roomId);
}

void LcPluginLoader::free()
{
    if (!m_handle)
        return;
    // The handle is cleared before the call, so if the plug-in's cleanup leads back into this
    // object, a nested free, enter or leave finds no instance.
    const uintptr_t handle = m_handle;
    m_handle = 0;
    m_free(handle);
}
