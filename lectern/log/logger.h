// The process-wide logger: UTF-16LE lines with a byte-order mark and CR LF line ends in the
// log file, and on request UTF-8 on standard output and the debugger output.
#pragma once

#include "log/debugprint.h"

#include <QString>

#include <cstdarg>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

class LogSink;

// Local time of a line, to the millisecond.
struct LogTime
{
    int year = 0;
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
    int millisecond = 0;
};

struct LogIds
{
    int processId = 0;
    int threadId = 0;
};

class Logger
{
public:
    // A line carries a set of targets.
    enum Target : uint32_t {
        TargetConsole = 0x1,
        TargetFile = 0x2,
        TargetDebugger = 0x10,
    };
    // A line carries one level; each has the prefix written after the time stamp.
    enum Level : uint32_t {
        LevelUnclassified = 0x1,
        LevelError = 0x2,
        LevelWarning = 0x4,
        LevelInformation = 0x8,
        LevelDebug = 0x10,
        LevelDevelopment = 0x20,
        LevelFatal = 0x40,
    };
    // What every line of the plug-in carries: console, file and bit 4.
    static constexpr uint32_t kPluginTargets = 7;
    static constexpr uint32_t kInitialTargetMask = 4095;
    static constexpr uint32_t kInitialLevelMask = 65535;

    using Clock = std::function<LogTime()>;
    using IdSource = std::function<LogIds()>;
    using ConsoleOutput = std::function<void(std::string_view utf8)>;

    Logger();
    Logger(const Logger &) = delete;
    Logger &operator=(const Logger &) = delete;
    ~Logger();

    static Logger &instance();

    // The file is opened by the next line for it: emptied first when it holds maxSize bytes
    // or more, appended to otherwise, its missing folders created. A file that cannot be opened
    // is said once on standard error; its lines are dropped and each next one tries again.
    void setLogFile(const QString &path, uint32_t maxSize);
    void close();
    void setTargetMask(uint32_t mask);
    void setLevelMask(uint32_t mask);
    uint32_t targetMask() const;
    uint32_t levelMask() const;

    // Format a UTF-8 printf text; a text that formats to nothing, or fails, writes no line.
    void logf(uint32_t targets, uint32_t level, const char *format, ...)
        __attribute__((format(printf, 4, 5)));
    void vlogf(uint32_t targets, uint32_t level, const char *format, va_list args)
        __attribute__((format(printf, 4, 0)));
    void log(uint32_t targets, uint32_t level, const QString &text);
    // A zero-terminated UTF-8 text.
    void log(uint32_t targets, uint32_t level, const char *text);
    // One line: stamp, level prefix, text and CR LF to every enabled target it carries.
    void write(uint32_t targets, uint32_t level, const char16_t *text, uint32_t length);

    // Seams for tests; an empty function restores the system's.
    void setClock(Clock clock);
    void setIdSource(IdSource ids);
    void setConsoleOutput(ConsoleOutput output);
    // Where the logger's own warnings go instead of standard error.
    void setWarningOutput(ConsoleOutput output);

    static LogTime systemTime();
    static LogIds systemIds();
    // "INFO: " for LevelInformation; empty for a value that is not exactly one known level.
    static const char *levelPrefix(uint32_t level);

private:
    std::unique_ptr<LogSink> m_sink;
};

// Information and error lines with the plug-in's targets; the masks are applied by write.
void logInfo(const char *format, ...) __attribute__((format(printf, 1, 2)));
void logError(const char *format, ...) __attribute__((format(printf, 1, 2)));
