/*
 * Splits the text at its closing bracket or first colon and hands each piece to a strict checker;
 * one failed check rejects the whole text. No name is looked up, so an accepted host may still not
 * exist.
 */
#include "urlauthority.h"

#include "gsthandle.h"

#include <gio/gio.h>

namespace camlet::gst {

namespace {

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
    // At most five digits get here, so the value cannot overflow an int: 00554 gives 554, 65536 is
    // refused below.
    const int port = text.toInt();
    if (port < 1 || port > 65535)
        return std::nullopt;
    return static_cast<quint16>(port);
}

} // namespace

bool isUnreservedUrlChar(QChar c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.'
        || c == '_' || c == '~';
}

std::optional<UrlAuthority> parseUrlAuthority(const QString &text)
{
    UrlAuthority authority;
    QString portText;
    // Tells a missing port, which is accepted, from an empty one after a colon, which portOf()
    // refuses.
    bool hasPort = false;
    if (text.startsWith('[')) {
        const qsizetype close = text.indexOf(']');
        if (close < 0)
            return std::nullopt;
        // For [::1]:554 the bracket closes at index 4: the host is ::1 and the rest :554.
        authority.host = text.mid(1, close - 1);
        if (!isIpv6(authority.host))
            return std::nullopt;
        const QString after = text.mid(close + 1);
        if (!after.isEmpty()) {
            if (!after.startsWith(':'))
                return std::nullopt;
            portText = after.mid(1);
            hasPort = true;
        }
    } else {
        // IPv6 without brackets fails: ::1 splits at its first colon and leaves an empty host.
        const qsizetype colon = text.indexOf(':');
        authority.host = colon < 0 ? text : text.left(colon);
        if (colon >= 0) {
            portText = text.mid(colon + 1);
            hasPort = true;
        }
        if (!isHostName(authority.host))
            return std::nullopt;
    }
    if (hasPort) {
        authority.port = portOf(portText);
        if (!authority.port)
            return std::nullopt;
    }
    return authority;
}

} // namespace camlet::gst
