/*
 * Turns JSON typed by a person into a checked message and then into the bytes for the plug-in.
 * parse either fills in one kind of message or returns an Invalid one whose error is worded for
 * the user, and it stops at the first problem. envelope then packs the result with the lchostwire
 * functions. The video area's window id is needed only at that second step, so a text can be
 * checked before that id is known.
 */
#include "lcmanualmessage.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include <cmath>
#include <limits>

namespace {

LcManualMessage refuse(const QString &why)
{
    LcManualMessage message;
    message.error = why;
    return message;
}

// A JSON number that is an integer within [min, max], or a "0x" hex text for window ids.
bool readInteger(const QJsonValue &value, qint64 min, qint64 max, qint64 *out)
{
    // Base 0 makes the prefix choose the number system, as in C: "0x1a" and "26" both give 26. On
    // failure *out is left alone.
    if (value.isString()) {
        bool ok = false;
        const qint64 v = value.toString().toLongLong(&ok, 0);
        if (!ok || v < min || v > max)
            return false;
        *out = v;
        return true;
    }
    if (!value.isDouble())
        return false;
    // A double holds every 32-bit integer exactly, so the limits used in this file lose nothing in
    // the comparison. A value such as 1.5 fails the truncation test, while 2.0 passes as 2.
    const double d = value.toDouble();
    // The range first: converting a double outside qint64's range is undefined.
    if (!(d >= double(min) && d <= double(max)) || d != std::trunc(d))
        return false;
    *out = qint64(d);
    return true;
}

} // namespace

LcManualMessage LcManualMessage::parse(const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    if (utf8.trimmed().isEmpty())
        return refuse(QStringLiteral("Nothing to send: the box is empty."));
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(utf8, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        return refuse(QStringLiteral("Not valid JSON: %1 at character %2. Nothing was sent.")
                          .arg(parseError.errorString())
                          .arg(parseError.offset));
    if (!document.isObject())
        return refuse(
            QStringLiteral("Expected a JSON object, {\"cmd\":...} or {\"window\":...}. Nothing was sent."));
    const QJsonObject object = document.object();

    // "cmd" is looked at first, so an object that has both "cmd" and "window" is treated as a
    // command.
    if (object.contains(QStringLiteral("cmd"))) {
        if (!object.value(QStringLiteral("cmd")).isString())
            return refuse(QStringLiteral("\"cmd\" must be a string. Nothing was sent."));
        if (object.contains(QStringLiteral("data")) && !object.value(QStringLiteral("data")).isObject())
            return refuse(QStringLiteral("\"data\" must be an object. Nothing was sent."));
        LcManualMessage message;
        message.kind = Kind::Command;
        // The text is rebuilt from the whole parsed object: spacing between the items is gone, but
        // keys other than "cmd" and "data" are still sent. The length limit below applies to this
        // compact form, in bytes, and is the one commandEnvelope has, so a command accepted here
        // gets an envelope.
        message.commandText = QJsonDocument(object).toJson(QJsonDocument::Compact);
        if (message.commandText.size() > std::numeric_limits<uint16_t>::max())
            return refuse(QStringLiteral("The command is longer than 65535 bytes. Nothing was sent."));
        return message;
    }

    if (object.contains(QStringLiteral("window"))) {
        const QJsonValue which = object.value(QStringLiteral("window"));
        LcManualMessage message;
        message.kind = Kind::Window;
        qint64 id = 0;
        // A text is tried as a name first and as a number second: "place", "0x80004" and the plain
        // number 524292 all select the same message. An id that has no record is accepted too;
        // windowEnvelope then sends just the header.
        if (which.isString()) {
            if (const auto named = lchostwire::windowMessageId(which.toString().toStdString()))
                id = *named;
            else if (!readInteger(which, 0, std::numeric_limits<uint32_t>::max(), &id))
                return refuse(
                    QStringLiteral("\"window\" is create, place, show, hide or a message id, not \"%1\". "
                                   "Nothing was sent.")
                        .arg(which.toString()));
        } else if (!readInteger(which, 0, std::numeric_limits<uint32_t>::max(), &id)) {
            return refuse(
                QStringLiteral("\"window\" is create, place, show, hide or a message id. Nothing was sent."));
        }
        message.window.id = uint32_t(id);

        // One row for each integer key: its allowed range and the variable that receives it. To
        // add a key, add a row here and a copy into message.window below.
        struct Field
        {
            const char *key;
            qint64 min;
            qint64 max;
            qint64 *target;
        };
        // These values stand when a key is absent. visible starts at 1 here, although a plain
        // WindowMessage has 0, so a typed message shows its window unless told otherwise.
        qint64 parent = 0, x = 0, y = 0, width = 0, height = 0, visible = 1, v1 = 0, v2 = 0, extra = 1;
        const qint64 i32min = std::numeric_limits<int32_t>::min(),
                     i32max = std::numeric_limits<int32_t>::max();
        const qint64 u32max = std::numeric_limits<uint32_t>::max();
        const Field fields[] = {
            {"parentWindow", 0, u32max, &parent},
            {"x", i32min, i32max, &x},
            {"y", i32min, i32max, &y},
            {"width", i32min, i32max, &width},
            {"height", i32min, i32max, &height},
            {"visible", 0, 255, &visible},
            {"value1", 0, u32max, &v1},
            {"value2", 0, u32max, &v2},
            {"extraValue", 0, u32max, &extra},
        };
        // All values are held as qint64 until their range is known, which makes the narrowing
        // casts further down lossless: x may be -5, while a visible of 256 is refused instead of
        // becoming 0. Keys that are not in the table are ignored.
        for (const Field &field : fields) {
            const QString key = QString::fromLatin1(field.key);
            if (object.contains(key) && !readInteger(object.value(key), field.min, field.max, field.target))
                return refuse(QStringLiteral("\"%1\" must be an integer from %2 to %3. Nothing was sent.")
                                  .arg(key)
                                  .arg(field.min)
                                  .arg(field.max));
        }
        if (object.contains(QStringLiteral("tag"))) {
            if (!object.value(QStringLiteral("tag")).isString())
                return refuse(QStringLiteral("\"tag\" must be a string. Nothing was sent."));
            // The limit counts UTF-8 bytes, not characters, so "é" uses two. windowEnvelope would
            // cut a longer tag; here the user is told instead.
            message.window.tag = object.value(QStringLiteral("tag")).toString().toStdString();
            if (message.window.tag.size() > std::numeric_limits<uint16_t>::max())
                return refuse(QStringLiteral("\"tag\" is longer than 65535 bytes. Nothing was sent."));
        }
        message.window.parentWindow = uint32_t(parent);
        message.window.x = int32_t(x);
        message.window.y = int32_t(y);
        message.window.width = int32_t(width);
        message.window.height = int32_t(height);
        message.window.visible = uint8_t(visible);
        message.window.value1 = uint32_t(v1);
        message.window.value2 = uint32_t(v2);
        message.window.extraValue = uint32_t(extra);
        // No key sets the four texts, so a typed create message carries them empty.
        return message;
    }
    return refuse(
        QStringLiteral("Expected \"cmd\" (a command) or \"window\" (a window message). Nothing was sent."));
}

QByteArray LcManualMessage::envelope(uint32_t videoArea) const
{
    switch (kind) {
    case Kind::Invalid:
        break;
    case Kind::Command: {
        const auto bytes = lchostwire::commandEnvelope(
            std::string_view(commandText.constData(), size_t(commandText.size())));
        return bytes ? QByteArray::fromStdString(*bytes) : QByteArray();
    }
    case Kind::Window: {
        // Works on a copy so that the stored message keeps its 0 and can be packed again for a
        // different video area. A parentWindow the user gave is left as it is.
        lchostwire::WindowMessage message = window;
        if (message.parentWindow == 0)
            message.parentWindow = videoArea;
        return QByteArray::fromStdString(lchostwire::windowEnvelope(message));
    }
    }
    return {};
}
