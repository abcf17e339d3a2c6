/*
 * Checks a JSON reader at several depths: the lexer's tokens, the parser's result codes and
 * diagnostic line, the linked node tree, and the values converted from it. Text passes through
 * nextToken into a tree of JsonNode, built by parseJsonDocument or piecewise by parseFragment, and
 * convertTree turns such a tree into a JsonValue; parseJsonText goes the whole way in one call.
 * The tests are mostly tables whose rows name themselves through SCOPED_TRACE or the test name.
 * The allocation limit set by failAllocationsAfter outlives a single call, so a test that sets one
 * has to lift it again with -1.
 */
#include "format/jsonconverter.h"
#include "format/jsonlexer.h"
#include "format/jsonmemory.h"
#include "format/jsonparser.h"
#include "format/jsonreader.h"
#include "jsonvalueprinter.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

using namespace jsonreader;

namespace {

// A FILE that collects what the reader writes, so the diagnostic line can be compared.
class CapturedStream
{
public:
    // open_memstream keeps the addresses of m_buffer and m_size and writes through them later, so
    // a CapturedStream has to stay where it was built; a copy would leave the stream pointing into
    // the old object.
    CapturedStream()
        : m_file(open_memstream(&m_buffer, &m_size))
    { }
    // The order matters: fclose still flushes into the buffer and may move it, and only afterwards
    // does the buffer belong to the caller, who has to free it.
    ~CapturedStream()
    {
        std::fclose(m_file);
        std::free(m_buffer);
    }
    std::FILE *file() const { return m_file; }
    std::string text()
    {
        // m_buffer and m_size are only up to date after a flush or a close. Without this a short
        // diagnostic could still sit in the stdio buffer and the text would come back empty.
        std::fflush(m_file);
        return std::string(m_buffer, m_size);
    }

private:
    char *m_buffer = nullptr;
    size_t m_size = 0;
    // Declared after m_buffer and m_size on purpose of initialisation order: members are set up in
    // declaration order, so the defaults null and 0 are in place before open_memstream receives
    // the two addresses, and cannot overwrite what it stores there.
    std::FILE *m_file;
};

// The text in a block of exactly its own size, so that ASan sees any read past its NUL.
std::unique_ptr<char[]> exactCopy(const std::string &text)
{
    // One byte more than size() takes the closing NUL along. memcpy also carries zero bytes inside
    // the text over, where strcpy would stop at the first one.
    std::unique_ptr<char[]> copy(new char[text.size() + 1]);
    std::memcpy(copy.get(), text.c_str(), text.size() + 1);
    return copy;
}

// Lets a unique_ptr release a whole tree, so that a test which leaves early through a failed
// ASSERT still frees its nodes. unique_ptr does not call it for a null root, the usual outcome of
// a failed parse.
struct TreeDeleter
{
    void operator()(JsonNode *node) const { freeJsonTree(node); }
};
using Tree = std::unique_ptr<JsonNode, TreeDeleter>;

JsonValue object(std::initializer_list<JsonMember> members)
{
    return JsonValue(JsonMemberList(members));
}

JsonValue array(std::initializer_list<JsonValue> elements)
{
    return JsonValue(JsonElementList(elements));
}

JsonValue str(std::u16string text)
{
    return JsonValue(std::move(text));
}

// Repeats open and close around inner: nested(2, "[", "7", "]") gives [[7]]. A level may open more
// than one container, as with "[{\"k\":" and "}]", and then counts double towards the depth limit.
std::string nested(int levels, const std::string &open, const std::string &inner, const std::string &close)
{
    std::string text;
    for (int i = 0; i < levels; ++i)
        text += open;
    text += inner;
    for (int i = 0; i < levels; ++i)
        text += close;
    return text;
}

std::string defaultedLine(int state, int line)
{
    return "JSON: state " + std::to_string(state) + ": defaulted at line " + std::to_string(line) + "\n";
}

class JsonReader : public ::testing::Test
{
protected:
    // Runs after a test that stopped at a failed ASSERT as well, so a limit left behind cannot
    // make allocations fail in the next test of the same process.
    void TearDown() override { failAllocationsAfter(-1); }
};

// ---- parseJsonDocument: result codes and the diagnostic line -------------------------------

struct DocumentCase
{
    // Also becomes part of the test's name, with a replacement for characters that are not allowed
    // there, so two rows must not differ in punctuation or spaces alone.
    const char *name;
    std::string text;
    int result;
    // Exactly what the parser must have written. An empty string is a check too: it demands that
    // nothing was printed.
    std::string diagnostics;
};

// GoogleTest finds this by argument-dependent lookup and uses it in failure messages; without it
// the parameter would be shown as raw bytes.
void PrintTo(const DocumentCase &c, std::ostream *os)
{
    *os << c.name;
}

// Does not derive from JsonReader and so has no TearDown that lifts an allocation limit; its test
// sets none.
class DocumentResult : public ::testing::TestWithParam<DocumentCase>
{
};

TEST_P(DocumentResult, GivesTheResultAndTheLine)
{
    const DocumentCase &c = GetParam();
    CapturedStream diagnostics;
    // The starting value is neither null nor a node. A failing parse has to replace it by null,
    // because the Tree below hands whatever is in root to freeJsonTree.
    JsonNode *root = reinterpret_cast<JsonNode *>(&diagnostics); // must be overwritten
    const int result = parseJsonDocument(exactCopy(c.text).get(), &root, diagnostics.file());
    const Tree tree(root);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(diagnostics.text(), c.diagnostics);
    // A tree is handed out for ResultComplete alone. With the other codes the parser has to
    // release what it had built, and the caller gets nothing to free.
    EXPECT_EQ(root != nullptr, c.result == ResultComplete);
    if (root) {
        EXPECT_EQ(root->parent, nullptr);
        EXPECT_TRUE(root->kind == NodeObject || root->kind == NodeArray);
    }
}

// A token without a rule gives ResultMalformed and the line with state and line number; a bad byte
// in an array or a member value gives ResultIllegalCharacter and prints nothing, while in the
// first key it ends up as a defaulted line of state 2. A comma before the closing bracket is
// accepted, before the closing brace it is not. Line numbers, traced for "[\n1\n,\n}": the feed
// after [ makes 2, the one that ends the number is not counted, the one after the comma makes 3.
INSTANTIATE_TEST_SUITE_P(
    JsonReader, DocumentResult,
    ::testing::Values(
        DocumentCase {"empty", "", ResultIncomplete, ""},
        DocumentCase {"spaces", "   ", ResultMalformed, defaultedLine(0, 1)},
        DocumentCase {"empty object", "{}", ResultComplete, ""},
        DocumentCase {"empty array", "[]", ResultComplete, ""},
        DocumentCase {"trailing white space", "{\"a\":1}  \t\r\n \n", ResultComplete, ""},
        DocumentCase {"trailing x", "{\"a\":1} x", ResultMalformed, ""},
        DocumentCase {"second document", "{\"a\":1}\n[]", ResultMalformed, ""},
        DocumentCase {"extra close", "[1]]", ResultMalformed, ""},
        DocumentCase {"unclosed object", "{\"a\":1", ResultIncomplete, ""},
        DocumentCase {"unclosed array", "[1,2", ResultIncomplete, ""},
        DocumentCase {"unclosed string", "[\"abc", ResultIncomplete, ""},
        DocumentCase {"unfinished true", "[tru", ResultIncomplete, ""},
        DocumentCase {"after a key", "{\"a\"", ResultIncomplete, ""},
        DocumentCase {"after a colon", "{\"a\":", ResultIncomplete, ""},
        DocumentCase {"trailing comma in array", "[1,]", ResultComplete, ""},
        DocumentCase {"trailing comma in object", "{\"a\":1,}", ResultMalformed, defaultedLine(4, 1)},
        DocumentCase {"leading comma in array", "[,1]", ResultMalformed, defaultedLine(8, 1)},
        DocumentCase {"leading zero", "[01]", ResultIllegalCharacter, ""},
        DocumentCase {"lone minus", "[-]", ResultIllegalCharacter, ""},
        DocumentCase {"no fraction digits", "[1.]", ResultIllegalCharacter, ""},
        DocumentCase {"no exponent digits", "[1e]", ResultIllegalCharacter, ""},
        DocumentCase {"no digits after exponent sign", "[1e+]", ResultIllegalCharacter, ""},
        DocumentCase {"plus sign", "[+1]", ResultIllegalCharacter, ""},
        DocumentCase {"number then colon", "[1:2]", ResultIllegalCharacter, ""},
        DocumentCase {"truex", "[truex]", ResultMalformed, defaultedLine(9, 1)},
        DocumentCase {"misspelt null", "[nul1]", ResultIllegalCharacter, ""},
        DocumentCase {"tab in string value", "[\"a\tb\"]", ResultIllegalCharacter, ""},
        DocumentCase {"tab in key", "{\"a\tb\":1}", ResultMalformed, defaultedLine(2, 1)},
        DocumentCase {"line feed in key counts no line", "{\"a\nb\":1}", ResultMalformed,
                      defaultedLine(2, 1)},
        DocumentCase {"tab in member value", "{\"a\":\"\t\"}", ResultIllegalCharacter, ""},
        DocumentCase {"tab in second key", "{\"a\":1,\"\t\":2}", ResultIllegalCharacter, ""},
        DocumentCase {"unknown escape", "[\"\\x\"]", ResultIllegalCharacter, ""},
        DocumentCase {"bad hex digit", "[\"\\u12G4\"]", ResultIllegalCharacter, ""},
        DocumentCase {"bare word", "x", ResultMalformed, ""},
        DocumentCase {"bare number", "1 ", ResultMalformed, defaultedLine(0, 1)},
        DocumentCase {"bare string", "\"a\"", ResultMalformed, defaultedLine(0, 1)},
        DocumentCase {"number key", "{1:2}", ResultMalformed, defaultedLine(2, 1)},
        DocumentCase {"missing colon", "{\"a\" 1}", ResultMalformed, defaultedLine(5, 1)},
        DocumentCase {"missing value", "{\"a\":}", ResultMalformed, defaultedLine(6, 1)},
        DocumentCase {"missing comma", "{\"a\":1 \"b\":2}", ResultMalformed, defaultedLine(3, 1)},
        DocumentCase {"object closed by bracket", "{\"a\":1]", ResultMalformed, defaultedLine(3, 1)},
        DocumentCase {"array closed by brace", "[1}", ResultMalformed, defaultedLine(9, 1)},
        DocumentCase {"brace after comma in array", "[1,}", ResultMalformed, defaultedLine(8, 1)},
        DocumentCase {"nested", "[[1,2],{\"k\":[true,false,null,{}]},\"s\",-3.5e-2]", ResultComplete, ""},
        // Line feeds and carriage returns between tokens count; one that ends a number does not.
        DocumentCase {"lines between tokens", "[\n1,\n}", ResultMalformed, defaultedLine(8, 3)},
        DocumentCase {"line feed ends a number", "[\n1\n,\n}", ResultMalformed, defaultedLine(8, 3)},
        DocumentCase {"space ends a number", "[\n1 \n,\n}", ResultMalformed, defaultedLine(8, 4)},
        DocumentCase {"carriage returns count", "{\r\n\"a\":1\r\n,}", ResultMalformed, defaultedLine(4, 4)}),
    [](const ::testing::TestParamInfo<DocumentCase> &info) {
        // GoogleTest accepts only letters, digits and underscores in a parameter name, so
        // "trailing comma in array" becomes trailing_comma_in_array. The names must still be
        // unique after the replacement.
        std::string name = info.param.name;
        // The cast is needed because isalnum is undefined for negative arguments, which a plain
        // char can hold.
        for (char &c : name)
            c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        return name;
    });

// ---- parseJsonText: the converted values ---------------------------------------------------

TEST_F(JsonReader, ConvertsTextsToValues)
{
    // Numbers lose fraction and exponent without scaling, so 1.5e+3 is 1 and not 1500. String
    // values are decoded, keys stay as written. Broken UTF-8 is replaced piece by piece: in a, FF,
    // E6 91, z the FF gives one U+FFFD and the cut sequence E6 91 another. The row with a zero
    // byte passes 11 as length (3 + 1 + 7), since a plain literal would already end at the zero.
    const struct
    {
        const char *name;
        std::string text;
        JsonValue expected;
    } cases[] = {
        {"empty object", "{}", JsonValue(JsonMemberList {})},
        {"empty array", "[]", JsonValue(JsonElementList {})},
        {"trailing comma", "[1,]", array({JsonValue(1)})},
        {"literals", "[true,false,null]", array({JsonValue(true), JsonValue(false), JsonValue()})},
        {"fraction and exponent dropped", "[1.5e+3]", array({JsonValue(1)})},
        {"negative fraction", "[-12.9]", array({JsonValue(-12)})},
        {"minus zero", "[-0]", array({JsonValue(0)})},
        {"zero with exponent", "[0e5]", array({JsonValue(0)})},
        {"int64 max", "[9223372036854775807]", array({JsonValue(INT64_MAX)})},
        {"above int64 max saturates", "[9223372036854775808]", array({JsonValue(INT64_MAX)})},
        {"int64 min", "[-9223372036854775808]", array({JsonValue(INT64_MIN)})},
        {"below int64 min saturates", "[-9223372036854775809]", array({JsonValue(INT64_MIN)})},
        {"thirty digits saturate", "[123456789012345678901234567890,-123456789012345678901234567890]",
         array({JsonValue(INT64_MAX), JsonValue(INT64_MIN)})},
        {"simple escapes", "[\"\\\"\\\\\\/\\b\\f\\n\\r\\t\"]", array({str(u"\"\\/\b\f\n\r\t")})},
        {"two-byte escape", "[\"\\u00e9\"]", array({str(u"\u00e9")})},
        {"three-byte escape", "[\"\\u4E2D\\u6587\"]", array({str(u"\u4e2d\u6587")})},
        {"surrogate pair", "[\"\\ud83d\\ude00\"]", array({str(u"\U0001F600")})},
        {"zero escape ends the string", "[\"a\\u0000b\"]", array({str(u"a")})},
        {"lone high surrogate at the end", "[\"\\ud83d\"]", array({str(u"\uFFFD")})},
        {"lone high surrogate before a letter", "[\"\\uD800x\"]", array({str(u"\uFFFDx")})},
        {"high surrogate before a non-surrogate escape", "[\"\\ud83d\\u0041\"]", array({str(u"\uFFFDA")})},
        {"two high surrogates then a low one", "[\"\\ud83d\\ud83d\\ude00\"]",
         array({str(u"\uFFFD\U0001F600")})},
        {"lone low surrogate", "[\"\\ude00\"]", array({str(u"\uFFFD")})},
        {"lone low surrogate before a pair", "[\"\\udfff\\ud83d\\ude00x\"]",
         array({str(u"\uFFFD\U0001F600x")})},
        {"raw UTF-8", "[\"\xe6\x91\x84\xe5\x83\x8f\xe5\xa4\xb4 \xf0\x9f\x98\x80\"]",
         array({str(u"\u6444\u50cf\u5934 \U0001F600")})},
        {"malformed UTF-8", "[\"a\xff\xe6\x91z\"]", array({str(u"a\uFFFD\uFFFDz")})},
        {"key keeps its escapes", "{\"a\\\"b\":1,\"\\u0041\":2}",
         object({{u"a\\\"b", JsonValue(1)}, {u"\\u0041", JsonValue(2)}})},
        {"duplicate keys in order", "{\"a\":1,\"a\":2}",
         object({{u"a", JsonValue(1)}, {u"a", JsonValue(2)}})},
        {"text after a zero byte is ignored", std::string("[1]\0garbage", 11), array({JsonValue(1)})},
        {"host command",
         "{\"cmd\":\"App.CurrentCameraName\",\"data\":{\"camera\":\"USB "
         "\xe6\x91\x84\xe5\x83\x8f\xe5\xa4\xb4\"}}",
         object({{u"cmd", str(u"App.CurrentCameraName")},
                 {u"data", object({{u"camera", str(u"USB \u6444\u50cf\u5934")}})}})},
        {"nested", "{\"a\":[{\"b\":[]},[[-1]]],\"c\":{}}",
         object({{u"a",
                  array({object({{u"b", JsonValue(JsonElementList {})}}), array({array({JsonValue(-1)})})})},
                 {u"c", JsonValue(JsonMemberList {})}})},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        CapturedStream diagnostics;
        // Starts with a string no row expects, so a parse that reports success without storing a
        // result shows up in the comparison.
        JsonValue value(u"untouched");
        ASSERT_TRUE(parseJsonText(c.text, value, diagnostics.file()));
        EXPECT_EQ(value, c.expected);
        EXPECT_EQ(diagnostics.text(), "");
    }
}

// Lookup compares the key as it stood in the text. The member is found under the four characters
// a, backslash, quote, b, and not under the decoded three; a caller who looks for a key with
// escapes has to spell them the same way.
TEST_F(JsonReader, EscapedKeyIsNotFoundByItsDecodedForm)
{
    JsonValue value;
    ASSERT_TRUE(parseJsonText("{\"a\\\"b\":1}", value));
    EXPECT_EQ(value.memberValue(u"a\\\"b").intValue(), 1);
    EXPECT_EQ(value.findMember(u"a\"b"), nullptr);
}

TEST_F(JsonReader, FailureLeavesTheValueUntouched)
{
    // Two rows look alike but differ in output. "  true " holds no brace or bracket and is refused
    // silently. The row of four bytes has its brace behind a zero byte: the parser gets to see two
    // spaces only and prints the same state 0 line as for a text of blanks.
    const struct
    {
        const char *name;
        std::string text;
        std::string diagnostics;
    } cases[] = {
        {"empty", "", ""},
        {"no brace or bracket", "  true ", ""},
        {"spaces before a brace after a zero byte", std::string("  \0{", 4), defaultedLine(0, 1)},
        {"incomplete", "{\"a\":1", ""},
        {"cut at a zero byte", std::string("[1\0]", 4), ""},
        {"trailing comma in object", "{\"a\":1,}", defaultedLine(4, 1)},
        {"illegal character", "[01]", ""},
        {"trailing garbage", "{} x", ""},
        {"too deep", nested(kJsonMaxDepth + 1, "[", "", "]"), ""},
    };
    // A nested value rather than a scalar, so that a failure which had already changed a member or
    // an element would be noticed by the comparison.
    const JsonValue original = object({{u"keep", array({JsonValue(1), str(u"me")})}});
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        CapturedStream diagnostics;
        // A fresh copy for every row; otherwise one row that spoils the value would make the
        // following rows fail too.
        JsonValue value = original;
        EXPECT_FALSE(parseJsonText(c.text, value, diagnostics.file()));
        EXPECT_EQ(value, original);
        EXPECT_EQ(diagnostics.text(), c.diagnostics);
    }
}

TEST_F(JsonReader, RefusesNestingDeeperThanTheLimit)
{
    // The mixed rows open an array and an object per level, so half the limit reaches it exactly
    // only when the limit is even.
    static_assert(kJsonMaxDepth % 2 == 0);
    const int half = kJsonMaxDepth / 2;
    // Each pair sits exactly on the limit and one container above it. For objects the innermost {}
    // counts as well: kJsonMaxDepth - 1 wrappers plus that one make the limit. In the mixed pair
    // the same number of levels is used twice, and replacing the scalar 1 by [] adds the one
    // container too many.
    const struct
    {
        const char *name;
        std::string atLimit;
        std::string overLimit;
    } cases[] = {
        {"arrays", nested(kJsonMaxDepth, "[", "", "]"), nested(kJsonMaxDepth + 1, "[", "", "]")},
        {"arrays around a scalar", nested(kJsonMaxDepth, "[", "7", "]"),
         nested(kJsonMaxDepth + 1, "[", "7", "]")},
        {"objects", nested(kJsonMaxDepth - 1, "{\"a\":", "{}", "}"),
         nested(kJsonMaxDepth, "{\"a\":", "{}", "}")},
        {"mixed", nested(half, "[{\"k\":", "1", "}]"), nested(half, "[{\"k\":", "[]", "}]")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        JsonValue value;
        EXPECT_TRUE(parseJsonText(c.atLimit, value));
        EXPECT_FALSE(parseJsonText(c.overLimit, value));
    }

    // Thirty thousand levels parse into a tree (released without recursion), and are refused
    // by the conversion before it recurses past the limit.
    const std::string deep = nested(30000, "[", "", "]");
    JsonNode *root = nullptr;
    ASSERT_EQ(parseJsonDocument(deep.c_str(), &root, nullptr), ResultComplete);
    freeJsonTree(root);
    // A known value again, since the refusal of the deep text must leave it alone just like a
    // syntax error does.
    JsonValue value(7);
    EXPECT_FALSE(parseJsonText(deep, value));
    EXPECT_EQ(value, JsonValue(7));
    EXPECT_FALSE(parseJsonText(nested(30000, "{\"a\":", "1", "}"), value));
    // Unclosed, so the partly built tree is released from its deepest node.
    EXPECT_EQ(parseJsonDocument(std::string(30000, '[').c_str(), &root, nullptr), ResultIncomplete);

    // The limit counts containers, not the scalars inside the deepest one.
    EXPECT_TRUE(parseJsonText(nested(kJsonMaxDepth, "[", "1,\"s\",true", "]"), value));
    // Follows the last element downwards. The outer arrays hold one element each, and the
    // innermost ends with true, which is not an array and stops the loop, so depth counts
    // containers and not the scalars in them.
    const JsonValue *level = &value;
    int depth = 0;
    while (level->kind() == JsonValue::Array) {
        ++depth;
        level = &level->elements()->back();
    }
    EXPECT_EQ(depth, kJsonMaxDepth);
}

// ---- the lexer -----------------------------------------------------------------------------

TEST_F(JsonReader, LexerCutsTokens)
{
    struct Expected
    {
        // Compared as a plain number, so changing the order of the token constants breaks these
        // rows: 0 is the end of the text, 1 a character the lexer refuses, 11 a string and 12 a
        // number.
        int token;
        std::string text; // the token text for strings and numbers
    };
    // An unfinished "12" gives the end token, not a number, because more digits could follow in a
    // next piece; it takes a byte such as a comma or a blank to finish a number. That byte is not
    // lost: "12," gives the number and then the comma. Line counting starts at 1, and in the
    // punctuation row the carriage return and the line feed between tokens bring it to 3.
    const struct
    {
        const char *name;
        std::string text;
        std::vector<Expected> tokens;
        ssize_t line;
    } cases[] = {
        {"punctuation", " {\t}[\r]:\n,", {{5, ""}, {6, ""}, {7, ""}, {8, ""}, {9, ""}, {10, ""}, {0, ""}}, 3},
        {"literals", "true false null", {{2, ""}, {3, ""}, {4, ""}, {0, ""}}, 1},
        {"truex leaves the x", "truex", {{2, ""}, {1, ""}}, 1},
        {"string keeps escapes", "\"a\\\"\\u00e9\\n\"", {{11, "a\\\"\\u00e9\\n"}, {0, ""}}, 1},
        {"number kept as written", "-1.50e+03 ", {{12, "-1.50e+03"}, {0, ""}}, 1},
        {"comma ends a number", "12,", {{12, "12"}, {10, ""}, {0, ""}}, 1},
        {"bracket ends a number", "0]", {{12, "0"}, {8, ""}, {0, ""}}, 1},
        {"line feed ending a number counts no line", "1\n2\n", {{12, "1"}, {12, "2"}, {0, ""}}, 1},
        {"unfinished number", "12", {{0, ""}}, 1},
        {"unfinished literal", "nul", {{0, ""}}, 1},
        {"misspelt literal", "fx", {{1, ""}}, 1},
        {"plus", "+1", {{1, ""}}, 1},
        {"control byte in string", "\"a\x01\"", {{1, ""}}, 1},
        {"bytes above 0x7f in string", "\"\xc3\xa9\xff\"", {{11, "\xc3\xa9\xff"}, {0, ""}}, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Has to live as long as the inner loop: between calls the state remembers a position
        // inside this block.
        const auto text = exactCopy(c.text);
        JsonParseState state;
        for (const Expected &expected : c.tokens) {
            // The same start pointer goes in at each call; where to go on comes from the state,
            // not from the argument.
            const int token = nextToken(state, text.get());
            ASSERT_EQ(token, expected.token);
            // Only strings and numbers carry a text. The test takes the characters over, frees
            // them and clears the pointer, because the state would otherwise go into the next
            // token still pointing at released memory.
            if (token == TokenString || token == TokenNumber) {
                ASSERT_NE(state.tokenText, nullptr);
                EXPECT_EQ(std::string(state.tokenText->text, state.tokenText->length), expected.text);
                // Checks that the terminating NUL stands right behind the counted characters,
                // since later steps read the text as a C string.
                EXPECT_EQ(std::strlen(state.tokenText->text), state.tokenText->length);
                std::free(state.tokenText->text);
                state.tokenText = nullptr;
            }
        }
        EXPECT_EQ(state.line, c.line);
    }
}

// Three things carry a token over to the next piece of text: a null position, which makes the next
// call start at the beginning of its argument, the lexer state, here still inside a string, and
// the characters collected so far.
TEST_F(JsonReader, LexerKeepsItsStateAtTheEndOfTheText)
{
    const auto text = exactCopy("\"abc");
    JsonParseState state;
    EXPECT_EQ(nextToken(state, text.get()), TokenEnd);
    EXPECT_EQ(state.position, nullptr);
    EXPECT_EQ(state.lexState, LexString);
    ASSERT_NE(state.tokenText, nullptr);
    EXPECT_STREQ(state.tokenText->text, "abc");
}

// A document that comes in pieces: the parser and the lexer go on where the last piece ended,
// in the middle of a token included, and each piece is read up to its own end only.
TEST_F(JsonReader, ParseFragmentGoesOnInTheNextText)
{
    const struct
    {
        const char *name;
        std::vector<std::string> pieces;
        std::vector<int> results;
        std::string printed; // the tree's scalar texts in document order
        std::string diagnostics;
    } cases[] = {
        {"cut inside a string and a number",
         {"{\"ke", "y\":[\"a\\u00", "e9\",12", "3,tr", "ue]", "}"},
         {ResultIncomplete, ResultIncomplete, ResultIncomplete, ResultIncomplete, ResultIncomplete,
          ResultClosed},
         "key a\\u00e9 123 true ",
         ""},
        {"cut between tokens",
         {"[1", " ", "]", "  "},
         {ResultIncomplete, ResultIncomplete, ResultClosed, ResultClosed},
         "1 ",
         ""},
        {"lines counted across pieces",
         {"[\n1,", "\n", ",]"},
         {ResultIncomplete, ResultIncomplete, ResultMalformed},
         "",
         defaultedLine(8, 3)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        CapturedStream diagnostics;
        JsonParseState state;
        for (size_t i = 0; i < c.pieces.size(); ++i) {
            // Each piece in a block of its own size, so that ASan sees a read past its end.
            const auto piece = exactCopy(c.pieces[i]);
            // The piece is freed at the end of each round, so whatever the parser still needs from
            // it must have been copied into the state or the tree by the time this call returns.
            EXPECT_EQ(parseFragment(state, piece.get(), diagnostics.file()), c.results[i]) << "piece " << i;
        }
        // The cursor may stand on a node deep in the tree, so the root is found by climbing the
        // parent links. Tree then frees everything, for the malformed row too.
        JsonNode *root = state.cursor;
        while (root && root->parent)
            root = root->parent;
        const Tree tree(root);
        EXPECT_EQ(diagnostics.text(), c.diagnostics);
        if (c.results.back() != ResultClosed)
            continue;
        std::string printed;
        // Visits the nodes in document order without recursion: down to the first child if there
        // is one, otherwise on to the next sibling, climbing as long as there is none. Climbing
        // past the root gives null and ends the loop.
        for (const JsonNode *node = root; node;) {
            // A true node has no text of its own, so the word is supplied here. Containers print
            // nothing, which leaves the keys and scalars.
            if (node->kind == NodeTrue)
                printed += "true ";
            else if (node->text)
                printed += std::string(node->text) + " ";
            if (node->firstChild) {
                node = node->firstChild;
                continue;
            }
            while (node && !node->next)
                node = node->parent;
            if (node)
                node = node->next;
        }
        EXPECT_EQ(printed, c.printed);
    }
}

TEST_F(JsonReader, TokenTextGrowsFromEightInStepsOfFive)
{
    // The capacity includes the closing NUL. Length 7 needs 8 bytes and fits the first block,
    // length 8 needs 9 and grows it to 13. Length 100 needs 101, which takes 19 steps: 8 + 19 * 5
    // = 103.
    const struct
    {
        size_t length;
        size_t capacity;
    } cases[] = {{0, 8}, {7, 8}, {8, 13}, {12, 13}, {13, 18}, {22, 23}, {23, 28}, {24, 28}, {100, 103}};
    for (const auto &c : cases) {
        for (const bool escapes : {false, true}) {
            SCOPED_TRACE(std::to_string(c.length) + (escapes ? " with escapes" : " plain"));
            std::string body;
            // Adds two-character escapes while both characters still fit and fills up with x, so
            // the body has exactly the wanted length: for 7 that is three escapes and one x.
            // Escapes count as written, hence the same capacities with and without them.
            while (body.size() < c.length)
                body += escapes && body.size() + 2 <= c.length ? "\\n" : "x";
            const auto text = exactCopy("\"" + body + "\"");
            JsonParseState state;
            ASSERT_EQ(nextToken(state, text.get()), TokenString);
            EXPECT_EQ(state.tokenText->length, c.length);
            EXPECT_EQ(state.tokenText->capacity, c.capacity);
            EXPECT_EQ(std::string(state.tokenText->text), body);

            // The same text as a value, through the node it is handed to and back out.
            JsonValue value;
            ASSERT_TRUE(parseJsonText("[\"" + body + "\"]", value));
            std::u16string expected;
            for (size_t i = 0; i < body.size(); ++i) {
                // The body holds \n as its only escape, so a backslash stands for one line feed,
                // and adding the bool skips the n that follows it.
                const bool escape = body[i] == '\\';
                expected += escape ? u'\n' : char16_t(body[i]);
                i += escape;
            }
            EXPECT_EQ(value, array({str(expected)}));
        }
    }
}

// ---- memory of one parse -------------------------------------------------------------------

// parseJsonText builds its tree in an arena of its own, parseJsonDocument in malloc blocks that
// ASan watches one by one. Both roads give the same value, also when the tree outgrows the
// arena's first chunks and a token text has to move to a new chunk while it grows.
TEST_F(JsonReader, ArenaTreeConvertsLikeAMallocTree)
{
    // Ten bytes in the text for four characters in the value, so 30,000 bytes shrink to 12,000
    // UTF-16 units on conversion.
    std::string escaped; // 3,000 times the four characters a, b, LF, U+00E9
    std::u16string unescaped;
    for (int i = 0; i < 3000; ++i) {
        escaped += "ab\\n\\u00e9";
        unescaped += u"ab\n\u00e9";
    }
    std::string members = "{";
    JsonMemberList memberList;
    // Round 7 adds "k7":["v7",7,true] and a comma. The comma after the last round is needed,
    // because the member "last" follows it; it could not stand before the closing brace, where the
    // parser refuses it.
    for (int i = 0; i < 1500; ++i) {
        const std::string n = std::to_string(i);
        members += "\"k" + n + "\":[\"v" + n + "\"," + n + ",true],";
        memberList.push_back(
            {u"k" + std::u16string(n.begin(), n.end()),
             array({str(u"v" + std::u16string(n.begin(), n.end())), JsonValue(i), JsonValue(true)})});
    }
    members += "\"last\":\"" + escaped + "\"}";
    memberList.push_back({u"last", str(unescaped)});
    const struct
    {
        const char *name;
        std::string text;
        JsonValue expected;
    } cases[] = {
        {"one long string with escapes", "[\"" + escaped + "\"]", array({str(unescaped)})},
        {"one long plain string", "[\"" + std::string(20000, 'x') + "\"]",
         array({str(std::u16string(20000, u'x'))})},
        {"many nodes, then a long string", members, JsonValue(memberList)},
        {"long strings deep down", nested(600, "[", "\"" + escaped + "\"", "]"),
         [&] {
             // Built from the inside out: the first array is level one and the loop adds 599 more.
             // 600 has to stay within kJsonMaxDepth, otherwise parseJsonText would refuse the
             // text.
             JsonValue value = array({str(unescaped)});
             for (int i = 1; i < 600; ++i)
                 value = array({value});
             return value;
         }()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        JsonValue fromArena;
        ASSERT_TRUE(parseJsonText(c.text, fromArena));
        EXPECT_EQ(fromArena, c.expected);

        JsonNode *root = nullptr;
        // The copied text is gone when this statement ends, while convertTree below still reads
        // the node texts, so the tree must not point into its source.
        ASSERT_EQ(parseJsonDocument(exactCopy(c.text).get(), &root, nullptr), ResultComplete);
        const Tree tree(root);
        JsonValue fromMalloc;
        ASSERT_TRUE(convertTree(root, fromMalloc));
        EXPECT_EQ(fromMalloc, fromArena);
    }
}

// ---- tree building -------------------------------------------------------------------------

JsonNode *makeNode(int32_t kind, const char *text = nullptr)
{
    // calloc leaves the links null, so the node starts outside any tree. Node and text come from
    // the malloc family, as in a tree of parseJsonDocument, so freeJsonTree and freeJsonNode can
    // release nodes made by hand.
    auto *node = static_cast<JsonNode *>(std::calloc(1, sizeof(JsonNode)));
    node->kind = kind;
    node->text = text ? strdup(text) : nullptr;
    return node;
}

TEST_F(JsonReader, InsertChildFollowsTheTreeRules)
{
    const int32_t kinds[] = {NodeString, NodeNumber, NodeObject, NodeArray, NodeTrue, NodeFalse, NodeNull};
    // The rules follow from how members are stored: a key is a string node in the object, and its
    // value is the key's child. So an object takes strings only, while a string or an array takes
    // any kind. The kinds decide, not the number of children: a string that already has a child
    // accepts another.
    const auto allowed = [](int32_t parent, int32_t child) {
        if (parent == NodeString || parent == NodeArray)
            return true;
        return parent == NodeObject && child == NodeString;
    };
    for (const int32_t parentKind : kinds) {
        for (const int32_t childKind : kinds) {
            SCOPED_TRACE("parent " + std::to_string(parentKind) + " child " + std::to_string(childKind));
            Tree parent(makeNode(parentKind));
            JsonNode *first = makeNode(NodeNull);
            // Linked by hand, because insertChild would refuse a null node under most of these
            // parents. With a child already present the test sees whether the new one is appended
            // behind it and linked both ways.
            parent->firstChild = parent->lastChild = first; // a child already there
            first->parent = parent.get();
            JsonNode *child = makeNode(childKind);
            const int result = insertChild(parent.get(), child);
            if (allowed(parentKind, childKind)) {
                EXPECT_EQ(result, 0);
                EXPECT_EQ(parent->lastChild, child);
                EXPECT_EQ(first->next, child);
                EXPECT_EQ(child->previous, first);
                EXPECT_EQ(child->parent, parent.get());
            } else {
                EXPECT_EQ(result, ResultBrokenRule);
                EXPECT_EQ(parent->firstChild, first);
                EXPECT_EQ(parent->lastChild, first);
                EXPECT_EQ(first->next, nullptr);
                EXPECT_EQ(child->parent, nullptr);
                // A refused child still belongs to the caller and has to be freed here; an
                // accepted one is released together with the parent.
                freeJsonTree(child);
            }
        }
    }

    // A scalar that has children of its own goes nowhere; containers go in with theirs.
    Tree array(makeNode(NodeArray));
    JsonNode *number = makeNode(NodeNumber, "1");
    JsonNode *inner = makeNode(NodeArray);
    ASSERT_EQ(insertChild(inner, makeNode(NodeTrue)), 0);
    // Held by its own Tree because the insertion is expected to fail. Had it succeeded, the node
    // would be owned twice.
    Tree literal(makeNode(NodeTrue));
    EXPECT_EQ(insertChild(number, literal.get()), ResultBrokenRule);
    // Gives the number a child by setting the links directly, the only way to get a node whose
    // shape insertChild itself refuses.
    number->firstChild = number->lastChild = makeNode(NodeTrue);
    number->firstChild->parent = number;
    EXPECT_EQ(insertChild(array.get(), number), ResultBrokenRule);
    EXPECT_EQ(array->firstChild, nullptr);
    freeJsonTree(number);
    EXPECT_EQ(insertChild(array.get(), inner), 0);
    // A node that is already in a tree is refused.
    Tree other(makeNode(NodeArray));
    // Moving the node silently would leave it reachable from two parents, and both trees would
    // free it at the end. It therefore stays in the first one.
    EXPECT_EQ(insertChild(other.get(), inner), ResultBrokenRule);
    EXPECT_EQ(inner->parent, array.get());
    EXPECT_EQ(other->firstChild, nullptr);
}

TEST_F(JsonReader, FreeJsonNodeUnlinksFromSiblingsAndParent)
{
    // Which of three children goes, and the order left behind.
    const struct
    {
        const char *name;
        int removed;
        std::vector<std::string> left;
    } cases[] = {
        {"first", 0, {"b", "c"}},
        {"middle", 1, {"a", "c"}},
        {"last", 2, {"a", "b"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Tree parent(makeNode(NodeArray));
        JsonNode *children[3];
        const char *texts[] = {"a", "b", "c"};
        for (int i = 0; i < 3; ++i) {
            children[i] = makeNode(NodeString, texts[i]);
            ASSERT_EQ(insertChild(parent.get(), children[i]), 0);
        }
        // Frees one node out of a living tree, so the neighbours' links must be closed over the
        // gap, and for an end child the parent's firstChild or lastChild must move as well.
        freeJsonNode(children[c.removed]);
        std::vector<std::string> forward;
        for (JsonNode *n = parent->firstChild; n; n = n->next)
            forward.push_back(n->text);
        // The walk from lastChild inserts at the front and so yields the same order as the forward
        // walk. Comparing both catches a link that was repaired in one direction only.
        std::vector<std::string> backward;
        for (JsonNode *n = parent->lastChild; n; n = n->previous)
            backward.insert(backward.begin(), n->text);
        EXPECT_EQ(forward, c.left);
        EXPECT_EQ(backward, c.left);
    }

    // Freeing a subtree keeps the rest of the tree whole.
    JsonNode *root = nullptr;
    ASSERT_EQ(parseJsonDocument("[[1,[2]],3]", &root, nullptr), ResultComplete);
    Tree tree(root);
    // Releases the array with 1 and [2] while the root stays in use. What remains is the 3, now
    // first and last child at once and without a previous sibling.
    freeJsonTree(root->firstChild);
    ASSERT_NE(root->firstChild, nullptr);
    EXPECT_EQ(root->firstChild, root->lastChild);
    EXPECT_STREQ(root->firstChild->text, "3");
    EXPECT_EQ(root->firstChild->previous, nullptr);
}

TEST_F(JsonReader, TreeHoldsTokenTextsAsWritten)
{
    JsonNode *root = nullptr;
    ASSERT_EQ(parseJsonDocument("{\"k\\n\":-1.5e3,\"s\":\"a\\u0041\"}", &root, nullptr), ResultComplete);
    Tree tree(root);
    ASSERT_EQ(root->kind, NodeObject);
    const JsonNode *key = root->firstChild;
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(key->kind, NodeString);
    EXPECT_STREQ(key->text, "k\\n");
    // The value hangs below its key as the only child, not beside it, so the object's own children
    // are keys alone.
    ASSERT_NE(key->firstChild, nullptr);
    EXPECT_EQ(key->firstChild, key->lastChild);
    EXPECT_EQ(key->firstChild->kind, NodeNumber);
    EXPECT_STREQ(key->firstChild->text, "-1.5e3");
    const JsonNode *second = key->next;
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->previous, key);
    EXPECT_EQ(root->lastChild, second);
    EXPECT_STREQ(second->firstChild->text, "a\\u0041");
}

// ---- decoding ------------------------------------------------------------------------------

TEST_F(JsonReader, DecodeJsonStringWritesUtf8AndNeverReadsPastTheText)
{
    // A pair is joined before it is encoded: D83D and DE00 give 10000 + (3D << 10) + 200 = 1F600
    // in hexadecimal, written as F0 9F 98 80. A surrogate without its partner becomes U+FFFD, and
    // an unknown or cut escape is copied as written. A zero escape ends the result, since it is a
    // C string.
    const struct
    {
        const char *name;
        std::string text;
        std::string expected;
    } cases[] = {
        {"plain", "abc", "abc"},
        {"simple escapes", "\\\"\\\\\\/\\b\\f\\n\\r\\t", "\"\\/\b\f\n\r\t"},
        {"one byte", "\\u0041", "A"},
        {"two bytes", "\\u00e9\\u07FF", "\xc3\xa9\xdf\xbf"},
        {"three bytes", "\\u0800\\uFFFF", "\xe0\xa0\x80\xef\xbf\xbf"},
        {"pair", "\\uD83D\\uDE00", "\xf0\x9f\x98\x80"},
        {"highest pair", "\\uDBFF\\uDFFF", "\xf4\x8f\xbf\xbf"},
        {"high surrogate ends the text", "\\ud83d", "\xef\xbf\xbd"},
        {"high surrogate before a cut escape", "\\ud83d\\u", "\xef\xbf\xbd\\u"},
        {"high surrogate before a short escape", "\\ud83d\\uDE0", "\xef\xbf\xbd\\uDE0"},
        {"high surrogate before a backslash at the end", "\\ud83d\\", "\xef\xbf\xbd\\"},
        {"lone low surrogate", "\\uDC00", "\xef\xbf\xbd"},
        {"lone low surrogate before a letter", "\\uDFFFz", "\xef\xbf\xbdz"},
        {"zero escape", "a\\u0000b", "a"},
        {"backslash at the end", "ab\\", "ab\\"},
        {"unknown escape", "\\q", "\\q"},
        {"short unicode escape", "\\u12", "\\u12"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto text = exactCopy(c.text);
        std::unique_ptr<char, decltype(&std::free)> decoded(decodeJsonString(text.get()), &std::free);
        ASSERT_NE(decoded, nullptr);
        EXPECT_EQ(std::string(decoded.get()), c.expected);
        // Decoding never lengthens a text: six characters of an escape become three bytes at most,
        // and the twelve of a pair become four. Even the replacement character needs only three
        // bytes for the six it replaces.
        EXPECT_LE(std::strlen(decoded.get()), c.text.size());
    }
}

TEST_F(JsonReader, Utf8ToUtf16ReplacesEachMaximalIllFormedSubsequence)
{
    // A sequence is given up at the first byte that cannot continue it, and that byte is looked at
    // afresh. In E6 E6 91 84 the first E6 alone becomes U+FFFD and the rest still decodes to
    // U+6444. After E0 a byte 80 is not allowed, so E0 80 AF counts as three errors, not one.
    const struct
    {
        const char *name;
        std::string bytes;
        std::u16string expected;
    } cases[] = {
        {"empty", "", u""},
        {"ascii", "abc", u"abc"},
        {"all lengths", "\x7f\xc2\x80\xe0\xa0\x80\xf0\x90\x80\x80\xf4\x8f\xbf\xbf",
         u"\u007f\u0080\u0800\U00010000\U0010FFFF"},
        {"zero byte kept", std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
        // The example of the Unicode standard, chapter 3: a, 3 x U+FFFD, b, U+FFFD, c, 2 x U+FFFD, d.
        {"standard example", "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
         u"a\uFFFD\uFFFD\uFFFDb\uFFFDc\uFFFD\uFFFDd"},
        {"cut three-byte sequence", "\xe6\x91", u"\uFFFD"},
        {"cut four-byte sequence before ascii", "\xf0\x9f\x98z", u"\uFFFDz"},
        {"lone continuation", "\x80", u"\uFFFD"},
        {"overlong two bytes", "\xc0\xaf", u"\uFFFD\uFFFD"},
        {"overlong three bytes", "\xe0\x80\xaf", u"\uFFFD\uFFFD\uFFFD"},
        {"encoded surrogate", "\xed\xa0\x80", u"\uFFFD\uFFFD\uFFFD"},
        {"above U+10FFFF", "\xf4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"invalid lead bytes", "\xf5\xfe\xff", u"\uFFFD\uFFFD\uFFFD"},
        {"sequence broken by a lead byte", "\xe6\xe6\x91\x84", u"\uFFFD\u6444"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto bytes = exactCopy(c.bytes);
        // The length is passed explicitly, which is why a zero byte survives here, whereas a JSON
        // text ends at one.
        EXPECT_EQ(utf8ToUtf16(bytes.get(), c.bytes.size()), c.expected);
    }
}

TEST_F(JsonReader, NumberTextsBecomeSaturatedIntegers)
{
    // The edges differ by one: 9223372036854775808 is too large as a positive number but exactly
    // INT64_MIN with a minus. 18446744073709551616 is 2 to the 64th and would wrap round to 0 in
    // 64-bit arithmetic, so the overflow has to be noticed while the digits are read. Reading
    // stops at a point or an exponent, so 2e9 is 2.
    const struct
    {
        const char *text;
        int64_t expected;
    } cases[] = {
        {"0", 0},
        {"-0", 0},
        {"42", 42},
        {"-42", -42},
        {"1.9", 1},
        {"-1.9", -1},
        {"2e9", 2},
        {"7E1", 7},
        {"9223372036854775807", INT64_MAX},
        {"9223372036854775808", INT64_MAX},
        {"99999999999999999999", INT64_MAX},
        {"-9223372036854775807", -INT64_MAX},
        {"-9223372036854775808", INT64_MIN},
        {"-9223372036854775809", INT64_MIN},
        {"18446744073709551616", INT64_MAX},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(numberTextToInteger(c.text), c.expected);
    }
}

TEST_F(JsonReader, ConvertTreeOfNullFails)
{
    JsonValue value(3);
    EXPECT_FALSE(convertTree(nullptr, value));
    EXPECT_EQ(value, JsonValue(3));
}

// ---- threads -------------------------------------------------------------------------------

// Parses on several threads at once share nothing: each has its own memory, and trees and
// values may be released on another thread than the one that built them. ASan sees a block
// handed out twice or used after its release; memory shared by mistake shows as a wrong value.
TEST_F(JsonReader, ParsesOnSeveralThreadsAtOnce)
{
    const std::string text = "{\"cmd\":\"App.teacherInfo\",\"data\":{\"teacherUid\":5,\"name\":"
                             "\"\\u738b\\u8001\\u5e08 with a name longer than a small block\","
                             "\"list\":[1,true,null,\"a\\nb\",[],{}]}}";
    // Parsed before the threads start and only read afterwards, so they can share it without a
    // lock.
    JsonValue expected;
    ASSERT_TRUE(parseJsonText(text, expected));

    constexpr int kThreads = 8;
    constexpr int kRounds = 2000;
    // One slot per thread, and the vectors do not change size while the threads run, so no lock is
    // needed. The counters are ints because neighbouring elements of a vector<bool> may share a
    // byte.
    std::vector<JsonNode *> trees(kThreads, nullptr);
    std::vector<int> mismatches(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value, as the loop goes on changing it; the rest is captured by
        // reference and outlives the threads, which are joined below.
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i) {
                JsonValue value;
                // A parse that fails counts as a mismatch as well, and the comparison is then
                // skipped.
                mismatches[t] += !parseJsonText(text, value) || value != expected;
            }
            parseJsonDocument(text.c_str(), &trees[t], nullptr);
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    for (int t = 0; t < kThreads; ++t) {
        SCOPED_TRACE(t);
        EXPECT_EQ(mismatches[t], 0);
        ASSERT_NE(trees[t], nullptr);
        EXPECT_STREQ(trees[t]->firstChild->firstChild->text, "App.teacherInfo");
    }
    // Released here, on another thread than the one that built them.
    for (JsonNode *tree : trees)
        freeJsonTree(tree);
}

// ---- out of memory -------------------------------------------------------------------------

TEST_F(JsonReader, OutOfMemoryEndsTheParseAndReleasesEverything)
{
    // allowed: how many of the reader's allocations succeed before one fails. The order is:
    // parse state, then per token its text (and growth), then its node.
    const struct
    {
        const char *name;
        const char *text;
        // Counted for "key node" in {"a":"b"}: parse state, object node and key text succeed, the
        // fourth allocation fails. The 9 of "enough" are the state, the object, two each for the
        // key, the 1 and the "b", and one for the inner array.
        long allowed;
        // A token text that cannot be allocated is not reported alike everywhere: where a key or
        // an element is expected it ends as ResultMalformed with the defaulted line, after a colon
        // or behind the root as ResultOutOfMemory. A node that cannot be allocated gives
        // ResultOutOfMemory.
        int result;
        std::string diagnostics;
    } cases[] = {
        {"parse state", "{}", 0, ResultOutOfMemory, ""},
        {"object node", "{}", 1, ResultOutOfMemory, ""},
        {"array node", "[]", 1, ResultOutOfMemory, ""},
        {"key text", "{\"a\":\"b\"}", 2, ResultMalformed, defaultedLine(2, 1)},
        {"key node", "{\"a\":\"b\"}", 3, ResultOutOfMemory, ""},
        {"member value text", "{\"a\":\"b\"}", 4, ResultOutOfMemory, ""},
        {"member value node", "{\"a\":\"b\"}", 5, ResultOutOfMemory, ""},
        {"second key text", "{\"a\":1,\"b\":2}", 6, ResultMalformed, defaultedLine(4, 1)},
        {"element text", "[\"b\"]", 2, ResultMalformed, defaultedLine(8, 1)},
        {"element growth", "[1234567.5]", 3, ResultMalformed, defaultedLine(8, 1)},
        {"element node", "[1]", 3, ResultOutOfMemory, ""},
        {"nested object node", "[{}]", 2, ResultOutOfMemory, ""},
        {"text after the root", "{} \"x\"", 2, ResultOutOfMemory, ""},
        {"enough", "{\"a\":[1,\"b\"]}", 9, ResultComplete, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        CapturedStream diagnostics;
        JsonNode *root = nullptr;
        // Set directly before the parse and lifted directly after it, so the count starts with the
        // parse state and the checks below run without a limit.
        failAllocationsAfter(c.allowed);
        const int result = parseJsonDocument(c.text, &root, diagnostics.file());
        failAllocationsAfter(-1);
        const Tree tree(root);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(diagnostics.text(), c.diagnostics);
        EXPECT_EQ(root != nullptr, c.result == ResultComplete);
    }
}

// Every allocation of a whole command failing in turn: each run fails cleanly (LSan sees any
// leak) and leaves the value alone, until there is enough memory and the run succeeds.
TEST_F(JsonReader, EveryAllocationFailureLeavesTheValueUntouched)
{
    const std::string text = "{\"cmd\":\"App.CurrentCameraName\",\"data\":{\"camera\":\"USB "
                             "\\u6444\\u50cf\\u5934 (front)\",\"list\":[1,true,null,\"a\\nb\"]}}";
    const JsonValue original(u"before");
    JsonValue expected;
    ASSERT_TRUE(parseJsonText(text, expected));
    long allowed = 0;
    for (;; ++allowed) {
        // Ends the test if the parse never succeeds, for instance because a failure no longer
        // depends on the limit; the loop has no other bound.
        ASSERT_LT(allowed, 1000);
        JsonValue value = original;
        CapturedStream diagnostics;
        failAllocationsAfter(allowed);
        const bool parsed = parseJsonText(text, value, diagnostics.file());
        failAllocationsAfter(-1);
        if (parsed) {
            EXPECT_EQ(value, expected);
            break;
        }
        EXPECT_EQ(value, original) << "allowed " << allowed;
    }
    // allowed now equals the number of failed runs, since it started at 0 and rose by one with
    // each. Without this check the test would also pass if the limit had no effect and the very
    // first run succeeded.
    EXPECT_GT(allowed, 20);
}

} // namespace
