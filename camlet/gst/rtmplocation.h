// Where the push mode publishes and plays: rtmp://host[:port]/app/stream, kept apart from the
// per-class key that the server checks. The key travels as the stream's "key" argument, so a
// location with its key is for the RTMP elements only and never for a log line.
#ifndef CAMLET_GST_RTMPLOCATION_H
#define CAMLET_GST_RTMPLOCATION_H

#include "camletexport.h"

#include <QString>
#include <QtGlobal>

#include <optional>

namespace camlet::gst {

struct CAMLET_EXPORT RtmpLocation
{
    QString host; // a name, dotted IPv4, or IPv6 without brackets
    quint16 port = 1935;
    QString app;
    QString stream;

    // The location without its key: what a log line may show.
    QString url() const;
    // The location the RTMP elements connect to, with the key as the stream's argument.
    QString withKey(const QString &key) const;
    bool operator==(const RtmpLocation &other) const
    {
        return host == other.host && port == other.port && app == other.app && stream == other.stream;
    }
};

// rtmp://host[:port]/app/stream; app and stream are one segment each of letters, digits, '.',
// '_', '~' and '-'. No user info, query or fragment: keys are settings of their own.
CAMLET_EXPORT std::optional<RtmpLocation> parseRtmpLocation(const QString &text);

// A key is 1 to 128 of letters, digits, '.', '_', '~' and '-': it goes into a URL unescaped and
// into the server's key table as it is.
CAMLET_EXPORT bool isValidStreamKey(const QString &key);

} // namespace camlet::gst

#endif // CAMLET_GST_RTMPLOCATION_H
