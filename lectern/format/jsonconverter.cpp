#include "format/jsonconverter.h"

#include "format/jsonmemory.h"
#include "format/jsonreader.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

namespace jsonreader {

namespace {

struct FreeDeleter
{
    void operator()(char *p) const { std::free(p); }
};

// Puts a new value in place of out, a fresh Null value, cheaper than a swap or a move.
template<typename... Args> void emplaceValue(JsonValue &out, Args &&...args) noexcept
{
    static_assert(std::is_nothrow_constructible_v<JsonValue, Args...>);
    out.~JsonValue();
    new (&out) JsonValue(std::forward<Args>(args)...);
}

// Converts node into out, which is a fresh Null value.
bool convertNode(const JsonNode *node, JsonValue &out, int depth)
{
    if (!node)
        return false;
    switch (node->kind) {
    case NodeString: {
        const char *text = node->text ? node->text : "";
        const size_t plain = std::strcspn(text, "\\");
        if (text[plain] == '\0') {
            emplaceValue(out, utf8ToUtf16(text, plain));
            return true;
        }
        std::unique_ptr<char, FreeDeleter> decoded(decodeJsonString(text));
        if (!decoded)
            return false;
        emplaceValue(out, utf8ToUtf16(decoded.get(), std::strlen(decoded.get())));
        return true;
    }
    case NodeNumber: {
        emplaceValue(out, numberTextToInteger(node->text ? node->text : ""));
        return true;
    }
    case NodeObject: {
        if (depth > kJsonMaxDepth)
            return false;
        size_t count = 0;
        for (const JsonNode *key = node->firstChild; key; key = key->next)
            count += key->kind == NodeString && key->firstChild;
        JsonMemberList members;
        members.reserve(count);
        for (const JsonNode *key = node->firstChild; key; key = key->next) {
            if (key->kind != NodeString || !key->firstChild)
                continue;
            const char *keyText = key->text ? key->text : "";
            // From a braced member: emplace_back() would zero the whole member first.
            members.push_back(JsonMember {utf8ToUtf16(keyText, std::strlen(keyText)), JsonValue()});
            if (!convertNode(key->firstChild, members.back().value, depth + 1))
                return false;
        }
        emplaceValue(out, std::move(members));
        return true;
    }
    case NodeArray: {
        if (depth > kJsonMaxDepth)
            return false;
        size_t count = 0;
        for (const JsonNode *child = node->firstChild; child; child = child->next)
            ++count;
        JsonElementList elements;
        elements.reserve(count);
        for (const JsonNode *child = node->firstChild; child; child = child->next) {
            if (!convertNode(child, elements.emplace_back(), depth + 1))
                return false;
        }
        emplaceValue(out, std::move(elements));
        return true;
    }
    case NodeTrue:
    case NodeFalse: {
        emplaceValue(out, node->kind == NodeTrue);
        return true;
    }
    case NodeNull:
        out = sharedNull;
        return true;
    default:
        return false;
    }
}

// Decodes UTF-8 into d, which has room for one unit per byte; returns the end of the output.
char16_t *decodeUtf8(const unsigned char *p, const unsigned char *end, char16_t *d)
{
    while (p != end) {
        const unsigned char lead = *p;
        if (lead < 0x80) {
            *d++ = lead;
            ++p;
            continue;
        }
        // Lead byte, number of continuation bytes and the range allowed for the first of them.
        int continuations = 0;
        uint32_t c = 0;
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            continuations = 1;
            c = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            continuations = 2;
            c = lead & 0x0F;
            if (lead == 0xE0)
                low = 0xA0; // no overlong forms
            else if (lead == 0xED)
                high = 0x9F; // no surrogates
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            continuations = 3;
            c = lead & 0x07;
            if (lead == 0xF0)
                low = 0x90;
            else if (lead == 0xF4)
                high = 0x8F; // nothing above U+10FFFF
        }
        ++p;
        int taken = 0;
        while (taken < continuations && p != end && *p >= low && *p <= high) {
            c = (c << 6) | (*p & 0x3F);
            ++p;
            ++taken;
            low = 0x80;
            high = 0xBF;
        }
        if (continuations == 0 || taken < continuations) {
            // The maximal ill-formed subsequence is behind us; the byte that broke it starts anew.
            *d++ = 0xFFFD;
            continue;
        }
        if (c >= 0x10000) {
            c -= 0x10000;
            *d++ = static_cast<char16_t>(0xD800 + (c >> 10));
            *d++ = static_cast<char16_t>(0xDC00 + (c & 0x3FF));
        } else {
            *d++ = static_cast<char16_t>(c);
        }
    }
    return d;
}

void writeUtf8(char *&out, uint32_t c)
{
    if (c < 0x80) {
        *out++ = static_cast<char>(c);
    } else if (c < 0x800) {
        *out++ = static_cast<char>(0xC0 | (c >> 6));
        *out++ = static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        *out++ = static_cast<char>(0xE0 | (c >> 12));
        *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (c & 0x3F));
    } else {
        *out++ = static_cast<char>(0xF0 | (c >> 18));
        *out++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Reads four hex digits; stops at the first byte that is not one, so never passes a NUL.
bool readHex4(const char *p, uint32_t &value)
{
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
        const auto c = static_cast<unsigned char>(p[i]);
        if (!isHexDigit(c))
            return false;
        v = (v << 4) | static_cast<uint32_t>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
    }
    value = v;
    return true;
}

} // namespace

char *decodeJsonString(const char *text)
{
    const size_t length = std::strlen(text);
    auto *out = static_cast<char *>(allocateBlock(nullptr, length + 1));
    if (!out)
        return nullptr;
    const char *p = text;
    char *d = out;
    while (*p) {
        if (*p != '\\') {
            *d++ = *p++;
            continue;
        }
        const char escape = p[1];
        switch (escape) {
        case '"':
        case '/':
        case '\\':
            *d++ = escape;
            p += 2;
            continue;
        case 'b':
            *d++ = '\b';
            p += 2;
            continue;
        case 'f':
            *d++ = '\f';
            p += 2;
            continue;
        case 'n':
            *d++ = '\n';
            p += 2;
            continue;
        case 'r':
            *d++ = '\r';
            p += 2;
            continue;
        case 't':
            *d++ = '\t';
            p += 2;
            continue;
        case 'u': {
            uint32_t v = 0;
            if (!readHex4(p + 2, v))
                break;
            p += 6;
            if (v == 0) {
                // Everything after \u0000 is lost, as readers stop at the first zero byte.
                *d = '\0';
                return out;
            }
            if (v >= 0xD800 && v <= 0xDBFF) {
                uint32_t w = 0;
                if (p[0] == '\\' && p[1] == 'u' && readHex4(p + 2, w) && w >= 0xDC00 && w <= 0xDFFF) {
                    writeUtf8(d, (v - 0xD7F7) * 1024 + w);
                    p += 6;
                } else {
                    writeUtf8(d, 0xFFFD);
                }
                continue;
            }
            // A low surrogate without a high one before it stands for nothing either; one
            // replacement, as for a lone high surrogate, rather than the three that UTF-8
            // decoding would make of its encoded bytes.
            writeUtf8(d, v >= 0xDC00 && v <= 0xDFFF ? 0xFFFD : v);
            continue;
        }
        default:
            break;
        }
        // A backslash that starts no escape (the lexer never lets one through) stays as it is.
        *d++ = *p++;
    }
    *d = '\0';
    return out;
}

std::u16string utf8ToUtf16(const char *bytes, size_t count)
{
    // Never more UTF-16 units than UTF-8 bytes.
    const auto *p = reinterpret_cast<const unsigned char *>(bytes);
    size_t ascii = 0;
    while (ascii < count && p[ascii] < 0x80)
        ++ascii;
    if (ascii == count)
        return std::u16string(p, p + count);

    constexpr size_t kOnStack = 256;
    if (count <= kOnStack) {
        char16_t units[kOnStack];
        const char16_t *last = decodeUtf8(p, p + count, units);
        return std::u16string(units, static_cast<size_t>(last - units));
    }
    std::u16string out;
    out.resize(count);
    const char16_t *last = decodeUtf8(p, p + count, out.data());
    out.resize(static_cast<size_t>(last - out.data()));
    return out;
}

int64_t numberTextToInteger(const char *text)
{
    const bool negative = *text == '-';
    if (negative)
        ++text;
    const uint64_t limit = negative ? uint64_t(std::numeric_limits<int64_t>::max()) + 1
                                    : uint64_t(std::numeric_limits<int64_t>::max());
    uint64_t magnitude = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        const auto digit = static_cast<uint64_t>(*text - '0');
        if (magnitude > (limit - digit) / 10) {
            magnitude = limit;
            break;
        }
        magnitude = magnitude * 10 + digit;
    }
    if (!negative)
        return static_cast<int64_t>(magnitude);
    if (magnitude == limit)
        return std::numeric_limits<int64_t>::min();
    return -static_cast<int64_t>(magnitude);
}

bool convertTree(const JsonNode *node, JsonValue &value)
{
    try {
        JsonValue converted;
        if (!convertNode(node, converted, 1))
            return false;
        value = std::move(converted);
        return true;
    } catch (const std::bad_alloc &) {
        return false;
    }
}

} // namespace jsonreader
