// The log file read back byte for byte: stamp, level prefix, UTF-16LE text, CR LF, the
// byte-order mark, the size limit at open, the folder chain, the masks and the lock.
#include "capturedlog.h"
#include "fixedclock.h"
#include "log/logger.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <atomic>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace {

// What FixedClock makes the logger print: process 100, thread 200 and a set time. The closing
// blank is part of it, so the level prefix can follow directly. Comparing with it works only while
// a FixedClock is in place.
const char kExampleStamp[] = "[PID:100,200] 2019-07-23 09:47:49:005ms ";
const QByteArray kMark("\xFF\xFE", 2);
// The length must be given because the bytes include zeros; taken as a C string the array would
// end after 0D.
const QByteArray kCrLf("\x0D\x00\x0A\x00", 4);

// UTF-16LE bytes of a text (the test's own encoder, independent of the logger's).
QByteArray utf16le(const QString &text)
{
    QByteArray bytes;
    for (QChar unit : text) {
        // Low byte first: U+6444 becomes 44 64. A character beyond U+FFFF is already two units in
        // a QString, so each half passes through here on its own.
        bytes.append(static_cast<char>(unit.unicode() & 0xFF));
        bytes.append(static_cast<char>(unit.unicode() >> 8));
    }
    return bytes;
}

// One whole line of the file as the example clock stamps it.
QByteArray exampleLine(const QString &prefixAndText)
{
    return utf16le(QString::fromLatin1(kExampleStamp) + prefixAndText) + kCrLf;
}

// A file that is missing or cannot be opened reads as empty, just like a file of no bytes. Tests
// that need to tell these apart also ask QFile::exists.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Replaces what the file held, and is true only if every byte was accepted. The file is closed on
// return, so the logger can open it next.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Sends the console lines of the one shared Logger into m_console, while m_log and m_clock supply
// the captured log and the fixed stamp. The members are built before SetUp runs, so the console
// output set there is the one in force during the test.
class LoggerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Logger::instance().setConsoleOutput([this](std::string_view text) {
            std::lock_guard<std::mutex> guard(m_consoleLock);
            m_console.emplace_back(text);
        });
    }
    // The installed lambda holds this, and the Logger outlives the fixture, so it has to be
    // removed before the fixture is destroyed.
    void TearDown() override { Logger::instance().setConsoleOutput(nullptr); }

    // Returns a copy made under the lock, so the caller can compare it without holding the lock
    // the lambda takes.
    std::vector<std::string> console()
    {
        std::lock_guard<std::mutex> guard(m_consoleLock);
        return m_console;
    }

    CapturedLog m_log;
    FixedClock m_clock;
    QTemporaryDir m_dir;
    std::mutex m_consoleLock;
    std::vector<std::string> m_console;
};

} // namespace

TEST_F(LoggerTest, ExampleLineReadsBackByteForByte)
{
    logInfo("Lectern::Lectern in");

    const QByteArray bytes = m_log.fileBytes();
    // Twelve bytes are the two of the mark and five characters of two bytes each.
    EXPECT_EQ(bytes.left(12).toHex(' '), "ff fe 5b 00 50 00 49 00 44 00 3a 00"); // mark, "[PID:"
    EXPECT_EQ(bytes.right(4).toHex(' '), "0d 00 0a 00"); // CR LF as two code units
    EXPECT_EQ(bytes.toHex(' '), (kMark + exampleLine("INFO: Lectern::Lectern in")).toHex(' '));
    EXPECT_EQ(m_log.stampedLines(),
              QStringList {"[PID:100,200] 2019-07-23 09:47:49:005ms INFO: Lectern::Lectern in"});
}

TEST_F(LoggerTest, TextBeyondAsciiIsWrittenAsUtf16CodeUnits)
{
    logError("%s %d", "\xE6\x91\x84\xE5\x83\x8F\xE5\xA4\xB4 \xF0\x9F\x98\x80", 7); // 摄像头 😀

    const QByteArray bytes = m_log.fileBytes();
    // Twenty bytes cover the whole text: three characters (6), blank and surrogate pair (6), blank
    // and digit (4), CR LF (4).
    const QByteArray tail = bytes.right(20);
    EXPECT_EQ(tail.toHex(' '),
              "44 64 cf 50 34 59 " // U+6444 U+50CF U+5934
              "20 00 3d d8 00 de " // blank, U+1F600 as D83D DE00
              "20 00 37 00 " // " 7"
              "0d 00 0a 00");
    EXPECT_EQ(m_log.lines(), QStringList {QStringLiteral("ERR: 摄像头 😀 7")});
}

TEST_F(LoggerTest, FormatsUtf8ArgumentsAndKeepsLongTextWhole)
{
    // Far beyond the 2048 bytes at which debugPrint cuts: the logger must keep the whole text and
    // still format the arguments that follow it.
    const std::string longText(100000, 'q');
    logError("LcUiCall::sendZoom: %s is null.", "m_uiTransfer");
    logInfo("%s|%05d|%x", longText.c_str(), 42, 255u);

    EXPECT_EQ(m_log.lines(),
              (QStringList {"ERR: LcUiCall::sendZoom: m_uiTransfer is null.",
                            "INFO: " + QString::fromStdString(longText) + "|00042|ff"}));
}

TEST_F(LoggerTest, EachLevelWritesItsPrefix)
{
    struct Case
    {
        const char *name;
        uint32_t level;
        const char *line; // nullptr: no line at all
    };
    // A prefix belongs to one exact level value, so 3, which is 1 and 2 together, passes the mask
    // but gets none. The initial level mask 65535 covers bits up to 0x8000; 0 and 0x10000 share no
    // bit with it, so they leave no line.
    const Case cases[] = {
        {"unclassified", 1, "UNK: text"}, {"error", 2, "ERR: text"},
        {"warning", 4, "WARNING: text"},  {"information", 8, "INFO: text"},
        {"debug", 16, "DEBUG: text"},     {"development", 32, "DEV text"},
        {"fatal", 64, "FATAL text"},      {"two bits", 3, "text"},
        {"unnamed bit", 128, "text"},     {"highest accepted bit", 0x8000, "text"},
        {"no level", 0, nullptr},         {"outside the level mask", 0x10000, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        m_log.clear();
        Logger::instance().logf(Logger::kPluginTargets, c.level, "%s", "text");
        EXPECT_EQ(m_log.stampedLines(),
                  c.line ? QStringList {kExampleStamp + QString::fromLatin1(c.line)} : QStringList());
    }
}

TEST_F(LoggerTest, MasksChooseTheOutputs)
{
    const std::string line = std::string(kExampleStamp) + "INFO: m\r\n";
    struct Case
    {
        const char *name;
        uint32_t targetMask;
        uint32_t levelMask;
        uint32_t targets;
        bool file;
        bool console;
        bool debugger;
    };
    // An output gets the line when its bit is in both the call's targets and the target mask:
    // console 1, file 2, debugger 0x10. So 7 under mask 2 leaves only the file, and 0x12 is file
    // and debugger. Clearing bit 8 of the level mask stops an information line for all outputs at
    // once.
    const Case cases[] = {
        {"initial masks, plug-in targets", 4095, 65535, 7, true, true, false},
        {"information not accepted", 4095, 65535 & ~8u, 7, false, false, false},
        {"file only", 2, 65535, 7, true, false, false},
        {"console only", 1, 65535, 7, false, true, false},
        {"file and debugger", 4095, 65535, 0x12, true, false, true},
        {"debugger masked off", 4095 & ~0x10u, 65535, 0x10, false, false, false},
        {"bit 4 has no output", 4095, 65535, 4, false, false, false},
    };
    Logger &logger = Logger::instance();
    int index = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a path never used before; otherwise a file left by an earlier case would
        // spoil the check that none was created.
        const QString path = m_dir.filePath(QStringLiteral("case%1.log").arg(index++));
        logger.setLogFile(path, 2097152);
        logger.setTargetMask(c.targetMask);
        logger.setLevelMask(c.levelMask);
        m_log.clear();
        m_console.clear();

        logger.logf(c.targets, Logger::LevelInformation, "m");

        // The masks belong to the shared Logger, so they go back to their initial values before
        // anything is checked and do not leak into the next case or test.
        logger.setTargetMask(Logger::kInitialTargetMask);
        logger.setLevelMask(Logger::kInitialLevelMask);
        // The file is not even created for a line that does not go there.
        EXPECT_EQ(readFile(path).toHex(' '),
                  c.file ? (kMark + exampleLine("INFO: m")).toHex(' ') : QByteArray());
        // Needed beside the comparison of bytes, since readFile gives an empty array for an empty
        // file too.
        EXPECT_EQ(QFile::exists(path), c.file);
        EXPECT_EQ(console(), c.console ? std::vector<std::string> {line} : std::vector<std::string>());
        EXPECT_EQ(m_log.debugLines(),
                  c.debugger ? QStringList {QString::fromStdString(line)} : QStringList());
    }
}

TEST_F(LoggerTest, ConsoleGetsTheSameLineInUtf8)
{
    logInfo("%s", "\xE4\xB8\xAD"); // 中
    EXPECT_EQ(console(), std::vector<std::string> {std::string(kExampleStamp) + "INFO: \xE4\xB8\xAD\r\n"});
}

TEST_F(LoggerTest, ConsoleDefaultsToStandardOutput)
{
    // Undoes the redirection made by SetUp, so that the logger's own default is what gets tested.
    // TearDown doing the same again changes nothing.
    Logger::instance().setConsoleOutput(nullptr);
    ::testing::internal::CaptureStdout();
    logInfo("to the console");
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, std::string(kExampleStamp) + "INFO: to the console\r\n");
}

TEST_F(LoggerTest, TextThatFormatsToNothingWritesNoLine)
{
    logInfo("%s", "");
    // A precision of 0 takes no character from the argument, so the result is as empty as that of
    // "%s" with "".
    logError("%.0s", "hidden");
    Logger::instance().logf(Logger::kPluginTargets, Logger::LevelError, "%s", "");
    // Cannot be formatted: a lone surrogate has no multibyte form.
    logInfo("%ls", L"\xD800");

    // The file is created by the first line written to it, so its absence shows that none of the
    // four calls got that far; a bare stamp and prefix would have created it.
    EXPECT_FALSE(QFile::exists(m_log.path()));
    EXPECT_TRUE(console().empty());
}

TEST_F(LoggerTest, LogWritesStringsWithTheirOwnLength)
{
    Logger &logger = Logger::instance();
    // With the length given, the zero inside the text is kept and the "b" after it is written too.
    // The expected text is 12 units long: 9 for "WARNING: " and 3 for the string.
    logger.log(Logger::kPluginTargets, Logger::LevelWarning, QString::fromUtf16(u"a\0b", 3));
    logger.log(Logger::kPluginTargets, Logger::LevelDebug, "zero-terminated \xC3\xA9");
    // Shares no bit with the level mask, so it is dropped here just as in logf, and the file holds
    // only the two lines before it.
    logger.log(Logger::kPluginTargets, 0x10000, "outside the level mask");

    EXPECT_EQ(m_log.fileBytes().toHex(' '),
              (kMark + exampleLine(QString::fromUtf16(u"WARNING: a\0b", 12))
               + exampleLine(QStringLiteral("DEBUG: zero-terminated é")))
                  .toHex(' '));
}

struct LimitCase
{
    const char *name;
    // Found by the test library through the argument's type, so a case is shown by its name and
    // not as raw bytes.
    friend void PrintTo(const LimitCase &c, std::ostream *os) { *os << c.name; }
    qint64 existingSize; // -1: no file yet
    // True where the file must begin anew with a mark and the two lines, which includes the cases
    // with no file or an empty one.
    bool emptied;
};

class LoggerSizeLimit
    : public LoggerTest
    , public ::testing::WithParamInterface<LimitCase>
{
};

TEST_P(LoggerSizeLimit, ConsultedOnlyWhenTheFileOpens)
{
    const LimitCase &c = GetParam();
    const QString path = m_dir.filePath("camera.log");
    QByteArray existing;
    if (c.existingSize >= 0) {
        // Fills the file to exactly the wanted size, the mark's two bytes counted. Size 0 has to
        // take the other branch, or the mark alone would turn the empty file into one of 2 bytes.
        existing = c.existingSize >= 2 ? kMark + QByteArray(c.existingSize - 2, 'z')
                                       : QByteArray(c.existingSize, 'z');
        ASSERT_TRUE(writeFile(path, existing));
    }
    Logger::instance().setLogFile(path, 2097152);

    // Two lines: the second goes to the open file whatever its size has become.
    logInfo("one");
    // With 2097151 bytes on disk the first line is appended and takes the file over the limit. The
    // second must still be appended, because the size is looked at only on opening.
    logInfo("two");

    const QByteArray lines = exampleLine("INFO: one") + exampleLine("INFO: two");
    const QByteArray expected = c.emptied ? kMark + lines : existing + lines;
    const QByteArray actual = readFile(path);
    // The sizes are compared first and the contents through a plain bool, so a failure does not
    // print two megabytes. The first four bytes are then shown in hex, enough to see whether the
    // mark is there.
    ASSERT_EQ(actual.size(), expected.size());
    EXPECT_TRUE(actual == expected);
    EXPECT_EQ(actual.left(4).toHex(' '), expected.left(4).toHex(' '));
}

// The limit itself already counts as too large: 2097152 bytes are emptied, 2097151 are kept. The
// names become part of the test names, so they hold letters only.
INSTANTIATE_TEST_SUITE_P(
    Sizes, LoggerSizeLimit,
    ::testing::Values(LimitCase {"AtTheLimit", 2097152, true}, LimitCase {"AboveTheLimit", 2097153, true},
                      LimitCase {"OneBelowTheLimit", 2097151, false}, LimitCase {"Small", 2, false},
                      // An empty file still gets its byte-order mark.
                      LimitCase {"EmptyFile", 0, true}, LimitCase {"NoFile", -1, true}),
    [](const ::testing::TestParamInfo<LimitCase> &info) { return std::string(info.param.name); });

TEST_F(LoggerTest, MissingFolderChainIsCreated)
{
    // None of the six folders below the temporary one exists yet, and the test does not make them;
    // the first line has to.
    const QString path = m_dir.filePath("state/zenvar/qx/business/playdeck/log/camera.log");
    Logger::instance().setLogFile(path, 2097152);
    logInfo("first");
    EXPECT_TRUE(QDir(m_dir.filePath("state/zenvar/qx/business/playdeck/log")).exists());
    EXPECT_EQ(readFile(path).toHex(' '), (kMark + exampleLine("INFO: first")).toHex(' '));
}

TEST_F(LoggerTest, UnopenableFileDropsLinesAndTheNextLineTriesAgain)
{
    // A regular file where a folder of the chain should be.
    const QString blocker = m_dir.filePath("blocker");
    ASSERT_TRUE(writeFile(blocker, "not a folder"));
    const QString path = blocker + "/log/camera.log";
    Logger::instance().setLogFile(path, 2097152);

    logInfo("lost");
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_EQ(console().size(), 1u); // the other targets still get the line

    // With the regular file gone, a folder of that name can be made, so the next line succeeds
    // without another setLogFile.
    ASSERT_TRUE(QFile::remove(blocker));
    logInfo("kept");
    // Only the mark and "kept" are there: a line that could not be written is dropped, not held
    // back for later.
    EXPECT_EQ(readFile(path).toHex(' '), (kMark + exampleLine("INFO: kept")).toHex(' '));
}

// A log file in a folder that cannot be made (a file in its place, as when XDG_STATE_HOME is a
// file) or written: said once on standard error, again only after it opened or the path changed.
TEST_F(LoggerTest, UnopenableFileIsSaidOnceOnStandardError)
{
    std::vector<std::string> warnings;
    Logger::instance().setWarningOutput([&warnings](std::string_view text) { warnings.emplace_back(text); });
    const QString blocker = m_dir.filePath("blocker");
    ASSERT_TRUE(writeFile(blocker, "not a folder"));
    const QString path = blocker + "/log/camera.log";
    Logger::instance().setLogFile(path, 2097152);
    // The reason in brackets is the system's own text for a path that runs through a regular file.
    // One entry is expected for three lost lines.
    const std::vector<std::string> once
        = {"Qx Lectern: the log file " + path.toStdString()
           + " cannot be written (Not a directory); log lines are not kept\n"};

    logInfo("lost 1");
    logInfo("lost 2");
    logInfo("lost 3");
    EXPECT_EQ(warnings, once);

    ASSERT_TRUE(QFile::remove(blocker));
    // A successful open has to come between the two failures: it is what allows the warning to be
    // given a second time.
    logInfo("kept");
    ASSERT_TRUE(QFile::exists(path));
    // An open file stays writable whatever its permissions become. Closing it forces the next line
    // to open the path again and meet the new ones.
    Logger::instance().close();
    ASSERT_TRUE(QFile::setPermissions(path, QFile::ReadOwner));
    ASSERT_TRUE(QFile::setPermissions(QFileInfo(path).path(), QFile::ReadOwner | QFile::ExeOwner));
    logInfo("lost again");
    // The superuser may write in spite of the permission bits, so the second warning is expected
    // only for other users.
    if (geteuid() != 0) {
        ASSERT_EQ(warnings.size(), 2u);
        EXPECT_EQ(warnings[1],
                  "Qx Lectern: the log file " + path.toStdString()
                      + " cannot be written (Permission denied); log lines are not kept\n");
    }
    // The folder must be writable again, or the temporary directory could not remove the file in
    // it.
    QFile::setPermissions(QFileInfo(path).path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // The lambda refers to the local vector, so it may not stay installed in the shared Logger
    // after the test returns.
    Logger::instance().setWarningOutput(nullptr);
}

TEST_F(LoggerTest, SetLogFileAndCloseMakeTheNextLineOpenAnew)
{
    const QString first = m_dir.filePath("first.log");
    const QString second = m_dir.filePath("second.log");
    Logger &logger = Logger::instance();

    logger.setLogFile(first, 2097152);
    logInfo("a");
    logger.setLogFile(second, 2097152);
    logInfo("b");
    logger.close();
    logInfo("c"); // reopened below the limit: appended, no second mark

    EXPECT_EQ(readFile(first).toHex(' '), (kMark + exampleLine("INFO: a")).toHex(' '));
    EXPECT_EQ(readFile(second).toHex(' '),
              (kMark + exampleLine("INFO: b") + exampleLine("INFO: c")).toHex(' '));
}

namespace {

// Captures process, thread, worker and line number. It is anchored at both ends, so two lines run
// together or a torn one do not match. One digit for the worker and five for the line set the
// bounds for the thread tests: at most ten workers, numbers up to 99999.
const QRegularExpression
    kWorkerLine(QStringLiteral("^\\[PID:(\\d+),(\\d+)\\] \\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}:\\d{3}ms "
                               "INFO: worker (\\d) line (\\d{5})$"));

} // namespace

TEST(LoggerThreads, EightThreadsLeaveWholeLinesInOrder)
{
    constexpr int kThreads = 8;
    constexpr int kLines = 10000;
    CapturedLog log;
    // Keeps the 80000 lines off the console. No FixedClock is used here, so the stamps carry the
    // real process and thread ids.
    Logger::instance().setTargetMask(Logger::TargetFile);

    // Sized before the threads start, so each worker writes its own element without a lock; the
    // values are read only after the joins.
    std::vector<int> threadIds(kThreads);
    std::vector<std::thread> workers;
    for (int t = 0; t < kThreads; ++t) {
        workers.emplace_back([t, &threadIds] {
            threadIds[t] = static_cast<int>(::gettid());
            for (int i = 0; i < kLines; ++i)
                logInfo("worker %d line %05d", t, i);
        });
    }
    for (std::thread &worker : workers)
        worker.join();

    const QStringList lines = log.stampedLines();
    ASSERT_EQ(lines.size(), kThreads * kLines);
    // The number each worker's next line should carry. Workers may interleave freely, but the
    // lines of one must keep their order.
    std::vector<int> next(kThreads, 0);
    int malformed = 0;
    for (const QString &line : lines) {
        const QRegularExpressionMatch match = kWorkerLine.match(line);
        if (!match.hasMatch()) {
            // Only the first three bad lines are shown, so a broad failure does not flood the
            // output; the count is checked at the end.
            if (++malformed <= 3)
                ADD_FAILURE() << "malformed line: " << line.left(200).toStdString();
            continue;
        }
        EXPECT_EQ(match.captured(1).toInt(), ::getpid());
        const int worker = match.captured(3).toInt();
        // The pattern also lets 8 and 9 through, which would index past the end of both vectors,
        // so the test stops first.
        ASSERT_LT(worker, kThreads);
        EXPECT_EQ(match.captured(2).toInt(), threadIds[worker]);
        EXPECT_EQ(match.captured(4).toInt(), next[worker]) << "worker " << worker;
        // Continues from the number just read instead of counting up, so one lost line gives one
        // failure and not one for every line after it.
        next[worker] = match.captured(4).toInt() + 1;
    }
    EXPECT_EQ(malformed, 0);
    EXPECT_EQ(next, std::vector<int>(kThreads, kLines));
    EXPECT_EQ(std::set<int>(threadIds.begin(), threadIds.end()).size(), size_t(kThreads));
}

TEST(LoggerThreads, SwitchingFilesWhileThreadsWriteLosesNoLine)
{
    constexpr int kThreads = 4;
    constexpr int kLines = 2000;
    CapturedLog log;
    QTemporaryDir dir;
    const QString paths[] = {dir.filePath("a.log"), dir.filePath("b.log")};
    Logger &logger = Logger::instance();
    logger.setTargetMask(Logger::TargetFile);
    // With the largest possible limit a reopened file is not emptied for its size, which would
    // take lines away and spoil the total.
    logger.setLogFile(paths[0], std::numeric_limits<uint32_t>::max());

    std::atomic<int> finished {0};
    std::vector<std::thread> workers;
    for (int t = 0; t < kThreads; ++t) {
        workers.emplace_back([t, &finished] {
            for (int i = 0; i < kLines; ++i)
                logInfo("worker %d line %05d", t, i);
            // Counted after the worker's last line, so the loop below goes on switching until all
            // four have written everything.
            ++finished;
        });
    }
    // Switch for as long as lines are being written.
    for (int round = 1; finished.load() < kThreads; ++round) {
        // Starts with b.log, as round is 1, and then alternates. Every fifth round also closes the
        // file, so the next line has to reopen the path just set.
        logger.setLogFile(paths[round % 2], std::numeric_limits<uint32_t>::max());
        if (round % 5 == 0)
            logger.close();
    }
    for (std::thread &worker : workers)
        worker.join();
    // Moves the logger off both files once no worker writes any more, before they are read back
    // and their folder is removed.
    logger.setLogFile(QString(), 0);

    int total = 0;
    for (const QString &path : paths) {
        SCOPED_TRACE(path.toStdString());
        const QByteArray bytes = readFile(path);
        // Which file gets a line depends on timing, so one may have none and then has no mark to
        // check.
        if (bytes.isEmpty())
            continue;
        ASSERT_TRUE(bytes.startsWith(kMark));
        ASSERT_EQ(bytes.size() % 2, 0);
        // No second mark: a reopened file is appended to.
        EXPECT_EQ(bytes.indexOf(kMark, 2), -1);
        const QString text = QString::fromUtf16(reinterpret_cast<const char16_t *>(bytes.constData() + 2),
                                                (bytes.size() - 2) / 2);
        QStringList lines = text.split(QStringLiteral("\r\n"));
        // The text ends in CR LF, so splitting leaves an empty last piece. Anything else there
        // would be a line without its end.
        EXPECT_EQ(lines.takeLast(), QString());
        for (const QString &line : lines)
            ASSERT_TRUE(kWorkerLine.match(line).hasMatch()) << line.toStdString();
        total += lines.size();
    }
    // How the lines divide between the two files changes from run to run; only the sum, 4 times
    // 2000, is fixed.
    EXPECT_EQ(total, kThreads * kLines);
}
