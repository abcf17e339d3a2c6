// The engine's pieces that need no pipeline: settings, stream addresses and descriptions, the
// camera mode it asks for, and the averaging scale of frames.
#include "gstenginefixture.h"

#include "devicemonitor.h"
#include "enginelog.h"
#include "enginesettings.h"
#include "enginestats.h"
#include "framedelivery.h"
#include "streamdescription.h"
#include "testpattern.h"

#include <QDateTime>
#include <QImage>
#include <QPainter>
#include <QThread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace camlet::gst;
using ::testing::HasSubstr;

namespace {

struct AddressCase
{
    const char *name;
    const char *text;
    bool valid;
    const char *host;
    quint16 port;
    const char *path;
};

class StreamAddressParsing : public ::testing::TestWithParam<AddressCase>
{
};

TEST_P(StreamAddressParsing, AcceptsOnlyPlainRtspAddresses)
{
    const AddressCase &c = GetParam();
    const std::optional<StreamAddress> address = parseStreamAddress(QString::fromUtf8(c.text));
    ASSERT_EQ(address.has_value(), c.valid);
    if (!c.valid)
        return;
    EXPECT_EQ(address->host, QString::fromUtf8(c.host));
    EXPECT_EQ(address->port, c.port);
    EXPECT_EQ(address->path, QString::fromUtf8(c.path));
    // Its own URL reads back as the same address.
    EXPECT_EQ(parseStreamAddress(address->url()), address);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StreamAddressParsing,
    ::testing::Values(
        AddressCase {"Loopback", "rtsp://127.0.0.1:8554/lectern", true, "127.0.0.1", 8554, "/lectern"},
        AddressCase {"DefaultPort", "rtsp://teacher.local/room/1", true, "teacher.local", 8554, "/room/1"},
        AddressCase {"Ipv6", "rtsp://[::1]:9000/live", true, "::1", 9000, "/live"},
        AddressCase {"UserInfo", "rtsp://user:pw@127.0.0.1/lectern", false, "", 0, ""},
        AddressCase {"Query", "rtsp://127.0.0.1/lectern?x=1", false, "", 0, ""},
        AddressCase {"NoPath", "rtsp://127.0.0.1:8554", false, "", 0, ""},
        AddressCase {"RootPath", "rtsp://127.0.0.1/", false, "", 0, ""},
        AddressCase {"PortWithLeadingZero", "rtsp://127.0.0.1:08554/lectern", true, "127.0.0.1", 8554,
                     "/lectern"},
        // A port has five digits at the most, as in an RTMP location.
        AddressCase {"PortOfSixDigits", "rtsp://127.0.0.1:008554/lectern", false, "", 0, ""},
        AddressCase {"PortZero", "rtsp://127.0.0.1:0/lectern", false, "", 0, ""},
        AddressCase {"PortTooLarge", "rtsp://127.0.0.1:65536/lectern", false, "", 0, ""},
        AddressCase {"EmptyPort", "rtsp://127.0.0.1:/lectern", false, "", 0, ""},
        AddressCase {"OtherScheme", "http://127.0.0.1/lectern", false, "", 0, ""},
        AddressCase {"BadIpv6", "rtsp://[nope]/lectern", false, "", 0, ""}),
    [](const ::testing::TestParamInfo<AddressCase> &info) { return std::string(info.param.name); });

TEST(StreamAddress, LoopbackIsTheLoopbackNetworkOnly)
{
    EXPECT_TRUE(parseStreamAddress("rtsp://127.0.0.1/a")->isLoopback());
    EXPECT_TRUE(parseStreamAddress("rtsp://127.8.9.10/a")->isLoopback());
    EXPECT_TRUE(parseStreamAddress("rtsp://[::1]/a")->isLoopback());
    EXPECT_TRUE(parseStreamAddress("rtsp://localhost/a")->isLoopback());
    EXPECT_FALSE(parseStreamAddress("rtsp://0.0.0.0/a")->isLoopback());
    EXPECT_FALSE(parseStreamAddress("rtsp://192.168.1.5/a")->isLoopback());
    EXPECT_FALSE(parseStreamAddress("rtsp://localhost.example.com/a")->isLoopback());
}

TEST(StreamDescription, PublisherUidComesFromItsAttribute)
{
    auto uidOf = [](const std::string &sdp) {
        return publisherUidFromDescription(reinterpret_cast<const std::uint8_t *>(sdp.data()), sdp.size());
    };
    const std::string head = "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=Session\r\nt=0 0\r\n";
    EXPECT_EQ(uidOf(head + "a=x-camlet-uid:4294967295\r\nm=video 0 RTP/AVP 96\r\n"), 4294967295u);
    EXPECT_EQ(uidOf(head + "a=x-camlet-uid:42\r\n"), 42u);
    EXPECT_EQ(uidOf(head), std::nullopt);
    EXPECT_EQ(uidOf(head + "a=x-camlet-uid:4294967296\r\n"), std::nullopt);
    EXPECT_EQ(uidOf(head + "a=x-camlet-uid:-1\r\n"), std::nullopt);
    EXPECT_EQ(uidOf(head + "a=x-camlet-uid:\r\n"), std::nullopt);
    EXPECT_EQ(uidOf(head + "a=x-camlet-uid:12 \r\n"), std::nullopt);
}

using EngineSettingsLoading = camlet::testing::EngineSettingsTest;

TEST_F(EngineSettingsLoading, DefaultsWithoutEnvironmentOrFile)
{
    const EngineSettings s = EngineSettings::load(m_env);
    EXPECT_EQ(s.stream.url(), "rtsp://127.0.0.1:8554/lectern");
    EXPECT_TRUE(s.stream.isLoopback());
    EXPECT_EQ(s.userId, 0u);
    EXPECT_EQ(s.viewerLimit, 50);
    EXPECT_FALSE(s.hasCredentials());
    EXPECT_EQ(s.backend, "gstreamer");
    EXPECT_TRUE(m_log.empty());
}

TEST_F(EngineSettingsLoading, EnvironmentOverridesTheFile)
{
    writeIni("stream_address=rtsp://10.0.0.2:9000/class\nuser_id=11\nviewer_limit=3\n");
    m_env.insert("CAMLET_USER_ID", "12");
    const EngineSettings s = EngineSettings::load(m_env);
    EXPECT_EQ(s.stream.url(), "rtsp://10.0.0.2:9000/class");
    EXPECT_EQ(s.userId, 12u);
    EXPECT_EQ(s.viewerLimit, 3);
}

TEST_F(EngineSettingsLoading, BadValueIsNamedOnceAndTheDefaultUsed)
{
    writeIni("viewer_limit=0\n");
    m_env.insert("CAMLET_STREAM_ADDRESS", "rtsp://user:pw@10.0.0.2/x");
    m_env.insert("CAMLET_USER_ID", "12x");
    const EngineSettings s = EngineSettings::load(m_env);
    EXPECT_EQ(s.stream.url(), "rtsp://127.0.0.1:8554/lectern");
    EXPECT_EQ(s.userId, 0u);
    EXPECT_EQ(s.viewerLimit, 50);
    ASSERT_EQ(m_log.size(), 3u);
    EXPECT_THAT(m_log[0], HasSubstr("CAMLET_STREAM_ADDRESS"));
    EXPECT_THAT(m_log[1], HasSubstr("CAMLET_USER_ID"));
    EXPECT_THAT(m_log[2], HasSubstr("viewer_limit"));
}

TEST_F(EngineSettingsLoading, CredentialsGoTogetherAndAreNeverLogged)
{
    m_env.insert("CAMLET_RTSP_USER", "bad\"name");
    m_env.insert("CAMLET_RTSP_PASSWORD", "hunter2-secret");
    const EngineSettings s = EngineSettings::load(m_env);
    EXPECT_FALSE(s.hasCredentials());
    EXPECT_TRUE(s.rtspPassword.isEmpty());
    ASSERT_EQ(m_log.size(), 2u);
    EXPECT_THAT(m_log[0], HasSubstr("CAMLET_RTSP_USER"));
    for (const std::string &line : m_log) {
        EXPECT_EQ(line.find("hunter2-secret"), std::string::npos) << line;
        EXPECT_EQ(line.find("bad\"name"), std::string::npos) << line;
    }
}

TEST(EncoderSettings, BitrateFromTheSettingsMapWithinItsBounds)
{
    EXPECT_EQ(EncoderSettings::fromConfig({}).bitrateKbps, 1200u);
    EXPECT_EQ(EncoderSettings::fromConfig({{7, 1'200'000}, {8, 1'000'000}, {9, 1'500'000}}).bitrateKbps,
              1200u);
    EXPECT_EQ(EncoderSettings::fromConfig({{7, 3'000'000}, {9, 1'500'000}}).bitrateKbps, 1500u);
    EXPECT_EQ(EncoderSettings::fromConfig({{7, 200'000}, {8, 1'000'000}}).bitrateKbps, 1000u);
    EXPECT_EQ(EncoderSettings::fromConfig({{7, 0}}).bitrateKbps, 1200u);
}

struct ModeCase
{
    const char *name;
    const char *offered;
    const char *expected; // empty: nothing fits
};

class CameraModeChoice : public ::testing::TestWithParam<ModeCase>
{
};

TEST_P(CameraModeChoice, LargestFittingModeAtTheBestRateRawFirst)
{
    ASSERT_TRUE(gst_init_check(nullptr, nullptr, nullptr));
    const ModeCase &c = GetParam();
    auto offered = camlet::gst::CapsHandle::adopt(gst_caps_from_string(c.offered));
    ASSERT_TRUE(offered);
    camlet::gst::CapsHandle chosen = chooseCameraMode(offered.get(), 1280, 720, 30);
    if (!*c.expected) {
        EXPECT_FALSE(chosen);
        return;
    }
    ASSERT_TRUE(chosen);
    auto expected = camlet::gst::CapsHandle::adopt(gst_caps_from_string(c.expected));
    camlet::gst::GCharsOwned text(gst_caps_to_string(chosen.get()));
    EXPECT_TRUE(gst_caps_is_equal(chosen.get(), expected.get())) << text.get();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CameraModeChoice,
    ::testing::Values(ModeCase {"RawAtFullRate",
                                "video/x-raw,format=YUY2,width=1280,height=720,framerate=30/1; "
                                "image/jpeg,width=1280,height=720,framerate=30/1",
                                "video/x-raw,width=1280,height=720,framerate=30/1,format=YUY2"},
                      ModeCase {"MjpegWhereRawIsTooSlow",
                                "video/x-raw,format=YUY2,width=1280,height=720,framerate=10/1; "
                                "image/jpeg,width=1280,height=720,framerate={ 30/1, 15/1 }",
                                "image/jpeg,width=1280,height=720,framerate=30/1"},
                      ModeCase {"TooLargeModesLeftOut",
                                "image/jpeg,width=1920,height=1080,framerate=30/1; "
                                "video/x-raw,format=YUY2,width=640,height=480,framerate=30/1",
                                "video/x-raw,width=640,height=480,framerate=30/1,format=YUY2"},
                      ModeCase {"FasterRatesCapped",
                                "video/x-raw,format=NV12,width=1280,height=720,framerate={ 60/1, 30/1 }",
                                "video/x-raw,width=1280,height=720,framerate=30/1,format=NV12"},
                      ModeCase {"NothingFits", "image/jpeg,width=1920,height=1080,framerate=30/1", ""}),
    [](const ::testing::TestParamInfo<ModeCase> &info) { return std::string(info.param.name); });

// A 1280 x 720 frame of one-pixel black strokes on white, as fine text is.
QImage fineTextFrame()
{
    QImage image(1280, 720, QImage::Format_RGB32);
    image.fill(Qt::white);
    for (int y = 0; y < 720; y += 6)
        for (int x = (y / 6) % 4; x < 1280; x += 3)
            image.setPixel(x, y + (x % 5 == 0 ? 1 : 0), qRgb(0, 0, 0));
    return image;
}

TEST(FrameScaling, ShrinkAveragesLikeSmoothTransformation)
{
    const QImage source = fineTextFrame();
    const QSize target = coverSize(source.size(), QSize(240, 220));
    ASSERT_EQ(target, QSize(391, 220));
    camlet::VideoFrame frame;
    ASSERT_TRUE(makeBgrxFrame(source.constBits(), static_cast<int>(source.bytesPerLine()), source.width(),
                              source.height(), target, 7, frame));
    camlet::BitmapInfoHeader header;
    std::memcpy(&header, frame.bitmapInfo.data(), sizeof header);
    EXPECT_EQ(header.biWidth, 391);
    EXPECT_EQ(header.biHeight, -220);
    ASSERT_EQ(frame.length, 391u * 220u * 4u);

    const QImage ours(frame.bits.get(), 391, 220, 391 * 4, QImage::Format_RGB32);
    const QImage smooth = source.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    const QImage skipping = source.scaled(target, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    // Compared over 10 x 10 blocks: two averaging filters may place a stroke's grey a pixel
    // apart, but each block holds the same share of ink.
    auto meanDifference = [](const QImage &a, const QImage &b) {
        double sum = 0;
        int blocks = 0;
        for (int by = 0; by + 10 <= a.height(); by += 10)
            for (int bx = 0; bx + 10 <= a.width(); bx += 10) {
                double da = 0, db = 0;
                for (int y = by; y < by + 10; ++y)
                    for (int x = bx; x < bx + 10; ++x) {
                        da += qGray(a.pixel(x, y));
                        db += qGray(b.pixel(x, y));
                    }
                sum += std::abs(da - db) / 100;
                ++blocks;
            }
        return sum / blocks;
    };
    EXPECT_LT(meanDifference(ours, smooth), 4.0);
    // Averaging turns one-pixel strokes into grey; skipping keeps some whole and loses others,
    // so its picture has dark pixels where the averaged ones have none.
    auto darkPixels = [](const QImage &a) {
        int count = 0;
        for (int y = 0; y < a.height(); ++y)
            for (int x = 0; x < a.width(); ++x)
                count += qGray(a.pixel(x, y)) < 96 ? 1 : 0;
        return count;
    };
    EXPECT_EQ(darkPixels(smooth), 0);
    EXPECT_EQ(darkPixels(ours), 0);
    EXPECT_GT(darkPixels(skipping), 1000);
}

TEST(FrameScaling, FramesOutsideTheCanvasLimitsAreRefused)
{
    std::vector<std::uint8_t> bits(64 * 4 * 2);
    camlet::VideoFrame frame;
    EXPECT_FALSE(makeBgrxFrame(bits.data(), 64 * 4, 64, 2, QSize(16385, 2), 1, frame));
    EXPECT_FALSE(makeBgrxFrame(bits.data(), 63 * 4, 64, 2, QSize(), 1, frame));
    EXPECT_FALSE(makeBgrxFrame(nullptr, 64 * 4, 64, 2, QSize(), 1, frame));
    EXPECT_TRUE(makeBgrxFrame(bits.data(), 64 * 4, 64, 2, QSize(), 1, frame));
    EXPECT_TRUE(frame.isReadable());
}

TEST(CaptureStamp, ReadsBackWhatWasDrawnAndRefusesOtherPixels)
{
    const int width = 640, height = 360;
    std::vector<std::uint8_t> y(width * height, 100), u(width * height / 4, 128), v(width * height / 4, 128);
    drawTestPatternOverlay(y.data(), width, u.data(), width / 2, v.data(), width / 2, width, height,
                           0xdeadbeef);
    // Luma straight to grey BGRx is enough for the reader.
    std::vector<std::uint8_t> bgrx(width * height * 4);
    for (int i = 0; i < width * height; ++i)
        bgrx[i * 4] = bgrx[i * 4 + 1] = bgrx[i * 4 + 2] = y[i];
    EXPECT_EQ(readCaptureStamp(bgrx.data(), width * 4, width, height), 0xdeadbeefu);
    bgrx[8 * width * 4 + 20 * 4] ^= 0xff; // one pixel does not flip a cell
    EXPECT_EQ(readCaptureStamp(bgrx.data(), width * 4, width, height), 0xdeadbeefu);
    std::fill(bgrx.begin(), bgrx.begin() + 16 * width * 4, 255);
    EXPECT_EQ(readCaptureStamp(bgrx.data(), width * 4, width, height), std::nullopt);
}

// A viewer draws the captured picture again from the stamp alone, to tell corruption from video.
TEST(CaptureStamp, ThePictureFollowsFromTheStampAlone)
{
    const int width = 640, height = 360;
    auto draw = [&](quint32 stamp, qint64 nearUs) {
        std::vector<std::uint8_t> planes(width * height * 3 / 2, 100);
        std::uint8_t *y = planes.data(), *u = y + width * height, *v = u + width * height / 4;
        drawTestPatternOverlay(y, width, u, width / 2, v, width / 2, width, height, stamp, nearUs);
        return planes;
    };
    const quint32 stamp = stampClockUs();
    const auto drawnNow = draw(stamp, 0);
    QThread::msleep(30);
    EXPECT_EQ(draw(stamp, 0), drawnNow) << "drawn again 30 ms later";
    const qint64 nowUs = QDateTime::currentMSecsSinceEpoch() * 1000;
    EXPECT_EQ(draw(stamp, nowUs + 20 * 60 * 1'000'000LL), drawnNow) << "drawn again 20 minutes later";
}

TEST(EngineStatsLine, SumsUpTheIntervalAndIsSilentWithoutVideo)
{
    StatsSnapshot previous;
    previous.framesSent = 100;
    previous.bytes = 1'000'000;
    StatsSnapshot now = previous;
    EXPECT_EQ(EngineStats::line(now, previous, 10.0), "");
    now.framesSent = 400;
    now.framesShown = 290;
    now.framesDropped = 10;
    now.bytes = 2'500'000;
    now.lastLatencyUs = 12'345;
    EXPECT_EQ(EngineStats::line(now, previous, 10.0),
              "stats: frames sent 400, shown 290, dropped 10, bitrate 1200 kbit/s, latency 12.3 ms");
    now.lastLatencyUs = -1;
    EXPECT_THAT(EngineStats::line(now, previous, 10.0), HasSubstr("latency -"));
}

} // namespace
