// Reading the SFU's signalling messages: what decides the webrtc mode's statuses is taken from
// the right member, and ids a user id cannot hold are not taken for the teacher.
#include "webrtcmessage.h"

#include <gtest/gtest.h>

using camlet::gst::JanusMessage;
using camlet::gst::parseJanusMessage;
using camlet::gst::publishingParticipants;

namespace {

TEST(WebRtcMessage, ErrorCodesComeFromTheApiOrThePlugin)
{
    struct Case
    {
        const char *text;
        const char *kind;
        int code;
    };
    // The code sits in the top-level error object when the API itself refuses and in the plugin's
    // data as error_code when the plugin does. A message with neither reads as 0, so 0 has to mean
    // "no error" to a caller.
    const Case cases[] = {
        {R"({"janus":"error","transaction":"2","error":{"code":403,"reason":"Unauthorized"}})", "error", 403},
        {R"({"janus":"event","sender":2,"plugindata":{"data":{"videoroom":"event","error_code":428,"error":"No such feed"}}})",
         "event", 428},
        {R"({"janus":"event","sender":2,"plugindata":{"data":{"videoroom":"joined","id":7}}})", "event", 0},
        // Codes of no sensible size are none.
        {R"({"janus":"error","error":{"code":-5}})", "error", 0},
        {R"({"janus":"error","error":{"code":1e300}})", "error", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        const std::optional<JanusMessage> m = parseJanusMessage(c.text);
        // Stops the test here if the text was refused, since the lines below dereference the
        // optional.
        ASSERT_TRUE(m.has_value());
        EXPECT_EQ(m->kind, c.kind);
        EXPECT_EQ(m->errorCode, c.code);
    }
}

TEST(WebRtcMessage, NotAMessageIsRefused)
{
    // In turn: no text, an array, an object without janus, a janus that is not a string, a cut-off
    // object and a bare null. Each must give an empty optional, not a message with an empty kind.
    for (const char *text : {"", "[]", "{}", R"({"janus":7})", R"({"janus":"ack")", "null"})
        EXPECT_FALSE(parseJanusMessage(text).has_value()) << text;
}

TEST(WebRtcMessage, IdsAreJanusIdsOrNone)
{
    // 9007199254740992 is 2^53, from where a double no longer tells neighbouring integers apart,
    // and 1.5 is no integer: both read as 0, the value for "no id". 4503599627370496 (2^52) is
    // still exact and is kept.
    const std::optional<JanusMessage> m = parseJanusMessage(
        R"({"janus":"success","session_id":9007199254740992,"sender":1.5,"data":{"id":4503599627370496}})");
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(m->session, 0u);
    EXPECT_EQ(m->sender, 0u);
    EXPECT_EQ(m->id, 4503599627370496u);
}

TEST(WebRtcMessage, PublishersAreTheParticipantsThatPublishAndFitAUserId)
{
    // Only 7 passes: 8 does not publish, 4294967296 is one more than a quint32 holds, and 0 is no
    // id.
    const std::optional<JanusMessage> list = parseJanusMessage(
        R"({"janus":"success","plugindata":{"data":{"videoroom":"participants","participants":[)"
        R"({"id":8,"publisher":false},{"id":4294967296,"publisher":true},{"id":7,"publisher":true},{"id":0,"publisher":true}]}}})");
    ASSERT_TRUE(list.has_value());
    EXPECT_EQ(list->pluginKind(), "participants");
    EXPECT_EQ(publishingParticipants(list->plugin), std::vector<quint32>({7}));
    // An event lists its people under publishers and without a publisher flag, so being listed is
    // enough. 4294967295, the largest quint32, is kept; the string "9" is not converted.
    const std::optional<JanusMessage> event = parseJanusMessage(
        R"({"janus":"event","plugindata":{"data":{"videoroom":"event","publishers":[{"id":4294967295},{"id":"9"}]}}})");
    ASSERT_TRUE(event.has_value());
    EXPECT_EQ(publishingParticipants(event->plugin), std::vector<quint32>({4294967295u}));
}

TEST(WebRtcMessage, JsepIsRead)
{
    // In the raw string \r\n is a JSON escape, in the expected value a C++ one: the SDP must
    // arrive with real line ends.
    const std::optional<JanusMessage> m = parseJanusMessage(
        R"({"janus":"event","transaction":"5","plugindata":{"data":{"videoroom":"attached"}},"jsep":{"type":"offer","sdp":"v=0\r\n"}})");
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(m->transaction, "5");
    EXPECT_EQ(m->pluginKind(), "attached");
    EXPECT_EQ(m->jsepType, "offer");
    EXPECT_EQ(m->jsepSdp, "v=0\r\n");
}

} // namespace
