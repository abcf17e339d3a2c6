// The one controller of the plug-in. It owns every long-lived object, wires them together and
// decides what happens when the video engine reports a status, when the user acts in the video
// window and when the host shows or hides its video view.
#ifndef LECTERN_LCLECTERN_H
#define LECTERN_LCLECTERN_H

#include <QObject>

#include <cstdint>

#include "camlet.h"

class IIPCApi;
class LcData;
class LcNetCallback;
class LcReceiver;
class LcSubWinCallback;
class LcUiCall;

class Lectern : public QObject
{
    Q_OBJECT

public:
    // Builds the receiver, connection callback, data model, engine, command channel and window
    // guard, in that order, and becomes Lectern::instance(). api is not owned and may be null.
    explicit Lectern(IIPCApi *api);
    // Stops publishing, then deletes what it owns in a fixed order; the receiver goes last.
    ~Lectern() override;

    // The live controller, or null before the first and after the last one.
    static Lectern *instance();
    // Ends the plug-in: writes "Lectern::destroy destroy myself." and deletes controller when
    // it is not null. Used by OnPluginFree and by the connection callback.
    static void destroy(Lectern *controller);

    IIPCApi *api() const { return m_api; }
    LcData *data() const { return m_data; }
    LcUiCall *uiCall() const { return m_uiCall; }
    LcSubWinCallback *subWin() const { return m_subWin; }
    // The room the host entered last, 0 while none is current.
    uint32_t roomId() const { return m_roomId; }
    // The video-switch state, inverted by each click of the frame's switch button.
    bool isSwitched() const { return m_switched; }

    // Stores id and starts the ping when no room is current; otherwise does nothing.
    void enter(uint32_t id);
    // Forgets the current room when id names it. The ping keeps running.
    void leave(uint32_t id);

    // The host's video view became visible (ask for a window) or hidden (a teacher stops
    // publishing). Also run when the class information arrives while the view is visible.
    void onChannelVideoViewChanged(bool visible);
    // The main frame exists: the teacher starts the camera one second later, everybody else
    // asks for the teacher's video at once. Does nothing without a frame or an engine.
    void onVideoWindowOpened();

    // Initialises the engine once and hands it the publishing configuration.
    void setupEngine();
    // Chooses the camera the host's settings name; only the teacher publishes.
    void startCamera();
    // The host's answer to the video request: stores the viewer limit and initialises the
    // engine if that has not happened yet.
    void onRequestVideoResponse(quint32 maxViewerCount);

private slots:
    void _onClassInfoArrived();
    void _onSigCameraStatus(camlet::CameraStatus status);
    void _onSigPublishStatus(camlet::PublishStatus status);
    void _onSigStreamStatus(camlet::StreamStatus status, quint32 uid);
    void _onSigSubscribeStatus(camlet::SubscribeStatus status, quint32 uid);
    void _onSigVideoData(const unsigned char *data, quint32 nLen, const void *bm, quint32 uid);
    void changeVideoParam4ZoomOutMode(bool zoomOutMode);
    void _onOpenVideoStatus(bool isStart);
    void _onSigConvene();
    void _onSigSubscribe(bool isubscribe);
    void _onSigClose();
    void _onSigZoom(bool isZoomOut);
    void _onSigDragging(bool isDragging);
    void _onSigVoice();
    void _onCloseMovableFrame();
    void _onSigCanvasResized(int width, int height);
    void _onSigStartUpCamera();
    void _onSwitchClick();

private:
    bool hasFrame() const;
    bool isTeacher() const;

    bool m_switched = false;
    uint32_t m_roomId = 0;
    IIPCApi *m_api = nullptr;
    LcData *m_data = nullptr;
    Camlet *m_engine = nullptr;
    LcUiCall *m_uiCall = nullptr;
    LcNetCallback *m_netCallback = nullptr;
    LcSubWinCallback *m_subWin = nullptr;
    LcReceiver *m_receiver = nullptr;
};

#endif // LECTERN_LCLECTERN_H
