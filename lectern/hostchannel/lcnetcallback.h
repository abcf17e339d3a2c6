// The host connection callback the controller keeps: a failed or closed connection ends the
// plug-in.
#ifndef LECTERN_HOSTCHANNEL_LCNETCALLBACK_H
#define LECTERN_HOSTCHANNEL_LCNETCALLBACK_H

#include <cstdint>

class LcNetCallback
{
public:
    LcNetCallback();
    virtual ~LcNetCallback() = default;

    // A non-zero result destroys the controller, and with it this object.
    virtual void OnConnected(int result);
    // Always destroys the controller, and with it this object.
    virtual void OnClosed(int result);
    // A progress notification the plug-in has no use for.
    virtual void OnNotify(uint32_t, uint32_t) { }
};

#endif // LECTERN_HOSTCHANNEL_LCNETCALLBACK_H
