/*
 * Carries commands between the plug-in and its host. Outgoing, an operation builds one command
 * text, and sendCommand wraps it in a binary envelope and sends it through the host interface it
 * looks up at that moment. Incoming, receive opens the envelope and passes the parsed JSON to
 * onCommand, which updates the data model, calls the controller or writes a log line. Both
 * directions check for a missing Lectern instance. The ping timer links them: startPing starts it
 * and an incoming command stops it.
 */
#include "lcuitranscall.h"

#include <QTimer>

#include "format/jsonreader.h"
#include "format/jsonvalue.h"
#include "format/pakt.h"
#include "hostchannel/ipcapi.h"
#include "hostchannel/lccommandview.h"
#include "hostchannel/lcdata.h"
#include "lccommandtext.h"
#include "lclectern.h"
#include "log/logger.h"
#include "log/logtext.h"

namespace {

constexpr int kPingIntervalMs = 200;
constexpr uint32_t kEnvelopeCommand = 0;
constexpr uint32_t kEnvelopeWindow = 1;

// sendCommand passes this name with an explicit length of 3, which leaves out the terminating
// zero, so the two must change together.
const char16_t kRouteChannel[] = u"def";

// Sends one command and writes errorLine when the host did not take it.
void sendLogged(LcUiCall &call, const LcCommandText &command, const char *errorLine)
{
    // Nothing of call may be used once sendCommand returns, because the host may have freed the
    // plug-in during the send. errorLine is a string literal at every caller, so it does not
    // depend on the object.
    if (!call.sendCommand(command.toText()))
        logError("%s", errorLine);
}

} // namespace

// The timer is a child of this object and is destroyed with it. Construction only sets it up: no
// ping goes out before startPing.
LcUiCall::LcUiCall()
    : QObject(nullptr)
    , m_pingTimer(new QTimer(this))
{
    m_pingTimer->setInterval(kPingIntervalMs);
    m_pingTimer->setSingleShot(false);
    connect(m_pingTimer, &QTimer::timeout, this, &LcUiCall::_sendPing);
}

LcUiCall::~LcUiCall() = default;

bool LcUiCall::sendCommand(const std::string &text)
{
    pakt::PacketBuffer buffer;
    pakt::Packer packer(buffer);
    // The envelope is three fields in this order: the type 0, the plug-in's app id, then the
    // command text.
    packer.pushUint32(kEnvelopeCommand).pushUint32(kLecternAppId).pushString(text);

    // The chain is walked again for every command, so no pointer into the host is kept between
    // calls. A missing controller, interface or transfer gives false, the same result as a send
    // that the host refuses.
    Lectern *controller = Lectern::instance();
    IIPCApi *api = controller ? controller->api() : nullptr;
    if (!api)
        return false;
    UiTransfer *transfer = api->uiTransfer();
    if (!transfer)
        return false;

    // The route names the plug-in as the source and leaves the target at 0. The tag is null, so
    // its length must be 0. The route and the packed bytes are locals, valid only until send
    // returns.
    IpcRoute route {};
    route.kind = 0;
    route.flags = 0;
    route.sourceAppId = kLecternAppId;
    route.targetAppId = 0;
    route.param1 = 0;
    route.param2 = 0;
    route.tag = nullptr;
    route.tagLength = 0;
    route.channel = kRouteChannel;
    route.channelLength = 3;
    // The host may call back into the plug-in from inside send, even to free it.
    const Lectern::CallScope inHost(Lectern::CallScope::HostCall);
    // The host reports success as 0; every other value becomes false.
    return transfer->send(kLecternAppId, &route, packer.messageData(), packer.messageSize()) == 0;
}

// addInt takes the flag as a number, so true goes out as 1 and false as 0. The temporary command
// lives until sendLogged returns; the other one-line senders rely on this too.
void LcUiCall::sendZoom(bool out)
{
    sendLogged(*this, LcCommandText(QStringLiteral("app.zoom")).addInt(QStringLiteral("out"), out),
               "LcUiCall::sendZoom: m_uiTransfer is null.");
}

void LcUiCall::sendDrag(bool out)
{
    sendLogged(*this, LcCommandText(QStringLiteral("app.drag")).addInt(QStringLiteral("out"), out),
               "LcUiCall::sendDrag: m_uiTransfer is null.");
}

// Sends the rectangle as position and size, not as two corners: QRect(10, 20, 640, 360) with
// isSwitch true gives x 10, y 20, width 640, height 360 and isSwitch 1. The rectangle is not
// checked, so an empty one is sent as it is.
void LcUiCall::sendSwitchVideo(bool isSwitch, QRect rect)
{
    LcCommandText command(QStringLiteral("app.switch"));
    command.addInt(QStringLiteral("x"), rect.x())
        .addInt(QStringLiteral("y"), rect.y())
        .addInt(QStringLiteral("width"), rect.width())
        .addInt(QStringLiteral("height"), rect.height())
        .addInt(QStringLiteral("isSwitch"), isSwitch);
    sendLogged(*this, command, "LcUiCall::sendSwitchVideo: m_uiTransfer is null.");
}

void LcUiCall::sendVoice()
{
    sendLogged(*this, LcCommandText(QStringLiteral("app.voice")),
               "LcUiCall::sendVoice: m_uiTransfer is null.");
}

void LcUiCall::sendCloseMovableFrame()
{
    sendLogged(*this, LcCommandText(QStringLiteral("app.closeMovableFrame")),
               "LcUiCall::sendCloseMovableFrame: m_uiTransfer is null.");
}

// Only asks. The privilege reaches the data model later, when onCommand handles
// App.VideoPublishPriv.Response.
void LcUiCall::sendQueryVideoPublishPriv()
{
    sendLogged(*this, LcCommandText(QStringLiteral("App.VideoPublishPriv.Request")),
               "LcUiCall::sendQueryVideoPublishPriv: m_uiTransfer is null.");
}

void LcUiCall::sendStreamStatus(bool status)
{
    sendLogged(*this,
               LcCommandText(QStringLiteral("app.streamStatus")).addInt(QStringLiteral("status"), status),
               "LcUiCall::sendStreamStatus: m_uiTransfer is null.");
}

// Returns no state. onCommand passes on what the host reports in Game.SubscribeState through
// sigSubscribeState.
void LcUiCall::reqSubscribeState()
{
    sendLogged(*this, LcCommandText(QStringLiteral("game.subscribeState")),
               "LcUiCall::reqSubscribeState: m_uiTransfer is null.");
}

void LcUiCall::sendToggleViewWindow(bool show)
{
    logInfo("LcUiCall::sendToggleViewWindow: sendToggleViewWindow: %d", show ? 1 : 0);
    sendLogged(*this,
               LcCommandText(QStringLiteral("app.lcToggleVideoWindow")).addInt(QStringLiteral("show"), show),
               "LcUiCall::sendToggleViewWindow: m_uiTransfer is null.");
}

void LcUiCall::videoPlaying()
{
    logInfo("LcUiCall::videoPlaying: video playing");
    sendLogged(*this, LcCommandText(QStringLiteral("app.videoPlaying")),
               "LcUiCall::videoPlaying: m_uiTransfer is null.");
}

// Runs on each timer tick. A failed ping does not stop the timer, so while sends fail it logs up
// to five error lines a second.
void LcUiCall::_sendPing()
{
    sendLogged(*this, LcCommandText(QStringLiteral("app.ping")),
               "LcUiCall::_sendPing: m_uiTransfer is null.");
}

void LcUiCall::sendConvene()
{
    sendLogged(*this, LcCommandText(QStringLiteral("app.convene")),
               "LcUiCall::sendConvene: m_uiTransfer is null.");
}

void LcUiCall::sendSubscribe(bool subscribe)
{
    sendLogged(
        *this,
        LcCommandText(QStringLiteral("app.toggleSubscribe")).addInt(QStringLiteral("subscribe"), subscribe),
        "LcUiCall::sendSubscribe: m_uiTransfer is null.");
}

// The last three commands have no error line: a failure goes unlogged.
void LcUiCall::sendCreateWindow()
{
    sendCommand(LcCommandText(QStringLiteral("app.createWindow")).toText());
}

void LcUiCall::sendVideoUpgrade(int promptFlag)
{
    sendCommand(LcCommandText(QStringLiteral("app.videoUpgrade"))
                    .addInt(QStringLiteral("promptFlag"), promptFlag)
                    .toText());
}

void LcUiCall::sendVideoSubscribeRequest()
{
    sendCommand(LcCommandText(QStringLiteral("app.videoSubcribe.request")).toText());
}

void LcUiCall::startPing()
{
    // The first ping goes out one interval after this call, not at once. Calling it while the
    // timer runs restarts the interval. The ticks need a running event loop in the timer's thread.
    m_pingTimer->start();
}

void LcUiCall::receive(const uint8_t *bytes, uint32_t length)
{
    // A short message reads as type 0, its own bytes then taken as a text's byte count.
    pakt::Unpacker message(bytes, length);
    const uint32_t type = message.popUint32();
    if (type == kEnvelopeCommand) {
        // Incoming commands carry the text right after the type, without the app id that
        // sendCommand packs, so the two layouts are not interchangeable.
        const std::string text = message.popString();
        if (text.empty())
            return;
        JsonValue document;
        // Text that does not parse as JSON is dropped here without a log line.
        if (parseJsonText(text, document))
            onCommand(document);
    } else if (type == kEnvelopeWindow) {
        if (m_windowHandler)
            m_windowHandler->receiveWindowMessage(message);
    }
}

// Tries the known names one after another and runs the first branch that matches; an unknown
// command falls through without effect. A new command needs its own branch here.
void LcUiCall::onCommand(const JsonValue &document)
{
    const LcCommandView view(document);
    if (!view.validate())
        return;

    // Most commands land in the data model or the controller; without them they do nothing.
    Lectern *controller = Lectern::instance();
    // data can be null even when controller is not, so the branches test the pointer they use.
    LcData *data = controller ? controller->data() : nullptr;

    if (view.isCommand(u"App.GameType")) {
        const int32_t type = view.getInt(u"type");
        debugPrint("@@@:", "LcUiCall::onCommand", "收到 c4:%d", type);
        if (data) {
            // The field is set before the signal, because a directly connected slot runs inside
            // the emit and may read it from the data model.
            data->m_gameType = type;
            Q_EMIT data->sigGameType(type);
        }
    } else if (view.isCommand(u"session.classInfo")) {
        // Needs neither controller nor data, so the ping stops even without them. Stopping a timer
        // that is not running does nothing.
        m_pingTimer->stop();
        logInfo("LcUiCall::onCommand stop ping");
    } else if (view.isCommand(u"channel.videoViewChanged")) {
        // Any non-zero number counts as visible, so 2 is treated like 1.
        const bool visible = view.getInt(u"visible") != 0;
        if (controller)
            controller->onChannelVideoViewChanged(visible);
    } else if (view.isCommand(u"app.requestVideo.response")) {
        // "hasPriv" comes along but is not used.
        const int32_t maxViewerCount = view.getInt(u"maxViewerCount");
        // The cast keeps the bits, so a count of -1 would reach the controller as 4294967295.
        if (controller)
            controller->onRequestVideoResponse(static_cast<quint32>(maxViewerCount));
    } else if (view.isCommand(u"component.info")) {
        const QString path = view.getString(u"videoSdkPath");
        // constData() points into the result of escapedForLog, so both must stay in the same
        // expression as the log call. The path is only logged, not stored.
        logInfo("LcUiCall::onCommand: CmdComponentInfo, videoSdkPath = '%s'",
                escapedForLog(path).constData());
    } else if (view.isCommand(u"user.SetCurrentUserInfo")) {
        if (data) {
            // All six fields are overwritten by each such command, and no signal is emitted here:
            // readers find the new values when they next look.
            data->m_uid = view.getInt(u"uid");
            data->m_imid = view.getInt(u"imid");
            data->m_role = view.getInt(u"role");
            data->m_level = view.getInt(u"level");
            data->m_gender = view.getInt(u"gender");
            data->m_maxViewerCount = view.getInt(u"maxViewerCount");
        }
    } else if (view.isCommand(u"video.setDeposit")) {
        if (data)
            data->m_deposit = view.getInt(u"deposit");
    } else if (view.isCommand(u"App.VideoPublishPriv.Response")) {
        const bool priv = view.getBool(u"priv");
        // Logged before the data test, so the host's answer shows in the log even when there is no
        // data model to keep it.
        logInfo("LcUiCall::onCommand: priv = %d", priv ? 1 : 0);
        if (data)
            data->m_publishPriv = priv;
    } else if (view.isCommand(u"App.CurrentCameraName")) {
        const QString camera = view.getString(u"camera");
        logInfo("LcUiCall::onCommand: camera = %s", escapedForLog(camera).constData());
        if (data)
            data->setCameraName(camera);
    } else if (view.isCommand(u"App.VideoDrag")) {
        if (data)
            data->m_drag = view.getBool(u"drag");
    } else if (view.isCommand(u"userInfo")) {
        // Known, and deliberately without effect.
    } else if (view.isCommand(u"video.Voice")) {
        const bool offOn = view.getBool(u"offOn");
        if (data) {
            // Stored first and then announced, as with the game type.
            data->m_voice = offOn;
            Q_EMIT data->sigDataVoice(offOn);
        }
    } else if (view.isCommand(u"App.SwitchStatus")) {
        // The payload is not read: the arrival of the command alone clears the flag.
        if (data)
            data->m_switchStatus = false;
    } else if (view.isCommand(u"Game.SubscribeState")) {
        const int32_t number = view.getInt(u"number");
        const int32_t subscribe = view.getInt(u"subscribe");
        // Nothing is stored, so a receiver not connected at this moment misses the state. Both
        // arguments are int32_t, and the compiler would not notice a swap: subscribe comes first,
        // then number.
        if (data)
            Q_EMIT data->sigSubscribeState(subscribe, number);
    } else if (view.isCommand(u"App.teacherInfo")) {
        if (data)
            data->setTeacherUid(view.getInt(u"teacherUid"));
    }
}
