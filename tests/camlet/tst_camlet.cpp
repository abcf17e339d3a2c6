// Camlet's operations as the backend sees them, the backend factory, and the four status
// signals on Camlet's own thread, whichever thread reports them.
#include "camlet.h"
#include "enginebackend.h"
#include "ipcapi.h"
#include "scriptedengine.h"

#include <QMetaEnum>
#include <QMetaType>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// A receiver on another thread gets the statuses through queued connections, which need the
// enum types to be known to the meta-type system.
class ThreadedReceiver : public QObject
{
    Q_OBJECT

public:
    // Called from the test's thread while the slots run on the receiver's own, so it returns a
    // copy made under the lock rather than a reference.
    std::vector<std::string> texts() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_texts;
    }

public Q_SLOTS:
    // The enum is written as its number, so the text shows the code that travelled through the
    // connection: Opened gives "camera 100".
    void onCamera(camlet::CameraStatus s) { add(QStringLiteral("camera %1").arg(int(s))); }
    void onPublish(camlet::PublishStatus s) { add(QStringLiteral("publish %1").arg(int(s))); }
    void onStream(camlet::StreamStatus s, quint32 uid)
    {
        add(QStringLiteral("stream %1 uid %2").arg(int(s)).arg(uid));
    }
    void onSubscribe(camlet::SubscribeStatus s, quint32 uid)
    {
        add(QStringLiteral("subscribe %1 uid %2").arg(int(s)).arg(uid));
    }

private:
    // Compares the running thread with the one this object was moved to. A slot run anywhere else
    // gets a suffix on its text, so the caller's plain comparison of texts also checks the thread.
    void add(const QString &text)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_texts.push_back(text.toStdString()
                          + (QThread::currentThread() == thread() ? "" : " on the wrong thread"));
    }

    // Mutable so that the const texts() can lock it.
    mutable std::mutex m_mutex;
    std::vector<std::string> m_texts;
};

namespace {

// In decimal this is 33554507, the form in which the factory test expects it back from the engine.
constexpr int kAppId = 0x200004B;

// Converted so that GoogleTest compares and prints ordinary strings when an expectation on
// recorded calls fails.
std::vector<std::string> toStd(const QStringList &texts)
{
    std::vector<std::string> out;
    for (const QString &text : texts)
        out.push_back(text.toStdString());
    return out;
}

// A host interface that is only passed around; Camlet must not call it.
class InertApi final : public IIPCApi
{
public:
    UiTransfer *uiTransfer() override { return nullptr; }
    ReceiverRegistry *receivers() override { return nullptr; }
};

// Gives each test its own engine and a Camlet already joined to it. The backend is handed in
// directly, so these tests do not depend on the process-wide factory.
class CamletTest : public ::testing::Test
{
protected:
    // Must stay declared before camlet: members are built in declaration order and the next
    // initialiser uses engine. They are destroyed in reverse, so the engine is still there while
    // Camlet goes.
    std::shared_ptr<camlet::ScriptedEngine> engine = std::make_shared<camlet::ScriptedEngine>();
    // The member shares its name with the namespace. Code such as camlet::CameraStatus still
    // compiles, because lookup of a name before :: ignores variables.
    Camlet camlet {nullptr, kAppId, engine->createBackend()};
};

TEST_F(CamletTest, EveryOperationReachesTheBackendWithItsArguments)
{
    const camlet::EngineConfig config {{0, 500}, {2, 2}, {7, 1200000}, {76, 1}};
    struct Case
    {
        const char *name;
        std::function<void(Camlet &)> call;
        // The call as the engine writes it down: operation name, then the arguments in brackets,
        // strings quoted and the configuration as key: value pairs.
        const char *recorded;
    };
    // The largest uid, 4294967295, is there because it would turn into -1 if it passed through a
    // signed 32-bit int on its way to the backend.
    const Case cases[] = {
        {"initVideo with the empty path", [](Camlet &c) { c.initVideo(QString()); }, "initVideo(\"\")"},
        {"initVideo with a path", [](Camlet &c) { c.initVideo("/opt/engine"); },
         "initVideo(\"/opt/engine\")"},
        {"isInited", [](Camlet &c) { c.isInited(); }, "isInited()"},
        {"setConfig", [&](Camlet &c) { c.setConfig(config); },
         "setConfig({0: 500, 2: 2, 7: 1200000, 76: 1})"},
        {"getCameraList",
         [](Camlet &c) {
             // getCameraList fills a list passed by reference, so it needs a named variable even
             // though the result is not looked at here.
             QStringList names;
             c.getCameraList(names);
         },
         "getCameraList()"},
        {"setCameraIndex", [](Camlet &c) { c.setCameraIndex(2); }, "setCameraIndex(2)"},
        {"isPublishing", [](Camlet &c) { c.isPublishing(); }, "isPublishing()"},
        {"startVideoPublish", [](Camlet &c) { c.startVideoPublish(); }, "startVideoPublish()"},
        {"stopVideoPublish", [](Camlet &c) { c.stopVideoPublish(); }, "stopVideoPublish()"},
        {"startSubscribeVideo", [](Camlet &c) { c.startSubscribeVideo(1234); }, "startSubscribeVideo(1234)"},
        {"startSubscribeVideo with the largest uid", [](Camlet &c) { c.startSubscribeVideo(4294967295u); },
         "startSubscribeVideo(4294967295)"},
        {"resetFrameSize", [](Camlet &c) { c.resetFrameSize(1234, 320, 240); },
         "resetFrameSize(1234, 320, 240)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // All cases share the fixture's engine. Without this the second case would find two
        // recorded calls instead of its own one.
        engine->clearCalls();
        c.call(camlet);
        // Comparing with a list of exactly one entry also proves that Camlet made no extra backend
        // call, such as asking isInited() first.
        EXPECT_EQ(toStd(engine->callTexts()), std::vector<std::string> {c.recorded});
    }
}

// The scripted engine behind a Camlet: it answers from its script and records every call with
// typed arguments. Each step acts and returns what it observed.
using ScriptStep = std::function<std::string(Camlet &, camlet::ScriptedEngine &)>;

// One scripted scenario. The steps run in order on the same Camlet and engine, so each starts from
// the state the previous one left, and observed needs one entry per step.
struct ScriptCase
{
    // Becomes part of the GoogleTest name, so it has to be unique in the table and made of letters
    // and digits, without spaces.
    const char *name;
    std::vector<ScriptStep> steps;
    std::vector<std::string> observed;

    // Lets GoogleTest print the case by name instead of dumping the bytes of the struct.
    friend void PrintTo(const ScriptCase &c, std::ostream *os) { *os << c.name; }
};

std::string yesNo(bool value)
{
    return value ? "true" : "false";
}

// Builds a step that scripts the cameras and then asks Camlet for them. With no countResult the
// count follows the list; with one, the count is that value whatever the list holds, so {"A", "B"}
// with 1 gives "1 [A|B]".
ScriptStep cameraList(QStringList cameras, std::optional<int> countResult)
{
    // Captured by value because the step runs long after this function has returned.
    return [cameras, countResult](Camlet &camlet, camlet::ScriptedEngine &engine) {
        engine.setCameras(cameras);
        // Set on each step, also when empty, since the steps share an engine: the -1 of one step
        // must not carry over into the next.
        engine.setCameraCountResult(countResult);
        // The engine fills the list: whatever the caller had in it goes.
        QStringList names {"stale entry"};
        // Kept as a statement of its own: inside the concatenation below, names could be read
        // before the call had filled it.
        const int count = camlet.getCameraList(names);
        return std::to_string(count) + " [" + names.join(QLatin1Char('|')).toStdString() + "]";
    };
}

// At namespace scope so that the captureless lambdas in the table can use it, both to send the
// configuration and to compare it afterwards.
const camlet::EngineConfig kRecordedConfig {{0, 500}, {13, 1}, {70, 3}};

const ScriptCase kScriptCases[] = {
    {"InitialisationFollowsTheScriptedResult",
     {[](Camlet &c, auto &) { return yesNo(c.isInited()); },
      [](Camlet &c, auto &e) {
          // A scripted failure has to show twice: initVideo returns false, and isInited in the
          // next step still says false.
          e.setInitResult(false);
          return yesNo(c.initVideo(QString()));
      },
      [](Camlet &c, auto &) { return yesNo(c.isInited()); },
      [](Camlet &c, auto &e) {
          e.setInitResult(true);
          return yesNo(c.initVideo(QString()));
      },
      [](Camlet &c, auto &) {
          return yesNo(c.isInited());
      }},
     {"false", "false", "false", "true", "true"}},
    {"PublishingFollowsStartAndStop",
     {[](Camlet &c, auto &) { return yesNo(c.isPublishing()); },
      [](Camlet &c, auto &) {
          // Starting and stopping change the publishing state by themselves; the script is not
          // touched until the last step.
          c.startVideoPublish();
          return yesNo(c.isPublishing());
      },
      [](Camlet &c, auto &) {
          c.stopVideoPublish();
          return yesNo(c.isPublishing());
      },
      [](Camlet &c, auto &e) {
          // Sets the state from the engine's side, with no call through Camlet, and Camlet must
          // report it. So the answer comes from the engine and not from a copy kept at start or
          // stop.
          e.setPublishing(true);
          return yesNo(c.isPublishing());
      }},
     {"false", "true", "false", "true"}},
    {"SelectedCameraIndexIsKept",
     {[](Camlet &, auto &e) { return std::to_string(e.cameraIndex()); },
      [](Camlet &c, auto &e) {
          // Two selections in a row, so that the result 2 shows the later one replacing the
          // earlier. The step before saw -1, the value while nothing is selected.
          c.setCameraIndex(0);
          c.setCameraIndex(2);
          return std::to_string(e.cameraIndex());
      }},
     {"-1", "2"}},
    {"CameraListIsReportedInIndexOrder",
     {cameraList({}, std::nullopt), cameraList({"Integrated Camera"}, std::nullopt),
      cameraList({"USB Cam", "usb cam", "禁止使用"}, std::nullopt), cameraList({}, -1),
      cameraList({"A", "B"}, 1)},
     // No camera, one, three with their names kept exactly, an engine error, and a count that
     // differs from the names.
     {"0 []", "1 [Integrated Camera]", "3 [USB Cam|usb cam|禁止使用]", "-1 []", "1 [A|B]"}},
    {"CallsAreRecordedInOrderWithTypedArguments",
     {[](Camlet &c, auto &e) {
          // The order of these four calls fixes the positions used by the later steps: 1 is
          // initVideo, 2 is setConfig and 3 is resetFrameSize.
          c.isInited();
          c.initVideo(QString());
          c.setConfig(kRecordedConfig);
          c.resetFrameSize(9, -1, 0);
          return e.callTexts().join(QLatin1Char(' ')).toStdString();
      },
      // The arguments keep their types: a QString, the configuration, unsigned and signed ints.
      [](Camlet &, auto &e) { return yesNo(e.calls().at(1).args == QVariantList {QString()}); },
      [](Camlet &, auto &e) {
          // The engine parameter is auto, so its type is dependent and the template keyword is
          // needed for value<...> to parse as a template call.
          return yesNo(e.calls().at(2).args.at(0).template value<camlet::EngineConfig>() == kRecordedConfig);
      },
      [](Camlet &, auto &e) {
          return yesNo(e.calls().at(3).args == QVariantList {9u, -1, 0});
      },
      [](Camlet &, auto &e) { return yesNo(e.config() == kRecordedConfig); },
      [](Camlet &, auto &e) {
          // isInited was called once in the first step and setCameraIndex not at all, which gives
          // "1 0". A name that was not recorded counts as 0.
          return std::to_string(e.callCount("isInited")) + " "
              + std::to_string(e.callCount("setCameraIndex"));
      }},
     {"isInited() initVideo(\"\") setConfig({0: 500, 13: 1, 70: 3}) resetFrameSize(9, -1, 0)", "true", "true",
      "true", "true", "1 0"}},
};

class ScriptedEngineTest : public ::testing::TestWithParam<ScriptCase>
{
};

TEST_P(ScriptedEngineTest, AnswersFromItsScriptAndRecordsEveryCall)
{
    // A new engine and Camlet for each case, so no script, state or recorded call passes from one
    // case to another.
    auto engine = std::make_shared<camlet::ScriptedEngine>();
    Camlet camlet(nullptr, kAppId, engine->createBackend());
    std::vector<std::string> observed;
    for (const ScriptStep &step : GetParam().steps)
        observed.push_back(step(camlet, *engine));
    // The whole list is compared at the end, so a failure shows the results of all the steps
    // together, including those after the first wrong one.
    EXPECT_EQ(observed, GetParam().observed);
}

INSTANTIATE_TEST_SUITE_P(Cases, ScriptedEngineTest, ::testing::ValuesIn(kScriptCases),
                         [](const ::testing::TestParamInfo<ScriptCase> &info) { return info.param.name; });

TEST(CamletFactoryTest, TwoArgumentConstructionUsesTheProcessWideFactory)
{
    // Declared first so that it outlives both Camlets that are given its address.
    InertApi api;
    auto engine = std::make_shared<camlet::ScriptedEngine>();
    engine->setCameras({"Front"});
    {
        // Installs the script's factory until the end of this block. Camlet is declared after it
        // and is therefore destroyed before the previous factory returns.
        camlet::ScopedBackendFactory useScript(engine->factory());
        Camlet camlet(&api, kAppId);
        EXPECT_EQ(engine->backendsCreated(), 1);
        // The factory must pass on the very pointer and application id given to the constructor;
        // the id below is kAppId in decimal.
        EXPECT_EQ(engine->api(), &api);
        EXPECT_EQ(engine->appId(), 33554507);
        EXPECT_TRUE(engine->isAttached());
        QStringList names;
        EXPECT_EQ(camlet.getCameraList(names), 1);
        EXPECT_EQ(toStd(engine->callTexts()), std::vector<std::string> {"getCameraList()"});
    }
    // Leaving the block destroyed the Camlet and its backend, and the engine, kept alive by the
    // test's own pointer, has noticed.
    EXPECT_FALSE(engine->isAttached());

    // With the factory put back, a new Camlet gets the built-in engine, which is never ready and
    // has no cameras.
    Camlet builtIn(&api, kAppId);
    // Still 1, so the second Camlet did not come from the script's factory.
    EXPECT_EQ(engine->backendsCreated(), 1);
    EXPECT_FALSE(builtIn.initVideo(QString()));
    EXPECT_FALSE(builtIn.isInited());
    QStringList names {"stale entry"};
    EXPECT_EQ(builtIn.getCameraList(names), 0);
    EXPECT_TRUE(names.isEmpty());
    EXPECT_FALSE(builtIn.isPublishing());
    // Starting has no effect on the built-in engine: isPublishing is false before and after.
    builtIn.startVideoPublish();
    EXPECT_FALSE(builtIn.isPublishing());
    // The single call is the getCameraList from the block above; nothing done through builtIn
    // reached the scripted engine.
    EXPECT_EQ(engine->callTexts().size(), 1);
}

TEST(CamletFactoryTest, NestedFactoriesRestoreTheirPredecessor)
{
    auto outer = std::make_shared<camlet::ScriptedEngine>();
    auto inner = std::make_shared<camlet::ScriptedEngine>();
    camlet::ScopedBackendFactory useOuter(outer->factory());
    {
        // Replaces the outer factory for this block only. The Camlet inside is counted by inner,
        // the one after the block by outer. If the outer factory did not come back, the counts
        // would not be 1 and 1.
        camlet::ScopedBackendFactory useInner(inner->factory());
        Camlet camlet(nullptr, kAppId);
    }
    Camlet camlet(nullptr, kAppId);
    EXPECT_EQ(inner->backendsCreated(), 1);
    EXPECT_EQ(outer->backendsCreated(), 1);
}

TEST(CamletFactoryTest, AFactoryReturningNothingLeavesTheBuiltInEngine)
{
    // The return type is spelled out as an empty unique_ptr to the backend interface. Camlet must
    // then fall back to the built-in engine, so the calls below still have something to answer
    // them.
    camlet::ScopedBackendFactory useNothing(
        [](IIPCApi *, int) { return std::unique_ptr<camlet::EngineBackend>(); });
    Camlet camlet(nullptr, kAppId);
    EXPECT_FALSE(camlet.initVideo(QString()));
    QStringList names;
    EXPECT_EQ(camlet.getCameraList(names), 0);
}

TEST(CamletLifetimeTest, RecordOutlivesCamletAndLaterEmissionsAreDropped)
{
    auto engine = std::make_shared<camlet::ScriptedEngine>();
    // On the heap so that the test decides when it dies, while the engine and the spy live on.
    auto *camlet = new Camlet(nullptr, kAppId, engine->createBackend());
    QSignalSpy spy(camlet, &Camlet::sigCameraStatus);
    camlet->stopVideoPublish();
    delete camlet;

    EXPECT_FALSE(engine->isAttached());
    EXPECT_EQ(toStd(engine->callTexts()), std::vector<std::string> {"stopVideoPublish()"});
    // Neither must touch the destroyed Camlet.
    engine->emitCameraStatus(camlet::CameraStatus::Opened);
    // Joined before the events are processed, so anything the worker might have queued for Camlet
    // would already be waiting when the next line runs.
    std::thread([&] { engine->emitPublishStatus(camlet::PublishStatus::Started); }).join();
    QCoreApplication::processEvents();
    EXPECT_EQ(spy.count(), 0);
}

// The emissions of the status signals, with the codes the plug-in tells apart and one it does
// not (carried through unchanged).
struct StatusCase
{
    const char *name;
    std::function<void(camlet::ScriptedEngine &)> emitStatus;
    // Has to match the text built by StatusRecorder and by ThreadedReceiver, as both are compared
    // with it.
    const char *signal; // the signal, as it is recorded below
};

// Records every status signal of a Camlet as text, with the thread it arrived on.
class StatusRecorder : public QObject
{
public:
    explicit StatusRecorder(Camlet *camlet)
    {
        // The recorder is the context object of the four connections, so they end with it. The
        // loops below need that, because they make one recorder per case on a Camlet that lives
        // on.
        connect(camlet, &Camlet::sigCameraStatus, this,
                [this](camlet::CameraStatus s) { add(QStringLiteral("camera %1").arg(int(s))); });
        connect(camlet, &Camlet::sigPublishStatus, this,
                [this](camlet::PublishStatus s) { add(QStringLiteral("publish %1").arg(int(s))); });
        connect(camlet, &Camlet::sigStreamStatus, this, [this](camlet::StreamStatus s, quint32 uid) {
            add(QStringLiteral("stream %1 uid %2").arg(int(s)).arg(uid));
        });
        connect(camlet, &Camlet::sigSubscribeStatus, this, [this](camlet::SubscribeStatus s, quint32 uid) {
            add(QStringLiteral("subscribe %1 uid %2").arg(int(s)).arg(uid));
        });
    }

    std::vector<std::string> texts() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_texts;
    }
    // Parallel to texts(): entry i is the thread on which text i was recorded.
    std::vector<QThread *> threads() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_threads;
    }

private:
    void add(const QString &text)
    {
        // Text and thread are added under one lock, so a reader does not find the two lists out of
        // step.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_texts.push_back(text.toStdString());
        m_threads.push_back(QThread::currentThread());
    }

    mutable std::mutex m_mutex;
    std::vector<std::string> m_texts;
    std::vector<QThread *> m_threads;
};

const std::vector<StatusCase> &statusCases()
{
    using namespace camlet;
    // Built on the first call and shared from then on. Initialisation of a local static is
    // thread-safe, which matters because one test walks this list from a worker.
    static const std::vector<StatusCase> cases = {
        {"camera opened", [](ScriptedEngine &e) { e.emitCameraStatus(CameraStatus::Opened); }, "camera 100"},
        {"camera unavailable", [](ScriptedEngine &e) { e.emitCameraStatus(CameraStatus::Unavailable); },
         "camera 102"},
        {"camera closed", [](ScriptedEngine &e) { e.emitCameraStatus(CameraStatus::Closed); }, "camera 103"},
        {"unrecognised camera code", [](ScriptedEngine &e) { e.emitCameraStatus(CameraStatus(105)); },
         "camera 105"},
        {"publish started", [](ScriptedEngine &e) { e.emitPublishStatus(PublishStatus::Started); },
         "publish 201"},
        {"publish stopping", [](ScriptedEngine &e) { e.emitPublishStatus(PublishStatus::Stopping); },
         "publish 204"},
        {"stream available", [](ScriptedEngine &e) { e.emitStreamStatus(StreamStatus::Available, 1234); },
         "stream 300 uid 1234"},
        {"stream ended, largest uid",
         [](ScriptedEngine &e) { e.emitStreamStatus(StreamStatus::Ended, 4294967295u); },
         "stream 301 uid 4294967295"},
        {"subscribe loading", [](ScriptedEngine &e) { e.emitSubscribeStatus(SubscribeStatus::Loading, 7); },
         "subscribe 402 uid 7"},
        {"subscribe playing", [](ScriptedEngine &e) { e.emitSubscribeStatus(SubscribeStatus::Playing, 7); },
         "subscribe 406 uid 7"},
    };
    return cases;
}

TEST_F(CamletTest, StatusReportedOnCamletsThreadIsEmittedAtOnce)
{
    for (const StatusCase &c : statusCases()) {
        SCOPED_TRACE(c.name);
        StatusRecorder recorder(&camlet);
        c.emitStatus(*engine);
        // No events are processed between the report and this check, so a signal that had been
        // queued would be missing here.
        EXPECT_EQ(recorder.texts(), std::vector<std::string> {c.signal});
    }
}

TEST_F(CamletTest, StatusReportedOnAWorkerIsEmittedOnCamletsThread)
{
    for (const StatusCase &c : statusCases()) {
        SCOPED_TRACE(c.name);
        StatusRecorder recorder(&camlet);
        std::thread worker([&] { c.emitStatus(*engine); });
        worker.join();
        // The worker has finished, but its report needs this thread's event loop, which qWaitFor
        // runs while it waits. The assertion ends the test if nothing arrives.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !recorder.texts().empty(); }));
        EXPECT_EQ(recorder.texts(), std::vector<std::string> {c.signal});
        EXPECT_EQ(recorder.threads(), std::vector<QThread *> {camlet.thread()});
    }
}

TEST_F(CamletTest, ReportsOfAWorkerArriveInTheirOrder)
{
    StatusRecorder recorder(&camlet);
    // One worker makes all the reports before this thread processes any events, so they wait
    // together. Their order must hold across the four signals, not just within one.
    std::thread worker([&] {
        for (const StatusCase &c : statusCases())
            c.emitStatus(*engine);
    });
    worker.join();
    std::vector<std::string> expected;
    for (const StatusCase &c : statusCases())
        expected.push_back(c.signal);
    // Waits for the full number, since stopping at the first arrival would compare an incomplete
    // list.
    ASSERT_TRUE(QTest::qWaitFor([&] { return recorder.texts().size() == expected.size(); }));
    EXPECT_EQ(recorder.texts(), expected);
}

// An engine may report from inside a call on Camlet's thread (opening the camera inside
// initVideo, say). Each report is then emitted once, in its order, before the call returns; and
// a slot that calls Camlet again meanwhile is served.
TEST_F(CamletTest, ReportsMadeInsideABackendCallArriveOnceAndInOrder)
{
    using namespace camlet;
    struct Case
    {
        const char *name;
        // Name of the backend operation during which the reports are made; it must be the one that
        // call leads to, or nothing is emitted.
        const char *operation;
        std::vector<std::function<void(ScriptedEngine &)>> reports;
        std::function<void(Camlet &)> call;
        std::vector<std::string> emitted;
    };
    const Case cases[] = {
        {"camera opened inside initVideo",
         "initVideo",
         {[](ScriptedEngine &e) {
             e.emitCameraStatus(CameraStatus::Opened);
         }},
         [](Camlet &c) { c.initVideo(QString()); },
         {"camera 100"}},
        {"publish starting and started inside startVideoPublish",
         "startVideoPublish",
         {[](ScriptedEngine &e) { e.emitPublishStatus(PublishStatus::Starting); },
          [](ScriptedEngine &e) {
              e.emitPublishStatus(PublishStatus::Started);
          }},
         [](Camlet &c) { c.startVideoPublish(); },
         {"publish 200", "publish 201"}},
        {"every family inside setCameraIndex",
         "setCameraIndex",
         {[](ScriptedEngine &e) {
             // One report that emits four statuses, where other cases register two reports of one
             // status each. Both forms must keep their order.
             e.emitCameraStatus(CameraStatus::Closed);
             e.emitPublishStatus(PublishStatus::Stopping);
             e.emitStreamStatus(StreamStatus::Ended, 7);
             e.emitSubscribeStatus(SubscribeStatus::Failed, 7);
         }},
         [](Camlet &c) { c.setCameraIndex(1); },
         {"camera 103", "publish 204", "stream 301 uid 7", "subscribe 403 uid 7"}},
        {"subscribe loading and playing inside startSubscribeVideo",
         "startSubscribeVideo",
         {[](ScriptedEngine &e) { e.emitSubscribeStatus(SubscribeStatus::Loading, 9); },
          [](ScriptedEngine &e) {
              e.emitSubscribeStatus(SubscribeStatus::Playing, 9);
          }},
         [](Camlet &c) { c.startSubscribeVideo(9); },
         {"subscribe 402 uid 9", "subscribe 406 uid 9"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The engine is shared by the cases, so the reports registered for the previous one are
        // removed first.
        engine->clearReports();
        for (const auto &report : c.reports)
            engine->reportDuring(QString::fromLatin1(c.operation), report);
        StatusRecorder recorder(&camlet);
        c.call(camlet);
        // Checked before any events are processed, which shows that the signals came out before
        // the call returned.
        EXPECT_EQ(recorder.texts(), c.emitted);
        // Nothing else is on its way.
        QCoreApplication::processEvents();
        EXPECT_EQ(recorder.texts(), c.emitted);
        // One entry per expected status, all of them Camlet's thread.
        EXPECT_EQ(recorder.threads(), std::vector<QThread *>(c.emitted.size(), camlet.thread()));
    }
}

TEST_F(CamletTest, ASlotCallingCamletAgainFromAReportInsideACallIsServed)
{
    // The controller does this: camera 100 makes it start publishing, and the engine reports
    // publishing from inside that call in turn.
    engine->reportDuring(QStringLiteral("initVideo"),
                         [](camlet::ScriptedEngine &e) { e.emitCameraStatus(camlet::CameraStatus::Opened); });
    engine->reportDuring(QStringLiteral("startVideoPublish"), [](camlet::ScriptedEngine &e) {
        e.emitPublishStatus(camlet::PublishStatus::Started);
    });
    // Connected before the slot below. Slots run in connection order, so the recorder notes camera
    // 100 before that slot starts publishing and causes publish 201.
    StatusRecorder recorder(&camlet);
    // The status check matters: publishing must start on Opened alone, not on other camera codes.
    QObject::connect(&camlet, &Camlet::sigCameraStatus, &camlet, [this](camlet::CameraStatus status) {
        if (status == camlet::CameraStatus::Opened)
            camlet.startVideoPublish();
    });

    // The whole chain runs inside this call: initVideo reports Opened, the slot calls
    // startVideoPublish, and that reports Started. The outer call must still return its own
    // result.
    EXPECT_TRUE(camlet.initVideo(QString()));

    EXPECT_EQ(recorder.texts(), (std::vector<std::string> {"camera 100", "publish 201"}));
    EXPECT_EQ(toStd(engine->callTexts()),
              (std::vector<std::string> {"initVideo(\"\")", "startVideoPublish()"}));
    // Asked after the recorded calls were compared, because isPublishing is itself a recorded call
    // and would add a third entry.
    EXPECT_TRUE(camlet.isPublishing());
    QCoreApplication::processEvents();
    EXPECT_EQ(recorder.texts().size(), 2u);
}

TEST_F(CamletTest, AReportInsideACallWaitsForWhatAnEngineThreadReportedBefore)
{
    // The camera opens on an engine thread; before Camlet's thread has seen that, publishing
    // starts and reports from inside the call. The plug-in must see the camera first.
    engine->reportDuring(QStringLiteral("startVideoPublish"), [](camlet::ScriptedEngine &e) {
        e.emitPublishStatus(camlet::PublishStatus::Started);
    });
    StatusRecorder recorder(&camlet);
    // Joining without processing events leaves the camera report made but not yet delivered, which
    // is the situation under test.
    std::thread([&] { engine->emitCameraStatus(camlet::CameraStatus::Opened); }).join();

    // The Started report made in here would overtake the waiting camera report if it were emitted
    // at once, giving "publish 201" first.
    camlet.startVideoPublish();
    QCoreApplication::processEvents();

    EXPECT_EQ(recorder.texts(), (std::vector<std::string> {"camera 100", "publish 201"}));
    EXPECT_EQ(recorder.threads(), std::vector<QThread *>(2, camlet.thread()));

    // With nothing on its way, a report inside a call is emitted before the call returns.
    camlet.startVideoPublish();
    // The registered report runs again on this second call, and no events are processed before the
    // check, so the third text must already be there.
    EXPECT_EQ(recorder.texts().size(), 3u);
}

TEST_F(CamletTest, QueuedConnectionsToAnotherThreadCarryTheStatusTypes)
{
    struct Case
    {
        const char *name;
        std::function<void(Camlet *, ThreadedReceiver *)> connectAll;
    };
    const Case cases[] = {
        {"connected by function pointer",
         [](Camlet *c, ThreadedReceiver *r) {
             QObject::connect(c, &Camlet::sigCameraStatus, r, &ThreadedReceiver::onCamera);
             QObject::connect(c, &Camlet::sigPublishStatus, r, &ThreadedReceiver::onPublish);
             QObject::connect(c, &Camlet::sigStreamStatus, r, &ThreadedReceiver::onStream);
             QObject::connect(c, &Camlet::sigSubscribeStatus, r, &ThreadedReceiver::onSubscribe);
         }},
        {"connected by signature",
         [](Camlet *c, ThreadedReceiver *r) {
             // The string form matches signatures as text, so the parameter types are written with
             // their namespace, as the signal and slot declare them.
             QObject::connect(c, SIGNAL(sigCameraStatus(camlet::CameraStatus)), r,
                              SLOT(onCamera(camlet::CameraStatus)));
             QObject::connect(c, SIGNAL(sigPublishStatus(camlet::PublishStatus)), r,
                              SLOT(onPublish(camlet::PublishStatus)));
             QObject::connect(c, SIGNAL(sigStreamStatus(camlet::StreamStatus, quint32)), r,
                              SLOT(onStream(camlet::StreamStatus, quint32)));
             QObject::connect(c, SIGNAL(sigSubscribeStatus(camlet::SubscribeStatus, quint32)), r,
                              SLOT(onSubscribe(camlet::SubscribeStatus, quint32)));
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QThread thread;
        // Created without a parent, since Qt does not move an object that has one to another
        // thread.
        auto *receiver = new ThreadedReceiver;
        receiver->moveToThread(&thread);
        c.connectAll(&camlet, receiver);
        thread.start();

        std::vector<std::string> expected;
        for (const StatusCase &status : statusCases()) {
            // Emitted on Camlet's thread while the receiver lives on another, so the automatic
            // connections queue each status for the receiver's event loop.
            status.emitStatus(*engine);
            expected.push_back(status.signal);
        }
        // An expectation rather than an assertion: returning from here would skip the shutdown
        // below and destroy a QThread that is still running, which is fatal in Qt.
        EXPECT_TRUE(QTest::qWaitFor([&] { return receiver->texts().size() == expected.size(); }));
        EXPECT_EQ(receiver->texts(), expected);

        // The event loop is told to end and the thread is waited for before the receiver is
        // deleted, so none of its slots can be running at that moment.
        thread.quit();
        thread.wait();
        delete receiver;
    }
}

TEST(CamletMetaTypeTest, StatusEnumsAreKnownByNameAndValue)
{
    // Comes first because QMetaType::fromName finds a type by name only once it has been
    // registered.
    camlet::registerMetaTypes();
    struct Case
    {
        const char *typeName;
        QMetaEnum metaEnum;
        int code;
        const char *key;
    };
    const Case cases[] = {
        {"camlet::CameraStatus", QMetaEnum::fromType<camlet::CameraStatus>(), 103, "Closed"},
        {"camlet::PublishStatus", QMetaEnum::fromType<camlet::PublishStatus>(), 201, "Started"},
        {"camlet::StreamStatus", QMetaEnum::fromType<camlet::StreamStatus>(), 300, "Available"},
        {"camlet::SubscribeStatus", QMetaEnum::fromType<camlet::SubscribeStatus>(), 406, "Playing"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.typeName);
        EXPECT_TRUE(QMetaType::fromName(c.typeName).isValid());
        EXPECT_STREQ(c.metaEnum.valueToKey(c.code), c.key);
        // Adding 50 leads to a number without a key in each enum, for example 103 to 153 and 406
        // to 456. The lookup then returns null rather than a nearby name.
        EXPECT_EQ(c.metaEnum.valueToKey(c.code + 50), nullptr);
    }
}

} // namespace

#include "tst_camlet.moc"
