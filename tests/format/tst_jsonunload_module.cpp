// The JSON reader built into a loadable module of its own, for tst_jsonunload.
#include "format/jsonreader.h"

extern "C" __attribute__((visibility("default"))) bool parseInModule(const char *text)
{
    JsonValue value;
    return parseJsonText(text, value, nullptr);
}
