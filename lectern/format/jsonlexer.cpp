/*
 * Cuts JSON text into tokens with a state machine whose progress lives in JsonParseState, so a
 * text may stop in the middle of a string, escape, literal or number and the next text goes on
 * from there. nextToken is the entry: it chooses the token by its first byte, gathers strings and
 * numbers through startToken and appendToken, and leaves their text in the state's builder. The
 * caller fetches that text with takeTokenText before asking for more tokens, because the next
 * string or number releases whatever is still there. Runs of plain characters and of digits are
 * scanned and copied in bulk; the other bytes go one at a time.
 */
#include "format/jsonlexer.h"

#include "format/jsonmemory.h"
#include "format/jsonparser.h"

#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace jsonreader {

namespace {

constexpr size_t kTokenInitialCapacity = 8;
constexpr size_t kTokenGrowth = 5;

// The capacity a builder that started at 8 and grew by 5 whenever it was full has once it
// holds needed bytes.
size_t capacityFor(size_t needed, size_t capacity = kTokenInitialCapacity)
{
    if (needed <= capacity)
        return capacity;
    // Rounds the shortfall up to whole steps of 5: 14 needed bytes are 6 more than 8, which takes
    // two steps and gives 18.
    return capacity + (needed - capacity + kTokenGrowth - 1) / kTokenGrowth * kTokenGrowth;
}

// Starts a new token text holding the first count bytes of bytes. The block has the capacity
// that appending them one by one would have reached, in one allocation.
bool startToken(JsonParseState &s, const char *bytes = nullptr, size_t count = 0)
{
    // A text that was not taken is released first, or the new builder would overwrite the only
    // pointer to it.
    releaseTokenText(s);
    const size_t capacity = capacityFor(count + 1);
    auto *text = static_cast<char *>(allocateBlock(s.arena, capacity));
    if (!text)
        return false;
    // An empty string comes with count 0 and still gets a block, holding just the NUL. The default
    // for bytes is null, which memcpy must not be given.
    if (count)
        std::memcpy(text, bytes, count);
    text[count] = '\0';
    s.builder = TextBuilder {text, count, capacity};
    // A non-null tokenText is the sign that a token text exists; it points at the builder inside
    // the state itself.
    s.tokenText = &s.builder;
    return true;
}

// Makes room for count more bytes and the NUL, growing on the same 8 + 5k steps, in one
// step when a run of bytes is appended at once.
bool reserveToken(JsonArena *arena, TextBuilder &b, size_t count)
{
    const size_t needed = b.length + count + 1;
    if (needed <= b.capacity)
        return true;
    const size_t capacity = capacityFor(needed, b.capacity);
    // On failure the builder keeps its old block and capacity, so releaseTokenText can still
    // release it.
    auto *grown = static_cast<char *>(growBlock(arena, b.text, b.capacity, capacity));
    if (!grown)
        return false;
    b.text = grown;
    b.capacity = capacity;
    return true;
}

// Needs a token begun by startToken, since tokenText is dereferenced unchecked. The length leaves
// out the NUL, so new bytes overwrite the old NUL and a new one is written after them.
bool appendToken(JsonParseState &s, const char *bytes, size_t count)
{
    TextBuilder &b = *s.tokenText;
    if (!reserveToken(s.arena, b, count))
        return false;
    std::memcpy(b.text + b.length, bytes, count);
    b.length += count;
    b.text[b.length] = '\0';
    return true;
}

bool appendToken(JsonParseState &s, char c)
{
    TextBuilder &b = *s.tokenText;
    if (!reserveToken(s.arena, b, 1))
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

// Returns how many bytes from p on can be copied unchanged: 0 when p is at the end or on a quote,
// a backslash or a control. Both loops apply the same rule; the table loop finishes the last fewer
// than sixteen bytes, or does the whole scan where SSE2 is not available.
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
        // The unsigned minimum with 0x1F equals the byte just when the byte is at most 0x1F: 0x0A
        // matches, 0x41 does not. A signed comparison would take 0x80 to 0xFF for negative numbers
        // and stop at UTF-8 text.
        const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(bytes, lastControl), bytes);
        const __m128i stop = _mm_or_si128(
            _mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, backslash)), control);
        const int mask = _mm_movemask_epi8(stop);
        // Bit i of the mask stands for byte i, so the lowest set bit is the first stop: a quote at
        // byte 5 of the second block gives 16 + 5 = 21.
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

// A number has no closing mark of its own, so one of these must follow it. ':' is not among them,
// which makes a number followed by a colon TokenInvalid.
bool isNumberTerminator(unsigned char c)
{
    return c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == ',' || c == ']' || c == '}';
}

bool isDigit(unsigned char c)
{
    return c >= '0' && c <= '9';
}

// The states of a number in which its text may end.
bool numberCanEnd(LexerState state)
{
    return state == LexAfterLeadingZero || state == LexIntegerDigits || state == LexFractionDigits
        || state == LexExponentDigits;
}

// Where a number goes on with c, in the states after its first character; LexBetweenTokens
// when c cannot go on the number.
LexerState numberStep(LexerState state, unsigned char c)
{
    const bool exponent = c == 'e' || c == 'E';
    // For -0.5e+3 the states after the minus are LexAfterLeadingZero, LexAfterPoint,
    // LexFractionDigits, LexAfterExponentLetter, LexAfterExponentSign and LexExponentDigits.
    // LexBetweenTokens can serve as the refusal because no character inside a number leads there.
    switch (state) {
    case LexAfterMinus:
        return c == '0' ? LexAfterLeadingZero : (isDigit(c) ? LexIntegerDigits : LexBetweenTokens);
    case LexAfterLeadingZero:
    case LexIntegerDigits:
        // Further digits of an integer do not get here, as nextToken takes them as a run. A digit
        // after a leading zero does and is refused, so 01 is invalid.
        return c == '.' ? LexAfterPoint : (exponent ? LexAfterExponentLetter : LexBetweenTokens);
    case LexFractionDigits:
        return exponent ? LexAfterExponentLetter : LexBetweenTokens;
    case LexAfterPoint:
        return isDigit(c) ? LexFractionDigits : LexBetweenTokens;
    case LexAfterExponentLetter:
        return c == '+' || c == '-' ? LexAfterExponentSign
                                    : (isDigit(c) ? LexExponentDigits : LexBetweenTokens);
    case LexAfterExponentSign:
        return isDigit(c) ? LexExponentDigits : LexBetweenTokens;
    default:
        return LexBetweenTokens;
    }
}

} // namespace

// To be called once after TokenString or TokenNumber, as tokenText must not be null. The text abc,
// begun with a capacity of 8, is trimmed to 4 bytes including its NUL.
char *takeTokenText(JsonParseState &s)
{
    TextBuilder &b = *s.tokenText;
    char *text = b.text;
    if (b.length + 1 < b.capacity)
        text = static_cast<char *>(trimBlock(s.arena, text, b.capacity, b.length + 1));
    // The state forgets the block, so neither the next startToken nor the state's destructor
    // releases what the caller now owns.
    b = TextBuilder {};
    s.tokenText = nullptr;
    return text;
}

void releaseTokenText(JsonParseState &s)
{
    // Clearing tokenText below makes a second call do nothing; parseDocument relies on this when
    // it releases a token and then destroys the state.
    if (s.tokenText) {
        releaseBlock(s.arena, s.tokenText->text);
        *s.tokenText = TextBuilder {};
        s.tokenText = nullptr;
    }
}

int nextToken(JsonParseState &s, const char *text)
{
    if (!s.position) {
        // A new text, perhaps the next piece of the same document: its own end counts.
        s.position = text;
        s.end = text + std::strlen(text);
    } else if (!s.end) {
        // A position set without an end runs to the NUL that follows it.
        s.end = s.position + std::strlen(s.position);
    }
    const char *p = s.position;
    const char *const end = s.end;
    // Kept in locals: writes into the token text could otherwise alias the state's fields.
    LexerState state = s.lexState;
    // Writes the local position and state back. Every return but the one at the end of the text
    // goes through here, or the next call would read the same bytes again in an old state.
    const auto emit = [&](int token) {
        s.position = p;
        s.lexState = state;
        return token;
    };
    // The letter is consumed whether it matches or not.
    const auto letter = [&](char expected, LexerState next) {
        if (*p++ != expected)
            return false;
        state = next;
        return true;
    };
    // The rest of a literal, when the text holds all of it, in one step.
    const auto literalRest = [&](const char *rest, size_t length) {
        // On a mismatch nothing is consumed and the caller falls back to the letter states. These
        // stop just after the first wrong letter, and can also wait in a literal cut by the end of
        // the text, such as tr followed by ue.
        if (static_cast<size_t>(end - p) < length || std::memcmp(p, rest, length) != 0)
            return false;
        p += length;
        state = LexBetweenTokens;
        return true;
    };

    for (;;) {
        // The token text stays in the builder and the state in lexState; the null position tells
        // the next call to start on a new text.
        if (p == end) {
            s.position = nullptr;
            s.lexState = state;
            return TokenEnd;
        }
        const auto c = static_cast<unsigned char>(*p);
        switch (state) {
        case LexBetweenTokens:
            // The first character is consumed before the switch, so a number's text starts at p -
            // 1, while a string's starts at p, without its quote.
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
                // A string without escapes that lies whole in this text is copied here in one go
                // and never has to grow.
                const size_t run = plainRun(p, end);
                if (!startToken(s, p, run))
                    return emit(TokenOutOfMemory);
                p += run;
                state = LexString;
                continue;
            }
            case '-':
                if (!startToken(s, p - 1, 1))
                    return emit(TokenOutOfMemory);
                state = LexAfterMinus;
                continue;
            case '0':
                if (!startToken(s, p - 1, 1))
                    return emit(TokenOutOfMemory);
                state = LexAfterLeadingZero;
                continue;
            case 't':
                if (literalRest("rue", 3))
                    return emit(TokenTrue);
                state = LexReadT;
                continue;
            case 'f':
                if (literalRest("alse", 4))
                    return emit(TokenFalse);
                state = LexReadF;
                continue;
            case 'n':
                if (literalRest("ull", 3))
                    return emit(TokenNull);
                state = LexReadN;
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
                    // The first digit is already behind p. For 123, digitRun finds 2 more, so 3
                    // bytes are copied from p - 1 and p moves on by 2, onto the comma.
                    const size_t run = 1 + digitRun(p, end);
                    if (!startToken(s, p - 1, run))
                        return emit(TokenOutOfMemory);
                    p += run - 1;
                    state = LexIntegerDigits;
                    continue;
                }
                return emit(TokenInvalid);
            }
        case LexString: {
            if (c == '"') {
                ++p;
                state = LexBetweenTokens;
                return emit(TokenString);
            }
            if (c == '\\') {
                ++p;
                // Escapes are only checked here and stay in the text as written, backslash
                // included; decoding them is left to the converter.
                if (!appendToken(s, '\\'))
                    return emit(TokenOutOfMemory);
                state = LexEscape;
                continue;
            }
            if (c < 0x20) {
                ++p;
                return emit(TokenInvalid);
            }
            // A run of plain bytes (0x80 to 0xFF included) goes in at once.
            const size_t run = plainRun(p, end);
            // c is a plain byte at this point, so the run is at least 1 and the loop makes
            // progress.
            if (!appendToken(s, p, run))
                return emit(TokenOutOfMemory);
            p += run;
            continue;
        }
        case LexEscape:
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
                state = LexString;
                break;
            case 'u':
                state = LexHexDigit1;
                break;
            default:
                return emit(TokenInvalid);
            }
            if (!appendToken(s, static_cast<char>(c)))
                return emit(TokenOutOfMemory);
            continue;
        case LexHexDigit1:
        case LexHexDigit2:
        case LexHexDigit3:
        case LexHexDigit4:
            ++p;
            if (!isHexDigit(c))
                return emit(TokenInvalid);
            if (!appendToken(s, static_cast<char>(c)))
                return emit(TokenOutOfMemory);
            // Relies on the four hex digit states having consecutive values in LexerState.
            state = state == LexHexDigit4 ? LexString : static_cast<LexerState>(state + 1);
            continue;
        case LexReadT:
            if (!letter('r', LexReadTr))
                return emit(TokenInvalid);
            continue;
        case LexReadTr:
            if (!letter('u', LexReadTru))
                return emit(TokenInvalid);
            continue;
        case LexReadTru:
            if (!letter('e', LexBetweenTokens))
                return emit(TokenInvalid);
            return emit(TokenTrue);
        case LexReadF:
            if (!letter('a', LexReadFa))
                return emit(TokenInvalid);
            continue;
        case LexReadFa:
            if (!letter('l', LexReadFal))
                return emit(TokenInvalid);
            continue;
        case LexReadFal:
            if (!letter('s', LexReadFals))
                return emit(TokenInvalid);
            continue;
        case LexReadFals:
            if (!letter('e', LexBetweenTokens))
                return emit(TokenInvalid);
            return emit(TokenFalse);
        case LexReadN:
            if (!letter('u', LexReadNu))
                return emit(TokenInvalid);
            continue;
        case LexReadNu:
            if (!letter('l', LexReadNul))
                return emit(TokenInvalid);
            continue;
        case LexReadNul:
            if (!letter('l', LexBetweenTokens))
                return emit(TokenInvalid);
            return emit(TokenNull);
        case LexAfterMinus:
        case LexAfterLeadingZero:
        case LexIntegerDigits:
        case LexAfterPoint:
        case LexFractionDigits:
        case LexAfterExponentLetter:
        case LexAfterExponentSign:
        case LexExponentDigits: {
            const bool canEnd = numberCanEnd(state);
            // Only states that already hold a digit take a run. The first digit after '-', '.', or
            // an exponent letter or sign changes the state and goes through numberStep, as does a
            // digit after a leading zero, to be refused there.
            if (isDigit(c) && canEnd && state != LexAfterLeadingZero) {
                const size_t run = digitRun(p, end);
                if (!appendToken(s, p, run))
                    return emit(TokenOutOfMemory);
                p += run;
                continue;
            }
            // A number is complete only once its terminator is seen. At the end of the text it
            // yields TokenEnd instead, because the next text may bring more digits.
            if (canEnd && isNumberTerminator(c)) {
                // White space that ends a number is consumed without counting lines;
                // ',', ']' and '}' are the next token.
                if (c == '\t' || c == '\n' || c == '\r' || c == ' ')
                    ++p;
                // In [12,3] the number 12 is emitted with p still on the comma, which the next
                // call returns as TokenComma.
                state = LexBetweenTokens;
                return emit(TokenNumber);
            }
            const LexerState next = numberStep(state, c);
            // The character is consumed even when it is refused, so the position after
            // TokenInvalid lies just behind it.
            ++p;
            if (next == LexBetweenTokens)
                return emit(TokenInvalid);
            if (!appendToken(s, static_cast<char>(c)))
                return emit(TokenOutOfMemory);
            state = next;
            continue;
        }
        default:
            return emit(TokenInvalid);
        }
    }
}

} // namespace jsonreader
