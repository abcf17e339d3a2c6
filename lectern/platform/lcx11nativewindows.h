// Native windows on X11, through the xcb connection that Qt's xcb platform uses.
#pragma once

#include "platform/lcnativewindows.h"
#include "platform/lcx11events.h"

struct xcb_connection_t;

class LcX11NativeWindows : public LcNativeWindows
{
public:
    // True when the application runs on the xcb platform.
    static bool isAvailable();

    bool supportsForeignWindows() const override { return true; }
    bool windowExists(WId window) const override;
    WId parentOf(WId window) const override;
    std::optional<LcWindowRect> windowRect(WId window) const override;
    bool isCloseOrMinimiseRequest(const QByteArray &eventType, const void *message) const override;
    bool isDestroyNotifyOf(const QByteArray &eventType, const void *message, WId window) const override;
    QList<WId> standInForDestroyed(const QList<WId> &windows) override;
    bool reparent(WId window, WId parent, const QPoint &position) override;
    bool keepFromWindowManager(WId window) override;
    bool map(WId window) override;
    void flush() override;
    void sync() override;

    // The atoms of the close and minimise requests on the current connection.
    LcX11RequestAtoms requestAtoms() const;

private:
    // Atoms are named once per connection (a round trip); the connection is Qt's and may be
    // replaced when the application is.
    mutable xcb_connection_t *m_atomsConnection = nullptr;
    mutable LcX11RequestAtoms m_atoms;
};
