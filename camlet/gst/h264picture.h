#ifndef CAMLET_GST_H264PICTURE_H
#define CAMLET_GST_H264PICTURE_H

#include "camletexport.h"

#include <cstddef>
#include <cstdint>

namespace camlet::gst {

// How an H.264 access unit frames its NAL units: start codes, or a big-endian length of 1 to 4
// bytes before each (the length size of the stream's configuration record).
struct H264Framing
{
    int lengthSize = 0; // 0: start codes
};

// Whether an access unit begins a picture a decoder can show whole: its first slice is an IDR
// slice that starts at the picture's first macroblock. A player that joins while a key frame's
// packets are under way gets its later slices only, which decode to a picture with a hole.
CAMLET_EXPORT bool beginsWholeKeyFrame(const std::uint8_t *data, std::size_t size, H264Framing framing);

} // namespace camlet::gst

#endif // CAMLET_GST_H264PICTURE_H
