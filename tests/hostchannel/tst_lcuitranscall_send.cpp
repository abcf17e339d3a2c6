// Outgoing commands through the recording host: the exact envelope bytes and route of every
// command, and what each writes to the log when the host cannot take it.
#include "capturedlog.h"
#include "datasnapshot.h"
#include "livecontroller.h"
#include "testprinters.h"

#include <QMetaMethod>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <ostream>

namespace {

// {"cmd":"app.ping","data":{}} in its envelope, as a host sees it.
const uint8_t kPingEnvelope[] = {
    0x00, 0x00, 0x00, 0x00, // envelope type 0: command text
    0x4B, 0x00, 0x00, 0x02, // application id 0x200004B
    0x1C, 0x00, // text byte count 28
    '{',  '"',  'c',  'm',  'd', '"', ':', '"', 'a', 'p', 'p', '.', 'p', 'i',
    'n',  'g',  '"',  ',',  '"', 'd', 'a', 't', 'a', '"', ':', '{', '}', '}',
};
// 4 bytes of type, 4 of application id, 2 of text length and 28 of text make 38. A slip in the
// hand-written array fails the build instead of a test.
static_assert(sizeof(kPingEnvelope) == 38);

// The length has to be passed explicitly: the array begins with zero bytes, and a string built
// from the pointer alone would be empty.
std::string pingEnvelope()
{
    return std::string(reinterpret_cast<const char *>(kPingEnvelope), sizeof(kPingEnvelope));
}

// _sendPing is a private slot, so it is called by name through the meta-object. Caller and object
// share a thread, so the slot has run by the time this returns. A renamed slot makes invokeMethod
// return false and fails the assertion.
void sendPing(LcUiCall &call)
{
    ASSERT_TRUE(QMetaObject::invokeMethod(&call, "_sendPing"));
}

// One row describes a single call and everything observable about it. The same row is used for all
// four host behaviours, so the expected text and log lines must not depend on which one is
// running.
struct SendCase
{
    const char *name;
    // Takes the object as a parameter because each run builds its own controller. A row can hold a
    // lambda or a plain function such as sendPing.
    std::function<void(LcUiCall &)> send;
    const char *json;
    // The line written before the text is built, or null.
    const char *infoLine;
    // The line written when the send fails, or null for the commands that have none.
    const char *errorLine;
};

// The texts are compared byte for byte, so member order, letter case and spelling are all part of
// what is checked, and boolean arguments appear as 1 or 0. The smallest int is written as
// -2147483647 - 1 because the literal 2147483648 does not fit an int. Row names become part of
// test names and must stay unique, with letters, digits and underscores only.
const SendCase kSendCases[] = {
    {"ZoomOut", [](LcUiCall &c) { c.sendZoom(true); }, R"({"cmd":"app.zoom","data":{"out":1}})", nullptr,
     "ERR: LcUiCall::sendZoom: m_uiTransfer is null."},
    {"ZoomIn", [](LcUiCall &c) { c.sendZoom(false); }, R"({"cmd":"app.zoom","data":{"out":0}})", nullptr,
     "ERR: LcUiCall::sendZoom: m_uiTransfer is null."},
    {"DragOn", [](LcUiCall &c) { c.sendDrag(true); }, R"({"cmd":"app.drag","data":{"out":1}})", nullptr,
     "ERR: LcUiCall::sendDrag: m_uiTransfer is null."},
    {"DragOff", [](LcUiCall &c) { c.sendDrag(false); }, R"({"cmd":"app.drag","data":{"out":0}})", nullptr,
     "ERR: LcUiCall::sendDrag: m_uiTransfer is null."},
    {"SwitchVideo", [](LcUiCall &c) { c.sendSwitchVideo(true, QRect(0, 0, 320, 240)); },
     R"({"cmd":"app.switch","data":{"x":0,"y":0,"width":320,"height":240,"isSwitch":1}})", nullptr,
     "ERR: LcUiCall::sendSwitchVideo: m_uiTransfer is null."},
    {"SwitchVideoBackNegativeOrigin", [](LcUiCall &c) { c.sendSwitchVideo(false, QRect(-7, 12, 640, 1)); },
     R"({"cmd":"app.switch","data":{"x":-7,"y":12,"width":640,"height":1,"isSwitch":0}})", nullptr,
     "ERR: LcUiCall::sendSwitchVideo: m_uiTransfer is null."},
    {"Voice", [](LcUiCall &c) { c.sendVoice(); }, R"({"cmd":"app.voice","data":{}})", nullptr,
     "ERR: LcUiCall::sendVoice: m_uiTransfer is null."},
    {"CloseMovableFrame", [](LcUiCall &c) { c.sendCloseMovableFrame(); },
     R"({"cmd":"app.closeMovableFrame","data":{}})", nullptr,
     "ERR: LcUiCall::sendCloseMovableFrame: m_uiTransfer is null."},
    {"QueryVideoPublishPriv", [](LcUiCall &c) { c.sendQueryVideoPublishPriv(); },
     R"({"cmd":"App.VideoPublishPriv.Request","data":{}})", nullptr,
     "ERR: LcUiCall::sendQueryVideoPublishPriv: m_uiTransfer is null."},
    {"StreamStart", [](LcUiCall &c) { c.sendStreamStatus(true); },
     R"({"cmd":"app.streamStatus","data":{"status":1}})", nullptr,
     "ERR: LcUiCall::sendStreamStatus: m_uiTransfer is null."},
    {"StreamStop", [](LcUiCall &c) { c.sendStreamStatus(false); },
     R"({"cmd":"app.streamStatus","data":{"status":0}})", nullptr,
     "ERR: LcUiCall::sendStreamStatus: m_uiTransfer is null."},
    {"SubscribeState", [](LcUiCall &c) { c.reqSubscribeState(); },
     R"({"cmd":"game.subscribeState","data":{}})", nullptr,
     "ERR: LcUiCall::reqSubscribeState: m_uiTransfer is null."},
    {"ToggleViewWindowShow", [](LcUiCall &c) { c.sendToggleViewWindow(true); },
     R"({"cmd":"app.lcToggleVideoWindow","data":{"show":1}})",
     "INFO: LcUiCall::sendToggleViewWindow: sendToggleViewWindow: 1",
     "ERR: LcUiCall::sendToggleViewWindow: m_uiTransfer is null."},
    {"ToggleViewWindowHide", [](LcUiCall &c) { c.sendToggleViewWindow(false); },
     R"({"cmd":"app.lcToggleVideoWindow","data":{"show":0}})",
     "INFO: LcUiCall::sendToggleViewWindow: sendToggleViewWindow: 0",
     "ERR: LcUiCall::sendToggleViewWindow: m_uiTransfer is null."},
    {"VideoPlaying", [](LcUiCall &c) { c.videoPlaying(); }, R"({"cmd":"app.videoPlaying","data":{}})",
     "INFO: LcUiCall::videoPlaying: video playing", "ERR: LcUiCall::videoPlaying: m_uiTransfer is null."},
    {"Ping", sendPing, R"({"cmd":"app.ping","data":{}})", nullptr,
     "ERR: LcUiCall::_sendPing: m_uiTransfer is null."},
    {"Convene", [](LcUiCall &c) { c.sendConvene(); }, R"({"cmd":"app.convene","data":{}})", nullptr,
     "ERR: LcUiCall::sendConvene: m_uiTransfer is null."},
    {"Subscribe", [](LcUiCall &c) { c.sendSubscribe(true); },
     R"({"cmd":"app.toggleSubscribe","data":{"subscribe":1}})", nullptr,
     "ERR: LcUiCall::sendSubscribe: m_uiTransfer is null."},
    {"Unsubscribe", [](LcUiCall &c) { c.sendSubscribe(false); },
     R"({"cmd":"app.toggleSubscribe","data":{"subscribe":0}})", nullptr,
     "ERR: LcUiCall::sendSubscribe: m_uiTransfer is null."},
    {"CreateWindow", [](LcUiCall &c) { c.sendCreateWindow(); }, R"({"cmd":"app.createWindow","data":{}})",
     nullptr, nullptr},
    {"VideoUpgrade", [](LcUiCall &c) { c.sendVideoUpgrade(1); },
     R"({"cmd":"app.videoUpgrade","data":{"promptFlag":1}})", nullptr, nullptr},
    {"VideoUpgradeNegativeFlag", [](LcUiCall &c) { c.sendVideoUpgrade(-2147483647 - 1); },
     R"({"cmd":"app.videoUpgrade","data":{"promptFlag":-2147483648}})", nullptr, nullptr},
    {"VideoSubscribeRequest", [](LcUiCall &c) { c.sendVideoSubscribeRequest(); },
     R"({"cmd":"app.videoSubcribe.request","data":{}})", nullptr, nullptr},
};

// How the host behaves for one send.
enum class Host { Accepts, Refuses, NoUiTransfer, NoApi };

// Used both for printing and as the suffix of the test name, so each behaviour needs a distinct
// result. The switch has no default, which lets a compiler warn when an enumerator is added
// without a name; the empty string is reached only by a value outside the enumeration.
const char *hostName(Host host)
{
    switch (host) {
    case Host::Accepts:
        return "Accepts";
    case Host::Refuses:
        return "Refuses";
    case Host::NoUiTransfer:
        return "NoUiTransfer";
    case Host::NoApi:
        return "NoApi";
    }
    return "";
}

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// type. Without it a failing parameter would be printed as raw bytes.
void PrintTo(const SendCase &c, std::ostream *os)
{
    *os << c.name;
}

void PrintTo(Host host, std::ostream *os)
{
    *os << hostName(host);
}

// The info line comes first because it is written whether or not the send succeeds. A failed
// ToggleViewWindowShow gives two lines, INFO then ERR; a failed CreateWindow gives an empty list,
// so silence is what is expected of it.
QStringList expectedLines(const SendCase &c, bool failed)
{
    QStringList lines;
    if (c.infoLine)
        lines << QString::fromUtf8(c.infoLine);
    if (failed && c.errorLine)
        lines << QString::fromUtf8(c.errorLine);
    return lines;
}

// The parameter is a pair of row and host behaviour, which lets every command be tried against
// every behaviour without repeating the table.
class SendTest : public ::testing::TestWithParam<std::tuple<SendCase, Host>>
{
};

// Sets the host up, makes one call, and then looks at what the host recorded and what was logged.
// The failures differ in how far the call gets: refused by the host, stopped for want of a sending
// interface, or stopped before one is even asked for.
TEST_P(SendTest, SendsTheExactEnvelopeOrLogsTheFailure)
{
    const auto &[c, behaviour] = GetParam();
    // A missing API has to be chosen when the controller is built. The other behaviours are
    // switched on the finished host below.
    LiveController live(behaviour == Host::NoApi ? LiveController::Api::Null : LiveController::Api::Present);
    live.host.setSendResult(behaviour == Host::Refuses ? 5 : 0);
    live.host.setUiTransferNull(behaviour == Host::NoUiTransfer);
    // Taken as a baseline so that only requests made by the call under test are counted.
    const int transferRequestsBefore = live.host.uiTransferRequests();

    // Opened once the controller is complete, so lines logged while building it do not count.
    CapturedLog log;
    c.send(live.call());

    switch (behaviour) {
    case Host::Accepts: {
        // Must be an assertion that ends the test: front() on an empty list would be undefined.
        ASSERT_EQ(live.host.sends().size(), 1u);
        const RecordedSend &sent = live.host.sends().front();
        EXPECT_EQ(sent.appId, kLecternAppId);
        EXPECT_EQ(sent.route, RecordingHost::expectedSendRoute());
        // Compared as hex because the envelope starts with binary fields that would print badly as
        // text.
        EXPECT_EQ(RecordingHost::hex(sent.bytes),
                  RecordingHost::hex(RecordingHost::outgoingEnvelope(c.json)));
        EXPECT_EQ(log.lines(), expectedLines(c, false));
        break;
    }
    case Host::Refuses:
        // The host was asked once and said no: same bytes, nothing taken.
        ASSERT_EQ(live.host.sends().size(), 1u);
        // The recording keeps refused sends along with the host's answer, whereas acceptedBytes()
        // leaves them out. Both are checked, to tell a refusal from a send that was never tried.
        EXPECT_EQ(live.host.sends().front().result, 5);
        EXPECT_EQ(RecordingHost::hex(live.host.sends().front().bytes),
                  RecordingHost::hex(RecordingHost::outgoingEnvelope(c.json)));
        EXPECT_TRUE(live.host.acceptedBytes().empty());
        EXPECT_EQ(log.lines(), expectedLines(c, true));
        break;
    case Host::NoUiTransfer:
        // Exactly one more request: the plug-in asks once, gets null and gives up without trying
        // again.
        EXPECT_EQ(live.host.uiTransferRequests(), transferRequestsBefore + 1);
        EXPECT_TRUE(live.host.sends().empty());
        EXPECT_EQ(log.lines(), expectedLines(c, true));
        break;
    case Host::NoApi:
        // Compared with 0 rather than the baseline, since with no API there was no way to ask for
        // the interface even while the controller was being built.
        EXPECT_EQ(live.host.uiTransferRequests(), 0);
        EXPECT_TRUE(live.host.sends().empty());
        EXPECT_EQ(log.lines(), expectedLines(c, true));
        break;
    }
}

// Combine pairs each row with each of the four behaviours, so a new row in the table gets all four
// runs without further changes.
INSTANTIATE_TEST_SUITE_P(AllCommands, SendTest,
                         ::testing::Combine(::testing::ValuesIn(kSendCases),
                                            ::testing::Values(Host::Accepts, Host::Refuses,
                                                              Host::NoUiTransfer, Host::NoApi)),
                         [](const ::testing::TestParamInfo<SendTest::ParamType> &info) {
                             // Gives names such as Ping_NoApi. GoogleTest needs them to be unique
                             // within the suite.
                             return std::string(std::get<0>(info.param).name) + "_"
                                 + hostName(std::get<1>(info.param));
                         });

// Checks against bytes and numbers written out by hand. The table test above builds its
// expectation with outgoingEnvelope(), so a mistake shared by that helper and the plug-in would go
// unnoticed there but not here.
TEST(SendCommandTest, PingIsThirtyEightBytesWithTheRouteOfEverySend)
{
    LiveController live;
    sendPing(live.call());
    ASSERT_EQ(live.host.sends().size(), 1u);
    const RecordedSend &sent = live.host.sends().front();
    EXPECT_EQ(RecordingHost::hex(sent.bytes), RecordingHost::hex(pingEnvelope()));
    EXPECT_EQ(sent.appId, 0x200004Bu);
    EXPECT_EQ(sent.route.kind, 0u);
    EXPECT_EQ(sent.route.flags, 0u);
    // On the way out the plug-in's id is the source and the target is 0. Incoming routes are the
    // other way round: there the id must be in targetAppId.
    EXPECT_EQ(sent.route.sourceAppId, 0x200004Bu);
    EXPECT_EQ(sent.route.targetAppId, 0u);
    EXPECT_EQ(sent.route.param1, 0u);
    EXPECT_EQ(sent.route.param2, 0u);
    EXPECT_EQ(sent.route.tag, "");
    EXPECT_EQ(sent.route.channel, u"def");
}

// Only a send result of 0 counts as success; a negative and a positive one are both failures, so a
// test for "less than zero" would not do.
TEST(SendCommandTest, ReportsWhetherTheHostTookTheText)
{
    LiveController live;
    EXPECT_TRUE(live.call().sendCommand("{}"));
    live.host.setSendResult(-1);
    EXPECT_FALSE(live.call().sendCommand("{}"));
    live.host.setSendResult(1);
    EXPECT_FALSE(live.call().sendCommand("{}"));
    live.host.setSendResult(0);
    live.host.setUiTransferNull(true);
    EXPECT_FALSE(live.call().sendCommand("{}"));
    // The sending interface is asked for anew each time, so it is used again as soon as the
    // host has one.
    live.host.setUiTransferNull(false);
    EXPECT_TRUE(live.call().sendCommand("{}"));
    // Of the five calls only the first and the last were taken. The refused ones were sent but do
    // not count here.
    EXPECT_EQ(live.host.acceptedBytes().size(), 2u);
    // One request for each of the five calls, including the one that was answered with null. A
    // cached interface would give a smaller number.
    EXPECT_EQ(live.host.uiTransferRequests(), 5);

    LiveController noApi(LiveController::Api::Null);
    EXPECT_FALSE(noApi.call().sendCommand("{}"));
}

// Without a controller there is no host to reach, so sends must fail just as they do with a
// missing interface.
TEST(SendCommandTest, WithoutAControllerEverySendFails)
{
    LcUiCall call;
    CapturedLog log;
    EXPECT_FALSE(call.sendCommand("{}"));
    call.sendZoom(true);
    call.sendCreateWindow();
    // Three sends failed but only one line is expected: sendCommand() leaves reporting to its
    // caller, and sendCreateWindow() reports nothing.
    EXPECT_EQ(log.lines(), QStringList {QStringLiteral("ERR: LcUiCall::sendZoom: m_uiTransfer is null.")});
}

// The length field has 16 bits, so 65535 is the longest text it can describe. With 65536 bytes the
// envelope goes out with length 0 and no text, 10 bytes in all, and the call still returns true.
// Callers cannot tell from the result that a text was too long.
TEST(SendCommandTest, TextsBeyondTheByteCountGoOutEmpty)
{
    struct Case
    {
        const char *name;
        size_t textBytes;
        std::string countBytes;
        bool textSent;
    };
    const Case cases[] = {
        {"empty", 0, RecordingHost::le16(0), true},
        {"largest byte count", 65535, RecordingHost::le16(0xFFFF), true},
        {"one past the largest", 65536, RecordingHost::le16(0), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LiveController live;
        const std::string text(c.textBytes, 'x');
        EXPECT_TRUE(live.call().sendCommand(text));
        ASSERT_EQ(live.host.sends().size(), 1u);
        // Built from its parts instead of with outgoingEnvelope(), so the length bytes and the
        // text can be set independently for the oversized case.
        const std::string expected = RecordingHost::le32(0) + RecordingHost::le32(0x200004B) + c.countBytes
            + (c.textSent ? text : std::string());
        EXPECT_EQ(live.host.sends().front().bytes, expected);
    }
}

// Starting the timer is left to startPing(), so a newly built object must not be ticking.
TEST(PingTest, TimerIsConfiguredButStopped)
{
    LcUiCall call;
    EXPECT_EQ(call.metaObject()->className(), std::string("LcUiCall"));
    EXPECT_EQ(call.parent(), nullptr);
    QTimer *timer = call.pingTimer();
    ASSERT_NE(timer, nullptr);
    // As a child of the call object, the timer is deleted along with it.
    EXPECT_EQ(timer->parent(), &call);
    EXPECT_EQ(timer->interval(), 200);
    EXPECT_FALSE(timer->isSingleShot());
    EXPECT_FALSE(timer->isActive());

    // One private slot, no signals of its own.
    const QMetaObject *meta = call.metaObject();
    QStringList methods;
    // Starting at methodOffset() skips what is inherited from QObject, which leaves only the
    // methods declared by the class itself.
    for (int i = meta->methodOffset(); i < meta->methodCount(); ++i)
        methods << QString::fromLatin1(meta->method(i).methodSignature());
    EXPECT_EQ(methods, QStringList {QStringLiteral("_sendPing()")});
    // Reading the first own method relies on the list comparison above having found exactly one.
    EXPECT_EQ(meta->method(meta->methodOffset()).access(), QMetaMethod::Private);
}

// The ping runs until "session.classInfo" arrives, whether the host answers later or at once,
// from inside the send of a ping; each tick sends a ping or, without a sending interface, logs
// its line.
struct PingStopCase
{
    const char *name;
    // Delivered in this order. Whether they stop the timer is stated separately in `stops`.
    std::vector<const char *> commands;
    // Delivered by the host from inside the first ping's send; otherwise after three ticks.
    bool answeredInsideSend = false;
    // Not to be combined with answeredInsideSend: without a sending interface no ping goes out, so
    // the host would never get the chance to answer.
    bool transferNull = false;
    bool stops = true;
};

void PrintTo(const PingStopCase &c, std::ostream *os)
{
    *os << c.name;
}

const char kClassInfo[] = R"({"cmd":"session.classInfo","data":{}})";

// The commands that leave the timer running include "Session.classInfo", which differs from the
// real name only in its capital letter, so names have to be matched with case.
const PingStopCase kPingStopCases[] = {
    {"classInfoStopsIt", {kClassInfo}},
    {"classInfoAnsweredInsideThePingSendStopsItAtOnce", {kClassInfo}, true},
    {"failingTicksLogTheirLineUntilClassInfo", {kClassInfo}, false, true},
    {"otherCommandsLeaveItRunning",
     {R"({"cmd":"Session.classInfo","data":{}})", R"({"cmd":"video.setDeposit","data":{}})"},
     false,
     false,
     false},
    {"otherCommandsAnsweredInsideThePingSendLeaveItRunning",
     {R"({"cmd":"Session.classInfo","data":{}})", R"({"cmd":"video.setDeposit","data":{}})"},
     true,
     false,
     false},
};

class PingStopTest : public ::testing::TestWithParam<PingStopCase>
{
};

// Starts the ping, lets it tick, delivers the commands from inside a send or between two ticks,
// and then checks the timer, the sends and the log against the number of ticks that really
// happened.
TEST_P(PingStopTest, RunsUntilClassInfo)
{
    const PingStopCase &c = GetParam();
    LiveController live;
    live.host.setUiTransferNull(c.transferNull);
    // The answer has to be queued before the timer starts, or the first ping could go out without
    // it.
    if (c.answeredInsideSend) {
        for (const char *command : c.commands)
            live.host.answerDuringSend(R"({"cmd":"app.ping","data":{}})",
                                       RecordingHost::commandEnvelope(command));
    }
    CapturedLog log;
    QTimer *timer = live.call().pingTimer();
    QSignalSpy ticks(timer, &QTimer::timeout);

    live.call().startPing();
    EXPECT_TRUE(timer->isActive());
    // Timers fire only while the event loop runs, which this macro keeps going until the condition
    // holds. Three ticks take about 600 ms at the 200 ms interval, far below the limit of five
    // seconds.
    QTRY_VERIFY_WITH_TIMEOUT(ticks.count() >= (c.answeredInsideSend ? 1 : 3), 5000);
    if (!c.answeredInsideSend) {
        for (const char *command : c.commands)
            ASSERT_TRUE(live.host.deliver(RecordingHost::commandEnvelope(command)));
    }

    // From here on the event loop is not run again, so no further tick can arrive and the counts
    // below stay consistent with each other.
    EXPECT_EQ(timer->isActive(), !c.stops);
    // Stopped inside the first tick: there is no second one.
    if (c.answeredInsideSend && c.stops) {
        EXPECT_EQ(ticks.count(), 1);
    }
    // On a slow machine there may be more ticks than were waited for, so later checks use the real
    // number instead of 1 or 3.
    const auto tickCount = size_t(ticks.count());
    // One send for each tick, or none at all when the interface is missing.
    EXPECT_EQ(live.host.sends().size(), c.transferNull ? 0 : tickCount);
    for (const std::string &bytes : live.host.acceptedBytes())
        EXPECT_EQ(RecordingHost::hex(bytes), RecordingHost::hex(pingEnvelope()));
    QStringList expectedLines;
    if (c.transferNull) {
        // One error line per tick, so three failing ticks followed by the class info give three
        // ERR lines and then the INFO line. The timer is not stopped by failures.
        for (size_t i = 0; i < tickCount; ++i)
            expectedLines << QStringLiteral("ERR: LcUiCall::_sendPing: m_uiTransfer is null.");
    }
    if (c.stops)
        expectedLines << QStringLiteral("INFO: LcUiCall::onCommand stop ping");
    EXPECT_EQ(log.lines(), expectedLines);

    // A later start runs it again.
    live.call().startPing();
    // Stopping is not final: neither the earlier class info nor a still running timer keeps
    // startPing() from leaving the timer active.
    EXPECT_TRUE(timer->isActive());
}

INSTANTIATE_TEST_SUITE_P(Cases, PingStopTest, ::testing::ValuesIn(kPingStopCases),
                         [](const ::testing::TestParamInfo<PingStopCase> &info) { return info.param.name; });

// A host that answers at once delivers its answer from inside the plug-in's send, before the
// send returns. The plug-in must end as it would with the same answer arriving afterwards: the
// same data model and the same sends, in the same order.
struct AnsweredAtOnceCase
{
    const char *name;
    // Commands delivered first, to set the room up; not answered.
    std::vector<const char *> before;
    // Makes the plug-in send `asked`.
    std::function<void(LiveController &)> act;
    // The text whose send sets off the answer in the run that answers at once. The run with a
    // later answer does not use it.
    const char *asked;
    // Delivered in this order in both runs, so that timing is the only difference between them.
    std::vector<const char *> answer;
    // Every text sent, in order.
    std::vector<const char *> sent;
};

void PrintTo(const AnsweredAtOnceCase &c, std::ostream *os)
{
    *os << c.name;
}

const char kPing[] = R"({"cmd":"app.ping","data":{}})";
const char kCreateWindow[] = R"({"cmd":"app.createWindow","data":{}})";
const char kViewShown[] = R"({"cmd":"channel.videoViewChanged","data":{"visible":1}})";
const char kViewHidden[] = R"({"cmd":"channel.videoViewChanged","data":{"visible":0}})";

// Stops at the first command that cannot be delivered. The assertion leaves only this helper, so
// the test is marked as failed but the caller goes on.
void deliverAll(LiveController &live, const std::vector<const char *> &commands)
{
    for (const char *command : commands)
        ASSERT_TRUE(live.host.deliver(RecordingHost::commandEnvelope(command)));
}

// `sent` covers the whole run, including what `before` causes. In the second case showing the view
// requests a window, the ping follows, and the new teacher causes a second request: window, ping,
// window. In the fourth case the teacher arrives while the first window request is still being
// sent and causes one more. The answer is not repeated for that second request, or the list would
// not end there.
const AnsweredAtOnceCase kAnsweredAtOnceCases[] = {
    {"pingAnsweredByShowingTheView",
     {},
     [](LiveController &live) { sendPing(live.call()); },
     kPing,
     {kViewShown},
     {kPing, kCreateWindow}},
    {"pingAnsweredByClassInfoAndANewTeacherWhileTheViewIsShown",
     {kViewShown},
     [](LiveController &live) { sendPing(live.call()); },
     kPing,
     {kClassInfo, R"({"cmd":"App.teacherInfo","data":{"teacherUid":5}})"},
     {kCreateWindow, kPing, kCreateWindow}},
    {"windowRequestAnsweredByHidingTheView",
     {},
     [](LiveController &live) { deliverAll(live, {kViewShown}); },
     kCreateWindow,
     {kViewHidden},
     {kCreateWindow}},
    {"windowRequestAnsweredByANewTeacher",
     {},
     [](LiveController &live) { deliverAll(live, {kViewShown}); },
     kCreateWindow,
     {R"({"cmd":"App.teacherInfo","data":{"teacherUid":5}})"},
     {kCreateWindow, kCreateWindow}},
    {"subscribeStateAnsweredByTheState",
     {},
     [](LiveController &live) { live.call().reqSubscribeState(); },
     R"({"cmd":"game.subscribeState","data":{}})",
     {R"({"cmd":"Game.SubscribeState","data":{"state":1,"count":2}})",
      R"({"cmd":"video.Voice","data":{"offOn":true}})"},
     {R"({"cmd":"game.subscribeState","data":{}})"}},
};

class AnsweredAtOnceTest : public ::testing::TestWithParam<AnsweredAtOnceCase>
{
protected:
    // Holds copies of everything worth comparing, because the controller of each run is gone once
    // run() returns.
    struct Outcome
    {
        DataSnapshot data;
        std::vector<std::string> sent;
        QStringList lines;
    };

    // Plays one case on a new controller, with the answer either queued to arrive inside the send
    // or delivered once the action has returned. Keeping both variants in one function ensures
    // that setup, action and recording are the same.
    static Outcome run(const AnsweredAtOnceCase &c, bool atOnce)
    {
        LiveController live;
        // Must come before the answer is queued. If the setup itself sent the text in `asked`, it
        // would otherwise set off the answer too early.
        deliverAll(live, c.before);
        if (atOnce) {
            for (const char *command : c.answer)
                live.host.answerDuringSend(c.asked, RecordingHost::commandEnvelope(command));
        }
        // Opened after the setup, so the compared lines are only those of the action and its
        // answer. The sends have no such cut and include those of the setup.
        CapturedLog log;
        c.act(live);
        if (!atOnce)
            deliverAll(live, c.answer);
        return {DataSnapshot::of(live.data()), live.host.acceptedBytes(), log.lines()};
    }
};

// Comparing the two runs alone would pass if both were wrong in the same way, so the sends of each
// are also checked against the table. Data model and log lines have no expected values of their
// own and are only required to be equal.
TEST_P(AnsweredAtOnceTest, EndsAsWithALaterAnswer)
{
    const AnsweredAtOnceCase &c = GetParam();
    const Outcome late = run(c, false);
    const Outcome atOnce = run(c, true);

    std::vector<std::string> expectedSent;
    // The table holds bare JSON, while the host records whole envelopes, so each text is wrapped
    // before the comparison.
    for (const char *text : c.sent)
        expectedSent.push_back(RecordingHost::outgoingEnvelope(text));
    EXPECT_EQ(late.sent, expectedSent);
    EXPECT_EQ(atOnce.sent, expectedSent);
    EXPECT_EQ(atOnce.data, late.data);
    EXPECT_EQ(atOnce.lines, late.lines);
}

INSTANTIATE_TEST_SUITE_P(Cases, AnsweredAtOnceTest, ::testing::ValuesIn(kAnsweredAtOnceCases),
                         [](const ::testing::TestParamInfo<AnsweredAtOnceCase> &info) {
                             return info.param.name;
                         });

} // namespace
