/*
 * Redirects the shared logger to a temporary file and the debugger output to a list, and reads
 * both back as text. File text passes from fileBytes through stampedLines, which decodes it, to
 * lines, which strips the stamps. Clearing moves a byte offset forward and leaves the file as it
 * is.
 */
#include "capturedlog.h"

#include "log/logger.h"

#include <QFile>
#include <QRegularExpression>

#include <limits>

CapturedLog::CapturedLog()
    : m_path(m_dir.filePath(QStringLiteral("log/camera.log")))
{
    Logger &logger = Logger::instance();
    logger.setTargetMask(Logger::kInitialTargetMask);
    logger.setLevelMask(Logger::kInitialLevelMask);
    logger.setLogFile(m_path, std::numeric_limits<uint32_t>::max());
    m_previousDebugOutput = setDebugOutput([this](std::string_view text) {
        std::lock_guard<std::mutex> guard(m_debugLock);
        m_debugLines.append(QString::fromUtf8(text.data(), qsizetype(text.size())));
    });
}

CapturedLog::~CapturedLog()
{
    Logger &logger = Logger::instance();
    logger.setLogFile(QString(), 0);
    logger.setTargetMask(Logger::kInitialTargetMask);
    logger.setLevelMask(Logger::kInitialLevelMask);
    // The installed callback captures this, so it must be replaced before the lock and the list it
    // uses are destroyed.
    setDebugOutput(std::move(m_previousDebugOutput));
}

QByteArray CapturedLog::fileBytes() const
{
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

QStringList CapturedLog::stampedLines() const
{
    const QByteArray bytes = fileBytes();
    qint64 from = m_skipBytes;
    // The byte-order mark stands only at the start of the file; an offset set by clear is already
    // past it.
    if (from == 0 && bytes.startsWith("\xFF\xFE"))
        from = 2;
    if (from >= bytes.size())
        return QStringList();
    const QByteArray tail = bytes.mid(from);
    // Two bytes make one UTF-16 unit, low byte first: 0x41 0x00 becomes 'A'. The division drops an
    // odd last byte.
    QString text(tail.size() / 2, Qt::Uninitialized);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const auto low = static_cast<unsigned char>(tail[2 * i]);
        const auto high = static_cast<unsigned char>(tail[2 * i + 1]);
        text[i] = QChar(static_cast<char16_t>(low | (high << 8)));
    }
    QStringList lines = text.split(QStringLiteral("\r\n"));
    // The text after the last CR LF is an unfinished line (normally empty).
    lines.removeLast();
    return lines;
}

QStringList CapturedLog::lines() const
{
    static const QRegularExpression stamp(
        QStringLiteral("^\\[PID:-?\\d+,-?\\d+\\] -?\\d+-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}:\\d{3}ms "));
    QStringList result = stampedLines();
    for (QString &line : result)
        line.remove(stamp);
    return result;
}

QStringList CapturedLog::debugLines() const
{
    std::lock_guard<std::mutex> guard(m_debugLock);
    return m_debugLines;
}

void CapturedLog::clear()
{
    // Counts raw bytes, mark included. With no file yet it stays 0, and the mark is still skipped
    // later.
    m_skipBytes = fileBytes().size();
    std::lock_guard<std::mutex> guard(m_debugLock);
    m_debugLines.clear();
}
