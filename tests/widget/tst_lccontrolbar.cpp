// LcControlBar in a live room: its look, the width that follows the count, and the
// subscription flow driven by real clicks and by the room data model's reports.
#include "widget/lccontrolbar.h"

#include <QCheckBox>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QLayout>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "widget/eduqlabel.h"
#include "widgetroom.h"

namespace {

// A white frame with the bar in it, shown, away from where other suites put their windows.
class ControlBarTest : public ::testing::Test
{
protected:
    // The bar is built before the frame is shown, so a test can tell that it stays hidden by
    // itself rather than because its parent is hidden. The two children are looked up by object
    // name, and a renamed child ends the setup here instead of crashing a test on a null pointer.
    void SetUp() override
    {
        m_frame = std::make_unique<QWidget>();
        m_frame->setGeometry(1000, 600, 240, 60);
        m_frame->setAutoFillBackground(true);
        QPalette white = m_frame->palette();
        white.setColor(QPalette::Window, Qt::white);
        m_frame->setPalette(white);
        // The frame owns the bar through the parent link, so the raw pointers to the bar, box and
        // label stay valid as long as m_frame does.
        m_bar = new LcControlBar(m_frame.get());
        m_frame->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_frame.get()));
        m_box = m_bar->findChild<QCheckBox *>(QStringLiteral("subscribeCheckBox"));
        m_label = m_bar->findChild<EduQLabel *>(QStringLiteral("subscribeLabel"));
        ASSERT_TRUE(m_box && m_label);
    }

    // A failed wait returns from this helper alone; the calling test goes on and fails at its own
    // checks.
    void showBar()
    {
        m_bar->show();
        ASSERT_TRUE(QTest::qWaitFor([&] { return m_bar->isVisible(); }, 5000));
    }

    // What sigSubscribe carried, in order.
    static QList<bool> values(const QSignalSpy &spy)
    {
        QList<bool> list;
        for (const QList<QVariant> &arguments : spy)
            list << arguments.at(0).toBool();
        return list;
    }

    // The fraction is cut off rather than rounded, because the tests compare this number for
    // equality with the label's width. The font and text are read at the time of the call, so call
    // it after the text has changed.
    static int textWidth(const QLabel *label)
    {
        return static_cast<int>(QFontMetricsF(label->font()).size(Qt::TextSingleLine, label->text()).width());
    }

    // Declared before the frame, so it is destroyed after it: the bar can still reach the room's
    // data model while it is being torn down.
    WidgetRoom room;
    std::unique_ptr<QWidget> m_frame;
    LcControlBar *m_bar = nullptr;
    QCheckBox *m_box = nullptr;
    EduQLabel *m_label = nullptr;
};

TEST_F(ControlBarTest, StartsHiddenWithACountOfZeroAndItsLook)
{
    EXPECT_STREQ(m_bar->metaObject()->className(), "LcControlBar");
    // Hidden although its frame is shown: the frame decides when the bar appears.
    EXPECT_FALSE(m_bar->isVisible());
    EXPECT_EQ(m_label->text(), QStringLiteral("订阅主播(0)"));
    EXPECT_TRUE(m_label->isVisibleTo(m_bar));
    EXPECT_TRUE(m_box->isVisibleTo(m_bar));
    EXPECT_FALSE(m_box->isChecked());

    EXPECT_EQ(m_label->font().family(), QStringLiteral("SimSun"));
    EXPECT_EQ(m_label->font().pointSize(), 9);
    // The family stands for an installed CJK one.
    EXPECT_EQ(QFontInfo(m_label->font()).family(), QStringLiteral("Noto Serif CJK SC"));
    EXPECT_EQ(m_label->cursor().shape(), Qt::PointingHandCursor);
    EXPECT_EQ(m_label->palette().color(QPalette::WindowText), QColor(0x99, 0x99, 0x99, 255));
    EXPECT_EQ(m_label->styleSheet(),
              QStringLiteral("QLabel{background-color: transparent;}QLabel:hover{color: white;}"
                             "QLabel:pressed{color: white;}"));
    EXPECT_EQ(m_box->minimumSize(), QSize(20, 20));
    EXPECT_EQ(m_box->maximumSize(), QSize(20, 20));
    EXPECT_EQ(m_box->palette().color(QPalette::Window).alpha(), 0);
    EXPECT_EQ(m_box->styleSheet(),
              QStringLiteral("QCheckBox:hover{color: white;}QCheckBox:pressed{color: white;}"));

    auto *layout = qobject_cast<QHBoxLayout *>(m_bar->layout());
    ASSERT_NE(layout, nullptr);
    EXPECT_EQ(layout->contentsMargins(), QMargins(2, 2, 2, 2));
    EXPECT_EQ(layout->spacing(), 2);
    ASSERT_EQ(layout->count(), 2);
    EXPECT_EQ(layout->itemAt(0)->widget(), m_box);
    EXPECT_EQ(layout->itemAt(1)->widget(), m_label);

    // Black at half opacity over the frame's white, where neither box nor label paints.
    showBar();
    const QImage shot = m_frame->grab().toImage();
    // The bar's top-left pixel lies inside the layout's margin of 2, so neither child covers it.
    // Half-opaque black over white gives 255 / 2, about 127, and the tolerance of 2 takes in the
    // rounding of the blend.
    const QColor under = shot.pixelColor(m_bar->mapTo(m_frame.get(), QPoint(0, 0)));
    EXPECT_NEAR(under.red(), 127, 2);
    EXPECT_NEAR(under.green(), 127, 2);
    EXPECT_NEAR(under.blue(), 127, 2);
    // The box itself shows: its indicator is drawn light on the dark ground, and a check mark
    // darkens its middle once subscribed.
    const QPoint middle = m_box->mapTo(m_frame.get(), m_box->rect().center());
    // Grabs the frame anew at each call, so the same point can be compared before and after the
    // box is checked.
    const auto indicatorLightness = [&] {
        return m_frame->grab().toImage().pixelColor(middle).lightness();
    };
    EXPECT_GT(indicatorLightness(), 200);
    m_box->setChecked(true);
    EXPECT_LT(indicatorLightness(), 150);
}

TEST_F(ControlBarTest, WidthFollowsTheCountOnOneLine)
{
    // The order matters: the long count comes between two short ones, so the last case proves that
    // the bar also shrinks again.
    const struct
    {
        const char *name;
        int count;
        QString text;
    } cases[] = {
        {"zero", 0, QStringLiteral("订阅主播(0)")},
        {"five digits", 12345, QStringLiteral("订阅主播(12345)")},
        {"back to one digit", 3, QStringLiteral("订阅主播(3)")},
    };
    showBar();
    // The count of zero is reported explicitly so that the reference width comes from the same
    // path as the measured ones.
    m_bar->onChangeSubscribe(0);
    const int zeroWidth = m_bar->width();
    const qreal digit = QFontMetricsF(m_label->font()).horizontalAdvance(QStringLiteral("0"));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        m_bar->onChangeSubscribe(c.count);
        EXPECT_EQ(m_label->text(), c.text);
        EXPECT_EQ(m_label->width(), textWidth(m_label));
        // 20 is the fixed width of the check box and 5 a constant allowance, so the label's width
        // is the one part that varies with the count.
        EXPECT_EQ(m_bar->width(), 20 + m_label->width() + 5);
        // Equal limits mean the width is fixed, so a surrounding layout cannot stretch or squeeze
        // the bar.
        EXPECT_EQ(m_bar->minimumWidth(), m_bar->maximumWidth());
        // Tabular digits: each extra character widens the bar by about one digit.
        const qsizetype extra = c.text.size() - QStringLiteral("订阅主播(0)").size();
        // For 12345 the text has 11 characters against 7, so extra is 4 and the bar should grow by
        // four digit widths. The tolerance is then 5 pixels, one for each added character and one
        // more for cutting fractions.
        EXPECT_NEAR(m_bar->width() - zeroWidth, extra * digit, 1.0 + extra);
    }
}

TEST_F(ControlBarTest, LineBreaksInTheLabelAreDropped)
{
    // The text is set on the label directly, past onChangeSubscribe, so adjustWidth has to strip
    // both kinds of break itself and write the text back before it measures. A break left in would
    // make the width differ from that of the single line.
    m_label->setText(QStringLiteral("订阅\n主播\r\n(8)\r"));
    m_bar->adjustWidth();
    EXPECT_EQ(m_label->text(), QStringLiteral("订阅主播(8)"));
    EXPECT_EQ(m_label->width(), textWidth(m_label));
    EXPECT_EQ(m_bar->width(), 20 + m_label->width() + 5);
}

TEST_F(ControlBarTest, ClicksToggleTheBoxAndReportTheChoice)
{
    // A click on the label changes the box, which reports the new state, and then the label's
    // click reports that state again. Hence one label click gives two equal values, while a click
    // on the box gives one.
    const struct
    {
        const char *name;
        QList<const char *> clicks;
        bool checked;
        QList<bool> reported;
    } cases[] = {
        {"check box", {"box"}, true, {true}},
        {"check box twice", {"box", "box"}, false, {true, false}},
        {"label: once from the box, once from the click", {"label"}, true, {true, true}},
        {"label twice", {"label", "label"}, false, {true, true, false, false}},
        {"box, then label", {"box", "label"}, false, {true, false, false}},
    };
    showBar();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The reset comes before the spy is created; otherwise unchecking a box left checked by
        // the previous case would be recorded as a report.
        m_box->setChecked(false);
        QSignalSpy subscribe(m_bar, &LcControlBar::sigSubscribe);
        for (const char *target : c.clicks) {
            // The cast gives both branches a common type, since a check box and a label pointer do
            // not convert to each other.
            QWidget *w = qstrcmp(target, "box") == 0 ? static_cast<QWidget *>(m_box) : m_label;
            QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, w->rect().center());
        }
        EXPECT_EQ(m_box->isChecked(), c.checked);
        EXPECT_EQ(values(subscribe), c.reported);
    }
}

TEST_F(ControlBarTest, RoomReportsCheckButNeverUncheck)
{
    // A non-zero state checks the box, and a zero state leaves it as it is. The count goes into
    // the label in either case, even when the state is zero.
    const struct
    {
        const char *name;
        bool checkedBefore;
        int state;
        int count;
        bool checkedAfter;
        QList<bool> reported;
    } cases[] = {
        {"subscribed while unchecked", false, 1, 12, true, {true}},
        {"any non-zero state counts", false, -1, 3, true, {true}},
        {"subscribed while checked", true, 1, 13, true, {}},
        {"not subscribed while unchecked", false, 0, 0, false, {}},
        {"not subscribed after the user subscribed", true, 0, 12345, true, {}},
    };
    showBar();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Done before the spy exists, so the preparation does not count as a report.
        m_box->setChecked(c.checkedBefore);
        QSignalSpy subscribe(m_bar, &LcControlBar::sigSubscribe);

        Q_EMIT room.data().sigSubscribeState(c.state, c.count);

        EXPECT_EQ(m_box->isChecked(), c.checkedAfter);
        // A room report that flips the box goes out through sigSubscribe just as a click does; one
        // that finds the box already checked is silent.
        EXPECT_EQ(values(subscribe), c.reported);
        EXPECT_EQ(m_label->text(), QStringLiteral("订阅主播(%1)").arg(c.count));
        EXPECT_EQ(m_bar->width(), 20 + textWidth(m_label) + 5);
    }
}

TEST_F(ControlBarTest, UserSubscribesThenTheRoomReportsTheCount)
{
    showBar();
    QSignalSpy subscribe(m_bar, &LcControlBar::sigSubscribe);
    // The click already checks the box, so the report of state 1 changes nothing and the later
    // state 0 does not uncheck it. One value is therefore expected from three events, while the
    // label shows the count of the last report.
    QTest::mouseClick(m_box, Qt::LeftButton, Qt::NoModifier, m_box->rect().center());
    Q_EMIT room.data().sigSubscribeState(1, 1);
    Q_EMIT room.data().sigSubscribeState(0, 2);
    EXPECT_TRUE(m_box->isChecked());
    EXPECT_EQ(values(subscribe), QList<bool>({true}));
    EXPECT_EQ(m_label->text(), QStringLiteral("订阅主播(2)"));
}

} // namespace
