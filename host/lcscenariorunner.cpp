/*
 * Carries out the steps in a loop that runs until one has to wait, then returns to the event loop.
 * A wait is resumed by the timer; an expect is resumed by its command or failed by that same
 * timer, whichever comes first. The plug-in's commands are recorded from construction on, so an
 * expect can be met by one that arrived before it. All endings go through finish, which reports
 * one outcome.
 */
#include "lcscenariorunner.h"

#include "lchostsession.h"
#include "lchostwindow.h"

LcScenarioRunner::LcScenarioRunner(LcScenario scenario, LcHostSession *session, LcHostWindow *window,
                                   QObject *parent)
    : QObject(parent)
    , m_scenario(std::move(scenario))
    , m_session(session)
    , m_window(window)
{
    m_timer.setSingleShot(true);
    // One timer serves pauses and expect deadlines: with m_waitingFor set a deadline has passed,
    // otherwise a pause is over.
    connect(&m_timer, &QTimer::timeout, this, [this] {
        if (m_waitingFor) {
            const LcScenarioStep *step = m_waitingFor;
            m_waitingFor = nullptr;
            finish(QStringLiteral("%1: the plug-in did not send %2 within %3 ms")
                       .arg(where(*step), step->text)
                       .arg(step->number));
            return;
        }
        runNext();
    });
    connect(session, &LcHostSession::sigPluginCommand, this,
            [this](const QString &name, const QJsonObject &) { _onPluginCommand(name); });
}

QString LcScenarioRunner::where(const LcScenarioStep &step) const
{
    return QStringLiteral("%1:%2").arg(m_scenario.file).arg(step.line);
}

void LcScenarioRunner::start()
{
    // Running from the event loop means that even a first step that fails reports after start()
    // has returned.
    QTimer::singleShot(0, this, &LcScenarioRunner::runNext);
}

void LcScenarioRunner::_onPluginCommand(const QString &name)
{
    m_seen.append(name);
    if (!m_waitingFor)
        return;
    // With a, b, a seen, an expect for b matches index 1 and sets m_matched to 2; the next expect
    // for a then takes index 2, not 0.
    const int at = m_seen.indexOf(m_waitingFor->text, m_matched);
    if (at < 0)
        return;
    m_matched = at + 1;
    m_waitingFor = nullptr;
    m_timer.stop();
    // The next step runs from the event loop rather than inside the session's signal; commands
    // arriving before then are just recorded.
    QTimer::singleShot(0, this, &LcScenarioRunner::runNext);
}

void LcScenarioRunner::finish(const QString &failure)
{
    // The first outcome stands; later calls neither change it nor signal again.
    if (m_finished)
        return;
    m_finished = true;
    m_failure = failure;
    m_timer.stop();
    Q_EMIT sigFinished(failure);
}

void LcScenarioRunner::runNext()
{
    while (!m_finished) {
        if (!m_session || !m_window) {
            finish(QStringLiteral("%1: the host went away").arg(m_scenario.file));
            return;
        }
        if (m_next >= m_scenario.steps.size()) {
            finish(QString());
            return;
        }
        // m_next advances before the step runs, so a resumed runNext continues with the following
        // step.
        const LcScenarioStep &step = m_scenario.steps[m_next++];
        QString error;
        switch (step.kind) {
        case LcScenarioStep::Kind::Send:
            if (!m_session->sendManual(step.text, &error)) {
                finish(QStringLiteral("%1: %2").arg(where(step), error));
                return;
            }
            break;
        case LcScenarioStep::Kind::Set:
            if (!m_window->applySetting(step.text, step.value, &error)) {
                finish(QStringLiteral("%1: %2").arg(where(step), error));
                return;
            }
            break;
        case LcScenarioStep::Kind::Wait:
            m_timer.start(step.number);
            return;
        case LcScenarioStep::Kind::Expect: {
            const int at = m_seen.indexOf(step.text, m_matched);
            if (at >= 0) {
                m_matched = at + 1;
                break;
            }
            // Points into m_scenario.steps, which must not change while the step is pending.
            m_waitingFor = &step;
            m_timer.start(step.number);
            return;
        }
        case LcScenarioStep::Kind::Resize:
            m_window->resize(step.number, step.number2);
            break;
        case LcScenarioStep::Kind::Screenshot:
            if (!m_window->saveScreenshot(step.text, &error)) {
                finish(QStringLiteral("%1: %2").arg(where(step), error));
                return;
            }
            break;
        case LcScenarioStep::Kind::Close:
            // The outcome is settled before the window closes, so nothing that closing sets off
            // can turn it into a failure. Steps after a close are not run.
            finish(QString());
            m_window->close();
            return;
        }
    }
}
