// The publisher stamp a player reads out of a relayed H.264 stream: any user-data message names
// a publisher only when it is ours and well formed, and then the one that was written.
//
// Input: 16 bytes of message UUID, then the message's data.
#include "publisherstamp.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 16)
        return 0;
    const std::optional<quint32> uid = camlet::gst::publisherFromUserData(data, data + 16, size - 16);
    if (!uid)
        return 0;
    // Only our own message, written for this very id, names a publisher.
    const std::vector<std::uint8_t> nal = camlet::gst::publisherSeiNal(*uid);
    const std::size_t header = 7; // start code, NAL header, payload type and size
    if (std::memcmp(data, camlet::gst::kPublisherSeiUuid.data(), 16) != 0
        || nal.size() != header + size + 1 // plus the stop bit
        || std::memcmp(nal.data() + header + 16, data + 16, size - 16) != 0)
        std::abort();
    return 0;
}
