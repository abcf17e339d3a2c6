#include "webrtcpeer.h"

#include "enginelog.h"

#include <gst/rtp/gstrtcpbuffer.h>

#include <algorithm>

namespace camlet::gst {

namespace {

// webrtcbin's session description, GstWebRTCSessionDescription of libgstwebrtc. Its header
// comes only with the development package of all of plugins-bad, which pulls a desktop's worth
// of libraries; the boxed type's two public fields are all we touch, and libgstwebrtc keeps
// them as they are within GStreamer 1.x.
struct SessionDescription
{
    int type; // 1 offer, 3 answer
    GstSDPMessage *sdp;
};
constexpr int kSdpOffer = 1;
constexpr int kSdpAnswer = 3;

GType descriptionType()
{
    return g_type_from_name("GstWebRTCSessionDescription");
}

// The most the SFU forwards (the class-admin step's room bitrate); RTCP may use 5 % of it.
constexpr double kStreamBitsPerSecond = 2'500'000;
constexpr guint64 kReportIntervalNs = 200 * GST_MSECOND;
// A millisecond in the 1/65536 s units of a report block's delay since the last sender report.
constexpr guint32 kMillisecondOfDelay = 66;
constexpr const char *kReportsSetUp = "lectern-reports-set-up";
constexpr guint kFastStartPackets = 2;

// Where a report block's fields lie: after the packet's header and sender's SSRC, and in a
// sender report after its sender information too; each block is 24 bytes, its delay since the
// last sender report the last 4.
constexpr gsize kReportHeaderBytes = 8;
constexpr gsize kSenderInfoBytes = 20;
constexpr gsize kReportBlockBytes = 24;
constexpr gsize kDelaySinceReportAt = 20;
constexpr gsize kLastReportAt = 16;

gboolean lengthenReportedRoundTrip(GObject *, GstBuffer *buffer, gboolean, gpointer)
{
    GstRTCPBuffer rtcp = GST_RTCP_BUFFER_INIT;
    if (!gst_buffer_is_writable(buffer) || !gst_rtcp_buffer_map(buffer, GST_MAP_READWRITE, &rtcp))
        return FALSE;
    GstRTCPPacket packet;
    for (bool more = gst_rtcp_buffer_get_first_packet(&rtcp, &packet); more;
         more = gst_rtcp_packet_move_to_next(&packet)) {
        const GstRTCPType type = gst_rtcp_packet_get_type(&packet);
        if (type != GST_RTCP_TYPE_RR && type != GST_RTCP_TYPE_SR)
            continue;
        // gst_rtcp_packet_set_rb() of GStreamer 1.22 only warns "not implemented": the delay
        // is written in place.
        const gsize first
            = packet.offset + kReportHeaderBytes + (type == GST_RTCP_TYPE_SR ? kSenderInfoBytes : 0);
        for (guint i = 0; i < gst_rtcp_packet_get_rb_count(&packet); ++i) {
            const gsize block = first + i * kReportBlockBytes;
            if (block + kReportBlockBytes > rtcp.map.size)
                break;
            guint8 *data = rtcp.map.data + block;
            // Without a sender report yet there is no round trip to tell.
            if (GST_READ_UINT32_BE(data + kLastReportAt) == 0)
                continue;
            const guint32 dlsr = GST_READ_UINT32_BE(data + kDelaySinceReportAt);
            GST_WRITE_UINT32_BE(data + kDelaySinceReportAt,
                                dlsr > kMillisecondOfDelay ? dlsr - kMillisecondOfDelay : 0);
        }
    }
    gst_rtcp_buffer_unmap(&rtcp);
    // Sent or suppressed as rtpbin would have it.
    return FALSE;
}

void onNewSsrc(GstElement *rtpbin, guint sessionId, guint, gpointer)
{
    GObject *session = nullptr;
    g_signal_emit_by_name(rtpbin, "get-internal-session", sessionId, &session);
    if (!session)
        return;
    // Sources come on streaming threads: the first sets the session up, the others see its mark.
    if (!g_object_get_data(session, kReportsSetUp)) {
        g_object_set_data(session, kReportsSetUp, GINT_TO_POINTER(1));
        g_object_set(session, "bandwidth", kStreamBitsPerSecond, "rtcp-min-interval", kReportIntervalNs,
                     nullptr);
        g_signal_connect(session, "on-sending-rtcp", G_CALLBACK(&lengthenReportedRoundTrip), nullptr);
    }
    g_object_unref(session);
}

void onNewJitterBuffer(GstElement *, GstElement *jitterBuffer, guint, guint, gpointer)
{
    // The first packets in order start the stream, instead of the jitter buffer's whole latency.
    g_object_set(jitterBuffer, "faststart-min-packets", kFastStartPackets, nullptr);
}

} // namespace

void setUpReceiving(GstElement *webrtc)
{
    GstElement *rtpbin = gst_bin_get_by_name(GST_BIN(webrtc), "rtpbin");
    if (!rtpbin) {
        engineLog("webrtc: webrtcbin has no rtpbin; lost packets may not be resent");
        return;
    }
    g_signal_connect(rtpbin, "on-new-ssrc", G_CALLBACK(&onNewSsrc), nullptr);
    g_signal_connect(rtpbin, "new-jitterbuffer", G_CALLBACK(&onNewJitterBuffer), nullptr);
    gst_object_unref(rtpbin);
}

ElementHandle makeWebrtcbin(const IceOptions &options, const char *name)
{
    ElementHandle webrtc = makeElement("webrtcbin", name);
    if (!webrtc)
        return webrtc;
    gst_util_set_object_arg(G_OBJECT(webrtc.get()), "bundle-policy", "max-bundle");
    g_object_set(webrtc.get(), "latency", guint(std::max(options.jitterMs, kMinJitterMs)), nullptr);
    if (!options.stunServer.isEmpty())
        g_object_set(webrtc.get(), "stun-server", ("stun://" + options.stunServer).toUtf8().constData(),
                     nullptr);
    if (!options.turnServer.isEmpty()) {
        // The user and password hold only URL-safe characters (the settings check them).
        const QString turn
            = "turn://" + options.turnUser + ":" + options.turnPassword + "@" + options.turnServer;
        g_object_set(webrtc.get(), "turn-server", turn.toUtf8().constData(), nullptr);
    }
    if (options.relayOnly)
        gst_util_set_object_arg(G_OBJECT(webrtc.get()), "ice-transport-policy", "relay");
    GObject *ice = nullptr;
    g_object_get(webrtc.get(), "ice-agent", &ice, nullptr);
    if (ice) {
        if (g_object_class_find_property(G_OBJECT_GET_CLASS(ice), "agent")) {
            GObject *agent = nullptr;
            g_object_get(ice, "agent", &agent, nullptr);
            if (agent) {
                if (g_object_class_find_property(G_OBJECT_GET_CLASS(agent), "upnp"))
                    g_object_set(agent, "upnp", FALSE, nullptr);
                g_object_unref(agent);
            }
        }
        g_object_unref(ice);
    }
    return webrtc;
}

QString descriptionText(GstPromise *promise, const char *field)
{
    const GstStructure *reply = gst_promise_get_reply(promise);
    if (!reply || !gst_structure_has_field_typed(reply, field, descriptionType()))
        return {};
    SessionDescription *description = nullptr;
    gst_structure_get(reply, field, descriptionType(), &description, nullptr);
    if (!description)
        return {};
    QString text;
    if (description->sdp) {
        gchar *sdp = gst_sdp_message_as_text(description->sdp);
        text = QString::fromUtf8(sdp);
        g_free(sdp);
    }
    g_boxed_free(descriptionType(), description);
    return text;
}

bool setDescription(GstElement *webrtc, const char *signal, bool isOffer, const QString &sdp,
                    GstPromise *promise)
{
    GstSDPMessage *message = nullptr;
    if (gst_sdp_message_new_from_text(sdp.toUtf8().constData(), &message) != GST_SDP_OK || !message)
        return false;
    // A media section without a port or format is no SDP a peer can answer.
    if (gst_sdp_message_medias_len(message) == 0) {
        gst_sdp_message_free(message);
        return false;
    }
    SessionDescription local {isOffer ? kSdpOffer : kSdpAnswer, message};
    // The boxed copy is webrtcbin's own kind of description (and a copy of the SDP).
    auto *description = static_cast<SessionDescription *>(g_boxed_copy(descriptionType(), &local));
    gst_sdp_message_free(message);
    g_signal_emit_by_name(webrtc, signal, description, promise);
    g_boxed_free(descriptionType(), description);
    return true;
}

QString enumNick(GObject *object, const char *property)
{
    GValue value = G_VALUE_INIT;
    GParamSpec *pspec = g_object_class_find_property(G_OBJECT_GET_CLASS(object), property);
    if (!pspec || !G_IS_PARAM_SPEC_ENUM(pspec))
        return {};
    g_value_init(&value, pspec->value_type);
    g_object_get_property(object, property, &value);
    GEnumValue *e = g_enum_get_value(G_PARAM_SPEC_ENUM(pspec)->enum_class, g_value_get_enum(&value));
    g_value_unset(&value);
    return e ? QString::fromLatin1(e->value_nick) : QString();
}

void prepareForConnections()
{
    // The DTLS elements make the process's certificate when the first of them is created; the
    // plug-ins load with their first element.
    for (const char *factory : {"dtlsdec", "webrtcbin", "rtph264pay", "rtph264depay", "avdec_h264"}) {
        ElementHandle element = makeElement(factory);
        if (!element)
            engineLog("webrtc: GStreamer element %s is missing; is the install complete?", factory);
    }
}

} // namespace camlet::gst
