// Native windows where foreign windows do not exist (offscreen, minimal): answers from Qt's
// own view of this process's windows and does nothing to anything else.
#pragma once

#include "platform/lcnativewindows.h"

class LcFallbackNativeWindows : public LcNativeWindows
{
public:
    bool supportsForeignWindows() const override { return false; }
    bool windowExists(WId window) const override;
    WId parentOf(WId window) const override;
    std::optional<LcWindowRect> windowRect(WId window) const override;
    bool isCloseOrMinimiseRequest(const QByteArray &eventType, const void *message) const override;
    bool isDestroyNotifyOf(const QByteArray &eventType, const void *message, WId window) const override;
    QList<WId> standInForDestroyed(const QList<WId> &windows) override;
    bool reparent(WId, WId, const QPoint &) override { return false; }
    bool keepFromWindowManager(WId) override { return false; }
    bool map(WId) override { return false; }
    void flush() override { }
    void sync() override { }
};
