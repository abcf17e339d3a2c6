// What Camlet delegates its work to: an engine backend, the sink through which the backend
// reports statuses and frames, and the process-wide factory that picks the backend of every
// Camlet built with the two-argument constructor.
//
// Tests that build objects which create their own Camlet (the controller) choose the backend
// before constructing them:
//
//     auto engine = std::make_shared<camlet::ScriptedEngine>();   // camlet_testing
//     camlet::ScopedBackendFactory useScript(engine->factory());
//     Lectern lectern(api);                                       // its Camlet talks to engine
#ifndef CAMLET_ENGINEBACKEND_H
#define CAMLET_ENGINEBACKEND_H

#include "camlet.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

namespace camlet {

// One decoded frame as a backend hands it over. The frame owns its bytes, so a producer may free
// or reuse its own buffers as soon as it has handed the frame over; Camlet keeps the frame alive
// until every slot of sigVideoData has run on Camlet's thread.
struct CAMLET_EXPORT VideoFrame
{
    // The BITMAPINFO: a BitmapInfoHeader, then the colour masks when the format has them.
    std::vector<unsigned char> bitmapInfo;
    // length bytes of pixel bits. A backend may adopt its own buffer with a deleter (a mapped
    // engine buffer, for instance); the deleter then runs once the last slot has read the frame.
    std::shared_ptr<const unsigned char> bits;
    quint32 length = 0;
    quint32 uid = 0;

    // A frame holding copies of the caller's bitmap info and bits.
    static VideoFrame copyOf(const void *bitmapInfo, std::size_t infoSize, const unsigned char *bits,
                             quint32 length, quint32 uid);
    static VideoFrame copyOf(const BitmapInfoHeader &header, const unsigned char *bits, quint32 length,
                             quint32 uid);

    // True when the bitmap info is as long as it says (at least a whole header, at least biSize
    // bytes, and the colour masks of a 40-byte kBiBitfields header) and bits holds the bytes
    // that length counts. Camlet drops frames that fail: a slot handed bm and data cannot know
    // how many bytes lie behind them. The pixel layout itself is for the reader to check.
    bool isReadable() const;
};

// Where a backend reports what the engine does. Every operation may be called on any thread,
// including from within a call of the backend on Camlet's thread.
class CAMLET_EXPORT EngineSink
{
public:
    virtual void cameraStatus(CameraStatus status) = 0;
    virtual void publishStatus(PublishStatus status) = 0;
    virtual void streamStatus(StreamStatus status, quint32 uid) = 0;
    virtual void subscribeStatus(SubscribeStatus status, quint32 uid) = 0;
    virtual void videoFrame(VideoFrame frame) = 0;

protected:
    ~EngineSink() = default;
};

// The engine behind one Camlet. Camlet calls attach once, before anything else, and every other
// operation on its own thread, with the meaning of the Camlet operation of the same name. The
// destructor must not return before the backend has stopped calling the sink.
class CAMLET_EXPORT EngineBackend
{
public:
    virtual ~EngineBackend();

    virtual void attach(EngineSink *sink) = 0;

    virtual bool initVideo(const QString &path) = 0;
    virtual bool isInited() const = 0;
    virtual void setConfig(const EngineConfig &config) = 0;
    virtual int getCameraList(QStringList &names) = 0;
    virtual void setCameraIndex(int index) = 0;
    virtual bool isPublishing() const = 0;
    virtual void startVideoPublish() = 0;
    virtual void stopVideoPublish() = 0;
    virtual void startSubscribeVideo(unsigned int uid) = 0;
    virtual void resetFrameSize(unsigned int uid, int width, int height) = 0;
};

// Makes the backend of a new Camlet, given the arguments of its construction.
using BackendFactory = std::function<std::unique_ptr<EngineBackend>(IIPCApi *api, int appId)>;

// Sets the factory used by every Camlet constructed from now on, in any thread, and returns the
// previous one. An empty factory restores the built-in choice: the GStreamer engine
// (gst/gstengine.h), or, when the settings say CAMLET_BACKEND=none, an engine that is never
// ready (initVideo fails) and has no cameras.
CAMLET_EXPORT BackendFactory setBackendFactory(BackendFactory factory);

// The backend the current factory makes; without a factory, the built-in choice (null for none).
CAMLET_EXPORT std::unique_ptr<EngineBackend> createBackend(IIPCApi *api, int appId);

// Sets a factory for its own lifetime and then puts the previous one back.
class ScopedBackendFactory
{
public:
    explicit ScopedBackendFactory(BackendFactory factory)
        : m_previous(setBackendFactory(std::move(factory)))
    { }
    ~ScopedBackendFactory() { setBackendFactory(std::move(m_previous)); }
    ScopedBackendFactory(const ScopedBackendFactory &) = delete;
    ScopedBackendFactory &operator=(const ScopedBackendFactory &) = delete;

private:
    BackendFactory m_previous;
};

} // namespace camlet

#endif // CAMLET_ENGINEBACKEND_H
