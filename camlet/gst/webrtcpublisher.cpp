/*
 * Publishes an encoded H.264 stream to a room of the SFU. start() opens the signalling link,
 * attaches a handle and joins; the "joined" answer builds the pipeline, whose offer goes out with
 * the publish request, and the SFU's answer to that completes the negotiation. From then on push()
 * feeds the pipeline, while key frame requests travel the other way to the owner's callback.
 * GStreamer's signal and probe handlers pass their work through post() to the signalling loop,
 * where it is dropped if the publisher has gone by then. The first failure is the one reported,
 * through fail().
 */
#include "webrtcpublisher.h"

#include "enginelog.h"

#include <gst/video/video.h>

#include <algorithm>

namespace camlet::gst {

namespace {

// Key frames asked for by viewers (PLI, FIR) come at most this often: each costs bitrate, and a
// burst of losses would otherwise turn into a stream of key frames.
constexpr gint64 kKeyFrameGapUs = 300'000;

// Janus VideoRoom's error codes the publisher acts on.
constexpr int kPublishersFull = 432;
constexpr int kUnauthorized = 433;
constexpr int kIdExists = 436;

} // namespace

// m_self holds a pointer to this object and is handed out as weak pointers. Resetting it is how
// the destructor disarms posted work, timers and promises that still refer to the publisher.
WebRtcPublisher::WebRtcPublisher(MainLoopThread &signalling, WebRtcRoom room, quint32 uid,
                                 Callbacks callbacks)
    : m_loop(signalling)
    , m_room(std::move(room))
    , m_uid(uid)
    , m_callbacks(std::move(callbacks))
    , m_router(signalling)
    , m_keyFrames(kKeyFrameGapUs)
    , m_self(std::make_shared<WebRtcPublisher *>(this))
{ }

WebRtcPublisher::~WebRtcPublisher()
{
    // The order matters. m_stopping silences errors of the pipeline as it goes down, and dropping
    // m_self turns work still queued by post() into nothing before the members it uses are torn
    // down.
    m_stopping = true;
    m_self.reset();
    if (m_keyFrameTimer)
        g_source_destroy(m_keyFrameTimer.get());
    m_pipeline.reset();
    // Leaving needs both the link and an attached handle, so it comes after the pipeline has
    // stopped and before the link is dropped.
    if (m_link && m_handle)
        m_link->message(m_handle, QJsonObject {{"request", "leave"}}, {}, {}, nullptr);
    m_link.reset();
}

// The weak pointer is tested when fn runs, not when it is queued, so a lambda may capture the
// plain publisher pointer as long as it goes through here.
void WebRtcPublisher::post(std::function<void()> fn)
{
    std::weak_ptr<WebRtcPublisher *> weak = m_self;
    m_loop.post([weak, fn = std::move(fn)] {
        if (weak.lock())
            fn();
    });
}

// Later failures are ignored, as one broken connection can show up as a hangup, a lost link and an
// ICE failure in turn. The refused flag is for errors the SFU answered with, as opposed to a path
// or pipeline that broke.
void WebRtcPublisher::fail(const char *why, bool refused)
{
    if (m_done)
        return;
    m_done = true;
    engineLog("publishing fails: %s", why);
    if (m_callbacks.failed)
        m_callbacks.failed(refused);
}

void WebRtcPublisher::start()
{
    m_link = std::make_shared<JanusLink>(m_loop, JanusLink::Options {m_room.url, m_room.token});
    m_link->onLost([this] { fail("the signalling connection to the SFU was lost"); });
    m_link->open([this](int error) {
        if (error != 0) {
            // -1 means no connection was made; another error is taken as the SFU's refusal.
            if (error == -1)
                return fail("the SFU cannot be reached");
            return fail("the SFU refuses this user's token", true);
        }
        m_link->attach([this](quint64 handle, int attachError) {
            if (!handle)
                return fail(attachError == 403 ? "the SFU refuses this user's token"
                                               : "the SFU refuses the room plugin",
                            attachError > 0);
            m_handle = handle;
            // Watching begins before join(), so that no event of this handle slips by in between.
            m_link->watch(handle, [this](const JanusMessage &m) {
                if (m.kind == QLatin1String("webrtcup")) {
                    engineLog("publishing to room %llu of the SFU",
                              static_cast<unsigned long long>(m_room.room));
                    // Publishing is announced here and not at "joined", because webrtcup is
                    // Janus's word that the media connection stands. After a failure it is no
                    // longer announced.
                    if (m_callbacks.published && !m_done)
                        m_callbacks.published();
                } else if (m.kind == QLatin1String("hangup")) {
                    fail("the SFU hung up");
                }
            });
            join();
        });
    });
}

void WebRtcPublisher::join()
{
    QJsonObject body = m_room.join("publisher");
    // JSON numbers are doubles, which hold a 32-bit uid exactly. Joining with a fixed id is also
    // why an earlier session still in the room can lead to kIdExists.
    body.insert("id", double(m_uid));
    body.insert("display", QStringLiteral("camlet-%1").arg(m_uid));
    m_link->message(m_handle, body, {}, {}, [this](const JanusMessage &m) {
        if (m.pluginKind() == QLatin1String("joined")) {
            if (!startMedia())
                fail("the WebRTC pipeline cannot start");
            return;
        }
        // A taken id or a full room is worth one attempt at reclaiming, and kicking needs the
        // room's secret. Without the secret, or on the second refusal, the join fails below.
        if ((m.errorCode == kIdExists || m.errorCode == kPublishersFull) && !m_reclaimed
            && !m_room.roomSecret.isEmpty())
            return reclaim();
        engineLog("webrtc: joining room %llu fails (%d)", static_cast<unsigned long long>(m_room.room),
                  m.errorCode);
        fail(m.errorCode == kUnauthorized ? "the room refuses this pin or token"
                                          : "the room refuses the teacher",
             m.errorCode > 0);
    });
}

void WebRtcPublisher::reclaim()
{
    // Set before the new join(), so that another refusal ends in fail() and not in an endless
    // round of kicks.
    m_reclaimed = true;
    engineLog("webrtc: a publisher left behind holds room %llu; taking it back",
              static_cast<unsigned long long>(m_room.room));
    // The room's one seat belongs to the teacher: whoever holds it (our crashed run, as a rule)
    // goes, then the teacher joins again.
    m_link->message(m_handle, QJsonObject {{"request", "listparticipants"}, {"room", double(m_room.room)}},
                    {}, {}, [this](const JanusMessage &list) {
                        std::vector<quint32> holders = publishingParticipants(list.plugin);
                        // Our own id may be held by a participant that does not publish and so is
                        // not in the list. Adding it also keeps the list from being empty, in
                        // which case no kick would be answered and join() would not be reached.
                        if (std::find(holders.begin(), holders.end(), m_uid) == holders.end())
                            holders.push_back(m_uid);
                        // Counts the kicks still unanswered, shared by their callbacks. With
                        // holders 7 and 9 and uid 5, three kicks go out and the third answer calls
                        // join(). What an answer says is not looked at, since a kick of an absent
                        // id may well be refused.
                        auto remaining = std::make_shared<size_t>(holders.size());
                        for (quint32 id : holders) {
                            QJsonObject kick {{"request", "kick"},
                                              {"room", double(m_room.room)},
                                              {"secret", m_room.roomSecret},
                                              {"id", double(id)}};
                            m_link->message(m_handle, kick, {}, {}, [this, remaining](const JanusMessage &) {
                                if (--*remaining == 0)
                                    join();
                            });
                        }
                    });
}

const ElementList &WebRtcPublisher::elements()
{
    // nicesrc, nicesink and dtlsenc are not added by startMedia(): webrtcbin uses them inside for
    // ICE and DTLS.
    static const ElementList list
        = {"appsrc", "rtph264pay", "capsfilter", "webrtcbin", "nicesrc", "nicesink", "dtlsenc"};
    return list;
}

// Builds the sending chain, requests a webrtcbin pad for it, connects the handlers and starts. Any
// false return leaves the reporting to join(), which calls fail().
bool WebRtcPublisher::startMedia()
{
    m_pipeline = std::make_unique<Pipeline>("webrtc-publish", elements());
    Pipeline &p = *m_pipeline;
    GstElement *source = p.add("appsrc", "encoded");
    GstElement *pay = p.add("rtph264pay", "pay");
    // webrtcbin describes the stream in its offer from the caps on its pad, so they are spelled
    // out here. Payload type 96 must agree with the payloader's pt below.
    GstElement *filter = p.addCapsFilter("application/x-rtp,media=video,encoding-name=H264,payload=96");
    ElementHandle webrtc = makeWebrtcbin(m_room.ice, "webrtc");
    GstElement *webrtcElement = p.add(webrtc);
    if (!p.link({source, pay, filter}) || !webrtcElement)
        return false;
    // With these caps each buffer given to push() has to be one whole access unit with start
    // codes.
    auto h264
        = CapsHandle::adopt(gst_caps_from_string("video/x-h264,stream-format=byte-stream,alignment=au"));
    // A stalled transport must not hold frames without end: past two seconds the oldest go.
    g_object_set(source, "is-live", TRUE, "format", GST_FORMAT_TIME, "block", FALSE, "max-buffers",
                 guint64(60), "max-bytes", guint64(0), "max-time", guint64(0), "caps", h264.get(), nullptr);
    // Leaking downstream drops the oldest buffer of a full queue. As max-bytes and max-time are 0,
    // which means no limit, the 60 buffers decide: two seconds at 30 frames a second.
    gst_util_set_object_arg(G_OBJECT(source), "leaky-type", "downstream");
    // Parameter sets before every key frame, so that a joiner decodes from its first one; each
    // access unit leaves at once, not with the next.
    g_object_set(pay, "config-interval", -1, "pt", 96u, nullptr);
    gst_util_set_object_arg(G_OBJECT(pay), "aggregate-mode", "zero-latency");
    auto filterSrc = Handle<GstPad>::adopt(gst_element_get_static_pad(filter, "src"));
    // Requesting the pad makes webrtcbin create the transceiver configured below, so this has to
    // come first.
    auto sinkPad = Handle<GstPad>::adopt(gst_element_request_pad_simple(webrtc.get(), "sink_%u"));
    if (!sinkPad || gst_pad_link(filterSrc.get(), sinkPad.get()) != GST_PAD_LINK_OK)
        return false;
    GObject *transceiver = nullptr;
    g_object_get(sinkPad.get(), "transceiver", &transceiver, nullptr);
    if (transceiver) {
        // Nothing is received on this connection, and the offer takes the direction from here.
        gst_util_set_object_arg(transceiver, "direction", "sendonly");
        // Retransmission of what the SFU reports lost (RTX).
        g_object_set(transceiver, "do-nack", TRUE, nullptr);
        g_object_unref(transceiver);
    }
    auto sourcePad = Handle<GstPad>::adopt(gst_element_get_static_pad(source, "src"));
    // Key frame requests from the SFU travel upstream as events; the source's pad is the last
    // place to catch them before appsrc.
    gst_pad_add_probe(sourcePad.get(), GST_PAD_PROBE_TYPE_EVENT_UPSTREAM, &WebRtcPublisher::onUpstreamEvent,
                      this, nullptr);
    // The handlers are connected before the start, since webrtcbin asks for negotiation once it
    // runs and a signal without a handler is lost.
    g_signal_connect(webrtc.get(), "on-negotiation-needed", G_CALLBACK(&WebRtcPublisher::onNegotiationNeeded),
                     this);
    g_signal_connect(webrtc.get(), "on-ice-candidate", G_CALLBACK(&WebRtcPublisher::onIceCandidate), this);
    g_signal_connect(webrtc.get(), "notify::ice-gathering-state",
                     G_CALLBACK(&WebRtcPublisher::onIceStateChanged), this);
    g_signal_connect(webrtc.get(), "notify::ice-connection-state",
                     G_CALLBACK(&WebRtcPublisher::onIceStateChanged), this);
    // Set before the start too, because offerMade() needs m_webrtc and may be posted while the
    // pipeline is still starting.
    m_webrtc = webrtc;
    m_source = ElementHandle::ref(source);
    p.watch(m_router, [this](GstMessage *message) {
        if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR && !m_stopping)
            fail("the WebRTC pipeline stopped with an error");
    });
    if (!p.start())
        return false;
    // From here on push() lets samples through; earlier ones are dropped.
    m_media = true;
    return true;
}

// The offer is made asynchronously and may be ready after the publisher has gone. The promise's
// callback therefore gets a weak pointer on the heap, which it takes over and frees, and the SDP
// is copied out as text before the promise is released.
void WebRtcPublisher::onNegotiationNeeded(GstElement *webrtc, gpointer data)
{
    auto *self = static_cast<WebRtcPublisher *>(data);
    std::weak_ptr<WebRtcPublisher *> weak = self->m_self;
    auto *holder = new std::weak_ptr<WebRtcPublisher *>(weak);
    GstPromise *promise = gst_promise_new_with_change_func(
        [](GstPromise *p, gpointer user) {
            std::unique_ptr<std::weak_ptr<WebRtcPublisher *>> w(
                static_cast<std::weak_ptr<WebRtcPublisher *> *>(user));
            const QString sdp = descriptionText(p, "offer");
            gst_promise_unref(p);
            if (auto alive = w->lock())
                (*alive)->post([self = *alive, sdp] { self->offerMade(sdp); });
        },
        holder, nullptr);
    g_signal_emit_by_name(webrtc, "create-offer", nullptr, promise);
}

void WebRtcPublisher::offerMade(const QString &sdp)
{
    // The local description comes first: setting it makes webrtcbin gather candidates, which
    // follow the offer one by one through onIceCandidate().
    if (sdp.isEmpty() || !setDescription(m_webrtc.get(), "set-local-description", true, sdp))
        return fail("webrtcbin makes no offer");
    QJsonObject publish {{"request", "publish"}, {"audio", false}};
    m_link->message(m_handle, publish, QStringLiteral("offer"), sdp, [this](const JanusMessage &m) {
        if (m.jsepType != QLatin1String("answer")) {
            engineLog("webrtc: the room takes no stream (%d)", m.errorCode);
            return fail(m.errorCode == kPublishersFull ? "the room has a publisher already"
                                                       : "the SFU refuses the stream",
                        m.errorCode > 0);
        }
        if (!setDescription(m_webrtc.get(), "set-remote-description", false, m.jsepSdp))
            fail("the SFU's answer is no SDP");
    });
}

// The candidate string belongs to the signal's emission, while the posted work runs later, hence
// the copy into the lambda.
void WebRtcPublisher::onIceCandidate(GstElement *, guint mline, gchar *candidate, gpointer data)
{
    auto *self = static_cast<WebRtcPublisher *>(data);
    self->post([self, mline, text = QString::fromUtf8(candidate)] {
        self->m_link->trickle(self->m_handle, int(mline), text);
    });
}

// Serves both notify signals and tells them apart by the property's name. The state is read at
// once, on the emitting thread, so that the posted work acts on the change that caused it.
void WebRtcPublisher::onIceStateChanged(GObject *webrtc, GParamSpec *pspec, gpointer data)
{
    auto *self = static_cast<WebRtcPublisher *>(data);
    const QString state = enumNick(webrtc, pspec->name);
    if (g_str_equal(pspec->name, "ice-gathering-state") && state == QLatin1String("complete"))
        self->post([self] { self->m_link->trickleDone(self->m_handle); });
    else if (g_str_equal(pspec->name, "ice-connection-state") && state == QLatin1String("failed"))
        self->post([self] { self->fail("ICE finds no path to the SFU"); });
}

// Runs on a GStreamer thread, so the rate limit is left to keyFrameAsked() on the signalling loop,
// where m_keyFrames needs no lock. Other upstream events go on to appsrc.
GstPadProbeReturn WebRtcPublisher::onUpstreamEvent(GstPad *, GstPadProbeInfo *info, gpointer data)
{
    auto *self = static_cast<WebRtcPublisher *>(data);
    if (!gst_video_event_is_force_key_unit(GST_PAD_PROBE_INFO_EVENT(info)))
        return GST_PAD_PROBE_OK;
    self->post([self] { self->keyFrameAsked(false); });
    // The encoder sits in another pipeline: the request goes to it through the callback.
    return GST_PAD_PROBE_DROP;
}

// Returns 0 to act now, a wait in microseconds, or -1 when a request is already waiting and covers
// this one. With a gap of 300,000 and the last key frame at 1,000,000, asking at 1,100,000 gives
// 200,000, a further ask gives -1, and a first ask at 1,300,000 gives 0.
gint64 KeyFrameGate::ask(gint64 nowUs)
{
    if (m_waiting)
        return -1;
    const gint64 wait = m_lastUs + m_gapUs - nowUs;
    if (wait <= 0) {
        m_lastUs = nowUs;
        return 0;
    }
    m_waiting = true;
    return wait;
}

void WebRtcPublisher::keyFrameAsked(bool due)
{
    const gint64 now = g_get_monotonic_time();
    const gint64 wait = due ? m_keyFrames.due(now) : m_keyFrames.ask(now);
    if (wait == 0) {
        if (m_callbacks.keyFrameWanted)
            m_callbacks.keyFrameWanted();
        return;
    }
    if (wait < 0)
        return;
    std::weak_ptr<WebRtcPublisher *> weak = m_self;
    // Rounded up, so that the timer does not fire inside the gap: 200,000 us gives 201 ms and 500
    // us gives 1 ms.
    m_keyFrameTimer = m_loop.addTimer(static_cast<unsigned int>(wait / 1000) + 1, [weak] {
        if (auto alive = weak.lock()) {
            WebRtcPublisher *self = *alive;
            // The timer serves once. It is destroyed and cleared before the call below, which may
            // store a new one in the same member.
            g_source_destroy(self->m_keyFrameTimer.get());
            self->m_keyFrameTimer.reset();
            self->keyFrameAsked(true);
        }
    });
}

void WebRtcPublisher::push(GstSample *sample)
{
    GstBuffer *buffer = gst_sample_get_buffer(sample);
    if (!m_media || m_stopping || !buffer)
        return;
    // The copy has its own timestamps, so the sample's buffer, which others may hold, stays as it
    // is. gst_app_src_push_buffer() takes the copy over, so it is not released here.
    GstBuffer *out = gst_buffer_copy(buffer);
    const GstClockTime pts = GST_BUFFER_PTS(buffer);
    if (GST_CLOCK_TIME_IS_VALID(pts)) {
        if (!GST_CLOCK_TIME_IS_VALID(m_firstPts))
            m_firstPts = pts;
        // Times count from the first valid one: 5.000 s and 5.033 s become 0 and 33 ms. A frame
        // from before the first gets 0, as the unsigned difference would wrap to a huge time.
        const GstClockTime relative = pts >= m_firstPts ? pts - m_firstPts : 0;
        GST_BUFFER_PTS(out) = relative;
        GST_BUFFER_DTS(out) = relative;
    }
    gst_app_src_push_buffer(GST_APP_SRC(m_source.get()), out);
}

} // namespace camlet::gst
