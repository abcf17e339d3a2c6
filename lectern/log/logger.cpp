/*
 * Turns messages into stamped lines and hands them to the log file, the console and the debugger
 * output. The entry points differ in how they take the text, but all meet in Logger::write, which
 * builds the line and delivers it under the sink's lock. The masks are atomics outside that lock,
 * so a masked-out line is dropped without waiting. The settings and test seams change under the
 * same lock and so never in the middle of a line.
 */
#include "log/logger.h"

#include "log/logsink.h"

#include <cstdio>
#include <ctime>
#include <string>

#include <sys/types.h>
#include <unistd.h>

namespace {

void writeToStandardOutput(std::string_view utf8)
{
    std::fwrite(utf8.data(), 1, utf8.size(), stdout);
    std::fflush(stdout);
}

// Formats into a buffer of exactly the measured length plus one; empty on an empty text
// or a format error.
QString formatText(const char *format, va_list args)
{
    if (!format)
        return QString();
    va_list measure;
    // Measuring uses up an argument list, so it works on a copy and leaves args fresh for the
    // second pass.
    va_copy(measure, args);
    const int length = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    if (length <= 0)
        return QString();
    // The extra byte is for the terminator that vsnprintf writes: "priv = %d" with 1 measures 8
    // and needs 9.
    std::string buffer(static_cast<size_t>(length) + 1, '\0');
    // A different length on the second pass means an argument changed in between; the text is then
    // given up.
    if (std::vsnprintf(buffer.data(), buffer.size(), format, args) != length)
        return QString();
    return QString::fromUtf8(buffer.data(), length);
}

// Formats first and leaves the masks to write, whereas vlogf tests them before formatting. An
// empty result writes no line.
void writeFormatted(uint32_t targets, uint32_t level, const char *format, va_list args)
{
    const QString text = formatText(format, args);
    if (text.isEmpty())
        return;
    Logger::instance().write(targets, level, reinterpret_cast<const char16_t *>(text.utf16()),
                             static_cast<uint32_t>(text.size()));
}

} // namespace

Logger::Logger()
    : m_sink(std::make_unique<LogSink>(this))
{ }

// Defined here because the unique_ptr needs the complete LogSink to delete it. Destroying the sink
// closes the file.
Logger::~Logger() = default;

Logger &Logger::instance()
{
    static Logger logger;
    return logger;
}

void Logger::setLogFile(const QString &path, uint32_t maxSize)
{
    // Locked although it runs at start-up: a line written by another thread must never
    // meet a file that is being closed.
    std::lock_guard<std::mutex> guard(m_sink->m_lock);
    m_sink->m_maxSize = maxSize;
    m_sink->m_path = path;
    m_sink->m_warnedUnwritable = false;
    // With the old file left open, the next line would go on into it, since openFileLocked returns
    // at once when a file is open.
    m_sink->closeFileLocked();
}

// The path stays set, so this is no lasting stop: the next line for the file opens it again.
void Logger::close()
{
    std::lock_guard<std::mutex> guard(m_sink->m_lock);
    m_sink->closeFileLocked();
}

void Logger::setTargetMask(uint32_t mask)
{
    // Relaxed order is enough because no other data is published through the mask. A line that has
    // already passed the filter is still written.
    m_sink->m_targetMask.store(mask, std::memory_order_relaxed);
}

void Logger::setLevelMask(uint32_t mask)
{
    m_sink->m_levelMask.store(mask, std::memory_order_relaxed);
}

uint32_t Logger::targetMask() const
{
    return m_sink->m_targetMask.load(std::memory_order_relaxed);
}

uint32_t Logger::levelMask() const
{
    return m_sink->m_levelMask.load(std::memory_order_relaxed);
}

void Logger::logf(uint32_t targets, uint32_t level, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    vlogf(targets, level, format, args);
    va_end(args);
}

void Logger::vlogf(uint32_t targets, uint32_t level, const char *format, va_list args)
{
    // filter narrows targets and level in place: targets 7 under a mask of 2 go on as 2. Testing
    // here spares the formatting of lines nobody receives.
    if (!m_sink->filter(targets, level))
        return;
    const QString text = formatText(format, args);
    if (text.isEmpty())
        return;
    // forward ends in write, which takes the lock, so callers must not hold it.
    m_sink->forward(targets, level, reinterpret_cast<const char16_t *>(text.utf16()),
                    static_cast<uint32_t>(text.size()));
}

void Logger::log(uint32_t targets, uint32_t level, const QString &text)
{
    write(targets, level, reinterpret_cast<const char16_t *>(text.utf16()),
          static_cast<uint32_t>(text.size()));
}

void Logger::log(uint32_t targets, uint32_t level, const char *text)
{
    if (!m_sink->filter(targets, level))
        return;
    // A null text is treated as an empty one. Unlike an empty logf text, it still writes a line
    // with the stamp and prefix alone.
    const QString wide = QString::fromUtf8(text ? text : "");
    m_sink->forward(targets, level, reinterpret_cast<const char16_t *>(wide.utf16()),
                    static_cast<uint32_t>(wide.size()));
}

void Logger::write(uint32_t targets, uint32_t level, const char16_t *text, uint32_t length)
{
    if (!m_sink->filter(targets, level))
        return;

    // Held to the end of the function, so lines appear in the order of their stamps. The clock, id
    // source and outputs run under it and must not log or call the setters: the mutex is not
    // recursive.
    std::lock_guard<std::mutex> guard(m_sink->m_lock);
    const LogTime time = m_sink->m_clock ? m_sink->m_clock() : systemTime();
    const LogIds ids = m_sink->m_ids ? m_sink->m_ids() : systemIds();
    char stamp[128];
    const int stampLength
        = std::snprintf(stamp, sizeof stamp, "[PID:%d,%d] %d-%02d-%02d %02d:%02d:%02d:%03dms %s",
                        ids.processId, ids.threadId, time.year, time.month, time.day, time.hour, time.minute,
                        time.second, time.millisecond, levelPrefix(level));
    if (stampLength < 0)
        return;

    std::u16string line;
    line.reserve(static_cast<size_t>(stampLength) + length + 2);
    // snprintf may return more than stamp holds; the test for the terminator stops the loop at the
    // end of what was stored. The bytes are widened one by one.
    for (int i = 0; i < stampLength && stamp[i]; ++i)
        line += static_cast<char16_t>(static_cast<unsigned char>(stamp[i]));
    if (text)
        line.append(text, length);
    line += u"\r\n";

    // A file that cannot be opened costs only the file copy; the other targets still get the line.
    if ((targets & TargetFile) && m_sink->openFileLocked())
        m_sink->writeFileLocked(line);
    if (targets & (TargetConsole | TargetDebugger)) {
        // Converted once for both outputs. The view points into utf8, so an output that keeps the
        // text must copy it.
        const QByteArray utf8 = QStringView(line.data(), qsizetype(line.size())).toUtf8();
        const std::string_view view(utf8.constData(), static_cast<size_t>(utf8.size()));
        if (targets & TargetConsole) {
            if (m_sink->m_console)
                m_sink->m_console(view);
            else
                writeToStandardOutput(view);
        }
        // This takes the debug output's lock while the logger's is held. An installed debug output
        // must therefore not write log lines.
        if (targets & TargetDebugger)
            debugOutput(view);
    }
}

void Logger::setClock(Clock clock)
{
    std::lock_guard<std::mutex> guard(m_sink->m_lock);
    m_sink->m_clock = std::move(clock);
}

void Logger::setIdSource(IdSource ids)
{
    std::lock_guard<std::mutex> guard(m_sink->m_lock);
    m_sink->m_ids = std::move(ids);
}

void Logger::setConsoleOutput(ConsoleOutput output)
{
    std::lock_guard<std::mutex> guard(m_sink->m_lock);
    m_sink->m_console = std::move(output);
}

void Logger::setWarningOutput(ConsoleOutput output)
{
    std::lock_guard<std::mutex> guard(m_sink->m_lock);
    m_sink->m_warning = std::move(output);
}

LogTime Logger::systemTime()
{
    timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    tm local {};
    ::localtime_r(&now.tv_sec, &local);
    LogTime time;
    // tm counts years from 1900 and months from 0, so 99 and 0 become 1999 and 1. The milliseconds
    // are cut, not rounded: 45,678,901 ns gives 45.
    time.year = local.tm_year + 1900;
    time.month = local.tm_mon + 1;
    time.day = local.tm_mday;
    time.hour = local.tm_hour;
    time.minute = local.tm_min;
    time.second = local.tm_sec;
    time.millisecond = static_cast<int>(now.tv_nsec / 1000000);
    return time;
}

LogIds Logger::systemIds()
{
    LogIds ids;
    ids.processId = static_cast<int>(::getpid());
    ids.threadId = static_cast<int>(::gettid());
    return ids;
}

// Matches whole values, so a combination such as 0x6 gets no prefix. Each prefix ends in a blank
// because write puts the message directly after it.
const char *Logger::levelPrefix(uint32_t level)
{
    switch (level) {
    case LevelUnclassified:
        return "UNK: ";
    case LevelError:
        return "ERR: ";
    case LevelWarning:
        return "WARNING: ";
    case LevelInformation:
        return "INFO: ";
    case LevelDebug:
        return "DEBUG: ";
    case LevelDevelopment:
        return "DEV ";
    case LevelFatal:
        return "FATAL ";
    default:
        return "";
    }
}

void logInfo(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    writeFormatted(Logger::kPluginTargets, Logger::LevelInformation, format, args);
    va_end(args);
}

void logError(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    writeFormatted(Logger::kPluginTargets, Logger::LevelError, format, args);
    va_end(args);
}
