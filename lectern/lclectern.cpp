#include "lclectern.h"

#include <QRect>
#include <QStringList>
#include <QTimer>

#include <algorithm>
#include <map>

#include "hostchannel/ipcapi.h"
#include "hostchannel/lcdata.h"
#include "hostchannel/lcnetcallback.h"
#include "hostchannel/lcreceiver.h"
#include "hostchannel/lcsubwincallback.h"
#include "lcuitranscall.h"
#include "log/logger.h"
#include "log/logtext.h"
#include "widget/lcmainframe.h"
#include "widget/lcstatuswidget.h"

namespace {

Lectern *s_instance = nullptr;
// A controller whose destruction was asked for while the plug-in's code was on the stack.
Lectern *s_pending = nullptr;
int s_dispatchDepth = 0;
int s_hostCallDepth = 0;

// A controller still waiting when the module unloads goes with it.
struct PendingAtUnload
{
    PendingAtUnload() = default;
    PendingAtUnload(const PendingAtUnload &) = delete;
    PendingAtUnload &operator=(const PendingAtUnload &) = delete;
    ~PendingAtUnload() { delete s_pending; }
} s_pendingAtUnload;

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

    try {
        // Registered first, so the host may deliver before the rest exists; the receiver drops
        // messages while there is no command channel.
        m_receiver = std::make_unique<LcReceiver>(api);
        m_netCallback = std::make_unique<LcNetCallback>();

        m_data = std::make_unique<LcData>();
        connect(m_data.get(), &LcData::sigClassInfoArrived, this, &Lectern::_onClassInfoArrived);

        m_engine = std::make_unique<Camlet>(api, kLecternAppId);
        connect(m_engine.get(), &Camlet::sigCameraStatus, this, &Lectern::_onSigCameraStatus);
        connect(m_engine.get(), &Camlet::sigPublishStatus, this, &Lectern::_onSigPublishStatus);
        connect(m_engine.get(), &Camlet::sigStreamStatus, this, &Lectern::_onSigStreamStatus);
        connect(m_engine.get(), &Camlet::sigSubscribeStatus, this, &Lectern::_onSigSubscribeStatus);
        connect(m_engine.get(), &Camlet::sigVideoData, this, &Lectern::_onSigVideoData);

        m_uiCall = std::make_unique<LcUiCall>();
        m_subWin = std::make_unique<LcSubWinCallback>();
        m_uiCall->setWindowMessageHandler(m_subWin.get());

        m_retryTimer.setObjectName(QStringLiteral("queuedRetryTimer"));
        m_retryTimer.setSingleShot(true);
        connect(&m_retryTimer, &QTimer::timeout, this, [this] {
            if (m_engine && frame())
                m_engine->startSubscribeVideo(m_retryUid);
        });
    } catch (...) {
        releaseMembers();
        if (s_instance == this)
            s_instance = nullptr;
        throw;
    }
    logInfo("Lectern::Lectern out");
}

Lectern::~Lectern()
{
    logInfo("Lectern::~Lectern in");
    if (m_engine)
        m_engine->stopVideoPublish();
    releaseMembers();
    if (s_instance == this)
        s_instance = nullptr;
    if (s_pending == this)
        s_pending = nullptr;
    logInfo("Lectern::~Lectern out");
}

void Lectern::releaseMembers()
{
    // Each field is null before its object goes, so slots run by the deletion see it gone.
    if (m_uiCall)
        m_uiCall->setWindowMessageHandler(nullptr);
    m_subWin.reset();
    m_uiCall.reset();
    m_engine.reset();
    m_data.reset();
    m_netCallback.reset();
    m_receiver.reset();
}

Lectern *Lectern::instance()
{
    return s_instance;
}

void Lectern::destroy(Lectern *controller)
{
    logInfo("Lectern::destroy destroy myself.");
    if (!controller || controller == s_pending)
        return;
    if (s_dispatchDepth == 0 && s_hostCallDepth == 0) {
        delete controller;
        return;
    }
    // The code below us on the stack still uses the controller's objects.
    if (s_instance == controller)
        s_instance = nullptr;
    if (s_pending) {
        // Another one waits already; this one goes at the return to the event loop.
        controller->deleteLater();
        return;
    }
    s_pending = controller;
    if (s_dispatchDepth == 0)
        controller->deleteLater();
}

Lectern::CallScope::CallScope(Kind kind)
    : m_kind(kind)
{
    ++(m_kind == Dispatch ? s_dispatchDepth : s_hostCallDepth);
}

Lectern::CallScope::~CallScope()
{
    --(m_kind == Dispatch ? s_dispatchDepth : s_hostCallDepth);
    // Only the end of a host message is known to return straight to the host; a send may
    // return into code that still uses the controller, so its wait ends in the event loop.
    // That holds for a message the host delivers from inside a send as well: its end returns
    // into the send.
    if (m_kind == Dispatch && s_dispatchDepth == 0 && s_pending) {
        if (s_hostCallDepth > 0) {
            s_pending->deleteLater();
            return;
        }
        Lectern *pending = s_pending;
        s_pending = nullptr;
        delete pending;
    }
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

LcMainFrame *Lectern::frame() const
{
    return m_subWin ? m_subWin->frame() : nullptr;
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
    // Stored first: a host may answer the window request from inside the send, hiding the view
    // again or naming a new teacher, and that answer must find the flag as it now is.
    m_data->m_viewVisible = visible;
    if (visible) {
        m_subWin->requestFrame();
        onVideoWindowOpened();
    } else if (frame() && m_engine && isTeacher()) {
        m_engine->stopVideoPublish();
    }
}

void Lectern::onVideoWindowOpened()
{
    if (!frame() || !m_engine)
        return;
    logInfo("Lectern::onVideoWindowOpened");
    const bool teacher = isTeacher();
    debugPrint("@@@:", "Lectern::onVideoWindowOpened", "current:%d", teacher ? 1 : 0);
    if (teacher)
        QTimer::singleShot(kCameraStartDelayMs, this, &Lectern::_onSigStartUpCamera);
    else
        m_uiCall->sendVideoSubscribeRequest();
}

void Lectern::connectFrame()
{
    LcMainFrame *mainFrame = frame();
    if (!mainFrame)
        return;
    connect(mainFrame, &LcMainFrame::sigClose, this, &Lectern::_onSigClose);
    connect(mainFrame, &LcMainFrame::sigZoom, this, &Lectern::_onSigZoom);
    connect(mainFrame, &LcMainFrame::sigDragging, this, &Lectern::_onSigDragging);
    connect(mainFrame, &LcMainFrame::sigConvene, this, &Lectern::_onSigConvene);
    connect(mainFrame, &LcMainFrame::sigSubscribe, this, &Lectern::_onSigSubscribe);
    connect(mainFrame, &LcMainFrame::sigCanvasResized, this, &Lectern::_onSigCanvasResized);
    connect(mainFrame, &LcMainFrame::sigStartUpCamera, this, &Lectern::_onSigStartUpCamera);
    connect(mainFrame, &LcMainFrame::sigCloseMovableFrame, this, &Lectern::_onCloseMovableFrame);
    connect(mainFrame, &LcMainFrame::sigVoice, this, &Lectern::_onSigVoice);
    connect(mainFrame, &LcMainFrame::sigSwitchVideo, this, &Lectern::_onSwitchClick);
    connect(mainFrame, &LcMainFrame::sigOpenVideoStatus, this, &Lectern::_onOpenVideoStatus);
    connect(m_data.get(), &LcData::sigDataVoice, mainFrame, &LcMainFrame::voiceButton);
    connect(m_data.get(), &LcData::sigGameType, mainFrame, &LcMainFrame::_onHideForDeZhou);

    onVideoWindowOpened();
    m_uiCall->reqSubscribeState();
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
    const LcMainFrame *mainFrame = frame();
    changeVideoParam4ZoomOutMode(mainFrame && mainFrame->isZoomOut());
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
        showCameraUnavailable();
        return;
    }
    const QString name = m_data->m_cameraName;
    if (name == kForbiddenCamera) {
        logInfo("camera is forbidden");
        showCameraUnavailable();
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

void Lectern::showCameraUnavailable()
{
    const LcMainFrame *mainFrame = frame();
    if (mainFrame && mainFrame->statusWidget())
        mainFrame->statusWidget()->setStatus(static_cast<int>(camlet::CameraStatus::Unavailable));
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
// host regardless. The frame may go while it handles a code (its sigClose reaches the host,
// which may answer by destroying the window), so it is looked up anew after each step.
void Lectern::_onSigCameraStatus(camlet::CameraStatus status)
{
    LcMainFrame *mainFrame = frame();
    if (!mainFrame)
        return;
    mainFrame->onVideoStatus(static_cast<int>(status));
    if (status != camlet::CameraStatus::Opened || !m_engine)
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
    if (LcMainFrame *mainFrame = frame())
        mainFrame->onVideoStatus(static_cast<int>(status));
    if (status == camlet::PublishStatus::Started)
        m_uiCall->sendToggleViewWindow(true);
}

void Lectern::_onSigStreamStatus(camlet::StreamStatus status, quint32 uid)
{
    LcMainFrame *mainFrame = frame();
    if (!mainFrame)
        return;
    mainFrame->onVideoStatus(static_cast<int>(status));
    if (status == camlet::StreamStatus::Available && m_engine)
        subscribeOrWait(uid);
    else if (status == camlet::StreamStatus::Ended)
        forgetRefusals();
}

int Lectern::queuedRetryDelayMs(int refusals)
{
    constexpr int kFirstMs = 1000;
    constexpr int kMostMs = 5000;
    int delay = kFirstMs;
    for (int i = 1; i < refusals && delay < kMostMs; ++i)
        delay *= 2;
    return std::min(delay, kMostMs);
}

void Lectern::subscribeOrWait(quint32 uid)
{
    // After a queued refusal the timer asks again, whatever the engine reports meanwhile.
    if (m_retryTimer.isActive() && uid == m_retryUid)
        return;
    m_retryTimer.stop();
    m_engine->startSubscribeVideo(uid);
}

void Lectern::forgetRefusals()
{
    m_queuedRefusals = 0;
    m_retryTimer.stop();
}

void Lectern::_onSigSubscribeStatus(camlet::SubscribeStatus status, quint32 uid)
{
    LcMainFrame *mainFrame = frame();
    if (!mainFrame)
        return;
    mainFrame->onVideoStatus(static_cast<int>(status));
    if (status == camlet::SubscribeStatus::Queued) {
        m_retryUid = uid;
        m_retryTimer.start(queuedRetryDelayMs(++m_queuedRefusals));
    } else if (status != camlet::SubscribeStatus::Loading) {
        forgetRefusals();
    }
    if (status == camlet::SubscribeStatus::Playing)
        m_uiCall->videoPlaying();
}

void Lectern::_onSigVideoData(const unsigned char *data, quint32 nLen, const void *bm, quint32)
{
    if (LcMainFrame *mainFrame = frame())
        mainFrame->onVideoData(data, nLen, bm);
}

void Lectern::changeVideoParam4ZoomOutMode(bool zoomOutMode)
{
    logInfo(" zoom out set to %d", zoomOutMode ? 1 : 0);
    debugPrint("@@@:", "Lectern::changeVideoParam4ZoomOutMode", " zoom out set to %d", zoomOutMode ? 1 : 0);
}

void Lectern::_onOpenVideoStatus(bool isStart)
{
    if (!frame())
        return;
    m_uiCall->sendStreamStatus(isStart);
}

void Lectern::_onSigConvene()
{
    if (!frame())
        return;
    if (isTeacher())
        m_uiCall->sendConvene();
}

void Lectern::_onSigSubscribe(bool isubscribe)
{
    if (!frame())
        return;
    if (!isTeacher())
        m_uiCall->sendSubscribe(isubscribe);
}

void Lectern::_onSigClose()
{
    if (!frame())
        return;
    if (m_engine)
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
    // The frame's own rectangle, in its own coordinates. Only the frame's switch button emits
    // the signal; should it arrive without one, it goes out empty rather than being lost.
    const LcMainFrame *mainFrame = frame();
    m_uiCall->sendSwitchVideo(m_switched,
                              mainFrame ? QRect(0, 0, mainFrame->width(), mainFrame->height()) : QRect());
    m_data->m_switchStatus = m_switched;
}
