// X11 helpers for the embedding tests: a second X client that plays the host, and a watch on
// everything Qt's own connection reads (X errors above all).
#pragma once

#include <QAbstractNativeEventFilter>
#include <QList>
#include <QPoint>
#include <QRect>
#include <QString>

#include <xcb/xcb.h>

#include <initializer_list>
#include <optional>
#include <utility>

// Qt's connection, the one the plug-in's windows live on.
xcb_connection_t *qtConnection();

// A client of its own, like a host process would be. Windows it creates are destroyed with it.
class XHostClient
{
public:
    XHostClient();
    ~XHostClient();
    XHostClient(const XHostClient &) = delete;
    XHostClient &operator=(const XHostClient &) = delete;

    xcb_connection_t *connection() const { return m_connection; }
    xcb_window_t root() const { return m_root; }

    // An id of this client that names no window yet.
    xcb_window_t reserveId();
    // A mapped window; the parent defaults to the root. A top-level one is returned once it
    // shows, which with a window manager running is once the manager has framed and placed it:
    // where it lands is the manager's choice (screenOrigin tells).
    xcb_window_t createWindow(const QRect &geometry, xcb_window_t parent = XCB_WINDOW_NONE,
                              uint16_t border = 0, xcb_window_t id = XCB_WINDOW_NONE);
    // A mapped override-redirect top-level: no window manager touches it, so it stays where it is put.
    xcb_window_t createUnmanagedWindow(const QRect &geometry, uint16_t border = 0);
    // Returns once a window manager, if one runs, has handled what the server told it so far
    // (a window that wants mapping at the root, say): a probe window it must map first.
    void waitForWindowManager();
    void destroyWindow(xcb_window_t window);
    void reparentWindow(xcb_window_t window, xcb_window_t parent, int x, int y);
    void unmapWindow(xcb_window_t window);
    xcb_atom_t atom(const char *name);
    // A ClientMessage with 32-bit data sent to the window's owner, as a window manager sends it.
    void sendClientMessage(xcb_window_t window, xcb_atom_t type, uint32_t data0, uint32_t data1 = 0);
    // A DestroyNotify naming `window` as destroyed, forged by this client while the window lives.
    void sendDestroyNotify(xcb_window_t window);
    // Returns once the server has carried out everything this client asked for.
    void sync();

    // Seen from this client: 0 for a window that does not exist.
    xcb_window_t parentOf(xcb_window_t window);
    QList<xcb_window_t> childrenOf(xcb_window_t window);
    // Position relative to the parent and size; null when the window does not exist.
    std::optional<QRect> geometryOf(xcb_window_t window);
    // The corner inside the border, in root coordinates; null when the window does not exist.
    std::optional<QPoint> screenOrigin(xcb_window_t window);
    bool isViewable(xcb_window_t window);
    bool exists(xcb_window_t window);

    // XTest input aimed at `target`: moves the pointer to `screen` and then sends the button-1
    // `buttons` there (XCB_BUTTON_PRESS, XCB_BUTTON_RELEASE), as a user's mouse would. Other
    // test processes map windows on the same server at any time, so the server is grabbed from
    // the check that the pointer's deepest window there is `target` (or inside it) to the last
    // event: nothing can come over the point in between. While another window covers the point,
    // target's top-level is raised and the check waits; false when it stays covered for five
    // seconds, with nothing sent.
    bool pointerInputOn(xcb_window_t target, const QPoint &screen,
                        std::initializer_list<uint8_t> buttons = {});
    // The deepest viewable window under the pointer.
    xcb_window_t windowUnderPointer();

    // Client messages sent to the root for the window manager (StructureNotify on the root).
    void watchRootMessages();
    // Waits up to `timeoutMs` for such a message of that type with that first datum.
    std::optional<xcb_client_message_event_t> waitForRootMessage(xcb_atom_t type, uint32_t data0,
                                                                 int timeoutMs);
    // Records the windows mapped as children of the root from now on, that is as top-levels.
    void watchTopLevelMaps();
    // The windows mapped as top-levels since watchTopLevelMaps, once the server is done with
    // the requests made so far.
    QList<xcb_window_t> topLevelMaps();

private:
    xcb_connection_t *m_connection = nullptr;
    xcb_window_t m_root = XCB_WINDOW_NONE;
    xcb_window_t createTopLevel(const QRect &geometry, uint16_t border, bool unmanaged);

    QList<xcb_window_t> m_windows;
    QList<xcb_window_t> m_topLevelMaps;
};

// Sees every event Qt's connection delivers, before Qt does, and lets it through.
class XEventWatch : public QAbstractNativeEventFilter
{
public:
    struct XError
    {
        uint8_t code;
        uint8_t majorOpcode;
        uint32_t resource;
    };

    XEventWatch();
    ~XEventWatch() override;
    XEventWatch(const XEventWatch &) = delete;
    XEventWatch &operator=(const XEventWatch &) = delete;

    // Returns once Qt has handled everything the server sent before now, including the errors
    // caused by the requests Qt made so far; false when that took over five seconds.
    bool sync();
    // sync(), then leaves nothing of Qt's on its way to the server: what Qt asked for while
    // handling those events (a repaint, say) has been carried out when this returns. Before
    // a host destroys its window, so that no request of Qt's is in flight when it goes.
    bool settle();
    const QList<XError> &errors() const { return m_errors; }
    QList<XError> takeErrors() { return std::exchange(m_errors, {}); }
    QString describeErrors() const;
    // Structure events (DestroyNotify, ReparentNotify, ...) that name `window` as theirs.
    int structureEventCount(uint8_t code, xcb_window_t window) const;

    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *result) override;

private:
    struct StructureEvent
    {
        uint8_t code;
        xcb_window_t window;
    };
    xcb_window_t m_marker = XCB_WINDOW_NONE;
    xcb_atom_t m_markerAtom = XCB_ATOM_NONE;
    uint32_t m_markerSent = 0;
    uint32_t m_markerSeen = 0;
    QList<XError> m_errors;
    QList<StructureEvent> m_structureEvents;
};
