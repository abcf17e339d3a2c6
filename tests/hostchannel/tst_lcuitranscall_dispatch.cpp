// Incoming commands through the envelope: what each one does to the data model, which
// signals it emits, what it logs and what the controller then sends.
#include "capturedlog.h"
#include "datasnapshot.h"
#include "livecontroller.h"
#include "testprinters.h"

#include <QSignalSpy>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <ostream>

namespace {

// Signal emissions of LcData, in the order the spies record them per signal.
class DataSignals
{
public:
    // The spies connect here, so only signals emitted after construction are counted. Changes made
    // to the model to prepare a case have to come before it.
    explicit DataSignals(LcData &data)
        : m_voice(&data, &LcData::sigDataVoice)
        , m_classInfo(&data, &LcData::sigClassInfoArrived)
        , m_subscribe(&data, &LcData::sigSubscribeState)
        , m_gameType(&data, &LcData::sigGameType)
    { }
    // The texts are grouped by signal in the fixed order voice, class info, subscribe state, game
    // type. Emissions of one signal keep their order, but the order between different signals is
    // not visible here: a game type signal followed by a class info signal would be listed the
    // other way round.
    QStringList texts() const
    {
        QStringList texts;
        for (const QList<QVariant> &args : m_voice)
            texts << QStringLiteral("sigDataVoice(%1)").arg(args.at(0).toBool() ? "true" : "false");
        // This signal has no arguments, so the number of emissions is all there is to write down.
        for (int i = 0; i < m_classInfo.count(); ++i)
            texts << QStringLiteral("sigClassInfoArrived()");
        for (const QList<QVariant> &args : m_subscribe)
            texts
                << QStringLiteral("sigSubscribeState(%1,%2)").arg(args.at(0).toInt()).arg(args.at(1).toInt());
        for (const QList<QVariant> &args : m_gameType)
            texts << QStringLiteral("sigGameType(%1)").arg(args.at(0).toInt());
        return texts;
    }

private:
    QSignalSpy m_voice;
    QSignalSpy m_classInfo;
    // The signal carries the subscribe value first and the number second, the reverse of the order
    // in the command: {"number":3,"subscribe":1} becomes sigSubscribeState(1,3).
    QSignalSpy m_subscribe;
    QSignalSpy m_gameType;
};

// One row gives the commands to deliver and everything they may cause: the final model, the
// signals, the log lines, the debug lines and the texts sent back. Each of these is compared in
// full, so an empty list is a claim that nothing of the kind happened, not a gap. The optional
// preparation stands last and has a default, which lets rows leave it out.
struct DispatchCase
{
    const char *name;
    // Delivered in order, each in a type-0 envelope.
    std::vector<const char *> commands;
    // The data model afterwards, as a change of the initial values.
    std::function<void(DataSnapshot &)> expected;
    // Listed in the order in which DataSignals::texts() groups them, which need not be the order
    // of emission.
    QStringList signalTexts;
    // Lines of the command channel itself ("... LcUiCall::..."); the controller's own lines
    // are its business.
    QStringList lines;
    QStringList debugLines;
    // Texts the controller sent to the host in response.
    std::vector<const char *> sent;
    // Runs on the data model before the commands arrive.
    std::function<void(LcData &)> prepare = {};
};

// For rows whose model ends as it began. That includes rows where a second command undoes the
// first: "priv":true sets the flag and "priv":256 clears it again, as the low byte of 256 is zero.
const auto unchanged = [](DataSnapshot &) {
};

// Arguments are read as LcCommandView reads them: a visible of 2 is true, 4294967296 (2^32) is
// false, and a deposit of 4294967303 is 7. Rows that show the view and then hide it expect a
// single app.createWindow, because hiding asks for nothing. In the rows with control characters
// the backslash sequence takes three forms: a JSON escape in the command, the real characters in
// the stored camera name, and a visible backslash and letter in the log line.
const DispatchCase kDispatchCases[] = {
    {"GameType",
     {R"({"cmd":"App.GameType","data":{"type":2}})"},
     [](DataSnapshot &d) { d.gameType = 2; },
     {"sigGameType(2)"},
     {},
     {QStringLiteral("@@@:【LcUiCall::onCommand】 收到 c4:2")},
     {}},
    {"GameTypeInLowerCaseIsUnknown",
     {R"({"cmd":"app.gametype","data":{"type":2}})"},
     unchanged,
     {},
     {},
     {},
     {}},
    {"ClassInfoLogsEachTime",
     {R"({"cmd":"session.classInfo","data":{}})", R"({"cmd":"session.classInfo"})"},
     unchanged,
     {},
     {"INFO: LcUiCall::onCommand stop ping", "INFO: LcUiCall::onCommand stop ping"},
     {},
     {}},
    {"VideoViewVisibleAsksForAWindow",
     {R"({"cmd":"channel.videoViewChanged","data":{"visible":1}})"},
     [](DataSnapshot &d) { d.viewVisible = true; },
     {},
     {},
     {},
     {R"({"cmd":"app.createWindow","data":{}})"}},
    {"VideoViewVisibleAsTrue",
     {R"({"cmd":"channel.videoViewChanged","data":{"visible":true}})"},
     [](DataSnapshot &d) { d.viewVisible = true; },
     {},
     {},
     {},
     {R"({"cmd":"app.createWindow","data":{}})"}},
    {"VideoViewVisibleAsTwo",
     {R"({"cmd":"channel.videoViewChanged","data":{"visible":2}})"},
     [](DataSnapshot &d) { d.viewVisible = true; },
     {},
     {},
     {},
     {R"({"cmd":"app.createWindow","data":{}})"}},
    {"VideoViewVisibleAsStringOneIsHidden",
     {R"({"cmd":"channel.videoViewChanged","data":{"visible":1}})",
      R"({"cmd":"channel.videoViewChanged","data":{"visible":"1"}})"},
     unchanged,
     {},
     {},
     {},
     {R"({"cmd":"app.createWindow","data":{}})"}},
    {"VideoViewVisibleAbove32BitsKeepsTheLowBits",
     {R"({"cmd":"channel.videoViewChanged","data":{"visible":1}})",
      R"({"cmd":"channel.videoViewChanged","data":{"visible":4294967296}})"},
     unchanged,
     {},
     {},
     {},
     {R"({"cmd":"app.createWindow","data":{}})"}},
    {"RequestVideoResponse",
     {R"({"cmd":"app.requestVideo.response","data":{"maxViewerCount":30,"hasPriv":true}})"},
     [](DataSnapshot &d) { d.maxViewerCount = 30; },
     {},
     {},
     {},
     {}},
    {"ComponentInfoOnlyLogs",
     {R"({"cmd":"component.info","data":{"videoSdkPath":"/opt/sdk/视频"}})"},
     unchanged,
     {},
     {QStringLiteral("INFO: LcUiCall::onCommand: CmdComponentInfo, videoSdkPath = '/opt/sdk/视频'")},
     {},
     {}},
    // Texts of the host are logged with their control characters escaped: one line each.
    {"ComponentInfoPathWithControlCharacters",
     {"{\"cmd\":\"component.info\",\"data\":{\"videoSdkPath\":\"/opt/sdk\\r\\nINFO: forged\\u001b[0m\"}}"},
     unchanged,
     {},
     {"INFO: LcUiCall::onCommand: CmdComponentInfo, videoSdkPath = '/opt/sdk\\r\\nINFO: forged\\x1b[0m'"},
     {},
     {}},
    {"ComponentInfoWithAPathThatIsNoString",
     {R"({"cmd":"component.info","data":{"videoSdkPath":5}})"},
     unchanged,
     {},
     {"INFO: LcUiCall::onCommand: CmdComponentInfo, videoSdkPath = ''"},
     {},
     {}},
    {"CurrentUserInfo",
     {R"({"cmd":"user.SetCurrentUserInfo","data":{"uid":7,"imid":8,"role":2,"level":3,"gender":1,"maxViewerCount":50}})"},
     [](DataSnapshot &d) {
         // The command fills all six fields at once. The row after this one sends a second command
         // with nothing but a uid of 9, and the other five fall back to 0 instead of keeping their
         // old values, since absent arguments read as zero.
         d.uid = 7;
         d.imid = 8;
         d.role = 2;
         d.level = 3;
         d.gender = 1;
         d.maxViewerCount = 50;
     },
     {},
     {},
     {},
     {}},
    {"CurrentUserInfoReplacesTheWholeBlock",
     {R"({"cmd":"user.SetCurrentUserInfo","data":{"uid":7,"imid":8,"role":2,"level":3,"gender":1,"maxViewerCount":50}})",
      R"({"cmd":"user.SetCurrentUserInfo","data":{"uid":9}})"},
     [](DataSnapshot &d) { d.uid = 9; },
     {},
     {},
     {},
     {}},
    {"UserIsTeacherOnceBothIdsMatch",
     {R"({"cmd":"user.SetCurrentUserInfo","data":{"uid":7}})",
      R"({"cmd":"App.teacherInfo","data":{"teacherUid":7}})"},
     [](DataSnapshot &d) {
         // Only the teacher's id signals, as it goes from 0 to 7; storing the user's own id is
         // silent. The view is not visible in this row, so no window is asked for.
         d.uid = 7;
         d.teacherUid = 7;
     },
     {"sigClassInfoArrived()"},
     {},
     {},
     {}},
    {"Deposit",
     {R"({"cmd":"video.setDeposit","data":{"deposit":300}})"},
     [](DataSnapshot &d) { d.deposit = 300; },
     {},
     {},
     {},
     {}},
    {"DepositMissingReadsZero",
     {R"({"cmd":"video.setDeposit","data":{}})"},
     [](DataSnapshot &d) { d.deposit = 0; },
     {},
     {},
     {},
     {}},
    {"DepositWithoutData",
     {R"({"cmd":"video.setDeposit"})"},
     [](DataSnapshot &d) { d.deposit = 0; },
     {},
     {},
     {},
     {}},
    {"DepositNegative",
     {R"({"cmd":"video.setDeposit","data":{"deposit":-20}})"},
     [](DataSnapshot &d) { d.deposit = -20; },
     {},
     {},
     {},
     {}},
    {"DepositKeepsTheLow32Bits",
     {R"({"cmd":"video.setDeposit","data":{"deposit":4294967303}})"},
     [](DataSnapshot &d) { d.deposit = 7; },
     {},
     {},
     {},
     {}},
    {"DepositFromABoolean",
     {R"({"cmd":"video.setDeposit","data":{"deposit":true}})"},
     [](DataSnapshot &d) { d.deposit = 1; },
     {},
     {},
     {},
     {}},
    {"DepositFromAStringReadsZero",
     {R"({"cmd":"video.setDeposit","data":{"deposit":"300"}})"},
     [](DataSnapshot &d) { d.deposit = 0; },
     {},
     {},
     {},
     {}},
    {"DepositKeyIsCaseSensitive",
     {R"({"cmd":"video.setDeposit","data":{"Deposit":300}})"},
     [](DataSnapshot &d) { d.deposit = 0; },
     {},
     {},
     {},
     {}},
    {"PrivTrue",
     {R"({"cmd":"App.VideoPublishPriv.Response","data":{"priv":true}})"},
     [](DataSnapshot &d) { d.publishPriv = true; },
     {},
     {"INFO: LcUiCall::onCommand: priv = 1"},
     {},
     {}},
    {"PrivOne",
     {R"({"cmd":"App.VideoPublishPriv.Response","data":{"priv":1}})"},
     [](DataSnapshot &d) { d.publishPriv = true; },
     {},
     {"INFO: LcUiCall::onCommand: priv = 1"},
     {},
     {}},
    {"Priv256Clears",
     {R"({"cmd":"App.VideoPublishPriv.Response","data":{"priv":true}})",
      R"({"cmd":"App.VideoPublishPriv.Response","data":{"priv":256}})"},
     unchanged,
     {},
     {"INFO: LcUiCall::onCommand: priv = 1", "INFO: LcUiCall::onCommand: priv = 0"},
     {},
     {}},
    {"Priv257Sets",
     {R"({"cmd":"App.VideoPublishPriv.Response","data":{"priv":257}})"},
     [](DataSnapshot &d) { d.publishPriv = true; },
     {},
     {"INFO: LcUiCall::onCommand: priv = 1"},
     {},
     {}},
    {"PrivStringClears",
     {R"({"cmd":"App.VideoPublishPriv.Response","data":{"priv":1}})",
      R"({"cmd":"App.VideoPublishPriv.Response","data":{"priv":"1"}})"},
     unchanged,
     {},
     {"INFO: LcUiCall::onCommand: priv = 1", "INFO: LcUiCall::onCommand: priv = 0"},
     {},
     {}},
    {"CameraName",
     {R"({"cmd":"App.CurrentCameraName","data":{"camera":"USB 摄像头"}})"},
     [](DataSnapshot &d) { d.cameraName = QStringLiteral("USB 摄像头"); },
     {},
     {QStringLiteral("INFO: LcUiCall::onCommand: camera = USB 摄像头")},
     {},
     {}},
    {"CameraNameWithAForgedLineIsStoredAsItCameAndLoggedOnOneLine",
     {"{\"cmd\":\"App.CurrentCameraName\",\"data\":{\"camera\":\"USB\\r\\n[PID:1,1] ERR: x\"}}"},
     [](DataSnapshot &d) { d.cameraName = QStringLiteral("USB\r\n[PID:1,1] ERR: x"); },
     {},
     {"INFO: LcUiCall::onCommand: camera = USB\\r\\n[PID:1,1] ERR: x"},
     {},
     {}},
    {"CameraNameThatIsNoStringClearsIt",
     {R"({"cmd":"App.CurrentCameraName","data":{"camera":"Front"}})",
      R"({"cmd":"App.CurrentCameraName","data":{"camera":null}})"},
     unchanged,
     {},
     {"INFO: LcUiCall::onCommand: camera = Front", "INFO: LcUiCall::onCommand: camera = "},
     {},
     {}},
    {"Drag",
     {R"({"cmd":"App.VideoDrag","data":{"drag":true}})"},
     [](DataSnapshot &d) { d.drag = true; },
     {},
     {},
     {},
     {}},
    {"DragOff",
     {R"({"cmd":"App.VideoDrag","data":{"drag":true}})", R"({"cmd":"App.VideoDrag","data":{"drag":0}})"},
     unchanged,
     {},
     {},
     {},
     {}},
    {"UserInfoDoesNothing", {R"({"cmd":"userInfo","data":{"uid":3}})"}, unchanged, {}, {}, {}, {}},
    {"Voice",
     {R"({"cmd":"video.Voice","data":{"offOn":true}})"},
     [](DataSnapshot &d) { d.voice = true; },
     {"sigDataVoice(true)"},
     {},
     {},
     {}},
    {"VoiceOffStillSignals",
     {R"({"cmd":"video.Voice","data":{"offOn":false}})"},
     unchanged,
     {"sigDataVoice(false)"},
     {},
     {},
     {}},
    {"SwitchStatusClears",
     {R"({"cmd":"App.SwitchStatus","data":{"status":1}})"},
     unchanged,
     {},
     {},
     {},
     {},
     [](LcData &d) {
         // The flag starts out false, so it has to be set beforehand for its clearing to show. The
         // command carries a status of 1, and the flag still ends as false.
         d.m_switchStatus = true;
     }},
    {"SubscribeStateSwapsItsArguments",
     {R"({"cmd":"Game.SubscribeState","data":{"number":3,"subscribe":1}})"},
     unchanged,
     {"sigSubscribeState(1,3)"},
     {},
     {},
     {}},
    {"TeacherInfoTwiceSignalsOnce",
     {R"({"cmd":"App.teacherInfo","data":{"teacherUid":5}})",
      R"({"cmd":"App.teacherInfo","data":{"teacherUid":5}})"},
     [](DataSnapshot &d) { d.teacherUid = 5; },
     {"sigClassInfoArrived()"},
     {},
     {},
     {}},
    {"TeacherInfoWhileTheViewIsVisibleAsksForAWindow",
     {R"({"cmd":"channel.videoViewChanged","data":{"visible":1}})",
      R"({"cmd":"App.teacherInfo","data":{"teacherUid":5}})"},
     [](DataSnapshot &d) {
         // Two separate events ask for a window here: the view becoming visible, and a new teacher
         // id arriving while it is visible. That is why the same text is expected twice.
         d.viewVisible = true;
         d.teacherUid = 5;
     },
     {"sigClassInfoArrived()"},
     {},
     {},
     {R"({"cmd":"app.createWindow","data":{}})", R"({"cmd":"app.createWindow","data":{}})"}},
    {"CmdThatIsNoString", {R"({"cmd":7,"data":{}})"}, unchanged, {}, {}, {}, {}},
    {"NoCmd", {R"({"data":{"deposit":300}})"}, unchanged, {}, {}, {}, {}},
    {"CmdKeyIsCaseSensitive",
     {R"({"Cmd":"video.setDeposit","data":{"deposit":300}})"},
     unchanged,
     {},
     {},
     {},
     {}},
    {"ArrayDocument", {R"([1,2])"}, unchanged, {}, {}, {}, {}},
    {"ArrayHoldingACommand",
     {R"([{"cmd":"video.setDeposit","data":{"deposit":300}}])"},
     unchanged,
     {},
     {},
     {},
     {}},
    {"UnknownCommand", {R"({"cmd":"video.setDepositX","data":{"deposit":300}})"}, unchanged, {}, {}, {}, {}},
    {"FirstCmdWins",
     {R"({"cmd":"video.setDeposit","cmd":"App.VideoDrag","data":{"deposit":5,"drag":true}})"},
     [](DataSnapshot &d) { d.deposit = 5; },
     {},
     {},
     {},
     {}},
    {"FirstCmdWinsEvenWhenItIsNoString",
     {R"({"cmd":1,"cmd":"video.setDeposit","data":{"deposit":5}})"},
     unchanged,
     {},
     {},
     {},
     {}},
    {"FirstDataWins",
     {R"({"cmd":"video.setDeposit","data":{"deposit":5},"data":{"deposit":6}})"},
     [](DataSnapshot &d) { d.deposit = 5; },
     {},
     {},
     {},
     {}},
    {"FirstDataThatIsNoObjectMeansNoArguments",
     {R"({"cmd":"video.setDeposit","data":[1],"data":{"deposit":6}})"},
     [](DataSnapshot &d) { d.deposit = 0; },
     {},
     {},
     {},
     {}},
    {"FirstArgumentWins",
     {R"({"cmd":"video.setDeposit","data":{"deposit":5,"deposit":6}})"},
     [](DataSnapshot &d) { d.deposit = 5; },
     {},
     {},
     {},
     {}},
    {"OtherMembersAreIgnored",
     {R"({"x":[true],"cmd":"video.setDeposit","y":null,"data":{"deposit":5}})"},
     [](DataSnapshot &d) { d.deposit = 5; },
     {},
     {},
     {},
     {}},
};

// GoogleTest finds this function by the type of its argument, so it has to stay in the namespace
// of DispatchCase. Without it a failing row would be printed as raw bytes instead of by its name.
void PrintTo(const DispatchCase &c, std::ostream *os)
{
    *os << c.name;
}

// The fixture holds no state. Each row builds its own controller in the test body, so nothing
// carries over from one row to the next.
class DispatchTest : public ::testing::TestWithParam<DispatchCase>
{
};

// Keeps the lines, in their order, that name the command channel right after a space, such as
// "INFO: LcUiCall::onCommand stop ping". The space in the pattern keeps out classes whose names
// merely end in the same letters.
QStringList channelLines(const QStringList &lines)
{
    QStringList own;
    for (const QString &line : lines) {
        if (line.contains(QLatin1String(" LcUiCall::")))
            own << line;
    }
    return own;
}

// Debug lines put the class name directly behind an opening bracket instead of a space, so
// channelLines() would not find them. The bracket lies outside Latin-1, which is why the pattern
// is a QStringLiteral and not a QLatin1String.
QStringList channelDebugLines(const QStringList &lines)
{
    QStringList own;
    for (const QString &line : lines) {
        if (line.contains(QStringLiteral("【LcUiCall::")))
            own << line;
    }
    return own;
}

// Runs one row in a fixed order: build the controller, prepare the model, start the spies and the
// log, deliver the commands, then compare every effect. The comparisons do not stop at a failure,
// so one run shows all the ways in which a row differs.
TEST_P(DispatchTest, HasItsEffect)
{
    const DispatchCase &c = GetParam();
    LiveController live;
    // Rows without a preparation hold an empty std::function, and calling an empty one throws.
    if (c.prepare)
        c.prepare(live.data());
    // Both recorders start after the preparation and before the first command. Started earlier,
    // they could pick up signals or lines that belong to the setup and not to the row.
    DataSignals signalTexts(live.data());
    CapturedLog log;

    // Acceptance says nothing about whether a command was understood. Unknown commands, objects
    // without "cmd" and arrays must be accepted as well, and the checks below then show that they
    // did nothing.
    for (const char *command : c.commands)
        ASSERT_TRUE(live.host.deliver(RecordingHost::commandEnvelope(command)));

    // The row edits a default snapshot, so a field it does not mention must still equal the
    // default. A command that changes one field too many therefore fails even though the row never
    // names that field.
    DataSnapshot expected;
    c.expected(expected);
    EXPECT_EQ(DataSnapshot::of(live.data()), expected);
    EXPECT_EQ(signalTexts.texts(), c.signalTexts);
    EXPECT_EQ(channelLines(log.lines()), c.lines);
    EXPECT_EQ(channelDebugLines(log.debugLines()), c.debugLines);
    std::vector<std::string> sent;
    // The expected texts get the outgoing envelope, so whole messages are compared byte for byte,
    // along with their number and order. The list of sends is not cleared after the controller is
    // built, so an empty expectation also covers its construction.
    for (const char *text : c.sent)
        sent.push_back(RecordingHost::outgoingEnvelope(text));
    EXPECT_EQ(live.host.acceptedBytes(), sent);
}

// The row's name becomes part of the test's name. GoogleTest requires such names to be unique and
// to consist of letters, digits and underscores, so a row name cannot contain spaces.
INSTANTIATE_TEST_SUITE_P(IncomingCommands, DispatchTest, ::testing::ValuesIn(kDispatchCases),
                         [](const ::testing::TestParamInfo<DispatchCase> &info) { return info.param.name; });

// A slot reads the data model when the signal arrives, so the value has to be stored first.
TEST(DispatchSignalTest, SlotsSeeTheValueTheSignalReports)
{
    struct Case
    {
        const char *name;
        const char *command;
        // Connects a slot that notes what the data model holds at that moment.
        std::function<void(LcData &, QStringList &)> watch;
        // Per emission: the value the signal carries, then the field (the teacher signal carries none).
        const char *seen;
    };
    // Each command sets a value that differs from the initial one, or the order could not be told.
    // If the signal came before the store, the slots would note "2/1" for the game type, "1/0" for
    // the voice and "0" for the teacher.
    const Case cases[] = {
        {"game type", R"({"cmd":"App.GameType","data":{"type":2}})",
         [](LcData &d, QStringList &seen) {
             // The model is both sender and context, so the connection ends with it. Being in one
             // thread, the slot runs during the emission and reads the field as it is at that
             // moment.
             QObject::connect(&d, &LcData::sigGameType, &d, [&d, &seen](int type) {
                 seen << QStringLiteral("%1/%2").arg(type).arg(d.m_gameType);
             });
         },
         "2/2"},
        {"voice", R"({"cmd":"video.Voice","data":{"offOn":true}})",
         [](LcData &d, QStringList &seen) {
             QObject::connect(&d, &LcData::sigDataVoice, &d, [&d, &seen](bool offOn) {
                 // Both booleans are turned into int so that they are written as digits.
                 seen << QStringLiteral("%1/%2").arg(int(offOn)).arg(int(d.m_voice));
             });
         },
         "1/1"},
        {"teacher", R"({"cmd":"App.teacherInfo","data":{"teacherUid":5}})",
         [](LcData &d, QStringList &seen) {
             QObject::connect(&d, &LcData::sigClassInfoArrived, &d,
                              [&d, &seen] { seen << QString::number(d.m_teacherUid); });
         },
         "5"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LiveController live;
        QStringList seen;
        // The slot must be connected before the command is delivered, since signals are not kept
        // for later listeners.
        c.watch(live.data(), seen);
        ASSERT_TRUE(live.host.deliver(RecordingHost::commandEnvelope(c.command)));
        // Joining all the notes also catches a repeated signal: a second teacher signal would give
        // "5 5" instead of "5".
        EXPECT_EQ(seen.join(QLatin1Char(' ')).toStdString(), c.seen);
    }
}

} // namespace
