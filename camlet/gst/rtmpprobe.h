// Discovery in the push mode: plays the pull location just long enough to see a key frame,
// whose stamp names the publisher, and leaves again. Decodes nothing.
//
//   rtmp2src ! flvdemux ! h264parse ! fakesink
#ifndef CAMLET_GST_RTMPPROBE_H
#define CAMLET_GST_RTMPPROBE_H

#include "camletexport.h"
#include "pipeline.h"
#include "rtmplocation.h"

#include <QString>

#include <atomic>
#include <optional>

namespace camlet::gst {

struct RtmpProbeOptions
{
    RtmpLocation location;
    QString key;
    // The server starts a player at the next key frame: a little over one key interval.
    unsigned int timeoutMs = 2500;
    // When set and true, the look ends early (its owner is going away).
    const std::atomic<bool> *cancel = nullptr;
};

// The factories of every element the look builds from.
CAMLET_EXPORT const ElementList &rtmpProbeElements();

// The publisher's uid when the stream plays there, else nothing. *refused tells whether the
// server turned the key down. Blocks the calling thread for at most about the timeout.
CAMLET_EXPORT std::optional<quint32> probeRtmpStream(const RtmpProbeOptions &options,
                                                     bool *refused = nullptr);

} // namespace camlet::gst

#endif // CAMLET_GST_RTMPPROBE_H
