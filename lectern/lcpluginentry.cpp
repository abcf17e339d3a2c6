// The four functions lectern.so exports to its host; each only forwards to LcPlugin.
#include "hostchannel/ipcapi.h"
#include "lcplugin.h"
#include "resources/themeresources.h"
#include "widget/lcfonts.h"

#include <type_traits>

#define LC_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// The compiled-in pictures and the font substitutions are there exactly as long as the module
// is loaded.
struct ThemeRegistration
{
    ThemeRegistration()
    {
        lcRegisterThemeResources();
        lcInstallFontSubstitutions();
    }
    ~ThemeRegistration()
    {
        lcRemoveFontSubstitutions();
        lcUnregisterThemeResources();
    }
    ThemeRegistration(const ThemeRegistration &) = delete;
    ThemeRegistration &operator=(const ThemeRegistration &) = delete;
} s_themeRegistration;

} // namespace

// The handle is pointer-sized: a controller's address does not fit in 32 bits here.
LC_EXPORT uintptr_t OnPluginEntry(IIPCApi *api, uint32_t, uint32_t *result)
{
    return LcPlugin::entry(api, result);
}

LC_EXPORT void OnPluginEnter(uintptr_t handle, uint32_t id, uint32_t)
{
    LcPlugin::enter(handle, id);
}

LC_EXPORT void OnPluginLeave(uintptr_t handle, uint32_t id)
{
    LcPlugin::leave(handle, id);
}

LC_EXPORT void OnPluginFree(uintptr_t handle)
{
    LcPlugin::free(handle);
}

// The host resolves these by name and calls them through the types of ipcapi.h.
static_assert(std::is_same_v<decltype(&OnPluginEntry), LcPluginEntryFn>);
static_assert(std::is_same_v<decltype(&OnPluginEnter), LcPluginEnterFn>);
static_assert(std::is_same_v<decltype(&OnPluginLeave), LcPluginLeaveFn>);
static_assert(std::is_same_v<decltype(&OnPluginFree), LcPluginFreeFn>);
