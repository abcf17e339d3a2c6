// How many viewers one edge nginx serves at 640x360, 30 fps, with no frame lost, and the edge's
// CPU per viewer. A push-mode engine in this process publishes the test pattern to an origin
// nginx; an edge nginx pulls it; N viewers in this process play from the edge and receive the
// stream without decoding it (rtmp2src ! flvdemux ! fakesink), counting gaps in the frames'
// timestamps and comparing their count with a viewer on the origin, whose gaps are the
// publisher's own and not the edge's. One line per viewer count:
//
//   edge load 640x360 x200: lost 0 of 30000 frames (stream 30.0 fps at the origin), edge cpu
//   10.2 % (0.051 % per viewer), viewers and publisher cpu 70 %
#include "camlet.h"
#include "devicemonitor.h"
#include "gstengine.h"
#include "nginxrelay.h"
#include "processcpu.h"

#include <QCoreApplication>
#include <QDir>
#include <QTest>

#include <benchmark/benchmark.h>
#include <gst/gst.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

using camlet::testing::processTreeCpuSeconds;

namespace {

// The size and rate are the caps given to the publishing engine and are repeated in the printed
// line. kFps also sets the frame spacing that Viewer::onFrame measures gaps against, so publisher
// and viewers have to share it.
constexpr int kWidth = 640;
constexpr int kHeight = 360;
constexpr int kFps = 30;
// Both CPU percentages and the origin's frame rate are divided by this length: 150 frames in 5000
// ms print as 30.0 fps.
constexpr int kMeasureMs = 5000;
constexpr quint32 kTeacherUid = 7;
const QString kClass = QStringLiteral("load");
const QString kPublishKey = QStringLiteral("load-publish");
const QString kPlayKey = QStringLiteral("load-play");

// BM_EdgeLoad appends here and main prints the lines once all benchmarks are done, so they do not
// land inside the benchmark library's own table.
std::vector<std::string> &resultLines()
{
    static std::vector<std::string> lines;
    return lines;
}

// One viewer that receives without decoding.
class Viewer
{
public:
    // Builds the pipeline with the demuxer not yet linked to the sink, because flvdemux creates
    // its output pads only after it has read some of the stream; onPad makes that link later. The
    // signal handler and the probe are attached before the pipeline plays, so they miss no pad and
    // no frame.
    explicit Viewer(const QString &location)
    {
        m_pipeline = gst_pipeline_new(nullptr);
        GstElement *source = gst_element_factory_make("rtmp2src", nullptr);
        GstElement *demux = gst_element_factory_make("flvdemux", nullptr);
        m_sink = gst_element_factory_make("fakesink", nullptr);
        g_object_set(source, "location", location.toUtf8().constData(), nullptr);
        g_object_set(m_sink, "sync", FALSE, nullptr);
        // The bin takes over the elements' floating references, so m_sink is a borrowed pointer
        // that lives as long as m_pipeline, and the destructor unrefs the pipeline alone.
        gst_bin_add_many(GST_BIN(m_pipeline), source, demux, m_sink, nullptr);
        gst_element_link(source, demux);
        g_signal_connect(demux, "pad-added", G_CALLBACK(&Viewer::onPad), this);
        GstPad *pad = gst_element_get_static_pad(m_sink, "sink");
        gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, &Viewer::onFrame, this, nullptr);
        gst_object_unref(pad);
        gst_element_set_state(m_pipeline, GST_STATE_PLAYING);
    }
    ~Viewer()
    {
        // Going to NULL stops the streaming threads first; onPad and onFrame hold a raw pointer to
        // this object and must not run once it is gone.
        gst_element_set_state(m_pipeline, GST_STATE_NULL);
        gst_object_unref(m_pipeline);
    }
    // The callbacks were registered with this object's address, so a copy would share the pipeline
    // but never be called.
    Viewer(const Viewer &) = delete;
    Viewer &operator=(const Viewer &) = delete;

    // Counts buffers from the very start, in or out of the measured window, which lets the
    // benchmark wait for a stream before it measures.
    bool receiving() const { return m_frames > 0; }
    void setMeasuring(bool on) { m_measuring = on; }
    quint64 lost() const { return m_lost; }
    quint64 frames() const { return m_measured; }

private:
    // Links the first video pad to the sink. Pads of other kinds stay unlinked, and a further
    // video pad is ignored because the sink's one pad is taken.
    static void onPad(GstElement *, GstPad *pad, gpointer data)
    {
        auto *self = static_cast<Viewer *>(data);
        if (!g_str_has_prefix(GST_PAD_NAME(pad), "video"))
            return;
        GstPad *sinkPad = gst_element_get_static_pad(self->m_sink, "sink");
        if (!gst_pad_is_linked(sinkPad))
            gst_pad_link(pad, sinkPad);
        gst_object_unref(sinkPad);
    }
    // Runs on the pipeline's streaming thread for each buffer, and derives losses from the
    // timestamps alone, without looking at the contents.
    static GstPadProbeReturn onFrame(GstPad *, GstPadProbeInfo *info, gpointer data)
    {
        auto *self = static_cast<Viewer *>(data);
        const GstClockTime pts = GST_BUFFER_PTS(GST_PAD_PROBE_INFO_BUFFER(info));
        ++self->m_frames;
        // A frame is measured by its distance from the one before, so the very first frame and one
        // whose timestamp does not advance add nothing.
        if (self->m_measuring && GST_CLOCK_TIME_IS_VALID(pts) && GST_CLOCK_TIME_IS_VALID(self->m_lastPts)
            && pts > self->m_lastPts) {
            ++self->m_measured;
            // Timestamps are whole milliseconds: a gap of more than one and a half frames is a
            // frame that never came.
            const double frameNs = 1e9 / kFps;
            const double gap = static_cast<double>(pts - self->m_lastPts);
            // At 30 fps a frame lasts 33.3 ms and the limit is 50 ms. A step of 34 ms passes; one
            // of 67 ms gives 2.01, rounds to 2 and counts 1 lost; one of 100 ms counts 2.
            if (gap > 1.5 * frameNs)
                self->m_lost += static_cast<quint64>(gap / frameNs + 0.5) - 1;
        }
        // Kept up to date outside the window too, so the first measured frame is compared with its
        // real predecessor and not with a frame from long before.
        if (GST_CLOCK_TIME_IS_VALID(pts))
            self->m_lastPts = pts;
        return GST_PAD_PROBE_OK;
    }

    GstElement *m_pipeline = nullptr;
    GstElement *m_sink = nullptr;
    // The streaming thread writes the counters while the benchmark's thread reads them and flips
    // m_measuring, hence the atomics. m_lastPts can be plain because onFrame alone touches it.
    std::atomic<quint64> m_frames {0};
    std::atomic<bool> m_measuring {false};
    std::atomic<quint64> m_lost {0};
    std::atomic<quint64> m_measured {0};
    GstClockTime m_lastPts = GST_CLOCK_TIME_NONE;
};

void BM_EdgeLoad(benchmark::State &state)
{
    const int count = static_cast<int>(state.range(0));
    // Declared before the teacher and the viewers, so it is destroyed after them and the servers
    // outlast their clients.
    camlet::testing::NginxRelay relay(QStringLiteral(LECTERN_SOURCE_DIR), {{kClass, kPublishKey, kPlayKey}});
    if (!relay.start()) {
        state.SkipWithError(("nginx does not start: " + relay.diagnostics()).toStdString().c_str());
        return;
    }
    camlet::gst::EngineSettings settings;
    settings.userId = kTeacherUid;
    settings.captureMaxWidth = kWidth;
    settings.captureMaxHeight = kHeight;
    settings.captureMaxFps = kFps;
    settings.publishMode = camlet::gst::EngineSettings::PublishMode::Push;
    settings.pushLocation = camlet::gst::parseRtmpLocation(relay.pushUrl(kClass));
    settings.publishKey = kPublishKey;
    Camlet teacher(nullptr, 0x200004B, std::make_unique<camlet::gst::GstEngine>(settings));
    bool published = false;
    // Publishing has to wait for the camera to open; both handlers are connected before initVideo
    // so that no status is missed.
    QObject::connect(&teacher, &Camlet::sigCameraStatus, &teacher, [&teacher](camlet::CameraStatus status) {
        if (status == camlet::CameraStatus::Opened)
            teacher.startVideoPublish();
    });
    QObject::connect(&teacher, &Camlet::sigPublishStatus, &teacher,
                     [&published](camlet::PublishStatus status) {
                         published = published || status == camlet::PublishStatus::Started;
                     });
    teacher.initVideo(QString());
    QStringList names;
    teacher.setCameraIndex(teacher.getCameraList(names) - 1);
    // qWaitFor keeps processing events, which the status handlers above may need in order to run.
    if (!QTest::qWaitFor([&] { return published; }, 10000)) {
        state.SkipWithError("the teacher does not publish");
        return;
    }

    Viewer reference(relay.originUrl(kClass));
    std::vector<std::unique_ptr<Viewer>> viewers;
    const QString pull = relay.pullUrl(kClass) + "?key=" + kPlayKey;
    for (int i = 0; i < count; ++i)
        viewers.push_back(std::make_unique<Viewer>(pull));
    // The reference must receive as well, since each viewer's losses are judged against its
    // counts.
    const bool allReceiving = QTest::qWaitFor(
        [&] {
            return reference.receiving()
                && std::all_of(viewers.begin(), viewers.end(), [](const auto &v) { return v->receiving(); });
        },
        30000);

    if (!allReceiving) {
        const auto receiving
            = std::count_if(viewers.begin(), viewers.end(), [](const auto &v) { return v->receiving(); });
        const std::string why = "only " + std::to_string(receiving) + " of " + std::to_string(count)
            + " viewers receive; " + relay.diagnostics().right(400).toStdString();
        state.SkipWithError(why.c_str());
        // After SkipWithError the loop body does not run; the state is merely taken through its
        // loop before returning.
        for (auto _ : state) { }
        return;
    }
    double edgeCpu = 0, viewersCpu = 0;
    quint64 lost = 0, frames = 0, sourceLost = 0, sourceFrames = 0;
    for (auto _ : state) {
        QTest::qWait(1000);
        reference.setMeasuring(true);
        for (auto &v : viewers)
            v->setMeasuring(true);
        const double edgeBefore = processTreeCpuSeconds(relay.edgePid());
        const double ownBefore = processTreeCpuSeconds(getpid());
        QTest::qWait(kMeasureMs);
        // CPU seconds over wall seconds, where 100 % is one core kept busy: 0.51 CPU seconds in 5
        // s is 10.2 %, or 0.051 % for each of 200 viewers.
        edgeCpu = (processTreeCpuSeconds(relay.edgePid()) - edgeBefore) * 100.0 / (kMeasureMs / 1000.0);
        viewersCpu = (processTreeCpuSeconds(getpid()) - ownBefore) * 100.0 / (kMeasureMs / 1000.0);
        reference.setMeasuring(false);
        for (auto &v : viewers)
            v->setMeasuring(false);
        sourceLost = reference.lost();
        sourceFrames = reference.frames();
        for (auto &v : viewers) {
            // A frame is lost when the viewer has a gap the origin's viewer has not, or when it got
            // fewer frames in the window (one either way: the window opens a little apart).
            const quint64 gaps = v->lost() > sourceLost ? v->lost() - sourceLost : 0;
            // With 149 frames at the origin and 147 here, one is forgiven and one counts as
            // missing. The comparison comes first because the counts are unsigned and the
            // subtraction would wrap.
            const quint64 missing = sourceFrames > v->frames() + 1 ? sourceFrames - v->frames() - 1 : 0;
            // The larger of the two and not their sum, as one lost frame can show up both as a gap
            // and as a lower count.
            lost += std::max(gaps, missing);
            frames += v->frames();
        }
    }
    viewers.clear();
    state.counters["lost"] = static_cast<double>(lost);
    state.counters["edge_cpu_pct"] = edgeCpu;
    state.counters["edge_cpu_pct_per_viewer"] = edgeCpu / count;
    char line[260];
    std::snprintf(
        line, sizeof line,
        "edge load %dx%d x%d: lost %llu of %llu frames (stream %.1f fps at the origin), edge cpu %.1f %% "
        "(%.3f %% per viewer), viewers and publisher cpu %.0f %%",
        kWidth, kHeight, count, static_cast<unsigned long long>(lost),
        static_cast<unsigned long long>(frames + lost), sourceFrames * 1000.0 / kMeasureMs, edgeCpu,
        edgeCpu / count, viewersCpu);
    resultLines().push_back(line);
}

// One iteration holds the whole window, and the viewers' counters are not reset between
// iterations, so a second one would count the first again.
BENCHMARK(BM_EdgeLoad)
    ->ArgNames({"viewers"})
    ->Arg(25)
    ->Arg(50)
    ->Arg(100)
    ->Arg(200)
    ->Arg(400)
    ->Arg(800)
    ->Arg(1200)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    gst_init(&argc, &argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (const std::string &line : resultLines())
        std::printf("%s\n", line.c_str());
    return 0;
}
