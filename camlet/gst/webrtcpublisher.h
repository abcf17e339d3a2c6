// The webrtc mode's publisher: the camera's encoded access units go as RTP over one
// DTLS-SRTP transport to the SFU, which forwards them to every student.
//
//   appsrc (H.264 AUs) ! rtph264pay ! RTP caps ! webrtcbin (one send-only transceiver, NACK on)
//
// Signalling (Janus VideoRoom): join the room as publisher under the teacher's user id, publish
// the offer, take the answer; trickled candidates both ways. When a publisher left behind by a
// crashed run of ours holds the id (or the room's one seat), it is kicked with the room
// secret and the join made again. Everything but push runs on the signalling loop thread.
#ifndef CAMLET_GST_WEBRTCPUBLISHER_H
#define CAMLET_GST_WEBRTCPUBLISHER_H

#include "busrouter.h"
#include "camletexport.h"
#include "gsthandle.h"
#include "mainloop.h"
#include "pipeline.h"
#include "webrtcroom.h"
#include "webrtcsignalling.h"

#include <atomic>
#include <functional>
#include <memory>

namespace camlet::gst {

// When the publisher asks its encoder for a key frame: at most one every gap, and one at the
// end of the gap for requests made within it (Janus asks when a subscriber joins and again when
// it starts; the first key frame can go out before the joiner's transport is up, and a dropped
// second request left the joiner waiting for the next periodic key frame).
class CAMLET_EXPORT KeyFrameGate
{
public:
    explicit KeyFrameGate(gint64 gapUs)
        : m_gapUs(gapUs)
    { }
    // A request at nowUs: 0 when a key frame is to be made now, else the wait in microseconds
    // after which the caller asks again (due), or -1 when such a wait runs already.
    gint64 ask(gint64 nowUs);
    // The wait ended: asks again.
    gint64 due(gint64 nowUs)
    {
        m_waiting = false;
        return ask(nowUs);
    }

private:
    gint64 m_gapUs;
    gint64 m_lastUs = G_MININT64 / 2;
    bool m_waiting = false;
};

class WebRtcPublisher
{
public:
    struct Callbacks
    {
        std::function<void()> published; // signalling thread: media flows to the SFU
        // Signalling thread: refused (the token, pin, room or seat: refused true), unreachable or
        // broken off (the connection, ICE, the SFU's hangup, the pipeline: refused false).
        std::function<void(bool refused)> failed;
        // Signalling thread: a viewer joined or lost pictures; at most every 300 ms, and one
        // comes at the end of that gap for requests made within it.
        std::function<void()> keyFrameWanted;
    };

    // Build, start and destroy it on the signalling loop thread.
    WebRtcPublisher(MainLoopThread &signalling, WebRtcRoom room, quint32 uid, Callbacks callbacks);
    ~WebRtcPublisher();
    WebRtcPublisher(const WebRtcPublisher &) = delete;
    WebRtcPublisher &operator=(const WebRtcPublisher &) = delete;

    // The elements it builds from (checked at start-up).
    static const ElementList &elements();

    void start();
    // One encoded access unit from the capture pipeline; any thread, never blocks.
    void push(GstSample *sample);

private:
    void join();
    void reclaim();
    bool startMedia();
    void offerMade(const QString &sdp);
    void fail(const char *why, bool refused = false);
    void keyFrameAsked(bool due);
    void post(std::function<void()> fn);

    static void onNegotiationNeeded(GstElement *webrtc, gpointer self);
    static void onIceCandidate(GstElement *webrtc, guint mline, gchar *candidate, gpointer self);
    static void onIceStateChanged(GObject *webrtc, GParamSpec *pspec, gpointer self);
    static GstPadProbeReturn onUpstreamEvent(GstPad *pad, GstPadProbeInfo *info, gpointer self);

    MainLoopThread &m_loop;
    WebRtcRoom m_room;
    quint32 m_uid;
    Callbacks m_callbacks;
    BusRouter m_router;
    std::shared_ptr<JanusLink> m_link;
    quint64 m_handle = 0;
    bool m_reclaimed = false;
    bool m_done = false;
    std::unique_ptr<Pipeline> m_pipeline;
    ElementHandle m_webrtc;
    ElementHandle m_source;
    std::atomic<bool> m_stopping {false};
    std::atomic<bool> m_media {false};
    KeyFrameGate m_keyFrames;
    Handle<GSource> m_keyFrameTimer;
    GstClockTime m_firstPts = GST_CLOCK_TIME_NONE;
    // Posted work finds the publisher gone through this.
    std::shared_ptr<WebRtcPublisher *> m_self;
};

} // namespace camlet::gst

#endif // CAMLET_GST_WEBRTCPUBLISHER_H
