// GoogleTest printers for Qt's geometry types, so that a failed comparison shows the values.
#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

#include <ostream>

[[maybe_unused]] static void PrintTo(const QPoint &point, std::ostream *os)
{
    *os << "QPoint(" << point.x() << ", " << point.y() << ")";
}

[[maybe_unused]] static void PrintTo(const QSize &size, std::ostream *os)
{
    *os << "QSize(" << size.width() << " x " << size.height() << ")";
}

[[maybe_unused]] static void PrintTo(const QRect &rect, std::ostream *os)
{
    *os << "QRect(" << rect.x() << ", " << rect.y() << ", " << rect.width() << " x " << rect.height() << ")";
}
