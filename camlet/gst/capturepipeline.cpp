#include "capturepipeline.h"

#include "enginelog.h"
#include "testpattern.h"

#include <gst/video/video.h>

#include <utility>
#include <vector>

namespace camlet::gst {

CapturePipeline::CapturePipeline(const CameraSource &camera, const CaptureOptions &options, BusRouter &router,
                                 Callbacks callbacks)
    : m_callbacks(std::move(callbacks))
    , m_pipeline("capture", elements())
{
    m_built = build(camera, options, router);
}

CapturePipeline::~CapturePipeline()
{
    // The pipeline, the last member, stops next.
    m_stopping = true;
}

const ElementList &CapturePipeline::elements()
{
    static const ElementList list = {"videotestsrc", "capsfilter", "jpegdec", "videoconvert", "tee",
                                     "queue",        "appsink",    "valve",   "x264enc"};
    return list;
}

bool CapturePipeline::build(const CameraSource &camera, const CaptureOptions &options, BusRouter &router)
{
    m_testPattern = camera.isTestPattern();
    Pipeline &p = m_pipeline;

    // The chain from the source to the I420 frames the tee hands out.
    std::vector<GstElement *> chain;
    if (m_testPattern) {
        GstElement *source = p.add("videotestsrc", "source");
        if (!source)
            return false;
        g_object_set(source, "is-live", TRUE, nullptr);
        // The colour bars cost a third of the CPU of the moving ball at 720p; the overlay draws
        // the moving element instead.
        gst_util_set_object_arg(G_OBJECT(source), "pattern", "smpte");
        const QByteArray rawCaps = QStringLiteral("video/x-raw,format=I420,width=%1,height=%2,framerate=%3/1")
                                       .arg(options.maxWidth)
                                       .arg(options.maxHeight)
                                       .arg(options.maxFps)
                                       .toLatin1();
        chain = {source, p.addCapsFilter(rawCaps.constData())};
    } else {
        GstElement *source = p.add(ownElement(gst_device_create_element(camera.device.get(), "source")));
        if (!source)
            return false;
        auto offered = CapsHandle::adopt(gst_device_get_caps(camera.device.get()));
        CapsHandle mode
            = chooseCameraMode(offered.get(), options.maxWidth, options.maxHeight, options.maxFps);
        if (!mode) {
            engineLog("camera \"%s\" offers no mode up to %dx%d at %d fps", qUtf8Printable(camera.name),
                      options.maxWidth, options.maxHeight, options.maxFps);
            return false;
        }
        GCharsOwned modeText(gst_caps_to_string(mode.get()));
        engineLog("camera \"%s\": capturing %s", qUtf8Printable(camera.name), modeText.get());
        GstElement *modeFilter = p.add("capsfilter");
        if (modeFilter)
            g_object_set(modeFilter, "caps", mode.get(), nullptr);
        chain = {source, modeFilter};
        if (gst_structure_has_name(gst_caps_get_structure(mode.get(), 0), "image/jpeg"))
            chain.push_back(p.add("jpegdec"));
        chain.push_back(p.add("videoconvert"));
        chain.push_back(p.addCapsFilter("video/x-raw,format=I420"));
    }
    // Two consumers of each frame, the preview and the encoder: 0.16 ms a frame for both.
    GstElement *tee = p.add("tee", "tee");
    // The preview leaves in I420: the delivery scales it to the canvas before converting it. Its
    // queue (0.05 ms at the median, 0.1 to 0.5 ms at p95, on the preview's path only) keeps the
    // delivery's work off the capture thread, which then encodes.
    GstElement *previewQueue = p.add("queue");
    GstElement *preview = p.add("appsink", "preview");
    // The encoder runs on the capture thread: a queue before it cost 0.05 ms a frame at the median
    // and 0.3 to 1.4 ms at p95 (the element latency tracer, 720p30, a loaded machine), the wake-up
    // of one more thread, on the way to every viewer. The tee hands each frame to the preview's
    // queue first (it is linked first), so the preview does not wait for the encoding. The valve
    // stays: while not publishing it keeps x264 from encoding for nobody, at 0.04 ms a frame.
    GstElement *valve = p.add("valve");
    GstElement *encoder = p.add("x264enc", "encoder");
    GstElement *encodedCaps
        = p.addCapsFilter("video/x-h264,profile=baseline,stream-format=byte-stream,alignment=au");
    // Encoded frames cross into the RTSP server's shared media, a pipeline of its own built when
    // the first viewer comes while the camera runs without viewers, through this appsink and the
    // media's appsrc: that hop, the appsrc's thread, took 0.14 ms at the median and 1.5 ms at p95
    // (appsrc's debug log, 720p30, a loaded machine).
    GstElement *encoded = p.add("appsink", "encoded");
    if (!p.isComplete())
        return false;
    chain.push_back(tee);
    if (!p.link(chain) || !p.link({tee, previewQueue, preview})
        || !p.link({tee, valve, encoder, encodedCaps, encoded}))
        return false;

    // One frame of slack for the preview: when the GUI's side falls behind it drops, it never
    // delays capture or the encoder.
    g_object_set(previewQueue, "max-size-buffers", 1u, "max-size-bytes", 0u, "max-size-time", guint64(0),
                 nullptr);
    gst_util_set_object_arg(G_OBJECT(previewQueue), "leaky", "downstream");
    g_object_set(valve, "drop", TRUE, nullptr);
    gst_util_set_object_arg(G_OBJECT(encoder), "tune", "zerolatency");
    gst_util_set_object_arg(G_OBJECT(encoder), "speed-preset", "ultrafast");
    // Zero-latency tuning encodes each frame in slices, one per thread; left to itself x264 takes
    // one and a half threads per core, whose hand-offs cost half again the encoding on a large
    // machine (15 cores: 52 % of a core at 720p30 against 36 % with four).
    g_object_set(encoder, "bitrate", options.bitrateKbps, "key-int-max", guint(std::max(1, options.maxFps)),
                 "bframes", 0u, "threads", 4u, nullptr);

    GstAppSinkCallbacks previewCallbacks {};
    previewCallbacks.new_sample = &CapturePipeline::onPreview;
    gst_app_sink_set_callbacks(GST_APP_SINK(preview), &previewCallbacks, this, nullptr);
    g_object_set(preview, "sync", FALSE, "max-buffers", 1u, "drop", TRUE, "enable-last-sample", FALSE,
                 nullptr);
    GstAppSinkCallbacks encodedCallbacks {};
    encodedCallbacks.new_sample = &CapturePipeline::onEncoded;
    gst_app_sink_set_callbacks(GST_APP_SINK(encoded), &encodedCallbacks, this, nullptr);
    // While not publishing the valve holds every frame back: this sink must not hold the pipeline
    // out of PLAYING waiting for one.
    g_object_set(encoded, "sync", FALSE, "async", FALSE, "enable-last-sample", FALSE, nullptr);

    // The capture time is taken where the frame leaves the source, and the source's end seen.
    auto sourcePad = Handle<GstPad>::adopt(gst_element_get_static_pad(chain[1], "src"));
    gst_pad_add_probe(sourcePad.get(),
                      GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM),
                      &CapturePipeline::onCaptured, this, nullptr);

    m_encoder = ElementHandle::ref(encoder);
    m_valve = ElementHandle::ref(valve);
    p.watch(router, [this](GstMessage *message) {
        if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR && !m_stopping && m_callbacks.failed)
            m_callbacks.failed(m_sawFrame.load());
    });
    return true;
}

bool CapturePipeline::start()
{
    return m_built && m_pipeline.start();
}

void CapturePipeline::setEncoding(bool on)
{
    if (m_valve)
        g_object_set(m_valve.get(), "drop", on ? FALSE : TRUE, nullptr);
    if (on)
        requestKeyFrame();
}

void CapturePipeline::requestKeyFrame()
{
    if (!m_encoder)
        return;
    auto pad = Handle<GstPad>::adopt(gst_element_get_static_pad(m_encoder.get(), "src"));
    gst_pad_send_event(pad.get(), gst_video_event_new_upstream_force_key_unit(GST_CLOCK_TIME_NONE, TRUE, 0));
}

void CapturePipeline::setBitrate(unsigned int kbps)
{
    if (m_encoder)
        g_object_set(m_encoder.get(), "bitrate", kbps, nullptr);
}

GstPadProbeReturn CapturePipeline::onCaptured(GstPad *pad, GstPadProbeInfo *info, gpointer data)
{
    auto *self = static_cast<CapturePipeline *>(data);
    if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM) {
        // A live source ends only when its device went away. The pipeline itself would not say
        // so: its end needs every branch to end, and the valve holds the encoder's back.
        if (GST_EVENT_TYPE(GST_PAD_PROBE_INFO_EVENT(info)) == GST_EVENT_EOS && !self->m_stopping
            && self->m_callbacks.failed)
            self->m_callbacks.failed(self->m_sawFrame.load());
        return GST_PAD_PROBE_OK;
    }
    if (self->m_testPattern) {
        const quint32 capturedUs = stampClockUs();
        auto caps = CapsHandle::adopt(gst_pad_get_current_caps(pad));
        GstVideoInfo videoInfo;
        if (caps && gst_video_info_from_caps(&videoInfo, caps.get())
            && GST_VIDEO_INFO_FORMAT(&videoInfo) == GST_VIDEO_FORMAT_I420) {
            GstBuffer *buffer = gst_buffer_make_writable(GST_PAD_PROBE_INFO_BUFFER(info));
            GST_PAD_PROBE_INFO_DATA(info) = buffer;
            GstVideoFrame frame;
            if (gst_video_frame_map(&frame, &videoInfo, buffer, GST_MAP_WRITE)) {
                drawTestPatternOverlay(static_cast<std::uint8_t *>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0)),
                                       GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0),
                                       static_cast<std::uint8_t *>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 1)),
                                       GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 1),
                                       static_cast<std::uint8_t *>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 2)),
                                       GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 2), GST_VIDEO_FRAME_WIDTH(&frame),
                                       GST_VIDEO_FRAME_HEIGHT(&frame), capturedUs);
                gst_video_frame_unmap(&frame);
            }
        }
    }
    if (!self->m_sawFrame.exchange(true) && self->m_callbacks.firstFrame)
        self->m_callbacks.firstFrame();
    return GST_PAD_PROBE_OK;
}

GstFlowReturn CapturePipeline::onPreview(GstAppSink *sink, gpointer data)
{
    auto *self = static_cast<CapturePipeline *>(data);
    auto sample = Handle<GstSample>::adopt(gst_app_sink_pull_sample(sink));
    if (sample && self->m_callbacks.preview && !self->m_stopping)
        self->m_callbacks.preview(sample.get());
    return GST_FLOW_OK;
}

GstFlowReturn CapturePipeline::onEncoded(GstAppSink *sink, gpointer data)
{
    auto *self = static_cast<CapturePipeline *>(data);
    auto sample = Handle<GstSample>::adopt(gst_app_sink_pull_sample(sink));
    if (sample && self->m_callbacks.encoded && !self->m_stopping)
        self->m_callbacks.encoded(sample.get());
    return GST_FLOW_OK;
}

} // namespace camlet::gst
