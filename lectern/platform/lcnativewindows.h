// The native-window operations the video window needs from the window system: parent and
// rectangle of a window, recognising the window manager's close and minimise requests, and
// surviving the destruction of a host window. X11 implements them on xcb; elsewhere a
// fallback answers only for this process's own windows and never touches foreign ones.
#pragma once

#include <QByteArray>
#include <QList>
#include <QWindow>

#include <optional>

class QPoint;
class QRect;
class QWidget;

// A window's rectangle in screen coordinates, border included; right and bottom are
// exclusive (right - left is the outer width).
struct LcWindowRect
{
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;

    int width() const { return right - left; }
    int height() const { return bottom - top; }
    bool operator==(const LcWindowRect &other) const
    {
        return left == other.left && top == other.top && right == other.right && bottom == other.bottom;
    }
};

class LcNativeWindows
{
public:
    virtual ~LcNativeWindows();

    // The backend of the running platform: X11 under xcb, the fallback otherwise.
    static LcNativeWindows &instance();

    // Whether windows of other processes can be used as parents (QWindow::fromWinId).
    virtual bool supportsForeignWindows() const = 0;
    virtual bool windowExists(WId window) const = 0;
    // The native parent of a window: the root window for a top-level one under X11, 0 where
    // there is no root; 0 when the window does not exist.
    virtual WId parentOf(WId window) const = 0;
    virtual std::optional<LcWindowRect> windowRect(WId window) const = 0;

    // True for a native event that asks the window to close or to minimise itself.
    virtual bool isCloseOrMinimiseRequest(const QByteArray &eventType, const void *message) const = 0;
    // True for a native event telling that `window` itself has been destroyed.
    virtual bool isDestroyNotifyOf(const QByteArray &eventType, const void *message, WId window) const = 0;

    // Destroying a parent window destroys its children, including ours, behind the toolkit's
    // back. Gives each of our ids in `windows` that no longer names a window an unmapped
    // stand-in with the same id, so that the toolkit's later requests on it (unmap, reparent,
    // destroy) find a window. Returns the ids that were stood in for.
    virtual QList<WId> standInForDestroyed(const QList<WId> &windows) = 0;

    // Makes `parent` the native parent of `window`, at `position` inside it. For a window whose
    // toolkit parent is already right while the native one is not (someone moved it).
    virtual bool reparent(WId window, WId parent, const QPoint &position) = 0;
    // Keeps the window manager's hands off a window of ours: were it moved out to the root
    // (by anyone), the manager would frame it, place it and decide whether it shows.
    virtual bool keepFromWindowManager(WId window) = 0;
    // Shows the window again where it is, for a window that someone hid behind the toolkit's back.
    virtual bool map(WId window) = 0;

    // Sends the requests made so far to the window system now.
    virtual void flush() = 0;
    // Returns once the window system has carried them out, for other clients to see.
    virtual void sync() = 0;

    // Moves and resizes a widget's window (relative to its native parent), puts it above its
    // siblings and shows it.
    void placeOnTop(QWidget *window, const QRect &geometry);
};
