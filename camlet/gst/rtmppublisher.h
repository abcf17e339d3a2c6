// The push mode's publisher: the camera's encoded access units, stamped with the publisher's
// user id on each key frame, go to a media server as one RTMP stream.
//
//   appsrc (H.264 byte-stream AUs) ! h264parse ! flvmux streamable ! rtmp2sink sync=false
#ifndef CAMLET_GST_RTMPPUBLISHER_H
#define CAMLET_GST_RTMPPUBLISHER_H

#include "busrouter.h"
#include "gsthandle.h"
#include "pipeline.h"
#include "rtmplocation.h"

#include <QString>

#include <atomic>
#include <functional>
#include <memory>

namespace camlet::gst {

class RtmpPublisher
{
public:
    struct Options
    {
        RtmpLocation location;
        QString key;
        quint32 uid = 0;
    };
    struct Callbacks
    {
        std::function<void()> published; // streaming thread: the server took the stream
        // Loop or capture thread, once: the server refused the publish key (refused true), or it
        // cannot be reached, dropped the stream or stopped taking it (refused false).
        std::function<void(bool refused)> failed;
    };

    RtmpPublisher(Options options, BusRouter &router, Callbacks callbacks);
    // Closes the stream: no callback runs once this returns.
    ~RtmpPublisher();
    RtmpPublisher(const RtmpPublisher &) = delete;
    RtmpPublisher &operator=(const RtmpPublisher &) = delete;

    // The factories of every element it builds from.
    static const ElementList &elements();

    bool start();
    // One encoded access unit from the capture pipeline; never blocks. The stream starts at a
    // key frame: what comes before the first one is dropped.
    void push(GstSample *sample);

private:
    static GstPadProbeReturn onSent(GstPad *pad, GstPadProbeInfo *info, gpointer self);
    void fail(bool refused);

    Options m_options;
    Callbacks m_callbacks;
    ElementHandle m_source;
    std::atomic<bool> m_capsSet {false};
    std::atomic<bool> m_published {false};
    std::atomic<bool> m_stopping {false};
    int m_mediaBuffers = 0; // streaming thread of the sink
    // When the sink last took a frame (g_get_monotonic_time): it stops taking them when the
    // connection's send buffer is full, which is how a dead link shows on the sending side.
    std::atomic<gint64> m_lastSentUs {0};
    bool m_keyFrameSeen = false; // capture thread
    GstClockTime m_firstPts = GST_CLOCK_TIME_NONE;
    // Last: it stops before anything its callbacks use goes.
    Pipeline m_pipeline;
};

} // namespace camlet::gst

#endif // CAMLET_GST_RTMPPUBLISHER_H
