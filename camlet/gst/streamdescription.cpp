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
    // Read by the description's grammar, <type>=<value> lines ending in CRLF (or LF): the id is
    // the value of the first session-level line "a=x-camlet-uid:<id>", nothing else. A general
    // SDP reader is more lenient (white space after "a=", say), which would make the id depend
    // on what one version of it forgives.
    const QByteArray description
        = QByteArray::fromRawData(reinterpret_cast<const char *>(bytes), static_cast<qsizetype>(size));
    const QByteArray prefix = QByteArray("a=") + kUidAttribute + ':';
    qsizetype at = 0;
    while (at < description.size()) {
        qsizetype end = description.indexOf('\n', at);
        if (end < 0)
            end = description.size();
        QByteArray line = description.mid(at, end - at);
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.startsWith("m="))
            break; // the media descriptions begin: the id is the session's
        if (line.startsWith(prefix))
            return parseUserId(QString::fromLatin1(line.mid(prefix.size())));
        at = end + 1;
    }
    return std::nullopt;
}

} // namespace camlet::gst
