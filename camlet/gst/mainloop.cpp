/*
 * Runs a GLib main loop on its own thread and carries functions to it. A function travels in a
 * heap-allocated Call that belongs to a GSource and is deleted with it: post attaches a source
 * that fires once, addTimer one that repeats. invoke, and destroy through it, wait for a posted
 * function to finish, so from other threads they need the loop still running.
 */
#include "mainloop.h"

#include "enginelog.h"

#include <condition_variable>
#include <mutex>

namespace camlet::gst {

bool ensureGstreamer()
{
    // The static runs the initialisation once, even with several threads calling; a failure is
    // remembered too and not tried again.
    static const bool ok = [] {
        GError *error = nullptr;
        if (gst_init_check(nullptr, nullptr, &error))
            return true;
        ErrorOwned owned(error);
        engineLog("GStreamer does not start: %s", owned ? owned.get()->message : "unknown error");
        return false;
    }();
    return ok;
}

namespace {

struct Call
{
    std::function<void()> fn;
};

gboolean runCall(gpointer data)
{
    static_cast<Call *>(data)->fn();
    return G_SOURCE_REMOVE;
}

void deleteCall(gpointer data)
{
    delete static_cast<Call *>(data);
}

gboolean runTimer(gpointer data)
{
    static_cast<Call *>(data)->fn();
    return G_SOURCE_CONTINUE;
}

} // namespace

MainLoopThread::MainLoopThread()
    : m_context(Handle<GMainContext>::adopt(g_main_context_new()))
    , m_loop(Handle<GMainLoop>::adopt(g_main_loop_new(m_context.get(), FALSE)))
{
    m_thread = std::thread([this] {
        g_main_context_push_thread_default(m_context.get());
        g_main_loop_run(m_loop.get());
        g_main_context_pop_thread_default(m_context.get());
    });
}

MainLoopThread::~MainLoopThread()
{
    // Quitting is posted because a quit that came before g_main_loop_run would be lost and the
    // join would never end. The destructor must run on another thread, as a thread cannot join
    // itself.
    post([loop = m_loop.get()] { g_main_loop_quit(loop); });
    m_thread.join();
}

void MainLoopThread::post(std::function<void()> fn)
{
    auto source = Handle<GSource>::adopt(g_idle_source_new());
    g_source_set_priority(source.get(), G_PRIORITY_DEFAULT);
    g_source_set_callback(source.get(), runCall, new Call {std::move(fn)}, deleteCall);
    g_source_attach(source.get(), m_context.get());
}

void MainLoopThread::invoke(const std::function<void()> &fn)
{
    // Waiting here would block the very thread that has to run fn.
    if (isLoopThread()) {
        fn();
        return;
    }
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    post([&] {
        fn();
        // Notifying under the lock keeps the waiter from returning and destroying the mutex and
        // condition, which live on its stack, too early.
        std::lock_guard<std::mutex> lock(mutex);
        finished = true;
        done.notify_one();
    });
    std::unique_lock<std::mutex> lock(mutex);
    done.wait(lock, [&] { return finished; });
}

Handle<GSource> MainLoopThread::addTimer(unsigned int intervalMs, std::function<void()> fn)
{
    auto source = Handle<GSource>::adopt(g_timeout_source_new(intervalMs));
    g_source_set_callback(source.get(), runTimer, new Call {std::move(fn)}, deleteCall);
    g_source_attach(source.get(), m_context.get());
    // The context holds its own reference, so dropping the handle does not stop the timer; destroy
    // does.
    return source;
}

void MainLoopThread::destroy(Handle<GSource> &source)
{
    if (!source)
        return;
    invoke([&source] { g_source_destroy(source.get()); });
    source.reset();
}

} // namespace camlet::gst
