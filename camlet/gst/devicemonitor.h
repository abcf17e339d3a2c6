// The cameras of the system, as GStreamer's device monitor sees them ("Video/Source": V4L2 and
// PipeWire), in a stable order and followed by the built-in test pattern, which is always there.
#ifndef CAMLET_GST_DEVICEMONITOR_H
#define CAMLET_GST_DEVICEMONITOR_H

#include "camletexport.h"
#include "gsthandle.h"

#include <QString>
#include <QStringList>

#include <mutex>
#include <optional>
#include <vector>

namespace camlet::gst {

inline constexpr const char *kTestPatternName = "Lectern Test Pattern";

// One camera to open: a device, or the test pattern when device is null.
struct CameraSource
{
    QString name;
    Handle<GstDevice> device;
    bool isTestPattern() const { return !device; }
};

class CAMLET_EXPORT DeviceMonitor
{
public:
    DeviceMonitor();
    ~DeviceMonitor();
    DeviceMonitor(const DeviceMonitor &) = delete;
    DeviceMonitor &operator=(const DeviceMonitor &) = delete;

    // The cameras now present; the monitor starts on the first call and follows hot-plug after.
    std::vector<CameraSource> cameras();
    QStringList names();

private:
    std::mutex m_mutex;
    Handle<GstDeviceMonitor> m_monitor;
    bool m_started = false;
};

// The capture caps to ask a camera for, from the caps it offers: the largest mode up to
// maxWidth x maxHeight at up to maxFps, at the highest such rate, raw when the camera offers the
// mode raw, else compressed (MJPEG). Null when nothing fits.
CAMLET_EXPORT CapsHandle chooseCameraMode(GstCaps *offered, int maxWidth, int maxHeight, int maxFps);

} // namespace camlet::gst

#endif // CAMLET_GST_DEVICEMONITOR_H
