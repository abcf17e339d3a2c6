// The host's side of the protocol, against a stand-in plug-in module: what it tells a new
// plug-in, how it answers the plug-in's requests, and what it refuses.
#include "lchostsession.h"
#include "lchostwire.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <string>
#include <vector>

namespace {

using ReceivedFn = const std::vector<std::string> *(*)();
using SendFn = bool (*)(const char *, uint32_t);

// An arbitrary window id. The tests pass it to setVideoArea() and expect it back as the parent in
// the window messages, so no real window needs to have it.
constexpr uint32_t kVideoArea = 0x3400007;

// One message as the host delivered it: a command's name and data, or a window message.
struct Delivered
{
    QString command;
    QJsonObject data;
    std::optional<lchostwire::WindowMessage> window;
};

Delivered decode(const std::string &bytes)
{
    Delivered d;
    if (const auto window = lchostwire::readWindowEnvelope(bytes)) {
        d.window = window;
        d.command = QStringLiteral("window");
        return d;
    }
    // A command from the host has six bytes before its text: four for type 0 and two for the
    // text's length. A text that is not a JSON object leaves the command empty, so a comparison by
    // name fails instead of crashing.
    const QJsonObject document = QJsonDocument::fromJson(QByteArray::fromStdString(bytes.substr(6))).object();
    d.command = document.value(QStringLiteral("cmd")).toString();
    d.data = document.value(QStringLiteral("data")).toObject();
    return d;
}

class LcHostSessionTest : public ::testing::Test
{
protected:
    // The values are easy to tell apart in the messages, and uid equals teacherUid, so the local
    // user is the teacher. Each test copies them into its session's constructor, so a test that
    // needs other values has to change them before that.
    void SetUp() override
    {
        m_settings.uid = 7;
        m_settings.teacherUid = 7;
        m_settings.publishPriv = false;
        m_settings.cameraName = QStringLiteral("Cam B");
        m_settings.deposit = 300;
        m_settings.maxViewerCount = 4;
    }

    // Starts the session on the stand-in and resolves the stand-in's test functions.
    void start(LcHostSession &session)
    {
        // The area is set before the start, so the session already has a parent window and a size
        // when the plug-in asks for its window.
        session.setVideoArea(kVideoArea, QSize(800, 600));
        QString error;
        ASSERT_TRUE(session.start(QStringLiteral(FAKE_PLUGIN_FILE), &error)) << error.toStdString();
        // RTLD_NOLOAD gives a handle only if the session has already loaded the module, so these
        // functions see the same static receiver that the session's plug-in registered. The
        // dlclose() below drops just the reference taken here; the pointers stay usable as long as
        // the module is loaded.
        void *module = dlopen(FAKE_PLUGIN_FILE, RTLD_NOW | RTLD_NOLOAD);
        ASSERT_NE(module, nullptr);
        m_received = reinterpret_cast<ReceivedFn>(dlsym(module, "FakePluginReceived"));
        m_send = reinterpret_cast<SendFn>(dlsym(module, "FakePluginSendBytes"));
        dlclose(module);
        ASSERT_TRUE(m_received && m_send);
    }

    // Decodes everything received since the start, anew on each call. Tests therefore note the
    // size first and index from that base. The list is empty when no plug-in instance is alive.
    std::vector<Delivered> delivered() const
    {
        std::vector<Delivered> out;
        if (const auto *received = m_received())
            for (const std::string &bytes : *received)
                out.push_back(decode(bytes));
        return out;
    }

    // Sends a command from the stand-in and waits until the host has taken it in.
    void pluginSends(LcHostSession &session, const QByteArray &json)
    {
        // The plug-in's header is ten bytes: type 0, the application id 0x200004B and a two-byte
        // text length, all little-endian. A text of 300 bytes gets the length bytes 2C 01. The
        // explicit sizes of 4 are needed because the literals contain zero bytes.
        QByteArray bytes("\0\0\0\0", 4);
        bytes += QByteArray("\x4B\x00\x00\x02", 4);
        bytes += char(json.size() & 0xFF);
        bytes += char(json.size() >> 8);
        bytes += json;
        pluginSendsBytes(session, bytes);
    }
    void pluginSendsBytes(LcHostSession &session, const QByteArray &bytes)
    {
        // The size is read before sending, so a message recorded at once is not missed. qWaitFor()
        // runs the event loop while it waits. Malformed messages are recorded too, so the wait
        // also ends for them.
        const int before = session.traffic()->size();
        ASSERT_TRUE(m_send(bytes.constData(), uint32_t(bytes.size())));
        ASSERT_TRUE(QTest::qWaitFor([&] { return session.traffic()->size() > before; }, 5000));
    }

    LcHostSettings m_settings;
    ReceivedFn m_received = nullptr;
    SendFn m_send = nullptr;
};

TEST_F(LcHostSessionTest, TellsANewPluginTheRoomFromItsSettings)
{
    LcHostSession session(m_settings);
    start(session);
    const auto got = delivered();
    QStringList names;
    for (const Delivered &d : got)
        names << d.command;
    // Compares names and order in one string, so a missing, extra or moved message shows up in a
    // single failure.
    EXPECT_EQ(names.join(u' ').toStdString(),
              "user.SetCurrentUserInfo App.teacherInfo App.VideoPublishPriv.Response App.CurrentCameraName "
              "App.GameType "
              "App.VideoDrag video.Voice video.setDeposit app.requestVideo.response session.classInfo "
              "channel.videoViewChanged");
    ASSERT_EQ(got.size(), 11u);
    EXPECT_EQ(got[0].data.value(QStringLiteral("uid")).toInt(), 7);
    EXPECT_EQ(got[0].data.value(QStringLiteral("maxViewerCount")).toInt(), 4);
    EXPECT_EQ(got[1].data.value(QStringLiteral("teacherUid")).toInt(), 7);
    // The default of true makes a missing "priv" fail instead of passing as false.
    EXPECT_EQ(got[2].data.value(QStringLiteral("priv")).toBool(true), false);
    EXPECT_EQ(got[3].data.value(QStringLiteral("camera")).toString(), QStringLiteral("Cam B"));
    EXPECT_EQ(got[7].data.value(QStringLiteral("deposit")).toInt(), 300);
    EXPECT_EQ(got[10].data.value(QStringLiteral("visible")).toInt(), 1);

    session.stop();
    EXPECT_EQ(m_received(), nullptr) << "the plug-in instance was not freed";
}

TEST_F(LcHostSessionTest, GivesTheVideoAreaAndFollowsItsSizeTheTogglesAndPlaying)
{
    LcHostSession session(m_settings);
    start(session);
    const size_t base = delivered().size();

    // Before any window was asked for, a resize or a toggle sends nothing.
    session.videoAreaResized(QSize(900, 600));
    // Nothing is sent, but the new size is kept: the window created below is fitted to 900x600,
    // not to the 800x600 given at the start.
    pluginSends(session, R"({"cmd":"app.lcToggleVideoWindow","data":{"show":1}})");
    EXPECT_EQ(delivered().size(), base);

    pluginSends(session, R"({"cmd":"app.createWindow","data":{}})");
    session.videoAreaResized(QSize(1600, 1000));
    pluginSends(session, R"({"cmd":"app.lcToggleVideoWindow","data":{"show":0}})");
    pluginSends(session, R"({"cmd":"app.lcToggleVideoWindow","data":{"show":1}})");
    // A student's window hidden when the stream went (301) is shown again once video plays.
    pluginSends(session, R"({"cmd":"app.lcToggleVideoWindow","data":{"show":0}})");
    // This command has no "data" at all and must still be acted on.
    pluginSends(session, R"({"cmd":"app.videoPlaying"})");

    const auto got = delivered();
    ASSERT_EQ(got.size(), base + 6);
    // The height is the width times 9/16 and the rest is split above and below: 900 gives 506, and
    // (600 - 506) / 2 = 47; 1600 gives 900, and (1000 - 900) / 2 = 50.
    const struct
    {
        uint32_t id;
        QRect rect;
    } expected[] = {
        // 900x600 letterboxed to 16:9: 900x506, centred.
        {lchostwire::kWindowCreate, QRect(0, 47, 900, 506)},
        // 1600x1000: 1600x900, centred.
        {lchostwire::kWindowPlace, QRect(0, 50, 1600, 900)},
        {lchostwire::kWindowHide, QRect()},
        {lchostwire::kWindowShow, QRect(0, 50, 1600, 900)},
        {lchostwire::kWindowHide, QRect()},
        {lchostwire::kWindowShow, QRect(0, 50, 1600, 900)},
    };
    for (size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(i);
        const Delivered &d = got[base + i];
        ASSERT_TRUE(d.window);
        EXPECT_EQ(d.window->id, expected[i].id);
        // Only the id of a hide message is checked, so its empty rectangle above is never
        // compared.
        if (expected[i].id == lchostwire::kWindowHide)
            continue;
        EXPECT_EQ(d.window->parentWindow, kVideoArea);
        EXPECT_EQ(QRect(d.window->x, d.window->y, d.window->width, d.window->height), expected[i].rect);
        EXPECT_EQ(d.window->visible, 1);
    }
}

TEST_F(LcHostSessionTest, AnswersThePrivilegeAndSubscriptionRequestsAndZooms)
{
    LcHostSession session(m_settings);
    start(session);
    QSignalSpy zoom(&session, &LcHostSession::sigZoom);
    const size_t base = delivered().size();

    pluginSends(session, R"({"cmd":"App.VideoPublishPriv.Request","data":{}})");
    // The number goes up by one for a subscribe and down by one for an unsubscribe, starting from
    // nothing: 1, 2, then 1.
    pluginSends(session, R"({"cmd":"app.toggleSubscribe","data":{"subscribe":1}})");
    pluginSends(session, R"({"cmd":"app.toggleSubscribe","data":{"subscribe":1}})");
    pluginSends(session, R"({"cmd":"app.toggleSubscribe","data":{"subscribe":0}})");
    pluginSends(session, R"({"cmd":"app.zoom","data":{"out":1}})");
    pluginSends(session, R"({"cmd":"app.zoom","data":{"out":0}})");
    // This one gets no answer, raises no zoom signal and leaves the last video command as it was.
    pluginSends(session, R"({"cmd":"app.convene","data":{}})");

    const auto got = delivered();
    ASSERT_EQ(got.size(), base + 4) << "only the privilege request and the three toggles are answered";
    EXPECT_EQ(got[base].command, QStringLiteral("App.VideoPublishPriv.Response"));
    EXPECT_EQ(got[base].data.value(QStringLiteral("priv")).toBool(true), false);
    const int numbers[] = {1, 2, 1};
    const int subscribes[] = {1, 1, 0};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got[base + 1 + i].command, QStringLiteral("Game.SubscribeState"));
        EXPECT_EQ(got[base + 1 + i].data.value(QStringLiteral("number")).toInt(), numbers[i]);
        EXPECT_EQ(got[base + 1 + i].data.value(QStringLiteral("subscribe")).toInt(), subscribes[i]);
    }
    // Counts the requests in either direction, unlike the number in the answers, which is back at
    // 1.
    EXPECT_EQ(session.toggleSubscribeCount(), 3);
    ASSERT_EQ(zoom.count(), 2);
    EXPECT_TRUE(zoom.at(0).at(0).toBool());
    EXPECT_FALSE(zoom.at(1).at(0).toBool());
    EXPECT_EQ(session.lastVideoCommand(), QStringLiteral("app.zoom"));
}

TEST_F(LcHostSessionTest, BadInputIsRecordedOrRefusedAndReachesNobody)
{
    LcHostSession session(m_settings);
    start(session);
    const size_t base = delivered().size();

    // From the plug-in: a text that is not JSON, and a count that does not match.
    pluginSends(session, R"({"cmd":"app.createWindow",)");
    // The envelope was well formed and only its text was broken. The newest entry is the last, and
    // as nothing is sent in answer, it is still the plug-in's message.
    EXPECT_EQ(session.traffic()->entry(session.traffic()->size() - 1).command, QStringLiteral("(not JSON)"));
    // The length field says 9 but two bytes of text follow. The size of 12 covers the ten header
    // bytes and "{}".
    pluginSendsBytes(session, QByteArray("\0\0\0\0\x4B\0\0\x02\x09\0{}", 12));
    EXPECT_EQ(session.traffic()->entry(session.traffic()->size() - 1).command, QStringLiteral("(malformed)"));

    // From the box for messages by hand.
    QString error;
    // The text lacks its last closing brace, so it is refused before anything is sent.
    EXPECT_FALSE(
        session.sendManual(QStringLiteral(R"({"cmd":"video.setDeposit","data":{"deposit":1})"), &error));
    EXPECT_TRUE(error.startsWith(QStringLiteral("Not valid JSON"))) << error.toStdString();
    EXPECT_FALSE(session.applySetting(QStringLiteral("deposit"), QStringLiteral("lots"), &error));
    EXPECT_EQ(session.settings().deposit, 300);
    // Covers all four bad inputs at once: neither the plug-in's two messages nor the two refused
    // by hand led to a delivery.
    EXPECT_EQ(delivered().size(), base);

    EXPECT_TRUE(session.sendManual(QStringLiteral(R"({"window":"hide"})"), &error));
    // A valid value is sent to the running plug-in as its own message, not just stored.
    EXPECT_TRUE(session.applySetting(QStringLiteral("deposit"), QStringLiteral("12"), &error));
    const auto got = delivered();
    ASSERT_EQ(got.size(), base + 2);
    EXPECT_EQ(got[base].window->id, lchostwire::kWindowHide);
    EXPECT_EQ(got[base + 1].data.value(QStringLiteral("deposit")).toInt(), 12);
}

TEST(LcPluginLoaderTest, AModuleWithoutAllFourEntryPointsIsRefused)
{
    const struct
    {
        const char *name;
        QString path;
        const char *errorPart;
    } cases[] = {
        {"three entry points missing", QStringLiteral(BROKEN_PLUGIN_FILE),
         "does not export OnPluginEntry, OnPluginEnter, OnPluginLeave and OnPluginFree"},
        {"no such file", QStringLiteral("/nonexistent/lectern.so"), "/nonexistent/lectern.so"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The braces matter: with parentheses this line would declare a function. Each case gets a
        // new session, so one failed start cannot affect the next.
        LcHostSession session {LcHostSettings()};
        QString error;
        EXPECT_FALSE(session.start(c.path, &error));
        EXPECT_TRUE(error.contains(QString::fromUtf8(c.errorPart))) << error.toStdString();
        EXPECT_FALSE(session.isRunning());
    }
}

} // namespace
