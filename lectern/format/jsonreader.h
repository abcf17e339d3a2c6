// Reads the UTF-8 JSON text of an incoming host command into a JsonValue.
#pragma once

#include "format/jsonvalue.h"

#include <cstdio>
#include <string_view>

// Nesting deeper than this many objects and arrays is refused: converting the tree and
// copying or destroying the value recurse once per level.
constexpr int kJsonMaxDepth = 1024;

// True when the text, up to its first zero byte, holds one complete object or array, which
// is then in value. On false, value is as it was. Malformed text writes the reader's
// diagnostic line to diagnostics (standard error unless told otherwise; null writes nothing).
bool parseJsonText(std::string_view text, JsonValue &value, std::FILE *diagnostics = stderr);
