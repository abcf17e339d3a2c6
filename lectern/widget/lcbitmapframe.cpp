#include "widget/lcbitmapframe.h"

#include <libyuv.h>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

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

// The weights of output pixel i of an axis shrunk from `from` to `to` pixels: its area is
// [i * from, (i + 1) * from) and source pixel x covers [x * to, (x + 1) * to), in units of
// 1 / to of a source pixel. Each source pixel it overlaps weighs by the overlap, scaled so that
// the weights sum to exactly 2^shift. Returns their count; *first is the first source pixel.
int areaWeights(qint64 i, int from, int to, int shift, uint32_t *weights, int *first)
{
    const qint64 begin = i * from;
    const qint64 end = begin + from;
    const int x0 = int(begin / to);
    const int x1 = int((end + to - 1) / to); // exclusive
    const qint64 total = qint64(1) << shift;
    // Rounded as running sums, so that the rounding errors do not add up.
    qint64 covered = 0;
    qint64 given = 0;
    for (int x = x0; x < x1; ++x) {
        covered += std::min<qint64>(end, qint64(x + 1) * to) - std::max<qint64>(begin, qint64(x) * to);
        const qint64 upTo = (covered * total + from / 2) / from;
        weights[x - x0] = uint32_t(upTo - given);
        given = upTo;
    }
    *first = x0;
    return x1 - x0;
}

// Fixed point of the shrink: rows are averaged with weights summing to 2^7 (each fits a signed
// byte unless one row has it all) into 8.7 sums, non-negative 16-bit integers for the
// multiply-add of the columns, whose weights sum to 2^14; the result is 8.21 fixed point,
// below 2^31.
constexpr int kVerticalShift = 7;
constexpr int kHorizontalShift = 14;
constexpr int kResultShift = 7 + kHorizontalShift;

// The averaged row holds pixels in pairs, channel by channel: B0 B1 G0 G1 R0 R1 X0 X1, which is
// the operand order of a 16-bit multiply-add that sums two neighbouring pixels per channel.
constexpr int pairIndex(int channelIndex)
{
    return (channelIndex / 8) * 8 + (channelIndex % 4) * 2 + (channelIndex / 4) % 2;
}

// One output row's vertical average: the weighted sum of `rows` source rows of count bytes,
// into the paired row. Sixteen bytes at a time, the sum kept in a register across the rows;
// 255 times 2^7 fits 16 bits.
void averageRowsBaseline(int16_t *dst, const unsigned char *top, ptrdiff_t stride, int rows,
                         const uint32_t *weights, int count)
{
    using Bytes = uint8_t __attribute__((vector_size(16)));
    using Halves = uint16_t __attribute__((vector_size(32)));
    int k = 0;
    for (; k + 16 <= count; k += 16) {
        Halves sum = {};
        const unsigned char *row = top + k;
        for (int r = 0; r < rows; ++r, row += stride) {
            Bytes b;
            std::memcpy(&b, row, sizeof b);
            sum += __builtin_convertvector(b, Halves) * uint16_t(weights[r]);
        }
        // Four pixels are two pairs.
        const Halves paired
            = __builtin_shufflevector(sum, sum, 0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15);
        std::memcpy(dst + k, &paired, sizeof paired);
    }
    for (; k < count; ++k) {
        uint32_t sum = 0;
        const unsigned char *row = top + k;
        for (int r = 0; r < rows; ++r, row += stride)
            sum += weights[r] * *row;
        dst[pairIndex(k)] = int16_t(sum);
    }
}

// The weights of one output pixel by pairs of source pixels, each pair's two weights repeated
// for the four channels; a span that starts at an odd pixel begins with a zero weight.
struct PairedSpan
{
    int firstPair = 0;
    int pairs = 0;
};

PairedSpan pairWeights(const uint32_t *weights, int first, int count, int16_t *table)
{
    const int offset = first % 2;
    PairedSpan span {first / 2, (offset + count + 1) / 2};
    for (int q = 0; q < span.pairs; ++q) {
        const int lo = 2 * q - offset;
        const int hi = lo + 1;
        const auto weightLo = int16_t(lo >= 0 && lo < count ? weights[lo] : 0);
        const auto weightHi = int16_t(hi >= 0 && hi < count ? weights[hi] : 0);
        for (int c = 0; c < 4; ++c) {
            table[8 * q + 2 * c] = weightLo;
            table[8 * q + 2 * c + 1] = weightHi;
        }
    }
    return span;
}

// The horizontal pass over a paired row: each output pixel the weighted sum of its span.
void averageColumnsBaseline(uint32_t *out, const int16_t *row, int width, const PairedSpan *spans,
                            const int16_t *table, int maxPairs)
{
    for (int i = 0; i < width; ++i) {
        const int16_t *p = row + size_t(spans[i].firstPair) * 8;
        const int16_t *w = table + size_t(i) * size_t(maxPairs) * 8;
#if defined(__SSE2__)
        __m128i sum = _mm_setzero_si128();
        for (int q = 0; q < spans[i].pairs; ++q, p += 8, w += 8) {
            const __m128i values = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
            const __m128i weights = _mm_loadu_si128(reinterpret_cast<const __m128i *>(w));
            sum = _mm_add_epi32(sum, _mm_madd_epi16(values, weights));
        }
        sum = _mm_srli_epi32(_mm_add_epi32(sum, _mm_set1_epi32(1 << (kResultShift - 1))), kResultShift);
        const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(sum, sum), sum);
        out[i] = kOpaque | uint32_t(_mm_cvtsi128_si32(bytes));
#else
        int32_t sum[4] = {};
        for (int q = 0; q < spans[i].pairs; ++q, p += 8, w += 8) {
            for (int c = 0; c < 4; ++c)
                sum[c] += p[2 * c] * w[2 * c] + p[2 * c + 1] * w[2 * c + 1];
        }
        uint32_t pixel = kOpaque;
        for (int c = 0; c < 3; ++c)
            pixel |= uint32_t((sum[c] + (1 << (kResultShift - 1))) >> kResultShift) << (8 * c);
        out[i] = pixel;
#endif
    }
}

#if defined(__x86_64__) || defined(__i386__)
// The same two passes with AVX2, picked at run time where the processor has it: measured on
// the canvas's shrinks, about twice as fast as the baseline.
__attribute__((target("avx2"))) void averageRowsAvx2(int16_t *dst, const unsigned char *top, ptrdiff_t stride,
                                                     int rows, const uint32_t *weights, int count)
{
    // A row with all the weight (2^7) does not fit the signed bytes of the multiply-add.
    for (int r = 0; r < rows; ++r) {
        if (weights[r] >= 128)
            return averageRowsBaseline(dst, top + ptrdiff_t(r) * stride, stride, 1, weights + r, count);
    }
    // Within each 128-bit lane, two pixels' channels into the paired order.
    const __m256i pairOrder = _mm256_setr_epi8(0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15, 0, 1, 8,
                                               9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15);
    int k = 0;
    for (; k + 32 <= count; k += 32) {
        // Two rows per multiply-add: their bytes interleaved, times their two weights.
        __m256i low = _mm256_setzero_si256();
        __m256i high = _mm256_setzero_si256();
        const unsigned char *row = top + k;
        int r = 0;
        for (; r + 2 <= rows; r += 2, row += 2 * stride) {
            const __m256i weight = _mm256_set1_epi16(short(weights[r] | weights[r + 1] << 8));
            const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(row));
            const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(row + stride));
            low = _mm256_add_epi16(low, _mm256_maddubs_epi16(_mm256_unpacklo_epi8(a, b), weight));
            high = _mm256_add_epi16(high, _mm256_maddubs_epi16(_mm256_unpackhi_epi8(a, b), weight));
        }
        if (r < rows) {
            const __m256i weight = _mm256_set1_epi16(short(weights[r]));
            const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(row));
            const __m256i zero = _mm256_setzero_si256();
            low = _mm256_add_epi16(low, _mm256_maddubs_epi16(_mm256_unpacklo_epi8(a, zero), weight));
            high = _mm256_add_epi16(high, _mm256_maddubs_epi16(_mm256_unpackhi_epi8(a, zero), weight));
        }
        // Lanes hold channels 0-7 and 16-23 (low), 8-15 and 24-31 (high): one pair each.
        low = _mm256_shuffle_epi8(low, pairOrder);
        high = _mm256_shuffle_epi8(high, pairOrder);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(dst + k), _mm256_permute2x128_si256(low, high, 0x20));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(dst + k + 16),
                            _mm256_permute2x128_si256(low, high, 0x31));
    }
    if (k < count)
        averageRowsBaseline(dst + k, top + k, stride, rows, weights, count - k);
}

// Two output pixels at a time, one per 128-bit lane, every span taken as `pairs` long: spans
// run on with zero weights over pairs that exist (the averaged row is padded). A loop of one
// length is predicted where the spans' own lengths, which vary, are not.
__attribute__((target("avx2"))) void averageColumnsAvx2(uint32_t *out, const int16_t *row, int width,
                                                        const PairedSpan *spans, const int16_t *table,
                                                        int maxPairs, int pairs)
{
    const __m256i half = _mm256_set1_epi32(1 << (kResultShift - 1));
    const size_t tableStride = size_t(maxPairs) * 8;
    int i = 0;
    for (; i + 2 <= width; i += 2) {
        const int16_t *p0 = row + size_t(spans[i].firstPair) * 8;
        const int16_t *p1 = row + size_t(spans[i + 1].firstPair) * 8;
        const int16_t *w0 = table + size_t(i) * tableStride;
        const int16_t *w1 = w0 + tableStride;
        __m256i sum = _mm256_setzero_si256();
        for (int q = 0; q < pairs; ++q) {
            const __m256i values = _mm256_inserti128_si256(
                _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p0 + 8 * q))),
                _mm_loadu_si128(reinterpret_cast<const __m128i *>(p1 + 8 * q)), 1);
            const __m256i weights = _mm256_inserti128_si256(
                _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(w0 + 8 * q))),
                _mm_loadu_si128(reinterpret_cast<const __m128i *>(w1 + 8 * q)), 1);
            sum = _mm256_add_epi32(sum, _mm256_madd_epi16(values, weights));
        }
        sum = _mm256_srli_epi32(_mm256_add_epi32(sum, half), kResultShift);
        const __m256i bytes = _mm256_packus_epi16(_mm256_packs_epi32(sum, sum), sum);
        out[i] = kOpaque | uint32_t(_mm_cvtsi128_si32(_mm256_castsi256_si128(bytes)));
        out[i + 1] = kOpaque | uint32_t(_mm_cvtsi128_si32(_mm256_extracti128_si256(bytes, 1)));
    }
    if (i < width)
        averageColumnsBaseline(out + i, row, width - i, spans + i, table + size_t(i) * tableStride, maxPairs);
}

// Asked at module load, which may come before the processor model is known: initialised first.
const bool kHasAvx2 = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
}();
#endif

void averageRows(int16_t *dst, const unsigned char *top, ptrdiff_t stride, int rows, const uint32_t *weights,
                 int count)
{
#if defined(__x86_64__) || defined(__i386__)
    if (kHasAvx2)
        return averageRowsAvx2(dst, top, stride, rows, weights, count);
#endif
    averageRowsBaseline(dst, top, stride, rows, weights, count);
}

void averageColumns(uint32_t *out, const int16_t *row, int width, const PairedSpan *spans,
                    const int16_t *table, int maxPairs, [[maybe_unused]] int longestSpan)
{
#if defined(__x86_64__) || defined(__i386__)
    if (kHasAvx2)
        return averageColumnsAvx2(out, row, width, spans, table, maxPairs, longestSpan);
#endif
    averageColumnsBaseline(out, row, width, spans, table, maxPairs);
}

// Qt's smooth shrink: every output pixel is the average of the source area it covers, edge
// pixels counted by the part that lies inside. In two passes, down the columns into a row of
// averages, then along that row. Only the kept rectangle of the target is computed.
bool shrinkArgb(const unsigned char *top, ptrdiff_t stride, const QSize &size, const LcFillTarget &target,
                QImage *dst)
{
    const int sw = size.width();
    const int sh = size.height();
    const int tw = int(target.width);
    const int th = int(target.height);
    const QRect kept = target.kept;
    // A span covers at most ceil(from / to) + 1 source pixels, and one more pair when odd.
    const int maxSpanX = sw / tw + 2;
    const int maxSpanY = sh / th + 2;
    const int maxPairs = maxSpanX / 2 + 2;
    const int columns = kept.width();
    // Whole pairs: the partner of an odd last pixel stays zero, and so do the pairs after the
    // row that a span running on with zero weights reads.
    const size_t rowValues = (size_t(sw + 1) / 2 + size_t(maxPairs)) * 8;
    std::vector<int16_t> averaged(rowValues);
    std::vector<int16_t> table(size_t(columns) * size_t(maxPairs) * 8);
    std::vector<PairedSpan> spans(static_cast<size_t>(columns));
    std::vector<uint32_t> weights(size_t(std::max(maxSpanX, maxSpanY)));

    for (int i = 0; i < columns; ++i) {
        int first = 0;
        const int count = areaWeights(kept.left() + i, sw, tw, kHorizontalShift, weights.data(), &first);
        spans[size_t(i)]
            = pairWeights(weights.data(), first, count, table.data() + size_t(i) * size_t(maxPairs) * 8);
    }
    int longestSpan = 0;
    for (const PairedSpan &span : spans)
        longestSpan = std::max(longestSpan, span.pairs);
    for (int j = kept.top(); j <= kept.bottom(); ++j) {
        int y0 = 0;
        const int rows = areaWeights(j, sh, th, kVerticalShift, weights.data(), &y0);
        averageRows(averaged.data(), top + ptrdiff_t(y0) * stride, stride, rows, weights.data(), sw * 4);
        averageColumns(reinterpret_cast<uint32_t *>(dst->scanLine(j - kept.top())), averaged.data(), columns,
                       spans.data(), table.data(), maxPairs, longestSpan);
    }
    return true;
}

// The smooth scale shared by frames and stored images; top is the first row on screen and
// stride may be negative (bottom-up rows). A shrink averages areas as Qt's smooth scaling
// does; anything else is libyuv's bilinear filter, which matches Qt when enlarging.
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
    if (target.width <= size.width() && target.height <= size.height()) {
        if (!shrinkArgb(top, stride, size, target, dst))
            return false;
        if (dst == &fresh)
            *out = std::move(fresh);
        return true;
    }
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
