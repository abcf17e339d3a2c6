#include "subscriber.h"

#include "enginelog.h"
#include "h264picture.h"

#include <QDateTime>

namespace camlet::gst {

Subscriber::Subscriber(Options options, BusRouter &router, Callbacks callbacks)
    : m_callbacks(std::move(callbacks))
    , m_pipeline("subscribe", elements(options.pull.has_value()))
{
    const bool overRtmp = options.pull.has_value();
    Pipeline &p = m_pipeline;
    // Over RTMP the demuxer's pad comes and goes like rtspsrc's; the parser stands in for the
    // depayloader as the first element of the fixed chain.
    GstElement *source = p.add(overRtmp ? "rtmp2src" : "rtspsrc", "source");
    GstElement *depay = p.add(overRtmp ? "h264parse" : "rtph264depay", "depay");
    GstElement *decoder = p.add("avdec_h264", "decoder");
    GstElement *convert = p.add("videoconvert");
    GstElement *filter = p.add("capsfilter");
    GstElement *sink = p.add("appsink", "frames");
    GstElement *demux = overRtmp ? p.add("flvdemux", "demux") : nullptr;
    if (!p.isComplete() || !p.link({depay, decoder, convert, filter, sink}))
        return;

    if (overRtmp) {
        if (!p.link({source, demux}))
            return;
        g_object_set(source, "location", options.pull->withKey(options.playKey).toUtf8().constData(),
                     nullptr);
        if (options.connectTimeoutS > 0)
            g_object_set(source, "timeout", options.connectTimeoutS, nullptr);
        g_signal_connect(demux, "pad-added", G_CALLBACK(&Subscriber::onPadAdded), this);
    } else {
        const int protocols
            = (options.udp ? GST_RTSP_LOWER_TRANS_UDP : 0) | (options.tcp ? GST_RTSP_LOWER_TRANS_TCP : 0);
        // Retransmission asks the server again for a lost packet while the jitter buffer waits
        // for it; in-order packets are not held back by the buffer.
        g_object_set(source, "location", options.address.url().toUtf8().constData(), "latency",
                     guint(options.jitterMs), "drop-on-latency", TRUE, "do-retransmission",
                     options.jitterMs > 0, "protocols", GstRTSPLowerTrans(protocols), "timeout",
                     guint64(options.udpTimeoutMs) * 1000, nullptr);
        if (!options.user.isEmpty())
            g_object_set(source, "user-id", options.user.toUtf8().constData(), "user-pw",
                         options.password.toUtf8().constData(), nullptr);
        g_signal_connect(source, "pad-added", G_CALLBACK(&Subscriber::onPadAdded), this);
        // Until a key frame the decoder could only show corruption.
        g_object_set(depay, "wait-for-keyframe", TRUE, "request-keyframe", TRUE, nullptr);
    }
    // Frame threads add about a frame of delay each; slices decode in parallel without it.
    gst_util_set_object_arg(G_OBJECT(decoder), "thread-type", "slice");
    // The delivery converts to BGRx itself, after scaling to the canvas and in a kept buffer:
    // this converter passes the decoder's I420 through untouched and only converts a foreign
    // stream's other layouts.
    auto caps = CapsHandle::adopt(gst_caps_from_string("video/x-raw,format=I420"));
    g_object_set(filter, "caps", caps.get(), nullptr);
    g_object_set(sink, "sync", FALSE, "max-buffers", 1u, "drop", TRUE, "enable-last-sample", FALSE, nullptr);
    GstAppSinkCallbacks callbacksOfSink {};
    callbacksOfSink.new_sample = &Subscriber::onFrame;
    gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacksOfSink, this, nullptr);
    auto depaySink = Handle<GstPad>::adopt(gst_element_get_static_pad(depay, "sink"));
    gst_pad_add_probe(depaySink.get(), GST_PAD_PROBE_TYPE_BUFFER, &Subscriber::onEncoded, this, nullptr);
    auto decoderSink = Handle<GstPad>::adopt(gst_element_get_static_pad(decoder, "sink"));
    gst_pad_add_probe(decoderSink.get(), GST_PAD_PROBE_TYPE_BUFFER, &Subscriber::onAccessUnit, this, nullptr);
    m_depay = ElementHandle::ref(depay);

    auto onMessage = [this](GstMessage *message) {
        if (m_stopping)
            return;
        switch (GST_MESSAGE_TYPE(message)) {
        case GST_MESSAGE_ERROR:
            if (m_callbacks.failed)
                m_callbacks.failed(BusRouter::rtspStatusOf(message), m_sawFrame.load());
            break;
        case GST_MESSAGE_WARNING: {
            // rtspsrc's one warning before it tears down and sets the stream up again over TCP.
            GError *error = nullptr;
            gst_message_parse_warning(message, &error, nullptr);
            ErrorOwned owned(error);
            if (error && error->domain == GST_RESOURCE_ERROR && error->code == GST_RESOURCE_ERROR_READ
                && !m_sawFrame && m_callbacks.fellBackToTcp)
                m_callbacks.fellBackToTcp();
            break;
        }
        case GST_MESSAGE_EOS:
            if (m_callbacks.ended)
                m_callbacks.ended();
            break;
        default:
            break;
        }
    };
    p.watch(router, std::move(onMessage), options.quiet);
}

Subscriber::~Subscriber()
{
    // The pipeline, the last member, stops next.
    m_stopping = true;
}

ElementList Subscriber::elements(bool overRtmp)
{
    ElementList list = {"avdec_h264", "videoconvert", "capsfilter", "appsink"};
    if (overRtmp)
        list.insert(list.end(), {"rtmp2src", "flvdemux", "h264parse"});
    else
        list.insert(list.end(), {"rtspsrc", "rtph264depay"});
    return list;
}

bool Subscriber::start()
{
    m_startedMs = QDateTime::currentMSecsSinceEpoch();
    return m_pipeline.start();
}

qint64 Subscriber::silentForMs() const
{
    const qint64 last = m_lastDataMs.load();
    return QDateTime::currentMSecsSinceEpoch() - (last ? last : m_startedMs.load());
}

void Subscriber::onPadAdded(GstElement *, GstPad *pad, gpointer data)
{
    auto *self = static_cast<Subscriber *>(data);
    auto caps = CapsHandle::adopt(gst_pad_query_caps(pad, nullptr));
    const GstStructure *s
        = caps && gst_caps_get_size(caps.get()) > 0 ? gst_caps_get_structure(caps.get(), 0) : nullptr;
    // rtspsrc names the media in the caps, flvdemux in the pad's name.
    const gchar *media = s ? gst_structure_get_string(s, "media") : nullptr;
    const bool isVideo
        = media ? g_strcmp0(media, "video") == 0 : g_str_has_prefix(GST_PAD_NAME(pad), "video");
    if (!isVideo)
        return;
    auto sinkPad = Handle<GstPad>::adopt(gst_element_get_static_pad(self->m_depay.get(), "sink"));
    if (!gst_pad_is_linked(sinkPad.get()))
        gst_pad_link(pad, sinkPad.get());
}

GstPadProbeReturn Subscriber::onEncoded(GstPad *, GstPadProbeInfo *info, gpointer data)
{
    auto *self = static_cast<Subscriber *>(data);
    self->m_lastDataMs = QDateTime::currentMSecsSinceEpoch();
    if (self->m_callbacks.received)
        self->m_callbacks.received(gst_buffer_get_size(GST_PAD_PROBE_INFO_BUFFER(info)));
    return GST_PAD_PROBE_OK;
}

GstPadProbeReturn Subscriber::onAccessUnit(GstPad *pad, GstPadProbeInfo *info, gpointer data)
{
    // The depayloader waits for a key frame, but it starts on any of its slices: a student who
    // joins while one is under way would see its first pictures with a hole until the next.
    auto *self = static_cast<Subscriber *>(data);
    if (self->m_wholeKeyFrameSeen)
        return GST_PAD_PROBE_REMOVE;
    H264Framing framing;
    auto caps = CapsHandle::adopt(gst_pad_get_current_caps(pad));
    const GstStructure *s
        = caps && gst_caps_get_size(caps.get()) > 0 ? gst_caps_get_structure(caps.get(), 0) : nullptr;
    const gchar *format = s ? gst_structure_get_string(s, "stream-format") : nullptr;
    if (format && g_str_has_prefix(format, "avc")) {
        framing.lengthSize = 4;
        const GValue *value = gst_structure_get_value(s, "codec_data");
        GstBuffer *record
            = value && G_VALUE_HOLDS(value, GST_TYPE_BUFFER) ? gst_value_get_buffer(value) : nullptr;
        guint8 lengthByte = 0;
        if (record && gst_buffer_extract(record, 4, &lengthByte, 1) == 1)
            framing.lengthSize = (lengthByte & 3) + 1;
    }
    GstMapInfo map;
    GstBuffer *buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    if (!gst_buffer_map(buffer, &map, GST_MAP_READ))
        return GST_PAD_PROBE_DROP;
    const bool whole = beginsWholeKeyFrame(map.data, map.size, framing);
    gst_buffer_unmap(buffer, &map);
    if (!whole)
        return GST_PAD_PROBE_DROP;
    self->m_wholeKeyFrameSeen = true;
    return GST_PAD_PROBE_OK;
}

GstFlowReturn Subscriber::onFrame(GstAppSink *sink, gpointer data)
{
    auto *self = static_cast<Subscriber *>(data);
    auto sample = Handle<GstSample>::adopt(gst_app_sink_pull_sample(sink));
    if (!sample || self->m_stopping)
        return GST_FLOW_OK;
    self->m_sawFrame = true;
    if (self->m_callbacks.frame)
        self->m_callbacks.frame(sample.get());
    return GST_FLOW_OK;
}

} // namespace camlet::gst
