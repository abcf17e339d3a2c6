// An origin and an edge nginx on free loopback ports, started through the project's own
// deploy/nginx/run.sh, for the push mode's tests and benchmarks. The edge pulls from the origin.
#ifndef CAMLET_TESTING_NGINXRELAY_H
#define CAMLET_TESTING_NGINXRELAY_H

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <memory>
#include <vector>

namespace camlet::testing {

class NginxRelay
{
public:
    struct ClassKeys
    {
        QString name;
        QString publishKey;
        QString playKey;
    };

    // sourceDir: the project's source folder, which holds deploy/nginx/.
    NginxRelay(QString sourceDir, std::vector<ClassKeys> classes);
    // Stops both servers.
    ~NginxRelay();
    NginxRelay(const NginxRelay &) = delete;
    NginxRelay &operator=(const NginxRelay &) = delete;

    // Starts the origin, then the edge, and waits until both accept connections.
    bool start(int timeoutMs = 10000);

    // Stops the origin alone, as a server that goes away under its publishers and edges.
    void stopOrigin();

    QString pushUrl(const QString &className) const;
    QString pullUrl(const QString &className) const;
    QString originUrl(const QString &className) const { return pushUrl(className); }
    qint64 edgePid() const { return m_edge.processId(); }
    // Both servers' error logs and output, for a failing test's message.
    QString diagnostics();

private:
    bool startOne(QProcess &process, const QStringList &arguments, quint16 port, int timeoutMs);

    QString m_sourceDir;
    std::vector<ClassKeys> m_classes;
    QTemporaryDir m_dir;
    QProcess m_origin;
    QProcess m_edge;
    quint16 m_originPort = 0;
    quint16 m_edgePort = 0;
};

} // namespace camlet::testing

#endif // CAMLET_TESTING_NGINXRELAY_H
