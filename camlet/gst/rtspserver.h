// The RTSP server inside a publishing engine: one shared media for all viewers, fed with the
// encoder's access units, over UDP or TCP (never multicast), with digest authentication when
// credentials are set and a viewer limit on the sessions that play. Every connection is bounded:
// a request that grows too large or takes too long is cut, and each client is served on a thread
// of its own so that none delays another's answers.
#ifndef CAMLET_GST_RTSPSERVER_H
#define CAMLET_GST_RTSPSERVER_H

#include "gsthandle.h"
#include "mainloop.h"
#include "pipeline.h"
#include "streamdescription.h"

#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

namespace camlet::gst {

class RtspServer
{
public:
    struct Options
    {
        StreamAddress address;
        quint32 uid = 0;
        QString user;
        QString password;
        int viewerLimit = 50;
        // A session nobody touches (a request or a receiver report) this long expires.
        int sessionTimeoutS = 60;
    };

    // Bounds on what one connection may send before it gets an answer. A request that is not
    // whole within the time is cut too; a viewer playing over its RTSP connection sends RTCP
    // in between, so only the size bound holds there.
    static constexpr int kRequestBytesLimit = 16 * 1024;
    static constexpr int kInterleavedBytesLimit = 256 * 1024;
    static constexpr int kRequestTimeLimitMs = 5000;
    // The stream's bandwidth as the description states it: above the encoder's (1.2 Mbit/s by
    // default), so that a player's share for its loss reports is generous.
    static constexpr unsigned int kDescribedBandwidthKbps = 2000;
    // How long sent packets are kept for a viewer that reports them lost.
    static constexpr int kRetransmissionMs = 500;
    // Key frames forced on the encoder come at most this often, whoever asks.
    static constexpr int kKeyFrameIntervalMs = 500;
    // A viewer over its RTSP connection whose unsent data stays above the mark this long is
    // dropped: a dead or slow link would otherwise hold the shared media's TCP sender back.
    static constexpr int kStalledViewerMs = 2000;
    static constexpr int kStalledViewerBytes = 64 * 1024;
    // What waits for RTSP-over-TCP viewers beside viewers over UDP, at most (seconds of video);
    // older units go.
    static constexpr int kTcpQueueBytes = 1024 * 1024;

    // The encoder's latest sequence and picture parameter sets, for the stream description.
    struct ParameterSets
    {
        std::string sps;
        std::string pps;
    };
    class SharedParameterSets
    {
    public:
        void set(const ParameterSets &sets);
        ParameterSets get() const;

    private:
        mutable std::mutex m_mutex;
        ParameterSets m_sets;
    };

    // keyFrameWanted runs on the loop thread, at most once per kKeyFrameIntervalMs, when a
    // viewer starts playing or asks for one.
    RtspServer(MainLoopThread &loop, Options options, std::function<void()> keyFrameWanted);
    // Closes every viewer and stops listening; call on the loop thread.
    ~RtspServer();
    RtspServer(const RtspServer &) = delete;
    RtspServer &operator=(const RtspServer &) = delete;

    // The factories of the elements its media is built from.
    static const ElementList &elements();

    // Starts listening; on the loop thread. False, with a reason logged, when it cannot.
    bool start();

    // One encoded access unit, from any thread; dropped while no viewer's media is prepared.
    // True when a viewer plays, so that the unit goes out to someone.
    bool push(GstSample *sample);

    // Sessions that play now.
    int viewerCount() const;

    // From any thread: a key frame as soon as the rate limit allows.
    void requestKeyFrame();

private:
    struct Connection
    {
        int fd = -1; // our own duplicate, so that it names this socket as long as we hold it
        QString peer;
        quint64 answeredBytes = 0; // bytes received when the last answer went out
        qint64 pendingSinceMs = -1;
        bool interleaved = false;
        qint64 drainedAtMs = -1; // when its unsent data was last below the mark
        qint64 cutAtMs = -1;
    };

    void guard();
    void forget(GstRTSPClient *client);
    QString peerLocked(GstRTSPClient *client) const;

    static void onMediaConfigure(GstRTSPMediaFactory *factory, GstRTSPMedia *media, gpointer self);
    static void onMediaPrepared(GstRTSPMedia *media, gpointer self);
    static void onMediaUnprepared(GstRTSPMedia *media, gpointer self);
    static void onClientConnected(GstRTSPServer *server, GstRTSPClient *client, gpointer self);
    static void onNewSession(GstRTSPClient *client, GstRTSPSession *session, gpointer self);
    static GstRTSPStatusCode onPreSessionRequest(GstRTSPClient *client, GstRTSPContext *context,
                                                 gpointer self);
    static GstRTSPStatusCode onPrePlay(GstRTSPClient *client, GstRTSPContext *context, gpointer self);
    static void onSetup(GstRTSPClient *client, GstRTSPContext *context, gpointer self);
    static void onPlay(GstRTSPClient *client, GstRTSPContext *context, gpointer self);
    static void onSessionStopped(GstRTSPClient *client, GstRTSPContext *context, gpointer self);
    static void onSendMessage(GstRTSPClient *client, GstRTSPContext *context, GstRTSPMessage *message,
                              gpointer self);
    static void onClientClosed(GstRTSPClient *client, gpointer self);
    static void onSessionRemoved(GstRTSPSessionPool *pool, GstRTSPSession *session, gpointer self);
    static GstPadProbeReturn onUpstreamEvent(GstPad *pad, GstPadProbeInfo *info, gpointer self);
    static void onElementAdded(GstBin *bin, GstBin *subBin, GstElement *element, gpointer self);
    static void onQueueLinked(GstPad *pad, GstPad *peer, gpointer);

    MainLoopThread &m_loop;
    Options m_options;
    std::function<void()> m_keyFrameWanted;
    Handle<GstRTSPServer> m_server;
    Handle<GstRTSPMediaFactory> m_factory;
    Handle<GSource> m_source;
    Handle<GSource> m_guard;
    qint64 m_lastCleanupMs = 0;

    mutable std::mutex m_mutex;
    ElementHandle m_appsrc;
    gulong m_keyUnitProbe = 0; // on m_appsrc's pad
    Handle<GstRTSPMedia> m_media;
    // The server's own hold on the shared media, so that it stays prepared between viewers.
    bool m_holdsMedia = false;
    CapsHandle m_caps;
    std::map<GstRTSPClient *, Connection> m_connections;
    std::map<GstRTSPSession *, GstRTSPClient *> m_sessionOwners;
    std::set<GstRTSPSession *> m_playing;
    std::shared_ptr<SharedParameterSets> m_parameterSets = std::make_shared<SharedParameterSets>();
    bool m_keyFramePending = false;
    qint64 m_lastKeyFrameMs = -kKeyFrameIntervalMs;
};

} // namespace camlet::gst

#endif // CAMLET_GST_RTSPSERVER_H
