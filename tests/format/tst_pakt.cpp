// Packing of envelope items: exact little-endian bytes, block-wise growth with its cap, and
// an Unpacker that never reads outside its range.
#include "format/pakt.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

using namespace pakt;

namespace {

using Bytes = std::vector<uint8_t>;

// Copies the bytes in use, not the whole capacity. A new buffer has a null pointer and size 0,
// which gives an empty range and so an empty result.
Bytes bufferBytes(const PacketBuffer &buffer)
{
    return Bytes(buffer.data(), buffer.data() + buffer.size());
}

// Leaves out whatever lies before the packer's start, such as earlier content and reserved bytes.
Bytes messageBytes(const Packer &packer)
{
    return Bytes(packer.messageData(), packer.messageData() + packer.messageSize());
}

// Turns bytes into text so that a mismatch is readable in the test output: 0x4B, 0x00 becomes "4B
// 00". The four characters of the scratch array hold a space, two digits and the terminator.
std::string hex(const Bytes &bytes)
{
    std::string text;
    char item[4];
    for (uint8_t byte : bytes) {
        std::snprintf(item, sizeof item, text.empty() ? "%02X" : " %02X", byte);
        text += item;
    }
    return text;
}

// A copy on the heap of exactly the given bytes: AddressSanitizer catches a read past it.
std::unique_ptr<uint8_t[]> exactCopy(const Bytes &bytes)
{
    // The size is exact, with no slack that could hide an overrun. For no bytes the pointer is
    // still non-null, and the copy is skipped because an empty vector may give a null source.
    auto copy = std::make_unique<uint8_t[]>(bytes.size());
    if (!bytes.empty())
        std::memcpy(copy.get(), bytes.data(), bytes.size());
    return copy;
}

// Returns the message of the PackError thrown by the callback. If nothing is thrown, the fallback
// text makes the caller's comparison fail; an exception of another type passes through to the
// test.
std::string packError(const std::function<void()> &pack)
{
    try {
        pack();
    } catch (const PackError &error) {
        return error.what();
    }
    return "no PackError";
}

} // namespace

// ---- Item encodings -------------------------------------------------------------------------

struct EncodingCase
{
    // The name also becomes the test's suffix, so within one suite it must be unique and made of
    // letters, digits or underscores.
    const char *name;
    // GoogleTest finds this through argument-dependent lookup and prints the name instead of the
    // raw bytes of the struct.
    friend void PrintTo(const EncodingCase &c, std::ostream *os) { *os << c.name; }
    std::function<void(Packer &)> push;
    Bytes expected;
};

class PackerEncoding : public ::testing::TestWithParam<EncodingCase>
{
};

TEST_P(PackerEncoding, WritesExactBytes)
{
    // The packer writes into this buffer, so the buffer is declared first and outlives it.
    PacketBuffer buffer;
    Packer packer(buffer);
    GetParam().push(packer);
    EXPECT_EQ(hex(messageBytes(packer)), hex(GetParam().expected));
}

// There is no terminator after the two letters, so an overload that ignored the count and searched
// for a zero would read past the array.
const char kAB[] = {'A', 'B'};

// Integers go out lowest byte first, so 0x1234 becomes 34 12. Raw bytes carry no count, strings
// carry a 16-bit one and wide strings a 32-bit one, which counts bytes rather than code units.
INSTANTIATE_TEST_SUITE_P(
    Items, PackerEncoding,
    ::testing::Values(
        EncodingCase {"Uint8", [](Packer &p) { p.pushUint8(0xAB); }, {0xAB}},
        EncodingCase {"Uint16", [](Packer &p) { p.pushUint16(0x1234); }, {0x34, 0x12}},
        EncodingCase {"Uint32AppId", [](Packer &p) { p.pushUint32(0x200004B); }, {0x4B, 0x00, 0x00, 0x02}},
        // A signed value goes out as the unsigned integer with the same bits.
        EncodingCase {"Uint32MinusOne",
                      [](Packer &p) { p.pushUint32(static_cast<uint32_t>(-1)); },
                      {0xFF, 0xFF, 0xFF, 0xFF}},
        EncodingCase {"RawBytesHaveNoPrefix", [](Packer &p) { p.pushBytes(kAB, 2); }, {0x41, 0x42}},
        EncodingCase {"RawBytesZeroLength", [](Packer &p) { p.pushBytes(kAB, 0); }, {}},
        EncodingCase {"EmptyString", [](Packer &p) { p.pushString(std::string_view()); }, {0x00, 0x00}},
        EncodingCase {"StringFromPointer",
                      [](Packer &p) { p.pushString(kAB, 2); },
                      {
                          0x02, 0x00, // byte count 2
                          0x41, 0x42, // "AB", no terminator
                      }},
        EncodingCase {"StringKeepsEmbeddedZero",
                      [](Packer &p) { p.pushString(std::string_view("a\0b", 3)); },
                      {0x03, 0x00, 0x61, 0x00, 0x62}},
        EncodingCase {"StringBytesAsGiven",
                      [](Packer &p) { p.pushString("\xE4\xB8\xAD"); }, // UTF-8 of 中
                      {0x03, 0x00, 0xE4, 0xB8, 0xAD}},
        EncodingCase {"WideStringAB",
                      [](Packer &p) { p.pushWideString(u"ab"); },
                      {
                          0x04, 0x00, 0x00, 0x00, // byte count: twice the two code units
                          0x61, 0x00, // 'a'
                          0x62, 0x00, // 'b'
                      }},
        EncodingCase {"WideStringEmpty", [](Packer &p) { p.pushWideString(u""); }, {0x00, 0x00, 0x00, 0x00}},
        EncodingCase {"WideStringSurrogatePair",
                      [](Packer &p) { p.pushWideString(u"\U0001F600"); },
                      {
                          0x04, 0x00, 0x00, 0x00, // two code units
                          0x3D, 0xD8, // high surrogate D83D
                          0x00, 0xDE, // low surrogate DE00
                      }},
        EncodingCase {
            "ItemsFollowWithoutGaps",
            [](Packer &p) {
                // Each push returns the packer, which allows the chain. The items take 2, 4, 4, 1
                // and 6 bytes, 17 in all, with no padding to align the integer after the 16-bit
                // value.
                p.pushUint16(0x0001).pushUint32(0x200004B).pushString("hi").pushUint8(7).pushWideString(
                    u"\u4E2D");
            },
            {
                0x01, 0x00, // uint16 1
                0x4B, 0x00, 0x00, 0x02, // uint32 0x200004B
                0x02, 0x00, 0x68, 0x69, // string "hi"
                0x07, // uint8 7
                0x02, 0x00, 0x00, 0x00, // wide byte count 2
                0x2D, 0x4E, // U+4E2D
            }}),
    [](const ::testing::TestParamInfo<EncodingCase> &info) { return std::string(info.param.name); });

// The expected size includes the two prefix bytes: 65535 characters make 65537 bytes, while a text
// that is too long leaves just the prefix, 2 bytes.
struct LongStringCase
{
    const char *name;
    friend void PrintTo(const LongStringCase &c, std::ostream *os) { *os << c.name; }
    uint32_t length;
    Bytes expectedPrefix;
    uint32_t expectedSize;
};

class PackerLongString : public ::testing::TestWithParam<LongStringCase>
{
};

TEST_P(PackerLongString, LengthPrefixOrEmpty)
{
    const LongStringCase &c = GetParam();
    std::string text(c.length, '\0');
    // A repeating alphabet makes a shifted or missing stretch visible, which one repeated letter
    // would hide.
    for (uint32_t i = 0; i < c.length; ++i)
        text[i] = static_cast<char>('a' + i % 26);

    // Both overloads of pushString must apply the same limit, so each length goes through both.
    for (bool fromPointer : {false, true}) {
        SCOPED_TRACE(fromPointer ? "pointer and count" : "string view");
        PacketBuffer buffer;
        Packer packer(buffer);
        if (fromPointer)
            packer.pushString(text.data(), c.length);
        else
            packer.pushString(text);
        // This stops the test on a wrong size, because the iterator arithmetic below needs at
        // least the two prefix bytes.
        ASSERT_EQ(packer.messageSize(), c.expectedSize);
        const Bytes bytes = messageBytes(packer);
        EXPECT_EQ(hex(Bytes(bytes.begin(), bytes.begin() + 2)), hex(c.expectedPrefix));
        EXPECT_EQ(std::string(bytes.begin() + 2, bytes.end()), c.expectedSize > 2 ? text : std::string());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Limits, PackerLongString,
    ::testing::Values(LongStringCase {"Bytes65535", 65535, {0xFF, 0xFF}, 65537},
                      // Too long for the 16-bit count: sent as an empty string, no error.
                      LongStringCase {"Bytes65536", 65536, {0x00, 0x00}, 2},
                      LongStringCase {"Bytes100000", 100000, {0x00, 0x00}, 2}),
    [](const ::testing::TestParamInfo<LongStringCase> &info) { return std::string(info.param.name); });

TEST(PackerWideString, LongTextHasNoLimitButTheBuffers)
{
    // The unit count is above 65535, so a 16-bit count could not hold it. At two bytes a unit the
    // text takes 140000 bytes, which is 0x000222E0 and goes out as E0 22 02 00.
    const std::u16string text(70000, u'\u00E9');
    PacketBuffer buffer;
    Packer packer(buffer);
    packer.pushWideString(text);
    const Bytes bytes = messageBytes(packer);
    ASSERT_EQ(bytes.size(), 4u + 140000u);
    EXPECT_EQ(hex(Bytes(bytes.begin(), bytes.begin() + 6)), "E0 22 02 00 E9 00"); // 140000, then U+00E9
    EXPECT_EQ(hex(Bytes(bytes.end() - 2, bytes.end())), "E9 00");
}

// ---- PacketBuffer growth ----------------------------------------------------------------------

TEST(PacketBuffer, NewBufferHoldsNothing)
{
    PacketBuffer buffer;
    EXPECT_EQ(buffer.data(), nullptr);
    EXPECT_EQ(buffer.size(), 0u);
    EXPECT_EQ(buffer.blocks(), 0u);
    // Asking for zero bytes succeeds without allocating, so the data pointer stays null
    // afterwards.
    EXPECT_TRUE(buffer.grow(0));
    EXPECT_TRUE(buffer.append("x", 0));
    EXPECT_EQ(buffer.data(), nullptr);
    EXPECT_EQ(buffer.blocks(), 0u);
}

TEST(PacketBuffer, GrowsInWholeBlocksAndKeepsContent)
{
    PacketBuffer buffer;
    ASSERT_TRUE(buffer.append("\x01", 1));
    // A single byte already takes a whole block of 16,384 bytes.
    EXPECT_EQ(buffer.blocks(), 1u);
    EXPECT_EQ(buffer.capacity(), 16384u);
    // Kept to show below that filling the block does not move the storage.
    const uint8_t *firstStorage = buffer.data();

    // Up to 16,384 bytes the first block is enough: no second allocation.
    for (uint32_t i = 1; i < 16384; ++i) {
        // The value changes from one byte to the next and is cut to eight bits, so content that
        // lands at the wrong offset after a move is likely to differ.
        const uint8_t byte = static_cast<uint8_t>(i * 7);
        ASSERT_TRUE(buffer.append(&byte, 1));
    }
    EXPECT_EQ(buffer.size(), 16384u);
    EXPECT_EQ(buffer.blocks(), 1u);
    EXPECT_EQ(buffer.data(), firstStorage);
    const Bytes before = bufferBytes(buffer);

    // Byte 16,385 needs a second block. The storage may move now, so the old content is compared
    // instead of the address.
    ASSERT_TRUE(buffer.append("\xEE", 1));
    EXPECT_EQ(buffer.size(), 16385u);
    EXPECT_EQ(buffer.capacity(), 32768u);
    const Bytes after = bufferBytes(buffer);
    EXPECT_EQ(Bytes(after.begin(), after.begin() + 16384), before);
    EXPECT_EQ(after.back(), 0xEE);
}

// One request for room: the size in use, the extra bytes asked for, whether that must succeed, and
// the block count expected afterwards.
struct GrowCase
{
    const char *name;
    friend void PrintTo(const GrowCase &c, std::ostream *os) { *os << c.name; }
    uint32_t size; // bytes in use before
    uint32_t n;
    bool ok;
    uint32_t blocks; // after
};

class PacketBufferGrow : public ::testing::TestWithParam<GrowCase>
{
};

TEST_P(PacketBufferGrow, TakesExactlyTheBlocksNeeded)
{
    const GrowCase &c = GetParam();
    PacketBuffer buffer;
    ASSERT_TRUE(buffer.resize(c.size, 0x5A));
    const uint32_t blocksBefore = buffer.blocks();
    const uint8_t *storageBefore = buffer.data();

    // grow() only makes room: the size in use stays the same whether the request succeeds or is
    // refused.
    EXPECT_EQ(buffer.grow(c.n), c.ok);
    EXPECT_EQ(buffer.blocks(), c.blocks);
    EXPECT_EQ(buffer.size(), c.size);
    // The address must hold when the request was refused or the free space was enough. After a
    // real growth either address is acceptable, so nothing is checked then.
    if (!c.ok || c.blocks == blocksBefore) {
        EXPECT_EQ(buffer.data(), storageBefore);
    }
    EXPECT_EQ(bufferBytes(buffer), Bytes(c.size, 0x5A));
}

// With 100 bytes in use, 16,284 more fill the block exactly and 16,285 need a second one. The cap
// cases add up to one byte over the limit. With 10 bytes in use, adding the largest 32-bit number
// would wrap to 9, which would seem to fit in the first block.
INSTANTIATE_TEST_SUITE_P(
    Blocks, PacketBufferGrow,
    ::testing::Values(GrowCase {"ZeroOnEmpty", 0, 0, true, 0}, GrowCase {"OneByte", 0, 1, true, 1},
                      GrowCase {"ExactlyOneBlock", 0, 16384, true, 1},
                      GrowCase {"OneBlockAndOneByte", 0, 16385, true, 2},
                      GrowCase {"FitsInFreeSpace", 100, 16284, true, 1},
                      GrowCase {"OneByteOverFreeSpace", 100, 16285, true, 2},
                      GrowCase {"FullBlockOneMore", 16384, 1, true, 2},
                      // Beyond 65,536 blocks (1 GiB): refused before any allocation.
                      GrowCase {"CapPlusOneOnEmpty", 0, kMaxCapacity + 1, false, 0},
                      GrowCase {"CapPlusOneAfterBlock", 16384, kMaxCapacity - 16384 + 1, false, 1},
                      GrowCase {"CapPlusOnePartBlock", 10, kMaxCapacity - 10 + 1, false, 1},
                      // 32-bit arithmetic would wrap here and report success.
                      GrowCase {"MaxUint32OnEmpty", 0, std::numeric_limits<uint32_t>::max(), false, 0},
                      GrowCase {"MaxUint32AfterBytes", 10, std::numeric_limits<uint32_t>::max(), false, 1},
                      GrowCase {"MaxUint32FullBlock", 16384, std::numeric_limits<uint32_t>::max(), false, 1}),
    [](const ::testing::TestParamInfo<GrowCase> &info) { return std::string(info.param.name); });

TEST(PacketBuffer, ResizeFillsNewBytesAndShrinksInPlace)
{
    PacketBuffer buffer;
    ASSERT_TRUE(buffer.append("abcdef", 6));
    // Growing from 6 to 9 leaves the first six bytes alone and writes the fill into the three new
    // ones.
    ASSERT_TRUE(buffer.resize(9, 0x2E));
    EXPECT_EQ(hex(bufferBytes(buffer)), "61 62 63 64 65 66 2E 2E 2E");

    const uint8_t *storage = buffer.data();
    // Shrinking keeps the block and its address, and the fill value has no effect because no byte
    // is added.
    ASSERT_TRUE(buffer.resize(2, 0xFF));
    EXPECT_EQ(hex(bufferBytes(buffer)), "61 62");
    EXPECT_EQ(buffer.data(), storage);
    EXPECT_EQ(buffer.blocks(), 1u);

    // Bytes that come back into use take the new fill, not what was there before.
    ASSERT_TRUE(buffer.resize(4, 0x00));
    EXPECT_EQ(hex(bufferBytes(buffer)), "61 62 00 00");
}

TEST(PacketBuffer, RefusedGrowthLeavesEverything)
{
    PacketBuffer buffer;
    ASSERT_TRUE(buffer.append("abc", 3));
    const uint8_t *storage = buffer.data();

    // For resize the argument is the new total size, for append it is the number of added bytes.
    // So the first call asks for one byte over the cap and the second for three over it.
    EXPECT_FALSE(buffer.resize(kMaxCapacity + 1, 0xFF));
    // The source is never read when growth is refused.
    EXPECT_FALSE(buffer.append("x", kMaxCapacity));

    EXPECT_EQ(buffer.data(), storage);
    EXPECT_EQ(buffer.blocks(), 1u);
    EXPECT_EQ(hex(bufferBytes(buffer)), "61 62 63");
}

// Moving passes the same allocation on, so the address stays the same, and the source of the
// construction is left like a new buffer with a null pointer, size 0 and no blocks.
TEST(PacketBuffer, MoveHandsOverTheStorage)
{
    PacketBuffer first;
    ASSERT_TRUE(first.append("xyz", 3));
    const uint8_t *storage = first.data();

    PacketBuffer second(std::move(first));
    EXPECT_EQ(second.data(), storage);
    EXPECT_EQ(hex(bufferBytes(second)), "78 79 7A");
    EXPECT_EQ(first.data(), nullptr);
    EXPECT_EQ(first.size(), 0u);
    EXPECT_EQ(first.blocks(), 0u);

    PacketBuffer third;
    // The target gets a block of its own first, so the move assignment has to replace existing
    // storage and not just fill an empty buffer.
    ASSERT_TRUE(third.append("q", 1));
    third = std::move(second);
    EXPECT_EQ(third.data(), storage);
    EXPECT_EQ(third.size(), 3u);
}

// ---- Packer ---------------------------------------------------------------------------------

TEST(Packer, ReserveStartsTheMessageAfterZeroBytes)
{
    PacketBuffer buffer;
    ASSERT_TRUE(buffer.append("0123456789", 10));
    // Ten bytes are already in the buffer and four are reserved, so the message starts at offset
    // 14.
    Packer packer(buffer, 4);
    EXPECT_EQ(packer.start(), 14u);
    EXPECT_EQ(buffer.size(), 14u);
    packer.pushUint16(0xBEEF);

    EXPECT_EQ(hex(bufferBytes(buffer)),
              "30 31 32 33 34 35 36 37 38 39 " // the 10 earlier bytes
              "00 00 00 00 " // reserved, zero
              "EF BE"); // the message
    // The message pointer is the buffer's current address plus the start offset, so it has to be
    // taken again after a push that may move the storage.
    EXPECT_EQ(packer.messageData(), buffer.data() + 14);
    EXPECT_EQ(hex(messageBytes(packer)), "EF BE");
}

// A new buffer on its own has a null data pointer, but a packer over it must give a non-null
// message pointer even though the message is empty.
TEST(Packer, NewPackerOverEmptyBufferHasAnEmptyMessage)
{
    PacketBuffer buffer;
    Packer packer(buffer);
    EXPECT_EQ(packer.start(), 0u);
    EXPECT_EQ(packer.messageSize(), 0u);
    EXPECT_NE(packer.messageData(), nullptr);
}

// The reserve is added to the bytes already present, so the sum of both fields decides whether the
// constructor must refuse.
struct ReserveOverflowCase
{
    const char *name;
    friend void PrintTo(const ReserveOverflowCase &c, std::ostream *os) { *os << c.name; }
    uint32_t existing;
    uint32_t reserve;
};

class PackerReserveOverflow : public ::testing::TestWithParam<ReserveOverflowCase>
{
};

TEST_P(PackerReserveOverflow, ThrowsAndLeavesTheBuffer)
{
    const ReserveOverflowCase &c = GetParam();
    PacketBuffer buffer;
    ASSERT_TRUE(buffer.resize(c.existing, 0x11));
    // The constructor itself throws, so no packer ever exists. The wording differs from the one
    // used for refused pushes, which tells the two paths apart.
    EXPECT_EQ(packError([&] { Packer packer(buffer, c.reserve); }), "resize buffer overflow");
    EXPECT_EQ(bufferBytes(buffer), Bytes(c.existing, 0x11));
}

// Ten bytes plus the cap less nine is one over the cap. In the last case ten plus the largest
// 32-bit number wraps to 9, below the ten bytes in use.
INSTANTIATE_TEST_SUITE_P(
    Reserve, PackerReserveOverflow,
    ::testing::Values(ReserveOverflowCase {"CapPlusOne", 0, kMaxCapacity + 1},
                      ReserveOverflowCase {"CapPlusOneWithBytes", 10, kMaxCapacity - 9},
                      // size + reserve wraps in 32 bits: must not shrink the buffer.
                      ReserveOverflowCase {"WrapsToBelowSize", 10, std::numeric_limits<uint32_t>::max()}),
    [](const ::testing::TestParamInfo<ReserveOverflowCase> &info) { return std::string(info.param.name); });

struct PushOverflowCase
{
    const char *name;
    friend void PrintTo(const PushOverflowCase &c, std::ostream *os) { *os << c.name; }
    std::function<void(Packer &)> push;
};

// Each case gets a packer that already holds data, so a refused push can be checked for leaving
// those bytes alone.
class PackerPushOverflow : public ::testing::TestWithParam<PushOverflowCase>
{
};

// Just two letters and a terminator back the views below, whose claimed lengths are far larger.
// That works only as long as the size is checked before the text is read.
const char16_t kWideSource[] = u"ab";

TEST_P(PackerPushOverflow, ThrowsAndKeepsEarlierBytes)
{
    PacketBuffer buffer;
    // Two reserved bytes and one pushed byte put three bytes in use, and the sizes in the cases
    // below count on that.
    Packer packer(buffer, 2);
    packer.pushUint8(0x7F);
    const uint8_t *storage = buffer.data();

    // The sizes below ask for more than 1 GiB; the source is never read, so a short one serves.
    EXPECT_EQ(packError([&] { GetParam().push(packer); }), "append buffer overflow");
    EXPECT_EQ(hex(bufferBytes(buffer)), "00 00 7F");
    EXPECT_EQ(buffer.data(), storage);
    EXPECT_EQ(buffer.blocks(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Cap, PackerPushOverflow,
    ::testing::Values(PushOverflowCase {"BytesOverCap",
                                        [](Packer &p) {
                                            // With three bytes in use, the cap less two comes to
                                            // exactly one byte over the limit.
                                            p.pushBytes("x", kMaxCapacity - 2);
                                        }},
                      PushOverflowCase {"BytesMaxUint32",
                                        [](Packer &p) {
                                            p.pushBytes("x", std::numeric_limits<uint32_t>::max());
                                        }},
                      // The count prefix fits, the text does not: nothing of the item is written.
                      PushOverflowCase {"WideOverCap",
                                        [](Packer &p) {
                                            // Half the cap in code units is the full cap in bytes,
                                            // so the four prefix bytes and the three bytes in use
                                            // push it over. A prefix written before the check
                                            // would remain in the buffer.
                                            p.pushWideString(
                                                std::u16string_view(kWideSource, kMaxCapacity / 2));
                                        }},
                      // 2 x units would wrap the 32-bit count to 0.
                      PushOverflowCase {"WideCountWrapsToZero",
                                        [](Packer &p) {
                                            p.pushWideString(
                                                std::u16string_view(kWideSource, size_t(1) << 31));
                                        }},
                      PushOverflowCase {"WideCountPlusPrefixWraps",
                                        [](Packer &p) {
                                            // Twice 0x7FFFFFFE is 0xFFFFFFFC, which still fits in
                                            // 32 bits. Adding the four prefix bytes then wraps to
                                            // 0, so the sum needs a wider type as well as the
                                            // product.
                                            p.pushWideString(std::u16string_view(kWideSource, 0x7FFFFFFEu));
                                        }}),
    [](const ::testing::TestParamInfo<PushOverflowCase> &info) { return std::string(info.param.name); });

// Catching by the base type shows that callers may handle packet errors in one place, and the cast
// confirms that the thrown object is still the more specific type.
TEST(PackError, IsAPacketErrorAndARuntimeError)
{
    PacketBuffer buffer;
    Packer packer(buffer);
    try {
        packer.pushBytes("x", std::numeric_limits<uint32_t>::max());
        // Reached only if the push did not throw; it fails the test and leaves the function.
        FAIL() << "no exception";
    } catch (const PacketError &error) {
        EXPECT_STREQ(error.what(), "append buffer overflow");
        EXPECT_NE(dynamic_cast<const PackError *>(&error), nullptr);
    }
    // The refused reserve in the constructor can be caught as a standard runtime error too.
    EXPECT_THROW(Packer(buffer, kMaxCapacity + 1), std::runtime_error);
}

// ---- Unpacker -------------------------------------------------------------------------------

TEST(Unpacker, ReadsWhatThePackerWrote)
{
    PacketBuffer buffer;
    Packer packer(buffer);
    // Nothing in the bytes tells one item type from another, so the reads below must follow
    // exactly this order.
    packer.pushUint8(0xFE)
        .pushUint16(0xBEEF)
        .pushUint32(0x200004B)
        .pushString("room")
        .pushWideString(u"\u8001\u5E08")
        .pushBytes("zz", 2);

    // The unpacker reads the packer's bytes in place, so the buffer must not be changed or
    // destroyed while it is in use.
    Unpacker unpacker(packer.messageData(), packer.messageSize());
    EXPECT_EQ(unpacker.popUint8(), 0xFE);
    EXPECT_EQ(unpacker.popUint16(), 0xBEEF);
    EXPECT_EQ(unpacker.popUint32(), 0x200004Bu);
    EXPECT_EQ(unpacker.popString(), "room");
    EXPECT_EQ(unpacker.popWideString(), u"\u8001\u5E08");
    EXPECT_EQ(unpacker.popBytes(2), "zz");
    EXPECT_EQ(unpacker.remaining(), 0u);
    // Once the input is used up, reads throw nothing and give 0 or an empty string.
    EXPECT_EQ(unpacker.popUint32(), 0u);
    EXPECT_EQ(unpacker.popString(), "");
}

TEST(Unpacker, StreamExtractionChains)
{
    const Bytes bytes = {
        0x02, 0x00, 0x6F, 0x6B, // "ok"
        0x02, 0x00, 0x00, 0x00, 0x41, 0x00, // u"A"
        0x01, 0x00, 0x21, // "!"
    };
    // The variables start with other text, so an extraction that left its target alone would be
    // noticed.
    std::string first = "old";
    std::u16string wide = u"old";
    std::string last;
    Unpacker unpacker(bytes.data(), uint32_t(bytes.size()));
    // The target's type picks the format: std::string reads a 16-bit count and std::u16string a
    // 32-bit one.
    unpacker >> first >> wide >> last;
    EXPECT_EQ(first, "ok");
    EXPECT_EQ(wide, u"A");
    EXPECT_EQ(last, "!");
    // Past the end the variable is still assigned: an empty string.
    unpacker >> first;
    EXPECT_EQ(first, "");
}

// Reads past what the bytes hold: each read gives 0 or empty and consumes only what the rules
// allow. Every step names the read, its result and what remains after it.
enum class Read { U8, U16, U32, Str, Wide, Bytes };

// The result is kept as text so that integers, strings and raw bytes fit in one table. The byte
// count comes last with a default, because only raw reads need it.
struct ReadStep
{
    Read read;
    std::string result; // integers in decimal, strings quoted (wide ones ASCII here)
    uint32_t remainingAfter;
    uint32_t byteCount = 0; // for Read::Bytes
};

// The length is held apart from the bytes so that a null pointer can come with a non-zero length,
// which must still count as nothing to read.
struct ShortReadCase
{
    const char *name;
    std::optional<Bytes> bytes; // none: a null pointer
    uint32_t length;
    uint32_t remainingAtStart;
    std::vector<ReadStep> steps;

    friend void PrintTo(const ShortReadCase &c, std::ostream *os) { *os << c.name; }
};

// The quotes keep an empty string visible and distinct from a number, since "0" in quotes is text
// and a bare 0 is an integer.
std::string inQuotes(std::string_view text)
{
    return '"' + std::string(text) + '"';
}

// Performs the one read that the step names and returns its result in the table's text form.
std::string runRead(Unpacker &unpacker, const ReadStep &step)
{
    switch (step.read) {
    case Read::U8:
        return std::to_string(unpacker.popUint8());
    case Read::U16:
        return std::to_string(unpacker.popUint16());
    case Read::U32:
        return std::to_string(unpacker.popUint32());
    case Read::Str:
        return inQuotes(unpacker.popString());
    case Read::Wide: {
        const std::u16string wide = unpacker.popWideString();
        // Each code unit is narrowed to one char, which keeps the text intact only for ASCII, so
        // the table must stay with such characters.
        return inQuotes(std::string(wide.begin(), wide.end()));
    }
    case Read::Bytes:
        return inQuotes(unpacker.popBytes(step.byteCount));
    }
    // The switch returns for each enumerator, so this is reached only with a value outside the
    // enum.
    return {};
}

// A short integer read consumes nothing: with three bytes left the 32-bit read gives 0, then 34 12
// still reads as 4660 and 0x99 as 153. Strings differ: the count is consumed even when the text is
// missing, so a claim of 5 bytes with 2 present leaves those 2 for the next read. An oversized
// wide count likewise uses up its four bytes, and the next two read as 97.
const ShortReadCase kShortReadCases[] = {
    {"ShortIntegerConsumesNothing",
     Bytes {0x34, 0x12, 0x99},
     3,
     3,
     {{Read::U32, "0", 3},
      {Read::U16, "4660", 1},
      {Read::U16, "0", 1},
      {Read::U8, "153", 0},
      {Read::U8, "0", 0}}},
    {"StringLongerThanTheRestKeepsItsPrefixConsumed",
     Bytes {0x05, 0x00, 0x41, 0x42}, // claims 5 bytes, 2 follow
     4,
     4,
     {{Read::Str, "\"\"", 2}, {Read::Bytes, "\"AB\"", 0, 2}}},
    {"WideStringDropsAnOddLastByte",
     Bytes {
         0x05, 0x00, 0x00, 0x00, // byte count 5
         0x61, 0x00, 0x62, 0x00, // 'a', 'b'
         0x63, // half a code unit: consumed and dropped
     },
     9,
     9,
     {{Read::Wide, "\"ab\"", 0}}},
    {"HugeWideCountReadsNothingMore",
     Bytes {0xFF, 0xFF, 0xFF, 0xFF, 0x61, 0x00},
     6,
     6,
     {{Read::Wide, "\"\"", 2}, {Read::U16, "97", 0}}},
    {"NullBytesReadAsEmpty",
     std::nullopt,
     100,
     0,
     {{Read::U32, "0", 0}, {Read::Str, "\"\"", 0}, {Read::Bytes, "\"\"", 0, 1}}},
};

class UnpackerShortRead : public ::testing::TestWithParam<ShortReadCase>
{
};

TEST_P(UnpackerShortRead, GivesZeroOrEmptyAndConsumesByTheRules)
{
    const ShortReadCase &c = GetParam();
    // This block has to live through the whole loop, because the unpacker reads from it directly.
    // Without bytes it is a null pointer.
    const auto copy = c.bytes ? exactCopy(*c.bytes) : nullptr;
    Unpacker unpacker(copy.get(), c.length);
    EXPECT_EQ(unpacker.remaining(), c.remainingAtStart);
    // The steps share one unpacker, so each starts where the one before it stopped and their order
    // matters.
    for (size_t i = 0; i < c.steps.size(); ++i) {
        SCOPED_TRACE("read " + std::to_string(i));
        const ReadStep &step = c.steps[i];
        EXPECT_EQ(runRead(unpacker, step), step.result);
        EXPECT_EQ(unpacker.remaining(), step.remainingAfter);
        if (copy) {
            // The cursor must sit at the start plus what has been consumed, which is the length
            // less what remains. The null case is left out, since it has no start to count from.
            EXPECT_EQ(unpacker.cursor(), copy.get() + (c.length - step.remainingAfter));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, UnpackerShortRead, ::testing::ValuesIn(kShortReadCases),
                         [](const ::testing::TestParamInfo<ShortReadCase> &info) { return info.param.name; });

TEST(Unpacker, PopBytesIsAViewIntoTheCallersBytes)
{
    const Bytes bytes = {0x10, 0x20, 0x30};
    Unpacker unpacker(bytes.data(), 3);

    // A read of zero bytes succeeds with a non-null empty view and does not move the cursor.
    const std::string_view none = unpacker.popBytes(0);
    EXPECT_EQ(none.size(), 0u);
    EXPECT_NE(none.data(), nullptr);
    EXPECT_EQ(unpacker.remaining(), 3u);

    // Four bytes are asked for and three are there: the result is empty and nothing is consumed,
    // not even the part that was available.
    EXPECT_EQ(unpacker.popBytes(4).size(), 0u);
    EXPECT_EQ(unpacker.remaining(), 3u);

    const std::string_view two = unpacker.popBytes(2);
    // Equal addresses show that the bytes were not copied, so the view is valid only as long as
    // the caller's bytes are. Both sides are cast because their pointer types differ.
    EXPECT_EQ(static_cast<const void *>(two.data()), static_cast<const void *>(bytes.data()));
    EXPECT_EQ(two.size(), 2u);
    // A failed larger read leaves room for a smaller one.
    EXPECT_EQ(unpacker.popBytes(2).size(), 0u);
    // The failed read before this consumed nothing, so the last byte, at offset 2, is still
    // available.
    EXPECT_EQ(static_cast<const void *>(unpacker.popBytes(1).data()),
              static_cast<const void *>(bytes.data() + 2));
}

// Every prefix of a message: the items before the cut read back exactly, the item that the
// cut splits reads as 0 or empty and consumes only what the rules allow, and nothing is read
// past the cut (the bytes sit in a heap block of exactly that size).
TEST(Unpacker, InputCutShortAtEveryBoundary)
{
    enum Kind { U8, U16, U32, Str, Wide };
    // Only the field that matches the kind is used: the value for integers, and one of the two
    // texts for strings.
    struct Item
    {
        Kind kind;
        uint32_t value;
        std::string text;
        std::u16string wide;
    };
    const std::vector<Item> items = {
        {U8, 0xA5, {}, {}},        {U16, 0xBEEF, {}, {}}, {U32, 0x200004B, {}, {}}, {Str, 0, "hello", {}},
        {Wide, 0, {}, u"\u4E2Dx"}, {Str, 0, "", {}},      {Wide, 0, {}, u""},       {U32, 0xFFFFFFFF, {}, {}},
    };
    PacketBuffer buffer;
    Packer packer(buffer);
    // Fills up as the items are packed. Their sizes of 1, 2, 4, 7, 8, 2, 4 and 4 bytes give the
    // ends 1, 3, 7, 14, 22, 24, 28 and 32.
    std::vector<uint32_t> ends; // offset after each item
    for (const Item &item : items) {
        switch (item.kind) {
        case U8:
            packer.pushUint8(static_cast<uint8_t>(item.value));
            break;
        case U16:
            packer.pushUint16(static_cast<uint16_t>(item.value));
            break;
        case U32:
            packer.pushUint32(item.value);
            break;
        case Str:
            packer.pushString(item.text);
            break;
        case Wide:
            packer.pushWideString(item.wide);
            break;
        }
        ends.push_back(packer.messageSize());
    }
    const Bytes message = messageBytes(packer);

    // Both ends are included: cut 0 gives no input at all, and the last pass uses the whole
    // message, where every item must read back.
    for (uint32_t cut = 0; cut <= message.size(); ++cut) {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        const auto bytes = exactCopy(Bytes(message.begin(), message.begin() + cut));
        Unpacker unpacker(bytes.get(), cut);
        uint32_t offset = 0;
        for (size_t i = 0; i < items.size(); ++i) {
            const Item &item = items[i];
            // An item is whole when its end lies at or before the cut. With a cut at 14 "hello" is
            // still whole, with one at 13 it is not.
            const bool whole = ends[i] <= cut;
            const uint32_t before = unpacker.remaining();
            // Confirms that the items before this one consumed exactly their packed size, so a
            // later mismatch cannot come from an earlier read.
            ASSERT_EQ(before, cut - offset);
            switch (item.kind) {
            case U8:
                EXPECT_EQ(unpacker.popUint8(), whole ? item.value : 0u);
                break;
            case U16:
                EXPECT_EQ(unpacker.popUint16(), whole ? item.value : 0u);
                break;
            case U32:
                EXPECT_EQ(unpacker.popUint32(), whole ? item.value : 0u);
                break;
            case Str:
                EXPECT_EQ(unpacker.popString(), whole ? item.text : std::string());
                break;
            case Wide:
                EXPECT_EQ(unpacker.popWideString(), whole ? item.wide : std::u16string());
                break;
            }
            if (whole) {
                // The next item starts where this one ended.
                offset = ends[i];
                continue;
            }
            // A split string keeps its length prefix consumed when the prefix itself is whole.
            const uint32_t prefix = item.kind == Str ? 2 : item.kind == Wide ? 4 : 0;
            // "hello" starts at offset 7. A cut at 10 leaves three bytes, so its two-byte count is
            // consumed and one byte remains; a cut at 8 leaves one byte, too few for the count,
            // and nothing is consumed. Integers have no prefix and therefore consume nothing when
            // split.
            const uint32_t expectedConsumed = before >= prefix ? prefix : 0;
            EXPECT_EQ(before - unpacker.remaining(), expectedConsumed);
            // After a split item the cursor no longer matches the packed layout, so the items
            // behind it cannot be checked against their offsets.
            break;
        }
    }
}

// ---- Marshallable ---------------------------------------------------------------------------

namespace {

// Two 16-bit fields without any header. Reading must follow the order of writing, because the
// bytes do not say which field they belong to. It leaves trace() alone, so the base text can be
// tested through it.
struct Point : Marshallable
{
    uint16_t x = 0;
    uint16_t y = 0;
    void marshal(Packer &p) const override { p.pushUint16(x).pushUint16(y); }
    void unmarshal(Unpacker &u) override
    {
        x = u.popUint16();
        y = u.popUint16();
    }
};

// Holds another record between its own fields, to show how nested records are packed.
struct Placement : Marshallable
{
    uint32_t window = 0;
    Point origin;
    std::u16string title;
    void marshal(Packer &p) const override
    {
        p.pushUint32(window);
        // The inner record writes to the same packer, so its bytes land between the window and the
        // title, with no count or marker around them.
        origin.marshal(p);
        p.pushWideString(title);
    }
    void unmarshal(Unpacker &u) override
    {
        window = u.popUint32();
        // The inner record takes exactly its four bytes from the shared unpacker. Reading more or
        // fewer would shift the title that follows.
        origin.unmarshal(u);
        title = u.popWideString();
    }
    // Returns the given stream, as the base version does, so that output can be chained after it.
    std::ostream &trace(std::ostream &os) const override { return os << "Placement " << window; }
};

} // namespace

TEST(Marshallable, InnerRecordTravelsAtItsPlace)
{
    Placement out;
    out.window = 0x80003;
    out.origin.x = 10;
    // The two bytes differ, so a swapped byte order would be noticed: 0x0102 goes out as 02 01.
    out.origin.y = 0x0102;
    out.title = u"v";

    PacketBuffer buffer;
    Packer packer(buffer);
    out.marshal(packer);
    EXPECT_EQ(hex(messageBytes(packer)),
              "03 00 08 00 " // window
              "0A 00 02 01 " // origin x, y
              "02 00 00 00 76 00");

    // A fresh record starts with zeros and an empty title, so the values compared below can come
    // only from the bytes.
    Placement in;
    Unpacker unpacker(packer.messageData(), packer.messageSize());
    in.unmarshal(unpacker);
    EXPECT_EQ(in.window, out.window);
    EXPECT_EQ(in.origin.x, 10);
    EXPECT_EQ(in.origin.y, 0x0102);
    EXPECT_EQ(in.title, u"v");
    // Nothing left over shows that reading consumed as many bytes as writing produced, 14 in this
    // case: 4 for the window, 4 for the point and 6 for the title.
    EXPECT_EQ(unpacker.remaining(), 0u);
}

TEST(Marshallable, TraceWritesTheBaseTextUnlessOverridden)
{
    std::ostringstream base;
    const Point point;
    // The returned reference must be the very stream that was passed in.
    EXPECT_EQ(&point.trace(base), &base);
    // The text is compared character for character, so any change to its wording in the base class
    // fails here.
    EXPECT_EQ(base.str(), "trace Marshallable [ not immplement ]");

    std::ostringstream own;
    Placement placement;
    placement.window = 7;
    // The call goes through a base reference, so it reaches the derived version only by virtual
    // dispatch.
    static_cast<const Marshallable &>(placement).trace(own);
    EXPECT_EQ(own.str(), "Placement 7");
}
