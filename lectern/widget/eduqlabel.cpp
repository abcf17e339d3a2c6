#include "widget/eduqlabel.h"

#include <QMouseEvent>

EduQLabel::EduQLabel(QWidget *parent)
    : QLabel(parent)
{ }

void EduQLabel::mousePressEvent(QMouseEvent *event)
{
    if (event->buttons() == Qt::LeftButton && !m_pressed)
        m_pressed = true;
    QLabel::mousePressEvent(event);
}

void EduQLabel::mouseReleaseEvent(QMouseEvent *event)
{
    m_pressed = false;
    // The release comes to the label that saw the press even when the pointer has left it;
    // letting go elsewhere is how a user takes a click back.
    if (rect().contains(event->position().toPoint()))
        emit clicked();
    QLabel::mouseReleaseEvent(event);
}

void EduQLabel::enterEvent(QEnterEvent *event)
{
    emit sigMouseIn(true);
    QLabel::enterEvent(event);
}

void EduQLabel::leaveEvent(QEvent *event)
{
    emit sigMouseIn(false);
    QLabel::leaveEvent(event);
}
