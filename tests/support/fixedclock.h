// Pins the time stamp and the ids of Logger::instance() while it lives. The defaults give the
// example line "[PID:100,200] 2019-07-23 09:47:49:005ms " (23 July 2019, 09:47:49.005,
// process 100, thread 200). On destruction the system clock and ids are back.
#pragma once

#include "log/logger.h"

#include <mutex>

class FixedClock
{
public:
    static LogTime exampleTime();
    static LogIds exampleIds();

    explicit FixedClock(LogTime time = exampleTime(), LogIds ids = exampleIds());
    FixedClock(const FixedClock &) = delete;
    FixedClock &operator=(const FixedClock &) = delete;
    ~FixedClock();

    void setTime(LogTime time);
    void setIds(LogIds ids);

private:
    mutable std::mutex m_lock;
    LogTime m_time;
    LogIds m_ids;
};
