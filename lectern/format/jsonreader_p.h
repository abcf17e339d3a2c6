// The stages of the JSON reader: a lexer that cuts the text into tokens, a parser that builds
// a tree of JsonNodes from them, and a converter that turns the tree into a JsonValue.
// Only the reader, its tests and its fuzz target include this.
#pragma once

#include "format/jsonvalue.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <sys/types.h>

namespace jsonreader {

enum NodeKind : int32_t {
    NodeString = 0,
    NodeNumber = 1,
    NodeObject = 2,
    NodeArray = 3,
    NodeTrue = 4,
    NodeFalse = 5,
    NodeNull = 6,
};

// An object's children are its keys (string nodes), each with exactly one child, its value;
// an array's children are its values.
struct JsonNode
{
    int32_t kind;
    // String and number nodes: the token as written (escapes undecoded); null otherwise.
    char *text;
    JsonNode *next;
    JsonNode *previous;
    JsonNode *parent;
    JsonNode *firstChild;
    JsonNode *lastChild;
};

// The text of the token being read. Starts at 8 bytes and grows by 5 whenever it is full.
struct TextBuilder
{
    char *text;
    size_t length;
    size_t capacity;
};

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

enum Result : int {
    ResultComplete = 1, // parseJsonDocument only
    ResultIncomplete = 2, // the text ended before the document closed
    ResultClosed = 3, // parseFragment only: closed, nothing but white space after it
    ResultMalformed = 4,
    ResultOutOfMemory = 6,
    ResultIllegalCharacter = 7,
    ResultBrokenRule = 8,
    ResultInsertFailed = 10,
};

constexpr int kParserDone = 99; // parser state once the root has closed

struct JsonParseState
{
    JsonParseState() = default;
    JsonParseState(const JsonParseState &) = delete;
    JsonParseState &operator=(const JsonParseState &) = delete;
    ~JsonParseState(); // releases a pending token text

    int state = 0; // parser state
    int lexState = 0;
    TextBuilder *tokenText = nullptr; // the token being read, or null
    const char *position = nullptr; // next character; null once the text has ended
    ssize_t line = 1;
    JsonNode *cursor = nullptr; // node under construction
    // Where the text being read stops: its terminating NUL, or its first zero byte. Set for
    // each text the parser or the lexer starts on.
    const char *end = nullptr;
    TextBuilder builder {}; // storage behind tokenText
};

// Returns the next token of the text. With a null position it starts at the beginning of
// the text. At the end of the text it sets position to null and returns TokenEnd, keeping
// the lexer state and any token in progress.
int nextToken(JsonParseState &state, const char *text);

// Runs the parser over the text from its start, going on from where the state stands: a
// document may come in several texts, each taking up where the last one ended (the result was
// ResultIncomplete). Malformed text in the states that do not name the token writes
// "JSON: state %d: defaulted at line %zd\n" to diagnostics (if not null).
int parseFragment(JsonParseState &state, const char *text, std::FILE *diagnostics);

// Parses a NUL-terminated text (or the first length bytes of one, which must hold no zero
// byte). On ResultComplete, root receives the tree, which the caller releases with
// freeJsonTree; on every other result root stays null and nothing is left allocated.
int parseJsonDocument(const char *text, JsonNode **root, std::FILE *diagnostics = stderr);
int parseJsonDocument(const char *text, size_t length, JsonNode **root, std::FILE *diagnostics);

// Appends child after parent's last child. Returns 0, or ResultBrokenRule with the tree
// unchanged when the child is not allowed there.
int insertChild(JsonNode *parent, JsonNode *child);

// Unlinks the node from its siblings and parent and releases it with its text. A node that
// still has children is released together with everything below it.
void freeJsonNode(JsonNode *node);
// Releases a node and everything below it, without recursion.
void freeJsonTree(JsonNode *node);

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

// Fault injection for tests: the reader's own allocations fail once this many more have
// succeeded. Negative (the default) never fails.
void failAllocationsAfter(long count);

} // namespace jsonreader
