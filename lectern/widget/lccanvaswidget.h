// The video canvas of the main frame: shows the latest decoded frame scaled to fill the widget,
// centred and cropped, never letter-boxed.
#pragma once

#include <QImage>
#include <QWidget>

class LcBitmapFrame;

class LcCanvasWidget : public QWidget
{
    Q_OBJECT

public:
    explicit LcCanvasWidget(QWidget *parent = nullptr);
    ~LcCanvasWidget() override;

    // Converts the frame (a DIB: pixel bits and a BITMAPINFOHEADER, see LcBitmapFrame) and
    // repaints before returning. A frame that fails its checks clears the canvas until a valid
    // one arrives. Neither pointer is kept beyond the call.
    void takeFrame(const unsigned char *data, unsigned int length, const void *bitmapInfo);

    // The latest frame as the next paint will use it: after a paint that had to scale it, the
    // scaled copy. Null before the first frame and after a refused one.
    const QImage &currentFrame() const { return m_currentFrame; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    bool _needsScaling(const QSize &frame) const;
    void _updateOpaque(const QSize &frame);
    void _takePendingFrame(bool painting);

    QImage m_currentFrame;
    // 24-bit frames are widened here before scaling; kept so its buffer is reused.
    QImage m_scratch;
    // The frame being taken, set only while takeFrame runs: the paint it triggers scales
    // straight from the caller's bits instead of converting the whole frame first.
    const LcBitmapFrame *m_pendingFrame = nullptr;
};
