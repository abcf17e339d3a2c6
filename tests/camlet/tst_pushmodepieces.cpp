// The push mode's pieces that need no media server: RTMP locations and keys in the settings,
// the publisher stamp inside the H.264 stream, and secrets kept out of the log.
#include "gstenginefixture.h"

#include "enginelog.h"
#include "enginesettings.h"
#include "publisherstamp.h"
#include "rtmplocation.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

using namespace camlet::gst;
using ::testing::HasSubstr;

namespace {

// One row of the table below. When valid is false the test returns before it reads host, port, app
// and stream, so those rows fill them with empty strings and 0.
struct LocationCase
{
    const char *name;
    const char *text;
    bool valid;
    const char *host;
    quint16 port;
    const char *app;
    const char *stream;
};

// googletest finds this by argument-dependent lookup, so it must stay in the struct's namespace;
// without it a failure would print the row as raw bytes.
void PrintTo(const LocationCase &c, std::ostream *os)
{
    *os << c.name;
}

class RtmpLocationParsing : public ::testing::TestWithParam<LocationCase>
{
};

TEST_P(RtmpLocationParsing, AcceptsOnlyAppAndStreamWithoutArguments)
{
    const LocationCase &c = GetParam();
    const std::optional<RtmpLocation> location = parseRtmpLocation(QString::fromUtf8(c.text));
    // An assertion, since everything below the early return dereferences the optional.
    ASSERT_EQ(location.has_value(), c.valid);
    if (!c.valid)
        return;
    EXPECT_EQ(location->host, QString::fromUtf8(c.host));
    EXPECT_EQ(location->port, c.port);
    EXPECT_EQ(location->app, QString::fromUtf8(c.app));
    EXPECT_EQ(location->stream, QString::fromUtf8(c.stream));
    EXPECT_EQ(parseRtmpLocation(location->url()), location);
}

// The port rows sit on the limits of quint16: 0 and 65536 are refused, and so is "001935",
// although its value would fit. The row names become test names, so they must be unique and hold
// no spaces or dashes.
INSTANTIATE_TEST_SUITE_P(
    Cases, RtmpLocationParsing,
    ::testing::Values(
        LocationCase {"Loopback", "rtmp://127.0.0.1:1935/live/class1", true, "127.0.0.1", 1935, "live",
                      "class1"},
        LocationCase {"DefaultPort", "rtmp://edge.school.example/live/room-2", true, "edge.school.example",
                      1935, "live", "room-2"},
        LocationCase {"Ipv6", "rtmp://[::1]:1936/live/c", true, "::1", 1936, "live", "c"},
        LocationCase {"SchemeInCapitals", "RTMP://127.0.0.1/live/c", true, "127.0.0.1", 1935, "live", "c"},
        // A key belongs in its own setting, where it is kept out of the log.
        LocationCase {"KeyInTheUrl", "rtmp://127.0.0.1/live/c?key=abc", false, "", 0, "", ""},
        LocationCase {"UserInfo", "rtmp://u:p@127.0.0.1/live/c", false, "", 0, "", ""},
        LocationCase {"NoStream", "rtmp://127.0.0.1/live", false, "", 0, "", ""},
        LocationCase {"EmptyStream", "rtmp://127.0.0.1/live/", false, "", 0, "", ""},
        LocationCase {"NestedStream", "rtmp://127.0.0.1/live/a/b", false, "", 0, "", ""},
        LocationCase {"PortOfSixDigits", "rtmp://127.0.0.1:001935/live/c", false, "", 0, "", ""},
        LocationCase {"PortZero", "rtmp://127.0.0.1:0/live/c", false, "", 0, "", ""},
        LocationCase {"PortTooLarge", "rtmp://127.0.0.1:65536/live/c", false, "", 0, "", ""},
        LocationCase {"EmptyPort", "rtmp://127.0.0.1:/live/c", false, "", 0, "", ""},
        LocationCase {"OtherScheme", "rtmps://127.0.0.1/live/c", false, "", 0, "", ""},
        LocationCase {"BadIpv6", "rtmp://[nope]/live/c", false, "", 0, "", ""},
        LocationCase {"JunkBetweenBracketAndPort", "rtmp://[::1]x1936/live/c", false, "", 0, "", ""},
        LocationCase {"SpaceInHost", "rtmp://a b/live/c", false, "", 0, "", ""}),
    [](const ::testing::TestParamInfo<LocationCase> &info) { return std::string(info.param.name); });

TEST(RtmpLocation, KeyGoesOnlyIntoTheElementsLocation)
{
    const RtmpLocation location = *parseRtmpLocation("rtmp://127.0.0.1:1935/live/class1");
    EXPECT_EQ(location.withKey("k-1"), "rtmp://127.0.0.1:1935/live/class1?key=k-1");
    // A null key means no key at all: the location then ends at the stream name, with no empty
    // "?key=" after it.
    EXPECT_EQ(location.withKey(QString()), "rtmp://127.0.0.1:1935/live/class1");
    EXPECT_EQ(location.url(), "rtmp://127.0.0.1:1935/live/class1");
    EXPECT_TRUE(isValidStreamKey("Ab9._~-"));
    // The key goes into the location as it is, so characters that could end it or start another
    // argument are refused, and "%" with them. The empty string is refused here although withKey()
    // takes a null key as "none".
    for (const char *bad : {"", "a&b=c", "a b", "a#b", "a%20", "a/b", "ä"})
        EXPECT_FALSE(isValidStreamKey(QString::fromUtf8(bad))) << bad;
    // Plain letters only, so it is the length alone that is refused.
    EXPECT_FALSE(isValidStreamKey(QString(129, 'k')));
}

using PushSettingsLoading = camlet::testing::EngineSettingsTest;

TEST_F(PushSettingsLoading, RtspByDefaultPushWhenChosen)
{
    // Loaded before the file is written and before the keys are set, so this shows what holds when
    // nothing is configured.
    const EngineSettings defaults = EngineSettings::load(m_env);
    EXPECT_EQ(defaults.publishMode, EngineSettings::PublishMode::Rtsp);
    EXPECT_FALSE(defaults.pushLocation);
    EXPECT_FALSE(defaults.pullLocation);
    EXPECT_TRUE(defaults.publishKey.isEmpty());
    EXPECT_TRUE(defaults.playKey.isEmpty());

    writeIni(
        "publish_mode=push\npush_url=rtmp://origin.example/live/c1\npull_url=rtmp://edge.example/live/c1\n"
        "publish_key=from-file\n");
    m_env.insert("CAMLET_PLAY_KEY", "play-1");
    // The publish key now stands in both the file and the environment; the expectation further
    // down shows that the environment wins. The play key comes from the environment alone.
    m_env.insert("CAMLET_PUBLISH_KEY", "from-env");
    const EngineSettings s = EngineSettings::load(m_env);
    EXPECT_EQ(s.publishMode, EngineSettings::PublishMode::Push);
    ASSERT_TRUE(s.pushLocation && s.pullLocation);
    EXPECT_EQ(s.pushLocation->url(), "rtmp://origin.example:1935/live/c1");
    EXPECT_EQ(s.pullLocation->url(), "rtmp://edge.example:1935/live/c1");
    EXPECT_EQ(s.publishKey, "from-env");
    EXPECT_EQ(s.playKey, "play-1");
    // The log covers both loads: neither the defaults nor good values may cause a complaint.
    EXPECT_TRUE(m_log.empty());
}

TEST_F(PushSettingsLoading, BadValuesAreNamedAndKeysNeverShown)
{
    m_env.insert("CAMLET_PUBLISH_MODE", "rtmp");
    m_env.insert("CAMLET_PULL_URL", "rtmp://127.0.0.1/live/c?key=leaked-in-url");
    // The "&" would let the key smuggle a second argument into the location. The word "secret" in
    // both bad keys is what the loop at the end looks for in the log.
    m_env.insert("CAMLET_PUBLISH_KEY", "secret&name=other");
    m_env.insert("CAMLET_PLAY_KEY", "secret play");
    const EngineSettings s = EngineSettings::load(m_env);
    // A bad value counts as not set: the mode falls back to its default, and the location and keys
    // stay empty.
    EXPECT_EQ(s.publishMode, EngineSettings::PublishMode::Rtsp);
    EXPECT_FALSE(s.pullLocation);
    EXPECT_TRUE(s.publishKey.isEmpty());
    EXPECT_TRUE(s.playKey.isEmpty());
    // One message for each bad value. The indexes below rely on this count and on the order in
    // which load() reports: mode, pull location, publish key, play key.
    ASSERT_EQ(m_log.size(), 4u);
    EXPECT_THAT(m_log[0], HasSubstr("CAMLET_PUBLISH_MODE"));
    EXPECT_THAT(m_log[1], HasSubstr("CAMLET_PULL_URL"));
    EXPECT_THAT(m_log[2], HasSubstr("CAMLET_PUBLISH_KEY"));
    EXPECT_THAT(m_log[3], HasSubstr("CAMLET_PLAY_KEY"));
    for (const std::string &line : m_log)
        EXPECT_EQ(line.find("secret"), std::string::npos) << line;
}

TEST(EngineLogSecrets, ARegisteredSecretIsMaskedWhereverItAppears)
{
    std::vector<std::string> lines;
    // The hook holds a reference to the local vector, so the previous hook has to be back in place
    // before the test returns; otherwise a later log line would write into a dead object.
    EngineLogHook previous = setEngineLogHook([&lines](const std::string &line) { lines.push_back(line); });
    addEngineLogSecret("k3y-of-class");
    // An empty secret has to be ignored: an empty string matches at every position, so masking it
    // would spoil each line. The ordinary line below checks this.
    addEngineLogSecret(QString());
    engineLog("error from server: rtmp://127.0.0.1/live/c?key=%s and again %s", "k3y-of-class",
              "k3y-of-class");
    engineLog("an ordinary line");
    setEngineLogHook(previous);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_THAT(lines[0], HasSubstr("?key=*** and again ***"));
    EXPECT_EQ(lines[0].find("k3y"), std::string::npos);
    EXPECT_THAT(lines[1], HasSubstr("an ordinary line"));
}

// The stamp as a media server passes it on: x264's key frame, stamped, through h264parse.
class PublisherStamp : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { gst_init(nullptr, nullptr); }

    // The first access units x264 makes of a small test picture.
    static std::vector<GstBuffer *> encode(int frames)
    {
        // Byte-stream with alignment=au makes each buffer one whole access unit with start codes,
        // the form nalTypes() reads. With a key frame at most 30 frames apart, a run of 3 frames
        // has just the first as its key frame.
        GstElement *pipeline = gst_parse_launch(
            ("videotestsrc num-buffers=" + std::to_string(frames)
             + " ! video/x-raw,format=I420,width=64,height=64,framerate=30/1 ! x264enc tune=zerolatency "
               "key-int-max=30 ! video/x-h264,profile=baseline,stream-format=byte-stream,alignment=au ! "
               "appsink name=out sync=false")
                .c_str(),
            nullptr);
        GstElement *sink = gst_bin_get_by_name(GST_BIN(pipeline), "out");
        gst_element_set_state(pipeline, GST_STATE_PLAYING);
        std::vector<GstBuffer *> units;
        // The pull blocks until a sample comes and returns null at the end of the stream, which
        // num-buffers brings about; that ends the loop.
        while (GstSample *sample = gst_app_sink_pull_sample(GST_APP_SINK(sink))) {
            // The sample owns its buffer, so a reference is taken before the sample is released.
            // The caller must release every unit it gets.
            units.push_back(gst_buffer_ref(gst_sample_get_buffer(sample)));
            // The caps of the first sample ever encoded are kept for parse(), so encode() has to
            // run before parse().
            if (!m_caps)
                m_caps = gst_caps_ref(gst_sample_get_caps(sample));
            gst_sample_unref(sample);
        }
        // Elements must be in the NULL state before their last reference goes. The sink is
        // released on its own because looking it up by name gave a reference too.
        gst_element_set_state(pipeline, GST_STATE_NULL);
        gst_object_unref(sink);
        gst_object_unref(pipeline);
        return units;
    }

    // What h264parse makes of the units: the publisher each parsed unit names.
    static std::vector<std::optional<quint32>> parse(const std::vector<GstBuffer *> &units)
    {
        GstElement *pipeline = gst_parse_launch(
            "appsrc name=in format=time ! h264parse ! appsink name=out sync=false", nullptr);
        GstElement *source = gst_bin_get_by_name(GST_BIN(pipeline), "in");
        GstElement *sink = gst_bin_get_by_name(GST_BIN(pipeline), "out");
        gst_app_src_set_caps(GST_APP_SRC(source), m_caps);
        gst_element_set_state(pipeline, GST_STATE_PLAYING);
        // The push takes ownership of the buffer it is given. Handing it an extra reference leaves
        // the caller's units valid, so the same ones can be parsed again.
        for (GstBuffer *unit : units)
            gst_app_src_push_buffer(GST_APP_SRC(source), gst_buffer_ref(unit));
        // Makes the parser give out the unit it may still hold, and lets the pull loop below come
        // to an end.
        gst_app_src_end_of_stream(GST_APP_SRC(source));
        std::vector<std::optional<quint32>> publishers;
        while (GstSample *sample = gst_app_sink_pull_sample(GST_APP_SINK(sink))) {
            publishers.push_back(publisherOfBuffer(gst_sample_get_buffer(sample)));
            gst_sample_unref(sample);
        }
        gst_element_set_state(pipeline, GST_STATE_NULL);
        gst_object_unref(source);
        gst_object_unref(sink);
        gst_object_unref(pipeline);
        return publishers;
    }

    // The NAL unit types of an Annex B unit, in order.
    static std::vector<int> nalTypes(GstBuffer *unit)
    {
        GstMapInfo map;
        gst_buffer_map(unit, &map, GST_MAP_READ);
        std::vector<int> types;
        // Looks for the three-byte start code, which also finds the four-byte one from its second
        // zero on. In 00 00 00 01 67 the match is at i = 1 and the type is 0x67 & 0x1f = 7, a
        // sequence parameter set. The bound keeps the type byte inside the buffer.
        for (gsize i = 0; i + 3 < map.size; ++i)
            if (map.data[i] == 0 && map.data[i + 1] == 0 && map.data[i + 2] == 1) {
                types.push_back(map.data[i + 3] & 0x1f);
                // Together with the loop's own step this moves on to the byte after the start
                // code: from i = 1 to 4 in the example above.
                i += 2;
            }
        gst_buffer_unmap(unit, &map);
        return types;
    }

    // Shared by encode(), which sets it once, and parse(), which gives it to its source.
    static GstCaps *m_caps;
};

GstCaps *PublisherStamp::m_caps = nullptr;

TEST_F(PublisherStamp, KeyFrameNamesThePublisherAfterParsing)
{
    std::vector<GstBuffer *> units = encode(3);
    ASSERT_EQ(units.size(), 3u);
    ASSERT_FALSE(GST_BUFFER_FLAG_IS_SET(units[0], GST_BUFFER_FLAG_DELTA_UNIT));
    // A number above 2147483647, so that a signed conversion anywhere on the way would show.
    GstBuffer *stamped = stampAccessUnit(units[0], 4'000'000'123u);
    ASSERT_NE(stamped, nullptr);
    EXPECT_EQ(GST_BUFFER_PTS(stamped), GST_BUFFER_PTS(units[0]));
    EXPECT_FALSE(GST_BUFFER_FLAG_IS_SET(stamped, GST_BUFFER_FLAG_DELTA_UNIT));

    // Our message comes after the parameter sets, right before the slice, and nothing else moves.
    const std::vector<int> before = nalTypes(units[0]);
    std::vector<int> after = nalTypes(stamped);
    ASSERT_EQ(after.size(), before.size() + 1);
    // Type 6 is a SEI message and type 5 a slice of an IDR picture. If the unit was 7, 8, 5, the
    // stamped one is 7, 8, 6, 5; taking out the last but one must give the first list again.
    EXPECT_EQ(after[after.size() - 2], 6);
    EXPECT_EQ(after.back(), 5);
    after.erase(after.end() - 2);
    EXPECT_EQ(after, before);

    // The vector borrows the buffers and takes no references; they are released one by one at the
    // end.
    std::vector<GstBuffer *> stream = {stamped, units[1], units[2]};
    // Only the key frame was stamped, so the two units after it must name nobody: the publisher is
    // not carried over from one unit to the next.
    EXPECT_THAT(parse(stream),
                ::testing::ElementsAre(std::optional<quint32>(4'000'000'123u), std::nullopt, std::nullopt));
    // Without the stamp nothing names a publisher.
    EXPECT_THAT(parse(units), ::testing::Each(std::optional<quint32>()));
    // A unit without a slice is left alone.
    GstBuffer *parameters = gst_buffer_new_memdup("\0\0\0\1\x67\x42", 6);
    // The six bytes are a start code and the beginning of a sequence parameter set. Null means
    // that no new buffer was made, so there is only the input to release.
    EXPECT_EQ(stampAccessUnit(parameters, 1), nullptr);
    gst_buffer_unref(parameters);
    gst_buffer_unref(stamped);
    for (GstBuffer *unit : units)
        gst_buffer_unref(unit);
}

// An empty publisher means that the message is refused, which is not the same as publisher 0, a
// valid number.
struct UserDataCase
{
    const char *name;
    bool ourUuid;
    const char *text;
    std::optional<quint32> publisher;
};

void PrintTo(const UserDataCase &c, std::ostream *os)
{
    *os << c.name;
}

class PublisherUserData : public ::testing::TestWithParam<UserDataCase>
{
};

TEST_P(PublisherUserData, OnlyOurWellFormedMessageNamesAPublisher)
{
    const UserDataCase &c = GetParam();
    SeiUuid uuid = kPublisherSeiUuid;
    // Flips one bit in the last of the 16 bytes of a copy, the smallest difference there can be: a
    // comparison that stopped early would still take it for ours.
    if (!c.ourUuid)
        uuid[15] ^= 1;
    // The text is passed with its length and without the closing zero, as bytes inside a message
    // would be.
    EXPECT_EQ(publisherFromUserData(uuid.data(), reinterpret_cast<const std::uint8_t *>(c.text),
                                    std::strlen(c.text)),
              c.publisher);
}

// 4294967295 is the largest quint32; one more must be refused, not wrap around to 0. "0" is
// accepted but "07" is not, so each number has just one spelling.
INSTANTIATE_TEST_SUITE_P(
    Cases, PublisherUserData,
    ::testing::Values(UserDataCase {"Ours", true, "camlet-publisher=7", 7u},
                      UserDataCase {"Largest", true, "camlet-publisher=4294967295", 4294967295u},
                      UserDataCase {"OtherUuid", false, "camlet-publisher=7", std::nullopt},
                      UserDataCase {"TooLarge", true, "camlet-publisher=4294967296", std::nullopt},
                      UserDataCase {"NoDigits", true, "camlet-publisher=", std::nullopt},
                      UserDataCase {"Zero", true, "camlet-publisher=0", 0u},
                      UserDataCase {"LeadingZero", true, "camlet-publisher=07", std::nullopt},
                      UserDataCase {"Sign", true, "camlet-publisher=-7", std::nullopt},
                      UserDataCase {"Trailing", true, "camlet-publisher=7x", std::nullopt},
                      UserDataCase {"OtherText", true, "x264 - core 164", std::nullopt}),
    [](const ::testing::TestParamInfo<UserDataCase> &info) { return std::string(info.param.name); });

} // namespace
