// Registration of the pictures compiled into the module under ":/theme/game/".
#pragma once

// The module's entry calls these when it is loaded and unloaded. They work from a static
// library: calling one keeps the compiled-in resource data linked into the final binary.
// Registering twice is harmless; one unregister removes the pictures until the next register.
void lcRegisterThemeResources();
void lcUnregisterThemeResources();
