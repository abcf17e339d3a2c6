#include "lcstampreader.h"

#include <ctime>
#include <vector>

namespace {

enum Shade : uint8_t { Other, Dark, Grey, Light };

// The band's cells are grey: near black or near white, with the greys that scaling leaves
// between two cells. Encoding adds a little colour; a picture's colours add more.
Shade shadeOf(QRgb pixel)
{
    const int r = qRed(pixel), g = qGreen(pixel), b = qBlue(pixel);
    const int lo = std::min({r, g, b}), hi = std::max({r, g, b});
    if (hi - lo > 24)
        return Other;
    if (hi < 80)
        return Dark;
    if (lo > 170)
        return Light;
    return Grey;
}

struct Run
{
    int begin = 0;
    int end = 0;
};

// The longest run of grey pixels in a row that holds both dark and light ones.
Run bandRun(const QImage &image, int y)
{
    const QRgb *row = reinterpret_cast<const QRgb *>(image.constScanLine(y));
    Run best;
    int start = -1;
    bool dark = false, light = false;
    for (int x = 0; x <= image.width(); ++x) {
        const Shade s = x < image.width() ? shadeOf(row[x]) : Other;
        if (s == Other) {
            if (start >= 0 && dark && light && x - start > best.end - best.begin)
                best = {start, x};
            start = -1;
            dark = light = false;
            continue;
        }
        if (start < 0)
            start = x;
        dark |= s == Dark;
        light |= s == Light;
    }
    return best;
}

} // namespace

uint64_t LcStampReader::stampBits(uint32_t us)
{
    const uint32_t check = ((us ^ (us >> 8) ^ (us >> 16) ^ (us >> 24)) & 0xff) ^ 0x5a;
    return (uint64_t(us) << 8) | check;
}

uint32_t LcStampReader::clockUs()
{
    timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    return uint32_t(uint64_t(now.tv_sec) * 1000000u + uint64_t(now.tv_nsec) / 1000u);
}

std::optional<uint32_t> LcStampReader::decode(const QImage &image, const QRect &band)
{
    const int cell = band.width() / kCells;
    if (cell < 2 || band.height() < 1 || !image.rect().contains(band))
        return std::nullopt;
    const int y = band.top() + band.height() / 2;
    const QRgb *row = reinterpret_cast<const QRgb *>(image.constScanLine(y));
    uint64_t bits = 0;
    for (int i = 0; i < kCells; ++i) {
        // The middle half of the cell, away from the edges that scaling and encoding blur.
        const int x0 = band.left() + (i * band.width()) / kCells;
        const int x1 = band.left() + ((i + 1) * band.width()) / kCells;
        const int from = x0 + (x1 - x0) / 4, to = x1 - (x1 - x0) / 4;
        int sum = 0, count = 0;
        for (int x = from; x < to; ++x) {
            sum += qRed(row[x]) + qGreen(row[x]) + qBlue(row[x]);
            ++count;
        }
        if (count == 0)
            return std::nullopt;
        bits = (bits << 1) | (sum > count * 3 * 128 ? 1u : 0u);
    }
    const auto us = uint32_t(bits >> 8);
    if (stampBits(us) != bits)
        return std::nullopt;
    return us;
}

std::optional<uint32_t> LcStampReader::read(const QImage &source)
{
    if (source.isNull())
        return std::nullopt;
    const QImage image = source.format() == QImage::Format_RGB32 || source.format() == QImage::Format_ARGB32
        ? source
        : source.convertToFormat(QImage::Format_RGB32);
    if (!m_band.isNull())
        if (const auto us = decode(image, m_band))
            return us;

    // Rows whose band runs line up form a candidate band; its middle row is decoded.
    std::vector<Run> runs(size_t(image.height()));
    for (int y = 0; y < image.height(); ++y)
        runs[size_t(y)] = bandRun(image, y);
    int y = 0;
    while (y < image.height()) {
        const Run run = runs[size_t(y)];
        if (run.end - run.begin < 2 * kCells) {
            ++y;
            continue;
        }
        int last = y;
        while (last + 1 < image.height() && std::abs(runs[size_t(last + 1)].begin - run.begin) <= 2
               && std::abs(runs[size_t(last + 1)].end - run.end) <= 2)
            ++last;
        const QRect band(run.begin, y, run.end - run.begin, last - y + 1);
        if (band.height() >= 3)
            if (const auto us = decode(image, band)) {
                m_band = band;
                return us;
            }
        y = last + 1;
    }
    m_band = QRect();
    return std::nullopt;
}
