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
        // Asked before each look; a look is skipped, and nothing reported, while it says false.
        std::function<bool()> active;
        // Set in the push mode: how to look instead of a DESCRIBE of address (the publisher's
        // uid or nothing; *refused when the server turned our key down).
        std::function<std::optional<quint32>(bool *refused)> look;
    };
    // Called on the watcher's thread after every look: the publisher's uid, or nothing when the
    // stream is not there, and the number of lookNow calls made before the look began.
    using Report = std::function<void(std::optional<quint32> uid, quint64 look)>;

    StreamWatcher(Options options, Report report);
    // Stops the thread; no report runs once this returns.
    ~StreamWatcher();
    StreamWatcher(const StreamWatcher &) = delete;
    StreamWatcher &operator=(const StreamWatcher &) = delete;

    // Looks again at once instead of at the next tick. Returns the number of calls so far: reports
    // with at least that number come from looks that began after this call.
    quint64 lookNow();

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
    quint64 m_looksAsked = 0;
    std::thread m_thread;
};

} // namespace camlet::gst

#endif // CAMLET_GST_STREAMWATCHER_H
