#include "lclectern.h"

#include <QRect>
#include <QStringList>
#include <QTimer>

#include <map>

#include "hostchannel/ipcapi.h"
#include "hostchannel/lcdata.h"
#include "hostchannel/lcnetcallback.h"
#include "hostchannel/lcreceiver.h"
#include "hostchannel/lcsubwincallback.h"
#include "lcuitranscall.h"
#include "log/logger.h"
#include "log/logtext.h"

namespace {

Lectern *s_instance = nullptr;

// The camera name the host reports when the user has forbidden camera use.
const QString kForbiddenCamera = QStringLiteral("禁止使用");

constexpr int kCameraStartDelayMs = 1000;

} // namespace

Lectern::Lectern(IIPCApi *api)
    : QObject(nullptr)
    , m_api(api)
{
    logInfo("Lectern::Lectern in");
    s_instance = this;

    // Registered first, so the host may deliver before the rest exists; the receiver drops
    // messages while there is no command channel.
    m_receiver = new LcReceiver(api);
    m_netCallback = new LcNetCallback();

    m_data = new LcData();
    connect(m_data, &LcData::sigClassInfoArrived, this, &Lectern::_onClassInfoArrived);

    m_engine = new Camlet(api, kLecternAppId);
    connect(m_engine, &Camlet::sigCameraStatus, this, &Lectern::_onSigCameraStatus);
    connect(m_engine, &Camlet::sigPublishStatus, this, &Lectern::_onSigPublishStatus);
    connect(m_engine, &Camlet::sigStreamStatus, this, &Lectern::_onSigStreamStatus);
    connect(m_engine, &Camlet::sigSubscribeStatus, this, &Lectern::_onSigSubscribeStatus);
    connect(m_engine, &Camlet::sigVideoData, this, &Lectern::_onSigVideoData);

    m_uiCall = new LcUiCall();
    m_subWin = new LcSubWinCallback();
    logInfo("Lectern::Lectern out");
}

Lectern::~Lectern()
{
    logInfo("Lectern::~Lectern in");
    if (m_engine)
        m_engine->stopVideoPublish();
    delete m_subWin;
    m_subWin = nullptr;
    delete m_uiCall;
    m_uiCall = nullptr;
    delete m_engine;
    m_engine = nullptr;
    delete m_data;
    m_data = nullptr;
    delete m_netCallback;
    m_netCallback = nullptr;
    delete m_receiver;
    m_receiver = nullptr;
    s_instance = nullptr;
    logInfo("Lectern::~Lectern out");
}

Lectern *Lectern::instance()
{
    return s_instance;
}

void Lectern::destroy(Lectern *controller)
{
    logInfo("Lectern::destroy destroy myself.");
    delete controller;
}

void Lectern::enter(uint32_t id)
{
    if (m_roomId != 0)
        return;
    m_roomId = id;
    m_uiCall->startPing();
}

void Lectern::leave(uint32_t id)
{
    if (id == m_roomId)
        m_roomId = 0;
}

bool Lectern::hasFrame() const
{
    return m_subWin && m_subWin->frame();
}

bool Lectern::isTeacher() const
{
    return m_data && m_data->isTeacher();
}

void Lectern::onChannelVideoViewChanged(bool visible)
{
    debugPrint("@@@:", "Lectern::onChannelVideoViewChanged", "@@@:%s,%d \n",
               "Lectern::onChannelVideoViewChanged", 169);
    logInfo("Lectern::onChannelVideoViewChanged visible = %d", visible ? 1 : 0);
    if (visible) {
        m_subWin->requestFrame();
        onVideoWindowOpened();
    } else if (hasFrame() && m_engine && isTeacher()) {
        m_engine->stopVideoPublish();
    }
    m_data->m_viewVisible = visible;
}

void Lectern::onVideoWindowOpened()
{
    if (!hasFrame() || !m_engine)
        return;
    logInfo("Lectern::onVideoWindowOpened");
    const bool teacher = isTeacher();
    debugPrint("@@@:", "Lectern::onVideoWindowOpened", "current:%d", teacher ? 1 : 0);
    if (teacher)
        QTimer::singleShot(kCameraStartDelayMs, this, &Lectern::_onSigStartUpCamera);
    else
        m_uiCall->sendVideoSubscribeRequest();
}

void Lectern::setupEngine()
{
    if (m_engine->isInited())
        return;
    if (!m_engine->initVideo(QString()))
        return;
    // Setting numbers of the engine; the plug-in gives them no meaning of its own.
    const std::map<unsigned char, unsigned int> config {
        {0, 500}, {2, 2},  {4, 1},  {7, 1200000}, {8, 1000000}, {9, 1500000},
        {13, 1},  {14, 0}, {16, 1}, {25, 2},      {70, 3},      {76, 1},
    };
    m_engine->setConfig(config);
    changeVideoParam4ZoomOutMode(false);
}

void Lectern::startCamera()
{
    if (!isTeacher())
        return;
    if (!m_engine->isInited())
        setupEngine();
    if (m_engine->isPublishing())
        return;

    QStringList cameras;
    if (m_engine->getCameraList(cameras) <= 0 || cameras.isEmpty()) {
        logInfo("No camera");
        return;
    }
    const QString name = m_data->m_cameraName;
    if (name == kForbiddenCamera) {
        logInfo("camera is forbidden");
        return;
    }
    if (!name.isEmpty()) {
        const int index = cameras.indexOf(name);
        if (index >= 0) {
            m_engine->setCameraIndex(index);
            logInfo("Use setting camera: %s", escapedForLog(name).constData());
            return;
        }
    }
    m_engine->setCameraIndex(0);
    logInfo("Use default camera: %s", escapedForLog(cameras.first()).constData());
}

void Lectern::onRequestVideoResponse(quint32 maxViewerCount)
{
    m_data->m_maxViewerCount = static_cast<int32_t>(maxViewerCount);
    if (!m_engine->isInited())
        setupEngine();
}

void Lectern::_onClassInfoArrived()
{
    if (m_data->m_viewVisible)
        onChannelVideoViewChanged(true);
}

// Without a main frame, engine statuses change nothing; only publish status 201 reaches the
// host regardless.
void Lectern::_onSigCameraStatus(camlet::CameraStatus status)
{
    if (!hasFrame())
        return;
    if (status != camlet::CameraStatus::Opened)
        return;
    if (m_data->m_publishPriv) {
        m_engine->startVideoPublish();
    } else {
        m_uiCall->sendQueryVideoPublishPriv();
        m_engine->stopVideoPublish();
        _onSigPublishStatus(camlet::PublishStatus::Denied);
    }
}

void Lectern::_onSigPublishStatus(camlet::PublishStatus status)
{
    if (status == camlet::PublishStatus::Started)
        m_uiCall->sendToggleViewWindow(true);
}

void Lectern::_onSigStreamStatus(camlet::StreamStatus status, quint32 uid)
{
    if (!hasFrame())
        return;
    if (status == camlet::StreamStatus::Available)
        m_engine->startSubscribeVideo(uid);
}

void Lectern::_onSigSubscribeStatus(camlet::SubscribeStatus status, quint32)
{
    if (!hasFrame())
        return;
    if (status == camlet::SubscribeStatus::Playing)
        m_uiCall->videoPlaying();
}

void Lectern::_onSigVideoData(const unsigned char *, quint32, const void *, quint32)
{
    // Decoded pictures are only for the main frame's canvas; without a main frame they are
    // dropped.
}

void Lectern::changeVideoParam4ZoomOutMode(bool zoomOutMode)
{
    logInfo(" zoom out set to %d", zoomOutMode ? 1 : 0);
    debugPrint("@@@:", "Lectern::changeVideoParam4ZoomOutMode", " zoom out set to %d", zoomOutMode ? 1 : 0);
}

void Lectern::_onOpenVideoStatus(bool isStart)
{
    if (!hasFrame())
        return;
    m_uiCall->sendStreamStatus(isStart);
}

void Lectern::_onSigConvene()
{
    if (!hasFrame())
        return;
    if (isTeacher())
        m_uiCall->sendConvene();
}

void Lectern::_onSigSubscribe(bool isubscribe)
{
    if (!hasFrame())
        return;
    if (!isTeacher())
        m_uiCall->sendSubscribe(isubscribe);
}

void Lectern::_onSigClose()
{
    if (!hasFrame())
        return;
    m_engine->stopVideoPublish();
    m_uiCall->sendToggleViewWindow(false);
}

void Lectern::_onSigZoom(bool isZoomOut)
{
    m_uiCall->sendZoom(isZoomOut);
}

void Lectern::_onSigDragging(bool isDragging)
{
    m_uiCall->sendDrag(isDragging);
}

void Lectern::_onSigVoice()
{
    m_uiCall->sendVoice();
}

void Lectern::_onCloseMovableFrame()
{
    m_uiCall->sendCloseMovableFrame();
}

void Lectern::_onSigCanvasResized(int width, int height)
{
    if (m_engine)
        m_engine->resetFrameSize(static_cast<unsigned int>(m_data->m_teacherUid), width, height);
}

void Lectern::_onSigStartUpCamera()
{
    startCamera();
}

void Lectern::_onSwitchClick()
{
    m_switched = !m_switched;
    // The frame's own rectangle; without a main frame there is none to report, so it goes out
    // empty rather than the click being lost.
    m_uiCall->sendSwitchVideo(m_switched, QRect());
    m_data->m_switchStatus = m_switched;
}
