#include "processcpu.h"

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>

#include <unistd.h>

namespace camlet::testing {

namespace {

double cpuSecondsOf(const QString &pid)
{
    QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return 0.0;
    const QByteArray text = file.readAll();
    // The name in parentheses may hold spaces; the fields after it are counted from its end.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return 0.0;
    // utime and stime are fields 14 and 15 of the line, 12 and 13 after the name.
    return (fields[11].toDouble() + fields[12].toDouble()) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

} // namespace

double processCpuSeconds(qint64 pid)
{
    return cpuSecondsOf(QString::number(pid));
}

double processTreeCpuSeconds(qint64 pid)
{
    double total = processCpuSeconds(pid);
    QFile children(QStringLiteral("/proc/%1/task/%1/children").arg(pid));
    if (children.open(QIODevice::ReadOnly))
        for (const QByteArray &child : children.readAll().split(' '))
            if (!child.trimmed().isEmpty())
                total += cpuSecondsOf(QString::fromLatin1(child.trimmed()));
    return total;
}

} // namespace camlet::testing
