#include "format/jsonreader.h"

#include "format/jsonconverter.h"
#include "format/jsonmemory.h"
#include "format/jsonparser.h"

#include <cstring>

bool parseJsonText(std::string_view text, JsonValue &value, std::FILE *diagnostics)
{
    if (text.empty()
        || (!std::memchr(text.data(), '{', text.size()) && !std::memchr(text.data(), '[', text.size())))
        return false;
    const void *zero = std::memchr(text.data(), '\0', text.size());
    const size_t length
        = zero ? static_cast<size_t>(static_cast<const char *>(zero) - text.data()) : text.size();

    // The tree lives only until it is converted: built in an arena of this call, it goes
    // with the arena, without a release per node.
    jsonreader::JsonArena arena;
    jsonreader::JsonNode *root = nullptr;
    if (jsonreader::parseJsonDocument(arena, text.data(), length, &root, diagnostics)
        != jsonreader::ResultComplete)
        return false;
    return jsonreader::convertTree(root, value);
}
