// How many painted frames of a lab class show what the teacher captured: each frame seen by
// lectern-host (--frame-log, --frame-pictures) is compared with the test pattern drawn again from
// its stamp, both shrunk the same way to the small grey picture the host keeps. A frame is intact
// at a PSNR of at least the threshold, 30 dB by default: on a clean link at 720p every frame
// scores 33.5 to 34 dB (encoding, and the two ways of shrinking), while the right picture 33 ms
// off (another stamp, clock and square) scores 20 dB; a smeared block costs as much.
//
//   netlab_intact FRAMES PICTURES CAPTURE_WIDTH CAPTURE_HEIGHT [THRESHOLD_DB]
// prints "intact I % (N of M frames at PSNR >= T dB; PSNR p5 X dB, p50 Y dB)".
#include "testpattern.h"

#include <QFile>
#include <QImage>

#include <gst/gst.h>
#include <gst/video/video.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace {

constexpr int kWidth = 160;
constexpr int kHeight = 90;

// The test pattern's background: the colour bars of the capture, once.
std::vector<guint8> colourBars(int width, int height)
{
    const QByteArray launch = QStringLiteral("videotestsrc pattern=smpte num-buffers=1 ! "
                                             "video/x-raw,format=I420,width=%1,height=%2 ! appsink name=out")
                                  .arg(width)
                                  .arg(height)
                                  .toLatin1();
    GstElement *pipeline = gst_parse_launch(launch.constData(), nullptr);
    std::vector<guint8> planes;
    if (!pipeline)
        return planes;
    GstElement *sink = gst_bin_get_by_name(GST_BIN(pipeline), "out");
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    GstSample *sample = nullptr;
    g_signal_emit_by_name(sink, "pull-sample", &sample);
    if (sample) {
        GstMapInfo map;
        GstBuffer *buffer = gst_sample_get_buffer(sample);
        if (gst_buffer_map(buffer, &map, GST_MAP_READ)) {
            planes.assign(map.data, map.data + map.size);
            gst_buffer_unmap(buffer, &map);
        }
        gst_sample_unref(sample);
    }
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(sink);
    gst_object_unref(pipeline);
    return planes;
}

// The captured picture of a stamp, converted to RGB as the subscriber converts decoded frames,
// then shrunk as the host shrinks what it saw.
QImage reference(const std::vector<guint8> &bars, int width, int height, quint32 stamp, qint64 seenMs)
{
    GstVideoInfo info;
    gst_video_info_set_format(&info, GST_VIDEO_FORMAT_I420, width, height);
    GstBuffer *buffer = gst_buffer_new_allocate(nullptr, bars.size(), nullptr);
    GstVideoFrame frame;
    gst_buffer_fill(buffer, 0, bars.data(), bars.size());
    if (gst_video_frame_map(&frame, &info, buffer, GST_MAP_WRITE)) {
        camlet::gst::drawTestPatternOverlay(static_cast<guint8 *>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0)),
                                            GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0),
                                            static_cast<guint8 *>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 1)),
                                            GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 1),
                                            static_cast<guint8 *>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 2)),
                                            GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 2), width, height, stamp,
                                            seenMs * 1000);
        gst_video_frame_unmap(&frame);
    }
    GstCaps *from = gst_video_info_to_caps(&info);
    GstSample *sample = gst_sample_new(buffer, from, nullptr, nullptr);
    GstCaps *to = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "BGRx", nullptr);
    GError *error = nullptr;
    GstSample *converted = gst_video_convert_sample(sample, to, GST_SECOND, &error);
    QImage image;
    if (converted) {
        GstMapInfo map;
        GstBuffer *out = gst_sample_get_buffer(converted);
        if (gst_buffer_map(out, &map, GST_MAP_READ)) {
            image = QImage(map.data, width, height, width * 4, QImage::Format_RGB32)
                        .scaled(kWidth, kHeight, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                        .convertToFormat(QImage::Format_Grayscale8);
            gst_buffer_unmap(out, &map);
        }
        gst_sample_unref(converted);
    }
    if (error)
        g_error_free(error);
    gst_caps_unref(to);
    gst_caps_unref(from);
    gst_sample_unref(sample);
    gst_buffer_unref(buffer);
    return image;
}

// The bottom quarter of the colour bars holds noise that changes with every frame, and the
// student's control bar: the comparison stops above it.
constexpr int kComparedRows = kHeight * 3 / 4;

double psnr(const QImage &a, const guint8 *b)
{
    double sum = 0;
    for (int y = 0; y < kComparedRows; ++y) {
        const guint8 *row = a.constScanLine(y);
        for (int x = 0; x < kWidth; ++x) {
            const double d = double(row[x]) - double(b[y * kWidth + x]);
            sum += d * d;
        }
    }
    const double mse = sum / (kWidth * kComparedRows);
    return mse <= 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 5) {
        std::fprintf(stderr, "usage: %s FRAMES PICTURES CAPTURE_WIDTH CAPTURE_HEIGHT [THRESHOLD_DB]\n",
                     argv[0]);
        return 2;
    }
    gst_init(nullptr, nullptr);
    const int width = std::atoi(argv[3]), height = std::atoi(argv[4]);
    const double threshold = argc > 5 ? std::atof(argv[5]) : 30.0;
    QFile frames(QString::fromLocal8Bit(argv[1])), pictures(QString::fromLocal8Bit(argv[2]));
    if (!frames.open(QIODevice::ReadOnly) || !pictures.open(QIODevice::ReadOnly)) {
        std::printf("intact n/a (no frame pictures)\n");
        return 0;
    }
    const QByteArray seen = pictures.readAll();
    const std::vector<guint8> bars = colourBars(width, height);
    if (bars.empty()) {
        std::fprintf(stderr, "netlab_intact: cannot draw the colour bars\n");
        return 1;
    }
    std::vector<double> scores;
    int intact = 0;
    for (int i = 0; !frames.atEnd(); ++i) {
        const QList<QByteArray> fields = frames.readLine().simplified().split(' ');
        // Each line: seen at (ms), latency (us), stamp.
        if (fields.size() < 3 || qsizetype(i + 1) * kWidth * kHeight > seen.size())
            break;
        const qint64 seenMs = fields[0].toLongLong();
        const QImage want = reference(bars, width, height, fields[2].toUInt(), seenMs);
        if (want.isNull())
            continue;
        const double score
            = psnr(want, reinterpret_cast<const guint8 *>(seen.constData()) + i * kWidth * kHeight);
        scores.push_back(score);
        intact += score >= threshold;
    }
    if (scores.empty()) {
        std::printf("intact n/a (no frame)\n");
        return 0;
    }
    std::vector<double> sorted = scores;
    std::sort(sorted.begin(), sorted.end());
    std::printf("intact %.1f %% (%d of %zu frames at PSNR >= %.0f dB; PSNR p5 %.1f dB, p50 %.1f dB)\n",
                100.0 * intact / double(scores.size()), intact, scores.size(), threshold,
                sorted[sorted.size() / 20], sorted[sorted.size() / 2]);
    return 0;
}
