// The one place bus messages go through: each pipeline's bus is watched on the engine's loop
// thread; errors and warnings are logged here the same way for every pipeline, and every
// message is then handed to the pipeline's owner.
#ifndef CAMLET_GST_BUSROUTER_H
#define CAMLET_GST_BUSROUTER_H

#include "camletexport.h"
#include "gsthandle.h"
#include "mainloop.h"

#include <functional>
#include <memory>
#include <string>

namespace camlet::gst {

class CAMLET_EXPORT BusRouter
{
public:
    using Handler = std::function<void(GstMessage *message)>;

    // Messages of one pipeline reach its handler until the watch is destroyed; destroying it
    // waits for a handler that is running. A quiet watch logs no errors and warnings.
    class Watch
    {
    public:
        ~Watch();
        Watch(const Watch &) = delete;
        Watch &operator=(const Watch &) = delete;

    private:
        friend class BusRouter;
        Watch(BusRouter &router, std::string name, Handler handler, bool quiet);
        static gboolean onMessage(GstBus *bus, GstMessage *message, gpointer self);

        BusRouter &m_router;
        std::string m_name;
        Handler m_handler;
        bool m_quiet;
        Handle<GSource> m_source;
    };

    explicit BusRouter(MainLoopThread &loop)
        : m_loop(loop)
    { }

    std::unique_ptr<Watch> watch(GstElement *pipeline, std::string name, Handler handler, bool quiet = false);

    // The RTSP status code an element put into an error's details, or 0.
    static unsigned int rtspStatusOf(GstMessage *error);

private:
    MainLoopThread &m_loop;
};

} // namespace camlet::gst

#endif // CAMLET_GST_BUSROUTER_H
