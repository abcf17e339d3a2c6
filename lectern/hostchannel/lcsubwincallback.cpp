#include "hostchannel/lcsubwincallback.h"

#include "lclectern.h"
#include "lcuitranscall.h"
#include "log/logger.h"

LcSubWinCallback::LcSubWinCallback()
{
    logInfo("LcSubWinCallback::LcSubWinCallback");
}

LcSubWinCallback::~LcSubWinCallback()
{
    logInfo("LcSubWinCallback::~LcSubWinCallback");
}

int LcSubWinCallback::requestFrame()
{
    if (frame())
        return -1;
    if (Lectern *controller = Lectern::instance(); controller && controller->uiCall())
        controller->uiCall()->sendCreateWindow();
    return 0;
}
