// A video frame as the engine hands it over: a Windows device-independent bitmap, that is a
// little-endian BITMAPINFOHEADER (40 bytes, then the three colour masks for bit-field frames)
// and the pixel bits. LcBitmapFrame checks such a frame against its byte count before a single
// pixel is read, then converts or scales it into a QImage without alpha (Format_RGB32).
#pragma once

#include <QImage>
#include <QRect>
#include <QSize>

#include <cstddef>
#include <cstdint>

// Where a frame scaled to fill an area ends up: the whole scaled size, and the part of it that
// is kept (all of it, unless a side would exceed the side limit; then a centred band).
struct LcFillTarget
{
    qint64 width = 0;
    qint64 height = 0;
    QRect kept;

    bool isValid() const { return !kept.isEmpty(); }
};

class LcBitmapFrame
{
public:
    enum class Check {
        Accepted,
        NoHeader, // null header pointer
        HeaderTooShort, // biSize under 40, or fewer header bytes than the frame needs
        BadWidth, // biWidth not positive
        BadHeight, // biHeight zero
        TooLarge, // a side over kMaxSide
        BadBitCount, // neither 24 nor 32 bits per pixel
        BadCompression, // neither uncompressed nor 32-bit bit fields
        BadMasks, // bit fields other than the standard 8-8-8 masks
        NoBits, // null pixel pointer
        TooFewBytes, // stride times rows more than the byte count
    };

    static constexpr size_t kHeaderBytes = 40;
    static constexpr size_t kMasksBytes = 12;
    static constexpr int kMaxSide = 16384;
    static constexpr uint32_t kRgb = 0;
    static constexpr uint32_t kBitfields = 3;

    // Bytes of the structure at info that a frame reads: 40, or 52 when it is a bit-field frame
    // whose masks follow the first 40 bytes. Reads only the first 40; 0 for a null pointer.
    static size_t headerBytesUsed(const void *info);

    // The size of the frame scaled to fill area with its aspect ratio kept by expanding (at
    // least as large as area in both directions and equal to it in one), as QSize::scaled
    // computes it but in 64 bits; a side beyond max(kMaxSide, area's side) is cut to a centred
    // band so that the part a centred drawing shows is kept. Invalid for empty sizes.
    static LcFillTarget fillTarget(const QSize &frame, const QSize &area);

    // Scales a Format_RGB32 image to target as Qt's smooth scaling does (a shrink averages the
    // area each pixel covers, an enlargement interpolates bilinearly) into out (reusing its
    // buffer when it has the kept size and is not shared). False, and out untouched, on failure.
    static bool scaleImage(const QImage &source, const LcFillTarget &target, QImage *out);

    // Checks the frame at data (length bytes) with the header at info, of which infoSize bytes
    // may be read. On acceptance the object refers to the caller's bytes, which must outlive
    // its use; on refusal it is empty.
    Check reset(const void *data, size_t length, const void *info, size_t infoSize);

    bool isValid() const { return m_bits != nullptr; }
    int width() const { return m_width; }
    int height() const { return m_height; }
    QSize size() const { return QSize(m_width, m_height); }
    int bitCount() const { return m_bitCount; }
    bool isBottomUp() const { return m_bottomUp; }
    size_t stride() const { return m_stride; }
    // Row y as seen on screen, the top row being 0.
    const unsigned char *scanLine(int y) const;

    // The frame's pixels, opaque, into image (reusing its buffer when it has the frame's size
    // and format and is not shared). False, and image untouched, for an empty frame or when
    // no image can be allocated.
    bool convertInto(QImage *image) const;
    // Scales straight from the bits to target, as scaleImage does, into out; a 24-bit frame
    // is first expanded into scratch, kept by the caller so its buffer is reused.
    bool scaleInto(const LcFillTarget &target, QImage *out, QImage *scratch) const;

private:
    const unsigned char *m_bits = nullptr;
    size_t m_stride = 0;
    int m_width = 0;
    int m_height = 0;
    int m_bitCount = 0;
    bool m_bottomUp = false;
};
