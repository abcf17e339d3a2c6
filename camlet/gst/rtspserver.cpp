#include "rtspserver.h"

#include "enginelog.h"
#include "tcpsocketinfo.h"

#include <gst/video/video.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace camlet::gst {

namespace {

constexpr const char *kMount = "camlet-uid";
// How often the server looks at its connections and at key frames asked for.
constexpr unsigned int kGuardIntervalMs = 50;
// Clients served on threads of their own up to this many; more share them.
constexpr int kClientThreads = 256;
// How often expired sessions are looked for.
constexpr qint64 kCleanupIntervalMs = 1000;
// Set on the loop thread while it removes expired sessions: the sessions removed meanwhile on
// that thread are the expired ones.
thread_local bool expiringSessions = false;

qint64 nowMs()
{
    return g_get_monotonic_time() / 1000;
}

// A media that names its publisher in the stream description, so that a subscriber learns
// whose stream it is from the DESCRIBE answer alone, and that states the stream's profile and
// level, which the payloader leaves out for a byte stream (a player then assumes level 1.0).
struct CamletMedia
{
    GstRTSPMedia parent;
};
struct CamletMediaClass
{
    GstRTSPMediaClass parent_class;
};

G_DEFINE_TYPE(CamletMedia, camlet_media, GST_TYPE_RTSP_MEDIA)

constexpr const char *kParameterSetsKey = "camlet-parameter-sets";

std::string base64(const std::string &bytes)
{
    GCharsOwned text(g_base64_encode(reinterpret_cast<const guchar *>(bytes.data()), bytes.size()));
    return text.get();
}

// "profile-level-id=XXXXXX" from a sequence parameter set (its NAL header first); empty when it
// is none.
std::string profileLevelOf(const std::string &sps)
{
    if (sps.size() < 4 || (sps[0] & 0x1f) != 7)
        return {};
    GCharsOwned text(
        g_strdup_printf("profile-level-id=%02x%02x%02x", guint8(sps[1]), guint8(sps[2]), guint8(sps[3])));
    return text.get();
}

// The first sequence parameter set of an fmtp value's sprop-parameter-sets.
std::string firstParameterSet(const std::string &fmtp)
{
    const std::string key = "sprop-parameter-sets=";
    const size_t at = fmtp.find(key);
    if (at == std::string::npos)
        return {};
    const size_t start = at + key.size();
    const size_t end = fmtp.find_first_of(",;", start);
    const std::string first = fmtp.substr(start, end == std::string::npos ? std::string::npos : end - start);
    gsize length = 0;
    GCharsOwned decoded(reinterpret_cast<gchar *>(g_base64_decode(first.c_str(), &length)));
    return std::string(decoded.get(), length);
}

// The payloader learns the parameter sets only from a key frame that it sends, and a live media
// sends nothing before its first viewer plays: a description made before then would have none,
// and a player given it decodes nothing right until its first key frame. The sets the encoder
// wrote last go in instead, and with them the profile and level, which the payloader leaves out
// for a byte stream (a player then assumes level 1.0).
void describeParameterSets(GstSDPMedia *described, const RtspServer::ParameterSets *sets)
{
    if (gst_sdp_media_formats_len(described) == 0)
        return;
    // The video's own format, the first; a retransmission format has parameters of its own.
    const std::string format = std::string(gst_sdp_media_get_format(described, 0)) + " ";
    guint index = gst_sdp_media_attributes_len(described);
    std::string value;
    for (guint a = 0; a < gst_sdp_media_attributes_len(described); ++a) {
        const GstSDPAttribute *attribute = gst_sdp_media_get_attribute(described, a);
        if (g_strcmp0(attribute->key, "fmtp") == 0 && attribute->value
            && g_str_has_prefix(attribute->value, format.c_str())) {
            index = a;
            value = attribute->value;
            break;
        }
    }
    std::string sps;
    if (value.find("sprop-parameter-sets=") != std::string::npos) {
        sps = firstParameterSet(value);
    } else if (sets && !sets->sps.empty() && !sets->pps.empty()) {
        if (value.empty())
            value = format + "packetization-mode=1";
        value += ";sprop-parameter-sets=" + base64(sets->sps) + "," + base64(sets->pps);
        sps = sets->sps;
    }
    if (value.find("profile-level-id=") == std::string::npos && !profileLevelOf(sps).empty())
        value += ";" + profileLevelOf(sps);
    if (value.empty())
        return;
    if (index < gst_sdp_media_attributes_len(described)) {
        GstSDPAttribute replaced {};
        gst_sdp_attribute_set(&replaced, "fmtp", value.c_str());
        gst_sdp_media_replace_attribute(described, index, &replaced);
    } else {
        gst_sdp_media_add_attribute(described, "fmtp", value.c_str());
    }
}

// The sequence and picture parameter sets of a byte-stream access unit, each with its NAL
// header; those it lacks stay as they were.
void findParameterSets(const guint8 *data, gsize size, RtspServer::ParameterSets &sets)
{
    auto startCodeAt = [&](gsize i) {
        return i + 3 <= size && data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1;
    };
    gsize i = 0;
    while (i < size && !startCodeAt(i))
        ++i;
    while (i < size) {
        const gsize begin = i + 3;
        gsize end = begin;
        while (end < size && !startCodeAt(end))
            ++end;
        gsize last = end;
        // A four-byte start code leaves a zero before the next unit.
        while (last > begin && data[last - 1] == 0 && end < size)
            --last;
        if (begin < last) {
            const std::string unit(reinterpret_cast<const char *>(data + begin), last - begin);
            if ((data[begin] & 0x1f) == 7)
                sets.sps = unit;
            else if ((data[begin] & 0x1f) == 8)
                sets.pps = unit;
        }
        i = end;
    }
}

// The media is described once per profile it serves, the plain one first, and a player takes
// the first it can: GStreamer's client would then never report loss, and nothing would be
// retransmitted. Only the description with feedback is offered; a player that sets up the plain
// profile anyway (ffmpeg does) is still served, since the media keeps both.
void offerFeedbackProfileOnly(GstSDPMessage *sdp)
{
    auto hasProto = [sdp](const char *proto) {
        for (guint m = 0; m < gst_sdp_message_medias_len(sdp); ++m)
            if (g_strcmp0(gst_sdp_media_get_proto(gst_sdp_message_get_media(sdp, m)), proto) == 0)
                return true;
        return false;
    };
    if (!hasProto("RTP/AVPF"))
        return;
    // The message has no call that removes a media: its array is taken as it is, and what a
    // media holds freed first.
    for (guint m = gst_sdp_message_medias_len(sdp); m-- > 0;)
        if (g_strcmp0(gst_sdp_media_get_proto(gst_sdp_message_get_media(sdp, m)), "RTP/AVP") == 0) {
            gst_sdp_media_uninit(&g_array_index(sdp->medias, GstSDPMedia, m));
            g_array_remove_index(sdp->medias, m);
        }
}

gboolean camletMediaSetupSdp(GstRTSPMedia *media, GstSDPMessage *sdp, GstSDPInfo *info)
{
    if (!GST_RTSP_MEDIA_CLASS(camlet_media_parent_class)->setup_sdp(media, sdp, info))
        return FALSE;
    const auto *uid = static_cast<const gchar *>(g_object_get_data(G_OBJECT(media), kMount));
    gst_sdp_message_add_attribute(sdp, kUidAttribute, uid ? uid : "0");
    RtspServer::ParameterSets sets;
    if (const auto *shared = static_cast<const std::shared_ptr<RtspServer::SharedParameterSets> *>(
            g_object_get_data(G_OBJECT(media), kParameterSetsKey)))
        sets = (*shared)->get();
    offerFeedbackProfileOnly(sdp);
    for (guint m = 0; m < gst_sdp_message_medias_len(sdp); ++m) {
        auto *described = const_cast<GstSDPMedia *>(gst_sdp_message_get_media(sdp, m));
        describeParameterSets(described, &sets);
        // A player reckons what its reports may cost from the session's bandwidth; told nothing,
        // GStreamer's client assumes so little that its loss reports leave seconds late, after
        // the packets they ask for were given up (5 % loss: 18 fps, against 30 with this).
        gst_sdp_media_add_bandwidth(described, GST_SDP_BWTYPE_AS, RtspServer::kDescribedBandwidthKbps);
    }
    return TRUE;
}

void camlet_media_class_init(CamletMediaClass *klass)
{
    GST_RTSP_MEDIA_CLASS(klass)->setup_sdp = camletMediaSetupSdp;
}

void camlet_media_init(CamletMedia *) { }

// A factory with one media for its mount whatever a request's query or order: the default key
// is the request's path and query, so "?x=1" or a SETUP of "/stream=0" without DESCRIBE would
// build a second media that takes the encoder's feed from the first.
struct CamletMediaFactory
{
    GstRTSPMediaFactory parent;
};
struct CamletMediaFactoryClass
{
    GstRTSPMediaFactoryClass parent_class;
};

G_DEFINE_TYPE(CamletMediaFactory, camlet_media_factory, GST_TYPE_RTSP_MEDIA_FACTORY)

gchar *camletFactoryKey(GstRTSPMediaFactory *, const GstRTSPUrl *)
{
    return g_strdup("camlet");
}

void camlet_media_factory_class_init(CamletMediaFactoryClass *klass)
{
    GST_RTSP_MEDIA_FACTORY_CLASS(klass)->gen_key = camletFactoryKey;
}

void camlet_media_factory_init(CamletMediaFactory *) { }

// Digest authentication whose credential counts only for the address it was computed over:
// the library checks the response against the credential's own uri, so a credential seen for
// one request would otherwise open any other.
struct CamletAuth
{
    GstRTSPAuth parent;
};
struct CamletAuthClass
{
    GstRTSPAuthClass parent_class;
};

G_DEFINE_TYPE(CamletAuth, camlet_auth, GST_TYPE_RTSP_AUTH)

gboolean camletAuthenticate(GstRTSPAuth *auth, GstRTSPContext *ctx)
{
    AuthCredentialsOwned credentials(
        gst_rtsp_message_parse_auth_credentials(ctx->request, GST_RTSP_HDR_AUTHORIZATION));
    const gchar *requested = ctx->request->type_data.request.uri;
    for (GstRTSPAuthCredential **credential = credentials.get(); credential && *credential; ++credential) {
        if ((*credential)->scheme != GST_RTSP_AUTH_DIGEST)
            continue;
        const gchar *uri = nullptr;
        for (GstRTSPAuthParam **param = (*credential)->params; param && *param; ++param)
            if (g_strcmp0((*param)->name, "uri") == 0)
                uri = (*param)->value;
        // No token: the request is answered 401 with a fresh challenge.
        if (g_strcmp0(uri, requested) != 0)
            return TRUE;
    }
    return GST_RTSP_AUTH_CLASS(camlet_auth_parent_class)->authenticate(auth, ctx);
}

void camlet_auth_class_init(CamletAuthClass *klass)
{
    GST_RTSP_AUTH_CLASS(klass)->authenticate = camletAuthenticate;
}

void camlet_auth_init(CamletAuth *) { }

// Closes a client; its signals no longer reach the server object, which is going.
GstRTSPFilterResult closeClient(GstRTSPServer *, GstRTSPClient *client, gpointer server)
{
    g_signal_handlers_disconnect_by_data(client, server);
    return GST_RTSP_FILTER_REMOVE;
}

QString peerOf(GstRTSPClient *client)
{
    GstRTSPConnection *connection = gst_rtsp_client_get_connection(client);
    const gchar *ip = connection ? gst_rtsp_connection_get_ip(connection) : nullptr;
    return QString::fromUtf8(ip ? ip : "an unknown address");
}

} // namespace

RtspServer::RtspServer(MainLoopThread &loop, Options options, std::function<void()> keyFrameWanted)
    : m_loop(loop)
    , m_options(std::move(options))
    , m_keyFrameWanted(std::move(keyFrameWanted))
{ }

RtspServer::~RtspServer()
{
    if (m_guard)
        g_source_destroy(m_guard.get());
    if (m_server) {
        // Unmount first, so that nobody reconnects, then close every client.
        auto mounts = Handle<GstRTSPMountPoints>::adopt(gst_rtsp_server_get_mount_points(m_server.get()));
        gst_rtsp_mount_points_remove_factory(mounts.get(), m_options.address.path.toUtf8().constData());
        gst_rtsp_server_client_filter(m_server.get(), closeClient, this);
        g_signal_handlers_disconnect_by_data(m_server.get(), this);
        auto pool = Handle<GstRTSPSessionPool>::adopt(gst_rtsp_server_get_session_pool(m_server.get()));
        g_signal_handlers_disconnect_by_data(pool.get(), this);
    }
    if (m_factory)
        g_signal_handlers_disconnect_by_data(m_factory.get(), this);
    if (m_source)
        g_source_destroy(m_source.get());
    std::unique_lock<std::mutex> lock(m_mutex);
    for (auto &[client, connection] : m_connections)
        if (connection.fd >= 0)
            ::close(connection.fd);
    m_connections.clear();
    if (m_media)
        g_signal_handlers_disconnect_by_data(m_media.get(), this);
    Handle<GstRTSPMedia> held = m_holdsMedia ? m_media : Handle<GstRTSPMedia>();
    if (m_appsrc && m_keyUnitProbe)
        if (auto pad = Handle<GstPad>::adopt(gst_element_get_static_pad(m_appsrc.get(), "src")))
            gst_pad_remove_probe(pad.get(), m_keyUnitProbe);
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
    // A class joins at the bell: connections beyond the listen queue wait for the kernel's
    // one-second retry, past the student's connect timeout.
    gst_rtsp_server_set_backlog(m_server.get(), std::clamp(2 * m_options.viewerLimit, 128, 4096));
    // A request body is a parameter or two, never more.
    gst_rtsp_server_set_content_length_limit(m_server.get(), 4096);
    auto threads = Handle<GstRTSPThreadPool>::adopt(gst_rtsp_server_get_thread_pool(m_server.get()));
    gst_rtsp_thread_pool_set_max_threads(threads.get(), kClientThreads);

    m_factory = Handle<GstRTSPMediaFactory>::adopt(
        GST_RTSP_MEDIA_FACTORY(g_object_new(camlet_media_factory_get_type(), nullptr)));
    // The parameter sets go in the description and stay in the stream as the encoder writes
    // them, once ahead of each key frame: repeated before each of its slices they split it into
    // several pictures for some players.
    gst_rtsp_media_factory_set_launch(m_factory.get(),
                                      "( appsrc name=camletsrc is-live=true format=time do-timestamp=true "
                                      "min-latency=0 ! rtph264pay name=pay0 pt=96 config-interval=0 "
                                      "aggregate-mode=zero-latency )");
    gst_rtsp_media_factory_set_shared(m_factory.get(), TRUE);
    gst_rtsp_media_factory_set_media_gtype(m_factory.get(), camlet_media_get_type());
    gst_rtsp_media_factory_set_protocols(
        m_factory.get(), GstRTSPLowerTrans(GST_RTSP_LOWER_TRANS_UDP | GST_RTSP_LOWER_TRANS_TCP));
    gst_rtsp_media_factory_set_suspend_mode(m_factory.get(), GST_RTSP_SUSPEND_MODE_NONE);
    // Lost packets are sent again when a viewer reports them, which needs the feedback profile;
    // the plain one stays for players that know no other.
    gst_rtsp_media_factory_set_profiles(m_factory.get(),
                                        GstRTSPProfile(GST_RTSP_PROFILE_AVP | GST_RTSP_PROFILE_AVPF));
    gst_rtsp_media_factory_set_retransmission_time(m_factory.get(), kRetransmissionMs * GST_MSECOND);
    g_signal_connect(m_factory.get(), "media-configure", G_CALLBACK(&RtspServer::onMediaConfigure), this);

    if (!m_options.user.isEmpty()) {
        auto auth = Handle<GstRTSPAuth>::adopt(GST_RTSP_AUTH(g_object_new(camlet_auth_get_type(), nullptr)));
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
    auto pool = Handle<GstRTSPSessionPool>::adopt(gst_rtsp_server_get_session_pool(m_server.get()));
    g_signal_connect(pool.get(), "session-removed", G_CALLBACK(&RtspServer::onSessionRemoved), this);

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
    m_guard = m_loop.addTimer(kGuardIntervalMs, [this] { guard(); });
    engineLog("serving %s%s", qUtf8Printable(address.url()),
              m_options.user.isEmpty() ? "" : " with digest authentication");
    return true;
}

void RtspServer::SharedParameterSets::set(const ParameterSets &sets)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_sets = sets;
}

RtspServer::ParameterSets RtspServer::SharedParameterSets::get() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_sets;
}

bool RtspServer::push(GstSample *sample)
{
    GstBuffer *unit = gst_sample_get_buffer(sample);
    if (unit && !GST_BUFFER_FLAG_IS_SET(unit, GST_BUFFER_FLAG_DELTA_UNIT)) {
        GstMapInfo map;
        if (gst_buffer_map(unit, &map, GST_MAP_READ)) {
            ParameterSets sets = m_parameterSets->get();
            findParameterSets(map.data, map.size, sets);
            gst_buffer_unmap(unit, &map);
            m_parameterSets->set(sets);
        }
    }
    ElementHandle appsrc;
    bool watched = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        GstCaps *caps = gst_sample_get_caps(sample);
        if (caps && (!m_caps || !gst_caps_is_equal(caps, m_caps.get())))
            m_caps = CapsHandle::ref(caps);
        appsrc = m_appsrc;
        watched = !m_playing.empty();
    }
    if (!appsrc)
        return false;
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
    return watched;
}

int RtspServer::viewerCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return static_cast<int>(m_playing.size());
}

void RtspServer::requestKeyFrame()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_keyFramePending = true;
}

void RtspServer::guard()
{
    const qint64 now = nowMs();
    bool keyFrame = false;
    std::vector<std::pair<QString, QString>> cut;
    std::vector<Handle<GstRTSPClient>> unclosed; // cut, to be closed outside the lock
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_keyFramePending && now - m_lastKeyFrameMs >= kKeyFrameIntervalMs) {
            m_keyFramePending = false;
            m_lastKeyFrameMs = now;
            keyFrame = true;
        }
        for (auto &[client, connection] : m_connections) {
            if (connection.cutAtMs >= 0)
                continue;
            const std::optional<TcpSocketInfo> info = tcpSocketInfo(connection.fd);
            if (!info)
                continue;
            QString why;
            if (connection.interleaved) {
                if (info->unsentBytes < kStalledViewerBytes || connection.drainedAtMs < 0)
                    connection.drainedAtMs = now;
                else if (now - connection.drainedAtMs > kStalledViewerMs)
                    why = QStringLiteral("it took nothing of the stream for %1 s")
                              .arg(kStalledViewerMs / 1000);
            }
            const quint64 unanswered
                = info->bytesReceived - std::min(info->bytesReceived, connection.answeredBytes);
            if (unanswered == 0)
                connection.pendingSinceMs = -1;
            else if (connection.pendingSinceMs < 0)
                connection.pendingSinceMs = now;
            const quint64 limit = connection.interleaved ? kInterleavedBytesLimit : kRequestBytesLimit;
            if (why.isEmpty() && unanswered > limit)
                why = QStringLiteral("it sent %1 bytes without a whole request").arg(unanswered);
            else if (why.isEmpty() && unanswered > 0 && !connection.interleaved
                     && now - connection.pendingSinceMs > kRequestTimeLimitMs)
                why = QStringLiteral("its request was not whole within %1 s").arg(kRequestTimeLimitMs / 1000);
            if (why.isEmpty())
                continue;
            // Shut down first: a client thread inside a read sees the end of its connection
            // instead of more bytes. Then the library closes it as it closes any client from
            // outside (our duplicate goes first, so that its close is the last and resets what
            // the peer still sends); a client left to notice alone may outlive its connection
            // while something still holds it.
            connection.cutAtMs = now;
            ::shutdown(connection.fd, SHUT_RDWR);
            ::close(connection.fd);
            connection.fd = -1;
            cut.emplace_back(connection.peer, why);
            unclosed.push_back(Handle<GstRTSPClient>::ref(client));
        }
    }
    for (const auto &[peer, why] : cut)
        engineLog("closing the connection of %s: %s", qUtf8Printable(peer), qUtf8Printable(why));
    for (const Handle<GstRTSPClient> &client : unclosed)
        gst_rtsp_client_close(client.get());
    if (keyFrame && m_keyFrameWanted)
        m_keyFrameWanted();
    // A viewer that vanished without a word (its link broke, its connection is still open) keeps
    // its session, and the stream going to it, until its session is removed here.
    if (now - m_lastCleanupMs >= kCleanupIntervalMs && m_server) {
        m_lastCleanupMs = now;
        auto pool = Handle<GstRTSPSessionPool>::adopt(gst_rtsp_server_get_session_pool(m_server.get()));
        expiringSessions = true;
        gst_rtsp_session_pool_cleanup(pool.get());
        expiringSessions = false;
    }
}

void RtspServer::forget(GstRTSPClient *client)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto it = m_sessionOwners.begin(); it != m_sessionOwners.end();) {
        if (it->second == client) {
            if (m_playing.erase(it->first))
                engineLog("viewer at %s ended: %s", qUtf8Printable(peerLocked(client)),
                          m_connections.count(client) && m_connections[client].cutAtMs >= 0
                              ? "the server closed its connection"
                              : "its connection closed");
            it = m_sessionOwners.erase(it);
        } else {
            ++it;
        }
    }
    auto connection = m_connections.find(client);
    if (connection != m_connections.end()) {
        if (connection->second.fd >= 0)
            ::close(connection->second.fd);
        m_connections.erase(connection);
    }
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
    // Without a leaky type the bound only signals: while nobody plays, the oldest units go.
    if (appsrc) {
        g_object_set(appsrc.get(), "max-bytes", guint64(4 * 1024 * 1024), nullptr);
        gst_util_set_object_arg(G_OBJECT(appsrc.get()), "leaky-type", "downstream");
    }
    g_object_set_data_full(G_OBJECT(media), kParameterSetsKey,
                           new std::shared_ptr<SharedParameterSets>(self->m_parameterSets),
                           [](gpointer p) { delete static_cast<std::shared_ptr<SharedParameterSets> *>(p); });
    // A viewer's key-frame request (a picture loss or full intra request) reaches the media's
    // source as an upstream event, which the source itself would drop: the encoder gets it,
    // under the one rate limit of every forced key frame.
    if (appsrc)
        if (auto pad = Handle<GstPad>::adopt(gst_element_get_static_pad(appsrc.get(), "src")))
            self->m_keyUnitProbe = gst_pad_add_probe(pad.get(), GST_PAD_PROBE_TYPE_EVENT_UPSTREAM,
                                                     &RtspServer::onUpstreamEvent, self, nullptr);
    self->m_appsrc = appsrc;
    self->m_media = Handle<GstRTSPMedia>::ref(media);
    // Its payloader learns the parameter sets from a key frame.
    self->m_keyFramePending = true;
}

GstPadProbeReturn RtspServer::onUpstreamEvent(GstPad *, GstPadProbeInfo *info, gpointer data)
{
    if (!gst_video_event_is_force_key_unit(GST_PAD_PROBE_INFO_EVENT(info)))
        return GST_PAD_PROBE_OK;
    auto *self = static_cast<RtspServer *>(data);
    self->requestKeyFrame();
    return GST_PAD_PROBE_HANDLED;
}

void RtspServer::onElementAdded(GstBin *, GstBin *, GstElement *element, gpointer)
{
    if (GST_IS_BASE_SINK(element))
        g_object_set(element, "sync", FALSE, nullptr);
    // The library's sinks for RTSP-over-TCP viewers are left as they are: it tells its sender
    // thread of each unit they take and has it pull exactly one, holding the stream's lock, so a
    // sink that dropped a unit would leave that thread waiting for one that never comes while the
    // media's next caps wait for the same lock (every later request then hangs). Beside viewers
    // over UDP the library feeds that sink through a queue, whose bound would hold the shared
    // media while no TCP viewer takes anything (a dead link): that queue drops the oldest instead.
    // It is bounded by bytes (seconds of video), since its time level is only as good as the
    // timestamps at both its ends.
    GstElementFactory *factory = gst_element_get_factory(element);
    if (factory && g_strcmp0(gst_plugin_feature_get_name(factory), "queue") == 0)
        if (auto pad = Handle<GstPad>::adopt(gst_element_get_static_pad(element, "src")))
            g_signal_connect(pad.get(), "linked", G_CALLBACK(&RtspServer::onQueueLinked), nullptr);
}

void RtspServer::onQueueLinked(GstPad *pad, GstPad *peer, gpointer)
{
    auto sink = Handle<GstElement>::adopt(gst_pad_get_parent_element(peer));
    if (!sink || !GST_IS_APP_SINK(sink.get()))
        return;
    auto queue = Handle<GstElement>::adopt(gst_pad_get_parent_element(pad));
    if (!queue)
        return;
    g_object_set(queue.get(), "max-size-buffers", 0u, "max-size-bytes", guint(kTcpQueueBytes),
                 "max-size-time", guint64(0), nullptr);
    gst_util_set_object_arg(G_OBJECT(queue.get()), "leaky", "downstream");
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
    auto *self = static_cast<RtspServer *>(data);
    Connection connection;
    connection.peer = peerOf(client);
    if (GstRTSPConnection *rtsp = gst_rtsp_client_get_connection(client))
        if (GSocket *socket = gst_rtsp_connection_get_read_socket(rtsp))
            connection.fd = fcntl(g_socket_get_fd(socket), F_DUPFD_CLOEXEC, 0);
    // Answers and interleaved packets leave at once: a frame's last packet would otherwise wait
    // for the acknowledgement of the ones before it, a round trip.
    setTcpNoDelay(connection.fd);
    {
        std::lock_guard<std::mutex> lock(self->m_mutex);
        self->m_connections[client] = connection;
    }
    g_signal_connect(client, "new-session", G_CALLBACK(&RtspServer::onNewSession), data);
    for (const char *request :
         {"pre-setup-request", "pre-pause-request", "pre-teardown-request", "pre-get-parameter-request",
          "pre-set-parameter-request", "pre-record-request"})
        g_signal_connect(client, request, G_CALLBACK(&RtspServer::onPreSessionRequest), data);
    g_signal_connect(client, "pre-play-request", G_CALLBACK(&RtspServer::onPrePlay), data);
    g_signal_connect(client, "setup-request", G_CALLBACK(&RtspServer::onSetup), data);
    g_signal_connect(client, "play-request", G_CALLBACK(&RtspServer::onPlay), data);
    g_signal_connect(client, "pause-request", G_CALLBACK(&RtspServer::onSessionStopped), data);
    g_signal_connect(client, "teardown-request", G_CALLBACK(&RtspServer::onSessionStopped), data);
    g_signal_connect(client, "send-message", G_CALLBACK(&RtspServer::onSendMessage), data);
    g_signal_connect(client, "closed", G_CALLBACK(&RtspServer::onClientClosed), data);
}

void RtspServer::onNewSession(GstRTSPClient *client, GstRTSPSession *session, gpointer data)
{
    auto *self = static_cast<RtspServer *>(data);
    // Players keep their sessions alive well within the timeout (requests at half of it, receiver
    // reports every few seconds): the library's five seconds of grace on top are not needed.
    gst_rtsp_session_set_timeout(session, guint(self->m_options.sessionTimeoutS));
    g_object_set(session, "extra-timeout", 0u, nullptr);
    std::lock_guard<std::mutex> lock(self->m_mutex);
    self->m_sessionOwners[session] = client;
}

GstRTSPStatusCode RtspServer::onPreSessionRequest(GstRTSPClient *client, GstRTSPContext *context,
                                                  gpointer data)
{
    // A session is its connection's own: an id seen elsewhere opens nothing.
    auto *self = static_cast<RtspServer *>(data);
    if (!context->session)
        return GST_RTSP_STS_OK;
    std::lock_guard<std::mutex> lock(self->m_mutex);
    auto owner = self->m_sessionOwners.find(context->session);
    return owner != self->m_sessionOwners.end() && owner->second == client ? GST_RTSP_STS_OK
                                                                           : GST_RTSP_STS_SESSION_NOT_FOUND;
}

GstRTSPStatusCode RtspServer::onPrePlay(GstRTSPClient *client, GstRTSPContext *context, gpointer data)
{
    auto *self = static_cast<RtspServer *>(data);
    const GstRTSPStatusCode owned = onPreSessionRequest(client, context, data);
    if (owned != GST_RTSP_STS_OK || !context->session)
        return owned;
    std::lock_guard<std::mutex> lock(self->m_mutex);
    if (self->m_playing.count(context->session))
        return GST_RTSP_STS_OK;
    if (static_cast<int>(self->m_playing.size()) >= self->m_options.viewerLimit) {
        engineLog("viewer refused: the limit of %d viewers is reached", self->m_options.viewerLimit);
        return GST_RTSP_STS_NOT_ENOUGH_BANDWIDTH;
    }
    self->m_playing.insert(context->session);
    return GST_RTSP_STS_OK;
}

void RtspServer::onSetup(GstRTSPClient *client, GstRTSPContext *context, gpointer data)
{
    auto *self = static_cast<RtspServer *>(data);
    const GstRTSPTransport *transport
        = context->trans ? gst_rtsp_stream_transport_get_transport(context->trans) : nullptr;
    if (!transport || transport->lower_transport != GST_RTSP_LOWER_TRANS_TCP)
        return;
    std::lock_guard<std::mutex> lock(self->m_mutex);
    auto connection = self->m_connections.find(client);
    if (connection != self->m_connections.end())
        connection->second.interleaved = true;
}

void RtspServer::onPlay(GstRTSPClient *, GstRTSPContext *context, gpointer data)
{
    // Each PLAY turns the library's rate control back on, which paces the TCP sink to the clock
    // plus the pipeline's latency (about 20 ms) while UDP packets leave at once: live video is
    // sent as it comes.
    if (context->media)
        gst_rtsp_media_set_rate_control(context->media, FALSE);
    // A late joiner decodes nothing before the next key frame: make it soon.
    static_cast<RtspServer *>(data)->requestKeyFrame();
}

void RtspServer::onSessionStopped(GstRTSPClient *client, GstRTSPContext *context, gpointer data)
{
    auto *self = static_cast<RtspServer *>(data);
    std::lock_guard<std::mutex> lock(self->m_mutex);
    if (self->m_playing.erase(context->session) && context->request
        && context->request->type_data.request.method == GST_RTSP_TEARDOWN)
        engineLog("viewer at %s ended: it said TEARDOWN", qUtf8Printable(self->peerLocked(client)));
}

QString RtspServer::peerLocked(GstRTSPClient *client) const
{
    auto connection = m_connections.find(client);
    return connection == m_connections.end() ? QStringLiteral("an unknown address") : connection->second.peer;
}

void RtspServer::onSendMessage(GstRTSPClient *client, GstRTSPContext *, GstRTSPMessage *message,
                               gpointer data)
{
    // An answer closes the request it answers: what the client sent so far was bounded.
    if (gst_rtsp_message_get_type(message) != GST_RTSP_MESSAGE_RESPONSE)
        return;
    auto *self = static_cast<RtspServer *>(data);
    std::lock_guard<std::mutex> lock(self->m_mutex);
    auto connection = self->m_connections.find(client);
    if (connection == self->m_connections.end())
        return;
    if (const std::optional<TcpSocketInfo> info = tcpSocketInfo(connection->second.fd))
        connection->second.answeredBytes = info->bytesReceived;
    connection->second.pendingSinceMs = -1;
}

void RtspServer::onClientClosed(GstRTSPClient *client, gpointer data)
{
    static_cast<RtspServer *>(data)->forget(client);
}

void RtspServer::onSessionRemoved(GstRTSPSessionPool *, GstRTSPSession *session, gpointer data)
{
    auto *self = static_cast<RtspServer *>(data);
    std::lock_guard<std::mutex> lock(self->m_mutex);
    auto owner = self->m_sessionOwners.find(session);
    if (self->m_playing.erase(session) && expiringSessions)
        engineLog("viewer at %s ended: it sent nothing for %d s",
                  qUtf8Printable(owner != self->m_sessionOwners.end() ? self->peerLocked(owner->second)
                                                                      : QStringLiteral("an unknown address")),
                  self->m_options.sessionTimeoutS);
    if (owner != self->m_sessionOwners.end())
        self->m_sessionOwners.erase(owner);
}

} // namespace camlet::gst
