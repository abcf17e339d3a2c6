// Texts that come from outside (the host's camera name and paths, device names) in a log
// line: one call must write exactly one line, whatever the text holds.
#pragma once

#include <QByteArray>
#include <QString>

// The text as UTF-8 for a "%s" of logInfo or logError, its control characters escaped: CR, LF
// and tab as \r, \n and \t, other C0 controls and DEL as \xHH, C1 controls and the Unicode line
// and paragraph separators as \uHHHH. Everything else, backslashes included, is unchanged.
//
//     logInfo("LcUiCall::onCommand: camera = %s", escapedForLog(camera).constData());
QByteArray escapedForLog(const QString &text);
