// The engine's own settings: each from its CAMLET_* environment variable, else from the INI file
// $XDG_CONFIG_HOME/camlet/camlet.ini (~/.config when unset), else its default. camlet/README.md
// lists them. A bad value is named in one log line and the default used instead, except for the
// stream address: a wrong address that was given is refused, never replaced by the default, which
// would serve or join a class nobody asked for. A settings file that cannot be read or parsed is
// named in one log line and none of its settings are used.
#ifndef CAMLET_GST_ENGINESETTINGS_H
#define CAMLET_GST_ENGINESETTINGS_H

#include "camlet.h"
#include "camletexport.h"
#include "rtmplocation.h"
#include "streamdescription.h"

#include <QProcessEnvironment>
#include <QString>

#include <optional>

namespace camlet::gst {

struct CAMLET_EXPORT EngineSettings
{
    QString backend = QStringLiteral("gstreamer");
    StreamAddress stream {QStringLiteral("127.0.0.1"), 8554, QStringLiteral("/lectern")};
    // A stream address was given but is not one: the engine serves and plays nothing over RTSP.
    bool streamRefused = false;
    quint32 userId = 0;
    int viewerLimit = 50;
    // A viewer of the teacher's stream that sends nothing (no request, no report) this long is
    // gone and its session ends; no key sets it, tests make it shorter.
    int rtspSessionTimeoutS = 60;
    QString rtspUser;
    QString rtspPassword;
    QString logFile;
    int captureMaxWidth = 1280;
    int captureMaxHeight = 720;
    int captureMaxFps = 30;
    // Room for a retransmission to arrive over a round trip of up to about 150 ms; in-order
    // packets pass the jitter buffer at once (bench/README.md, the lab benchmark).
    int jitterMs = 200;
    // The webrtc mode's jitter buffer: Janus 1.1 ignores a repeated NACK within 200 ms of its
    // resend, so a lost resend is asked for again only after that; the buffer outlasts it.
    int webrtcJitterMs = 400;
    // How a subscriber takes the RTSP stream: UDP only, TCP only, or UDP with TCP behind it.
    enum class Transport { Udp, Tcp, Auto };
    Transport transport = Transport::Auto;

    // Rtsp: the teacher's engine serves the stream itself. Push: it sends one stream to a media
    // server at pushLocation, and every engine looks for and plays it at pullLocation (an edge
    // that relays it, or the server itself), presenting the class's keys.
    // Webrtc: the teacher's engine sends one stream to a WebRTC SFU (Janus VideoRoom), and
    // every engine finds and plays it there (webrtc* below).
    enum class PublishMode { Rtsp, Push, Webrtc };
    PublishMode publishMode = PublishMode::Rtsp;
    std::optional<RtmpLocation> pushLocation;
    std::optional<RtmpLocation> pullLocation;
    QString publishKey;
    QString playKey;

    // The webrtc mode: the SFU's WebSocket API, the class's room and this user's pin and token,
    // the room secret (the teacher's only), and the ICE servers.
    QString webrtcUrl;
    quint64 webrtcRoom = 0;
    QString webrtcPin;
    QString webrtcToken;
    QString webrtcRoomSecret;
    QString stunServer;
    QString turnServer;
    QString turnUser;
    QString turnPassword;
    bool relayOnly = false;

    bool hasCredentials() const { return !rtspUser.isEmpty(); }

    static EngineSettings load(const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment());
};

// What the publishing encoder takes from the settings map of setConfig.
struct CAMLET_EXPORT EncoderSettings
{
    // Keys of the map, all in bits per second.
    static constexpr unsigned char kBitrateKey = 7;
    static constexpr unsigned char kMinBitrateKey = 8;
    static constexpr unsigned char kMaxBitrateKey = 9;

    unsigned int bitrateKbps = 1200;

    static EncoderSettings fromConfig(const EngineConfig &config);
};

} // namespace camlet::gst

#endif // CAMLET_GST_ENGINESETTINGS_H
