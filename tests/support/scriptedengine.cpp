/*
 * Plays a video engine from a script. A Backend operation locks the engine's mutex, records its
 * call through a CallScope, reads or changes the scripted state, and the CallScope then runs the
 * matching reports as it goes out of scope. Emissions go the other way, from the test through
 * withSink() to the sink attached last. Both ways hold the same recursive mutex to their end, so
 * other threads wait while a report or a sink runs. The engine must be owned by a shared_ptr,
 * because backends and factories share its ownership.
 */
#include "scriptedengine.h"

#include <QMetaType>

#include <utility>

namespace camlet {

// Records one call on construction and, once the operation has done its work (at the end of
// its scope, the engine still locked), makes the reports scripted for it.
class ScriptedEngine::CallScope
{
public:
    // Must be declared after the lock_guard: locals are destroyed in reverse order, so the reports
    // then run before the mutex is released.
    CallScope(ScriptedEngine &engine, const QString &name, QVariantList args = {})
        : m_engine(engine)
        , m_name(name)
    {
        m_engine.record(name, std::move(args));
    }
    // Runs after the return value has been made: a report that calls setInited() during isInited()
    // changes the next answer, not this one. Destructors are noexcept, so an exception leaving a
    // report would end the program.
    ~CallScope() { m_engine.reportFromInside(m_name); }
    CallScope(const CallScope &) = delete;
    CallScope &operator=(const CallScope &) = delete;

private:
    ScriptedEngine &m_engine;
    QString m_name;
};

// What a Camlet owns: forwards every operation to the engine, which records it and answers
// from its script.
class ScriptedEngine::Backend final : public EngineBackend
{
public:
    explicit Backend(std::shared_ptr<ScriptedEngine> engine)
        : m_engine(std::move(engine))
    { }

    ~Backend() override
    {
        // Under the lock, so that an emission under way on another thread finishes before the
        // sink goes, and none starts afterwards.
        std::lock_guard<std::recursive_mutex> lock(m_engine->m_mutex);
        // A backend that a later attach() has replaced must not take away the newer one's sink.
        // The lock ends with this body, before the m_engine member drops what may be the last
        // reference to the engine and its mutex.
        if (m_engine->m_attached == this) {
            m_engine->m_attached = nullptr;
            m_engine->m_sink = nullptr;
        }
    }

    // Replaces the sink of any backend attached before. It is not recorded as a call, so it does
    // not show in callTexts().
    void attach(EngineSink *sink) override
    {
        std::lock_guard<std::recursive_mutex> lock(m_engine->m_mutex);
        m_engine->m_attached = this;
        m_engine->m_sink = sink;
    }

    bool initVideo(const QString &path) override
    {
        std::lock_guard<std::recursive_mutex> lock(m_engine->m_mutex);
        CallScope call(*m_engine, QStringLiteral("initVideo"), {path});
        // A failing initVideo leaves the flag as it was, so an earlier true stays true.
        if (m_engine->m_initResult)
            m_engine->m_inited = true;
        return m_engine->m_initResult;
    }

    bool isInited() const override
    {
        std::lock_guard<std::recursive_mutex> lock(m_engine->m_mutex);
        CallScope call(*m_engine, QStringLiteral("isInited"));
        return m_engine->m_inited;
    }

    void setConfig(const EngineConfig &config) override
    {
        std::lock_guard<std::recursive_mutex> lock(m_engine->m_mutex);
        CallScope call(*m_engine, QStringLiteral("setConfig"), {QVariant::fromValue(config)});
        m_engine->m_config = config;
    }

    int getCameraList(QStringList &names) override
    {
        std::lock_guard<std::recursive_mutex> lock(m_engine->m_mutex);
        CallScope call(*m_engine, QStringLiteral("getCameraList"));
        names = m_engine->m_cameras;
        // The names are filled in even when a count is scripted: with two cameras and a scripted
        // count of -1, the caller gets both names and -1.
        return m_engine->m_cameraCountResult.value_or(int(m_engine->m_cameras.size()));
    }

    void setCameraIndex(int index) override
    {
        std::lock_guard<std::recursive_mutex> lock(m_engine->m_mutex);
        CallScope call(*m_engine, QStringLiteral("setCameraIndex"), {index});
        m_engine->m_cameraIndex = index;
    }

    bool isPublishing() const override
    {
        std::lock_guard<std::recursive_mutex> lock(m_engine->m_mutex);
        CallScope call(*m_engine, QStringLiteral("isPublishing"));
        return m_engine->m_publishing;
    }

    void startVideoPublish() override
    {
        std::lock_guard<std::recursive_mutex> lock(m_engine->m_mutex);
        CallScope call(*m_engine, QStringLiteral("startVideoPublish"));
        m_engine->m_publishing = true;
    }

    void stopVideoPublish() override
    {
        std::lock_guard<std::recursive_mutex> lock(m_engine->m_mutex);
        CallScope call(*m_engine, QStringLiteral("stopVideoPublish"));
        m_engine->m_publishing = false;
    }

    // Only recorded: no state changes, and a subscribe status comes only when the test emits one
    // or has scripted a report.
    void startSubscribeVideo(unsigned int uid) override
    {
        std::lock_guard<std::recursive_mutex> lock(m_engine->m_mutex);
        CallScope call(*m_engine, QStringLiteral("startSubscribeVideo"), {uid});
    }

    void resetFrameSize(unsigned int uid, int width, int height) override
    {
        std::lock_guard<std::recursive_mutex> lock(m_engine->m_mutex);
        CallScope call(*m_engine, QStringLiteral("resetFrameSize"), {uid, width, height});
    }

private:
    std::shared_ptr<ScriptedEngine> m_engine;
};

// Quotes go around strings only, so the argument "2" and the number 2 read differently. Quotes
// inside a string are not escaped.
QString ScriptedEngine::Call::text() const
{
    QStringList parts;
    for (const QVariant &arg : args) {
        if (arg.metaType() == QMetaType::fromType<QString>()) {
            parts << QLatin1Char('"') + arg.toString() + QLatin1Char('"');
        } else if (arg.metaType() == QMetaType::fromType<EngineConfig>()) {
            QStringList entries;
            // Keys are written as numbers, so expected texts hold the value of a key and not its
            // name.
            for (const auto &[key, value] : arg.value<EngineConfig>())
                entries << QStringLiteral("%1: %2").arg(uint(key)).arg(value);
            parts << QLatin1Char('{') + entries.join(QStringLiteral(", ")) + QLatin1Char('}');
        } else {
            parts << arg.toString();
        }
    }
    return name + QLatin1Char('(') + parts.join(QStringLiteral(", ")) + QLatin1Char(')');
}

// Compares the arguments as text, so an int 7 and a uint 7 are equal and an expected call need not
// match the exact integer type.
bool ScriptedEngine::Call::operator==(const Call &other) const
{
    return name == other.name && text() == other.text();
}

// shared_from_this() throws std::bad_weak_ptr when no shared_ptr owns the engine, for example when
// it is a local variable.
std::unique_ptr<EngineBackend> ScriptedEngine::createBackend()
{
    return std::make_unique<Backend>(shared_from_this());
}

BackendFactory ScriptedEngine::factory()
{
    // The captured shared_ptr keeps the engine alive for as long as the factory or a copy of it
    // exists. Only backends made here are counted; a direct createBackend() leaves the count, api
    // and appId alone.
    return [engine = shared_from_this()](IIPCApi *api, int appId) -> std::unique_ptr<EngineBackend> {
        {
            std::lock_guard<std::recursive_mutex> lock(engine->m_mutex);
            ++engine->m_backendsCreated;
            engine->m_api = api;
            engine->m_appId = appId;
        }
        return engine->createBackend();
    };
}

void ScriptedEngine::setCameras(const QStringList &names)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_cameras = names;
}

void ScriptedEngine::setCameraCountResult(std::optional<int> count)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_cameraCountResult = count;
}

void ScriptedEngine::setInitResult(bool ok)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_initResult = ok;
}

void ScriptedEngine::setInited(bool inited)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_inited = inited;
}

void ScriptedEngine::setPublishing(bool publishing)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_publishing = publishing;
}

// Returns a copy, so the caller can walk it while other threads go on recording.
std::vector<ScriptedEngine::Call> ScriptedEngine::calls() const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_calls;
}

QStringList ScriptedEngine::callTexts() const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    QStringList texts;
    for (const Call &call : m_calls)
        texts << call.text();
    return texts;
}

// Matches the bare operation name, such as isInited, without parentheses or arguments.
int ScriptedEngine::callCount(const QString &name) const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    int count = 0;
    for (const Call &call : m_calls)
        count += call.name == name ? 1 : 0;
    return count;
}

// Empties the record only; the script, the reports and the state the calls have set stay.
void ScriptedEngine::clearCalls()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_calls.clear();
}

EngineConfig ScriptedEngine::config() const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_config;
}

int ScriptedEngine::cameraIndex() const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_cameraIndex;
}

int ScriptedEngine::backendsCreated() const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_backendsCreated;
}

IIPCApi *ScriptedEngine::api() const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_api;
}

int ScriptedEngine::appId() const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_appId;
}

bool ScriptedEngine::isAttached() const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_sink != nullptr;
}

void ScriptedEngine::emitCameraStatus(CameraStatus status)
{
    withSink([status](EngineSink *sink) { sink->cameraStatus(status); });
}

void ScriptedEngine::emitPublishStatus(PublishStatus status)
{
    withSink([status](EngineSink *sink) { sink->publishStatus(status); });
}

void ScriptedEngine::emitStreamStatus(StreamStatus status, quint32 uid)
{
    withSink([status, uid](EngineSink *sink) { sink->streamStatus(status, uid); });
}

void ScriptedEngine::emitSubscribeStatus(SubscribeStatus status, quint32 uid)
{
    withSink([status, uid](EngineSink *sink) { sink->subscribeStatus(status, uid); });
}

// Moved on only when a sink is attached; otherwise the frame is released when this returns.
void ScriptedEngine::emitVideoFrame(VideoFrame frame)
{
    withSink([&frame](EngineSink *sink) { sink->videoFrame(std::move(frame)); });
}

// The copy is made before the mutex is taken, and also when nothing is attached.
void ScriptedEngine::emitVideoFrame(const BitmapInfoHeader &header, const unsigned char *bits, quint32 length,
                                    quint32 uid)
{
    emitVideoFrame(VideoFrame::copyOf(header, bits, length, uid));
}

// A report added while other reports run waits for the next call, since the running round works on
// its own copy of the list.
void ScriptedEngine::reportDuring(const QString &callName, std::function<void(ScriptedEngine &)> report)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_reports.push_back({callName, std::move(report)});
}

void ScriptedEngine::clearReports()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_reports.clear();
}

// Takes no lock itself; the caller must hold the mutex, as the operations do around their
// CallScope.
void ScriptedEngine::record(const QString &name, QVariantList args)
{
    m_calls.push_back(Call {name, std::move(args)});
}

// Called with the mutex held. If a report leads to the same operation again, that inner call runs
// its reports too, nested in this one, so such a report needs its own way to stop.
void ScriptedEngine::reportFromInside(const QString &callName)
{
    // Copied: a report may reach a slot that calls the engine again.
    const std::vector<Report> reports = m_reports;
    for (const Report &report : reports) {
        if (report.callName == callName)
            report.report(*this);
    }
}

// Holding the mutex through the emission is what keeps the sink alive: a Backend destroyed on
// another thread waits until the call is over.
template<typename Emission> void ScriptedEngine::withSink(Emission emission)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (m_sink)
        emission(m_sink);
}

} // namespace camlet
