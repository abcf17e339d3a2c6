#include "lcvideoarea.h"

#include <QPainter>
#include <QResizeEvent>

LcVideoArea::LcVideoArea(QWidget *parent)
    : QWidget(parent)
{
    // Its own X window, so the plug-in can be a child of exactly this area; native ancestors
    // are not needed for that.
    setAttribute(Qt::WA_NativeWindow);
    setAttribute(Qt::WA_DontCreateNativeAncestors);
    setMinimumSize(320, 180);
    setObjectName(QStringLiteral("LcVideoArea"));
}

uint32_t LcVideoArea::nativeId()
{
    return static_cast<uint32_t>(winId());
}

void LcVideoArea::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    Q_EMIT sigResized(event->size());
}

void LcVideoArea::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // A background with some colour: the video probe tells the grey test pattern from it.
    painter.fillRect(rect(), QColor(0x1c, 0x26, 0x40));
    painter.setPen(QColor(0x70, 0x78, 0x80));
    painter.drawText(rect(), Qt::AlignCenter, tr("video area"));
}
