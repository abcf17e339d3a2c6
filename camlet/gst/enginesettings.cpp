/*
 * Builds the engine's settings from the environment and the settings file, and the encoder's
 * bitrate from an EngineConfig. load() walks the table from keys(): for each entry it takes the
 * text from the environment or, failing that, from the INI file, and runs the entry's apply on a
 * copy that replaces the settings only on success. Bad values are logged and leave the default;
 * after the walk, credentials that go together are dropped unless complete. load() stores the log
 * file's path without opening it, so its own messages go to the log already in use.
 * EncoderSettings::fromConfig() is independent of all this.
 */
#include "enginesettings.h"

#include "enginelog.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>
#include <QStringDecoder>

#include <algorithm>
#include <functional>
#include <optional>

namespace camlet::gst {

namespace {

// One setting: its names, and how its text becomes a value (false: a bad value). refuse: what a
// bad value does instead of leaving the default (null: it leaves the default).
struct Key
{
    const char *env;
    const char *ini;
    // Keeps the text of a bad value out of load()'s message.
    bool secret;
    // Gets a scratch copy of the settings, so whatever it writes before returning false is lost.
    std::function<bool(const QString &, EngineSettings &)> apply;
    void (*refuse)(EngineSettings &) = nullptr;
};

std::function<bool(const QString &, EngineSettings &)> intIn(int EngineSettings::*field, int low, int high)
{
    // The captures are copies because the function lives on in the static table after intIn() has
    // returned. Both bounds are accepted: with 1 to 1000, "1000" is stored, while "1001", an empty
    // text or a number too large for an int is refused.
    return [field, low, high](const QString &text, EngineSettings &s) {
        bool ok = false;
        const int value = text.toInt(&ok);
        if (!ok || value < low || value > high)
            return false;
        s.*field = value;
        return true;
    };
}

std::function<bool(const QString &, EngineSettings &)> textOf(QString EngineSettings::*field)
{
    // Takes every text, an empty one too, so a setting made this way is never reported as bad.
    return [field](const QString &text, EngineSettings &s) {
        s.*field = text;
        return true;
    };
}

std::function<bool(const QString &, EngineSettings &)>
rtmpLocationOf(std::optional<RtmpLocation> EngineSettings::*field)
{
    return [field](const QString &text, EngineSettings &s) {
        const std::optional<RtmpLocation> location = parseRtmpLocation(text);
        if (!location)
            return false;
        s.*field = location;
        return true;
    };
}

std::function<bool(const QString &, EngineSettings &)> streamKeyOf(QString EngineSettings::*field)
{
    return [field](const QString &text, EngineSettings &s) {
        // Also checks the TURN user and password and the WebRTC PIN, token and room secret, which
        // thus follow the rule for stream keys.
        if (!isValidStreamKey(text))
            return false;
        s.*field = text;
        return true;
    };
}

std::function<bool(const QString &, EngineSettings &)> hostPortOf(QString EngineSettings::*field)
{
    return [field](const QString &text, EngineSettings &s) {
        static const QRegularExpression form(QStringLiteral("^[A-Za-z0-9.-]+:[0-9]{1,5}$"));
        // The form allows exactly one colon, so section 1 is the port, and its five digits at most
        // fit an int: 99999 passes the form but is refused here. Bracketed IPv6 addresses do not
        // match.
        if (!form.match(text).hasMatch() || text.section(':', 1).toInt() > 65535)
            return false;
        s.*field = text;
        return true;
    };
}

const std::vector<Key> &keys()
{
    // Built once, on the first call. load() applies and logs the settings in this order, but each
    // entry writes fields of its own, so none relies on an earlier one.
    static const std::vector<Key> table = {
        {"CAMLET_BACKEND", "backend", false,
         [](const QString &text, EngineSettings &s) {
             if (text != "gstreamer" && text != "none")
                 return false;
             s.backend = text;
             return true;
         }},
        {"CAMLET_STREAM_ADDRESS", "stream_address", false,
         [](const QString &text, EngineSettings &s) {
             const std::optional<StreamAddress> address = parseStreamAddress(text);
             if (!address)
                 return false;
             s.stream = *address;
             return true;
         },
         [](EngineSettings &s) {
             // The stream address keeps its default here as well; the flag lets a caller tell a
             // refused address from one that was not set.
             s.streamRefused = true;
         }},
        {"CAMLET_USER_ID", "user_id", false,
         [](const QString &text, EngineSettings &s) {
             const std::optional<quint32> uid = parseUserId(text);
             if (!uid)
                 return false;
             s.userId = *uid;
             return true;
         }},
        {"CAMLET_VIEWER_LIMIT", "viewer_limit", false, intIn(&EngineSettings::viewerLimit, 1, 1000)},
        {"CAMLET_RTSP_USER", "rtsp_user", true,
         [](const QString &text, EngineSettings &s) {
             // Digest credentials travel in quoted header fields.
             if (text.contains('"') || text.contains(':') || text.contains('\\'))
                 return false;
             s.rtspUser = text;
             return true;
         }},
        {"CAMLET_RTSP_PASSWORD", "rtsp_password", true, textOf(&EngineSettings::rtspPassword)},
        {"CAMLET_LOG_FILE", "log_file", false, textOf(&EngineSettings::logFile)},
        {"CAMLET_CAPTURE_WIDTH", "capture_width", false, intIn(&EngineSettings::captureMaxWidth, 64, 4096)},
        {"CAMLET_CAPTURE_HEIGHT", "capture_height", false,
         intIn(&EngineSettings::captureMaxHeight, 64, 4096)},
        {"CAMLET_CAPTURE_FPS", "capture_fps", false, intIn(&EngineSettings::captureMaxFps, 1, 120)},
        {"CAMLET_JITTER_MS", "jitter_ms", false, intIn(&EngineSettings::jitterMs, 0, 2000)},
        {"CAMLET_WEBRTC_JITTER_MS", "webrtc_jitter_ms", false,
         intIn(&EngineSettings::webrtcJitterMs, 0, 2000)},
        {"CAMLET_TRANSPORT", "transport", false,
         [](const QString &text, EngineSettings &s) {
             using T = EngineSettings::Transport;
             if (text != "udp" && text != "tcp" && text != "auto")
                 return false;
             s.transport = text == "udp" ? T::Udp : text == "tcp" ? T::Tcp : T::Auto;
             return true;
         }},
        {"CAMLET_PUBLISH_MODE", "publish_mode", false,
         [](const QString &text, EngineSettings &s) {
             if (text != "rtsp" && text != "push" && text != "webrtc")
                 return false;
             s.publishMode
                 = text == "push" ? EngineSettings::PublishMode::Push : EngineSettings::PublishMode::Rtsp;
             // The choice above knows only push and the rest, so "webrtc" counts as Rtsp until
             // this corrects it.
             if (text == "webrtc")
                 s.publishMode = EngineSettings::PublishMode::Webrtc;
             return true;
         }},
        {"CAMLET_PUSH_URL", "push_url", false, rtmpLocationOf(&EngineSettings::pushLocation)},
        {"CAMLET_PULL_URL", "pull_url", false, rtmpLocationOf(&EngineSettings::pullLocation)},
        {"CAMLET_PUBLISH_KEY", "publish_key", true, streamKeyOf(&EngineSettings::publishKey)},
        {"CAMLET_PLAY_KEY", "play_key", true, streamKeyOf(&EngineSettings::playKey)},
        {"CAMLET_WEBRTC_URL", "webrtc_url", false,
         [](const QString &text, EngineSettings &s) {
             // ws or wss, a host, an optional port and an optional path; user info, a query or a
             // fragment does not match.
             static const QRegularExpression form(
                 QStringLiteral("^wss?://[A-Za-z0-9.-]+(:[0-9]{1,5})?(/[A-Za-z0-9._~/-]*)?$"));
             if (!form.match(text).hasMatch())
                 return false;
             s.webrtcUrl = text;
             return true;
         }},
        {"CAMLET_WEBRTC_ROOM", "webrtc_room", false,
         [](const QString &text, EngineSettings &s) {
             bool ok = false;
             // Text that is no number or overflows 64 bits leaves ok false; 0 is refused too, so
             // the range taken is 1 to 9007199254740991.
             const quint64 room = text.toULongLong(&ok);
             // Janus's room ids are JSON numbers: below 2^53.
             if (!ok || room == 0 || room >= (quint64(1) << 53))
                 return false;
             s.webrtcRoom = room;
             return true;
         }},
        {"CAMLET_WEBRTC_PIN", "webrtc_pin", true, streamKeyOf(&EngineSettings::webrtcPin)},
        {"CAMLET_WEBRTC_TOKEN", "webrtc_token", true, streamKeyOf(&EngineSettings::webrtcToken)},
        {"CAMLET_WEBRTC_ROOM_SECRET", "webrtc_room_secret", true,
         streamKeyOf(&EngineSettings::webrtcRoomSecret)},
        {"CAMLET_STUN_SERVER", "stun_server", false, hostPortOf(&EngineSettings::stunServer)},
        {"CAMLET_TURN_SERVER", "turn_server", false, hostPortOf(&EngineSettings::turnServer)},
        {"CAMLET_TURN_USER", "turn_user", true, streamKeyOf(&EngineSettings::turnUser)},
        {"CAMLET_TURN_PASSWORD", "turn_password", true, streamKeyOf(&EngineSettings::turnPassword)},
        {"CAMLET_RELAY_ONLY", "relay_only", false,
         [](const QString &text, EngineSettings &s) {
             if (text != "0" && text != "1")
                 return false;
             s.relayOnly = text == "1";
             return true;
         }},
    };
    return table;
}

QString iniPath(const QProcessEnvironment &env)
{
    // Read from the environment passed in, not from the process's own; a variable set to an empty
    // text counts as unset.
    QString base = env.value("XDG_CONFIG_HOME");
    if (base.isEmpty())
        base = env.value("HOME") + "/.config";
    return base + "/camlet/camlet.ini";
}

// Why the settings file cannot be used, or nothing when it can. QSettings reads what it can of
// a broken file and says only that something failed: the file is checked first.
std::optional<QString> unusableBecause(const QString &path, const QSettings &ini)
{
    if (QFileInfo(path).isDir())
        return QStringLiteral("it is a folder");
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("it cannot be read (%1)").arg(file.errorString());
    const QByteArray bytes = file.readAll();
    // Stateless makes a multi-byte character cut off at the end of the file an error, instead of a
    // state kept for further input.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = utf8(bytes);
    // A zero byte is valid UTF-8, so it needs a test of its own; plain English text saved as
    // UTF-16 is full of them.
    if (utf8.hasError() || text.contains(QChar(0)))
        return QStringLiteral("it is not UTF-8 text");
    if (ini.status() != QSettings::NoError)
        return QStringLiteral("it is not in INI form");
    return std::nullopt;
}

} // namespace

EngineSettings EngineSettings::load(const QProcessEnvironment &env)
{
    EngineSettings settings;
    const EngineSettings defaults;
    const QString path = iniPath(env);
    std::optional<QSettings> ini;
    // A missing file is not logged; the environment and the defaults then decide.
    if (QFileInfo::exists(path)) {
        ini.emplace(path, QSettings::IniFormat);
        if (const std::optional<QString> why = unusableBecause(path, *ini)) {
            engineLog("settings file %s is not used: %s", qUtf8Printable(path), qUtf8Printable(*why));
            ini.reset();
        }
    }

    for (const Key &key : keys()) {
        QString text;
        QString source;
        // A variable that is set wins even when its value is empty or bad: with
        // CAMLET_VIEWER_LIMIT=0 and viewer_limit=20 in the file, intIn() refuses the 0 and the
        // default stays, not 20.
        if (env.contains(key.env)) {
            text = env.value(key.env);
            source = key.env;
        } else if (ini && ini->contains(key.ini)) {
            text = ini->value(key.ini).toString();
            source = path + ": " + key.ini;
        } else {
            continue;
        }
        EngineSettings trial = settings;
        if (key.apply(text, trial)) {
            settings = trial;
            continue;
        }
        const char *outcome = key.refuse ? "refused" : "using the default";
        // Works on settings, not on trial, which is thrown away.
        if (key.refuse)
            key.refuse(settings);
        if (key.secret)
            engineLog("setting %s has a bad value; %s", qUtf8Printable(source), outcome);
        else
            engineLog("setting %s has a bad value \"%s\"; %s", qUtf8Printable(source),
                      qUtf8Printable(text.left(200)), outcome);
    }
    // Checked after the loop because the two may come from different places, one from the
    // environment and the other from the file.
    if (settings.rtspUser.isEmpty() != settings.rtspPassword.isEmpty()) {
        engineLog("settings CAMLET_RTSP_USER and CAMLET_RTSP_PASSWORD go together; using no credentials");
        settings.rtspUser.clear();
        settings.rtspPassword.clear();
    }
    // Two comparisons cover all three: a server and a user without a password pass the first and
    // fail the second, and all three are cleared.
    if (settings.turnServer.isEmpty() != settings.turnUser.isEmpty()
        || settings.turnUser.isEmpty() != settings.turnPassword.isEmpty()) {
        engineLog("settings CAMLET_TURN_SERVER, CAMLET_TURN_USER and CAMLET_TURN_PASSWORD go together; using "
                  "no TURN server");
        settings.turnServer.clear();
        settings.turnUser.clear();
        settings.turnPassword.clear();
    }
    return settings;
}

EncoderSettings EncoderSettings::fromConfig(const EngineConfig &config)
{
    EncoderSettings settings;
    auto valueOf = [&config](unsigned char key) -> std::optional<unsigned int> {
        // Zero counts as not set, like a missing key.
        const auto it = config.find(key);
        if (it == config.end() || it->second == 0)
            return std::nullopt;
        return it->second;
    };
    unsigned int bitrate = valueOf(kBitrateKey).value_or(settings.bitrateKbps * 1000);
    const unsigned int low = valueOf(kMinBitrateKey).value_or(100'000);
    // Never below low, since std::clamp() needs ordered bounds: a minimum of 5,000,000 and a
    // maximum of 1,000,000 make both 5,000,000, and so 5000 kbit/s.
    const unsigned int high = std::max(low, valueOf(kMaxBitrateKey).value_or(20'000'000));
    bitrate = std::clamp(bitrate, low, high);
    // Config values are in bit/s, the setting in kbit/s. The fixed limits hold whatever the config
    // says: a bitrate of 50,000 with a minimum of 10,000 gives 50 and ends as 64.
    settings.bitrateKbps = std::clamp(bitrate / 1000, 64u, 20'000u);
    return settings;
}

} // namespace camlet::gst
