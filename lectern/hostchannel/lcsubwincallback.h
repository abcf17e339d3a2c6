// The guard of the one main frame: the window messages of the host create, place, show and
// hide it through this object, and everybody else asks it whether a frame exists.
#ifndef LECTERN_HOSTCHANNEL_LCSUBWINCALLBACK_H
#define LECTERN_HOSTCHANNEL_LCSUBWINCALLBACK_H

class LcMainFrame;

class LcSubWinCallback
{
public:
    LcSubWinCallback();
    virtual ~LcSubWinCallback();

    // The main frame, or null. Only the host's window messages create one, and those are not
    // carried out yet, so there is none.
    LcMainFrame *frame() const { return nullptr; }

    // Asks the host for a window ("app.createWindow") and returns 0, or returns -1 and sends
    // nothing when a frame already exists.
    int requestFrame();
};

#endif // LECTERN_HOSTCHANNEL_LCSUBWINCALLBACK_H
