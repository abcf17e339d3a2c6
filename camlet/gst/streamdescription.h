// Texts the engine reads from outside: the stream address of the settings, user ids, and the
// stream description (SDP) a publisher serves, which carries the publisher's user id.
#ifndef CAMLET_GST_STREAMDESCRIPTION_H
#define CAMLET_GST_STREAMDESCRIPTION_H

#include "camletexport.h"

#include <QString>
#include <QtGlobal>

#include <cstddef>
#include <cstdint>
#include <optional>

namespace camlet::gst {

// An RTSP address, rtsp://host[:port]/path, without user info, query or fragment.
struct CAMLET_EXPORT StreamAddress
{
    QString host; // a name, dotted IPv4, or IPv6 without brackets
    quint16 port = 8554;
    QString path; // starts with '/'

    QString url() const;
    bool isLoopback() const;
    bool operator==(const StreamAddress &other) const
    {
        return host == other.host && port == other.port && path == other.path;
    }
};

CAMLET_EXPORT std::optional<StreamAddress> parseStreamAddress(const QString &text);

// A decimal user id: digits only, at most 4294967295.
CAMLET_EXPORT std::optional<quint32> parseUserId(const QString &text);

// The SDP attribute that names the publisher's user id.
inline constexpr const char *kUidAttribute = "x-camlet-uid";

// The publisher's user id from a stream description: the value of its first session-level line
// "a=x-camlet-uid:<id>" (CRLF or LF), or nothing when there is no such line or its value is not
// a valid id. A line the attribute grammar does not allow (white space in it, say) names no id.
CAMLET_EXPORT std::optional<quint32> publisherUidFromDescription(const std::uint8_t *bytes, std::size_t size);

} // namespace camlet::gst

#endif // CAMLET_GST_STREAMDESCRIPTION_H
