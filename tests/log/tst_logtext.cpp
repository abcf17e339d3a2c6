// Outside texts in log lines: control characters escaped, so that one call writes one line.
#include "capturedlog.h"
#include "log/logger.h"
#include "log/logtext.h"

#include <gtest/gtest.h>

namespace {

TEST(EscapedForLog, EscapesControlCharactersAndLeavesTheRestAlone)
{
    const struct
    {
        const char *name;
        QString text;
        // Expected UTF-8 bytes. A NUL is expected as the four characters \x00, so no literal here
        // is cut short by a real one.
        QByteArray logged;
    } cases[] = {
        {"plainAscii", QStringLiteral("Front camera"), "Front camera"},
        {"chineseAndBackslashesUnchanged", QStringLiteral(u"C:\\程序\\视频 摄像头"),
         QStringLiteral(u"C:\\程序\\视频 摄像头").toUtf8()},
        {"empty", QString(), ""},
        {"crLfTab", QStringLiteral("a\r\nb\tc"), "a\\r\\nb\\tc"},
        {"escapeAndBell", QStringLiteral("\x1b[31mred\x07"), "\\x1b[31mred\\x07"},
        {"nulAndDel", QString(QChar(0)) + QStringLiteral("x\x7f"), "\\x00x\\x7f"},
        {"nextLineAndC1", QString(QChar(0x85)) + QChar(0x9b), "\\u0085\\u009b"},
        {"lastOfEachControlRangeAndFirstC1", QString(QChar(0x1f)) + QChar(0x9f) + QChar(0x80),
         "\\x1f\\u009f\\u0080"},
        {"unicodeSeparators", QString(QChar(0x2028)) + QChar(0x2029), "\\u2028\\u2029"},
        {"firstAndLastAllowed", QString(QChar(0x20)) + QChar(0x7e) + QChar(0xa0),
         QStringLiteral(u" ~\u00a0").toUtf8()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(escapedForLog(c.text), c.logged);
    }
}

// A host text made to look like the end of a line and the start of another, stamp and all.
TEST(EscapedForLog, AForgedLineBreakInAHostTextCannotMakeASecondLine)
{
    const QString forged = QStringLiteral("USB\r\n[PID:1,1] 2019-07-23 09:47:49:005ms ERR: forged\n\rmore");
    CapturedLog log;
    // The escaped bytes are a temporary that lives until the end of this statement, so constData()
    // stays valid for the whole logInfo call.
    logInfo("LcUiCall::onCommand: camera = %s", escapedForLog(forged).constData());
    logError("after");

    EXPECT_EQ(log.lines(),
              QStringList({"INFO: LcUiCall::onCommand: camera = "
                           "USB\\r\\n[PID:1,1] 2019-07-23 09:47:49:005ms ERR: forged\\n\\rmore",
                           "ERR: after"}));
    EXPECT_EQ(log.stampedLines().size(), 2);
}

} // namespace
