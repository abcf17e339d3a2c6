// The traffic pane's model: what a saved JSON Lines file holds, and the filter by command.
#include "lchostwire.h"
#include "lctrafficmodel.h"
#include "lctrafficpane.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Wraps JSON the way the plug-in's messages arrive: eight bytes of header, the size, a zero byte,
// the text. The size is a single char, so the JSON must stay below 256 bytes.
QByteArray pluginCommand(const QByteArray &json)
{
    return QByteArray("\0\0\0\0\x4B\0\0\x02", 8) + char(json.size()) + '\0' + json;
}

// Three messages both ways and a note, as a session records them.
void fill(LcTrafficModel &model)
{
    // A fixed time lets the saved text be compared exactly. ISODateWithMs is needed to keep the
    // .678.
    const QDateTime t = QDateTime::fromString(QStringLiteral("2026-01-02T03:04:05.678"), Qt::ISODateWithMs);
    model.append(LcTrafficEntry::fromPlugin(pluginCommand(R"({"cmd":"app.createWindow","data":{}})"), t));
    lchostwire::WindowMessage create;
    create.id = lchostwire::kWindowCreate;
    create.parentWindow = 0x600001;
    create.width = 640;
    create.height = 360;
    create.visible = 1;
    model.append(LcTrafficEntry::toPlugin(QByteArray::fromStdString(lchostwire::windowEnvelope(create)), t));
    // Cut off after the comma on purpose: this entry stands for a message that does not parse.
    model.append(LcTrafficEntry::fromPlugin(pluginCommand(R"({"cmd":"app.videoPlaying",)"), t));
    model.append(LcTrafficEntry::note(QStringLiteral("video status 406"), QStringLiteral("seen"), t));
}

} // namespace

TEST(LcTrafficModel, SavesOneJsonObjectALineWithEverythingThePaneShows)
{
    LcTrafficModel model;
    fill(model);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("traffic.jsonl"));
    QString error;
    ASSERT_TRUE(model.saveJsonLines(path, &error)) << error.toStdString();

    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Each of the four entries ends with a newline, so the split gives five parts and the last is
    // empty. A missing final newline would give four.
    const QList<QByteArray> lines = file.readAll().split('\n');
    ASSERT_EQ(lines.size(), 5);
    EXPECT_TRUE(lines.last().isEmpty());
    std::vector<QJsonObject> objects;
    for (int i = 0; i < 4; ++i) {
        QJsonParseError parseError;
        const QJsonDocument document = QJsonDocument::fromJson(lines[i], &parseError);
        ASSERT_EQ(parseError.error, QJsonParseError::NoError) << lines[i].toStdString();
        objects.push_back(document.object());
    }
    EXPECT_EQ(objects[0].value(QStringLiteral("time")).toString(), QStringLiteral("2026-01-02T03:04:05.678"));
    EXPECT_EQ(objects[0].value(QStringLiteral("direction")).toString(), QStringLiteral("plugin->host"));
    EXPECT_EQ(objects[0].value(QStringLiteral("command")).toString(), QStringLiteral("app.createWindow"));
    EXPECT_EQ(objects[1].value(QStringLiteral("direction")).toString(), QStringLiteral("host->plugin"));
    EXPECT_EQ(objects[1].value(QStringLiteral("command")).toString(), QStringLiteral("window create"));
    // A window message has no JSON of its own; its decoded fields are saved under the same key,
    // with window ids as hex text.
    const QJsonObject fields = objects[1].value(QStringLiteral("json")).toObject();
    EXPECT_EQ(fields.value(QStringLiteral("parentWindow")).toString(), QStringLiteral("0x600001"));
    EXPECT_EQ(fields.value(QStringLiteral("width")).toInt(), 640);
    // Bytes are saved as hex pairs with blanks between them, starting with the envelope's first
    // four.
    EXPECT_TRUE(
        objects[1].value(QStringLiteral("bytes")).toString().startsWith(QStringLiteral("01 00 00 00")));
    // The malformed text keeps its problem, and its bytes, so it can be looked into later.
    EXPECT_EQ(objects[2].value(QStringLiteral("command")).toString(), QStringLiteral("(not JSON)"));
    EXPECT_FALSE(objects[2].value(QStringLiteral("problem")).toString().isEmpty());
    EXPECT_EQ(objects[3].value(QStringLiteral("direction")).toString(), QStringLiteral("note"));

    // Saving does not create the missing directory, so it must fail and say why.
    EXPECT_FALSE(model.saveJsonLines(dir.filePath(QStringLiteral("missing/traffic.jsonl")), &error));
    EXPECT_FALSE(error.isEmpty());
}

TEST(LcTrafficPane, FiltersByCommand)
{
    LcTrafficModel model;
    fill(model);
    // The pane holds a pointer to the model, so the model is declared first and destroyed last.
    LcTrafficPane pane(&model);
    const struct
    {
        const char *filter;
        int rows;
    } cases[] = {
        {"", 4}, {"window", 2}, {"APP.", 1}, {"video", 1}, {"status 406", 1}, {"zoom", 0},
    };
    // The filter ignores case and looks at the command, not the message text: "video" finds the
    // note but not the broken app.videoPlaying message, which is listed as "(not JSON)". "window"
    // finds both app.createWindow and "window create". One pane serves all cases, so each filter
    // must replace the one before.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.filter);
        pane.setFilter(QString::fromLatin1(c.filter));
        EXPECT_EQ(pane.visibleRows(), c.rows);
    }
}
