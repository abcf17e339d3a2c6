// The controller's lifetime where it can half-fail: a construction that runs out of memory
// part-way, and the controller destroyed while its own code is still on the stack (the
// connection callback inside a host message, a host that frees the plug-in from inside a
// send). Run under ASan, a member touched after its deletion fails the test.
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "capturedlog.h"
#include "enginebackend.h"
#include "hostchannel/lcdata.h"
#include "hostchannel/lcnetcallback.h"
#include "lclectern.h"
#include "lcplugin.h"
#include "lcuitranscall.h"
#include "recordinghost.h"
#include "scriptedengine.h"

namespace {

using RH = RecordingHost;

// A host that runs a reaction from inside send (the way a host that answers at once does), and
// can deliver to the plug-in's receiver from there.
class AnsweringHost final
    : public IIPCApi
    , public UiTransfer
    , public ReceiverRegistry
{
public:
    UiTransfer *uiTransfer() override { return this; }
    ReceiverRegistry *receivers() override { return this; }
    int32_t send(uint32_t, const IpcRoute *, const uint8_t *bytes, uint32_t length) override
    {
        sent.emplace_back(reinterpret_cast<const char *>(bytes) + 10, length - 10);
        if (onSend) {
            // Once: the reaction may itself make the plug-in send.
            auto reaction = std::move(onSend);
            onSend = nullptr;
            reaction(sent.back());
        }
        return 0;
    }
    void addReceiver(IpcReceiver *r, void *) override { receiver = r; }
    void removeReceiver(IpcReceiver *r) override
    {
        removed.push_back(r);
        if (receiver == r)
            receiver = nullptr;
    }

    void deliver(const std::string &message)
    {
        const IpcRoute route = RH::pluginRoute();
        receiver->onMessage(&route, reinterpret_cast<const uint8_t *>(message.data()),
                            static_cast<uint32_t>(message.size()));
    }

    std::function<void(const std::string &)> onSend;
    std::vector<std::string> sent;
    IpcReceiver *receiver = nullptr;
    std::vector<IpcReceiver *> removed;
};

class LifetimeTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        delete Lectern::instance();
        // A controller left waiting for the event loop goes now.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    std::shared_ptr<camlet::ScriptedEngine> m_engine = std::make_shared<camlet::ScriptedEngine>();
    camlet::ScopedBackendFactory m_useScript {m_engine->factory()};
    CapturedLog m_log;
};

TEST_F(LifetimeTest, ConstructionThatRunsOutOfMemoryLeavesNothingBehind)
{
    RecordingHost host;
    // The engine is built after the receiver, the connection callback and the data model.
    camlet::ScopedBackendFactory failing(
        [](IIPCApi *, int) -> std::unique_ptr<camlet::EngineBackend> { throw std::bad_alloc(); });

    EXPECT_THROW(Lectern controller(&host), std::bad_alloc);
    ASSERT_EQ(host.registrations().size(), 1u);
    EXPECT_EQ(host.unregistrations(), std::vector<IpcReceiver *> {host.registrations()[0].receiver});
    EXPECT_EQ(host.receiver(), nullptr);
    EXPECT_EQ(Lectern::instance(), nullptr);
    EXPECT_EQ(m_log.lines(),
              QStringList({"INFO: Lectern::Lectern in", "INFO: LcNetCallback::LcNetCallback"}));

    // Nothing dangles: the next construction succeeds and is the instance.
    camlet::ScopedBackendFactory working(m_engine->factory());
    Lectern controller(&host);
    EXPECT_EQ(Lectern::instance(), &controller);
    EXPECT_EQ(host.receiver(), host.registrations().back().receiver);
}

TEST_F(LifetimeTest, ConnectionClosedInsideAHostMessageEndsThePluginWhenTheMessageIsDone)
{
    struct Case
    {
        const char *name;
        std::function<void(LcNetCallback &)> end;
        QStringList callbackLines;
    };
    const Case cases[] = {
        {"closed", [](LcNetCallback &cb) { cb.OnClosed(0); }, {"INFO: LcNetCallback::OnClosed result = 0"}},
        {"failed to connect",
         [](LcNetCallback &cb) { cb.OnConnected(7); },
         {"INFO: LcNetCallback::OnConnected result = 7", "ERR: LcNetCallback::OnConnected Error!"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RecordingHost host;
        auto *controller = new Lectern(&host);
        IpcReceiver *receiver = host.receiver();
        LcData *data = controller->data();
        bool sawControllerGone = false;
        // The first slot ends the plug-in; the second, still inside the same emission and
        // the same host message, finds the objects it reaches alive.
        QObject::connect(data, &LcData::sigGameType, data, [&](int) {
            c.end(*Lectern::instance()->netCallback());
            sawControllerGone = Lectern::instance() == nullptr;
        });
        int gameTypeSeen = 0;
        QObject::connect(data, &LcData::sigGameType, data,
                         [&, data](int) { gameTypeSeen = data->m_gameType; });
        m_log.clear();

        ASSERT_TRUE(host.deliver(RH::commandEnvelope(R"({"cmd":"App.GameType","data":{"type":2}})")));

        EXPECT_TRUE(sawControllerGone);
        EXPECT_EQ(gameTypeSeen, 2);
        EXPECT_EQ(Lectern::instance(), nullptr);
        EXPECT_EQ(host.unregistrations(), std::vector<IpcReceiver *> {receiver});
        EXPECT_FALSE(m_engine->isAttached());
        EXPECT_EQ(
            m_log.lines(),
            c.callbackLines
                + QStringList({"INFO: Lectern::destroy destroy myself.", "INFO: Lectern::~Lectern in",
                               "INFO: LcSubWinCallback::~LcSubWinCallback", "INFO: Lectern::~Lectern out"}));
    }
}

TEST_F(LifetimeTest, HostThatFreesThePluginFromInsideASendDuringAMessage)
{
    AnsweringHost host;
    const auto handle = reinterpret_cast<uintptr_t>(new Lectern(&host));
    IpcReceiver *receiver = host.receiver;
    // The host answers "app.createWindow" by freeing the plug-in, and then, still inside the
    // send, delivers another message and frees it a second time.
    host.onSend = [&](const std::string &) {
        LcPlugin::free(handle);
        EXPECT_EQ(Lectern::instance(), nullptr);
        host.deliver(RH::commandEnvelope(R"({"cmd":"channel.videoViewChanged","data":{"visible":1}})"));
        LcPlugin::free(handle);
        EXPECT_TRUE(host.removed.empty());
    };

    host.deliver(RH::commandEnvelope(R"({"cmd":"channel.videoViewChanged","data":{"visible":1}})"));

    EXPECT_EQ(host.sent, std::vector<std::string>({R"({"cmd":"app.createWindow","data":{}})"}));
    EXPECT_EQ(host.removed, std::vector<IpcReceiver *> {receiver});
    EXPECT_EQ(Lectern::instance(), nullptr);
    EXPECT_EQ(m_log.lines().count("INFO: Lectern::~Lectern out"), 1);

    // A later controller finds none in the way.
    auto *next = new Lectern(&host);
    EXPECT_EQ(Lectern::instance(), next);
    LcPlugin::free(reinterpret_cast<uintptr_t>(next));
    EXPECT_EQ(Lectern::instance(), nullptr);
}

// The host answers a send by delivering a message, and the plug-in ends inside that message
// (its connection closes). The code that made the send is still on the stack below the
// message: the controller stays until that code is done, whether the send came from a host
// message (which then ends it) or from a timer (the event loop then).
TEST_F(LifetimeTest, PluginEndedInsideAMessageTheHostDeliversFromInsideASend)
{
    const struct
    {
        const char *name;
        bool fromTimer;
    } cases[] = {{"send inside a host message", false}, {"send from a timer", true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        AnsweringHost host;
        auto *controller = new Lectern(&host);
        IpcReceiver *receiver = host.receiver;
        QObject::connect(controller->data(), &LcData::sigGameType, controller->data(),
                         [] { Lectern::instance()->netCallback()->OnClosed(0); });
        host.onSend = [&](const std::string &) {
            host.deliver(RH::commandEnvelope(R"({"cmd":"App.GameType","data":{"type":2}})"));
            EXPECT_EQ(Lectern::instance(), nullptr);
            EXPECT_TRUE(host.removed.empty());
        };
        if (c.fromTimer) {
            controller->enter(5);
            QTRY_COMPARE(host.removed, std::vector<IpcReceiver *> {receiver});
        } else {
            host.deliver(RH::commandEnvelope(R"({"cmd":"channel.videoViewChanged","data":{"visible":1}})"));
            EXPECT_EQ(host.removed, std::vector<IpcReceiver *> {receiver});
        }
        EXPECT_EQ(Lectern::instance(), nullptr);
        EXPECT_EQ(m_log.lines().count("INFO: Lectern::~Lectern out"), 1);
        EXPECT_EQ(host.sent.size(), 1u);
        m_log.clear();
    }
}

TEST_F(LifetimeTest, HostThatFreesThePluginFromInsideATimerSendEndsItInTheEventLoop)
{
    AnsweringHost host;
    auto *controller = new Lectern(&host);
    IpcReceiver *receiver = host.receiver;
    host.onSend = [&](const std::string &text) {
        EXPECT_EQ(text, R"({"cmd":"app.ping","data":{}})");
        Lectern::destroy(Lectern::instance());
        // The ping's slot is still running: the controller waits.
        EXPECT_TRUE(host.removed.empty());
    };
    controller->enter(5);

    QTRY_COMPARE(host.removed, std::vector<IpcReceiver *> {receiver});
    EXPECT_EQ(Lectern::instance(), nullptr);
    EXPECT_EQ(host.sent.size(), 1u);
}

} // namespace
