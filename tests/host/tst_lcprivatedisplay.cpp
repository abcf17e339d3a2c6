// lectern-host started without a display runs on a private Xvfb: the server ends with the host,
// also when the host is killed outright and runs no destructor.
#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <csignal>

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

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
