// Visibility of libcamlet.so's public API; the project builds with hidden visibility.
#ifndef CAMLET_CAMLETEXPORT_H
#define CAMLET_CAMLETEXPORT_H

#include <QtCore/qglobal.h>

#if defined(CAMLET_BUILDING)
#define CAMLET_EXPORT Q_DECL_EXPORT
#else
#define CAMLET_EXPORT Q_DECL_IMPORT
#endif

#endif // CAMLET_CAMLETEXPORT_H
