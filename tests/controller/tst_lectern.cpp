// The controller against a recording host and the scripted engine: construction and
// destruction, rooms and the ping, the host's view, engine statuses and user actions while no
// main frame exists, and the choice of the camera.
#include <QMetaMethod>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "capturedlog.h"
#include "enginebackend.h"
#include "hostchannel/lcdata.h"
#include "hostchannel/lcnetcallback.h"
#include "hostchannel/lcsubwincallback.h"
#include "lclectern.h"
#include "lcuitranscall.h"
#include "livecontroller.h"
#include "recordinghost.h"
#include "scriptedengine.h"
#include "testprinters.h"

namespace {

using Strings = std::vector<std::string>;

// Sent texts are compared as whole strings, so key order and the absence of spaces are part of
// what these constants fix.
const char kPing[] = R"({"cmd":"app.ping","data":{}})";
const char kCreateWindow[] = R"({"cmd":"app.createWindow","data":{}})";
// The twelve settings as the scripted engine writes them in its call list, in ascending order of
// key. The adjacent literals join into one string. A setting added, dropped or changed in the
// controller shows up in each test that expects a freshly configured engine.
const char kConfigText[] = "setConfig({0: 500, 2: 2, 4: 1, 7: 1200000, 8: 1000000, 9: 1500000, 13: 1, "
                           "14: 0, 16: 1, 25: 2, 70: 3, 76: 1})";

// A live controller, its construction already logged and done with.
class LecternTest : public ::testing::Test
{
protected:
    // The controller was already built with the fixture's members, so its lines and engine calls
    // are dropped here. The host's registrations are not cleared, which is why the construction
    // test counts from the number it finds.
    void SetUp() override
    {
        m_log.clear();
        m_engine->clearCalls();
    }

    // A test may end the controller and build another.
    void TearDown() override { delete Lectern::instance(); }

    // Goes through m_controller, so it must not be used once a test has deleted the controller,
    // until that pointer is set to a new one.
    LcData *data() const { return m_controller->data(); }

    // The user counts as the teacher when both ids are the same. A test that later changes one of
    // them turns the user into a student: with 42 in both, setting m_teacherUid to 1 does it.
    void makeTeacher(int32_t uid = 7)
    {
        data()->m_uid = uid;
        data()->m_teacherUid = uid;
    }

    // The JSON texts the host accepted, each checked to sit in exactly the plug-in's envelope.
    Strings sentCommands() const
    {
        Strings texts;
        for (const std::string &bytes : m_host.acceptedBytes()) {
            // The text starts after a header of 10 bytes. A shorter packet gives an empty text
            // here, since substr(10) would throw on it, and the comparison below judges the
            // packet.
            const std::string text = bytes.size() >= 10 ? bytes.substr(10) : std::string();
            // The envelope is rebuilt from the extracted text and compared with all the bytes
            // sent, so a wrong header or length is caught as well. Hex keeps the binary header
            // readable in a failure. EXPECT is used because ASSERT cannot stand in a function that
            // returns a value.
            EXPECT_EQ(RecordingHost::hex(bytes), RecordingHost::hex(RecordingHost::outgoingEnvelope(text)));
            texts.push_back(text);
        }
        return texts;
    }

    // The message is handled before deliver returns, so tests check its effects on the next line.
    // A failed ASSERT leaves this helper but not the test that called it.
    void deliverCommand(const std::string &json)
    {
        ASSERT_TRUE(m_host.deliver(RecordingHost::commandEnvelope(json)));
    }

    bool pinging() const { return m_controller->uiCall()->pingTimer()->isActive(); }

    // The order of these members matters. The log comes first so that it is there while the
    // controller is built and outlives m_live; the references below are bound to parts of m_live
    // and so must follow it.
    CapturedLog m_log;
    LiveController m_live;
    RecordingHost &m_host = m_live.host;
    const std::shared_ptr<camlet::ScriptedEngine> &m_engine = m_live.engine;
    // A plain pointer that no one resets when the controller goes. TearDown therefore deletes
    // through Lectern::instance(), which is null after a test has ended the controller, and
    // deleting null does nothing.
    Lectern *m_controller = m_live.lectern();
};

TEST_F(LecternTest, ConstructionRegistersWithHostAndBuildsEngineForApplication)
{
    // The fixture's controller has to go first, because Lectern::instance() names a single one.
    // The host and the scripted engine stay in m_live and serve the second controller too.
    delete m_controller;
    m_log.clear();
    const size_t registered = m_host.registrations().size();

    // Assigned to the fixture's pointer, not to a local one, so that pinging() below looks at the
    // new controller.
    m_controller = new Lectern(&m_host);

    EXPECT_EQ(Lectern::instance(), m_controller);
    EXPECT_EQ(m_controller->api(), &m_host);
    ASSERT_EQ(m_host.registrations().size(), registered + 1);
    EXPECT_EQ(m_host.registrations().back().receiver, m_host.receiver());
    EXPECT_NE(m_host.receiver(), nullptr);
    // The receiver is registered while the controller is being built, with it as owner.
    EXPECT_EQ(m_host.registrations().back().owner, static_cast<void *>(m_controller));
    EXPECT_EQ(m_engine->api(), &m_host);
    EXPECT_EQ(m_engine->appId(), 0x200004B);
    EXPECT_TRUE(m_engine->isAttached());
    // Both callback objects report between the controller's "in" and "out" lines, which shows that
    // they are built inside its constructor.
    EXPECT_EQ(m_log.lines(),
              QStringList({"INFO: Lectern::Lectern in", "INFO: LcNetCallback::LcNetCallback",
                           "INFO: LcSubWinCallback::LcSubWinCallback", "INFO: Lectern::Lectern out"}));
    EXPECT_EQ(m_controller->roomId(), 0u);
    EXPECT_FALSE(m_controller->isSwitched());
    EXPECT_FALSE(pinging());
    EXPECT_TRUE(m_host.sends().empty());
}

TEST_F(LecternTest, DestructionStopsPublishingReleasesEverythingAndUnregistersLast)
{
    // Kept before the deletion, because the host has no receiver afterwards. Later the pointer is
    // compared and not followed, as its object may be gone by then.
    IpcReceiver *receiver = m_host.receiver();
    ASSERT_NE(receiver, nullptr);

    delete m_controller;

    EXPECT_EQ(Lectern::instance(), nullptr);
    // Publishing is stopped although this test never started it: the destructor makes the call
    // without first asking the engine isPublishing(), which would appear in this list.
    EXPECT_EQ(m_engine->callTexts(), QStringList({"stopVideoPublish()"}));
    EXPECT_FALSE(m_engine->isAttached());
    ASSERT_EQ(m_host.unregistrations().size(), 1u);
    EXPECT_EQ(m_host.unregistrations()[0], receiver);
    EXPECT_EQ(m_host.receiver(), nullptr);
    EXPECT_EQ(m_log.lines(),
              QStringList({"INFO: Lectern::~Lectern in", "INFO: LcSubWinCallback::~LcSubWinCallback",
                           "INFO: Lectern::~Lectern out"}));
}

// A host that notes, at registration and unregistration of the receiver, how far the
// controller's construction or destruction has got.
class OrderHost final
    : public IIPCApi
    , public UiTransfer
    , public ReceiverRegistry
{
public:
    // A snapshot taken by value inside the host's callback. Checking after the constructor or
    // destructor has returned would be too late, since the states in between can no longer be
    // seen.
    struct Moment
    {
        bool instanceIsOwner = false;
        int backendsCreated = 0;
        bool engineAttached = false;
        QStringList logLines;
    };

    // The engine and the log are held by reference, so a test must declare them before the host
    // and keep them until the controller is deleted.
    OrderHost(const camlet::ScriptedEngine &engine, const CapturedLog &log)
        : m_engine(engine)
        , m_log(log)
    { }

    UiTransfer *uiTransfer() override { return this; }
    ReceiverRegistry *receivers() override { return this; }
    int32_t send(uint32_t, const IpcRoute *, const uint8_t *, uint32_t) override { return 0; }
    // The owner is stored before the snapshot is taken, because now() compares it with the current
    // instance. Swapping the two lines would make instanceIsOwner false at registration.
    void addReceiver(IpcReceiver *, void *owner) override
    {
        m_owner = owner;
        added = now();
    }
    // Unregistration names no owner, so the snapshot compares the instance with the owner
    // remembered from registration.
    void removeReceiver(IpcReceiver *) override { removed = now(); }

    Moment added;
    Moment removed;

private:
    Moment now() const
    {
        // The values are in the order of Moment's fields. The null check keeps a missing instance
        // and a null owner from counting as a match.
        return {Lectern::instance() != nullptr && Lectern::instance() == m_owner, m_engine.backendsCreated(),
                m_engine.isAttached(), m_log.lines()};
    }

    const camlet::ScriptedEngine &m_engine;
    const CapturedLog &m_log;
    void *m_owner = nullptr;
};

TEST(LecternOrderTest, ReceiverIsRegisteredFirstAndUnregisteredLast)
{
    auto engine = std::make_shared<camlet::ScriptedEngine>();
    // The factory has to be in place before the controller is built, since the controller gets its
    // engine backend through it.
    camlet::ScopedBackendFactory useScript(engine->factory());
    CapturedLog log;
    OrderHost host(*engine, log);

    auto *controller = new Lectern(&host);
    // Registered once the controller is Lectern::instance(), before anything else is built.
    EXPECT_TRUE(host.added.instanceIsOwner);
    // No backend exists yet and the log holds just the "in" line, so registration comes before the
    // engine and both callback objects.
    EXPECT_EQ(host.added.backendsCreated, 0);
    EXPECT_EQ(host.added.logLines, QStringList({"INFO: Lectern::Lectern in"}));

    // Cleared between the two halves, so that the second snapshot holds destruction lines alone.
    log.clear();
    delete controller;
    // Unregistered after everything else has gone, while the controller is still the instance.
    EXPECT_TRUE(host.removed.instanceIsOwner);
    // backendsCreated counts creations and does not fall when a backend goes, hence 1 here against
    // 0 at registration. That the engine has been released shows in engineAttached.
    EXPECT_EQ(host.removed.backendsCreated, 1);
    EXPECT_FALSE(host.removed.engineAttached);
    // The missing "Lectern::~Lectern out" line shows that the destructor was still running when it
    // unregistered the receiver.
    EXPECT_EQ(host.removed.logLines,
              QStringList({"INFO: Lectern::~Lectern in", "INFO: LcSubWinCallback::~LcSubWinCallback"}));
    EXPECT_EQ(Lectern::instance(), nullptr);
}

TEST_F(LecternTest, DestroyWritesItsLineAndDeletesTheControllerItIsGiven)
{
    // With null the line is written all the same and the live controller is untouched: destroy
    // works on the pointer it is given, not on instance().
    Lectern::destroy(nullptr);
    EXPECT_EQ(Lectern::instance(), m_controller);
    EXPECT_EQ(m_log.lines(), QStringList({"INFO: Lectern::destroy destroy myself."}));

    m_log.clear();
    Lectern::destroy(m_controller);
    EXPECT_EQ(Lectern::instance(), nullptr);
    EXPECT_EQ(m_log.lines(),
              QStringList({"INFO: Lectern::destroy destroy myself.", "INFO: Lectern::~Lectern in",
                           "INFO: LcSubWinCallback::~LcSubWinCallback", "INFO: Lectern::~Lectern out"}));
}

TEST_F(LecternTest, MetaObjectCarriesTheSlotsInOrderAndNoSignals)
{
    const QMetaObject &meta = Lectern::staticMetaObject;
    EXPECT_STREQ(meta.className(), "Lectern");
    QStringList signatures;
    // Starting at methodOffset() leaves out what QObject itself declares. A signal in the class
    // would fail the Slot check below, and a slot that is moved, renamed or made public fails here
    // too.
    for (int i = meta.methodOffset(); i < meta.methodCount(); ++i) {
        const QMetaMethod method = meta.method(i);
        EXPECT_EQ(method.methodType(), QMetaMethod::Slot) << method.methodSignature().constData();
        EXPECT_EQ(method.access(), QMetaMethod::Private) << method.methodSignature().constData();
        signatures << QString::fromLatin1(method.methodSignature());
    }
    // Signatures as moc normalises them (quint32 is uint, unsigned char is uchar).
    const QStringList expected({
        "_onClassInfoArrived()",
        "_onSigCameraStatus(camlet::CameraStatus)",
        "_onSigPublishStatus(camlet::PublishStatus)",
        "_onSigStreamStatus(camlet::StreamStatus,uint)",
        "_onSigSubscribeStatus(camlet::SubscribeStatus,uint)",
        "_onSigVideoData(const uchar*,uint,const void*,uint)",
        "changeVideoParam4ZoomOutMode(bool)",
        "_onOpenVideoStatus(bool)",
        "_onSigConvene()",
        "_onSigSubscribe(bool)",
        "_onSigClose()",
        "_onSigZoom(bool)",
        "_onSigDragging(bool)",
        "_onSigVoice()",
        "_onCloseMovableFrame()",
        "_onSigCanvasResized(int,int)",
        "_onSigStartUpCamera()",
        "_onSwitchClick()",
    });
    // The order is compared along with the names, so moving a slot's declaration changes the
    // result as much as removing one.
    EXPECT_EQ(signatures, expected);
}

// Rooms: a sequence of steps and where it leaves the stored room and the ping.
struct RoomCase
{
    // Also becomes the test's name through the lambda at the instantiation, so it has to be unique
    // and made of letters and digits.
    const char *name;
    std::vector<std::pair<char, uint32_t>> steps; // 'e' enter, 'l' leave, 's' "session.classInfo"
    // The stored room after the last step; 0 stands for no room.
    uint32_t roomId;
    bool pinging;
};

// Makes GoogleTest show the case by its name instead of dumping the bytes of the struct. It is
// found through the namespace of its argument, so it has to stay in the same one as RoomCase.
void PrintTo(const RoomCase &c, std::ostream *os)
{
    *os << c.name;
}

class LecternRoomTest
    : public LecternTest
    , public ::testing::WithParamInterface<RoomCase>
{
};

TEST_P(LecternRoomTest, EnterAndLeaveMoveTheStoredRoomAndStartThePing)
{
    // The id matters to enter and leave; for an 's' step it is a filler, because the delivered
    // command carries no room.
    for (const auto &[step, id] : GetParam().steps) {
        if (step == 'e')
            m_controller->enter(id);
        else if (step == 'l')
            m_controller->leave(id);
        else
            deliverCommand(R"({"cmd":"session.classInfo","data":{}})");
    }
    EXPECT_EQ(m_controller->roomId(), GetParam().roomId);
    EXPECT_EQ(pinging(), GetParam().pinging);
}

// The ping starts on the change from no room to a room, not on each entry. In EntryWhileInRoom, 5
// is stored, class info stops the ping, and entering 7 is ignored: room 5, no ping. In
// EntryAfterLeaving, leaving 5 sets the room to 0 in between, so entering 7 is stored and starts
// the ping again. Leaving takes effect when the id equals the stored one.
INSTANTIATE_TEST_SUITE_P(
    Steps, LecternRoomTest,
    ::testing::Values(
        RoomCase {"FirstEntryStoresRoomAndPings", {{'e', 5}}, 5, true},
        RoomCase {"SecondEntryKeepsTheFirstRoom", {{'e', 5}, {'e', 7}}, 5, true},
        RoomCase {"LeavingAnotherRoomChangesNothing", {{'e', 5}, {'l', 7}}, 5, true},
        RoomCase {"LeavingTheRoomKeepsThePing", {{'e', 5}, {'l', 5}}, 0, true},
        RoomCase {"LeavingWithoutRoomStaysWithout", {{'l', 0}, {'l', 5}}, 0, false},
        RoomCase {"EntryWhileInRoomDoesNotRestartThePing", {{'e', 5}, {'s', 0}, {'e', 7}}, 5, false},
        RoomCase {"EntryAfterLeavingStartsThePingAgain", {{'e', 5}, {'s', 0}, {'l', 5}, {'e', 7}}, 7, true}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(LecternTest, EnteredRoomPingsEvery200msUntilClassInfoArrives)
{
    QTimer *timer = m_controller->uiCall()->pingTimer();
    EXPECT_EQ(timer->interval(), 200);
    EXPECT_FALSE(timer->isSingleShot());

    m_controller->enter(5);
    // The controller's own slot was connected earlier and so runs first on each timeout: when the
    // spy has counted a tick, its ping is already sent.
    QSignalSpy ticks(timer, &QTimer::timeout);
    // The timer needs a running event loop, which the waiting macro provides. Three ticks take
    // about 600 ms; the 5 seconds leave room for a slow machine.
    QTRY_COMPARE_WITH_TIMEOUT(ticks.count(), 3, 5000);
    // Exactly three pings for three ticks, so enter itself sends none and the first one comes 200
    // ms later.
    EXPECT_EQ(sentCommands(), Strings(3, kPing));

    deliverCommand(R"({"cmd":"session.classInfo","data":{}})");
    EXPECT_FALSE(timer->isActive());
    EXPECT_EQ(m_log.lines(), QStringList({"INFO: LcUiCall::onCommand stop ping"}));
}

TEST_F(LecternTest, ShownViewAsksForWindowAndStoresTheFlag)
{
    // The fixture's user is not the teacher here, so the window is asked for without that role.
    m_controller->onChannelVideoViewChanged(true);

    EXPECT_EQ(sentCommands(), Strings({kCreateWindow}));
    EXPECT_TRUE(data()->m_viewVisible);
    EXPECT_EQ(m_log.lines(), QStringList({"INFO: Lectern::onChannelVideoViewChanged visible = 1"}));
    EXPECT_EQ(m_log.debugLines(),
              QStringList({"@@@:【Lectern::onChannelVideoViewChanged】 "
                           "@@@:Lectern::onChannelVideoViewChanged,169 \n"}));
    // Without a window, nothing is opened and the engine is left alone.
    EXPECT_TRUE(m_engine->calls().empty());
}

TEST_F(LecternTest, HiddenViewWithoutWindowOnlyClearsTheFlag)
{
    makeTeacher();
    // Set by hand so that the later check sees the flag being cleared, not merely its starting
    // value.
    data()->m_viewVisible = true;

    m_controller->onChannelVideoViewChanged(false);

    EXPECT_TRUE(m_host.sends().empty());
    EXPECT_FALSE(data()->m_viewVisible);
    EXPECT_TRUE(m_engine->calls().empty());
    EXPECT_EQ(m_log.lines(), QStringList({"INFO: Lectern::onChannelVideoViewChanged visible = 0"}));
}

TEST_F(LecternTest, ViewChangeArrivesThroughTheEnvelope)
{
    // The 2 shows that a number other than 0 and 1 is taken as visible too.
    deliverCommand(R"({"cmd":"channel.videoViewChanged","data":{"visible":2}})");
    EXPECT_EQ(sentCommands(), Strings({kCreateWindow}));
    EXPECT_TRUE(data()->m_viewVisible);

    // The window request from the first half is dropped, so that the empty check below speaks for
    // the hidden message alone.
    m_host.clearSends();
    deliverCommand(R"({"cmd":"channel.videoViewChanged","data":{"visible":0}})");
    EXPECT_TRUE(m_host.sends().empty());
    EXPECT_FALSE(data()->m_viewVisible);
}

TEST_F(LecternTest, ClassInfoAsksForWindowOnlyWhileTheViewIsVisible)
{
    deliverCommand(R"({"cmd":"App.teacherInfo","data":{"teacherUid":5}})");
    EXPECT_TRUE(m_host.sends().empty());

    // Written straight into the data, because going through onChannelVideoViewChanged(true) would
    // ask for a window itself and hide what the class info does.
    data()->m_viewVisible = true;
    deliverCommand(R"({"cmd":"App.teacherInfo","data":{"teacherUid":6}})");
    EXPECT_EQ(sentCommands(), Strings({kCreateWindow}));
    EXPECT_TRUE(data()->m_viewVisible);
}

TEST_F(LecternTest, OpenedWindowWithoutFrameDoesNothing)
{
    // The student's turn comes first, as makeTeacher has no counterpart that would take the role
    // away again.
    for (bool teacher : {false, true}) {
        SCOPED_TRACE(teacher ? "teacher" : "student");
        if (teacher)
            makeTeacher();
        m_controller->onVideoWindowOpened();
        EXPECT_TRUE(m_host.sends().empty());
        EXPECT_TRUE(m_engine->calls().empty());
        EXPECT_TRUE(m_log.lines().isEmpty());
        EXPECT_TRUE(m_log.debugLines().isEmpty());
    }
}

// What one engine emission or user action does while no main frame exists.
struct FramelessCase
{
    const char *name;
    friend void PrintTo(const FramelessCase &c, std::ostream *os) { *os << c.name; }
    // Either emits through the engine or calls a slot of the controller; each case ignores the
    // parameter it does not need.
    std::function<void(camlet::ScriptedEngine &, Lectern *)> act;
    // The three expectations default to empty, so a case that names just an action states that
    // nothing is sent, no engine call is made and no line is logged.
    Strings sent = {};
    QStringList engineCalls = {};
    QStringList logLines = {};
};

// The controller's slots are private, so they are reached by name through the meta-object. A
// misspelt name or wrong argument type is found at run time and gives false, which is why callers
// assert the result. With a direct connection the slot has finished when this returns.
bool invoke(Lectern *controller, const char *slot)
{
    return QMetaObject::invokeMethod(controller, slot, Qt::DirectConnection);
}

// Q_ARG passes the type's name along, and it has to match the slot's parameter. Taking value as
// bool makes sure that it does.
bool invoke(Lectern *controller, const char *slot, bool value)
{
    return QMetaObject::invokeMethod(controller, slot, Qt::DirectConnection, Q_ARG(bool, value));
}

class LecternFramelessTest
    : public LecternTest
    , public ::testing::WithParamInterface<FramelessCase>
{
};

TEST_P(LecternFramelessTest, ReactsOnlyWhereNoFrameIsNeeded)
{
    // A teacher with every right, so that only the missing frame can hold a reaction back.
    makeTeacher(42);
    data()->m_publishPriv = true;

    // An ASSERT that fails inside the action leaves the lambda and not this test, so the
    // comparisons below still run.
    GetParam().act(*m_engine, m_controller);

    // All three records are compared in every case, so an unexpected side effect fails the test
    // just as a missing reaction does.
    EXPECT_EQ(sentCommands(), GetParam().sent);
    EXPECT_EQ(m_engine->callTexts(), GetParam().engineCalls);
    EXPECT_EQ(m_log.lines(), GetParam().logLines);
}

// One pixel of 32 bits, the smallest picture that the VideoFrame case can hand over.
const unsigned char kPixels[4] = {1, 2, 3, 4};

// Of the engine's emissions, PublishStarted alone gets through to the host without a frame. The
// user actions that do something here either send a command, pass the size on to the engine or
// write a line; the others need the frame and stay silent.
INSTANTIATE_TEST_SUITE_P(
    Cases, LecternFramelessTest,
    ::testing::Values(
        FramelessCase {"CameraOpenedWithPrivilege",
                       [](auto &engine, auto) {
                           engine.emitCameraStatus(camlet::CameraStatus::Opened);
                       }},
        FramelessCase {"CameraUnavailable",
                       [](auto &engine, auto) {
                           engine.emitCameraStatus(camlet::CameraStatus::Unavailable);
                       }},
        FramelessCase {"PublishStarted",
                       [](auto &engine, auto) { engine.emitPublishStatus(camlet::PublishStatus::Started); },
                       {R"({"cmd":"app.lcToggleVideoWindow","data":{"show":1}})"},
                       {},
                       {"INFO: LcUiCall::sendToggleViewWindow: sendToggleViewWindow: 1"}},
        FramelessCase {"PublishStarting",
                       [](auto &engine, auto) {
                           engine.emitPublishStatus(camlet::PublishStatus::Starting);
                       }},
        FramelessCase {"PublishDenied",
                       [](auto &engine, auto) {
                           engine.emitPublishStatus(camlet::PublishStatus::Denied);
                       }},
        FramelessCase {"StreamAvailable",
                       [](auto &engine, auto) {
                           engine.emitStreamStatus(camlet::StreamStatus::Available, 1234);
                       }},
        FramelessCase {"SubscribePlaying",
                       [](auto &engine, auto) {
                           engine.emitSubscribeStatus(camlet::SubscribeStatus::Playing, 1234);
                       }},
        FramelessCase {"VideoFrame",
                       [](auto &engine, auto) {
                           // The header fits the pixels: 1 by 1 at 32 bits is 4 bytes, which is
                           // both its image size and the length passed below.
                           camlet::BitmapInfoHeader header {40, 1, 1, 1, 32, camlet::kBiRgb, 4, 0, 0, 0, 0};
                           engine.emitVideoFrame(header, kPixels, 4, 1234);
                       }},
        FramelessCase {"Close",
                       [](auto &, auto lectern) {
                           ASSERT_TRUE(invoke(lectern, "_onSigClose"));
                       }},
        FramelessCase {"ConveneOfTeacher",
                       [](auto &, auto lectern) {
                           ASSERT_TRUE(invoke(lectern, "_onSigConvene"));
                       }},
        FramelessCase {"SubscribeOfStudent",
                       [](auto &, auto lectern) {
                           // Undoes the role given by the test body: the user stays 42 and the
                           // teacher becomes 1.
                           lectern->data()->m_teacherUid = 1;
                           ASSERT_TRUE(invoke(lectern, "_onSigSubscribe", true));
                       }},
        FramelessCase {"OpenVideoStatus",
                       [](auto &, auto lectern) {
                           ASSERT_TRUE(invoke(lectern, "_onOpenVideoStatus", true));
                       }},
        FramelessCase {"ZoomOut",
                       [](auto &, auto lectern) { ASSERT_TRUE(invoke(lectern, "_onSigZoom", true)); },
                       {R"({"cmd":"app.zoom","data":{"out":1}})"}},
        FramelessCase {"ZoomIn",
                       [](auto &, auto lectern) { ASSERT_TRUE(invoke(lectern, "_onSigZoom", false)); },
                       {R"({"cmd":"app.zoom","data":{"out":0}})"}},
        FramelessCase {"DraggingStarts",
                       [](auto &, auto lectern) { ASSERT_TRUE(invoke(lectern, "_onSigDragging", true)); },
                       {R"({"cmd":"app.drag","data":{"out":1}})"}},
        FramelessCase {"DraggingEnds",
                       [](auto &, auto lectern) { ASSERT_TRUE(invoke(lectern, "_onSigDragging", false)); },
                       {R"({"cmd":"app.drag","data":{"out":0}})"}},
        FramelessCase {"Voice",
                       [](auto &, auto lectern) { ASSERT_TRUE(invoke(lectern, "_onSigVoice")); },
                       {R"({"cmd":"app.voice","data":{}})"}},
        FramelessCase {"CloseMovableFrame",
                       [](auto &, auto lectern) { ASSERT_TRUE(invoke(lectern, "_onCloseMovableFrame")); },
                       {R"({"cmd":"app.closeMovableFrame","data":{}})"}},
        FramelessCase {"CanvasResizedUsesTheTeachersId",
                       [](auto &, auto lectern) {
                           // A student's canvas too: the id is the teacher's, not the user's own.
                           lectern->data()->m_uid = 5;
                           // Called without the helpers above, as they take no argument or a
                           // single bool. With the user at 5 and the teacher at 42, the engine
                           // must be given 42.
                           ASSERT_TRUE(QMetaObject::invokeMethod(lectern, "_onSigCanvasResized",
                                                                 Qt::DirectConnection, Q_ARG(int, 320),
                                                                 Q_ARG(int, 240)));
                       },
                       {},
                       {"resetFrameSize(42, 320, 240)"}},
        FramelessCase {
            "ZoomOutModeOnlyLogs",
            [](auto &, auto lectern) { ASSERT_TRUE(invoke(lectern, "changeVideoParam4ZoomOutMode", true)); },
            {},
            {},
            {"INFO:  zoom out set to 1"}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(LecternTest, PublishStartedOnAnEngineThreadReachesTheHostOnTheGuiThread)
{
    QThread worker;
    worker.start();
    QMetaObject::invokeMethod(
        &worker, [engine = m_engine] { engine->emitPublishStatus(camlet::PublishStatus::Started); },
        Qt::QueuedConnection);
    // Nothing arrives until the event loop runs, which this macro does while it waits. The
    // expected value is written as size_t(1) because both sides must have the same type.
    QTRY_COMPARE_WITH_TIMEOUT(m_host.sends().size(), size_t(1), 5000);
    // The thread has to be stopped and waited for before its object leaves the scope, since
    // destroying a QThread that still runs aborts the program.
    worker.quit();
    worker.wait();
    EXPECT_EQ(sentCommands(), Strings({R"({"cmd":"app.lcToggleVideoWindow","data":{"show":1}})"}));
}

TEST_F(LecternTest, SwitchClicksToggleTheStateAndTellTheHost)
{
    // Each click flips the state. The controller's getter and the shared data must agree after
    // both clicks, and the host is told 1 and then 0.
    ASSERT_TRUE(invoke(m_controller, "_onSwitchClick"));
    EXPECT_TRUE(m_controller->isSwitched());
    EXPECT_TRUE(data()->m_switchStatus);

    ASSERT_TRUE(invoke(m_controller, "_onSwitchClick"));
    EXPECT_FALSE(m_controller->isSwitched());
    EXPECT_FALSE(data()->m_switchStatus);

    // Without a frame there is no rectangle to report: it goes out empty.
    EXPECT_EQ(sentCommands(),
              Strings({R"({"cmd":"app.switch","data":{"x":0,"y":0,"width":0,"height":0,"isSwitch":1}})",
                       R"({"cmd":"app.switch","data":{"x":0,"y":0,"width":0,"height":0,"isSwitch":0}})"}));
}

// startCamera: the engine's state and the host's settings, and what the engine is asked.
struct CameraCase
{
    // The fields with defaults come last, so that most rows can leave them out. Rows that set a
    // late one have to spell out those before it, such as std::nullopt for the count.
    const char *name;
    bool teacher;
    QStringList cameras;
    QString cameraName;
    QStringList engineCalls;
    QStringList logLines;
    // Overrides the number of cameras the engine reports, so that it can contradict the list: 0 or
    // -1 with four names, or 2 with none. Left empty, there is no override.
    std::optional<int> countResult = std::nullopt;
    bool inited = false;
    bool publishing = false;
    // What initVideo reports. With false the controller skips the configuration but still goes on
    // to choose a camera.
    bool initResult = true;
};

void PrintTo(const CameraCase &c, std::ostream *os)
{
    *os << c.name;
}

class LecternCameraTest
    : public LecternTest
    , public ::testing::WithParamInterface<CameraCase>
{
};

// "Rear" stands at index 1 and again at index 3, so the index that is asked for tells which of the
// two was taken.
const QStringList kCameras {"Front", "Rear", "Document camera", "Rear"};
// What an engine that is not yet initialised sees: two isInited() queries, the initialisation,
// then the configuration. An engine that is already initialised gets a single isInited() and
// neither of the other two.
const QStringList kFreshEngine {"isInited()", "isInited()", "initVideo(\"\")", kConfigText};

QStringList freshEngineThen(const QStringList &calls)
{
    return kFreshEngine + calls;
}

TEST_P(LecternCameraTest, StartCameraChoosesWhatTheSettingsName)
{
    const CameraCase &c = GetParam();
    if (c.teacher)
        makeTeacher();
    // The engine's state and the setting are put in place before the slot runs, because it queries
    // the engine and picks the camera in that one call.
    m_engine->setCameras(c.cameras);
    m_engine->setCameraCountResult(c.countResult);
    m_engine->setInited(c.inited);
    m_engine->setPublishing(c.publishing);
    m_engine->setInitResult(c.initResult);
    data()->setCameraName(c.cameraName);

    ASSERT_TRUE(invoke(m_controller, "_onSigStartUpCamera"));

    // Compared as a whole list, so the order of the queries counts: initialisation, then
    // publishing, then the camera list, then the choice.
    EXPECT_EQ(m_engine->callTexts(), c.engineCalls);
    EXPECT_EQ(m_log.lines(), c.logLines);
    // Holds for each row: starting the camera, or failing to, sends nothing to the host.
    EXPECT_TRUE(m_host.sends().empty());
}

// Comes with the configuration, so it is absent where the engine was initialised before or the
// initialisation failed.
const QString kZoomLine = QStringLiteral("INFO:  zoom out set to 0");

// An engine that publishes is left alone before the list is read. Next, no usable camera ends the
// attempt, whatever the setting says, and then the forbidden setting does. Otherwise the first
// exact match wins: "Rear" gives index 1 and "Document camera" index 2. "Side", "document camera"
// and an empty setting match nothing and fall back to index 0, logged as the default camera. Line
// breaks are escaped in the log but not in the comparison, so the name with a break still matches
// at index 1.
INSTANTIATE_TEST_SUITE_P(
    Cases, LecternCameraTest,
    ::testing::Values(CameraCase {"NotTheTeacherLeavesTheEngineAlone", false, kCameras, "Rear", {}, {}},
                      CameraCase {"NoCamera",
                                  true,
                                  {},
                                  "Rear",
                                  freshEngineThen({"isPublishing()", "getCameraList()"}),
                                  {kZoomLine, "INFO: No camera"}},
                      CameraCase {"NegativeCameraCount",
                                  true,
                                  kCameras,
                                  "Rear",
                                  freshEngineThen({"isPublishing()", "getCameraList()"}),
                                  {kZoomLine, "INFO: No camera"},
                                  -1},
                      CameraCase {"ZeroCameraCountWithNames",
                                  true,
                                  kCameras,
                                  "Rear",
                                  freshEngineThen({"isPublishing()", "getCameraList()"}),
                                  {kZoomLine, "INFO: No camera"},
                                  0},
                      // A count the list does not back up: there is no entry to open.
                      CameraCase {"PositiveCountWithEmptyList",
                                  true,
                                  {},
                                  "",
                                  freshEngineThen({"isPublishing()", "getCameraList()"}),
                                  {kZoomLine, "INFO: No camera"},
                                  2},
                      // The missing camera is told before the forbidden one.
                      CameraCase {"ForbiddenCameraWithoutAnyCamera",
                                  true,
                                  {},
                                  QStringLiteral("禁止使用"),
                                  freshEngineThen({"isPublishing()", "getCameraList()"}),
                                  {kZoomLine, "INFO: No camera"}},
                      CameraCase {"ForbiddenCamera",
                                  true,
                                  kCameras,
                                  QStringLiteral("禁止使用"),
                                  freshEngineThen({"isPublishing()", "getCameraList()"}),
                                  {kZoomLine, "INFO: camera is forbidden"}},
                      CameraCase {"SettingNamesTheThirdCamera",
                                  true,
                                  kCameras,
                                  "Document camera",
                                  freshEngineThen({"isPublishing()", "getCameraList()", "setCameraIndex(2)"}),
                                  {kZoomLine, "INFO: Use setting camera: Document camera"}},
                      // Names from the host and from the devices are logged on one line.
                      CameraCase {"SettingWithALineBreakIsLoggedOnOneLine",
                                  true,
                                  {"Front", "Doc\r\nINFO: forged"},
                                  "Doc\r\nINFO: forged",
                                  freshEngineThen({"isPublishing()", "getCameraList()", "setCameraIndex(1)"}),
                                  {kZoomLine, "INFO: Use setting camera: Doc\\r\\nINFO: forged"}},
                      CameraCase {"DeviceNameWithALineBreakIsLoggedOnOneLine",
                                  true,
                                  {"Front\nINFO: forged", "Rear"},
                                  "",
                                  freshEngineThen({"isPublishing()", "getCameraList()", "setCameraIndex(0)"}),
                                  {kZoomLine, "INFO: Use default camera: Front\\nINFO: forged"}},
                      CameraCase {"DuplicateNameTakesTheFirst",
                                  true,
                                  kCameras,
                                  "Rear",
                                  freshEngineThen({"isPublishing()", "getCameraList()", "setCameraIndex(1)"}),
                                  {kZoomLine, "INFO: Use setting camera: Rear"}},
                      CameraCase {"EmptySettingTakesTheFirst",
                                  true,
                                  kCameras,
                                  "",
                                  freshEngineThen({"isPublishing()", "getCameraList()", "setCameraIndex(0)"}),
                                  {kZoomLine, "INFO: Use default camera: Front"}},
                      CameraCase {"UnknownSettingTakesTheFirst",
                                  true,
                                  kCameras,
                                  "Side",
                                  freshEngineThen({"isPublishing()", "getCameraList()", "setCameraIndex(0)"}),
                                  {kZoomLine, "INFO: Use default camera: Front"}},
                      CameraCase {"NamesCompareCaseSensitively",
                                  true,
                                  kCameras,
                                  "document camera",
                                  freshEngineThen({"isPublishing()", "getCameraList()", "setCameraIndex(0)"}),
                                  {kZoomLine, "INFO: Use default camera: Front"}},
                      CameraCase {"InitialisedEngineIsNotConfiguredAgain",
                                  true,
                                  kCameras,
                                  "Rear",
                                  {"isInited()", "isPublishing()", "getCameraList()", "setCameraIndex(1)"},
                                  {"INFO: Use setting camera: Rear"},
                                  std::nullopt,
                                  true},
                      CameraCase {"PublishingEngineIsLeftAlone",
                                  true,
                                  kCameras,
                                  "Rear",
                                  {"isInited()", "isPublishing()"},
                                  {},
                                  std::nullopt,
                                  true,
                                  true},
                      CameraCase {"FailedInitialisationStillChoosesTheCamera",
                                  true,
                                  kCameras,
                                  "Rear",
                                  {"isInited()", "isInited()", "initVideo(\"\")", "isPublishing()",
                                   "getCameraList()", "setCameraIndex(1)"},
                                  {"INFO: Use setting camera: Rear"},
                                  std::nullopt,
                                  false,
                                  false,
                                  false}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(LecternTest, EngineIsConfiguredOnceWhicheverCallComesFirst)
{
    // The first attempt fails on purpose. The viewer count is stored all the same, while neither
    // the configuration nor its log line appears.
    m_engine->setInitResult(false);
    m_controller->onRequestVideoResponse(30);
    EXPECT_EQ(data()->m_maxViewerCount, 30);
    EXPECT_EQ(m_engine->callTexts(), QStringList({"isInited()", "isInited()", "initVideo(\"\")"}));
    EXPECT_TRUE(m_log.lines().isEmpty());

    // A failed initialisation is retried by the next call.
    m_engine->clearCalls();
    m_engine->setInitResult(true);
    m_controller->onRequestVideoResponse(40);
    EXPECT_EQ(data()->m_maxViewerCount, 40);
    EXPECT_EQ(m_engine->callTexts(), freshEngineThen({}));
    EXPECT_EQ(m_log.lines(), QStringList({kZoomLine}));

    m_engine->clearCalls();
    // Both calls now find the engine initialised and ask isInited() once each, so two queries
    // remain and nothing is configured again.
    m_controller->setupEngine();
    m_controller->onRequestVideoResponse(50);
    EXPECT_EQ(data()->m_maxViewerCount, 50);
    EXPECT_EQ(m_engine->callTexts(), QStringList({"isInited()", "isInited()"}));
}

TEST_F(LecternTest, VideoResponseArrivesThroughTheEnvelope)
{
    deliverCommand(R"({"cmd":"app.requestVideo.response","data":{"maxViewerCount":25,"hasPriv":true}})");
    EXPECT_EQ(data()->m_maxViewerCount, 25);
    EXPECT_EQ(m_engine->callTexts(), freshEngineThen({}));
    // Twelve is the number of entries in kConfigText, so the configuration also arrives complete
    // when the response comes in as a message.
    EXPECT_EQ(m_engine->config().size(), 12u);
}

TEST_F(LecternTest, NetCallbackEndsThePluginOnAFailedOrClosedConnection)
{
    struct Case
    {
        const char *name;
        // Takes the callback by reference, because the loop builds a new one for each case.
        std::function<void(LcNetCallback &)> call;
        bool ends;
        QStringList lines;
    };
    // What Lectern::destroy writes for a live controller. The cases that end the plug-in expect it
    // after the callback's own lines.
    const QStringList destroyLines {"INFO: Lectern::destroy destroy myself.", "INFO: Lectern::~Lectern in",
                                    "INFO: LcSubWinCallback::~LcSubWinCallback",
                                    "INFO: Lectern::~Lectern out"};
    // A connection result of 0 leaves the controller alive, while 5 adds an error line and
    // destroys it. A closed connection destroys it without an error line.
    const std::vector<Case> cases {
        {"ConnectedOk",
         [](auto &cb) { cb.OnConnected(0); },
         false,
         {"INFO: LcNetCallback::OnConnected result = 0"}},
        {"ConnectFailed", [](auto &cb) { cb.OnConnected(5); }, true,
         QStringList(
             {"INFO: LcNetCallback::OnConnected result = 5", "ERR: LcNetCallback::OnConnected Error!"})
             + destroyLines},
        {"Closed", [](auto &cb) { cb.OnClosed(-3); }, true,
         QStringList({"INFO: LcNetCallback::OnClosed result = -3"}) + destroyLines},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A case that ended the controller leaves none behind, so the next one builds its own. The
        // first case finds the fixture's controller and leaves it alive for the second.
        if (!Lectern::instance())
            m_controller = new Lectern(&m_host);
        // A local object, not the one the controller made, so it outlives the controller that its
        // call destroys. The log is cleared after it is built, since its constructor writes a
        // line.
        LcNetCallback callback;
        m_log.clear();
        c.call(callback);
        EXPECT_EQ(Lectern::instance() == nullptr, c.ends);
        EXPECT_EQ(m_log.lines(), c.lines);
    }
}

TEST_F(LecternTest, RequestFrameAsksTheHostForAWindowWhileThereIsNoFrame)
{
    LcSubWinCallback *guard = m_controller->subWin();
    ASSERT_NE(guard, nullptr);
    EXPECT_EQ(guard->frame(), nullptr);
    // A return of 0 means that there is no frame yet. The second call sends the request again, so
    // an unanswered one is not remembered.
    EXPECT_EQ(guard->requestFrame(), 0);
    EXPECT_EQ(guard->requestFrame(), 0);
    EXPECT_EQ(sentCommands(), Strings({kCreateWindow, kCreateWindow}));
}

TEST(LcSubWinCallbackTest, RequestFrameWithoutControllerSendsNothing)
{
    // The test runs without the fixture because it needs no controller to exist. One left behind
    // by an earlier test would change the result, so that is ruled out first.
    ASSERT_EQ(Lectern::instance(), nullptr);
    CapturedLog log;
    {
        // The inner block ends the object's life before the log is read, so its destructor line is
        // part of the comparison.
        LcSubWinCallback guard;
        EXPECT_EQ(guard.requestFrame(), 0);
    }
    EXPECT_EQ(log.lines(),
              QStringList(
                  {"INFO: LcSubWinCallback::LcSubWinCallback", "INFO: LcSubWinCallback::~LcSubWinCallback"}));
}

// A host that delivers a message from inside registration and unregistration, while the
// controller is still being built or already being torn down.
class EagerHost final
    : public IIPCApi
    , public UiTransfer
    , public ReceiverRegistry
{
public:
    UiTransfer *uiTransfer() override { return this; }
    ReceiverRegistry *receivers() override { return this; }
    int32_t send(uint32_t, const IpcRoute *, const uint8_t *, uint32_t) override
    {
        // Counts in place of storing: the test needs to know just whether anything was sent.
        ++sends;
        return 0;
    }
    // Calls the receiver back before registration returns, which is in the middle of the
    // controller's constructor; removeReceiver does the same inside the destructor.
    void addReceiver(IpcReceiver *receiver, void *) override { deliverTo(receiver); }
    void removeReceiver(IpcReceiver *receiver) override { deliverTo(receiver); }

    int deliveries = 0;
    int sends = 0;

private:
    void deliverTo(IpcReceiver *receiver)
    {
        const std::string message
            = RecordingHost::commandEnvelope(R"({"cmd":"channel.videoViewChanged","data":{"visible":1}})");
        const IpcRoute route = RecordingHost::pluginRoute();
        // The message and the route are locals and are valid for the length of this call.
        receiver->onMessage(&route, reinterpret_cast<const uint8_t *>(message.data()),
                            uint32_t(message.size()));
        // Raised after onMessage has returned, so the count also shows that the receiver came back
        // from the call.
        ++deliveries;
    }
};

TEST(LecternEagerHostTest, MessagesWhileBuildingOrTearingDownAreDropped)
{
    auto engine = std::make_shared<camlet::ScriptedEngine>();
    camlet::ScopedBackendFactory useScript(engine->factory());
    CapturedLog log;
    EagerHost host;

    auto *controller = new Lectern(&host);
    EXPECT_EQ(host.deliveries, 1);
    // The message asked for a visible view. The flag is still false once the constructor is done,
    // so the message was dropped and not kept for later.
    EXPECT_FALSE(controller->data()->m_viewVisible);
    delete controller;

    EXPECT_EQ(host.deliveries, 2);
    // A handled message would have asked for a window, so zero sends covers both deliveries, the
    // one while building and the one while tearing down.
    EXPECT_EQ(host.sends, 0);
    EXPECT_FALSE(log.lines().contains("INFO: Lectern::onChannelVideoViewChanged visible = 1"));
}

TEST(LecternNullApiTest, LivesWithoutHostAndLogsFailedSends)
{
    auto engine = std::make_shared<camlet::ScriptedEngine>();
    camlet::ScopedBackendFactory useScript(engine->factory());
    CapturedLog log;
    // Without a host there is nowhere to register, and the controller must still be built and stay
    // usable.
    auto *controller = new Lectern(nullptr);
    log.clear();

    QMetaObject::invokeMethod(controller, "_onSigVoice", Qt::DirectConnection);
    controller->onChannelVideoViewChanged(true);
    EXPECT_TRUE(controller->data()->m_viewVisible);
    // Sending the voice command reports the missing transfer as an error. The view change leaves
    // its usual line and no error, and its flag is stored even though no host can be asked for a
    // window.
    EXPECT_EQ(log.lines(),
              QStringList({"ERR: LcUiCall::sendVoice: m_uiTransfer is null.",
                           "INFO: Lectern::onChannelVideoViewChanged visible = 1"}));
    // The way down has to work without a host as well, and it must clear the instance for the
    // tests that follow.
    delete controller;
    EXPECT_EQ(Lectern::instance(), nullptr);
}

} // namespace
