// The first stage of the JSON reader: a state machine over the characters of the text that
// cuts it into tokens, keeping the texts of strings and numbers exactly as written.
#pragma once

#include <cstddef>

namespace jsonreader {

struct JsonParseState;

enum Token : int {
    TokenEnd = 0, // the text ended; a token in progress is incomplete
    TokenInvalid = 1,
    TokenTrue = 2,
    TokenFalse = 3,
    TokenNull = 4,
    TokenBeginObject = 5,
    TokenEndObject = 6,
    TokenBeginArray = 7,
    TokenEndArray = 8,
    TokenColon = 9,
    TokenComma = 10,
    TokenString = 11, // its text is in tokenText
    TokenNumber = 12, // its text is in tokenText
    TokenOutOfMemory = 14,
};

// Where the lexer stands between two characters. It keeps its state when a text ends in the
// middle of a token, so that the next text goes on from there.
enum LexerState : int {
    LexBetweenTokens = 0,
    LexString = 1,
    LexEscape = 2, // after '\' in a string
    LexHexDigit1 = 3, // \u and its four hex digits
    LexHexDigit2 = 4,
    LexHexDigit3 = 5,
    LexHexDigit4 = 6,
    LexReadT = 7, // true, false and null, letter by letter
    LexReadTr = 8,
    LexReadTru = 9,
    LexReadF = 10,
    LexReadFa = 11,
    LexReadFal = 12,
    LexReadFals = 13,
    LexReadN = 14,
    LexReadNu = 15,
    LexReadNul = 16,
    LexAfterMinus = 17,
    LexAfterLeadingZero = 18,
    LexIntegerDigits = 19,
    LexAfterPoint = 20,
    LexFractionDigits = 21,
    LexAfterExponentLetter = 22,
    LexAfterExponentSign = 23,
    LexExponentDigits = 24,
};

// The text of the token being read. Starts at 8 bytes and grows by 5 whenever it is full.
struct TextBuilder
{
    char *text;
    size_t length;
    size_t capacity;
};

// Returns the next token of the text. With a null position it starts at the beginning of
// the text. At the end of the text it sets position to null and returns TokenEnd, keeping
// the lexer state and any token in progress.
int nextToken(JsonParseState &state, const char *text);

// Hands the text of the token just read, trimmed to its length, to the caller, who releases it
// as the state's other memory (with releaseBlock, or with the arena).
char *takeTokenText(JsonParseState &state);
// Releases the text of a token in progress, if there is one.
void releaseTokenText(JsonParseState &state);

inline bool isHexDigit(unsigned char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

} // namespace jsonreader
