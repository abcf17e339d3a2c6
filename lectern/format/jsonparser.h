// The second stage of the JSON reader: a state machine over the lexer's tokens that builds a
// tree of JsonNodes, and the tree itself.
#pragma once

#include "format/jsonlexer.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <sys/types.h>

namespace jsonreader {

class JsonArena;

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

// Where the parser stands between two tokens; the diagnostic line names it by its number.
enum ParserState : int {
    ParserBeforeDocument = 0,
    ParserObjectBegins = 1, // '{' read, its node not made yet
    ParserAfterObjectOpen = 2,
    ParserAfterMemberValue = 3,
    ParserAfterMemberComma = 4,
    ParserAfterKey = 5,
    ParserAfterColon = 6,
    ParserArrayBegins = 7, // '[' read, its node not made yet
    ParserBeforeElement = 8, // after '[' or after ',' in an array
    ParserAfterElement = 9,
    ParserDone = 99, // the root has closed
};

// One parse: the parser's and the lexer's states, the token being read and the tree so far.
struct JsonParseState
{
    JsonParseState() = default;
    JsonParseState(const JsonParseState &) = delete;
    JsonParseState &operator=(const JsonParseState &) = delete;
    ~JsonParseState(); // releases a pending token text

    ParserState state = ParserBeforeDocument;
    LexerState lexState = LexBetweenTokens;
    TextBuilder *tokenText = nullptr; // the token being read, or null
    const char *position = nullptr; // next character; null once the text has ended
    ssize_t line = 1;
    JsonNode *cursor = nullptr; // node under construction
    // Where the text being read stops: its terminating NUL, or its first zero byte. Set for
    // each text the parser or the lexer starts on.
    const char *end = nullptr;
    // Where this parse's nodes and token texts come from; null for malloc, the tree then being
    // the caller's to release with freeJsonTree.
    JsonArena *arena = nullptr;
    TextBuilder builder {}; // storage behind tokenText
};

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
// The same with everything of the parse, the tree included, taken from the arena: the tree
// is released with the arena, never with freeJsonTree.
int parseJsonDocument(JsonArena &arena, const char *text, size_t length, JsonNode **root,
                      std::FILE *diagnostics);

// Appends child after parent's last child. Returns 0, or ResultBrokenRule with the tree
// unchanged when the child is not allowed there.
int insertChild(JsonNode *parent, JsonNode *child);

// Unlinks the node from its siblings and parent and releases it with its text. A node that
// still has children is released together with everything below it.
void freeJsonNode(JsonNode *node);
// Releases a node and everything below it, without recursion.
void freeJsonTree(JsonNode *node);

} // namespace jsonreader
