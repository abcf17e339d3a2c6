// The window guard carrying out the host's window messages, delivered through a live
// controller's receiver: the frame's creation and wiring, its place in the host's X window,
// show and hide, messages without a frame, and a frame that goes from outside.
#include "hostchannel/lcdata.h"
#include "hostchannel/lcsubwincallback.h"
#include "livecontroller.h"
#include "widget/lcmainframe.h"
#include "xtestsupport.h"

#include <QTest>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using RH = RecordingHost;
using Strings = std::vector<std::string>;

// A newly wired frame sends these two texts, the request before the state, when the user is a
// viewer. They are compared whole, spelling included.
const char kSubscribeState[] = R"({"cmd":"game.subscribeState","data":{}})";
const char kSubscribeRequest[] = R"({"cmd":"app.videoSubcribe.request","data":{}})";

// The items of a SubWinRectRecord with the tag "ab", written out by hand.
std::string rectRecord(uint32_t parent, int x, int y, int width, int height, uint8_t visible)
{
    // The record takes 2 + 2 + 7 * 4 + 1 = 33 bytes: the tag's length, the tag, two zeros, the
    // parent, the four rectangle values and the visible byte. The casts to uint32_t let a negative
    // coordinate be written as its two's complement.
    return RH::le16(2) + "ab" + RH::le32(0) + RH::le32(0) + RH::le32(parent) + RH::le32(uint32_t(x))
        + RH::le32(uint32_t(y)) + RH::le32(uint32_t(width)) + RH::le32(uint32_t(height))
        + std::string(1, char(visible));
}

std::string windowMessage(uint32_t id, const std::string &record)
{
    // The message id is the third 32-bit item, and the record follows it directly, so an empty
    // record leaves a message of 12 bytes.
    return RH::le32(1) + RH::le32(0) + RH::le32(id) + record;
}

std::string createMessage(uint32_t parent, int x, int y, int width, int height, uint8_t visible)
{
    // Only the create message has five more 32-bit items after the record, which makes it 12 + 33
    // + 20 = 65 bytes long.
    return windowMessage(0x80003,
                         rectRecord(parent, x, y, width, height, visible) + RH::le32(1) + RH::le32(0)
                             + RH::le32(0) + RH::le32(0) + RH::le32(0));
}

std::string placeMessage(uint32_t parent, int x, int y, int width, int height)
{
    return windowMessage(0x80004, rectRecord(parent, x, y, width, height, 0));
}

// Neither message carries a usable place: show has a record of zeros and hide has nothing but an
// empty tag. The frame must therefore keep the place it was given earlier.
const std::string kShow = windowMessage(0x80005, rectRecord(0, 0, 0, 0, 0, 0));
const std::string kHide = windowMessage(0x80006, RH::le16(0));

// Counts the frame's show and hide events.
class VisibilityLog : public QObject
{
public:
    // Returning false lets the event go on to the frame. Returning true would swallow it and
    // change what is being observed.
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Show)
            events.push_back("show");
        else if (event->type() == QEvent::Hide)
            events.push_back("hide");
        return false;
    }
    Strings events;
};

// Each test feeds message bytes to the recording host and then looks at the result from three
// sides: the guard's frame, the data model, and the X server as m_x sees it. Qt's own view is not
// enough, since a widget can count as visible before the server has mapped its window.
class SubWinTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_hostA = m_x.createWindow(QRect(50, 50, 640, 480));
        m_hostB = m_x.createWindow(QRect(100, 100, 500, 400));
        // The user's id 8 differs from the teacher's 7, so the user is a viewer, and a newly wired
        // frame asks for the teacher's video.
        m_live.data().m_uid = 8;
        m_live.data().m_teacherUid = 7;
    }

    void TearDown() override
    {
        // The controller goes first, so that X errors caused by taking the frame down still reach
        // the check below. A test that expects errors has to take them out of the watch itself.
        m_live.lectern.reset();
        EXPECT_TRUE(m_watch.settle());
        EXPECT_TRUE(m_watch.errors().isEmpty()) << qPrintable(m_watch.describeErrors());
    }

    LcSubWinCallback &guard() const { return *m_live.lectern->subWin(); }
    LcMainFrame *frame() const { return guard().frame(); }
    // The id is asked for on each call because Qt may give the widget another native window. A
    // frame has to exist, and winId() creates the native window if there is none yet.
    xcb_window_t frameWindow() const { return xcb_window_t(frame()->winId()); }

    // The assertion leaves only this helper. The calling test carries on after a refused message.
    void deliver(const std::string &message) { ASSERT_TRUE(m_live.host.deliver(message)); }

    Strings sentCommands() const
    {
        Strings texts;
        // Skips the ten bytes in front of the text. An entry shorter than that would make substr()
        // throw.
        for (const std::string &bytes : m_live.host.acceptedBytes())
            texts.push_back(bytes.substr(10));
        return texts;
    }

    bool waitViewable(bool viewable)
    {
        // The wait processes events and asks for the window id afresh on each poll. It gives up
        // after five seconds and returns false, so callers assert the result.
        return QTest::qWaitFor([&] { return m_x.isViewable(frameWindow()) == viewable; }, 5000)
            && m_watch.sync();
    }

    // Members are destroyed in reverse order, so m_live goes before the X client and the watch it
    // is observed with.
    XEventWatch m_watch;
    XHostClient m_x;
    xcb_window_t m_hostA = XCB_WINDOW_NONE;
    xcb_window_t m_hostB = XCB_WINDOW_NONE;
    LiveController m_live;
};

TEST_F(SubWinTest, MessagesWithoutAFrameDoNothing)
{
    // The last message has an id of its own, a real parent and a set visible byte, and still must
    // not bring a frame into being.
    for (const std::string &message : {placeMessage(m_hostA, 10, 20, 320, 240), kShow, kHide,
                                       windowMessage(0x80007, rectRecord(m_hostA, 0, 0, 1, 1, 1))}) {
        deliver(message);
        EXPECT_EQ(frame(), nullptr);
    }
    EXPECT_EQ(m_live.data().m_topWindow, 0u);
    EXPECT_TRUE(m_live.host.sends().empty());
    EXPECT_TRUE(m_x.childrenOf(m_hostA).isEmpty());
}

TEST_F(SubWinTest, CreateMessageBuildsWiresAndPlacesOneFrame)
{
    deliver(createMessage(m_hostA, 10, 20, 320, 240, 1));

    ASSERT_NE(frame(), nullptr);
    EXPECT_EQ(frame()->objectName(), "EduLcMainFrame");
    EXPECT_EQ(m_live.data().m_topWindow, m_hostA);
    // Wired: a viewer asks for the teacher's video, then for the subscription state.
    EXPECT_EQ(sentCommands(), Strings({kSubscribeRequest, kSubscribeState}));
    // The answer is -1 while a frame exists and 0 once it is gone.
    EXPECT_EQ(guard().requestFrame(), -1);
    ASSERT_TRUE(waitViewable(true));
    EXPECT_EQ(m_x.parentOf(frameWindow()), m_hostA);
    EXPECT_EQ(m_x.geometryOf(frameWindow()), QRect(10, 20, 320, 240));
    EXPECT_FALSE(frame()->isMinimized());

    // A second one moves the same frame into another window and applies its visibility.
    LcMainFrame *first = frame();
    // Wiring a frame sends two commands, so an empty list after the second create message shows
    // that the frame was moved and not wired again.
    m_live.host.clearSends();
    deliver(createMessage(m_hostB, 30, 40, 400, 300, 0));
    EXPECT_EQ(frame(), first);
    EXPECT_TRUE(m_live.host.sends().empty());
    ASSERT_TRUE(waitViewable(false));
    EXPECT_EQ(m_x.parentOf(frameWindow()), m_hostB);
    EXPECT_EQ(m_x.geometryOf(frameWindow()), QRect(30, 40, 400, 300));
    EXPECT_EQ(m_live.data().m_topWindow, m_hostB);
}

TEST_F(SubWinTest, HiddenFrameAppearsOnShowAndGoesOnHide)
{
    deliver(createMessage(m_hostA, 0, 0, 240, 220, 0));
    ASSERT_NE(frame(), nullptr);
    // A zero visible byte still builds the frame and only leaves it hidden.
    EXPECT_FALSE(frame()->isVisible());
    EXPECT_FALSE(m_x.isViewable(frameWindow()));

    deliver(kShow);
    ASSERT_TRUE(waitViewable(true));
    EXPECT_EQ(m_x.parentOf(frameWindow()), m_hostA);
    EXPECT_EQ(m_x.geometryOf(frameWindow()), QRect(0, 0, 240, 220));

    deliver(kHide);
    ASSERT_TRUE(waitViewable(false));
    deliver(kShow);
    ASSERT_TRUE(waitViewable(true));
}

TEST_F(SubWinTest, PlaceMessageOfFortyThreeBytesMovesTheFrame)
{
    deliver(createMessage(m_hostB, 0, 0, 240, 220, 1));
    ASSERT_TRUE(waitViewable(true));

    // The length 14 is needed because the bytes contain zeros, at the first of which a plain C
    // string would end. They hold 1, 0, the id 0x80004 with its low byte first, and a tag length
    // of zero. With seven 32-bit items and the visible byte the message has 14 + 28 + 1 = 43
    // bytes.
    const std::string message = std::string("\x01\x00\x00\x00\x00\x00\x00\x00\x04\x00\x08\x00\x00\x00", 14)
        + RH::le32(0) + RH::le32(0) + RH::le32(m_hostA) + RH::le32(10) + RH::le32(20) + RH::le32(320)
        + RH::le32(240) + std::string(1, '\0');
    ASSERT_EQ(message.size(), 43u);
    deliver(message);

    ASSERT_TRUE(m_watch.sync());
    EXPECT_EQ(m_x.parentOf(frameWindow()), m_hostA);
    EXPECT_EQ(m_x.geometryOf(frameWindow()), QRect(10, 20, 320, 240));
    // Placing ignores the record's visible byte.
    ASSERT_TRUE(waitViewable(true));
    EXPECT_EQ(m_live.data().m_topWindow, m_hostA);
}

TEST_F(SubWinTest, PlacingAVisibleFrameHidesAndShowsItAndKeepsItMaximised)
{
    deliver(createMessage(m_hostA, 0, 0, 240, 220, 1));
    ASSERT_TRUE(waitViewable(true));
    frame()->setWindowState(Qt::WindowMaximized);
    VisibilityLog log;
    frame()->installEventFilter(&log);

    deliver(placeMessage(m_hostA, 5, 6, 300, 260));
    // Placing a visible frame takes it off the screen once and brings it back once. The maximised
    // flag has to survive this, while the size still follows the message.
    EXPECT_EQ(log.events, Strings({"hide", "show"}));
    EXPECT_TRUE(frame()->windowState().testFlag(Qt::WindowMaximized));
    EXPECT_FALSE(frame()->isMinimized());
    ASSERT_TRUE(waitViewable(true));
    EXPECT_EQ(m_x.geometryOf(frameWindow()), QRect(5, 6, 300, 260));

    // A hidden frame stays hidden.
    deliver(kHide);
    // Cleared after the hide message, so that its own event is not taken for one caused by the
    // placement.
    log.events.clear();
    deliver(placeMessage(m_hostA, 7, 8, 300, 260));
    EXPECT_TRUE(log.events.empty());
    EXPECT_FALSE(frame()->isVisible());
    ASSERT_TRUE(m_watch.sync());
    EXPECT_FALSE(m_x.isViewable(frameWindow()));
    // The log is a local and goes before the frame does.
    frame()->removeEventFilter(&log);
}

TEST_F(SubWinTest, ShortPlaceMessageKeepsTheNativeParent)
{
    deliver(createMessage(m_hostA, 10, 20, 320, 240, 1));
    ASSERT_TRUE(waitViewable(true));

    // With no record the parent and the position read as zero. The zero parent is stored in the
    // data model, but the X window is not moved out of the host's window.
    deliver(windowMessage(0x80004, ""));

    EXPECT_EQ(m_live.data().m_topWindow, 0u);
    ASSERT_TRUE(m_watch.sync());
    EXPECT_EQ(m_x.parentOf(frameWindow()), m_hostA);
    EXPECT_EQ(frame()->geometry().topLeft(), QPoint(0, 0));
}

TEST_F(SubWinTest, FrameDeletedFromOutsideIsForgottenAndMadeAgain)
{
    deliver(createMessage(m_hostA, 10, 20, 320, 240, 1));
    ASSERT_TRUE(waitViewable(true));
    delete frame();
    EXPECT_EQ(frame(), nullptr);

    // None of the next three steps may reach the deleted frame or make a new one; only a create
    // message does that.
    m_live.host.clearSends();
    deliver(placeMessage(m_hostA, 1, 2, 300, 300));
    deliver(kShow);
    m_live.engine->emitSubscribeStatus(camlet::SubscribeStatus::Playing, 7);
    EXPECT_TRUE(m_live.host.sends().empty());
    EXPECT_EQ(guard().requestFrame(), 0);

    // Cleared again after requestFrame(), so that the list below holds just what the create
    // message causes.
    m_live.host.clearSends();
    deliver(createMessage(m_hostA, 10, 20, 320, 240, 1));
    ASSERT_NE(frame(), nullptr);
    EXPECT_EQ(sentCommands(), Strings({kSubscribeRequest, kSubscribeState}));
    ASSERT_TRUE(waitViewable(true));
    EXPECT_EQ(m_x.childrenOf(m_hostA), QList<xcb_window_t> {frameWindow()});
}

// A picture that Qt draws between the host's destruction and its hearing of it (a window
// manager that reacts late to the frame's activation can cause one) goes to a window that is
// gone, and X answers with BadDrawable for that window; that answer is all it may cost.
TEST_F(SubWinTest, HostWindowDestroyedUnderTheFrame)
{
    deliver(createMessage(m_hostA, 10, 20, 320, 240, 1));
    ASSERT_TRUE(waitViewable(true));
    m_live.engine->emitSubscribeStatus(camlet::SubscribeStatus::Playing, 7);
    ASSERT_TRUE(m_watch.settle());
    // Noted now, because asking for the id after the loss could give that of a new window.
    const xcb_window_t lost = frameWindow();

    // X destroys the children along with a window, so the frame's native window disappears without
    // Qt having asked for it.
    m_x.destroyWindow(m_hostA);
    ASSERT_TRUE(m_watch.sync());
    // Taking the errors out keeps the check in TearDown() from failing on them. No error at all is
    // fine too, as the loop then has nothing to do.
    for (const XEventWatch::XError &error : m_watch.takeErrors()) {
        EXPECT_EQ(error.code, XCB_DRAWABLE);
        EXPECT_EQ(error.resource, lost);
    }

    // The next placement takes the frame into a window that exists.
    deliver(createMessage(m_hostB, 5, 5, 240, 220, 1));
    ASSERT_NE(frame(), nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_x.parentOf(frameWindow()) == m_hostB; }, 5000));
    ASSERT_TRUE(waitViewable(true));
    EXPECT_EQ(m_x.geometryOf(frameWindow()), QRect(5, 5, 240, 220));
}

TEST_F(SubWinTest, CloseAndMinimiseRequestsOfAnotherClientLeaveTheFrameMapped)
{
    deliver(createMessage(m_hostA, 10, 20, 320, 240, 1));
    ASSERT_TRUE(waitViewable(true));
    const xcb_window_t window = frameWindow();

    // The first message is the usual window manager request to close, and the 3 in the second is
    // the iconic state of the X client conventions.
    m_x.sendClientMessage(window, m_x.atom("WM_PROTOCOLS"), m_x.atom("WM_DELETE_WINDOW"));
    m_x.sendClientMessage(window, m_x.atom("WM_CHANGE_STATE"), 3);
    ASSERT_TRUE(m_watch.sync());

    EXPECT_TRUE(frame()->isVisible());
    EXPECT_EQ(frameWindow(), window);
    EXPECT_TRUE(m_x.isViewable(window));
    // The frame must still obey the host after it has ignored the other client.
    deliver(kHide);
    ASSERT_TRUE(waitViewable(false));
    deliver(kShow);
    ASSERT_TRUE(waitViewable(true));
}

} // namespace
