#include "resources/themeresources.h"

#include <QtGlobal>

// The resource is named lectern_theme, not just "theme", so that its generated init functions
// cannot collide with another library's resource in the host process. Q_INIT_RESOURCE declares
// the generated function where it is used, so these two must stay in the global namespace.

void lcRegisterThemeResources()
{
    Q_INIT_RESOURCE(lectern_theme);
}

void lcUnregisterThemeResources()
{
    Q_CLEANUP_RESOURCE(lectern_theme);
}
