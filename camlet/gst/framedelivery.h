// Hands frames and statuses to Camlet on its thread, in one queue, in the order they were
// offered and posted. Frames are made on streaming threads; the newest frame of each stream
// wins: a frame waiting for the GUI thread is replaced, and counted as dropped, by a newer one of
// its stream unless a status was posted between the two, so nothing queues up behind a busy GUI
// thread and no frame overtakes a status or falls behind one.
#ifndef CAMLET_GST_FRAMEDELIVERY_H
#define CAMLET_GST_FRAMEDELIVERY_H

#include "camletexport.h"
#include "enginebackend.h"
#include "enginestats.h"
#include "gsthandle.h"

#include <QObject>
#include <QSize>

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

namespace camlet::gst {

// The size a frame is scaled to so that it covers a canvas of target's size, keeping its aspect
// ratio, as the canvas would scale it itself.
CAMLET_EXPORT QSize coverSize(QSize frame, QSize target);

class CAMLET_EXPORT FrameDelivery : public QObject
{
public:
    explicit FrameDelivery(EngineStats &stats);

    void setSink(EngineSink *sink) { m_sink = sink; }
    // Frames of uid are scaled to cover width x height from now on; 0 x 0: delivered as decoded.
    void setTargetSize(quint32 uid, int width, int height);

    // From any thread: a decoded I420 sample of uid, delivered as a BGRx frame, scaled first where
    // its target wants another size.
    void offer(quint32 uid, GstSample *sample);
    // From any thread: runs report with the sink on Camlet's thread, after what was offered before.
    void post(std::function<void(EngineSink *)> report);
    // Drops a waiting frame of uid, uncounted (its stream has stopped).
    void forget(quint32 uid);

private:
    // A frame, or a report when report is set.
    struct Entry
    {
        std::function<void(EngineSink *)> report;
        VideoFrame frame;
        std::optional<quint32> stampUs;
    };
    struct Buffer
    {
        std::unique_ptr<std::uint8_t[]> bytes;
        size_t size = 0;
    };
    // A buffer of size bytes that nobody else holds: one of the pool's once its last frame was let
    // go, so that steady video allocates no frame buffers.
    std::shared_ptr<Buffer> takeBuffer(size_t size);
    // Under m_mutex.
    void enqueue(Entry entry);
    void deliverQueued();

    EngineStats &m_stats;
    EngineSink *m_sink = nullptr;
    std::mutex m_mutex;
    std::map<quint32, QSize> m_targets;
    std::vector<Entry> m_queue;
    // Camlet's thread only: the entries taken from the queue and the next one to hand over. A
    // delivery run from within a slot (a nested event loop) goes on with these first, so the
    // order holds; the storage is kept, so steady video allocates no queue.
    std::vector<Entry> m_delivering;
    size_t m_next = 0;
    int m_depth = 0;
    bool m_posted = false;
    std::mutex m_poolMutex;
    std::vector<std::shared_ptr<Buffer>> m_pool;
};

} // namespace camlet::gst

#endif // CAMLET_GST_FRAMEDELIVERY_H
