/*
 * Turns a DibLayout into the raw memory a frame's caller would hand over, and supplies pictures to
 * fill it and ways to judge the outcome. The layout passed to dibHeader, dibBits and
 * referenceConversion must be the same one, because the last two rely on the same stride and row
 * order to undo each other. The scenes serve as source pictures, difference measures how far two
 * results lie apart, and GuardedBytes makes a stray access to a copied buffer fault.
 */
#include "tst_bitmapframe_support.h"

#include <QPainter>
#include <QRadialGradient>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include <sys/mman.h>
#include <unistd.h>

namespace lctest {

namespace {

// Lowest byte first: 2835 (0x0b13) in 4 bytes becomes 13 0b 00 00.
void putLe(std::vector<uint8_t> &out, uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back(uint8_t(value >> (8 * i)));
}

} // namespace

std::vector<uint8_t> dibHeader(const DibLayout &layout)
{
    std::vector<uint8_t> out;
    // Only the claimed size: a layout saying 39 or 124 still yields 40 bytes here, plus any masks.
    putLe(out, layout.headerSize, 4); // biSize
    putLe(out, uint32_t(layout.width), 4); // biWidth
    // A negative height keeps its two's complement bits, so -3 is stored as fd ff ff ff.
    putLe(out, uint32_t(layout.height), 4); // biHeight
    putLe(out, 1, 2); // biPlanes
    putLe(out, layout.bitCount, 2); // biBitCount
    putLe(out, layout.compression, 4); // biCompression
    putLe(out, 0, 4); // biSizeImage
    putLe(out, 2835, 4); // biXPelsPerMeter
    putLe(out, 2835, 4); // biYPelsPerMeter
    putLe(out, 0, 4); // biClrUsed
    putLe(out, 0, 4); // biClrImportant
    if (layout.compression == 3) {
        for (uint32_t mask : layout.masks)
            putLe(out, mask, 4);
    }
    return out;
}

size_t dibStride(int width, int bitCount)
{
    // Rounds the row's bits up to whole 32-bit words: width 3 at 24 bits is 72 bits, hence 3 words
    // or 12 bytes, 3 of them padding.
    return (size_t(width) * size_t(bitCount) + 31) / 32 * 4;
}

std::vector<uint8_t> dibBits(const QImage &image, const DibLayout &layout, uint8_t fourthByte,
                             uint8_t padding)
{
    const int rows = std::abs(layout.height);
    const size_t stride = dibStride(layout.width, layout.bitCount);
    const int bytesPerPixel = layout.bitCount / 8;
    // Everything starts as padding; the loop overwrites just the pixel bytes, so the filler
    // survives at the row ends.
    std::vector<uint8_t> bits(stride * size_t(rows), padding);
    for (int y = 0; y < rows; ++y) {
        // With 3 bottom-up rows, picture row 0 goes to memory row 2.
        const int memoryRow = layout.height > 0 ? rows - 1 - y : y;
        uint8_t *row = bits.data() + size_t(memoryRow) * stride;
        for (int x = 0; x < layout.width; ++x) {
            const QRgb pixel = image.pixel(x, y);
            uint8_t *p = row + size_t(x) * size_t(bytesPerPixel);
            p[0] = uint8_t(qBlue(pixel));
            p[1] = uint8_t(qGreen(pixel));
            p[2] = uint8_t(qRed(pixel));
            // At 24 bits p[3] lies outside this pixel, and for the last one possibly outside the
            // buffer.
            if (bytesPerPixel == 4)
                p[3] = fourthByte;
        }
    }
    return bits;
}

// Does no bounds check: bits must hold stride times rows bytes. The fourth byte is never read, and
// qRgb makes each pixel opaque.
QImage referenceConversion(const uint8_t *bits, const DibLayout &layout)
{
    const int rows = std::abs(layout.height);
    const size_t stride = dibStride(layout.width, layout.bitCount);
    const int bytesPerPixel = layout.bitCount / 8;
    QImage image(layout.width, rows, QImage::Format_RGB32);
    for (int y = 0; y < rows; ++y) {
        const int memoryRow = layout.height > 0 ? rows - 1 - y : y;
        for (int x = 0; x < layout.width; ++x) {
            const uint8_t *p = bits + size_t(memoryRow) * stride + size_t(x) * size_t(bytesPerPixel);
            image.setPixel(x, y, qRgb(p[2], p[1], p[0]));
        }
    }
    return image;
}

QImage testScene(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient across(0, 0, width, 0);
    across.setColorAt(0, QColor(10, 40, 160));
    across.setColorAt(1, QColor(230, 190, 40));
    // This opaque fill must come first, since a new QImage has uninitialised pixels and the later
    // layers are partly transparent.
    painter.fillRect(image.rect(), across);
    QLinearGradient down(0, 0, 0, height);
    down.setColorAt(0, QColor(0, 0, 0, 0));
    down.setColorAt(1, QColor(200, 20, 90, 160));
    painter.fillRect(image.rect(), down);
    QRadialGradient blob(width * 0.3, height * 0.35, std::min(width, height) * 0.25);
    blob.setColorAt(0, QColor(40, 220, 120));
    blob.setColorAt(1, QColor(40, 220, 120, 0));
    painter.fillRect(image.rect(), blob);
    // Fine detail: a scaler that does not filter leaves hard, uneven steps here.
    const int square = std::max(3, width / 100);
    // Whole squares only, shifted by one square on every other row. At 640x360 the square is 6:
    // row y=180 starts at x=320, row y=186 at x=326.
    for (int y = height / 2; y + square <= height; y += square) {
        for (int x = width / 2 + ((y / square) % 2) * square; x + square <= width; x += 2 * square)
            painter.fillRect(x, y, square, square, QColor(250, 250, 250));
    }
    return image;
}

QImage textScene(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setPen(Qt::black);
    QFont font;
    font.setPixelSize(std::max(8, height / 60));
    painter.setFont(font);
    const int lineHeight = font.pixelSize() * 5 / 4;
    int line = 0;
    // y is the text baseline, so starting one line down keeps the first line inside the picture.
    for (int y = lineHeight; y < height; y += lineHeight, ++line) {
        painter.drawText(4, y,
                         QStringLiteral("%1. The quick brown fox jumps over the lazy dog; 0123456789 "
                                        "ABCDEFGHIJKLMNOPQRSTUVWXYZ abcdefghijklmnopqrstuvwxyz")
                             .arg(line));
    }
    return image;
}

Difference difference(const QImage &a, const QImage &b)
{
    Difference d;
    // The worst possible values, so a comparison against any upper limit below 255 fails.
    if (a.size() != b.size() || a.isNull())
        return {255, 255};
    double sum = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y);
            const QRgb q = b.pixel(x, y);
            for (int c : {std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                          std::abs(qBlue(p) - qBlue(q))}) {
                d.max = std::max(d.max, c);
                sum += c;
            }
        }
    }
    d.mean = sum / (3.0 * a.width() * a.height());
    return d;
}

GuardedBytes::GuardedBytes(const std::vector<uint8_t> &bytes)
    : m_size(bytes.size())
{
    // With 4096-byte pages, 5000 bytes take 2 data pages and a guard page; the data starts at
    // offset 3192 and ends at 8192, where the guard begins. Reads shortly before the data do not
    // fault.
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    const size_t dataPages = (bytes.size() + page - 1) / page;
    m_mappingSize = (dataPages + 1) * page;
    m_mapping = mmap(nullptr, m_mappingSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m_mapping == MAP_FAILED)
        throw std::runtime_error("mmap failed");
    auto *base = static_cast<uint8_t *>(m_mapping);
    uint8_t *guard = base + dataPages * page;
    m_data = guard - bytes.size();
    if (!bytes.empty())
        std::memcpy(const_cast<uint8_t *>(m_data), bytes.data(), bytes.size());
    // Protection comes after the copy, which needs writable pages. Empty input has no data pages,
    // so only the guard is protected.
    if ((dataPages && mprotect(base, dataPages * page, PROT_READ) != 0)
        || mprotect(guard, page, PROT_NONE) != 0)
        throw std::runtime_error("mprotect failed");
}

GuardedBytes::~GuardedBytes()
{
    // Unmaps from the mapping's start, not from m_data, which usually points inside it; pointers
    // from data() end here.
    munmap(m_mapping, m_mappingSize);
}

} // namespace lctest
