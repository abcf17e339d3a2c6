/*
 * Wraps an engine so that a test can ask afterwards what it reported: signals become text lines
 * and counted frames, and the waiting methods run the event loop until a wanted line or frame
 * appears. publish builds on openTestPattern, while play waits for pictures of a given publisher.
 * The settings fixture redirects configuration and log for one test and then puts the log hook
 * back.
 */
#include "gstenginefixture.h"

#include "devicemonitor.h"
#include "testpattern.h"

#include <QDir>
#include <QTest>

#include <cstring>
#include <fstream>

namespace camlet::testing {

gst::EngineSettings loopbackSettings(quint16 port, quint32 uid)
{
    gst::EngineSettings settings;
    settings.stream = {QStringLiteral("127.0.0.1"), port, QStringLiteral("/lectern")};
    settings.userId = uid;
    settings.captureMaxWidth = 320;
    settings.captureMaxHeight = 240;
    settings.captureMaxFps = 30;
    return settings;
}

// The raw engine pointer is taken before ownership moves into the Camlet, so engine() is valid
// only as long as that Camlet lives.
RecordedEngine::RecordedEngine(const gst::EngineSettings &settings)
{
    auto engine = std::make_unique<gst::GstEngine>(settings);
    m_engine = engine.get();
    m_camlet = std::make_unique<Camlet>(nullptr, 0x200004B, std::move(engine));
    QObject::connect(m_camlet.get(), &Camlet::sigCameraStatus, m_camlet.get(),
                     [this](CameraStatus s) { m_statuses << QStringLiteral("camera %1").arg(int(s)); });
    QObject::connect(m_camlet.get(), &Camlet::sigPublishStatus, m_camlet.get(),
                     [this](PublishStatus s) { m_statuses << QStringLiteral("publish %1").arg(int(s)); });
    QObject::connect(m_camlet.get(), &Camlet::sigStreamStatus, m_camlet.get(),
                     [this](StreamStatus s, quint32 uid) {
                         m_statuses << QStringLiteral("stream %1 %2").arg(int(s)).arg(uid);
                     });
    QObject::connect(m_camlet.get(), &Camlet::sigSubscribeStatus, m_camlet.get(),
                     [this](SubscribeStatus s, quint32 uid) {
                         m_statuses << QStringLiteral("subscribe %1 %2").arg(int(s)).arg(uid);
                     });
    QObject::connect(m_camlet.get(), &Camlet::sigVideoData, m_camlet.get(),
                     [this](const unsigned char *data, quint32 length, const void *bm, quint32 uid) {
                         ++m_frameCount;
                         // The first frames are kept whole; later ones only counted.
                         if (m_frames.size() >= 8)
                             return;
                         SeenFrame frame;
                         std::memcpy(&frame.header, bm, sizeof frame.header);
                         frame.bits.assign(data, data + length);
                         frame.uid = uid;
                         const int width = frame.header.biWidth;
                         // A negative height means rows stored top-down, so the sign is dropped
                         // for the size. A 320 x 240 picture needs 320 * 4 * 240 = 307,200 bytes;
                         // a shorter buffer is not searched for a stamp and stampUs stays empty.
                         const int height = std::abs(frame.header.biHeight);
                         if (static_cast<quint64>(width) * 4 * height <= length)
                             frame.stampUs = gst::readCaptureStamp(data, width * 4, width, height);
                         m_frames.push_back(std::move(frame));
                     });
}

RecordedEngine::~RecordedEngine() = default;

QStringList RecordedEngine::distinctStatuses() const
{
    // Only neighbours fold: 200, 200, 201, 200 becomes 200, 201, 200.
    QStringList folded;
    for (const QString &s : m_statuses)
        if (folded.isEmpty() || folded.last() != s)
            folded << s;
    return folded;
}

// Relies on the test pattern being the last camera of the list. Waiting for 101 as well ends a
// failed opening early rather than after 10 seconds. The record is not cleared between calls, so
// on a second call an old 100 already satisfies the wait.
bool RecordedEngine::openTestPattern()
{
    QStringList names;
    const int count = m_camlet->getCameraList(names);
    if (count <= 0 || names.last() != QLatin1String(gst::kTestPatternName))
        return false;
    m_camlet->setCameraIndex(count - 1);
    return QTest::qWaitFor([this] { return saw("camera 100") || saw("camera 101"); }, kEngineWaitMs)
        && saw("camera 100");
}

bool RecordedEngine::publish()
{
    if (!m_camlet->initVideo(QString()) || !openTestPattern())
        return false;
    m_camlet->startVideoPublish();
    return QTest::qWaitFor([this] { return saw("publish 201") || saw("publish 203"); }, kEngineWaitMs)
        && saw("publish 201");
}

bool RecordedEngine::play(quint32 publisher)
{
    m_camlet->startSubscribeVideo(publisher);
    return QTest::qWaitFor([this] { return m_frameCount > 0; }, kEngineWaitMs);
}

void EngineSettingsTest::SetUp()
{
    ASSERT_TRUE(m_dir.isValid());
    m_env.insert("XDG_CONFIG_HOME", m_dir.path());
    // The hook captures this, so TearDown has to put the old one back before the fixture is
    // destroyed.
    m_previous = gst::setEngineLogHook([this](const std::string &line) { m_log.push_back(line); });
}

void EngineSettingsTest::TearDown()
{
    gst::setEngineLogHook(m_previous);
}

void EngineSettingsTest::writeIni(const std::string &text)
{
    // Without the folder the stream would fail to open and write nothing. The temporary ofstream
    // closes at the end of its statement, so the text is written out on return.
    QDir().mkpath(m_dir.path() + "/camlet");
    std::ofstream(m_dir.filePath("camlet/camlet.ini").toStdString()) << text;
}

} // namespace camlet::testing
