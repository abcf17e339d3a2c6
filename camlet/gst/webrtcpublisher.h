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
#include "gsthandle.h"
#include "mainloop.h"
#include "pipeline.h"
#include "webrtcroom.h"
#include "webrtcsignalling.h"

#include <atomic>
#include <functional>
#include <memory>

namespace camlet::gst {

class WebRtcPublisher
{
public:
    struct Callbacks
    {
        std::function<void()> published; // signalling thread: media flows to the SFU
        std::function<void()> failed; // signalling thread: refused, unreachable or broken off
        std::function<void()> keyFrameWanted; // streaming thread: a viewer lost pictures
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
    void fail(const char *why);
    void post(std::function<void()> fn);

    static void onNegotiationNeeded(GstElement *webrtc, gpointer self);
    static void onIceCandidate(GstElement *webrtc, guint mline, gchar *candidate, gpointer self);
    static void onIceStateChanged(GObject *webrtc, GParamSpec *spec, gpointer self);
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
    std::atomic<gint64> m_lastKeyFrameUs {0};
    GstClockTime m_firstPts = GST_CLOCK_TIME_NONE;
    // Posted work finds the publisher gone through this.
    std::shared_ptr<WebRtcPublisher *> m_self;
};

} // namespace camlet::gst

#endif // CAMLET_GST_WEBRTCPUBLISHER_H
