// Scenario files: a script of host messages and waits, for demos and tests. One step a line;
// blank lines and lines starting with # are skipped:
//
//   send {"cmd":"video.setDeposit","data":{"deposit":300}}   a command (JSON, one line)
//   send {"window":"place","x":0,"y":0,"width":320,"height":240}   a window message
//   set <key> <value>          change a setting live, as the side panel does (keys: role, uid,
//                              teacher-uid, room, priv, camera, game-type, drag, voice,
//                              max-viewers, deposit, view-visible)
//   wait <milliseconds>        pause
//   expect <command> [<ms>]    wait until the plug-in sends that command (default 10000 ms);
//                              the scenario fails when it does not come in time
//   resize <width> <height>    resize the host's main window
//   screenshot <file>          save the main window's pixels as a PNG
//   close                      close the main window, as its user would
//
// The whole file is checked before anything runs: an error names the file and the line, and
// nothing of the scenario is carried out.
#ifndef LECTERN_HOST_LCSCENARIO_H
#define LECTERN_HOST_LCSCENARIO_H

#include <QString>
#include <QStringList>

#include <vector>

struct LcScenarioStep
{
    enum class Kind { Send, Set, Wait, Expect, Resize, Screenshot, Close };
    Kind kind = Kind::Wait;
    int line = 0;
    // Send: the JSON text; Set: key and value; Expect: the command; Screenshot: the file.
    QString text;
    QString value;
    // Wait / Expect: milliseconds; Resize: width and height.
    int number = 0;
    int number2 = 0;
};

struct LcScenario
{
    QString file;
    std::vector<LcScenarioStep> steps;
    // "file:line: what is wrong"; empty when the scenario is good.
    QString error;

    bool isValid() const { return error.isEmpty(); }

    // Parses text (the file's contents; file names it in errors).
    static LcScenario parse(const QString &file, const QByteArray &text);
    static LcScenario load(const QString &file);
};

#endif // LECTERN_HOST_LCSCENARIO_H
