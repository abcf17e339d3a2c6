/*
 * Copies the running counters into a plain snapshot, and turns two snapshots and the seconds
 * between them into one log line.
 */
#include "enginestats.h"

#include <cstdio>

namespace camlet::gst {

StatsSnapshot EngineStats::snapshot() const
{
    // Each counter is loaded by itself, so a snapshot taken while frames flow may mix values from
    // slightly different moments.
    StatsSnapshot s;
    s.framesSent = framesSent.load();
    s.framesShown = framesShown.load();
    s.framesDropped = framesDropped.load();
    s.bytes = bytes.load();
    s.lastLatencyUs = lastLatencyUs.load();
    return s;
}

std::string EngineStats::line(const StatsSnapshot &now, const StatsSnapshot &previous, double seconds)
{
    if (now.framesSent == previous.framesSent && now.framesShown == previous.framesShown)
        return {};
    // Bytes are a running total, so the rate comes from the difference: 1,500,000 more bytes in 10
    // s give 1200 kbit/s.
    const double kbps
        = seconds > 0 ? static_cast<double>(now.bytes - previous.bytes) * 8.0 / 1000.0 / seconds : 0.0;
    char latency[32] = "-";
    if (now.lastLatencyUs >= 0)
        std::snprintf(latency, sizeof latency, "%.1f ms", static_cast<double>(now.lastLatencyUs) / 1000.0);
    char text[256];
    std::snprintf(text, sizeof text,
                  "stats: frames sent %llu, shown %llu, dropped %llu, bitrate %.0f kbit/s, latency %s",
                  static_cast<unsigned long long>(now.framesSent),
                  static_cast<unsigned long long>(now.framesShown),
                  static_cast<unsigned long long>(now.framesDropped), kbps, latency);
    return text;
}

} // namespace camlet::gst
