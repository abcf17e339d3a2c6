// A scriptable video engine for the tests and fuzz targets (in the fakes library). A test owns
// one ScriptedEngine and gives its backends to the Camlets under test, directly or through the
// process-wide factory; the engine reports the cameras it is given, records every call a Camlet
// makes, with its arguments and in order, and emits statuses and frames when the test asks,
// from the test's thread or from any other.
//
//     auto engine = std::make_shared<camlet::ScriptedEngine>();
//     engine->setCameras({"Front", "Document camera"});
//     camlet::ScopedBackendFactory useScript(engine->factory());
//     ... code that builds Camlet(api, 0x200004B) and calls it ...
//     EXPECT_EQ(engine->callTexts(), QStringList({"isInited()", "initVideo(\"\")", ...}));
//     engine->emitCameraStatus(camlet::CameraStatus::Opened);
//
// The record and the script outlive the Camlets: calls made during a Camlet's destruction stay
// readable afterwards. Once the Camlet is gone, emissions are dropped.
#ifndef CAMLET_TESTING_SCRIPTEDENGINE_H
#define CAMLET_TESTING_SCRIPTEDENGINE_H

#include "enginebackend.h"

#include <QString>
#include <QStringList>
#include <QVariantList>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace camlet {

class ScriptedEngine : public std::enable_shared_from_this<ScriptedEngine>
{
public:
    // One call of an EngineBackend operation. args hold the arguments as QVariants: QString,
    // int, uint, or for setConfig an EngineConfig.
    struct Call
    {
        QString name;
        QVariantList args;

        // The call as text, e.g. setCameraIndex(2), initVideo(""), resetFrameSize(7, 320, 240),
        // setConfig({0: 500, 2: 2}).
        QString text() const;
        bool operator==(const Call &other) const;
    };

    ScriptedEngine() = default;
    ScriptedEngine(const ScriptedEngine &) = delete;
    ScriptedEngine &operator=(const ScriptedEngine &) = delete;

    // A backend bound to this engine; it keeps the engine alive. One backend at a time is
    // attached: the latest attached one receives the emissions.
    std::unique_ptr<EngineBackend> createBackend();
    // A factory for setBackendFactory that hands out backends bound to this engine and records
    // the arguments each Camlet was constructed with.
    BackendFactory factory();

    // Script. Defaults: initVideo succeeds, not initialised, not publishing, no cameras.
    void setCameras(const QStringList &names);
    // Makes getCameraList return count instead of the number of names (an engine error, say).
    void setCameraCountResult(std::optional<int> count);
    void setInitResult(bool ok);
    void setInited(bool inited);
    // Publishing also follows the calls: startVideoPublish sets it, stopVideoPublish clears it.
    void setPublishing(bool publishing);
    // An engine that reports from inside a call: from now on, every call of the operation
    // `callName` (as recorded, e.g. "startVideoPublish") runs `report` on the caller's thread
    // after the operation has done its work and before it returns; `report` emits through this
    // engine. Several reports may be set for one operation; they run in the order set.
    void reportDuring(const QString &callName, std::function<void(ScriptedEngine &)> report);
    void clearReports();

    // Record.
    std::vector<Call> calls() const;
    QStringList callTexts() const;
    int callCount(const QString &name) const;
    void clearCalls();
    // The last configuration set, empty before any setConfig.
    EngineConfig config() const;
    int cameraIndex() const; // -1 before any setCameraIndex
    // What the factory saw: how many backends it made, and the latest construction's arguments.
    int backendsCreated() const;
    IIPCApi *api() const;
    int appId() const;
    // Whether a Camlet is attached, i.e. emissions reach one.
    bool isAttached() const;

    // Emissions, from any thread; dropped while no Camlet is attached.
    void emitCameraStatus(CameraStatus status);
    void emitPublishStatus(PublishStatus status);
    void emitStreamStatus(StreamStatus status, quint32 uid);
    void emitSubscribeStatus(SubscribeStatus status, quint32 uid);
    void emitVideoFrame(VideoFrame frame);
    // Copies the caller's header and bits; they may be freed as soon as this returns.
    void emitVideoFrame(const BitmapInfoHeader &header, const unsigned char *bits, quint32 length,
                        quint32 uid);

private:
    class Backend;
    friend class Backend;
    class CallScope;

    struct Report
    {
        QString callName;
        std::function<void(ScriptedEngine &)> report;
    };

    void record(const QString &name, QVariantList args = {});
    void reportFromInside(const QString &callName);
    template<typename Emission> void withSink(Emission emission);

    // Recursive: a status emitted on Camlet's thread runs its slots at once, and they may call
    // the engine again.
    mutable std::recursive_mutex m_mutex;
    std::vector<Call> m_calls;
    std::vector<Report> m_reports;
    QStringList m_cameras;
    std::optional<int> m_cameraCountResult;
    bool m_initResult = true;
    bool m_inited = false;
    bool m_publishing = false;
    EngineConfig m_config;
    int m_cameraIndex = -1;
    int m_backendsCreated = 0;
    IIPCApi *m_api = nullptr;
    int m_appId = 0;
    const Backend *m_attached = nullptr;
    EngineSink *m_sink = nullptr;
};

} // namespace camlet

#endif // CAMLET_TESTING_SCRIPTEDENGINE_H
