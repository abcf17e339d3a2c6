// LcStatusWidget over a live room: its parts as built, the capacity button from the viewer
// limit, what each status code shows and emits, the retry and the links, and the two prompts as
// the pointer opens and closes them.
#include "widget/lcstatuswidget.h"

#include <QLabel>
#include <QMovie>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "capturedlog.h"
#include "widget/educustombutton.h"
#include "widget/eduqlabel.h"
#include "widgetroom.h"

namespace {

// The tests compare the whole markup, so a change of font, size or colour in the overlay fails
// them just as a change of wording does.
const QString kOpeningText = QStringLiteral(
    "<span style='font:12px Microsoft YaHei,sans-serif;color:#DDDDDD'>正在开启摄像头...</span>");
const QString kClosingText
    = QStringLiteral("<span style='font:12px Microsoft YaHei,sans-serif;color:#DDDDDD'>关闭摄像头...</span>");
const QString kLoadingText = QStringLiteral(
    "<span style='font:12px Microsoft YaHei,sans-serif;color:#DDDDDD'>正在加载直播画面...</span>");

// Every part whose visibility the overlay manages, by object name.
const char *const kParts[] = {
    "loadingBar",         "statusPicture",   "textRow",       "statusText",     "retryLink",    "closeLink",
    "startCameraPicture", "startCameraLink", "upgradeButton", "capacityButton", "lineUpPrompt", "authPrompt",
};

// The overlay as the main frame has it: 240 x 220, shown. Kept away from where other suites put
// their windows and the X pointer.
class StatusWidgetTest : public ::testing::Test
{
protected:
    // The limit goes into the room before the overlay is built, because the capacity button takes
    // it at construction. The signals are connected afterwards, so the event list holds nothing
    // that construction or showing might emit. The list is not cleared here: a test that builds
    // several overlays has to clear it itself.
    std::unique_ptr<LcStatusWidget> makeOverlay(int32_t viewerLimit = 50)
    {
        room.data().m_maxViewerCount = viewerLimit;
        auto overlay = std::make_unique<LcStatusWidget>(nullptr);
        overlay->setGeometry(1000, 60, 240, 220);
        overlay->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(overlay.get()));
        // Every signal of the overlay, in the order it comes.
        QObject::connect(overlay.get(), &LcStatusWidget::sigOpenVideoStatus, overlay.get(),
                         [this](bool start) {
                             events << (start ? QStringLiteral("sigOpenVideoStatus(true)")
                                              : QStringLiteral("sigOpenVideoStatus(false)"));
                         });
        QObject::connect(overlay.get(), &LcStatusWidget::sigClose, overlay.get(),
                         [this] { events << QStringLiteral("sigClose()"); });
        QObject::connect(overlay.get(), &LcStatusWidget::sigStartUpCamera, overlay.get(),
                         [this] { events << QStringLiteral("sigStartUpCamera()"); });
        return overlay;
    }

    // T can be any QObject type, which is how the loading movie is reached as well as the widgets.
    // The search is recursive, so parts nested in the text row are found by name too.
    template<typename T = QWidget> static T *part(const LcStatusWidget &overlay, const char *name)
    {
        T *found = overlay.findChild<T *>(QLatin1String(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }

    // The names come out in the order of kParts, whatever order the parts were shown in, so
    // expected lists have to be written in that order.
    static QStringList visibleParts(const LcStatusWidget &overlay)
    {
        QStringList visible;
        for (const char *name : kParts) {
            // isVisibleTo() asks whether the part would show if the overlay did. It takes hidden
            // parents in between into account, but does not depend on the state of the overlay's
            // own window.
            if (const QWidget *w = part(overlay, name); w && w->isVisibleTo(&overlay))
                visible << QLatin1String(name);
        }
        return visible;
    }

    static QString statusText(const LcStatusWidget &overlay)
    {
        return part<QLabel>(overlay, "statusText")->text();
    }

    // The movie's state is separate from the visibility of the bar: a newly built overlay shows
    // the bar while the movie stands still.
    static bool loading(const LcStatusWidget &overlay)
    {
        return part<QMovie>(overlay, "loadingMovie")->state() == QMovie::Running;
    }

    // Moves Qt's pointer to point in w's coordinates. Qt works out the entries and exits from
    // it; the X server's own pointer, which other test processes move too, plays no part.
    static void pointAt(const LcStatusWidget &overlay, const QWidget *w, QPoint point)
    {
        // The move is sent to the window, so that Qt itself finds the widget under the point. The
        // point therefore has to be mapped from w to the overlay first.
        QTest::mouseMove(overlay.windowHandle(), w->mapTo(&overlay, point));
    }

    // Brings Qt's pointer into the overlay's window at point, as the window system does when the
    // pointer comes in. Qt tells a window's widgets of entries only once it knows the pointer is
    // in that window, and it drops a move to where its pointer is already: a move alone, to the
    // point where an earlier test left the pointer, would enter nothing.
    static void enter(const LcStatusWidget &overlay, QPoint point)
    {
        // The native window exists only after the overlay has been shown, which makeOverlay() sees
        // to.
        QWindow *window = overlay.windowHandle();
        // Local and scene position are the same point because the receiver is the window itself;
        // only the global position needs mapping.
        QEnterEvent entry(point, point, window->mapToGlobal(point));
        // sendEvent() delivers the entry before it returns, so Qt knows the pointer is inside when
        // the move follows.
        QCoreApplication::sendEvent(window, &entry);
        QTest::mouseMove(window, point);
    }

    static QImage picture(const QString &name)
    {
        return QPixmap(QStringLiteral(":/theme/game/") + name).toImage();
    }

    WidgetRoom room;
    QStringList events;
};

TEST_F(StatusWidgetTest, BuildsItsPartsHiddenExceptTheLoadingBarAndTheEmptyText)
{
    auto overlay = makeOverlay();
    EXPECT_STREQ(overlay->metaObject()->className(), "LcStatusWidget");
    EXPECT_TRUE(overlay->autoFillBackground());
    EXPECT_EQ(overlay->palette().color(QPalette::Window), QColor(QStringLiteral("#0c0c44")));
    // Status 0 stands until the first setStatus().
    EXPECT_EQ(overlay->currentStatus(), 0);

    EXPECT_EQ(visibleParts(*overlay), QStringList({"loadingBar", "textRow", "statusText"}));
    // A null and an empty QString compare equal, so this holds for either.
    EXPECT_EQ(statusText(*overlay), QString());
    // Without mouse tracking a widget gets move events only while a button is held.
    EXPECT_TRUE(part(*overlay, "statusText")->hasMouseTracking());
    EXPECT_TRUE(part<QMovie>(*overlay, "loadingMovie")->isValid());
    EXPECT_FALSE(loading(*overlay));
    EXPECT_EQ(part(*overlay, "loadingBar")->size(), QSize(102, 6));
    EXPECT_EQ(part(*overlay, "textRow")->height(), 20);

    // The retry and close links share this markup and differ in the word put in for %1. The
    // start-camera link has another font and size, so its text is written out in full.
    const QString link
        = QStringLiteral("<span style='font:12px Microsoft YaHei,sans-serif; "
                         "text-decoration:underline; font-weight:bold; color:#FFFFFF'>%1</span>");
    EXPECT_EQ(part<QLabel>(*overlay, "retryLink")->text(), link.arg(QStringLiteral("重试")));
    EXPECT_EQ(part<QLabel>(*overlay, "closeLink")->text(), link.arg(QStringLiteral("关闭")));
    EXPECT_EQ(part<QLabel>(*overlay, "startCameraLink")->text(),
              QStringLiteral("<span style='font:14px Microsoft SongTi,sans-serif; text-decoration:underline; "
                             "font-weight:bold; color:#FFFFFF'>开启摄像头</span>"));
    for (const char *name : {"retryLink", "closeLink", "startCameraLink", "upgradeButton"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(part(*overlay, name)->cursor().shape(), Qt::PointingHandCursor);
    }

    // The fixed places, from the top-left corner of the 240 x 220 overlay.
    EXPECT_EQ(part(*overlay, "startCameraPicture")->geometry(), QRect(65, 35, 65, 69));
    EXPECT_EQ(part<QLabel>(*overlay, "startCameraPicture")->pixmap().toImage(), picture("startupcamera.png"));
    EXPECT_EQ(part(*overlay, "startCameraLink")->geometry(), QRect(140, 55, 80, 40));
    // The button starts at x = 150, exactly where the limited capacity button ends: 65 + 85 = 150.
    EXPECT_EQ(part(*overlay, "upgradeButton")->geometry(), QRect(150, 120, 60, 24));
    EXPECT_EQ(part(*overlay, "upgradeButton")->styleSheet(),
              QStringLiteral("QPushButton{border-image: url(:/theme/game/upgrade_normal.png);}"
                             "QPushButton:hover{border-image: url(:/theme/game/upgrade_hover.png);}"
                             "QPushButton:pressed{border-image: url(:/theme/game/upgrade_down.png);}"));
    // Only the size is checked, since the place follows from the overlay's centre and is tested
    // together with the status codes.
    EXPECT_EQ(part(*overlay, "statusPicture")->size(), QSize(89, 95));
    EXPECT_FALSE(part(*overlay, "capacityButton")->isEnabled());

    EXPECT_STREQ(part(*overlay, "lineUpPrompt")->metaObject()->className(), "LineUpPropmtWidget");
    EXPECT_STREQ(part(*overlay, "authPrompt")->metaObject()->className(), "AuthVersionPropmtWidget");
    // Created last, so the prompts lie over everything else.
    const QObjectList children = overlay->children();
    // children() holds every QObject child, not just widgets, in order of creation unless
    // something is raised or lowered. Any child added after the prompts, even a timer, would shift
    // these positions.
    EXPECT_EQ(children.at(children.size() - 2), part(*overlay, "lineUpPrompt"));
    EXPECT_EQ(children.last(), part(*overlay, "authPrompt"));
}

TEST_F(StatusWidgetTest, CapacityButtonComesFromTheViewerLimitAtConstruction)
{
    const QString limited = QStringLiteral(
        "QPushButton{border-image: url(:/theme/game/authversion_background.png);color: white;}"
        "QPushButton:hover{border-image: url(:/theme/game/authversion_background.png);}"
        "QPushButton:pressed{border-image: url(:/theme/game/authversion_background.png);}");
    const QString unlimited = QStringLiteral(
        "QPushButton{border-image: url(:/theme/game/final_version_background.png);color: white;}"
        "QPushButton:hover{border-image: url(:/theme/game/final_version_background.png);}"
        "QPushButton:pressed{border-image: url(:/theme/game/final_version_background.png);}");
    // The unlimited button is 60 pixels wider, 145 instead of 85, and so ends at 210, covering the
    // place of the 60-pixel upgrade button that is not offered then. A limit of 0 reads as 0 here,
    // although the capacity prompt words it as 10.
    const struct
    {
        const char *name;
        int32_t limit;
        QRect geometry;
        QString text;
        // A reference is enough because both style sheets are declared before the table and
        // outlive it.
        const QString &styleSheet;
        bool upgradeOffered;
    } cases[] = {
        {"unknown limit", 0, {65, 120, 85, 24}, QStringLiteral("0人版"), limited, true},
        {"fifty", 50, {65, 120, 85, 24}, QStringLiteral("50人版"), limited, true},
        {"largest limited", 99999, {65, 120, 85, 24}, QStringLiteral("99999人版"), limited, true},
        {"smallest unlimited",
         100000,
         {65, 120, 145, 24},
         QStringLiteral("最终版，人数无上限"),
         unlimited,
         false},
        {"largest unlimited",
         2147483647,
         {65, 120, 145, 24},
         QStringLiteral("最终版，人数无上限"),
         unlimited,
         false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto overlay = makeOverlay(c.limit);
        // Read once: a later limit changes neither the button nor whether an upgrade is offered.
        room.data().m_maxViewerCount = c.limit > 99999 ? 10 : 500000;
        // Status 103 is the one that brings up the capacity button, and with it the upgrade button
        // where an upgrade is offered.
        overlay->setStatus(103);

        auto *button = part<QPushButton>(*overlay, "capacityButton");
        EXPECT_STREQ(button->metaObject()->className(), "EduCustomButton");
        EXPECT_EQ(button->geometry(), c.geometry);
        EXPECT_EQ(button->text(), c.text);
        EXPECT_EQ(button->styleSheet(), c.styleSheet);
        EXPECT_TRUE(button->isVisibleTo(overlay.get()));
        EXPECT_EQ(part(*overlay, "upgradeButton")->isVisibleTo(overlay.get()), c.upgradeOffered);
    }
}

TEST_F(StatusWidgetTest, EachStatusCodeShowsAndEmitsWhatItMeans)
{
    const QStringList opening {"statusPicture", "textRow", "statusText"};
    const QStringList textOnly {"textRow", "statusText"};
    // The text row stays visible while the text inside it is hidden. A limit of 100000 gives the
    // same list without the upgrade button.
    const QStringList startCamera {"textRow", "startCameraPicture", "startCameraLink", "upgradeButton",
                                   "capacityButton"};
    const QString open = QStringLiteral("sigOpenVideoStatus(true)");
    const QString failed = QStringLiteral("sigOpenVideoStatus(false)");
    const QString close = QStringLiteral("sigClose()");

    // In these cases game type 2 adds sigClose() after sigOpenVideoStatus(false) for 101, 102,
    // 103, 203 and 400, but not after an opening such as 201. The other codes listed emit nothing.
    const struct
    {
        const char *name;
        // Parts carry over from one code to the next, so some results depend on what came before:
        // 204 or 402 after 103 sets its text but leaves the label hidden, while 402 after 103 also
        // leaves the start-camera parts up.
        std::vector<int> before; // codes set first; their signals are not counted
        int code;
        int32_t gameType;
        int32_t viewerLimit;
        QStringList signalsEmitted;
        QStringList visible;
        // The text is what the label holds, shown or not. After 201 and then 103 it is still the
        // opening text, though the label is hidden.
        QString text;
        bool loadingRuns;
    } cases[] = {
        {"100 camera opened", {}, 100, 1, 50, {open}, opening, kOpeningText, false},
        {"200 publish starting", {}, 200, 1, 50, {open}, opening, kOpeningText, false},
        {"201 publishing, game type 2 closes nothing", {}, 201, 2, 50, {open}, opening, kOpeningText, false},
        {"101", {}, 101, 1, 50, {failed}, textOnly, QString(), false},
        {"101 game type 2", {}, 101, 2, 50, {failed, close}, textOnly, QString(), false},
        {"102", {}, 102, 1, 50, {failed}, textOnly, QString(), false},
        {"102 game type 2", {}, 102, 2, 50, {failed, close}, textOnly, QString(), false},
        {"103 limited capacity", {}, 103, 1, 50, {failed}, startCamera, QString(), false},
        {"103 unlimited capacity",
         {},
         103,
         1,
         100000,
         {failed},
         {"textRow", "startCameraPicture", "startCameraLink", "capacityButton"},
         QString(),
         false},
        {"103 game type 2", {}, 103, 2, 50, {failed, close}, startCamera, QString(), false},
        {"103 hides what 201 showed", {201}, 103, 1, 50, {failed}, startCamera, kOpeningText, false},
        {"202", {}, 202, 1, 50, {failed}, textOnly, QString(), false},
        {"203 game type 2", {}, 203, 2, 50, {failed, close}, textOnly, QString(), false},
        {"204 after 201", {201}, 204, 1, 50, {}, opening, kClosingText, false},
        {"204 after 103 keeps the text hidden",
         {103},
         204,
         1,
         50,
         {},
         {"statusPicture", "textRow"},
         kClosingText,
         false},
        {"300 changes nothing shown", {201}, 300, 1, 50, {}, opening, kOpeningText, false},
        {"400", {402}, 400, 1, 50, {failed}, textOnly, kLoadingText, false},
        {"400 game type 2", {}, 400, 2, 50, {failed, close}, textOnly, QString(), false},
        {"402 loading", {}, 402, 2, 50, {}, {"loadingBar", "textRow", "statusText"}, kLoadingText, true},
        {"402 after 103 keeps the text hidden",
         {103},
         402,
         1,
         50,
         {},
         {"loadingBar", "textRow", "startCameraPicture", "startCameraLink", "upgradeButton",
          "capacityButton"},
         kLoadingText,
         true},
        {"201 after 402 stops the loading", {402}, 201, 1, 50, {open}, opening, kOpeningText, false},
        {"unlisted code after 402 stops the loading", {402}, 999, 2, 50, {}, textOnly, kLoadingText, false},
        {"unlisted code", {}, 999, 2, 50, {}, textOnly, QString(), false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto overlay = makeOverlay(c.viewerLimit);
        // The game type is set on the finished overlay but before any code, so the codes in before
        // run under it as well.
        room.data().m_gameType = c.gameType;
        for (int code : c.before)
            overlay->setStatus(code);
        // Leaves the signals of the code under test alone in the list, without those of the
        // preparing codes or of earlier cases.
        events.clear();

        overlay->setStatus(c.code);

        // The code is recorded even when it is unlisted, such as 999, or changes nothing shown,
        // such as 300.
        EXPECT_EQ(overlay->currentStatus(), c.code);
        // The whole list is compared, so the order counts: the failed opening is reported before
        // the close.
        EXPECT_EQ(events, c.signalsEmitted);
        EXPECT_EQ(visibleParts(*overlay), c.visible);
        EXPECT_EQ(statusText(*overlay), c.text);
        EXPECT_EQ(loading(*overlay), c.loadingRuns);
        // The picture is compared only where the status shows it.
        if (c.visible.contains("statusPicture")) {
            EXPECT_EQ(part<QLabel>(*overlay, "statusPicture")->pixmap().toImage(),
                      picture("openning_state.png"));
        }

        // Re-centred on (119, 109), the centre of the 240 x 220 overlay: pictures 20 above it, the
        // text row 60 below it, at its natural size.
        EXPECT_EQ(part(*overlay, "statusPicture")->geometry(), QRect(75, 42, 89, 95));
        EXPECT_EQ(part(*overlay, "loadingBar")->geometry(), QRect(69, 87, 102, 6));
        const QWidget *row = part(*overlay, "textRow");
        // The centre is 109 + 60 = 169. With a height of 20 the row spans 160 to 179, whose
        // middle, 169.5, is rounded down.
        EXPECT_EQ(row->geometry().center(), QPoint(119, 169));
        EXPECT_EQ(row->geometry().top(), 160);
        EXPECT_EQ(row->size(), QSize(row->sizeHint().width(), 20));
        const QWidget *text = part(*overlay, "statusText");
        if (text->isVisibleTo(overlay.get())) {
            // The label takes exactly its natural width, so a new text is neither cut off nor left
            // with the width of the one before.
            EXPECT_EQ(text->width(), text->sizeHint().width());
        }
    }
}

TEST_F(StatusWidgetTest, ResizingRecentres)
{
    auto overlay = makeOverlay();
    overlay->setStatus(402);
    overlay->resize(400, 300);
    // A shown window may get its new size from the window system only later, so the size is waited
    // for before any place is checked.
    ASSERT_TRUE(QTest::qWaitFor([&] { return overlay->size() == QSize(400, 300); }, 5000));
    // Centre (199, 149).
    EXPECT_EQ(part(*overlay, "loadingBar")->geometry().center(), QPoint(199, 129));
    // The picture is hidden at 402 and still has to move, to 149 - 20 = 129, so that it is in
    // place when a later status shows it.
    EXPECT_EQ(part(*overlay, "statusPicture")->geometry().center(), QPoint(199, 129));
    EXPECT_EQ(part(*overlay, "textRow")->geometry().center(), QPoint(199, 209));
}

TEST_F(StatusWidgetTest, RetryShowsTheOpeningAndStartsTheCameraASecondLater)
{
    // Created before the overlay so that the capture is in place for everything it logs; the test
    // then expects the retry line and no other.
    CapturedLog log;
    auto overlay = makeOverlay();
    overlay->setStatus(103);
    // Drops the sigOpenVideoStatus(false) that 103 has just emitted.
    events.clear();
    QSignalSpy startUp(overlay.get(), &LcStatusWidget::sigStartUpCamera);

    // Status 103 does not show the retry link, so its signal is emitted directly instead of
    // clicking the label.
    Q_EMIT part<EduQLabel>(*overlay, "retryLink")->clicked();

    EXPECT_EQ(log.lines(), QStringList({"INFO: Retry start up camera"}));
    // The status is already 200 when the emission returns. The opening shows at once, and only the
    // start of the camera waits for the timer.
    EXPECT_EQ(overlay->currentStatus(), 200);
    EXPECT_EQ(statusText(*overlay), kOpeningText);
    EXPECT_EQ(events, QStringList({"sigOpenVideoStatus(true)"}));
    // The wait ends as soon as the signal arrives; 5000 ms is the upper bound, not the expected
    // delay.
    ASSERT_TRUE(startUp.wait(5000));
    EXPECT_EQ(events, QStringList({"sigOpenVideoStatus(true)", "sigStartUpCamera()"}));
}

TEST_F(StatusWidgetTest, RetryTimerGoesWithTheOverlay)
{
    auto overlay = makeOverlay();
    Q_EMIT part<EduQLabel>(*overlay, "retryLink")->clicked();
    // Deletes the overlay while the retry timer is still pending.
    overlay.reset();

    // Past the second the retry waits; a timer left behind would run on the deleted overlay.
    QTimer later;
    later.setSingleShot(true);
    QSignalSpy passed(&later, &QTimer::timeout);
    // 1200 ms leaves 200 ms beyond the one-second delay. The event loop has to run during that
    // time, because timers fire only from it.
    later.start(1200);
    ASSERT_TRUE(passed.wait(5000));
    EXPECT_EQ(events, QStringList({"sigOpenVideoStatus(true)"}));
}

TEST_F(StatusWidgetTest, LinksAndUpgradeButtonAct)
{
    auto overlay = makeOverlay();
    // Brings up the start-camera link and, with the limit of 50, the upgrade button, so that both
    // can take real clicks.
    overlay->setStatus(103);
    events.clear();

    QTest::mouseClick(part(*overlay, "startCameraLink"), Qt::LeftButton, Qt::NoModifier, QPoint(30, 20));
    EXPECT_EQ(events, QStringList({"sigStartUpCamera()"}));

    // The close link is not shown at 103, so its signal is emitted directly.
    Q_EMIT part<EduQLabel>(*overlay, "closeLink")->clicked();
    EXPECT_EQ(events, QStringList({"sigStartUpCamera()", "sigClose()"}));

    // Forgets whatever was sent earlier, so that the comparison below sees the command of this
    // click alone.
    room.host.clearSends();
    QTest::mouseClick(part(*overlay, "upgradeButton"), Qt::LeftButton, Qt::NoModifier, QPoint(30, 12));
    // The command is compared as text, so the order of the keys and the spacing count as well as
    // the values.
    EXPECT_EQ(room.sentCommands(),
              std::vector<std::string>({R"({"cmd":"app.videoUpgrade","data":{"promptFlag":0}})"}));
    // Clicks on the disabled capacity button do nothing.
    QTest::mouseClick(part(*overlay, "capacityButton"), Qt::LeftButton, Qt::NoModifier, QPoint(10, 12));
    // The one accepted send is the upgrade command from before, so the click on the capacity
    // button has added none.
    EXPECT_EQ(room.host.acceptedBytes().size(), 1u);
    EXPECT_EQ(events.size(), 2);
}

TEST_F(StatusWidgetTest, PointingAtTheTextShowsTheLineUpPromptOnlyAtStatus400)
{
    auto overlay = makeOverlay(30);
    auto *prompt = part(*overlay, "lineUpPrompt");
    auto *text = part<EduQLabel>(*overlay, "statusText");
    const QPoint away(5, 5);
    // The signal comes on leaving as well as on entering, so each visit of the pointer adds two:
    // the counts run 1 in, 2 out, then 3 and 4 for the second visit.
    QSignalSpy pointer(text, &EduQLabel::sigMouseIn);

    // 402 gives the text something to point at; pointing shows no prompt yet.
    overlay->setStatus(402);
    enter(*overlay, away);
    pointAt(*overlay, text, text->rect().center());
    ASSERT_TRUE(QTest::qWaitFor([&] { return pointer.count() == 1; }, 5000));
    EXPECT_FALSE(prompt->isVisible());
    pointAt(*overlay, overlay.get(), away);
    ASSERT_TRUE(QTest::qWaitFor([&] { return pointer.count() == 2; }, 5000));

    // 400 sets no text of its own, so the loading text from 402 stays and gives the pointer
    // something to hit. On a new overlay the label would be empty.
    overlay->setStatus(400);
    room.data().m_maxViewerCount = 45; // read afresh each time the prompt opens
    // The top line of the text lies under the prompt once it is shown.
    pointAt(*overlay, text, QPoint(text->width() / 2, 2));
    ASSERT_TRUE(QTest::qWaitFor([&] { return prompt->isVisible(); }, 5000));
    const QRect row = part(*overlay, "textRow")->geometry();
    EXPECT_EQ(prompt->size(), QSize(256, 89));
    EXPECT_EQ(prompt->geometry().center(), row.center() + QPoint(0, -45));
    // The text's geometry is relative to the row and has to be shifted by the row's corner to
    // compare it with the prompt. Without an overlap the step that follows would prove nothing,
    // hence the ASSERT.
    ASSERT_TRUE(prompt->geometry().intersects(text->geometry().translated(row.topLeft())));
    EXPECT_TRUE(prompt->findChild<QLabel *>(QStringLiteral("firstLine"))
                    ->text()
                    .contains(QStringLiteral("<b>45</b>")));
    // The prompt over the pointer does not take it from the text, so it stays open.
    pointAt(*overlay, text, QPoint(text->width() / 2 + 1, 2));
    QCoreApplication::processEvents();
    EXPECT_TRUE(prompt->isVisible());
    // Still 3: an exit and a new entry caused by the prompt opening under the pointer would have
    // raised the count, even if the prompt were visible again by now.
    EXPECT_EQ(pointer.count(), 3);

    pointAt(*overlay, overlay.get(), away);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !prompt->isVisible(); }, 5000));
    EXPECT_EQ(pointer.count(), 4);
}

// A pointer resting on the text while the status under it changes: the prompt opens and closes
// with the status, without waiting for the pointer to leave and come back.
TEST_F(StatusWidgetTest, TheLineUpPromptFollowsTheStatusUnderARestingPointer)
{
    auto overlay = makeOverlay(30);
    auto *prompt = part(*overlay, "lineUpPrompt");
    auto *text = part<EduQLabel>(*overlay, "statusText");
    overlay->setStatus(402);
    enter(*overlay, QPoint(5, 5));
    pointAt(*overlay, text, text->rect().center());
    // The entry has to have arrived before the steps begin, or the first change to 400 would find
    // no pointer on the text.
    ASSERT_TRUE(QTest::qWaitFor([&] { return text->underMouse(); }, 5000));
    EXPECT_FALSE(prompt->isVisible());

    // 400 comes twice, so the prompt has to open again after a close, and it is closed once by 402
    // and once by 201.
    const struct
    {
        int status;
        bool open;
    } steps[] = {{400, true}, {402, false}, {400, true}, {201, false}};
    for (const auto &step : steps) {
        SCOPED_TRACE(step.status);
        overlay->setStatus(step.status);
        // There is no wait here: the prompt has to open or close within setStatus() itself.
        EXPECT_EQ(prompt->isVisible(), step.open);
    }
}

TEST_F(StatusWidgetTest, PointingAtTheCapacityButtonShowsTheCapacityPrompt)
{
    const QString deposit500 = QStringLiteral(
        "<span style='font:12px Microsoft SongTi,sans-serif;color:#777777'><b>500</b></span>");
    // The deposits -1 and -2 both keep the deposit line away, and the last case pairs an unlimited
    // capacity with one of them.
    const struct
    {
        const char *name;
        int32_t limit;
        int32_t deposit;
        const char *capacityHas;
        bool depositShown;
    } cases[] = {
        {"limited, deposit on record", 50, 500, "<b>50</b>", true},
        {"limited, deposit not known", 50, -1, "<b>50</b>", false},
        {"unlimited, deposit in error", 100000, -2, "您直播视频观众数无上限", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto overlay = makeOverlay(c.limit);
        // Set after the overlay is built and before the pointer reaches the button, so the prompt
        // has to take the deposit from the room later than construction.
        room.data().m_deposit = c.deposit;
        overlay->setStatus(103);
        auto *prompt = part(*overlay, "authPrompt");
        auto *button = part<EduCustomButton>(*overlay, "capacityButton");
        QSignalSpy pointer(button, &EduCustomButton::sigMouseIn);

        enter(*overlay, QPoint(5, 5));
        // The top of the button lies under the prompt once it is shown.
        pointAt(*overlay, button, QPoint(20, 2));
        ASSERT_TRUE(QTest::qWaitFor([&] { return prompt->isVisible(); }, 5000));
        // The place is the same for both button widths, 85 and 145, so it does not follow the
        // centre of the button.
        EXPECT_EQ(prompt->geometry(), QRect(5, 15, 216, 112));
        EXPECT_TRUE(prompt->findChild<QLabel *>(QStringLiteral("capacityLine"))
                        ->text()
                        .contains(QString::fromUtf8(c.capacityHas)));
        auto *deposit = prompt->findChild<QLabel *>(QStringLiteral("depositLine"));
        // Asked relative to the prompt, so the answer is about the line itself and not about
        // whether the prompt is open.
        EXPECT_EQ(deposit->isVisibleTo(prompt), c.depositShown);
        if (c.depositShown) {
            EXPECT_TRUE(deposit->text().endsWith(deposit500));
        }

        pointAt(*overlay, button, QPoint(21, 2));
        QCoreApplication::processEvents();
        EXPECT_TRUE(prompt->isVisible());
        // The one signal is the entry. It comes although the button is disabled, and the prompt
        // opening over the pointer has not caused an exit.
        EXPECT_EQ(pointer.count(), 1);

        // This point lies below the prompt, which ends at y = 126, and to the left of the button,
        // so the pointer is over neither of them.
        pointAt(*overlay, overlay.get(), QPoint(5, 200));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !prompt->isVisible(); }, 5000));
    }
}

} // namespace
