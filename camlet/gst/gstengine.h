// The GStreamer engine behind Camlet: cameras through the device monitor and a built-in test
// pattern, publishing through an RTSP server in this process or, in the push mode, to a media
// server over RTMP; discovery of and subscription to the configured stream (RTSP, or RTMP in the
// push mode), and decoded frames handed to Camlet's thread.
//
// Everything the engine decides runs on its own loop thread; Camlet's calls are handed to it
// and return at once. Statuses and frames come back through FrameDelivery.
#ifndef CAMLET_GST_GSTENGINE_H
#define CAMLET_GST_GSTENGINE_H

#include "camletexport.h"
#include "enginebackend.h"
#include "enginesettings.h"
#include "enginestats.h"

#include <atomic>
#include <memory>

namespace camlet::gst {

class CAMLET_EXPORT GstEngine final : public EngineBackend
{
public:
    // Build it on the thread of the Camlet it will serve.
    explicit GstEngine(EngineSettings settings);
    ~GstEngine() override;

    void attach(EngineSink *sink) override;
    bool initVideo(const QString &path) override;
    bool isInited() const override;
    void setConfig(const EngineConfig &config) override;
    int getCameraList(QStringList &names) override;
    void setCameraIndex(int index) override;
    bool isPublishing() const override;
    void startVideoPublish() override;
    void stopVideoPublish() override;
    void startSubscribeVideo(unsigned int uid) override;
    void resetFrameSize(unsigned int uid, int width, int height) override;

    StatsSnapshot stats() const;
    // Viewers now playing this engine's stream.
    int viewerCount() const;

private:
    class Private;
    std::unique_ptr<Private> d;
};

// The backend the default factory makes: GStreamer, unless the settings choose none.
CAMLET_EXPORT std::unique_ptr<EngineBackend> createDefaultBackend();

} // namespace camlet::gst

#endif // CAMLET_GST_GSTENGINE_H
