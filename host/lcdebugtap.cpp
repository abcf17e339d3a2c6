#include "lcdebugtap.h"

#include <QRegularExpression>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <unistd.h>

LcDebugTap::LcDebugTap(QObject *parent)
    : QObject(parent)
{ }

LcDebugTap::~LcDebugTap()
{
    if (m_savedStderr < 0)
        return;
    std::fflush(stderr);
    // Putting the real standard error back closes the pipe's last write end: the reader sees
    // the end of its input and stops.
    dup2(m_savedStderr, STDERR_FILENO);
    if (m_reader.joinable())
        m_reader.join();
    close(m_savedStderr);
}

bool LcDebugTap::start()
{
    if (m_savedStderr >= 0)
        return true;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return false;
    m_savedStderr = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    if (m_savedStderr < 0) {
        close(fds[0]);
        close(fds[1]);
        return false;
    }
    std::fflush(stderr);
    dup2(fds[1], STDERR_FILENO);
    close(fds[1]);
    const char *asked = std::getenv("LECTERN_DEBUG");
    m_passDebugLines = asked && std::string(asked) == "1";
    setenv("LECTERN_DEBUG", "1", 1);
    m_readFd = fds[0];
    m_reader = std::thread([this, fd = fds[0]] { readLoop(fd); });
    return true;
}

std::optional<int> LcDebugTap::videoStatus(const QString &line)
{
    static const QRegularExpression status(
        QStringLiteral("LcMainFrame::onVideoStatus\\S*\\s+status:(-?[0-9]{1,9})\\s*$"));
    const auto match = status.match(line);
    if (!match.hasMatch())
        return std::nullopt;
    return match.captured(1).toInt();
}

void LcDebugTap::readLoop(int fd)
{
    std::string pending;
    char chunk[4096];
    for (;;) {
        const ssize_t got = read(fd, chunk, sizeof chunk);
        if (got <= 0)
            break;
        pending.append(chunk, size_t(got));
        size_t end;
        while ((end = pending.find('\n')) != std::string::npos) {
            // The debugger output's lines carry the function between 【 and 】.
            const bool debugLine = pending.substr(0, end).find("\xE3\x80\x90") != std::string::npos;
            if (m_passDebugLines || !debugLine) {
                if (write(m_savedStderr, pending.data(), end + 1) < 0) {
                    // Nowhere to pass it on; the statuses are still read.
                }
            }
            const QString line = QString::fromUtf8(pending.data(), qsizetype(end));
            pending.erase(0, end + 1);
            if (const auto code = videoStatus(line))
                QMetaObject::invokeMethod(
                    this, [this, value = *code] { Q_EMIT sigVideoStatus(value); }, Qt::QueuedConnection);
        }
        // A line without an end that grows past reason is passed on, not kept.
        if (pending.size() > 65536) {
            if (write(m_savedStderr, pending.data(), pending.size()) < 0) {
                // As above.
            }
            pending.clear();
        }
    }
    close(fd);
}
