#include "rtspserver.h"

#include "enginelog.h"

namespace camlet::gst {

namespace {

constexpr const char *kMount = "camlet-uid";

// A media that names its publisher in the stream description, so that a subscriber learns
// whose stream it is from the DESCRIBE answer alone.
struct CamletMedia
{
    GstRTSPMedia parent;
};
struct CamletMediaClass
{
    GstRTSPMediaClass parent_class;
};

G_DEFINE_TYPE(CamletMedia, camlet_media, GST_TYPE_RTSP_MEDIA)

gboolean camletMediaSetupSdp(GstRTSPMedia *media, GstSDPMessage *sdp, GstSDPInfo *info)
{
    if (!GST_RTSP_MEDIA_CLASS(camlet_media_parent_class)->setup_sdp(media, sdp, info))
        return FALSE;
    const auto *uid = static_cast<const gchar *>(g_object_get_data(G_OBJECT(media), kMount));
    gst_sdp_message_add_attribute(sdp, kUidAttribute, uid ? uid : "0");
    return TRUE;
}

void camlet_media_class_init(CamletMediaClass *klass)
{
    GST_RTSP_MEDIA_CLASS(klass)->setup_sdp = camletMediaSetupSdp;
}

void camlet_media_init(CamletMedia *) { }

// Closes a client; its signals no longer reach the server object, which is going.
GstRTSPFilterResult closeClient(GstRTSPServer *, GstRTSPClient *client, gpointer server)
{
    g_signal_handlers_disconnect_by_data(client, server);
    return GST_RTSP_FILTER_REMOVE;
}

} // namespace

RtspServer::RtspServer(MainLoopThread &loop, Options options, std::function<void()> keyFrameWanted)
    : m_loop(loop)
    , m_options(std::move(options))
    , m_keyFrameWanted(std::move(keyFrameWanted))
{ }

RtspServer::~RtspServer()
{
    if (m_server) {
        // Unmount first, so that nobody reconnects, then close every client.
        auto mounts = Handle<GstRTSPMountPoints>::adopt(gst_rtsp_server_get_mount_points(m_server.get()));
        gst_rtsp_mount_points_remove_factory(mounts.get(), m_options.address.path.toUtf8().constData());
        gst_rtsp_server_client_filter(m_server.get(), closeClient, this);
        g_signal_handlers_disconnect_by_data(m_server.get(), this);
    }
    if (m_factory)
        g_signal_handlers_disconnect_by_data(m_factory.get(), this);
    if (m_source)
        g_source_destroy(m_source.get());
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_media)
        g_signal_handlers_disconnect_by_data(m_media.get(), this);
    Handle<GstRTSPMedia> held = m_holdsMedia ? m_media : Handle<GstRTSPMedia>();
    if (m_appsrc)
        gst_app_src_end_of_stream(GST_APP_SRC(m_appsrc.get()));
    m_appsrc.reset();
    m_media.reset();
    lock.unlock();
    if (held)
        gst_rtsp_media_unprepare(held.get());
}

const ElementList &RtspServer::elements()
{
    // What the media factory's launch text below builds.
    static const ElementList list = {"appsrc", "rtph264pay"};
    return list;
}

bool RtspServer::start()
{
    const StreamAddress &address = m_options.address;
    m_server = Handle<GstRTSPServer>::adopt(gst_rtsp_server_new());
    gst_rtsp_server_set_address(m_server.get(), address.host.toUtf8().constData());
    gst_rtsp_server_set_service(m_server.get(), QByteArray::number(address.port).constData());

    m_factory = Handle<GstRTSPMediaFactory>::adopt(gst_rtsp_media_factory_new());
    gst_rtsp_media_factory_set_launch(m_factory.get(),
                                      "( appsrc name=camletsrc is-live=true format=time do-timestamp=true "
                                      "min-latency=0 ! rtph264pay name=pay0 pt=96 config-interval=-1 "
                                      "aggregate-mode=zero-latency )");
    gst_rtsp_media_factory_set_shared(m_factory.get(), TRUE);
    gst_rtsp_media_factory_set_media_gtype(m_factory.get(), camlet_media_get_type());
    gst_rtsp_media_factory_set_protocols(
        m_factory.get(), GstRTSPLowerTrans(GST_RTSP_LOWER_TRANS_UDP | GST_RTSP_LOWER_TRANS_TCP));
    gst_rtsp_media_factory_set_suspend_mode(m_factory.get(), GST_RTSP_SUSPEND_MODE_NONE);
    g_signal_connect(m_factory.get(), "media-configure", G_CALLBACK(&RtspServer::onMediaConfigure), this);

    if (!m_options.user.isEmpty()) {
        auto auth = Handle<GstRTSPAuth>::adopt(gst_rtsp_auth_new());
        gst_rtsp_auth_set_supported_methods(auth.get(), GST_RTSP_AUTH_DIGEST);
        auto token = Handle<GstRTSPToken>::adopt(
            gst_rtsp_token_new(GST_RTSP_TOKEN_MEDIA_FACTORY_ROLE, G_TYPE_STRING, "viewer", nullptr));
        gst_rtsp_auth_add_digest(auth.get(), m_options.user.toUtf8().constData(),
                                 m_options.password.toUtf8().constData(), token.get());
        gst_rtsp_server_set_auth(m_server.get(), auth.get());
        gst_rtsp_media_factory_add_role(m_factory.get(), "viewer", GST_RTSP_PERM_MEDIA_FACTORY_ACCESS,
                                        G_TYPE_BOOLEAN, TRUE, GST_RTSP_PERM_MEDIA_FACTORY_CONSTRUCT,
                                        G_TYPE_BOOLEAN, TRUE, nullptr);
    }

    auto mounts = Handle<GstRTSPMountPoints>::adopt(gst_rtsp_server_get_mount_points(m_server.get()));
    gst_rtsp_mount_points_add_factory(mounts.get(), address.path.toUtf8().constData(),
                                      Handle<GstRTSPMediaFactory>(m_factory).release());
    g_signal_connect(m_server.get(), "client-connected", G_CALLBACK(&RtspServer::onClientConnected), this);

    GError *error = nullptr;
    GSource *source = gst_rtsp_server_create_source(m_server.get(), nullptr, &error);
    ErrorOwned ownedError(error);
    if (!source) {
        engineLog("RTSP server cannot listen on %s: %s", qUtf8Printable(address.url()),
                  error ? error->message : "unknown error");
        return false;
    }
    m_source = Handle<GSource>::adopt(source);
    g_source_attach(m_source.get(), m_loop.context());
    engineLog("serving %s%s", qUtf8Printable(address.url()),
              m_options.user.isEmpty() ? "" : " with digest authentication");
    return true;
}

void RtspServer::push(GstSample *sample)
{
    ElementHandle appsrc;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        GstCaps *caps = gst_sample_get_caps(sample);
        if (caps && (!m_caps || !gst_caps_is_equal(caps, m_caps.get())))
            m_caps = CapsHandle::ref(caps);
        appsrc = m_appsrc;
    }
    if (!appsrc)
        return;
    GstCaps *caps = gst_sample_get_caps(sample);
    if (caps) {
        auto current = CapsHandle::adopt(gst_app_src_get_caps(GST_APP_SRC(appsrc.get())));
        if (!current || !gst_caps_is_equal(current.get(), caps))
            gst_app_src_set_caps(GST_APP_SRC(appsrc.get()), caps);
    }
    // The media pipeline runs on its own clock: its source stamps each unit as it arrives.
    GstBuffer *buffer = gst_buffer_copy(gst_sample_get_buffer(sample));
    GST_BUFFER_PTS(buffer) = GST_CLOCK_TIME_NONE;
    GST_BUFFER_DTS(buffer) = GST_CLOCK_TIME_NONE;
    gst_app_src_push_buffer(GST_APP_SRC(appsrc.get()), buffer);
}

int RtspServer::viewerCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return static_cast<int>(m_viewers.size());
}

void RtspServer::onMediaConfigure(GstRTSPMediaFactory *, GstRTSPMedia *media, gpointer data)
{
    auto *self = static_cast<RtspServer *>(data);
    g_object_set_data_full(G_OBJECT(media), kMount, g_strdup_printf("%u", self->m_options.uid), g_free);
    auto element = ElementHandle::adopt(gst_rtsp_media_get_element(media));
    auto appsrc = ElementHandle::adopt(gst_bin_get_by_name_recurse_up(GST_BIN(element.get()), "camletsrc"));
    // The network sinks are made per viewer later; each must send at once, not wait on the clock.
    if (auto pipeline = Handle<GstObject>::adopt(gst_element_get_parent(element.get())))
        g_signal_connect(pipeline.get(), "deep-element-added", G_CALLBACK(&RtspServer::onElementAdded), self);
    g_signal_connect(media, "prepared", G_CALLBACK(&RtspServer::onMediaPrepared), self);
    g_signal_connect(media, "unprepared", G_CALLBACK(&RtspServer::onMediaUnprepared), self);
    std::lock_guard<std::mutex> lock(self->m_mutex);
    if (appsrc && self->m_caps)
        gst_app_src_set_caps(GST_APP_SRC(appsrc.get()), self->m_caps.get());
    if (appsrc)
        g_object_set(appsrc.get(), "max-bytes", guint64(4 * 1024 * 1024), nullptr);
    self->m_appsrc = appsrc;
    self->m_media = Handle<GstRTSPMedia>::ref(media);
}

void RtspServer::onElementAdded(GstBin *, GstBin *, GstElement *element, gpointer)
{
    if (GST_IS_BASE_SINK(element))
        g_object_set(element, "sync", FALSE, nullptr);
}

void RtspServer::onMediaPrepared(GstRTSPMedia *media, gpointer data)
{
    // A shared media is unprepared when its last viewer leaves, and while it unprepares the
    // factory still hands it to the next viewer, whose DESCRIBE then fails with 503. Holding a
    // preparation of our own keeps it up from the first viewer until publishing stops. This runs
    // inside the media's preparation, which holds its recursive state lock: the nested call only
    // counts.
    auto *self = static_cast<RtspServer *>(data);
    std::lock_guard<std::mutex> lock(self->m_mutex);
    if (self->m_media.get() == media && !self->m_holdsMedia)
        self->m_holdsMedia = gst_rtsp_media_prepare(media, nullptr);
}

void RtspServer::onMediaUnprepared(GstRTSPMedia *media, gpointer data)
{
    auto *self = static_cast<RtspServer *>(data);
    std::lock_guard<std::mutex> lock(self->m_mutex);
    if (self->m_media.get() == media) {
        self->m_media.reset();
        self->m_appsrc.reset();
        self->m_holdsMedia = false;
    }
}

void RtspServer::onClientConnected(GstRTSPServer *, GstRTSPClient *client, gpointer data)
{
    g_signal_connect(client, "pre-play-request", G_CALLBACK(&RtspServer::onPrePlay), data);
    g_signal_connect(client, "play-request", G_CALLBACK(&RtspServer::onPlay), data);
    g_signal_connect(client, "teardown-request", G_CALLBACK(&RtspServer::onTeardown), data);
    g_signal_connect(client, "closed", G_CALLBACK(&RtspServer::onClientGone), data);
}

GstRTSPStatusCode RtspServer::onPrePlay(GstRTSPClient *client, GstRTSPContext *, gpointer data)
{
    auto *self = static_cast<RtspServer *>(data);
    std::lock_guard<std::mutex> lock(self->m_mutex);
    if (self->m_viewers.count(client))
        return GST_RTSP_STS_OK;
    if (static_cast<int>(self->m_viewers.size()) >= self->m_options.viewerLimit) {
        engineLog("viewer refused: the limit of %d viewers is reached", self->m_options.viewerLimit);
        return GST_RTSP_STS_NOT_ENOUGH_BANDWIDTH;
    }
    self->m_viewers.insert(client);
    return GST_RTSP_STS_OK;
}

void RtspServer::onPlay(GstRTSPClient *, GstRTSPContext *, gpointer data)
{
    // A late joiner decodes nothing before the next key frame: make it now.
    auto *self = static_cast<RtspServer *>(data);
    if (self->m_keyFrameWanted)
        self->m_keyFrameWanted();
}

void RtspServer::onTeardown(GstRTSPClient *client, GstRTSPContext *, gpointer data)
{
    onClientGone(client, data);
}

void RtspServer::onClientGone(GstRTSPClient *client, gpointer data)
{
    auto *self = static_cast<RtspServer *>(data);
    std::lock_guard<std::mutex> lock(self->m_mutex);
    self->m_viewers.erase(client);
}

} // namespace camlet::gst
