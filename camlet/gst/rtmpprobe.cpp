#include "rtmpprobe.h"

#include "gsthandle.h"
#include "pipeline.h"
#include "publisherstamp.h"

#include <algorithm>
#include <atomic>

namespace camlet::gst {

namespace {

struct ProbeState
{
    ElementHandle parse;
    GstElement *pipeline = nullptr;
    std::atomic<bool> found {false};
    std::atomic<quint32> uid {0};
};

void onPadAdded(GstElement *, GstPad *pad, gpointer data)
{
    auto *state = static_cast<ProbeState *>(data);
    if (!g_str_has_prefix(GST_PAD_NAME(pad), "video"))
        return;
    auto sinkPad = Handle<GstPad>::adopt(gst_element_get_static_pad(state->parse.get(), "sink"));
    if (!gst_pad_is_linked(sinkPad.get()))
        gst_pad_link(pad, sinkPad.get());
}

GstPadProbeReturn onParsed(GstPad *, GstPadProbeInfo *info, gpointer data)
{
    auto *state = static_cast<ProbeState *>(data);
    const std::optional<quint32> uid = publisherOfBuffer(GST_PAD_PROBE_INFO_BUFFER(info));
    if (uid && !state->found) {
        state->uid = *uid;
        state->found = true;
        gst_element_post_message(state->pipeline,
                                 gst_message_new_application(GST_OBJECT(state->pipeline),
                                                             gst_structure_new_empty("camlet-publisher")));
    }
    return GST_PAD_PROBE_OK;
}

// The server answers a refused key by closing the connection on the play command; any other
// failure (nothing listening, no route) comes before it. Only rtmp2src's text names the command
// ("Failed to connect: 'play' cmd failed: connection closed remotely" with GStreamer 1.22, not
// translated): the push-mode tests look with a wrong key at a real server, and with no server,
// and fail when that text changes.
bool isRefusedPlay(const GError *error)
{
    return error && error->message && g_strstr_len(error->message, -1, "'play' cmd failed") != nullptr;
}

} // namespace

const ElementList &rtmpProbeElements()
{
    static const ElementList list = {"rtmp2src", "flvdemux", "h264parse", "fakesink"};
    return list;
}

std::optional<quint32> probeRtmpStream(const RtmpProbeOptions &options, bool *refused)
{
    if (refused)
        *refused = false;
    ProbeState state;
    // Declared after the state its probes use, so it stops first.
    Pipeline pipeline("probe", rtmpProbeElements());
    GstElement *source = pipeline.add("rtmp2src");
    GstElement *demux = pipeline.add("flvdemux");
    GstElement *parse = pipeline.add("h264parse");
    GstElement *sink = pipeline.add("fakesink");
    if (!pipeline.isComplete() || !pipeline.link({source, demux}) || !pipeline.link({parse, sink}))
        return std::nullopt;
    const unsigned int timeoutSeconds = std::max(1u, (options.timeoutMs + 999) / 1000);
    g_object_set(source, "location", options.location.withKey(options.key).toUtf8().constData(), "timeout",
                 timeoutSeconds, nullptr);
    g_object_set(sink, "sync", FALSE, nullptr);

    state.parse = ElementHandle::ref(parse);
    state.pipeline = pipeline.get();
    g_signal_connect(demux, "pad-added", G_CALLBACK(onPadAdded), &state);
    auto parsed = Handle<GstPad>::adopt(gst_element_get_static_pad(parse, "src"));
    gst_pad_add_probe(parsed.get(), GST_PAD_PROBE_TYPE_BUFFER, onParsed, &state, nullptr);

    auto bus = Handle<GstBus>::adopt(gst_element_get_bus(pipeline.get()));
    if (pipeline.start()) {
        // In short steps, so that a cancel is seen within a tenth of a second.
        constexpr unsigned int kStepMs = 100;
        Handle<GstMessage> message;
        for (unsigned int waited = 0; !message && waited < options.timeoutMs; waited += kStepMs) {
            if (options.cancel && options.cancel->load())
                break;
            message = Handle<GstMessage>::adopt(gst_bus_timed_pop_filtered(
                bus.get(), GstClockTime(std::min(kStepMs, options.timeoutMs - waited)) * GST_MSECOND,
                GstMessageType(GST_MESSAGE_ERROR | GST_MESSAGE_EOS | GST_MESSAGE_APPLICATION)));
        }
        if (message && GST_MESSAGE_TYPE(message.get()) == GST_MESSAGE_ERROR && refused) {
            GError *error = nullptr;
            gst_message_parse_error(message.get(), &error, nullptr);
            *refused = isRefusedPlay(error);
            g_clear_error(&error);
        }
    }
    if (!state.found)
        return std::nullopt;
    return state.uid.load();
}

} // namespace camlet::gst
