#include "platform/lcfallbacknativewindows.h"

#include <QGuiApplication>

namespace {

// Only windows that already have a platform window: asking any other for its id would create one.
QWindow *ownWindow(WId id)
{
    if (!id || !qGuiApp)
        return nullptr;
    const QWindowList windows = QGuiApplication::allWindows();
    for (QWindow *window : windows) {
        if (window->handle() && window->winId() == id)
            return window;
    }
    return nullptr;
}

} // namespace

bool LcFallbackNativeWindows::windowExists(WId window) const
{
    return ownWindow(window) != nullptr;
}

WId LcFallbackNativeWindows::parentOf(WId window) const
{
    QWindow *own = ownWindow(window);
    if (!own)
        return 0;
    // A parent without a platform window counts as none, because winId() would create its native
    // window.
    QWindow *parent = own->parent();
    return parent && parent->handle() ? parent->winId() : 0;
}

std::optional<LcWindowRect> LcFallbackNativeWindows::windowRect(WId window) const
{
    QWindow *own = ownWindow(window);
    if (!own)
        return std::nullopt;
    const QPoint topLeft = own->mapToGlobal(QPoint(0, 0));
    // Right and bottom are exclusive: 300 by 200 at (10, 20) gives 10, 20, 310, 220.
    return LcWindowRect {topLeft.x(), topLeft.y(), topLeft.x() + own->width(), topLeft.y() + own->height()};
}

bool LcFallbackNativeWindows::isCloseOrMinimiseRequest(const QByteArray &, const void *) const
{
    return false;
}

bool LcFallbackNativeWindows::isDestroyNotifyOf(const QByteArray &, const void *, WId) const
{
    return false;
}

QList<WId> LcFallbackNativeWindows::standInForDestroyed(const QList<WId> &)
{
    return {};
}
