/*
 * Writes values to GoogleTest's output stream: strings quoted but not escaped, lists through the
 * string printer, snapshots as their describe() text.
 */
#include "testprinters.h"

#include "datasnapshot.h"

void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.toStdString() << '"';
}

void PrintTo(const QStringList &list, std::ostream *os)
{
    *os << '{';
    for (qsizetype i = 0; i < list.size(); ++i) {
        *os << (i ? ", " : "");
        PrintTo(list[i], os);
    }
    *os << '}';
}

void PrintTo(const DataSnapshot &snapshot, std::ostream *os)
{
    *os << snapshot.describe();
}
