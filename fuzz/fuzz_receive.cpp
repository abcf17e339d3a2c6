// Host messages from outside, delivered the way a host does: through the registered
// LcReceiver of a live controller (which hands accepted ones to LcUiCall::receive), and to a
// command channel that has no controller. The first input byte picks the route (bits 0-1)
// and whether a main frame exists already (bit 5); the rest is the message. Properties,
// besides no crash, leak or read outside the message:
// 1. A rejected route, an envelope type other than 0 or 1, and a type-0 text that holds no
//    known command change nothing in the data model and send nothing.
// 2. A known command changes only the fields that it writes. Without a frame the only thing
//    incoming commands send is "app.createWindow", and only for the two commands that ask for
//    a window; with one, those two ask for the teacher's video instead.
// 3. A window message changes at most the stored host window, and only 0x80003 and 0x80004
//    do, to the record's window. It never deletes a frame; only 0x80003 without a frame
//    makes one, which is then wired (asks for the teacher's video and the subscription
//    state). Afterwards the frame is shown exactly as 0x80003, 0x80005 or 0x80006 asked.
// 4. Nothing starts the ping, and a channel without a controller never reaches a host.
#include "datasnapshot.h"
#include "enginebackend.h"
#include "format/jsonreader.h"
#include "format/pakt.h"
#include "hostchannel/lcdata.h"
#include "hostchannel/lcsubwincallback.h"
#include "hostchannel/subwinrecord.h"
#include "lclectern.h"
#include "lcuitranscall.h"
#include "log/logger.h"
#include "recordinghost.h"
#include "resources/themeresources.h"
#include "widget/lcmainframe.h"

#include <QApplication>
#include <QTimer>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using Strings = std::vector<std::string>;

void check(bool property)
{
    if (!property)
        __builtin_trap();
}

// The fields a command may change, as DataSnapshot bits.
using D = DataSnapshot;

struct Known
{
    uint32_t fields;
    bool mayAskForWindow;
};

const char kCreateWindow[] = R"({"cmd":"app.createWindow","data":{}})";
const char kSubscribeRequest[] = R"({"cmd":"app.videoSubcribe.request","data":{}})";
const char kSubscribeState[] = R"({"cmd":"game.subscribeState","data":{}})";

// What a window message asks for, read with the records themselves.
struct WindowRequest
{
    bool isWindowMessage = false;
    uint32_t id = 0;
    uint32_t parentWindow = 0;
    bool visible = false;
};

WindowRequest windowRequest(const uint8_t *message, size_t size)
{
    WindowRequest request;
    pakt::Unpacker unpacker(message, static_cast<uint32_t>(size));
    if (unpacker.popUint32() != 1)
        return request;
    request.isWindowMessage = true;
    unpacker.popUint32();
    request.id = unpacker.popUint32();
    if (request.id == kWindowCreate) {
        SubWinCreateRecord record;
        record.unmarshal(unpacker);
        request.parentWindow = record.parentWindow;
        request.visible = record.visible != 0;
    } else if (request.id == kWindowPlace) {
        SubWinRectRecord record;
        record.unmarshal(unpacker);
        request.parentWindow = record.parentWindow;
    }
    return request;
}

const std::map<std::u16string, Known> &knownCommands()
{
    static const std::map<std::u16string, Known> commands {
        {u"App.GameType", {D::GameType, false}},
        {u"session.classInfo", {0, false}},
        {u"channel.videoViewChanged", {D::ViewVisible, true}},
        {u"app.requestVideo.response", {D::MaxViewerCount, false}},
        {u"component.info", {0, false}},
        {u"user.SetCurrentUserInfo",
         {D::Uid | D::Imid | D::Role | D::Level | D::Gender | D::MaxViewerCount, false}},
        {u"video.setDeposit", {D::Deposit, false}},
        {u"App.VideoPublishPriv.Response", {D::PublishPriv, false}},
        {u"App.CurrentCameraName", {D::CameraName, false}},
        {u"App.VideoDrag", {D::Drag, false}},
        {u"userInfo", {0, false}},
        {u"video.Voice", {D::Voice, false}},
        {u"App.SwitchStatus", {D::SwitchStatus, false}},
        {u"Game.SubscribeState", {0, false}},
        // A new teacher while the view is visible asks for the window again.
        {u"App.teacherInfo", {D::TeacherUid, true}},
    };
    return commands;
}

uint32_t readLe(const uint8_t *p, int bytes)
{
    uint32_t value = 0;
    for (int i = 0; i < bytes; ++i)
        value |= uint32_t(p[i]) << (8 * i);
    return value;
}

// What the message may do, worked out apart from the plug-in's own envelope code.
Known allowedEffects(const uint8_t *message, size_t size)
{
    const Known nothing {0, false};
    size_t offset = 0;
    uint32_t type = 0;
    if (size >= 4) {
        type = readLe(message, 4);
        offset = 4;
    }
    if (type != 0 || size < offset + 2)
        return nothing;
    const uint32_t count = readLe(message + offset, 2);
    if (count == 0 || size - offset - 2 < count)
        return nothing;
    JsonValue document;
    if (!parseJsonText(std::string_view(reinterpret_cast<const char *>(message + offset + 2), count),
                       document, nullptr))
        return nothing;
    const JsonMember *cmd = document.findMember(u"cmd");
    if (!cmd || cmd->value.kind() != JsonValue::String)
        return nothing;
    const auto known = knownCommands().find(cmd->value.str());
    return known == knownCommands().end() ? nothing : known->second;
}

void setUp()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "fuzz_receive";
    static char *argv[] = {name, nullptr};
    new QApplication(argc, argv);
    // The frame's pictures, as the module has them once loaded.
    lcRegisterThemeResources();
    // Every line would otherwise go to standard output.
    Logger::instance().setTargetMask(0);
    // The controller's engine stays the idle one: a real engine would start GStreamer and watch
    // the default stream address for every input.
    camlet::setBackendFactory([](IIPCApi *, int) { return std::unique_ptr<camlet::EngineBackend>(); });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    setUp();
    if (size == 0 || size > 0x10000)
        return 0;
    const uint8_t routeChoice = data[0];
    const uint8_t *message = data + 1;
    const size_t messageSize = size - 1;
    const std::string_view bytes(reinterpret_cast<const char *>(message), messageSize);

    IpcRoute route = RecordingHost::pluginRoute();
    switch (routeChoice % 4) {
    case 1:
        route.kind = 1;
        break;
    case 2:
        route.targetAppId = routeChoice;
        break;
    default:
        break;
    }
    const bool accepted = routeChoice % 4 != 1 && route.targetAppId == kLecternAppId;

    {
        RecordingHost host;
        Lectern controller(&host);
        LcData &data = *controller.data();
        // Some state to change, and a visible view so that both window requests can happen.
        data.m_uid = 7;
        data.m_deposit = 300;
        data.m_publishPriv = true;
        data.m_viewVisible = (routeChoice & 0x10) != 0;
        const bool withFrame = (routeChoice & 0x20) != 0;
        if (withFrame) {
            // Hidden, in no host window: the fuzzer runs without a display server.
            const std::string create = RecordingHost::le32(1) + RecordingHost::le32(0)
                + RecordingHost::le32(kWindowCreate) + std::string(33, '\0');
            check(host.deliver(create));
            check(controller.subWin()->frame() != nullptr);
            host.clearSends();
        }
        LcMainFrame *frameBefore = controller.subWin()->frame();
        const bool visibleBefore = frameBefore && frameBefore->isVisible();
        const DataSnapshot before = DataSnapshot::of(data);

        check(host.deliver(bytes, route));

        const Known allowed = accepted ? allowedEffects(message, messageSize) : Known {0, false};
        const WindowRequest window = accepted ? windowRequest(message, messageSize) : WindowRequest {};
        const bool windowId = window.id >= kWindowCreate && window.id <= kWindowHide;
        LcMainFrame *frameAfter = controller.subWin()->frame();
        const uint32_t changed = DataSnapshot::of(data).changedFrom(before);
        Strings sent;
        for (const RecordedSend &send : host.sends()) {
            check(send.bytes.size() >= 10);
            sent.push_back(send.bytes.substr(10));
            check(send.bytes == RecordingHost::outgoingEnvelope(sent.back()));
        }

        if (window.isWindowMessage && windowId) {
            const bool places = window.id == kWindowCreate || window.id == kWindowPlace;
            const bool creates = window.id == kWindowCreate && !frameBefore;
            check((changed & ~D::TopWindow) == 0);
            check(!frameBefore || frameAfter == frameBefore);
            check((frameAfter != nullptr) == (frameBefore != nullptr || creates));
            if (frameAfter && places)
                check(data.m_topWindow == window.parentWindow);
            else
                check((changed & D::TopWindow) == 0);
            check(sent == (creates ? Strings {kSubscribeRequest, kSubscribeState} : Strings {}));
            if (frameAfter) {
                const bool expectedVisible = window.id == kWindowCreate ? window.visible
                    : window.id == kWindowShow                          ? true
                    : window.id == kWindowHide                          ? false
                                                                        : visibleBefore;
                check(frameAfter->isVisible() == expectedVisible);
            }
        } else {
            check((changed & ~allowed.fields) == 0);
            check(frameAfter == frameBefore);
            for (const std::string &text : sent) {
                check(allowed.mayAskForWindow);
                check(text == (frameBefore ? kSubscribeRequest : kCreateWindow));
            }
        }
        check(!controller.uiCall()->pingTimer()->isActive());
    }

    // No controller: the channel takes the same bytes apart and can reach no host.
    LcUiCall orphan;
    orphan.receive(message, static_cast<uint32_t>(messageSize));
    check(!orphan.pingTimer()->isActive());
    return 0;
}
