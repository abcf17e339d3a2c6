// What the host tells the plug-in about the room and the user. The command line, the side
// panel and scenario "set" steps all change it through set(), by the same key names.
#ifndef LECTERN_HOST_LCHOSTSETTINGS_H
#define LECTERN_HOST_LCHOSTSETTINGS_H

#include <QString>
#include <QStringList>

struct LcHostSettings
{
    int roomId = 1;
    int uid = 2;
    int teacherUid = 1;
    bool publishPriv = true;
    QString cameraName;
    int gameType = 1;
    bool drag = true;
    bool voice = false;
    int maxViewerCount = 10;
    int deposit = 0;
    bool viewVisible = true;

    bool isTeacher() const { return uid != 0 && uid == teacherUid; }

    // The keys of set(), each with its kind of value, for help texts.
    static QStringList keys();
    static QString keyHelp();
    // Sets one value from text: "role" (teacher or student), "uid", "teacher-uid", "room",
    // "priv", "camera", "game-type", "drag", "voice", "max-viewers", "deposit", "view-visible".
    // Booleans take 1/0, true/false, on/off, yes/no. False with *error naming the problem, and
    // nothing changed, for an unknown key or a bad value.
    bool set(const QString &key, const QString &value, QString *error);
};

#endif // LECTERN_HOST_LCHOSTSETTINGS_H
