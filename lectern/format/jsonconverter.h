// The third stage of the JSON reader: the tree of JsonNodes becomes a JsonValue, its string
// escapes decoded, its UTF-8 turned into UTF-16 and its number texts into integers.
#pragma once

#include "format/jsonparser.h"
#include "format/jsonvalue.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace jsonreader {

// Decodes the escapes of a string token's text into a new NUL-terminated UTF-8 string that
// the caller releases with free(); null when out of memory. The output is never longer than
// the input, and nothing beyond the text's NUL is read.
char *decodeJsonString(const char *text);

// Malformed UTF-8 becomes one U+FFFD per maximal ill-formed subsequence.
std::u16string utf8ToUtf16(const char *bytes, size_t count);

// Converts the node into value; on false (a null node, nesting deeper than kJsonMaxDepth,
// out of memory) value is as it was.
bool convertTree(const JsonNode *node, JsonValue &value);

// The signed 64-bit integer of a number token's leading part, saturated to the range.
int64_t numberTextToInteger(const char *text);

} // namespace jsonreader
