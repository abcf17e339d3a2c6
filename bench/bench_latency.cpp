// Capture-to-delivery latency of the GStreamer engine on loopback. A publisher process serves
// the test pattern, whose pixels carry their capture time; subscribers in this process read the
// time back from each frame handed to the GUI thread, which runs an event loop meanwhile, as an
// application's does. Then the same case measures the floor: a bare pipeline in this process
// with the engine's settings (the pattern and its stamp, x264, RTP over loopback UDP to as many
// receivers, each decoding to BGRx), read on the receivers' streaming threads. One case per size
// and subscriber count:
//
//   latency 1280x720 x5: p50 A ms, p95 B ms, floor p50 F ms (A/F = R), publisher cpu C %, dropped D of N
//
// The edge cases run the push mode instead: the publisher pushes to an origin nginx and the
// subscribers play from an edge nginx that pulls from it (both on loopback ports):
//
//   latency 1280x720 x5 edge: p50 A ms, p95 B ms, floor p50 F ms (A/F = R), publisher cpu C %, ...
//
// BM_Delivery measures the delivery's own work per frame, on one thread: a decoded 720p I420
// frame to the BGRx frame handed to Camlet, unscaled and shrunk to cover the default canvas
// (240 x 220), the conversion of the frame whole with videoconvert beside it.
//
// bench_latency --publish <port> <width> <height> and --push <url> <key> <width> <height> are
// the publisher process itself.
#include "camlet.h"
#include "devicemonitor.h"
#include "enginestats.h"
#include "framedelivery.h"
#include "gstengine.h"
#include "loopbackport.h"
#include "nginxrelay.h"
#include "processcpu.h"
#include "testpattern.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QProcess>
#include <QTimer>

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <gst/video/video.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

using camlet::testing::freeLoopbackPort;
using camlet::testing::processCpuSeconds;

namespace {

// Shared by the engine's settings and the floor's pipeline, where it is also the key frame
// interval: 30 frames, or one key frame a second.
constexpr int kFps = 30;
constexpr int kMeasureMs = 5000;
// The subscribers take the ids from 100 upwards, so none of them has the publisher's id.
constexpr quint32 kTeacherUid = 7;
const QString kClass = QStringLiteral("bench");
const QString kPublishKey = QStringLiteral("bench-publish");
const QString kPlayKey = QStringLiteral("bench-play");

// Runs the event loop for ms, waking for every posted frame at once (QTest::qWait sleeps 10 ms
// between its rounds of events, which a frame would wait out).
void runEventLoop(int ms)
{
    QEventLoop loop;
    // A precise timer, because Qt's default coarse timers may be off by 5 %, or 250 ms in a 5000
    // ms window, and the CPU percentage is computed from the nominal length.
    QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

// Runs the event loop until done() or ms have passed; done() is checked every 20 ms.
bool runEventLoopUntil(const std::function<bool()> &done, int ms)
{
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    check.start(20);
    QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    // A condition that already holds returns at once instead of waiting for the first 20 ms check.
    if (!done())
        loop.exec();
    // Asked again and not remembered, so a condition that comes true just as the time runs out
    // still counts as success.
    return done();
}

// Takes its own copy to sort, leaving the caller's order alone. The position is rounded down: for
// 150 values, p = 0.95 gives 141.55 and so the value at index 141. An empty list gives 0, which
// callers have to tell apart from a measurement themselves.
double percentileOf(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[static_cast<size_t>(p * static_cast<double>(values.size() - 1))];
}

// The floor: capture -> x264 -> RTP -> decode -> BGRx with nothing else, the settings the engine
// uses, the stamp read where the receivers' decoded frames come out.
class FloorPipeline
{
public:
    // Builds one receiving pipeline per subscriber, each on its own UDP port, then a single sender
    // that addresses them all. The object counts as ok only if each pipeline could be created;
    // otherwise the constructor stops early and the destructor releases those that were.
    FloorPipeline(int width, int height, int receivers)
    {
        std::string clients;
        for (int i = 0; i < receivers; ++i) {
            const quint16 port = freeLoopbackPort();
            clients += (i ? "," : "") + std::string("127.0.0.1:") + std::to_string(port);
            // Plain UDP carries no description of its contents, so the RTP caps are spelled out
            // for the receiver. The appsink keeps one frame at most, drops the older one and
            // ignores the clock, so no queue adds to the latency.
            const std::string receive = "udpsrc port=" + std::to_string(port)
                + " caps=\"application/x-rtp,media=video,clock-rate=90000,encoding-name=H264,payload=96\""
                  " ! rtph264depay ! avdec_h264 thread-type=slice ! videoconvert n-threads=2"
                  " ! video/x-raw,format=BGRx ! appsink name=frames sync=false max-buffers=1 drop=true";
            m_pipelines.push_back(launch(receive));
        }
        // The zerolatency tuning and the lack of B-frames keep the encoder from holding frames
        // back. config-interval=-1 repeats the stream's parameter sets with each key frame, so a
        // receiver can start decoding at any of them.
        const std::string send
            = "videotestsrc is-live=true pattern=smpte name=source ! video/x-raw,format=I420,width="
            + std::to_string(width) + ",height=" + std::to_string(height)
            + ",framerate=" + std::to_string(kFps)
            + "/1 ! x264enc tune=zerolatency speed-preset=ultrafast bitrate=1200 key-int-max="
            + std::to_string(kFps)
            + " bframes=0 threads=4 ! video/x-h264,profile=baseline,stream-format=byte-stream,alignment=au"
              " ! rtph264pay config-interval=-1 pt=96 ! multiudpsink sync=false clients="
            + clients;
        // The sender goes to the front: index 0 is the sender and the rest are receivers, which
        // the loops below rely on.
        m_pipelines.insert(m_pipelines.begin(), launch(send));
        for (GstElement *pipeline : m_pipelines)
            if (!pipeline)
                return;
        GstElement *source = gst_bin_get_by_name(GST_BIN(m_pipelines[0]), "source");
        GstPad *pad = gst_element_get_static_pad(source, "src");
        // The probe sits right behind the source, before the encoder, so the stamp is part of the
        // picture and the measured time includes encoding, transport and decoding.
        gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, &FloorPipeline::onCaptured, nullptr, nullptr);
        gst_object_unref(pad);
        gst_object_unref(source);
        for (size_t i = 1; i < m_pipelines.size(); ++i) {
            GstElement *sink = gst_bin_get_by_name(GST_BIN(m_pipelines[i]), "frames");
            GstAppSinkCallbacks callbacks {};
            callbacks.new_sample = &FloorPipeline::onFrame;
            gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, this, nullptr);
            gst_object_unref(sink);
        }
        // Receivers first, so that the first key frame finds them listening.
        for (size_t i = m_pipelines.size(); i-- > 0;)
            gst_element_set_state(m_pipelines[i], GST_STATE_PLAYING);
        // Says that the pipelines exist and were told to play, not that frames arrive; BM_Latency
        // waits for frames() to rise before it measures.
        m_ok = true;
    }
    ~FloorPipeline()
    {
        for (GstElement *pipeline : m_pipelines)
            if (pipeline) {
                // Setting NULL joins the streaming threads before the object goes away, since
                // onFrame uses its mutex and its vectors.
                gst_element_set_state(pipeline, GST_STATE_NULL);
                gst_object_unref(pipeline);
            }
    }
    bool ok() const { return m_ok; }
    void setMeasuring(bool on)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_measuring = on;
    }
    // Returns a copy made under the lock, as receiver threads may still be appending.
    std::vector<double> latenciesMs()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_latenciesMs;
    }
    // Frames decoded by any receiver since the start.
    quint64 frames()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_frames;
    }

private:
    static GstElement *launch(const std::string &description)
    {
        GError *error = nullptr;
        GstElement *pipeline = gst_parse_launch(description.c_str(), &error);
        // gst_parse_launch can report an error and still return a pipeline. The message is printed
        // either way, and only a null pipeline makes the constructor give up.
        if (error) {
            std::fprintf(stderr, "floor pipeline: %s\n", error->message);
            g_error_free(error);
        }
        return pipeline;
    }
    static GstPadProbeReturn onCaptured(GstPad *pad, GstPadProbeInfo *info, gpointer)
    {
        // The clock is read before anything else, so the time spent drawing the stamp is part of
        // the latency.
        const quint32 capturedUs = camlet::gst::stampClockUs();
        GstCaps *caps = gst_pad_get_current_caps(pad);
        GstVideoInfo videoInfo;
        const bool known = caps && gst_video_info_from_caps(&videoInfo, caps);
        if (caps)
            gst_caps_unref(caps);
        // Without known caps the planes cannot be located, so the frame passes on without a stamp.
        if (!known)
            return GST_PAD_PROBE_OK;
        // This may return a new buffer and gives up the reference to the old one, so the result
        // has to be stored back into the probe's info; otherwise the elements downstream would get
        // a pointer that is no longer theirs.
        GstBuffer *buffer = gst_buffer_make_writable(GST_PAD_PROBE_INFO_BUFFER(info));
        GST_PAD_PROBE_INFO_DATA(info) = buffer;
        GstVideoFrame frame;
        if (gst_video_frame_map(&frame, &videoInfo, buffer, GST_MAP_WRITE)) {
            camlet::gst::drawTestPatternOverlay(
                static_cast<std::uint8_t *>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0)),
                GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0),
                static_cast<std::uint8_t *>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 1)),
                GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 1),
                static_cast<std::uint8_t *>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 2)),
                GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 2), GST_VIDEO_FRAME_WIDTH(&frame),
                GST_VIDEO_FRAME_HEIGHT(&frame), capturedUs);
            gst_video_frame_unmap(&frame);
        }
        return GST_PAD_PROBE_OK;
    }
    // Called on the streaming thread of each receiver, so several calls can run at once.
    // Everything they share is changed under the mutex.
    static GstFlowReturn onFrame(GstAppSink *sink, gpointer data)
    {
        auto *self = static_cast<FloorPipeline *>(data);
        GstSample *sample = gst_app_sink_pull_sample(sink);
        if (!sample)
            return GST_FLOW_OK;
        GstVideoInfo videoInfo;
        GstVideoFrame frame;
        if (gst_video_info_from_caps(&videoInfo, gst_sample_get_caps(sample))
            && gst_video_frame_map(&frame, &videoInfo, gst_sample_get_buffer(sample), GST_MAP_READ)) {
            const std::optional<quint32> stamp = camlet::gst::readCaptureStamp(
                static_cast<const std::uint8_t *>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0)),
                GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0), GST_VIDEO_FRAME_WIDTH(&frame),
                GST_VIDEO_FRAME_HEIGHT(&frame));
            // Read as soon as the stamp is decoded and before the lock is taken, so waiting for
            // another receiver does not count as latency.
            const quint32 now = camlet::gst::stampClockUs();
            gst_video_frame_unmap(&frame);
            std::lock_guard<std::mutex> lock(self->m_mutex);
            ++self->m_frames;
            if (self->m_measuring) {
                // A frame whose stamp cannot be read still counts as a frame but adds no latency.
                // Ages are in microseconds: 12500 becomes 12.5 ms.
                if (stamp)
                    self->m_latenciesMs.push_back(camlet::gst::stampAgeUs(*stamp, now) / 1000.0);
            }
        }
        gst_sample_unref(sample);
        return GST_FLOW_OK;
    }

    std::vector<GstElement *> m_pipelines;
    bool m_ok = false;
    // Guards the measuring flag, the latencies and the frame count, which the receiver threads and
    // the benchmark's thread share.
    std::mutex m_mutex;
    bool m_measuring = false;
    std::vector<double> m_latenciesMs;
    quint64 m_frames = 0;
};

std::vector<std::string> &resultLines()
{
    static std::vector<std::string> lines;
    return lines;
}

// Publisher and subscribers both build their settings here, so address, path, size and rate agree
// between the two processes; only the user id differs.
camlet::gst::EngineSettings settingsFor(quint16 port, quint32 uid, int width, int height)
{
    camlet::gst::EngineSettings settings;
    settings.stream = {QStringLiteral("127.0.0.1"), port, QStringLiteral("/lectern")};
    settings.userId = uid;
    settings.captureMaxWidth = width;
    settings.captureMaxHeight = height;
    settings.captureMaxFps = kFps;
    settings.viewerLimit = 100;
    return settings;
}

// Settings of the push mode: publish to pushUrl, play from pullUrl.
camlet::gst::EngineSettings pushSettingsFor(const QString &pushUrl, const QString &pullUrl, quint32 uid,
                                            int width, int height)
{
    // Starts from the direct settings with a free port of its own, then adds the push mode's
    // places and keys. A caller passes an empty address for the direction it does not use.
    camlet::gst::EngineSettings settings = settingsFor(freeLoopbackPort(), uid, width, height);
    settings.publishMode = camlet::gst::EngineSettings::PublishMode::Push;
    settings.pushLocation = camlet::gst::parseRtmpLocation(pushUrl);
    settings.pullLocation = camlet::gst::parseRtmpLocation(pullUrl);
    settings.publishKey = kPublishKey;
    settings.playKey = kPlayKey;
    return settings;
}

// The body of the child process that BM_Latency starts. It opens the camera, publishes as soon as
// the camera reports itself open, and then stays in its event loop until the parent terminates it.
int runPublisher(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const bool push = std::string(argv[1]) == "--push";
    // The program name and the mode are counted too: --push needs url, key, width and height, six
    // in all, and --publish needs port, width and height, five in all.
    if (argc < (push ? 6 : 5))
        return 2;
    camlet::gst::EngineSettings settings;
    if (push) {
        settings = pushSettingsFor(QString::fromUtf8(argv[2]), QString(), kTeacherUid,
                                   QByteArray(argv[4]).toInt(), QByteArray(argv[5]).toInt());
        // Replaces the built-in key that pushSettingsFor has just set with the one from the
        // command line.
        settings.publishKey = QString::fromUtf8(argv[3]);
    } else {
        settings = settingsFor(static_cast<quint16>(QByteArray(argv[2]).toUInt()), kTeacherUid,
                               QByteArray(argv[3]).toInt(), QByteArray(argv[4]).toInt());
    }
    Camlet camlet(nullptr, 0x200004B, std::make_unique<camlet::gst::GstEngine>(settings));
    QObject::connect(&camlet, &Camlet::sigCameraStatus, &camlet, [&camlet](camlet::CameraStatus status) {
        if (status == camlet::CameraStatus::Opened)
            camlet.startVideoPublish();
    });
    camlet.initVideo(QString());
    QStringList names;
    camlet.setCameraIndex(camlet.getCameraList(names) - 1);
    return app.exec();
}

// Measures one case from end to end: start the relay if the case uses the edge, start the
// publisher process, connect the subscribers, measure a window, shut all of that down, and only
// then run the floor, so the two do not compete for the processor.
void BM_Latency(benchmark::State &state)
{
    const int width = static_cast<int>(state.range(0));
    const int height = static_cast<int>(state.range(1));
    const int subscribers = static_cast<int>(state.range(2));
    const bool throughEdge = state.range(3) != 0;
    const quint16 port = freeLoopbackPort();

    std::unique_ptr<camlet::testing::NginxRelay> relay;
    if (throughEdge) {
        relay = std::make_unique<camlet::testing::NginxRelay>(
            QStringLiteral(LECTERN_SOURCE_DIR),
            std::vector<camlet::testing::NginxRelay::ClassKeys> {{kClass, kPublishKey, kPlayKey}});
        if (!relay->start()) {
            state.SkipWithError(("nginx does not start: " + relay->diagnostics()).toStdString().c_str());
            return;
        }
    }
    QProcess publisher;
    // The child's error output goes to this process's own, so its messages are seen when a case
    // fails.
    publisher.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    const QStringList size = {QString::number(width), QString::number(height)};
    // Starts this same program again; main sees the first argument and runs the publisher instead
    // of the benchmarks. With a process of its own, the publisher's CPU time can be read apart
    // from the subscribers'.
    publisher.start(QCoreApplication::applicationFilePath(),
                    throughEdge ? QStringList {"--push", relay->pushUrl(kClass), kPublishKey} + size
                                : QStringList {"--publish", QString::number(port)} + size);
    if (!publisher.waitForStarted()) {
        state.SkipWithError("publisher does not start");
        return;
    }

    struct Viewer
    {
        // Borrowed: the engine belongs to the Camlet below. The pointer is kept because the
        // statistics are read from the engine directly.
        camlet::gst::GstEngine *engine = nullptr;
        std::unique_ptr<Camlet> camlet;
        bool playing = false;
        bool measuring = false;
        std::vector<double> latenciesMs;
        quint64 frames = 0;
    };
    std::vector<std::unique_ptr<Viewer>> viewers;
    for (int i = 0; i < subscribers; ++i) {
        auto viewer = std::make_unique<Viewer>();
        auto engine = std::make_unique<camlet::gst::GstEngine>(
            throughEdge ? pushSettingsFor(QString(), relay->pullUrl(kClass), 100 + i, width, height)
                        : settingsFor(port, 100 + i, width, height));
        // The address has to be taken before the next line moves the engine into the Camlet.
        viewer->engine = engine.get();
        viewer->camlet = std::make_unique<Camlet>(nullptr, 0x200004B, std::move(engine));
        // The handlers capture the plain pointer because the unique_ptr is moved into the vector
        // further down; the Viewer itself stays at its address.
        Viewer *v = viewer.get();
        QObject::connect(v->camlet.get(), &Camlet::sigStreamStatus, v->camlet.get(),
                         [v](camlet::StreamStatus status, quint32 uid) {
                             if (status == camlet::StreamStatus::Available)
                                 v->camlet->startSubscribeVideo(uid);
                         });
        QObject::connect(v->camlet.get(), &Camlet::sigVideoData, v->camlet.get(),
                         [v](const unsigned char *data, quint32, const void *bm, quint32) {
                             // Set before the check on measuring, since the wait for all
                             // subscribers to play happens before any window opens.
                             v->playing = true;
                             if (!v->measuring)
                                 return;
                             camlet::BitmapInfoHeader header;
                             // The header arrives as an untyped pointer, so it is copied into a
                             // real structure instead of being read in place.
                             std::memcpy(&header, bm, sizeof header);
                             ++v->frames;
                             // Pixels have four bytes, so the stride is four times the width. A
                             // bitmap header may give a negative height to mark the order of the
                             // rows, hence the absolute value.
                             const std::optional<quint32> stamp = camlet::gst::readCaptureStamp(
                                 data, header.biWidth * 4, header.biWidth, std::abs(header.biHeight));
                             if (stamp)
                                 v->latenciesMs.push_back(
                                     camlet::gst::stampAgeUs(*stamp, camlet::gst::stampClockUs()) / 1000.0);
                         });
        viewers.push_back(std::move(viewer));
    }
    const bool allPlaying = runEventLoopUntil(
        [&] { return std::all_of(viewers.begin(), viewers.end(), [](const auto &v) { return v->playing; }); },
        20000);

    double cpu = 0;
    quint64 dropped = 0, shown = 0;
    std::vector<double> latencies;
    for (auto _ : state) {
        // Leaves the loop without a measurement. The latencies then stay empty, and after the
        // cleanup below the function returns without running the floor or printing a line.
        if (!allPlaying) {
            state.SkipWithError("subscribers do not play");
            break;
        }
        // A second to settle, then the measured window.
        runEventLoop(1000);
        std::vector<camlet::gst::StatsSnapshot> before;
        for (auto &v : viewers) {
            v->measuring = true;
            // The engine's counters run from its start, so a snapshot is taken here and subtracted
            // after the window.
            before.push_back(v->engine->stats());
        }
        const double cpuBefore = processCpuSeconds(publisher.processId());
        runEventLoop(kMeasureMs);
        // 1.5 CPU seconds used in the 5 s window give 30 %. The publisher has several threads, so
        // the figure can exceed 100 %.
        cpu = (processCpuSeconds(publisher.processId()) - cpuBefore) * 100.0 / (kMeasureMs / 1000.0);
        for (size_t i = 0; i < viewers.size(); ++i) {
            viewers[i]->measuring = false;
            const camlet::gst::StatsSnapshot after = viewers[i]->engine->stats();
            dropped += after.framesDropped - before[i].framesDropped;
            shown += after.framesShown - before[i].framesShown;
            // All subscribers go into one list, so the percentiles describe a frame at any of them
            // and not the average of their medians.
            latencies.insert(latencies.end(), viewers[i]->latenciesMs.begin(), viewers[i]->latenciesMs.end());
        }
    }
    viewers.clear();
    publisher.terminate();
    // terminate only asks the process to end; after 5 s it is killed. The wait that follows makes
    // sure it is gone before the floor is measured.
    if (!publisher.waitForFinished(5000))
        publisher.kill();
    publisher.waitForFinished();
    if (latencies.empty())
        return;

    // The floor, measured the same way right after.
    std::vector<double> floorLatencies;
    {
        // The inner block destroys the floor's pipelines before the results are put together. It
        // has as many receivers as the case had subscribers, so the decoding load is alike.
        FloorPipeline floor(width, height, subscribers);
        if (floor.ok() && runEventLoopUntil([&] { return floor.frames() > 0; }, 20000)) {
            runEventLoop(1000);
            floor.setMeasuring(true);
            runEventLoop(kMeasureMs);
            floor.setMeasuring(false);
            floorLatencies = floor.latenciesMs();
        }
    }
    const double p50 = percentileOf(latencies, 0.5);
    const double p95 = percentileOf(latencies, 0.95);
    const double floorP50 = percentileOf(floorLatencies, 0.5);
    state.counters["p50_ms"] = p50;
    state.counters["p95_ms"] = p95;
    state.counters["floor_p50_ms"] = floorP50;
    state.counters["publisher_cpu_pct"] = cpu;
    state.counters["dropped"] = static_cast<double>(dropped);
    // A floor that showed no frame is said so, not printed as 0.
    char floorText[64] = "floor p50 - (no frame)";
    // Checking for an empty list also keeps the ratio from dividing by a zero median. A median of
    // 24 ms over a floor of 20 ms prints A/F = 1.20.
    if (!floorLatencies.empty())
        std::snprintf(floorText, sizeof floorText, "floor p50 %.1f ms (A/F = %.2f)", floorP50,
                      p50 / floorP50);
    char line[240];
    std::snprintf(
        line, sizeof line,
        "latency %dx%d x%d%s: p50 %.1f ms, p95 %.1f ms, %s, publisher cpu %.0f %%, dropped %llu of %llu",
        width, height, subscribers, throughEdge ? " edge" : "", p50, p95, floorText, cpu,
        static_cast<unsigned long long>(dropped), static_cast<unsigned long long>(dropped + shown));
    resultLines().push_back(line);
}

// A decoded-looking I420 frame of the test pattern.
GstSample *patternSample(int width, int height)
{
    GstVideoInfo info;
    gst_video_info_set_format(&info, GST_VIDEO_FORMAT_I420, width, height);
    GstBuffer *buffer = gst_buffer_new_allocate(nullptr, GST_VIDEO_INFO_SIZE(&info), nullptr);
    GstVideoFrame frame;
    gst_video_frame_map(&frame, &info, buffer, GST_MAP_WRITE);
    // Brightness changes from row to row by 7 and wraps at 256, so row 37 gets 259 & 255 = 3; both
    // colour planes are a neutral 128. Only the visible width of each row is filled, not the
    // padding up to the stride.
    for (int plane = 0; plane < 3; ++plane)
        for (int row = 0; row < GST_VIDEO_FRAME_COMP_HEIGHT(&frame, plane); ++row)
            std::memset(static_cast<std::uint8_t *>(GST_VIDEO_FRAME_PLANE_DATA(&frame, plane))
                            + row * GST_VIDEO_FRAME_PLANE_STRIDE(&frame, plane),
                        plane ? 128 : (row * 7) & 0xff,
                        static_cast<size_t>(GST_VIDEO_FRAME_COMP_WIDTH(&frame, plane)));
    camlet::gst::drawTestPatternOverlay(static_cast<std::uint8_t *>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0)),
                                        GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0),
                                        static_cast<std::uint8_t *>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 1)),
                                        GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 1),
                                        static_cast<std::uint8_t *>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 2)),
                                        GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 2), width, height, 12345);
    gst_video_frame_unmap(&frame);
    GstCaps *caps = gst_video_info_to_caps(&info);
    // The sample holds its own references to the buffer and the caps, so the local ones are
    // released right after.
    GstSample *sample = gst_sample_new(buffer, caps, nullptr, nullptr);
    gst_caps_unref(caps);
    gst_buffer_unref(buffer);
    return sample;
}

void BM_Delivery(benchmark::State &state)
{
    const int width = static_cast<int>(state.range(0));
    const int height = static_cast<int>(state.range(1));
    camlet::gst::EngineStats stats;
    camlet::gst::FrameDelivery delivery(stats);
    // A canvas width of 0 sets no target size, which is the unscaled case.
    if (state.range(2) > 0)
        delivery.setTargetSize(1, static_cast<int>(state.range(2)), static_cast<int>(state.range(3)));
    // Made once before the loop, so that drawing the pattern is not timed.
    GstSample *sample = patternSample(width, height);
    for (auto _ : state) {
        delivery.offer(1, sample);
        // Hands the frame over (no sink: it is let go at once, as a slot that returns would).
        QCoreApplication::sendPostedEvents();
    }
    gst_sample_unref(sample);
}

BENCHMARK(BM_Delivery)
    ->ArgNames({"width", "height", "canvasw", "canvash"})
    ->Args({1280, 720, 0, 0})
    ->Args({1280, 720, 240, 220})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

// The road before: videoconvert (two threads, as the subscriber had it) of the whole frame.
void BM_VideoconvertWhole(benchmark::State &state)
{
    GstElement *pipeline = gst_parse_launch("appsrc name=in format=time ! videoconvert n-threads=2 ! "
                                            "video/x-raw,format=BGRx ! appsink name=out sync=false",
                                            nullptr);
    GstElement *in = gst_bin_get_by_name(GST_BIN(pipeline), "in");
    GstElement *out = gst_bin_get_by_name(GST_BIN(pipeline), "out");
    GstSample *sample = patternSample(1280, 720);
    // appsrc cannot work out the format of raw bytes, so it is given the sample's caps before the
    // pipeline starts.
    g_object_set(in, "caps", gst_sample_get_caps(sample), nullptr);
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    for (auto _ : state) {
        // Pushing consumes a reference, so an extra one is taken each time and the same buffer can
        // be sent again in the next iteration.
        gst_app_src_push_buffer(GST_APP_SRC(in), gst_buffer_ref(gst_sample_get_buffer(sample)));
        // Blocks until the converted frame comes out, so one frame at a time is under way and the
        // time covers the whole trip, including the hand-over between threads.
        GstSample *converted = gst_app_sink_pull_sample(GST_APP_SINK(out));
        if (converted)
            gst_sample_unref(converted);
    }
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_sample_unref(sample);
    gst_object_unref(in);
    gst_object_unref(out);
    gst_object_unref(pipeline);
}

// Wall time is used because the conversion runs on the pipeline's threads, which the CPU time of
// the benchmark's own thread would leave out.
BENCHMARK(BM_VideoconvertWhole)->Unit(benchmark::kMicrosecond)->UseRealTime();

// One iteration is a full measured window. The subscribers' latency lists are not emptied between
// iterations, so a second one would add the first window's values again.
BENCHMARK(BM_Latency)
    ->ArgNames({"width", "height", "subscribers", "edge"})
    ->Args({640, 360, 1, 0})
    ->Args({640, 360, 5, 0})
    ->Args({1280, 720, 1, 0})
    ->Args({1280, 720, 5, 0})
    ->Args({640, 360, 5, 1})
    ->Args({1280, 720, 1, 1})
    ->Args({1280, 720, 5, 1})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    // Decided before GStreamer and the benchmark library are set up here, so the child process
    // does not try to read its own arguments as benchmark flags.
    if (argc > 1 && (std::string(argv[1]) == "--publish" || std::string(argv[1]) == "--push"))
        return runPublisher(argc, argv);
    QCoreApplication app(argc, argv);
    // GStreamer is given no arguments, which leaves the command line to the benchmark library.
    gst_init(nullptr, nullptr);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (const std::string &line : resultLines())
        std::printf("%s\n", line.c_str());
    return 0;
}
