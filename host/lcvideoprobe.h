// Watches the video area from outside, as a viewer would: grabs its pixels from the X server
// every few milliseconds, reads the test pattern's capture stamp, and so counts the frames
// painted and measures each one's capture-to-painted latency.
#ifndef LECTERN_HOST_LCVIDEOPROBE_H
#define LECTERN_HOST_LCVIDEOPROBE_H

#include "lcstampreader.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <vector>

class LcVideoProbe : public QObject
{
    Q_OBJECT

public:
    LcVideoProbe(uint32_t window, int intervalMs, QObject *parent = nullptr);

    void start() { m_timer.start(); }
    void stop() { m_timer.stop(); }

    // Distinct stamps seen: frames painted (a frame shorter than a grab interval can be missed).
    int framesSeen() const { return int(m_latenciesUs.size()); }
    int grabs() const { return m_grabs; }
    // From the first to the last stamp seen.
    double secondsOfVideo() const;
    const std::vector<int64_t> &latenciesUs() const { return m_latenciesUs; }
    // When each of those frames was seen, in milliseconds of the real-time clock.
    const std::vector<int64_t> &seenAtMs() const { return m_seenAtMs; }
    // One line per frame seen: "<seen at, ms of the real-time clock> <latency, us> <stamp>".
    bool writeFrames(const QString &path, QString *error) const;
    // Keeps each frame seen as a small grey picture (kPictureWidth x kPictureHeight, one byte a
    // pixel): the largest centred 16:9 part of the window, where the picture is painted.
    static constexpr int kPictureWidth = 160;
    static constexpr int kPictureHeight = 90;
    void keepPictures() { m_keepPictures = true; }
    // Those pictures one after the other, in the order of writeFrames' lines.
    bool writePictures(const QString &path, QString *error) const;
    // The q-quantile (0..1) of the latencies, in milliseconds; -1 without samples.
    double latencyMs(double q) const;

private:
    void _onGrab();

    uint32_t m_window;
    QTimer m_timer;
    LcStampReader m_reader;
    bool m_haveLast = false;
    uint32_t m_lastStamp = 0;
    std::vector<int64_t> m_latenciesUs;
    std::vector<int64_t> m_seenAtMs;
    std::vector<uint32_t> m_stamps;
    bool m_keepPictures = false;
    QByteArray m_pictures;
    QElapsedTimer m_sinceFirst;
    qint64 m_lastSeenMs = 0;
    int m_grabs = 0;
};

#endif // LECTERN_HOST_LCVIDEOPROBE_H
