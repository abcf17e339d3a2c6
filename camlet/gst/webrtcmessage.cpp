/*
 * Flattens a JSON text from Janus into a JanusMessage and picks publisher ids out of a plugin's
 * answer. Absent or mistyped members turn into empty strings, empty objects or 0, so callers test
 * values, not presence.
 */
#include "webrtcmessage.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <cmath>

namespace camlet::gst {

namespace {

// Janus's ids are integers below 2^53; a double that is not one is no id.
quint64 idOf(const QJsonValue &value)
{
    if (!value.isDouble())
        return 0;
    const double d = value.toDouble();
    // The bounds come before the cast, which is undefined for a double out of range. 1.5 gives 0,
    // as does 2^53, from where doubles no longer hold every integer.
    if (!(d >= 1 && d < 9007199254740992.0) || std::floor(d) != d)
        return 0;
    return static_cast<quint64>(d);
}

// A fraction is cut off here, not refused as in idOf(): 432.7 gives 432, while 0.5, -1 and 100000
// give 0.
int codeOf(const QJsonValue &value)
{
    const double d = value.toDouble(0);
    return d >= 1 && d < 100000 ? static_cast<int>(d) : 0;
}

} // namespace

std::optional<JanusMessage> parseJanusMessage(const QByteArray &text)
{
    QJsonParseError error {};
    const QJsonDocument doc = QJsonDocument::fromJson(text, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    const QJsonObject root = doc.object();
    JanusMessage m;
    m.kind = root.value(QStringLiteral("janus")).toString();
    // The one member a message must have; everything below may be missing.
    if (m.kind.isEmpty())
        return std::nullopt;
    m.transaction = root.value(QStringLiteral("transaction")).toString();
    m.session = idOf(root.value(QStringLiteral("session_id")));
    m.sender = idOf(root.value(QStringLiteral("sender")));
    m.id = idOf(root.value(QStringLiteral("data")).toObject().value(QStringLiteral("id")));
    const QJsonObject apiError = root.value(QStringLiteral("error")).toObject();
    m.errorCode = codeOf(apiError.value(QStringLiteral("code")));
    m.reason = apiError.value(QStringLiteral("reason")).toString();
    if (m.reason.isEmpty())
        m.reason = root.value(QStringLiteral("reason")).toString();
    m.plugin = root.value(QStringLiteral("plugindata")).toObject().value(QStringLiteral("data")).toObject();
    // The API's own error wins. Without one, a plugin error such as 432 is taken, and its text
    // replaces the reason read above, even when that text is empty.
    if (m.errorCode == 0) {
        m.errorCode = codeOf(m.plugin.value(QStringLiteral("error_code")));
        if (m.errorCode != 0)
            m.reason = m.plugin.value(QStringLiteral("error")).toString();
    }
    const QJsonObject jsep = root.value(QStringLiteral("jsep")).toObject();
    m.jsepType = jsep.value(QStringLiteral("type")).toString();
    m.jsepSdp = jsep.value(QStringLiteral("sdp")).toString();
    return m;
}

std::vector<quint32> publishingParticipants(const QJsonObject &plugin)
{
    std::vector<quint32> ids;
    auto add = [&ids](const QJsonValue &entry) {
        const quint64 id = idOf(entry.toObject().value(QStringLiteral("id")));
        // Checked before narrowing, since 4294967297 would otherwise turn into id 1.
        if (id != 0 && id <= 0xffffffffu)
            ids.push_back(static_cast<quint32>(id));
    };
    for (const QJsonValue &p : plugin.value(QStringLiteral("participants")).toArray())
        if (p.toObject().value(QStringLiteral("publisher")).toBool())
            add(p);
    // These entries need no "publisher" flag, as the list itself says they publish. Ids are
    // appended as they come, duplicates included.
    for (const QJsonValue &p : plugin.value(QStringLiteral("publishers")).toArray())
        add(p);
    return ids;
}

} // namespace camlet::gst
