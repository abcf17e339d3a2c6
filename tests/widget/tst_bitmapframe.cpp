// LcBitmapFrame: which frames are refused and why, the pixels of accepted ones, reads that
// stay inside the caller's bytes, and the fill geometry and quality of scaling.
#include "widget/lcbitmapframe.h"

#include "tst_bitmapframe_support.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

using lctest::DibLayout;
using lctest::GuardedBytes;
using Check = LcBitmapFrame::Check;

namespace {

std::string checkName(Check check)
{
    switch (check) {
    case Check::Accepted:
        return "Accepted";
    case Check::NoHeader:
        return "NoHeader";
    case Check::HeaderTooShort:
        return "HeaderTooShort";
    case Check::BadWidth:
        return "BadWidth";
    case Check::BadHeight:
        return "BadHeight";
    case Check::TooLarge:
        return "TooLarge";
    case Check::BadBitCount:
        return "BadBitCount";
    case Check::BadCompression:
        return "BadCompression";
    case Check::BadMasks:
        return "BadMasks";
    case Check::NoBits:
        return "NoBits";
    case Check::TooFewBytes:
        return "TooFewBytes";
    }
    return "?";
}

struct CheckCase
{
    const char *name;
    DibLayout layout;
    size_t length; // the byte count the caller claims
    Check expected;
    size_t stride = 0; // of an accepted frame
    size_t infoSize = SIZE_MAX; // SIZE_MAX: as the frame needs
};

DibLayout dib(int32_t width, int32_t height, uint16_t bits = 32, uint32_t compression = 0)
{
    DibLayout s;
    s.width = width;
    s.height = height;
    s.bitCount = bits;
    s.compression = compression;
    return s;
}

DibLayout withHeaderSize(DibLayout s, uint32_t size)
{
    s.headerSize = size;
    return s;
}

DibLayout withMasks(DibLayout s, uint32_t red, uint32_t green, uint32_t blue)
{
    s.masks[0] = red;
    s.masks[1] = green;
    s.masks[2] = blue;
    return s;
}

} // namespace

// Only the header is read by the check, so the claimed byte count may exceed the bytes that
// exist; a one-byte buffer stands for the bits.
TEST(LcBitmapFrameCheck, RefusesEveryFrameOutsideTheLimitsAndNamesWhy)
{
    const CheckCase cases[] = {
        {"32-bit bottom-up, exact byte count", dib(4, 3), 48, Check::Accepted, 16},
        {"32-bit top-down", dib(4, -3), 48, Check::Accepted, 16},
        {"32-bit one byte short", dib(4, 3), 47, Check::TooFewBytes},
        {"24-bit rows padded to 4 bytes", dib(3, 2, 24), 24, Check::Accepted, 12},
        {"24-bit bytes enough only without padding", dib(3, 2, 24), 23, Check::TooFewBytes},
        {"24-bit top-down, width 1", dib(1, -5, 24), 20, Check::Accepted, 4},
        {"bit fields with the standard masks", dib(2, 2, 32, 3), 16, Check::Accepted, 8},
        {"bit fields with red and blue swapped", withMasks(dib(2, 2, 32, 3), 0xff, 0xff00, 0xff0000), 16,
         Check::BadMasks},
        {"bit fields with a 5-6-5 layout", withMasks(dib(2, 2, 32, 3), 0xf800, 0x7e0, 0x1f), 16,
         Check::BadMasks},
        {"bit fields at 24 bits", dib(2, 2, 24, 3), 16, Check::BadCompression},
        {"bit fields without room for the masks", dib(2, 2, 32, 3), 16, Check::HeaderTooShort, 0, 40},
        {"run-length compression", dib(2, 2, 32, 1), 16, Check::BadCompression},
        {"JPEG compression", dib(2, 2, 32, 4), 16, Check::BadCompression},
        {"header size 39", withHeaderSize(dib(2, 2), 39), 16, Check::HeaderTooShort},
        {"header size 0", withHeaderSize(dib(2, 2), 0), 16, Check::HeaderTooShort},
        {"a 124-byte header", withHeaderSize(dib(2, 2), 124), 16, Check::Accepted, 8},
        {"fewer than 40 header bytes readable", dib(2, 2), 16, Check::HeaderTooShort, 0, 39},
        {"zero width", dib(0, 2), 16, Check::BadWidth},
        {"negative width", dib(-2, 2), 16, Check::BadWidth},
        {"zero height", dib(2, 0), 16, Check::BadHeight},
        {"8 bits per pixel", dib(2, 2, 8), 16, Check::BadBitCount},
        {"16 bits per pixel", dib(2, 2, 16), 16, Check::BadBitCount},
        {"width 16385", dib(16385, 1), SIZE_MAX, Check::TooLarge},
        {"height 16385", dib(1, 16385), SIZE_MAX, Check::TooLarge},
        {"height -16385", dib(1, -16385), SIZE_MAX, Check::TooLarge},
        {"height INT32_MIN", dib(1, INT32_MIN), SIZE_MAX, Check::TooLarge},
        // 65536 * 4 * 65536 is 2^34: a 32-bit product wraps to 0 and would pass a zero length.
        {"65536 x 65536 x 32 bits", dib(65536, 65536), 0, Check::TooLarge},
        {"65536 x 65536 x 32 bits with any length", dib(65536, 65536), SIZE_MAX, Check::TooLarge},
        {"16384 x 16384 x 32 bits, the largest", dib(16384, 16384), size_t(1) << 30, Check::Accepted, 65536},
        {"16384 x -16384 x 24 bits one byte short", dib(16384, -16384, 24), 805306367, Check::TooFewBytes},
    };
    const uint8_t oneByte = 0;
    for (const CheckCase &c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> header = lctest::dibHeader(c.layout);
        const size_t infoSize
            = c.infoSize == SIZE_MAX ? LcBitmapFrame::headerBytesUsed(header.data()) : c.infoSize;
        LcBitmapFrame frame;
        EXPECT_EQ(checkName(frame.reset(&oneByte, c.length, header.data(), infoSize)), checkName(c.expected));
        EXPECT_EQ(frame.isValid(), c.expected == Check::Accepted);
        if (c.expected == Check::Accepted) {
            EXPECT_EQ(frame.stride(), c.stride);
            EXPECT_EQ(frame.size(), QSize(c.layout.width, std::abs(c.layout.height)));
            EXPECT_EQ(frame.isBottomUp(), c.layout.height > 0);
            EXPECT_EQ(frame.bitCount(), c.layout.bitCount);
        } else {
            EXPECT_EQ(frame.size(), QSize(0, 0));
        }
    }
}

TEST(LcBitmapFrameCheck, RefusesMissingPointers)
{
    const std::vector<uint8_t> header = lctest::dibHeader(dib(2, 2));
    const uint8_t bits[16] = {};
    LcBitmapFrame frame;
    EXPECT_EQ(checkName(frame.reset(bits, sizeof bits, nullptr, 40)), "NoHeader");
    EXPECT_EQ(checkName(frame.reset(nullptr, sizeof bits, header.data(), 40)), "NoBits");
    EXPECT_EQ(LcBitmapFrame::headerBytesUsed(nullptr), 0u);
    // A refusal also forgets a frame accepted before.
    ASSERT_EQ(checkName(frame.reset(bits, sizeof bits, header.data(), 40)), "Accepted");
    EXPECT_EQ(checkName(frame.reset(bits, sizeof bits - 1, header.data(), 40)), "TooFewBytes");
    EXPECT_FALSE(frame.isValid());
    QImage image;
    EXPECT_FALSE(frame.convertInto(&image));
    EXPECT_TRUE(image.isNull());
}

// Pixels written out by hand: B, G, R(, X) in memory; bottom-up frames store the bottom row
// first; the fourth byte and the row padding must not leak into the picture.
TEST(LcBitmapFrameConvert, GivesTheFramesPixelsTopRowFirstAndOpaque)
{
    struct Case
    {
        const char *name;
        DibLayout layout;
        std::vector<uint8_t> bits;
        std::vector<QRgb> expected; // rows from the top
    };
    const Case cases[] = {
        {"32-bit bottom-up",
         dib(2, 2),
         {
             0x01, 0x02, 0x03, 0x00, 0x11, 0x12, 0x13, 0x7f, // bottom row
             0x21, 0x22, 0x23, 0xff, 0x31, 0x32, 0x33, 0x80, // top row
         },
         {0xff232221, 0xff333231, 0xff030201, 0xff131211}},
        {"32-bit top-down",
         dib(2, -2),
         {
             0x01, 0x02, 0x03, 0x00, 0x11, 0x12, 0x13, 0x7f, // top row
             0x21, 0x22, 0x23, 0xff, 0x31, 0x32, 0x33, 0x80, // bottom row
         },
         {0xff030201, 0xff131211, 0xff232221, 0xff333231}},
        {"32-bit bit fields",
         dib(1, 2, 32, 3),
         {0xaa, 0xbb, 0xcc, 0x00, 0x10, 0x20, 0x30, 0x00},
         {0xff302010, 0xffccbbaa}},
        {"24-bit bottom-up with 3 padding bytes a row",
         dib(3, 2, 24),
         {
             0x01, 0x02, 0x03, 0x11, 0x12, 0x13, 0x21, 0x22, 0x23, 0xee, 0xee, 0xee, // bottom
             0x31, 0x32, 0x33, 0x41, 0x42, 0x43, 0x51, 0x52, 0x53, 0xee, 0xee, 0xee, // top
         },
         {0xff333231, 0xff434241, 0xff535251, 0xff030201, 0xff131211, 0xff232221}},
        {"24-bit top-down, 1 padding byte a row",
         dib(1, -2, 24),
         {0x0a, 0x0b, 0x0c, 0xee, 0x1a, 0x1b, 0x1c, 0xee},
         {0xff0c0b0a, 0xff1c1b1a}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> header = lctest::dibHeader(c.layout);
        LcBitmapFrame frame;
        ASSERT_EQ(checkName(frame.reset(c.bits.data(), c.bits.size(), header.data(),
                                        LcBitmapFrame::headerBytesUsed(header.data()))),
                  "Accepted");
        QImage image;
        ASSERT_TRUE(frame.convertInto(&image));
        ASSERT_EQ(image.format(), QImage::Format_RGB32);
        ASSERT_EQ(image.size(), QSize(c.layout.width, std::abs(c.layout.height)));
        std::vector<QRgb> actual;
        for (int y = 0; y < image.height(); ++y) {
            const auto *row = reinterpret_cast<const QRgb *>(image.constScanLine(y));
            actual.insert(actual.end(), row, row + image.width());
        }
        EXPECT_EQ(actual, c.expected);
    }
}

TEST(LcBitmapFrameConvert, ReusesTheImageBufferOnlyWhenItIsUnshared)
{
    const DibLayout s = dib(64, 48);
    const std::vector<uint8_t> header = lctest::dibHeader(s);
    const std::vector<uint8_t> bits = lctest::dibBits(lctest::testScene(64, 48), s);
    LcBitmapFrame frame;
    ASSERT_EQ(checkName(frame.reset(bits.data(), bits.size(), header.data(), 40)), "Accepted");
    QImage image;
    ASSERT_TRUE(frame.convertInto(&image));
    const uchar *buffer = image.constBits();
    ASSERT_TRUE(frame.convertInto(&image));
    EXPECT_EQ(image.constBits(), buffer) << "a steady frame size must not allocate";

    const QImage held = image; // someone still holds the last frame
    ASSERT_TRUE(frame.convertInto(&image));
    EXPECT_NE(image.constBits(), held.constBits());
    EXPECT_EQ(held, lctest::referenceConversion(bits.data(), s)) << "a held frame must not change";
}

// Every read the conversion and the scaling make is checked by the hardware: the bits and the
// header end exactly before an inaccessible page, and both are read-only.
TEST(LcBitmapFrameBounds, ReadsStayInsideTheCallersBytes)
{
    struct Case
    {
        const char *name;
        DibLayout layout;
        QSize area;
    };
    const Case cases[] = {
        {"640x360 bottom-up down to 240x220", dib(640, 360), {240, 220}},
        {"1280x720 halved exactly", dib(1280, 720), {640, 360}},
        {"640x480 quartered", dib(640, 480), {160, 120}},
        {"32x24 up to 240x180", dib(32, 24), {240, 180}},
        {"33x17 top-down, odd sizes both ways", dib(33, -17), {50, 100}},
        {"1x1 up to 240x220", dib(1, 1), {240, 220}},
        {"1x300 column, band cut from a tall result", dib(1, 300), {240, 220}},
        {"300x1 row", dib(300, 1), {240, 220}},
        {"24-bit 641x361 down to 240x220", dib(641, 361, 24), {240, 220}},
        {"24-bit 7x5 top-down up to 97x31", dib(7, -5, 24), {97, 31}},
        {"bit fields 320x240 down to 240x180", dib(320, 240, 32, 3), {240, 180}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> bits
            = lctest::dibBits(lctest::testScene(c.layout.width, std::abs(c.layout.height)), c.layout);
        const GuardedBytes guardedBits(bits);
        const GuardedBytes guardedHeader(lctest::dibHeader(c.layout));
        LcBitmapFrame frame;
        ASSERT_EQ(checkName(frame.reset(guardedBits.data(), guardedBits.size(), guardedHeader.data(),
                                        LcBitmapFrame::headerBytesUsed(guardedHeader.data()))),
                  "Accepted");
        QImage converted;
        ASSERT_TRUE(frame.convertInto(&converted));
        EXPECT_EQ(converted, lctest::referenceConversion(bits.data(), c.layout));

        const LcFillTarget target = LcBitmapFrame::fillTarget(frame.size(), c.area);
        QImage scaled, scratch;
        ASSERT_TRUE(frame.scaleInto(target, &scaled, &scratch));
        EXPECT_EQ(scaled.size(), target.kept.size());
    }
}

// A header that claims one row more than the bytes hold: without the byte count the
// conversion would read a whole row past the end.
TEST(LcBitmapFrameBounds, RefusesAHeaderClaimingMoreThanTheBytesHold)
{
    const DibLayout truth = dib(64, 32);
    const std::vector<uint8_t> bits = lctest::dibBits(lctest::testScene(64, 32), truth);
    const GuardedBytes guardedBits(bits);
    for (const DibLayout &claim : {dib(64, 33), dib(64, -33), dib(65, 32), dib(86, 32, 24)}) {
        SCOPED_TRACE(std::to_string(claim.width) + "x" + std::to_string(claim.height));
        const std::vector<uint8_t> header = lctest::dibHeader(claim);
        LcBitmapFrame frame;
        EXPECT_EQ(checkName(frame.reset(guardedBits.data(), guardedBits.size(), header.data(), 40)),
                  "TooFewBytes");
        QImage image, scratch;
        EXPECT_FALSE(frame.convertInto(&image));
        EXPECT_FALSE(frame.scaleInto(LcBitmapFrame::fillTarget({64, 33}, {30, 30}), &image, &scratch));
        EXPECT_TRUE(image.isNull());
    }
}

// The size Qt's KeepAspectRatioByExpanding gives, and the band kept of a result too large.
TEST(LcBitmapFrameFill, ExpandsToCoverTheAreaAndKeepsACentredBandOfHugeResults)
{
    struct Case
    {
        const char *name;
        QSize frame;
        QSize area;
        qint64 width;
        qint64 height;
        QRect kept;
    };
    const Case cases[] = {
        {"320x240 into 240x180: same aspect, exact fit", {320, 240}, {240, 180}, 240, 180, {0, 0, 240, 180}},
        {"640x360 into 240x220: 220 * 640 / 360 truncated",
         {640, 360},
         {240, 220},
         391,
         220,
         {0, 0, 391, 220}},
        {"1280x720 into 480x360", {1280, 720}, {480, 360}, 640, 360, {0, 0, 640, 360}},
        {"360x640 into 240x220: taller than wide", {360, 640}, {240, 220}, 240, 426, {0, 0, 240, 426}},
        {"100x100 into 240x180: up", {100, 100}, {240, 180}, 240, 240, {0, 0, 240, 240}},
        // 240 * 16384 rows would be 3.7 GB; the band a centred drawing shows is kept.
        {"1x16384 into 240x220", {1, 16384}, {240, 220}, 240, 3932160, {0, 1957888, 240, 16384}},
        {"16384x1 into 240x220", {16384, 1}, {240, 220}, 3604480, 220, {1794048, 0, 16384, 220}},
        // An odd whole side around an even band: the band's centre rounds as the whole's does.
        {"1x16383 into 241x220", {1, 16383}, {241, 220}, 241, 3948303, {0, 1965960, 241, 16384}},
        {"16384x2 into 20000x3: the area is wider than the limit",
         {16384, 2},
         {20000, 3},
         24576,
         3,
         {2288, 0, 20000, 3}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const LcFillTarget target = LcBitmapFrame::fillTarget(c.frame, c.area);
        EXPECT_EQ(target.width, c.width);
        EXPECT_EQ(target.height, c.height);
        EXPECT_EQ(target.kept, c.kept);
        if (c.width < LcBitmapFrame::kMaxSide && c.height < LcBitmapFrame::kMaxSide) {
            EXPECT_EQ(QSize(int(c.width), int(c.height)),
                      c.frame.scaled(c.area, Qt::KeepAspectRatioByExpanding));
        }
        // The centre of the band is the centre of the whole result, by the integer rule.
        EXPECT_EQ((c.width - 1) / 2 - c.kept.x(), (c.kept.width() - 1) / 2);
        EXPECT_EQ((c.height - 1) / 2 - c.kept.y(), (c.kept.height() - 1) / 2);
    }
    EXPECT_FALSE(LcBitmapFrame::fillTarget({640, 360}, {0, 220}).isValid());
    EXPECT_FALSE(LcBitmapFrame::fillTarget({0, 360}, {240, 220}).isValid());
}

// The scale from the bits against Qt's own smooth scaling of the same picture. A shrink
// averages areas as Qt does and differs only by rounding; an enlargement interpolates, so
// edges differ by a few levels. The limits sit far below a mirrored or channel-swapped result.
TEST(LcBitmapFrameScale, LooksLikeQtsSmoothScaling)
{
    struct Case
    {
        const char *name;
        DibLayout layout;
        QSize area;
        double meanLimit;
        int maxLimit;
    };
    const Case cases[] = {
        // Nearest pixel: mean 4.4, max 96.
        {"640x360 bottom-up into 240x220", dib(640, 360), {240, 220}, 1.0, 8},
        // Exactly halved, where any scaler agrees: this row catches orientation and channels.
        {"1280x720 top-down into 480x360", dib(1280, -720), {480, 360}, 1.0, 4},
        // Nearest pixel: mean 6.8, max 97.
        {"320x240 24-bit into 240x180", dib(320, 240, 24), {240, 180}, 1.0, 8},
        // Nearest pixel: mean 5.2, max 119.
        {"160x90 up into 320x240", dib(160, 90), {320, 240}, 4.0, 100},
        // Area averaging: odd widths that leave a pixel without a partner, and a shrink by
        // one pixel, where a row or column can carry an output pixel's whole weight.
        {"1001x563 top-down into 240x220", dib(1001, -563), {240, 220}, 1.0, 8},
        {"1000x600 into 999x599", dib(1000, 600), {999, 599}, 1.0, 8},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QImage scene = lctest::testScene(c.layout.width, std::abs(c.layout.height));
        const std::vector<uint8_t> header = lctest::dibHeader(c.layout);
        const std::vector<uint8_t> bits = lctest::dibBits(scene, c.layout);
        LcBitmapFrame frame;
        ASSERT_EQ(checkName(frame.reset(bits.data(), bits.size(), header.data(), 40)), "Accepted");
        const LcFillTarget target = LcBitmapFrame::fillTarget(frame.size(), c.area);
        QImage scaled, scratch;
        ASSERT_TRUE(frame.scaleInto(target, &scaled, &scratch));
        const QImage reference
            = scene.scaled(c.area, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
        ASSERT_EQ(scaled.size(), reference.size());
        const lctest::Difference d = lctest::difference(scaled, reference);
        EXPECT_LE(d.mean, c.meanLimit);
        EXPECT_LE(d.max, c.maxLimit);
        for (int y = 0; y < scaled.height(); ++y) {
            const auto *row = reinterpret_cast<const QRgb *>(scaled.constScanLine(y));
            for (int x = 0; x < scaled.width(); ++x)
                ASSERT_EQ(qAlpha(row[x]), 255) << x << "," << y;
        }

        // A stored image scaled again takes the same road.
        QImage rescaled;
        ASSERT_TRUE(
            LcBitmapFrame::scaleImage(lctest::referenceConversion(bits.data(), c.layout), target, &rescaled));
        EXPECT_EQ(rescaled, scaled);
    }
}
