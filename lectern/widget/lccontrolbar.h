// The bar in the bottom-right corner of the video window with which a viewer subscribes to the
// teacher: a check box and a clickable "订阅主播(N)" label with the host's subscriber count.
#pragma once

#include <QWidget>

class EduQLabel;
class QCheckBox;

class LcControlBar : public QWidget
{
    Q_OBJECT

public:
    // A child of the main frame; hidden until the frame shows it. Follows the room data
    // model's subscription reports when a controller exists.
    explicit LcControlBar(QWidget *frame);

    // Fits the label to its text on one line, and the bar to the check box and the label.
    void adjustWidth();

Q_SIGNALS:
    // Declared for the frame, which forwards or connects them; the bar never emits these three.
    void sigClose();
    void sigZoom();
    void sigDragging(bool isDragging);
    // The user's subscription choice.
    void sigSubscribe(bool issubscribed);

public Q_SLOTS:
    // The label reads "订阅主播(subscribe)".
    void onChangeSubscribe(int subscribe);

protected:
    void paintEvent(QPaintEvent *event) override;

private Q_SLOTS:
    void _onSubscriptionButtonClicked();
    void _onSubscritState(int state, int count);
    void _onSubscriptionCheckBoxStateChanged(int state);

private:
    QCheckBox *m_checkBox = nullptr;
    EduQLabel *m_label = nullptr;
};
