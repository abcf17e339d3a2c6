// A message typed by hand (the side panel's box, a scenario's "send" step), checked before any
// byte reaches the plug-in. Either a command, {"cmd":"name","data":{...}}, or a window message,
// {"window":"place","x":0,"y":0,"width":320,"height":240,"visible":1} ("window" is create,
// place, show, hide or a message id; "parentWindow" defaults to the host's video area).
#ifndef LECTERN_HOST_LCMANUALMESSAGE_H
#define LECTERN_HOST_LCMANUALMESSAGE_H

#include "lchostwire.h"

#include <QByteArray>
#include <QString>

struct LcManualMessage
{
    enum class Kind { Invalid, Command, Window };
    Kind kind = Kind::Invalid;
    // Why the text was refused (kind Invalid), for the user.
    QString error;
    // The command text as it will be sent (kind Command).
    QByteArray commandText;
    // The window message (kind Window); parentWindow 0 means "the video area".
    lchostwire::WindowMessage window;

    static LcManualMessage parse(const QString &text);
    // The envelope to deliver, with parentWindow 0 replaced by videoArea. Empty for Invalid.
    QByteArray envelope(uint32_t videoArea) const;
};

#endif // LECTERN_HOST_LCMANUALMESSAGE_H
