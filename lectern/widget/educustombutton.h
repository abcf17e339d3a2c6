// A push button that reports the pointer entering and leaving it.
#pragma once

#include <QPushButton>

class EduCustomButton : public QPushButton
{
    Q_OBJECT

public:
    // Mouse tracking is on: the button sees the pointer move without a button held.
    explicit EduCustomButton(QWidget *parent = nullptr);

signals:
    void sigMouseIn(bool in);

protected:
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
};
