// Scenario files: every step kind is read, and an error names the file and the line and leaves
// nothing to run.
#include "lcscenario.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using Kind = LcScenarioStep::Kind;

TEST(LcScenario, ReadsEveryStepKindWithItsLine)
{
    const QByteArray text = "# a demo\n"
                            "send {\"cmd\":\"video.setDeposit\",\"data\":{\"deposit\":300}}\n"
                            "\n"
                            "  set camera Lectern Test Pattern  \r\n"
                            "wait 250\n"
                            "expect app.videoPlaying\n"
                            "expect app.lcToggleVideoWindow 2000\n"
                            "resize 800 600\n"
                            "screenshot out dir/shot.png\n"
                            "send {\"window\":\"hide\"}\n"
                            "close\n";
    const LcScenario scenario = LcScenario::parse(QStringLiteral("demo.scn"), text);
    ASSERT_TRUE(scenario.isValid()) << scenario.error.toStdString();
    // Fatal on purpose: the checks below index up to s[8], which would read past the end of a
    // shorter list.
    ASSERT_EQ(scenario.steps.size(), 9u);
    const auto &s = scenario.steps;
    EXPECT_EQ(s[0].kind, Kind::Send);
    EXPECT_EQ(s[0].line, 2);
    EXPECT_EQ(s[1].kind, Kind::Set);
    EXPECT_EQ(s[1].line, 4);
    EXPECT_EQ(s[1].text, QStringLiteral("camera"));
    // The value is the rest of the line after the key. Its inner spaces stay, while the blanks at
    // the end and the carriage return are dropped.
    EXPECT_EQ(s[1].value, QStringLiteral("Lectern Test Pattern"));
    EXPECT_EQ(s[2].kind, Kind::Wait);
    EXPECT_EQ(s[2].number, 250);
    EXPECT_EQ(s[3].kind, Kind::Expect);
    EXPECT_EQ(s[3].text, QStringLiteral("app.videoPlaying"));
    // With no timeout written, an expect step waits 10000 ms; the next step writes its own 2000.
    EXPECT_EQ(s[3].number, 10000);
    EXPECT_EQ(s[4].number, 2000);
    EXPECT_EQ(s[5].kind, Kind::Resize);
    EXPECT_EQ(s[5].number, 800);
    EXPECT_EQ(s[5].number2, 600);
    EXPECT_EQ(s[6].kind, Kind::Screenshot);
    // The file name also runs to the end of the line, so a path with a space needs no quotes.
    EXPECT_EQ(s[6].text, QStringLiteral("out dir/shot.png"));
    // A window message is the same kind of step as a command: send takes either form of JSON.
    EXPECT_EQ(s[7].kind, Kind::Send);
    EXPECT_EQ(s[8].kind, Kind::Close);
    EXPECT_EQ(s[8].line, 11);
}

// Each case puts one bad line between good ones and expects the whole file to be refused, with the
// position in front of the reason.
TEST(LcScenario, AnErrorNamesFileAndLineAndLeavesNoSteps)
{
    struct Case
    {
        const char *name;
        const char *badLine;
        const char *message;
    };
    // For send, the reason after the step's name starts with the same words that LcManualMessage
    // gives for such text. The two resize limits are tried from outside, with 0 and 16385.
    const Case cases[] = {
        {"unknown step", "jump 3", "unknown step \"jump\""},
        {"malformed JSON", "send {\"cmd\":\"app.zoom\"", "send: Not valid JSON"},
        {"JSON without cmd", "send {\"data\":{}}", "send: Expected \"cmd\""},
        {"wait without duration", "wait", "wait needs one duration"},
        {"wait with a unit", "wait 5s", "wait needs one duration"},
        {"wait negative", "wait -5", "wait needs one duration"},
        {"expect without command", "expect", "expect needs a command name"},
        {"expect bad timeout", "expect app.ping soon", "expect: the timeout must be milliseconds"},
        {"set unknown key", "set colour red", "set: unknown setting \"colour\""},
        {"set bad boolean", "set priv maybe", "set: priv needs 1 or 0"},
        {"set bad role", "set role principal", "set: role is teacher or student"},
        {"set without value", "set priv", "set needs a key and a value"},
        {"resize zero", "resize 0 100", "resize needs a width and a height"},
        {"resize height zero", "resize 100 0", "resize needs a width and a height"},
        {"resize beyond the largest side", "resize 100 16385", "resize needs a width and a height"},
        {"resize one side", "resize 100", "resize needs a width and a height"},
        {"screenshot without file", "screenshot", "screenshot needs a file name"},
        {"close with argument", "close now", "close takes nothing after it"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Good steps before and after: none of them may survive the bad line.
        const QByteArray text = QByteArray("wait 10\n# comment\n") + c.badLine + "\nclose\n";
        const LcScenario scenario = LcScenario::parse(QStringLiteral("/tmp/x.scn"), text);
        EXPECT_FALSE(scenario.isValid());
        EXPECT_TRUE(scenario.steps.empty());
        const QString expected = QStringLiteral("/tmp/x.scn:3: ") + QString::fromUtf8(c.message);
        EXPECT_TRUE(scenario.error.startsWith(expected)) << scenario.error.toStdString();
    }
}

// The accepted ends of the range, each tried as width and as height, so that a limit applied to
// one side alone would show. The neighbours 0 and 16385 are among the refused cases above.
TEST(LcScenario, ResizeTakesSidesFromOneTo16384)
{
    const LcScenario scenario
        = LcScenario::parse(QStringLiteral("edge.scn"), "resize 1 16384\nresize 16384 1\n");
    ASSERT_TRUE(scenario.isValid()) << scenario.error.toStdString();
    ASSERT_EQ(scenario.steps.size(), 2u);
    EXPECT_EQ(scenario.steps[0].number, 1);
    EXPECT_EQ(scenario.steps[0].number2, 16384);
    EXPECT_EQ(scenario.steps[1].number, 16384);
    EXPECT_EQ(scenario.steps[1].number2, 1);
}

TEST(LcScenario, LoadNamesAFileItCannotRead)
{
    QTemporaryDir dir;
    // The directory is new and empty, so the file cannot exist, whatever the machine holds.
    const QString missing = dir.filePath(QStringLiteral("missing.scn"));
    const LcScenario scenario = LcScenario::load(missing);
    EXPECT_FALSE(scenario.isValid());
    EXPECT_TRUE(scenario.error.startsWith(missing + QStringLiteral(": cannot read")))
        << scenario.error.toStdString();
}
