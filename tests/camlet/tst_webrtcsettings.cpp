// The webrtc mode's settings: which values are taken, which are refused for the default, and
// that a refused credential is not written to the log.
#include "gstenginefixture.h"

#include <gtest/gtest.h>

using camlet::gst::EngineSettings;

namespace {

class WebRtcSettingsTest : public camlet::testing::EngineSettingsTest
{
};

TEST_F(WebRtcSettingsTest, ValuesAreCheckedOneByOne)
{
    struct Case
    {
        const char *env;
        const char *value;
        bool taken;
    };
    // Each refused row breaks one rule: a scheme other than ws or wss, a user and password inside
    // the URL, room 0 or 2^53, a space or a quote in a credential, a server without a port, a port
    // above 65535, a switch that is not a plain "1".
    const Case cases[] = {
        {"CAMLET_PUBLISH_MODE", "webrtc", true},
        {"CAMLET_WEBRTC_URL", "ws://127.0.0.1:8188", true},
        {"CAMLET_WEBRTC_URL", "wss://sfu.example.org/janus", true},
        {"CAMLET_WEBRTC_URL", "http://127.0.0.1:8088/janus", false},
        {"CAMLET_WEBRTC_URL", "ws://user:pw@host:8188", false},
        {"CAMLET_WEBRTC_ROOM", "1234", true},
        {"CAMLET_WEBRTC_ROOM", "0", false},
        {"CAMLET_WEBRTC_ROOM", "9007199254740992", false},
        {"CAMLET_WEBRTC_PIN", "pin-1.x", true},
        {"CAMLET_WEBRTC_PIN", "with space", false},
        {"CAMLET_WEBRTC_TOKEN", "tok\"en", false},
        {"CAMLET_STUN_SERVER", "stun.example.org:3478", true},
        {"CAMLET_STUN_SERVER", "stun.example.org", false},
        {"CAMLET_TURN_SERVER", "10.0.0.1:70000", false},
        {"CAMLET_RELAY_ONLY", "1", true},
        {"CAMLET_RELAY_ONLY", "yes", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.env) + "=" + c.value);
        // Without this, the line logged for a refused row would count against the next row.
        m_log.clear();
        // A fresh copy for each row, so that a value set by one row is not loaded with the next.
        QProcessEnvironment env = m_env;
        env.insert(c.env, c.value);
        EngineSettings::load(env);
        // The log is the evidence here: a value that is taken leaves it empty, a refused one
        // writes at least one line.
        EXPECT_EQ(m_log.empty(), c.taken);
        // Only the PIN and TOKEN rows must keep their value out of the log; a refused URL or room
        // may be quoted there.
        const bool secret = std::string(c.env).find("PIN") != std::string::npos
            || std::string(c.env).find("TOKEN") != std::string::npos;
        for (const std::string &line : m_log)
            EXPECT_EQ(secret && line.find(c.value) != std::string::npos, false) << line;
    }
}

TEST_F(WebRtcSettingsTest, TurnServerUserAndPasswordGoTogether)
{
    // The first load has a user but no password and must drop the whole TURN server. The second
    // adds the password to the same environment, so the missing half alone made the difference.
    QProcessEnvironment env = m_env;
    env.insert("CAMLET_TURN_SERVER", "10.0.0.1:3478");
    env.insert("CAMLET_TURN_USER", "class1");
    EXPECT_TRUE(EngineSettings::load(env).turnServer.isEmpty());
    env.insert("CAMLET_TURN_PASSWORD", "pw-1");
    const EngineSettings s = EngineSettings::load(env);
    EXPECT_EQ(s.turnServer, "10.0.0.1:3478");
    EXPECT_EQ(s.turnUser, "class1");
    EXPECT_EQ(s.turnPassword, "pw-1");
}

TEST_F(WebRtcSettingsTest, TheClassComesFromTheIniFileToo)
{
    // The keys in the file are the lower-case names without the CAMLET_ prefix. The file has to be
    // written before load reads it.
    writeIni("publish_mode=webrtc\nwebrtc_url=ws://10.1.2.3:8188\nwebrtc_room=77\nwebrtc_token=t-1\n");
    const EngineSettings s = EngineSettings::load(m_env);
    EXPECT_EQ(s.publishMode, EngineSettings::PublishMode::Webrtc);
    EXPECT_EQ(s.webrtcUrl, "ws://10.1.2.3:8188");
    EXPECT_EQ(s.webrtcRoom, 77u);
    EXPECT_EQ(s.webrtcToken, "t-1");
}

} // namespace
