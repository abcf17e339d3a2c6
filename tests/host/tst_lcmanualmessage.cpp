// The hand-typed box: what it refuses (and says why) and what it sends.
#include "lchostwire.h"
#include "lcmanualmessage.h"

#include <gtest/gtest.h>

// Typed text goes through LcManualMessage::parse, and each test checks the kind it yields and the
// bytes that envelope() then builds. Refused text gives Invalid, an error and an empty envelope; a
// command keeps its JSON text; a window message becomes the fields that lchostwire can read back.
// The argument of envelope() is a window id, which matters to a window message that names no
// parent of its own.
TEST(LcManualMessage, RefusesWhatIsNotACommandOrWindowMessage)
{
    struct Case
    {
        const char *name;
        const char *text;
        // Compared as a prefix, so a message may go on with details after these words.
        const char *errorStart;
    };
    const Case cases[] = {
        {"empty", "   ", "Nothing to send"},
        {"unterminated object", R"({"cmd":"app.zoom","data":{"out":1})", "Not valid JSON"},
        {"trailing comma", R"({"cmd":"app.zoom",})", "Not valid JSON"},
        {"single quotes", R"({'cmd':'app.zoom'})", "Not valid JSON"},
        {"two documents", R"({"cmd":"a"} {"cmd":"b"})", "Not valid JSON"},
        {"array", R"([1,2])", "Expected a JSON object"},
        {"cmd not a string", R"({"cmd":7,"data":{}})", "\"cmd\" must be a string"},
        {"data not an object", R"({"cmd":"app.zoom","data":[1]})", "\"data\" must be an object"},
        {"neither cmd nor window", R"({"data":{}})", "Expected \"cmd\""},
        {"unknown window name", R"({"window":"resize"})", "\"window\" is create"},
        {"window id negative", R"({"window":-1})", "\"window\" is create"},
        {"x not an integer", R"({"window":"place","x":1.5})", "\"x\" must be an integer"},
        {"width beyond 32 bits", R"({"window":"place","width":4294967296})", "\"width\" must be an integer"},
        {"visible beyond a byte", R"({"window":"create","visible":256})", "\"visible\" must be an integer"},
        // Beyond 64 bits: refused by range, never converted (the sanitizer build checks that).
        {"x far beyond 64 bits", R"({"window":"place","x":1e30})", "\"x\" must be an integer"},
        {"y far below 64 bits", R"({"window":"place","y":-1e30})", "\"y\" must be an integer"},
        {"window id of 2^63", R"({"window":9223372036854775808})", "\"window\" is create"},
        {"parent as text", R"({"window":"place","parentWindow":"main"})", "\"parentWindow\" must be"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const LcManualMessage message = LcManualMessage::parse(QString::fromUtf8(c.text));
        EXPECT_EQ(message.kind, LcManualMessage::Kind::Invalid);
        EXPECT_TRUE(message.error.startsWith(QString::fromUtf8(c.errorStart))) << message.error.toStdString();
        // The id passed is not zero, so the empty result comes from the refused text and not from
        // a missing window.
        EXPECT_TRUE(message.envelope(0x1234).isEmpty());
    }
}

TEST(LcManualMessage, ACommandIsSentAsItsCompactText)
{
    const LcManualMessage message
        = LcManualMessage::parse(QStringLiteral(" { \"cmd\" : \"video.setDeposit\", "
                                                "\"data\" : { \"deposit\" : 300 } }\n"));
    ASSERT_EQ(message.kind, LcManualMessage::Kind::Command);
    const QByteArray text = R"({"cmd":"video.setDeposit","data":{"deposit":300}})";
    EXPECT_EQ(message.commandText, text);
    // Four zero bytes, the size, a zero byte, then the text. The text is 49 bytes long, so the
    // size byte is 49; this way of writing it holds only below 256 bytes. The explicit 4 is needed
    // because a plain string constructor would stop at the first zero.
    EXPECT_EQ(message.envelope(0), QByteArray("\0\0\0\0", 4) + char(text.size()) + '\0' + text);
}

TEST(LcManualMessage, AWindowMessageGoesToTheVideoAreaUnlessItNamesAWindow)
{
    const LcManualMessage place = LcManualMessage::parse(
        QStringLiteral(R"({"window":"place","x":10,"y":-20,"width":320,"height":240})"));
    ASSERT_EQ(place.kind, LcManualMessage::Kind::Window);
    // Reading the envelope back compares fields, so this test does not depend on the byte layout.
    const auto read = lchostwire::readWindowEnvelope(place.envelope(0x2a00003).toStdString());
    ASSERT_TRUE(read);
    EXPECT_EQ(read->id, lchostwire::kWindowPlace);
    EXPECT_EQ(read->parentWindow, 0x2a00003u);
    EXPECT_EQ(read->x, 10);
    EXPECT_EQ(read->y, -20);
    EXPECT_EQ(read->width, 320);
    EXPECT_EQ(read->height, 240);

    // Ids may be typed as hex text. The 0x99 given here wins over the 0x2a00003 passed to
    // envelope() below.
    const LcManualMessage elsewhere
        = LcManualMessage::parse(QStringLiteral(R"({"window":"0x80003","parentWindow":"0x99"})"));
    ASSERT_EQ(elsewhere.kind, LcManualMessage::Kind::Window);
    const auto created = lchostwire::readWindowEnvelope(elsewhere.envelope(0x2a00003).toStdString());
    ASSERT_TRUE(created);
    EXPECT_EQ(created->id, lchostwire::kWindowCreate);
    EXPECT_EQ(created->parentWindow, 0x99u);
    EXPECT_EQ(created->visible, 1) << "a window made by hand is visible unless it says otherwise";
}
