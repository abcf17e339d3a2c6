// The webrtc mode through a real Janus VideoRoom (and coturn for relayed media), each test in a
// network namespace of its own: a teacher publishes, students find and play the stream with
// the room's pin and their own tokens, a relay-only student goes through TURN, and a teacher
// whose previous run left a publisher behind takes its room back. No pin, token or secret may
// reach the engine's log.
#include "gstenginefixture.h"
#include "webrtclab.h"

#include "enginelog.h"

#include <QElapsedTimer>
#include <QTest>

#include <gtest/gtest.h>

#include <mutex>

using camlet::testing::RecordedEngine;
using camlet::testing::WebRtcLab;

namespace {

constexpr int kWaitMs = 15000;
constexpr quint32 kTeacher = 7;
// The stream flows at its rate, not a picture a key frame: at 30 frames a second, at least half
// of them in two seconds.
constexpr int kFramesIn2s = 30;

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

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_lines;
    camlet::gst::EngineLogHook m_previous;
};

// wanted is found in seen in that order, other statuses in between.
bool inOrder(const QStringList &seen, const QStringList &wanted)
{
    int at = 0;
    for (const QString &w : wanted) {
        at = seen.indexOf(w, at);
        if (at < 0)
            return false;
        ++at;
    }
    return true;
}

std::string joined(const QStringList &list)
{
    return list.join(", ").toStdString();
}

class WebRtcTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { s_lab = new WebRtcLab; }
    static void TearDownTestSuite()
    {
        delete s_lab;
        s_lab = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(s_lab->ok()) << s_lab->error().toStdString(); }
    void TearDown() override
    {
        // Whatever the test did, no line of the log names a credential.
        for (const std::string &line : m_log.lines())
            for (const char *key : {"pin", "room_secret", "teacher_token", "student_token_1",
                                    "student_token_2", "student_token_3", "student_token_4"})
                EXPECT_EQ(line.find(s_lab->classValue(key).toStdString()), std::string::npos) << line;
        for (const std::string &line : m_log.lines())
            EXPECT_EQ(line.find(WebRtcLab::kTurnPassword), std::string::npos) << line;
    }

    static camlet::gst::EngineSettings settings(quint32 uid, const QString &tokenKey)
    {
        camlet::gst::EngineSettings s = camlet::testing::loopbackSettings(8554, uid);
        s.publishMode = camlet::gst::EngineSettings::PublishMode::Webrtc;
        s.webrtcUrl = WebRtcLab::kWebSocket;
        s.webrtcRoom = WebRtcLab::kRoom;
        s.webrtcPin = s_lab->classValue("pin");
        s.webrtcToken = s_lab->classValue(tokenKey);
        return s;
    }
    static camlet::gst::EngineSettings teacherSettings()
    {
        camlet::gst::EngineSettings s = settings(kTeacher, "teacher_token");
        s.webrtcRoomSecret = s_lab->classValue("room_secret");
        return s;
    }
    static bool waitFor(RecordedEngine &engine, const QString &status)
    {
        return QTest::qWaitFor([&] { return engine.saw(status); }, kWaitMs);
    }
    // Waits for the stream's announcement, subscribes and waits for a frame.
    static bool findAndPlay(RecordedEngine &student)
    {
        return student.camlet().initVideo(QString()) && waitFor(student, "stream 300 7")
            && (student.camlet().startSubscribeVideo(kTeacher),
                QTest::qWaitFor([&] { return student.frameCount() > 0; }, kWaitMs));
    }

    static WebRtcLab *s_lab;
    LogRecord m_log;
};

WebRtcLab *WebRtcTest::s_lab = nullptr;

TEST_F(WebRtcTest, ThreeStudentsPlayTheTeachersStampedPictures)
{
    RecordedEngine teacher(teacherSettings());
    ASSERT_TRUE(teacher.publish()) << joined(teacher.statuses());
    std::vector<std::unique_ptr<RecordedEngine>> students;
    for (int i = 1; i <= 3; ++i)
        students.push_back(
            std::make_unique<RecordedEngine>(settings(100 + i, QStringLiteral("student_token_%1").arg(i))));
    for (auto &student : students)
        ASSERT_TRUE(findAndPlay(*student)) << joined(student->statuses());
    std::vector<int> before;
    for (auto &student : students)
        before.push_back(student->frameCount());
    QTest::qWait(2000);
    for (size_t i = 0; i < students.size(); ++i)
        EXPECT_GE(students[i]->frameCount() - before[i], kFramesIn2s) << "student " << i + 1;

    EXPECT_TRUE(teacher.distinctStatuses().contains("publish 200"));
    EXPECT_LT(teacher.distinctStatuses().indexOf("publish 200"),
              teacher.distinctStatuses().indexOf("publish 201"));
    for (auto &student : students) {
        const QStringList seen = student->distinctStatuses();
        const auto loading = seen.indexOf("subscribe 402 7");
        const auto playing = seen.indexOf("subscribe 406 7");
        EXPECT_LT(seen.indexOf("stream 300 7"), loading) << joined(seen);
        EXPECT_NE(loading, -1) << joined(seen);
        EXPECT_LT(loading, playing) << joined(seen);
        EXPECT_FALSE(seen.contains("subscribe 403 7")) << joined(seen);
        ASSERT_FALSE(student->frames().empty());
        const camlet::testing::SeenFrame &frame = student->frames().back();
        EXPECT_EQ(frame.uid, kTeacher);
        EXPECT_EQ(frame.header.biWidth, 320);
        // The test pattern's capture stamp survives encoding and the SFU.
        EXPECT_TRUE(frame.stampUs.has_value());
    }
}

// A student with a credential of the wrong kind is refused by the SFU: the stream is not even
// found without a valid token, and joining fails without the room's pin.
TEST_F(WebRtcTest, WrongPinOrTokenIsRefused)
{
    RecordedEngine teacher(teacherSettings());
    ASSERT_TRUE(teacher.publish()) << joined(teacher.statuses());
    struct Case
    {
        const char *name;
        QString pin;
        QString token;
        bool findsStream;
    };
    const Case cases[] = {
        {"wrong pin", "not-the-pin", s_lab->classValue("student_token_1"), true},
        {"wrong token", s_lab->classValue("pin"), "not-a-token-of-ours", false},
        {"no token", s_lab->classValue("pin"), "", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        camlet::gst::EngineSettings s = settings(200, "student_token_1");
        s.webrtcPin = c.pin;
        s.webrtcToken = c.token;
        RecordedEngine student(s);
        ASSERT_TRUE(student.camlet().initVideo(QString()));
        // Not finding it takes as long as a few looks, not the whole wait.
        EXPECT_EQ(
            QTest::qWaitFor([&] { return student.saw("stream 300 7"); }, c.findsStream ? kWaitMs : 3000),
            c.findsStream)
            << joined(student.statuses());
        student.camlet().startSubscribeVideo(kTeacher);
        EXPECT_TRUE(waitFor(student, "subscribe 403 7")) << joined(student.statuses());
        EXPECT_EQ(student.frameCount(), 0);
        EXPECT_FALSE(student.saw("subscribe 406 7"));
    }
}

// With relay-only ICE the student's media can only come through the TURN server.
TEST_F(WebRtcTest, RelayOnlyStudentPlaysThroughTurn)
{
    RecordedEngine teacher(teacherSettings());
    ASSERT_TRUE(teacher.publish()) << joined(teacher.statuses());
    camlet::gst::EngineSettings s = settings(300, "student_token_2");
    s.relayOnly = true;
    s.turnServer = WebRtcLab::kTurn;
    s.turnUser = WebRtcLab::kTurnUser;
    s.turnPassword = WebRtcLab::kTurnPassword;
    RecordedEngine student(s);
    ASSERT_TRUE(findAndPlay(student)) << joined(student.statuses());
    const int before = student.frameCount();
    QTest::qWait(2000);
    EXPECT_GE(student.frameCount() - before, kFramesIn2s);
}

// A crashed teacher's publisher stays in the room until the SFU's session timeout. The next
// run takes the room back with the room secret; without it, publishing fails.
TEST_F(WebRtcTest, RestartedTeacherReclaimsItsRoom)
{
    ASSERT_TRUE(s_lab->leaveGhostPublisher(kTeacher));
    {
        camlet::gst::EngineSettings s = teacherSettings();
        s.webrtcRoomSecret.clear();
        RecordedEngine withoutSecret(s);
        EXPECT_FALSE(withoutSecret.publish());
        EXPECT_TRUE(withoutSecret.saw("publish 203")) << joined(withoutSecret.statuses());
    }
    RecordedEngine teacher(teacherSettings());
    ASSERT_TRUE(teacher.publish()) << joined(teacher.statuses());
    RecordedEngine student(settings(400, "student_token_3"));
    ASSERT_TRUE(findAndPlay(student)) << joined(student.statuses());
}

// A jitter buffer sized for a long round trip holds back no start: the first pictures in order
// play at once, not after the buffer's latency (here 2 s).
TEST_F(WebRtcTest, LongJitterBufferStartsAtOnce)
{
    RecordedEngine teacher(teacherSettings());
    ASSERT_TRUE(teacher.publish()) << joined(teacher.statuses());
    camlet::gst::EngineSettings s = settings(503, "student_token_1");
    s.webrtcJitterMs = 2000;
    RecordedEngine student(s);
    ASSERT_TRUE(student.camlet().initVideo(QString()) && waitFor(student, "stream 300 7"))
        << joined(student.statuses());
    QElapsedTimer sinceSubscribe;
    sinceSubscribe.start();
    student.camlet().startSubscribeVideo(kTeacher);
    ASSERT_TRUE(QTest::qWaitFor([&] { return student.frameCount() > 0; }, kWaitMs))
        << joined(student.statuses());
    EXPECT_LT(sinceSubscribe.elapsed(), 1000);
}

// The SFU loses 5 % of what it sends to a student: the student's NACKs get the packets resent
// in time and the stream plays on near its rate, not a picture per key frame.
TEST_F(WebRtcTest, StudentPlaysOnThroughLossOutOfTheSfu)
{
    RecordedEngine teacher(teacherSettings());
    ASSERT_TRUE(teacher.publish()) << joined(teacher.statuses());
    RecordedEngine student(settings(502, "student_token_2"));
    ASSERT_TRUE(findAndPlay(student)) << joined(student.statuses());
    // The SFU's first sender reports and the student's answers to them come first.
    QTest::qWait(1500);
    ASSERT_TRUE(s_lab->setLoss(0, 5));
    QTest::qWait(500);
    const int before = student.frameCount();
    QTest::qWait(4000);
    const int shown = student.frameCount() - before;
    s_lab->setLoss(0, 0);
    // Of the 120 pictures of 4 s, at least a third; unrepaired, only a few pictures after each
    // key frame get through (8 to 16 in 4 s).
    EXPECT_GE(shown, 40) << s_lab->mediaReport().toStdString();
}

// A student at home behind a NAT whose router lets no UDP reach the SFU directly: ICE finds the
// path through the TURN server by itself (the student is not relay-only).
TEST_F(WebRtcTest, StudentBehindNatPlaysThroughTurn)
{
    RecordedEngine teacher(teacherSettings());
    ASSERT_TRUE(teacher.publish()) << joined(teacher.statuses());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("CAMLET_PUBLISH_MODE", "webrtc");
    env.insert("CAMLET_WEBRTC_URL", WebRtcLab::kWebSocket);
    env.insert("CAMLET_WEBRTC_ROOM", QString::number(WebRtcLab::kRoom));
    env.insert("CAMLET_WEBRTC_PIN", s_lab->classValue("pin"));
    env.insert("CAMLET_WEBRTC_TOKEN", s_lab->classValue("student_token_4"));
    env.insert("CAMLET_TURN_SERVER", WebRtcLab::kTurn);
    env.insert("CAMLET_TURN_USER", WebRtcLab::kTurnUser);
    env.insert("CAMLET_TURN_PASSWORD", WebRtcLab::kTurnPassword);
    env.insert("CAMLET_USER_ID", "600");
    env.insert("LECTERN_TEACHER_UID", QString::number(kTeacher));
    env.insert("XDG_CONFIG_HOME", s_lab->folder());
    QByteArray output;
    EXPECT_TRUE(s_lab->runStudentBehindNat(env, &output)) << output.toStdString();
    for (const char *key : {"pin", "student_token_4"})
        EXPECT_FALSE(output.contains(s_lab->classValue(key).toUtf8())) << output.toStdString();
    EXPECT_FALSE(output.contains(WebRtcLab::kTurnPassword)) << output.toStdString();
}

// Students spread over servers: an edge Janus fed by the origin with the teacher's stream
// serves a student the same pictures.
TEST_F(WebRtcTest, StudentOnAnEdgePlaysTheOriginsStream)
{
    ASSERT_TRUE(s_lab->startEdge());
    RecordedEngine teacher(teacherSettings());
    ASSERT_TRUE(teacher.publish()) << joined(teacher.statuses());
    QByteArray output;
    ASSERT_TRUE(s_lab->forwardToEdge(kTeacher, &output)) << output.toStdString();
    camlet::gst::EngineSettings s = settings(700, "student_token_1");
    s.webrtcUrl = WebRtcLab::kEdgeWebSocket;
    RecordedEngine student(s);
    ASSERT_TRUE(findAndPlay(student)) << joined(student.statuses());
    const int before = student.frameCount();
    QTest::qWait(2000);
    EXPECT_GE(student.frameCount() - before, kFramesIn2s);
    EXPECT_TRUE(student.frames().back().stampUs.has_value());
}

// The teacher's engine goes away and a new one publishes: the student sees the stream end and
// come back, and plays it again.
TEST_F(WebRtcTest, StudentFollowsTheTeacherAcrossARestart)
{
    auto teacher = std::make_unique<RecordedEngine>(teacherSettings());
    ASSERT_TRUE(teacher->publish()) << joined(teacher->statuses());
    RecordedEngine student(settings(500, "student_token_4"));
    ASSERT_TRUE(findAndPlay(student)) << joined(student.statuses());
    teacher.reset();
    ASSERT_TRUE(waitFor(student, "stream 301 7")) << joined(student.statuses());
    teacher = std::make_unique<RecordedEngine>(teacherSettings());
    ASSERT_TRUE(teacher->publish()) << joined(teacher->statuses());
    const int before = student.frameCount();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return student.statuses().count("stream 300 7") >= 1
                && student.statuses().lastIndexOf("stream 300 7")
                > student.statuses().indexOf("stream 301 7");
        },
        kWaitMs))
        << joined(student.statuses());
    student.camlet().startSubscribeVideo(kTeacher);
    EXPECT_TRUE(QTest::qWaitFor([&] { return student.frameCount() > before; }, kWaitMs))
        << joined(student.statuses());
}

// The SFU crashes under a class and comes back (and the class-admin step gives it the room and
// the tokens again): the teacher's engine joins it again by itself and publishes (203, then 200
// and 201 again); the student sees the stream end and come back, and plays it again.
TEST_F(WebRtcTest, TeacherJoinsARestartedSfuAgainByItself)
{
    RecordedEngine teacher(teacherSettings());
    ASSERT_TRUE(teacher.publish()) << joined(teacher.statuses());
    RecordedEngine student(settings(501, "student_token_3"));
    ASSERT_TRUE(findAndPlay(student)) << joined(student.statuses());
    QByteArray output;
    ASSERT_TRUE(s_lab->crashAndRestartOrigin(1500, &output)) << output.toStdString();
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return inOrder(teacher.statuses(), {"publish 201", "publish 203", "publish 200", "publish 201"});
        },
        kWaitMs))
        << joined(teacher.statuses());
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return inOrder(student.statuses(), {"subscribe 406 7", "stream 301 7", "stream 300 7"});
        },
        kWaitMs))
        << joined(student.statuses());
    const int before = student.frameCount();
    student.camlet().startSubscribeVideo(kTeacher);
    ASSERT_TRUE(QTest::qWaitFor([&] { return student.frameCount() > before; }, kWaitMs))
        << joined(student.statuses());
    QTest::qWait(2000);
    EXPECT_GE(student.frameCount() - before, kFramesIn2s);
}

} // namespace
