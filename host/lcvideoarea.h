// The host's video area: a native child window whose X11 id the plug-in receives in window
// messages, and inside which it places its video window.
#ifndef LECTERN_HOST_LCVIDEOAREA_H
#define LECTERN_HOST_LCVIDEOAREA_H

#include <QWidget>

class LcVideoArea : public QWidget
{
    Q_OBJECT

public:
    explicit LcVideoArea(QWidget *parent = nullptr);

    // The X11 window id; creates the native window on first use.
    uint32_t nativeId();

Q_SIGNALS:
    void sigResized(const QSize &size);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
};

#endif // LECTERN_HOST_LCVIDEOAREA_H
