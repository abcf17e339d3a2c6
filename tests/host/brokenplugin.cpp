// A module that exports only one of the four entry points: the host must refuse it.
#include "ipcapi.h"

extern "C" __attribute__((visibility("default"))) uintptr_t OnPluginEntry(IIPCApi *, uint32_t,
                                                                          uint32_t *result)
{
    *result = 0;
    return 1;
}
