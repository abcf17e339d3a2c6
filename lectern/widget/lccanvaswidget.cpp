#include "widget/lccanvaswidget.h"

#include "widget/lcbitmapframe.h"

#include <QPainter>

LcCanvasWidget::LcCanvasWidget(QWidget *parent)
    : QWidget(parent)
{ }

LcCanvasWidget::~LcCanvasWidget() = default;

void LcCanvasWidget::takeFrame(const unsigned char *data, unsigned int length, const void *bitmapInfo)
{
    LcBitmapFrame frame;
    if (frame.reset(data, length, bitmapInfo, LcBitmapFrame::headerBytesUsed(bitmapInfo))
        != LcBitmapFrame::Check::Accepted) {
        m_currentFrame = QImage();
        _updateOpaque(QSize());
        repaint();
        return;
    }
    _updateOpaque(frame.size());
    m_pendingFrame = &frame;
    repaint();
    // No paint happened (hidden, or nothing of the canvas exposed): keep the frame as it came.
    if (m_pendingFrame)
        _takePendingFrame(false);
}

void LcCanvasWidget::paintEvent(QPaintEvent *)
{
    if (m_pendingFrame) {
        _takePendingFrame(true);
    } else if (!m_currentFrame.isNull() && _needsScaling(m_currentFrame.size())) {
        // The scaled copy replaces the stored frame, so the next paint at this size is a copy.
        if (!LcBitmapFrame::scaleImage(
                m_currentFrame, LcBitmapFrame::fillTarget(m_currentFrame.size(), size()), &m_currentFrame))
            m_currentFrame = QImage();
    }
    if (m_currentFrame.isNull()) {
        // Nothing was drawn over a region Qt left unpainted for us: have the background back.
        if (testAttribute(Qt::WA_OpaquePaintEvent)) {
            _updateOpaque(QSize());
            update();
        }
        return;
    }

    QRect target(QPoint(0, 0), m_currentFrame.size());
    target.moveCenter(rect().center());
    const QRect visible = target & rect();
    if (visible.isEmpty())
        return;
    QPainter painter(this);
    painter.drawImage(visible.topLeft(), m_currentFrame, visible.translated(-target.topLeft()));
}

void LcCanvasWidget::resizeEvent(QResizeEvent *event)
{
    _updateOpaque(m_currentFrame.size());
    QWidget::resizeEvent(event);
}

bool LcCanvasWidget::_needsScaling(const QSize &frame) const
{
    return width() != frame.width() && height() != frame.height() && !size().isEmpty();
}

// A frame that covers the whole canvas once painted (a scaled one always does) hides whatever
// is behind it, so Qt need not paint the background first; one with bands must let it show.
void LcCanvasWidget::_updateOpaque(const QSize &frame)
{
    const bool covers = !frame.isEmpty()
        && (_needsScaling(frame) || (frame.width() >= width() && frame.height() >= height()));
    if (testAttribute(Qt::WA_OpaquePaintEvent) != covers)
        setAttribute(Qt::WA_OpaquePaintEvent, covers);
}

// Turns the frame being taken into the stored one: scaled straight from the caller's bits
// when a paint is about to scale it anyway, else converted as it is.
void LcCanvasWidget::_takePendingFrame(bool painting)
{
    const LcBitmapFrame &frame = *m_pendingFrame;
    m_pendingFrame = nullptr;
    const bool done = painting && _needsScaling(frame.size())
        ? frame.scaleInto(LcBitmapFrame::fillTarget(frame.size(), size()), &m_currentFrame, &m_scratch)
        : frame.convertInto(&m_currentFrame);
    if (!done)
        m_currentFrame = QImage();
}
