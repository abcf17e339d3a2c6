// The webrtc mode's subscription: the teacher's stream from the SFU over DTLS-SRTP, decoded to
// I420 frames like the other modes' (the delivery converts them).
//
//   webrtcbin (answering, NACK on) ! rtph264depay ! avdec_h264 (slice threads) ! videoconvert
//     (passes I420 through) ! I420 ! appsink
//
// Signalling (Janus VideoRoom): join the room as subscriber to the teacher's feed with the pin
// and token, take the SFU's offer, answer with "start". "No such feed" (the teacher has joined
// but its media is not up yet) is asked again for a few seconds. Everything but the streaming
// callbacks runs on the signalling loop thread.
#ifndef CAMLET_GST_WEBRTCSUBSCRIBER_H
#define CAMLET_GST_WEBRTCSUBSCRIBER_H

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

class WebRtcSubscriber
{
public:
    struct Callbacks
    {
        std::function<void(GstSample *)> frame; // streaming thread, decoded I420
        std::function<void(quint64 bytes)> received; // streaming thread: encoded bytes
        // Signalling thread: refused or not reachable before the first frame.
        std::function<void()> failed;
        // Signalling thread: the stream ended or broke off after frames came.
        std::function<void()> ended;
    };

    // Build, start and destroy it on the signalling loop thread.
    WebRtcSubscriber(MainLoopThread &signalling, WebRtcRoom room, quint32 feed, Callbacks callbacks);
    ~WebRtcSubscriber();
    WebRtcSubscriber(const WebRtcSubscriber &) = delete;
    WebRtcSubscriber &operator=(const WebRtcSubscriber &) = delete;

    // The elements it builds from (checked at start-up).
    static const ElementList &elements();

    void start();

private:
    void join();
    bool startMedia(const QString &offer);
    void answerMade(const QString &sdp);
    void stop(const char *why);
    void post(std::function<void()> fn);

    static void onNewTransceiver(GstElement *webrtc, GObject *transceiver, gpointer self);
    static void onPadAdded(GstElement *webrtc, GstPad *pad, gpointer self);
    static void onIceCandidate(GstElement *webrtc, guint mline, gchar *candidate, gpointer self);
    static void onIceStateChanged(GObject *webrtc, GParamSpec *pspec, gpointer self);
    static GstFlowReturn onFrame(GstAppSink *sink, gpointer self);
    static GstPadProbeReturn onEncoded(GstPad *pad, GstPadProbeInfo *info, gpointer self);

    MainLoopThread &m_loop;
    WebRtcRoom m_room;
    quint32 m_feed;
    Callbacks m_callbacks;
    BusRouter m_router;
    std::shared_ptr<JanusLink> m_link;
    quint64 m_handle = 0;
    int m_joinTries = 0;
    bool m_done = false;
    Handle<GSource> m_retry;
    std::unique_ptr<Pipeline> m_pipeline;
    ElementHandle m_webrtc;
    ElementHandle m_depay;
    std::atomic<bool> m_sawFrame {false};
    std::atomic<bool> m_stopping {false};
    std::shared_ptr<WebRtcSubscriber *> m_self;
};

} // namespace camlet::gst

#endif // CAMLET_GST_WEBRTCSUBSCRIBER_H
