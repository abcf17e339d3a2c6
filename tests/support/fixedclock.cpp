/*
 * Replaces the logger's clock and id source with callbacks that return stored values. The setters
 * change those values under the same lock the callbacks take, so another thread never reads a
 * half-written time.
 */
#include "fixedclock.h"

LogTime FixedClock::exampleTime()
{
    LogTime time;
    time.year = 2019;
    time.month = 7;
    time.day = 23;
    time.hour = 9;
    time.minute = 47;
    time.second = 49;
    time.millisecond = 5;
    return time;
}

LogIds FixedClock::exampleIds()
{
    LogIds ids;
    ids.processId = 100;
    ids.threadId = 200;
    return ids;
}

FixedClock::FixedClock(LogTime time, LogIds ids)
    : m_time(time)
    , m_ids(ids)
{
    Logger &logger = Logger::instance();
    logger.setClock([this] {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_time;
    });
    logger.setIdSource([this] {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_ids;
    });
}

FixedClock::~FixedClock()
{
    Logger &logger = Logger::instance();
    // Both callbacks capture this, so they are removed before the members they read go away.
    logger.setClock(nullptr);
    logger.setIdSource(nullptr);
}

void FixedClock::setTime(LogTime time)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_time = time;
}

void FixedClock::setIds(LogIds ids)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_ids = ids;
}
