/*
 * Turns a text into UTF-8 that stays on one log line. A first pass looks for characters that need
 * escaping and, finding none, converts the text as it is; otherwise a second pass rebuilds it with
 * escapes.
 */
#include "log/logtext.h"

#include <cstdio>

namespace {

bool needsEscape(char16_t c)
{
    return c < 0x20 || c == 0x7f || (c >= 0x80 && c <= 0x9f) || c == 0x2028 || c == 0x2029;
}

} // namespace

QByteArray escapedForLog(const QString &text)
{
    bool plain = true;
    for (const QChar c : text)
        plain = plain && !needsEscape(c.unicode());
    if (plain)
        return text.toUtf8();

    QString escaped;
    escaped.reserve(text.size() + 16);
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (!needsEscape(u)) {
            escaped.append(c);
        } else if (u == u'\r') {
            escaped.append(QLatin1String("\\r"));
        } else if (u == u'\n') {
            escaped.append(QLatin1String("\\n"));
        } else if (u == u'\t') {
            escaped.append(QLatin1String("\\t"));
        } else {
            char code[8];
            std::snprintf(code, sizeof code, u < 0x80 ? "\\x%02x" : "\\u%04x", unsigned(u));
            escaped.append(QLatin1String(code));
        }
    }
    return escaped.toUtf8();
}
