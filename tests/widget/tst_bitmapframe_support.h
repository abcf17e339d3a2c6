// Video frames built byte by byte for the frame and canvas tests: DIB headers, pixel bits from
// a picture, a slow per-pixel reference conversion, and bytes that end at an inaccessible page.
#pragma once

#include <QImage>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace lctest {

struct DibLayout
{
    int32_t width = 0;
    int32_t height = 0; // positive: bottom-up rows
    uint16_t bitCount = 32;
    uint32_t compression = 0;
    uint32_t headerSize = 40;
    // Written after the first 40 bytes when compression is 3 (red, green, blue).
    uint32_t masks[3] = {0x00ff0000u, 0x0000ff00u, 0x000000ffu};
};

// The header as little-endian bytes: 40 bytes, then the masks for bit-field frames.
std::vector<uint8_t> dibHeader(const DibLayout &layout);
// Bytes of one row, padded to 4.
size_t dibStride(int width, int bitCount);
// The bits of image (at least the layout's size) laid out as the layout says; the fourth
// byte of 32-bit pixels and the row padding get filler values, which a conversion must ignore.
std::vector<uint8_t> dibBits(const QImage &image, const DibLayout &layout, uint8_t fourthByte = 0x5a,
                             uint8_t padding = 0xee);
// A pixel at a time, straight from the layout rules; the result is Format_RGB32.
QImage referenceConversion(const uint8_t *bits, const DibLayout &layout);

// A smooth picture that differs between left and right and between top and bottom, so a
// mirrored, shifted or channel-swapped result shows.
QImage testScene(int width, int height);
// Lines of fine black text on white, like a whiteboard or a shared document: a shrink that
// skips source pixels breaks it up into moiré.
QImage textScene(int width, int height);

struct Difference
{
    int max = 0;
    double mean = 0;
};
// Per channel, over red, green and blue; the images must have the same size.
Difference difference(const QImage &a, const QImage &b);

// A read-only copy of some bytes whose last byte is the last one before a page that cannot be
// touched: reading past the end or writing anywhere faults.
class GuardedBytes
{
public:
    explicit GuardedBytes(const std::vector<uint8_t> &bytes);
    ~GuardedBytes();
    GuardedBytes(const GuardedBytes &) = delete;
    GuardedBytes &operator=(const GuardedBytes &) = delete;

    const uint8_t *data() const { return m_data; }
    size_t size() const { return m_size; }

private:
    void *m_mapping = nullptr;
    size_t m_mappingSize = 0;
    const uint8_t *m_data = nullptr;
    size_t m_size = 0;
};

} // namespace lctest
