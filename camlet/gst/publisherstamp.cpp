/*
 * Writes a publisher's user id into H.264 access units as an SEI message and reads it back. On the
 * sending side stampAccessUnit finds the first slice and splices in the bytes publisherSeiNal
 * builds; on the receiving side publisherOfBuffer walks the SEI metas on a buffer and has
 * publisherFromUserData check each until one yields an id. Both directions share the UUID and the
 * text prefix, so a change to either must reach both ends.
 */
#include "publisherstamp.h"

#include "streamdescription.h"

#include <gst/video/video-sei.h>

#include <QString>

#include <algorithm>
#include <cstring>
#include <iterator>

namespace camlet::gst {

namespace {

constexpr char kPrefix[] = "camlet-publisher=";
constexpr std::uint8_t kSeiNalType = 6;
constexpr std::uint8_t kUserDataUnregistered = 5;

// Offset of the start code of the first slice NAL unit (types 1 to 5), if any.
std::optional<std::size_t> firstSliceAt(const std::uint8_t *data, std::size_t size)
{
    // Needs the byte after 00 00 01 as well, for the unit type. In 00 00 00 01 65 the match is at
    // 1, 0x65 & 0x1f is 5, and the zero before it moves the result to 0, so a four-byte start code
    // is not split.
    for (std::size_t i = 0; i + 3 < size; ++i) {
        if (data[i] != 0 || data[i + 1] != 0 || data[i + 2] != 1)
            continue;
        const std::uint8_t type = data[i + 3] & 0x1f;
        if (type >= 1 && type <= 5)
            return i > 0 && data[i - 1] == 0 ? i - 1 : i;
        i += 2;
    }
    return std::nullopt;
}

} // namespace

const SeiUuid kPublisherSeiUuid
    = {0x6c, 0x65, 0x63, 0x74, 0x8a, 0x3e, 0x4f, 0x1d, 0x9b, 0x27, 0xc4, 0x51, 0x63, 0x61, 0x6d, 0x6c};

std::vector<std::uint8_t> publisherSeiNal(quint32 uid)
{
    const QByteArray text = QByteArray(kPrefix) + QByteArray::number(uid);
    // The last byte is the payload size, UUID plus text: for uid 42 it is 16 + 19 = 35. The
    // longest id has 10 digits and gives 43, so one size byte is enough.
    const std::uint8_t header[] = {0,
                                   0,
                                   0,
                                   1,
                                   kSeiNalType,
                                   kUserDataUnregistered,
                                   static_cast<std::uint8_t>(kPublisherSeiUuid.size() + text.size())};
    std::vector<std::uint8_t> nal(sizeof header + kPublisherSeiUuid.size() + text.size() + 1);
    std::uint8_t *out = nal.data();
    out = std::copy(std::begin(header), std::end(header), out);
    out = std::copy(kPublisherSeiUuid.begin(), kPublisherSeiUuid.end(), out);
    out = std::copy(text.begin(), text.end(), out);
    *out = 0x80; // the RBSP stop bit
    return nal;
}

// The input is only read and stays the caller's; the result is a new buffer the caller owns. Null
// also means that the input could not be mapped.
GstBuffer *stampAccessUnit(GstBuffer *accessUnit, quint32 uid)
{
    GstMapInfo map;
    if (!gst_buffer_map(accessUnit, &map, GST_MAP_READ))
        return nullptr;
    const std::optional<std::size_t> at = firstSliceAt(map.data, map.size);
    const std::size_t size = map.size;
    gst_buffer_unmap(accessUnit, &map);
    if (!at)
        return nullptr;

    const std::vector<std::uint8_t> nal = publisherSeiNal(uid);
    GstBuffer *stamped = gst_buffer_copy_region(
        accessUnit, GstBufferCopyFlags(GST_BUFFER_COPY_METADATA | GST_BUFFER_COPY_MEMORY), 0, *at);
    // The vector dies on return, so the buffer gets a heap copy that g_free releases with the
    // memory.
    gpointer bytes = g_memdup2(nal.data(), nal.size());
    gst_buffer_append_memory(
        stamped, gst_memory_new_wrapped(GstMemoryFlags(0), bytes, nal.size(), 0, nal.size(), bytes, g_free));
    // The bytes from the slice on need no metadata, which the first part already carries. The
    // append takes over both buffers.
    GstBuffer *rest = gst_buffer_copy_region(accessUnit, GST_BUFFER_COPY_MEMORY, *at, size - *at);
    return gst_buffer_append(stamped, rest);
}

std::optional<quint32> publisherFromUserData(const std::uint8_t *uuid, const std::uint8_t *data,
                                             std::size_t size)
{
    if (!uuid || std::memcmp(uuid, kPublisherSeiUuid.data(), kPublisherSeiUuid.size()) != 0)
        return std::nullopt;
    const std::size_t prefixSize = sizeof kPrefix - 1;
    // sizeof counts the terminating zero, so the prefix is 17 bytes and accepted sizes run from 18
    // to 27: one to ten digits, as in 4294967295.
    if (!data || size <= prefixSize || size > prefixSize + 10 || std::memcmp(data, kPrefix, prefixSize) != 0)
        return std::nullopt;
    // One way to write each id, the way publisherSeiNal writes it: no leading zero.
    if (data[prefixSize] == '0' && size > prefixSize + 1)
        return std::nullopt;
    return parseUserId(QString::fromLatin1(reinterpret_cast<const char *>(data) + prefixSize,
                                           static_cast<qsizetype>(size - prefixSize)));
}

std::optional<quint32> publisherOfBuffer(GstBuffer *buffer)
{
    gpointer state = nullptr;
    const GType api = GST_VIDEO_SEI_USER_DATA_UNREGISTERED_META_API_TYPE;
    // state must start null and carries the position between calls. A message that is foreign or
    // malformed is passed over, and the metas belong to the buffer, so nothing is released here.
    while (GstMeta *meta = gst_buffer_iterate_meta_filtered(buffer, &state, api)) {
        const auto *sei = reinterpret_cast<GstVideoSEIUserDataUnregisteredMeta *>(meta);
        if (const std::optional<quint32> uid = publisherFromUserData(sei->uuid, sei->data, sei->size))
            return uid;
    }
    return std::nullopt;
}

} // namespace camlet::gst
