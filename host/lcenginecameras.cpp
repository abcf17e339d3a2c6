#include "lcenginecameras.h"

#include "camlet.h"
#include "ipcapi.h"

QStringList lcEngineCameraNames()
{
    // No host interface: this engine only lists cameras, it never publishes or subscribes.
    Camlet engine(nullptr, int(kLecternAppId));
    if (!engine.initVideo(QString()))
        return {};
    QStringList names;
    if (engine.getCameraList(names) <= 0)
        return {};
    return names;
}
