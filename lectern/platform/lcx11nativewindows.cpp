/*
 * Carries out the window operations as xcb requests on Qt's own connection, fetched anew whenever
 * it is needed, so that requests made without an xcb application end in false, 0 or an empty
 * result. Queries go through checkedReply, which turns a server error into a null reply; changes
 * wait for xcb_request_check and report whether the server refused them. Close and minimise events
 * are matched against atoms cached per connection, destruction by window id alone.
 * standInForDestroyed uses windowExists to find the lost ids and creates windows under them again.
 */
#include "platform/lcx11nativewindows.h"

#include <QGuiApplication>
#include <QPoint>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

const QByteArray kXcbEventType = QByteArrayLiteral("xcb_generic_event_t");

xcb_connection_t *connection()
{
    if (!qGuiApp)
        return nullptr;
    // Null on any platform plugin but xcb, which is what isAvailable() tests.
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

// xcb hands replies and errors out as malloc'ed blocks.
struct FreeDeleter
{
    void operator()(void *block) const { std::free(block); }
};
template<typename T> using XcbReply = std::unique_ptr<T, FreeDeleter>;

// Asking with an error out-parameter keeps a failure (the window is gone) away from Qt's
// error handler, which would otherwise report it as an X error.
template<typename Reply, typename Cookie, typename ReplyFunction>
XcbReply<Reply> checkedReply(xcb_connection_t *c, Cookie cookie, ReplyFunction replyFunction)
{
    xcb_generic_error_t *error = nullptr;
    // A broken connection gives neither a reply nor an error, so callers get null then too.
    XcbReply<Reply> reply(replyFunction(c, cookie, &error));
    std::free(error);
    return error ? nullptr : std::move(reply);
}

xcb_atom_t internAtom(xcb_connection_t *c, const char *name)
{
    // The false lets the server create a name it does not know yet, so None here means that the
    // request failed.
    const auto reply = checkedReply<xcb_intern_atom_reply_t>(
        c, xcb_intern_atom(c, false, uint16_t(std::strlen(name)), name), xcb_intern_atom_reply);
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

xcb_window_t firstRoot(xcb_connection_t *c)
{
    const xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(c));
    return screens.rem ? screens.data->root : xcb_window_t(XCB_WINDOW_NONE);
}

} // namespace

bool LcX11NativeWindows::isAvailable()
{
    return connection() != nullptr;
}

bool LcX11NativeWindows::windowExists(WId window) const
{
    xcb_connection_t *c = connection();
    if (!c || !window)
        return false;
    // Asks the server, not Qt, so it also works for windows of other processes and notices ours
    // destroyed behind Qt's back. Each call costs a round trip.
    return checkedReply<xcb_get_window_attributes_reply_t>(
               c, xcb_get_window_attributes(c, xcb_window_t(window)), xcb_get_window_attributes_reply)
        != nullptr;
}

WId LcX11NativeWindows::parentOf(WId window) const
{
    xcb_connection_t *c = connection();
    if (!c || !window)
        return 0;
    const auto tree = checkedReply<xcb_query_tree_reply_t>(c, xcb_query_tree(c, xcb_window_t(window)),
                                                           xcb_query_tree_reply);
    return tree ? WId(tree->parent) : 0;
}

std::optional<LcWindowRect> LcX11NativeWindows::windowRect(WId window) const
{
    xcb_connection_t *c = connection();
    if (!c || !window)
        return std::nullopt;
    const auto geometry = checkedReply<xcb_get_geometry_reply_t>(c, xcb_get_geometry(c, xcb_window_t(window)),
                                                                 xcb_get_geometry_reply);
    if (!geometry)
        return std::nullopt;
    // The origin inside the border, in the coordinates of the window's own root.
    const auto origin = checkedReply<xcb_translate_coordinates_reply_t>(
        c, xcb_translate_coordinates(c, xcb_window_t(window), geometry->root, 0, 0),
        xcb_translate_coordinates_reply);
    if (!origin)
        return std::nullopt;
    // X counts width and height without the border, and the translated origin lies inside it. With
    // a border of 2, an origin of (100, 50) and a size of 300 by 200, the rectangle is 98, 48,
    // 402, 252: 304 wide and 204 high.
    const int border = geometry->border_width;
    LcWindowRect rect;
    rect.left = origin->dst_x - border;
    rect.top = origin->dst_y - border;
    rect.right = origin->dst_x + geometry->width + border;
    rect.bottom = origin->dst_y + geometry->height + border;
    return rect;
}

LcX11RequestAtoms LcX11NativeWindows::requestAtoms() const
{
    xcb_connection_t *c = connection();
    if (!c)
        return {};
    // Without the cache every native event checked for a close or minimise request would cost
    // three round trips. An atom that could not be had stays 0, which the matching takes as not
    // named.
    if (c != m_atomsConnection) {
        m_atoms.wmProtocols = internAtom(c, "WM_PROTOCOLS");
        m_atoms.wmDeleteWindow = internAtom(c, "WM_DELETE_WINDOW");
        m_atoms.wmChangeState = internAtom(c, "WM_CHANGE_STATE");
        m_atomsConnection = c;
    }
    return m_atoms;
}

bool LcX11NativeWindows::isCloseOrMinimiseRequest(const QByteArray &eventType, const void *message) const
{
    if (!message || eventType != kXcbEventType)
        return false;
    return lcIsX11CloseOrMinimiseRequest(message, requestAtoms());
}

bool LcX11NativeWindows::isDestroyNotifyOf(const QByteArray &eventType, const void *message, WId window) const
{
    // A zero window must be refused here: lcX11DestroyedWindow returns 0 for other events, which
    // would then compare equal.
    if (!message || !window || eventType != kXcbEventType)
        return false;
    return lcX11DestroyedWindow(message) == window;
}

bool LcX11NativeWindows::reparent(WId window, WId parent, const QPoint &position)
{
    xcb_connection_t *c = connection();
    if (!c || !window || !parent)
        return false;
    const xcb_void_cookie_t cookie = xcb_reparent_window_checked(
        c, xcb_window_t(window), xcb_window_t(parent), int16_t(position.x()), int16_t(position.y()));
    // Waiting for the server's answer also sends the request, so the move has been carried out or
    // refused when this returns.
    xcb_generic_error_t *error = xcb_request_check(c, cookie);
    std::free(error);
    return error == nullptr;
}

bool LcX11NativeWindows::keepFromWindowManager(WId window)
{
    xcb_connection_t *c = connection();
    if (!c || !window)
        return false;
    // Override-redirect only counts for children of the root; inside the host it changes nothing.
    const uint32_t values[] = {1};
    xcb_generic_error_t *error = xcb_request_check(
        c, xcb_change_window_attributes_checked(c, xcb_window_t(window), XCB_CW_OVERRIDE_REDIRECT, values));
    std::free(error);
    return error == nullptr;
}

bool LcX11NativeWindows::map(WId window)
{
    xcb_connection_t *c = connection();
    if (!c || !window)
        return false;
    xcb_generic_error_t *error = xcb_request_check(c, xcb_map_window_checked(c, xcb_window_t(window)));
    std::free(error);
    return error == nullptr;
}

void LcX11NativeWindows::flush()
{
    if (xcb_connection_t *c = connection())
        xcb_flush(c);
}

void LcX11NativeWindows::sync()
{
    // The server handles a client's requests in order, so the reply to this harmless question
    // shows that the earlier ones are done. The reply itself is not used.
    if (xcb_connection_t *c = connection())
        std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

QList<WId> LcX11NativeWindows::standInForDestroyed(const QList<WId> &windows)
{
    QList<WId> stoodIn;
    xcb_connection_t *c = connection();
    if (!c)
        return stoodIn;
    const xcb_window_t root = firstRoot(c);
    for (const WId window : windows) {
        if (!window || windowExists(window))
            continue;
        // Unmapped and override-redirect: nothing shows and no window manager takes it on
        // should the toolkit map it before it destroys it.
        const uint32_t values[] = {1};
        // The size is 1 by 1 because X refuses a window of zero width or height. The server
        // accepts only an unused id from this connection's own range, so a foreign window cannot
        // be stood in for.
        const xcb_void_cookie_t cookie = xcb_create_window_checked(
            c, XCB_COPY_FROM_PARENT, xcb_window_t(window), root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
            XCB_COPY_FROM_PARENT, XCB_CW_OVERRIDE_REDIRECT, values);
        if (xcb_generic_error_t *error = xcb_request_check(c, cookie)) {
            // Not an id of this connection, or taken again: leave it to the toolkit.
            std::free(error);
            continue;
        }
        stoodIn.append(window);
    }
    return stoodIn;
}
