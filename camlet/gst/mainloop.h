// The engine's own GLib main loop on a thread of its own: bus messages, the RTSP server and the
// engine's timers run there, so the engine's state is touched by one thread only.
#ifndef CAMLET_GST_MAINLOOP_H
#define CAMLET_GST_MAINLOOP_H

#include "camletexport.h"
#include "gsthandle.h"

#include <functional>
#include <memory>
#include <thread>

namespace camlet::gst {

// GStreamer initialised once per process; false when the library cannot start.
CAMLET_EXPORT bool ensureGstreamer();

class CAMLET_EXPORT MainLoopThread
{
public:
    MainLoopThread();
    // Quits the loop and joins the thread; sources still attached are destroyed unrun.
    ~MainLoopThread();
    MainLoopThread(const MainLoopThread &) = delete;
    MainLoopThread &operator=(const MainLoopThread &) = delete;

    GMainContext *context() const { return m_context.get(); }
    bool isLoopThread() const { return std::this_thread::get_id() == m_thread.get_id(); }

    // Runs fn on the loop thread; invoke waits for it (or runs it at once on the loop thread).
    void invoke(const std::function<void()> &fn);
    void post(std::function<void()> fn);

    // Runs fn every intervalMs on the loop thread until the returned source is destroyed.
    Handle<GSource> addTimer(unsigned int intervalMs, std::function<void()> fn);
    // Destroys a source on the loop thread, so that its callback is not running when this returns.
    void destroy(Handle<GSource> &source);

private:
    Handle<GMainContext> m_context;
    Handle<GMainLoop> m_loop;
    std::thread m_thread;
};

} // namespace camlet::gst

#endif // CAMLET_GST_MAINLOOP_H
