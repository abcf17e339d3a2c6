// lectern-host's own pieces: the side panel's camera box, which shows the engine's list and the
// camera the plug-in opens from the start, and the private Xvfb of a host started without a
// display, which ends with the host, also when the host is killed outright.
#include "lcsidepanel.h"

#include <QByteArray>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <csignal>

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

QStringList itemsOf(const QComboBox &box)
{
    QStringList items;
    for (int i = 0; i < box.count(); ++i)
        items << box.itemText(i);
    return items;
}

TEST(LcSidePanel, CameraBoxShowsTheEnginesListAndTheCameraInUseFromTheStart)
{
    struct Case
    {
        const char *name;
        QString setting;
        QString shown;
    };
    const QStringList cameras = {QStringLiteral("Lectern Test Pattern"), QStringLiteral("Document camera")};
    for (const Case &c :
         {Case {"NoneNamed", QString(), QStringLiteral("Lectern Test Pattern")},
          Case {"Named", QStringLiteral("Document camera"), QStringLiteral("Document camera")},
          // The plug-in falls back to the first; the box keeps what was asked for.
          Case {"Unknown", QStringLiteral("Gone"), QStringLiteral("Gone")}}) {
        LcHostSettings settings;
        settings.cameraName = c.setting;
        // As the host window builds it: the settings first, then the engine's list.
        LcSidePanel panel;
        QSignalSpy changes(&panel, &LcSidePanel::sigSettingChanged);
        panel.showSettings(settings);
        int asked = 0;
        panel.setCameraSource([&] {
            ++asked;
            return cameras;
        });
        const auto *box = panel.findChild<QComboBox *>(QStringLiteral("cameraBox"));
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(asked, 1) << c.name;
        EXPECT_EQ(itemsOf(*box), cameras) << c.name;
        EXPECT_EQ(box->currentText(), c.shown) << c.name;
        // A setting changed elsewhere is shown the same way.
        panel.showSettings(settings);
        EXPECT_EQ(box->currentText(), c.shown) << c.name;
        EXPECT_EQ(changes.count(), 0) << c.name;
    }
}

// The children of pid named comm, from /proc.
std::vector<pid_t> childrenNamed(pid_t pid, const QByteArray &comm)
{
    std::vector<pid_t> found;
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool isPid = false;
        const pid_t child = entry.toInt(&isPid);
        if (!isPid)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(child));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        // "pid (comm) state ppid ...": comm may hold spaces, the last ')' ends it.
        const QByteArray text = stat.readAll();
        const qsizetype open = text.indexOf('(');
        const qsizetype close = text.lastIndexOf(')');
        if (open < 0 || close < open)
            continue;
        const QList<QByteArray> rest = text.mid(close + 2).split(' ');
        if (text.mid(open + 1, close - open - 1) == comm && rest.size() > 1 && rest[1].toInt() == pid)
            found.push_back(child);
    }
    return found;
}

TEST(LcPrivateDisplay, XvfbEndsWithAHostKilledOutright)
{
    // The host's orphans come to this process, which can wait for them and so tell an ended
    // server from a running one.
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    QProcess host;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    env.insert(QStringLiteral("CAMLET_BACKEND"), QStringLiteral("none"));
    host.setProcessEnvironment(env);
    host.start(QStringLiteral(LECTERN_HOST_FILE),
               {QStringLiteral("--xvfb-screen"), QStringLiteral("320x240x24")});
    ASSERT_TRUE(host.waitForStarted(10000));
    QByteArray said;
    QElapsedTimer waited;
    waited.start();
    while (!said.contains("running on a private Xvfb") && waited.elapsed() < 20000
           && host.state() == QProcess::Running) {
        host.waitForReadyRead(500);
        said += host.readAllStandardError();
    }
    ASSERT_TRUE(said.contains("running on a private Xvfb")) << said.toStdString();
    const std::vector<pid_t> servers = childrenNamed(pid_t(host.processId()), "Xvfb");
    ASSERT_EQ(servers.size(), 1u);
    const pid_t server = servers.front();

    host.kill();
    ASSERT_TRUE(host.waitForFinished(10000));
    bool ended = false;
    waited.restart();
    while (!ended && waited.elapsed() < 5000) {
        ended = waitpid(server, nullptr, WNOHANG) == server;
        if (!ended)
            usleep(20'000);
    }
    if (!ended) {
        kill(server, SIGKILL);
        waitpid(server, nullptr, 0);
    }
    EXPECT_TRUE(ended) << "Xvfb outlived its host by 5 s";
}

} // namespace
