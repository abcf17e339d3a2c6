// LcMainFrame under the real pointer, inside a host window of another X client: moving the
// window by its video or its handle, the edges of the host window, resizing from the
// bottom-left handle, hover and cursor. The pointer is moved and pressed through the XTEST
// extension, so the X server delivers the events as it would for a user; every position is
// asserted relative to the host window.
#include "mainframefixture.h"
#include "platform/lcnativewindows.h"
#include "qtgeometryprinters.h"
#include "widget/lccontrolbar.h"
#include "widget/lcmainframe.h"

#include <QEnterEvent>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <xcb/xtest.h>

#include <gtest/gtest.h>

namespace {

// Where the host window asks to be on the screen: a corner the other window tests leave free.
const QRect kHostGeometry(40, 540, 640, 440);
// Where the frame starts inside it.
const QRect kFrameGeometry(100, 100, 240, 220);

class MainFrameInteractionTest : public MainFrameFixture
{
protected:
    MainFrameInteractionTest()
        : MainFrameFixture(kHostGeometry)
    { }

    void SetUp() override
    {
        MainFrameFixture::SetUp();
        // A viewer who may drag the video.
        makeViewer();
        data().m_drag = true;
        parkPointer();
    }

    void TearDown() override
    {
        m_frame.reset();
        parkPointer();
        MainFrameFixture::TearDown();
    }

    // A frame in the host window at `geometry`, on screen, showing video.
    LcMainFrame &showFrame(const QRect &geometry = kFrameGeometry)
    {
        LcMainFrame &frame = MainFrameFixture::showFrame(geometry);
        frame.onVideoStatus(406);
        settle();
        return frame;
    }

    // The frame's rectangle in the host window, as the X server has it.
    QRect frameInHost() { return m_x.geometryOf(frameId()).value_or(QRect()); }

    // Screen position of a point of the host window.
    QPoint hostToScreen(const QPoint &inHost) const
    {
        const std::optional<LcWindowRect> host = LcNativeWindows::instance().windowRect(m_hostWindow);
        return host ? QPoint(host->left, host->top) + inHost : QPoint();
    }
    // Screen position of a point of the frame, where the frame is now.
    QPoint frameToScreen(const QPoint &inFrame) { return hostToScreen(frameInHost().topLeft() + inFrame); }

    // Other test processes map windows on the same server: a point of the host window is
    // reached only once nothing of theirs covers it there. While the button is held the frame
    // has the pointer grabbed, and the parked pointer is in no window of the tests.
    void pointerTo(const QPoint &screen)
    {
        if (m_buttonDown || screen == kParked)
            xcb_test_fake_input(m_x.connection(), XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, m_x.root(),
                                int16_t(screen.x()), int16_t(screen.y()), 0);
        else
            ASSERT_TRUE(m_x.pointerInputOn(m_hostWindow, screen)) << "the host window stays covered";
        m_pointer = screen;
        settle();
    }
    void pressButton()
    {
        ASSERT_TRUE(m_x.pointerInputOn(m_hostWindow, m_pointer, {XCB_BUTTON_PRESS}))
            << "the host window stays covered";
        m_buttonDown = true;
        settle();
    }
    void releaseButton()
    {
        xcb_test_fake_input(m_x.connection(), XCB_BUTTON_RELEASE, 1, XCB_CURRENT_TIME, XCB_WINDOW_NONE, 0, 0,
                            0);
        m_buttonDown = false;
        settle();
    }
    // Press at `from`, move through `path` (each point a separate motion), and release.
    void dragFrom(const QPoint &from, const QList<QPoint> &path)
    {
        pointerTo(from);
        pressButton();
        for (const QPoint &to : path)
            pointerTo(to);
        releaseButton();
    }

    // Everything the server did for either client has reached Qt and the frame, and what the
    // frame asked of the server in return is done.
    void settle()
    {
        m_x.sync();
        ASSERT_TRUE(m_watch.sync());
        QCoreApplication::processEvents();
        ASSERT_TRUE(m_watch.settle());
    }

    // Out of every window of the tests, so that windows mapped later get no pointer entry.
    void parkPointer() { pointerTo(kParked); }

    static constexpr QPoint kParked {1279, 1023};
    QPoint m_pointer = kParked;
    bool m_buttonDown = false;

    QPushButton *button(const char *name) const
    {
        return m_frame->findChild<QPushButton *>(QString::fromLatin1(name), Qt::FindDirectChildrenOnly);
    }
};

TEST_F(MainFrameInteractionTest, DraggingTheVideoMovesTheFrameAndReportsTheFirstDragOnly)
{
    LcMainFrame &frame = showFrame();
    QSignalSpy dragging(&frame, &LcMainFrame::sigDragging);
    QSignalSpy reset(&frame, &LcMainFrame::sigResetStatus);

    const QPoint grab = frameToScreen(QPoint(120, 100));
    dragFrom(grab, {grab + QPoint(10, 5), grab + QPoint(30, 20)});
    EXPECT_EQ(frameInHost(), QRect(130, 120, 240, 220));
    ASSERT_EQ(dragging.count(), 1);
    EXPECT_EQ(dragging[0][0].toBool(), true);
    ASSERT_EQ(reset.count(), 1);
    EXPECT_EQ(reset[0][0].toBool(), true);

    // Later drags move the frame without reporting again.
    const QPoint again = frameToScreen(QPoint(120, 100));
    dragFrom(again, {again + QPoint(-50, 0)});
    EXPECT_EQ(frameInHost(), QRect(80, 120, 240, 220));
    EXPECT_EQ(dragging.count(), 1);
    EXPECT_EQ(reset.count(), 1);

    // A zoom toggle forgets the dragging state without a word; the next drag reports again.
    auto *bar = frame.findChild<LcControlBar *>();
    ASSERT_NE(bar, nullptr);
    Q_EMIT bar->sigZoom();
    EXPECT_EQ(dragging.count(), 1);
    const QPoint third = frameToScreen(QPoint(120, 100));
    dragFrom(third, {third + QPoint(0, -20)});
    EXPECT_EQ(frameInHost(), QRect(80, 100, 240, 220));
    ASSERT_EQ(dragging.count(), 2);
    EXPECT_EQ(dragging[1][0].toBool(), true);
    EXPECT_EQ(reset.count(), 2);
}

struct PressCase
{
    const char *name;
    int y; // where the press is, in the frame
    bool moves;
    friend void PrintTo(const PressCase &c, std::ostream *os) { *os << c.name; }
};

class MainFramePressTest
    : public MainFrameInteractionTest
    , public ::testing::WithParamInterface<PressCase>
{
};

// The top 20 and the bottom 50 pixels of the video do not start a move.
TEST_P(MainFramePressTest, OnlyAPressAwayFromTheTopAndBottomStartsAMove)
{
    showFrame();
    const QPoint at = frameToScreen(QPoint(120, GetParam().y));
    dragFrom(at, {at + QPoint(15, 10)});
    const QPoint expected = GetParam().moves ? QPoint(115, 110) : kFrameGeometry.topLeft();
    EXPECT_EQ(frameInHost(), QRect(expected, kFrameGeometry.size()));
}

const PressCase kPressCases[] = {
    {"LastRowOfTheTopMargin", 19, false},
    {"FirstRowBelowTheTopMargin", 20, true},
    {"LastRowAboveTheBottomMargin", 170, true},
    {"FirstRowOfTheBottomMargin", 171, false},
};

INSTANTIATE_TEST_SUITE_P(Rows, MainFramePressTest, ::testing::ValuesIn(kPressCases),
                         [](const auto &info) { return std::string(info.param.name); });

struct EdgeCase
{
    const char *name;
    QPoint inside; // a place clear of the edge
    QPoint beyond; // well past it
    QPoint touching; // on it
    QPoint closest; // one pixel inside
    friend void PrintTo(const EdgeCase &c, std::ostream *os) { *os << c.name; }
};

class MainFrameEdgeTest
    : public MainFrameInteractionTest
    , public ::testing::WithParamInterface<EdgeCase>
{
};

// A move that would put the video on or past an edge of the host window is ignored: the
// frame stays where the last accepted move put it, it is not pushed against the edge.
TEST_P(MainFrameEdgeTest, AMoveOntoOrPastAnEdgeIsIgnored)
{
    const EdgeCase &c = GetParam();
    showFrame();
    const QPoint grabInFrame(120, 100);
    const QPoint grab = frameToScreen(grabInFrame);
    const QPoint hostOrigin = hostToScreen(QPoint());
    auto pointerFor = [&](const QPoint &frameTopLeft) {
        return hostOrigin + frameTopLeft + grabInFrame;
    };

    pointerTo(grab);
    pressButton();
    pointerTo(pointerFor(c.inside));
    EXPECT_EQ(frameInHost().topLeft(), c.inside);
    pointerTo(pointerFor(c.beyond));
    EXPECT_EQ(frameInHost().topLeft(), c.inside);
    pointerTo(pointerFor(c.touching));
    EXPECT_EQ(frameInHost().topLeft(), c.inside);
    pointerTo(pointerFor(c.closest));
    EXPECT_EQ(frameInHost().topLeft(), c.closest);
    releaseButton();
    EXPECT_EQ(frameInHost().size(), kFrameGeometry.size());
}

// The host is 640 x 440 and the frame 240 x 220.
const EdgeCase kEdgeCases[] = {
    {"Left", {50, 100}, {-30, 100}, {0, 100}, {1, 100}},
    {"Top", {100, 50}, {100, -30}, {100, 0}, {100, 1}},
    {"Right", {350, 100}, {430, 100}, {400, 100}, {399, 100}},
    {"Bottom", {100, 180}, {100, 260}, {100, 220}, {100, 219}},
};

INSTANTIATE_TEST_SUITE_P(Edges, MainFrameEdgeTest, ::testing::ValuesIn(kEdgeCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(MainFrameInteractionTest, WithoutTheDragFlagNothingMoves)
{
    data().m_drag = false;
    LcMainFrame &frame = showFrame();
    QSignalSpy dragging(&frame, &LcMainFrame::sigDragging);

    const QPoint grab = frameToScreen(QPoint(120, 100));
    dragFrom(grab, {grab + QPoint(30, 20)});
    EXPECT_EQ(frameInHost(), kFrameGeometry);
    EXPECT_EQ(dragging.count(), 0);

    // The handle in the resize corner is the switch button now; pressing there resizes nothing.
    pointerTo(frameToScreen(QPoint(120, 100)));
    QPushButton *switchButton = button("userSwitchButton");
    ASSERT_NE(switchButton, nullptr);
    ASSERT_TRUE(switchButton->isVisible());
    const QPoint corner = frameToScreen(switchButton->geometry().center());
    dragFrom(corner, {corner + QPoint(-40, 30)});
    EXPECT_EQ(frameInHost(), kFrameGeometry);
}

// The right and top edges stay, the left and bottom edges follow the pointer, down to
// 240 x 220; a width held at 240 keeps the left edge where it is.
TEST_F(MainFrameInteractionTest, TheBottomLeftHandleResizesDownToTheMinimum)
{
    LcMainFrame &frame = showFrame();
    QSignalSpy resized(&frame, &LcMainFrame::sigCanvasResized);
    QSignalSpy zoomStatus(&frame, &LcMainFrame::sigZoomStatus);

    // Over the frame: the resize handle shows at the bottom-left corner.
    pointerTo(frameToScreen(QPoint(120, 100)));
    QPushButton *handle = button("userResizeButton");
    ASSERT_NE(handle, nullptr);
    ASSERT_TRUE(handle->isVisible());
    EXPECT_EQ(handle->geometry(), QRect(10, 189, 20, 21));
    const QPoint grab = frameToScreen(handle->geometry().center());

    pointerTo(grab);
    pressButton();
    pointerTo(grab + QPoint(-40, 30));
    EXPECT_EQ(frameInHost(), QRect(60, 100, 280, 250));
    pointerTo(grab + QPoint(-80, 100));
    EXPECT_EQ(frameInHost(), QRect(20, 100, 320, 320));
    // Too narrow: the width stops at 240 and the left edge stays.
    pointerTo(grab + QPoint(100, 100));
    EXPECT_EQ(frameInHost(), QRect(20, 100, 240, 320));
    // Too low: the height stops at 220.
    pointerTo(grab + QPoint(100, -50));
    EXPECT_EQ(frameInHost(), QRect(20, 100, 240, 220));
    releaseButton();

    QList<QList<int>> sizes;
    for (const QList<QVariant> &args : std::as_const(resized))
        sizes.append({args[0].toInt(), args[1].toInt()});
    EXPECT_EQ(sizes, (QList<QList<int>> {{280, 250}, {320, 320}, {240, 320}, {240, 220}}));
    // Above 300 x 300 once, and back.
    ASSERT_EQ(zoomStatus.count(), 2);
    EXPECT_EQ(zoomStatus[0][0].toBool(), true);
    EXPECT_EQ(zoomStatus[1][0].toBool(), false);
    EXPECT_FALSE(frame.isZoomOut());
    // The children follow the new size.
    EXPECT_EQ(handle->geometry(), QRect(10, 189, 20, 21));
}

struct LimitCase
{
    const char *name;
    QPoint delta; // pointer movement from the centre of the handle
    QRect expected;
    friend void PrintTo(const LimitCase &c, std::ostream *os) { *os << c.name; }
};

class MainFrameResizeLimitTest
    : public MainFrameInteractionTest
    , public ::testing::WithParamInterface<LimitCase>
{
};

// The handle's centre is 20 pixels right of the frame's left edge and 11 above its bottom.
TEST_P(MainFrameResizeLimitTest, AResizeReachingTheHostsLeftOrBottomIsIgnored)
{
    showFrame();
    pointerTo(frameToScreen(QPoint(120, 100)));
    QPushButton *handle = button("userResizeButton");
    ASSERT_NE(handle, nullptr);
    const QPoint grab = frameToScreen(handle->geometry().center());
    dragFrom(grab, {grab + GetParam().delta});
    EXPECT_EQ(frameInHost(), GetParam().expected);
}

const LimitCase kLimitCases[] = {
    {"LeftEdgeOnTheHostsLeft", {-100, 0}, kFrameGeometry},
    {"LeftEdgeOnePixelInside", {-99, 0}, {1, 100, 339, 220}},
    {"BottomOnTheHostsBottom", {0, 120}, kFrameGeometry},
    {"BottomOnePixelInside", {0, 119}, {100, 100, 240, 339}},
};

INSTANTIATE_TEST_SUITE_P(Limits, MainFrameResizeLimitTest, ::testing::ValuesIn(kLimitCases),
                         [](const auto &info) { return std::string(info.param.name); });

// A release anywhere ends the resize: the next press, in the margin where presses start
// nothing, then moves nothing.
TEST_F(MainFrameInteractionTest, AReleaseEndsTheResize)
{
    showFrame();
    pointerTo(frameToScreen(QPoint(120, 100)));
    QPushButton *handle = button("userResizeButton");
    ASSERT_NE(handle, nullptr);
    const QPoint grab = frameToScreen(handle->geometry().center());
    dragFrom(grab, {grab + QPoint(-10, 10)});
    const QRect resized = frameInHost();
    ASSERT_EQ(resized, QRect(90, 100, 250, 230));

    const QPoint margin = frameToScreen(QPoint(120, 5));
    dragFrom(margin, {margin + QPoint(-30, 30)});
    EXPECT_EQ(frameInHost(), resized);
}

// Where the frame is too low for a press on the video to start a move, its handle still does
// (game type 3 leaves the handle shown).
TEST_F(MainFrameInteractionTest, TheDragHandleMovesTheFrame)
{
    data().m_gameType = 3;
    showFrame(QRect(100, 100, 240, 60));
    QPushButton *handle = button("userDragButton");
    ASSERT_NE(handle, nullptr);
    ASSERT_TRUE(handle->isVisible());

    const QPoint beside = frameToScreen(QPoint(180, 15));
    dragFrom(beside, {beside + QPoint(20, 20)});
    EXPECT_EQ(frameInHost(), QRect(100, 100, 240, 60));

    const QPoint grab = frameToScreen(handle->geometry().center());
    dragFrom(grab, {grab + QPoint(20, 20)});
    EXPECT_EQ(frameInHost(), QRect(120, 120, 240, 60));
}

TEST_F(MainFrameInteractionTest, ThePointerOverTheVideoShowsTheControlsAndTheDragCursor)
{
    LcMainFrame &frame = showFrame();
    QPushButton *resize = button("userResizeButton");
    ASSERT_NE(resize, nullptr);

    pointerTo(frameToScreen(QPoint(120, 100)));
    EXPECT_TRUE(resize->isVisible());
    EXPECT_EQ(frame.cursor().shape(), Qt::BitmapCursor);
    EXPECT_EQ(frame.cursor().pixmap().size(), QSize(41, 41));
    EXPECT_EQ(frame.cursor().hotSpot(), QPoint(20, 20));

    pointerTo(hostToScreen(QPoint(20, 20)));
    EXPECT_FALSE(resize->isVisible());

    // An entry that Qt reports while the pointer is elsewhere leaves the arrow.
    QEnterEvent entry(QPointF(5, 5), QPointF(5, 5), QPointF(frame.mapToGlobal(QPoint(5, 5))));
    QCoreApplication::sendEvent(&frame, &entry);
    EXPECT_TRUE(resize->isVisible());
    EXPECT_EQ(frame.cursor().shape(), Qt::ArrowCursor);
    QEvent exit(QEvent::Leave);
    QCoreApplication::sendEvent(&frame, &exit);

    // While the overlay shows instead of the video, entering shows nothing.
    frame.onVideoStatus(200);
    pointerTo(frameToScreen(QPoint(120, 100)));
    EXPECT_FALSE(resize->isVisible());
}

} // namespace
