// Readable QString and QStringList values in the failure messages of the widget tests.
#pragma once

#include <QString>
#include <QStringList>

#include <ostream>

// Readable QString and QStringList values in failure messages.
[[maybe_unused]] static void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.toStdString() << '"';
}

[[maybe_unused]] static void PrintTo(const QStringList &list, std::ostream *os)
{
    *os << '{';
    for (qsizetype i = 0; i < list.size(); ++i) {
        *os << (i ? ", " : "");
        PrintTo(list[i], os);
    }
    *os << '}';
}
