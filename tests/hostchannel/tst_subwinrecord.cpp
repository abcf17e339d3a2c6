// The records of the window messages: their bytes item by item, the round trip, and what a
// record cut short reads as.
#include "format/pakt.h"
#include "hostchannel/subwinrecord.h"
#include "recordinghost.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace {

using RH = RecordingHost;

template<typename Record> std::string packed(const Record &record)
{
    pakt::PacketBuffer buffer;
    pakt::Packer packer(buffer);
    record.marshal(packer);
    return std::string(reinterpret_cast<const char *>(packer.messageData()), packer.messageSize());
}

// Reads record from bytes and returns how many bytes were left unread.
template<typename Record> uint32_t unpacked(const std::string &bytes, Record &record)
{
    pakt::Unpacker unpacker(bytes.data(), static_cast<uint32_t>(bytes.size()));
    record.unmarshal(unpacker);
    return unpacker.remaining();
}

std::string wide(std::u16string_view text)
{
    std::string bytes = RH::le32(static_cast<uint32_t>(text.size() * 2));
    for (char16_t unit : text)
        bytes += RH::le16(unit);
    return bytes;
}

SubWinRectRecord sampleRect()
{
    SubWinRectRecord rect;
    rect.tag = "ab";
    rect.value1 = 0x11111111;
    rect.value2 = 0x22222222;
    rect.parentWindow = 0x00A00007;
    rect.x = -10;
    rect.y = 20;
    rect.width = 320;
    rect.height = 240;
    rect.visible = 1;
    return rect;
}

const std::string kSampleRectBytes = RH::le16(2) + "ab" // tag
    + RH::le32(0x11111111) + RH::le32(0x22222222) // value1, value2
    + RH::le32(0x00A00007) // parentWindow
    + "\xF6\xFF\xFF\xFF" + RH::le32(20) // x -10, y
    + RH::le32(320) + RH::le32(240) // width, height
    + std::string(1, '\x01'); // visible

void expectSameRect(const SubWinRectRecord &actual, const SubWinRectRecord &expected)
{
    EXPECT_EQ(actual.tag, expected.tag);
    EXPECT_EQ(actual.value1, expected.value1);
    EXPECT_EQ(actual.value2, expected.value2);
    EXPECT_EQ(actual.parentWindow, expected.parentWindow);
    EXPECT_EQ(actual.x, expected.x);
    EXPECT_EQ(actual.y, expected.y);
    EXPECT_EQ(actual.width, expected.width);
    EXPECT_EQ(actual.height, expected.height);
    EXPECT_EQ(actual.visible, expected.visible);
}

TEST(SubWinRecordTest, RectRecordWithTagAbIsThirtyThreeBytesInItemOrder)
{
    const std::string bytes = packed(sampleRect());
    EXPECT_EQ(bytes.size(), 33u);
    EXPECT_EQ(RH::hex(bytes), RH::hex(kSampleRectBytes));

    SubWinRectRecord read;
    EXPECT_EQ(unpacked(bytes, read), 0u);
    expectSameRect(read, sampleRect());
}

TEST(SubWinRecordTest, CreateRecordAppendsExtraValueAndFourWideStrings)
{
    SubWinCreateRecord create;
    static_cast<SubWinRectRecord &>(create) = sampleRect();
    create.extraValue = 9;
    create.text1 = u"a";
    create.text3 = u"\u4e2d\u6587";
    create.text4 = u"xyz";
    const std::string expected
        = kSampleRectBytes + RH::le32(9) + wide(u"a") + wide(u"") + wide(u"\u4e2d\u6587") + wide(u"xyz");
    EXPECT_EQ(RH::hex(packed(create)), RH::hex(expected));

    SubWinCreateRecord read;
    EXPECT_EQ(unpacked(expected, read), 0u);
    expectSameRect(read, sampleRect());
    EXPECT_EQ(read.extraValue, 9u);
    EXPECT_EQ(read.text1, u"a");
    EXPECT_EQ(read.text2, u"");
    EXPECT_EQ(read.text3, u"\u4e2d\u6587");
    EXPECT_EQ(read.text4, u"xyz");

    // The base record alone reads only its own item.
    SubWinRecord base;
    EXPECT_EQ(unpacked(expected, base), expected.size() - 4);
    EXPECT_EQ(base.tag, "ab");
}

TEST(SubWinRecordTest, NewRecordsAreZeroWithExtraValueOne)
{
    const SubWinCreateRecord fresh;
    EXPECT_EQ(RH::hex(packed(fresh)),
              RH::hex(RH::le16(0) + std::string(28, '\0') + std::string(1, '\0') + RH::le32(1)
                      + std::string(16, '\0')));
    EXPECT_EQ(packed(SubWinRecord()), RH::le16(0));
}

// A message that runs short overwrites every item: what is missing reads as 0 or empty, the
// extra value included. Bytes that no larger item could take (half a count, a cut 32-bit
// value, a string longer than the rest) stay for the next smaller item, the visible byte, as
// every short read leaves them.
TEST(SubWinRecordTest, ShortMessagesReadAsZeros)
{
    struct Case
    {
        const char *name;
        std::string bytes;
        SubWinRectRecord rect;
        uint32_t extraValue;
        std::u16string text1;
    };
    SubWinRectRecord zeros;
    SubWinRectRecord strayTwo;
    strayTwo.visible = 0x02;
    SubWinRectRecord strayA;
    strayA.visible = 'a';
    SubWinRectRecord tagOnly;
    tagOnly.tag = "ab";
    SubWinRectRecord noVisible = sampleRect();
    noVisible.visible = 0;
    SubWinRectRecord cutInHeight = sampleRect();
    cutInHeight.height = 0;
    cutInHeight.visible = 240 & 0xFF; // the first byte of the cut height
    const std::string createBytes = kSampleRectBytes + RH::le32(9) + wide(u"abc");
    const Case cases[] = {
        {"nothing", "", zeros, 0, u""},
        {"half a tag count", "\x02", strayTwo, 0, u""},
        {"tag longer than the rest", RH::le16(9) + "ab", strayA, 0, u""},
        {"tag only", RH::le16(2) + "ab", tagOnly, 0, u""},
        {"cut inside height", kSampleRectBytes.substr(0, 30), cutInHeight, 0, u""},
        {"no visible byte", kSampleRectBytes.substr(0, 32), noVisible, 0, u""},
        {"rect record only", kSampleRectBytes, sampleRect(), 0, u""},
        {"text cut short", createBytes.substr(0, createBytes.size() - 1), sampleRect(), 9, u""},
        {"one text", createBytes, sampleRect(), 9, u"abc"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SubWinCreateRecord read;
        read.tag = "old";
        read.x = 5;
        read.text2 = u"old";
        unpacked(c.bytes, read);
        expectSameRect(read, c.rect);
        EXPECT_EQ(read.extraValue, c.extraValue);
        EXPECT_EQ(read.text1, c.text1);
        EXPECT_EQ(read.text2, u"");
    }
}

TEST(SubWinRecordTest, TraceIsTheBaseText)
{
    std::ostringstream out;
    sampleRect().trace(out);
    EXPECT_EQ(out.str(), "trace Marshallable [ not immplement ]");
}

} // namespace
