#include "gstengine.h"

#include "busrouter.h"
#include "capturepipeline.h"
#include "devicemonitor.h"
#include "enginelog.h"
#include "framedelivery.h"
#include "mainloop.h"
#include "rtmpprobe.h"
#include "rtmppublisher.h"
#include "rtspserver.h"
#include "streamwatcher.h"
#include "subscriber.h"

#include <QElapsedTimer>

#include <mutex>
#include <optional>

namespace camlet::gst {

namespace {

constexpr unsigned int kStatsIntervalMs = 10'000;

// Every element the engine's pipelines build from in this mode.
ElementList requiredElements(bool pushMode)
{
    ElementList required;
    auto append = [&required](const ElementList &list) {
        required.insert(required.end(), list.begin(), list.end());
    };
    append(CapturePipeline::elements());
    append(Subscriber::elements(pushMode));
    if (pushMode) {
        append(RtmpPublisher::elements());
        append(rtmpProbeElements());
    } else {
        append(RtspServer::elements());
    }
    return required;
}

} // namespace

class GstEngine::Private
{
public:
    explicit Private(EngineSettings s)
        : settings(std::move(s))
        , delivery(std::make_unique<FrameDelivery>(stats))
    { }

    // Everything below runs on the loop thread.
    void openCamera(CameraSource camera);
    void cameraFailed(quint64 camera, bool afterFirstFrame);
    void startPublishing();
    void startPushing();
    void pushFailed();
    bool pushMode() const { return settings.publishMode == EngineSettings::PublishMode::Push; }
    void stopPublishing();
    void subscribe(quint32 uid);
    void endSubscription();
    void streamLooked(std::optional<quint32> uid, quint64 look);
    void logStats();

    void report(std::function<void(EngineSink *)> r) { delivery->post(std::move(r)); }

    EngineSettings settings;
    EngineStats stats;
    std::unique_ptr<FrameDelivery> delivery;
    std::unique_ptr<MainLoopThread> loop;
    std::unique_ptr<BusRouter> router;
    DeviceMonitor devices;
    std::atomic<bool> inited {false};
    std::atomic<bool> publishing {false};
    std::atomic<unsigned int> bitrateKbps {EncoderSettings().bitrateKbps};

    std::unique_ptr<CapturePipeline> capture;
    // Counts the cameras opened, so that a failure reported late is not taken for the next one's.
    quint64 cameraOpened = 0;
    std::mutex serverMutex;
    std::unique_ptr<RtspServer> server;
    std::unique_ptr<RtmpPublisher> pusher;
    // While a push-mode subscription plays, its stream stands for the watcher's look.
    std::atomic<bool> pullPlaying {false};
    std::atomic<quint32> pullUid {0};
    std::atomic<bool> closing {false};
    std::unique_ptr<Subscriber> subscriber;
    quint32 subscribedUid = 0;
    // Counts the subscriptions made, so that a late report of one is not taken for the next one's.
    quint64 subscriptionsMade = 0;
    std::unique_ptr<StreamWatcher> watcher;
    bool streamSeen = false;
    // Looks that began before a stream broke off may still have seen it: they are not news.
    quint64 firstFreshLook = 0;
    quint32 streamUid = 0;
    Handle<GSource> statsTimer;
    StatsSnapshot lastStats;
    QElapsedTimer sinceStats;
};

void GstEngine::Private::openCamera(CameraSource camera)
{
    capture.reset();
    CaptureOptions options;
    options.maxWidth = settings.captureMaxWidth;
    options.maxHeight = settings.captureMaxHeight;
    options.maxFps = settings.captureMaxFps;
    options.bitrateKbps = bitrateKbps;
    CapturePipeline::Callbacks callbacks;
    callbacks.firstFrame = [this] {
        report([](EngineSink *sink) { sink->cameraStatus(CameraStatus::Opened); });
    };
    callbacks.preview = [this](GstSample *sample) {
        delivery->offer(settings.userId, sample);
    };
    callbacks.encoded = [this](GstSample *sample) {
        std::lock_guard<std::mutex> lock(serverMutex);
        if (!server && !pusher)
            return;
        // Counted when it went out to someone: a server with no viewer sends nothing.
        if (server && !server->push(sample))
            return;
        if (!server)
            pusher->push(sample);
        ++stats.framesSent;
        stats.bytes += gst_buffer_get_size(gst_sample_get_buffer(sample));
    };
    const quint64 opened = ++cameraOpened;
    callbacks.failed = [this, opened](bool afterFirstFrame) {
        loop->post([this, opened, afterFirstFrame] { cameraFailed(opened, afterFirstFrame); });
    };
    const QString name = camera.name;
    capture = std::make_unique<CapturePipeline>(camera, options, *router, std::move(callbacks));
    if (!capture->start()) {
        engineLog("camera \"%s\" cannot be opened", qUtf8Printable(name));
        cameraFailed(opened, false);
        return;
    }
    engineLog("camera \"%s\" opening", qUtf8Printable(name));
    if (publishing)
        capture->setEncoding(true);
}

void GstEngine::Private::cameraFailed(quint64 camera, bool afterFirstFrame)
{
    if (!capture || camera != cameraOpened)
        return;
    capture.reset();
    delivery->forget(settings.userId);
    const CameraStatus status = afterFirstFrame ? CameraStatus::Closed : CameraStatus::OpenFailed;
    report([status](EngineSink *sink) { sink->cameraStatus(status); });
}

void GstEngine::Private::startPublishing()
{
    report([](EngineSink *sink) { sink->publishStatus(PublishStatus::Starting); });
    auto fail = [this](const char *why) {
        engineLog("publishing fails: %s", why);
        publishing = false;
        report([](EngineSink *sink) { sink->publishStatus(PublishStatus::Failed); });
    };
    if (!capture)
        return fail("no camera is open");
    if (pushMode()) {
        if (!settings.pushLocation)
            return fail("the push mode needs a server to push to (CAMLET_PUSH_URL)");
        return startPushing();
    }
    if (!settings.stream.isLoopback() && !settings.hasCredentials())
        return fail("serving beyond loopback needs credentials (CAMLET_RTSP_USER, CAMLET_RTSP_PASSWORD)");
    RtspServer::Options options;
    options.address = settings.stream;
    options.uid = settings.userId;
    options.user = settings.rtspUser;
    options.password = settings.rtspPassword;
    options.viewerLimit = settings.viewerLimit;
    auto created = std::make_unique<RtspServer>(*loop, options, [this] {
        if (capture)
            capture->requestKeyFrame();
    });
    if (!created->start())
        return fail("the RTSP server cannot start");
    {
        std::lock_guard<std::mutex> lock(serverMutex);
        server = std::move(created);
    }
    capture->setEncoding(true);
    report([](EngineSink *sink) { sink->publishStatus(PublishStatus::Started); });
}

void GstEngine::Private::startPushing()
{
    RtmpPublisher::Options options;
    options.location = *settings.pushLocation;
    options.key = settings.publishKey;
    options.uid = settings.userId;
    RtmpPublisher::Callbacks callbacks;
    callbacks.published = [this] {
        engineLog("publishing to %s", qUtf8Printable(settings.pushLocation->url()));
        report([](EngineSink *sink) { sink->publishStatus(PublishStatus::Started); });
    };
    callbacks.failed = [this] {
        loop->post([this] { pushFailed(); });
    };
    auto created = std::make_unique<RtmpPublisher>(options, *router, std::move(callbacks));
    if (!created->start()) {
        engineLog("publishing fails: the push pipeline cannot start");
        publishing = false;
        report([](EngineSink *sink) { sink->publishStatus(PublishStatus::Failed); });
        return;
    }
    {
        std::lock_guard<std::mutex> lock(serverMutex);
        pusher = std::move(created);
    }
    capture->setEncoding(true);
}

void GstEngine::Private::pushFailed()
{
    std::unique_ptr<RtmpPublisher> failed;
    {
        std::lock_guard<std::mutex> lock(serverMutex);
        failed = std::move(pusher);
    }
    if (!failed)
        return;
    if (capture)
        capture->setEncoding(false);
    failed.reset();
    publishing = false;
    engineLog("publishing fails: the server at %s refused the stream or dropped it",
              qUtf8Printable(settings.pushLocation->url()));
    report([](EngineSink *sink) { sink->publishStatus(PublishStatus::Failed); });
}

void GstEngine::Private::stopPublishing()
{
    report([](EngineSink *sink) { sink->publishStatus(PublishStatus::Stopping); });
    std::unique_ptr<RtspServer> stopping;
    std::unique_ptr<RtmpPublisher> stoppingPush;
    {
        std::lock_guard<std::mutex> lock(serverMutex);
        stopping = std::move(server);
        stoppingPush = std::move(pusher);
    }
    if (capture)
        capture->setEncoding(false);
    stopping.reset();
    stoppingPush.reset();
    engineLog("publishing stopped");
}

void GstEngine::Private::subscribe(quint32 uid)
{
    if (subscriber && subscribedUid == uid)
        return;
    endSubscription();
    report([uid](EngineSink *sink) { sink->subscribeStatus(SubscribeStatus::Loading, uid); });
    Subscriber::Options options;
    options.address = settings.stream;
    options.user = settings.rtspUser;
    options.password = settings.rtspPassword;
    options.jitterMs = settings.jitterMs;
    if (pushMode()) {
        if (!settings.pullLocation) {
            engineLog("subscribing fails: the push mode needs a location to play (CAMLET_PULL_URL)");
            report([uid](EngineSink *sink) { sink->subscribeStatus(SubscribeStatus::Failed, uid); });
            return;
        }
        options.pull = settings.pullLocation;
        options.playKey = settings.playKey;
    }
    auto playing = std::make_shared<std::atomic<bool>>(false);
    const quint64 made = ++subscriptionsMade;
    Subscriber::Callbacks callbacks;
    callbacks.frame = [this, uid, playing](GstSample *sample) {
        if (!playing->exchange(true)) {
            pullUid = uid;
            pullPlaying = true;
            report([uid](EngineSink *sink) { sink->subscribeStatus(SubscribeStatus::Playing, uid); });
        }
        delivery->offer(uid, sample);
    };
    callbacks.received = [this](quint64 bytes) {
        stats.bytes += bytes;
    };
    callbacks.failed = [this, uid, made](unsigned int rtspStatus, bool afterFirstFrame) {
        loop->post([this, uid, made, rtspStatus, afterFirstFrame] {
            if (!subscriber || subscriptionsMade != made)
                return;
            endSubscription();
            if (afterFirstFrame) {
                // The stream broke off: the watcher tells whether it is gone (301) or back (300).
                firstFreshLook = watcher->lookNow();
                return;
            }
            const SubscribeStatus status = rtspStatus == GST_RTSP_STS_NOT_ENOUGH_BANDWIDTH
                ? SubscribeStatus::Queued
                : SubscribeStatus::Failed;
            engineLog("subscribing to %u fails (RTSP status %u)", uid, rtspStatus);
            report([status, uid](EngineSink *sink) { sink->subscribeStatus(status, uid); });
        });
    };
    callbacks.ended = [this, made] {
        loop->post([this, made] {
            if (!subscriber || subscriptionsMade != made)
                return;
            endSubscription();
            firstFreshLook = watcher->lookNow();
        });
    };
    subscriber = std::make_unique<Subscriber>(options, *router, std::move(callbacks));
    subscribedUid = uid;
    if (!subscriber->start()) {
        endSubscription();
        report([uid](EngineSink *sink) { sink->subscribeStatus(SubscribeStatus::Failed, uid); });
    }
}

void GstEngine::Private::endSubscription()
{
    if (!subscriber)
        return;
    subscriber.reset();
    // Only now: a first frame arriving while the subscriber stopped would set it again.
    pullPlaying = false;
    delivery->forget(subscribedUid);
}

void GstEngine::Private::streamLooked(std::optional<quint32> uid, quint64 look)
{
    if (look < firstFreshLook)
        return;
    // A publishing engine sees its own stream; that is not one to subscribe to.
    if (publishing)
        return;
    if (uid) {
        streamSeen = true;
        streamUid = *uid;
        if (!subscriber)
            report([u = *uid](EngineSink *sink) { sink->streamStatus(StreamStatus::Available, u); });
        return;
    }
    if (!streamSeen)
        return;
    streamSeen = false;
    endSubscription();
    report([u = streamUid](EngineSink *sink) { sink->streamStatus(StreamStatus::Ended, u); });
}

void GstEngine::Private::logStats()
{
    const StatsSnapshot now = stats.snapshot();
    const std::string line = EngineStats::line(now, lastStats, sinceStats.restart() / 1000.0);
    lastStats = now;
    if (!line.empty())
        engineLog("%s", line.c_str());
}

GstEngine::GstEngine(EngineSettings settings)
    : d(std::make_unique<Private>(std::move(settings)))
{
    d->loop = std::make_unique<MainLoopThread>();
    d->router = std::make_unique<BusRouter>(*d->loop);
    d->sinceStats.start();
    d->statsTimer = d->loop->addTimer(kStatsIntervalMs, [this] { d->logStats(); });
    StreamWatcher::Options options;
    options.address = d->settings.stream;
    options.user = d->settings.rtspUser;
    options.password = d->settings.rtspPassword;
    for (const QString &secret : {d->settings.rtspPassword, d->settings.publishKey, d->settings.playKey})
        addEngineLogSecret(secret);
    if (d->pushMode()) {
        std::optional<RtmpProbeOptions> probe;
        if (d->settings.pullLocation)
            probe = RtmpProbeOptions {*d->settings.pullLocation, d->settings.playKey, 2500, &d->closing};
        else
            engineLog("the push mode needs a location to play (CAMLET_PULL_URL); no stream will be found");
        options.look = [this, probe](bool *refused) -> std::optional<quint32> {
            if (d->pullPlaying)
                return d->pullUid.load();
            return probe ? probeRtmpStream(*probe, refused) : std::nullopt;
        };
    }
    // A publishing engine would only find its own stream, and make its server build a media
    // for every look.
    options.active = [this] {
        return !d->publishing;
    };
    d->watcher = std::make_unique<StreamWatcher>(options, [this](std::optional<quint32> uid, quint64 look) {
        d->loop->post([this, uid, look] { d->streamLooked(uid, look); });
    });
}

GstEngine::~GstEngine()
{
    d->closing = true;
    d->watcher.reset();
    d->loop->invoke([this] {
        d->subscriber.reset();
        d->capture.reset();
        std::unique_ptr<RtspServer> stopping;
        std::unique_ptr<RtmpPublisher> stoppingPush;
        {
            std::lock_guard<std::mutex> lock(d->serverMutex);
            stopping = std::move(d->server);
            stoppingPush = std::move(d->pusher);
        }
        stopping.reset();
        stoppingPush.reset();
        g_source_destroy(d->statsTimer.get());
    });
    d->statsTimer.reset();
    d->router.reset();
    d->loop.reset();
    d->delivery.reset();
}

void GstEngine::attach(EngineSink *sink)
{
    d->delivery->setSink(sink);
}

bool GstEngine::initVideo(const QString &)
{
    if (d->inited)
        return true;
    if (!ensureGstreamer())
        return false;
    if (const char *missing = missingElement(requiredElements(d->pushMode()))) {
        engineLog("GStreamer element %s is missing; run tools/install-deps.sh", missing);
        return false;
    }
    d->inited = true;
    return true;
}

bool GstEngine::isInited() const
{
    return d->inited;
}

void GstEngine::setConfig(const EngineConfig &config)
{
    const unsigned int kbps = EncoderSettings::fromConfig(config).bitrateKbps;
    d->bitrateKbps = kbps;
    d->loop->post([this, kbps] {
        if (d->capture)
            d->capture->setBitrate(kbps);
    });
}

int GstEngine::getCameraList(QStringList &names)
{
    names = d->devices.names();
    return static_cast<int>(names.size());
}

void GstEngine::setCameraIndex(int index)
{
    std::vector<CameraSource> cameras = d->devices.cameras();
    if (index < 0 || static_cast<size_t>(index) >= cameras.size()) {
        engineLog("no camera at index %d", index);
        d->report([](EngineSink *sink) { sink->cameraStatus(CameraStatus::OpenFailed); });
        return;
    }
    d->loop->post([this, camera = cameras[static_cast<size_t>(index)]] { d->openCamera(camera); });
}

bool GstEngine::isPublishing() const
{
    return d->publishing;
}

void GstEngine::startVideoPublish()
{
    if (d->publishing.exchange(true))
        return;
    d->loop->post([this] { d->startPublishing(); });
}

void GstEngine::stopVideoPublish()
{
    if (!d->publishing.exchange(false))
        return;
    d->loop->post([this] { d->stopPublishing(); });
}

void GstEngine::startSubscribeVideo(unsigned int uid)
{
    d->loop->post([this, uid] { d->subscribe(uid); });
}

void GstEngine::resetFrameSize(unsigned int uid, int width, int height)
{
    d->delivery->setTargetSize(uid, width, height);
}

StatsSnapshot GstEngine::stats() const
{
    return d->stats.snapshot();
}

int GstEngine::viewerCount() const
{
    std::lock_guard<std::mutex> lock(d->serverMutex);
    return d->server ? d->server->viewerCount() : 0;
}

std::unique_ptr<EngineBackend> createDefaultBackend()
{
    EngineSettings settings = EngineSettings::load();
    if (settings.backend == "none")
        return nullptr;
    setEngineLogFile(settings.logFile);
    return std::make_unique<GstEngine>(std::move(settings));
}

} // namespace camlet::gst
