// The engine's pieces that need no pipeline: settings, stream addresses and descriptions, the
// camera mode it asks for, the averaging scale of frames, the order of deliveries, and the
// first picture a student's decoder may start from.
#include "gstenginefixture.h"

#include "devicemonitor.h"
#include "enginelog.h"
#include "enginesettings.h"
#include "enginestats.h"
#include "framedelivery.h"
#include "h264picture.h"
#include "streamdescription.h"
#include "testpattern.h"

#include <gst/video/video.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QThread>

#include <set>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

using namespace camlet::gst;
using ::testing::HasSubstr;

namespace {

// One row of the address table. The host, port and path are compared just for rows marked valid,
// so the refused rows leave them empty and 0.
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
    // This has to stop the test on a mismatch: a row marked valid that did not parse would
    // otherwise go on to dereference an empty optional.
    ASSERT_EQ(address.has_value(), c.valid);
    if (!c.valid)
        return;
    EXPECT_EQ(address->host, QString::fromUtf8(c.host));
    EXPECT_EQ(address->port, c.port);
    EXPECT_EQ(address->path, QString::fromUtf8(c.path));
    // Its own URL reads back as the same address.
    EXPECT_EQ(parseStreamAddress(address->url()), address);
}

// googletest takes each row's name as the end of the test's name, so a new row needs a name of its
// own made of letters and digits. The Ipv6 row expects the host without its brackets, and the
// check of url() in the test then asks that the address written out still parses to the same host
// and port 9000.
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
        AddressCase {"BadIpv6", "rtsp://[nope]/lectern", false, "", 0, ""},
        // Only ':' may follow the bracket: what comes between it and the port is no part of either.
        AddressCase {"JunkBetweenBracketAndPort", "rtsp://[::1]x9000/live", false, "", 0, ""}),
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
    // The length comes from the string's size and not from a terminator, which lets the case with
    // a zero byte inside reach the parser complete.
    auto uidOf = [](const std::string &sdp) {
        return publisherUidFromDescription(reinterpret_cast<const std::uint8_t *>(sdp.data()), sdp.size());
    };
    // Session lines without an id, to which each case adds its own ending. On its own this text
    // must give no id.
    const std::string head = "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=Session\r\nt=0 0\r\n";
    // The largest value 32 bits hold is taken; the case with 4294967296, one more, must be
    // refused, not wrapped round to 0.
    EXPECT_EQ(uidOf(head + "a=x-camlet-uid:4294967295\r\nm=video 0 RTP/AVP 96\r\n"), 4294967295u);
    EXPECT_EQ(uidOf(head + "a=x-camlet-uid:42\r\n"), 42u);
    EXPECT_EQ(uidOf(head), std::nullopt);
    EXPECT_EQ(uidOf(head + "a=x-camlet-uid:4294967296\r\n"), std::nullopt);
    EXPECT_EQ(uidOf(head + "a=x-camlet-uid:-1\r\n"), std::nullopt);
    // The digits must fill the value up to the end of the line: nothing at all is refused, and so
    // is the blank after 12 in the next case.
    EXPECT_EQ(uidOf(head + "a=x-camlet-uid:\r\n"), std::nullopt);
    EXPECT_EQ(uidOf(head + "a=x-camlet-uid:12 \r\n"), std::nullopt);
    // A line may end in a bare line feed, or with the text itself as in the next case.
    EXPECT_EQ(uidOf(head + "a=x-camlet-uid:42\n"), 42u);
    EXPECT_EQ(uidOf(head + "a=x-camlet-uid:42"), 42u);
    // Of two ids the first one counts.
    EXPECT_EQ(uidOf(head + "a=x-camlet-uid:42\r\na=x-camlet-uid:43\r\n"), 42u);
    // Only the line the attribute grammar allows names the id.
    EXPECT_EQ(uidOf(head + "a=\f\fx-camlet-uid:7\r\n"), std::nullopt);
    EXPECT_EQ(uidOf(head + "a=\t\tx-camlet-uid:7\r\n"), std::nullopt);
    EXPECT_EQ(uidOf(head + " a=x-camlet-uid:7\r\n"), std::nullopt);
    EXPECT_EQ(uidOf(head + "a=x-camlet-uid :7\r\n"), std::nullopt);
    // A carriage return ends a line just in front of a line feed. Here it stands inside the line,
    // so the value is "7\r junk" and not a number.
    EXPECT_EQ(uidOf(head + "a=x-camlet-uid:7\r junk\r\n"), std::nullopt);
    // The length must be given, as a string built from the literal alone would stop at the zero
    // byte. The attribute has 16 characters; the zero byte, the carriage return and the line feed
    // make 19.
    EXPECT_EQ(uidOf(head + std::string("a=x-camlet-uid:7\0\r\n", 19)), std::nullopt);
    EXPECT_EQ(uidOf(head + "xa=x-camlet-uid:7\r\n"), std::nullopt);
    // The session's id, not a media description's.
    EXPECT_EQ(uidOf(head + "m=video 0 RTP/AVP 96\r\na=x-camlet-uid:7\r\n"), std::nullopt);
}

using EngineSettingsLoading = camlet::testing::EngineSettingsTest;

// Having neither variables nor a file is a normal start, so nothing may be logged.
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
    // The two sources are merged setting by setting: 12 replaces the file's 11, while the address
    // and the viewer limit still come from the file.
    m_env.insert("CAMLET_USER_ID", "12");
    const EngineSettings s = EngineSettings::load(m_env);
    EXPECT_EQ(s.stream.url(), "rtsp://10.0.0.2:9000/class");
    EXPECT_EQ(s.userId, 12u);
    EXPECT_EQ(s.viewerLimit, 3);
}

TEST_F(EngineSettingsLoading, BadValueIsNamedOnceAndTheDefaultUsed)
{
    // 0 is a number but lies below the lowest limit of 1, and "12x" must be refused as a whole,
    // not read as 12. The messages are checked by position, so the variable's comes before the
    // file's.
    writeIni("viewer_limit=0\n");
    m_env.insert("CAMLET_USER_ID", "12x");
    const EngineSettings s = EngineSettings::load(m_env);
    EXPECT_EQ(s.userId, 0u);
    EXPECT_EQ(s.viewerLimit, 50);
    // The next checks index the log, so a shorter one has to end the test here.
    ASSERT_EQ(m_log.size(), 2u);
    EXPECT_THAT(m_log[0], HasSubstr("setting CAMLET_USER_ID has a bad value \"12x\"; using the default"));
    EXPECT_THAT(m_log[1], HasSubstr("camlet.ini: viewer_limit has a bad value \"0\"; using the default"));
}

// The default address would serve, or join, a class nobody asked for: a wrong address that was
// given is refused. Only an absent one takes the default.
TEST_F(EngineSettingsLoading, AGivenButWrongStreamAddressIsRefusedNotReplaced)
{
    // The last address is empty. A variable that is set to nothing still counts as given, so it is
    // refused like the others and does not fall back to the default.
    for (const char *given : {"http://10.0.0.2/x", "notaurl", "rtsp://user:pw@10.0.0.2/x", ""}) {
        // The log gathers lines over several loads; it is cleared so that the count of one below
        // belongs to this address alone.
        m_log.clear();
        m_env.insert("CAMLET_STREAM_ADDRESS", given);
        const EngineSettings s = EngineSettings::load(m_env);
        EXPECT_TRUE(s.streamRefused) << given;
        ASSERT_EQ(m_log.size(), 1u) << given;
        EXPECT_THAT(m_log[0],
                    HasSubstr(std::string("setting CAMLET_STREAM_ADDRESS has a bad value \"") + given
                              + "\"; refused"));
    }
    // The environment overrides the file, so the variable must go before the file's address can be
    // tested. That address has no path, which makes it a wrong one.
    m_env.remove("CAMLET_STREAM_ADDRESS");
    writeIni("stream_address=rtsp://10.0.0.2:9000\n");
    EXPECT_TRUE(EngineSettings::load(m_env).streamRefused);
    // The file now has a setting but no address, which is the absent case. It relies on writeIni
    // replacing the earlier text: a stream_address line left behind would be refused again.
    writeIni("user_id=3\n");
    const EngineSettings absent = EngineSettings::load(m_env);
    EXPECT_FALSE(absent.streamRefused);
    EXPECT_EQ(absent.stream.url(), "rtsp://127.0.0.1:8554/lectern");
}

// A good setting put at the head of files that are bad as a whole. Its 3 differs from the default
// of 50, so a viewer limit of 3 would show that part of a refused file had been used.
const QByteArray kSetting = "viewer_limit=3\n";

// Bytes of no text encoding, the same in every run.
QByteArray noiseBytes()
{
    QByteArray bytes = kSetting;
    // The state of a 32-bit xorshift generator. It must start from something other than 0, since
    // shifts and exclusive ors of 0 give 0 for good, and it must be unsigned so that the left
    // shifts drop their high bits.
    quint32 x = 2463534242u;
    // Each round adds the low byte of the state, so the result is the 15 bytes of the setting
    // followed by 300 of noise.
    for (int i = 0; i < 300; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        bytes += char(x & 0xFF);
    }
    return bytes;
}

QByteArray utf16Bytes()
{
    // The 15 characters become 30 bytes behind a two-byte mark for little-endian order; the code
    // units are copied in the machine's own order, which matches the mark on a little-endian
    // machine. Without the mark the bytes are plain characters alternating with zero bytes. That
    // is well-formed UTF-8, so a check of the encoding alone would let it through.
    const QString text = QString::fromLatin1(kSetting);
    return QByteArray("\xFF\xFE", 2)
        + QByteArray(reinterpret_cast<const char *>(text.utf16()), text.size() * 2);
}

// A settings file in INI form is used without a word; one the engine cannot use is named in one
// line, and none of its settings taken (a half-read file could set anything).
TEST_F(EngineSettingsLoading, AFileThatCannotBeUsedIsNamedInOneLineAndNotUsed)
{
    // One file with the forms that must be accepted in silence: a comment holding an apostrophe,
    // an empty line, a line ending in CR LF, and blanks around the equals sign.
    writeIni("; the class's limit\n\nviewer_limit=3\r\nuser_id = 8\n");
    const EngineSettings used = EngineSettings::load(m_env);
    EXPECT_EQ(used.viewerLimit, 3);
    EXPECT_EQ(used.userId, 8u);
    EXPECT_TRUE(m_log.empty());

    struct IniCase
    {
        const char *name;
        QByteArray bytes;
        // When set, a folder is made at the file's path and the bytes are not used.
        bool folder;
        // Applied after the bytes are written. An empty set makes the file unreadable and also
        // marks the case that is skipped for root.
        QFile::Permissions permissions;
        const char *reason;
    };
    const QFile::Permissions readable = QFile::ReadOwner | QFile::WriteOwner;
    const IniCase cases[] = {
        // Every file is readable to root: this one is checked in runs that are not.
        {"Unreadable", kSetting, false, {}, "it cannot be read"},
        {"Folder", {}, true, readable, "it is a folder"},
        {"OpenBrackets", kSetting + "[[[\n", false, readable, "it is not in INI form"},
        {"Utf16", utf16Bytes(), false, readable, "it is not UTF-8 text"},
        {"Utf16WithoutMark", utf16Bytes().mid(2), false, readable, "it is not UTF-8 text"},
        {"Noise", noiseBytes(), false, readable, "it is not UTF-8 text"},
    };
    const QString path = m_dir.filePath("camlet/camlet.ini");
    for (const IniCase &c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.permissions && geteuid() == 0)
            continue;
        m_log.clear();
        // The round before may have left a file or a folder at this path, and each of these two
        // calls removes just its own kind.
        QFile::remove(path);
        QDir(path).removeRecursively();
        if (c.folder) {
            ASSERT_TRUE(QDir().mkpath(path));
        } else {
            // The conversion keeps the zero bytes of the UTF-16 cases, as it goes by the array's
            // length.
            writeIni(c.bytes.toStdString());
            ASSERT_TRUE(QFile::setPermissions(path, c.permissions));
        }
        const EngineSettings s = EngineSettings::load(m_env);
        // Put back before the checks, because a failing ASSERT leaves the test at once and would
        // leave an unreadable file behind.
        QFile::setPermissions(path, readable);
        // Still the default, although most of these files hold a limit of 3.
        EXPECT_EQ(s.viewerLimit, 50);
        ASSERT_EQ(m_log.size(), 1u);
        EXPECT_THAT(m_log[0], HasSubstr("settings file " + path.toStdString() + " is not used: " + c.reason));
    }
}

// The quote in the user name makes it a bad value. For other settings the message repeats the bad
// value; here neither the name nor the password may show up in a log line, so the test searches
// every line for both.
TEST_F(EngineSettingsLoading, CredentialsGoTogetherAndAreNeverLogged)
{
    m_env.insert("CAMLET_RTSP_USER", "bad\"name");
    m_env.insert("CAMLET_RTSP_PASSWORD", "hunter2-secret");
    const EngineSettings s = EngineSettings::load(m_env);
    EXPECT_FALSE(s.hasCredentials());
    // The password has to be dropped with the refused name, so that no half of a pair stays in the
    // settings.
    EXPECT_TRUE(s.rtspPassword.isEmpty());
    ASSERT_EQ(m_log.size(), 2u);
    EXPECT_THAT(m_log[0], HasSubstr("CAMLET_RTSP_USER"));
    for (const std::string &line : m_log) {
        EXPECT_EQ(line.find("hunter2-secret"), std::string::npos) << line;
        EXPECT_EQ(line.find("bad\"name"), std::string::npos) << line;
    }
}

// Each number setting at and just past both ends of its documented range (camlet/README.md).
TEST_F(EngineSettingsLoading, NumberSettingsTakeBothEndsOfTheirRangeAndRefuseOnePast)
{
    struct RangeCase
    {
        const char *variable;
        // A pointer to the member, so that one loop can read a different field for each row
        // through s.*c.field.
        int EngineSettings::*field;
        int lowest;
        int highest;
    };
    const RangeCase cases[] = {
        {"CAMLET_VIEWER_LIMIT", &EngineSettings::viewerLimit, 1, 1000},
        {"CAMLET_CAPTURE_WIDTH", &EngineSettings::captureMaxWidth, 64, 4096},
        {"CAMLET_CAPTURE_HEIGHT", &EngineSettings::captureMaxHeight, 64, 4096},
        {"CAMLET_CAPTURE_FPS", &EngineSettings::captureMaxFps, 1, 120},
        {"CAMLET_JITTER_MS", &EngineSettings::jitterMs, 0, 2000},
        {"CAMLET_WEBRTC_JITTER_MS", &EngineSettings::webrtcJitterMs, 0, 2000},
    };
    for (const RangeCase &c : cases) {
        // The default is taken from fresh settings and not written out here, so a changed default
        // does not break this test.
        const int fallback = EngineSettings().*c.field;
        // The viewer limit, for example, is tried with 1, 1000, 0 and 1001: the first two are
        // taken silently, the other two give the default and one line in the log. For a range that
        // starts at 0 the value below it is -1, so a minus sign is tried as well.
        for (const auto &[value, taken] :
             {std::pair {c.lowest, true}, std::pair {c.highest, true}, std::pair {c.lowest - 1, false},
              std::pair {c.highest + 1, false}}) {
            m_log.clear();
            m_env.insert(c.variable, QString::number(value));
            const EngineSettings s = EngineSettings::load(m_env);
            EXPECT_EQ(s.*c.field, taken ? value : fallback) << c.variable << "=" << value;
            EXPECT_EQ(m_log.size(), taken ? 0u : 1u) << c.variable << "=" << value;
        }
        // The last value tried was one past the highest. Left in place, it would add a line to the
        // log of every later row and upset the counts.
        m_env.remove(c.variable);
    }
}

// The map holds bits per second and the result is in kbit/s. An empty map gives 1200. The value
// under 7 is held between the one under 8 and the one under 9, and either bound may be missing.
TEST(EncoderSettings, BitrateFromTheSettingsMapWithinItsBounds)
{
    EXPECT_EQ(EncoderSettings::fromConfig({}).bitrateKbps, 1200u);
    EXPECT_EQ(EncoderSettings::fromConfig({{7, 1'200'000}, {8, 1'000'000}, {9, 1'500'000}}).bitrateKbps,
              1200u);
    // 3,000,000 is cut to the upper bound of 1,500,000, hence 1500.
    EXPECT_EQ(EncoderSettings::fromConfig({{7, 3'000'000}, {9, 1'500'000}}).bitrateKbps, 1500u);
    // 200,000 is raised to the lower bound of 1,000,000, hence 1000.
    EXPECT_EQ(EncoderSettings::fromConfig({{7, 200'000}, {8, 1'000'000}}).bitrateKbps, 1000u);
    // 0 counts as not given: the result is the default, not a bitrate of 0.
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
    // GStreamer may be initialised again and again; a repeated call returns at once. Doing it in
    // each test lets any of them run alone.
    ASSERT_TRUE(gst_init_check(nullptr, nullptr, nullptr));
    const ModeCase &c = GetParam();
    auto offered = camlet::gst::CapsHandle::adopt(gst_caps_from_string(c.offered));
    // GStreamer gives null for a caps string it cannot parse, so a slip in the table stops here
    // and is not mistaken for a mode that does not fit.
    ASSERT_TRUE(offered);
    camlet::gst::CapsHandle chosen = chooseCameraMode(offered.get(), 1280, 720, 30);
    if (!*c.expected) {
        EXPECT_FALSE(chosen);
        return;
    }
    ASSERT_TRUE(chosen);
    // Caps are compared by meaning, so the order of the fields in the table does not matter. The
    // rate must be settled, though: a choice that still held { 30/1, 15/1 } would not equal 30/1.
    auto expected = camlet::gst::CapsHandle::adopt(gst_caps_from_string(c.expected));
    camlet::gst::GCharsOwned text(gst_caps_to_string(chosen.get()));
    EXPECT_TRUE(gst_caps_is_equal(chosen.get(), expected.get())) << text.get();
}

// With equal size and rate, raw video wins over JPEG. At 1280 x 720, raw at 10 frames a second
// loses to JPEG at 30, so the rate counts for more than the format. 1920 x 1080 is beyond the
// limit of 1280 x 720, which leaves 640 x 480 as the largest that fits. Of 60 and 30 frames a
// second, the limit of 30 leaves the second.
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

TEST(CaptureStamp, ReadsBackWhatWasDrawnAndRefusesOtherPixels)
{
    const int width = 640, height = 360;
    // The planes of an I420 picture: 230,400 bytes of luma and a quarter of that, 57,600, for each
    // chroma plane, whose rows are half as long.
    std::vector<std::uint8_t> y(width * height, 100), u(width * height / 4, 128), v(width * height / 4, 128);
    drawTestPatternOverlay(y.data(), width, u.data(), width / 2, v.data(), width / 2, width, height,
                           0xdeadbeef);
    // Luma straight to grey BGRx is enough for the reader.
    std::vector<std::uint8_t> bgrx(width * height * 4);
    // Blue, green and red all take the luma value. The fourth byte stays 0.
    for (int i = 0; i < width * height; ++i)
        bgrx[i * 4] = bgrx[i * 4 + 1] = bgrx[i * 4 + 2] = y[i];
    EXPECT_EQ(readCaptureStamp(bgrx.data(), width * 4, width, height), 0xdeadbeefu);
    EXPECT_EQ(readCaptureStampFromLuma(y.data(), width, width, height), 0xdeadbeefu);
    // The offset is row 8, pixel 20, and just its blue byte is inverted: 8 rows of 2560 bytes and
    // 20 pixels of 4 make 20,560.
    bgrx[8 * width * 4 + 20 * 4] ^= 0xff; // one pixel does not flip a cell
    EXPECT_EQ(readCaptureStamp(bgrx.data(), width * 4, width, height), 0xdeadbeefu);
    // With the top 16 rows painted white the stamp can no longer be read, and the reader must say
    // so instead of returning some number. The luma plane is a separate copy, so it keeps its
    // stamp until its own rows are painted below.
    std::fill(bgrx.begin(), bgrx.begin() + 16 * width * 4, 255);
    EXPECT_EQ(readCaptureStamp(bgrx.data(), width * 4, width, height), std::nullopt);
    std::fill(y.begin(), y.begin() + 16 * width, 235);
    EXPECT_EQ(readCaptureStampFromLuma(y.data(), width, width, height), std::nullopt);
}

// What a delivery hands to its sink, as "S1" for the report numbered 1 and "a3" for the third
// frame offered, of stream a (the number is the frame's grey level: see numberedSample).
class RecordingSink : public camlet::EngineSink
{
public:
    void cameraStatus(camlet::CameraStatus) override { }
    void publishStatus(camlet::PublishStatus) override { }
    // The report's number travels in the uid, which lets a test tell one report from another.
    void streamStatus(camlet::StreamStatus, quint32 uid) override { seen << QStringLiteral("S%1").arg(uid); }
    void subscribeStatus(camlet::SubscribeStatus, quint32) override { }
    void videoFrame(camlet::VideoFrame frame) override
    {
        // The first byte of the picture is the blue of its first pixel, which in a numbered sample
        // is the number times ten: grey 30 of uid 1 is noted as "a3". This must come before the
        // frame is moved into the list.
        seen << QStringLiteral("%1%2").arg(QChar('a' + int(frame.uid) - 1)).arg(frame.bits.get()[0] / 10);
        if (keep)
            frames.push_back(std::move(frame));
    }
    QStringList seen;
    // When false, the frame is destroyed as videoFrame returns, which lets go of its pixels. The
    // test of the frame buffers depends on that.
    bool keep = false;
    std::vector<camlet::VideoFrame> frames;
};

// An I420 sample of the luma plane y (width x height, grey: chroma 128) in full-range BT.601, so
// that luma is the grey level of each converted pixel.
Handle<GstSample> i420Sample(const std::vector<std::uint8_t> &y, int width, int height)
{
    // Chroma sides are rounded up, so that an odd last row or column has chroma too: 641 x 361
    // gives 321 x 181.
    const int chromaWidth = (width + 1) / 2, chromaHeight = (height + 1) / 2;
    GstVideoInfo info;
    gst_video_info_set_format(&info, GST_VIDEO_FORMAT_I420, width, height);
    // These must follow the call that sets the format, since it fills in a default colorimetry of
    // its own. In the usual video range luma would be stretched on conversion, and the number read
    // from a pixel would be off.
    info.colorimetry.range = GST_VIDEO_COLOR_RANGE_0_255;
    info.colorimetry.matrix = GST_VIDEO_COLOR_MATRIX_BT601;
    GstBuffer *buffer = gst_buffer_new_allocate(nullptr, GST_VIDEO_INFO_SIZE(&info), nullptr);
    GstVideoFrame frame;
    EXPECT_TRUE(gst_video_frame_map(&frame, &info, buffer, GST_MAP_WRITE));
    // Copied row by row, because a row in the buffer may be longer than the picture is wide: for a
    // width of 641 GStreamer lays out rows of 644 bytes.
    for (int row = 0; row < height; ++row)
        std::memcpy(static_cast<std::uint8_t *>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0))
                        + row * GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0),
                    y.data() + static_cast<size_t>(row) * width, width);
    for (int plane = 1; plane <= 2; ++plane)
        for (int row = 0; row < chromaHeight; ++row)
            std::memset(static_cast<std::uint8_t *>(GST_VIDEO_FRAME_PLANE_DATA(&frame, plane))
                            + row * GST_VIDEO_FRAME_PLANE_STRIDE(&frame, plane),
                        128, chromaWidth);
    gst_video_frame_unmap(&frame);
    auto caps = CapsHandle::adopt(gst_video_info_to_caps(&info));
    // The sample takes references of its own to the buffer and the caps. Ours to the buffer is
    // dropped next, so the buffer goes when the sample does.
    auto sample = Handle<GstSample>::adopt(gst_sample_new(buffer, caps.get(), nullptr, nullptr));
    gst_buffer_unref(buffer);
    return sample;
}

// A 64 x 64 sample all of grey number * 10.
Handle<GstSample> numberedSample(int number)
{
    // The number must stay at 25 or below: 26 times ten no longer fits a byte and would wrap round
    // to 4.
    return i420Sample(std::vector<std::uint8_t>(64 * 64, static_cast<std::uint8_t>(number * 10)), 64, 64);
}

struct DeliveryCase
{
    const char *name;
    // S1: post report 1; a, b: offer the next frame of stream a (uid 1) or b (uid 2); -a: forget a.
    const char *script;
    const char *delivered;
    // Counts frames replaced by a newer one of the same stream; frames removed by forgetting the
    // stream are not among them.
    quint64 dropped;
};

class DeliveryOrder : public ::testing::TestWithParam<DeliveryCase>
{
};

TEST_P(DeliveryOrder, FramesAndReportsInOrderTheNewestFrameWinsUntilAReport)
{
    ASSERT_TRUE(gst_init_check(nullptr, nullptr, nullptr));
    EngineStats stats;
    RecordingSink sink;
    // Declared after the stats and the sink it uses, so that it is destroyed before them.
    FrameDelivery delivery(stats);
    delivery.setSink(&sink);
    // One count for all streams: in "a S1 a b" the frame of b is number 3.
    int frames = 0;
    for (const QString &step : QString::fromLatin1(GetParam().script).split(' ')) {
        if (step.startsWith('S')) {
            const quint32 number = step.mid(1).toUInt();
            // The number is captured by value, as the call runs later, when this step of the loop
            // is over.
            delivery.post([number](camlet::EngineSink *s) {
                s->streamStatus(camlet::StreamStatus::Available, number);
            });
        } else if (step.startsWith('-')) {
            delivery.forget(quint32(step.at(1).unicode() - 'a' + 1));
        } else {
            // The sample's handle is released at the end of this statement, so the delivery has to
            // hold on to whatever it still needs.
            delivery.offer(quint32(step.at(0).unicode() - 'a' + 1), numberedSample(++frames).get());
        }
    }
    // The whole script is queued before the event loop gets its turn, which is what gives frames
    // the chance to collapse.
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(sink.seen.join(' ').toStdString(), GetParam().delivered);
    EXPECT_EQ(stats.snapshot().framesDropped, GetParam().dropped);
}

// Two rows traced. In "a S1 a a S2 a" frames 2 and 3 stand between the same two reports, so 3
// replaces 2 and one drop is counted, while 1 and 4 are kept apart by the reports. In "a b a b a"
// the frames are a1 b2 a3 b4 a5; a5 takes the place of a1 and b4 that of b2, so three are dropped.
INSTANTIATE_TEST_SUITE_P(
    Cases, DeliveryOrder,
    ::testing::Values(
        // A re-subscription: the new stream's first frame after the statuses before it.
        DeliveryCase {"FrameAfterStatusesStaysAfterThem", "a S1 S2 b", "a1 S1 S2 b2", 0},
        DeliveryCase {"ConsecutiveFramesCollapseIntoTheNewest", "S1 a a a S2", "S1 a3 S2", 2},
        DeliveryCase {"AReportKeepsTheFramesOnEitherSide", "a S1 a a S2 a", "a1 S1 a3 S2 a4", 1},
        // Each stream keeps its newest frame, in the place of its first.
        DeliveryCase {"StreamsCollapseApart", "a b a b a", "a5 b4", 3},
        DeliveryCase {"ForgetDropsOnlyThatStreamsFramesUncounted", "a S1 a b -a S2 a", "S1 b3 S2 a4", 0}),
    [](const ::testing::TestParamInfo<DeliveryCase> &info) { return std::string(info.param.name); });

// A slot that runs the event loop (a modal dialog, a wait) gets what was queued before and
// after it, in the order reported.
TEST(DeliveryOrder, DeliveriesFromWithinASlotKeepTheOrder)
{
    ASSERT_TRUE(gst_init_check(nullptr, nullptr, nullptr));
    EngineStats stats;
    FrameDelivery delivery(stats);
    class NestingSink : public RecordingSink
    {
    public:
        FrameDelivery *delivery = nullptr;
        void videoFrame(camlet::VideoFrame frame) override
        {
            // Read before the base class notes the frame, as the list is no longer empty after
            // that.
            const bool first = seen.isEmpty();
            RecordingSink::videoFrame(std::move(frame));
            // Just the first frame queues more. Otherwise each frame delivered from in here would
            // add another, without end.
            if (!first)
                return;
            delivery->offer(2, numberedSample(3).get());
            delivery->post(
                [](camlet::EngineSink *s) { s->streamStatus(camlet::StreamStatus::Available, 2); });
            // Runs the queue from inside a delivery. S1 and a2 were queued before b3 and S2, so
            // they have to come out first.
            QCoreApplication::sendPostedEvents();
        }
    } sink;
    sink.delivery = &delivery;
    delivery.setSink(&sink);
    delivery.offer(1, numberedSample(1).get());
    delivery.post([](camlet::EngineSink *s) { s->streamStatus(camlet::StreamStatus::Available, 1); });
    delivery.offer(1, numberedSample(2).get());
    QCoreApplication::sendPostedEvents();
    // The outer run delivers a1, and the run inside that call delivers the other four. Nothing may
    // be lost or delivered twice when control comes back to the outer one.
    EXPECT_EQ(sink.seen.join(' ').toStdString(), "a1 S1 a2 b3 S2");
}

// A 1280 x 720 frame of one-pixel black strokes on white, as fine text is, as luma.
std::vector<std::uint8_t> fineTextLuma()
{
    std::vector<std::uint8_t> y(1280 * 720, 255);
    // Every sixth row has a black pixel at each third column. The start shifts by one column from
    // band to band, over four bands, and pixels whose column divides by 5 sit one row lower. The
    // last band starts at row 714, so the lowered pixels stay inside the picture.
    for (int row = 0; row < 720; row += 6)
        for (int x = (row / 6) % 4; x < 1280; x += 3)
            y[static_cast<size_t>(row + (x % 5 == 0 ? 1 : 0)) * 1280 + x] = 0;
    return y;
}

TEST(FrameScaling, ShrinkAveragesLikeSmoothTransformation)
{
    ASSERT_TRUE(gst_init_check(nullptr, nullptr, nullptr));
    const std::vector<std::uint8_t> luma = fineTextLuma();
    // This image merely wraps the luma bytes; the conversion then makes a copy of its own as the
    // source for Qt's scaling.
    const QImage source = QImage(luma.data(), 1280, 720, 1280, QImage::Format_Grayscale8)
                              .convertToFormat(QImage::Format_RGB32);
    EngineStats stats;
    RecordingSink sink;
    sink.keep = true;
    FrameDelivery delivery(stats);
    delivery.setSink(&sink);
    // The size belongs to one stream, so the uid must be the one offered below, and it is set
    // before the frame arrives.
    delivery.setTargetSize(7, 240, 220);
    delivery.offer(7, i420Sample(luma, 1280, 720).get());
    QCoreApplication::sendPostedEvents();
    ASSERT_EQ(sink.frames.size(), 1u);
    const camlet::VideoFrame &frame = sink.frames[0];
    ASSERT_TRUE(frame.isReadable());
    camlet::BitmapInfoHeader header;
    std::memcpy(&header, frame.bitmapInfo.data(), sizeof header);
    // Covering 240 x 220 at the frame's aspect ratio.
    const QSize target(391, 220);
    // Fitting the width, 240 / 1280, would give a height of 135, too low for 220. Fitting the
    // height, 220 / 720, gives a width of 391.1, which is cut to 391.
    EXPECT_EQ(header.biWidth, 391);
    // A negative height in a bitmap header means that the top row comes first.
    EXPECT_EQ(header.biHeight, -220);
    ASSERT_EQ(frame.length, 391u * 220u * 4u);

    // Wraps the delivered bytes without copying them, so the frame has to stay in the sink's list
    // while this image is used.
    const QImage ours(frame.bits.get(), 391, 220, 391 * 4, QImage::Format_RGB32);
    const QImage smooth = source.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    const QImage skipping = source.scaled(target, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    // Compared over 10 x 10 blocks: two averaging filters may place a stroke's grey a pixel
    // apart, but each block holds the same share of ink.
    auto meanDifference = [](const QImage &a, const QImage &b) {
        double sum = 0;
        int blocks = 0;
        // Just whole blocks are compared: 391 x 220 gives 39 x 22 of them, and the last column of
        // pixels is left out.
        for (int by = 0; by + 10 <= a.height(); by += 10)
            for (int bx = 0; bx + 10 <= a.width(); bx += 10) {
                double da = 0, db = 0;
                for (int y = by; y < by + 10; ++y)
                    for (int x = bx; x < bx + 10; ++x) {
                        da += qGray(a.pixel(x, y));
                        db += qGray(b.pixel(x, y));
                    }
                // Dividing by the 100 pixels of a block turns the sums into a difference of mean
                // grey, on the scale from 0 to 255.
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
    // Qt's two pictures test the measure itself: the averaged one must have no dark pixels and the
    // skipping one many, or a count of zero for the engine's picture would prove nothing.
    EXPECT_EQ(darkPixels(smooth), 0);
    EXPECT_EQ(darkPixels(ours), 0);
    EXPECT_GT(darkPixels(skipping), 1000);
}

struct DeliveredSizeCase
{
    const char *name;
    QSize frame;
    QSize target; // empty: none set
    QSize delivered; // empty: nothing delivered
};

class DeliveredSize : public ::testing::TestWithParam<DeliveredSizeCase>
{
};

TEST_P(DeliveredSize, CoversTheTargetWithinTheSizesACanvasTakes)
{
    ASSERT_TRUE(gst_init_check(nullptr, nullptr, nullptr));
    const DeliveredSizeCase &c = GetParam();
    EngineStats stats;
    RecordingSink sink;
    sink.keep = true;
    FrameDelivery delivery(stats);
    delivery.setSink(&sink);
    // A QSize left empty in the table skips this call, so the stream has no target at all, which
    // is not the same as a target of zero.
    if (!c.target.isEmpty())
        delivery.setTargetSize(3, c.target.width(), c.target.height());
    const int width = c.frame.width(), height = c.frame.height();
    delivery.offer(
        3,
        i420Sample(std::vector<std::uint8_t>(static_cast<size_t>(width) * height, 200), width, height).get());
    QCoreApplication::sendPostedEvents();
    if (c.delivered.isEmpty()) {
        EXPECT_TRUE(sink.frames.empty());
        return;
    }
    ASSERT_EQ(sink.frames.size(), 1u);
    const camlet::VideoFrame &frame = sink.frames[0];
    ASSERT_TRUE(frame.isReadable());
    camlet::BitmapInfoHeader header;
    std::memcpy(&header, frame.bitmapInfo.data(), sizeof header);
    // The height is stored negative for top-down rows, so its sign is turned before comparing.
    EXPECT_EQ(QSize(header.biWidth, -header.biHeight), c.delivered);
    EXPECT_EQ(header.biBitCount, 32);
    ASSERT_EQ(frame.length, static_cast<quint32>(c.delivered.width() * c.delivered.height() * 4));
    // Grey 200 everywhere, the last pixel included, the padding byte opaque.
    const unsigned char *last = frame.bits.get() + frame.length - 4;
    // The last pixel would show a scaler that stops short of the final row or column.
    for (const unsigned char *p : {frame.bits.get(), last}) {
        // Colour conversion and scaling both round, hence the margin of 4.
        EXPECT_NEAR(p[0], 200, 4);
        EXPECT_NEAR(p[2], 200, 4);
        EXPECT_EQ(p[3], 0xff);
    }
}

// Sides are cut, not rounded: 641 x 361 covering 101 x 33 is scaled by 101 / 641, and the height
// of 56.9 becomes 56. 64 x 48 covering 640 x 640 is scaled by its height, giving 853 wide. A 2 x
// 64 frame covering 16384 x 16384 would need a height of 524,288, so it is delivered at its own
// size. A frame that is itself too wide, at 16386, is not delivered.
INSTANTIATE_TEST_SUITE_P(
    Cases, DeliveredSize,
    ::testing::Values(DeliveredSizeCase {"NoTargetAsDecoded", {64, 48}, {}, {64, 48}},
                      DeliveredSizeCase {"ShrunkToCover", {1280, 720}, {240, 220}, {391, 220}},
                      DeliveredSizeCase {"OddSidesShrunk", {641, 361}, {101, 33}, {101, 56}},
                      DeliveredSizeCase {"EnlargedToCover", {64, 48}, {640, 640}, {853, 640}},
                      DeliveredSizeCase {"CoverBeyondTheLimitsUnscaled", {2, 64}, {16384, 16384}, {2, 64}},
                      DeliveredSizeCase {"FrameBeyondTheLimitsRefused", {16386, 2}, {}, {}}),
    [](const ::testing::TestParamInfo<DeliveredSizeCase> &info) { return std::string(info.param.name); });

TEST(FrameBuffers, ReusedOnceLetGoAndNeverWhileHeld)
{
    ASSERT_TRUE(gst_init_check(nullptr, nullptr, nullptr));
    EngineStats stats;
    RecordingSink sink;
    FrameDelivery delivery(stats);
    delivery.setSink(&sink);
    // The sink keeps the first frame; the others it lets go as it gets them.
    sink.keep = true;
    delivery.offer(1, numberedSample(1).get());
    QCoreApplication::sendPostedEvents();
    sink.keep = false;
    ASSERT_EQ(sink.frames.size(), 1u);
    // This address stays good to the end of the test: the first frame is kept in the list, and the
    // loop below removes just the frames it added.
    const unsigned char *held = sink.frames[0].bits.get();
    std::set<const unsigned char *> used;
    // Nineteen more frames are converted while the first is held. Had one of them been given the
    // held buffer, its first byte would no longer read back as 1.
    for (int i = 2; i <= 20; ++i) {
        delivery.offer(1, numberedSample(i).get());
        QCoreApplication::sendPostedEvents();
    }
    EXPECT_EQ(sink.seen.size(), 20);
    EXPECT_EQ(sink.seen.last(), "a20");
    EXPECT_EQ(held[0] / 10, 1) << "a held frame was written over";
    // Steady video allocates no frame buffers: a few serve them all.
    sink.keep = true;
    // Each frame is kept just long enough to note its buffer's address, then let go before the
    // next is offered, so its buffer is free again by then.
    for (int i = 1; i <= 10; ++i) {
        delivery.offer(1, numberedSample(i).get());
        QCoreApplication::sendPostedEvents();
        used.insert(sink.frames.back().bits.get());
        sink.frames.pop_back();
    }
    EXPECT_LE(used.size(), 2u);
    EXPECT_EQ(used.count(held), 0u);
}

// A viewer draws the captured picture again from the stamp alone, to tell corruption from video.
TEST(CaptureStamp, ThePictureFollowsFromTheStampAlone)
{
    const int width = 640, height = 360;
    auto draw = [&](quint32 stamp, qint64 nearUs) {
        // One buffer holds the three planes in a row, 345,600 bytes for 640 x 360, so that two
        // drawings can be compared with a single ==.
        std::vector<std::uint8_t> planes(width * height * 3 / 2, 100);
        std::uint8_t *y = planes.data(), *u = y + width * height, *v = u + width * height / 4;
        drawTestPatternOverlay(y, width, u, width / 2, v, width / 2, width, height, stamp, nearUs);
        return planes;
    };
    const quint32 stamp = stampClockUs();
    const auto drawnNow = draw(stamp, 0);
    QThread::msleep(30);
    // The stamp and the time passed are the same as before, so a difference could come just from
    // the drawing looking at the clock.
    EXPECT_EQ(draw(stamp, 0), drawnNow) << "drawn again 30 ms later";
    const qint64 nowUs = QDateTime::currentMSecsSinceEpoch() * 1000;
    // A 32-bit count of microseconds comes round again after about 71.6 minutes; 20 minutes stays
    // below half of that.
    EXPECT_EQ(draw(stamp, nowUs + 20 * 60 * 1'000'000LL), drawnNow) << "drawn again 20 minutes later";
}

TEST(EngineStatsLine, SumsUpTheIntervalAndIsSilentWithoutVideo)
{
    StatsSnapshot previous;
    previous.framesSent = 100;
    previous.bytes = 1'000'000;
    StatsSnapshot now = previous;
    // No frame was sent or shown since the last snapshot, so the line is empty.
    EXPECT_EQ(EngineStats::line(now, previous, 10.0), "");
    now.framesSent = 400;
    now.framesShown = 290;
    now.framesDropped = 10;
    now.bytes = 2'500'000;
    now.lastLatencyUs = 12'345;
    // The frame counts are printed as running totals, 400 and not the 300 of the interval. The
    // bitrate is what the interval adds: 1,500,000 bytes are 12,000,000 bits, over 10 seconds 1200
    // kbit/s. The latency of 12,345 microseconds is shown as 12.3 ms.
    EXPECT_EQ(EngineStats::line(now, previous, 10.0),
              "stats: frames sent 400, shown 290, dropped 10, bitrate 1200 kbit/s, latency 12.3 ms");
    // A negative latency means that none was measured, and a dash is printed for it.
    now.lastLatencyUs = -1;
    EXPECT_THAT(EngineStats::line(now, previous, 10.0), HasSubstr("latency -"));

    // Video flowed when either count moved: a viewer only shows, a publisher without a preview
    // only sends.
    StatsSnapshot viewer = previous;
    // The byte count has not moved, which gives 0 kbit/s, but the frames shown are enough for a
    // line.
    viewer.framesShown = 25;
    EXPECT_EQ(EngineStats::line(viewer, previous, 10.0),
              "stats: frames sent 100, shown 25, dropped 0, bitrate 0 kbit/s, latency -");
    StatsSnapshot publisher = previous;
    publisher.framesSent = 130;
    EXPECT_EQ(EngineStats::line(publisher, previous, 10.0),
              "stats: frames sent 130, shown 0, dropped 0, bitrate 0 kbit/s, latency -");
}

} // namespace

// Access units as a student's decoder gets them. Slices: 0x65 an IDR slice, 0x41 another slice;
// the next byte's top bit set means the slice starts at the picture's first macroblock.
struct AccessUnitCase
{
    const char *name;
    std::vector<std::uint8_t> bytes;
    // 0 means that the units are separated by start codes, 0 0 1; otherwise each unit follows its
    // length, written in this many bytes with the highest first.
    int lengthSize;
    bool whole;
};

class WholeKeyFrame : public ::testing::TestWithParam<AccessUnitCase>
{
};

TEST_P(WholeKeyFrame, OnlyAnIdrPictureFromItsFirstSliceOn)
{
    const AccessUnitCase &c = GetParam();
    // The empty case passes a size of 0, for which the data pointer may be null, so the size has
    // to be checked before any byte is read.
    EXPECT_EQ(beginsWholeKeyFrame(c.bytes.data(), c.bytes.size(), H264Framing {c.lengthSize}), c.whole);
}

// The low five bits of a unit's first byte are its type: 0x67 and 0x68 are parameter sets, 0x09 a
// delimiter and 0x06 extra information, and these may come before the picture. After 0x65, the
// byte 0x88 has its top bit set and 0x40 has not, so the latter is a later slice whose start was
// lost. An IDR header with no byte after it cannot be judged and is refused, as is a length of 9
// with two bytes left.
INSTANTIATE_TEST_SUITE_P(
    Units, WholeKeyFrame,
    ::testing::Values(
        AccessUnitCase {"ParameterSetsThenIdr",
                        {0, 0, 0, 1, 0x67, 0x42, 0, 0, 1, 0x68, 0xce, 0, 0, 1, 0x65, 0x88, 0x84},
                        0,
                        true},
        AccessUnitCase {"IdrFromItsSecondSlice", {0, 0, 1, 0x65, 0x40, 0x84}, 0, false},
        AccessUnitCase {"OtherSliceFirst", {0, 0, 1, 0x41, 0x9a, 0, 0, 1, 0x65, 0x88}, 0, false},
        AccessUnitCase {"DelimiterAndSeiBeforeIdr",
                        {0, 0, 1, 0x09, 0xf0, 0, 0, 1, 0x06, 0x05, 0, 0, 1, 0x65, 0xb8},
                        0,
                        true},
        AccessUnitCase {"ParameterSetsOnly", {0, 0, 1, 0x67, 0x42, 0, 0, 1, 0x68, 0xce}, 0, false},
        AccessUnitCase {"IdrHeaderAlone", {0, 0, 1, 0x65}, 0, false},
        AccessUnitCase {"LengthsOfFour", {0, 0, 0, 2, 0x67, 0x42, 0, 0, 0, 2, 0x65, 0x88}, 4, true},
        AccessUnitCase {"LengthsOfTwoSecondSlice", {0, 2, 0x65, 0x40}, 2, false},
        AccessUnitCase {"LengthBeyondTheUnit", {0, 0, 0, 9, 0x65, 0x88}, 4, false},
        AccessUnitCase {"Empty", {}, 4, false}),
    [](const ::testing::TestParamInfo<AccessUnitCase> &info) { return std::string(info.param.name); });
