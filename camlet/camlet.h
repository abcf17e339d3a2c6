// The video engine: opens cameras, publishes, subscribes to and decodes video.
//
// Camlet is driven from the thread it lives on (the host's GUI thread). The work is done by an
// engine backend (enginebackend.h) chosen at construction; its statuses and frames may be
// produced on engine threads, and Camlet re-emits every one of them on its own thread, in the
// order they were produced.
#ifndef CAMLET_CAMLET_H
#define CAMLET_CAMLET_H

#include "camletexport.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <map>
#include <memory>

namespace camlet {
Q_NAMESPACE_EXPORT(CAMLET_EXPORT)

// Statuses are integers whose hundreds digit names the family. The enumerators are the codes
// the plug-in tells apart; an engine may report any other code of the family, which is carried
// through unchanged (the underlying type is fixed, so every int is a valid value).
enum class CameraStatus : int {
    Opened = 100,
    OpenFailed = 101,
    Unavailable = 102,
    Closed = 103,
};
Q_ENUM_NS(CameraStatus)

enum class PublishStatus : int {
    Starting = 200,
    Started = 201,
    Denied = 202,
    Failed = 203,
    Stopping = 204,
};
Q_ENUM_NS(PublishStatus)

enum class StreamStatus : int {
    Available = 300,
    Ended = 301,
};
Q_ENUM_NS(StreamStatus)

enum class SubscribeStatus : int {
    Queued = 400,
    Loading = 402,
    Failed = 403,
    Playing = 406,
};
Q_ENUM_NS(SubscribeStatus)

// Engine settings by number, handed whole to setConfig.
using EngineConfig = std::map<unsigned char, unsigned int>;

// The header at the start of every frame's bitmap info: the 40-byte BITMAPINFOHEADER, laid out
// as its little-endian bytes on this (little-endian) machine. A positive biHeight means the rows
// are stored bottom-up.
struct BitmapInfoHeader
{
    quint32 biSize;
    qint32 biWidth;
    qint32 biHeight;
    quint16 biPlanes;
    quint16 biBitCount;
    quint32 biCompression;
    quint32 biSizeImage;
    qint32 biXPelsPerMeter;
    qint32 biYPelsPerMeter;
    quint32 biClrUsed;
    quint32 biClrImportant;
};
static_assert(sizeof(BitmapInfoHeader) == 40, "BITMAPINFOHEADER is 40 bytes");
static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN, "BitmapInfoHeader mirrors little-endian bytes");

// biCompression values: uncompressed, and uncompressed with three 32-bit colour masks after
// the header.
inline constexpr quint32 kBiRgb = 0;
inline constexpr quint32 kBiBitfields = 3;

class EngineBackend;

// The version of this library as it was built, "MAJOR.MINOR.PATCH" (the project's version). The
// plug-in logs it beside its own, so a log shows which engine a process really loaded.
CAMLET_EXPORT const char *version();

// Registers the status enums with Qt's meta-type system by name, for connections made by
// signature. Camlet's constructor calls it; calling it again is harmless.
CAMLET_EXPORT void registerMetaTypes();

} // namespace camlet

// The host interface (ipcapi.h): the engine only hands the pointer on.
class IIPCApi;

class CAMLET_EXPORT Camlet : public QObject
{
    Q_OBJECT

public:
    // An idle engine for the application appId (the plug-in passes 0x200004B), using the
    // backend of the process-wide factory (camlet::setBackendFactory).
    Camlet(IIPCApi *api, int appId, QObject *parent = nullptr);
    // The same with a backend chosen by the caller; a null backend means the factory's.
    Camlet(IIPCApi *api, int appId, std::unique_ptr<camlet::EngineBackend> backend,
           QObject *parent = nullptr);
    // Stops the backend first: no status or frame is emitted once destruction has begun.
    ~Camlet() override;

    bool initVideo(const QString &path);
    bool isInited() const;
    void setConfig(const camlet::EngineConfig &config);
    // Fills names with the cameras in index order; returns their count (0 or less: none).
    int getCameraList(QStringList &names);
    void setCameraIndex(int index);
    bool isPublishing() const;
    void startVideoPublish();
    void stopVideoPublish();
    void startSubscribeVideo(unsigned int uid);
    void resetFrameSize(unsigned int uid, int width, int height);

Q_SIGNALS:
    void sigCameraStatus(camlet::CameraStatus status);
    void sigPublishStatus(camlet::PublishStatus status);
    void sigStreamStatus(camlet::StreamStatus status, quint32 uid);
    void sigSubscribeStatus(camlet::SubscribeStatus status, quint32 uid);
    // One decoded frame. bm points to its bitmap info (a header of biSize bytes, at least 40, then
    // the three colour masks when biCompression is kBiBitfields and biSize is 40), data to nLen bytes
    // of pixel bits. Emitted on Camlet's thread; both stay valid until every slot has returned,
    // and no longer: connect only receivers that read them in the slot on this thread. The
    // pointer types are left out of the meta-type system on purpose, so that Qt refuses to queue
    // this signal to a receiver on another thread.
    void sigVideoData(const unsigned char *data, quint32 nLen, const void *bm, quint32 uid);

private:
    class Sink;

    IIPCApi *m_api;
    int m_appId;
    std::unique_ptr<Sink> m_sink;
    std::unique_ptr<camlet::EngineBackend> m_backend;
};

#endif // CAMLET_CAMLET_H
