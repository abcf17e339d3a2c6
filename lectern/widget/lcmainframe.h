// The plug-in's video window: embedded in a native window of the host, it stacks the video
// canvas, the status overlay, the subscription bar, two picture labels and five image buttons,
// and lets the user move and resize it inside the host window. Exported from lectern.so.
#ifndef LECTERN_WIDGET_LCMAINFRAME_H
#define LECTERN_WIDGET_LCMAINFRAME_H

#include "widget/eduqembedwidget.h"

#include <QRect>
#include <QtGlobal>

#include <memory>

class EduQLabel;
class LcCanvasWidget;
class LcControlBar;
class LcPushButton;
class LcStatusWidget;
class QCursor;
class QPushButton;
class QTimer;

// Where a press found the video and the host window, for the moves and resizes that follow it.
// Screen coordinates; rectangles copied edge by edge from the window system, so their right and
// bottom are the exclusive edges.
struct LcDragState
{
    QPoint pressPos;
    // pressPos minus the top-left corner of canvasRect.
    QPoint grabOffset;
    // Distance of the press from the bottom-left corner of canvasRect (x rightward, y upward).
    QPoint cornerOffset;
    QPoint lastPos;
    // The video's rectangle at the press; after an accepted move, its place in the host window.
    QRect canvasRect;
    // The host window's rectangle at the press.
    QRect topRect;
};

class Q_DECL_EXPORT LcMainFrame : public EduQEmbedWidget
{
    Q_OBJECT

public:
    // Builds the frame embedded in the host window `parent` (0: not embedded).
    explicit LcMainFrame(WId parent);
    ~LcMainFrame() override;

    LcStatusWidget *statusWidget() const;
    // The canvas's native window; asking for it gives the canvas one.
    WId videoCanvasHwnd() const;
    // The large-window state: above 300 x 300 after the last resize, or inverted by a zoom
    // toggle since.
    bool isZoomOut() const;

    // A video status code of the engine: the overlay shows it, and the frame switches between
    // overlay and canvas.
    void onVideoStatus(int status);
    // A decoded frame for the canvas; the pointers are not kept.
    void onVideoData(const unsigned char *data, unsigned int length, const void *bitmapInfo);
    // The lecture-card record changed; nothing on screen shows it.
    void onLectureCardInfoChanged();

public Q_SLOTS:
    // The room's voice state: on (true) shows the voice button normal, off checks it (muted).
    void voiceButton(bool set);
    // Shows the subscription bar to a viewer once the teacher and the user are known.
    void _onClassInfoArrived();
    // Game type 2 shows no controls: hides them at once.
    void _onHideForDeZhou(int gameType);

Q_SIGNALS:
    void sigClose();
    void sigOpenVideoStatus(bool isStart);
    void sigZoom(bool zoomout);
    void sigSwitchVideo();
    void sigDragging(bool isDrag);
    // Carries the new dragging state, together with sigDragging.
    void sigResetStatus(bool iszoomout);
    void sigZoomStatus(bool iszoomout);
    // For the controller; the frame itself never emits it.
    void sigConvene();
    void sigSubscribe(bool isubscribe);
    void sigCanvasResized(int width, int height);
    void sigStartUpCamera();
    void sigCloseMovableFrame();
    void sigVoice();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private Q_SLOTS:
    void _onTimeout();
    void _onSigZoom();
    void _onSigDragging(bool dragging);
    void _onPressed();

private:
    // The image buttons hand their mouse events to the frame first.
    friend class LcPushButton;

    void _initUserUI();
    LcPushButton *_createImageButton();
    void _setButtonStyle(QPushButton *button, const QString &path, int states);
    void _reLayout();
    void _placeControlBar();
    void _enterOrLeave(bool in);
    void _pressedOrRelease(bool pressed);
    bool _isInRect(const QRect &inner, const QRect &outer) const;
    WId _getTopWindow() const;
    // The canvas's rectangle on the screen, copied edge by edge; invalid when unknown.
    QRect _canvasScreenRect() const;
    void _moveTo(const QPoint &globalPos);
    void _resizeTo(const QPoint &globalPos);

    std::unique_ptr<LcDragState> m_dragState;
    LcStatusWidget *m_statusWidget = nullptr;
    LcCanvasWidget *m_canvas = nullptr;
    LcControlBar *m_controlBar = nullptr;
    QTimer *m_showTimer = nullptr;
    bool m_zoomOut = false;
    bool m_dragging = false;
    bool m_started = false;
    EduQLabel *m_stopLiveLabel = nullptr;
    EduQLabel *m_compereLabel = nullptr;
    LcPushButton *m_closeButton = nullptr;
    LcPushButton *m_dragButton = nullptr;
    LcPushButton *m_voiceButton = nullptr;
    LcPushButton *m_resizeButton = nullptr;
    LcPushButton *m_switchButton = nullptr;
    std::unique_ptr<QCursor> m_dragCursor;
    bool m_resizing = false;
    bool m_moving = false;
};

#endif // LECTERN_WIDGET_LCMAINFRAME_H
