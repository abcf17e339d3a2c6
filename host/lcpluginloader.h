// Loads lectern.so with dlopen and resolves its four entry points by name. The host never links
// the plug-in's code: everything it calls goes through these pointers and ipcapi.h.
#ifndef LECTERN_HOST_LCPLUGINLOADER_H
#define LECTERN_HOST_LCPLUGINLOADER_H

#include "ipcapi.h"

#include <QString>

class LcPluginLoader
{
public:
    LcPluginLoader() = default;
    LcPluginLoader(const LcPluginLoader &) = delete;
    LcPluginLoader &operator=(const LcPluginLoader &) = delete;
    // Frees a live instance and unloads the module.
    ~LcPluginLoader();

    // The plug-in built beside the host: lectern.so in the host's folder, else in the build
    // tree's lectern/ folder next to it.
    static QString defaultPluginPath();

    // Loads the module and resolves the four entry points; false with errorString() otherwise.
    bool load(const QString &path);
    bool isLoaded() const { return m_module != nullptr; }
    QString errorString() const { return m_error; }

    // OnPluginEntry; false (with errorString()) when the plug-in refuses.
    bool entry(IIPCApi *api);
    void enter(uint32_t roomId);
    void leave(uint32_t roomId);
    // OnPluginFree for a live instance; the module stays loaded.
    void free();
    bool hasInstance() const { return m_handle != 0; }

private:
    void *m_module = nullptr;
    LcPluginEntryFn m_entry = nullptr;
    LcPluginEnterFn m_enter = nullptr;
    LcPluginLeaveFn m_leave = nullptr;
    LcPluginFreeFn m_free = nullptr;
    uintptr_t m_handle = 0;
    QString m_error;
};

#endif // LECTERN_HOST_LCPLUGINLOADER_H
