// The open camera: capture, the local preview in I420, and the H.264 encoder that feeds the
// RTSP server, or the push mode's publisher, while publishing.
//
//   test pattern: videotestsrc ! I420 caps of the capture size and rate ! tee
//   camera:       source ! mode caps ! [jpegdec] ! videoconvert ! I420 caps ! tee
//     tee ! queue ! appsink (preview)
//     tee ! valve ! x264enc ! H.264 baseline caps ! appsink (encoded), on the capture thread
#ifndef CAMLET_GST_CAPTUREPIPELINE_H
#define CAMLET_GST_CAPTUREPIPELINE_H

#include "busrouter.h"
#include "devicemonitor.h"
#include "gsthandle.h"
#include "pipeline.h"

#include <atomic>
#include <functional>
#include <memory>

namespace camlet::gst {

struct CaptureOptions
{
    int maxWidth = 1280;
    int maxHeight = 720;
    int maxFps = 30;
    unsigned int bitrateKbps = 1200;
};

class CapturePipeline
{
public:
    struct Callbacks
    {
        std::function<void()> firstFrame; // streaming thread
        std::function<void(GstSample *)> preview; // streaming thread, I420
        std::function<void(GstSample *)> encoded; // streaming thread, H.264 access units
        std::function<void(bool afterFirstFrame)> failed; // loop or streaming thread
    };

    CapturePipeline(const CameraSource &camera, const CaptureOptions &options, BusRouter &router,
                    Callbacks callbacks);
    // Stops the pipeline: no callback runs once this returns.
    ~CapturePipeline();

    // The factories of every element it may build from.
    static const ElementList &elements();

    // Starts capture; false when the pipeline cannot even be built or started.
    bool start();
    void setEncoding(bool on);
    void requestKeyFrame();
    void setBitrate(unsigned int kbps);

private:
    static GstFlowReturn onPreview(GstAppSink *sink, gpointer self);
    static GstFlowReturn onEncoded(GstAppSink *sink, gpointer self);
    static GstPadProbeReturn onCaptured(GstPad *pad, GstPadProbeInfo *info, gpointer self);
    bool build(const CameraSource &camera, const CaptureOptions &options, BusRouter &router);

    Callbacks m_callbacks;
    ElementHandle m_encoder;
    ElementHandle m_valve;
    bool m_testPattern = false;
    std::atomic<bool> m_sawFrame {false};
    std::atomic<bool> m_stopping {false};
    bool m_built = false;
    // Last: it stops before anything its callbacks use goes.
    Pipeline m_pipeline;
};

} // namespace camlet::gst

#endif // CAMLET_GST_CAPTUREPIPELINE_H
