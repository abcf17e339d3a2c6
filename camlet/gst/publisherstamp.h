// The publisher's user id inside the H.264 stream itself, for the push mode: a media server and
// its relays pass the video through untouched, while they rebuild or drop stream metadata. Each
// key frame carries one SEI message of type "user data unregistered" under our own UUID, whose
// text is "camlet-publisher=<uid>"; a player knows whose stream it is from its first frame.
#ifndef CAMLET_GST_PUBLISHERSTAMP_H
#define CAMLET_GST_PUBLISHERSTAMP_H

#include "camletexport.h"

#include <QtGlobal>

#include <gst/gst.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace camlet::gst {

using SeiUuid = std::array<std::uint8_t, 16>;
// No zero byte in it, nor in the text: the message needs no emulation-prevention bytes.
CAMLET_EXPORT extern const SeiUuid kPublisherSeiUuid;

// The SEI NAL unit (Annex B start code included) that names the publisher.
CAMLET_EXPORT std::vector<std::uint8_t> publisherSeiNal(quint32 uid);

// A copy of an Annex B access unit with that NAL unit placed before its first slice; null when
// the unit holds no slice.
CAMLET_EXPORT GstBuffer *stampAccessUnit(GstBuffer *accessUnit, quint32 uid);

// The publisher's user id from a received "user data unregistered" message, or nothing when it
// is not ours or not well formed.
CAMLET_EXPORT std::optional<quint32> publisherFromUserData(const std::uint8_t *uuid, const std::uint8_t *data,
                                                           std::size_t size);

// The publisher's user id from the first of our messages attached to a parsed H.264 buffer.
CAMLET_EXPORT std::optional<quint32> publisherOfBuffer(GstBuffer *buffer);

} // namespace camlet::gst

#endif // CAMLET_GST_PUBLISHERSTAMP_H
