// EduQLabel and EduCustomButton: clicks, the pressed record, pointer entry and exit, and
// their meta-object information.
#include "widget/educustombutton.h"
#include "widget/eduqlabel.h"

#include <QMetaProperty>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

#include <memory>

namespace {

class EduWidgetsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_window = std::make_unique<QWidget>();
        // Away from where other tests put their windows; the pointer moves below are Qt's own
        // and do not depend on the real pointer, which others may move.
        m_window->setGeometry(900, 700, 300, 200);
        m_label = new EduQLabel(m_window.get());
        m_label->setGeometry(50, 50, 100, 40);
        m_button = new EduCustomButton(m_window.get());
        m_button->setGeometry(170, 50, 100, 40);
        m_window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window.get()));
    }

    // Brings Qt's pointer into the window at point, as the window system does when the pointer
    // comes in. Qt tells a window's widgets of entries only once it knows the pointer is in that
    // window, and it drops a move to where its pointer is already: a move alone, to the point
    // where an earlier test left the pointer, would enter nothing.
    void enter(QPoint point)
    {
        QWindow *window = m_window->windowHandle();
        QEnterEvent entry(point, point, window->mapToGlobal(point));
        QCoreApplication::sendEvent(window, &entry);
        QTest::mouseMove(window, point);
    }

    // A press with the given buttons held, as a window system delivers it.
    static void press(QWidget *widget, Qt::MouseButton button, Qt::MouseButtons held, QPoint at)
    {
        QMouseEvent event(QEvent::MouseButtonPress, at, widget->mapToGlobal(at), button, held,
                          Qt::NoModifier);
        QCoreApplication::sendEvent(widget, &event);
    }
    static void release(QWidget *widget, Qt::MouseButton button, Qt::MouseButtons held, QPoint at)
    {
        QMouseEvent event(QEvent::MouseButtonRelease, at, widget->mapToGlobal(at), button, held,
                          Qt::NoModifier);
        QCoreApplication::sendEvent(widget, &event);
    }

    std::unique_ptr<QWidget> m_window;
    EduQLabel *m_label = nullptr;
    EduCustomButton *m_button = nullptr;
};

TEST_F(EduWidgetsTest, LabelClickedOnReleaseOfAnyButton)
{
    const struct
    {
        const char *name;
        Qt::MouseButton button;
    } cases[] = {
        {"left", Qt::LeftButton},
        {"right", Qt::RightButton},
        {"middle", Qt::MiddleButton},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QSignalSpy clicked(m_label, &EduQLabel::clicked);
        QTest::mouseClick(m_label, c.button, Qt::NoModifier, QPoint(10, 10));
        EXPECT_EQ(clicked.count(), 1);
        EXPECT_FALSE(m_label->isPressed());
    }
}

TEST_F(EduWidgetsTest, LabelPressedRecordsOnlyALeftPressAlone)
{
    const QPoint inside(10, 10);
    const struct
    {
        const char *name;
        Qt::MouseButton button;
        Qt::MouseButtons held;
        bool pressed;
    } cases[] = {
        {"leftAlone", Qt::LeftButton, Qt::LeftButton, true},
        {"right", Qt::RightButton, Qt::RightButton, false},
        {"leftWhileRightHeld", Qt::LeftButton, Qt::LeftButton | Qt::RightButton, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        press(m_label, c.button, c.held, inside);
        EXPECT_EQ(m_label->isPressed(), c.pressed);
        release(m_label, c.button, c.held & ~Qt::MouseButtons(c.button), inside);
        EXPECT_FALSE(m_label->isPressed());
    }
}

// The release reaches the label that saw the press wherever the pointer is by then.
TEST_F(EduWidgetsTest, LabelReleasedElsewhereIsNoClick)
{
    QSignalSpy clicked(m_label, &EduQLabel::clicked);
    const struct
    {
        const char *name;
        QPoint at;
        int clicks;
    } cases[] = {
        {"inside", QPoint(10, 10), 1}, {"lastPixel", QPoint(99, 39), 1}, {"rightOfIt", QPoint(100, 10), 0},
        {"below", QPoint(10, 40), 0},  {"aboveLeft", QPoint(-1, -1), 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        clicked.clear();
        press(m_label, Qt::LeftButton, Qt::LeftButton, QPoint(10, 10));
        release(m_label, Qt::LeftButton, Qt::NoButton, c.at);
        EXPECT_EQ(clicked.count(), c.clicks);
        EXPECT_FALSE(m_label->isPressed());
    }
}

// Pointer moved in from outside and out again; Qt works out the entries and exits.
TEST_F(EduWidgetsTest, PointerEntryAndExitSignalledOncePerWidget)
{
    QSignalSpy labelIn(m_label, &EduQLabel::sigMouseIn);
    QSignalSpy buttonIn(m_button, &EduCustomButton::sigMouseIn);
    const struct
    {
        const char *name;
        QWidget *widget;
        QSignalSpy *spy;
    } cases[] = {
        {"label", m_label, &labelIn},
        {"button", m_button, &buttonIn},
    };
    enter(QPoint(5, 5));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QWindow *window = m_window->windowHandle();
        QTest::mouseMove(window, QPoint(5, 5));
        c.spy->clear();
        QTest::mouseMove(window, c.widget->geometry().topLeft() + QPoint(20, 20));
        ASSERT_TRUE(QTest::qWaitFor([&] { return c.spy->count() == 1; }, 5000));
        QTest::mouseMove(window, c.widget->geometry().topLeft() + QPoint(30, 25));
        QTest::mouseMove(window, QPoint(5, 5));
        ASSERT_TRUE(QTest::qWaitFor([&] { return c.spy->count() == 2; }, 5000));
        EXPECT_EQ(c.spy->at(0).at(0).toBool(), true);
        EXPECT_EQ(c.spy->at(1).at(0).toBool(), false);
    }
    EXPECT_EQ(labelIn.count(), 2);
    EXPECT_EQ(buttonIn.count(), 2);
}

TEST_F(EduWidgetsTest, ButtonTracksTheMouse)
{
    EXPECT_TRUE(m_button->hasMouseTracking());
    EXPECT_EQ(m_button->parentWidget(), m_window.get());
}

TEST_F(EduWidgetsTest, AuxValueIsAReadOnlyStringProperty)
{
    const QMetaObject *meta = m_label->metaObject();
    const int index = meta->indexOfProperty("auxValue");
    ASSERT_GE(index, 0);
    const QMetaProperty property = meta->property(index);
    EXPECT_EQ(property.metaType(), QMetaType::fromType<QString>());
    EXPECT_TRUE(property.isReadable());
    EXPECT_FALSE(property.isWritable());
    EXPECT_TRUE(property.isDesignable());
    EXPECT_TRUE(property.isScriptable());
    EXPECT_TRUE(property.isStored());
    EXPECT_EQ(m_label->property("auxValue"), QVariant(QString()));
    EXPECT_FALSE(m_label->setProperty("auxValue", QStringLiteral("x")));
    EXPECT_EQ(m_label->auxValue(), QString());
}

TEST_F(EduWidgetsTest, MetaObjectsNameTheClasses)
{
    QObject *label = m_label;
    QObject *button = m_button;
    EXPECT_EQ(qobject_cast<EduQLabel *>(label), m_label);
    EXPECT_EQ(qobject_cast<EduCustomButton *>(button), m_button);
    EXPECT_EQ(qobject_cast<EduQLabel *>(button), nullptr);
    EXPECT_STREQ(label->metaObject()->className(), "EduQLabel");
    EXPECT_STREQ(button->metaObject()->className(), "EduCustomButton");
    EXPECT_GE(label->metaObject()->indexOfSignal("clicked()"), 0);
    EXPECT_GE(label->metaObject()->indexOfSignal("sigMouseIn(bool)"), 0);
    EXPECT_GE(button->metaObject()->indexOfSignal("sigMouseIn(bool)"), 0);
}

} // namespace
