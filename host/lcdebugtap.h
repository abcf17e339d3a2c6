// Reads the plug-in's debugger output, which it writes to standard error when LECTERN_DEBUG is
// 1, to see the video statuses its window receives ("LcMainFrame::onVideoStatus" lines). The
// host's standard error goes through a pipe; every line is passed on to the real one unchanged.
#ifndef LECTERN_HOST_LCDEBUGTAP_H
#define LECTERN_HOST_LCDEBUGTAP_H

#include <QObject>
#include <QString>

#include <optional>
#include <thread>

class LcDebugTap : public QObject
{
    Q_OBJECT

public:
    explicit LcDebugTap(QObject *parent = nullptr);
    // Puts standard error back and waits for the reader to finish.
    ~LcDebugTap() override;

    // Turns the plug-in's debugger output on and starts reading it; false when the pipe fails.
    bool start();

    // The status of one line of that output, or nothing when the line reports none.
    static std::optional<int> videoStatus(const QString &line);

Q_SIGNALS:
    // Emitted on the thread of this object, in the order the plug-in wrote the lines.
    void sigVideoStatus(int status);

private:
    void readLoop(int fd);

    // Lines of the debugger output are passed on only when the user asked for them.
    bool m_passDebugLines = true;
    int m_savedStderr = -1;
    int m_readFd = -1;
    std::thread m_reader;
};

#endif // LECTERN_HOST_LCDEBUGTAP_H
