/*
 * Attaches a GLib source for a pipeline's bus to the engine's loop and passes each message on to a
 * handler. watch() builds the Watch and its source, the loop thread then runs onMessage() for each
 * message, and destroying the Watch takes the source off the loop. The source holds only a raw
 * pointer to its Watch, and the Watch a reference to its router, so the router must outlive the
 * watches it returns.
 */
#include "busrouter.h"

#include "enginelog.h"

namespace camlet::gst {

BusRouter::Watch::Watch(BusRouter &router, std::string name, Handler handler, bool quiet)
    : m_router(router)
    , m_name(std::move(name))
    , m_handler(std::move(handler))
    , m_quiet(quiet)
{ }

BusRouter::Watch::~Watch()
{
    m_router.m_loop.destroy(m_source);
}

gboolean BusRouter::Watch::onMessage(GstBus *, GstMessage *message, gpointer data)
{
    auto *self = static_cast<Watch *>(data);
    const char *from = GST_MESSAGE_SRC_NAME(message) ? GST_MESSAGE_SRC_NAME(message) : "?";
    const bool isError = GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR;
    // Quiet only silences the log: the handler below still gets the message.
    if (!self->m_quiet && (isError || GST_MESSAGE_TYPE(message) == GST_MESSAGE_WARNING)) {
        GError *error = nullptr;
        gchar *debug = nullptr;
        if (isError)
            gst_message_parse_error(message, &error, &debug);
        else
            gst_message_parse_warning(message, &error, &debug);
        ErrorOwned ownedError(error);
        GCharsOwned ownedDebug(debug);
        // Element texts name locations and devices, never credentials: those are passed as
        // properties and no element prints them.
        engineLog("%s: %s from %s: %s", self->m_name.c_str(), isError ? "error" : "warning", from,
                  error ? error->message : "?");
    }
    self->m_handler(message);
    return G_SOURCE_CONTINUE;
}

std::unique_ptr<BusRouter::Watch> BusRouter::watch(GstElement *pipeline, std::string name, Handler handler,
                                                   bool quiet)
{
    std::unique_ptr<Watch> watch(new Watch(*this, std::move(name), std::move(handler), quiet));
    auto bus = Handle<GstBus>::adopt(gst_element_get_bus(pipeline));
    watch->m_source = Handle<GSource>::adopt(gst_bus_create_watch(bus.get()));
    g_source_set_callback(watch->m_source.get(), G_SOURCE_FUNC(Watch::onMessage), watch.get(), nullptr);
    // From here the loop thread may run the handler, even before watch() returns, so the callback
    // and m_source are set first.
    g_source_attach(watch->m_source.get(), m_loop.context());
    return watch;
}

unsigned int BusRouter::rtspStatusOf(GstMessage *error)
{
    const GstStructure *details = nullptr;
    if (GST_MESSAGE_TYPE(error) == GST_MESSAGE_ERROR)
        gst_message_parse_error_details(error, &details);
    unsigned int code = 0;
    // A status code in the details wins; without one, a not-authorized resource error counts as
    // 401.
    if (details && gst_structure_get_uint(details, "rtsp-status-code", &code))
        return code;
    GError *gerror = nullptr;
    gst_message_parse_error(error, &gerror, nullptr);
    ErrorOwned owned(gerror);
    if (gerror && gerror->domain == GST_RESOURCE_ERROR && gerror->code == GST_RESOURCE_ERROR_NOT_AUTHORIZED)
        return 401;
    return 0;
}

} // namespace camlet::gst
