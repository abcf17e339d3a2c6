/*
 * Turns text into room settings, one key at a time. set() compares the key with the known names
 * and passes most values to a parser, and a field is written only after its text was understood.
 * The role is not stored: isTeacher() compares uid with teacherUid, so setting "role" means
 * changing uid.
 */
#include "lchostsettings.h"

namespace {

// Ignores case and outer spaces, so " ON " is true. On failure *value is left as it was.
bool parseBool(const QString &text, bool *value)
{
    const QString t = text.trimmed().toLower();
    if (t == QLatin1String("1") || t == QLatin1String("true") || t == QLatin1String("on")
        || t == QLatin1String("yes")) {
        *value = true;
        return true;
    }
    if (t == QLatin1String("0") || t == QLatin1String("false") || t == QLatin1String("off")
        || t == QLatin1String("no")) {
        *value = false;
        return true;
    }
    return false;
}

bool parseInt(const QString &text, int *value)
{
    bool ok = false;
    // Base 0 follows the C prefixes: "0x10" is 16 and "010" is 8. Text with other characters in
    // it, or a number too large for int, fails.
    const int v = text.trimmed().toInt(&ok, 0);
    if (ok)
        *value = v;
    return ok;
}

} // namespace

// A new key has to be added here, in keyHelp() and in set(), and in LcHostSession::applySetting()
// if the plug-in is to hear of it at once.
QStringList LcHostSettings::keys()
{
    return {QStringLiteral("role"),        QStringLiteral("uid"),     QStringLiteral("teacher-uid"),
            QStringLiteral("room"),        QStringLiteral("priv"),    QStringLiteral("camera"),
            QStringLiteral("game-type"),   QStringLiteral("drag"),    QStringLiteral("voice"),
            QStringLiteral("max-viewers"), QStringLiteral("deposit"), QStringLiteral("view-visible")};
}

QString LcHostSettings::keyHelp()
{
    return QStringLiteral(
        "role teacher|student, uid N, teacher-uid N, room N, priv 0|1, camera NAME, game-type N, "
        "drag 0|1, voice 0|1, max-viewers N, deposit N, view-visible 0|1");
}

bool LcHostSettings::set(const QString &key, const QString &value, QString *error)
{
    // Returns false so that a caller can report and leave in one statement. A null error pointer
    // is allowed.
    auto fail = [&](const QString &what) {
        if (error)
            *error = what;
        return false;
    };
    auto needInt = [&](int *field) {
        int v = 0;
        if (!parseInt(value, &v))
            return fail(QStringLiteral("%1 needs an integer, not \"%2\"").arg(key, value));
        *field = v;
        return true;
    };
    auto needBool = [&](bool *field) {
        bool v = false;
        if (!parseBool(value, &v))
            return fail(QStringLiteral("%1 needs 1 or 0, not \"%2\"").arg(key, value));
        *field = v;
        return true;
    };

    if (key == QLatin1String("role")) {
        const QString role = value.trimmed().toLower();
        if (role == QLatin1String("teacher")) {
            uid = teacherUid;
            return true;
        }
        // With teacher 1, a uid of 1 or 0 becomes 2, while a uid of 7 stays 7.
        if (role == QLatin1String("student")) {
            // A student is anyone but the teacher; keep a student id that is already one.
            if (uid == teacherUid || uid == 0)
                uid = teacherUid + 1;
            return true;
        }
        return fail(QStringLiteral("role is teacher or student, not \"%1\"").arg(value));
    }
    if (key == QLatin1String("uid"))
        return needInt(&uid);
    // Leaves uid alone, so order matters: with both ids at 1, setting this to 5 makes the user a
    // student. Set "teacher-uid" before "role".
    if (key == QLatin1String("teacher-uid"))
        return needInt(&teacherUid);
    if (key == QLatin1String("room"))
        return needInt(&roomId);
    if (key == QLatin1String("priv"))
        return needBool(&publishPriv);
    if (key == QLatin1String("camera")) {
        // Taken exactly as given, spaces included; an empty name is accepted.
        cameraName = value;
        return true;
    }
    if (key == QLatin1String("game-type"))
        return needInt(&gameType);
    if (key == QLatin1String("drag"))
        return needBool(&drag);
    if (key == QLatin1String("voice"))
        return needBool(&voice);
    if (key == QLatin1String("max-viewers"))
        return needInt(&maxViewerCount);
    if (key == QLatin1String("deposit"))
        return needInt(&deposit);
    if (key == QLatin1String("view-visible"))
        return needBool(&viewVisible);
    return fail(
        QStringLiteral("unknown setting \"%1\" (known: %2)").arg(key, keys().join(QStringLiteral(", "))));
}
