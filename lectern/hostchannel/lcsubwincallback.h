// The guard of the one main frame: the window messages of the host create, place, show and
// hide it through this object, and everybody else asks it whether a frame exists.
#ifndef LECTERN_HOSTCHANNEL_LCSUBWINCALLBACK_H
#define LECTERN_HOSTCHANNEL_LCSUBWINCALLBACK_H

#include <QPointer>
#include <QWidget>

#include "lcuitranscall.h"

class LcMainFrame;

class LcSubWinCallback : public LcWindowMessageHandler
{
public:
    LcSubWinCallback();
    LcSubWinCallback(const LcSubWinCallback &) = delete;
    LcSubWinCallback &operator=(const LcSubWinCallback &) = delete;
    // Deletes the frame if one exists.
    virtual ~LcSubWinCallback();

    // The main frame, or null; null again by itself once the frame is destroyed, whoever
    // destroys it.
    LcMainFrame *frame() const;

    // Asks the host for a window ("app.createWindow") and returns 0, or returns -1 and sends
    // nothing when a frame already exists.
    int requestFrame();

    // Message 0x80003: creates and wires the frame inside parentWindow unless one exists, then
    // places it and applies visible.
    void createFrame(WId parentWindow, int x, int y, int width, int height, bool visible);
    // Message 0x80004: moves the frame into parentWindow (a null window keeps its current
    // native parent) at the given geometry; nothing without a frame.
    void placeFrame(WId parentWindow, int x, int y, int width, int height);
    // Messages 0x80005 and 0x80006; nothing without a frame.
    void showFrame();
    void hideFrame();

    // One window message, positioned after its envelope type: reads the unused value and the
    // message id, then the id's record, and runs its action. Unknown ids are read no further.
    void receiveWindowMessage(pakt::Unpacker &message) override;

private:
    QPointer<LcMainFrame> m_frame;
};

#endif // LECTERN_HOSTCHANNEL_LCSUBWINCALLBACK_H
