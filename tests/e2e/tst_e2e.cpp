// The whole road inside one process, driven the way a host drives it: lectern.so loaded with
// dlopen, the entry points and ipcapi.h only, a real X11 host window, and the scripted engine
// standing in for the camera and the network. Checked from outside: the bytes the plug-in
// sends, the frame's X window (parent, geometry, map state, pixels) and the X errors Qt's
// connection sees.
#include "e2ehost.h"
#include "enginebackend.h"
#include "scriptedengine.h"
#include "xtestsupport.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include <xcb/xtest.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using Strings = std::vector<std::string>;
using H = E2eHost;

const char kCreateWindow[] = R"({"cmd":"app.createWindow","data":{}})";
const char kSubscribeState[] = R"({"cmd":"game.subscribeState","data":{}})";
const char kSubscribeRequest[] = R"({"cmd":"app.videoSubcribe.request","data":{}})";
const char kShowWindow[] = R"({"cmd":"app.lcToggleVideoWindow","data":{"show":1}})";
const char kHideWindow[] = R"({"cmd":"app.lcToggleVideoWindow","data":{"show":0}})";
const char kVideoPlaying[] = R"({"cmd":"app.videoPlaying","data":{}})";
const char kPrivRequest[] = R"({"cmd":"App.VideoPublishPriv.Request","data":{}})";
const char kViewVisible[] = R"({"cmd":"channel.videoViewChanged","data":{"visible":1}})";

std::string userInfo(int uid)
{
    return R"({"cmd":"user.SetCurrentUserInfo","data":{"uid":)" + std::to_string(uid)
        + R"(,"imid":1,"role":1,"level":1,"gender":1,"maxViewerCount":10}})";
}

std::string teacherInfo(int uid)
{
    return R"({"cmd":"App.teacherInfo","data":{"teacherUid":)" + std::to_string(uid) + "}}";
}

// One colour all over, 32 bits per pixel, rows bottom-up.
struct SolidFrame
{
    SolidFrame(QRgb colour, int width = 64, int height = 48)
        : header {40, width, height, 1, 32, 0, quint32(width * height * 4), 0, 0, 0, 0}
        , bits(size_t(width) * size_t(height), colour | 0xFF000000u)
    { }
    camlet::BitmapInfoHeader header;
    std::vector<quint32> bits;
};

struct FreeReply
{
    void operator()(void *reply) const { std::free(reply); }
};

// The colour of one pixel of a window, read back from the X server by another client.
std::optional<QRgb> pixelOf(xcb_connection_t *c, xcb_window_t window, int x, int y)
{
    std::unique_ptr<xcb_get_image_reply_t, FreeReply> reply(xcb_get_image_reply(
        c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, window, int16_t(x), int16_t(y), 1, 1, ~0u), nullptr));
    if (!reply || xcb_get_image_data_length(reply.get()) < 4)
        return std::nullopt;
    const uint8_t *p = xcb_get_image_data(reply.get());
    return qRgb(p[2], p[1], p[0]);
}

class E2eTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_state.isValid());
        setenv("XDG_STATE_HOME", QFile::encodeName(m_state.path()).constData(), 1);
        ASSERT_EQ(m_module.error(), "");
        m_hostWindow = m_x.createWindow(QRect(40, 40, 800, 600));
        // Beside the first, so that neither covers the other.
        m_otherWindow = m_x.createWindow(QRect(880, 40, 380, 300));
        m_engine->setCameras({"Back", "Front"});
        start();
    }

    void TearDown() override
    {
        if (m_handle)
            m_module.free(m_handle);
        EXPECT_EQ(m_host.removals(), m_host.registrations());
        EXPECT_TRUE(m_host.malformed().empty()) << m_host.malformed().front();
        EXPECT_TRUE(m_watch.settle());
        EXPECT_TRUE(m_watch.errors().isEmpty()) << qPrintable(m_watch.describeErrors());
        unsetenv("XDG_STATE_HOME");
    }

    void start()
    {
        uint32_t result = 1;
        m_handle = m_module.entry(&m_host, 0, &result);
        ASSERT_NE(m_handle, 0u);
        ASSERT_EQ(result, 0u);
        m_module.enter(m_handle, 1001, 0);
        deliver(R"({"cmd":"session.classInfo","data":{}})");
    }

    void free() { m_module.free(std::exchange(m_handle, 0)); }

    void deliver(const std::string &json) { ASSERT_TRUE(m_host.deliverCommand(json)); }
    void deliverWindow(const std::string &message) { ASSERT_TRUE(m_host.deliver(message)); }

    void becomeTeacher(bool publishPriv)
    {
        deliver(userInfo(7));
        deliver(teacherInfo(7));
        deliver(R"({"cmd":"App.CurrentCameraName","data":{"camera":"Front"}})");
        deliver(std::string(R"({"cmd":"App.VideoPublishPriv.Response","data":{"priv":)")
                + (publishPriv ? "1" : "0") + "}}");
        m_host.clearSent();
    }

    void becomeViewer()
    {
        deliver(userInfo(8));
        deliver(teacherInfo(7));
        m_host.clearSent();
    }

    // The one child of the host window: the frame's X window, or none.
    xcb_window_t frameWindow(xcb_window_t host = 0)
    {
        const QList<xcb_window_t> children = m_x.childrenOf(host ? host : m_hostWindow);
        return children.size() == 1 ? children.front() : xcb_window_t(XCB_WINDOW_NONE);
    }

    bool waitViewable(xcb_window_t window, bool viewable)
    {
        return QTest::qWaitFor([&] { return m_x.isViewable(window) == viewable; }, 5000) && m_watch.sync();
    }

    // Waits until the pixel shows colour, give or take what scaling a picture changes.
    bool waitPixel(xcb_window_t window, QPoint at, QRgb colour)
    {
        const auto near = [colour](std::optional<QRgb> seen) {
            return seen && std::abs(qRed(*seen) - qRed(colour)) <= 8
                && std::abs(qGreen(*seen) - qGreen(colour)) <= 8
                && std::abs(qBlue(*seen) - qBlue(colour)) <= 8;
        };
        return QTest::qWaitFor([&] { return near(pixelOf(m_x.connection(), window, at.x(), at.y())); }, 5000);
    }

    // Moves the pointer onto the point of the window and clicks there, through XTest: the
    // same input a user's mouse gives. Only once no other process's window covers the point.
    void clickAt(xcb_window_t window, QPoint at)
    {
        xcb_connection_t *c = m_x.connection();
        std::unique_ptr<xcb_translate_coordinates_reply_t, FreeReply> onScreen(
            xcb_translate_coordinates_reply(
                c, xcb_translate_coordinates(c, window, m_x.root(), int16_t(at.x()), int16_t(at.y())),
                nullptr));
        ASSERT_TRUE(onScreen);
        ASSERT_TRUE(m_x.pointerInputOn(window, QPoint(onScreen->dst_x, onScreen->dst_y),
                                       {XCB_BUTTON_PRESS, XCB_BUTTON_RELEASE}))
            << "another window stays over the frame";
    }

    // The pointer off every window of the tests.
    void pointerAway()
    {
        xcb_test_fake_input(m_x.connection(), XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, m_x.root(), 1275, 1019,
                            0);
        m_x.sync();
    }

    std::vector<std::string> sentNamed(const std::string &name) const
    {
        std::vector<std::string> texts;
        for (const std::string &text : m_host.sent()) {
            if (text.find("\"" + name + "\"") != std::string::npos)
                texts.push_back(text);
        }
        return texts;
    }

    bool engineCalled(const QString &call) const { return m_engine->callTexts().contains(call); }

    // Opens the video window the way the host does: the view becomes visible, the plug-in asks
    // for a window, the host creates it.
    xcb_window_t openWindow(int x = 10, int y = 20, int width = 320, int height = 240)
    {
        deliver(kViewVisible);
        EXPECT_EQ(m_host.sent(), Strings({kCreateWindow}));
        deliverWindow(H::createWindow(m_hostWindow, x, y, width, height, 1));
        const xcb_window_t window = frameWindow();
        EXPECT_NE(window, XCB_WINDOW_NONE);
        EXPECT_TRUE(waitViewable(window, true));
        return window;
    }

    // The frame as the host's process sees it among its top-level widgets.
    static QWidget *frameWidget()
    {
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            if (widget->objectName() == QLatin1String("EduLcMainFrame"))
                return widget;
        }
        return nullptr;
    }

    QTemporaryDir m_state;
    XEventWatch m_watch;
    XHostClient m_x;
    xcb_window_t m_hostWindow = XCB_WINDOW_NONE;
    xcb_window_t m_otherWindow = XCB_WINDOW_NONE;
    std::shared_ptr<camlet::ScriptedEngine> m_engine = std::make_shared<camlet::ScriptedEngine>();
    camlet::ScopedBackendFactory m_useScript {m_engine->factory()};
    // Declared after the X clients: the module goes first.
    LoadedModule m_module {LECTERN_MODULE_FILE};
    E2eHost m_host;
    uintptr_t m_handle = 0;
};

TEST_F(E2eTest, TeacherOpensTheCameraPublishesAndSeesItsPicture)
{
    becomeTeacher(true);
    const xcb_window_t window = openWindow();
    EXPECT_EQ(m_host.sent(), Strings({kCreateWindow, kSubscribeState}));
    EXPECT_EQ(m_x.parentOf(window), m_hostWindow);
    EXPECT_EQ(m_x.geometryOf(window), QRect(10, 20, 320, 240));
    // The camera is chosen a second later, by the name the host gave.
    EXPECT_EQ(m_engine->cameraIndex(), -1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_engine->cameraIndex() == 1; }, 5000));

    m_engine->emitCameraStatus(camlet::CameraStatus::Opened);
    ASSERT_TRUE(QTest::qWaitFor([&] { return engineCalled("startVideoPublish()"); }, 5000));
    m_engine->emitPublishStatus(camlet::PublishStatus::Started);
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_host.sent().back() == kShowWindow; }, 5000));

    // The canvas comes up a second after publishing started, with the pictures it is sent.
    const SolidFrame red(qRgb(220, 30, 40));
    m_engine->emitVideoFrame(red.header, reinterpret_cast<const unsigned char *>(red.bits.data()),
                             red.header.biSizeImage, 7);
    EXPECT_TRUE(waitPixel(window, QPoint(80, 120), qRgb(220, 30, 40)));
    const SolidFrame blue(qRgb(20, 40, 200));
    m_engine->emitVideoFrame(blue.header, reinterpret_cast<const unsigned char *>(blue.bits.data()),
                             blue.header.biSizeImage, 7);
    EXPECT_TRUE(waitPixel(window, QPoint(80, 120), qRgb(20, 40, 200)));
}

TEST_F(E2eTest, TeacherWithoutThePublishRightAsksForItAndClosesTheWindow)
{
    becomeTeacher(false);
    openWindow();
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_engine->cameraIndex() == 1; }, 5000));
    m_host.clearSent();
    m_engine->clearCalls();

    m_engine->emitCameraStatus(camlet::CameraStatus::Opened);
    // Status 202 on the frame closes it: publishing stops again and the host hides the window.
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_host.sent().size() >= 4; }, 5000));
    // The overlay reports the camera open, then the refusal closes it.
    EXPECT_EQ(m_host.sent(),
              Strings({R"({"cmd":"app.streamStatus","data":{"status":1}})", kPrivRequest,
                       R"({"cmd":"app.streamStatus","data":{"status":0}})", kHideWindow}));
    EXPECT_FALSE(engineCalled("startVideoPublish()"));
    EXPECT_EQ(m_engine->callCount("stopVideoPublish"), 2);
}

TEST_F(E2eTest, ViewerSubscribesToTheTeacherAndSeesTheStream)
{
    becomeViewer();
    const xcb_window_t window = openWindow();
    EXPECT_EQ(m_host.sent(), Strings({kCreateWindow, kSubscribeRequest, kSubscribeState}));

    m_engine->emitStreamStatus(camlet::StreamStatus::Available, 7);
    ASSERT_TRUE(QTest::qWaitFor([&] { return engineCalled("startSubscribeVideo(7)"); }, 5000));
    m_engine->emitSubscribeStatus(camlet::SubscribeStatus::Loading, 7);
    m_engine->emitSubscribeStatus(camlet::SubscribeStatus::Playing, 7);
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_host.sent().back() == kVideoPlaying; }, 5000));
    // The canvas asks for pictures of its size, named by the teacher's id.
    EXPECT_TRUE(engineCalled("resetFrameSize(7, 320, 240)"));

    const SolidFrame green(qRgb(30, 180, 60), 320, 240);
    m_engine->emitVideoFrame(green.header, reinterpret_cast<const unsigned char *>(green.bits.data()),
                             green.header.biSizeImage, 7);
    EXPECT_TRUE(waitPixel(window, QPoint(80, 120), qRgb(30, 180, 60)));
    EXPECT_TRUE(waitPixel(window, QPoint(300, 60), qRgb(30, 180, 60)));
}

// The user's clicks: the switch button twice, then the teacher's stop-live label. The frame
// shows its controls on hover while the video plays.
TEST_F(E2eTest, ClicksOnTheFrameReachTheHostAsCommands)
{
    becomeTeacher(true);
    const xcb_window_t window = openWindow(10, 20, 320, 240);
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_engine->cameraIndex() == 1; }, 5000));
    m_engine->emitCameraStatus(camlet::CameraStatus::Opened);
    m_engine->emitPublishStatus(camlet::PublishStatus::Started);
    const SolidFrame red(qRgb(220, 30, 40));
    m_engine->emitVideoFrame(red.header, reinterpret_cast<const unsigned char *>(red.bits.data()),
                             red.header.biSizeImage, 7);
    ASSERT_TRUE(waitPixel(window, QPoint(80, 120), qRgb(220, 30, 40)));
    m_host.clearSent();

    // The switch button sits 10 from the left and the bottom, 20 x 21; it shows on hover.
    clickAt(window, QPoint(20, 219));
    ASSERT_TRUE(QTest::qWaitFor([&] { return sentNamed("app.switch").size() == 1; }, 5000));
    clickAt(window, QPoint(20, 219));
    ASSERT_TRUE(QTest::qWaitFor([&] { return sentNamed("app.switch").size() == 2; }, 5000));
    EXPECT_EQ(
        sentNamed("app.switch"),
        Strings({R"({"cmd":"app.switch","data":{"x":0,"y":0,"width":320,"height":240,"isSwitch":1}})",
                 R"({"cmd":"app.switch","data":{"x":0,"y":0,"width":320,"height":240,"isSwitch":0}})"}));

    // The stop-live label, centred 20 above the bottom, closes the video.
    clickAt(window, QPoint(160, 200));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !sentNamed("app.lcToggleVideoWindow").empty(); }, 5000));
    EXPECT_EQ(sentNamed("app.lcToggleVideoWindow"), Strings({kHideWindow}));
    pointerAway();
}

TEST_F(E2eTest, WindowMessagesPlaceShowAndHideTheFrame)
{
    becomeViewer();
    const xcb_window_t window = openWindow();

    deliverWindow(H::placeWindow(m_hostWindow, 30, 40, 400, 300));
    ASSERT_TRUE(m_watch.sync());
    EXPECT_EQ(m_x.geometryOf(window), QRect(30, 40, 400, 300));
    EXPECT_TRUE(m_x.isViewable(window));

    deliverWindow(H::hideWindow());
    EXPECT_TRUE(waitViewable(window, false));
    deliverWindow(H::showWindow());
    EXPECT_TRUE(waitViewable(window, true));

    // Into another host window; a second create message only places and hides the same frame.
    m_host.clearSent();
    deliverWindow(H::createWindow(m_otherWindow, 5, 6, 240, 220, 0));
    ASSERT_TRUE(m_watch.sync());
    const xcb_window_t moved = frameWindow(m_otherWindow);
    ASSERT_NE(moved, XCB_WINDOW_NONE);
    EXPECT_EQ(frameWindow(), XCB_WINDOW_NONE);
    EXPECT_EQ(m_x.geometryOf(moved), QRect(5, 6, 240, 220));
    EXPECT_TRUE(waitViewable(moved, false));
    EXPECT_TRUE(m_host.sent().empty());
    deliverWindow(H::showWindow());
    EXPECT_TRUE(waitViewable(moved, true));
}

TEST_F(E2eTest, CloseAndMinimiseRequestsOfAnotherClientLeaveTheFrameMapped)
{
    becomeViewer();
    const xcb_window_t window = openWindow();

    m_x.sendClientMessage(window, m_x.atom("WM_PROTOCOLS"), m_x.atom("WM_DELETE_WINDOW"));
    m_x.sendClientMessage(window, m_x.atom("WM_CHANGE_STATE"), 3);
    ASSERT_TRUE(m_watch.sync());
    m_x.sync();

    EXPECT_TRUE(m_x.isViewable(window));
    EXPECT_EQ(frameWindow(), window);
    // Still the host's to hide and show.
    deliverWindow(H::hideWindow());
    EXPECT_TRUE(waitViewable(window, false));
    deliverWindow(H::showWindow());
    EXPECT_TRUE(waitViewable(window, true));
}

TEST_F(E2eTest, FrameDeletedFromOutsideIsMadeAgainByTheNextCreateMessage)
{
    becomeViewer();
    openWindow();
    delete frameWidget();
    ASSERT_TRUE(m_watch.sync());
    EXPECT_EQ(frameWindow(), XCB_WINDOW_NONE);

    m_host.clearSent();
    deliverWindow(H::placeWindow(m_hostWindow, 1, 2, 300, 300));
    deliverWindow(H::showWindow());
    m_engine->emitSubscribeStatus(camlet::SubscribeStatus::Playing, 7);
    QCoreApplication::processEvents();
    EXPECT_TRUE(m_host.sent().empty());
    EXPECT_EQ(frameWindow(), XCB_WINDOW_NONE);

    deliver(kViewVisible);
    deliverWindow(H::createWindow(m_hostWindow, 10, 20, 320, 240, 1));
    EXPECT_EQ(m_host.sent(), Strings({kCreateWindow, kSubscribeRequest, kSubscribeState}));
    ASSERT_NE(frameWindow(), XCB_WINDOW_NONE);
    EXPECT_TRUE(waitViewable(frameWindow(), true));
}

TEST_F(E2eTest, HostWindowDestroyedUnderThePlayingFrame)
{
    becomeViewer();
    const xcb_window_t window = openWindow();
    m_engine->emitSubscribeStatus(camlet::SubscribeStatus::Playing, 7);
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_host.sent().back() == kVideoPlaying; }, 5000));
    ASSERT_TRUE(m_watch.settle());

    m_x.destroyWindow(m_hostWindow);
    ASSERT_TRUE(m_watch.sync());
    EXPECT_NE(m_x.parentOf(window), m_hostWindow);

    // Frames keep coming and find the canvas without a window; the host then gives another.
    const SolidFrame green(qRgb(30, 180, 60));
    m_engine->emitVideoFrame(green.header, reinterpret_cast<const unsigned char *>(green.bits.data()),
                             green.header.biSizeImage, 7);
    deliverWindow(H::createWindow(m_otherWindow, 5, 6, 240, 220, 1));
    const xcb_window_t again = frameWindow(m_otherWindow);
    ASSERT_NE(again, XCB_WINDOW_NONE);
    EXPECT_TRUE(waitViewable(again, true));
    EXPECT_TRUE(waitPixel(again, QPoint(60, 60), qRgb(30, 180, 60)));
}

// The host destroys its window and at once gives another, before the destruction's event has
// reached the plug-in: the frame must not stay with the window that went.
TEST_F(E2eTest, AnotherWindowGivenBeforeThePluginHearsTheFirstWent)
{
    becomeViewer();
    openWindow();
    m_engine->emitSubscribeStatus(camlet::SubscribeStatus::Playing, 7);
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_host.sent().back() == kVideoPlaying; }, 5000));
    ASSERT_TRUE(m_watch.settle());

    m_x.destroyWindow(m_hostWindow);
    m_x.sync();
    deliverWindow(H::createWindow(m_otherWindow, 5, 6, 240, 220, 1));
    const xcb_window_t again = frameWindow(m_otherWindow);
    ASSERT_NE(again, XCB_WINDOW_NONE);
    EXPECT_TRUE(waitViewable(again, true));
    const SolidFrame green(qRgb(30, 180, 60));
    m_engine->emitVideoFrame(green.header, reinterpret_cast<const unsigned char *>(green.bits.data()),
                             green.header.biSizeImage, 7);
    EXPECT_TRUE(waitPixel(again, QPoint(60, 60), qRgb(30, 180, 60)));
    // The late event of the first window changes nothing.
    ASSERT_TRUE(m_watch.sync());
    EXPECT_EQ(frameWindow(m_otherWindow), again);
    EXPECT_TRUE(m_x.isViewable(again));
}

TEST_F(E2eTest, FreeWithTheFrameOnScreenTakesItAway)
{
    becomeViewer();
    const xcb_window_t window = openWindow();
    m_engine->emitSubscribeStatus(camlet::SubscribeStatus::Playing, 7);
    ASSERT_TRUE(m_watch.settle());

    free();
    EXPECT_EQ(m_host.removals(), 1);
    EXPECT_EQ(m_host.receiver(), nullptr);
    EXPECT_EQ(frameWidget(), nullptr);
    ASSERT_TRUE(m_watch.sync());
    EXPECT_FALSE(m_x.exists(window));
    EXPECT_TRUE(m_x.childrenOf(m_hostWindow).isEmpty());
    EXPECT_FALSE(m_engine->isAttached());
}

// A host that answers a command by freeing the plug-in, while the plug-in is still handling
// the host's message that led to the command.
TEST_F(E2eTest, FreeFromInsideASendDuringAHostMessage)
{
    becomeViewer();
    deliver(kViewVisible);
    m_host.answerOnce("app.videoSubcribe.request", [this] {
        free();
        // Still on the plug-in's stack: it is taken down when the host's message returns.
        EXPECT_EQ(m_host.removals(), 0);
    });
    deliverWindow(H::createWindow(m_hostWindow, 10, 20, 320, 240, 1));

    EXPECT_EQ(m_host.removals(), 1);
    EXPECT_EQ(frameWidget(), nullptr);
    // Nothing more reached the host after the free.
    EXPECT_EQ(m_host.sent(), Strings({kCreateWindow, kSubscribeRequest}));
    ASSERT_TRUE(m_watch.sync());
    EXPECT_TRUE(m_x.childrenOf(m_hostWindow).isEmpty());

    // The module starts again as if fresh.
    start();
    EXPECT_NE(m_handle, 0u);
}

TEST_F(E2eTest, StartThatRunsOutOfMemoryFailsCleanly)
{
    free();
    {
        camlet::ScopedBackendFactory failing(
            [](IIPCApi *, int) -> std::unique_ptr<camlet::EngineBackend> { throw std::bad_alloc(); });
        uint32_t result = 0;
        EXPECT_EQ(m_module.entry(&m_host, 0, &result), 0u);
        EXPECT_EQ(result, 0xFFFFFFFFu);
        EXPECT_EQ(m_host.removals(), m_host.registrations());
        EXPECT_EQ(m_host.receiver(), nullptr);
    }
    start();
    EXPECT_NE(m_host.receiver(), nullptr);
}

} // namespace
