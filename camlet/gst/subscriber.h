// One subscription: the publisher's stream over RTSP (UDP, else TCP) with a minimal jitter
// buffer, decoded to I420 frames (the delivery converts them).
//
//   rtspsrc ! rtph264depay ! avdec_h264 (slice threads) ! videoconvert (passes I420 through) ! I420 ! appsink
//
// In the push mode the stream comes from a media server over RTMP instead:
//
//   rtmp2src ! flvdemux ! h264parse ! avdec_h264 ...
#ifndef CAMLET_GST_SUBSCRIBER_H
#define CAMLET_GST_SUBSCRIBER_H

#include "busrouter.h"
#include "gsthandle.h"
#include "pipeline.h"
#include "rtmplocation.h"
#include "streamdescription.h"

#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

namespace camlet::gst {

class Subscriber
{
public:
    struct Options
    {
        StreamAddress address;
        QString user;
        QString password;
        int jitterMs = 0;
        // Lower transports rtspsrc may use, in its order (UDP before TCP), and how long it waits
        // for the first UDP packet before it tries the next.
        bool udp = true;
        bool tcp = true;
        unsigned int udpTimeoutMs = 5000;
        // Set in the push mode: play this location, presenting the play key, instead of address.
        std::optional<RtmpLocation> pull;
        QString playKey;
        // Over RTMP: how long the connection may take, in whole seconds (0: the element's own).
        unsigned int connectTimeoutS = 0;
        // Its errors go unlogged (the owner says what came of them).
        bool quiet = false;
    };
    struct Callbacks
    {
        std::function<void(GstSample *)> frame; // streaming thread, decoded I420
        std::function<void(unsigned int rtspStatus, bool afterFirstFrame)> failed; // loop thread
        std::function<void()> ended; // loop thread: the stream ended
        std::function<void(quint64 bytes)> received; // streaming thread: encoded bytes
        std::function<void()> fellBackToTcp; // loop thread: no UDP packet came, TCP is tried
    };

    Subscriber(Options options, BusRouter &router, Callbacks callbacks);
    // Stops the pipeline: no callback runs once this returns.
    ~Subscriber();

    // The factories of every element it may build from, over RTMP or RTSP.
    static ElementList elements(bool overRtmp);

    bool start();
    // Milliseconds since the last encoded data arrived, or since start before any did.
    qint64 silentForMs() const;
    bool sawData() const { return m_lastDataMs.load() != 0; }

private:
    static void onPadAdded(GstElement *source, GstPad *pad, gpointer self);
    static GstFlowReturn onFrame(GstAppSink *sink, gpointer self);
    static GstPadProbeReturn onEncoded(GstPad *pad, GstPadProbeInfo *info, gpointer self);
    static GstPadProbeReturn onAccessUnit(GstPad *pad, GstPadProbeInfo *info, gpointer self);

    Callbacks m_callbacks;
    ElementHandle m_depay;
    std::atomic<bool> m_sawFrame {false};
    // Streaming thread only: the decoder has had a whole key frame to start from.
    bool m_wholeKeyFrameSeen = false;
    std::atomic<bool> m_stopping {false};
    std::atomic<qint64> m_startedMs {0};
    std::atomic<qint64> m_lastDataMs {0};
    // Last: it stops before anything its callbacks use goes.
    Pipeline m_pipeline;
};

} // namespace camlet::gst

#endif // CAMLET_GST_SUBSCRIBER_H
