// The narrow debug trace: its exact text, the cut of the formatted part, and where the
// debugger output goes.
#include "capturedlog.h"
#include "log/debugprint.h"
#include "log/logger.h"

#include <gtest/gtest.h>

#include <QFile>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Looks for the TracerPid line in the kernel's status text for this process; a number other than 0
// means a debugger is attached. If the file cannot be opened, the loop is skipped and the answer
// is false.
bool traced()
{
    std::FILE *status = std::fopen("/proc/self/status", "r");
    char line[256];
    bool result = false;
    while (status && std::fgets(line, sizeof line, status)) {
        // "TracerPid:" is ten characters long, so line + 10 is where the number starts; atoi skips
        // the blank space before it.
        if (std::strncmp(line, "TracerPid:", 10) == 0)
            result = std::atoi(line + 10) != 0;
    }
    if (status)
        std::fclose(status);
    return result;
}

QString utf8(const std::string &text)
{
    return QString::fromStdString(text);
}

} // namespace

TEST(DebugPrint, BuildsTagFunctionAndFormattedText)
{
    CapturedLog log;
    debugPrint("@@@:", "A::b", "status:%d", 3);
    debugPrint("@@@:", "LcUiCall::onCommand", "收到 c4:%d", 2);
    debugPrint("@@@:", "Lectern::onChannelVideoViewChanged", "@@@:%s,%d \n",
               "Lectern::onChannelVideoViewChanged", 169);
    debugPrint("@@@:", "A::b", "%s", "");

    EXPECT_EQ(log.debugLines(),
              (QStringList {QStringLiteral("@@@:【A::b】 status:3"),
                            QStringLiteral("@@@:【LcUiCall::onCommand】 收到 c4:2"),
                            QStringLiteral("@@@:【Lectern::onChannelVideoViewChanged】 "
                                           "@@@:Lectern::onChannelVideoViewChanged,169 \n"),
                            QStringLiteral("@@@:【A::b】 ")}));
    // The brackets are U+3010 and U+3011 in UTF-8.
    EXPECT_EQ(log.debugLines().first().toUtf8().toHex(' '),
              "40 40 40 3a e3 80 90 41 3a 3a 62 e3 80 91 20 73 74 61 74 75 73 3a 33");
}

TEST(DebugPrint, FormattedTextIsCutTo2048Bytes)
{
    const std::string zhong = "\xE4\xB8\xAD"; // 中, three bytes
    struct Case
    {
        const char *name;
        std::string argument;
        std::string kept;
    };
    // The limit counts bytes of the formatted part. 2045 x's and one three-byte character make
    // exactly 2048, so only the "y" is cut; with 2046 x's the character would end at 2049, so it
    // goes and 2046 bytes stay.
    const Case cases[] = {
        {"exactly 2048", std::string(2048, 'x'), std::string(2048, 'x')},
        {"one more", std::string(2049, 'x'), std::string(2048, 'x')},
        {"far longer", std::string(5000, 'x'), std::string(2048, 'x')},
        {"character ends at the cut", std::string(2045, 'x') + zhong + "y", std::string(2045, 'x') + zhong},
        // A character split by the cut is dropped whole rather than sent half.
        {"cut after one byte of a character", std::string(2047, 'x') + zhong, std::string(2047, 'x')},
        {"cut after two bytes of a character", std::string(2046, 'x') + zhong, std::string(2046, 'x')},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        CapturedLog log;
        debugPrint("@@@:", "A::b", "%s", c.argument.c_str());
        // The tag, brackets and function name come on top of the 2048 bytes; only the text made
        // from the format is shortened.
        EXPECT_EQ(log.debugLines(), QStringList {QStringLiteral("@@@:【A::b】 ") + utf8(c.kept)});
    }
}

TEST(DebugPrint, DoesNotTouchTheLogger)
{
    CapturedLog log;
    debugPrint("@@@:", "LcMainFrame::onVideoStatus", "status:%d", 201);
    EXPECT_EQ(log.debugLines().size(), 1);
    // Nothing may reach the log file either: the trace goes to the debugger output alone, so the
    // file is not even created.
    EXPECT_TRUE(log.lines().isEmpty());
    EXPECT_FALSE(QFile::exists(log.path()));
}

TEST(DebugOutput, SetDebugOutputHandsBackThePreviousOne)
{
    std::string seen;
    DebugOutput previous = setDebugOutput([&seen](std::string_view text) { seen += text; });
    debugOutput("one");
    DebugOutput mine = setDebugOutput(std::move(previous));
    ASSERT_TRUE(mine);
    // The lambda is no longer installed here, but it was handed back whole and still writes to
    // seen, so calling it directly adds "two" after "one".
    mine("two");
    EXPECT_EQ(seen, "onetwo");
}

TEST(DebugOutput, StandardErrorOnlyWhenEnabled)
{
    // The skip comes before the environment and the output are changed, so there is nothing to put
    // back.
    if (traced())
        GTEST_SKIP() << "a debugger is attached: the output is always on";
    const char *old = std::getenv("LECTERN_DEBUG");
    // Copied because a later setenv or unsetenv may invalidate the text getenv points to. The
    // pointer itself serves afterwards only to tell whether the variable was set.
    const std::string saved = old ? old : "";
    DebugOutput previous = setDebugOutput(nullptr);

    struct Case
    {
        const char *name;
        const char *flag; // nullptr: unset
        // Also says whether the output should be on: an empty text means debuggerOutputEnabled()
        // must be false.
        std::string expected;
    };
    const Case cases[] = {
        {"unset", nullptr, ""},
        {"zero", "0", ""},
        {"other text", "yes", ""},
        // A trace without a line end gets one on the terminal; one that has it keeps it.
        {"one", "1",
         "@@@:\xE3\x80\x90"
         "A::b\xE3\x80\x91 status:3\nend\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.flag)
            ::setenv("LECTERN_DEBUG", c.flag, 1);
        else
            ::unsetenv("LECTERN_DEBUG");
        // The variable changes between cases within one process, so the answer has to follow its
        // present value and not one remembered from the first call.
        EXPECT_EQ(debuggerOutputEnabled(), !c.expected.empty());
        ::testing::internal::CaptureStderr();
        debugPrint("@@@:", "A::b", "status:%d", 3);
        debugOutput("end\n");
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.expected);
    }

    // The loop uses only EXPECT checks, so a failed case still gets here and later tests find the
    // old output and environment.
    setDebugOutput(std::move(previous));
    if (old)
        ::setenv("LECTERN_DEBUG", saved.c_str(), 1);
    else
        ::unsetenv("LECTERN_DEBUG");
}

TEST(DebugOutput, LoggerDebuggerTargetSendsTheWholeLine)
{
    CapturedLog log;
    Logger::instance().logf(Logger::TargetDebugger, Logger::LevelError, "engine %s", "lost");
    ASSERT_EQ(log.debugLines().size(), 1);
    // No fixed clock is in use here, so the stamp varies and only the end of the line is compared.
    // Unlike debugPrint's text, it carries the level prefix and CR LF.
    EXPECT_TRUE(log.debugLines().first().endsWith(QStringLiteral("ms ERR: engine lost\r\n")));
    EXPECT_TRUE(log.lines().isEmpty());
}
