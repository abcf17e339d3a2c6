/*
 * Builds a tree of JsonNodes from the lexer's tokens with a state machine instead of recursion.
 * The cursor in JsonParseState is the container or member key that receives the next node, and the
 * parser state says which tokens may come next; both survive between fragments. A member is stored
 * as a string node under its object with the value as that string's child, so the cursor goes down
 * to the key for the value and back up afterwards. The document functions wrap this loop with the
 * creation and release of the state and, on failure, of the partial tree.
 */
#include "format/jsonparser.h"

#include "format/jsonmemory.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace jsonreader {

// The arena aligns its blocks to kAlignment only, so a type with a stricter alignment could not be
// placed in them.
static_assert(alignof(JsonNode) <= JsonArena::kAlignment);
static_assert(alignof(JsonParseState) <= JsonArena::kAlignment);

JsonParseState::~JsonParseState()
{
    releaseTokenText(*this);
}

// ---- tree ------------------------------------------------------------------------------

namespace {

// The block comes uninitialised, so every link and the text are set to null here; insertChild
// refuses a child with links, and releasing a node frees its text.
JsonNode *newNode(JsonArena *arena, int32_t kind)
{
    auto *node = static_cast<JsonNode *>(allocateBlock(arena, sizeof(JsonNode)));
    if (node)
        *node = JsonNode {kind, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return node;
}

bool isScalar(int32_t kind)
{
    return kind == NodeString || kind == NodeNumber || kind == NodeTrue || kind == NodeFalse
        || kind == NodeNull;
}

// Takes the node out of its sibling list and its parent's first and last links before freeing it,
// so the parent's firstChild is the next child to visit. The node must have no children left, and
// must come from malloc, not from an arena.
void unlinkAndRelease(JsonNode *node)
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
    std::free(node->text);
    std::free(node);
}

JsonNode *rootOf(JsonNode *node)
{
    while (node && node->parent)
        node = node->parent;
    return node;
}

} // namespace

// Appends child as the last child of parent, or changes nothing and returns ResultBrokenRule. In
// {"a":1} the object holds the string a, and that string holds the number 1.
int insertChild(JsonNode *parent, JsonNode *child)
{
    // The child must belong to no tree yet, or linking it would corrupt the one it is in.
    if (!parent || !child || parent == child || child->parent || child->next || child->previous)
        return ResultBrokenRule;
    bool allowed = false;
    switch (parent->kind) {
    case NodeString:
    case NodeArray:
        // A string that already has a child is a member's key, so it may go under an object but
        // not under an array or another key.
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
    unlinkAndRelease(node);
}

// Frees the node and everything below it without recursion, so deep nesting costs no stack. For
// [1,[2]] the order is 1, 2, the inner array, the outer array. The walk ends at node even when
// node has a parent, from which it is unlinked first.
void freeJsonTree(JsonNode *node)
{
    if (!node)
        return;
    JsonNode *current = node;
    for (;;) {
        while (current->firstChild)
            current = current->firstChild;
        if (current == node) {
            unlinkAndRelease(node);
            return;
        }
        JsonNode *parent = current->parent;
        unlinkAndRelease(current);
        current = parent;
    }
}

// ---- parser ----------------------------------------------------------------------------

namespace {

// The callers pass the five scalar tokens only, so the default case is TokenNull.
NodeKind scalarKind(int token)
{
    switch (token) {
    case TokenTrue:
        return NodeTrue;
    case TokenFalse:
        return NodeFalse;
    case TokenString:
        return NodeString;
    case TokenNumber:
        return NodeNumber;
    default:
        return NodeNull;
    }
}

// A node that could not go into the tree: a malloc one is released, an arena one waits for
// its arena.
void discardNode(JsonParseState &s, JsonNode *node)
{
    if (!s.arena)
        freeJsonNode(node);
}

// The parser over the text up to end, which is its NUL or its first zero byte.
int parseUntil(JsonParseState &s, const char *text, const char *end, std::FILE *diagnostics)
{
    // Only the position and end are set anew. The lexer state, parser state, cursor and any
    // half-read token carry over from the previous fragment.
    s.position = text;
    s.end = end;

    const auto defaulted = [&s, diagnostics]() {
        if (diagnostics)
            std::fprintf(diagnostics, "JSON: state %d: defaulted at line %zd\n", static_cast<int>(s.state),
                         s.line);
        return ResultMalformed;
    };
    // Creates a node for a scalar token and inserts it under the cursor; 0 on success.
    const auto insertScalar = [&s](int token) {
        JsonNode *node = newNode(s.arena, scalarKind(token));
        if (!node)
            return int(ResultOutOfMemory);
        // The node owns the text before it is inserted, so discarding the node after a failed
        // insert releases both.
        if (token == TokenString || token == TokenNumber)
            node->text = takeTokenText(s);
        if (insertChild(s.cursor, node) != 0) {
            discardNode(s, node);
            return int(ResultInsertFailed);
        }
        return 0;
    };
    // A member's key is a string under the object; the cursor moves to it for the value.
    const auto addKey = [&s, &insertScalar]() {
        // The key was appended last, so it is the object's lastChild.
        const int rc = insertScalar(TokenString);
        if (rc == 0)
            s.cursor = s.cursor->lastChild;
        return rc;
    };
    // '}' or ']' closes the node under the cursor.
    const auto close = [&s]() {
        JsonNode *parent = s.cursor->parent;
        if (!parent) {
            // The cursor stays on the root, where parseDocument picks it up as the result.
            s.state = ParserDone;
            return 0;
        }
        if (parent->kind == NodeArray) {
            s.cursor = parent;
            s.state = ParserAfterElement;
            return 0;
        }
        // The closed container was a member's value, so the cursor climbs two levels, past the key
        // to the object: in {"a":[1]} the ']' leads from the array to the outer object.
        if (parent->kind == NodeString) {
            if (!parent->parent || parent->parent->kind != NodeObject)
                return int(ResultBrokenRule);
            s.cursor = parent->parent;
            s.state = ParserAfterMemberValue;
            return 0;
        }
        return int(ResultBrokenRule);
    };

    // After a member's value or an array's element: the container's end token closes it, a
    // comma leads to the next one.
    const auto afterValue = [&s, &close, &defaulted](int token, int endToken, ParserState afterComma) -> int {
        if (token == TokenEnd)
            return int(ResultIncomplete);
        if (token == endToken)
            return close();
        if (token != TokenComma)
            return defaulted();
        s.state = afterComma;
        return 0;
    };

    for (;;) {
        // Also ends the loop when the text stops right after '{' or '['. The state then still says
        // that a container begins, and its node is created when the next fragment arrives.
        if (!s.position || s.position == s.end)
            return s.state == ParserDone ? ResultClosed : ResultIncomplete;
        int rc = 0;
        switch (s.state) {
        case ParserBeforeDocument: {
            const int token = nextToken(s, text);
            if (token == TokenBeginObject)
                s.state = ParserObjectBegins;
            else if (token == TokenBeginArray)
                s.state = ParserArrayBegins;
            else if (token == TokenInvalid)
                return ResultMalformed;
            else
                return defaulted();
            break;
        }
        case ParserObjectBegins:
        case ParserArrayBegins: {
            const bool object = s.state == ParserObjectBegins;
            JsonNode *node = newNode(s.arena, object ? NodeObject : NodeArray);
            if (!node)
                return ResultOutOfMemory;
            // The root has no cursor to go under; any other container goes under the array or key
            // at the cursor.
            if (s.cursor && insertChild(s.cursor, node) != 0) {
                discardNode(s, node);
                return ResultInsertFailed;
            }
            s.cursor = node;
            s.state = object ? ParserAfterObjectOpen : ParserBeforeElement;
            break;
        }
        case ParserAfterObjectOpen: {
            const int token = nextToken(s, text);
            // The state is left as it is, so the next fragment asks for the same token again.
            if (token == TokenEnd)
                return ResultIncomplete;
            if (token == TokenEndObject)
                rc = close();
            else if (token == TokenString) {
                rc = addKey();
                s.state = ParserAfterKey;
            } else
                return defaulted();
            break;
        }
        case ParserAfterMemberValue:
            rc = afterValue(nextToken(s, text), TokenEndObject, ParserAfterMemberComma);
            break;
        case ParserAfterMemberComma: {
            const int token = nextToken(s, text);
            if (token == TokenEnd)
                return ResultIncomplete;
            if (token == TokenInvalid)
                return ResultIllegalCharacter;
            if (token != TokenString)
                return defaulted();
            rc = addKey();
            s.state = ParserAfterKey;
            break;
        }
        case ParserAfterKey: {
            const int token = nextToken(s, text);
            if (token == TokenEnd)
                return ResultIncomplete;
            if (token != TokenColon)
                return defaulted();
            s.state = ParserAfterColon;
            break;
        }
        case ParserAfterColon: {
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
                // The cursor was on the key and returns to its object. This also happens after a
                // failed insert, whose code in rc ends the parse below the switch.
                s.cursor = s.cursor->parent;
                s.state = ParserAfterMemberValue;
                break;
            case TokenBeginObject:
                s.state = ParserObjectBegins;
                break;
            case TokenBeginArray:
                s.state = ParserArrayBegins;
                break;
            case TokenOutOfMemory:
                return ResultOutOfMemory;
            default:
                return defaulted();
            }
            break;
        }
        case ParserBeforeElement: {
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
                // The cursor stays on the array, ready for the next element.
                s.state = ParserAfterElement;
                break;
            case TokenBeginObject:
                s.state = ParserObjectBegins;
                break;
            case TokenBeginArray:
                s.state = ParserArrayBegins;
                break;
            case TokenEndArray:
                rc = close();
                break;
            default:
                return defaulted();
            }
            break;
        }
        case ParserAfterElement:
            rc = afterValue(nextToken(s, text), TokenEndArray, ParserBeforeElement);
            break;
        case ParserDone: {
            // After the root is closed only white space may follow; another token makes the whole
            // text malformed.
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

int parseDocument(JsonArena *arena, const char *text, size_t length, JsonNode **root, std::FILE *diagnostics)
{
    // Cleared before anything can fail, so the caller finds null after an unsuccessful parse.
    if (root)
        *root = nullptr;
    void *memory = allocateBlock(arena, sizeof(JsonParseState));
    if (!memory)
        return ResultOutOfMemory;
    // The state is constructed in raw memory from the arena or malloc, so its destructor has to be
    // called by hand below.
    auto *s = new (memory) JsonParseState;
    s->arena = arena;

    int result = parseUntil(*s, text, text + length, diagnostics);
    if (result == ResultClosed || result == ResultComplete) {
        result = ResultComplete;
        if (root)
            *root = s->cursor;
        else if (!arena)
            freeJsonTree(s->cursor);
    } else {
        // The cursor may be deep in the partial tree, so the release starts from its root; in an
        // arena the nodes are left to the arena.
        if (!arena)
            freeJsonTree(rootOf(s->cursor));
        releaseTokenText(*s);
    }
    // The destructor reads the state's token and arena, so it must run before the memory goes
    // back.
    s->~JsonParseState();
    releaseBlock(arena, memory);
    return result;
}

} // namespace

// The caller keeps s from one call to the next. The fragments [1 and 2] give an array with the
// single number 12: the first call returns ResultIncomplete, the second ResultClosed.
int parseFragment(JsonParseState &s, const char *text, std::FILE *diagnostics)
{
    return parseUntil(s, text, text + std::strlen(text), diagnostics);
}

int parseJsonDocument(const char *text, size_t length, JsonNode **root, std::FILE *diagnostics)
{
    return parseDocument(nullptr, text, length, root, diagnostics);
}

int parseJsonDocument(const char *text, JsonNode **root, std::FILE *diagnostics)
{
    return parseDocument(nullptr, text, std::strlen(text), root, diagnostics);
}

// The tree lies in the arena, so root is valid only as long as the arena is, and must not be
// passed to freeJsonTree.
int parseJsonDocument(JsonArena &arena, const char *text, size_t length, JsonNode **root,
                      std::FILE *diagnostics)
{
    return parseDocument(&arena, text, length, root, diagnostics);
}

} // namespace jsonreader
