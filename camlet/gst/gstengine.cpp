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
#include "webrtcpeer.h"
#include "webrtcpublisher.h"
#include "webrtcsignalling.h"
#include "webrtcsubscriber.h"

#include <QElapsedTimer>

#include <gst/gst.h>

#include <algorithm>
#include <future>
#include <mutex>
#include <optional>

namespace camlet::gst {

namespace {

constexpr unsigned int kStatsIntervalMs = 10'000;
// A playing subscription that has had no video for this long has lost its stream. Over RTSP:
// longer than the outages a home link recovers from by itself, where the same subscription then
// plays on live. Over RTMP a link back after an outage first delivers the seconds of video its
// TCP connection held back: the subscription ends sooner, the student sees 301 within a few
// seconds, and a new one starts at the live key frame.
constexpr qint64 kSilenceMs = 5000;
constexpr qint64 kPushSilenceMs = 2000;
// How often a playing subscription's silence is checked, and a lost push-mode one tried again.
constexpr unsigned int kLivenessCheckMs = 250;
// In the push mode a subscription lost to silence is tried again at once and again, quietly,
// beside the stream check: the first try after the link is back plays from the next key frame,
// instead of the check's own wait for one followed by the new subscription's wait for the next.
// Each try gives a connection this long: a lost connection request is sent again only after 1 s.
constexpr unsigned int kRejoinConnectS = 1;
constexpr qint64 kRejoinPauseMs = 500;
// A try that connected but has shown nothing for this long (its link died after the connection,
// or the server holds it) is given up for a new one: a connection and a key frame take far less.
constexpr qint64 kRejoinTryMs = 4000;
// With the transport on auto, how long the first subscription waits for UDP before it takes
// TCP; at 30 frames a second a working UDP path delivers within a few frame times.
constexpr unsigned int kAutoUdpTimeoutMs = 1000;
// The teacher's waits before joining the SFU again in the webrtc mode, and before publishing to
// the server again in the push mode.
constexpr unsigned int kRejoinFirstMs = 500;
constexpr unsigned int kRejoinMostMs = 4000;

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
    void pushFailed(bool refused);
    void published();
    void publishAgainLater(bool refused, const char *how);
    void cancelRepublish();
    bool pushMode() const { return settings.publishMode == EngineSettings::PublishMode::Push; }
    bool webrtcMode() const { return settings.publishMode == EngineSettings::PublishMode::Webrtc; }
    WebRtcRoom webrtcRoom() const;
    void startWebrtcPublishing();
    void webrtcPublishFailed(bool refused);
    void subscribeWebrtc(quint32 uid);
    // The publishers in the room, or nothing when the SFU did not answer.
    using RoomList = std::promise<std::optional<std::vector<quint32>>>;
    // The stream watcher's look in the webrtc mode (its own thread): the room's publisher.
    std::optional<quint32> lookInRoom();
    void listRoom(std::shared_ptr<RoomList> answer);
    bool subscribed() const { return subscriber || webrtcSubscriber; }
    // The RTSP mode with a stream address that was given but refused: nothing to serve or watch.
    bool noStreamAddress() const
    {
        return settings.publishMode == EngineSettings::PublishMode::Rtsp && settings.streamRefused;
    }
    void stopPublishing();
    void subscribe(quint32 uid);
    void endSubscription();
    void streamLooked(std::optional<quint32> uid, quint64 look);
    void checkSubscriptionAlive();
    void subscriptionLost();
    void startRejoining();
    void rejoined(quint64 made);
    void rejoinFailed(quint64 made);
    void stopRejoining();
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
    // After the push connection, or the SFU connection, ICE or the SFU itself failed, the
    // teacher publishes again: first after kRejoinFirstMs, each wait twice the last up to
    // kRejoinMostMs, back to the first once it publishes. A refusal (a publish key, a token, the
    // room) ends it, unless it published before: a restarted server refuses until its keys or
    // its room are given back.
    Handle<GSource> republishTimer;
    unsigned int republishMs = 0;
    bool republished = false;
    // The webrtc mode: signalling and webrtcbin's callbacks on a loop thread of their own; the
    // publisher, the subscriber and the room's watch link live there.
    std::unique_ptr<MainLoopThread> signalling;
    std::unique_ptr<WebRtcPublisher> webrtcPublisher;
    std::unique_ptr<WebRtcSubscriber> webrtcSubscriber;
    std::shared_ptr<JanusLink> watchLink;
    quint64 watchHandle = 0;
    bool watchRefusedTold = false;
    std::vector<std::shared_ptr<RoomList>> watchWaiting;
    // While a push-mode subscription plays, its stream stands for the watcher's look.
    std::atomic<bool> pullPlaying {false};
    std::atomic<quint32> pullUid {0};
    std::atomic<bool> closing {false};
    std::unique_ptr<Subscriber> subscriber;
    quint32 subscribedUid = 0;
    // Counts the subscriptions made, so that a late report of one is not taken for the next one's.
    quint64 subscriptionsMade = 0;
    // Auto transport: the stream's UDP packets did not come once, so later subscriptions go
    // straight to TCP instead of waiting for them again.
    bool udpNeverArrived = false;
    Handle<GSource> livenessTimer;
    // The last subscription to this uid was turned away at the viewer limit, and the log said so:
    // the retries that follow until one plays are refused without a word.
    std::optional<quint32> queuedAt;
    std::unique_ptr<StreamWatcher> watcher;
    bool streamSeen = false;
    // Looks that began before a stream broke off may still have seen it: they are not news.
    quint64 firstFreshLook = 0;
    quint32 streamUid = 0;
    // The push mode's tries at a lost subscription (startRejoining): the stream tried, the try
    // under way, and the try that became the subscription.
    std::optional<quint32> rejoinUid;
    std::unique_ptr<Subscriber> rejoining;
    quint64 rejoinMade = 0;
    QElapsedTimer rejoinStarted;
    quint64 rejoinedMade = 0;
    // A stream that came back after 301 waits for the plug-in to ask for it again; its frames
    // are held back until then.
    bool rejoinUnclaimed = false;
    // The plug-in asked for the stream while a try was under way.
    bool rejoinClaimed = false;
    // The stream check told the plug-in of the stream (300 or 301) since the subscription was lost.
    bool rejoinTold = false;
    std::shared_ptr<std::atomic<bool>> rejoinOffering;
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
        if (!server && !pusher && !webrtcPublisher)
            return;
        // Counted when it went out to someone: a server with no viewer sends nothing.
        if (server && !server->push(sample))
            return;
        if (pusher)
            pusher->push(sample);
        else if (webrtcPublisher)
            webrtcPublisher->push(sample);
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
        cancelRepublish();
        return startPushing();
    }
    if (webrtcMode()) {
        cancelRepublish();
        return startWebrtcPublishing();
    }
    if (noStreamAddress())
        return fail("the stream address setting is not a stream address (CAMLET_STREAM_ADDRESS)");
    if (!settings.stream.isLoopback() && !settings.hasCredentials())
        return fail("serving beyond loopback needs credentials (CAMLET_RTSP_USER, CAMLET_RTSP_PASSWORD)");
    RtspServer::Options options;
    options.address = settings.stream;
    options.uid = settings.userId;
    options.user = settings.rtspUser;
    options.password = settings.rtspPassword;
    options.viewerLimit = settings.viewerLimit;
    options.sessionTimeoutS = settings.rtspSessionTimeoutS;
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
        loop->post([this] { published(); });
        report([](EngineSink *sink) { sink->publishStatus(PublishStatus::Started); });
    };
    callbacks.failed = [this](bool refused) {
        loop->post([this, refused] { pushFailed(refused); });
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

void GstEngine::Private::pushFailed(bool refused)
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
    engineLog("publishing fails: the server at %s %s", qUtf8Printable(settings.pushLocation->url()),
              refused ? "refuses the publish key" : "cannot be reached or dropped the stream");
    report([](EngineSink *sink) { sink->publishStatus(PublishStatus::Failed); });
    publishAgainLater(refused, "pushing to the server");
}

void GstEngine::Private::published()
{
    republished = true;
    republishMs = 0;
}

void GstEngine::Private::publishAgainLater(bool refused, const char *how)
{
    if ((refused && !republished) || !publishing || closing) {
        publishing = false;
        republished = false;
        republishMs = 0;
        return;
    }
    republishMs = republishMs == 0 ? kRejoinFirstMs : std::min(republishMs * 2, kRejoinMostMs);
    engineLog("publishing: %s again in %u ms", how, republishMs);
    republishTimer = loop->addTimer(republishMs, [this] {
        cancelRepublish();
        if (!publishing || closing)
            return;
        if (!capture) {
            engineLog("publishing fails: no camera is open");
            publishing = false;
            return;
        }
        report([](EngineSink *sink) { sink->publishStatus(PublishStatus::Starting); });
        if (pushMode())
            startPushing();
        else
            startWebrtcPublishing();
    });
}

void GstEngine::Private::cancelRepublish()
{
    if (republishTimer)
        g_source_destroy(republishTimer.get());
    republishTimer.reset();
}

void GstEngine::Private::stopPublishing()
{
    report([](EngineSink *sink) { sink->publishStatus(PublishStatus::Stopping); });
    cancelRepublish();
    republished = false;
    republishMs = 0;
    std::unique_ptr<RtspServer> stopping;
    std::unique_ptr<RtmpPublisher> stoppingPush;
    std::unique_ptr<WebRtcPublisher> stoppingWebrtc;
    {
        std::lock_guard<std::mutex> lock(serverMutex);
        stopping = std::move(server);
        stoppingPush = std::move(pusher);
        stoppingWebrtc = std::move(webrtcPublisher);
    }
    if (capture)
        capture->setEncoding(false);
    stopping.reset();
    stoppingPush.reset();
    if (stoppingWebrtc)
        signalling->invoke([&stoppingWebrtc] { stoppingWebrtc.reset(); });
    engineLog("publishing stopped");
}

void GstEngine::Private::subscribe(quint32 uid)
{
    if (subscribed() && subscribedUid == uid) {
        // The plug-in asks again for a stream that came back by itself: it plays already.
        if (rejoinUnclaimed) {
            rejoinUnclaimed = false;
            report([uid](EngineSink *sink) { sink->subscribeStatus(SubscribeStatus::Loading, uid); });
            report([uid](EngineSink *sink) { sink->subscribeStatus(SubscribeStatus::Playing, uid); });
            *rejoinOffering = true;
        }
        return;
    }
    if (!subscribed() && rejoining && rejoinUid == uid) {
        // A try at this stream is under way, and may already wait for the key frame a new
        // subscription would wait for: it becomes the subscription.
        rejoinClaimed = true;
        report([uid](EngineSink *sink) { sink->subscribeStatus(SubscribeStatus::Loading, uid); });
        return;
    }
    stopRejoining();
    endSubscription();
    report([uid](EngineSink *sink) { sink->subscribeStatus(SubscribeStatus::Loading, uid); });
    if (webrtcMode())
        return subscribeWebrtc(uid);
    Subscriber::Options options;
    options.address = settings.stream;
    options.user = settings.rtspUser;
    options.password = settings.rtspPassword;
    options.jitterMs = settings.jitterMs;
    using Transport = EngineSettings::Transport;
    const bool tcpOnly
        = settings.transport == Transport::Tcp || (settings.transport == Transport::Auto && udpNeverArrived);
    options.udp = !tcpOnly;
    options.tcp = settings.transport != Transport::Udp;
    if (settings.transport == Transport::Auto)
        options.udpTimeoutMs = kAutoUdpTimeoutMs;
    if (pushMode()) {
        if (!settings.pullLocation) {
            engineLog("subscribing fails: the push mode needs a location to play (CAMLET_PULL_URL)");
            report([uid](EngineSink *sink) { sink->subscribeStatus(SubscribeStatus::Failed, uid); });
            return;
        }
        options.pull = settings.pullLocation;
        options.playKey = settings.playKey;
    } else if (noStreamAddress()) {
        engineLog(
            "subscribing fails: the stream address setting is not a stream address (CAMLET_STREAM_ADDRESS)");
        report([uid](EngineSink *sink) { sink->subscribeStatus(SubscribeStatus::Failed, uid); });
        return;
    }
    options.quiet = queuedAt == uid;
    auto playing = std::make_shared<std::atomic<bool>>(false);
    const quint64 made = ++subscriptionsMade;
    Subscriber::Callbacks callbacks;
    callbacks.frame = [this, uid, playing](GstSample *sample) {
        if (!playing->exchange(true)) {
            pullUid = uid;
            pullPlaying = true;
            loop->post([this] { queuedAt.reset(); });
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
                engineLog("subscription to %u ended: the stream failed (RTSP status %u)", uid, rtspStatus);
                // The stream broke off: the watcher tells whether it is gone (301) or back (300).
                firstFreshLook = watcher->lookNow();
                return;
            }
            const SubscribeStatus status = rtspStatus == GST_RTSP_STS_NOT_ENOUGH_BANDWIDTH
                ? SubscribeStatus::Queued
                : SubscribeStatus::Failed;
            if (status != SubscribeStatus::Queued || queuedAt != uid)
                engineLog("subscribing to %u fails (RTSP status %u)", uid, rtspStatus);
            if (status == SubscribeStatus::Queued)
                queuedAt = uid;
            else
                queuedAt.reset();
            report([status, uid](EngineSink *sink) { sink->subscribeStatus(status, uid); });
        });
    };
    callbacks.ended = [this, uid, made] {
        loop->post([this, uid, made] {
            if (!subscriber || subscriptionsMade != made)
                return;
            engineLog("subscription to %u ended: the server ended the stream", uid);
            endSubscription();
            firstFreshLook = watcher->lookNow();
        });
    };
    callbacks.fellBackToTcp = [this] {
        if (settings.transport == EngineSettings::Transport::Auto && !udpNeverArrived) {
            udpNeverArrived = true;
            engineLog("subscribing: no UDP packet of the stream came, TCP from now on");
        }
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
    if (!subscribed())
        return;
    subscriber.reset();
    if (webrtcSubscriber)
        signalling->invoke([this] { webrtcSubscriber.reset(); });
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
        if (!subscribed()) {
            rejoinTold = rejoinUid.has_value();
            report([u = *uid](EngineSink *sink) { sink->streamStatus(StreamStatus::Available, u); });
        }
        return;
    }
    if (!streamSeen)
        return;
    // An RTSP or RTMP subscription ends on its own evidence (an error, the server's end of
    // stream, or silence), not on a look that failed while its video may still be arriving. The
    // webrtc mode's look already stands for its playing subscription unless the room says its
    // publisher left.
    if (subscriber)
        return;
    streamSeen = false;
    queuedAt.reset();
    rejoinClaimed = false;
    rejoinTold = rejoinUid.has_value();
    endSubscription();
    report([u = streamUid](EngineSink *sink) { sink->streamStatus(StreamStatus::Ended, u); });
}

void GstEngine::Private::checkSubscriptionAlive()
{
    if (rejoining && rejoinStarted.elapsed() >= kRejoinTryMs)
        rejoining.reset();
    if (rejoinUid && !rejoining && !subscribed() && rejoinStarted.elapsed() >= kRejoinPauseMs)
        startRejoining();
    if (!subscriber || !subscriber->sawData()
        || subscriber->silentForMs() < (pushMode() ? kPushSilenceMs : kSilenceMs))
        return;
    engineLog("subscription to %u ended: no video for %lld ms", subscribedUid,
              static_cast<long long>(subscriber->silentForMs()));
    subscriptionLost();
}

void GstEngine::Private::subscriptionLost()
{
    const quint32 uid = subscribedUid;
    endSubscription();
    firstFreshLook = watcher->lookNow();
    if (pushMode() && settings.pullLocation) {
        rejoinUid = uid;
        rejoinTold = false;
        startRejoining();
    }
}

void GstEngine::Private::startRejoining()
{
    rejoinStarted.start();
    if (closing)
        return;
    const quint32 uid = *rejoinUid;
    Subscriber::Options options;
    options.pull = settings.pullLocation;
    options.playKey = settings.playKey;
    options.connectTimeoutS = kRejoinConnectS;
    // Failed tries are the expected course while the link is down.
    options.quiet = true;
    const quint64 made = ++subscriptionsMade;
    auto playing = std::make_shared<std::atomic<bool>>(false);
    auto offering = std::make_shared<std::atomic<bool>>(false);
    Subscriber::Callbacks callbacks;
    callbacks.frame = [this, uid, made, playing, offering](GstSample *sample) {
        if (!playing->exchange(true))
            loop->post([this, made] { rejoined(made); });
        if (offering->load())
            delivery->offer(uid, sample);
    };
    callbacks.received = [this](quint64 bytes) {
        stats.bytes += bytes;
    };
    callbacks.failed = [this, made](unsigned int, bool) {
        loop->post([this, made] { rejoinFailed(made); });
    };
    callbacks.ended = [this, made] {
        loop->post([this, made] {
            if (subscriber && made == rejoinedMade) {
                // As any subscription's end: the watcher tells whether the stream is gone.
                engineLog("subscription to %u ended: the server ended the stream", subscribedUid);
                endSubscription();
                firstFreshLook = watcher->lookNow();
                return;
            }
            rejoinFailed(made);
        });
    };
    rejoinMade = made;
    rejoinOffering = offering;
    rejoining = std::make_unique<Subscriber>(options, *router, std::move(callbacks));
    if (!rejoining->start())
        rejoining.reset();
}

void GstEngine::Private::rejoined(quint64 made)
{
    if (!rejoining || made != rejoinMade)
        return;
    const quint32 uid = *rejoinUid;
    engineLog("subscription to %u is back: its stream plays again", uid);
    subscriber = std::move(rejoining);
    subscribedUid = uid;
    rejoinedMade = made;
    rejoinUid.reset();
    pullUid = uid;
    pullPlaying = true;
    if (rejoinClaimed) {
        rejoinClaimed = false;
        *rejoinOffering = true;
        report([uid](EngineSink *sink) { sink->subscribeStatus(SubscribeStatus::Playing, uid); });
        return;
    }
    if (!rejoinTold && !rejoinUnclaimed) {
        // The plug-in was told nothing of the break: the picture just goes on.
        *rejoinOffering = true;
        return;
    }
    // The plug-in asks for the stream again, after the check's 300, or after its 301 and the
    // 300 that this one is.
    rejoinUnclaimed = true;
    if (streamSeen && streamUid == uid)
        return;
    streamSeen = true;
    streamUid = uid;
    report([uid](EngineSink *sink) { sink->streamStatus(StreamStatus::Available, uid); });
}

void GstEngine::Private::rejoinFailed(quint64 made)
{
    if (subscriber && made == rejoinedMade) {
        engineLog("subscription to %u ended: the stream failed", subscribedUid);
        subscriptionLost();
        return;
    }
    if (!rejoining || made != rejoinMade)
        return;
    rejoining.reset();
    // A try that waited out its connection timeout is followed at once; one refused at once,
    // by the liveness check's tick after the pause.
    if (rejoinStarted.elapsed() >= kRejoinPauseMs)
        startRejoining();
}

void GstEngine::Private::stopRejoining()
{
    rejoinUid.reset();
    rejoining.reset();
    rejoinUnclaimed = false;
    rejoinClaimed = false;
}

WebRtcRoom GstEngine::Private::webrtcRoom() const
{
    WebRtcRoom room;
    room.url = settings.webrtcUrl;
    room.room = settings.webrtcRoom;
    room.pin = settings.webrtcPin;
    room.token = settings.webrtcToken;
    room.roomSecret = settings.webrtcRoomSecret;
    room.ice.stunServer = settings.stunServer;
    room.ice.turnServer = settings.turnServer;
    room.ice.turnUser = settings.turnUser;
    room.ice.turnPassword = settings.turnPassword;
    room.ice.relayOnly = settings.relayOnly;
    room.ice.jitterMs = settings.webrtcJitterMs;
    return room;
}

void GstEngine::Private::startWebrtcPublishing()
{
    auto fail = [this](const char *why) {
        engineLog("publishing fails: %s", why);
        publishing = false;
        report([](EngineSink *sink) { sink->publishStatus(PublishStatus::Failed); });
    };
    if (settings.webrtcUrl.isEmpty() || settings.webrtcRoom == 0)
        return fail("the webrtc mode needs the SFU and the room (CAMLET_WEBRTC_URL, CAMLET_WEBRTC_ROOM)");
    // The teacher's user id is its publisher id in the room: students know whose stream it is by it.
    if (settings.userId == 0)
        return fail("the webrtc mode needs the teacher's user id (CAMLET_USER_ID)");
    WebRtcPublisher::Callbacks callbacks;
    callbacks.published = [this] {
        loop->post([this] { published(); });
        report([](EngineSink *sink) { sink->publishStatus(PublishStatus::Started); });
    };
    callbacks.failed = [this](bool refused) {
        loop->post([this, refused] { webrtcPublishFailed(refused); });
    };
    callbacks.keyFrameWanted = [this] {
        loop->post([this] {
            if (capture)
                capture->requestKeyFrame();
        });
    };
    signalling->invoke([this, &callbacks] {
        auto created = std::make_unique<WebRtcPublisher>(*signalling, webrtcRoom(), settings.userId,
                                                         std::move(callbacks));
        created->start();
        std::lock_guard<std::mutex> lock(serverMutex);
        webrtcPublisher = std::move(created);
    });
    capture->setEncoding(true);
}

void GstEngine::Private::webrtcPublishFailed(bool refused)
{
    std::unique_ptr<WebRtcPublisher> failed;
    {
        std::lock_guard<std::mutex> lock(serverMutex);
        failed = std::move(webrtcPublisher);
    }
    if (!failed)
        return;
    if (capture)
        capture->setEncoding(false);
    signalling->invoke([&failed] { failed.reset(); });
    report([](EngineSink *sink) { sink->publishStatus(PublishStatus::Failed); });
    publishAgainLater(refused, "joining the SFU");
}

void GstEngine::Private::subscribeWebrtc(quint32 uid)
{
    if (settings.webrtcUrl.isEmpty() || settings.webrtcRoom == 0) {
        engineLog("subscribing fails: the webrtc mode needs the SFU and the room (CAMLET_WEBRTC_URL, "
                  "CAMLET_WEBRTC_ROOM)");
        report([uid](EngineSink *sink) { sink->subscribeStatus(SubscribeStatus::Failed, uid); });
        return;
    }
    auto playing = std::make_shared<std::atomic<bool>>(false);
    const quint64 made = ++subscriptionsMade;
    WebRtcSubscriber::Callbacks callbacks;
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
    callbacks.failed = [this, uid, made] {
        loop->post([this, uid, made] {
            if (!webrtcSubscriber || subscriptionsMade != made)
                return;
            endSubscription();
            report([uid](EngineSink *sink) { sink->subscribeStatus(SubscribeStatus::Failed, uid); });
        });
    };
    callbacks.ended = [this, made] {
        loop->post([this, made] {
            if (!webrtcSubscriber || subscriptionsMade != made)
                return;
            endSubscription();
            // The watcher tells whether the stream is gone (301) or back (300).
            firstFreshLook = watcher->lookNow();
        });
    };
    subscribedUid = uid;
    signalling->invoke([this, uid, &callbacks] {
        webrtcSubscriber
            = std::make_unique<WebRtcSubscriber>(*signalling, webrtcRoom(), uid, std::move(callbacks));
        webrtcSubscriber->start();
    });
}

std::optional<quint32> GstEngine::Private::lookInRoom()
{
    if (settings.webrtcUrl.isEmpty() || settings.webrtcRoom == 0 || closing)
        return std::nullopt;
    // While a subscription plays, its stream stands for the look unless the room says for sure
    // that its publisher is gone: the SFU does not always tell a subscriber that its feed left.
    const std::optional<quint32> playing
        = pullPlaying ? std::optional<quint32>(pullUid.load()) : std::nullopt;
    auto answer = std::make_shared<RoomList>();
    std::future<std::optional<std::vector<quint32>>> result = answer->get_future();
    signalling->post([this, answer] { listRoom(answer); });
    std::optional<std::vector<quint32>> ids;
    if (result.wait_for(std::chrono::milliseconds(2500)) == std::future_status::ready) {
        try {
            ids = result.get();
        } catch (const std::future_error &) {
            // The engine closed the link before the answer came.
        }
    }
    if (!ids)
        return playing;
    if (playing && std::find(ids->begin(), ids->end(), *playing) != ids->end())
        return playing;
    return ids->empty() ? std::nullopt : std::optional<quint32>(ids->front());
}

void GstEngine::Private::listRoom(std::shared_ptr<RoomList> answer)
{
    if (watchHandle) {
        QJsonObject list {{"request", "listparticipants"}, {"room", double(settings.webrtcRoom)}};
        watchLink->message(watchHandle, list, {}, {}, [answer](const JanusMessage &m) {
            const std::vector<quint32> ids = publishingParticipants(m.plugin);
            if (m.kind == QLatin1String("success") && m.pluginKind() == QLatin1String("participants"))
                answer->set_value(ids);
            else
                answer->set_value(std::nullopt);
        });
        return;
    }
    watchWaiting.push_back(std::move(answer));
    if (watchLink)
        return;
    auto giveUp = [this](int error) {
        // Told once, not at every look.
        if (!watchRefusedTold) {
            if (error > 0)
                engineLog("the SFU refuses this user's token (%d); no stream will be found", error);
            else
                engineLog("the SFU at %s cannot be reached; looking again every second",
                          qUtf8Printable(settings.webrtcUrl));
        }
        watchRefusedTold = true;
        for (auto &waiting : watchWaiting)
            waiting->set_value(std::nullopt);
        watchWaiting.clear();
        watchHandle = 0;
        watchLink.reset();
    };
    watchLink = std::make_shared<JanusLink>(*signalling,
                                            JanusLink::Options {settings.webrtcUrl, settings.webrtcToken});
    watchLink->onLost([giveUp] { giveUp(-1); });
    watchLink->open([this, giveUp](int error) {
        if (error != 0)
            return giveUp(error);
        watchLink->attach([this, giveUp](quint64 handle, int attachError) {
            if (!handle)
                return giveUp(attachError);
            watchHandle = handle;
            watchRefusedTold = false;
            std::vector<std::shared_ptr<RoomList>> waiting;
            waiting.swap(watchWaiting);
            for (auto &w : waiting)
                listRoom(w);
        });
    });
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
    d->livenessTimer = d->loop->addTimer(kLivenessCheckMs, [this] { d->checkSubscriptionAlive(); });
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
    if (d->webrtcMode()) {
        d->signalling = std::make_unique<MainLoopThread>();
        d->signalling->post([] {
            if (ensureGstreamer())
                prepareForConnections();
        });
        for (const QString &secret : {d->settings.webrtcPin, d->settings.webrtcToken,
                                      d->settings.webrtcRoomSecret, d->settings.turnPassword})
            addEngineLogSecret(secret);
        options.look = [this](bool *) {
            return d->lookInRoom();
        };
    }
    if (d->noStreamAddress())
        engineLog("the stream address setting is not a stream address (CAMLET_STREAM_ADDRESS); no stream "
                  "will be found");
    // A publishing engine would only find its own stream, and make its server build a media
    // for every look.
    options.active = [this] {
        return !d->publishing && !d->noStreamAddress();
    };
    d->watcher = std::make_unique<StreamWatcher>(options, [this](std::optional<quint32> uid, quint64 look) {
        d->loop->post([this, uid, look] { d->streamLooked(uid, look); });
    });
}

GstEngine::~GstEngine()
{
    d->closing = true;
    d->watcher.reset();
    if (d->signalling)
        d->signalling->invoke([this] {
            d->webrtcSubscriber.reset();
            std::unique_ptr<WebRtcPublisher> stopping;
            {
                std::lock_guard<std::mutex> lock(d->serverMutex);
                stopping = std::move(d->webrtcPublisher);
            }
            stopping.reset();
            d->watchLink.reset();
            d->watchWaiting.clear();
        });
    d->loop->invoke([this] {
        d->stopRejoining();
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
        g_source_destroy(d->livenessTimer.get());
        d->cancelRepublish();
    });
    d->statsTimer.reset();
    d->livenessTimer.reset();
    d->signalling.reset();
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
    ElementList required = requiredElements(d->pushMode());
    // libnice's elements, which webrtcbin builds from, come with gstreamer1.0-nice.
    if (d->webrtcMode())
        for (const ElementList &list : {WebRtcPublisher::elements(), WebRtcSubscriber::elements()})
            required.insert(required.end(), list.begin(), list.end());
    if (const char *missing = missingElement(required)) {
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
    guint major = 0, minor = 0, micro = 0, nano = 0;
    gst_version(&major, &minor, &micro, &nano);
    engineLog("camlet %s starting, GStreamer %u.%u.%u", version(), major, minor, micro);
    return std::make_unique<GstEngine>(std::move(settings));
}

} // namespace camlet::gst
