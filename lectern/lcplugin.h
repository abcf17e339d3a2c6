// Start-up and lifecycle of the plug-in as the host drives it: the four exported entry points
// of the module forward here, so that the same code runs in the module and in the tests.
#ifndef LECTERN_LCPLUGIN_H
#define LECTERN_LCPLUGIN_H

#include <QString>

#include <cstdint>

class IIPCApi;

class LcPlugin
{
public:
    // What OnPluginEntry writes to the host's result code.
    static constexpr uint32_t kResultSuccess = 0;
    static constexpr uint32_t kResultFailure = 0xFFFFFFFFu;
    static constexpr uint32_t kLogSizeLimit = 2097152;

    // Prepares the process (debug pause, library paths, per-user folder, log) and creates the
    // one controller. Returns its handle, or 0 when one exists already; writes the result code
    // when result is not null.
    static uintptr_t entry(IIPCApi *api, uint32_t *result);
    // These three act only on the handle of the live controller; any other value is ignored.
    static void enter(uintptr_t handle, uint32_t id);
    static void leave(uintptr_t handle, uint32_t id);
    static void free(uintptr_t handle);

    // The folder of a module file, with its trailing separator: cut after the last backslash,
    // or after the last slash when there is none; a path with neither is returned whole.
    static QString folderOfModule(const QString &modulePath);
    // The folder of the binary this code is linked into.
    static QString moduleFolder();
    // $XDG_STATE_HOME (or ~/.local/state) + "zenvar/qx/business/playdeck/", created as needed.
    static QString userDataFolder();
    static QString logFilePath();
    // When "videoplaydeck.debug" lies beside the module: shows "My PID is <pid>, Attach me!"
    // and waits until it is dismissed (or, without a QApplication, until a debugger continues
    // the stopped process).
    static void debugPauseIfMarked();
};

#endif // LECTERN_LCPLUGIN_H
