/*
 * Turns the pointer's enter and leave events into one signal, emitted before QPushButton handles
 * the event itself.
 */
#include "widget/educustombutton.h"

EduCustomButton::EduCustomButton(QWidget *parent)
    : QPushButton(parent)
{
    setMouseTracking(true);
}

void EduCustomButton::enterEvent(QEnterEvent *event)
{
    emit sigMouseIn(true);
    QPushButton::enterEvent(event);
}

void EduCustomButton::leaveEvent(QEvent *event)
{
    emit sigMouseIn(false);
    QPushButton::leaveEvent(event);
}
