// Frames of any shape handed to Camlet by its backend: a frame reaches the slots only when its
// bitmap info and bits can be read whole, and then byte for byte as it was handed over.
//
// Input: a little-endian uint16 n, n bytes of bitmap info, one flag byte (bit 0: the frame has
// bits), then the bits, whose count is the frame's length.
#include "camlet.h"
#include "enginebackend.h"
#include "scriptedengine.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace {

quint32 readUint32(const std::vector<unsigned char> &bytes, std::size_t offset)
{
    quint32 value = 0;
    if (bytes.size() >= offset + 4)
        std::memcpy(&value, bytes.data() + offset, 4);
    return value;
}

// The bytes a reader may read behind bm: the header it names, and the masks of a 40-byte
// bit-field header.
std::size_t bytesToRead(const std::vector<unsigned char> &info)
{
    const quint32 headerSize = readUint32(info, 0);
    std::size_t size = std::max<std::size_t>(headerSize, sizeof(camlet::BitmapInfoHeader));
    if (readUint32(info, 16) == camlet::kBiBitfields && headerSize == sizeof(camlet::BitmapInfoHeader))
        size += 12;
    return size;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 3)
        return 0;
    const std::size_t infoSize = std::min<std::size_t>(data[0] | (data[1] << 8), size - 3);
    const std::vector<unsigned char> info(data + 2, data + 2 + infoSize);
    const bool hasBits = data[2 + infoSize] & 1;
    const unsigned char *bitsIn = data + 3 + infoSize;
    const auto length = quint32(size - 3 - infoSize);

    camlet::VideoFrame frame;
    frame.bitmapInfo = info;
    if (hasBits && length > 0) {
        std::shared_ptr<unsigned char> bits(new unsigned char[length],
                                            std::default_delete<unsigned char[]>());
        std::memcpy(bits.get(), bitsIn, length);
        frame.bits = std::move(bits);
    }
    frame.length = length;
    frame.uid = 77;

    auto engine = std::make_shared<camlet::ScriptedEngine>();
    Camlet camlet(nullptr, 0x200004B, engine->createBackend());
    int delivered = 0;
    QObject::connect(&camlet, &Camlet::sigVideoData,
                     [&](const unsigned char *bits, quint32 nLen, const void *bm, quint32 uid) {
                         ++delivered;
                         // Everything a reader may read must be there, and be what was handed over.
                         const std::size_t needed = bytesToRead(info);
                         if (info.size() < needed || std::memcmp(bm, info.data(), needed) != 0)
                             __builtin_trap();
                         if (nLen != length || uid != 77)
                             __builtin_trap();
                         if (nLen > 0 && (bits == nullptr || std::memcmp(bits, bitsIn, nLen) != 0))
                             __builtin_trap();
                     });
    engine->emitVideoFrame(std::move(frame));

    // A frame that can be read whole is never refused.
    const bool readable = info.size() >= bytesToRead(info) && (length == 0 || hasBits);
    if (delivered != (readable ? 1 : 0))
        __builtin_trap();
    return 0;
}
