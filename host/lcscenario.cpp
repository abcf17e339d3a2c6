/*
 * Reads a scenario script into a list of steps, one for each line that is neither blank nor a
 * comment. Every step is checked in full while parsing, with the same LcManualMessage and
 * LcHostSettings code that defines what a message or setting may be, so a mistake near the end of
 * the script is found before anything runs. The first bad line ends the parse and leaves an error
 * with no steps; callers should look at error first.
 */
#include "lcscenario.h"

#include "lchostsettings.h"
#include "lcmanualmessage.h"

#include <QFile>
#include <QRegularExpression>

namespace {

// A count of milliseconds or pixels: digits only, at most max.
bool readCount(const QString &text, int max, int *out)
{
    // Nine digits at most keep the value within an int, so toInt cannot overflow before the
    // comparison with max. Signs, decimals and an empty text are refused, but 0 is accepted.
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,9}$"));
    if (!digits.match(text).hasMatch())
        return false;
    const int value = text.toInt();
    if (value > max)
        return false;
    *out = value;
    return true;
}

} // namespace

LcScenario LcScenario::parse(const QString &file, const QByteArray &text)
{
    LcScenario scenario;
    scenario.file = file;
    const QList<QByteArray> lines = text.split('\n');
    int number = 0;
    for (const QByteArray &raw : lines) {
        // Counts blank and comment lines too, so that the number in an error matches the line in
        // an editor.
        ++number;
        auto fail = [&](const QString &what) {
            scenario.error = QStringLiteral("%1:%2: %3").arg(file).arg(number).arg(what);
            // Steps already read are dropped, so a broken script cannot be run halfway.
            scenario.steps.clear();
            return scenario;
        };
        QString line = QString::fromUtf8(raw);
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        // The first whitespace ends the step's name: "expect ready 500" gives the word "expect",
        // the rest "ready 500" and the args "ready" and "500". Steps whose argument may contain
        // spaces use rest, the others use args.
        const qsizetype space = line.indexOf(QRegularExpression(QStringLiteral("\\s")));
        const QString word = space < 0 ? line : line.left(space);
        const QString rest = space < 0 ? QString() : line.mid(space).trimmed();
        const QStringList args = rest.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);

        LcScenarioStep step;
        step.line = number;
        if (word == QLatin1String("send")) {
            // Parsed here only to check it; the step keeps the text, not the parsed message.
            const LcManualMessage message = LcManualMessage::parse(rest);
            if (message.kind == LcManualMessage::Kind::Invalid)
                return fail(QStringLiteral("send: %1").arg(message.error));
            step.kind = LcScenarioStep::Kind::Send;
            step.text = rest;
        } else if (word == QLatin1String("set")) {
            if (args.size() < 2)
                return fail(
                    QStringLiteral("set needs a key and a value (%1)").arg(LcHostSettings::keyHelp()));
            const QString key = args.at(0);
            // Cut from rest instead of joined from args, so spacing inside the value survives:
            // "set k a  b" gives the key "k" and the value "a  b" with both spaces.
            const QString value = rest.mid(key.size()).trimmed();
            // A throwaway object takes the value, so checking a script changes no live settings.
            LcHostSettings probe;
            QString error;
            if (!probe.set(key, value, &error))
                return fail(QStringLiteral("set: %1").arg(error));
            step.kind = LcScenarioStep::Kind::Set;
            step.text = key;
            step.value = value;
        } else if (word == QLatin1String("wait")) {
            if (args.size() != 1 || !readCount(args.at(0), 3600 * 1000, &step.number))
                return fail(QStringLiteral("wait needs one duration in milliseconds (at most 3600000)"));
            step.kind = LcScenarioStep::Kind::Wait;
        } else if (word == QLatin1String("expect")) {
            if (args.isEmpty() || args.size() > 2)
                return fail(
                    QStringLiteral("expect needs a command name and, optionally, a timeout in milliseconds"));
            step.kind = LcScenarioStep::Kind::Expect;
            step.text = args.at(0);
            // The timeout when none is given, ten seconds; a second argument overwrites it.
            step.number = 10000;
            if (args.size() == 2 && !readCount(args.at(1), 3600 * 1000, &step.number))
                return fail(
                    QStringLiteral("expect: the timeout must be milliseconds (at most 3600000), not \"%1\"")
                        .arg(args.at(1)));
        } else if (word == QLatin1String("resize")) {
            // readCount lets 0 through, so the zero sizes are ruled out separately.
            if (args.size() != 2 || !readCount(args.at(0), 16384, &step.number)
                || !readCount(args.at(1), 16384, &step.number2) || step.number == 0 || step.number2 == 0)
                return fail(QStringLiteral("resize needs a width and a height in pixels (1 to 16384)"));
            step.kind = LcScenarioStep::Kind::Resize;
        } else if (word == QLatin1String("screenshot")) {
            if (rest.isEmpty())
                return fail(QStringLiteral("screenshot needs a file name"));
            step.kind = LcScenarioStep::Kind::Screenshot;
            // The whole rest of the line is the file name, so it may contain spaces.
            step.text = rest;
        } else if (word == QLatin1String("close")) {
            if (!rest.isEmpty())
                return fail(QStringLiteral("close takes nothing after it"));
            step.kind = LcScenarioStep::Kind::Close;
        } else {
            // The unknown word is cut to 40 characters to keep the message readable when the file
            // is not a script at all.
            return fail(QStringLiteral(
                            "unknown step \"%1\" (steps: send, set, wait, expect, resize, screenshot, close)")
                            .arg(word.left(40)));
        }
        scenario.steps.push_back(step);
    }
    return scenario;
}

// Failures to read are reported through error, like those of parse, so callers have one place to
// check. A file of exactly 4194304 bytes is still accepted, and an empty one gives a scenario
// without steps.
LcScenario LcScenario::load(const QString &file)
{
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly)) {
        LcScenario scenario;
        scenario.file = file;
        scenario.error = QStringLiteral("%1: cannot read: %2").arg(file, in.errorString());
        return scenario;
    }
    // Scenario files are short scripts; a huge file is not one.
    if (in.size() > 4 * 1024 * 1024) {
        LcScenario scenario;
        scenario.file = file;
        scenario.error = QStringLiteral("%1: larger than 4 MiB, not a scenario").arg(file);
        return scenario;
    }
    return parse(file, in.readAll());
}
