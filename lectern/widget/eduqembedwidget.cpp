#include "widget/eduqembedwidget.h"

#include "platform/lcnativewindows.h"

#include <QCoreApplication>
#include <QEvent>
#include <QWindow>

EduQEmbedWidget::EduQEmbedWidget(WId host, QObject *owner, Qt::WindowFlags flags)
    : QWidget(nullptr, flags)
    , m_hostWindow(host)
{
    if (owner)
        connect(owner, &QObject::destroyed, this, [this] { delete this; });
    attachToHost();
}

EduQEmbedWidget::~EduQEmbedWidget()
{
    if (!m_foreignHost)
        return;
    // Our window object must leave the host's before that one goes. The host may be gone
    // without our having heard of it yet: then give the toolkit stand-ins to destroy.
    LcNativeWindows::instance().standInForDestroyed(_nativeWindowTree());
    destroy(true, true);
    delete m_foreignHost;
}

void EduQEmbedWidget::setHostWindow(WId host)
{
    m_hostWindow = host;
    ensureAttached();
}

void EduQEmbedWidget::attachToHost()
{
    LcNativeWindows &native = LcNativeWindows::instance();
    // The old host window may have gone, and ours with it, before its DestroyNotify reached us:
    // a host that destroys one window and gives the next at once. Not inside an event of our
    // window here, so the lost window is dropped now; its late event no longer names ours.
    if (!m_nativeWindowLost && internalWinId() && !native.windowExists(internalWinId())) {
        native.standInForDestroyed(_nativeWindowTree());
        m_nativeWindowLost = true;
    }
    _dropLostNativeWindow();
    if (!m_hostWindow)
        return;
    // Checked first: Qt would report a missing window as an X error.
    if (!native.supportsForeignWindows() || !native.windowExists(m_hostWindow))
        return;
    QWindow *foreign = m_foreignHost && m_foreignHost->winId() == m_hostWindow
        ? m_foreignHost.data()
        : QWindow::fromWinId(m_hostWindow);
    if (!foreign)
        return;
    const WId ownId = winId();
    // Before the window first goes anywhere: a manager never frames or places it, not even
    // when someone moves it out to the root.
    native.keepFromWindowManager(ownId);
    QWindow *own = windowHandle();
    if (own->parent() == foreign)
        // Qt's parent is right, the native one is not: Qt would see nothing to do.
        native.reparent(ownId, m_hostWindow, geometry().topLeft());
    else
        own->setParent(foreign);
    // Whoever moved the window out may have hidden it as well; Qt still believes it shown.
    if (isVisible())
        native.map(ownId);
    if (foreign != m_foreignHost) {
        delete m_foreignHost;
        m_foreignHost = foreign;
    }
    QEvent embedding(QEvent::EmbeddingControl);
    QCoreApplication::sendEvent(this, &embedding);
    // Done when this returns: the host, another client, may look for its child at once.
    native.sync();
}

void EduQEmbedWidget::ensureAttached()
{
    _dropLostNativeWindow();
    if (!m_hostWindow)
        return;
    if (LcNativeWindows::instance().parentOf(winId()) != m_hostWindow)
        attachToHost();
}

bool EduQEmbedWidget::nativeEvent(const QByteArray &eventType, void *message, qintptr *result)
{
    LcNativeWindows &native = LcNativeWindows::instance();
    if (m_hostWindow && native.isCloseOrMinimiseRequest(eventType, message))
        return true;
    if (!m_nativeWindowLost && native.isDestroyNotifyOf(eventType, message, internalWinId())) {
        // Any client can send this event: believed only when the window is really gone.
        if (native.windowExists(internalWinId()))
            return true;
        _onNativeWindowDestroyed();
    }
    return QWidget::nativeEvent(eventType, message, result);
}

void EduQEmbedWidget::_onNativeWindowDestroyed()
{
    // The host window went and took ours and its children with it, while Qt still believes
    // them shown. Stand-ins keep Qt's next requests on those ids valid; the rest waits until
    // this event has left our window object, which the cleanup deletes.
    LcNativeWindows::instance().standInForDestroyed(_nativeWindowTree());
    m_nativeWindowLost = true;
    m_hostWindow = 0;
    QMetaObject::invokeMethod(
        this, [this] { _dropLostNativeWindow(); }, Qt::QueuedConnection);
}

void EduQEmbedWidget::_dropLostNativeWindow()
{
    if (!m_nativeWindowLost)
        return;
    m_nativeWindowLost = false;
    // Not on screen any more; a new native window is made when the widget is embedded again.
    hide();
    destroy(true, true);
    delete m_foreignHost;
}

QList<WId> EduQEmbedWidget::_nativeWindowTree() const
{
    QList<WId> ids;
    QWindow *own = windowHandle();
    if (!own || !own->handle())
        return ids;
    ids.append(own->winId());
    const QList<QWindow *> descendants = own->findChildren<QWindow *>();
    for (QWindow *window : descendants) {
        if (window->handle())
            ids.append(window->winId());
    }
    return ids;
}
