// The RTSP server inside a publishing engine: one shared media for all viewers, fed with the
// encoder's access units, over UDP or TCP (never multicast), with digest authentication when
// credentials are set and a viewer limit enforced when a viewer asks to play.
#ifndef CAMLET_GST_RTSPSERVER_H
#define CAMLET_GST_RTSPSERVER_H

#include "gsthandle.h"
#include "mainloop.h"
#include "pipeline.h"
#include "streamdescription.h"

#include <QString>

#include <functional>
#include <mutex>
#include <set>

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
    };

    // keyFrameWanted runs on the loop thread when a viewer starts playing.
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
    void push(GstSample *sample);

    int viewerCount() const;

private:
    static void onMediaConfigure(GstRTSPMediaFactory *factory, GstRTSPMedia *media, gpointer self);
    static void onMediaPrepared(GstRTSPMedia *media, gpointer self);
    static void onMediaUnprepared(GstRTSPMedia *media, gpointer self);
    static void onClientConnected(GstRTSPServer *server, GstRTSPClient *client, gpointer self);
    static GstRTSPStatusCode onPrePlay(GstRTSPClient *client, GstRTSPContext *context, gpointer self);
    static void onPlay(GstRTSPClient *client, GstRTSPContext *context, gpointer self);
    static void onClientGone(GstRTSPClient *client, gpointer self);
    static void onTeardown(GstRTSPClient *client, GstRTSPContext *context, gpointer self);
    static void onElementAdded(GstBin *bin, GstBin *subBin, GstElement *element, gpointer self);

    MainLoopThread &m_loop;
    Options m_options;
    std::function<void()> m_keyFrameWanted;
    Handle<GstRTSPServer> m_server;
    Handle<GstRTSPMediaFactory> m_factory;
    Handle<GSource> m_source;

    mutable std::mutex m_mutex;
    ElementHandle m_appsrc;
    Handle<GstRTSPMedia> m_media;
    // The server's own hold on the shared media, so that it stays prepared between viewers.
    bool m_holdsMedia = false;
    CapsHandle m_caps;
    std::set<GstRTSPClient *> m_viewers;
};

} // namespace camlet::gst

#endif // CAMLET_GST_RTSPSERVER_H
