#include "format/jsonreader.h"
#include "format/jsonreader_p.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <malloc.h>
#include <memory>
#include <new>
#include <sanitizer/asan_interface.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <type_traits>
#include <utility>

namespace jsonreader {

namespace {

long g_allocationsLeft = -1;

bool allocationAllowed()
{
    if (g_allocationsLeft < 0)
        return true;
    if (g_allocationsLeft == 0)
        return false;
    --g_allocationsLeft;
    return true;
}

void *allocate(size_t size)
{
    return allocationAllowed() ? std::malloc(size) : nullptr;
}

void *reallocate(void *block, size_t size)
{
    return allocationAllowed() ? std::realloc(block, size) : nullptr;
}

// Released blocks of one size are kept for the next parse: every command builds and releases
// a dozen or more nodes and token texts, and the general path of malloc and free costs more
// than the parsing. Kept blocks are poisoned for AddressSanitizer so that a use after release
// is still caught.
template<size_t BlockSize> class BlockCache
{
public:
    constexpr BlockCache() = default;
    BlockCache(const BlockCache &) = delete;
    BlockCache &operator=(const BlockCache &) = delete;
    void clear()
    {
        while (m_count > 0)
            std::free(take());
    }

    void *take()
    {
        if (m_count == 0)
            return nullptr;
        void *block = m_blocks[--m_count];
        ASAN_UNPOISON_MEMORY_REGION(block, BlockSize);
        return block;
    }

    // The block must hold at least BlockSize bytes.
    void release(void *block)
    {
        if (m_count == kCapacity) {
            std::free(block);
            return;
        }
        ASAN_POISON_MEMORY_REGION(block, BlockSize);
        m_blocks[m_count++] = block;
    }

private:
    static constexpr int kCapacity = 64;
    void *m_blocks[kCapacity] = {};
    int m_count = 0;
};

using NodeCache = BlockCache<sizeof(JsonNode)>;

// Token texts up to this size (capacities 8, 13, 18 and 23) share one block size.
constexpr size_t kSmallText = 24;
using TextCache = BlockCache<kSmallText>;

// One pair of caches for the process, serving one thread at a time: a thread holds them for
// a whole parse, and a thread that finds them held allocates from malloc instead. They are not
// thread_local: a thread-local object with a destructor keeps the module from being unloaded
// (dlclose leaves it mapped) for as long as the thread lives, which for the host's GUI thread
// is for ever.
struct Caches
{
    NodeCache nodes;
    TextCache texts;
};

std::atomic<bool> g_cachesHeld {false};
// How many leases this thread holds; plain data, so nothing is registered for thread exit.
thread_local int t_cacheLeases = 0;

struct CacheStorage
{
    Caches caches;
    // Unloaded or exiting: nobody takes the caches again. Blocks still in use by a thread that
    // is parsing while the process exits are left to the exit.
    ~CacheStorage()
    {
        if (!g_cachesHeld.exchange(true, std::memory_order_acquire)) {
            caches.nodes.clear();
            caches.texts.clear();
        }
    }
} g_cacheStorage;

// Held for the span of a public operation that builds or releases nodes and token texts.
class CacheLease
{
public:
    CacheLease()
        : m_taken(t_cacheLeases > 0 || !g_cachesHeld.exchange(true, std::memory_order_acquire))
    {
        if (m_taken)
            ++t_cacheLeases;
    }
    CacheLease(const CacheLease &) = delete;
    CacheLease &operator=(const CacheLease &) = delete;
    ~CacheLease()
    {
        if (m_taken && --t_cacheLeases == 0)
            g_cachesHeld.store(false, std::memory_order_release);
    }

private:
    const bool m_taken;
};

// The caches when this thread holds them, else null.
NodeCache *nodeCache()
{
    return t_cacheLeases > 0 ? &g_cacheStorage.caches.nodes : nullptr;
}

TextCache *textCache()
{
    return t_cacheLeases > 0 ? &g_cacheStorage.caches.texts : nullptr;
}

void releaseText(char *text)
{
    if (!text)
        return;
    TextCache *cache = textCache();
    const size_t usable = cache ? malloc_usable_size(text) : 0;
    if (usable >= kSmallText && usable < 2 * kSmallText)
        cache->release(text);
    else
        std::free(text);
}

// ---- token text ------------------------------------------------------------------------

constexpr size_t kTokenInitialCapacity = 8;
constexpr size_t kTokenGrowth = 5;

void releaseToken(JsonParseState &s)
{
    if (s.tokenText) {
        releaseText(s.tokenText->text);
        *s.tokenText = TextBuilder {};
        s.tokenText = nullptr;
    }
}

// The capacity a builder that started at 8 and grew by 5 whenever it was full has once it
// holds needed bytes.
size_t capacityFor(size_t needed, size_t capacity = kTokenInitialCapacity)
{
    if (needed <= capacity)
        return capacity;
    return capacity + (needed - capacity + kTokenGrowth - 1) / kTokenGrowth * kTokenGrowth;
}

// Starts a new token text holding the first count bytes of bytes. The block has the capacity
// that appending them one by one would have reached, in one allocation.
bool startToken(JsonParseState &s, const char *bytes = nullptr, size_t count = 0)
{
    releaseToken(s);
    const size_t capacity = capacityFor(count + 1);
    char *text = nullptr;
    if (capacity <= kSmallText) {
        // Every small capacity gets a block of kSmallText, so growing within it needs no
        // reallocation.
        if (!allocationAllowed())
            return false;
        if (TextCache *cache = textCache())
            text = static_cast<char *>(cache->take());
        if (!text)
            text = static_cast<char *>(std::malloc(kSmallText));
    } else {
        text = static_cast<char *>(allocate(capacity));
    }
    if (!text)
        return false;
    if (count)
        std::memcpy(text, bytes, count);
    text[count] = '\0';
    s.builder = TextBuilder {text, count, capacity};
    s.tokenText = &s.builder;
    return true;
}

// Makes room for count more bytes and the NUL, growing on the same 8 + 5k steps, in one
// reallocation when a run of bytes is appended at once.
bool reserveToken(TextBuilder &b, size_t count)
{
    const size_t needed = b.length + count + 1;
    if (needed <= b.capacity)
        return true;
    const size_t capacity = capacityFor(needed, b.capacity);
    if (capacity <= kSmallText) {
        if (!allocationAllowed())
            return false;
        b.capacity = capacity;
        return true;
    }
    auto *grown = static_cast<char *>(reallocate(b.text, capacity));
    if (!grown)
        return false;
    b.text = grown;
    b.capacity = capacity;
    return true;
}

bool appendToken(TextBuilder &b, const char *bytes, size_t count)
{
    if (!reserveToken(b, count))
        return false;
    std::memcpy(b.text + b.length, bytes, count);
    b.length += count;
    b.text[b.length] = '\0';
    return true;
}

bool appendToken(TextBuilder &b, char c)
{
    if (!reserveToken(b, 1))
        return false;
    b.text[b.length++] = c;
    b.text[b.length] = '\0';
    return true;
}

// Bytes that stand for themselves inside a string: everything but controls, '"' and '\'.
struct PlainBytes
{
    bool plain[256];
    constexpr PlainBytes()
        : plain()
    {
        for (int c = 0x20; c < 256; ++c)
            plain[c] = c != '"' && c != '\\';
    }
};
constexpr PlainBytes kPlainBytes;

size_t plainRun(const char *p, const char *end)
{
    const char *start = p;
#if defined(__SSE2__)
    // Sixteen bytes at a time, never reading past the end.
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i lastControl = _mm_set1_epi8(0x1F);
    while (end - p >= 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(bytes, lastControl), bytes);
        const __m128i stop = _mm_or_si128(
            _mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, backslash)), control);
        const int mask = _mm_movemask_epi8(stop);
        if (mask != 0)
            return static_cast<size_t>(p - start) + static_cast<size_t>(__builtin_ctz(mask));
        p += 16;
    }
#endif
    while (p != end && kPlainBytes.plain[static_cast<unsigned char>(*p)])
        ++p;
    return static_cast<size_t>(p - start);
}

size_t digitRun(const char *p, const char *end)
{
    const char *start = p;
    while (p != end && *p >= '0' && *p <= '9')
        ++p;
    return static_cast<size_t>(p - start);
}

// Hands the finished token's text, trimmed to its length, to the caller. A small text stays in
// its kSmallText block: that is the smallest block malloc hands out on 64-bit glibc, so a
// trim could give nothing back.
char *takeToken(JsonParseState &s)
{
    TextBuilder &b = *s.tokenText;
    char *text = b.text;
    if (b.capacity > kSmallText && b.length + 1 < b.capacity) {
        // A failed shrink keeps the larger block, which is just as good; so it is no
        // failure point for the fault injection either.
        if (auto *trimmed = static_cast<char *>(std::realloc(text, b.length + 1)))
            text = trimmed;
    }
    b = TextBuilder {};
    s.tokenText = nullptr;
    return text;
}

bool isHexDigit(unsigned char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool isNumberTerminator(unsigned char c)
{
    return c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == ',' || c == ']' || c == '}';
}

// ---- nodes -----------------------------------------------------------------------------

JsonNode *newNode(NodeCache *cache, int32_t kind)
{
    if (!allocationAllowed())
        return nullptr;
    void *block = cache ? cache->take() : nullptr;
    if (!block)
        block = std::malloc(sizeof(JsonNode));
    auto *node = static_cast<JsonNode *>(block);
    if (node)
        *node = JsonNode {kind, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return node;
}

bool isScalar(int32_t kind)
{
    return kind == NodeString || kind == NodeNumber || kind == NodeTrue || kind == NodeFalse
        || kind == NodeNull;
}

void unlinkAndRelease(NodeCache *cache, JsonNode *node)
{
    if (node->previous)
        node->previous->next = node->next;
    if (node->next)
        node->next->previous = node->previous;
    if (JsonNode *parent = node->parent) {
        if (parent->firstChild == node)
            parent->firstChild = node->next;
        if (parent->lastChild == node)
            parent->lastChild = node->previous;
    }
    releaseText(node->text);
    if (cache)
        cache->release(node);
    else
        std::free(node);
}

JsonNode *rootOf(JsonNode *node)
{
    while (node && node->parent)
        node = node->parent;
    return node;
}

// ---- conversion ------------------------------------------------------------------------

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

JsonParseState::~JsonParseState()
{
    releaseToken(*this);
}

void failAllocationsAfter(long count)
{
    g_allocationsLeft = count;
}

// ---- lexer -----------------------------------------------------------------------------

int nextToken(JsonParseState &s, const char *text)
{
    if (!s.position) {
        // A new text, perhaps the next piece of the same document: its own end counts.
        s.position = text;
        s.end = text + std::strlen(text);
    } else if (!s.end) {
        s.end = s.position + std::strlen(s.position);
    }
    const char *p = s.position;
    const char *const end = s.end;
    // Kept in locals: writes into the token text could otherwise alias the state's fields.
    int state = s.lexState;
    const auto emit = [&](int token) {
        s.position = p;
        s.lexState = state;
        return token;
    };
    // The letter is consumed whether it matches or not.
    const auto letter = [&](char expected, int next) {
        if (*p++ != expected)
            return false;
        state = next;
        return true;
    };
    // The rest of a literal, when the text holds all of it, in one step.
    const auto literalRest = [&](const char *rest, size_t length) {
        if (static_cast<size_t>(end - p) < length || std::memcmp(p, rest, length) != 0)
            return false;
        p += length;
        state = 0;
        return true;
    };

    for (;;) {
        if (p == end) {
            s.position = nullptr;
            s.lexState = state;
            return TokenEnd;
        }
        const auto c = static_cast<unsigned char>(*p);
        switch (state) {
        case 0:
            ++p;
            switch (c) {
            case '\t':
            case ' ':
                continue;
            case '\n':
            case '\r':
                ++s.line;
                continue;
            case '"': {
                const size_t run = plainRun(p, end);
                if (!startToken(s, p, run))
                    return emit(TokenOutOfMemory);
                p += run;
                state = 1;
                continue;
            }
            case '-':
                if (!startToken(s, p - 1, 1))
                    return emit(TokenOutOfMemory);
                state = 17;
                continue;
            case '0':
                if (!startToken(s, p - 1, 1))
                    return emit(TokenOutOfMemory);
                state = 18;
                continue;
            case 't':
                if (literalRest("rue", 3))
                    return emit(TokenTrue);
                state = 7;
                continue;
            case 'f':
                if (literalRest("alse", 4))
                    return emit(TokenFalse);
                state = 10;
                continue;
            case 'n':
                if (literalRest("ull", 3))
                    return emit(TokenNull);
                state = 14;
                continue;
            case '{':
                return emit(TokenBeginObject);
            case '}':
                return emit(TokenEndObject);
            case '[':
                return emit(TokenBeginArray);
            case ']':
                return emit(TokenEndArray);
            case ':':
                return emit(TokenColon);
            case ',':
                return emit(TokenComma);
            default:
                if (c >= '1' && c <= '9') {
                    const size_t run = 1 + digitRun(p, end);
                    if (!startToken(s, p - 1, run))
                        return emit(TokenOutOfMemory);
                    p += run - 1;
                    state = 19;
                    continue;
                }
                return emit(TokenInvalid);
            }
        case 1: {
            if (c == '"') {
                ++p;
                state = 0;
                return emit(TokenString);
            }
            if (c == '\\') {
                ++p;
                if (!appendToken(*s.tokenText, '\\'))
                    return emit(TokenOutOfMemory);
                state = 2;
                continue;
            }
            if (c < 0x20) {
                ++p;
                return emit(TokenInvalid);
            }
            // A run of plain bytes (0x80 to 0xFF included) goes in at once.
            const size_t run = plainRun(p, end);
            if (!appendToken(*s.tokenText, p, run))
                return emit(TokenOutOfMemory);
            p += run;
            continue;
        }
        case 2:
            ++p;
            switch (c) {
            case '"':
            case '/':
            case '\\':
            case 'b':
            case 'f':
            case 'n':
            case 'r':
            case 't':
                state = 1;
                break;
            case 'u':
                state = 3;
                break;
            default:
                return emit(TokenInvalid);
            }
            if (!appendToken(*s.tokenText, static_cast<char>(c)))
                return emit(TokenOutOfMemory);
            continue;
        case 3:
        case 4:
        case 5:
        case 6:
            ++p;
            if (!isHexDigit(c))
                return emit(TokenInvalid);
            if (!appendToken(*s.tokenText, static_cast<char>(c)))
                return emit(TokenOutOfMemory);
            state = state == 6 ? 1 : state + 1;
            continue;
        case 7:
            if (!letter('r', 8))
                return emit(TokenInvalid);
            continue;
        case 8:
            if (!letter('u', 9))
                return emit(TokenInvalid);
            continue;
        case 9:
            if (!letter('e', 0))
                return emit(TokenInvalid);
            return emit(TokenTrue);
        case 10:
            if (!letter('a', 11))
                return emit(TokenInvalid);
            continue;
        case 11:
            if (!letter('l', 12))
                return emit(TokenInvalid);
            continue;
        case 12:
            if (!letter('s', 13))
                return emit(TokenInvalid);
            continue;
        case 13:
            if (!letter('e', 0))
                return emit(TokenInvalid);
            return emit(TokenFalse);
        case 14:
            if (!letter('u', 15))
                return emit(TokenInvalid);
            continue;
        case 15:
            if (!letter('l', 16))
                return emit(TokenInvalid);
            continue;
        case 16:
            if (!letter('l', 0))
                return emit(TokenInvalid);
            return emit(TokenNull);
        case 17:
        case 18:
        case 19:
        case 20:
        case 21:
        case 22:
        case 23:
        case 24: {
            const bool digit = c >= '0' && c <= '9';
            const bool canEnd = state == 18 || state == 19 || state == 21 || state == 24;
            if (digit && canEnd && state != 18) {
                const size_t run = digitRun(p, end);
                if (!appendToken(*s.tokenText, p, run))
                    return emit(TokenOutOfMemory);
                p += run;
                continue;
            }
            if (canEnd && isNumberTerminator(c)) {
                // White space that ends a number is consumed without counting lines;
                // ',', ']' and '}' are the next token.
                if (c == '\t' || c == '\n' || c == '\r' || c == ' ')
                    ++p;
                state = 0;
                return emit(TokenNumber);
            }
            int next = -1;
            switch (state) {
            case 17:
                next = c == '0' ? 18 : (digit ? 19 : -1);
                break;
            case 18:
                next = c == '.' ? 20 : (c == 'e' || c == 'E' ? 22 : -1);
                break;
            case 19:
            case 21:
                next = c == '.' && state == 19 ? 20 : (c == 'e' || c == 'E' ? 22 : -1);
                break;
            case 20:
                next = digit ? 21 : -1;
                break;
            case 22:
                next = c == '+' || c == '-' ? 23 : (digit ? 24 : -1);
                break;
            case 23:
                next = digit ? 24 : -1;
                break;
            default:
                break;
            }
            ++p;
            if (next < 0)
                return emit(TokenInvalid);
            if (!appendToken(*s.tokenText, static_cast<char>(c)))
                return emit(TokenOutOfMemory);
            state = next;
            continue;
        }
        default:
            return emit(TokenInvalid);
        }
    }
}

// ---- tree ------------------------------------------------------------------------------

int insertChild(JsonNode *parent, JsonNode *child)
{
    // The child must belong to no tree yet, or linking it would corrupt the one it is in.
    if (!parent || !child || parent == child || child->parent || child->next || child->previous)
        return ResultBrokenRule;
    bool allowed = false;
    switch (parent->kind) {
    case NodeString:
    case NodeArray:
        allowed = (isScalar(child->kind) && !child->firstChild) || child->kind == NodeObject
            || child->kind == NodeArray;
        break;
    case NodeObject:
        allowed = child->kind == NodeString;
        break;
    default:
        break;
    }
    if (!allowed)
        return ResultBrokenRule;
    child->parent = parent;
    child->previous = parent->lastChild;
    if (parent->lastChild)
        parent->lastChild->next = child;
    else
        parent->firstChild = child;
    parent->lastChild = child;
    return 0;
}

void freeJsonNode(JsonNode *node)
{
    if (!node)
        return;
    if (node->firstChild) {
        freeJsonTree(node);
        return;
    }
    const CacheLease lease;
    unlinkAndRelease(nodeCache(), node);
}

void freeJsonTree(JsonNode *node)
{
    if (!node)
        return;
    const CacheLease lease;
    NodeCache *cache = nodeCache();
    JsonNode *current = node;
    for (;;) {
        while (current->firstChild)
            current = current->firstChild;
        if (current == node) {
            unlinkAndRelease(cache, node);
            return;
        }
        JsonNode *parent = current->parent;
        unlinkAndRelease(cache, current);
        current = parent;
    }
}

// ---- parser ----------------------------------------------------------------------------

namespace {

// The parser over the text up to end, which is its NUL or its first zero byte.
int parseUntil(JsonParseState &s, const char *text, const char *end, std::FILE *diagnostics)
{
    s.position = text;
    s.end = end;

    const CacheLease lease;
    NodeCache *nodes = nodeCache();
    const auto defaulted = [&s, diagnostics]() {
        if (diagnostics)
            std::fprintf(diagnostics, "JSON: state %d: defaulted at line %zd\n", s.state, s.line);
        return ResultMalformed;
    };
    // Creates a node for a scalar token and inserts it under the cursor; 0 on success.
    const auto insertScalar = [&s, &nodes](int token) {
        int32_t kind = NodeNull;
        switch (token) {
        case TokenTrue:
            kind = NodeTrue;
            break;
        case TokenFalse:
            kind = NodeFalse;
            break;
        case TokenString:
            kind = NodeString;
            break;
        case TokenNumber:
            kind = NodeNumber;
            break;
        default:
            break;
        }
        JsonNode *node = newNode(nodes, kind);
        if (!node)
            return int(ResultOutOfMemory);
        if (token == TokenString || token == TokenNumber)
            node->text = takeToken(s);
        if (insertChild(s.cursor, node) != 0) {
            freeJsonNode(node);
            return int(ResultInsertFailed);
        }
        return 0;
    };
    const auto addKey = [&s, &nodes]() {
        JsonNode *key = newNode(nodes, NodeString);
        if (!key)
            return int(ResultOutOfMemory);
        key->text = takeToken(s);
        if (insertChild(s.cursor, key) != 0) {
            freeJsonNode(key);
            return int(ResultInsertFailed);
        }
        s.cursor = key;
        return 0;
    };
    // '}' or ']' closes the node under the cursor.
    const auto close = [&s]() {
        JsonNode *parent = s.cursor->parent;
        if (!parent) {
            s.state = kParserDone;
            return 0;
        }
        if (parent->kind == NodeArray) {
            s.cursor = parent;
            s.state = 9;
            return 0;
        }
        if (parent->kind == NodeString) {
            if (!parent->parent || parent->parent->kind != NodeObject)
                return int(ResultBrokenRule);
            s.cursor = parent->parent;
            s.state = 3;
            return 0;
        }
        return int(ResultBrokenRule);
    };

    for (;;) {
        if (!s.position || s.position == s.end)
            return s.state == kParserDone ? ResultClosed : ResultIncomplete;
        int rc = 0;
        switch (s.state) {
        case 0: {
            const int token = nextToken(s, text);
            if (token == TokenBeginObject)
                s.state = 1;
            else if (token == TokenBeginArray)
                s.state = 7;
            else if (token == TokenInvalid)
                return ResultMalformed;
            else
                return defaulted();
            break;
        }
        case 1:
        case 7: {
            JsonNode *node = newNode(nodes, s.state == 1 ? NodeObject : NodeArray);
            if (!node)
                return ResultOutOfMemory;
            if (s.cursor && insertChild(s.cursor, node) != 0) {
                freeJsonNode(node);
                return ResultInsertFailed;
            }
            s.cursor = node;
            s.state = s.state == 1 ? 2 : 8;
            break;
        }
        case 2: {
            const int token = nextToken(s, text);
            if (token == TokenEnd)
                return ResultIncomplete;
            if (token == TokenEndObject)
                rc = close();
            else if (token == TokenString) {
                rc = addKey();
                s.state = 5;
            } else
                return defaulted();
            break;
        }
        case 3: {
            const int token = nextToken(s, text);
            if (token == TokenEnd)
                return ResultIncomplete;
            if (token == TokenEndObject)
                rc = close();
            else if (token == TokenComma)
                s.state = 4;
            else
                return defaulted();
            break;
        }
        case 4: {
            const int token = nextToken(s, text);
            if (token == TokenEnd)
                return ResultIncomplete;
            if (token == TokenInvalid)
                return ResultIllegalCharacter;
            if (token != TokenString)
                return defaulted();
            rc = addKey();
            s.state = 5;
            break;
        }
        case 5: {
            const int token = nextToken(s, text);
            if (token == TokenEnd)
                return ResultIncomplete;
            if (token != TokenColon)
                return defaulted();
            s.state = 6;
            break;
        }
        case 6: {
            const int token = nextToken(s, text);
            switch (token) {
            case TokenEnd:
                return ResultIncomplete;
            case TokenInvalid:
                return ResultIllegalCharacter;
            case TokenTrue:
            case TokenFalse:
            case TokenNull:
            case TokenString:
            case TokenNumber:
                rc = insertScalar(token);
                s.cursor = s.cursor->parent;
                s.state = 3;
                break;
            case TokenBeginObject:
                s.state = 1;
                break;
            case TokenBeginArray:
                s.state = 7;
                break;
            case TokenOutOfMemory:
                return ResultOutOfMemory;
            default:
                return defaulted();
            }
            break;
        }
        case 8: {
            const int token = nextToken(s, text);
            switch (token) {
            case TokenEnd:
                return ResultIncomplete;
            case TokenInvalid:
                return ResultIllegalCharacter;
            case TokenTrue:
            case TokenFalse:
            case TokenNull:
            case TokenString:
            case TokenNumber:
                rc = insertScalar(token);
                s.state = 9;
                break;
            case TokenBeginObject:
                s.state = 1;
                break;
            case TokenBeginArray:
                s.state = 7;
                break;
            case TokenEndArray:
                rc = close();
                break;
            default:
                return defaulted();
            }
            break;
        }
        case 9: {
            const int token = nextToken(s, text);
            if (token == TokenEnd)
                return ResultIncomplete;
            if (token == TokenEndArray)
                rc = close();
            else if (token == TokenComma)
                s.state = 8;
            else
                return defaulted();
            break;
        }
        case kParserDone: {
            const int token = nextToken(s, text);
            if (token == TokenEnd)
                return ResultClosed;
            if (token == TokenOutOfMemory)
                return ResultOutOfMemory;
            return ResultMalformed;
        }
        default:
            return defaulted();
        }
        if (rc != 0)
            return rc;
    }
}

} // namespace

int parseFragment(JsonParseState &s, const char *text, std::FILE *diagnostics)
{
    return parseUntil(s, text, text + std::strlen(text), diagnostics);
}

int parseJsonDocument(const char *text, size_t length, JsonNode **root, std::FILE *diagnostics)
{
    if (root)
        *root = nullptr;
    const CacheLease lease;
    void *memory = allocate(sizeof(JsonParseState));
    if (!memory)
        return ResultOutOfMemory;
    auto *s = new (memory) JsonParseState;

    int result = parseUntil(*s, text, text + length, diagnostics);
    if (result == ResultClosed || result == ResultComplete) {
        result = ResultComplete;
        if (root)
            *root = s->cursor;
        else
            freeJsonTree(s->cursor);
    } else {
        freeJsonTree(rootOf(s->cursor));
        releaseToken(*s);
    }
    s->~JsonParseState();
    std::free(memory);
    return result;
}

int parseJsonDocument(const char *text, JsonNode **root, std::FILE *diagnostics)
{
    return parseJsonDocument(text, std::strlen(text), root, diagnostics);
}

// ---- converter -------------------------------------------------------------------------

char *decodeJsonString(const char *text)
{
    const size_t length = std::strlen(text);
    auto *out = static_cast<char *>(allocate(length + 1));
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

bool parseJsonText(std::string_view text, JsonValue &value, std::FILE *diagnostics)
{
    if (text.empty()
        || (!std::memchr(text.data(), '{', text.size()) && !std::memchr(text.data(), '[', text.size())))
        return false;
    const void *zero = std::memchr(text.data(), '\0', text.size());
    const size_t length
        = zero ? static_cast<size_t>(static_cast<const char *>(zero) - text.data()) : text.size();

    const jsonreader::CacheLease lease;
    jsonreader::JsonNode *root = nullptr;
    if (jsonreader::parseJsonDocument(text.data(), length, &root, diagnostics) != jsonreader::ResultComplete)
        return false;
    const bool converted = jsonreader::convertTree(root, value);
    jsonreader::freeJsonTree(root);
    return converted;
}
