// Host messages from outside, delivered the way a host does: through the registered
// LcReceiver of a live controller (which hands accepted ones to LcUiCall::receive), and to a
// command channel that has no controller. The first input byte picks the route; the rest is
// the message. Properties, besides no crash, leak or read outside the message:
// 1. A rejected route, an envelope type other than 0, and a type-0 text that holds no known
//    command change nothing in the data model and send nothing.
// 2. A known command changes only the fields that it writes, and the only thing incoming
//    traffic ever sends is "app.createWindow", and only for the two commands that ask for a
//    window.
// 3. Nothing starts the ping, and a channel without a controller never reaches a host.
#include "enginebackend.h"
#include "format/jsonreader.h"
#include "hostchannel/lcdata.h"
#include "lclectern.h"
#include "lcuitranscall.h"
#include "log/logger.h"
#include "recordinghost.h"

#include <QApplication>
#include <QTimer>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>

namespace {

void check(bool property)
{
    if (!property)
        __builtin_trap();
}

// Field bits of the data model.
enum Field : uint32_t {
    FUid = 1u << 0,
    FImid = 1u << 1,
    FRole = 1u << 2,
    FLevel = 1u << 3,
    FGender = 1u << 4,
    FMaxViewers = 1u << 5,
    FTeacher = 1u << 6,
    FViewVisible = 1u << 7,
    FDeposit = 1u << 8,
    FPriv = 1u << 9,
    FCamera = 1u << 10,
    FDrag = 1u << 11,
    FVoice = 1u << 12,
    FSwitch = 1u << 13,
    FGameType = 1u << 14,
    FTopWindow = 1u << 15,
};

struct Snapshot
{
    int64_t numbers[15];
    QString camera;
    WId topWindow;

    explicit Snapshot(const LcData &d)
        : numbers {d.m_uid,
                   d.m_imid,
                   d.m_role,
                   d.m_level,
                   d.m_gender,
                   d.m_maxViewerCount,
                   d.m_teacherUid,
                   d.m_viewVisible,
                   d.m_deposit,
                   d.m_publishPriv,
                   0,
                   d.m_drag,
                   d.m_voice,
                   d.m_switchStatus,
                   d.m_gameType}
        , camera(d.m_cameraName)
        , topWindow(d.m_topWindow)
    { }

    uint32_t changedFrom(const Snapshot &before) const
    {
        uint32_t changed = 0;
        for (int i = 0; i < 15; ++i) {
            if (numbers[i] != before.numbers[i])
                changed |= 1u << i;
        }
        if (camera != before.camera)
            changed |= FCamera;
        if (topWindow != before.topWindow)
            changed |= FTopWindow;
        return changed;
    }
};

struct Known
{
    uint32_t fields;
    bool mayAskForWindow;
};

const std::map<std::u16string, Known> &knownCommands()
{
    static const std::map<std::u16string, Known> commands {
        {u"App.GameType", {FGameType, false}},
        {u"session.classInfo", {0, false}},
        {u"channel.videoViewChanged", {FViewVisible, true}},
        {u"app.requestVideo.response", {FMaxViewers, false}},
        {u"component.info", {0, false}},
        {u"user.SetCurrentUserInfo", {FUid | FImid | FRole | FLevel | FGender | FMaxViewers, false}},
        {u"video.setDeposit", {FDeposit, false}},
        {u"App.VideoPublishPriv.Response", {FPriv, false}},
        {u"App.CurrentCameraName", {FCamera, false}},
        {u"App.VideoDrag", {FDrag, false}},
        {u"userInfo", {0, false}},
        {u"video.Voice", {FVoice, false}},
        {u"App.SwitchStatus", {FSwitch, false}},
        {u"Game.SubscribeState", {0, false}},
        // A new teacher while the view is visible asks for the window again.
        {u"App.teacherInfo", {FTeacher, true}},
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
        const Snapshot before(data);

        check(host.deliver(bytes, route));

        const Known allowed = accepted ? allowedEffects(message, messageSize) : Known {0, false};
        const uint32_t changed = Snapshot(data).changedFrom(before);
        check((changed & ~allowed.fields) == 0);
        for (const RecordedSend &send : host.sends()) {
            check(allowed.mayAskForWindow);
            check(send.bytes == RecordingHost::outgoingEnvelope(R"({"cmd":"app.createWindow","data":{}})"));
        }
        check(!controller.uiCall()->pingTimer()->isActive());
    }

    // No controller: the channel takes the same bytes apart and can reach no host.
    LcUiCall orphan;
    orphan.receive(message, static_cast<uint32_t>(messageSize));
    check(!orphan.pingTimer()->isActive());
    return 0;
}
