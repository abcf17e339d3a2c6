// Command texts: the exact form, member order and 64-bit decimal values.
#include "lccommandtext.h"

#include <gtest/gtest.h>

#include <limits>

// Builds each command text through LcCommandText, one addInt call per member in the order of the
// row, and compares toText() with the literal JSON character for character. The order of the calls
// is thus the order in the text, and no white space may appear between members.
TEST(LcCommandTextTest, WritesTheExactText)
{
    struct Member
    {
        const char *key;
        int64_t value;
    };
    struct Case
    {
        const char *name;
        const char *command;
        std::vector<Member> members;
        const char *text;
    };
    // 4294967296 is 2^32, so a value narrowed to 32 bits would come out as 0. The smallest 64-bit
    // value has no positive counterpart, so its sign cannot be split off by negating it. In the
    // last row, replacing markers one after another would turn the key "k%2" into "k3" and lose
    // the value's place.
    const Case cases[] = {
        {"no members", "app.voice", {}, R"({"cmd":"app.voice","data":{}})"},
        {"one member", "app.zoom", {{"out", 1}}, R"({"cmd":"app.zoom","data":{"out":1}})"},
        {"commas between members only",
         "app.switch",
         {{"x", 0}, {"y", 0}, {"width", 320}, {"height", 240}, {"isSwitch", 1}},
         R"({"cmd":"app.switch","data":{"x":0,"y":0,"width":320,"height":240,"isSwitch":1}})"},
        {"negative value", "a", {{"v", -5}}, R"({"cmd":"a","data":{"v":-5}})"},
        {"beyond 32 bits", "a", {{"v", 4294967296}}, R"({"cmd":"a","data":{"v":4294967296}})"},
        {"64-bit extremes",
         "a",
         {{"min", std::numeric_limits<int64_t>::min()}, {"max", std::numeric_limits<int64_t>::max()}},
         R"({"cmd":"a","data":{"min":-9223372036854775808,"max":9223372036854775807}})"},
        {"name and key written unchanged",
         "App.VideoPublishPriv.Request",
         {{"%1", 2}},
         R"({"cmd":"App.VideoPublishPriv.Request","data":{"%1":2}})"},
        {"markers in a key are not replaced again", "a", {{"k%2", 3}}, R"({"cmd":"a","data":{"k%2":3}})"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LcCommandText text(QString::fromLatin1(c.command));
        for (const Member &m : c.members)
            text.addInt(QString::fromLatin1(m.key), m.value);
        EXPECT_EQ(text.toText(), c.text);
        // Finishing does not change the builder.
        EXPECT_EQ(text.toText(), c.text);
    }
}
