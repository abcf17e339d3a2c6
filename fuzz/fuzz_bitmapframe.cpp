// Fuzzes the video frame checker and converter. Input: two bytes for the size of an area to
// fill, up to 52 bytes of header (BITMAPINFOHEADER and the masks), then the pixel bits.
// Properties: a frame is accepted exactly when an independent check says its bytes suffice; a
// refused frame produces no image; an accepted one converts to its header's size with the
// pixels of a slow reference conversion and scales to the fill size, all opaque; every read
// stays inside the bits and the header (each ends right before an inaccessible page, which
// also catches the uninstrumented scaler); the caller's bytes are never written.
#include "widget/lcbitmapframe.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <sys/mman.h>
#include <unistd.h>

namespace {

void require(bool property)
{
    if (!property)
        abort();
}

// A buffer whose end is followed by a page that cannot be touched.
class GuardedArena
{
public:
    explicit GuardedArena(size_t capacity)
    {
        const size_t page = size_t(sysconf(_SC_PAGESIZE));
        m_capacity = (capacity + page - 1) / page * page;
        void *mapping
            = mmap(nullptr, m_capacity + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        require(mapping != MAP_FAILED);
        m_base = static_cast<uint8_t *>(mapping);
        require(mprotect(m_base + m_capacity, page, PROT_NONE) == 0);
    }

    size_t capacity() const { return m_capacity; }

    // The bytes copied so that their last one is the last before the guard page.
    const uint8_t *place(const uint8_t *bytes, size_t size)
    {
        uint8_t *at = m_base + m_capacity - size;
        if (size)
            std::memcpy(at, bytes, size);
        return at;
    }

private:
    uint8_t *m_base = nullptr;
    size_t m_capacity = 0;
};

uint32_t le32(const uint8_t *p)
{
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = v << 8 | p[i];
    return v;
}

// The acceptance rule written out again with 128-bit arithmetic and no early bounds.
bool referenceAccepts(const uint8_t *info, size_t infoSize, size_t length)
{
    if (infoSize < 40)
        return false;
    const auto width = int64_t(int32_t(le32(info + 4)));
    const auto height = int64_t(int32_t(le32(info + 8)));
    const unsigned bits = info[14] | info[15] << 8;
    const uint32_t compression = le32(info + 16);
    if (le32(info) < 40 || width <= 0 || height == 0 || width > 16384 || height > 16384 || height < -16384)
        return false;
    if (bits != 24 && bits != 32)
        return false;
    if (compression == 3) {
        if (bits != 32 || infoSize < 52 || le32(info + 40) != 0xff0000 || le32(info + 44) != 0xff00
            || le32(info + 48) != 0xff)
            return false;
    } else if (compression != 0) {
        return false;
    }
    const unsigned __int128 stride = (unsigned __int128)((width * bits + 31) / 32) * 4;
    return stride * (unsigned __int128)(height < 0 ? -height : height) <= length;
}

bool allOpaque(const QImage &image)
{
    for (int y = 0; y < image.height(); ++y) {
        const auto *row = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            if (qAlpha(row[x]) != 255)
                return false;
        }
    }
    return true;
}

void checkAgainstReference(const QImage &image, const uint8_t *bits, const LcBitmapFrame &frame)
{
    const int bytesPerPixel = frame.bitCount() / 8;
    for (int y = 0; y < frame.height(); ++y) {
        const int memoryRow = frame.isBottomUp() ? frame.height() - 1 - y : y;
        for (int x = 0; x < frame.width(); ++x) {
            const uint8_t *p = bits + size_t(memoryRow) * frame.stride() + size_t(x) * size_t(bytesPerPixel);
            require(image.pixel(x, y) == qRgb(p[2], p[1], p[0]));
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static GuardedArena bitsArena(size_t(4) << 20);
    static GuardedArena headerArena(64);
    if (size < 2)
        return 0;
    const QSize area(1 + data[0] % 64, 1 + data[1] % 64);
    data += 2;
    size -= 2;
    const size_t infoSize = size < 52 ? size : 52;
    const size_t length = size - infoSize;
    if (length > bitsArena.capacity())
        return 0;
    const uint8_t *info = headerArena.place(data, infoSize);
    const uint8_t *bits = bitsArena.place(data + infoSize, length);

    LcBitmapFrame frame;
    const LcBitmapFrame::Check check = frame.reset(bits, length, info, infoSize);
    const bool accepted = check == LcBitmapFrame::Check::Accepted;
    require(accepted == referenceAccepts(info, infoSize, length));
    require(accepted == frame.isValid());

    QImage image;
    QImage scaled;
    QImage scratch;
    const LcFillTarget target = LcBitmapFrame::fillTarget(frame.size(), area);
    if (!accepted) {
        require(!frame.convertInto(&image) && image.isNull());
        require(!frame.scaleInto(target, &scaled, &scratch) && scaled.isNull());
        return 0;
    }

    require(frame.convertInto(&image));
    require(image.format() == QImage::Format_RGB32 && image.size() == frame.size());
    require(allOpaque(image));
    if (qint64(frame.width()) * frame.height() <= 4096)
        checkAgainstReference(image, bits, frame);

    require(target.isValid());
    require(frame.scaleInto(target, &scaled, &scratch));
    require(scaled.size() == target.kept.size() && allOpaque(scaled));

    // Nothing above may have written to the caller's bytes.
    require(std::memcmp(info, data, infoSize) == 0 && std::memcmp(bits, data + infoSize, length) == 0);
    return 0;
}
