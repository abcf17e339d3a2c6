// The GStreamer engine with real pipelines on loopback: one engine publishes the test pattern,
// others discover and subscribe to it in the same process. Also the pipeline helper those
// pipelines are built with, and the start-up check of the elements they list.
#include "gstenginefixture.h"

#include "busrouter.h"
#include "devicemonitor.h"
#include "enginelog.h"
#include "gsthandle.h"
#include "lecternversion.h"
#include "mainloop.h"
#include "pipeline.h"
#include "testpattern.h"

#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTest>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

using camlet::testing::freeLoopbackPort;
using camlet::testing::kEngineWaitMs;
using camlet::testing::loopbackSettings;
using camlet::testing::RecordedEngine;
using ::testing::ElementsAre;

namespace {

TEST(GstEngine, PublishedStreamIsDiscoveredSubscribedAndEndsWithThePublisher)
{
    const quint16 port = freeLoopbackPort();
    RecordedEngine teacher(loopbackSettings(port, 7));
    RecordedEngine student(loopbackSettings(port, 9));
    ASSERT_TRUE(teacher.publish()) << teacher.statuses().join(", ").toStdString();

    ASSERT_TRUE(QTest::qWaitFor([&] { return student.saw("stream 300 7"); }, kEngineWaitMs));
    ASSERT_TRUE(student.play(7)) << student.statuses().join(", ").toStdString();

    const camlet::testing::SeenFrame &frame = student.frames().front();
    EXPECT_EQ(frame.uid, 7u);
    EXPECT_EQ(frame.header.biSize, 40u);
    EXPECT_EQ(frame.header.biWidth, 320);
    EXPECT_EQ(frame.header.biHeight, -240);
    EXPECT_EQ(frame.header.biBitCount, 32);
    EXPECT_EQ(frame.bits.size(), 320u * 240u * 4u);
    // The test pattern's capture stamp survives encoding: the picture is the teacher's own.
    ASSERT_TRUE(frame.stampUs.has_value());
    EXPECT_LT(camlet::gst::stampAgeUs(*frame.stampUs, camlet::gst::stampClockUs()), 2'000'000);

    // Asking again for the stream that plays changes nothing.
    const int framesBefore = student.frameCount();
    student.camlet().startSubscribeVideo(7);
    ASSERT_TRUE(QTest::qWaitFor([&] { return student.frameCount() > framesBefore + 5; }, kEngineWaitMs));
    EXPECT_EQ(student.statuses().count("subscribe 402 7"), 1);
    EXPECT_EQ(teacher.engine().viewerCount(), 1);
    // The teacher's engine does not report its own stream as one to subscribe to.
    EXPECT_FALSE(teacher.saw("stream 300 7"));

    teacher.camlet().stopVideoPublish();
    ASSERT_TRUE(QTest::qWaitFor([&] { return student.saw("stream 301 7"); }, kEngineWaitMs))
        << student.statuses().join(", ").toStdString();
    EXPECT_THAT(teacher.statuses(), ElementsAre("camera 100", "publish 200", "publish 201", "publish 204"));
    EXPECT_THAT(student.distinctStatuses(),
                ElementsAre("stream 300 7", "subscribe 402 7", "subscribe 406 7", "stream 301 7"));
}

} // namespace

namespace {

// A subscriber the publisher refuses: with the wrong credential, or beyond its viewer limit.
struct RefusalCase
{
    const char *name;
    QString publisherPassword;
    QString subscriberPassword;
    int viewerLimit;
    bool aViewerPlaysFirst;
    QString expected;
};

class GstEngineRefusal : public ::testing::TestWithParam<RefusalCase>
{
};

TEST_P(GstEngineRefusal, SubscriberReportsTheRefusal)
{
    const RefusalCase &c = GetParam();
    const quint16 port = freeLoopbackPort();
    auto settings = [&](quint32 uid, const QString &password) {
        camlet::gst::EngineSettings s = loopbackSettings(port, uid);
        if (!password.isEmpty()) {
            s.rtspUser = QStringLiteral("room");
            s.rtspPassword = password;
        }
        s.viewerLimit = c.viewerLimit;
        return s;
    };
    std::vector<std::string> logged;
    camlet::gst::EngineLogHook previous
        = camlet::gst::setEngineLogHook([&logged](const std::string &line) { logged.push_back(line); });
    {
        RecordedEngine teacher(settings(7, c.publisherPassword));
        ASSERT_TRUE(teacher.publish());
        std::unique_ptr<RecordedEngine> first;
        if (c.aViewerPlaysFirst) {
            first = std::make_unique<RecordedEngine>(settings(8, c.publisherPassword));
            first->camlet().startSubscribeVideo(7);
            ASSERT_TRUE(QTest::qWaitFor([&] { return first->saw("subscribe 406 7"); }, kEngineWaitMs));
        }
        RecordedEngine student(settings(9, c.subscriberPassword));
        student.camlet().startSubscribeVideo(7);
        ASSERT_TRUE(QTest::qWaitFor([&] { return student.saw(c.expected); }, kEngineWaitMs))
            << student.statuses().join(", ").toStdString();
        EXPECT_FALSE(student.saw("subscribe 406 7"));
        EXPECT_EQ(student.frameCount(), 0);
        EXPECT_EQ(teacher.engine().viewerCount(), c.aViewerPlaysFirst ? 1 : 0);
    }
    camlet::gst::setEngineLogHook(previous);
    for (const std::string &line : logged) {
        for (const QString &password : {c.publisherPassword, c.subscriberPassword}) {
            if (!password.isEmpty()) {
                EXPECT_EQ(line.find(password.toStdString()), std::string::npos) << line;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GstEngineRefusal,
    ::testing::Values(RefusalCase {"WrongCredential", "s3cret-one", "wrong-two", 50, false,
                                   "subscribe 403 7"},
                      RefusalCase {"NoCredential", "s3cret-one", QString(), 50, false, "subscribe 403 7"},
                      RefusalCase {"ViewerLimitReached", QString(), QString(), 1, true, "subscribe 400 7"},
                      RefusalCase {"ViewerLimitReachedWithCredentials", "s3cret-one", "s3cret-one", 1, true,
                                   "subscribe 400 7"}),
    [](const ::testing::TestParamInfo<RefusalCase> &info) { return std::string(info.param.name); });

// A viewer queued at the publisher's limit tries again and again: its engine says so once, not at
// every try.
TEST(GstEngine, RefusalsAtTheViewerLimitAreLoggedOnce)
{
    const quint16 port = freeLoopbackPort();
    auto settings = [port](quint32 uid) {
        camlet::gst::EngineSettings s = loopbackSettings(port, uid);
        s.viewerLimit = 1;
        return s;
    };
    std::mutex mutex;
    std::vector<std::string> logged;
    camlet::gst::EngineLogHook previous = camlet::gst::setEngineLogHook([&](const std::string &line) {
        std::lock_guard<std::mutex> lock(mutex);
        logged.push_back(line);
    });
    auto studentLines = [&] {
        std::lock_guard<std::mutex> lock(mutex);
        int count = 0;
        for (const std::string &line : logged)
            count += line.find("subscribing to 7 fails") != std::string::npos
                || line.find("subscribe: error") != std::string::npos;
        return count;
    };
    {
        RecordedEngine teacher(settings(7));
        ASSERT_TRUE(teacher.publish());
        auto first = std::make_unique<RecordedEngine>(settings(8));
        ASSERT_TRUE(first->play(7));
        RecordedEngine student(settings(9));
        int linesAfterFirst = 0;
        for (int attempt = 1; attempt <= 2; ++attempt) {
            student.camlet().startSubscribeVideo(7);
            ASSERT_TRUE(QTest::qWaitFor(
                [&] { return student.statuses().count("subscribe 400 7") == attempt; }, kEngineWaitMs))
                << student.statuses().join(", ").toStdString();
            if (attempt == 1)
                linesAfterFirst = studentLines();
        }
        EXPECT_GE(linesAfterFirst, 1);
        EXPECT_EQ(studentLines(), linesAfterFirst);

        // A quiet try still plays once a place is free.
        first.reset();
        ASSERT_TRUE(QTest::qWaitFor([&] { return teacher.engine().viewerCount() == 0; }, kEngineWaitMs));
        EXPECT_TRUE(student.play(7)) << student.statuses().join(", ").toStdString();
    }
    camlet::gst::setEngineLogHook(previous);
}

TEST(GstEngine, RightCredentialPlays)
{
    const quint16 port = freeLoopbackPort();
    camlet::gst::EngineSettings settings = loopbackSettings(port, 7);
    settings.rtspUser = QStringLiteral("room");
    settings.rtspPassword = QStringLiteral("s3cret-one");
    RecordedEngine teacher(settings);
    ASSERT_TRUE(teacher.publish());
    settings.userId = 9;
    RecordedEngine student(settings);
    // Discovery presents the credential too, so the stream is seen.
    ASSERT_TRUE(QTest::qWaitFor([&] { return student.saw("stream 300 7"); }, kEngineWaitMs));
    ASSERT_TRUE(student.play(7)) << student.statuses().join(", ").toStdString();
}

TEST(GstEngine, ServingBeyondLoopbackWithoutCredentialsFails)
{
    camlet::gst::EngineSettings settings = loopbackSettings(freeLoopbackPort(), 7);
    settings.stream.host = QStringLiteral("0.0.0.0");
    RecordedEngine teacher(settings);
    ASSERT_TRUE(teacher.camlet().initVideo(QString()));
    ASSERT_TRUE(teacher.openTestPattern());
    teacher.camlet().startVideoPublish();
    ASSERT_TRUE(QTest::qWaitFor([&] { return teacher.saw("publish 203"); }, kEngineWaitMs));
    EXPECT_THAT(teacher.statuses(), ElementsAre("camera 100", "publish 200", "publish 203"));
    EXPECT_FALSE(teacher.camlet().isPublishing());
}

// A stream address given wrong serves nothing and finds nothing, whatever address the settings
// still hold: the teacher's publishing fails, the student sees no stream where one plays.
TEST(GstEngine, AStreamAddressGivenWrongServesAndFindsNothing)
{
    QProcessEnvironment env;
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), QStringLiteral("/nonexistent"));
    env.insert(QStringLiteral("CAMLET_STREAM_ADDRESS"), QStringLiteral("notaurl"));
    const camlet::gst::EngineSettings loaded = camlet::gst::EngineSettings::load(env);
    auto refused = [&loaded](quint16 port, quint32 uid) {
        camlet::gst::EngineSettings settings = loopbackSettings(port, uid);
        settings.stream = loaded.stream;
        settings.streamRefused = loaded.streamRefused;
        return settings;
    };

    RecordedEngine wrongTeacher(refused(8554, 8));
    ASSERT_TRUE(wrongTeacher.camlet().initVideo(QString()));
    ASSERT_TRUE(wrongTeacher.openTestPattern());
    wrongTeacher.camlet().startVideoPublish();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return wrongTeacher.saw("publish 203") || wrongTeacher.saw("publish 201"); }, kEngineWaitMs));
    EXPECT_THAT(wrongTeacher.statuses(), ElementsAre("camera 100", "publish 200", "publish 203"));

    const quint16 port = freeLoopbackPort();
    camlet::gst::EngineSettings wrongStudentSettings = refused(port, 9);
    // Even with the address of a class in it, a refused setting joins none.
    wrongStudentSettings.stream = loopbackSettings(port, 9).stream;
    // Both watchers look from their start, once a second.
    RecordedEngine wrongStudent(wrongStudentSettings);
    RecordedEngine student(loopbackSettings(port, 10));
    RecordedEngine teacher(loopbackSettings(port, 7));
    ASSERT_TRUE(teacher.publish());
    ASSERT_TRUE(QTest::qWaitFor([&] { return student.saw("stream 300 7"); }, kEngineWaitMs));
    QTest::qWait(1100);
    EXPECT_TRUE(wrongStudent.statuses().isEmpty()) << wrongStudent.statuses().join(", ").toStdString();
    wrongStudent.camlet().startSubscribeVideo(7);
    ASSERT_TRUE(QTest::qWaitFor([&] { return wrongStudent.saw("subscribe 403 7"); }, kEngineWaitMs))
        << wrongStudent.statuses().join(", ").toStdString();
    EXPECT_EQ(teacher.engine().viewerCount(), 0);
}

// Students over TCP, alone or beside one over UDP, joining one after the other: each gets the
// capture rate, whole frames only (a UDP student alone is every other test's). A TCP viewer alone
// is fed straight from the server's one-packet sink; beside a UDP viewer each branch gets a queue
// of its own, put in as the second transport joins.
struct TransportCase
{
    const char *name;
    std::vector<camlet::gst::EngineSettings::Transport> students;
};

class GstEngineTransports : public ::testing::TestWithParam<TransportCase>
{
};

TEST_P(GstEngineTransports, EveryStudentGetsTheCaptureRate)
{
    const quint16 port = freeLoopbackPort();
    camlet::gst::EngineSettings publisher = loopbackSettings(port, 7);
    // Frames of several packets each, as a class's are: a lost packet costs its whole frame.
    publisher.captureMaxWidth = 1280;
    publisher.captureMaxHeight = 720;
    RecordedEngine teacher(publisher);
    ASSERT_TRUE(teacher.publish());
    std::vector<std::unique_ptr<RecordedEngine>> students;
    for (const auto transport : GetParam().students) {
        camlet::gst::EngineSettings settings = loopbackSettings(port, 8 + quint32(students.size()));
        settings.transport = transport;
        students.push_back(std::make_unique<RecordedEngine>(settings));
        ASSERT_TRUE(students.back()->play(7)) << students.back()->statuses().join(", ").toStdString();
    }
    std::vector<int> before;
    for (const auto &student : students)
        before.push_back(student->frameCount());
    constexpr int kSeconds = 2;
    QTest::qWait(kSeconds * 1000);
    for (size_t i = 0; i < students.size(); ++i) {
        // 30 a second; a loaded machine or a key frame's burst may cost a few, a lost packet costs
        // every frame up to the next key frame.
        EXPECT_GE(students[i]->frameCount() - before[i], 30 * kSeconds / 2) << "student " << i;
        EXPECT_FALSE(students[i]->saw("subscribe 403 7")) << "student " << i;
    }
}

using Transport = camlet::gst::EngineSettings::Transport;
INSTANTIATE_TEST_SUITE_P(Cases, GstEngineTransports,
                         ::testing::Values(TransportCase {"Tcp", {Transport::Tcp}},
                                           TransportCase {"TcpBesideUdp", {Transport::Udp, Transport::Tcp}},
                                           TransportCase {"UdpBesideTcp", {Transport::Tcp, Transport::Udp}}),
                         [](const ::testing::TestParamInfo<TransportCase> &info) {
                             return std::string(info.param.name);
                         });

TEST(GstEngine, LateJoinersFirstFrameIsClean)
{
    const quint16 port = freeLoopbackPort();
    RecordedEngine teacher(loopbackSettings(port, 7));
    ASSERT_TRUE(teacher.publish());
    RecordedEngine early(loopbackSettings(port, 8));
    ASSERT_TRUE(early.play(7));
    // Well past the first key frame: without a forced one the joiner would wait or see corruption.
    ASSERT_TRUE(QTest::qWaitFor([&] { return early.frameCount() > 15; }, kEngineWaitMs));

    RecordedEngine late(loopbackSettings(port, 9));
    ASSERT_TRUE(late.play(7));
    // A frame decoded from a missing reference carries no valid stamp; a clean one does.
    ASSERT_TRUE(late.frames().front().stampUs.has_value());
    EXPECT_LT(camlet::gst::stampAgeUs(*late.frames().front().stampUs, camlet::gst::stampClockUs()),
              2'000'000);
}

TEST(GstEngine, BusyGuiThreadGetsTheNewestFrameNotAQueue)
{
    const quint16 port = freeLoopbackPort();
    RecordedEngine teacher(loopbackSettings(port, 7));
    ASSERT_TRUE(teacher.publish());
    RecordedEngine student(loopbackSettings(port, 9));
    ASSERT_TRUE(student.play(7));

    const int before = student.frameCount();
    const quint64 droppedBefore = student.engine().stats().framesDropped;
    // The GUI thread is busy for a second while 30 frames a second arrive.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    QCoreApplication::processEvents();
    EXPECT_LE(student.frameCount() - before, 1);
    // Frames kept coming meanwhile (30 a second; fewer on a loaded machine) and were dropped.
    EXPECT_GE(student.engine().stats().framesDropped - droppedBefore, 5u);
    ASSERT_TRUE(QTest::qWaitFor([&] { return student.frameCount() > before + 3; }, kEngineWaitMs));
}

TEST(GstEngine, ResetFrameSizeScalesToCoverTheCanvas)
{
    const quint16 port = freeLoopbackPort();
    RecordedEngine teacher(loopbackSettings(port, 7));
    ASSERT_TRUE(teacher.publish());
    RecordedEngine student(loopbackSettings(port, 9));
    student.camlet().resetFrameSize(7, 200, 100);
    ASSERT_TRUE(student.play(7));
    // 320 x 240 covering 200 x 100 keeps the aspect ratio: 200 x 150.
    EXPECT_EQ(student.frames().front().header.biWidth, 200);
    EXPECT_EQ(student.frames().front().header.biHeight, -150);
    EXPECT_EQ(student.frames().front().bits.size(), 200u * 150u * 4u);
}

TEST(GstEngine, TeacherSeesAPreviewOfTheOpenCamera)
{
    RecordedEngine teacher(loopbackSettings(freeLoopbackPort(), 7));
    ASSERT_TRUE(teacher.openTestPattern());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !teacher.frames().empty(); }, kEngineWaitMs));
    EXPECT_EQ(teacher.frames().front().uid, 7u);
    EXPECT_EQ(teacher.frames().front().header.biWidth, 320);
    EXPECT_TRUE(teacher.frames().front().stampUs.has_value());
}

TEST(GstEngine, WithoutDevicesOnlyTheTestPatternIsListed)
{
    RecordedEngine engine(loopbackSettings(freeLoopbackPort(), 7));
    QStringList names;
    EXPECT_EQ(engine.camlet().getCameraList(names), 1);
    EXPECT_THAT(names, ElementsAre(camlet::gst::kTestPatternName));
    engine.camlet().setCameraIndex(1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return engine.saw("camera 101"); }, kEngineWaitMs));
}

} // namespace

namespace {

// One RTSP request on an open connection; the answer's status code, 0 when none came.
unsigned int rtspRequest(GstRTSPConnection *connection, GstRTSPMethod method, const std::string &url,
                         int cseq, const char *transport)
{
    camlet::gst::ScopedRtspMessage request;
    gst_rtsp_message_init_request(request.get(), method, url.c_str());
    gst_rtsp_message_add_header(request.get(), GST_RTSP_HDR_CSEQ, std::to_string(cseq).c_str());
    if (transport)
        gst_rtsp_message_add_header(request.get(), GST_RTSP_HDR_TRANSPORT, transport);
    camlet::gst::ScopedRtspMessage response;
    const bool exchanged = gst_rtsp_connection_send_usec(connection, request.get(), 2'000'000) == GST_RTSP_OK
        && gst_rtsp_connection_receive_usec(connection, response.get(), 2'000'000) == GST_RTSP_OK;
    const unsigned int code = exchanged ? response->type_data.response.code : 0;
    return code;
}

TEST(GstEngine, ServerOffersUnicastTransportsOnly)
{
    const quint16 port = freeLoopbackPort();
    RecordedEngine teacher(loopbackSettings(port, 7));
    ASSERT_TRUE(teacher.publish());
    const std::string url = "rtsp://127.0.0.1:" + std::to_string(port) + "/lectern";

    struct Case
    {
        const char *name;
        const char *transport;
        unsigned int expected;
    };
    const Case cases[] = {
        {"multicast", "RTP/AVP;multicast;port=5000-5001", GST_RTSP_STS_UNSUPPORTED_TRANSPORT},
        {"udp", "RTP/AVP;unicast;client_port=50000-50001", GST_RTSP_STS_OK},
        {"tcp", "RTP/AVP/TCP;unicast;interleaved=0-1", GST_RTSP_STS_OK},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        camlet::gst::RtspUrlOwned parsed;
        ASSERT_EQ(gst_rtsp_url_parse(url.c_str(), parsed.out()), GST_RTSP_OK);
        camlet::gst::RtspConnectionOwned connection;
        ASSERT_EQ(gst_rtsp_connection_create(parsed.get(), connection.out()), GST_RTSP_OK);
        ASSERT_EQ(gst_rtsp_connection_connect_usec(connection.get(), 2'000'000), GST_RTSP_OK);
        ASSERT_EQ(rtspRequest(connection.get(), GST_RTSP_DESCRIBE, url, 1, nullptr), GST_RTSP_STS_OK);
        EXPECT_EQ(rtspRequest(connection.get(), GST_RTSP_SETUP, url + "/stream=0", 2, c.transport),
                  c.expected);
        gst_rtsp_connection_close(connection.get());
    }
}

} // namespace

namespace {

TEST(GstEngine, PublishingAgainServesTheSameAddressAgain)
{
    const quint16 port = freeLoopbackPort();
    RecordedEngine teacher(loopbackSettings(port, 7));
    ASSERT_TRUE(teacher.publish());
    teacher.camlet().stopVideoPublish();
    ASSERT_TRUE(QTest::qWaitFor([&] { return teacher.saw("publish 204"); }, kEngineWaitMs));
    EXPECT_FALSE(teacher.camlet().isPublishing());
    teacher.camlet().startVideoPublish();
    ASSERT_TRUE(QTest::qWaitFor([&] { return teacher.statuses().count("publish 201") == 2; }, kEngineWaitMs))
        << teacher.statuses().join(", ").toStdString();

    RecordedEngine student(loopbackSettings(port, 9));
    ASSERT_TRUE(QTest::qWaitFor([&] { return student.saw("stream 300 7"); }, kEngineWaitMs));
    ASSERT_TRUE(student.play(7)) << student.statuses().join(", ").toStdString();
}

TEST(GstEngine, DefaultBackendFollowsTheBackendSetting)
{
    // No settings file of this machine's user takes part.
    QTemporaryDir config;
    ASSERT_TRUE(config.isValid());
    const QByteArray previousConfig = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    const QByteArray previous = qgetenv("CAMLET_BACKEND");
    std::vector<std::string> logged;
    camlet::gst::EngineLogHook previousHook
        = camlet::gst::setEngineLogHook([&logged](const std::string &line) { logged.push_back(line); });
    qputenv("CAMLET_BACKEND", "none");
    EXPECT_EQ(camlet::gst::createDefaultBackend(), nullptr);
    EXPECT_TRUE(logged.empty()) << logged.front();
    qputenv("CAMLET_BACKEND", "gstreamer");
    std::unique_ptr<camlet::EngineBackend> backend = camlet::gst::createDefaultBackend();
    EXPECT_NE(dynamic_cast<camlet::gst::GstEngine *>(backend.get()), nullptr);
    backend.reset();
    camlet::gst::setEngineLogHook(previousHook);
    for (const auto &[name, value] :
         {std::pair {"CAMLET_BACKEND", previous}, {"XDG_CONFIG_HOME", previousConfig}}) {
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, value);
    }
    // The engine's log starts with the library's version: the project's, from the build.
    ASSERT_FALSE(logged.empty());
    EXPECT_THAT(logged.front(), testing::HasSubstr("]: camlet " LECTERN_VERSION " starting, GStreamer 1."));
}

} // namespace

// The pipeline helper every engine pipeline is built with, and the engine's start-up check of
// the elements those pipelines list.
namespace {
namespace pipelinehelper {

using namespace camlet::gst;
using ::testing::Contains;

// The engine's log lines while it lives, without their time and process.
class LogLines
{
public:
    LogLines()
    {
        m_previous = setEngineLogHook([this](const std::string &line) {
            const size_t text = line.find("]: ");
            std::lock_guard<std::mutex> lock(m_mutex);
            m_lines.push_back(text == std::string::npos ? line : line.substr(text + 3));
        });
    }
    ~LogLines() { setEngineLogHook(m_previous); }
    std::vector<std::string> lines() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lines;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_lines;
    EngineLogHook m_previous;
};

class GstPipeline : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(ensureGstreamer()); }
};

TEST_F(GstPipeline, ElementsAreMadeNamedAndLinkedAndWhatFailsIsNamedInOneLine)
{
    {
        LogLines log;
        Pipeline pipeline("check", {"fakesrc", "identity", "fakesink"});
        EXPECT_STREQ(GST_ELEMENT_NAME(pipeline.get()), "camlet-check");
        GstElement *source = pipeline.add("fakesrc", "source");
        GstElement *pass = pipeline.add("identity", "pass");
        GstElement *sink = pipeline.add("fakesink", "sink");
        EXPECT_STREQ(GST_ELEMENT_NAME(source), "source");
        EXPECT_EQ(GST_OBJECT_PARENT(sink), GST_OBJECT(pipeline.get()));
        ASSERT_TRUE(pipeline.link({source, pass, sink}));
        auto sourcePad = Handle<GstPad>::adopt(gst_element_get_static_pad(source, "src"));
        auto passPad = Handle<GstPad>::adopt(gst_element_get_static_pad(pass, "sink"));
        EXPECT_EQ(Handle<GstPad>::adopt(gst_pad_get_peer(sourcePad.get())).get(), passPad.get());
        EXPECT_TRUE(log.lines().empty());

        // A sink has no source pad to link from.
        EXPECT_FALSE(pipeline.link({sink, source}));
        EXPECT_FALSE(pipeline.isComplete());
        EXPECT_EQ(log.lines(), std::vector<std::string> {"check: sink does not link to source"});
    }

    struct BrokenCase
    {
        const char *factory;
        const char *logged;
    };
    const BrokenCase cases[] = {
        {"camletnosuchelement",
         "GStreamer element camletnosuchelement is missing; run tools/install-deps.sh"},
        // Built but not listed, it would escape the engine's start-up check.
        {"identity", "GStreamer element identity is not in this pipeline's list"},
    };
    for (const BrokenCase &c : cases) {
        SCOPED_TRACE(c.factory);
        LogLines log;
        Pipeline pipeline("check", {"fakesrc", "fakesink", "camletnosuchelement"});
        GstElement *source = pipeline.add("fakesrc");
        ASSERT_NE(source, nullptr);
        EXPECT_TRUE(pipeline.isComplete());
        EXPECT_EQ(pipeline.add(c.factory), nullptr);
        EXPECT_FALSE(pipeline.isComplete());
        // What follows the gap cannot link past it.
        EXPECT_FALSE(pipeline.link({source, nullptr}));
        EXPECT_FALSE(pipeline.start());
        EXPECT_EQ(log.lines(), std::vector<std::string> {std::string("check: ") + c.logged});
    }
}

TEST_F(GstPipeline, PlaysWatchedUntilDestroyedAndNoHandlerRunsAfter)
{
    MainLoopThread loop;
    BusRouter router(loop);
    std::atomic<int> handled {0};
    std::atomic<bool> playing {false};
    ElementHandle kept;
    {
        Pipeline pipeline("check", {"videotestsrc", "fakesink"});
        GstElement *source = pipeline.add("videotestsrc");
        g_object_set(source, "is-live", TRUE, nullptr);
        ASSERT_TRUE(pipeline.link({source, pipeline.add("fakesink")}));
        kept = ElementHandle::ref(pipeline.get());
        pipeline.watch(router, [&](GstMessage *message) {
            ++handled;
            GstState state = GST_STATE_NULL;
            if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_STATE_CHANGED
                && GST_MESSAGE_SRC(message) == GST_OBJECT(kept.get())) {
                gst_message_parse_state_changed(message, nullptr, &state, nullptr);
                if (state == GST_STATE_PLAYING)
                    playing = true;
            }
        });
        ASSERT_TRUE(pipeline.start());
        EXPECT_TRUE(QTest::qWaitFor([&] { return playing.load(); }, camlet::testing::kEngineWaitMs));
    }
    const int handledAtEnd = handled;
    EXPECT_EQ(GST_STATE(kept.get()), GST_STATE_NULL);
    // Whatever the stop posted stays unhandled.
    loop.invoke([] {});
    EXPECT_EQ(handled.load(), handledAtEnd);
}

// Every element the engine's pipelines build from is checked when the engine starts: with one
// taken out of the registry the engine does not start, and says which.
TEST_F(GstPipeline, EngineStartsOnlyWithEveryElementItsPipelinesNeedAndNamesAMissingOne)
{
    struct StartUpCase
    {
        const char *factory;
        bool pushMode;
    };
    const StartUpCase cases[]
        = {{"jpegdec", false}, {"x264enc", false},  {"rtph264pay", false}, {"rtph264depay", false},
           {"fakesink", true}, {"rtmp2sink", true}, {"flvdemux", true}};
    GstRegistry *registry = gst_registry_get();
    for (const StartUpCase &c : cases) {
        SCOPED_TRACE(c.factory);
        auto feature = Handle<GstElementFactory>::adopt(gst_element_factory_find(c.factory));
        ASSERT_TRUE(feature);
        gst_registry_remove_feature(registry, GST_PLUGIN_FEATURE(feature.get()));
        bool inited = true;
        std::vector<std::string> lines;
        {
            LogLines log;
            EngineSettings settings = loopbackSettings(freeLoopbackPort(), 7);
            if (c.pushMode)
                settings.publishMode = EngineSettings::PublishMode::Push;
            GstEngine engine(settings);
            inited = engine.initVideo(QString());
            lines = log.lines();
        }
        gst_registry_add_feature(registry, GST_PLUGIN_FEATURE(feature.get()));
        EXPECT_FALSE(inited);
        EXPECT_THAT(lines,
                    Contains(std::string("GStreamer element ") + c.factory
                             + " is missing; run tools/install-deps.sh"));
    }
}

} // namespace pipelinehelper
} // namespace
