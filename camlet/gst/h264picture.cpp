#include "h264picture.h"

namespace camlet::gst {

namespace {

constexpr int kNonIdrSlice = 1;
constexpr int kIdrSlice = 5;

// The verdict on one NAL unit: a slice decides, anything else (parameter sets, SEI, delimiters)
// leaves it to the next unit.
enum class Verdict { Undecided, Whole, NotWhole };

Verdict judge(const std::uint8_t *nal, std::size_t size)
{
    if (size == 0)
        return Verdict::Undecided;
    const int type = nal[0] & 0x1f;
    if (type == kNonIdrSlice)
        return Verdict::NotWhole;
    if (type != kIdrSlice)
        return Verdict::Undecided;
    // first_mb_in_slice is the header's first field, Exp-Golomb coded: 0 is the single bit 1.
    // The byte after the NAL header never carries an emulation prevention byte.
    return size >= 2 && (nal[1] & 0x80) ? Verdict::Whole : Verdict::NotWhole;
}

bool judgeStartCodes(const std::uint8_t *data, std::size_t size)
{
    std::size_t i = 0;
    // The units lie between start codes (00 00 01, or 00 00 00 01, which ends in the same three).
    auto nextStart = [&](std::size_t from) {
        for (std::size_t j = from; j + 2 < size; ++j)
            if (data[j] == 0 && data[j + 1] == 0 && data[j + 2] == 1)
                return j;
        return size;
    };
    i = nextStart(0);
    while (i < size) {
        const std::size_t begin = i + 3;
        const std::size_t end = nextStart(begin);
        const Verdict verdict = judge(data + begin, end > begin ? end - begin : 0);
        if (verdict != Verdict::Undecided)
            return verdict == Verdict::Whole;
        i = end;
    }
    return false;
}

bool judgeLengths(const std::uint8_t *data, std::size_t size, int lengthSize)
{
    std::size_t i = 0;
    while (size - i >= std::size_t(lengthSize)) {
        std::size_t length = 0;
        for (int k = 0; k < lengthSize; ++k)
            length = length << 8 | data[i + k];
        i += lengthSize;
        if (length > size - i)
            return false;
        const Verdict verdict = judge(data + i, length);
        if (verdict != Verdict::Undecided)
            return verdict == Verdict::Whole;
        i += length;
    }
    return false;
}

} // namespace

bool beginsWholeKeyFrame(const std::uint8_t *data, std::size_t size, H264Framing framing)
{
    if (!data)
        return false;
    if (framing.lengthSize < 1 || framing.lengthSize > 4)
        return judgeStartCodes(data, size);
    return judgeLengths(data, size, framing.lengthSize);
}

} // namespace camlet::gst
