#include "hostchannel/lcsubwincallback.h"

#include "format/pakt.h"
#include "hostchannel/lcdata.h"
#include "hostchannel/subwinrecord.h"
#include "lclectern.h"
#include "log/logger.h"
#include "widget/lcmainframe.h"

LcSubWinCallback::LcSubWinCallback()
{
    logInfo("LcSubWinCallback::LcSubWinCallback");
}

LcSubWinCallback::~LcSubWinCallback()
{
    logInfo("LcSubWinCallback::~LcSubWinCallback");
    delete m_frame.data();
}

LcMainFrame *LcSubWinCallback::frame() const
{
    return m_frame.data();
}

int LcSubWinCallback::requestFrame()
{
    if (frame())
        return -1;
    if (Lectern *controller = Lectern::instance(); controller && controller->uiCall())
        controller->uiCall()->sendCreateWindow();
    return 0;
}

void LcSubWinCallback::createFrame(WId parentWindow, int x, int y, int width, int height, bool visible)
{
    if (!m_frame) {
        m_frame = new LcMainFrame(parentWindow);
        m_frame->setObjectName(QStringLiteral("EduLcMainFrame"));
        // Wiring sends to the host, which may answer by deleting the frame: hence the checks
        // of the guard from here on.
        if (Lectern *controller = Lectern::instance())
            controller->connectFrame();
    }
    placeFrame(parentWindow, x, y, width, height);
    if (m_frame)
        m_frame->setVisible(visible);
}

void LcSubWinCallback::placeFrame(WId parentWindow, int x, int y, int width, int height)
{
    if (!m_frame)
        return;
    if (Lectern *controller = Lectern::instance(); controller && controller->data())
        controller->data()->m_topWindow = parentWindow;
    // Looked at before the move: Qt drops the maximised state when a window's geometry is set.
    const bool wasMaximized = m_frame->windowState().testFlag(Qt::WindowMaximized);
    m_frame->setHostWindow(parentWindow);
    m_frame->setGeometry(x, y, width, height);

    const bool wasVisible = m_frame->isVisible();
    if (wasVisible)
        m_frame->hide();
    // No minimise-and-restore round trip to have the frame redrawn: on X11 it only asks a window
    // manager that does not manage a child window, and Qt's restore maps the window even while
    // the frame is hidden. A maximised frame is made maximised again.
    if (wasMaximized)
        m_frame->setWindowState(Qt::WindowActive | Qt::WindowMaximized);
    if (wasVisible)
        m_frame->show();
    m_frame->raise();
    m_frame->activateWindow();
}

void LcSubWinCallback::showFrame()
{
    if (m_frame)
        m_frame->show();
}

void LcSubWinCallback::hideFrame()
{
    if (m_frame)
        m_frame->hide();
}

void LcSubWinCallback::receiveWindowMessage(pakt::Unpacker &message)
{
    message.popUint32();
    switch (message.popUint32()) {
    case kWindowCreate: {
        SubWinCreateRecord record;
        record.unmarshal(message);
        createFrame(record.parentWindow, record.x, record.y, record.width, record.height,
                    record.visible != 0);
        break;
    }
    case kWindowPlace: {
        SubWinRectRecord record;
        record.unmarshal(message);
        placeFrame(record.parentWindow, record.x, record.y, record.width, record.height);
        break;
    }
    case kWindowShow: {
        SubWinRectRecord record;
        record.unmarshal(message);
        showFrame();
        break;
    }
    case kWindowHide: {
        SubWinRecord record;
        record.unmarshal(message);
        hideFrame();
        break;
    }
    default:
        break;
    }
}
