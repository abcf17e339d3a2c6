// Reads the capture stamp of the engine's test-pattern camera back from painted pixels: a band
// of 40 black or white cells across the top of the picture, holding 32 bits of the capture
// time (microseconds of the real-time clock, modulo 2^32) and 8 check bits, most significant
// cell first. The picture may be scaled and may sit anywhere in the image: the band is searched
// for, and the last place it was found is tried first.
#ifndef LECTERN_HOST_LCSTAMPREADER_H
#define LECTERN_HOST_LCSTAMPREADER_H

#include <QImage>
#include <QRect>

#include <cstdint>
#include <optional>

class LcStampReader
{
public:
    static constexpr int kCells = 40;

    // The stamp in image, or nothing when no band with valid check bits is there.
    std::optional<uint32_t> read(const QImage &image);
    // Where the band was last found.
    QRect lastBand() const { return m_band; }

    // The 40 bits of a capture time, as the test pattern draws them.
    static uint64_t stampBits(uint32_t us);
    // Decodes a band known to span band's width (its vertical middle row is sampled).
    static std::optional<uint32_t> decode(const QImage &image, const QRect &band);
    // Microseconds of the real-time clock, modulo 2^32: the test pattern's clock.
    static uint32_t clockUs();

private:
    QRect m_band;
};

#endif // LECTERN_HOST_LCSTAMPREADER_H
