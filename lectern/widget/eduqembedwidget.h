// A top-level widget whose native window lives inside a native window of the host.
#pragma once

#include <QPointer>
#include <QWidget>

class QWindow;

class EduQEmbedWidget : public QWidget
{
    Q_OBJECT

public:
    // With an owner the widget is deleted together with it but stays a top-level widget:
    // a widget's QObject parent must be a widget, so the owner is not made its parent.
    explicit EduQEmbedWidget(WId host, QObject *owner = nullptr, Qt::WindowFlags flags = {});
    ~EduQEmbedWidget() override;

    // The host window the widget's native window is made a child of; 0 when not embedded.
    // Becomes 0 by itself when the widget's native window is destroyed with (or by) the host.
    WId hostWindow() const { return m_hostWindow; }
    // Stores the host and moves into it unless it already is the native parent. A null host
    // keeps the native parent and turns the close and minimise filter off.
    void setHostWindow(WId host);
    // Makes the widget's native window a child of the host window; does nothing while the
    // host is null, does not exist, or foreign windows are not supported.
    void attachToHost();
    // attachToHost, unless the host already is the native parent.
    void ensureAttached();

protected:
    // While embedded, drops the requests to close or minimise the window: the host decides
    // about them. Notices the native window being destroyed with its host, and drops a notice
    // of that destruction sent while the window still exists.
    bool nativeEvent(const QByteArray &eventType, void *message, qintptr *result) override;

private:
    void _onNativeWindowDestroyed();
    void _dropLostNativeWindow();
    QList<WId> _nativeWindowTree() const;

    WId m_hostWindow = 0;
    // Qt's stand-in for the host window. It owns our window object while it is its parent, so
    // it is deleted only after our window has left it.
    QPointer<QWindow> m_foreignHost;
    // Set between the destruction of our native window and the cleanup after it.
    bool m_nativeWindowLost = false;
};
