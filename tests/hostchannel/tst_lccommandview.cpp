// The command view over parsed documents: which documents are commands, and how arguments
// of each kind read as int, bool and string.
#include "format/jsonreader.h"
#include "hostchannel/lccommandview.h"

#include <gtest/gtest.h>

namespace {

// Parses JSON texts and reads them back through LcCommandView, first for whether a document is a
// command and which one, then for its arguments. Each test hands parse() a literal, keeps the
// resulting document in a local that outlives the view, and asks the view about it. Throughout,
// the first member of a given key decides, even when its kind makes it useless. Wrong kinds and
// absent keys give zero, false or an empty string, not an error.
JsonValue parse(const char *text)
{
    JsonValue value;
    // A function that returns a value cannot use ASSERT_TRUE, so a failed parse is reported with
    // its text and the test goes on with the value as it is.
    EXPECT_TRUE(parseJsonText(text, value, nullptr)) << text;
    return value;
}

TEST(LcCommandViewTest, RecognisesCommandsByTheFirstCmdMember)
{
    struct Case
    {
        const char *document;
        bool valid;
        const char16_t *name;
        bool matches;
    };
    // A document is valid as soon as it is an object with a "cmd" member of whatever kind, but it
    // matches a name only if that member is a string equal to it. So {"cmd":7} is valid and still
    // does not match "7", and a number in the first "cmd" is not made good by a string in the
    // second.
    const Case cases[] = {
        {R"({"cmd":"video.Voice","data":{}})", true, u"video.Voice", true},
        {R"({"cmd":"video.Voice"})", true, u"video.Voice", true},
        {R"({"cmd":"video.Voice"})", true, u"video.voice", false},
        {R"({"cmd":"video.Voice"})", true, u"video.Voice ", false},
        {R"({"cmd":"video.Voic"})", true, u"video.Voice", false},
        {R"({"cmd":""})", true, u"", true},
        {R"({"cmd":7,"data":{}})", true, u"7", false},
        {R"({"cmd":null})", true, u"", false},
        {R"({"cmd":["video.Voice"]})", true, u"video.Voice", false},
        {R"({"data":{}})", false, u"", false},
        {R"({"Cmd":"video.Voice"})", false, u"video.Voice", false},
        {R"({})", false, u"", false},
        {R"([1,2])", false, u"", false},
        {R"([{"cmd":"video.Voice"}])", false, u"video.Voice", false},
        {R"({"cmd":"a","cmd":"b"})", true, u"a", true},
        {R"({"cmd":"a","cmd":"b"})", true, u"b", false},
        {R"({"cmd":1,"cmd":"b"})", true, u"b", false},
        {R"({"x":{"cmd":"a"}})", false, u"a", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.document);
        const JsonValue document = parse(c.document);
        const LcCommandView view(document);
        EXPECT_EQ(view.validate(), c.valid);
        EXPECT_EQ(view.isCommand(c.name), c.matches);
    }
}

TEST(LcCommandViewTest, ReadsArgumentsByTheirKind)
{
    struct Case
    {
        const char *name;
        const char *data;
        int32_t asInt;
        bool asBool;
        QString asString;
    };
    // Integers keep their low 32 bits: 4294967303 is 2^32 + 7 and reads as 7. Booleans look at the
    // low byte alone, so 256 (0x100) is false while 257 (0x101) is true, and 2147483648
    // (0x80000000) is false although its int is not zero. That int is spelled -2147483647 - 1
    // because 2147483648 does not fit an int before the minus applies.
    const Case cases[] = {
        {"integer", R"({"k":7})", 7, true, {}},
        {"zero", R"({"k":0})", 0, false, {}},
        {"negative", R"({"k":-1})", -1, true, {}},
        {"low byte zero", R"({"k":256})", 256, false, {}},
        {"low byte set", R"({"k":257})", 257, true, {}},
        {"low 32 bits kept", R"({"k":4294967303})", 7, true, {}},
        {"2^32 reads as zero", R"({"k":4294967296})", 0, false, {}},
        {"bit 31 wraps negative", R"({"k":2147483648})", -2147483647 - 1, false, {}},
        {"true", R"({"k":true})", 1, true, {}},
        {"false", R"({"k":false})", 0, false, {}},
        {"string", R"({"k":"1"})", 0, false, QStringLiteral("1")},
        {"string with escapes and CJK", R"({"k":"a\"b\u00e9摄"})", 0, false, QStringLiteral("a\"bé摄")},
        {"empty string", R"({"k":""})", 0, false, {}},
        {"null", R"({"k":null})", 0, false, {}},
        {"object", R"({"k":{"k":1}})", 0, false, {}},
        {"array", R"({"k":[1]})", 0, false, {}},
        {"absent", R"({"j":1})", 0, false, {}},
        {"key case differs", R"({"K":1})", 0, false, {}},
        {"first of two wins", R"({"k":5,"k":6})", 5, true, {}},
        {"first of two wins over kinds", R"({"k":"x","k":6})", 0, false, QStringLiteral("x")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The joined string is a temporary that lives until parse() has returned.
        const JsonValue document = parse((std::string(R"({"cmd":"c","data":)") + c.data + "}").c_str());
        const LcCommandView view(document);
        // Each row is read in all three ways, which shows that no kind is converted to another:
        // the string "1" is neither the int 1 nor true.
        EXPECT_EQ(view.getInt(u"k"), c.asInt);
        EXPECT_EQ(view.getBool(u"k"), c.asBool);
        EXPECT_EQ(view.getString(u"k"), c.asString);
    }
}

TEST(LcCommandViewTest, ArgumentsComeOnlyFromAFirstDataObject)
{
    struct Case
    {
        const char *document;
        int32_t value;
    };
    // The values 3 and 4 tell which "data" was read. An array in the first one gives 0 rather than
    // the 4 of the object behind it.
    const Case cases[] = {
        {R"({"cmd":"c","data":{"k":3}})", 3},
        {R"({"cmd":"c","data":{"k":3},"data":{"k":4}})", 3},
        {R"({"cmd":"c","data":[{"k":3}],"data":{"k":4}})", 0},
        {R"({"cmd":"c","data":null})", 0},
        {R"({"cmd":"c","data":"k"})", 0},
        {R"({"cmd":"c"})", 0},
        {R"({"cmd":"c","Data":{"k":3}})", 0},
        {R"({"cmd":"c","k":3})", 0},
        {R"({"cmd":"c","data":{"x":{"k":3}}})", 0},
        {R"({"data":{"k":3},"cmd":"c"})", 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.document);
        const JsonValue document = parse(c.document);
        EXPECT_EQ(LcCommandView(document).getInt(u"k"), c.value);
    }
}

} // namespace
