/*
 * Writes the class keys to a temporary file, starts the origin and then the edge through the
 * script, and waits for each by trying its port. Publishers use the origin's address and players
 * the edge's. The URLs hold usable ports only after start has chosen them.
 */
#include "nginxrelay.h"

#include "loopbackport.h"

#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace camlet::testing {

namespace {

// Makes one real TCP connection and closes it at once, so the probed server sees a short
// connection without data.
bool accepts(quint16 port)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return false;
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    close(fd);
    return ok;
}

// Asks the process to end and gives it five seconds before killing it. The last wait reaps it, so
// it is gone on return.
void stop(QProcess &process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished();
    }
}

} // namespace

NginxRelay::NginxRelay(QString sourceDir, std::vector<ClassKeys> classes)
    : m_sourceDir(std::move(sourceDir))
    , m_classes(std::move(classes))
{ }

NginxRelay::~NginxRelay()
{
    // The edge goes first because it pulls from the origin.
    stop(m_edge);
    stop(m_origin);
}

bool NginxRelay::startOne(QProcess &process, const QStringList &arguments, quint16 port, int timeoutMs)
{
    // Merging standard error into standard output lets diagnostics fetch both with one readAll.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("bash"), QStringList {m_sourceDir + "/deploy/nginx/run.sh"} + arguments);
    if (!process.waitForStarted())
        return false;
    // A server's readiness is its listening port; nginx says nothing when it is up.
    QElapsedTimer waited;
    waited.start();
    while (!accepts(port)) {
        // An early exit ends the wait at once, without using up the timeout.
        if (process.state() == QProcess::NotRunning || waited.elapsed() > timeoutMs)
            return false;
        QThread::msleep(10);
    }
    return true;
}

bool NginxRelay::start(int timeoutMs)
{
    if (!m_dir.isValid())
        return false;
    QFile keys(m_dir.filePath("keys"));
    if (!keys.open(QIODevice::WriteOnly))
        return false;
    for (const ClassKeys &c : m_classes)
        keys.write(QStringLiteral("%1 %2 %3\n").arg(c.name, c.publishKey, c.playKey).toUtf8());
    // Closing flushes the buffered keys to disk before a server is told to read them.
    keys.close();

    // Each server needs two ports, one to listen on and one for authorisation, so four different
    // ones are taken.
    m_originPort = freeLoopbackPort();
    const quint16 originAuth = freeLoopbackPort();
    m_edgePort = freeLoopbackPort();
    const quint16 edgeAuth = freeLoopbackPort();
    const QString listen = QStringLiteral("127.0.0.1:%1");
    // The edge starts only if the origin came up. Each has its own timeout, so the port waits can
    // last about twice timeoutMs in all.
    return startOne(m_origin,
                    {"origin", "--keys", keys.fileName(), "--listen", listen.arg(m_originPort), "--auth-port",
                     QString::number(originAuth), "--dir", m_dir.filePath("origin")},
                    m_originPort, timeoutMs)
        && startOne(m_edge,
                    {"edge", "--keys", keys.fileName(), "--listen", listen.arg(m_edgePort), "--auth-port",
                     QString::number(edgeAuth), "--origin",
                     QStringLiteral("rtmp://127.0.0.1:%1/live").arg(m_originPort), "--dir",
                     m_dir.filePath("edge")},
                    m_edgePort, timeoutMs);
}

void NginxRelay::stopOrigin()
{
    stop(m_origin);
}

QString NginxRelay::pushUrl(const QString &className) const
{
    return QStringLiteral("rtmp://127.0.0.1:%1/live/%2").arg(m_originPort).arg(className);
}

QString NginxRelay::pullUrl(const QString &className) const
{
    return QStringLiteral("rtmp://127.0.0.1:%1/live/%2").arg(m_edgePort).arg(className);
}

QString NginxRelay::diagnostics()
{
    // Reading drains the process output, so a second call returns only what came since. The error
    // logs are read whole each time.
    QString text = QString::fromUtf8(m_origin.readAll() + m_edge.readAll());
    for (const char *role : {"origin", "edge"}) {
        QFile log(m_dir.filePath(QStringLiteral("%1/error.log").arg(role)));
        if (log.open(QIODevice::ReadOnly))
            text += QStringLiteral("%1 error.log:\n%2\n").arg(role, QString::fromUtf8(log.readAll()));
    }
    return text;
}

} // namespace camlet::testing
