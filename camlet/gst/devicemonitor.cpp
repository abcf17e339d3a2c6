/*
 * Lists the cameras to choose from and picks the capture mode to ask one for. cameras() creates
 * and starts the monitor on first use under the mutex, copies its devices into a local list, sorts
 * that list outside the lock and appends the test pattern; names() is built on it.
 * chooseCameraMode() stands apart and keeps no state: it filters the offered caps structures by
 * size and by bestRate(), ranks what is left and returns new caps for the winner.
 */
#include "devicemonitor.h"

#include "mainloop.h"

#include <algorithm>

namespace camlet::gst {

DeviceMonitor::DeviceMonitor() = default;

DeviceMonitor::~DeviceMonitor()
{
    // Only a monitor whose start succeeded is stopped; the flag is also false when cameras() was
    // never called.
    if (m_started)
        gst_device_monitor_stop(m_monitor.get());
}

std::vector<CameraSource> DeviceMonitor::cameras()
{
    std::vector<CameraSource> list;
    if (ensureGstreamer()) {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_monitor) {
            m_monitor = Handle<GstDeviceMonitor>::adopt(gst_device_monitor_new());
            gst_device_monitor_add_filter(m_monitor.get(), "Video/Source", nullptr);
            // Without a start the monitor only probes once; started, it keeps its list current.
            m_started = gst_device_monitor_start(m_monitor.get());
        }
        GList *devices = gst_device_monitor_get_devices(m_monitor.get());
        for (GList *item = devices; item; item = item->next) {
            // The list comes with a reference to each device, which the handle takes over;
            // g_list_free() below then frees the list's nodes alone.
            auto device = Handle<GstDevice>::adopt(GST_DEVICE(item->data));
            GCharsOwned name(gst_device_get_display_name(device.get()));
            list.push_back({QString::fromUtf8(name ? name.get() : "Camera"), std::move(device)});
        }
        g_list_free(devices);
    }
    // The monitor's own order follows the providers' probing; sort by name, then by device path,
    // so that an index means the same camera from call to call.
    auto pathOf = [](const CameraSource &camera) {
        // The first of these properties that is present gives the path; a device with none gets an
        // empty path and sorts first among its namesakes.
        QString path;
        const StructureOwned props(gst_device_get_properties(camera.device.get()));
        for (const char *key : {"api.v4l2.path", "device.path", "object.path"}) {
            if (const gchar *value = props ? gst_structure_get_string(props.get(), key) : nullptr) {
                path = QString::fromUtf8(value);
                break;
            }
        }
        return path;
    };
    std::vector<std::pair<QString, CameraSource>> keyed;
    // Each path is read once here, not in every comparison, and before the camera is moved from.
    for (CameraSource &camera : list)
        keyed.emplace_back(pathOf(camera), std::move(camera));
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto &a, const auto &b) {
        return a.second.name != b.second.name ? a.second.name < b.second.name : a.first < b.first;
    });
    list.clear();
    for (auto &entry : keyed)
        list.push_back(std::move(entry.second));
    // Added after the sort so that it stays last whatever the cameras are called.
    list.push_back({QString::fromLatin1(kTestPatternName), {}});
    return list;
}

QStringList DeviceMonitor::names()
{
    QStringList names;
    for (const CameraSource &camera : cameras())
        names << camera.name;
    return names;
}

namespace {

struct Mode
{
    bool raw = false;
    int width = 0;
    int height = 0;
    int fpsNum = 0;
    int fpsDen = 1;
    // Empty when the structure names no single format; the returned caps then leave it open.
    QString format;
};

// The highest rate of a structure's framerate field that is at most maxFps; 0 when none is.
bool bestRate(const GValue *rates, int maxFps, int &num, int &den)
{
    num = 0;
    den = 1;
    auto consider = [&](int n, int d) {
        // Cross-multiplied in 64 bits, so nothing is rounded or overflows: at maxFps 30,
        // 30000/1001 passes because 30000 <= 30 * 1001 = 30030. Below it beats 25/1, as 30000 * 1
        // > 25 * 1001 = 25025.
        if (d <= 0 || n <= 0 || static_cast<qint64>(n) > static_cast<qint64>(maxFps) * d)
            return;
        if (static_cast<qint64>(n) * den > static_cast<qint64>(num) * d) {
            num = n;
            den = d;
        }
    };
    if (!rates) {
        return false;
    } else if (GST_VALUE_HOLDS_FRACTION(rates)) {
        consider(gst_value_get_fraction_numerator(rates), gst_value_get_fraction_denominator(rates));
    } else if (GST_VALUE_HOLDS_LIST(rates)) {
        for (guint i = 0; i < gst_value_list_get_size(rates); ++i) {
            const GValue *rate = gst_value_list_get_value(rates, i);
            if (GST_VALUE_HOLDS_FRACTION(rate))
                consider(gst_value_get_fraction_numerator(rate), gst_value_get_fraction_denominator(rate));
        }
    } else if (GST_VALUE_HOLDS_FRACTION_RANGE(rates)) {
        const GValue *low = gst_value_get_fraction_range_min(rates);
        const GValue *high = gst_value_get_fraction_range_max(rates);
        const int hn = gst_value_get_fraction_numerator(high), hd = gst_value_get_fraction_denominator(high);
        // A range whose top is too fast still contains maxFps if its low end is not above it: 5/1
        // to 60/1 at maxFps 30 gives 30/1.
        if (hd > 0 && static_cast<qint64>(hn) <= static_cast<qint64>(maxFps) * hd)
            consider(hn, hd);
        else if (static_cast<qint64>(gst_value_get_fraction_numerator(low))
                 <= static_cast<qint64>(maxFps) * gst_value_get_fraction_denominator(low))
            consider(maxFps, 1);
    }
    return num > 0;
}

bool fixedInt(const GstStructure *s, const char *field, int &value)
{
    // Fails on a range, a list or a missing field, which makes the caller skip the structure.
    return gst_structure_get_int(s, field, &value);
}

} // namespace

CapsHandle chooseCameraMode(GstCaps *offered, int maxWidth, int maxHeight, int maxFps)
{
    if (!offered)
        return {};
    std::optional<Mode> best;
    for (guint i = 0; i < gst_caps_get_size(offered); ++i) {
        const GstStructure *s = gst_caps_get_structure(offered, i);
        Mode mode;
        if (gst_structure_has_name(s, "video/x-raw")) {
            mode.raw = true;
            if (const gchar *format = gst_structure_get_string(s, "format"))
                mode.format = QString::fromLatin1(format);
        } else if (!gst_structure_has_name(s, "image/jpeg")) {
            continue;
        }
        // Cameras list their modes as fixed sizes; ranges (a virtual source) are left out.
        if (!fixedInt(s, "width", mode.width) || !fixedInt(s, "height", mode.height))
            continue;
        if (mode.width <= 0 || mode.height <= 0 || mode.width > maxWidth || mode.height > maxHeight)
            continue;
        if (!bestRate(gst_structure_get_value(s, "framerate"), maxFps, mode.fpsNum, mode.fpsDen))
            continue;
        auto key = [](const Mode &m) {
            // Compared left to right: area, then rate, then raw over JPEG. 1280x720 JPEG at 30 fps
            // beats 1280x720 raw at 10, but at equal rates raw wins, as true > false. A full tie
            // keeps the mode offered first.
            return std::make_tuple(static_cast<qint64>(m.width) * m.height,
                                   static_cast<double>(m.fpsNum) / m.fpsDen, m.raw);
        };
        if (!best || key(mode) > key(*best))
            best = mode;
    }
    if (!best)
        return {};
    // Only the chosen values go in, so a structure that offered several rates is narrowed to the
    // one picked.
    GstCaps *caps = gst_caps_new_simple(best->raw ? "video/x-raw" : "image/jpeg", "width", G_TYPE_INT,
                                        best->width, "height", G_TYPE_INT, best->height, "framerate",
                                        GST_TYPE_FRACTION, best->fpsNum, best->fpsDen, nullptr);
    if (best->raw && !best->format.isEmpty())
        gst_caps_set_simple(caps, "format", G_TYPE_STRING, best->format.toLatin1().constData(), nullptr);
    return CapsHandle::adopt(caps);
}

} // namespace camlet::gst
