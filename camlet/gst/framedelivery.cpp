/*
 * Turns decoded I420 samples into 32-bit bitmaps and hands them, mixed with status reports, to the
 * sink on the thread this object lives in. The calling thread does the scaling and conversion
 * outside the queue lock, then either replaces a waiting frame or appends an entry. The first
 * entry appended after a delivery took the queue schedules the next one. One mutex guards the
 * queue and the target sizes, another the buffer pool; the entries being delivered need none, as
 * one thread alone touches them.
 */
#include "framedelivery.h"

#include "testpattern.h"

#include <gst/video/video.h>
#include <libyuv/convert_argb.h>
#include <libyuv/scale.h>

#include <QMetaObject>

#include <algorithm>
#include <atomic>
#include <iterator>

namespace camlet::gst {

namespace {

// Bounds the byte count of a bitmap as well: 16384 x 16384 x 4 is 1,073,741,824, which still fits
// the 32-bit length.
constexpr int kMaxSide = 16384;
// Frames in the sink, waiting in the queue and being made, for a few streams.
constexpr size_t kPooledBuffers = 8;

// The matrix the decoder's caps name, as videoconvert would take it.
const libyuv::YuvConstants *yuvMatrixOf(const GstVideoColorimetry &colorimetry)
{
    const bool full = colorimetry.range == GST_VIDEO_COLOR_RANGE_0_255;
    switch (colorimetry.matrix) {
    case GST_VIDEO_COLOR_MATRIX_BT709:
        return full ? &libyuv::kYuvF709Constants : &libyuv::kYuvH709Constants;
    case GST_VIDEO_COLOR_MATRIX_BT2020:
        return &libyuv::kYuv2020Constants;
    // A matrix not listed above, an unknown one included, is converted as BT.601.
    default:
        return full ? &libyuv::kYuvJPEGConstants : &libyuv::kYuvI601Constants;
    }
}

// Unmaps on every way out of offer; the flag stays false until mapping succeeds, so a frame that
// failed to map is not unmapped.
struct MappedFrame
{
    GstVideoFrame frame;
    bool mapped = false;
    ~MappedFrame()
    {
        if (mapped)
            gst_video_frame_unmap(&frame);
    }
};

} // namespace

QSize coverSize(QSize frame, QSize target)
{
    // Otherwise the result may exceed the target on one side: a 640x480 frame for a 1280x720
    // target becomes 1280x960.
    if (frame.isEmpty() || target.isEmpty())
        return frame;
    return frame.scaled(target, Qt::KeepAspectRatioByExpanding);
}

FrameDelivery::FrameDelivery(EngineStats &stats)
    : m_stats(stats)
{ }

void FrameDelivery::setTargetSize(quint32 uid, int width, int height)
{
    // Read by the next offer; a frame already waiting keeps the size it was made with.
    std::lock_guard<std::mutex> lock(m_mutex);
    if (width <= 0 || height <= 0)
        m_targets.erase(uid);
    else
        m_targets[uid] = QSize(std::min(width, kMaxSide), std::min(height, kMaxSide));
}

std::shared_ptr<FrameDelivery::Buffer> FrameDelivery::takeBuffer(size_t size)
{
    std::lock_guard<std::mutex> lock(m_poolMutex);
    std::shared_ptr<Buffer> *free = nullptr;
    for (std::shared_ptr<Buffer> &buffer : m_pool)
        if (buffer.use_count() == 1) {
            // A count of 1 means only the pool holds it, and it cannot rise meanwhile, since new
            // holders are handed out under this lock. Any free buffer will do, but one of the
            // right size ends the search and saves an allocation.
            free = &buffer;
            if (buffer->size == size)
                break;
        }
    if (free) {
        // The sink's last reads of it happen before its release of the count read above.
        std::atomic_thread_fence(std::memory_order_acquire);
        if ((*free)->size != size) {
            (*free)->bytes.reset(new std::uint8_t[size]);
            (*free)->size = size;
        }
        return *free;
    }
    auto made = std::make_shared<Buffer>();
    made->bytes.reset(new std::uint8_t[size]);
    made->size = size;
    // With the pool full, the new buffer belongs to its users alone and is freed when the last
    // lets go.
    if (m_pool.size() < kPooledBuffers)
        m_pool.push_back(made);
    return made;
}

void FrameDelivery::offer(quint32 uid, GstSample *sample)
{
    GstCaps *caps = gst_sample_get_caps(sample);
    GstBuffer *buffer = gst_sample_get_buffer(sample);
    GstVideoInfo info;
    if (!caps || !buffer || !gst_video_info_from_caps(&info, caps)
        || GST_VIDEO_INFO_FORMAT(&info) != GST_VIDEO_FORMAT_I420)
        return;
    const int width = GST_VIDEO_INFO_WIDTH(&info);
    const int height = GST_VIDEO_INFO_HEIGHT(&info);
    if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide)
        return;
    MappedFrame mapped;
    if (!gst_video_frame_map(&mapped.frame, &info, buffer, GST_MAP_READ))
        return;
    mapped.mapped = true;
    auto plane = [&](int i) {
        return static_cast<const std::uint8_t *>(GST_VIDEO_FRAME_PLANE_DATA(&mapped.frame, i));
    };
    auto stride = [&](int i) {
        return GST_VIDEO_FRAME_PLANE_STRIDE(&mapped.frame, i);
    };

    Entry waiting;
    // Read from the decoded luma before any scaling, which would average the pixels the stamp is
    // read from.
    waiting.stampUs = readCaptureStampFromLuma(plane(0), stride(0), width, height);
    QSize size(width, height);
    {
        // Held for the lookup only, so the slow conversion below blocks neither delivery nor other
        // streams.
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto it = m_targets.find(uid);
        if (it != m_targets.end())
            size = coverSize(size, it->second);
    }
    // A canvas so lopsided that covering it needs a frame beyond the sizes a canvas takes gets
    // the frame unscaled instead.
    if (size.width() > kMaxSide || size.height() > kMaxSide)
        size = QSize(width, height);

    const quint32 length = static_cast<quint32>(size.width()) * 4u * static_cast<quint32>(size.height());
    std::shared_ptr<Buffer> out = takeBuffer(length);
    const libyuv::YuvConstants *matrix = yuvMatrixOf(GST_VIDEO_INFO_COLORIMETRY(&info));
    if (size == QSize(width, height)) {
        libyuv::I420ToARGBMatrix(plane(0), stride(0), plane(1), stride(1), plane(2), stride(2),
                                 out->bytes.get(), width * 4, matrix, width, height);
    } else {
        // Scaled in I420 first: a shrink converts only the pixels the canvas gets, and the box
        // filter averages the source area of each pixel, so fine strokes turn grey rather than
        // vanish or stay whole at random.
        const int chromaWidth = (size.width() + 1) / 2, chromaHeight = (size.height() + 1) / 2;
        const size_t lumaBytes = static_cast<size_t>(size.width()) * static_cast<size_t>(size.height());
        const size_t chromaBytes = static_cast<size_t>(chromaWidth) * static_cast<size_t>(chromaHeight);
        // Planes lie back to back: 1280x960 takes 1,228,800 bytes of luma and twice 307,200 of
        // chroma. This buffer is free for reuse once the branch ends.
        std::shared_ptr<Buffer> scaled = takeBuffer(lumaBytes + 2 * chromaBytes);
        std::uint8_t *y = scaled->bytes.get();
        std::uint8_t *u = y + lumaBytes;
        std::uint8_t *v = u + chromaBytes;
        libyuv::I420Scale(plane(0), stride(0), plane(1), stride(1), plane(2), stride(2), width, height, y,
                          size.width(), u, chromaWidth, v, chromaWidth, size.width(), size.height(),
                          libyuv::kFilterBox);
        libyuv::I420ToARGBMatrix(y, size.width(), u, chromaWidth, v, chromaWidth, out->bytes.get(),
                                 size.width() * 4, matrix, size.width(), size.height());
    }

    BitmapInfoHeader header {};
    header.biSize = sizeof header;
    header.biWidth = size.width();
    header.biHeight = -size.height(); // top-down
    header.biPlanes = 1;
    header.biBitCount = 32;
    header.biCompression = kBiRgb;
    header.biSizeImage = length;
    waiting.frame.bitmapInfo.assign(reinterpret_cast<const unsigned char *>(&header),
                                    reinterpret_cast<const unsigned char *>(&header) + sizeof header);
    // Points at the pixels but shares ownership of the whole Buffer, so the pool cannot reuse it
    // while anyone holds the frame.
    waiting.frame.bits = std::shared_ptr<const unsigned char>(out, out->bytes.get());
    waiting.frame.length = length;
    waiting.frame.uid = uid;

    std::lock_guard<std::mutex> lock(m_mutex);
    // Back to the last report: a frame of this stream waiting there is replaced in its place.
    // Frames of different streams may change places; neither may pass a report.
    for (auto it = m_queue.rbegin(); it != m_queue.rend() && !it->report; ++it)
        if (it->frame.uid == uid) {
            *it = std::move(waiting);
            // Nothing needs scheduling here: an entry still in the queue means a delivery is
            // already due.
            ++m_stats.framesDropped;
            return;
        }
    enqueue(std::move(waiting));
}

void FrameDelivery::post(std::function<void(EngineSink *)> report)
{
    Entry entry;
    entry.report = std::move(report);
    std::lock_guard<std::mutex> lock(m_mutex);
    enqueue(std::move(entry));
}

void FrameDelivery::enqueue(Entry entry)
{
    // m_posted keeps it to one pending call however many entries arrive before it runs.
    m_queue.push_back(std::move(entry));
    if (!m_posted) {
        m_posted = true;
        QMetaObject::invokeMethod(
            this, [this] { deliverQueued(); }, Qt::QueuedConnection);
    }
}

void FrameDelivery::forget(quint32 uid)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Reports stay, whatever their stream, and entries already moved to m_delivering are not
    // reached.
    m_queue.erase(std::remove_if(m_queue.begin(), m_queue.end(),
                                 [uid](const Entry &e) { return !e.report && e.frame.uid == uid; }),
                  m_queue.end());
}

void FrameDelivery::deliverQueued()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_delivering.empty()) {
            m_delivering.swap(m_queue);
        } else {
            std::move(m_queue.begin(), m_queue.end(), std::back_inserter(m_delivering));
            m_queue.clear();
        }
        // Cleared under the lock that took the entries, so whatever is queued from here on
        // schedules a new delivery.
        m_posted = false;
    }
    ++m_depth;
    while (m_next < m_delivering.size()) {
        // Out of the vector first: a nested delivery may grow it.
        Entry entry = std::move(m_delivering[m_next++]);
        // Without a sink, a report is discarded, not kept for a later one.
        if (entry.report) {
            if (m_sink)
                entry.report(m_sink);
            continue;
        }
        if (entry.stampUs)
            m_stats.lastLatencyUs = stampAgeUs(*entry.stampUs, stampClockUs());
        ++m_stats.framesShown;
        if (m_sink)
            m_sink->videoFrame(std::move(entry.frame));
    }
    // Say A, B and C were taken and A's slot runs a nested loop in which D arrives: the nested
    // call delivers B, C and D, and the outer one finds m_next at the end. Only the outermost call
    // resets the list.
    if (--m_depth == 0) {
        m_delivering.clear();
        m_next = 0;
    }
}

} // namespace camlet::gst
