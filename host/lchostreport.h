// What one host saw, written at exit for the main command and the end-to-end test: the video
// statuses its plug-in's window received, the plug-in's commands, and what the video probe
// read from the video area's pixels.
#ifndef LECTERN_HOST_LCHOSTREPORT_H
#define LECTERN_HOST_LCHOSTREPORT_H

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QStringList>

#include <vector>

class LcHostSession;
class LcVideoProbe;

class LcHostReport : public QObject
{
    Q_OBJECT

public:
    LcHostReport(LcHostSession *session, QObject *parent = nullptr);

    void setProbe(LcVideoProbe *probe) { m_probe = probe; }
    void addStatus(int status);
    const std::vector<int> &statuses() const { return m_statuses; }

    // Plain text, one "key: value" a line.
    QString text() const;
    bool write(const QString &path, QString *error) const;

private:
    QPointer<LcHostSession> m_session;
    QPointer<LcVideoProbe> m_probe;
    QElapsedTimer m_clock;
    std::vector<int> m_statuses;
    QStringList m_statusTimes;
    QStringList m_commands;
};

#endif // LECTERN_HOST_LCHOSTREPORT_H
