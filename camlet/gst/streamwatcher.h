// Watches the configured stream address from its own thread: once a second it asks the server
// for the stream's description (RTSP DESCRIBE, which does not make it a viewer) and reports
// whether the stream is there and whose it is.
#ifndef CAMLET_GST_STREAMWATCHER_H
#define CAMLET_GST_STREAMWATCHER_H

#include "streamdescription.h"

#include <QString>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace camlet::gst {

class StreamWatcher
{
public:
    struct Options
    {
        StreamAddress address;
        QString user;
        QString password;
        unsigned int intervalMs = 1000;
        // Set in the push mode: how to look instead of a DESCRIBE of address (the publisher's
        // uid or nothing; *refused when the server turned our key down).
        std::function<std::optional<quint32>(bool *refused)> look;
    };
    // Called on the watcher's thread after every look: the publisher's uid, or nothing when the
    // stream is not there.
    using Report = std::function<void(std::optional<quint32> uid)>;

    StreamWatcher(Options options, Report report);
    // Stops the thread; no report runs once this returns.
    ~StreamWatcher();
    StreamWatcher(const StreamWatcher &) = delete;
    StreamWatcher &operator=(const StreamWatcher &) = delete;

    // Looks again at once instead of at the next tick.
    void lookNow();

    // One DESCRIBE of the stream: the publisher's uid, or nothing.
    static std::optional<quint32> describe(const Options &options, bool *refusedCredentials = nullptr);

private:
    void run();

    Options m_options;
    Report m_report;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stop = false;
    bool m_lookNow = false;
    std::thread m_thread;
};

} // namespace camlet::gst

#endif // CAMLET_GST_STREAMWATCHER_H
