/*
 * Receives one feed from the SFU and hands out its decoded pictures. start opens the signalling
 * link and attaches; join asks for the feed, and the offer in the reply leads to startMedia, which
 * builds the pipeline and has webrtcbin make the answer that answerMade sends. Frames and byte
 * counts go to their callbacks straight from the streaming threads, while candidates, ICE states
 * and the answer move to the signalling loop through post. Failures end in stop, which reports
 * once.
 */
#include "webrtcsubscriber.h"

#include "enginelog.h"

#include <QJsonArray>

namespace camlet::gst {

namespace {

// Janus VideoRoom's "No such feed": asked again every 250 ms for 5 s.
constexpr int kNoSuchFeed = 428;
constexpr unsigned int kRetryMs = 250;
constexpr int kJoinTries = 20;

} // namespace

// m_self holds the lasting strong reference to its pointer; posted work and the retry timer take
// weak copies, which expire when the destructor resets it.
WebRtcSubscriber::WebRtcSubscriber(MainLoopThread &signalling, WebRtcRoom room, quint32 feed,
                                   Callbacks callbacks)
    : m_loop(signalling)
    , m_room(std::move(room))
    , m_feed(feed)
    , m_callbacks(std::move(callbacks))
    , m_router(signalling)
    , m_self(std::make_shared<WebRtcSubscriber *>(this))
{ }

WebRtcSubscriber::~WebRtcSubscriber()
{
    m_stopping = true;
    m_self.reset();
    if (m_retry)
        g_source_destroy(m_retry.get());
    // Goes while m_depay and m_callbacks still exist, as its streaming callbacks use them.
    m_pipeline.reset();
    if (m_link && m_handle)
        m_link->message(m_handle, QJsonObject {{"request", "leave"}}, {}, {}, nullptr);
    m_link.reset();
}

void WebRtcSubscriber::post(std::function<void()> fn)
{
    std::weak_ptr<WebRtcSubscriber *> weak = m_self;
    m_loop.post([weak, fn = std::move(fn)] {
        // This runs on the signalling loop, where the object is also destroyed, so it cannot
        // vanish between the test and the call.
        if (weak.lock())
            fn();
    });
}

void WebRtcSubscriber::stop(const char *why)
{
    // One fault can arrive twice: losing the link while a join waits first fails that request,
    // then calls onLost. The first reason counts.
    if (m_done)
        return;
    m_done = true;
    if (m_sawFrame) {
        engineLog("the stream of %u ended: %s", m_feed, why);
        if (m_callbacks.ended)
            m_callbacks.ended();
        return;
    }
    engineLog("subscribing to %u fails: %s", m_feed, why);
    if (m_callbacks.failed)
        m_callbacks.failed();
}

void WebRtcSubscriber::start()
{
    m_link = std::make_shared<JanusLink>(m_loop, JanusLink::Options {m_room.url, m_room.token});
    m_link->onLost([this] { stop("the signalling connection to the SFU was lost"); });
    m_link->open([this](int error) {
        if (error != 0)
            return stop(error == -1 ? "the SFU cannot be reached" : "the SFU refuses this user's token");
        m_link->attach([this](quint64 handle, int) {
            if (!handle)
                return stop("the SFU refuses the room plugin");
            // The handle and the watcher have to be in place before join, which sends on m_handle
            // and may bring events at once.
            m_handle = handle;
            m_link->watch(handle, [this](const JanusMessage &m) {
                if (m.kind == QLatin1String("hangup"))
                    stop("the SFU hung up");
                else if (m.kind == QLatin1String("event") && m.plugin.contains(QLatin1String("left")))
                    stop("the publisher left");
                // The feed's streams changed: the teacher stopped publishing or left (Janus
                // offers a renegotiation without them). The watcher finds what is there now.
                else if (m.pluginKind() == QLatin1String("updated"))
                    stop("the publisher's stream went");
            });
            join();
        });
    });
}

void WebRtcSubscriber::join()
{
    QJsonObject body = m_room.join("subscriber");
    body.insert("streams", QJsonArray {QJsonObject {{"feed", double(m_feed)}}});
    m_link->message(m_handle, body, {}, {}, [this](const JanusMessage &m) {
        if (m.pluginKind() == QLatin1String("attached") && m.jsepType == QLatin1String("offer")) {
            if (!startMedia(m.jsepSdp))
                stop("the WebRTC pipeline cannot start");
            return;
        }
        // Only "No such feed" is counted: refusals 1 to 19 each wait 250 ms and join again, the
        // 20th stops, so the waits add up to 4.75 s.
        if (m.errorCode == kNoSuchFeed && ++m_joinTries < kJoinTries) {
            std::weak_ptr<WebRtcSubscriber *> weak = m_self;
            m_retry = m_loop.addTimer(kRetryMs, [weak] {
                if (auto alive = weak.lock()) {
                    WebRtcSubscriber *self = *alive;
                    // The timer serves one retry: its source is destroyed from within its own
                    // callback, which GLib allows, before join can lead to another.
                    g_source_destroy(self->m_retry.get());
                    self->m_retry.reset();
                    self->join();
                }
            });
            return;
        }
        engineLog("webrtc: the room refuses the subscription (%d)", m.errorCode);
        stop("the room refuses the subscription");
    });
}

const ElementList &WebRtcSubscriber::elements()
{
    // nicesrc, nicesink and dtlsdec are not made by name here; webrtcbin needs them inside.
    // fakesink is made only for surplus pads in onPadAdded.
    static const ElementList list = {"webrtcbin",  "nicesrc",      "nicesink",   "dtlsdec", "rtph264depay",
                                     "avdec_h264", "videoconvert", "capsfilter", "appsink", "fakesink"};
    return list;
}

// webrtcbin stays unlinked here until its pad appears. On false, what was built stays in
// m_pipeline until the destructor, and join calls stop.
bool WebRtcSubscriber::startMedia(const QString &offer)
{
    m_pipeline = std::make_unique<Pipeline>("webrtc-subscribe", elements());
    Pipeline &p = *m_pipeline;
    ElementHandle webrtc = makeWebrtcbin(m_room.ice, "webrtc");
    GstElement *webrtcElement = p.add(webrtc);
    GstElement *depay = p.add("rtph264depay", "depay");
    GstElement *decoder = p.add("avdec_h264", "decoder");
    GstElement *convert = p.add("videoconvert");
    // The delivery converts to BGRx itself, after scaling to the canvas: I420 passes through.
    GstElement *filter = p.addCapsFilter("video/x-raw,format=I420");
    GstElement *sink = p.add("appsink", "frames");
    if (!webrtcElement || !p.link({depay, decoder, convert, filter, sink}))
        return false;
    // Until a key frame the decoder could only show corruption; a loss asks for one (PLI).
    g_object_set(depay, "wait-for-keyframe", TRUE, "request-keyframe", TRUE, nullptr);
    // Slice threads share the work within one picture, whereas frame threads would hold pictures
    // back and add delay.
    gst_util_set_object_arg(G_OBJECT(decoder), "thread-type", "slice");
    // A picture goes out once decoded, without waiting for the clock, and a newer one replaces one
    // not yet fetched rather than blocking the decoder.
    g_object_set(sink, "sync", FALSE, "max-buffers", 1u, "drop", TRUE, "enable-last-sample", FALSE, nullptr);
    GstAppSinkCallbacks callbacksOfSink {};
    callbacksOfSink.new_sample = &WebRtcSubscriber::onFrame;
    gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacksOfSink, this, nullptr);
    auto depaySink = Handle<GstPad>::adopt(gst_element_get_static_pad(depay, "sink"));
    gst_pad_add_probe(depaySink.get(), GST_PAD_PROBE_TYPE_BUFFER, &WebRtcSubscriber::onEncoded, this,
                      nullptr);
    // Stored before the pipeline starts, since onPadAdded reads it on another thread.
    m_depay = ElementHandle::ref(depay);

    // Retransmission has to be asked for before the transceivers negotiate: set on an
    // answering webrtcbin after the offer, it is lost.
    g_signal_connect(webrtc.get(), "on-new-transceiver", G_CALLBACK(&WebRtcSubscriber::onNewTransceiver),
                     this);
    setUpReceiving(webrtc.get());
    g_signal_connect(webrtc.get(), "pad-added", G_CALLBACK(&WebRtcSubscriber::onPadAdded), this);
    g_signal_connect(webrtc.get(), "on-ice-candidate", G_CALLBACK(&WebRtcSubscriber::onIceCandidate), this);
    g_signal_connect(webrtc.get(), "notify::ice-gathering-state",
                     G_CALLBACK(&WebRtcSubscriber::onIceStateChanged), this);
    g_signal_connect(webrtc.get(), "notify::ice-connection-state",
                     G_CALLBACK(&WebRtcSubscriber::onIceStateChanged), this);
    m_webrtc = webrtc;
    p.watch(m_router, [this](GstMessage *message) {
        if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR && !m_stopping)
            stop("the WebRTC pipeline stopped with an error");
    });
    // webrtcbin accepts descriptions only after it has left the NULL state, so the start comes
    // before the offer, and the offer before the answer derived from it.
    if (!p.start())
        return false;
    if (!setDescription(webrtc.get(), "set-remote-description", true, offer))
        return false;
    // The promise may be answered after this object is gone, so its callback gets a weak pointer
    // on the heap, which it frees itself.
    auto *holder = new std::weak_ptr<WebRtcSubscriber *>(m_self);
    GstPromise *promise = gst_promise_new_with_change_func(
        [](GstPromise *p, gpointer user) {
            std::unique_ptr<std::weak_ptr<WebRtcSubscriber *>> w(
                static_cast<std::weak_ptr<WebRtcSubscriber *> *>(user));
            const QString sdp = descriptionText(p, "answer");
            gst_promise_unref(p);
            if (auto alive = w->lock())
                (*alive)->post([self = *alive, sdp] { self->answerMade(sdp); });
        },
        holder, nullptr);
    g_signal_emit_by_name(webrtc.get(), "create-answer", nullptr, promise);
    return true;
}

void WebRtcSubscriber::answerMade(const QString &sdp)
{
    // Setting the local description starts the gathering of candidates. They are posted to this
    // same thread, so they are sent after the answer below.
    if (sdp.isEmpty() || !setDescription(m_webrtc.get(), "set-local-description", false, sdp))
        return stop("webrtcbin makes no answer");
    m_link->message(m_handle, QJsonObject {{"request", "start"}}, QStringLiteral("answer"), sdp,
                    [this](const JanusMessage &m) {
                        if (m.errorCode != 0) {
                            engineLog("webrtc: the SFU refuses the answer (%d)", m.errorCode);
                            stop("the SFU refuses the answer");
                        }
                    });
}

void WebRtcSubscriber::onNewTransceiver(GstElement *, GObject *transceiver, gpointer)
{
    g_object_set(transceiver, "do-nack", TRUE, nullptr);
}

void WebRtcSubscriber::onPadAdded(GstElement *, GstPad *pad, gpointer data)
{
    auto *self = static_cast<WebRtcSubscriber *>(data);
    if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC)
        return;
    // Linked here, on the streaming thread that adds it: packets are already on their way.
    auto sinkPad = Handle<GstPad>::adopt(gst_element_get_static_pad(self->m_depay.get(), "sink"));
    // A second pad, or one whose caps do not fit, fails here and goes on to a fakesink; left
    // unlinked, it would return not-linked and could stop the flow.
    if (!gst_pad_is_linked(sinkPad.get()) && gst_pad_link(pad, sinkPad.get()) == GST_PAD_LINK_OK)
        return;
    // Anything else the SFU sends (it sends us nothing else) is dropped.
    GstElement *sink = self->m_pipeline->add("fakesink");
    if (!sink)
        return;
    // With async on, a sink added to a running pipeline would wait for a first buffer to preroll.
    // It also starts in NULL, where it refuses data, so its state is raised before the link.
    g_object_set(sink, "async", FALSE, "sync", FALSE, nullptr);
    gst_element_sync_state_with_parent(sink);
    auto fakeSink = Handle<GstPad>::adopt(gst_element_get_static_pad(sink, "sink"));
    gst_pad_link(pad, fakeSink.get());
}

void WebRtcSubscriber::onIceCandidate(GstElement *, guint mline, gchar *candidate, gpointer data)
{
    auto *self = static_cast<WebRtcSubscriber *>(data);
    self->post([self, mline, text = QString::fromUtf8(candidate)] {
        self->m_link->trickle(self->m_handle, int(mline), text);
    });
}

void WebRtcSubscriber::onIceStateChanged(GObject *webrtc, GParamSpec *pspec, gpointer data)
{
    auto *self = static_cast<WebRtcSubscriber *>(data);
    // The state is read at once, as it may have moved on by the time posted work runs.
    // "disconnected" is passed over, since ICE can recover from it.
    const QString state = enumNick(webrtc, pspec->name);
    if (g_str_equal(pspec->name, "ice-gathering-state") && state == QLatin1String("complete"))
        self->post([self] { self->m_link->trickleDone(self->m_handle); });
    else if (g_str_equal(pspec->name, "ice-connection-state") && state == QLatin1String("failed"))
        self->post([self] { self->stop("ICE finds no path to the SFU"); });
}

GstPadProbeReturn WebRtcSubscriber::onEncoded(GstPad *, GstPadProbeInfo *info, gpointer data)
{
    auto *self = static_cast<WebRtcSubscriber *>(data);
    // The buffers here are RTP packets entering the depayloader, so their headers are counted too.
    if (self->m_callbacks.received)
        self->m_callbacks.received(gst_buffer_get_size(GST_PAD_PROBE_INFO_BUFFER(info)));
    return GST_PAD_PROBE_OK;
}

GstFlowReturn WebRtcSubscriber::onFrame(GstAppSink *sink, gpointer data)
{
    auto *self = static_cast<WebRtcSubscriber *>(data);
    // Pulled even when stopping, so that the sample leaves the queue. The handle releases it after
    // the callback, which needs its own reference to keep it.
    auto sample = Handle<GstSample>::adopt(gst_app_sink_pull_sample(sink));
    if (!sample || self->m_stopping)
        return GST_FLOW_OK;
    self->m_sawFrame = true;
    if (self->m_callbacks.frame)
        self->m_callbacks.frame(sample.get());
    return GST_FLOW_OK;
}

} // namespace camlet::gst
