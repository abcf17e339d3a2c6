// The push mode through real media servers: an origin nginx that the teacher's engine publishes
// to and an edge nginx that relays it to five students, all on loopback ports. Keys are checked
// by the servers; none may reach the engine's log.
#include "gstenginefixture.h"
#include "nginxrelay.h"

#include "enginelog.h"
#include "mainloop.h"
#include "rtmpprobe.h"
#include "testpattern.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <optional>

using camlet::testing::NginxRelay;
using camlet::testing::RecordedEngine;
using ::testing::ElementsAre;

namespace {

constexpr int kWaitMs = 15000;
constexpr quint32 kTeacher = 7;
const QString kClass = QStringLiteral("class1");
const QString kPublishKey = QStringLiteral("pub-Secret.1");
const QString kPlayKey = QStringLiteral("play-Secret.1");
const QString kOtherClass = QStringLiteral("class2");
const QString kOtherPublishKey = QStringLiteral("pub-Other.2");
const QString kOtherPlayKey = QStringLiteral("play-Other.2");

// Every engine log line of the test.
class LogRecord
{
public:
    LogRecord()
    {
        m_previous = camlet::gst::setEngineLogHook([this](const std::string &line) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_lines.push_back(line);
        });
    }
    ~LogRecord() { camlet::gst::setEngineLogHook(m_previous); }

    std::vector<std::string> lines() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lines;
    }
    bool contains(const std::string &text) const
    {
        for (const std::string &line : lines())
            if (line.find(text) != std::string::npos)
                return true;
        return false;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_lines;
    camlet::gst::EngineLogHook m_previous;
};

class ScaleOut : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(m_relay.start()) << m_relay.diagnostics().toStdString(); }

    // An engine in the push mode: it publishes to the origin and plays from the edge.
    camlet::gst::EngineSettings pushSettings(quint32 uid, const QString &publishKey,
                                             const QString &playKey) const
    {
        // The RTSP address is never used in this mode; a free port keeps it from meaning anything.
        camlet::gst::EngineSettings s
            = camlet::testing::loopbackSettings(camlet::testing::freeLoopbackPort(), uid);
        s.publishMode = camlet::gst::EngineSettings::PublishMode::Push;
        s.pushLocation = camlet::gst::parseRtmpLocation(m_relay.pushUrl(kClass));
        s.pullLocation = camlet::gst::parseRtmpLocation(m_relay.pullUrl(kClass));
        s.publishKey = publishKey;
        s.playKey = playKey;
        return s;
    }

    // No line holds any key, right or wrong.
    void expectNoKeyInLog() const
    {
        for (const std::string &line : m_log.lines())
            for (const QString &key :
                 {kPublishKey, kPlayKey, kOtherPublishKey, kOtherPlayKey, QStringLiteral("wrong-key")})
                EXPECT_EQ(line.find(key.toStdString()), std::string::npos) << line;
    }

    std::string diagnostics() { return m_relay.diagnostics().toStdString(); }

    LogRecord m_log;
    NginxRelay m_relay {QStringLiteral(LECTERN_SOURCE_DIR),
                        {{kClass, kPublishKey, kPlayKey}, {kOtherClass, kOtherPublishKey, kOtherPlayKey}}};
};

TEST_F(ScaleOut, FiveStudentsThroughTheEdgeSeeTheTeacherUntilItStops)
{
    RecordedEngine teacher(pushSettings(kTeacher, kPublishKey, kPlayKey));
    ASSERT_TRUE(teacher.publish()) << teacher.statuses().join(", ").toStdString() << diagnostics();

    std::vector<std::unique_ptr<RecordedEngine>> students;
    for (quint32 uid = 100; uid < 105; ++uid)
        students.push_back(std::make_unique<RecordedEngine>(pushSettings(uid, QString(), kPlayKey)));
    for (auto &student : students) {
        // Discovery reads the publisher's id out of the relayed stream itself.
        ASSERT_TRUE(QTest::qWaitFor([&] { return student->saw("stream 300 7"); }, kWaitMs))
            << student->statuses().join(", ").toStdString() << diagnostics();
        student->camlet().startSubscribeVideo(kTeacher);
    }
    for (auto &student : students) {
        // A second of video, so that the stream flows and did not stop after its first frame.
        ASSERT_TRUE(QTest::qWaitFor([&] { return student->frameCount() >= 30; }, kWaitMs))
            << student->statuses().join(", ").toStdString() << diagnostics();
        const camlet::testing::SeenFrame &frame = student->frames().front();
        EXPECT_EQ(frame.uid, kTeacher);
        EXPECT_EQ(frame.header.biWidth, 320);
        EXPECT_EQ(frame.header.biHeight, -240);
        EXPECT_EQ(frame.bits.size(), 320u * 240u * 4u);
        // The teacher's capture stamp survives the two servers: the picture is the teacher's,
        // and the newest one is live (the first is a second of frames old by now).
        ASSERT_TRUE(frame.stampUs.has_value());
        const camlet::testing::SeenFrame &newest = student->frames().back();
        ASSERT_TRUE(newest.stampUs.has_value());
        EXPECT_LT(camlet::gst::stampAgeUs(*newest.stampUs, camlet::gst::stampClockUs()), 2'000'000);
    }

    teacher.camlet().stopVideoPublish();
    for (auto &student : students)
        ASSERT_TRUE(QTest::qWaitFor([&] { return student->saw("stream 301 7"); }, kWaitMs))
            << student->statuses().join(", ").toStdString();
    EXPECT_THAT(teacher.statuses(), ElementsAre("camera 100", "publish 200", "publish 201", "publish 204"));
    for (auto &student : students)
        EXPECT_THAT(student->distinctStatuses(),
                    ElementsAre("stream 300 7", "subscribe 402 7", "subscribe 406 7", "stream 301 7"));
    expectNoKeyInLog();
}

// The origin goes away and stays away: the stream ends for the students, the teacher reports 203
// and goes on trying (200 again) until it is told to stop; after 204 no try is left pending.
TEST_F(ScaleOut, OriginGoingAwayEndsTheStreamAndTheTeacherTriesAgainUntilItStops)
{
    RecordedEngine teacher(pushSettings(kTeacher, kPublishKey, kPlayKey));
    ASSERT_TRUE(teacher.publish()) << teacher.statuses().join(", ").toStdString() << diagnostics();
    RecordedEngine student(pushSettings(100, QString(), kPlayKey));
    ASSERT_TRUE(QTest::qWaitFor([&] { return student.saw("stream 300 7"); }, kWaitMs)) << diagnostics();
    student.camlet().startSubscribeVideo(kTeacher);
    ASSERT_TRUE(QTest::qWaitFor([&] { return student.frameCount() > 0; }, kWaitMs));

    m_relay.stopOrigin();
    ASSERT_TRUE(QTest::qWaitFor([&] { return teacher.saw("publish 203"); }, kWaitMs))
        << teacher.statuses().join(", ").toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return student.saw("stream 301 7"); }, kWaitMs))
        << student.statuses().join(", ").toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return teacher.statuses().count("publish 200") >= 2; }, kWaitMs))
        << teacher.statuses().join(", ").toStdString();
    EXPECT_TRUE(teacher.camlet().isPublishing());
    teacher.camlet().stopVideoPublish();
    ASSERT_TRUE(QTest::qWaitFor([&] { return teacher.saw("publish 204"); }, kWaitMs));
    const QStringList stopped = teacher.statuses();
    // Longer than the next wait of the back-off.
    QTest::qWait(1500);
    EXPECT_EQ(teacher.statuses(), stopped);
    EXPECT_FALSE(teacher.camlet().isPublishing());
    EXPECT_THAT(stopped.mid(0, 5),
                ElementsAre("camera 100", "publish 200", "publish 201", "publish 203", "publish 200"));
    EXPECT_EQ(stopped.back(), "publish 204");
    EXPECT_THAT(student.distinctStatuses(),
                ElementsAre("stream 300 7", "subscribe 402 7", "subscribe 406 7", "stream 301 7"));
    expectNoKeyInLog();
}

// A TCP relay between an engine and a server whose link can be cut, as a home link that dies: a
// cut link carries nothing either way, on the connections it had and on new ones, and stops
// taking bytes from either side, so what a sender writes piles up in its socket. Restored, it closes what it
// held (their peers' timeouts, compressed) and relays new connections again.
class CuttableLink : public QObject
{
public:
    explicit CuttableLink(quint16 target)
        : m_target(target)
    {
        connect(&m_server, &QTcpServer::newConnection, this, [this] { accept(); });
    }
    bool listen()
    {
        m_port = camlet::testing::freeLoopbackPort();
        return m_server.listen(QHostAddress::LocalHost, m_port);
    }
    quint16 port() const { return m_port; }
    void cut()
    {
        m_cut = true;
        // A full read buffer stops the socket's reading: the kernel's buffers fill behind it.
        for (QTcpSocket *socket : findChildren<QTcpSocket *>())
            socket->setReadBufferSize(1);
    }
    void restore()
    {
        m_cut = false;
        for (QTcpSocket *socket : findChildren<QTcpSocket *>())
            socket->abort();
    }

private:
    void accept()
    {
        while (QTcpSocket *client = m_server.nextPendingConnection()) {
            client->setParent(this);
            auto *upstream = new QTcpSocket(this);
            const bool held = m_cut;
            if (!held)
                upstream->connectToHost(QHostAddress::LocalHost, m_target);
            auto relay = [this, held](QTcpSocket *from, QTcpSocket *to) {
                if (!m_cut && !held)
                    to->write(from->readAll());
            };
            connect(client, &QTcpSocket::readyRead, this, [=] { relay(client, upstream); });
            connect(upstream, &QTcpSocket::readyRead, this, [=] { relay(upstream, client); });
            connect(client, &QTcpSocket::disconnected, upstream, &QTcpSocket::disconnectFromHost);
            connect(upstream, &QTcpSocket::disconnected, client, &QTcpSocket::disconnectFromHost);
        }
    }

    QTcpServer m_server;
    quint16 m_target;
    quint16 m_port = 0;
    bool m_cut = false;
};

// The student's link to the edge dies for longer than the stream check's patience, then comes
// back: the student is told (301), learns of the stream again (300), and once it asks for it
// (402, 406) sees live pictures again; nothing is shown between 301 and 406.
TEST_F(ScaleOut, AStudentWhoseLinkDiesIsToldAndPlaysLiveOnceItIsBack)
{
    RecordedEngine teacher(pushSettings(kTeacher, kPublishKey, kPlayKey));
    ASSERT_TRUE(teacher.publish()) << teacher.statuses().join(", ").toStdString() << diagnostics();
    camlet::gst::EngineSettings settings = pushSettings(100, QString(), kPlayKey);
    CuttableLink link(settings.pullLocation->port);
    ASSERT_TRUE(link.listen());
    settings.pullLocation->port = link.port();
    RecordedEngine student(settings);
    // The plug-in's part: it asks for every stream it learns of.
    QObject::connect(&student.camlet(), &Camlet::sigStreamStatus, &student.camlet(),
                     [&student](camlet::StreamStatus status, quint32 uid) {
                         if (status == camlet::StreamStatus::Available)
                             student.camlet().startSubscribeVideo(uid);
                     });
    int framesAtEnd = -1;
    int framesAtBack = -1;
    QObject::connect(&student.camlet(), &Camlet::sigStreamStatus, &student.camlet(),
                     [&](camlet::StreamStatus status, quint32) {
                         if (status == camlet::StreamStatus::Ended)
                             framesAtEnd = student.frameCount();
                     });
    QObject::connect(&student.camlet(), &Camlet::sigSubscribeStatus, &student.camlet(),
                     [&](camlet::SubscribeStatus status, quint32) {
                         if (status == camlet::SubscribeStatus::Playing && framesAtEnd >= 0)
                             framesAtBack = student.frameCount();
                     });
    // How old the newest picture was when it arrived.
    std::optional<qint64> newestAgeUs;
    QObject::connect(&student.camlet(), &Camlet::sigVideoData, &student.camlet(),
                     [&newestAgeUs](const unsigned char *data, quint32 length, const void *bm, quint32) {
                         camlet::BitmapInfoHeader header;
                         std::memcpy(&header, bm, sizeof header);
                         const int width = header.biWidth;
                         const int height = std::abs(header.biHeight);
                         std::optional<quint32> stamp;
                         if (static_cast<quint64>(width) * 4 * height <= length)
                             stamp = camlet::gst::readCaptureStamp(data, width * 4, width, height);
                         newestAgeUs.reset();
                         if (stamp)
                             newestAgeUs = camlet::gst::stampAgeUs(*stamp, camlet::gst::stampClockUs());
                     });
    ASSERT_TRUE(QTest::qWaitFor([&] { return student.frameCount() >= 15; }, kWaitMs))
        << student.statuses().join(", ").toStdString() << diagnostics();

    link.cut();
    ASSERT_TRUE(QTest::qWaitFor([&] { return student.saw("stream 301 7"); }, kWaitMs))
        << student.statuses().join(", ").toStdString();
    // A little longer down, as a link that stays dead past the status.
    QTest::qWait(1000);
    link.restore();
    ASSERT_TRUE(QTest::qWaitFor([&] { return framesAtBack >= 0 && student.frameCount() > framesAtBack + 5; },
                                kWaitMs))
        << student.statuses().join(", ").toStdString();
    ASSERT_TRUE(newestAgeUs.has_value());
    EXPECT_LT(*newestAgeUs, 1'000'000);
    EXPECT_EQ(framesAtBack, framesAtEnd);
    EXPECT_THAT(student.distinctStatuses(),
                ElementsAre("stream 300 7", "subscribe 402 7", "subscribe 406 7", "stream 301 7",
                            "stream 300 7", "subscribe 402 7", "subscribe 406 7"));
    expectNoKeyInLog();
}

// The teacher's link to the origin dies for a second and comes back, as a router that restarts:
// the broken connection gives 203, the teacher publishes again by itself (200, 201), and a
// student who asks for the stream whenever it is announced plays live pictures again.
TEST_F(ScaleOut, ATeacherWhoseLinkDiesPublishesAgainOnceItIsBack)
{
    camlet::gst::EngineSettings settings = pushSettings(kTeacher, kPublishKey, kPlayKey);
    CuttableLink link(settings.pushLocation->port);
    ASSERT_TRUE(link.listen());
    settings.pushLocation->port = link.port();
    RecordedEngine teacher(settings);
    ASSERT_TRUE(teacher.publish()) << teacher.statuses().join(", ").toStdString() << diagnostics();
    RecordedEngine student(pushSettings(100, QString(), kPlayKey));
    QObject::connect(&student.camlet(), &Camlet::sigStreamStatus, &student.camlet(),
                     [&student](camlet::StreamStatus status, quint32 uid) {
                         if (status == camlet::StreamStatus::Available)
                             student.camlet().startSubscribeVideo(uid);
                     });
    std::optional<qint64> newestAgeUs;
    QObject::connect(&student.camlet(), &Camlet::sigVideoData, &student.camlet(),
                     [&newestAgeUs](const unsigned char *data, quint32 length, const void *bm, quint32) {
                         camlet::BitmapInfoHeader header;
                         std::memcpy(&header, bm, sizeof header);
                         const int width = header.biWidth;
                         const int height = std::abs(header.biHeight);
                         newestAgeUs.reset();
                         if (static_cast<quint64>(width) * 4 * height > length)
                             return;
                         if (const std::optional<quint32> stamp
                             = camlet::gst::readCaptureStamp(data, width * 4, width, height))
                             newestAgeUs = camlet::gst::stampAgeUs(*stamp, camlet::gst::stampClockUs());
                     });
    ASSERT_TRUE(QTest::qWaitFor([&] { return student.frameCount() >= 15; }, kWaitMs))
        << student.statuses().join(", ").toStdString() << diagnostics();

    link.cut();
    QTest::qWait(1000);
    link.restore();
    ASSERT_TRUE(QTest::qWaitFor([&] { return teacher.statuses().count("publish 201") == 2; }, kWaitMs))
        << teacher.statuses().join(", ").toStdString();
    EXPECT_THAT(
        teacher.statuses(),
        ElementsAre("camera 100", "publish 200", "publish 201", "publish 203", "publish 200", "publish 201"));
    // Pictures captured after the teacher is back, not ones its dead connection held.
    const int framesAtBack = student.frameCount();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return student.frameCount() > framesAtBack + 5 && newestAgeUs && *newestAgeUs < 1'000'000; },
        kWaitMs))
        << student.statuses().join(", ").toStdString();
    expectNoKeyInLog();
}

// The look tells a play key the server turns down from a stream that is not there and from no
// server at all: it depends on the text rtmp2src gives the refusal.
TEST_F(ScaleOut, ALookTellsARefusedPlayKeyFromAMissingStreamOrServer)
{
    ASSERT_TRUE(camlet::gst::ensureGstreamer());
    const QString nobody
        = QStringLiteral("rtmp://127.0.0.1:%1/live/%2").arg(camlet::testing::freeLoopbackPort()).arg(kClass);
    struct LookCase
    {
        QString location;
        QString key;
        bool refused;
    };
    for (const LookCase &c :
         {LookCase {m_relay.pullUrl(kClass), QStringLiteral("wrong-key"), true},
          LookCase {m_relay.pullUrl(kClass), kPlayKey, false}, LookCase {nobody, kPlayKey, false}}) {
        camlet::gst::RtmpProbeOptions probe;
        probe.location = *camlet::gst::parseRtmpLocation(c.location);
        probe.key = c.key;
        probe.timeoutMs = 600;
        bool refused = !c.refused;
        EXPECT_EQ(camlet::gst::probeRtmpStream(probe, &refused), std::nullopt);
        EXPECT_EQ(refused, c.refused) << c.location.toStdString() << " " << c.key.toStdString();
    }
}

// A key the servers turn down: a teacher's is refused with 203, a student's with 403.
struct RefusalCase
{
    const char *name;
    QString publishKey;
    QString playKey;
    bool teacherRefused;
};

void PrintTo(const RefusalCase &c, std::ostream *os)
{
    *os << c.name;
}

class ScaleOutRefusal
    : public ScaleOut
    , public ::testing::WithParamInterface<RefusalCase>
{
};

TEST_P(ScaleOutRefusal, RefusedKeyGivesTheFailureStatus)
{
    const RefusalCase &c = GetParam();
    RecordedEngine teacher(pushSettings(kTeacher, c.publishKey, kPlayKey));
    ASSERT_TRUE(teacher.camlet().initVideo(QString()) && teacher.openTestPattern());
    teacher.camlet().startVideoPublish();
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return teacher.saw("publish 201") || teacher.saw("publish 203"); }, kWaitMs))
        << teacher.statuses().join(", ").toStdString() << diagnostics();
    if (c.teacherRefused) {
        EXPECT_THAT(teacher.statuses(), ElementsAre("camera 100", "publish 200", "publish 203"));
        EXPECT_FALSE(teacher.camlet().isPublishing());
        expectNoKeyInLog();
        return;
    }

    RecordedEngine student(pushSettings(100, QString(), c.playKey));
    // The refused look is logged once; the stream is never announced to this student.
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_log.contains("refuses our play key"); }, kWaitMs))
        << diagnostics();
    student.camlet().startSubscribeVideo(kTeacher);
    ASSERT_TRUE(QTest::qWaitFor([&] { return student.saw("subscribe 403 7"); }, kWaitMs))
        << student.statuses().join(", ").toStdString();
    EXPECT_THAT(student.statuses(), ElementsAre("subscribe 402 7", "subscribe 403 7"));
    EXPECT_EQ(student.frameCount(), 0);
    expectNoKeyInLog();
}

INSTANTIATE_TEST_SUITE_P(
    Keys, ScaleOutRefusal,
    ::testing::Values(RefusalCase {"WrongPublishKey", QStringLiteral("wrong-key"), kPlayKey, true},
                      RefusalCase {"PublishKeyOfAnotherClass", kOtherPublishKey, kPlayKey, true},
                      RefusalCase {"WrongPlayKey", kPublishKey, QStringLiteral("wrong-key"), false},
                      RefusalCase {"PlayKeyOfAnotherClass", kPublishKey, kOtherPlayKey, false},
                      RefusalCase {"NoPlayKey", kPublishKey, QString(), false}),
    [](const ::testing::TestParamInfo<RefusalCase> &info) { return std::string(info.param.name); });

} // namespace
