/*
 * Stacks a status overlay, a video canvas and controls in one embedded window, and turns status
 * codes, hovering and mouse drags into changes of that stack. onVideoStatus switches between
 * overlay and canvas, while _enterOrLeave picks the controls from a RoomView read at that moment.
 * A press fills m_dragState with screen rectangles, _moveTo or _resizeTo works from that record,
 * and a release clears the two mode flags. Results leave as signals; because a receiver may delete
 * the frame, onVideoStatus and resizeEvent test a QPointer before going on.
 */
#include "widget/lcmainframe.h"

#include "hostchannel/lcdata.h"
#include "lclectern.h"
#include "log/debugprint.h"
#include "log/logger.h"
#include "platform/lcnativewindows.h"
#include "widget/eduqlabel.h"
#include "widget/lccanvaswidget.h"
#include "widget/lccontrolbar.h"
#include "widget/lcstatuswidget.h"

#include <QCursor>
#include <QMouseEvent>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QResizeEvent>
#include <QTimer>

// An image button of the frame: presses, moves and releases on it reach the frame's own
// handlers first, so a button is also a place to start moving or resizing the window.
class LcPushButton : public QPushButton
{
public:
    explicit LcPushButton(QWidget *parent)
        : QPushButton(parent)
    { }

    // Set by _createImageButton and not owned; while it is null the button handles its mouse
    // events alone.
    LcMainFrame *owner = nullptr;

protected:
    void mousePressEvent(QMouseEvent *event) override
    {
        // The frame goes first: it starts a new drag record and sets m_moving by the position of
        // the press. The base call then emits pressed(), and _onPressed marks the mode that
        // belongs to the button. In the other order the frame could undo the drag button's mark.
        if (owner)
            owner->mousePressEvent(event);
        QAbstractButton::mousePressEvent(event);
    }
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        // Both mode flags are cleared before the base call emits clicked(), so a slot that closes
        // or switches the video finds no drag in progress.
        if (owner)
            owner->mouseReleaseEvent(event);
        QAbstractButton::mouseReleaseEvent(event);
    }
    void mouseMoveEvent(QMouseEvent *event) override
    {
        if (owner)
            owner->mouseMoveEvent(event);
        QAbstractButton::mouseMoveEvent(event);
    }
};

namespace {

constexpr int kShowCanvasDelayMs = 1000;
// The game in which the frame shows none of its controls.
constexpr int kGameWithoutControls = 2;
// Above this in both directions the window is in its large state.
constexpr int kZoomOutThreshold = 300;
constexpr int kMinimumWidth = 240;
constexpr int kMinimumHeight = 220;
// A press this close to the top or the bottom of the video does not start a move.
constexpr int kMoveMarginTop = 20;
constexpr int kMoveMarginBottom = 50;

const char kCloseImage[] = ":/theme/game/close.png";
const char kDragImage[] = ":/theme/game/drag.png";
const char kVoiceImage[] = ":/theme/game/voice.png";
const char kResizeImage[] = ":/theme/game/resize.png";
const char kSwitchImage[] = ":/theme/game/switch.png";
const char kCompereImage[] = ":/theme/game/compere.png";
const char kStopLiveImage[] = ":/theme/game/stoplive.png";

// _pressedOrRelease tells the drag and resize buttons apart by these object names; under another
// name a press would set no mode.
const char kDragButtonName[] = "userDragButton";
const char kResizeButtonName[] = "userResizeButton";
const char kSwitchButtonName[] = "userSwitchButton";

// What the frame reads from the room data model; the values of a new model while there is no
// controller.
struct RoomView
{
    // With no model, drag is false and both ids are 0: no move or resize is accepted, the close
    // and resize buttons stay hidden, and _onClassInfoArrived does not show the subscription bar.
    int gameType = 1;
    bool teacher = false;
    int32_t teacherUid = 0;
    int32_t uid = 0;
    bool drag = false;
    bool switchStatus = false;
    WId topWindow = 0;
};

RoomView roomView()
{
    RoomView view;
    if (const LcData *data = Lectern::currentData()) {
        view.gameType = data->m_gameType;
        view.teacher = data->isTeacher();
        view.teacherUid = data->m_teacherUid;
        view.uid = data->m_uid;
        view.drag = data->m_drag;
        view.switchStatus = data->m_switchStatus;
        view.topWindow = data->m_topWindow;
    }
    return view;
}

// A window rectangle as the window system gives it, edge by edge: right and bottom exclusive.
QRect edgeRect(const LcWindowRect &rect)
{
    QRect copy;
    copy.setLeft(rect.left);
    copy.setTop(rect.top);
    // QRect::right() now returns the exclusive edge itself, so a width is right() - left(): edges
    // 100 and 340 give 240, where QRect::width() would say 241.
    copy.setRight(rect.right);
    copy.setBottom(rect.bottom);
    return copy;
}

QRect nativeRect(WId window)
{
    if (!window)
        return {};
    const std::optional<LcWindowRect> rect = LcNativeWindows::instance().windowRect(window);
    return rect ? edgeRect(*rect) : QRect();
}

// Edges included; a rectangle whose top lies below its bottom (a video shorter than its two
// margins) holds no point. QRect::contains would turn such a rectangle the right way up.
bool containsEdgesIncluded(const QRect &rect, const QPoint &point)
{
    return point.x() >= rect.left() && point.x() <= rect.right() && point.y() >= rect.top()
        && point.y() <= rect.bottom();
}

// Integer centring: halves rounded toward zero.
int centred(int outer, int inner)
{
    // An outer 240 and an inner 41 give 119 - 20 = 99, where the exact value is 99.5.
    return (outer - 1) / 2 - (inner - 1) / 2;
}

} // namespace

LcMainFrame::LcMainFrame(WId parent)
    : EduQEmbedWidget(parent, nullptr, {})
{
    logInfo("LcMainFrame::LcMainFrame");

    m_statusWidget = new LcStatusWidget(this);
    m_statusWidget->setGeometry(1, 1, 240, 180);
    m_statusWidget->hide();
    connect(m_statusWidget, &LcStatusWidget::sigClose, this, &LcMainFrame::sigClose);
    connect(m_statusWidget, &LcStatusWidget::sigOpenVideoStatus, this, &LcMainFrame::sigOpenVideoStatus);
    connect(m_statusWidget, &LcStatusWidget::sigStartUpCamera, this, &LcMainFrame::sigStartUpCamera);

    // If there is no model at this point, no connection is made, and the bar depends on direct
    // calls of the slot.
    if (LcData *data = Lectern::currentData())
        connect(data, &LcData::sigClassInfoArrived, this, &LcMainFrame::_onClassInfoArrived);

    // Siblings stack in the order of their creation: the canvas lies above the overlay, and the
    // bar, labels and buttons made later lie above the video.
    m_canvas = new LcCanvasWidget(this);
    m_canvas->hide();

    m_dragState = std::make_unique<LcDragState>();

    m_controlBar = new LcControlBar(this);
    m_controlBar->hide();
    // The bar widens with its count; it keeps to the bottom-right corner, growing to the left.
    m_controlBar->installEventFilter(this);

    m_compereLabel = new EduQLabel(this);
    m_compereLabel->setFixedSize(50, 20);
    m_compereLabel->setPixmap(QPixmap(QString::fromLatin1(kCompereImage)));

    m_stopLiveLabel = new EduQLabel(this);
    m_stopLiveLabel->setFixedSize(100, 35);
    m_stopLiveLabel->setCursor(Qt::PointingHandCursor);
    m_stopLiveLabel->setPixmap(QPixmap(QString::fromLatin1(kStopLiveImage)));

    m_compereLabel->hide();
    m_stopLiveLabel->hide();

    _initUserUI();

    connect(m_stopLiveLabel, &EduQLabel::clicked, this, &LcMainFrame::sigClose);
    connect(m_controlBar, &LcControlBar::sigClose, this, &LcMainFrame::sigClose);
    connect(m_controlBar, &LcControlBar::sigZoom, this, &LcMainFrame::_onSigZoom);
    connect(m_controlBar, &LcControlBar::sigDragging, this, &LcMainFrame::_onSigDragging);
    connect(m_controlBar, &LcControlBar::sigSubscribe, this, &LcMainFrame::sigSubscribe);

    m_showTimer = new QTimer(this);
    m_showTimer->setSingleShot(true);
    m_showTimer->setInterval(kShowCanvasDelayMs);
    // One timeout swaps the two layers, canvas in and overlay out, without passing through a slot
    // of the frame.
    connect(m_showTimer, &QTimer::timeout, m_canvas, &QWidget::show);
    connect(m_showTimer, &QTimer::timeout, m_statusWidget, &QWidget::hide);

    // These calls touch the overlay, the buttons, the bar and the drag cursor, so they come after
    // all of those exist. A teacher starts at 200, which shows the overlay; a viewer starts at
    // 402, which leaves the visibility alone.
    onVideoStatus(roomView().teacher ? 200 : 402);
    _enterOrLeave(false);
    _onClassInfoArrived();
}

// Defaulted here, where QCursor is a complete type; the header only forward-declares it, and
// unique_ptr needs the full type to delete it.
LcMainFrame::~LcMainFrame() = default;

LcStatusWidget *LcMainFrame::statusWidget() const
{
    return m_statusWidget;
}

WId LcMainFrame::videoCanvasHwnd() const
{
    // winId() creates the native window on the first call, even from this const method. From then
    // on _canvasScreenRect measures that window instead of deriving the rectangle from the frame.
    return m_canvas->winId();
}

bool LcMainFrame::isZoomOut() const
{
    return m_zoomOut;
}

void LcMainFrame::onVideoStatus(int status)
{
    m_statusWidget->setStatus(status);
    debugPrint("@@@:", "LcMainFrame::onVideoStatus", "status:%d", status);

    // Where a case emits sigClose, the emit is its last step, because a receiver may delete the
    // frame. A step added after it would need the QPointer test that 406 uses.
    switch (status) {
    case 100:
    case 200:
        m_statusWidget->show();
        m_canvas->hide();
        break;
    case 101:
    case 102:
    case 202:
    case 203:
    case 403:
        m_statusWidget->show();
        m_canvas->hide();
        Q_EMIT sigClose();
        break;
    case 402:
        // The overlay shows its own loading state.
        break;
    case 201:
        m_started = true;
        if (roomView().gameType != kGameWithoutControls)
            m_compereLabel->show();
        // The canvas appears 1000 ms after this code; a second 201 within that time starts the
        // wait again.
        m_showTimer->start();
        break;
    case 204:
        m_statusWidget->show();
        m_canvas->hide();
        m_controlBar->hide();
        break;
    case 300:
        m_started = true;
        break;
    case 301:
        Q_EMIT sigClose();
        break;
    case 406: {
        const QPointer<LcMainFrame> alive(this);
        // The size goes out before the canvas is shown, so a directly connected receiver can act
        // on it first.
        Q_EMIT sigCanvasResized(width(), height());
        if (!alive)
            return;
        m_canvas->show();
        m_statusWidget->hide();
        break;
    }
    default:
        // An unlisted code cancels a pending reveal: when one follows 201 within the second,
        // overlay and canvas stay as they are.
        m_showTimer->stop();
        break;
    }
}

void LcMainFrame::onVideoData(const unsigned char *data, unsigned int length, const void *bitmapInfo)
{
    if (m_canvas)
        m_canvas->takeFrame(data, length, bitmapInfo);
}

void LcMainFrame::onLectureCardInfoChanged()
{
    // The record is not shown anywhere in the window.
}

void LcMainFrame::voiceButton(bool set)
{
    // Checked stands for muted, hence the negation. setChecked() does not emit clicked(), so a
    // state set here does not come back as sigVoice.
    m_voiceButton->setChecked(!set);
}

void LcMainFrame::_onClassInfoArrived()
{
    const RoomView room = roomView();
    // Both ids must be non-zero, so a report that brings only one leaves the bar as it is and a
    // later report can still show it. This slot never hides the bar.
    if (room.teacherUid != 0 && room.uid != 0 && m_controlBar && !room.teacher
        && room.gameType != kGameWithoutControls)
        m_controlBar->show();
}

void LcMainFrame::_onHideForDeZhou(int gameType)
{
    if (gameType != kGameWithoutControls)
        return;
    debugPrint("@@@:", "LcMainFrame::_onHideForDeZhou", "定点引爆c4:%d", gameType);
    // The argument only opens this path. _enterOrLeave reads the game type from the model again,
    // so the model must already hold it for the controls to go.
    _enterOrLeave(false);
}

void LcMainFrame::_initUserUI()
{
    m_closeButton = _createImageButton();
    m_dragButton = _createImageButton();
    m_voiceButton = _createImageButton();
    m_resizeButton = _createImageButton();
    m_switchButton = _createImageButton();

    m_voiceButton->setCheckable(true);

    _setButtonStyle(m_closeButton, QString::fromLatin1(kCloseImage), 3);
    _setButtonStyle(m_voiceButton, QString::fromLatin1(kVoiceImage), 3);
    _setButtonStyle(m_resizeButton, QString::fromLatin1(kResizeImage), 3);
    _setButtonStyle(m_dragButton, QString::fromLatin1(kDragImage), 1);
    _setButtonStyle(m_switchButton, QString::fromLatin1(kSwitchImage), 3);

    // QCursor's default hot spot (-1, -1) is the centre of the picture.
    m_dragCursor = std::make_unique<QCursor>(QPixmap(QString::fromLatin1(kDragImage)), -1, -1);

    connect(m_closeButton, &QPushButton::clicked, this, &LcMainFrame::sigCloseMovableFrame);
    connect(m_voiceButton, &QPushButton::clicked, this, &LcMainFrame::sigVoice);

    m_dragButton->setObjectName(QString::fromLatin1(kDragButtonName));
    m_resizeButton->setObjectName(QString::fromLatin1(kResizeButtonName));
    connect(m_dragButton, &QPushButton::pressed, this, &LcMainFrame::_onPressed);
    connect(m_resizeButton, &QPushButton::pressed, this, &LcMainFrame::_onPressed);

    m_switchButton->setObjectName(QString::fromLatin1(kSwitchButtonName));
    connect(m_switchButton, &QPushButton::clicked, this, &LcMainFrame::sigSwitchVideo);
}

LcPushButton *LcMainFrame::_createImageButton()
{
    auto *button = new LcPushButton(this);
    button->setFixedSize(40, 40);
    button->setCursor(Qt::PointingHandCursor);
    button->owner = this;
    return button;
}

void LcMainFrame::_setButtonStyle(QPushButton *button, const QString &path, int states)
{
    const QPixmap image(path);
    // A strip of one frame at least: a count below one would divide by zero.
    const int frames = qMax(states, 1);
    // A strip 120 px wide with 3 frames gives 40 px each: normal at 0, hover at 40, pressed at 80.
    // An image that fails to load has width 0 and leaves a button without size.
    const int frameWidth = image.width() / frames;

    int hover = 0;
    int pressed = 0;
    int disabled = 0;
    if (states == 2) {
        hover = frameWidth;
        pressed = 2 * frameWidth;
        disabled = 2 * frameWidth;
    } else if (states == 3 || states == 4) {
        hover = frameWidth;
        pressed = 2 * frameWidth;
        disabled = 3 * frameWidth;
    }

    button->setFixedSize(frameWidth, image.height());
    // The last slice number is the left offset into the strip, and the button's fixed width shows
    // one frame from there. The checked rule shares %4 with the pressed one, so a muted voice
    // button looks held down.
    const QString style
        = QStringLiteral("QPushButton{border-width: 41px; border-image: url(%1)  0 0 0 %2 repeat  "
                         "repeat;border-width: 0px; border-radius: 0px;}")
        + QStringLiteral("QPushButton::hover{border-image: url(%1) 0 0 0 %3  repeat  repeat;}")
        + QStringLiteral("QPushButton::pressed{border-image: url(%1) 0  0 0 %4 repeat  repeat;}")
        + QStringLiteral("QPushButton::checked{border-image: url(%1) 0  0 0 %4 repeat  repeat;}")
        + QStringLiteral("QPushButton::disabled{border-image: url(%1) 0  0 0 %5 repeat  repeat;}");
    // Each arg() fills the lowest-numbered marker left, wherever it occurs. The calls must
    // therefore follow the numbering, and the path must contain no marker such as %2 itself.
    button->setStyleSheet(style.arg(path).arg(0).arg(hover).arg(pressed).arg(disabled));
}

void LcMainFrame::_reLayout()
{
    const int frameWidth = width();
    const int frameHeight = height();

    m_statusWidget->setGeometry(0, 0, frameWidth, frameHeight);
    m_canvas->setGeometry(0, 0, frameWidth, frameHeight);
    _placeControlBar();
    m_compereLabel->move(frameWidth - m_compereLabel->width(), 40);
    m_stopLiveLabel->move(centred(frameWidth, m_stopLiveLabel->width()),
                          frameHeight - m_stopLiveLabel->height() - 20);
    m_dragButton->move(centred(frameWidth, m_dragButton->width()),
                       centred(frameHeight, m_dragButton->height()));
    m_closeButton->move(frameWidth - m_closeButton->width() - 10, 10);
    m_resizeButton->move(10, frameHeight - m_resizeButton->height() - 10);
    m_voiceButton->move(m_resizeButton->width() + 20, frameHeight - m_voiceButton->height() - 10);
    // The same corner as the resize button; in game type 1 _enterOrLeave shows at most one of the
    // two. The voice button stands to the right of this place, by the resize button's width.
    m_switchButton->move(10, frameHeight - m_switchButton->height() - 10);

    m_statusWidget->show();
}

void LcMainFrame::_placeControlBar()
{
    m_controlBar->move(width() - m_controlBar->width(), height() - m_controlBar->height());
}

bool LcMainFrame::eventFilter(QObject *watched, QEvent *event)
{
    // The event is only observed: the base class decides whether it goes on to the bar. Placing
    // the bar moves it without resizing it, so this does not call itself again.
    if (watched == m_controlBar && event->type() == QEvent::Resize)
        _placeControlBar();
    return EduQEmbedWidget::eventFilter(watched, event);
}

void LcMainFrame::resizeEvent(QResizeEvent *event)
{
    // The children take the new size before sigCanvasResized, so a receiver that looks at the
    // canvas finds its new geometry.
    _reLayout();
    const QSize size = event->size();
    const QPointer<LcMainFrame> alive(this);
    Q_EMIT sigCanvasResized(size.width(), size.height());
    if (!alive)
        return;
    // Both sides must exceed 300: 301 x 301 counts as large, 640 x 300 does not. The comparison is
    // with the current m_zoomOut, so a toggle by _onSigZoom since the last resize counts as the
    // old state.
    const bool zoomOut = size.width() > kZoomOutThreshold && size.height() > kZoomOutThreshold;
    if (zoomOut != m_zoomOut) {
        m_zoomOut = zoomOut;
        Q_EMIT sigZoomStatus(zoomOut);
        if (!alive)
            return;
    }
    EduQEmbedWidget::resizeEvent(event);
}

void LcMainFrame::enterEvent(QEnterEvent *event)
{
    // While the canvas is hidden, entering brings up no controls; leaving runs its hiding pass
    // regardless.
    if (m_canvas->isVisible())
        _enterOrLeave(true);
    EduQEmbedWidget::enterEvent(event);
}

void LcMainFrame::leaveEvent(QEvent *event)
{
    _enterOrLeave(false);
    EduQEmbedWidget::leaveEvent(event);
}

void LcMainFrame::_enterOrLeave(bool in)
{
    const RoomView room = roomView();
    if (room.gameType == kGameWithoutControls) {
        m_closeButton->hide();
        m_dragButton->hide();
        m_voiceButton->hide();
        m_resizeButton->hide();
        m_switchButton->hide();
        m_controlBar->hide();
        m_compereLabel->hide();
        return;
    }

    // With the pointer inside in game type 1, drag on and switch status off show the resize
    // button; every other combination shows the switch button. The close button follows the same
    // condition in the other game types too.
    const bool allowed = room.drag && !room.switchStatus;
    if (room.teacher)
        m_stopLiveLabel->setVisible(in);

    debugPrint("@@@:", "LcMainFrame::_enterOrLeave", "引爆 c4:%d", room.gameType);

    if (room.gameType == 1) {
        m_voiceButton->setVisible(in);
        m_dragButton->hide();
        m_resizeButton->setVisible(in && allowed);
        m_switchButton->setVisible(in && !allowed);
    }
    m_closeButton->setVisible(in && allowed);

    // isHidden, not isVisible: the frame itself may not be on screen yet.
    if (!m_closeButton->isHidden()) {
        // This sets the frame's own cursor; children with a cursor of their own, such as the image
        // buttons, keep theirs.
        if (containsEdgesIncluded(_canvasScreenRect(), QCursor::pos()))
            setCursor(*m_dragCursor);
        else
            setCursor(Qt::ArrowCursor);
    }
}

void LcMainFrame::mousePressEvent(QMouseEvent *event)
{
    LcDragState &state = *m_dragState;
    state = LcDragState();
    // An unknown top window gives an invalid rectangle here, and _isInRect then refuses every move
    // of this drag.
    state.topRect = nativeRect(_getTopWindow());
    state.canvasRect = _canvasScreenRect();

    // Global coordinates make the same arithmetic work for events handed on by a button, whose
    // local coordinates start at its own corner.
    const QPoint global = event->globalPosition().toPoint();
    state.pressPos = global;
    state.grabOffset = global - state.canvasRect.topLeft();
    state.cornerOffset = QPoint(global.x() - state.canvasRect.left(), state.canvasRect.bottom() - global.y());
    state.lastPos = global;

    // For a video from y 100 to y 280, presses from 120 to 230 start a move.
    m_moving
        = containsEdgesIncluded(state.canvasRect.adjusted(0, kMoveMarginTop, 0, -kMoveMarginBottom), global);
    if (m_resizing)
        m_moving = false;
}

void LcMainFrame::mouseMoveEvent(QMouseEvent *event)
{
    if (event->buttons() == Qt::NoButton)
        return;
    // Read at each step, so losing the right to drag stops a drag halfway. When both flags are
    // set, moving wins over resizing.
    const bool drag = roomView().drag;
    const QPoint global = event->globalPosition().toPoint();
    if (m_moving && drag)
        _moveTo(global);
    else if (m_resizing && drag)
        _resizeTo(global);
}

void LcMainFrame::mouseReleaseEvent(QMouseEvent *)
{
    m_resizing = false;
    m_moving = false;
}

void LcMainFrame::_moveTo(const QPoint &globalPos)
{
    LcDragState &state = *m_dragState;
    // The grabbed point stays under the pointer: a press 30, 40 inside the video and a pointer now
    // at 530, 440 put the corner at 500, 400. With the host window at 300, 200 its place there is
    // 200, 200.
    const QPoint target = globalPos - state.grabOffset;
    // Only the size of canvasRect counts here, since its corner is replaced at once; that is why
    // it may hold host coordinates after an accepted move.
    QRect moved = state.canvasRect;
    moved.moveTopLeft(target);
    // Ignored, not clamped: the window stays where it was.
    if (!_isInRect(moved, state.topRect))
        return;
    const QPoint inHost = target - state.topRect.topLeft();
    state.canvasRect.moveTopLeft(inHost);
    // Not move(): for a top-level widget Qt places the frame of the window, and it takes the
    // host window around ours for a window manager's frame.
    setGeometry(QRect(inHost, size()));
    // Further steps find m_dragging set and do not repeat the signals.
    if (!m_dragging)
        _onSigDragging(true);
}

void LcMainFrame::_resizeTo(const QPoint &globalPos)
{
    const LcDragState &state = *m_dragState;
    // Read again at each step, because an accepted step changes the window. Without a native
    // window internalWinId() is 0, the rectangle is invalid and the step is dropped.
    const QRect host = nativeRect(hostWindow());
    const QRect own = nativeRect(internalWinId());
    if (!host.isValid() || !own.isValid())
        return;

    // The right and top edges stay; the left and bottom edges follow the pointer.
    const int left = globalPos.x() - state.cornerOffset.x();
    // Take a window at x 500 to 740, y 300 to 520, pressed at 515, 505, so that cornerOffset is
    // 15, 15. A pointer at 465, 555 gives left 450, width 740 - 450 = 290 and height 555 + 15 -
    // 300 = 270.
    int newWidth = own.right() - left;
    int x = left - host.left();
    int newHeight = (globalPos.y() + state.cornerOffset.y()) - own.top();
    const int y = own.top() - host.top();
    if (newWidth < kMinimumWidth) {
        newWidth = kMinimumWidth;
        x = own.left() - host.left();
    }
    if (newHeight < kMinimumHeight)
        newHeight = kMinimumHeight;
    // A step that reaches the host's left or bottom edge is dropped whole, and the last accepted
    // size stays. In a host 800 high, y 100 with height 699 passes and 700 does not.
    if (x <= 0 || y + newHeight >= host.bottom() - host.top())
        return;
    LcNativeWindows::instance().placeOnTop(this, QRect(x, y, newWidth, newHeight));
}

bool LcMainFrame::_isInRect(const QRect &inner, const QRect &outer) const
{
    // Strict on all four sides: touching an edge already counts as outside.
    return outer.isValid() && inner.left() > outer.left() && inner.top() > outer.top()
        && inner.right() < outer.right() && inner.bottom() < outer.bottom();
}

WId LcMainFrame::_getTopWindow() const
{
    return roomView().topWindow;
}

QRect LcMainFrame::_canvasScreenRect() const
{
    // The canvas has no native window of its own unless someone asked for its handle; it
    // lies inside the frame's window at its own position.
    const WId canvasWindow = m_canvas->internalWinId();
    // internalWinId() only reports a handle, where winId() would create one as a side effect of
    // measuring.
    if (canvasWindow)
        return nativeRect(canvasWindow);
    const QRect frame = nativeRect(internalWinId());
    if (!frame.isValid())
        return {};
    const QRect canvas = m_canvas->geometry();
    QRect rect;
    rect.setLeft(frame.left() + canvas.left());
    rect.setTop(frame.top() + canvas.top());
    // Left plus width is the exclusive edge, which matches nativeRect: left 100 and width 320 give
    // 420.
    rect.setRight(frame.left() + canvas.left() + canvas.width());
    rect.setBottom(frame.top() + canvas.top() + canvas.height());
    return rect;
}

void LcMainFrame::_pressedOrRelease(bool pressed)
{
    // sender() is null unless a signal is running the slot, so a direct call changes neither flag.
    const auto *button = qobject_cast<QPushButton *>(sender());
    if (!button)
        return;
    if (button->objectName() == QLatin1String(kResizeButtonName))
        m_resizing = pressed;
    else if (button->objectName() == QLatin1String(kDragButtonName))
        m_moving = pressed;
}

void LcMainFrame::_onTimeout()
{
    m_showTimer->stop();
    if (!m_started)
        Q_EMIT sigClose();
}

void LcMainFrame::_onSigZoom()
{
    m_zoomOut = !m_zoomOut;
    // Cleared so that the next accepted move announces a drag again.
    m_dragging = false;
    const QPointer<LcMainFrame> alive(this);
    Q_EMIT sigZoom(m_zoomOut);
    if (alive)
        Q_EMIT sigZoomStatus(m_zoomOut);
}

void LcMainFrame::_onSigDragging(bool dragging)
{
    m_dragging = dragging;
    const QPointer<LcMainFrame> alive(this);
    Q_EMIT sigDragging(dragging);
    if (alive)
        Q_EMIT sigResetStatus(m_dragging);
}

void LcMainFrame::_onPressed()
{
    _pressedOrRelease(true);
}
