// The two capacity panels on their own: backgrounds, sizes, the texts for each limit and
// deposit, and the order and spacing of their lines as the deposit comes and goes.
#include "widget/lcpromptwidgets.h"

#include <QLabel>
#include <QLayout>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "widgetroom.h"

namespace {

// The grey opening every text of the panels starts with.
QString grey(const QString &text)
{
    return QStringLiteral("<span style='font:12px Microsoft SongTi,sans-serif;color:#AAAAAA'>") + text
        + QStringLiteral("</span>");
}

// The two-argument arg() fills %1 and %2 in one pass, so a percent sign inside text would not be
// taken for another placeholder.
QString bold(const QString &colour, const QString &text)
{
    return QStringLiteral("<span style='font:12px Microsoft SongTi,sans-serif;color:%1'><b>%2</b></span>")
        .arg(colour, text);
}

QImage picture(const char *name)
{
    // Loading through QPixmap gives the picture the same pixel conversion as the brush texture it
    // is compared with, and QImage then compares the contents pixel by pixel.
    return QPixmap(QStringLiteral(":/theme/game/") + QLatin1String(name)).toImage();
}

// The object names of the widgets in the panel's layout, in order.
QStringList boxOrder(const QWidget &panel)
{
    // A panel without a layout gives an empty list, so a comparison with an expected order fails
    // cleanly instead of dereferencing null.
    QStringList names;
    if (!panel.layout())
        return names;
    for (int i = 0; i < panel.layout()->count(); ++i) {
        // widget() is null for a spacer item or a nested layout. Such an entry is listed as "?" so
        // that it still upsets the expected order.
        const QWidget *w = panel.layout()->itemAt(i)->widget();
        names << (w ? w->objectName() : QStringLiteral("?"));
    }
    return names;
}

// GoogleTest builds a new fixture, and so a new room, for each test. The panels are locals of the
// test bodies and are gone before the room is destroyed.
class PromptWidgetsTest : public ::testing::Test
{
protected:
    // A panel shown on its own, so that its layout places the lines as it would for the user.
    template<typename Panel> std::unique_ptr<Panel> makePanel(const char *background)
    {
        auto panel
            = std::make_unique<Panel>(nullptr, QStringLiteral(":/theme/game/") + QLatin1String(background));
        panel->move(1000, 400);
        return panel;
    }

    // The panel must already have a layout, since activate() is called on it directly. That call
    // places the lines at once instead of waiting for a posted layout request, so geometry can be
    // read straight after. The return type has to be void for ASSERT_TRUE to compile here.
    static void showAndSettle(QWidget *panel)
    {
        panel->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(panel));
        panel->layout()->activate();
    }

    // The search goes through all descendants, in or out of the layout, so a line taken out of the
    // box is still found while it remains a child of the panel. T defaults to QWidget for the
    // spacers, where only the geometry matters.
    template<typename T = QWidget> static T *child(const QWidget &panel, const char *name)
    {
        T *found = panel.findChild<T *>(QLatin1String(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }

    WidgetRoom room;
};

TEST_F(PromptWidgetsTest, LineUpPromptNamesTheLimitBetweenTheGreyTexts)
{
    auto panel = makePanel<LineUpPropmtWidget>("line_up_prompt.png");
    EXPECT_STREQ(panel->metaObject()->className(), "LineUpPropmtWidget");
    EXPECT_EQ(panel->minimumSize(), QSize(256, 89));
    EXPECT_EQ(panel->maximumSize(), QSize(256, 89));
    EXPECT_TRUE(panel->autoFillBackground());
    EXPECT_EQ(panel->palette().brush(QPalette::Window).texture().toImage(), picture("line_up_prompt.png"));
    // Built by the constructor, before any text.
    EXPECT_EQ(boxOrder(*panel), QStringList({"topSpacer", "firstLine", "secondLine", "bottomSpacer"}));

    // The layout exists from construction here, so the text can be set and the panel shown with no
    // further call.
    panel->setViewerLimit(30);
    showAndSettle(panel.get());

    auto *first = child<QLabel>(*panel, "firstLine");
    auto *second = child<QLabel>(*panel, "secondLine");
    // The number stands directly between the two grey texts with no spaces, unlike the capacity
    // line of the other panel, which has a space on either side.
    EXPECT_EQ(first->text(),
              grey(QStringLiteral("当前讲师仅能向")) + bold(QStringLiteral("#AAAAAA"), QStringLiteral("30"))
                  + grey(QStringLiteral("位学生直播视频")));
    EXPECT_EQ(second->text(), grey(QStringLiteral("您当前无法观看")));
    EXPECT_TRUE(first->isVisible());
    EXPECT_TRUE(second->isVisible());
    // The fixed heights are 1 + 20 + 20 + 5 = 46 pixels, well within the 89 of the panel.
    EXPECT_EQ(first->height(), 20);
    EXPECT_EQ(second->height(), 20);
    EXPECT_EQ(child(*panel, "topSpacer")->height(), 1);
    EXPECT_EQ(child(*panel, "bottomSpacer")->height(), 5);
    // The second line below the first, both inside the panel, the box centred across it.
    EXPECT_GT(second->y(), first->y());
    EXPECT_TRUE(panel->rect().contains(first->geometry()));
    EXPECT_TRUE(panel->rect().contains(second->geometry()));
    const QRect box = panel->layout()->geometry();
    // QRect::center() rounds down, 127 for a width of 256, so a box of odd width may sit one pixel
    // off.
    EXPECT_LE(qAbs(box.center().x() - panel->rect().center().x()), 1);
    // A label narrower than its size hint would cut the text off.
    EXPECT_GE(first->width(), first->sizeHint().width());

    // Filled afresh by each call.
    panel->setViewerLimit(99999);
    // The pointer taken before the second call still serves, which shows that the existing label
    // is refilled and not replaced.
    EXPECT_TRUE(first->text().contains(bold(QStringLiteral("#AAAAAA"), QStringLiteral("99999"))));
}

TEST_F(PromptWidgetsTest, CapacityLineForEachLimit)
{
    const auto limited = [](const char *count) {
        return grey(QStringLiteral("您可以向")) + QLatin1Char(' ')
            + bold(QStringLiteral("#777777"), QLatin1String(count)) + QLatin1Char(' ')
            + grey(QStringLiteral("名学生直播视频"));
    };
    // The cases sit on both sides of the switch: 99999 is still named as a number, while 100000
    // and the largest int32_t read as no upper limit. A limit of 0 is worded as 10.
    const struct
    {
        const char *name;
        int32_t limit;
        QString text;
    } cases[] = {
        {"not known reads 10", 0, limited("10")},
        {"one", 1, limited("1")},
        {"largest limited", 99999, limited("99999")},
        {"smallest unlimited", 100000, grey(QStringLiteral("您直播视频观众数无上限"))},
        {"largest unlimited", 2147483647, grey(QStringLiteral("您直播视频观众数无上限"))},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto panel = makePanel<AuthVersionPropmtWidget>("authverprompt_background.png");
        panel->setViewerLimit(c.limit);
        // A deposit of -1 keeps the deposit line away, and the call is also needed to install the
        // layout that showAndSettle() uses.
        panel->setDeposit(-1);
        showAndSettle(panel.get());
        auto *capacity = child<QLabel>(*panel, "capacityLine");
        EXPECT_EQ(capacity->text(), c.text);
        EXPECT_TRUE(capacity->isVisible());
        EXPECT_TRUE(panel->rect().contains(capacity->geometry()));
        EXPECT_GE(capacity->width(), capacity->sizeHint().width());
    }
}

TEST_F(PromptWidgetsTest, DepositLineComesAndGoesAboveTheCapacityLine)
{
    // The deposit line leaves the box altogether when it is not shown; merely hiding it would
    // leave four entries in the order.
    const QStringList withDeposit {"topSpacer", "depositLine", "capacityLine", "bottomSpacer"};
    const QStringList withoutDeposit {"topSpacer", "capacityLine", "bottomSpacer"};
    // Among the negative amounts here, -1 and -2 hide the line, but -3 is printed like any other
    // number. A test for "less than zero" in the panel would break the last case.
    const struct
    {
        const char *name;
        std::vector<int32_t> deposits; // set in order; the last one is checked
        bool shown;
        const char *amount;
    } cases[] = {
        {"not initialised", {-1}, false, nullptr},
        {"in error", {-2}, false, nullptr},
        {"zero", {0}, true, "0"},
        {"on record", {500}, true, "500"},
        {"arrives after none was known", {-1, 500}, true, "500"},
        {"changes", {500, 20000}, true, "20000"},
        {"goes into error", {500, -2}, false, nullptr},
        {"other negative amounts are shown", {-3}, true, "-3"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto panel = makePanel<AuthVersionPropmtWidget>("authverprompt_background.png");
        // Unlike the line-up panel, this one has no layout after construction.
        EXPECT_EQ(panel->layout(), nullptr);
        QLayout *installed = nullptr;
        panel->setViewerLimit(50);
        for (int32_t d : c.deposits) {
            panel->setDeposit(d);
            // Installed by the first call and kept after it.
            if (!installed)
                installed = panel->layout();
            EXPECT_EQ(panel->layout(), installed);
        }
        showAndSettle(panel.get());

        auto *deposit = child<QLabel>(*panel, "depositLine");
        auto *capacity = child<QLabel>(*panel, "capacityLine");
        EXPECT_EQ(boxOrder(*panel), c.shown ? withDeposit : withoutDeposit);
        EXPECT_EQ(deposit->isVisible(), c.shown);
        EXPECT_TRUE(capacity->isVisible());
        EXPECT_EQ(capacity->height(), 25);
        // Taller spacers make up for the absent line: 1 + 25 + 25 + 5 = 56 pixels with the
        // deposit, 20 + 25 + 20 = 65 without it.
        const int spacers = c.shown ? 1 : 20;
        EXPECT_EQ(child(*panel, "topSpacer")->height(), spacers);
        EXPECT_EQ(child(*panel, "bottomSpacer")->height(), c.shown ? 5 : 20);
        if (c.shown) {
            EXPECT_EQ(deposit->text(),
                      grey(QStringLiteral("个人直播保证金："))
                          + bold(QStringLiteral("#777777"), QLatin1String(c.amount)));
            EXPECT_EQ(deposit->height(), 25);
            // QRect::bottom() is the last row inside the rectangle, so lines that touch without
            // overlapping still pass the strict comparison.
            EXPECT_LT(deposit->geometry().bottom(), capacity->geometry().top());
            EXPECT_TRUE(panel->rect().contains(deposit->geometry()));
        }
        EXPECT_TRUE(panel->rect().contains(capacity->geometry()));
    }
}

TEST_F(PromptWidgetsTest, CapacityPromptLooksAsBuilt)
{
    // Neither setter is called, so everything checked here has to come from the constructor.
    auto panel = makePanel<AuthVersionPropmtWidget>("authverprompt_background.png");
    EXPECT_STREQ(panel->metaObject()->className(), "AuthVersionPropmtWidget");
    EXPECT_EQ(panel->minimumSize(), QSize(216, 112));
    EXPECT_EQ(panel->maximumSize(), QSize(216, 112));
    EXPECT_TRUE(panel->autoFillBackground());
    EXPECT_EQ(panel->palette().brush(QPalette::Window).texture().toImage(),
              picture("authverprompt_background.png"));
}

} // namespace
