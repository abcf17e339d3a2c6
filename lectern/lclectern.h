// The one controller of the plug-in. It owns every long-lived object, wires them together and
// decides what happens when the video engine reports a status, when the user acts in the video
// window and when the host shows or hides its video view.
#ifndef LECTERN_LCLECTERN_H
#define LECTERN_LCLECTERN_H

#include <QObject>
#include <QTimer>

#include <cstdint>
#include <memory>

#include "camlet.h"

class IIPCApi;
class LcData;
class LcMainFrame;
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
    // When a step throws (an allocation fails), what was built is released again, the receiver
    // is unregistered, instance() is null again and the exception goes on to the caller.
    explicit Lectern(IIPCApi *api);
    // Stops publishing, then deletes what it owns in a fixed order; the receiver goes last.
    ~Lectern() override;

    // The live controller, or null before the first and after the last one. Null as well once
    // the controller's destruction has been asked for, while it waits to be deleted.
    static Lectern *instance();
    // The room data of the live controller, or null while there is none.
    static LcData *currentData()
    {
        const Lectern *controller = instance();
        return controller ? controller->data() : nullptr;
    }
    // Ends the plug-in: writes "Lectern::destroy destroy myself." and deletes controller when
    // it is not null. Used by OnPluginFree and by the connection callback. Asked while a host
    // message is being handled, or from inside a send (a host that answers a command by
    // freeing the plug-in), the deletion waits until the plug-in's code has left the stack:
    // the end of the outermost host message, or else the return to the event loop. Meanwhile
    // instance() is null, so the plug-in sends nothing more and ignores the host's messages.
    static void destroy(Lectern *controller);

    // Marks a stretch of the plug-in's code that the host can re-enter: a host message being
    // handled (Dispatch), or a call out to the host (HostCall). A destroy asked inside waits.
    class CallScope
    {
    public:
        enum Kind { Dispatch, HostCall };
        explicit CallScope(Kind kind);
        // Deletes a controller whose destruction waits, once the outermost host message ends
        // with no send below it (inside a send, the deletion goes to the event loop).
        ~CallScope();
        CallScope(const CallScope &) = delete;
        CallScope &operator=(const CallScope &) = delete;

    private:
        Kind m_kind;
    };

    IIPCApi *api() const { return m_api; }
    LcData *data() const { return m_data.get(); }
    LcUiCall *uiCall() const { return m_uiCall.get(); }
    LcSubWinCallback *subWin() const { return m_subWin.get(); }
    LcNetCallback *netCallback() const { return m_netCallback.get(); }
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
    // Wires a new main frame's signals to the controller and the data model's to the frame,
    // runs onVideoWindowOpened() and asks the host for the subscription state.
    void connectFrame();

    // Initialises the engine once and hands it the publishing configuration.
    void setupEngine();
    // Chooses the camera the host's settings name; only the teacher publishes.
    void startCamera();
    // The host's answer to the video request: stores the viewer limit and initialises the
    // engine if that has not happened yet.
    void onRequestVideoResponse(quint32 maxViewerCount);
    // How long a viewer queued at the publisher's limit (400) waits after its latest refusal
    // before it asks again: 1 s, then 2 s and 4 s, never more than 5 s.
    static int queuedRetryDelayMs(int refusals);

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
    LcMainFrame *frame() const;
    bool isTeacher() const;
    // Camera selection refused: status 102 on the frame's overlay, when there is a frame.
    void showCameraUnavailable();
    // Deletes the members in the designed order: window guard (and frame), command channel,
    // engine, data model, connection callback, and the receiver last.
    void releaseMembers();
    // Subscribes to a stream seen, at once unless a queued refusal's wait runs.
    void subscribeOrWait(quint32 uid);
    void forgetRefusals();

    bool m_switched = false;
    uint32_t m_roomId = 0;
    IIPCApi *m_api = nullptr;
    std::unique_ptr<LcData> m_data;
    std::unique_ptr<Camlet> m_engine;
    std::unique_ptr<LcUiCall> m_uiCall;
    std::unique_ptr<LcNetCallback> m_netCallback;
    std::unique_ptr<LcSubWinCallback> m_subWin;
    std::unique_ptr<LcReceiver> m_receiver;
    // The engine reports a stream it sees every second; after a queued refusal the next try
    // waits for this timer instead.
    int m_queuedRefusals = 0;
    // A child named "queuedRetryTimer", for the tests.
    QTimer m_retryTimer {this};
    quint32 m_retryUid = 0;
};

#endif // LECTERN_LCLECTERN_H
