/*
 * Logs connection results and ends the controller when connecting fails or the connection closes;
 * a connect result of 0 changes nothing.
 */
#include "hostchannel/lcnetcallback.h"

#include "lclectern.h"
#include "log/logger.h"

LcNetCallback::LcNetCallback()
{
    logInfo("LcNetCallback::LcNetCallback");
}

void LcNetCallback::OnConnected(int result)
{
    logInfo("LcNetCallback::OnConnected result = %d", result);
    if (result != 0) {
        logError("LcNetCallback::OnConnected Error!");
        // Deletes this object too: nothing may be touched afterwards.
        Lectern::destroy(Lectern::instance());
    }
}

void LcNetCallback::OnClosed(int result)
{
    logInfo("LcNetCallback::OnClosed result = %d", result);
    // This object goes with the controller, so no member may be used after this.
    Lectern::destroy(Lectern::instance());
}
