// Incoming envelopes: the route test of the receiver, registration with the host, and how
// each kind of message, well-formed or not, is taken apart. The recording host delivers from
// a heap copy of exactly the message's size, so a read outside it fails under ASan.
#include "capturedlog.h"
#include "format/pakt.h"
#include "hostchannel/lcreceiver.h"
#include "livecontroller.h"

#include <QTimer>

#include <gtest/gtest.h>

namespace {

using RH = RecordingHost;

// A command with a visible effect, to tell an accepted message from a dropped one.
const char kSetDeposit[] = R"({"cmd":"video.setDeposit","data":{"deposit":300}})";

// Records each window message as the bytes left after the envelope type.
class RecordingWindowHandler : public LcWindowMessageHandler
{
public:
    // Copies the unread bytes into a string of its own, so a test can still compare them after
    // deliver() has returned.
    void receiveWindowMessage(pakt::Unpacker &message) override
    {
        // The explicit length matters: window messages contain zero bytes, and a string built from
        // the bare pointer would end at the first one.
        messages.emplace_back(reinterpret_cast<const char *>(message.cursor()), message.remaining());
    }
    std::vector<std::string> messages;
};

// The backend factory is installed before the Lectern is built and is still in scope when it is
// destroyed. The host outlives the Lectern as well, so it can be asked afterwards what was
// unregistered.
TEST(ReceiverTest, RegistersWithTheControllerAsOwnerAndUnregistersOnDestruction)
{
    RecordingHost host;
    auto engine = std::make_shared<camlet::ScriptedEngine>();
    camlet::ScopedBackendFactory factory(engine->factory());
    auto lectern = std::make_unique<Lectern>(&host);
    ASSERT_EQ(host.registrations().size(), 1u);
    // Kept as a plain pointer value: after the reset below it is only compared, never followed,
    // because the receiver may be gone by then.
    IpcReceiver *receiver = host.registrations().front().receiver;
    EXPECT_NE(receiver, nullptr);
    EXPECT_EQ(host.registrations().front().owner, static_cast<void *>(lectern.get()));
    EXPECT_TRUE(host.unregistrations().empty());

    lectern.reset();
    // Comparing the whole list, rather than searching it, also fails if the same receiver is
    // unregistered twice.
    EXPECT_EQ(host.unregistrations(), std::vector<IpcReceiver *> {receiver});
    EXPECT_EQ(host.receiver(), nullptr);
}

// A receiver built without a controller still registers, with a null owner, and must cope with
// whatever the host then delivers.
TEST(ReceiverTest, WithoutAControllerMessagesAreDropped)
{
    RecordingHost host;
    {
        LcReceiver receiver(&host);
        ASSERT_EQ(host.registrations().size(), 1u);
        EXPECT_EQ(host.registrations().front().receiver, &receiver);
        EXPECT_EQ(host.registrations().front().owner, nullptr);
        // True means only that the host had a receiver to deliver to. It does not say that the
        // command was acted on, which is why the route test below reads m_deposit instead of
        // relying on this result.
        EXPECT_TRUE(host.deliver(RH::commandEnvelope(kSetDeposit)));
        // The two notifications do nothing at all.
        receiver.onEvent(1, 2, 3);
        receiver.onStatus(4);
    }
    // Checked after the inner scope has closed, since the receiver unregisters in its destructor.
    EXPECT_EQ(host.unregistrations().size(), 1u);

    // A null host interface registers nothing and unregisters nothing.
    LcReceiver orphan(nullptr);
    // There is nothing to expect here: the test passes if a call with null route, null bytes and
    // zero length returns without touching any of them.
    orphan.onMessage(nullptr, nullptr, 0);
}

// Every case starts from a valid route, changes it, and sends the same valid command. A deposit of
// 300 therefore means the route was accepted, and -1, the value of an untouched data model, means
// it was refused.
TEST(ReceiverTest, AcceptsOnlyRoutesOfKindZeroForThePlugin)
{
    struct Case
    {
        const char *name;
        std::function<void(IpcRoute &)> change;
        bool accepted;
    };
    // Static, so the pointer stored in the route stays valid after the lambda has returned, and
    // the lambda can use the array without capturing it.
    static const uint8_t tag[] = {'x', 'y'};
    const Case cases[] = {
        {"plug-in route", [](IpcRoute &) {}, true},
        {"first value 1", [](IpcRoute &r) { r.kind = 1; }, false},
        {"first value max", [](IpcRoute &r) { r.kind = 0xFFFFFFFF; }, false},
        {"fourth value 0", [](IpcRoute &r) { r.targetAppId = 0; }, false},
        {"fourth value another app", [](IpcRoute &r) { r.targetAppId = kLecternAppId + 1; }, false},
        {"plug-in id in the third value only",
         [](IpcRoute &r) {
             // Moves the id from the target to the source field. A receiver that checked the wrong
             // one of the two would accept this route and set the deposit.
             r.targetAppId = 0;
             r.sourceAppId = kLecternAppId;
         },
         false},
        {"other values are not looked at",
         [](IpcRoute &r) {
             // Changes every field except kind and targetAppId at once, including a null channel,
             // so acceptance shows that the decision rests on those two alone.
             r.flags = 9;
             r.sourceAppId = 3;
             r.param1 = 4;
             r.param2 = 5;
             r.tag = tag;
             r.tagLength = 2;
             r.channel = nullptr;
             r.channelLength = 0;
         },
         true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new controller for each case, or the 300 left by an accepted route would make a later
        // refused one look accepted.
        LiveController live;
        IpcRoute route = RH::pluginRoute();
        c.change(route);
        ASSERT_TRUE(live.host.deliver(RH::commandEnvelope(kSetDeposit), route));
        EXPECT_EQ(live.data().m_deposit, c.accepted ? 300 : -1);
    }
}

// Calls the receiver directly instead of through deliver(), because the arguments are ones the
// recording host would not normally pass on.
TEST(ReceiverTest, IgnoresAHostThatBreaksTheCallContract)
{
    LiveController live;
    IpcReceiver *receiver = live.host.receiver();
    ASSERT_NE(receiver, nullptr);
    // The command is valid, so in the first call the missing route is the only reason for dropping
    // it.
    const std::string message = RH::commandEnvelope(kSetDeposit);
    receiver->onMessage(nullptr, reinterpret_cast<const uint8_t *>(message.data()),
                        static_cast<uint32_t>(message.size()));
    const IpcRoute route = RH::pluginRoute();
    // The length is 12 and not 0, so a check for an empty message is not enough: the null pointer
    // itself has to be noticed before anything is read.
    receiver->onMessage(&route, nullptr, 12);
    EXPECT_EQ(live.data().m_deposit, -1);
}

struct EnvelopeCase
{
    const char *name;
    std::string message;
    // m_deposit afterwards; -1 means the message changed nothing.
    int32_t deposit;
};

// A command envelope is a four-byte type, a two-byte text length and the text, with the numbers in
// little-endian order. The command used here is 49 bytes long, so its envelope has 55. The case
// with a count beyond the message claims 50 bytes where 49 follow, and must be dropped rather than
// cut short or read past the end.
TEST(ReceiveTest, TakesEveryKindOfEnvelopeApartWithinItsBytes)
{
    const std::string text = kSetDeposit;
    const EnvelopeCase cases[] = {
        {"type 0 command", RH::commandEnvelope(text), 300},
        {"bytes after the text are ignored", RH::commandEnvelope(text) + "trailing", 300},
        {"type 0, empty text", std::string(6, '\0'), -1},
        {"empty message", "", -1},
        {"one byte", std::string(1, '\0'), -1},
        {"two bytes", std::string(2, '\0'), -1},
        // Short of a type, the bytes are read as a byte count and a text: "7" is no command.
        {"three bytes holding a count and a digit", RH::le16(1) + "7", -1},
        {"three bytes holding a count and a brace", RH::le16(1) + "{", -1},
        {"type only", RH::le32(0), -1},
        {"half a byte count", RH::le32(0) + std::string(1, '\x05'), -1},
        {"byte count beyond the message",
         RH::le32(0) + RH::le16(static_cast<uint16_t>(text.size() + 1)) + text, -1},
        {"largest byte count over a short text", RH::le32(0) + RH::le16(0xFFFF) + text, -1},
        {"text that does not parse", RH::commandEnvelope(text.substr(0, text.size() - 1)), -1},
        {"text that is not JSON", RH::commandEnvelope("deposit=300"), -1},
        {"type 2 around a command", RH::le32(2) + RH::le16(static_cast<uint16_t>(text.size())) + text, -1},
        {"highest type around a command",
         RH::le32(0xFFFFFFFF) + RH::le16(static_cast<uint16_t>(text.size())) + text, -1},
        {"type 1 around a command", RH::le32(1) + RH::le16(static_cast<uint16_t>(text.size())) + text, -1},
        {"type 1 alone", RH::le32(1), -1},
    };
    for (const EnvelopeCase &c : cases) {
        SCOPED_TRACE(c.name);
        LiveController live;
        CapturedLog log;
        ASSERT_TRUE(live.host.deliver(c.message));
        EXPECT_EQ(live.data().m_deposit, c.deposit);
        // A malformed message is dropped silently: no reply goes to the host and no line to the
        // log.
        EXPECT_TRUE(live.host.sends().empty());
        EXPECT_TRUE(log.lines().isEmpty());
    }
}

// The handler gets what follows the four type bytes, unparsed and even when it is empty. The
// record case delivers 16 bytes and expects the last 12 of them.
TEST(ReceiveTest, HandsWindowMessagesOnAfterTheType)
{
    struct Case
    {
        const char *name;
        std::string message;
        std::string handed;
    };
    const Case cases[] = {
        {"type alone", RH::le32(1), ""},
        {"record", RH::le32(1) + RH::le32(0) + RH::le32(0x80004) + RH::le16(2) + "ab",
         RH::le32(0) + RH::le32(0x80004) + RH::le16(2) + "ab"},
        {"one byte after the type", RH::le32(1) + "\x07", "\x07"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LiveController live;
        RecordingWindowHandler handler;
        live.call().setWindowMessageHandler(&handler);
        ASSERT_TRUE(live.host.deliver(c.message));
        // The handler is declared after the controller and so is destroyed first. Clearing the
        // pointer here keeps the controller from holding a dangling one while it is torn down.
        live.call().setWindowMessageHandler(nullptr);
        ASSERT_EQ(handler.messages.size(), 1u);
        // Compared as hex so that a failure shows zero and control bytes readably.
        EXPECT_EQ(RH::hex(handler.messages.front()), RH::hex(c.handed));
    }

    // Other types never reach the window handler.
    LiveController live;
    RecordingWindowHandler handler;
    live.call().setWindowMessageHandler(&handler);
    live.host.deliver(RH::commandEnvelope(kSetDeposit));
    // The body starts like the record above and only the type differs, so it is the type that
    // keeps the message from the handler. The next delivery is a single byte, too short to hold a
    // type, although its value is 1.
    live.host.deliver(RH::le32(2) + RH::le32(0) + RH::le32(0x80004));
    live.host.deliver("\x01");
    live.call().setWindowMessageHandler(nullptr);
    EXPECT_TRUE(handler.messages.empty());
}

// Uses an LcUiCall on its own and calls receive() directly, with no host or receiver in between.
// The messages cover commands that would otherwise change the data model and a window message that
// has nobody to go to.
TEST(ReceiveTest, WorksWithoutAControllerOrAWindowHandler)
{
    LcUiCall call;
    CapturedLog log;
    const std::string messages[] = {
        RH::commandEnvelope(kSetDeposit),
        RH::commandEnvelope(R"({"cmd":"channel.videoViewChanged","data":{"visible":1}})"),
        RH::commandEnvelope(R"({"cmd":"App.teacherInfo","data":{"teacherUid":5}})"),
        RH::le32(1) + RH::le32(0) + RH::le32(0x80003),
    };
    for (const std::string &m : messages)
        call.receive(reinterpret_cast<const uint8_t *>(m.data()), static_cast<uint32_t>(m.size()));
    // A null pointer with length 0 is an ordinary empty message and must be dropped like one.
    call.receive(nullptr, 0);
    EXPECT_TRUE(log.lines().isEmpty());

    // What needs no controller still happens.
    call.startPing();
    // This command has no "data" member at all, which must not keep it from stopping the ping.
    const std::string classInfo = RH::commandEnvelope(R"({"cmd":"session.classInfo"})");
    call.receive(reinterpret_cast<const uint8_t *>(classInfo.data()),
                 static_cast<uint32_t>(classInfo.size()));
    EXPECT_FALSE(call.pingTimer()->isActive());
    // The log was empty until here, so the full comparison also shows that startPing() writes
    // nothing.
    EXPECT_EQ(log.lines(), QStringList {QStringLiteral("INFO: LcUiCall::onCommand stop ping")});
}

} // namespace
