/*
 * Draws a capture time into I420 frames as a machine-readable band, a moving square and a clock,
 * and reads the band back from BGRx or luma. The drawing and both readers share the cell layout
 * and stampBits, so a change to the cell order, the size limits or the check must be made on both
 * sides. The readers differ in how they measure lightness and in their threshold; readStampCells
 * does the rest. No state is kept between frames.
 */
#include "testpattern.h"

#include <QDateTime>

#include <algorithm>
#include <cstring>
#include <ctime>

namespace camlet::gst {

namespace {

constexpr std::uint8_t kLumaBlack = 16;
constexpr std::uint8_t kLumaWhite = 235;

// 32 bits of time, then 8 bits that check them.
quint64 stampBits(quint32 us)
{
    // The check is the XOR of the four time bytes and 0x5a: 0x01020304 gives 0x04 ^ 0x5a = 0x5e.
    // The constant makes an all-black band invalid, since time 0 needs check 0x5a; an all-white
    // band fails too.
    const quint32 check = ((us ^ (us >> 8) ^ (us >> 16) ^ (us >> 24)) & 0xff) ^ 0x5a;
    return (static_cast<quint64>(us) << 8) | check;
}

// 5 x 7 glyphs of the clock, one byte a row, the high five bits used.
const std::uint8_t kGlyphs[12][7] = {
    {0x70, 0x88, 0x98, 0xa8, 0xc8, 0x88, 0x70}, // 0
    {0x20, 0x60, 0x20, 0x20, 0x20, 0x20, 0x70}, // 1
    {0x70, 0x88, 0x08, 0x10, 0x20, 0x40, 0xf8}, // 2
    {0xf8, 0x10, 0x20, 0x10, 0x08, 0x88, 0x70}, // 3
    {0x10, 0x30, 0x50, 0x90, 0xf8, 0x10, 0x10}, // 4
    {0xf8, 0x80, 0xf0, 0x08, 0x08, 0x88, 0x70}, // 5
    {0x30, 0x40, 0x80, 0xf0, 0x88, 0x88, 0x70}, // 6
    {0xf8, 0x08, 0x10, 0x20, 0x40, 0x40, 0x40}, // 7
    {0x70, 0x88, 0x88, 0x70, 0x88, 0x88, 0x70}, // 8
    {0x70, 0x88, 0x88, 0x78, 0x08, 0x10, 0x60}, // 9
    {0x00, 0x60, 0x60, 0x00, 0x60, 0x60, 0x00}, // :
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x60, 0x60}, // .
};

// Nothing is clipped here: the caller keeps the rectangle inside the plane.
void fillRect(std::uint8_t *plane, int stride, int x, int y, int w, int h, std::uint8_t value)
{
    for (int row = y; row < y + h; ++row)
        std::memset(plane + static_cast<std::ptrdiff_t>(row) * stride + x, value, static_cast<size_t>(w));
}

} // namespace

// The value wraps about every 71.6 minutes. Signed differences of two stamps reach half of that,
// which is why times must lie within half an hour of each other.
quint32 stampClockUs()
{
    timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<quint32>(static_cast<quint64>(now.tv_sec) * 1000000u
                                + static_cast<quint64>(now.tv_nsec) / 1000u);
}

void drawTestPatternOverlay(std::uint8_t *y, int yStride, std::uint8_t *u, int uStride, std::uint8_t *v,
                            int vStride, int width, int height, quint32 captureUs, qint64 nearUs)
{
    // A width of 1280 gives cells of 32 pixels. Frames narrower than 80 or lower than 64 are left
    // untouched.
    const int cell = width / kStampCells;
    if (cell < 2 || height < 4 * kStampRows)
        return;
    const quint64 bits = stampBits(captureUs);
    for (int i = 0; i < kStampCells; ++i) {
        // The highest of the 40 bits goes into the leftmost cell, the order in which the reader
        // shifts them in.
        const bool one = (bits >> (kStampCells - 1 - i)) & 1;
        fillRect(y, yStride, i * cell, 0, cell, kStampRows, one ? kLumaWhite : kLumaBlack);
    }
    // Chroma planes have half the size both ways; 128 is neutral, so the colour bars do not tint
    // the cells.
    fillRect(u, uStride, 0, 0, cell * kStampCells / 2, kStampRows / 2, 128);
    fillRect(v, vStride, 0, 0, cell * kStampCells / 2, kStampRows / 2, 128);

    // The moving element: a white square crossing the lower half once every two seconds.
    const int side = std::max(8, height / 12) & ~1;
    const int travel = std::max(1, width - side);
    const int phase = static_cast<int>((captureUs / 1000u) % 2000u);
    // At 1280 x 720 the side is 60 and the travel 1220, so phase 500 gives 305, made even as 304.
    // Even positions and sizes let the chroma rectangle, at half of each, cover the same pixels.
    const int squareX = (travel * phase / 2000) & ~1;
    const int squareY = (height * 2 / 3) & ~1;
    if (squareY + side <= height) {
        fillRect(y, yStride, squareX, squareY, side, side, kLumaWhite);
        fillRect(u, uStride, squareX / 2, squareY / 2, side / 2, side / 2, 128);
        fillRect(v, vStride, squareX / 2, squareY / 2, side / 2, side / 2, 128);
    }

    // The clock: local time of the capture to the millisecond, white on a black box under the stamp.
    if (nearUs == 0) {
        timespec now {};
        clock_gettime(CLOCK_REALTIME, &now);
        nearUs = static_cast<qint64>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
    }
    const qint64 captureMs = stampRealTimeUs(captureUs, nearUs) / 1000;
    const QString text = QDateTime::fromMSecsSinceEpoch(captureMs).toString("HH:mm:ss.zzz");
    // At height 720 the scale is 6: a character takes 36 pixels, five columns and a blank one, and
    // the box for 12 characters is 444 x 54. When it does not fit, the clock is left out but the
    // stamp stays.
    const int scale = std::max(2, height / 120);
    const int glyphW = 6 * scale;
    const int boxX = 2 * scale, boxY = kStampRows + 2 * scale;
    const int boxW = glyphW * static_cast<int>(text.size()) + 2 * scale, boxH = 9 * scale;
    if (boxX + boxW > width || boxY + boxH > height)
        return;
    fillRect(y, yStride, boxX, boxY, boxW, boxH, kLumaBlack);
    fillRect(u, uStride, boxX / 2, boxY / 2, boxW / 2, boxH / 2, 128);
    fillRect(v, vStride, boxX / 2, boxY / 2, boxW / 2, boxH / 2, 128);
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        // digitValue gives -1 for a character that is not a digit, which is then skipped.
        const int glyph = c == ':' ? 10 : c == '.' ? 11 : c.digitValue();
        if (glyph < 0)
            continue;
        for (int row = 0; row < 7; ++row)
            for (int col = 0; col < 5; ++col)
                if (kGlyphs[glyph][row] & (0x80 >> col))
                    fillRect(y, yStride, boxX + scale + i * glyphW + col * scale, boxY + scale + row * scale,
                             scale, scale, kLumaWhite);
    }
}

namespace {

// Reads the 40 cells; lightOf(row, x) gives a pixel's lightness against threshold.
template<typename LightOf> std::optional<quint32> readStampCells(int width, LightOf lightOf, int threshold)
{
    const int cell = width / kStampCells;
    quint64 bits = 0;
    for (int i = 0; i < kStampCells; ++i) {
        // The middle of the cell, away from edges the encoder blurs.
        const int x0 = i * cell + cell / 4, x1 = i * cell + cell - cell / 4;
        int sum = 0, count = 0;
        for (int row = kStampRows / 4; row < kStampRows - kStampRows / 4; ++row)
            for (int x = x0; x < x1; ++x) {
                sum += lightOf(row, x);
                ++count;
            }
        // Comparing the sum with count times the threshold compares the average without a
        // division; a tie reads as black.
        bits = (bits << 1) | (sum > count * threshold ? 1u : 0u);
    }
    const auto us = static_cast<quint32>(bits >> 8);
    // Encoding the time again must give the same 40 bits. One misread cell is always caught, while
    // an arbitrary picture passes by chance about once in 256.
    if (stampBits(us) != bits)
        return std::nullopt;
    return us;
}

} // namespace

std::optional<quint32> readCaptureStamp(const std::uint8_t *bgrx, int stride, int width, int height)
{
    // The size limits match those of the drawing; the stride is in bytes, four to a pixel.
    if (!bgrx || width / kStampCells < 2 || height < 4 * kStampRows || stride < width * 4)
        return std::nullopt;
    return readStampCells(
        width,
        [=](int row, int x) {
            const std::uint8_t *p = bgrx + static_cast<std::ptrdiff_t>(row) * stride + x * 4;
            // Lightness is the sum of the three colour bytes, 0 to 765, hence a threshold of three
            // times 128; the fourth byte is ignored.
            return p[0] + p[1] + p[2];
        },
        3 * 128);
}

std::optional<quint32> readCaptureStampFromLuma(const std::uint8_t *y, int stride, int width, int height)
{
    if (!y || width / kStampCells < 2 || height < 4 * kStampRows || stride < width)
        return std::nullopt;
    // The threshold is midway between the two drawn levels: (16 + 235) / 2 = 125.
    return readStampCells(
        width, [=](int row, int x) { return int(y[static_cast<std::ptrdiff_t>(row) * stride + x]); },
        (kLumaBlack + kLumaWhite) / 2);
}

} // namespace camlet::gst
