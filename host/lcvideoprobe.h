// Watches the video area from outside, as a viewer would: the X server reports each change of
// its pixels (the Damage extension, on the area and every window inside it), and on each report
// the probe grabs the area, reads the test pattern's capture stamp, and so counts the frames
// painted and measures each one's capture-to-painted latency at the moment the server had the
// new pixels, with no sampling interval.
#ifndef LECTERN_HOST_LCVIDEOPROBE_H
#define LECTERN_HOST_LCVIDEOPROBE_H

#include "lcstampreader.h"

#include <QElapsedTimer>
#include <QObject>
#include <QSocketNotifier>

#include <memory>
#include <set>
#include <vector>

class LcVideoProbe : public QObject
{
    Q_OBJECT

public:
    explicit LcVideoProbe(uint32_t window, QObject *parent = nullptr);
    ~LcVideoProbe() override;

    // False when the display has no Damage extension (the probe then sees nothing).
    bool start();
    void stop();

    // Distinct stamps seen: frames painted.
    int framesSeen() const { return int(m_latenciesUs.size()); }
    // Grabs made, one per report of changed pixels.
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
    void _onXEvents();
    void watch(unsigned long window);
    void grab(uint32_t nowUs);

    uint32_t m_window;
    // Xlib's Display, opened apart from Qt's connection so that its events are the probe's own.
    void *m_display = nullptr;
    int m_damageEvent = 0;
    std::set<unsigned long> m_watched;
    std::vector<unsigned long> m_damages;
    std::unique_ptr<QSocketNotifier> m_notifier;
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
