// lectern-host's command line, run as a user runs it with no display and no Xvfb to start one:
// the version, the help and every error in the options or the scenario file are answered before
// any display is reached for.
#include "lecternversion.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <ostream>

namespace {

struct CommandLineCase
{
    const char *name;
    QStringList arguments;
    int exitCode;
    // Text the first line of standard output (for a code of 0) or of standard error starts with.
    QString firstLine;
};

void PrintTo(const CommandLineCase &c, std::ostream *os)
{
    *os << c.name;
}

class HostCommandLine : public testing::TestWithParam<CommandLineCase>
{
};

TEST_P(HostCommandLine, IsAnsweredWithoutADisplay)
{
    const CommandLineCase &c = GetParam();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QFile badScenario(dir.filePath(QStringLiteral("bad.scn")));
    ASSERT_TRUE(badScenario.open(QIODevice::WriteOnly));
    badScenario.write("wait soon\n");
    badScenario.close();

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    // An empty PATH: a host that tries to start its private Xvfb says it cannot and exits 1.
    env.insert(QStringLiteral("PATH"), dir.path());
    QProcess host;
    host.setProcessEnvironment(env);
    host.setWorkingDirectory(dir.path());
    host.start(QStringLiteral(LECTERN_HOST_FILE), c.arguments);
    ASSERT_TRUE(host.waitForFinished(30000));
    const QString out = QString::fromUtf8(host.readAllStandardOutput());
    const QString err = QString::fromUtf8(host.readAllStandardError());

    EXPECT_EQ(host.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(host.exitCode(), c.exitCode) << qPrintable(err);
    EXPECT_FALSE(err.contains(QStringLiteral("Xvfb"))) << qPrintable(err);
    const QString first = (c.exitCode == 0 ? out : err).section(QLatin1Char('\n'), 0, 0);
    EXPECT_TRUE(first.startsWith(c.firstLine)) << qPrintable(first);
    if (c.exitCode != 0) {
        EXPECT_TRUE(out.isEmpty()) << qPrintable(out);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Options, HostCommandLine,
    testing::Values(
        CommandLineCase {"Version", {"--version"}, 0, "lectern-host " LECTERN_VERSION},
        CommandLineCase {"VersionAmongOtherOptions",
                         {"--role", "teacher", "--version"},
                         0,
                         "lectern-host " LECTERN_VERSION},
        CommandLineCase {"Help", {"--help"}, 0, "Usage: "},
        CommandLineCase {"UnknownOption", {"--frobnicate"}, 2, "lectern-host: Unknown option 'frobnicate'"},
        CommandLineCase {"BadRole", {"--role", "principal"}, 2, "lectern-host: --role"},
        CommandLineCase {"BadGeometry", {"--geometry", "big"}, 2, "lectern-host: --geometry needs"},
        CommandLineCase {"BadXvfbScreen", {"--xvfb-screen", "1x1"}, 2, "lectern-host: --xvfb-screen needs"},
        CommandLineCase {"StrayArgument", {"teacher"}, 2, "lectern-host: unexpected argument"},
        CommandLineCase {"ScenarioWithAnError", {"--scenario", "bad.scn"}, 2, "lectern-host: bad.scn:1: "}),
    [](const testing::TestParamInfo<CommandLineCase> &info) { return std::string(info.param.name); });

} // namespace
