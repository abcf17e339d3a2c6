// Whether an access unit from the network begins a whole key frame: any bytes, in either framing,
// are read within their bounds, and a unit judged whole has an IDR slice header in it.
//
// Input: one byte choosing the framing (its value mod 5: 0 start codes, 1 to 4 the length
// size), then the access unit.
#include "h264picture.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 1)
        return 0;
    const camlet::gst::H264Framing framing {data[0] % 5};
    // A copy of exactly the unit's size, so that a read past its end is caught.
    const std::vector<std::uint8_t> unit(data + 1, data + size);
    if (!camlet::gst::beginsWholeKeyFrame(unit.data(), unit.size(), framing))
        return 0;
    bool idr = false;
    for (std::size_t i = 0; i + 1 < unit.size() && !idr; ++i)
        idr = (unit[i] & 0x1f) == 5 && (unit[i + 1] & 0x80);
    if (!idr)
        std::abort();
    return 0;
}
