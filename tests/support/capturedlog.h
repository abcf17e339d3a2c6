// Captures what the plug-in logs while a test runs.
//
// While a CapturedLog lives, Logger::instance() writes to a fresh file in a temporary
// folder (created by the first file line, with no size limit in practice) with the initial
// target and level masks, and every debugger-output text (debugPrint, and lines carrying the
// debugger target) is recorded instead of going to standard error. On destruction the logger
// has no file again, its masks are the initial ones and the previous debugger output is back.
//
//     CapturedLog log;
//     call.sendZoom(2);
//     EXPECT_EQ(log.lines(), QStringList { "ERR: LcUiCall::sendZoom: m_uiTransfer is null." });
//
// lines() decodes the UTF-16LE file and returns one entry per CR LF ended line written since
// construction or the last clear(), without the "[PID:..] date time " stamp but with the
// level prefix ("INFO: ", "ERR: ", ...); a text that itself holds CR LF shows as several
// lines. Use one CapturedLog at a time, and do not point the logger elsewhere meanwhile
// (lines() reads only its own file).
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <mutex>

#include "log/debugprint.h"

class CapturedLog
{
public:
    CapturedLog();
    CapturedLog(const CapturedLog &) = delete;
    CapturedLog &operator=(const CapturedLog &) = delete;
    ~CapturedLog();

    // Lines without their stamp, e.g. "INFO: LcUiCall::onCommand stop ping".
    QStringList lines() const;
    // Whole lines, stamp included, e.g. "[PID:100,200] 2019-07-23 09:47:49:005ms INFO: x".
    QStringList stampedLines() const;
    // Each text handed to the debugger output, e.g. "@@@:【A::b】 status:3".
    QStringList debugLines() const;
    // Forgets what was captured so far; later calls see only what comes after.
    void clear();

    // The log file and its raw bytes (byte-order mark included; empty before the first line).
    QString path() const { return m_path; }
    QByteArray fileBytes() const;

private:
    QTemporaryDir m_dir;
    QString m_path;
    qint64 m_skipBytes = 0;
    mutable std::mutex m_debugLock;
    QStringList m_debugLines;
    DebugOutput m_previousDebugOutput;
};
