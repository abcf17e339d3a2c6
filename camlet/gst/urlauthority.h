// The host[:port] part of the stream URLs the engine reads from its settings, shared by the RTSP
// address and the RTMP location.
#ifndef CAMLET_GST_URLAUTHORITY_H
#define CAMLET_GST_URLAUTHORITY_H

#include <QString>
#include <QtGlobal>

#include <optional>

namespace camlet::gst {

// Letters, digits, '-', '.', '_' and '~': what a URL carries without escapes.
bool isUnreservedUrlChar(QChar c);

struct UrlAuthority
{
    QString host; // a name, dotted IPv4, or IPv6 without brackets
    std::optional<quint16> port;
};

// A host name of letters, digits, '-' and '.' (at most 253 of them) or an IPv6 address in
// brackets, then optionally ':' and a port of 1 to 65535 in at most five digits. Nothing for
// anything else, an empty port included.
std::optional<UrlAuthority> parseUrlAuthority(const QString &text);

} // namespace camlet::gst

#endif // CAMLET_GST_URLAUTHORITY_H
