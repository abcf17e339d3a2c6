#include "streamdescription.h"

#include "gsthandle.h"
#include "urlauthority.h"

#include <gio/gio.h>

namespace camlet::gst {

namespace {

bool isPathChar(QChar c)
{
    return isUnreservedUrlChar(c) || c == '/';
}

// A numeric address, IPv4 or IPv6; null when the text is not one.
Handle<GInetAddress> inetAddress(const QString &text)
{
    return Handle<GInetAddress>::adopt(g_inet_address_new_from_string(text.toLatin1().constData()));
}

} // namespace

QString StreamAddress::url() const
{
    const QString shownHost = host.contains(':') ? '[' + host + ']' : host;
    return QStringLiteral("rtsp://%1:%2%3").arg(shownHost).arg(port).arg(path);
}

bool StreamAddress::isLoopback() const
{
    if (host.compare("localhost", Qt::CaseInsensitive) == 0)
        return true;
    const Handle<GInetAddress> address = inetAddress(host);
    return address && g_inet_address_get_is_loopback(address.get());
}

std::optional<StreamAddress> parseStreamAddress(const QString &text)
{
    static const QString scheme = QStringLiteral("rtsp://");
    if (!text.startsWith(scheme, Qt::CaseInsensitive))
        return std::nullopt;
    const QString rest = text.mid(scheme.size());
    const qsizetype slash = rest.indexOf('/');
    if (slash <= 0)
        return std::nullopt;
    const QString authority = rest.left(slash);
    StreamAddress address;
    address.path = rest.mid(slash);
    if (address.path.size() < 2 || address.path.size() > 256)
        return std::nullopt;
    for (QChar c : address.path)
        if (!isPathChar(c))
            return std::nullopt;

    const std::optional<UrlAuthority> parsed = parseUrlAuthority(authority);
    if (!parsed)
        return std::nullopt;
    address.host = parsed->host;
    address.port = parsed->port.value_or(address.port);
    return address;
}

std::optional<quint32> parseUserId(const QString &text)
{
    if (text.isEmpty() || text.size() > 10)
        return std::nullopt;
    quint64 value = 0;
    for (QChar c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + static_cast<quint64>(c.unicode() - '0');
    }
    if (value > 0xffffffffu)
        return std::nullopt;
    return static_cast<quint32>(value);
}

std::optional<quint32> publisherUidFromDescription(const std::uint8_t *bytes, std::size_t size)
{
    if (!bytes || size == 0 || size > 64 * 1024)
        return std::nullopt;
    SdpMessageOwned sdp;
    if (gst_sdp_message_new(sdp.out()) != GST_SDP_OK)
        return std::nullopt;
    if (gst_sdp_message_parse_buffer(bytes, static_cast<guint>(size), sdp.get()) != GST_SDP_OK)
        return std::nullopt;
    const gchar *value = gst_sdp_message_get_attribute_val(sdp.get(), kUidAttribute);
    if (!value)
        return std::nullopt;
    return parseUserId(QString::fromLatin1(value));
}

} // namespace camlet::gst
