// Capture-to-delivery latency of the GStreamer engine on loopback. A publisher process serves
// the test pattern, whose pixels carry their capture time; subscribers in this process read the
// time back from each frame handed to the GUI thread. One case per size and subscriber count:
//
//   latency 1280x720 x5: p50 A ms, p95 B ms, publisher cpu C %, dropped D of N
//
// The edge cases run the push mode instead: the publisher pushes to an origin nginx and the
// subscribers play from an edge nginx that pulls from it (both on loopback ports):
//
//   latency 1280x720 x5 edge: p50 A ms, p95 B ms, publisher cpu C %, dropped D of N
//
// bench_latency --publish <port> <width> <height> and --push <url> <key> <width> <height> are
// the publisher process itself.
#include "camlet.h"
#include "devicemonitor.h"
#include "gstengine.h"
#include "loopbackport.h"
#include "nginxrelay.h"
#include "processcpu.h"
#include "testpattern.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTest>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

using camlet::testing::freeLoopbackPort;
using camlet::testing::processCpuSeconds;

namespace {

constexpr int kFps = 30;
constexpr int kMeasureMs = 5000;
constexpr quint32 kTeacherUid = 7;
const QString kClass = QStringLiteral("bench");
const QString kPublishKey = QStringLiteral("bench-publish");
const QString kPlayKey = QStringLiteral("bench-play");

std::vector<std::string> &resultLines()
{
    static std::vector<std::string> lines;
    return lines;
}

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
    camlet::gst::EngineSettings settings = settingsFor(freeLoopbackPort(), uid, width, height);
    settings.publishMode = camlet::gst::EngineSettings::PublishMode::Push;
    settings.pushLocation = camlet::gst::parseRtmpLocation(pushUrl);
    settings.pullLocation = camlet::gst::parseRtmpLocation(pullUrl);
    settings.publishKey = kPublishKey;
    settings.playKey = kPlayKey;
    return settings;
}

int runPublisher(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const bool push = std::string(argv[1]) == "--push";
    if (argc < (push ? 6 : 5))
        return 2;
    camlet::gst::EngineSettings settings;
    if (push) {
        settings = pushSettingsFor(QString::fromUtf8(argv[2]), QString(), kTeacherUid,
                                   QByteArray(argv[4]).toInt(), QByteArray(argv[5]).toInt());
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
    publisher.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    const QStringList size = {QString::number(width), QString::number(height)};
    publisher.start(QCoreApplication::applicationFilePath(),
                    throughEdge ? QStringList {"--push", relay->pushUrl(kClass), kPublishKey} + size
                                : QStringList {"--publish", QString::number(port)} + size);
    if (!publisher.waitForStarted()) {
        state.SkipWithError("publisher does not start");
        return;
    }

    struct Viewer
    {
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
        viewer->engine = engine.get();
        viewer->camlet = std::make_unique<Camlet>(nullptr, 0x200004B, std::move(engine));
        Viewer *v = viewer.get();
        QObject::connect(v->camlet.get(), &Camlet::sigStreamStatus, v->camlet.get(),
                         [v](camlet::StreamStatus status, quint32 uid) {
                             if (status == camlet::StreamStatus::Available)
                                 v->camlet->startSubscribeVideo(uid);
                         });
        QObject::connect(v->camlet.get(), &Camlet::sigVideoData, v->camlet.get(),
                         [v](const unsigned char *data, quint32, const void *bm, quint32) {
                             v->playing = true;
                             if (!v->measuring)
                                 return;
                             camlet::BitmapInfoHeader header;
                             std::memcpy(&header, bm, sizeof header);
                             ++v->frames;
                             const std::optional<quint32> stamp = camlet::gst::readCaptureStamp(
                                 data, header.biWidth * 4, header.biWidth, std::abs(header.biHeight));
                             if (stamp)
                                 v->latenciesMs.push_back(
                                     camlet::gst::stampAgeUs(*stamp, camlet::gst::stampClockUs()) / 1000.0);
                         });
        viewers.push_back(std::move(viewer));
    }
    const bool allPlaying = QTest::qWaitFor(
        [&] { return std::all_of(viewers.begin(), viewers.end(), [](const auto &v) { return v->playing; }); },
        20000);

    double cpu = 0;
    quint64 dropped = 0, shown = 0;
    std::vector<double> latencies;
    for (auto _ : state) {
        if (!allPlaying) {
            state.SkipWithError("subscribers do not play");
            break;
        }
        // A second to settle, then the measured window.
        QTest::qWait(1000);
        std::vector<camlet::gst::StatsSnapshot> before;
        for (auto &v : viewers) {
            v->measuring = true;
            before.push_back(v->engine->stats());
        }
        const double cpuBefore = processCpuSeconds(publisher.processId());
        QTest::qWait(kMeasureMs);
        cpu = (processCpuSeconds(publisher.processId()) - cpuBefore) * 100.0 / (kMeasureMs / 1000.0);
        for (size_t i = 0; i < viewers.size(); ++i) {
            viewers[i]->measuring = false;
            const camlet::gst::StatsSnapshot after = viewers[i]->engine->stats();
            dropped += after.framesDropped - before[i].framesDropped;
            shown += after.framesShown - before[i].framesShown;
            latencies.insert(latencies.end(), viewers[i]->latenciesMs.begin(), viewers[i]->latenciesMs.end());
        }
    }
    viewers.clear();
    publisher.terminate();
    if (!publisher.waitForFinished(5000))
        publisher.kill();
    publisher.waitForFinished();
    if (latencies.empty())
        return;

    std::sort(latencies.begin(), latencies.end());
    auto percentile = [&](double p) {
        return latencies[static_cast<size_t>(p * static_cast<double>(latencies.size() - 1))];
    };
    state.counters["p50_ms"] = percentile(0.5);
    state.counters["p95_ms"] = percentile(0.95);
    state.counters["publisher_cpu_pct"] = cpu;
    state.counters["dropped"] = static_cast<double>(dropped);
    char line[200];
    std::snprintf(
        line, sizeof line,
        "latency %dx%d x%d%s: p50 %.1f ms, p95 %.1f ms, publisher cpu %.0f %%, dropped %llu of %llu", width,
        height, subscribers, throughEdge ? " edge" : "", percentile(0.5), percentile(0.95), cpu,
        static_cast<unsigned long long>(dropped), static_cast<unsigned long long>(dropped + shown));
    resultLines().push_back(line);
}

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
    if (argc > 1 && (std::string(argv[1]) == "--publish" || std::string(argv[1]) == "--push"))
        return runPublisher(argc, argv);
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (const std::string &line : resultLines())
        std::printf("%s\n", line.c_str());
    return 0;
}
