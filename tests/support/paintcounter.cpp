/*
 * Adds one for each Paint event and lets every event go on to the watched object.
 */
#include "paintcounter.h"

#include <QEvent>

bool PaintCounter::eventFilter(QObject *, QEvent *event)
{
    paints += event->type() == QEvent::Paint;
    return false;
}
