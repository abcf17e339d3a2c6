// Carries out a parsed scenario against a running host, one step after the other.
#ifndef LECTERN_HOST_LCSCENARIORUNNER_H
#define LECTERN_HOST_LCSCENARIORUNNER_H

#include "lcscenario.h"

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTimer>

class LcHostSession;
class LcHostWindow;

class LcScenarioRunner : public QObject
{
    Q_OBJECT

public:
    LcScenarioRunner(LcScenario scenario, LcHostSession *session, LcHostWindow *window,
                     QObject *parent = nullptr);

    void start();
    bool isFinished() const { return m_finished; }
    bool succeeded() const { return m_finished && m_failure.isEmpty(); }
    QString failure() const { return m_failure; }

Q_SIGNALS:
    // The scenario ran to its end (failure empty) or stopped at a failing step.
    void sigFinished(const QString &failure);

private:
    void _onPluginCommand(const QString &name);
    void runNext();
    void finish(const QString &failure);
    QString where(const LcScenarioStep &step) const;

    LcScenario m_scenario;
    QPointer<LcHostSession> m_session;
    QPointer<LcHostWindow> m_window;
    size_t m_next = 0;
    // Commands of the plug-in seen since the start; an expect step matches from the command
    // after the one the previous expect matched, so a command that came early still counts.
    QStringList m_seen;
    int m_matched = 0;
    const LcScenarioStep *m_waitingFor = nullptr;
    QTimer m_timer;
    bool m_finished = false;
    QString m_failure;
};

#endif // LECTERN_HOST_LCSCENARIORUNNER_H
