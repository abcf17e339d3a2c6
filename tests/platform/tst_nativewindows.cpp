// The X11 native-window layer against a real X server, and the fallback for platforms without
// foreign windows.
#include "platform/lcfallbacknativewindows.h"
#include "platform/lcx11nativewindows.h"
#include "xtestsupport.h"

#include <QTest>
#include <QWidget>
#include <QWindow>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Checks LcX11NativeWindows, and in the last test LcFallbackNativeWindows, against real windows
// made through XHostClient, which also reports the server's own view of them for comparison.
// XEventWatch gathers the X errors of Qt's connection meanwhile. After each test TearDown fails on
// any error still held there, so the lookups of missing windows must be quiet as well as give the
// right answer, and a test that provokes an error on purpose has to take it out of the watch
// first.
class NativeWindowsTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        // X errors arrive some time after the request that caused them, so an empty list means
        // something only once the watch has synced.
        ASSERT_TRUE(m_watch.sync());
        EXPECT_TRUE(m_watch.errors().isEmpty()) << m_watch.describeErrors().toStdString();
    }

    LcX11NativeWindows m_x11;
    XHostClient m_host;
    XEventWatch m_watch;
};

// The other tests rely on the watch to see every X error of Qt's connection.
TEST_F(NativeWindowsTest, WatchSeesTheErrorsOfQtsConnection)
{
    // The id is reserved but no window is created for it, so a request that names it must end in a
    // BadWindow error.
    const xcb_window_t missing = m_host.reserveId();
    xcb_unmap_window(qtConnection(), missing);
    ASSERT_TRUE(m_watch.sync());
    // Taken out rather than just read: TearDown would otherwise fail this test for the very error
    // it expects.
    const QList<XEventWatch::XError> errors = m_watch.takeErrors();
    ASSERT_EQ(errors.size(), 1);
    EXPECT_EQ(errors[0].code, XCB_WINDOW);
    EXPECT_EQ(errors[0].majorOpcode, XCB_UNMAP_WINDOW);
    EXPECT_EQ(errors[0].resource, missing);
}

TEST_F(NativeWindowsTest, InstanceIsTheX11BackendUnderXcb)
{
    // The cast is to a pointer, so another backend gives null and a failed expectation instead of
    // a thrown std::bad_cast.
    EXPECT_NE(dynamic_cast<LcX11NativeWindows *>(&LcNativeWindows::instance()), nullptr);
    EXPECT_TRUE(LcNativeWindows::instance().supportsForeignWindows());
}

TEST_F(NativeWindowsTest, ParentOfFollowsTheWindowTree)
{
    const xcb_window_t top = m_host.createWindow(QRect(50, 50, 400, 300));
    const xcb_window_t child = m_host.createWindow(QRect(10, 20, 100, 80), top);
    const xcb_window_t grandchild = m_host.createWindow(QRect(1, 2, 10, 10), child);

    // A window manager leaves this one alone, so its parent is certain to be the root, whereas top
    // may have been put into a frame.
    const xcb_window_t unmanaged = m_host.createUnmanagedWindow(QRect(50, 50, 40, 30));

    // A top-level's parent is the root, or with a window manager running the manager's frame.
    EXPECT_EQ(m_x11.parentOf(top), m_host.parentOf(top));
    EXPECT_EQ(m_x11.parentOf(unmanaged), m_host.root());
    EXPECT_EQ(m_x11.parentOf(child), top);
    EXPECT_EQ(m_x11.parentOf(grandchild), child);
    // A missing window and the id 0 both give 0, so a caller climbing the tree can stop at 0
    // without telling the two apart.
    EXPECT_EQ(m_x11.parentOf(m_host.reserveId()), 0u);
    EXPECT_EQ(m_x11.parentOf(0), 0u);
}

TEST_F(NativeWindowsTest, WindowRectIsInScreenCoordinatesWithExclusiveEdges)
{
    // Where a managed top-level lands is the window manager's choice: its children are
    // measured from where it is.
    const xcb_window_t top = m_host.createWindow(QRect(50, 50, 400, 300));
    const xcb_window_t child = m_host.createWindow(QRect(10, 20, 100, 80), top);
    const xcb_window_t nested = m_host.createWindow(QRect(5, 6, 30, 40), child);
    const std::optional<QPoint> origin = m_host.screenOrigin(top);
    ASSERT_TRUE(origin.has_value());
    const int x = origin->x();
    const int y = origin->y();
    // A window's position is that of its border's outer corner; the rectangle includes the
    // border. No manager moves an override-redirect window or changes its border.
    const xcb_window_t bordered = m_host.createUnmanagedWindow(QRect(30, 40, 200, 100), 3);
    // The child's outer corner is measured from inside the parent's border: 30 + 3 + 7 = 40 and 40
    // + 3 + 8 = 51. Its own border counts twice in each direction, so right is 40 + 20 + 4 = 64
    // and bottom is 51 + 10 + 4 = 65.
    const xcb_window_t borderedChild = m_host.createWindow(QRect(7, 8, 20, 10), bordered, 2);
    const xcb_window_t borderedInManaged = m_host.createWindow(QRect(7, 8, 20, 10), top, 2);

    const struct
    {
        const char *name;
        xcb_window_t window;
        LcWindowRect rect;
    } cases[] = {
        {"topLevel", top, {x, y, x + 400, y + 300}},
        {"child", child, {x + 10, y + 20, x + 110, y + 100}},
        {"grandchild", nested, {x + 15, y + 26, x + 45, y + 66}},
        {"borderedTopLevel", bordered, {30, 40, 236, 146}},
        {"borderedChildOfBordered", borderedChild, {40, 51, 64, 65}},
        {"borderedChildOfManaged", borderedInManaged, {x + 7, y + 8, x + 31, y + 22}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<LcWindowRect> rect = m_x11.windowRect(c.window);
        ASSERT_TRUE(rect.has_value());
        EXPECT_EQ(rect->left, c.rect.left);
        EXPECT_EQ(rect->top, c.rect.top);
        EXPECT_EQ(rect->right, c.rect.right);
        EXPECT_EQ(rect->bottom, c.rect.bottom);
    }
    // Right is exclusive, so the width is right minus left with nothing added.
    EXPECT_EQ(m_x11.windowRect(top)->width(), 400);
    EXPECT_FALSE(m_x11.windowRect(m_host.reserveId()).has_value());
    EXPECT_FALSE(m_x11.windowRect(0).has_value());
}

TEST_F(NativeWindowsTest, WindowExistsOnlyWhileTheWindowDoes)
{
    const xcb_window_t window = m_host.createWindow(QRect(0, 0, 10, 10));
    EXPECT_TRUE(m_x11.windowExists(window));
    m_host.destroyWindow(window);
    EXPECT_FALSE(m_x11.windowExists(window));
    EXPECT_FALSE(m_x11.windowExists(m_host.reserveId()));
    EXPECT_FALSE(m_x11.windowExists(0));
}

TEST_F(NativeWindowsTest, RequestAtomsAreTheServersAtoms)
{
    // Atoms are numbered by the server and shared by its clients, so asking for the same name
    // through the host client must give equal values.
    const LcX11RequestAtoms atoms = m_x11.requestAtoms();
    EXPECT_EQ(atoms.wmProtocols, m_host.atom("WM_PROTOCOLS"));
    EXPECT_EQ(atoms.wmDeleteWindow, m_host.atom("WM_DELETE_WINDOW"));
    EXPECT_EQ(atoms.wmChangeState, m_host.atom("WM_CHANGE_STATE"));
}

TEST_F(NativeWindowsTest, EventsOfAnotherTypeAreNeverRequests)
{
    // Both events are filled in by hand and handed straight to the checks; neither goes through
    // the server, so the window ids in them need not exist.
    xcb_client_message_event_t close {};
    close.response_type = XCB_CLIENT_MESSAGE;
    close.format = 32;
    close.type = m_host.atom("WM_PROTOCOLS");
    close.data.data32[0] = m_host.atom("WM_DELETE_WINDOW");
    xcb_destroy_notify_event_t destroyed {};
    destroyed.response_type = XCB_DESTROY_NOTIFY;
    destroyed.event = destroyed.window = 0x200006;

    EXPECT_TRUE(m_x11.isCloseOrMinimiseRequest("xcb_generic_event_t", &close));
    // The same bytes under another event type name must be refused: the name tells whether the
    // pointer may be read as an xcb event at all.
    EXPECT_FALSE(m_x11.isCloseOrMinimiseRequest("windows_generic_MSG", &close));
    EXPECT_FALSE(m_x11.isCloseOrMinimiseRequest("xcb_generic_event_t", nullptr));
    EXPECT_TRUE(m_x11.isDestroyNotifyOf("xcb_generic_event_t", &destroyed, 0x200006));
    EXPECT_FALSE(m_x11.isDestroyNotifyOf("xcb_generic_event_t", &destroyed, 0x200007));
    EXPECT_FALSE(m_x11.isDestroyNotifyOf("windows_generic_MSG", &destroyed, 0x200006));
}

// What happens to a window of ours when the host destroys its own: the id stops naming a
// window, and a stand-in makes it one again so that destroying it is no error.
TEST_F(NativeWindowsTest, StandInReplacesOnlyOurDestroyedWindows)
{
    xcb_connection_t *qt = qtConnection();
    const xcb_window_t host = m_host.createWindow(QRect(50, 50, 400, 300));
    // The id comes from Qt's connection, which marks the window as ours even though its parent
    // belongs to the host.
    const xcb_window_t ours = xcb_generate_id(qt);
    xcb_create_window(qt, XCB_COPY_FROM_PARENT, ours, host, 10, 10, 50, 50, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      XCB_COPY_FROM_PARENT, 0, nullptr);
    xcb_map_window(qt, ours);
    const xcb_window_t alive = m_host.createWindow(QRect(0, 0, 10, 10));
    const xcb_window_t othersGone = m_host.createWindow(QRect(0, 0, 10, 10));
    // The create and map requests must have reached the server before the host client acts on the
    // parent.
    ASSERT_TRUE(m_watch.sync());
    ASSERT_EQ(m_host.parentOf(ours), host);

    // Destroying a window destroys its whole subtree, whichever client created the children, so
    // ours goes with it.
    m_host.destroyWindow(host);
    m_host.destroyWindow(othersGone);
    ASSERT_FALSE(m_host.exists(ours));

    // One id for each case: ours and gone, still alive, gone but from the host client, and no
    // window. Only the first may be stood in for; an X client cannot create a window under an id
    // from another client's range.
    const QList<WId> stoodIn = m_x11.standInForDestroyed({ours, alive, othersGone, 0});
    EXPECT_EQ(stoodIn, QList<WId> {ours});
    EXPECT_TRUE(m_host.exists(ours));
    EXPECT_EQ(m_host.parentOf(ours), m_host.root());
    EXPECT_FALSE(m_host.isViewable(ours));
    EXPECT_FALSE(m_host.exists(othersGone));

    xcb_unmap_window(qt, ours);
    xcb_destroy_window(qt, ours);
    ASSERT_TRUE(m_watch.sync());
    EXPECT_FALSE(m_host.exists(ours));
}

TEST_F(NativeWindowsTest, PlaceOnTopMovesRaisesAndShows)
{
    const xcb_window_t host = m_host.createWindow(QRect(50, 50, 400, 300));
    auto foreign = std::unique_ptr<QWindow>(QWindow::fromWinId(host));
    auto widget = std::make_unique<QWidget>();
    // Asking for the id forces the native window into being; before that windowHandle() may be
    // null.
    widget->winId();
    widget->windowHandle()->setParent(foreign.get());
    const xcb_window_t ours = xcb_window_t(widget->winId());
    // Siblings created later lie above ours.
    m_host.createWindow(QRect(0, 0, 400, 300), host);
    m_host.createWindow(QRect(20, 20, 100, 100), host);
    // Children are listed from bottom to top, so the last is the topmost. If ours were there
    // already, the raise below would prove nothing.
    ASSERT_NE(m_host.childrenOf(host).constLast(), ours);

    m_x11.placeOnTop(widget.get(), QRect(15, 25, 120, 90));
    // Viewable means that the window and all its ancestors are mapped. That takes effect in the
    // server, so the test waits for it with the event loop running.
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_host.isViewable(ours); }, 5000));
    EXPECT_EQ(m_host.childrenOf(host).constLast(), ours);
    EXPECT_EQ(m_host.geometryOf(ours), QRect(15, 25, 120, 90));
    EXPECT_EQ(m_host.parentOf(ours), host);

    // The foreign window owns ours while it is its parent: the widget goes first.
    widget.reset();
}

TEST_F(NativeWindowsTest, FallbackKnowsOnlyOurOwnWindows)
{
    LcFallbackNativeWindows fallback;
    const xcb_window_t host = m_host.createWindow(QRect(50, 50, 400, 300));
    QWidget top;
    top.setGeometry(100, 120, 50, 40);
    QWidget *child = new QWidget(&top);
    child->setGeometry(5, 6, 20, 10);
    // Gives the child a native window of its own; a plain child widget is drawn into its parent's
    // and has no separate id to look up.
    child->winId();
    top.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&top));

    EXPECT_FALSE(fallback.supportsForeignWindows());
    // The host's window does exist on the server, but it belongs to no widget of this process, so
    // the fallback treats it as missing.
    EXPECT_FALSE(fallback.windowExists(host));
    EXPECT_EQ(fallback.parentOf(host), 0u);
    EXPECT_FALSE(fallback.windowRect(host).has_value());
    EXPECT_TRUE(fallback.standInForDestroyed({host}).isEmpty());

    EXPECT_TRUE(fallback.windowExists(top.winId()));
    EXPECT_EQ(fallback.parentOf(top.winId()), 0u);
    EXPECT_EQ(fallback.parentOf(child->winId()), top.winId());
    const std::optional<LcWindowRect> rect = fallback.windowRect(child->winId());
    ASSERT_TRUE(rect.has_value());
    // The child's offset is added to the top-level's position: 100 + 5 = 105 and 120 + 6 = 126,
    // then the size of 20 by 10 gives the exclusive edges 125 and 136.
    EXPECT_EQ(*rect, (LcWindowRect {105, 126, 125, 136}));

    xcb_client_message_event_t close {};
    close.response_type = XCB_CLIENT_MESSAGE;
    close.format = 32;
    close.type = m_host.atom("WM_PROTOCOLS");
    close.data.data32[0] = m_host.atom("WM_DELETE_WINDOW");
    // The X11 backend accepts a message with these same fields as a close request; the fallback
    // does not recognise it.
    EXPECT_FALSE(fallback.isCloseOrMinimiseRequest("xcb_generic_event_t", &close));
}

} // namespace
