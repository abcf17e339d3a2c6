/*
 * Gathers what happens during a run and turns it into a plain-text summary. Commands arrive by
 * signal from the session, statuses through addStatus(), and the frame figures are read from the
 * probe when the text is built, so text() gives the state at the moment of the call. write() puts
 * that same text in a file. The session and the probe are held by weak pointers, and the lines
 * that need one are left out when it is gone.
 */
#include "lchostreport.h"

#include "lchostsession.h"
#include "lcvideoprobe.h"

#include <QSaveFile>

LcHostReport::LcHostReport(LcHostSession *session, QObject *parent)
    : QObject(parent)
    , m_session(session)
{
    // Status times count from the building of this object, not from the start of the plug-in.
    m_clock.start();
    connect(session, &LcHostSession::sigPluginCommand, this,
            [this](const QString &name, const QJsonObject &) { m_commands.append(name); });
}

void LcHostReport::addStatus(int status)
{
    m_statuses.push_back(status);
    m_statusTimes.append(QStringLiteral("%1@%2s").arg(status).arg(m_clock.elapsed() / 1000.0, 0, 'f', 2));
}

QString LcHostReport::text() const
{
    QStringList lines;
    if (m_session) {
        const LcHostSettings &s = m_session->settings();
        lines << QStringLiteral("role: %1 (uid %2, teacher %3, room %4)")
                     .arg(s.isTeacher() ? QStringLiteral("teacher") : QStringLiteral("student"))
                     .arg(s.uid)
                     .arg(s.teacherUid)
                     .arg(s.roomId);
    }
    lines << QStringLiteral("statuses: %1")
                 .arg(m_statusTimes.isEmpty() ? QStringLiteral("none") : m_statusTimes.join(u' '));
    // Repeated commands stay repeated, in order of arrival. A run with nothing but pings reads
    // "none".
    QStringList unpinged;
    for (const QString &c : m_commands)
        if (c != QLatin1String("app.ping"))
            unpinged << c;
    lines << QStringLiteral("commands from the plug-in: %1")
                 .arg(unpinged.isEmpty() ? QStringLiteral("none") : unpinged.join(QStringLiteral(", ")));
    if (m_probe) {
        lines << QStringLiteral("frames shown: %1 (read from %2 grabs of the video area, one as the X server "
                                "reported each change of its pixels, over %3 s)")
                     .arg(m_probe->framesSeen())
                     .arg(m_probe->grabs())
                     .arg(m_probe->secondsOfVideo(), 0, 'f', 1);
        if (m_probe->framesSeen() > 0)
            lines << QStringLiteral(
                         "latency capture-to-painted: p50 %1 ms, p95 %2 ms over %3 s of video (%4 frames; "
                         "capture stamp to the X server's report of the painted pixels)")
                         .arg(m_probe->latencyMs(0.5), 0, 'f', 1)
                         .arg(m_probe->latencyMs(0.95), 0, 'f', 1)
                         .arg(m_probe->secondsOfVideo(), 0, 'f', 1)
                         .arg(m_probe->framesSeen());
        else
            lines << QStringLiteral("latency capture-to-painted: no stamped frame seen");
        // Moving: new stamps kept arriving for most of the run, not one frozen picture.
        const bool moving = m_probe->framesSeen() >= 10 && m_probe->secondsOfVideo() >= 1.0;
        // Both limits must hold: 50 frames within 0.8 s give "no", and so do 9 frames over 5 s.
        lines
            << QStringLiteral("moving video: %1").arg(moving ? QStringLiteral("yes") : QStringLiteral("no"));
    }
    return lines.join(u'\n') + u'\n';
}

bool LcHostReport::write(const QString &path, QString *error) const
{
    QSaveFile file(path);
    // QSaveFile replaces the target only in commit(), so a failed write leaves an earlier report
    // as it was. The chain stops at the first step that fails.
    if (!file.open(QIODevice::WriteOnly) || file.write(text().toUtf8()) < 0 || !file.commit()) {
        if (error)
            *error = file.errorString();
        return false;
    }
    return true;
}
