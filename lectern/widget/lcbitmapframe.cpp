#include "widget/lcbitmapframe.h"

#include <libyuv.h>

#include <algorithm>
#include <cstring>
#include <limits>

// A 32-bit DIB pixel is B, G, R, X in memory; read as a little-endian word it is the QRgb of
// Format_RGB32 once the X byte is made 0xff, which is what lets rows be copied as words.
static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN, "DIB pixels are read as little-endian words");

namespace {

constexpr uint32_t kOpaque = 0xff000000u;
constexpr uint32_t kRedMask = 0x00ff0000u;
constexpr uint32_t kGreenMask = 0x0000ff00u;
constexpr uint32_t kBlueMask = 0x000000ffu;

uint32_t loadLe32(const unsigned char *p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint16_t loadLe16(const unsigned char *p)
{
    return uint16_t(p[0] | p[1] << 8);
}

// Eight pixels at a time; on x86 built twice, for AVX2 and for the baseline, and picked at load
// time: on this pass (every scaled pixel) AVX2 measured about three times faster.
#if defined(__x86_64__) || defined(__i386__)
#define LC_PIXEL_LOOP __attribute__((target_clones("avx2", "default")))
#else
#define LC_PIXEL_LOOP
#endif
using Words = uint32_t __attribute__((vector_size(32)));
constexpr int kWordsPerVector = int(sizeof(Words) / sizeof(uint32_t));

// Copies count 32-bit pixels from src (any alignment; may be dst) to dst with the alpha byte set.
LC_PIXEL_LOOP void copyOpaque(uint32_t *dst, const unsigned char *src, int count)
{
    int x = 0;
    for (; x + kWordsPerVector <= count; x += kWordsPerVector) {
        Words v;
        std::memcpy(&v, src + 4 * x, sizeof v);
        v |= kOpaque;
        std::memcpy(dst + x, &v, sizeof v);
    }
    for (; x < count; ++x)
        dst[x] = loadLe32(src + 4 * x) | kOpaque;
}

void makeOpaque(QImage *image)
{
    uchar *row = image->bits();
    const qsizetype stride = image->bytesPerLine();
    const int width = image->width();
    for (int y = image->height(); y > 0; --y, row += stride)
        copyOpaque(reinterpret_cast<uint32_t *>(row), row, width);
}

// The image to write a result of size into: out itself when its buffer can be reused, else
// fresh, newly allocated; null when no buffer can be had.
QImage *writableImage(QImage *out, const QSize &size, QImage *fresh, const void *source = nullptr)
{
    if (out->size() == size && out->format() == QImage::Format_RGB32 && out->isDetached()
        && out->constBits() != source)
        return out;
    *fresh = QImage(size, QImage::Format_RGB32);
    return fresh->isNull() ? nullptr : fresh;
}

// The bilinear scale shared by frames and stored images; top is the first row on screen and
// stride may be negative (bottom-up rows).
bool scaleArgb(const unsigned char *top, ptrdiff_t stride, const QSize &size, const LcFillTarget &target,
               QImage *out)
{
    constexpr qint64 intMax = std::numeric_limits<int>::max();
    if (!target.isValid() || target.width > intMax || target.height > intMax || size.isEmpty())
        return false;
    QImage fresh;
    QImage *dst = writableImage(out, target.kept.size(), &fresh, top);
    if (!dst)
        return false;
    // libyuv takes the origin of the whole scaled image and writes only the kept rectangle,
    // so the origin lies before the buffer; it is formed as an address, never dereferenced.
    const uintptr_t origin = reinterpret_cast<uintptr_t>(dst->bits()) - uintptr_t(target.kept.x()) * 4
        - uintptr_t(target.kept.y()) * uintptr_t(dst->bytesPerLine());
    const int failed = libyuv::ARGBScaleClip(
        top, int(stride), size.width(), size.height(), reinterpret_cast<uint8_t *>(origin),
        int(dst->bytesPerLine()), int(target.width), int(target.height), target.kept.x(), target.kept.y(),
        target.kept.width(), target.kept.height(), libyuv::kFilterBilinear);
    if (failed)
        return false;
    // The source's fourth byte is not alpha (32-bit frames leave it undefined).
    makeOpaque(dst);
    if (dst == &fresh)
        *out = std::move(fresh);
    return true;
}

// Length and offset of the kept band along one side: the whole side when it fits the limit,
// else the centred band that a centred drawing of the whole side would show.
void keptBand(qint64 side, int areaSide, int *offset, int *length)
{
    const qint64 limit = std::max<qint64>(LcBitmapFrame::kMaxSide, areaSide);
    const qint64 kept = std::min(side, limit);
    *length = int(kept);
    *offset = int((side - 1) / 2 - (kept - 1) / 2);
}

} // namespace

size_t LcBitmapFrame::headerBytesUsed(const void *info)
{
    if (!info)
        return 0;
    const auto *header = static_cast<const unsigned char *>(info);
    return loadLe32(header + 16) == kBitfields ? kHeaderBytes + kMasksBytes : kHeaderBytes;
}

LcFillTarget LcBitmapFrame::fillTarget(const QSize &frame, const QSize &area)
{
    LcFillTarget target;
    if (frame.isEmpty() || area.isEmpty())
        return target;
    // The arithmetic of QSize::scaled with Qt::KeepAspectRatioByExpanding, without its final
    // narrowing to int.
    const qint64 widthForHeight = qint64(area.height()) * frame.width() / frame.height();
    if (widthForHeight >= area.width()) {
        target.width = widthForHeight;
        target.height = area.height();
    } else {
        target.width = area.width();
        target.height = qint64(area.width()) * frame.height() / frame.width();
    }
    int x = 0, y = 0, w = 0, h = 0;
    keptBand(target.width, area.width(), &x, &w);
    keptBand(target.height, area.height(), &y, &h);
    target.kept = QRect(x, y, w, h);
    return target;
}

bool LcBitmapFrame::scaleImage(const QImage &source, const LcFillTarget &target, QImage *out)
{
    if (source.format() != QImage::Format_RGB32)
        return false;
    return scaleArgb(source.constBits(), source.bytesPerLine(), source.size(), target, out);
}

LcBitmapFrame::Check LcBitmapFrame::reset(const void *data, size_t length, const void *info, size_t infoSize)
{
    *this = LcBitmapFrame();
    if (!info)
        return Check::NoHeader;
    if (infoSize < kHeaderBytes)
        return Check::HeaderTooShort;
    const auto *header = static_cast<const unsigned char *>(info);
    const uint32_t headerSize = loadLe32(header);
    const auto width = int32_t(loadLe32(header + 4));
    const auto height = int32_t(loadLe32(header + 8));
    const uint16_t bitCount = loadLe16(header + 14);
    const uint32_t compression = loadLe32(header + 16);

    if (headerSize < kHeaderBytes)
        return Check::HeaderTooShort;
    if (width <= 0)
        return Check::BadWidth;
    if (height == 0)
        return Check::BadHeight;
    // Bounded before anything is negated or multiplied.
    if (width > kMaxSide || height > kMaxSide || height < -kMaxSide)
        return Check::TooLarge;
    if (bitCount != 24 && bitCount != 32)
        return Check::BadBitCount;
    if (compression == kBitfields) {
        if (bitCount != 32)
            return Check::BadCompression;
        if (infoSize < kHeaderBytes + kMasksBytes)
            return Check::HeaderTooShort;
        const unsigned char *masks = header + kHeaderBytes;
        if (loadLe32(masks) != kRedMask || loadLe32(masks + 4) != kGreenMask
            || loadLe32(masks + 8) != kBlueMask)
            return Check::BadMasks;
    } else if (compression != kRgb) {
        return Check::BadCompression;
    }
    if (!data)
        return Check::NoBits;
    // Rows are padded to 4 bytes; both factors are bounded above, so 64 bits cannot overflow.
    const uint64_t stride = (uint64_t(width) * bitCount + 31) / 32 * 4;
    const uint64_t rows = uint64_t(height < 0 ? -int64_t(height) : int64_t(height));
    if (stride * rows > length)
        return Check::TooFewBytes;

    m_bits = static_cast<const unsigned char *>(data);
    m_stride = size_t(stride);
    m_width = width;
    m_height = int(rows);
    m_bitCount = bitCount;
    m_bottomUp = height > 0;
    return Check::Accepted;
}

const unsigned char *LcBitmapFrame::scanLine(int y) const
{
    const int row = m_bottomUp ? m_height - 1 - y : y;
    return m_bits + size_t(row) * m_stride;
}

bool LcBitmapFrame::convertInto(QImage *image) const
{
    if (!isValid())
        return false;
    QImage fresh;
    QImage *dst = writableImage(image, size(), &fresh);
    if (!dst)
        return false;
    if (m_bitCount == 32) {
        for (int y = 0; y < m_height; ++y)
            copyOpaque(reinterpret_cast<uint32_t *>(dst->scanLine(y)), scanLine(y), m_width);
    } else {
        const ptrdiff_t step = m_bottomUp ? -ptrdiff_t(m_stride) : ptrdiff_t(m_stride);
        libyuv::RGB24ToARGB(scanLine(0), int(step), dst->bits(), int(dst->bytesPerLine()), m_width, m_height);
    }
    if (dst == &fresh)
        *image = std::move(fresh);
    return true;
}

bool LcBitmapFrame::scaleInto(const LcFillTarget &target, QImage *out, QImage *scratch) const
{
    if (!isValid())
        return false;
    if (m_bitCount == 24) {
        if (!convertInto(scratch))
            return false;
        return scaleImage(*scratch, target, out);
    }
    const ptrdiff_t step = m_bottomUp ? -ptrdiff_t(m_stride) : ptrdiff_t(m_stride);
    return scaleArgb(scanLine(0), step, size(), target, out);
}
