#include "framedelivery.h"

#include "testpattern.h"

#include <gst/video/video.h>
#include <libyuv/scale_argb.h>

#include <QMetaObject>

#include <algorithm>
#include <cstring>
#include <vector>

namespace camlet::gst {

namespace {

constexpr int kMaxSide = 16384;

// Keeps a mapped sample alive as the bits of a frame that is delivered unscaled.
struct MappedFrame
{
    GstVideoFrame frame;
    ~MappedFrame() { gst_video_frame_unmap(&frame); }
};

// Area averaging: every target pixel is the mean of the source pixels its rectangle covers.
// libyuv's ARGB scaler takes kFilterBox as bilinear, which reads two source rows and columns a
// pixel and skips the rest when it shrinks more than twice: one-pixel strokes of text vanish or
// stay whole at random. Two passes, so each source byte is read once.
void shrinkByAveraging(const std::uint8_t *src, int stride, int width, int height, std::uint8_t *dst,
                       int dstWidth, int dstHeight)
{
    std::vector<int> xs(static_cast<size_t>(dstWidth) + 1);
    for (int j = 0; j <= dstWidth; ++j)
        xs[static_cast<size_t>(j)] = static_cast<int>(static_cast<qint64>(j) * width / dstWidth);
    std::vector<quint32> sums(static_cast<size_t>(dstWidth) * 3);
    for (int i = 0; i < dstHeight; ++i) {
        const int y0 = static_cast<int>(static_cast<qint64>(i) * height / dstHeight);
        const int y1 = std::max(y0 + 1, static_cast<int>(static_cast<qint64>(i + 1) * height / dstHeight));
        std::fill(sums.begin(), sums.end(), 0u);
        for (int y = y0; y < y1; ++y) {
            const std::uint8_t *row = src + static_cast<std::ptrdiff_t>(y) * stride;
            for (int j = 0; j < dstWidth; ++j) {
                quint32 b = 0, g = 0, r = 0;
                const int x1 = std::max(xs[static_cast<size_t>(j)] + 1, xs[static_cast<size_t>(j) + 1]);
                for (int x = xs[static_cast<size_t>(j)]; x < x1; ++x) {
                    b += row[x * 4];
                    g += row[x * 4 + 1];
                    r += row[x * 4 + 2];
                }
                sums[static_cast<size_t>(j) * 3] += b;
                sums[static_cast<size_t>(j) * 3 + 1] += g;
                sums[static_cast<size_t>(j) * 3 + 2] += r;
            }
        }
        std::uint8_t *out = dst + static_cast<std::ptrdiff_t>(i) * dstWidth * 4;
        for (int j = 0; j < dstWidth; ++j) {
            const int x1 = std::max(xs[static_cast<size_t>(j)] + 1, xs[static_cast<size_t>(j) + 1]);
            const quint32 count = static_cast<quint32>((x1 - xs[static_cast<size_t>(j)]) * (y1 - y0));
            for (int c = 0; c < 3; ++c)
                out[j * 4 + c]
                    = static_cast<std::uint8_t>((sums[static_cast<size_t>(j) * 3 + c] + count / 2) / count);
            out[j * 4 + 3] = 0xff;
        }
    }
}

} // namespace

QSize coverSize(QSize frame, QSize target)
{
    if (frame.isEmpty() || target.isEmpty())
        return frame;
    return frame.scaled(target, Qt::KeepAspectRatioByExpanding);
}

bool makeBgrxFrame(const std::uint8_t *bits, int stride, int width, int height, QSize size, quint32 uid,
                   VideoFrame &frame)
{
    if (!bits || width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide || stride < width * 4)
        return false;
    if (size.isEmpty())
        size = QSize(width, height);
    if (size.width() > kMaxSide || size.height() > kMaxSide)
        return false;
    const quint32 length = static_cast<quint32>(size.width()) * 4u * static_cast<quint32>(size.height());
    std::shared_ptr<unsigned char> out(new unsigned char[length], std::default_delete<unsigned char[]>());
    if (size == QSize(width, height)) {
        for (int row = 0; row < height; ++row)
            std::memcpy(out.get() + static_cast<size_t>(row) * width * 4,
                        bits + static_cast<std::ptrdiff_t>(row) * stride, static_cast<size_t>(width) * 4);
    } else {
        if (size.width() <= width && size.height() <= height)
            shrinkByAveraging(bits, stride, width, height, out.get(), size.width(), size.height());
        else
            libyuv::ARGBScale(bits, stride, width, height, out.get(), size.width() * 4, size.width(),
                              size.height(), libyuv::kFilterBilinear);
    }
    BitmapInfoHeader header {};
    header.biSize = sizeof header;
    header.biWidth = size.width();
    header.biHeight = -size.height(); // top-down
    header.biPlanes = 1;
    header.biBitCount = 32;
    header.biCompression = kBiRgb;
    header.biSizeImage = length;
    frame.bitmapInfo.assign(reinterpret_cast<const unsigned char *>(&header),
                            reinterpret_cast<const unsigned char *>(&header) + sizeof header);
    frame.bits = std::move(out);
    frame.length = length;
    frame.uid = uid;
    return true;
}

FrameDelivery::FrameDelivery(EngineStats &stats)
    : m_stats(stats)
{ }

void FrameDelivery::setTargetSize(quint32 uid, int width, int height)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (width <= 0 || height <= 0)
        m_targets.erase(uid);
    else
        m_targets[uid] = QSize(std::min(width, kMaxSide), std::min(height, kMaxSide));
}

void FrameDelivery::offer(quint32 uid, GstSample *sample)
{
    GstCaps *caps = gst_sample_get_caps(sample);
    GstBuffer *buffer = gst_sample_get_buffer(sample);
    GstVideoInfo info;
    if (!caps || !buffer || !gst_video_info_from_caps(&info, caps)
        || GST_VIDEO_INFO_FORMAT(&info) != GST_VIDEO_FORMAT_BGRx)
        return;
    auto mapped = std::make_shared<MappedFrame>();
    if (!gst_video_frame_map(&mapped->frame, &info, buffer, GST_MAP_READ))
        return;
    const auto *bits = static_cast<const std::uint8_t *>(GST_VIDEO_FRAME_PLANE_DATA(&mapped->frame, 0));
    const int stride = GST_VIDEO_FRAME_PLANE_STRIDE(&mapped->frame, 0);
    const int width = GST_VIDEO_FRAME_WIDTH(&mapped->frame);
    const int height = GST_VIDEO_FRAME_HEIGHT(&mapped->frame);

    Entry waiting;
    waiting.stampUs = readCaptureStamp(bits, stride, width, height);
    QSize target;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto it = m_targets.find(uid);
        if (it != m_targets.end())
            target = coverSize(QSize(width, height), it->second);
    }
    // A canvas so lopsided that covering it needs a frame beyond the sizes a canvas takes gets
    // the frame unscaled instead.
    const bool scaled = !target.isEmpty() && target != QSize(width, height)
        && makeBgrxFrame(bits, stride, width, height, target, uid, waiting.frame);
    if (!scaled && stride == width * 4 && width <= kMaxSide && height <= kMaxSide) {
        // Unscaled frames go out in the decoder's own buffer, kept mapped until the last slot ran.
        BitmapInfoHeader header {};
        header.biSize = sizeof header;
        header.biWidth = width;
        header.biHeight = -height;
        header.biPlanes = 1;
        header.biBitCount = 32;
        header.biCompression = kBiRgb;
        header.biSizeImage = static_cast<quint32>(stride) * static_cast<quint32>(height);
        waiting.frame.bitmapInfo.assign(reinterpret_cast<const unsigned char *>(&header),
                                        reinterpret_cast<const unsigned char *>(&header) + sizeof header);
        waiting.frame.bits = std::shared_ptr<const unsigned char>(mapped, bits);
        waiting.frame.length = header.biSizeImage;
        waiting.frame.uid = uid;
    } else if (!scaled && !makeBgrxFrame(bits, stride, width, height, QSize(), uid, waiting.frame)) {
        return;
    }

    std::lock_guard<std::mutex> lock(m_mutex);
    // Back to the last report: a frame of this stream waiting there is replaced in its place.
    // Frames of different streams may change places; neither may pass a report.
    for (auto it = m_queue.rbegin(); it != m_queue.rend() && !it->report; ++it)
        if (it->frame.uid == uid) {
            *it = std::move(waiting);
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
    m_queue.erase(std::remove_if(m_queue.begin(), m_queue.end(),
                                 [uid](const Entry &e) { return !e.report && e.frame.uid == uid; }),
                  m_queue.end());
}

void FrameDelivery::deliverQueued()
{
    std::deque<Entry> entries;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        entries.swap(m_queue);
        m_posted = false;
    }
    for (Entry &entry : entries) {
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
}

} // namespace camlet::gst
