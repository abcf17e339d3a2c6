#include "lccommandtext.h"

LcCommandText::LcCommandText(const QString &name)
    : m_text(QStringLiteral("{\"cmd\":\"%1\",\"data\":{").arg(name))
{ }

LcCommandText &LcCommandText::addInt(const QString &key, int64_t value)
{
    if (m_members > 0)
        m_text += QLatin1Char(',');
    // One multi-argument arg(), so a marker inside the key is never replaced again.
    m_text += QStringLiteral("\"%1\":%2").arg(key, QString::number(static_cast<qlonglong>(value), 10));
    ++m_members;
    return *this;
}

std::string LcCommandText::toText() const
{
    return (m_text + QStringLiteral("}}")).toStdString();
}
