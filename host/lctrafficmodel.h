// Every message between the host and the plug-in, both ways, decoded for people: the command
// name and its JSON, or a window message's fields. Shown by the traffic pane, saved as JSON
// Lines, and written live to a file when the host is asked to.
#ifndef LECTERN_HOST_LCTRAFFICMODEL_H
#define LECTERN_HOST_LCTRAFFICMODEL_H

#include <QAbstractTableModel>
#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <memory>
#include <vector>

struct LcTrafficEntry
{
    enum class Direction { ToPlugin, FromPlugin, Note };

    QDateTime time;
    Direction direction = Direction::Note;
    // The command name, "window <name>" for a window message, or what the note is about.
    QString command;
    // The command's document, or the window message's fields; null when there is none.
    QJsonValue json;
    // What was wrong with the bytes, empty when they were well formed.
    QString problem;
    QByteArray bytes;

    // Decodes bytes going to the plug-in: a type-0 command text or a type-1 window message.
    static LcTrafficEntry toPlugin(const QByteArray &bytes, const QDateTime &time);
    // Decodes what the plug-in handed to send: type 0, its application id, a counted text.
    static LcTrafficEntry fromPlugin(const QByteArray &bytes, const QDateTime &time);
    static LcTrafficEntry note(const QString &what, const QString &text, const QDateTime &time);

    static QString directionName(Direction direction);
    // The entry as one JSON object (one line of the JSON Lines file).
    QJsonObject toJson() const;
    // The JSON pretty-printed, or the problem, for the detail view.
    QString prettyText() const;
};

class LcTrafficModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    enum Column { TimeColumn, DirectionColumn, CommandColumn, ContentColumn, ColumnCount };

    explicit LcTrafficModel(QObject *parent = nullptr);
    ~LcTrafficModel() override;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    void append(LcTrafficEntry entry);
    const LcTrafficEntry &entry(int row) const { return m_entries.at(size_t(row)); }
    int size() const { return int(m_entries.size()); }

    // Writes every entry, one JSON object a line; false with *error when the file fails.
    bool saveJsonLines(const QString &path, QString *error) const;
    // From now on each new entry is also appended to path as it arrives.
    bool setLiveFile(const QString &path, QString *error);

Q_SIGNALS:
    void sigEntryAdded(const LcTrafficEntry &entry);

private:
    std::vector<LcTrafficEntry> m_entries;
    std::unique_ptr<QFile> m_liveFile;
};

#endif // LECTERN_HOST_LCTRAFFICMODEL_H
