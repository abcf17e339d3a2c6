// The logger's state: file path and limit, masks, the open file and the lock that makes
// opening the file and writing each line one step.
#pragma once

#include "log/logger.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string_view>

class LogSink
{
public:
    explicit LogSink(Logger *owner);
    LogSink(const LogSink &) = delete;
    LogSink &operator=(const LogSink &) = delete;
    ~LogSink();

    // Applies the masks to (targets, level) in place; true when both stay non-empty.
    bool filter(uint32_t &targets, uint32_t &level) const;
    // Hands a formatted text to the owner's write.
    void forward(uint32_t targets, uint32_t level, const char16_t *text, uint32_t length);

    // Callers hold m_lock for these.
    bool openFileLocked();
    void closeFileLocked();
    void writeFileLocked(std::u16string_view line);
    // Says on standard error, once until the file opens or the path changes, that it cannot.
    void warnUnwritableLocked(int error);

    Logger *m_owner;
    QString m_path;
    std::atomic<uint32_t> m_targetMask {Logger::kInitialTargetMask};
    std::atomic<uint32_t> m_levelMask {Logger::kInitialLevelMask};
    uint32_t m_maxSize = 0;
    std::FILE *m_file = nullptr;
    std::mutex m_lock;

    Logger::Clock m_clock;
    Logger::IdSource m_ids;
    Logger::ConsoleOutput m_console;
    Logger::ConsoleOutput m_warning;
    bool m_warnedUnwritable = false;
};
