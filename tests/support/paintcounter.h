// Counts the paint events a widget receives: install it with widget->installEventFilter().
#pragma once

#include <QObject>

class PaintCounter : public QObject
{
public:
    int paints = 0;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
};
