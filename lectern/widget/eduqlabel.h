// A label that reports clicks and the pointer entering and leaving it.
#pragma once

#include <QLabel>

class EduQLabel : public QLabel
{
    Q_OBJECT
    Q_PROPERTY(QString auxValue READ auxValue DESIGNABLE true SCRIPTABLE true STORED true)

public:
    explicit EduQLabel(QWidget *parent = nullptr);

    // Free text attached to the label; read only.
    QString auxValue() const { return m_auxValue; }
    // Set by a press of the left button alone, cleared by every release.
    bool isPressed() const { return m_pressed; }

signals:
    // A mouse button, any button, released over the label.
    void clicked();
    void sigMouseIn(bool in);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    bool m_pressed = false;
    QString m_auxValue;
};
