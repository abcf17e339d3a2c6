#include "rtmppublisher.h"

#include "enginelog.h"
#include "publisherstamp.h"

namespace camlet::gst {

namespace {

// A published stream whose sink has taken no frame for this long has a dead link: frames come
// from the camera many times a second, and the sink takes them as fast as the socket does.
constexpr gint64 kStalledUs = 3'000'000;
// The server's key check answers a refused key by closing the connection on the publish
// command; every other failure (nothing listening, a dropped connection) reads otherwise. Only
// rtmp2sink's text names the command ("'publish' cmd failed" with GStreamer 1.22, not
// translated): the push-mode tests publish with a wrong key to a real server and fail when that
// text changes.
bool isRefusedPublish(const GError *error)
{
    return error && error->message && g_strstr_len(error->message, -1, "'publish' cmd failed") != nullptr;
}

} // namespace

RtmpPublisher::RtmpPublisher(Options options, BusRouter &router, Callbacks callbacks)
    : m_options(std::move(options))
    , m_callbacks(std::move(callbacks))
    , m_pipeline("push", elements())
{
    Pipeline &p = m_pipeline;
    GstElement *source = p.add("appsrc", "encoded");
    GstElement *parse = p.add("h264parse");
    GstElement *mux = p.add("flvmux");
    GstElement *sink = p.add("rtmp2sink", "server");
    if (!p.isComplete() || !p.link({source, parse, mux, sink}))
        return;
    // A slow connection must not hold frames without end: past two seconds the oldest go.
    g_object_set(source, "is-live", TRUE, "format", GST_FORMAT_TIME, "block", FALSE, "max-buffers",
                 guint64(60), "max-bytes", guint64(0), "max-time", guint64(0), nullptr);
    gst_util_set_object_arg(G_OBJECT(source), "leaky-type", "downstream");
    g_object_set(mux, "streamable", TRUE, nullptr);
    // Frames leave as they come: waiting on the clock only adds delay to a live stream.
    g_object_set(sink, "sync", FALSE, "async", FALSE, "location",
                 m_options.location.withKey(m_options.key).toUtf8().constData(), nullptr);
    auto sinkPad = Handle<GstPad>::adopt(gst_element_get_static_pad(sink, "sink"));
    gst_pad_add_probe(sinkPad.get(), GST_PAD_PROBE_TYPE_BUFFER, &RtmpPublisher::onSent, this, nullptr);
    m_source = ElementHandle::ref(source);

    p.watch(router, [this](GstMessage *message) {
        if (m_stopping)
            return;
        if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_EOS)
            fail(false);
        if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
            GError *error = nullptr;
            gst_message_parse_error(message, &error, nullptr);
            const bool refused = isRefusedPublish(error);
            g_clear_error(&error);
            fail(refused);
        }
    });
}

void RtmpPublisher::fail(bool refused)
{
    if (m_stopping.exchange(true))
        return;
    if (m_callbacks.failed)
        m_callbacks.failed(refused);
}

RtmpPublisher::~RtmpPublisher()
{
    // The pipeline, the last member, stops next.
    m_stopping = true;
}

const ElementList &RtmpPublisher::elements()
{
    static const ElementList list = {"appsrc", "h264parse", "flvmux", "rtmp2sink"};
    return list;
}

bool RtmpPublisher::start()
{
    return m_pipeline.start();
}

void RtmpPublisher::push(GstSample *sample)
{
    GstBuffer *buffer = gst_sample_get_buffer(sample);
    if (!m_source || m_stopping || !buffer)
        return;
    if (m_published && g_get_monotonic_time() - m_lastSentUs > kStalledUs) {
        engineLog("publishing: the server has taken nothing for %lld ms",
                  static_cast<long long>((g_get_monotonic_time() - m_lastSentUs) / 1000));
        return fail(false);
    }
    // A viewer cannot decode what comes before a key frame.
    if (!m_keyFrameSeen && GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT))
        return;
    m_keyFrameSeen = true;
    if (!m_capsSet.exchange(true))
        gst_app_src_set_caps(GST_APP_SRC(m_source.get()), gst_sample_get_caps(sample));
    GstBuffer *out = nullptr;
    if (!GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT))
        out = stampAccessUnit(buffer, m_options.uid);
    if (!out)
        out = gst_buffer_copy(buffer);
    // The stream's time starts at its first frame; without B-frames decoding order is showing order.
    const GstClockTime pts = GST_BUFFER_PTS(buffer);
    if (GST_CLOCK_TIME_IS_VALID(pts)) {
        if (!GST_CLOCK_TIME_IS_VALID(m_firstPts))
            m_firstPts = pts;
        const GstClockTime relative = pts >= m_firstPts ? pts - m_firstPts : 0;
        GST_BUFFER_PTS(out) = relative;
        GST_BUFFER_DTS(out) = relative;
    }
    gst_app_src_push_buffer(GST_APP_SRC(m_source.get()), out);
}

GstPadProbeReturn RtmpPublisher::onSent(GstPad *, GstPadProbeInfo *info, gpointer data)
{
    auto *self = static_cast<RtmpPublisher *>(data);
    if (GST_BUFFER_FLAG_IS_SET(GST_PAD_PROBE_INFO_BUFFER(info), GST_BUFFER_FLAG_HEADER))
        return GST_PAD_PROBE_OK;
    self->m_lastSentUs = g_get_monotonic_time();
    // The sink sends a frame only once the server has accepted the stream, and the next frame
    // reaches it only when that send returned: the second frame here means "published".
    if (++self->m_mediaBuffers == 2 && !self->m_published.exchange(true) && !self->m_stopping
        && self->m_callbacks.published)
        self->m_callbacks.published();
    return GST_PAD_PROBE_OK;
}

} // namespace camlet::gst
