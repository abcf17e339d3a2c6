// What the test-pattern camera draws over GStreamer's colour bars: a clock and a moving square,
// so that a frozen picture shows at a glance, and a capture stamp, a band of 40 black or white cells across
// the top 16 rows that holds the capture time. The stamp survives encoding, so a subscriber reads the time
// back from the decoded frame and knows the frame's capture-to-delivery latency.
#ifndef CAMLET_GST_TESTPATTERN_H
#define CAMLET_GST_TESTPATTERN_H

#include "camletexport.h"

#include <QtGlobal>

#include <cstdint>
#include <optional>

namespace camlet::gst {

inline constexpr int kStampRows = 16;
inline constexpr int kStampCells = 40;

// Microseconds of the real-time clock, modulo 2^32; the same clock on every process of a machine.
CAMLET_EXPORT quint32 stampClockUs();

// Draws the clock and the stamp into an I420 frame's planes. Everything drawn follows from the
// stamp, the clock too (the capture's local time), so that a viewer can draw the captured picture
// again from the stamp it reads: nearUs is a real time within half an hour of the capture, the
// time of drawing when 0.
CAMLET_EXPORT void drawTestPatternOverlay(std::uint8_t *y, int yStride, std::uint8_t *u, int uStride,
                                          std::uint8_t *v, int vStride, int width, int height,
                                          quint32 captureUs, qint64 nearUs = 0);

// The full real time, in microseconds since the epoch, of a stamp taken within half an hour of
// nearUs.
inline qint64 stampRealTimeUs(quint32 stamp, qint64 nearUs)
{
    return nearUs - static_cast<qint32>(static_cast<quint32>(nearUs) - stamp);
}

// The stamp of a 32-bit BGRx frame at its captured size, or nothing when the frame has none.
CAMLET_EXPORT std::optional<quint32> readCaptureStamp(const std::uint8_t *bgrx, int stride, int width,
                                                      int height);

// The stamp of an I420 frame's luma plane at its captured size, or nothing when it has none.
CAMLET_EXPORT std::optional<quint32> readCaptureStampFromLuma(const std::uint8_t *y, int stride, int width,
                                                              int height);

// now - stamp in microseconds, for stamps taken within the last half hour.
inline qint64 stampAgeUs(quint32 stamp, quint32 now)
{
    return static_cast<qint32>(now - stamp);
}

} // namespace camlet::gst

#endif // CAMLET_GST_TESTPATTERN_H
