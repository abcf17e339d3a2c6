// The webrtc mode through a real Janus in a network namespace of this process's own (as root):
// a teacher engine publishes the test pattern, whose pixels carry their capture time, and
// subscriber engines in this process read it back from each frame handed to the GUI thread.
//
//   latency 1280x720 x5 webrtc: p50 A ms, p95 B ms, sfu cpu C %, dropped D of N
//   join 1280x720 webrtc: median A ms, max B ms over N joins
//   sfu 1280x720 webrtc: C % of a core per viewer (x1 D %, x5 E %)
//   edge 1280x720 webrtc: origin p50 A ms, edge p50 B ms, p95 C and D ms
//   loss 5/0 % jitter 10 ms 1280x720 webrtc: F fps, intact I %, p50 A ms, p95 B ms
//
// (loss: percent of the packets into the SFU / out of it, jitter: the student's jitter buffer)
//
// "intact" counts the shown frames whose capture stamp reads back (the top rows undamaged).
//
// The join is the time from startSubscribeVideo to the first decoded frame, with the stream
// already announced (after start-up). The SFU's CPU is that of the Janus process while the
// viewers play.
#include "camlet.h"
#include "gstengine.h"
#include "processcpu.h"
#include "testpattern.h"
#include "webrtclab.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTest>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using camlet::testing::processCpuSeconds;
using camlet::testing::WebRtcLab;

namespace {

// Passed as the capture rate limit of the teacher and the viewers alike.
constexpr int kFps = 30;
// The window in which frames and CPU time are counted, in milliseconds. Rates divide by kMeasureMs
// / 1000.0, which is 5 seconds.
constexpr int kMeasureMs = 5000;
// Viewers take 100 + index as their uid, so none of them collides with the teacher.
constexpr quint32 kTeacherUid = 7;

// Summary lines pile up here while the benchmarks run, and main prints them afterwards, so they
// stand together below the library's own report.
std::vector<std::string> &resultLines()
{
    static std::vector<std::string> lines;
    return lines;
}

// One lab serves all the cases and is built at the first call, which comes from a running
// benchmark and so after main has made the QCoreApplication. What a case changes in it, such as
// the packet loss, carries over to the next case unless it is undone.
WebRtcLab &lab()
{
    static WebRtcLab instance;
    return instance;
}

// Teacher and students share these settings and differ in uid and token. tokenKey names an entry
// of the lab's class values, not the token itself.
camlet::gst::EngineSettings settingsFor(quint32 uid, const QString &tokenKey, int width, int height)
{
    camlet::gst::EngineSettings s;
    s.userId = uid;
    s.captureMaxWidth = width;
    s.captureMaxHeight = height;
    s.captureMaxFps = kFps;
    s.publishMode = camlet::gst::EngineSettings::PublishMode::Webrtc;
    s.webrtcUrl = WebRtcLab::kWebSocket;
    s.webrtcRoom = WebRtcLab::kRoom;
    s.webrtcPin = lab().classValue("pin");
    s.webrtcToken = lab().classValue(tokenKey);
    // The room secret goes to the teacher alone; a student's settings carry an empty string.
    s.webrtcRoomSecret
        = tokenKey == QLatin1String("teacher_token") ? lab().classValue("room_secret") : QString();
    return s;
}

// A subscriber together with what its signal handlers record. The handlers keep a raw pointer to
// this object, so it must stay at one address while the camlet lives; that is why it is passed
// round in a unique_ptr and never copied.
struct Viewer
{
    // Not owned: the camlet owns the engine, and this pointer is good only as long as the camlet
    // is.
    camlet::gst::GstEngine *engine = nullptr;
    std::unique_ptr<Camlet> camlet;
    bool announced = false;
    bool playing = false;
    // Frames are counted only while this is set, which keeps start-up and settling out of the
    // figures.
    bool measuring = false;
    std::vector<double> latenciesMs;
    // Counts the frames delivered while measuring, readable stamp or not, so latenciesMs.size() /
    // seen is the share of intact frames.
    quint64 seen = 0;
};

// Returns a viewer that is initialised but not yet subscribed: the caller waits for announced and
// then calls startSubscribeVideo. The default jitter is read from a default-constructed
// EngineSettings, so it follows the engine's own default.
std::unique_ptr<Viewer> makeViewer(int index, int width, int height, const char *url = WebRtcLab::kWebSocket,
                                   int jitterMs = camlet::gst::EngineSettings().webrtcJitterMs)
{
    auto viewer = std::make_unique<Viewer>();
    // Four student tokens are used in turn while the uid stays unique: index 4 gives uid 104 with
    // student_token_1 again.
    camlet::gst::EngineSettings settings
        = settingsFor(100 + index, QStringLiteral("student_token_%1").arg(index % 4 + 1), width, height);
    settings.webrtcUrl = url;
    settings.webrtcJitterMs = jitterMs;
    auto engine = std::make_unique<camlet::gst::GstEngine>(settings);
    // Taken before the move below, which leaves the local pointer empty.
    viewer->engine = engine.get();
    viewer->camlet = std::make_unique<Camlet>(nullptr, 0x200004B, std::move(engine));
    Viewer *v = viewer.get();
    // Both handlers are connected before initVideo, so that no early status is missed. The camlet
    // is also the context object, so the connections end with it.
    QObject::connect(v->camlet.get(), &Camlet::sigStreamStatus, v->camlet.get(),
                     [v](camlet::StreamStatus status, quint32) {
                         if (status == camlet::StreamStatus::Available)
                             v->announced = true;
                     });
    QObject::connect(v->camlet.get(), &Camlet::sigVideoData, v->camlet.get(),
                     [v](const unsigned char *data, quint32, const void *bm, quint32) {
                         // Set ahead of the measuring check, because the callers wait for the
                         // first frame before they start to measure.
                         v->playing = true;
                         if (!v->measuring)
                             return;
                         ++v->seen;
                         camlet::BitmapInfoHeader header;
                         // Copied out because the signal hands over an untyped pointer.
                         std::memcpy(&header, bm, sizeof header);
                         // The stride assumes 4 bytes a pixel, 5120 bytes for a width of 1280. A
                         // bitmap header may give a negative height to mark rows stored top down,
                         // hence the abs.
                         const std::optional<quint32> stamp = camlet::gst::readCaptureStamp(
                             data, header.biWidth * 4, header.biWidth, std::abs(header.biHeight));
                         // The age is taken at the moment of delivery and turned from microseconds
                         // into milliseconds: 42500 becomes 42.5. A frame with no readable stamp
                         // has already been counted in seen but adds no latency.
                         if (stamp)
                             v->latenciesMs.push_back(
                                 camlet::gst::stampAgeUs(*stamp, camlet::gst::stampClockUs()) / 1000.0);
                     });
    v->camlet->initVideo(QString());
    return viewer;
}

// Runs a chain of signals: choosing the camera leads to Opened, which starts publishing, and
// Started then ends the wait. Returns null if that takes more than 20 seconds. The caller must
// keep the result for as long as the stream is needed.
std::unique_ptr<Camlet> startTeacher(int width, int height)
{
    auto camlet = std::make_unique<Camlet>(
        nullptr, 0x200004B,
        std::make_unique<camlet::gst::GstEngine>(settingsFor(kTeacherUid, "teacher_token", width, height)));
    bool published = false;
    Camlet *c = camlet.get();
    QObject::connect(c, &Camlet::sigCameraStatus, c, [c](camlet::CameraStatus status) {
        if (status == camlet::CameraStatus::Opened)
            c->startVideoPublish();
    });
    QObject::connect(c, &Camlet::sigPublishStatus, c, [&published](camlet::PublishStatus status) {
        if (status == camlet::PublishStatus::Started)
            published = true;
    });
    c->initVideo(QString());
    QStringList names;
    // Selects the last entry, taking the returned value as the count: 3 cameras give index 2.
    c->setCameraIndex(c->getCameraList(names) - 1);
    if (!QTest::qWaitFor([&] { return published; }, 20000))
        return nullptr;
    // The handler refers to the local variable published, so it has to go before this function
    // returns and the camlet lives on.
    QObject::disconnect(c, &Camlet::sigPublishStatus, nullptr, nullptr);
    return camlet;
}

double percentileOf(std::vector<double> values, double p)
{
    std::sort(values.begin(), values.end());
    return values[static_cast<size_t>(p * static_cast<double>(values.size() - 1))];
}

// The latency of subscribers at once, and the SFU's CPU meanwhile; returns that CPU.
double measureClass(benchmark::State &state, int width, int height, int subscribers)
{
    // Declared before the viewers and therefore destroyed after them, so the stream outlasts its
    // subscribers.
    std::unique_ptr<Camlet> teacher = startTeacher(width, height);
    if (!teacher) {
        state.SkipWithError("the teacher does not publish");
        // A negative result means that no CPU figure was taken; BM_WebRtcLatency checks for it.
        return -1;
    }
    std::vector<std::unique_ptr<Viewer>> viewers;
    for (int i = 0; i < subscribers; ++i)
        viewers.push_back(makeViewer(i, width, height));
    // The wait runs the event loop, which lets the viewers' handlers set their flags in the
    // meantime.
    const bool allAnnounced = QTest::qWaitFor(
        [&] {
            return std::all_of(viewers.begin(), viewers.end(), [](const auto &v) { return v->announced; });
        },
        20000);
    for (auto &v : viewers)
        v->camlet->startSubscribeVideo(kTeacherUid);
    // If some viewer saw no announcement, the second wait is skipped and the case fails without
    // another 20 seconds.
    const bool allPlaying = allAnnounced
        && QTest::qWaitFor(
                                [&] {
                                    return std::all_of(viewers.begin(), viewers.end(),
                                                       [](const auto &v) { return v->playing; });
                                },
                                20000);
    double cpu = -1;
    quint64 dropped = 0, shown = 0;
    std::vector<double> latencies;
    for (auto _ : state) {
        if (!allPlaying) {
            state.SkipWithError("subscribers do not play");
            break;
        }
        // A second to settle, so that the start of playback does not count.
        QTest::qWait(1000);
        std::vector<camlet::gst::StatsSnapshot> before;
        for (auto &v : viewers) {
            v->measuring = true;
            // The engine's counters run on from its start, so the window's share is the difference
            // between two snapshots.
            before.push_back(v->engine->stats());
        }
        const double cpuBefore = processCpuSeconds(lab().janusPid());
        QTest::qWait(kMeasureMs);
        // CPU seconds over wall seconds, where 100 % is one full core: 0.4 s of CPU in the 5 s
        // window gives 8 %.
        cpu = (processCpuSeconds(lab().janusPid()) - cpuBefore) * 100.0 / (kMeasureMs / 1000.0);
        for (size_t i = 0; i < viewers.size(); ++i) {
            viewers[i]->measuring = false;
            const camlet::gst::StatsSnapshot after = viewers[i]->engine->stats();
            dropped += after.framesDropped - before[i].framesDropped;
            shown += after.framesShown - before[i].framesShown;
            // The samples of all viewers are pooled, so the percentiles are over frames and not
            // averages of each viewer's percentile.
            latencies.insert(latencies.end(), viewers[i]->latenciesMs.begin(), viewers[i]->latenciesMs.end());
        }
    }
    // percentileOf needs at least one value; without any, the case leaves no summary line.
    if (latencies.empty())
        return cpu;
    state.counters["p50_ms"] = percentileOf(latencies, 0.5);
    state.counters["p95_ms"] = percentileOf(latencies, 0.95);
    state.counters["sfu_cpu_pct"] = cpu;
    char line[200];
    std::snprintf(line, sizeof line,
                  "latency %dx%d x%d webrtc: p50 %.1f ms, p95 %.1f ms, sfu cpu %.1f %%, dropped %llu of %llu",
                  width, height, subscribers, percentileOf(latencies, 0.5), percentileOf(latencies, 0.95),
                  cpu, static_cast<unsigned long long>(dropped),
                  static_cast<unsigned long long>(dropped + shown));
    resultLines().push_back(line);
    return cpu;
}

void BM_WebRtcLatency(benchmark::State &state)
{
    if (!lab().ok()) {
        state.SkipWithError(lab().error().toStdString().c_str());
        return;
    }
    const int width = static_cast<int>(state.range(0));
    const int height = static_cast<int>(state.range(1));
    const int subscribers = static_cast<int>(state.range(2));
    const double cpu = measureClass(state, width, height, subscribers);
    // Outlives the call, so that the case with five subscribers can be set against the one with a
    // single subscriber. It works only if that one ran earlier; otherwise it stays -1 and no sfu
    // line is written.
    static double cpuOfOne = -1;
    if (subscribers == 1)
        cpuOfOne = cpu;
    else if (cpuOfOne >= 0 && cpu >= 0) {
        // The difference is spread over the added viewers, which leaves out the cost of taking in
        // the teacher's stream: 6 % for one and 14 % for five give (14 - 6) / 4 = 2 % a viewer.
        char line[200];
        std::snprintf(line, sizeof line,
                      "sfu %dx%d webrtc: %.2f %% of a core per viewer (x1 %.1f %%, x%d %.1f %%)", width,
                      height, (cpu - cpuOfOne) / (subscribers - 1), cpuOfOne, subscribers, cpu);
        resultLines().push_back(line);
    }
}

void BM_WebRtcJoin(benchmark::State &state)
{
    if (!lab().ok()) {
        state.SkipWithError(lab().error().toStdString().c_str());
        return;
    }
    const int width = static_cast<int>(state.range(0));
    const int height = static_cast<int>(state.range(1));
    const int joins = static_cast<int>(state.range(2));
    const int jitterMs = static_cast<int>(state.range(3));
    // One teacher publishes through all the joins; only the viewer is made anew each time.
    std::unique_ptr<Camlet> teacher = startTeacher(width, height);
    if (!teacher) {
        state.SkipWithError("the teacher does not publish");
        return;
    }
    std::vector<double> joinMs;
    for (auto _ : state) {
        for (int i = 0; i < joins; ++i) {
            std::unique_ptr<Viewer> v = makeViewer(i, width, height, WebRtcLab::kWebSocket, jitterMs);
            // A viewer that times out here or below adds no sample, so the number of joins in the
            // summary can be lower than the number asked for.
            if (!QTest::qWaitFor([&] { return v->announced; }, 20000))
                continue;
            // Start-up is done: the engine has found the stream.
            QTest::qWait(300);
            QElapsedTimer timer;
            timer.start();
            // The clock starts just before this call, so making the viewer and waiting for the
            // announcement are not part of the join time.
            v->camlet->startSubscribeVideo(kTeacherUid);
            if (QTest::qWaitFor([&] { return v->playing; }, 20000))
                joinMs.push_back(timer.nsecsElapsed() / 1e6);
        }
    }
    if (joinMs.empty())
        return;
    char line[200];
    // With 8 joins the median is the lower middle one, index 3 of the sorted times, and p 1.0
    // picks the slowest.
    std::snprintf(line, sizeof line,
                  "join %dx%d jitter %d ms webrtc: median %.0f ms, max %.0f ms over %zu joins", width, height,
                  jitterMs, percentileOf(joinMs, 0.5), percentileOf(joinMs, 1.0), joinMs.size());
    resultLines().push_back(line);
}

// One student on the origin and one on an edge fed by it, at once.
void BM_WebRtcEdge(benchmark::State &state)
{
    // The edge is started only if the lab itself is up.
    if (!lab().ok() || !lab().startEdge()) {
        state.SkipWithError("no lab or no edge");
        return;
    }
    const int width = static_cast<int>(state.range(0));
    const int height = static_cast<int>(state.range(1));
    std::unique_ptr<Camlet> teacher = startTeacher(width, height);
    QByteArray output;
    // Forwarding comes after startTeacher has returned, so the teacher is already publishing by
    // then.
    if (!teacher || !lab().forwardToEdge(kTeacherUid, &output)) {
        state.SkipWithError("the teacher does not publish to the edge");
        return;
    }
    // The first viewer connects to the origin and the second to the edge; apart from uid and token
    // their settings are the same, so their latencies can be compared.
    std::unique_ptr<Viewer> viewers[]
        = {makeViewer(0, width, height), makeViewer(1, width, height, WebRtcLab::kEdgeWebSocket)};
    const bool announced
        = QTest::qWaitFor([&] { return viewers[0]->announced && viewers[1]->announced; }, 20000);
    for (auto &v : viewers)
        v->camlet->startSubscribeVideo(kTeacherUid);
    const bool playing
        = announced && QTest::qWaitFor([&] { return viewers[0]->playing && viewers[1]->playing; }, 20000);
    for (auto _ : state) {
        if (!playing) {
            state.SkipWithError("the students do not play");
            return;
        }
        QTest::qWait(1000);
        for (auto &v : viewers)
            v->measuring = true;
        // Both viewers are measured over the same window, so a passing load on the machine touches
        // both.
        QTest::qWait(kMeasureMs);
        for (auto &v : viewers)
            v->measuring = false;
    }
    // The comparison needs both sides; if either has no sample, no line is written.
    if (viewers[0]->latenciesMs.empty() || viewers[1]->latenciesMs.empty())
        return;
    char line[200];
    std::snprintf(
        line, sizeof line, "edge %dx%d webrtc: origin p50 %.1f ms, edge p50 %.1f ms, p95 %.1f and %.1f ms",
        width, height, percentileOf(viewers[0]->latenciesMs, 0.5), percentileOf(viewers[1]->latenciesMs, 0.5),
        percentileOf(viewers[0]->latenciesMs, 0.95), percentileOf(viewers[1]->latenciesMs, 0.95));
    resultLines().push_back(line);
}

// Random loss of UDP packets into and out of the SFU, one subscriber.
void BM_WebRtcLoss(benchmark::State &state)
{
    if (!lab().ok()) {
        state.SkipWithError(lab().error().toStdString().c_str());
        return;
    }
    const int width = static_cast<int>(state.range(0));
    const int height = static_cast<int>(state.range(1));
    const int lossIn = static_cast<int>(state.range(2));
    const int lossOut = static_cast<int>(state.range(3));
    const int jitterMs = static_cast<int>(state.range(4));
    std::unique_ptr<Camlet> teacher = startTeacher(width, height);
    std::unique_ptr<Viewer> v = makeViewer(0, width, height, WebRtcLab::kWebSocket, jitterMs);
    // Without a teacher the wait is skipped, and the loop below reports the failure.
    const bool announced = teacher && QTest::qWaitFor([&] { return v->announced; }, 20000);
    v->camlet->startSubscribeVideo(kTeacherUid);
    const bool playing = announced && QTest::qWaitFor([&] { return v->playing; }, 20000);
    for (auto _ : state) {
        // The loss is switched on only once the student plays, so joining is not disturbed by it.
        if (!playing || !lab().setLoss(lossIn, lossOut)) {
            state.SkipWithError("the student does not play, or no loss");
            return;
        }
        // The loss acts for a second before counting begins.
        QTest::qWait(1000);
        v->measuring = true;
        QTest::qWait(kMeasureMs);
        v->measuring = false;
        // Goes to stderr, apart from the summary lines on stdout, and is read before the loss is
        // taken off.
        std::fprintf(stderr, "loss %d/%d %% jitter %d ms, the SFU's loss repair:\n%s", lossIn, lossOut,
                     jitterMs, lab().mediaReport().constData());
        // The lab is shared, so loss left on would spoil the cases that follow.
        lab().setLoss(0, 0);
    }
    // Damaged frames count here as well: 140 frames seen in 5 s are 28 fps, and if 133 of them
    // have a readable stamp, 95 % are intact.
    const double fps = static_cast<double>(v->seen) / (kMeasureMs / 1000.0);
    const double intact
        = v->seen ? 100.0 * static_cast<double>(v->latenciesMs.size()) / static_cast<double>(v->seen) : 0;
    char line[200];
    // Unlike the other cases this one writes its line even when no frame was seen, with zeros for
    // the percentiles, which percentileOf could not work out from an empty list.
    std::snprintf(
        line, sizeof line,
        "loss %d/%d %% jitter %d ms %dx%d webrtc: %.1f fps, intact %.1f %%, p50 %.1f ms, p95 %.1f ms", lossIn,
        lossOut, jitterMs, width, height, fps, intact,
        v->latenciesMs.empty() ? 0 : percentileOf(v->latenciesMs, 0.5),
        v->latenciesMs.empty() ? 0 : percentileOf(v->latenciesMs, 0.95));
    resultLines().push_back(line);
}

// First, so that no teacher of an earlier case is still leaving the room when this one joins.
BENCHMARK(BM_WebRtcJoin)
    ->ArgNames({"width", "height", "joins", "jitter"})
    ->Args({1280, 720, 8, 10})
    ->Args({1280, 720, 8, 80})
    ->Args({1280, 720, 8, 200})
    ->Args({1280, 720, 8, 400})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
// The case with one subscriber must stay first, as the next one needs its CPU figure. A single
// iteration is enough, since the body does its own waiting and averaging.
BENCHMARK(BM_WebRtcLatency)
    ->ArgNames({"width", "height", "subscribers"})
    ->Args({1280, 720, 1})
    ->Args({1280, 720, 5})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
// The product gives 2 * 2 * 5 = 20 cases, each with at least 6 seconds of settling and measuring.
BENCHMARK(BM_WebRtcLoss)
    ->ArgNames({"width", "height", "in", "out", "jitter"})
    ->ArgsProduct({{1280}, {720}, {0, 5}, {0, 5}, {10, 50, 80, 200, 400}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WebRtcEdge)
    ->ArgNames({"width", "height"})
    ->Args({1280, 720})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    // Must exist before the benchmarks run, because their waits and signal handlers depend on Qt's
    // event processing.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (const std::string &line : resultLines())
        std::printf("%s\n", line.c_str());
    return 0;
}
