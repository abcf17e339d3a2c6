// The engine's counters, kept by any thread, and the line that sums them up in the log.
#ifndef CAMLET_GST_ENGINESTATS_H
#define CAMLET_GST_ENGINESTATS_H

#include "camletexport.h"

#include <QtGlobal>

#include <atomic>
#include <string>

namespace camlet::gst {

struct CAMLET_EXPORT StatsSnapshot
{
    quint64 framesSent = 0; // encoded frames handed to the server
    quint64 framesShown = 0; // frames delivered through sigVideoData
    quint64 framesDropped = 0; // frames replaced by newer ones before the GUI thread took them
    quint64 bytes = 0; // encoded bytes sent or received
    qint64 lastLatencyUs = -1; // capture to delivery of the last stamped frame, -1 before one
};

class CAMLET_EXPORT EngineStats
{
public:
    std::atomic<quint64> framesSent {0};
    std::atomic<quint64> framesShown {0};
    std::atomic<quint64> framesDropped {0};
    std::atomic<quint64> bytes {0};
    std::atomic<qint64> lastLatencyUs {-1};

    StatsSnapshot snapshot() const;
    // The log line for the interval since previous, or empty when no video flowed in it.
    static std::string line(const StatsSnapshot &now, const StatsSnapshot &previous, double seconds);
};

} // namespace camlet::gst

#endif // CAMLET_GST_ENGINESTATS_H
