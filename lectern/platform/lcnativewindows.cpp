#include "platform/lcnativewindows.h"

#include "platform/lcfallbacknativewindows.h"
#include "platform/lcx11nativewindows.h"

#include <QGuiApplication>
#include <QWidget>

LcNativeWindows::~LcNativeWindows() = default;

LcNativeWindows &LcNativeWindows::instance()
{
    static LcX11NativeWindows x11;
    static LcFallbackNativeWindows fallback;
    // Decided per call: the platform is only known once the application object exists.
    if (LcX11NativeWindows::isAvailable())
        return x11;
    return fallback;
}

void LcNativeWindows::placeOnTop(QWidget *window, const QRect &geometry)
{
    if (!window)
        return;
    window->setGeometry(geometry);
    window->raise();
    window->show();
    flush();
}
