// EduQEmbedWidget inside host windows of another X client: parenting, geometry, re-parenting,
// the close and minimise filter, and the host window going away first.
#include "platform/lcnativewindows.h"
#include "widget/eduqembedwidget.h"
#include "xtestsupport.h"

#include <QApplication>
#include <QCloseEvent>
#include <QPointer>
#include <QProcess>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Records what reaches the widget's native filter and what the filter decided.
class RecordingEmbedWidget : public EduQEmbedWidget
{
public:
    struct Seen
    {
        uint8_t code;
        xcb_atom_t type; // ClientMessage only
        uint32_t data0;
        bool visible; // what Qt said just before the filter ran
        bool dropped;
    };

    explicit RecordingEmbedWidget(WId host, QObject *owner = nullptr)
        : EduQEmbedWidget(host, owner)
    {
        // Closing the last window must not quit the test application.
        setAttribute(Qt::WA_QuitOnClose, false);
    }

    // A window manager sends messages of its own (WM_TAKE_FOCUS) to a top-level: matched by datum too.
    bool sawClientMessage(xcb_atom_t type, uint32_t data0, const Seen **seen = nullptr) const
    {
        for (const Seen &s : m_seen) {
            if (s.code == XCB_CLIENT_MESSAGE && s.type == type && s.data0 == data0) {
                if (seen)
                    *seen = &s;
                return true;
            }
        }
        return false;
    }
    const Seen *destroyNotify() const
    {
        for (const Seen &s : m_seen) {
            if (s.code == XCB_DESTROY_NOTIFY)
                return &s;
        }
        return nullptr;
    }
    int closeEvents() const { return m_closeEvents; }

protected:
    bool nativeEvent(const QByteArray &eventType, void *message, qintptr *result) override
    {
        Seen seen {};
        const auto *event = static_cast<const xcb_generic_event_t *>(message);
        seen.code = event->response_type & 0x7f;
        if (seen.code == XCB_CLIENT_MESSAGE) {
            const auto *client = static_cast<const xcb_client_message_event_t *>(message);
            seen.type = client->type;
            seen.data0 = client->data.data32[0];
        }
        seen.visible = isVisible();
        seen.dropped = EduQEmbedWidget::nativeEvent(eventType, message, result);
        m_seen.append(seen);
        return seen.dropped;
    }
    void closeEvent(QCloseEvent *event) override
    {
        ++m_closeEvents;
        EduQEmbedWidget::closeEvent(event);
    }

private:
    QList<Seen> m_seen;
    int m_closeEvents = 0;
};

QList<QWindow *> foreignWindows()
{
    QList<QWindow *> foreign;
    const QWindowList windows = QGuiApplication::topLevelWindows();
    for (QWindow *window : windows) {
        if (window->type() == Qt::ForeignWindow)
            foreign.append(window);
    }
    return foreign;
}

class EmbedWidgetTest : public ::testing::Test
{
protected:
    void SetUp() override { m_hostA = m_host.createWindow(QRect(50, 50, 400, 300)); }

    void TearDown() override
    {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        ASSERT_TRUE(m_watch.sync());
        EXPECT_TRUE(m_watch.errors().isEmpty()) << m_watch.describeErrors().toStdString();
        EXPECT_TRUE(QApplication::topLevelWidgets().isEmpty());
        EXPECT_TRUE(QGuiApplication::topLevelWindows().isEmpty());
    }

    static xcb_window_t xid(QWidget &widget) { return xcb_window_t(widget.winId()); }

    // Where `geometry` inside `host` lies on the screen, wherever a window manager put the host.
    LcWindowRect screenRectIn(xcb_window_t host, const QRect &geometry)
    {
        const QPoint origin = m_host.screenOrigin(host).value_or(QPoint(-100000, -100000));
        const QRect rect = geometry.translated(origin);
        return {rect.left(), rect.top(), rect.left() + rect.width(), rect.top() + rect.height()};
    }

    // Shown and drawn inside its host.
    void showAndWait(QWidget &widget)
    {
        widget.show();
        ASSERT_TRUE(QTest::qWaitFor([&] { return m_host.isViewable(xid(widget)); }, 5000));
        ASSERT_TRUE(m_watch.sync());
    }

    XEventWatch m_watch;
    XHostClient m_host;
    xcb_window_t m_hostA = XCB_WINDOW_NONE;
};

TEST_F(EmbedWidgetTest, ConstructedWithAHostLivesInsideIt)
{
    RecordingEmbedWidget widget(m_hostA);
    EXPECT_EQ(widget.hostWindow(), m_hostA);
    EXPECT_TRUE(widget.isWindow());
    EXPECT_EQ(m_host.parentOf(xid(widget)), m_hostA);

    widget.setGeometry(10, 20, 100, 80);
    showAndWait(widget);
    EXPECT_EQ(m_host.geometryOf(xid(widget)), QRect(10, 20, 100, 80));
    EXPECT_EQ(LcNativeWindows::instance().windowRect(widget.winId()),
              screenRectIn(m_hostA, QRect(10, 20, 100, 80)));
    EXPECT_EQ(m_host.childrenOf(m_hostA), QList<xcb_window_t> {xid(widget)});
}

TEST_F(EmbedWidgetTest, NullHostMakesAnOrdinaryTopLevelWidget)
{
    EduQEmbedWidget widget(0, nullptr, Qt::FramelessWindowHint);
    EXPECT_EQ(widget.hostWindow(), 0u);
    EXPECT_TRUE(widget.windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_EQ(m_host.parentOf(xid(widget)), m_host.root());
    EXPECT_TRUE(foreignWindows().isEmpty());
}

TEST_F(EmbedWidgetTest, SettingTheCurrentHostAgainChangesNothing)
{
    RecordingEmbedWidget widget(m_hostA);
    showAndWait(widget);
    const int reparents = m_watch.structureEventCount(XCB_REPARENT_NOTIFY, xid(widget));
    const QList<QWindow *> foreign = foreignWindows();
    ASSERT_EQ(foreign.size(), 1);

    widget.setHostWindow(m_hostA);
    widget.ensureAttached();
    ASSERT_TRUE(m_watch.sync());
    EXPECT_EQ(m_watch.structureEventCount(XCB_REPARENT_NOTIFY, xid(widget)), reparents);
    EXPECT_EQ(foreignWindows(), foreign);
    EXPECT_EQ(m_host.parentOf(xid(widget)), m_hostA);
}

TEST_F(EmbedWidgetTest, ASecondHostTakesTheWidgetOver)
{
    RecordingEmbedWidget widget(m_hostA);
    widget.setGeometry(10, 20, 100, 80);
    showAndWait(widget);
    const xcb_window_t hostB = m_host.createWindow(QRect(600, 100, 300, 200));

    widget.setHostWindow(hostB);
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_host.isViewable(xid(widget)); }, 5000));
    EXPECT_EQ(widget.hostWindow(), hostB);
    EXPECT_EQ(m_host.parentOf(xid(widget)), hostB);
    EXPECT_TRUE(m_host.childrenOf(m_hostA).isEmpty());
    EXPECT_EQ(m_host.geometryOf(xid(widget)), QRect(10, 20, 100, 80));
    EXPECT_EQ(LcNativeWindows::instance().windowRect(widget.winId()),
              screenRectIn(hostB, QRect(10, 20, 100, 80)));
    // The first host's stand-in is gone; only the current one is kept.
    const QList<QWindow *> foreign = foreignWindows();
    ASSERT_EQ(foreign.size(), 1);
    EXPECT_EQ(foreign[0]->winId(), hostB);

    // And back again.
    widget.setHostWindow(m_hostA);
    EXPECT_EQ(m_host.parentOf(xid(widget)), m_hostA);
}

TEST_F(EmbedWidgetTest, NullHostKeepsTheCurrentParent)
{
    RecordingEmbedWidget widget(m_hostA);
    widget.setHostWindow(0);
    EXPECT_EQ(widget.hostWindow(), 0u);
    EXPECT_EQ(m_host.parentOf(xid(widget)), m_hostA);
}

enum class MovedTo { Root, RootHidden, OtherWindow };

struct MovedOutCase
{
    const char *name;
    friend void PrintTo(const MovedOutCase &c, std::ostream *os) { *os << c.name; }
    MovedTo movedTo;
};

class EmbedMovedOutTest
    : public EmbedWidgetTest
    , public ::testing::WithParamInterface<MovedOutCase>
{
};

// Someone else moves our window out of the host, and perhaps hides it. Moved to the root it
// would be a top-level that a window manager frames and places (and shows when it likes), had
// the widget not kept it from the manager.
TEST_P(EmbedMovedOutTest, EnsureAttachedBringsTheWindowBackAndShowsIt)
{
    const MovedOutCase &c = GetParam();
    RecordingEmbedWidget widget(m_hostA);
    widget.setGeometry(10, 20, 100, 80);
    showAndWait(widget);
    const xcb_window_t window = xid(widget);
    const xcb_window_t elsewhere
        = c.movedTo == MovedTo::OtherWindow ? m_host.createWindow(QRect(500, 400, 200, 200)) : m_host.root();
    m_host.reparentWindow(window, elsewhere, 0, 0);
    if (c.movedTo == MovedTo::RootHidden)
        m_host.unmapWindow(window);
    m_host.waitForWindowManager();
    EXPECT_EQ(m_host.parentOf(window), elsewhere);

    widget.ensureAttached();
    EXPECT_EQ(xid(widget), window);
    EXPECT_EQ(m_host.parentOf(window), m_hostA);
    EXPECT_TRUE(QTest::qWaitFor([&] { return m_host.isViewable(window); }, 5000));
    // And it stays there.
    m_host.waitForWindowManager();
    EXPECT_EQ(m_host.parentOf(window), m_hostA);
    EXPECT_TRUE(m_host.isViewable(window));
    EXPECT_EQ(m_host.geometryOf(window), QRect(10, 20, 100, 80));
    EXPECT_TRUE(widget.isVisible());
}

const MovedOutCase kMovedOutCases[] = {
    {"toTheRoot", MovedTo::Root},
    {"toTheRootAndHidden", MovedTo::RootHidden},
    {"intoAnotherWindow", MovedTo::OtherWindow},
};

INSTANTIATE_TEST_SUITE_P(MovedOut, EmbedMovedOutTest, ::testing::ValuesIn(kMovedOutCases),
                         [](const ::testing::TestParamInfo<MovedOutCase> &info) {
                             return std::string(info.param.name);
                         });

// A window mapped at the root, even for a moment, is a top-level that a window manager
// frames and places: on its way into a host ours never is, not when embedded before it is
// first shown, not when it moves to a second host, not when it is made anew after its host went.
TEST_F(EmbedWidgetTest, NeverMappedAsATopLevelOnItsWayIntoAHost)
{
    m_host.watchTopLevelMaps();
    QList<xcb_window_t> ours;
    RecordingEmbedWidget widget(m_hostA);
    widget.setGeometry(10, 20, 100, 80);
    (new QWidget(&widget))->winId();
    showAndWait(widget);
    ours.append(xid(widget));

    const xcb_window_t hostB = m_host.createWindow(QRect(600, 100, 300, 200));
    widget.setHostWindow(hostB);
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_host.isViewable(xid(widget)); }, 5000));

    ASSERT_TRUE(m_watch.settle());
    m_host.destroyWindow(hostB);
    ASSERT_TRUE(QTest::qWaitFor([&] { return widget.hostWindow() == 0 && !widget.isVisible(); }, 5000));
    widget.setHostWindow(m_hostA);
    showAndWait(widget);
    ours.append(xid(widget));
    EXPECT_EQ(m_host.parentOf(xid(widget)), m_hostA);

    ASSERT_TRUE(m_watch.settle());
    const QList<xcb_window_t> topLevelMaps = m_host.topLevelMaps();
    for (const xcb_window_t window : std::as_const(ours))
        EXPECT_FALSE(topLevelMaps.contains(window)) << "window 0x" << std::hex << window;
}

// A failed embedding leaves the widget where it was; the same handle works once the window exists.
TEST_F(EmbedWidgetTest, HostThatDoesNotExistYetIsEmbeddedIntoLater)
{
    const xcb_window_t later = m_host.reserveId();
    RecordingEmbedWidget widget(later);
    EXPECT_EQ(widget.hostWindow(), later);
    EXPECT_EQ(m_host.parentOf(xid(widget)), m_host.root());
    EXPECT_TRUE(foreignWindows().isEmpty());
    ASSERT_TRUE(m_watch.sync());
    EXPECT_TRUE(m_watch.errors().isEmpty()) << m_watch.describeErrors().toStdString();

    m_host.createWindow(QRect(0, 0, 200, 200), XCB_WINDOW_NONE, 0, later);
    widget.setHostWindow(later);
    EXPECT_EQ(m_host.parentOf(xid(widget)), later);
}

enum class Embedding { InHost, NeverEmbedded, HostCleared };

struct FilterCase
{
    const char *name;
    friend void PrintTo(const FilterCase &c, std::ostream *os) { *os << c.name; }
    Embedding embedding;
    const char *type;
    const char *data0Atom; // or null for `data0`
    uint32_t data0;
    bool dropped;
};

const FilterCase kFilterCases[] = {
    {"closeWhileEmbedded", Embedding::InHost, "WM_PROTOCOLS", "WM_DELETE_WINDOW", 0, true},
    {"minimiseWhileEmbedded", Embedding::InHost, "WM_CHANGE_STATE", nullptr, 3, true},
    {"normalStateWhileEmbedded", Embedding::InHost, "WM_CHANGE_STATE", nullptr, 1, false},
    {"takeFocusWhileEmbedded", Embedding::InHost, "WM_PROTOCOLS", "WM_TAKE_FOCUS", 0, false},
    {"otherMessageWhileEmbedded", Embedding::InHost, "LECTERN_TEST_MESSAGE", "WM_DELETE_WINDOW", 0, false},
    {"closeNeverEmbedded", Embedding::NeverEmbedded, "WM_PROTOCOLS", "WM_DELETE_WINDOW", 0, false},
    {"minimiseNeverEmbedded", Embedding::NeverEmbedded, "WM_CHANGE_STATE", nullptr, 3, false},
    {"closeAfterHostCleared", Embedding::HostCleared, "WM_PROTOCOLS", "WM_DELETE_WINDOW", 0, false},
    {"minimiseAfterHostCleared", Embedding::HostCleared, "WM_CHANGE_STATE", nullptr, 3, false},
};

class EmbedFilterTest
    : public EmbedWidgetTest
    , public ::testing::WithParamInterface<FilterCase>
{
};

TEST_P(EmbedFilterTest, DropsOnlyCloseAndMinimiseWhileEmbedded)
{
    const FilterCase &c = GetParam();
    RecordingEmbedWidget widget(c.embedding == Embedding::NeverEmbedded ? 0 : m_hostA);
    if (c.embedding == Embedding::HostCleared)
        widget.setHostWindow(0);
    widget.setGeometry(10, 20, 100, 80);
    showAndWait(widget);

    const xcb_window_t window = xid(widget);
    const xcb_atom_t type = m_host.atom(c.type);
    const uint32_t data0 = c.data0Atom ? m_host.atom(c.data0Atom) : c.data0;
    m_host.sendClientMessage(window, type, data0);
    const RecordingEmbedWidget::Seen *seen = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] { return widget.sawClientMessage(type, data0, &seen); }, 5000));
    EXPECT_EQ(seen->dropped, c.dropped);
    ASSERT_TRUE(m_watch.sync());

    const bool isClose = c.data0Atom && QByteArray(c.data0Atom) == "WM_DELETE_WINDOW"
        && QByteArray(c.type) == "WM_PROTOCOLS";
    if (isClose && !c.dropped) {
        // Qt carried the close out.
        EXPECT_EQ(widget.closeEvents(), 1);
        EXPECT_FALSE(widget.isVisible());
        return;
    }
    EXPECT_EQ(widget.closeEvents(), 0);
    EXPECT_TRUE(widget.isVisible());
    EXPECT_FALSE(widget.isMinimized());
    // The same native window as before, still on screen.
    EXPECT_EQ(xid(widget), window);
    EXPECT_TRUE(m_host.isViewable(window));
    // Still a working window: it can be hidden and shown again.
    widget.hide();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !m_host.isViewable(xid(widget)); }, 5000));
    showAndWait(widget);
    if (c.embedding == Embedding::NeverEmbedded)
        // A top-level: a window manager may frame and place it.
        EXPECT_EQ(m_host.geometryOf(xid(widget))->size(), QSize(100, 80));
    else
        EXPECT_EQ(m_host.geometryOf(xid(widget)), QRect(10, 20, 100, 80));
}

INSTANTIATE_TEST_SUITE_P(Requests, EmbedFilterTest, ::testing::ValuesIn(kFilterCases),
                         [](const ::testing::TestParamInfo<FilterCase> &info) {
                             return std::string(info.param.name);
                         });

// Let through means Qt handles it: Qt answers a ping by sending it on to the root window.
TEST_F(EmbedWidgetTest, PingReachesQtWhileEmbedded)
{
    RecordingEmbedWidget widget(m_hostA);
    showAndWait(widget);
    m_host.watchRootMessages();
    const xcb_atom_t protocols = m_host.atom("WM_PROTOCOLS");
    const xcb_atom_t ping = m_host.atom("_NET_WM_PING");

    m_host.sendClientMessage(xid(widget), protocols, ping, 4242);
    const std::optional<xcb_client_message_event_t> pong = m_host.waitForRootMessage(protocols, ping, 5000);
    ASSERT_TRUE(pong.has_value());
    EXPECT_EQ(pong->window, m_host.root());
    EXPECT_EQ(pong->data.data32[1], 4242u);
    EXPECT_EQ(pong->data.data32[2], xid(widget));
}

// Destroying the host destroys our window and its native children with it, behind Qt's back.
TEST_F(EmbedWidgetTest, SurvivesTheHostWindowAndEmbedsAgain)
{
    RecordingEmbedWidget widget(m_hostA);
    widget.setGeometry(10, 20, 100, 80);
    QPointer<QWidget> child = new QWidget(&widget);
    child->setGeometry(5, 5, 40, 30);
    child->winId();
    showAndWait(widget);
    ASSERT_EQ(m_host.parentOf(xcb_window_t(child->winId())), xid(widget));

    ASSERT_TRUE(m_watch.settle());
    m_host.destroyWindow(m_hostA);
    ASSERT_TRUE(QTest::qWaitFor([&] { return widget.hostWindow() == 0 && !widget.isVisible(); }, 5000));
    const RecordingEmbedWidget::Seen *destroyed = widget.destroyNotify();
    ASSERT_NE(destroyed, nullptr);
    EXPECT_TRUE(destroyed->visible);
    ASSERT_TRUE(m_watch.sync());
    EXPECT_TRUE(m_watch.errors().isEmpty()) << m_watch.describeErrors().toStdString();
    EXPECT_TRUE(foreignWindows().isEmpty());
    ASSERT_TRUE(child);

    const xcb_window_t hostB = m_host.createWindow(QRect(600, 100, 300, 200));
    widget.setHostWindow(hostB);
    EXPECT_EQ(widget.hostWindow(), hostB);
    EXPECT_EQ(m_host.parentOf(xid(widget)), hostB);
    showAndWait(widget);
    EXPECT_EQ(m_host.geometryOf(xid(widget)), QRect(10, 20, 100, 80));
    EXPECT_EQ(m_host.parentOf(xcb_window_t(child->winId())), xid(widget));
    EXPECT_TRUE(m_host.isViewable(xcb_window_t(child->winId())));

    // The filter guards the new embedding too.
    const xcb_atom_t protocols = m_host.atom("WM_PROTOCOLS");
    const xcb_atom_t deleteWindow = m_host.atom("WM_DELETE_WINDOW");
    m_host.sendClientMessage(xid(widget), protocols, deleteWindow);
    const RecordingEmbedWidget::Seen *seen = nullptr;
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return widget.sawClientMessage(protocols, deleteWindow, &seen); }, 5000));
    EXPECT_TRUE(seen->dropped);
    EXPECT_TRUE(widget.isVisible());
}

// Any client may send any event: a DestroyNotify naming a window that still exists is forged
// and must neither take the widget out of its host nor turn the close filter off.
TEST_F(EmbedWidgetTest, ForgedDestroyNotifyLeavesTheEmbeddingAlone)
{
    RecordingEmbedWidget widget(m_hostA);
    widget.setGeometry(10, 20, 100, 80);
    showAndWait(widget);
    const xcb_window_t window = xid(widget);

    m_host.sendDestroyNotify(window);
    ASSERT_TRUE(QTest::qWaitFor([&] { return widget.destroyNotify() != nullptr; }, 5000));
    // Whatever the event queued for later runs now.
    QCoreApplication::sendPostedEvents();
    ASSERT_TRUE(m_watch.sync());
    EXPECT_EQ(widget.hostWindow(), m_hostA);
    EXPECT_TRUE(widget.isVisible());
    ASSERT_TRUE(m_host.exists(window));
    EXPECT_EQ(xid(widget), window);
    EXPECT_TRUE(m_host.isViewable(window));
    EXPECT_EQ(m_host.parentOf(window), m_hostA);

    const xcb_atom_t protocols = m_host.atom("WM_PROTOCOLS");
    const xcb_atom_t deleteWindow = m_host.atom("WM_DELETE_WINDOW");
    m_host.sendClientMessage(window, protocols, deleteWindow);
    const RecordingEmbedWidget::Seen *seen = nullptr;
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return widget.sawClientMessage(protocols, deleteWindow, &seen); }, 5000));
    EXPECT_TRUE(seen->dropped);
    EXPECT_EQ(widget.closeEvents(), 0);
}

// The host is another process, and it ends: the X server destroys its windows.
TEST_F(EmbedWidgetTest, HostInAnotherProcessThatExits)
{
    QProcess helper;
    helper.start(QStringLiteral(LECTERN_HOSTWINDOWHELPER), {"40", "60", "300", "200"});
    ASSERT_TRUE(helper.waitForStarted(5000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return helper.canReadLine(); }, 5000));
    const QList<QByteArray> line = helper.readLine().trimmed().split(' ');
    ASSERT_EQ(line.size(), 2);
    ASSERT_EQ(line[0], "window");
    const xcb_window_t remote = line[1].toUInt();
    ASSERT_NE(remote, 0u);
    // With a window manager running, the host shows once the manager has framed and placed it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_host.isViewable(remote); }, 5000));

    RecordingEmbedWidget widget(remote);
    widget.setGeometry(5, 6, 50, 40);
    showAndWait(widget);
    EXPECT_EQ(m_host.parentOf(xid(widget)), remote);
    EXPECT_EQ(LcNativeWindows::instance().windowRect(widget.winId()),
              screenRectIn(remote, QRect(5, 6, 50, 40)));

    ASSERT_TRUE(m_watch.settle());
    helper.closeWriteChannel();
    ASSERT_TRUE(helper.waitForFinished(5000));
    EXPECT_EQ(helper.exitCode(), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return widget.hostWindow() == 0 && !widget.isVisible(); }, 5000));
    ASSERT_TRUE(m_watch.sync());
    EXPECT_TRUE(m_watch.errors().isEmpty()) << m_watch.describeErrors().toStdString();

    widget.setHostWindow(m_hostA);
    showAndWait(widget);
    EXPECT_EQ(m_host.parentOf(xid(widget)), m_hostA);
}

TEST_F(EmbedWidgetTest, WidgetDeletedWhileEmbeddedLeavesTheHostAlone)
{
    auto widget = std::make_unique<RecordingEmbedWidget>(m_hostA);
    (new QWidget(widget.get()))->winId();
    showAndWait(*widget);

    widget.reset();
    ASSERT_TRUE(m_watch.sync());
    EXPECT_TRUE(m_host.exists(m_hostA));
    EXPECT_TRUE(m_host.childrenOf(m_hostA).isEmpty());
    EXPECT_TRUE(foreignWindows().isEmpty());
}

// Deleted after the host window went, before the news arrived.
TEST_F(EmbedWidgetTest, WidgetDeletedBeforeItHearsOfTheHostsEnd)
{
    auto widget = std::make_unique<RecordingEmbedWidget>(m_hostA);
    (new QWidget(widget.get()))->winId();
    showAndWait(*widget);

    ASSERT_TRUE(m_watch.settle());
    m_host.destroyWindow(m_hostA);
    widget.reset();
}

TEST_F(EmbedWidgetTest, OwnerTakesTheWidgetAlongButIsNotItsParent)
{
    auto owner = std::make_unique<QObject>();
    QPointer<RecordingEmbedWidget> widget = new RecordingEmbedWidget(m_hostA, owner.get());
    EXPECT_EQ(widget->parent(), nullptr);
    EXPECT_TRUE(widget->isWindow());
    EXPECT_EQ(m_host.parentOf(xcb_window_t(widget->winId())), m_hostA);

    owner.reset();
    EXPECT_TRUE(widget.isNull());

    // Deleted before its owner, the widget is simply gone.
    owner = std::make_unique<QObject>();
    delete new RecordingEmbedWidget(m_hostA, owner.get());
    owner.reset();
}

} // namespace
