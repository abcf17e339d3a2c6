// LcMainFrame embedded in a host window: construction, the image buttons and their styles,
// the layout, the status codes with the canvas timer, class information, voice and game type,
// the hover rule, the zoom and dragging states, and the signals the frame passes on.
#include "capturedlog.h"
#include "hostchannel/lcdata.h"
#include "mainframefixture.h"
#include "qstringprinter.h"
#include "qtgeometryprinters.h"
#include "widget/eduqlabel.h"
#include "widget/lccanvaswidget.h"
#include "widget/lccontrolbar.h"
#include "widget/lcmainframe.h"
#include "widget/lcstatuswidget.h"

#include <QEnterEvent>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

// These paths double as the buttons' identities in the tests: button() searches the style sheets
// for them.
const char kClose[] = ":/theme/game/close.png";
const char kDrag[] = ":/theme/game/drag.png";
const char kVoice[] = ":/theme/game/voice.png";
const char kResize[] = ":/theme/game/resize.png";
const char kSwitch[] = ":/theme/game/switch.png";

class MainFrameTest : public MainFrameFixture
{
protected:
    MainFrameTest()
        : MainFrameFixture(QRect(30, 30, 640, 480))
    { }

    // Hides the base version, hence the qualified call. The default of 240 x 220 is the size that
    // the tests without a size of their own rely on in their expected numbers.
    LcMainFrame &showFrame(const QSize &size = QSize(240, 220))
    {
        return MainFrameFixture::showFrame(QRect(QPoint(20, 20), size));
    }

    // The pointer entering and leaving the frame, as Qt reports it.
    void enter()
    {
        // The event is sent straight to the frame and handled before the call returns, so no real
        // pointer moves and no waiting is needed. Local and global positions are kept consistent
        // in case a handler reads either.
        QEnterEvent event(QPointF(5, 5), QPointF(5, 5), QPointF(m_frame->mapToGlobal(QPoint(5, 5))));
        QCoreApplication::sendEvent(m_frame.get(), &event);
    }
    void leave()
    {
        QEvent event(QEvent::Leave);
        QCoreApplication::sendEvent(m_frame.get(), &event);
    }

    // The children, found the way a user tells them apart: by picture and size.
    QPushButton *button(const char *picture) const
    {
        // The search stops at direct children, so buttons inside the overlay or the bar cannot be
        // mistaken for the frame's own. No match gives a null pointer.
        const QList<QPushButton *> buttons = m_frame->findChildren<QPushButton *>(Qt::FindDirectChildrenOnly);
        for (QPushButton *b : buttons) {
            if (b->styleSheet().contains(QStringLiteral("url(%1)").arg(QLatin1String(picture))))
                return b;
        }
        return nullptr;
    }
    // Works as long as no two direct label children share a size; giving another label one of the
    // sizes used below could make the lookup return the wrong one.
    EduQLabel *label(const QSize &size) const
    {
        const QList<EduQLabel *> labels = m_frame->findChildren<EduQLabel *>(Qt::FindDirectChildrenOnly);
        for (EduQLabel *l : labels) {
            if (l->size() == size)
                return l;
        }
        return nullptr;
    }
    EduQLabel *compere() const { return label(QSize(50, 20)); }
    EduQLabel *stopLive() const { return label(QSize(100, 35)); }
    LcCanvasWidget *canvas() const
    {
        return m_frame->findChild<LcCanvasWidget *>(QString(), Qt::FindDirectChildrenOnly);
    }
    LcControlBar *bar() const
    {
        return m_frame->findChild<LcControlBar *>(QString(), Qt::FindDirectChildrenOnly);
    }
    // Takes the first timer that is a direct child. A second timer parented to the frame would
    // make this lookup ambiguous.
    QTimer *showTimer() const { return m_frame->findChild<QTimer *>(QString(), Qt::FindDirectChildrenOnly); }
    // Shown once the frame is: the widget's own flag, whatever the frame's.
    bool shown(const QWidget *child) const { return child && child->isVisibleTo(m_frame.get()); }
};

// ---------------------------------------------------------------------------------------------
// Construction

TEST_F(MainFrameTest, ConstructionEmbedsTheFrameAndHidesAllButTheButtons)
{
    // The capture starts before the frame is made because the expected line is logged during
    // construction.
    CapturedLog log;
    makeViewer();
    LcMainFrame &frame = makeFrame();
    EXPECT_EQ(log.lines(), QStringList({"INFO: LcMainFrame::LcMainFrame"}));
    EXPECT_EQ(frame.hostWindow(), m_hostWindow);
    // Asks the X server rather than Qt, so the embedding is checked where it really takes effect.
    EXPECT_EQ(m_x.parentOf(xcb_window_t(frame.winId())), m_hostWindow);
    EXPECT_EQ(frame.metaObject()->className(), QByteArray("LcMainFrame"));

    // A viewer's overlay waits for the stream (402) and shows nothing until the first layout.
    ASSERT_NE(frame.statusWidget(), nullptr);
    EXPECT_EQ(frame.statusWidget()->currentStatus(), 402);
    EXPECT_FALSE(shown(frame.statusWidget()));
    // The overlay's size before the first layout; a layout later stretches it over the whole
    // frame.
    EXPECT_EQ(frame.statusWidget()->geometry(), QRect(1, 1, 240, 180));
    EXPECT_FALSE(shown(canvas()));
    EXPECT_FALSE(shown(compere()));
    EXPECT_FALSE(shown(stopLive()));
    // The viewer's bar shows once the ids are known: here they are at construction.
    EXPECT_TRUE(shown(bar()));
    // Game type 1 hides all five buttons while the pointer is outside.
    for (const char *picture : {kClose, kDrag, kVoice, kResize, kSwitch}) {
        ASSERT_NE(button(picture), nullptr) << picture;
        EXPECT_FALSE(shown(button(picture))) << picture;
    }
    EXPECT_FALSE(frame.isZoomOut());
    ASSERT_NE(showTimer(), nullptr);
    EXPECT_TRUE(showTimer()->isSingleShot());
    // The timer is set up but idle: a status code has to start it before the canvas can replace
    // the overlay.
    EXPECT_EQ(showTimer()->interval(), 1000);
    EXPECT_FALSE(showTimer()->isActive());
}

TEST_F(MainFrameTest, ATeachersFrameStartsWithTheOpeningOverlayAndNoBar)
{
    // The role is set before the frame is built, since construction picks the first status from
    // it: 200 with a visible overlay for a teacher, 402 with a hidden one for a viewer.
    makeTeacher();
    LcMainFrame &frame = makeFrame();
    EXPECT_EQ(frame.statusWidget()->currentStatus(), 200);
    EXPECT_TRUE(shown(frame.statusWidget()));
    EXPECT_FALSE(shown(canvas()));
    EXPECT_FALSE(shown(bar()));
}

// ---------------------------------------------------------------------------------------------
// Image buttons

TEST_F(MainFrameTest, ImageButtonsShowOneFrameOfTheirStripPerState)
{
    makeFrame();
    // The close picture is a strip of frames 20 pixels wide, so the left offset moves through 0,
    // 20, 40 and 60 for normal, hover, pressed or checked, and disabled. The drag picture has one
    // frame, so its offsets all stay at 0. Spaces are part of the comparison, as the whole style
    // sheet is matched as a string.
    const struct
    {
        const char *picture;
        QSize size;
        QString style;
        const char *objectName;
        bool checkable;
    } cases[] = {
        {kClose,
         {20, 21},
         "QPushButton{border-width: 41px; border-image: url(:/theme/game/close.png)  0 0 0 0 repeat  "
         "repeat;border-width: 0px; border-radius: 0px;}"
         "QPushButton::hover{border-image: url(:/theme/game/close.png) 0 0 0 20  repeat  repeat;}"
         "QPushButton::pressed{border-image: url(:/theme/game/close.png) 0  0 0 40 repeat  repeat;}"
         "QPushButton::checked{border-image: url(:/theme/game/close.png) 0  0 0 40 repeat  repeat;}"
         "QPushButton::disabled{border-image: url(:/theme/game/close.png) 0  0 0 60 repeat  repeat;}",
         "",
         false},
        {kDrag,
         {41, 41},
         "QPushButton{border-width: 41px; border-image: url(:/theme/game/drag.png)  0 0 0 0 repeat  "
         "repeat;border-width: 0px; border-radius: 0px;}"
         "QPushButton::hover{border-image: url(:/theme/game/drag.png) 0 0 0 0  repeat  repeat;}"
         "QPushButton::pressed{border-image: url(:/theme/game/drag.png) 0  0 0 0 repeat  repeat;}"
         "QPushButton::checked{border-image: url(:/theme/game/drag.png) 0  0 0 0 repeat  repeat;}"
         "QPushButton::disabled{border-image: url(:/theme/game/drag.png) 0  0 0 0 repeat  repeat;}",
         "userDragButton",
         false},
        {kVoice, {20, 21}, {}, "", true},
        {kResize, {20, 21}, {}, "userResizeButton", false},
        {kSwitch, {20, 21}, {}, "userSwitchButton", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.picture);
        QPushButton *b = button(c.picture);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->size(), c.size);
        // Equal limits prove a fixed size, which the positions computed by the layout depend on.
        EXPECT_EQ(b->minimumSize(), b->maximumSize());
        // An empty style in the table means that the text is not compared; the picture was already
        // matched by the lookup.
        if (!c.style.isEmpty()) {
            EXPECT_EQ(b->styleSheet(), c.style);
        }
        EXPECT_EQ(b->objectName(), QLatin1String(c.objectName));
        EXPECT_EQ(b->isCheckable(), c.checkable);
        EXPECT_EQ(b->cursor().shape(), Qt::PointingHandCursor);
    }
    EXPECT_EQ(stopLive()->cursor().shape(), Qt::PointingHandCursor);
}

// The voice button shows the frame its state names: normal while the voice is on, the
// pressed frame (struck through) while it is off.
TEST_F(MainFrameTest, VoiceStateChecksTheVoiceButtonAndShowsItsMutedFrame)
{
    LcMainFrame &frame = showFrame();
    QPushButton *voice = button(kVoice);
    ASSERT_NE(voice, nullptr);
    auto look = [&] {
        return voice->grab().toImage();
    };
    const QImage normal = look();
    // setDown paints the pressed look without a click, so the voice button reports nothing and its
    // checked state is untouched.
    voice->setDown(true);
    const QImage pressed = look();
    voice->setDown(false);
    // Guards the comparisons below: if the two looks were the same, for instance because the
    // picture failed to load, the later checks would pass without proving anything.
    ASSERT_NE(pressed, normal);

    // The argument tells whether the voice is on, while checked means muted, so the two are
    // inverted.
    frame.voiceButton(false);
    EXPECT_TRUE(voice->isChecked());
    EXPECT_EQ(look(), pressed);
    frame.voiceButton(true);
    EXPECT_FALSE(voice->isChecked());
    EXPECT_EQ(look(), normal);
}

// ---------------------------------------------------------------------------------------------
// Layout

struct LayoutCase
{
    // One frame size and the top-left corner expected for the children at that size. The resize
    // point also serves the switch button, which shares its place.
    const char *name;
    QSize frame;
    QPoint close, resize, voice, drag, stopLive, compere;
    // Lets the test framework print the case name instead of the raw bytes of the structure.
    friend void PrintTo(const LayoutCase &c, std::ostream *os) { *os << c.name; }
};

// Combines the fixture with a parameter, so each case runs on a freshly made frame.
class MainFrameLayoutTest
    : public MainFrameTest
    , public ::testing::WithParamInterface<LayoutCase>
{
};

TEST_P(MainFrameLayoutTest, ChildrenTakeTheirPlacesAtEveryResize)
{
    const LayoutCase &c = GetParam();
    makeViewer();
    LcMainFrame &frame = showFrame(c.frame);
    // Checks that the requested size was really taken; a size limited by the frame or the platform
    // would make the positions below meaningless.
    ASSERT_EQ(frame.size(), c.frame);
    const QRect whole(QPoint(0, 0), c.frame);
    EXPECT_EQ(frame.statusWidget()->geometry(), whole);
    EXPECT_EQ(canvas()->geometry(), whole);
    EXPECT_EQ(button(kClose)->pos(), c.close);
    EXPECT_EQ(button(kResize)->pos(), c.resize);
    // Both buttons may share one spot because the hover rule shows one or the other, not the two
    // together.
    EXPECT_EQ(button(kSwitch)->pos(), c.resize);
    EXPECT_EQ(button(kVoice)->pos(), c.voice);
    EXPECT_EQ(button(kDrag)->pos(), c.drag);
    EXPECT_EQ(stopLive()->pos(), c.stopLive);
    EXPECT_EQ(compere()->pos(), c.compere);
    // The bar sits in the bottom-right corner, whatever its width.
    EXPECT_EQ(bar()->geometry().bottomRight(), whole.bottomRight());
}

// Right and bottom children keep a constant distance: at 240 x 220 the close button is at 240 - 30
// = 210 and the resize button at 220 - 31 = 189, and at 320 x 240 they move to 290 and 209. The
// drag button is centred: (240 - 41) / 2 gives 99 in whole pixels. Nothing is clamped, so the tiny
// frame yields negative positions.
const LayoutCase kLayoutCases[] = {
    {"Smallest", {240, 220}, {210, 10}, {10, 189}, {40, 189}, {99, 89}, {70, 165}, {190, 40}},
    // Odd sizes: the halves round toward zero.
    {"OddSize", {241, 221}, {211, 10}, {10, 190}, {40, 190}, {100, 90}, {71, 166}, {191, 40}},
    {"Large", {320, 240}, {290, 10}, {10, 209}, {40, 209}, {139, 99}, {110, 185}, {270, 40}},
    // Narrower than the centred children: they start left of the frame.
    {"Tiny", {30, 30}, {0, 10}, {10, -1}, {40, -1}, {-6, -6}, {-35, -25}, {-20, 40}},
};

// The case name becomes part of the test name, so it must be unique in the table and made of
// letters and digits.
INSTANTIATE_TEST_SUITE_P(Sizes, MainFrameLayoutTest, ::testing::ValuesIn(kLayoutCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(MainFrameTest, ResizesReportTheSizeAndTheLargeStateOnlyWhenItChanges)
{
    LcMainFrame &frame = showFrame();
    QSignalSpy resized(&frame, &LcMainFrame::sigCanvasResized);
    QSignalSpy zoomStatus(&frame, &LcMainFrame::sigZoomStatus);

    // The frame counts as large when both sides exceed 300: 301 x 300 and 300 x 301 are not large,
    // 301 x 301 is. The steps run on one frame and build on each other, so going from 400 x 320 to
    // 500 x 400 emits no state signal because the state is already large.
    const struct
    {
        QSize size;
        bool zoomOut;
        QList<bool> zoomSignals; // emitted by this resize
    } steps[] = {
        {{320, 240}, false, {}},      {{400, 320}, true, {true}}, {{500, 400}, true, {}},
        {{301, 300}, false, {false}}, {{300, 301}, false, {}},    {{301, 301}, true, {true}},
    };
    for (const auto &step : steps) {
        SCOPED_TRACE(testing::PrintToString(step.size));
        // Cleared at each step so that the counts belong to this resize alone; the frame itself
        // carries its state over.
        resized.clear();
        zoomStatus.clear();
        frame.resize(step.size);
        ASSERT_EQ(resized.count(), 1);
        EXPECT_EQ(resized[0][0].toInt(), step.size.width());
        EXPECT_EQ(resized[0][1].toInt(), step.size.height());
        QList<bool> emitted;
        for (const QList<QVariant> &args : std::as_const(zoomStatus))
            emitted.append(args[0].toBool());
        EXPECT_EQ(emitted, step.zoomSignals);
        EXPECT_EQ(frame.isZoomOut(), step.zoomOut);
    }
}

// Every layout shows the overlay again, over the video, which stays shown beneath it.
TEST_F(MainFrameTest, AResizeWhileVideoShowsBringsTheOverlayBackOverIt)
{
    LcMainFrame &frame = showFrame();
    // Status 406 puts the frame into the playing state, with the canvas shown and the overlay
    // hidden, which many tests here use as their starting point.
    frame.onVideoStatus(406);
    ASSERT_TRUE(shown(canvas()));
    ASSERT_FALSE(shown(frame.statusWidget()));

    frame.resize(260, 230);
    EXPECT_TRUE(shown(frame.statusWidget()));
    EXPECT_TRUE(shown(canvas()));
}

// ---------------------------------------------------------------------------------------------
// Status codes

struct StatusCase
{
    // The flags give the state after the code was handled. The closes field counts sigClose, and
    // resized tells whether sigCanvasResized was emitted once.
    const char *name;
    int status;
    bool overlay, canvas, bar, compere, timerActive;
    int closes;
    bool resized;
    friend void PrintTo(const StatusCase &c, std::ostream *os) { *os << c.name; }
};

class MainFrameStatusTest
    : public MainFrameTest
    , public ::testing::WithParamInterface<StatusCase>
{
};

// From video on screen (canvas shown, overlay hidden, bar shown) with the canvas timer running.
TEST_P(MainFrameStatusTest, EachCodeSwitchesBetweenOverlayAndCanvas)
{
    const StatusCase &c = GetParam();
    makeViewer();
    LcMainFrame &frame = showFrame();
    frame.onVideoStatus(406);
    // Started by hand so that a code which stops the timer can be told from one which leaves it
    // alone; with an idle timer the two would look the same. For the same reason a true
    // timerActive does not tell whether the code restarted it.
    showTimer()->start();
    ASSERT_TRUE(shown(canvas()));
    ASSERT_FALSE(shown(frame.statusWidget()));
    ASSERT_TRUE(shown(bar()));
    ASSERT_FALSE(shown(compere()));
    // The spies come after the preparation, because the first layout and the 406 above also report
    // a size.
    QSignalSpy closes(&frame, &LcMainFrame::sigClose);
    QSignalSpy resized(&frame, &LcMainFrame::sigCanvasResized);

    // From this start, codes marked with neither overlay nor change keep the picture on screen.
    // For example 204 brings the overlay back and hides canvas and bar, whereas 402 leaves all
    // three as they were.
    frame.onVideoStatus(c.status);
    EXPECT_EQ(frame.statusWidget()->currentStatus(), c.status);
    EXPECT_EQ(shown(frame.statusWidget()), c.overlay);
    EXPECT_EQ(shown(canvas()), c.canvas);
    EXPECT_EQ(shown(bar()), c.bar);
    EXPECT_EQ(shown(compere()), c.compere);
    EXPECT_EQ(showTimer()->isActive(), c.timerActive);
    EXPECT_EQ(closes.count(), c.closes);
    // Must stop the test on a mismatch, since the lines below index into the recorded signals.
    ASSERT_EQ(resized.count(), c.resized ? 1 : 0);
    if (c.resized) {
        EXPECT_EQ(resized[0][0].toInt(), 240);
        EXPECT_EQ(resized[0][1].toInt(), 220);
    }
}

//                 name                  code   overlay canvas bar   compere timer  closes resized
const StatusCase kStatusCases[] = {
    {"CameraOpen", 100, true, false, true, false, true, 0, false},
    {"PublishStarting", 200, true, false, true, false, true, 0, false},
    {"CameraFailed", 101, true, false, true, false, true, 1, false},
    {"CameraRefused", 102, true, false, true, false, true, 1, false},
    {"PublishFailed", 202, true, false, true, false, true, 1, false},
    {"PublishRefused", 203, true, false, true, false, true, 1, false},
    {"SubscribeFailed", 403, true, false, true, false, true, 1, false},
    {"Loading", 402, false, true, true, false, true, 0, false},
    {"Publishing", 201, false, true, true, true, true, 0, false},
    {"PublishStopped", 204, true, false, false, false, true, 0, false},
    {"StreamArrived", 300, false, true, true, false, true, 0, false},
    {"StreamGone", 301, false, true, true, false, true, 1, false},
    {"Playing", 406, false, true, true, false, true, 0, true},
    {"CameraListed", 103, false, true, true, false, false, 0, false},
    {"Unknown", 999, false, true, true, false, false, 0, false},
    {"Zero", 0, false, true, true, false, false, 0, false},
};

// Runs the whole table through the test above, with a new frame for each code so that no code
// inherits the state left by another.
INSTANTIATE_TEST_SUITE_P(Codes, MainFrameStatusTest, ::testing::ValuesIn(kStatusCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(MainFrameTest, PublishingInGameTypeTwoShowsNoCompereLabel)
{
    // Set before the frame exists. In game type 1 the same code 201 shows the compere label, as
    // the Publishing case has it; here the timer still starts.
    data().m_gameType = 2;
    LcMainFrame &frame = showFrame();
    frame.onVideoStatus(201);
    EXPECT_FALSE(shown(compere()));
    EXPECT_TRUE(showTimer()->isActive());
}

// A second after publishing starts, the video replaces the overlay, even when publishing
// stops in between; a code outside the table in between keeps the overlay.
TEST_F(MainFrameTest, TheCanvasShowsASecondAfterPublishingUnlessAnUnlistedCodeStopsIt)
{
    makeTeacher();
    LcMainFrame &frame = showFrame();
    // The spy watches the frame's own timer, so the wait below ends with the timeout that switches
    // the picture and not with some guessed delay.
    QSignalSpy fired(showTimer(), &QTimer::timeout);

    // 201 starts the timer and 204 leaves it running, so the canvas appears although publishing
    // has stopped by then.
    frame.onVideoStatus(201);
    frame.onVideoStatus(204);
    ASSERT_TRUE(shown(frame.statusWidget()));
    ASSERT_FALSE(shown(canvas()));
    ASSERT_TRUE(fired.wait(3000));
    EXPECT_TRUE(shown(canvas()));
    EXPECT_FALSE(shown(frame.statusWidget()));

    // After the switch 204 brings the overlay back, 201 starts the timer again, and the unlisted
    // 103 stops it. The second switch therefore does not come.
    frame.onVideoStatus(204);
    frame.onVideoStatus(201);
    frame.onVideoStatus(103);
    EXPECT_FALSE(showTimer()->isActive());
    EXPECT_TRUE(shown(frame.statusWidget()));
    EXPECT_FALSE(shown(canvas()));
}

// A 402 on a hidden overlay leaves it hidden; the next layout shows it.
TEST_F(MainFrameTest, LoadingOnAHiddenOverlayWaitsForTheNextLayout)
{
    LcMainFrame &frame = showFrame();
    // 406 hides the overlay, and the following 402 changes its status without showing it. Only the
    // layout triggered by the resize makes it visible.
    frame.onVideoStatus(406);
    frame.onVideoStatus(402);
    EXPECT_FALSE(shown(frame.statusWidget()));
    frame.resize(250, 230);
    EXPECT_TRUE(shown(frame.statusWidget()));
}

// A longer count widens the bar to the left: it stays in the corner, all of it in the frame.
TEST_F(MainFrameTest, TheBarKeepsToTheCornerAsItsCountGrows)
{
    makeViewer();
    LcMainFrame &frame = showFrame();
    const QRect before = bar()->geometry();
    // The report reaches the bar through the data model and changes its width without a resize of
    // the frame, so the frame has to move the bar in answer to the new width. If it did not, the
    // bar would run past the right edge.
    Q_EMIT data().sigSubscribeState(1, 12345);
    const QRect after = bar()->geometry();
    EXPECT_GT(after.width(), before.width());
    EXPECT_EQ(after.bottomRight(), QPoint(frame.width() - 1, frame.height() - 1));
}

// ---------------------------------------------------------------------------------------------
// Class information, game type

struct ClassInfoCase
{
    // An id of 0 stands for a user who is not known yet.
    const char *name;
    int32_t uid, teacherUid, gameType;
    bool barShown;
    friend void PrintTo(const ClassInfoCase &c, std::ostream *os) { *os << c.name; }
};

class MainFrameClassInfoTest
    : public MainFrameTest
    , public ::testing::WithParamInterface<ClassInfoCase>
{
};

TEST_P(MainFrameClassInfoTest, OnlyAViewerOfAKnownTeacherGetsTheBar)
{
    const ClassInfoCase &c = GetParam();
    // The frame is made while the ids are still missing, so the bar has to appear later in answer
    // to the data and not at construction.
    makeFrame();
    ASSERT_FALSE(shown(bar()));
    // The user id and the game type are plain fields that notify nobody. setTeacherUid comes last
    // because it is the step that makes the frame look at all three; set earlier, it would judge
    // by incomplete data.
    data().m_uid = c.uid;
    data().m_gameType = c.gameType;
    // The teacher's id arrives last, as "App.teacherInfo" brings it.
    data().setTeacherUid(c.teacherUid);
    EXPECT_EQ(shown(bar()), c.barShown);
}

// User 8 with teacher 7 is a viewer and gets the bar, also in game type 3. Equal ids mean the
// teacher, and user 0 or game type 2 also keeps the bar hidden.
const ClassInfoCase kClassInfoCases[] = {
    {"Viewer", 8, 7, 1, true},       {"ViewerInGameTypeThree", 8, 7, 3, true}, {"Teacher", 7, 7, 1, false},
    {"UserUnknown", 0, 7, 1, false}, {"ViewerInGameTypeTwo", 8, 7, 2, false},
};

INSTANTIATE_TEST_SUITE_P(Rooms, MainFrameClassInfoTest, ::testing::ValuesIn(kClassInfoCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(MainFrameTest, GameTypeTwoHidesEveryControl)
{
    makeViewer();
    // Without permission to drag, the close button would not appear on entering and the
    // precondition below would fail.
    data().m_drag = true;
    LcMainFrame &frame = showFrame();
    // 201 shows the compere label and 406 then hides the overlay while the label stays. Both are
    // needed to have every kind of control visible before the hiding is tested.
    frame.onVideoStatus(201);
    frame.onVideoStatus(406);
    enter();
    ASSERT_TRUE(shown(button(kClose)));
    ASSERT_TRUE(shown(bar()));
    ASSERT_TRUE(shown(compere()));

    // Another game type changes nothing.
    frame._onHideForDeZhou(3);
    EXPECT_TRUE(shown(button(kClose)));
    EXPECT_TRUE(shown(bar()));

    // The call hides the controls at once, and the field in the data model is what the hover rule
    // reads later. Setting just one of them would cover half of the behaviour.
    data().m_gameType = 2;
    frame._onHideForDeZhou(2);
    for (const char *picture : {kClose, kDrag, kVoice, kResize, kSwitch})
        EXPECT_FALSE(shown(button(picture))) << picture;
    EXPECT_FALSE(shown(bar()));
    EXPECT_FALSE(shown(compere()));

    // And the pointer coming back shows none of them.
    leave();
    enter();
    for (const char *picture : {kClose, kDrag, kVoice, kResize, kSwitch})
        EXPECT_FALSE(shown(button(picture))) << picture;
}

// ---------------------------------------------------------------------------------------------
// Hover rule

struct HoverCase
{
    // One room configuration with the visibility it leads to. The order of the six flags has to
    // match the array built in the test, as nothing but the position ties a flag to its control.
    const char *name;
    int gameType;
    bool drag, switched, teacher;
    // Shown while the pointer is over the frame: close, resize, switch, voice, drag, stop-live.
    std::array<bool, 6> over;
    // Shown after it left.
    std::array<bool, 6> left;
    friend void PrintTo(const HoverCase &c, std::ostream *os) { *os << c.name; }
};

class MainFrameHoverTest
    : public MainFrameTest
    , public ::testing::WithParamInterface<HoverCase>
{
};

TEST_P(MainFrameHoverTest, ThePointerOverTheVideoShowsTheControlsTheRoomAllows)
{
    const HoverCase &c = GetParam();
    // The role is chosen before the frame is made; it decides whether the stop-live label may
    // appear.
    c.teacher ? makeTeacher() : makeViewer();
    data().m_drag = c.drag;
    data().m_switchStatus = c.switched;
    LcMainFrame &frame = showFrame();
    // Hides the overlay, without which entering would show no controls at all.
    frame.onVideoStatus(406);
    // The game type changes after construction, as the host's "App.GameType" does.
    data().m_gameType = c.gameType;
    // Reads the current visibility at each call, so one lambda serves both the entered and the
    // left state.
    auto visible = [&] {
        return std::array<bool, 6> {shown(button(kClose)), shown(button(kResize)), shown(button(kSwitch)),
                                    shown(button(kVoice)), shown(button(kDrag)),   shown(stopLive())};
    };
    enter();
    EXPECT_EQ(visible(), c.over);
    leave();
    EXPECT_EQ(visible(), c.left);
}

//                name                       game drag   switch teacher
//                over: close resize switch voice drag stop-live;  left: the same
const HoverCase kHoverCases[] = {
    {"Allowed", 1, true, false, false, {1, 1, 0, 1, 0, 0}, {0, 0, 0, 0, 0, 0}},
    {"DragForbidden", 1, false, false, false, {0, 0, 1, 1, 0, 0}, {0, 0, 0, 0, 0, 0}},
    {"Switched", 1, true, true, false, {0, 0, 1, 1, 0, 0}, {0, 0, 0, 0, 0, 0}},
    {"TeacherAllowed", 1, true, false, true, {1, 1, 0, 1, 0, 1}, {0, 0, 0, 0, 0, 0}},
    {"TeacherForbidden", 1, false, false, true, {0, 0, 1, 1, 0, 1}, {0, 0, 0, 0, 0, 0}},
    // Another game type leaves the four bottom buttons as game type 1 left them, hidden.
    {"GameTypeThree", 3, true, false, false, {1, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0}},
    {"GameTypeTwo", 2, true, false, true, {0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0}},
};

// With dragging allowed and no switch, the close and resize buttons appear; if either condition
// fails, the switch button takes their place. The voice button shows in both situations under game
// type 1, and stop-live is added for a teacher.
INSTANTIATE_TEST_SUITE_P(Rooms, MainFrameHoverTest, ::testing::ValuesIn(kHoverCases),
                         [](const auto &info) { return std::string(info.param.name); });

// No 406 is sent, so the teacher's opening overlay is still up. Permission to drag is granted so
// that the overlay is the reason the close button stays hidden.
TEST_F(MainFrameTest, EnteringWhileTheOverlayShowsShowsNoControls)
{
    makeTeacher();
    data().m_drag = true;
    showFrame();
    enter();
    EXPECT_FALSE(shown(button(kClose)));
    EXPECT_FALSE(shown(button(kVoice)));
    EXPECT_FALSE(shown(stopLive()));
}

// ---------------------------------------------------------------------------------------------
// Zoom and dragging states, signals passed on

TEST_F(MainFrameTest, TheZoomToggleInvertsTheStateAndClearsDraggingSilently)
{
    // At 240 x 220 the frame starts in the small state, so the first toggle has to give true.
    LcMainFrame &frame = showFrame();
    QSignalSpy zoom(&frame, &LcMainFrame::sigZoom);
    QSignalSpy zoomStatus(&frame, &LcMainFrame::sigZoomStatus);
    QSignalSpy dragging(&frame, &LcMainFrame::sigDragging);
    QSignalSpy reset(&frame, &LcMainFrame::sigResetStatus);

    // The test emits the bar's signal itself, standing in for the user's gesture. The frame
    // answers with two signals carrying the same value.
    Q_EMIT bar()->sigDragging(true);
    ASSERT_EQ(dragging.count(), 1);
    EXPECT_EQ(dragging[0][0].toBool(), true);
    ASSERT_EQ(reset.count(), 1);
    EXPECT_EQ(reset[0][0].toBool(), true);

    // The toggle inverts the stored state and announces it twice, as sigZoom and as sigZoomStatus.
    // It is independent of the frame's size, which sets the same state when a resize crosses the
    // limit.
    Q_EMIT bar()->sigZoom();
    EXPECT_TRUE(frame.isZoomOut());
    ASSERT_EQ(zoom.count(), 1);
    EXPECT_EQ(zoom[0][0].toBool(), true);
    ASSERT_EQ(zoomStatus.count(), 1);
    EXPECT_EQ(zoomStatus[0][0].toBool(), true);
    // Still the one signal from before: the toggle ends the dragging state without reporting it.
    EXPECT_EQ(dragging.count(), 1);
    // The frame keeps its size.
    EXPECT_EQ(frame.size(), QSize(240, 220));

    Q_EMIT bar()->sigZoom();
    EXPECT_FALSE(frame.isZoomOut());
    EXPECT_EQ(zoom.count(), 2);
    EXPECT_EQ(zoom[1][0].toBool(), false);

    // Ending a drag after the toggle still passes the reset on, with false this time.
    Q_EMIT bar()->sigDragging(false);
    ASSERT_EQ(reset.count(), 2);
    EXPECT_EQ(reset[1][0].toBool(), false);
}

// Each user action and child signal, and the frame signal it comes out as.
TEST_F(MainFrameTest, ChildrenAndButtonsReachTheFramesSignals)
{
    // This preparation makes all clicked controls visible: the teacher role for the stop-live
    // label, dragging for the close button, 406 to hide the overlay, and entering to apply the
    // hover rule.
    makeTeacher();
    data().m_drag = true;
    LcMainFrame &frame = showFrame();
    frame.onVideoStatus(406);
    enter();

    // The assertions return from the lambda, not from the test; a missing or hidden widget then
    // also shows up as a signal count of zero below.
    auto click = [](QWidget *widget) {
        ASSERT_NE(widget, nullptr);
        ASSERT_TRUE(widget->isVisible());
        QTest::mouseClick(widget, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    };
    // The signals are held as meta-methods because their member pointers differ in type and could
    // not share one column. The actions look their widgets up when they run, not when the table is
    // built.
    const struct
    {
        const char *name;
        std::function<void()> act;
        QMetaMethod signal;
        QVariantList arguments;
    } cases[] = {
        {"close button",
         [&] { click(button(kClose)); },
         QMetaMethod::fromSignal(&LcMainFrame::sigCloseMovableFrame),
         {}},
        {"voice button", [&] { click(button(kVoice)); }, QMetaMethod::fromSignal(&LcMainFrame::sigVoice), {}},
        {"stop-live label", [&] { click(stopLive()); }, QMetaMethod::fromSignal(&LcMainFrame::sigClose), {}},
        {"overlay close",
         [&] { Q_EMIT frame.statusWidget()->sigClose(); },
         QMetaMethod::fromSignal(&LcMainFrame::sigClose),
         {}},
        {"overlay video status",
         [&] { Q_EMIT frame.statusWidget()->sigOpenVideoStatus(false); },
         QMetaMethod::fromSignal(&LcMainFrame::sigOpenVideoStatus),
         {false}},
        {"overlay camera start",
         [&] { Q_EMIT frame.statusWidget()->sigStartUpCamera(); },
         QMetaMethod::fromSignal(&LcMainFrame::sigStartUpCamera),
         {}},
        {"bar close", [&] { Q_EMIT bar()->sigClose(); }, QMetaMethod::fromSignal(&LcMainFrame::sigClose), {}},
        {"bar subscribe",
         [&] { Q_EMIT bar()->sigSubscribe(true); },
         QMetaMethod::fromSignal(&LcMainFrame::sigSubscribe),
         {true}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A new spy for each case keeps the cases apart, since several of them end in the same
        // frame signal.
        QSignalSpy spy(&frame, c.signal);
        c.act();
        // Exactly one signal is required, so a child connected twice would be caught as well as
        // one not connected.
        ASSERT_EQ(spy.count(), 1);
        EXPECT_EQ(spy[0], c.arguments);
    }
    // The voice button toggles as it reports.
    EXPECT_TRUE(button(kVoice)->isChecked());
}

TEST_F(MainFrameTest, TheSwitchButtonReportsItsClicks)
{
    // Dragging is left at its default here, which makes the hover rule offer the switch button in
    // the place of the resize button.
    makeViewer();
    LcMainFrame &frame = showFrame();
    frame.onVideoStatus(406);
    enter();
    QPushButton *switchButton = button(kSwitch);
    ASSERT_TRUE(switchButton->isVisible());
    QSignalSpy switched(&frame, &LcMainFrame::sigSwitchVideo);
    // Two clicks give two reports, so the button stays usable after the first and does not wait
    // for an answer from the host.
    QTest::mouseClick(switchButton, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    QTest::mouseClick(switchButton, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    EXPECT_EQ(switched.count(), 2);
}

// ---------------------------------------------------------------------------------------------
// Lifetime

// A listener may end the plug-in, and with it the frame, inside a signal the frame emits while
// it handles a status: nothing of the frame is touched afterwards (AddressSanitizer watches).
TEST_F(MainFrameTest, AListenerMayDeleteTheFrameInsideAStatusSignal)
{
    // 406 reports the size before it shows the canvas; the others close last.
    for (int status : {406, 101, 301}) {
        SCOPED_TRACE(status);
        // Each round needs a new frame, since the previous one was deleted inside its own signal.
        // Showing it also emits sizes, so the listener is connected afterwards; otherwise the
        // frame would be gone before the status is sent.
        LcMainFrame &frame = showFrame();
        // Becomes null when the frame is destroyed, which makes the deletion checkable without
        // touching the dangling reference.
        const QPointer<LcMainFrame> watched(&frame);
        QObject listener;
        // Deletes the frame while its onVideoStatus is still on the call stack. After the emission
        // that method must not use its members or children again.
        auto endPlugin = [this] {
            m_frame.reset();
        };
        // Both signals are connected because the codes differ in what they emit: 406 reports a
        // size, while 101 and 301 ask to close.
        QObject::connect(&frame, &LcMainFrame::sigCanvasResized, &listener, endPlugin);
        QObject::connect(&frame, &LcMainFrame::sigClose, &listener, endPlugin);
        frame.onVideoStatus(status);
        EXPECT_TRUE(watched.isNull());
    }
}

// The host window destroyed under the frame: the frame keeps taking statuses, frames, sizes
// and the pointer's coming and going without an X error, and is deleted cleanly afterwards.
TEST_F(MainFrameTest, TheHostWindowGoingFirstLeavesAFrameThatStillWorks)
{
    makeViewer();
    data().m_drag = true;
    LcMainFrame &frame = showFrame();
    frame.onVideoStatus(406);
    // Forces the canvas to have its own native window before the host goes, so that the loss of
    // that window is covered too.
    frame.videoCanvasHwnd();
    ASSERT_TRUE(m_watch.settle());

    // Destroying an X window destroys its subwindows as well, so the native windows of the frame
    // and the canvas vanish while their Qt objects live on.
    m_x.destroyWindow(m_hostWindow);
    // The news arrives as an event, so the loop has to run until the frame has noted it by setting
    // its host to 0. Sending statuses earlier would test a frame that does not know yet.
    ASSERT_TRUE(QTest::qWaitFor([&] { return frame.hostWindow() == 0; }, 5000));
    // The sequence goes through hiding and showing, a video picture, a layout and the hover rule,
    // the paths on which the frame could still address a lost window.
    frame.onVideoStatus(204);
    frame.onVideoStatus(406);
    unsigned char header[40] = {40, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0, 1, 0, 32, 0};
    const unsigned char bits[16] = {};
    frame.onVideoData(bits, sizeof bits, header);
    frame.resize(300, 260);
    enter();
    leave();
    ASSERT_TRUE(m_watch.settle());
    // Deleted within the test body rather than at teardown, so that the deletion itself is part of
    // what is exercised.
    m_frame.reset();
}

TEST_F(MainFrameTest, FramesReachTheCanvas)
{
    LcMainFrame &frame = showFrame();
    // 2 x 2, 32 bits, bottom-up.
    unsigned char header[40] = {40, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0, 1, 0, 32, 0};
    // Four pixels of four bytes make the 16 bytes. The third byte of a pixel is red, so 0, 0, 255
    // comes out as qRgb(255, 0, 0); the fourth byte does not matter to the expected colour.
    const unsigned char bits[16] = {0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255, 0};
    frame.onVideoData(bits, sizeof bits, header);
    EXPECT_FALSE(canvas()->currentFrame().isNull());
    EXPECT_EQ(canvas()->currentFrame().pixel(0, 0), qRgb(255, 0, 0));
}

TEST_F(MainFrameTest, TheCanvasWindowIsMadeWhenAskedFor)
{
    LcMainFrame &frame = showFrame();
    // internalWinId reads the handle without side effects, whereas winId would create the native
    // window and spoil the check.
    EXPECT_EQ(canvas()->internalWinId(), 0u);
    const WId canvasWindow = frame.videoCanvasHwnd();
    EXPECT_NE(canvasWindow, 0u);
    EXPECT_EQ(canvasWindow, canvas()->internalWinId());
    // The canvas window has to hang directly below the frame's window in the X tree, so that it
    // moves and disappears together with the frame.
    EXPECT_EQ(m_x.parentOf(xcb_window_t(canvasWindow)), xcb_window_t(frame.winId()));
}

} // namespace
