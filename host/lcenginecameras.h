// The engine's camera list, for the side panel: asked from a short-lived engine of the host's
// own, so the names offered are the ones the plug-in's engine will see.
#ifndef LECTERN_HOST_LCENGINECAMERAS_H
#define LECTERN_HOST_LCENGINECAMERAS_H

#include <QStringList>

QStringList lcEngineCameraNames();

#endif // LECTERN_HOST_LCENGINECAMERAS_H
