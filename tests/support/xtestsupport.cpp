/*
 * Works with an X server over two connections. XHostClient has its own and acts as a separate
 * client that creates, moves and destroys windows; its window changes end in a round trip, so the
 * server has handled them when the method returns. XEventWatch sits on Qt's connection and records
 * errors and structure events through a native event filter. That filter runs only while Qt
 * handles events, so a test calls sync() or settle() before it reads the record.
 */
#include "xtestsupport.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QTest>

#include <xcb/xtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

// xcb allocates replies, events and errors with malloc, so they must go back through free and not
// delete.
struct FreeDeleter
{
    void operator()(void *block) const { std::free(block); }
};
template<typename T> using Reply = std::unique_ptr<T, FreeDeleter>;

// The false argument makes the server create the atom when it does not exist yet. The length
// leaves out the terminator; a failed request gives XCB_ATOM_NONE.
xcb_atom_t internAtom(xcb_connection_t *c, const char *name)
{
    Reply<xcb_intern_atom_reply_t> reply(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, false, uint16_t(std::strlen(name)), name), nullptr));
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

// The server handles the requests of one connection in order, so once this reply is here,
// everything sent before it has been handled. The reply's content does not matter and is freed at
// once.
void roundTrip(xcb_connection_t *c)
{
    Reply<xcb_get_input_focus_reply_t>(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

} // namespace

// Null when Qt runs on a platform other than X11. The connection belongs to Qt and must not be
// closed here.
xcb_connection_t *qtConnection()
{
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

XHostClient::XHostClient()
{
    int screenNumber = 0;
    // xcb_connect never returns null; a failure shows only through xcb_connection_has_error. The
    // null name means that DISPLAY is used.
    m_connection = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(m_connection))
        qFatal("XHostClient: no X server");
    // Steps to the screen that DISPLAY names: for :0.1 the number is 1, so one step leads to the
    // second root.
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(m_connection));
    for (int i = 0; i < screenNumber; ++i)
        xcb_screen_next(&screens);
    m_root = screens.data->root;
}

XHostClient::~XHostClient()
{
    // A listed window may be gone already, for example a child destroyed along with its parent
    // earlier in this loop. The checked request hands over that error here so that it can be
    // dropped.
    for (xcb_window_t window : std::as_const(m_windows)) {
        xcb_generic_error_t *error
            = xcb_request_check(m_connection, xcb_destroy_window_checked(m_connection, window));
        std::free(error);
    }
    xcb_disconnect(m_connection);
}

// Only takes an id. No window exists under it until createWindow() is called with it, so a test
// can use the id before its window exists.
xcb_window_t XHostClient::reserveId()
{
    return xcb_generate_id(m_connection);
}

// With no id a new one is taken, and with no parent the window becomes a top-level. The position
// is relative to the parent. A top-level that does not show within five seconds gives only a
// warning, and its id is returned all the same.
xcb_window_t XHostClient::createWindow(const QRect &geometry, xcb_window_t parent, uint16_t border,
                                       xcb_window_t id)
{
    if (id == XCB_WINDOW_NONE)
        id = reserveId();
    if (parent == XCB_WINDOW_NONE)
        parent = m_root;
    const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
    const uint32_t values[] = {screen->black_pixel};
    xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, id, parent, int16_t(geometry.x()),
                      int16_t(geometry.y()), uint16_t(geometry.width()), uint16_t(geometry.height()), border,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, XCB_CW_BACK_PIXEL, values);
    xcb_map_window(m_connection, id);
    m_windows.append(id);
    sync();
    // A manager maps a top-level only after it framed and placed it; a child of an unmapped
    // window never shows, so only top-levels are waited for.
    if (parent == m_root && !QTest::qWaitFor([&] { return isViewable(id); }, 5000))
        qWarning("XHostClient: top-level window 0x%x did not show", id);
    return id;
}

// Override-redirect keeps a window manager from framing or placing the window, so the map takes
// effect at once and the round trip is enough of a wait.
xcb_window_t XHostClient::createUnmanagedWindow(const QRect &geometry, uint16_t border)
{
    const xcb_window_t id = reserveId();
    const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
    // The values must follow the order of their mask bits, lowest first: back pixel, then
    // override-redirect.
    const uint32_t values[] = {screen->black_pixel, 1};
    xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, id, m_root, int16_t(geometry.x()),
                      int16_t(geometry.y()), uint16_t(geometry.width()), uint16_t(geometry.height()), border,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT,
                      XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_map_window(m_connection, id);
    m_windows.append(id);
    sync();
    return id;
}

void XHostClient::waitForWindowManager()
{
    // A manager handles the requests of the root's children in order: once it has mapped the
    // probe, it has handled everything before it. On a bare server the probe shows at once.
    destroyWindow(createWindow(QRect(0, 0, 1, 1)));
}

void XHostClient::destroyWindow(xcb_window_t window)
{
    // Taken off the list first, so the destructor does not destroy it a second time.
    m_windows.removeAll(window);
    xcb_destroy_window(m_connection, window);
    sync();
}

// x and y are the position inside the new parent. The server unmaps a mapped window for the move
// and maps it again afterwards, so listeners also see those events.
void XHostClient::reparentWindow(xcb_window_t window, xcb_window_t parent, int x, int y)
{
    xcb_reparent_window(m_connection, window, parent, int16_t(x), int16_t(y));
    sync();
}

void XHostClient::unmapWindow(xcb_window_t window)
{
    xcb_unmap_window(m_connection, window);
    sync();
}

xcb_atom_t XHostClient::atom(const char *name)
{
    return internAtom(m_connection, name);
}

// The receiver finds data0, data1 and the window's own id in the first three 32-bit words; the
// last two stay zero from the memset.
void XHostClient::sendClientMessage(xcb_window_t window, xcb_atom_t type, uint32_t data0, uint32_t data1)
{
    xcb_client_message_event_t event;
    std::memset(&event, 0, sizeof event);
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = type;
    event.data.data32[0] = data0;
    event.data.data32[1] = data1;
    event.data.data32[2] = window;
    // No event mask: the event goes to the client that created the window.
    xcb_send_event(m_connection, false, window, XCB_EVENT_MASK_NO_EVENT,
                   reinterpret_cast<const char *>(&event));
    sync();
}

// Sends only the event; the window itself goes on existing. The receiver sees the code with the
// top bit set, which marks an event sent by a client.
void XHostClient::sendDestroyNotify(xcb_window_t window)
{
    xcb_destroy_notify_event_t event;
    std::memset(&event, 0, sizeof event);
    event.response_type = XCB_DESTROY_NOTIFY;
    event.event = window;
    event.window = window;
    // To the window's structure listeners, that is its owner.
    xcb_send_event(m_connection, false, window, XCB_EVENT_MASK_STRUCTURE_NOTIFY,
                   reinterpret_cast<const char *>(&event));
    sync();
}

void XHostClient::sync()
{
    roundTrip(m_connection);
}

// XCB_WINDOW_NONE for a window that no longer exists and also for the root, which has no parent.
// Loops that climb the tree end on it.
xcb_window_t XHostClient::parentOf(xcb_window_t window)
{
    xcb_generic_error_t *error = nullptr;
    Reply<xcb_query_tree_reply_t> tree(
        xcb_query_tree_reply(m_connection, xcb_query_tree(m_connection, window), &error));
    std::free(error);
    return tree ? tree->parent : xcb_window_t(XCB_WINDOW_NONE);
}

// The children come in stacking order, the lowest first. A window that no longer exists gives an
// empty list, just as one without children does.
QList<xcb_window_t> XHostClient::childrenOf(xcb_window_t window)
{
    xcb_generic_error_t *error = nullptr;
    Reply<xcb_query_tree_reply_t> tree(
        xcb_query_tree_reply(m_connection, xcb_query_tree(m_connection, window), &error));
    std::free(error);
    QList<xcb_window_t> children;
    if (tree) {
        const xcb_window_t *first = xcb_query_tree_children(tree.get());
        // The ids lie inside the reply, so they are copied out before it is freed.
        children = QList<xcb_window_t>(first, first + xcb_query_tree_children_length(tree.get()));
    }
    return children;
}

// The position is relative to the parent and is the outer corner of the border, while the size
// leaves the border out. Empty when the window does not exist.
std::optional<QRect> XHostClient::geometryOf(xcb_window_t window)
{
    xcb_generic_error_t *error = nullptr;
    Reply<xcb_get_geometry_reply_t> geometry(
        xcb_get_geometry_reply(m_connection, xcb_get_geometry(m_connection, window), &error));
    std::free(error);
    if (!geometry)
        return std::nullopt;
    return QRect(geometry->x, geometry->y, geometry->width, geometry->height);
}

// Translates the window's own point (0, 0), which lies inside the border: a child of the root at
// (10, 20) with a border of 2 gives (12, 22), where geometryOf() says (10, 20).
std::optional<QPoint> XHostClient::screenOrigin(xcb_window_t window)
{
    xcb_generic_error_t *error = nullptr;
    Reply<xcb_translate_coordinates_reply_t> origin(xcb_translate_coordinates_reply(
        m_connection, xcb_translate_coordinates(m_connection, window, m_root, 0, 0), &error));
    std::free(error);
    if (!origin)
        return std::nullopt;
    return QPoint(origin->dst_x, origin->dst_y);
}

// Viewable means that the window and its ancestors are all mapped, so a mapped child of an
// unmapped parent gives false, as does a window that is gone.
bool XHostClient::isViewable(xcb_window_t window)
{
    xcb_generic_error_t *error = nullptr;
    Reply<xcb_get_window_attributes_reply_t> attributes(xcb_get_window_attributes_reply(
        m_connection, xcb_get_window_attributes(m_connection, window), &error));
    std::free(error);
    return attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
}

// The attributes can be read for an unmapped window too, so a missing reply tells that the window
// is gone and not that it is hidden.
bool XHostClient::exists(xcb_window_t window)
{
    xcb_generic_error_t *error = nullptr;
    Reply<xcb_get_window_attributes_reply_t> attributes(xcb_get_window_attributes_reply(
        m_connection, xcb_get_window_attributes(m_connection, window), &error));
    std::free(error);
    return attributes != nullptr;
}

// Each query names only the direct child that holds the pointer, so the loop goes down one level
// at a time until there is none. If a window vanishes on the way, the last one asked about is
// returned.
xcb_window_t XHostClient::windowUnderPointer()
{
    xcb_window_t window = m_root;
    for (;;) {
        Reply<xcb_query_pointer_reply_t> pointer(
            xcb_query_pointer_reply(m_connection, xcb_query_pointer(m_connection, window), nullptr));
        if (!pointer || pointer->child == XCB_WINDOW_NONE)
            return window;
        window = pointer->child;
    }
}

// Moves the pointer to a screen position and sends the button events only once the target, or a
// window inside it, is under the pointer. Tries again for up to five seconds while Qt handles its
// events, and returns false if the target never gets there. An empty list only moves the pointer.
bool XHostClient::pointerInputOn(xcb_window_t target, const QPoint &screen,
                                 std::initializer_list<uint8_t> buttons)
{
    // Climbs from the deepest window under the pointer, so a hit on a descendant of the target
    // counts. The target is compared before the root, so the root itself can be a target.
    const auto reachesTarget = [this, target] {
        for (xcb_window_t window = windowUnderPointer(); window != XCB_WINDOW_NONE;
             window = parentOf(window)) {
            if (window == target)
                return true;
            if (window == m_root)
                return false;
        }
        return false;
    };
    const auto raiseTopLevel = [this, target] {
        xcb_window_t topLevel = target;
        // Stops at the ancestor just below the root: with root, A, B and the target nested in that
        // order, A is raised. Raising the target would only change its place among its siblings.
        for (xcb_window_t parent = parentOf(topLevel); parent != XCB_WINDOW_NONE && parent != m_root;
             parent = parentOf(topLevel))
            topLevel = parent;
        // A window manager gets this as a request for its frame and restacks that.
        const uint32_t above = XCB_STACK_MODE_ABOVE;
        xcb_configure_window(m_connection, topLevel, XCB_CONFIG_WINDOW_STACK_MODE, &above);
        sync();
    };
    const auto tryInput = [&] {
        // While the server is grabbed no other client can move or restack a window, so what the
        // check finds still holds when the buttons arrive.
        xcb_grab_server(m_connection);
        // A detail of 0 makes the motion absolute, in coordinates of the root.
        xcb_test_fake_input(m_connection, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, m_root, int16_t(screen.x()),
                            int16_t(screen.y()), 0);
        sync();
        const bool onTarget = reachesTarget();
        if (onTarget) {
            // The list holds event types such as press and release, sent in its order; the 1 is
            // the button number.
            for (uint8_t type : buttons)
                xcb_test_fake_input(m_connection, type, 1, XCB_CURRENT_TIME, XCB_WINDOW_NONE, 0, 0, 0);
        }
        xcb_ungrab_server(m_connection);
        sync();
        // Raised only after the grab has ended, because a window manager must be able to act on
        // the request. The next try then checks the new order.
        if (!onTarget)
            raiseTopLevel();
        return onTarget;
    };
    return QTest::qWaitFor(tryInput, 5000);
}

// Messages sent to the root with the structure mask reach this connection from here on. The mask
// replaces the one this connection had on the root, so of this method and watchTopLevelMaps() the
// one called last holds.
void XHostClient::watchRootMessages()
{
    const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_change_window_attributes(m_connection, m_root, XCB_CW_EVENT_MASK, &mask);
    sync();
}

void XHostClient::watchTopLevelMaps()
{
    m_topLevelMaps.clear();
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(m_connection, m_root, XCB_CW_EVENT_MASK, &mask);
    sync();
}

// Returns all maps gathered since watchTopLevelMaps(), so a window mapped twice is listed twice.
// This and waitForRootMessage() empty the same event queue, and each drops the events it does not
// look for.
QList<xcb_window_t> XHostClient::topLevelMaps()
{
    // The round trip brings in the events of everything the server did before it, so the poll
    // below need not wait.
    sync();
    while (Reply<xcb_generic_event_t> event {xcb_poll_for_event(m_connection)}) {
        if ((event->response_type & 0x7f) != XCB_MAP_NOTIFY)
            continue;
        const auto *map = reinterpret_cast<const xcb_map_notify_event_t *>(event.get());
        // The event field names the window the event was selected on, which is the root for maps
        // of its direct children.
        if (map->event == m_root)
            m_topLevelMaps.append(map->window);
    }
    return m_topLevelMaps;
}

// Empty when no message of this type with data0 as its first word comes in time. If several are
// queued, the last one is returned.
std::optional<xcb_client_message_event_t> XHostClient::waitForRootMessage(xcb_atom_t type, uint32_t data0,
                                                                          int timeoutMs)
{
    std::optional<xcb_client_message_event_t> found;
    (void)QTest::qWaitFor(
        [&] {
            while (Reply<xcb_generic_event_t> event {xcb_poll_for_event(m_connection)}) {
                if ((event->response_type & 0x7f) != XCB_CLIENT_MESSAGE)
                    continue;
                const auto *message = reinterpret_cast<const xcb_client_message_event_t *>(event.get());
                // Copied by value, since the event is freed at the end of this turn of the loop.
                if (message->type == type && message->data.data32[0] == data0)
                    found = *message;
            }
            return found.has_value();
        },
        timeoutMs);
    return found;
}

// Needs a running QGuiApplication on X11, since it uses Qt's own connection. Only errors and
// events that Qt handles after this point are recorded.
XEventWatch::XEventWatch()
{
    xcb_connection_t *c = qtConnection();
    m_markerAtom = internAtom(c, "LECTERN_TEST_SYNC");
    // An unmapped window of Qt's connection that Qt knows nothing of: events sent to it reach
    // Qt's connection and nothing but this watch looks at them.
    m_marker = xcb_generate_id(c);
    const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    // An input-only window has neither depth nor border, so both must be 0.
    xcb_create_window(c, XCB_COPY_FROM_PARENT, m_marker, screen->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
    xcb_flush(c);
    QCoreApplication::instance()->installNativeEventFilter(this);
}

XEventWatch::~XEventWatch()
{
    QCoreApplication::instance()->removeNativeEventFilter(this);
    xcb_connection_t *c = qtConnection();
    xcb_destroy_window(c, m_marker);
    xcb_flush(c);
}

// Waits until Qt has handled all that the server sent before a numbered marker. The number tells
// markers apart: if the first wait timed out and marker 1 arrives late, it does not end the wait
// for marker 2. False after five seconds.
bool XEventWatch::sync()
{
    xcb_connection_t *c = qtConnection();
    xcb_client_message_event_t event;
    std::memset(&event, 0, sizeof event);
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = m_marker;
    event.type = m_markerAtom;
    event.data.data32[0] = ++m_markerSent;
    // Requests and the events and errors they cause come back in order: once the marker has
    // been handled, so has every error of a request made before it.
    xcb_send_event(c, false, m_marker, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char *>(&event));
    xcb_flush(c);
    return QTest::qWaitFor([this] { return m_markerSeen == m_markerSent; }, 5000);
}

// The events handled in sync() may make Qt send new requests; the round trip waits until the
// server has handled these as well. The errors and events they cause are recorded only when Qt
// next handles events, for example in another sync().
bool XEventWatch::settle()
{
    if (!sync())
        return false;
    roundTrip(qtConnection());
    return true;
}

// One line for each error, in order of arrival, and an empty string when there were none. The
// resource id is in hex, so 26 reads 0x1a.
QString XEventWatch::describeErrors() const
{
    QStringList lines;
    for (const XError &error : m_errors) {
        lines.append(QStringLiteral("X error %1, request %2, resource 0x%3")
                         .arg(error.code)
                         .arg(error.majorOpcode)
                         .arg(error.resource, 0, 16));
    }
    return lines.join(QLatin1Char('\n'));
}

// Takes the plain event code, such as XCB_MAP_NOTIFY. Events sent by a client count the same as
// the server's own.
int XEventWatch::structureEventCount(uint8_t code, xcb_window_t window) const
{
    int count = 0;
    for (const StructureEvent &event : m_structureEvents)
        count += event.code == code && event.window == window;
    return count;
}

// Returning true keeps an event from Qt, which is done for the marker alone; all others are only
// looked at and passed on.
bool XEventWatch::nativeEventFilter(const QByteArray &eventType, void *message, qintptr *)
{
    if (eventType != "xcb_generic_event_t")
        return false;
    const auto *event = static_cast<const xcb_generic_event_t *>(message);
    // The top bit marks an event sent by a client. Without the mask a sent DestroyNotify would
    // read 145 (17 + 128) and be missed.
    const uint8_t code = event->response_type & 0x7f;
    // Errors arrive in the same stream as events and have the code 0.
    if (code == 0) {
        const auto *error = static_cast<const xcb_generic_error_t *>(message);
        m_errors.append({error->error_code, error->major_code, error->resource_id});
        return false;
    }
    if (code == XCB_CLIENT_MESSAGE) {
        const auto *client = static_cast<const xcb_client_message_event_t *>(message);
        if (client->window == m_marker && client->type == m_markerAtom) {
            m_markerSeen = client->data.data32[0];
            return true;
        }
    }
    // The codes 17 to 24 also take in MapRequest and ConfigureRequest. They all have the window in
    // the same place, so one cast serves for the whole range.
    if (code >= XCB_DESTROY_NOTIFY && code <= XCB_GRAVITY_NOTIFY) {
        // Structure events carry the window they are about at offset 8.
        const auto *destroy = static_cast<const xcb_destroy_notify_event_t *>(message);
        m_structureEvents.append({code, destroy->window});
    }
    return false;
}
