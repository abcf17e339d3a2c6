// The host's envelopes and window messages: the bytes it builds, and how it reads back the
// plug-in's messages and its own window messages for the traffic pane.
#include "lchostwire.h"
#include "lctrafficmodel.h"

#include <QJsonObject>

#include <gtest/gtest.h>

#include <string>

using namespace lchostwire;

namespace {

// Takes ints so that values above 0x7F, such as 0xE9, can be listed without a narrowing error.
std::string bytes(std::initializer_list<int> values)
{
    std::string out;
    for (int v : values)
        out.push_back(static_cast<char>(v));
    return out;
}

// Least significant byte first: 0x80004 becomes 04 00 08 00.
std::string le32(uint32_t v)
{
    return bytes({int(v & 0xFF), int((v >> 8) & 0xFF), int((v >> 16) & 0xFF), int(v >> 24)});
}

// Leaves the tag, the two values and the visible flag at their defaults, which the layout test
// below expects to be written as zeros.
WindowMessage placeMessage(uint32_t parentWindow, int32_t x, int32_t y, int32_t width, int32_t height)
{
    WindowMessage place;
    place.id = kWindowPlace;
    place.parentWindow = parentWindow;
    place.x = x;
    place.y = y;
    place.width = width;
    place.height = height;
    return place;
}

} // namespace

TEST(LcHostWire, PlaceMessageHasTheAnnotatedLayout)
{
    const WindowMessage place = placeMessage(0x01200007, 10, 20, 320, 240);
    // type 1, unused, id, empty tag, value1, value2, parent, x, y, width, height, visible.
    const std::string expected = le32(1) + le32(0) + le32(0x80004) + bytes({0, 0}) + le32(0) + le32(0)
        + le32(0x01200007) + le32(10) + le32(20) + le32(320) + le32(240) + bytes({0});
    EXPECT_EQ(windowEnvelope(place), expected);
    // 12 bytes of type, unused and id, 2 of tag length, 8 of values, 20 of parent and rectangle, 1
    // of visible. Other tests build on this size.
    EXPECT_EQ(expected.size(), 43u);
}

TEST(LcHostWire, CreateMessageCarriesExtraValueAndFourWideStrings)
{
    WindowMessage create;
    create.id = kWindowCreate;
    create.tag = "ab";
    create.visible = 1;
    create.texts[1] = u"\u00e9x";
    const std::string envelope = windowEnvelope(create);
    // The tail starts at the extra value, which is 1 here without being set. Then come the four
    // strings, each after a four-byte length in bytes, not characters: an empty one, two UTF-16
    // units in 4 bytes, and two more empty ones.
    const std::string tail = le32(1) + le32(0) + le32(4) + bytes({0xE9, 0x00, 'x', 0x00}) + le32(0) + le32(0);
    // Without this check a short envelope would make the subtraction below wrap around.
    ASSERT_GE(envelope.size(), tail.size());
    EXPECT_EQ(envelope.substr(envelope.size() - tail.size()), tail);
    // The tag follows the three leading fields at offset 12, with a two-byte length.
    EXPECT_EQ(envelope.substr(12, 4), bytes({2, 0, 'a', 'b'}));
}

TEST(LcHostWire, EveryWindowMessageReadsBackAsItWasBuilt)
{
    for (uint32_t id : {kWindowCreate, kWindowPlace, kWindowShow, kWindowHide, 0x80007u}) {
        SCOPED_TRACE(id);
        WindowMessage message;
        message.id = id;
        // Fields are set only for the kinds that carry them. A value set on another kind would be
        // lost in the envelope, and the comparison at the end would fail.
        if (recordKind(id) != RecordKind::None)
            message.tag = "tag";
        if (recordKind(id) == RecordKind::Rect || recordKind(id) == RecordKind::Create) {
            message.parentWindow = 0xABCDEF;
            // A negative position must keep its sign on the way through.
            message.x = -5;
            message.y = 7;
            message.width = 1280;
            message.height = 720;
            message.visible = 1;
        }
        if (recordKind(id) == RecordKind::Create) {
            message.extraValue = 9;
            message.texts[3] = u"last";
        }
        bool complete = false;
        const auto read = readWindowEnvelope(windowEnvelope(message), &complete);
        ASSERT_TRUE(read);
        EXPECT_TRUE(complete);
        EXPECT_EQ(*read, message);
    }
}

TEST(LcHostWire, WindowMessageCutShortAtEveryByteReadsAsZerosAndIsMarkedIncomplete)
{
    WindowMessage create;
    create.id = kWindowCreate;
    create.tag = "t";
    create.parentWindow = 77;
    create.width = 640;
    create.texts[0] = u"w";
    const std::string whole = windowEnvelope(create);
    // Four bytes, just enough for the type, is the shortest cut that still counts as a window
    // message.
    for (size_t cut = 4; cut < whole.size(); ++cut) {
        SCOPED_TRACE(cut);
        bool complete = true;
        const auto read = readWindowEnvelope(whole.substr(0, cut), &complete);
        ASSERT_TRUE(read);
        EXPECT_FALSE(complete);
        // A field is either read whole or zero: never a value made of a few of its bytes.
        EXPECT_TRUE(read->parentWindow == 0 || read->parentWindow == 77);
        // 640 is stored as 80 02 00 00, so a cut after its first byte would give 128 if the pieces
        // were used; it must give 0.
        EXPECT_TRUE(read->width == 0 || read->width == 640);
    }
    // Without a whole type field, or with type 0, there is no window message at all, not even an
    // incomplete one.
    EXPECT_FALSE(readWindowEnvelope(whole.substr(0, 3)));
    EXPECT_FALSE(readWindowEnvelope(le32(0) + le32(0)));
}

TEST(LcHostWire, ATagLongerThanItsCountCanSayIsCutNotWrapped)
{
    // The tag's length has two bytes. 65535 is the most it can hold; wrapped, 65536 would be
    // written as 0 and 65538 as 2, and the rest of the tag would be read as the fields after it.
    for (size_t length : {size_t(65535), size_t(65536), size_t(65538)}) {
        SCOPED_TRACE(length);
        WindowMessage place = placeMessage(0x01200007, 10, 20, 320, 240);
        place.tag = std::string(length, 't');
        const std::string envelope = windowEnvelope(place);
        EXPECT_EQ(envelope.substr(12, 2), bytes({0xFF, 0xFF}));
        EXPECT_EQ(envelope.size(), 43u + 65535u);
        bool complete = false;
        const auto read = readWindowEnvelope(envelope, &complete);
        ASSERT_TRUE(read);
        EXPECT_TRUE(complete);
        // The expected result is the tag cut to 65535 with every later field intact.
        place.tag.resize(65535);
        EXPECT_EQ(*read, place);
    }
}

// A UTF-16 string is two bytes a unit: an odd count is no string, whatever follows it.
TEST(LcHostWire, AWideStringOfAnOddByteCountIsNotRead)
{
    WindowMessage create;
    create.id = kWindowCreate;
    // Keeps the leading fields, the empty tag's length, the 29 bytes from the values to the
    // visible flag, and the extra value. The four strings would come next, and each case supplies
    // its own.
    const std::string head = windowEnvelope(create).substr(0, 12 + 2 + 29 + 4);
    const struct
    {
        const char *name;
        std::string texts;
    } cases[] = {
        {"one byte, the last", le32(0) + le32(0) + le32(0) + le32(1) + "a"},
        {"three bytes, then the other texts", le32(3) + "abc" + le32(0) + le32(0) + le32(0)},
        {"three bytes and one to spare", le32(3) + "abcd" + le32(0) + le32(0) + le32(0)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        bool complete = true;
        const auto read = readWindowEnvelope(head + c.texts, &complete);
        ASSERT_TRUE(read);
        EXPECT_FALSE(complete);
        // No string is kept from the odd one on, so the bytes after it are not taken for further
        // strings.
        for (const std::u16string &text : read->texts)
            EXPECT_TRUE(text.empty());
    }
}

TEST(LcHostWire, PluginMessagesAreReadOnlyWhenTheirCountMatches)
{
    // The text is 28 bytes long, which the length fields in the cases are set against: 28 matches,
    // 29 and 27 do not.
    const std::string json = R"({"cmd":"app.ping","data":{}})";
    struct Case
    {
        const char *name;
        std::string bytes;
        bool command;
        const char *problem;
    };
    const Case cases[] = {
        {"well formed", le32(0) + le32(0x200004B) + bytes({28, 0}) + json, true, ""},
        {"count too large", le32(0) + le32(0x200004B) + bytes({29, 0}) + json, false,
         "byte count 29 for 28 text bytes"},
        {"bytes after the text", le32(0) + le32(0x200004B) + bytes({27, 0}) + json, false,
         "byte count 27 for 28 text bytes"},
        {"window envelope", le32(1) + le32(0x200004B) + bytes({0, 0}), false, "envelope type 1"},
        {"too short", le32(0) + le32(0x200004B), false, "shorter than an envelope (8 bytes)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const PluginMessage message = readPluginMessage(c.bytes);
        EXPECT_EQ(message.kind == PluginMessage::Kind::Command, c.command);
        EXPECT_EQ(message.problem, c.problem);
        if (c.command) {
            EXPECT_EQ(message.text, json);
            EXPECT_EQ(message.appId, 0x200004Bu);
        }
    }
}

// The host's own commands carry no application id: type 0, a two-byte length, then the text. A
// text too long is refused whole, where a tag is cut, since JSON cut short could not be parsed.
TEST(LcHostWire, CommandEnvelopeRefusesATextItsCountCannotHold)
{
    EXPECT_EQ(commandEnvelope("{}"), le32(0) + bytes({2, 0, '{', '}'}));
    EXPECT_TRUE(commandEnvelope(std::string(65535, ' ')));
    EXPECT_FALSE(commandEnvelope(std::string(65536, ' ')));
}

TEST(LcTrafficEntry, WindowMessageIsDecodedIntoItsFields)
{
    const std::string envelope = windowEnvelope(placeMessage(0x1a00005, 3, 0, 640, 360));
    const LcTrafficEntry entry = LcTrafficEntry::toPlugin(QByteArray::fromStdString(envelope), QDateTime());
    EXPECT_EQ(entry.command, QStringLiteral("window place"));
    EXPECT_TRUE(entry.problem.isEmpty());
    const QJsonObject fields = entry.json.toObject();
    // Ids are shown as hexadecimal text, positions and sizes as numbers.
    EXPECT_EQ(fields.value(QStringLiteral("id")).toString(), QStringLiteral("0x80004"));
    EXPECT_EQ(fields.value(QStringLiteral("parentWindow")).toString(), QStringLiteral("0x1a00005"));
    EXPECT_EQ(fields.value(QStringLiteral("x")).toInt(), 3);
    EXPECT_EQ(fields.value(QStringLiteral("width")).toInt(), 640);
    EXPECT_EQ(fields.value(QStringLiteral("height")).toInt(), 360);
    // A place message has no extra value, so the field is left out and not shown as zero.
    EXPECT_FALSE(fields.contains(QStringLiteral("extraValue")));

    // Twenty bytes end in the middle of the second value. The id is still whole, so the entry
    // keeps its name and reports a problem.
    const LcTrafficEntry cut
        = LcTrafficEntry::toPlugin(QByteArray::fromStdString(envelope.substr(0, 20)), QDateTime());
    EXPECT_EQ(cut.command, QStringLiteral("window place"));
    EXPECT_FALSE(cut.problem.isEmpty());
}

TEST(LcTrafficEntry, PluginCommandsAreNamedAndBadOnesKeepTheirProblem)
{
    const std::string head = le32(0) + le32(0x200004B);
    const std::string good = R"({"cmd":"app.zoom","data":{"out":1}})";
    const std::string bad = R"({"cmd":"app.zoom",)";
    // The length is written as one byte and a zero, which holds for texts under 256 bytes.
    const LcTrafficEntry ok = LcTrafficEntry::fromPlugin(
        QByteArray::fromStdString(head + bytes({int(good.size()), 0}) + good), QDateTime());
    EXPECT_EQ(ok.command, QStringLiteral("app.zoom"));
    EXPECT_EQ(
        ok.json.toObject().value(QStringLiteral("data")).toObject().value(QStringLiteral("out")).toInt(), 1);
    EXPECT_TRUE(ok.problem.isEmpty());

    const LcTrafficEntry notJson = LcTrafficEntry::fromPlugin(
        QByteArray::fromStdString(head + bytes({int(bad.size()), 0}) + bad), QDateTime());
    EXPECT_EQ(notJson.command, QStringLiteral("(not JSON)"));
    EXPECT_FALSE(notJson.problem.isEmpty());

    // The text is valid and only the application id differs from 0x200004B, so the id alone must
    // be reported.
    const LcTrafficEntry otherApp = LcTrafficEntry::fromPlugin(
        QByteArray::fromStdString(le32(0) + le32(7) + bytes({int(good.size()), 0}) + good), QDateTime());
    EXPECT_EQ(otherApp.problem, QStringLiteral("application id 0x7"));
}
