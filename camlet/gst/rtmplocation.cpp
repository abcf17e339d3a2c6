#include "rtmplocation.h"

#include "gsthandle.h"

#include <QStringList>

#include <gio/gio.h>

namespace camlet::gst {

namespace {

bool isTokenChar(QChar c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.'
        || c == '_' || c == '~';
}

bool isToken(const QString &text, qsizetype maxSize)
{
    if (text.isEmpty() || text.size() > maxSize)
        return false;
    for (QChar c : text)
        if (!isTokenChar(c))
            return false;
    return true;
}

bool isHostName(const QString &text)
{
    if (text.isEmpty() || text.size() > 253)
        return false;
    for (QChar c : text)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-'
              || c == '.'))
            return false;
    return true;
}

bool isIpv6(const QString &text)
{
    auto address = Handle<GInetAddress>::adopt(g_inet_address_new_from_string(text.toLatin1().constData()));
    return address && g_inet_address_get_family(address.get()) == G_SOCKET_FAMILY_IPV6;
}

std::optional<quint16> portOf(const QString &text)
{
    if (text.isEmpty() || text.size() > 5)
        return std::nullopt;
    for (QChar c : text)
        if (c < '0' || c > '9')
            return std::nullopt;
    const int port = text.toInt();
    if (port < 1 || port > 65535)
        return std::nullopt;
    return static_cast<quint16>(port);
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
    if (parts.size() != 3)
        return std::nullopt;
    RtmpLocation location;
    location.app = parts[1];
    location.stream = parts[2];
    if (!isToken(location.app, 128) || !isToken(location.stream, 128))
        return std::nullopt;

    const QString &authority = parts[0];
    QString portText;
    bool hasPort = false;
    if (authority.startsWith('[')) {
        const qsizetype close = authority.indexOf(']');
        if (close < 0)
            return std::nullopt;
        location.host = authority.mid(1, close - 1);
        if (!isIpv6(location.host))
            return std::nullopt;
        const QString after = authority.mid(close + 1);
        if (!after.isEmpty()) {
            if (!after.startsWith(':'))
                return std::nullopt;
            portText = after.mid(1);
            hasPort = true;
        }
    } else {
        const qsizetype colon = authority.indexOf(':');
        location.host = colon < 0 ? authority : authority.left(colon);
        if (colon >= 0) {
            portText = authority.mid(colon + 1);
            hasPort = true;
        }
        if (!isHostName(location.host))
            return std::nullopt;
    }
    if (hasPort) {
        const std::optional<quint16> port = portOf(portText);
        if (!port)
            return std::nullopt;
        location.port = *port;
    }
    return location;
}

bool isValidStreamKey(const QString &key)
{
    return isToken(key, 128);
}

} // namespace camlet::gst
