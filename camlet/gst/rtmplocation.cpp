/*
 * Splits an RTMP address into host, port, app and stream and builds it again; one token check
 * covers app, stream and key, since all three go into the URL unescaped.
 */
#include "rtmplocation.h"

#include "urlauthority.h"

#include <QStringList>

namespace camlet::gst {

namespace {

bool isToken(const QString &text, qsizetype maxSize)
{
    if (text.isEmpty() || text.size() > maxSize)
        return false;
    for (QChar c : text)
        if (!isUnreservedUrlChar(c))
            return false;
    return true;
}

} // namespace

QString RtmpLocation::url() const
{
    const QString shownHost = host.contains(':') ? '[' + host + ']' : host;
    return QStringLiteral("rtmp://%1:%2/%3/%4").arg(shownHost).arg(port).arg(app, stream);
}

QString RtmpLocation::withKey(const QString &key) const
{
    return key.isEmpty() ? url() : url() + QStringLiteral("?key=") + key;
}

std::optional<RtmpLocation> parseRtmpLocation(const QString &text)
{
    static const QString scheme = QStringLiteral("rtmp://");
    if (!text.startsWith(scheme, Qt::CaseInsensitive))
        return std::nullopt;
    const QStringList parts = text.mid(scheme.size()).split('/');
    // A trailing slash makes a fourth, empty part and is refused too.
    if (parts.size() != 3)
        return std::nullopt;
    RtmpLocation location;
    location.app = parts[1];
    location.stream = parts[2];
    // This also refuses "?key=..." after the stream, as '?' is no token character.
    if (!isToken(location.app, 128) || !isToken(location.stream, 128))
        return std::nullopt;

    const std::optional<UrlAuthority> authority = parseUrlAuthority(parts[0]);
    if (!authority)
        return std::nullopt;
    location.host = authority->host;
    // Without a port in the text, the struct's default of 1935 stays.
    location.port = authority->port.value_or(location.port);
    return location;
}

bool isValidStreamKey(const QString &key)
{
    return isToken(key, 128);
}

} // namespace camlet::gst
