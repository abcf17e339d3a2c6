// The GStreamer engine with real pipelines on loopback: one engine publishes the test pattern,
// others discover and subscribe to it in the same process.
#include "gstenginefixture.h"

#include "devicemonitor.h"
#include "enginelog.h"
#include "gsthandle.h"
#include "lecternversion.h"
#include "testpattern.h"

#include <QTemporaryDir>
#include <QTest>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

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
