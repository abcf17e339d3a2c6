/*
 * Turns raw messages in both directions, and the host's own notes, into entries with a command
 * name, a JSON value and, where decoding failed or something is off, a problem text. The entry
 * keeps the original bytes, so a malformed message is still listed and can be examined. The table
 * model holds entries in order of arrival and appends them at the end; each append also feeds the
 * live file, if one is set, and then sigEntryAdded. Both the live file and a saved log hold one
 * JSON object per line.
 */
#include "lctrafficmodel.h"

#include "lchostwire.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QSaveFile>

namespace {

// Lower-case hex without padding: 255 becomes "0xff".
QString hexWindow(uint32_t value)
{
    return QStringLiteral("0x%1").arg(value, 0, 16);
}

// The fields grow with the record kind: an id without a known record gives the id alone, a base
// record adds the tag, the others add parent and geometry, and a create record also has
// extraValue. Fields the record does not carry are left out rather than shown as zeros.
QJsonObject windowFields(const lchostwire::WindowMessage &message)
{
    QJsonObject fields;
    fields[QStringLiteral("id")] = hexWindow(message.id);
    const auto kind = lchostwire::recordKind(message.id);
    if (kind == lchostwire::RecordKind::None)
        return fields;
    fields[QStringLiteral("tag")] = QString::fromLatin1(message.tag.data(), qsizetype(message.tag.size()));
    if (kind == lchostwire::RecordKind::Base)
        return fields;
    fields[QStringLiteral("parentWindow")] = hexWindow(message.parentWindow);
    fields[QStringLiteral("x")] = message.x;
    fields[QStringLiteral("y")] = message.y;
    fields[QStringLiteral("width")] = message.width;
    fields[QStringLiteral("height")] = message.height;
    fields[QStringLiteral("visible")] = int(message.visible);
    if (kind == lchostwire::RecordKind::Create)
        fields[QStringLiteral("extraValue")] = qint64(message.extraValue);
    return fields;
}

// Parses a command text; fills the entry's name and document, or its problem.
void decodeCommandText(LcTrafficEntry &entry, const QByteArray &text)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text, &error);
    if (error.error != QJsonParseError::NoError) {
        entry.command = QStringLiteral("(not JSON)");
        // The message text is filled in last, so a percent sign followed by a digit in it is not
        // taken for a placeholder. It is cut to 200 bytes to keep the problem readable.
        entry.problem = QStringLiteral("%1 at character %2: %3")
                            .arg(error.errorString())
                            .arg(error.offset)
                            .arg(QString::fromUtf8(text.left(200)));
        return;
    }
    entry.json = document.isObject() ? QJsonValue(document.object()) : QJsonValue(document.array());
    // For an array, document.object() is empty, so the entry is named "(no cmd)" but keeps its
    // JSON.
    const QJsonValue cmd = document.object().value(QStringLiteral("cmd"));
    entry.command = cmd.isString() ? cmd.toString() : QStringLiteral("(no cmd)");
}

} // namespace

LcTrafficEntry LcTrafficEntry::toPlugin(const QByteArray &bytes, const QDateTime &time)
{
    LcTrafficEntry entry;
    entry.time = time;
    entry.direction = Direction::ToPlugin;
    entry.bytes = bytes;
    const std::string_view view(bytes.constData(), size_t(bytes.size()));
    bool complete = false;
    // The window form is tried first. A record that is recognised but has the wrong length stays a
    // window entry, with its fields and a problem, and is not tried as a command.
    if (const auto window = lchostwire::readWindowEnvelope(view, &complete)) {
        const std::string_view name = lchostwire::windowMessageName(window->id);
        entry.command = QStringLiteral("window %1")
                            .arg(name.empty() ? hexWindow(window->id)
                                              : QString::fromLatin1(name.data(), qsizetype(name.size())));
        entry.json = windowFields(*window);
        if (!complete)
            entry.problem = QStringLiteral("the record is short or has bytes after it");
        return entry;
    }
    // A command has a six-byte header: four zero bytes, then the text's length, low byte first.
    // With 2c 01 the length is 44 + 256 = 300, so the message must be exactly 306 bytes; anything
    // shorter or longer falls through to malformed.
    if (bytes.size() >= 6 && bytes.left(4) == QByteArray(4, '\0')) {
        const int count = uint8_t(bytes[4]) | (uint8_t(bytes[5]) << 8);
        if (count == bytes.size() - 6) {
            decodeCommandText(entry, bytes.mid(6));
            return entry;
        }
    }
    entry.command = QStringLiteral("(malformed)");
    entry.problem = QStringLiteral("neither a command nor a window message (%1 bytes)").arg(bytes.size());
    return entry;
}

LcTrafficEntry LcTrafficEntry::fromPlugin(const QByteArray &bytes, const QDateTime &time)
{
    LcTrafficEntry entry;
    entry.time = time;
    entry.direction = Direction::FromPlugin;
    entry.bytes = bytes;
    const auto message
        = lchostwire::readPluginMessage(std::string_view(bytes.constData(), size_t(bytes.size())));
    // Nothing but the reader's problem text and the bytes is kept when the envelope cannot be
    // read.
    if (message.kind != lchostwire::PluginMessage::Kind::Command) {
        entry.command = QStringLiteral("(malformed)");
        entry.problem = QString::fromStdString(message.problem);
        return entry;
    }
    decodeCommandText(entry, QByteArray::fromStdString(message.text));
    // An unexpected application id does not discard the command: name and JSON stay, and the id
    // becomes the problem. A JSON error found earlier takes precedence, as there is room for one
    // problem.
    if (entry.problem.isEmpty() && message.appId != 0x200004Bu)
        entry.problem = QStringLiteral("application id 0x%1").arg(message.appId, 0, 16);
    return entry;
}

LcTrafficEntry LcTrafficEntry::note(const QString &what, const QString &text, const QDateTime &time)
{
    LcTrafficEntry entry;
    entry.time = time;
    entry.direction = Direction::Note;
    entry.command = what;
    // Stored as a JSON string, which is how prettyText and the content column tell a note's text
    // from a decoded message.
    entry.json = text;
    return entry;
}

QString LcTrafficEntry::directionName(Direction direction)
{
    switch (direction) {
    case Direction::ToPlugin:
        return QStringLiteral("host->plugin");
    case Direction::FromPlugin:
        return QStringLiteral("plugin->host");
    case Direction::Note:
        // Leaves the switch for the return below, which also gives any value outside the enum a
        // name.
        break;
    }
    return QStringLiteral("note");
}

QJsonObject LcTrafficEntry::toJson() const
{
    QJsonObject object;
    object[QStringLiteral("time")] = time.toString(Qt::ISODateWithMs);
    object[QStringLiteral("direction")] = directionName(direction);
    object[QStringLiteral("command")] = command;
    // Absent parts are omitted, so a note has no bytes key and a malformed message no json key.
    if (!json.isNull())
        object[QStringLiteral("json")] = json;
    if (!problem.isEmpty())
        object[QStringLiteral("problem")] = problem;
    // Bytes are written as hex pairs separated by spaces, such as "00 1f".
    if (!bytes.isEmpty())
        object[QStringLiteral("bytes")] = QString::fromLatin1(bytes.toHex(' '));
    return object;
}

QString LcTrafficEntry::prettyText() const
{
    QString text;
    if (json.isObject())
        text = QString::fromUtf8(QJsonDocument(json.toObject()).toJson(QJsonDocument::Indented));
    else if (json.isArray())
        text = QString::fromUtf8(QJsonDocument(json.toArray()).toJson(QJsonDocument::Indented));
    else if (json.isString())
        text = json.toString();
    // The problem follows whatever could be decoded, on its own line, or stands alone when nothing
    // was.
    if (!problem.isEmpty())
        text += (text.isEmpty() ? QString() : QStringLiteral("\n")) + QStringLiteral("problem: ") + problem;
    return text;
}

LcTrafficModel::LcTrafficModel(QObject *parent)
    : QAbstractTableModel(parent)
{ }

LcTrafficModel::~LcTrafficModel() = default;

int LcTrafficModel::rowCount(const QModelIndex &parent) const
{
    // A table has no child rows, so a valid parent must give 0; views would otherwise take cells
    // for branches of a tree.
    return parent.isValid() ? 0 : int(m_entries.size());
}

int LcTrafficModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant LcTrafficModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= size())
        return {};
    const LcTrafficEntry &e = entry(index.row());
    if (role == Qt::ToolTipRole)
        return e.prettyText();
    if (role != Qt::DisplayRole)
        return {};
    switch (index.column()) {
    case TimeColumn:
        return e.time.toString(QStringLiteral("HH:mm:ss.zzz"));
    case DirectionColumn:
        return LcTrafficEntry::directionName(e.direction);
    case CommandColumn:
        return e.command;
    case ContentColumn: {
        // A problem takes the place of the content in the cell; the tooltip shows both.
        if (!e.problem.isEmpty())
            return e.problem;
        if (e.json.isObject())
            return QString::fromUtf8(QJsonDocument(e.json.toObject()).toJson(QJsonDocument::Compact));
        return e.json.toString();
    }
    default:
        return {};
    }
}

QVariant LcTrafficModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (section) {
    case TimeColumn:
        return tr("Time");
    case DirectionColumn:
        return tr("Direction");
    case CommandColumn:
        return tr("Command");
    case ContentColumn:
        return tr("Content");
    default:
        return {};
    }
}

void LcTrafficModel::append(LcTrafficEntry entry)
{
    // Views must be told before the entry is stored. The new row's index is the size before the
    // insertion: with 5 entries, first and last are both 5.
    beginInsertRows(QModelIndex(), size(), size());
    m_entries.push_back(std::move(entry));
    endInsertRows();
    // The parameter has been moved from, so the file and the signal read the stored entry.
    const LcTrafficEntry &added = m_entries.back();
    if (m_liveFile) {
        m_liveFile->write(QJsonDocument(added.toJson()).toJson(QJsonDocument::Compact) + '\n');
        // Flushing after each entry lets the file be followed while the host runs, and leaves the
        // entries so far in it should the process end abruptly.
        m_liveFile->flush();
    }
    Q_EMIT sigEntryAdded(added);
}

bool LcTrafficModel::saveJsonLines(const QString &path, QString *error) const
{
    // QSaveFile writes to a temporary file and replaces the target on commit, so a failed save
    // leaves an existing log as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        if (error)
            *error = file.errorString();
        return false;
    }
    for (const LcTrafficEntry &e : m_entries)
        file.write(QJsonDocument(e.toJson()).toJson(QJsonDocument::Compact) + '\n');
    // A failed write in the loop above also makes the commit fail, so this one check covers them
    // all.
    if (!file.commit()) {
        if (error)
            *error = file.errorString();
        return false;
    }
    return true;
}

bool LcTrafficModel::setLiveFile(const QString &path, QString *error)
{
    // The new file is opened before the old one is given up: if opening fails, logging goes on to
    // the previous file. Existing contents are truncated, and entries appended earlier are not
    // written to it.
    auto file = std::make_unique<QFile>(path);
    if (!file->open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        if (error)
            *error = file->errorString();
        return false;
    }
    // Replacing the pointer destroys the previous QFile, which closes it.
    m_liveFile = std::move(file);
    return true;
}
