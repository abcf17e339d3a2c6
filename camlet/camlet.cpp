#include "camlet.h"

#include "enginebackend.h"
#include "lecternversion.h"

#include <QMetaObject>
#include <QMetaType>
#include <QThread>

#include <atomic>

#include <utility>

namespace camlet {

const char *version()
{
    return LECTERN_VERSION;
}

void registerMetaTypes()
{
    qRegisterMetaType<CameraStatus>("camlet::CameraStatus");
    qRegisterMetaType<PublishStatus>("camlet::PublishStatus");
    qRegisterMetaType<StreamStatus>("camlet::StreamStatus");
    qRegisterMetaType<SubscribeStatus>("camlet::SubscribeStatus");
}

} // namespace camlet

// Turns the backend's reports into Camlet's signals on Camlet's own thread. A report made on
// that thread is emitted at once; one made elsewhere is posted to Camlet, so it runs after the
// reports posted before it and is discarded if Camlet is destroyed first.
class Camlet::Sink final : public camlet::EngineSink
{
public:
    explicit Sink(Camlet *owner)
        : m_owner(owner)
    { }

    void cameraStatus(camlet::CameraStatus status) override
    {
        deliver([owner = m_owner, status] { Q_EMIT owner->sigCameraStatus(status); });
    }
    void publishStatus(camlet::PublishStatus status) override
    {
        deliver([owner = m_owner, status] { Q_EMIT owner->sigPublishStatus(status); });
    }
    void streamStatus(camlet::StreamStatus status, quint32 uid) override
    {
        deliver([owner = m_owner, status, uid] { Q_EMIT owner->sigStreamStatus(status, uid); });
    }
    void subscribeStatus(camlet::SubscribeStatus status, quint32 uid) override
    {
        deliver([owner = m_owner, status, uid] { Q_EMIT owner->sigSubscribeStatus(status, uid); });
    }
    void videoFrame(camlet::VideoFrame frame) override
    {
        if (!frame.isReadable())
            return;
        // The closure owns the frame: its bytes live until the emission, and with it every slot,
        // has returned on Camlet's thread, whichever thread produced them.
        auto shared = std::make_shared<const camlet::VideoFrame>(std::move(frame));
        deliver([owner = m_owner, shared] {
            Q_EMIT owner->sigVideoData(shared->bits.get(), shared->length, shared->bitmapInfo.data(),
                                       shared->uid);
        });
    }

private:
    // A report made on Camlet's thread is emitted at once, unless reports of other threads are
    // still on their way: it then queues behind them, so that nothing overtakes what an engine
    // thread reported first. The count goes up before the post, so a report that finds it zero
    // was made after every earlier one had been emitted.
    template<typename Emission> void deliver(Emission emission)
    {
        if (QThread::currentThread() == m_owner->thread() && m_queued.load() == 0) {
            emission();
            return;
        }
        ++m_queued;
        QMetaObject::invokeMethod(
            m_owner,
            [this, emission = std::move(emission)] {
                --m_queued;
                emission();
            },
            Qt::QueuedConnection);
    }

    Camlet *m_owner;
    // Posted reports not yet emitted. Posted events die with m_owner, which outlives this sink.
    std::atomic<int> m_queued {0};
};

namespace {

// The engine when there is none (CAMLET_BACKEND=none, or a factory that makes none): never
// ready, no cameras, nothing to report.
class UnavailableBackend final : public camlet::EngineBackend
{
public:
    void attach(camlet::EngineSink *) override { }
    bool initVideo(const QString &) override { return false; }
    bool isInited() const override { return false; }
    void setConfig(const camlet::EngineConfig &) override { }
    int getCameraList(QStringList &names) override
    {
        names.clear();
        return 0;
    }
    void setCameraIndex(int) override { }
    bool isPublishing() const override { return false; }
    void startVideoPublish() override { }
    void stopVideoPublish() override { }
    void startSubscribeVideo(unsigned int) override { }
    void resetFrameSize(unsigned int, int, int) override { }
};

} // namespace

Camlet::Camlet(IIPCApi *api, int appId, QObject *parent)
    : Camlet(api, appId, nullptr, parent)
{ }

Camlet::Camlet(IIPCApi *api, int appId, std::unique_ptr<camlet::EngineBackend> backend, QObject *parent)
    : QObject(parent)
    , m_api(api)
    , m_appId(appId)
    , m_sink(std::make_unique<Sink>(this))
    , m_backend(std::move(backend))
{
    camlet::registerMetaTypes();
    if (!m_backend)
        m_backend = camlet::createBackend(m_api, m_appId);
    if (!m_backend)
        m_backend = std::make_unique<UnavailableBackend>();
    m_backend->attach(m_sink.get());
}

Camlet::~Camlet()
{
    // The backend goes first, so that nothing reaches the sink while it goes; frames still
    // posted to this object are discarded with it by QObject.
    m_backend.reset();
}

bool Camlet::initVideo(const QString &path)
{
    return m_backend->initVideo(path);
}

bool Camlet::isInited() const
{
    return m_backend->isInited();
}

void Camlet::setConfig(const camlet::EngineConfig &config)
{
    m_backend->setConfig(config);
}

int Camlet::getCameraList(QStringList &names)
{
    return m_backend->getCameraList(names);
}

void Camlet::setCameraIndex(int index)
{
    m_backend->setCameraIndex(index);
}

bool Camlet::isPublishing() const
{
    return m_backend->isPublishing();
}

void Camlet::startVideoPublish()
{
    m_backend->startVideoPublish();
}

void Camlet::stopVideoPublish()
{
    m_backend->stopVideoPublish();
}

void Camlet::startSubscribeVideo(unsigned int uid)
{
    m_backend->startSubscribeVideo(uid);
}

void Camlet::resetFrameSize(unsigned int uid, int width, int height)
{
    m_backend->resetFrameSize(uid, width, height);
}
