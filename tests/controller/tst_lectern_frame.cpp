// The controller with a main frame, made the way the host makes it (a window message through
// the receiver) inside a real X11 host window: engine statuses and frames reach the frame,
// the frame's signals become host commands, the data model's signals reach the frame, and the
// camera start and engine set-up use the frame.
#include <QCheckBox>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "capturedlog.h"
#include "enginebackend.h"
#include "hostchannel/lcdata.h"
#include "hostchannel/lcsubwincallback.h"
#include "lclectern.h"
#include "lcuitranscall.h"
#include "recordinghost.h"
#include "scriptedengine.h"
#include "widget/lccanvaswidget.h"
#include "widget/lcmainframe.h"
#include "widget/lcstatuswidget.h"
#include "xtestsupport.h"

namespace {

using RH = RecordingHost;
using Strings = std::vector<std::string>;

// Expected command texts are compared as whole strings with what the host received, so key order,
// spacing and the use of 1 and 0 instead of true and false are all part of what the tests fix.
const char kToggleShow[] = R"({"cmd":"app.lcToggleVideoWindow","data":{"show":1}})";
const char kToggleHide[] = R"({"cmd":"app.lcToggleVideoWindow","data":{"show":0}})";
const char kStreamOn[] = R"({"cmd":"app.streamStatus","data":{"status":1}})";
const char kStreamOff[] = R"({"cmd":"app.streamStatus","data":{"status":0}})";

// Builds the window message field by field with no padding, so the order and width of each piece
// matter: 22 bytes come before the parent window id, and two zero fields stand between it and the
// width and height. The sizes are cast to unsigned, so callers pass non-negative values.
std::string createMessage(uint32_t parent, int width, int height)
{
    return RH::le32(1) + RH::le32(0) + RH::le32(0x80003) + RH::le16(0) + RH::le32(0) + RH::le32(0)
        + RH::le32(parent) + RH::le32(0) + RH::le32(0) + RH::le32(uint32_t(width))
        + RH::le32(uint32_t(height)) + std::string(1, '\1') + RH::le32(1) + std::string(16, '\0');
}

// Not a setting of the controller itself: openFrame turns it into user ids. A teacher has uid 7,
// equal to the teacher uid, while a viewer has uid 8.
enum class Role { Teacher, Viewer };

// Joins a real X11 host window, a recording host and a scripted engine around one controller.
// Tests push events in through m_host, m_engine, the frame or the data model, then read what came
// out through sentCommands() and the engine's recorded calls.
class FrameTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_hostWindow = m_x.createWindow(QRect(40, 40, 800, 600));
        // The order gives the camera indexes: "Back" is 0 and "Front" is 1, which the camera start
        // test relies on.
        m_engine->setCameras({"Back", "Front"});
    }

    // The controller goes while the host window, host and engine it was working with still exist.
    void TearDown() override { m_controller.reset(); }

    // A controller for the role with a 320 x 240 frame; the commands sent on the way are
    // forgotten, and so are the engine's calls.
    void openFrame(Role role, int width = 320, int height = 240)
    {
        // The old controller is destroyed before the next one is made, so two never share the host
        // and engine. The engine outlives both, which is why its inited and publishing flags are
        // put back by hand.
        m_controller.reset();
        m_engine->setInited(false);
        m_engine->setPublishing(false);
        m_controller = std::make_unique<Lectern>(&m_host);
        // The ids and the publish right are set before the window message is delivered, so
        // whatever handles the frame's creation already sees the right role.
        data()->m_uid = role == Role::Teacher ? 7 : 8;
        data()->m_teacherUid = 7;
        data()->m_publishPriv = true;
        // The fatal assertions need a function returning void, so the frame is not returned from
        // here; tests fetch it through frame().
        ASSERT_TRUE(m_host.deliver(createMessage(m_hostWindow, width, height)));
        ASSERT_NE(frame(), nullptr);
        // Opening the window sends commands of its own, such as game.subscribeState. Clearing last
        // lets a test list exactly the commands, calls and log lines that it causes itself.
        m_host.clearSends();
        m_engine->clearCalls();
        m_log.clear();
    }

    LcData *data() const { return m_controller->data(); }
    // Asked of the controller on every call and not kept, since openFrame replaces the controller
    // and with it the frame.
    LcMainFrame *frame() const { return m_controller->subWin()->frame(); }
    int overlayStatus() const { return frame()->statusWidget()->currentStatus(); }

    Strings sentCommands() const
    {
        Strings texts;
        // The first 10 bytes of each accepted message precede the JSON text and are cut off. A
        // message shorter than that would make substr throw.
        for (const std::string &bytes : m_host.acceptedBytes())
            texts.push_back(bytes.substr(10));
        return texts;
    }

    XHostClient m_x;
    xcb_window_t m_hostWindow = XCB_WINDOW_NONE;
    CapturedLog m_log;
    RecordingHost m_host;
    // Declared before m_useScript, which takes its factory from it, and before m_controller.
    // Members are destroyed in reverse order, so the controller goes first, then the factory
    // override, then this reference to the engine.
    std::shared_ptr<camlet::ScriptedEngine> m_engine = std::make_shared<camlet::ScriptedEngine>();
    camlet::ScopedBackendFactory m_useScript {m_engine->factory()};
    std::unique_ptr<Lectern> m_controller;
};

// One frame signal and what reaches the host, for each role.
struct ActionCase
{
    const char *name;
    std::function<void(LcMainFrame &)> act;
    Strings teacherSends;
    Strings viewerSends;
    // Left out in most cases, but an omitted list is still compared, so it means the signal must
    // cause no engine call. The same list holds for both roles.
    QStringList engineCalls = {};
};

TEST_F(FrameTest, FrameSignalsBecomeHostCommandsByRole)
{
    // An empty send list states that the role's signal must be ignored. In the last case the size
    // is reset for uid 7 for the viewer too, whose own uid is 8, so the id used is the teacher's
    // and not the user's own.
    const ActionCase cases[] = {
        {"close",
         [](LcMainFrame &f) { Q_EMIT f.sigClose(); },
         {kToggleHide},
         {kToggleHide},
         {"stopVideoPublish()"}},
        {"zoom out",
         [](LcMainFrame &f) { Q_EMIT f.sigZoom(true); },
         {R"({"cmd":"app.zoom","data":{"out":1}})"},
         {R"({"cmd":"app.zoom","data":{"out":1}})"}},
        {"drag",
         [](LcMainFrame &f) { Q_EMIT f.sigDragging(true); },
         {R"({"cmd":"app.drag","data":{"out":1}})"},
         {R"({"cmd":"app.drag","data":{"out":1}})"}},
        {"voice",
         [](LcMainFrame &f) { Q_EMIT f.sigVoice(); },
         {R"({"cmd":"app.voice","data":{}})"},
         {R"({"cmd":"app.voice","data":{}})"}},
        {"close button",
         [](LcMainFrame &f) { Q_EMIT f.sigCloseMovableFrame(); },
         {R"({"cmd":"app.closeMovableFrame","data":{}})"},
         {R"({"cmd":"app.closeMovableFrame","data":{}})"}},
        {"open video", [](LcMainFrame &f) { Q_EMIT f.sigOpenVideoStatus(true); }, {kStreamOn}, {kStreamOn}},
        {"convene: the teacher's only",
         [](LcMainFrame &f) { Q_EMIT f.sigConvene(); },
         {R"({"cmd":"app.convene","data":{}})"},
         {}},
        {"subscribe: a viewer's only",
         [](LcMainFrame &f) { Q_EMIT f.sigSubscribe(true); },
         {},
         {R"({"cmd":"app.toggleSubscribe","data":{"subscribe":1}})"}},
        {"canvas resized",
         [](LcMainFrame &f) { Q_EMIT f.sigCanvasResized(400, 300); },
         {},
         {},
         {"resetFrameSize(7, 400, 300)"}},
    };
    for (const ActionCase &c : cases) {
        for (Role role : {Role::Teacher, Role::Viewer}) {
            SCOPED_TRACE(std::string(c.name) + (role == Role::Teacher ? ", teacher" : ", viewer"));
            // A new controller for each role of each case keeps the effects of one signal, such as
            // closing, from reaching the next.
            openFrame(role);
            c.act(*frame());
            EXPECT_EQ(sentCommands(), role == Role::Teacher ? c.teacherSends : c.viewerSends);
            EXPECT_EQ(m_engine->callTexts(), c.engineCalls);
        }
    }
}

// The host window is made at 40, 40, yet x and y are expected as 0, so the rectangle is relative
// to the host window and not to the screen. The second click must undo the first in the data model
// and the controller as well as in the command.
TEST_F(FrameTest, TwoSwitchClicksSendTheFramesRectangleWithIsSwitchOneThenZero)
{
    openFrame(Role::Teacher, 300, 260);
    // Found by object name, so renaming the button in the frame breaks this lookup.
    QPushButton *switchButton = frame()->findChild<QPushButton *>("userSwitchButton");
    ASSERT_NE(switchButton, nullptr);

    switchButton->click();
    EXPECT_TRUE(data()->m_switchStatus);
    switchButton->click();

    EXPECT_EQ(
        sentCommands(),
        Strings({R"({"cmd":"app.switch","data":{"x":0,"y":0,"width":300,"height":260,"isSwitch":1}})",
                 R"({"cmd":"app.switch","data":{"x":0,"y":0,"width":300,"height":260,"isSwitch":0}})"}));
    EXPECT_FALSE(data()->m_switchStatus);
    EXPECT_FALSE(m_controller->isSwitched());
}

// One engine emission with a frame present: the code the overlay ends with, what reaches the
// host and the engine.
struct StatusCase
{
    const char *name;
    Role role;
    bool publishPriv;
    std::function<void(camlet::ScriptedEngine &)> report;
    int overlayStatus;
    Strings sent;
    QStringList engineCalls;
};

TEST_F(FrameTest, EngineStatusesReachTheFrameFirst)
{
    // The lists fix the order as well as the content. When a camera opens without the publish
    // right, the stream is first reported on, then the right is requested, then the stream is
    // reported off and the window hidden; the overlay ends on 202, not on the 100 of a camera
    // opening normally. The subscribe case uses uid 1234 to show that the stream's own id is
    // passed on, not the teacher's 7.
    const StatusCase cases[] = {
        {"camera opened, may publish",
         Role::Teacher,
         true,
         [](auto &e) { e.emitCameraStatus(camlet::CameraStatus::Opened); },
         100,
         {kStreamOn},
         {"startVideoPublish()"}},
        {"camera opened, may not publish",
         Role::Teacher,
         false,
         [](auto &e) { e.emitCameraStatus(camlet::CameraStatus::Opened); },
         202,
         {kStreamOn, R"({"cmd":"App.VideoPublishPriv.Request","data":{}})", kStreamOff, kToggleHide},
         {"stopVideoPublish()", "stopVideoPublish()"}},
        {"camera failed closes",
         Role::Teacher,
         true,
         [](auto &e) { e.emitCameraStatus(camlet::CameraStatus::OpenFailed); },
         101,
         {kStreamOff, kToggleHide},
         {"stopVideoPublish()"}},
        {"publishing started",
         Role::Teacher,
         true,
         [](auto &e) { e.emitPublishStatus(camlet::PublishStatus::Started); },
         201,
         {kStreamOn, kToggleShow},
         {}},
        {"stream available subscribes",
         Role::Viewer,
         true,
         [](auto &e) { e.emitStreamStatus(camlet::StreamStatus::Available, 1234); },
         300,
         {},
         {"startSubscribeVideo(1234)"}},
        {"stream ended closes",
         Role::Viewer,
         true,
         [](auto &e) { e.emitStreamStatus(camlet::StreamStatus::Ended, 1234); },
         301,
         {kToggleHide},
         {"stopVideoPublish()"}},
        {"loading",
         Role::Viewer,
         true,
         [](auto &e) { e.emitSubscribeStatus(camlet::SubscribeStatus::Loading, 7); },
         402,
         {},
         {}},
        {"playing",
         Role::Viewer,
         true,
         [](auto &e) { e.emitSubscribeStatus(camlet::SubscribeStatus::Playing, 7); },
         406,
         {R"({"cmd":"app.videoPlaying","data":{}})"},
         {"resetFrameSize(7, 320, 240)"}},
    };
    for (const StatusCase &c : cases) {
        SCOPED_TRACE(c.name);
        openFrame(c.role);
        // Has to follow openFrame, which sets the right to true each time.
        data()->m_publishPriv = c.publishPriv;
        c.report(*m_engine);
        EXPECT_EQ(overlayStatus(), c.overlayStatus);
        EXPECT_EQ(sentCommands(), c.sent);
        EXPECT_EQ(m_engine->callTexts(), c.engineCalls);
    }
}

// The canvas must stay hidden at the moment publishing starts. The frame sent meanwhile has to be
// kept, because no other is sent before the canvas appears.
TEST_F(FrameTest, PublishingStartedShowsTheCanvasWithItsFramesASecondLater)
{
    openFrame(Role::Teacher);
    auto *canvas = frame()->findChild<LcCanvasWidget *>();
    ASSERT_NE(canvas, nullptr);
    m_engine->emitPublishStatus(camlet::PublishStatus::Started);
    EXPECT_FALSE(canvas->isVisible());

    // A 2 x 2 picture at 32 bits a pixel: 2 * 2 * 4 = 16 bytes, the size given both in the header
    // and to emitVideoFrame. All four pixels are alike, so row order cannot affect the result.
    const camlet::BitmapInfoHeader header {40, 2, 2, 1, 32, 0, 16, 0, 0, 0, 0};
    const quint32 bits[4] = {0xFF0000FFu, 0xFF0000FFu, 0xFF0000FFu, 0xFF0000FFu};
    m_engine->emitVideoFrame(header, reinterpret_cast<const unsigned char *>(bits), 16, 7);
    // Runs the event loop while waiting, which the delayed showing needs; 5 s leaves room for a
    // slow machine.
    QTRY_VERIFY_WITH_TIMEOUT(canvas->isVisible(), 5000);
    EXPECT_FALSE(frame()->statusWidget()->isVisible());
    ASSERT_FALSE(canvas->currentFrame().isNull());
    // Blue, scaled up to the canvas.
    const QRgb pixel = canvas->currentFrame().pixel(10, 10);
    // The limits leave a little room for scaling, yet an exchange of red and blue would fail both
    // checks.
    EXPECT_GT(qBlue(pixel), 240);
    EXPECT_LT(qRed(pixel) + qGreen(pixel), 16);
}

// The start-up signal is emitted directly, so there is no wait for the delayed camera start. In
// the second case a camera is present, so the refusal can only come from the setting. Both must
// stop before a camera is selected.
TEST_F(FrameTest, CameraRefusalsShowStatus102OnTheOverlay)
{
    struct Case
    {
        const char *name;
        QStringList cameras;
        QString setting;
        QString line;
    };
    const Case cases[] = {
        {"no camera", {}, "", "INFO: No camera"},
        {"forbidden", {"Back"}, QStringLiteral("禁止使用"), "INFO: camera is forbidden"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        openFrame(Role::Teacher);
        m_engine->setCameras(c.cameras);
        data()->m_cameraName = c.setting;
        Q_EMIT frame()->sigStartUpCamera();
        EXPECT_EQ(overlayStatus(), 102);
        // openFrame cleared the log, so a line left by the previous case cannot satisfy this
        // check.
        EXPECT_TRUE(m_log.lines().contains(c.line));
        EXPECT_EQ(m_engine->callCount("setCameraIndex"), 0);
    }
}

TEST_F(FrameTest, EngineSetUpLogsTheFramesZoomState)
{
    for (bool large : {false, true}) {
        SCOPED_TRACE(large ? "above 300 x 300" : "small");
        // The small frame is 320 x 240: its width alone is above 300 and it still does not count
        // as zoomed out. At 400 x 320 both sides are above 300 and it does.
        openFrame(Role::Teacher, large ? 400 : 320, large ? 320 : 240);
        ASSERT_EQ(frame()->isZoomOut(), large);
        m_controller->onRequestVideoResponse(5);
        EXPECT_TRUE(m_log.lines().contains(large ? "INFO:  zoom out set to 1" : "INFO:  zoom out set to 0"));
    }
}

TEST_F(FrameTest, TeacherStartsTheCameraASecondAfterTheWindowOpens)
{
    // Built by hand because openFrame would forget the command sent on opening and leaves no point
    // at which to name the camera before the window message.
    m_controller = std::make_unique<Lectern>(&m_host);
    data()->m_uid = 7;
    data()->m_teacherUid = 7;
    data()->m_cameraName = "Front";
    ASSERT_TRUE(m_host.deliver(createMessage(m_hostWindow, 320, 240)));
    EXPECT_EQ(sentCommands(), Strings({R"({"cmd":"game.subscribeState","data":{}})"}));
    // Still -1 right after the window opens, which shows that the start is delayed; "Front" then
    // gives index 1 in the list from SetUp.
    EXPECT_EQ(m_engine->cameraIndex(), -1);
    QTRY_COMPARE_WITH_TIMEOUT(m_engine->cameraIndex(), 1, 5000);
}

TEST_F(FrameTest, DataModelSignalsReachTheFrame)
{
    openFrame(Role::Teacher);
    QPushButton *voice = nullptr;
    // The button is recognised by being checkable, not by name; if several matched, the last would
    // be used.
    for (QPushButton *button : frame()->findChildren<QPushButton *>()) {
        if (button->isCheckable() && !qobject_cast<QCheckBox *>(button))
            voice = button;
    }
    ASSERT_NE(voice, nullptr);
    // The checked state is the reverse of the signal's value: voice off checks the button, voice
    // on unchecks it.
    Q_EMIT data()->sigDataVoice(false);
    EXPECT_TRUE(voice->isChecked());
    Q_EMIT data()->sigDataVoice(true);
    EXPECT_FALSE(voice->isChecked());

    // Game type 2 hides every control of the frame at once.
    Q_EMIT data()->sigGameType(2);
    for (QPushButton *button : frame()->findChildren<QPushButton *>())
        EXPECT_FALSE(button->isVisible()) << qPrintable(button->objectName());
}

// The engine reports the stream every second while nothing plays; a viewer queued at the
// publisher's limit asks again 1 s after its refusal, then after 2 s, 4 s, and at most every 5 s,
// each refusal still told to the host.
TEST_F(FrameTest, QueuedViewerAsksAgainBackingOff)
{
    struct DelayCase
    {
        int refusals;
        int delayMs;
    };
    // The wait doubles from 1000 ms: the fourth refusal would give 8000 and is held at 5000. The
    // counts 40 and 2'000'000'000 make sure that plain doubling does not overflow before the limit
    // applies.
    for (const DelayCase &c : {DelayCase {1, 1000}, DelayCase {2, 2000}, DelayCase {3, 4000},
                               DelayCase {4, 5000}, DelayCase {40, 5000}, DelayCase {2'000'000'000, 5000}})
        EXPECT_EQ(Lectern::queuedRetryDelayMs(c.refusals), c.delayMs) << c.refusals;

    openFrame(Role::Viewer);
    const auto *retry = m_controller->findChild<QTimer *>(QStringLiteral("queuedRetryTimer"));
    ASSERT_NE(retry, nullptr);
    QElapsedTimer clock;
    clock.start();
    std::vector<qint64> asked;
    std::vector<int> waits;
    // Runs inside the controller's own call to startSubscribeVideo, so the refusal arrives before
    // that call has returned. The retry timer must already be running by then; a 0 in waits would
    // mean it was not.
    m_engine->reportDuring("startSubscribeVideo", [&](camlet::ScriptedEngine &e) {
        asked.push_back(clock.elapsed());
        e.emitSubscribeStatus(camlet::SubscribeStatus::Loading, 7);
        e.emitSubscribeStatus(camlet::SubscribeStatus::Queued, 7);
        waits.push_back(retry->isActive() ? retry->interval() : 0);
    });
    QTimer seen;
    QObject::connect(&seen, &QTimer::timeout,
                     [&] { m_engine->emitStreamStatus(camlet::StreamStatus::Available, 7); });
    // Reports the stream ten times a second, so about ten sightings fall within the first wait.
    // None of them may cause an early request.
    seen.start(100);
    m_engine->emitStreamStatus(camlet::StreamStatus::Available, 7);
    ASSERT_TRUE(QTest::qWaitFor([&] { return asked.size() >= 2; }, 10000));
    seen.stop();
    // The callback refers to local variables of this test, and the steps below count requests
    // without a refusal arriving during each one.
    m_engine->clearReports();
    EXPECT_LT(asked[0], 500);
    // Coarse timers may fire up to 5 % early, and the elapsed time is read in whole
    // milliseconds around the timer's start; a loaded machine runs them late.
    EXPECT_GE(asked[1] - asked[0], 900);
    EXPECT_LT(asked[1] - asked[0], 2500);
    // The second entry is the wait started by the second refusal. It is read from the timer's
    // interval, so the test need not sit through those 2 s.
    EXPECT_EQ(waits, (std::vector<int> {1000, 2000}));
    int refusalsTold = 0;
    for (const std::string &sent : sentCommands())
        refusalsTold += sent == kStreamOff;
    EXPECT_EQ(refusalsTold, 2);

    // A stream that plays, or ends, forgets the refusals: a stream seen is asked for at once.
    for (const auto &forget : std::vector<std::function<void()>> {
             [&] { m_engine->emitSubscribeStatus(camlet::SubscribeStatus::Playing, 7); },
             [&] {
                 m_engine->emitStreamStatus(camlet::StreamStatus::Ended, 7);
             }}) {
        // Each round starts with a new refusal, so a wait is pending and the first sighting must
        // cause no request. After the forgetting event the same sighting must cause exactly one,
        // with no time allowed to pass.
        m_engine->emitSubscribeStatus(camlet::SubscribeStatus::Queued, 7);
        m_engine->clearCalls();
        m_engine->emitStreamStatus(camlet::StreamStatus::Available, 7);
        EXPECT_EQ(m_engine->callCount("startSubscribeVideo"), 0);
        forget();
        m_engine->emitStreamStatus(camlet::StreamStatus::Available, 7);
        EXPECT_EQ(m_engine->callCount("startSubscribeVideo"), 1);
    }
}

// With a frame, the same reports would subscribe to the stream and send app.videoPlaying, as the
// status cases show. Without one, the controller must do neither and must not use the deleted
// frame, including when TearDown destroys the controller afterwards.
TEST_F(FrameTest, FrameDeletedFromOutsideLeavesTheControllerFrameless)
{
    openFrame(Role::Viewer);
    delete frame();
    m_engine->emitStreamStatus(camlet::StreamStatus::Available, 7);
    m_engine->emitSubscribeStatus(camlet::SubscribeStatus::Playing, 7);
    Q_EMIT data()->sigDataVoice(true);
    EXPECT_TRUE(m_host.sends().empty());
    EXPECT_TRUE(m_engine->calls().empty());
}

} // namespace
