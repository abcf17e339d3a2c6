// The side panel: the room's settings, changed live, and a box to send any command or window
// message by hand.
#ifndef LECTERN_HOST_LCSIDEPANEL_H
#define LECTERN_HOST_LCSIDEPANEL_H

#include "lchostsettings.h"

#include <QPointer>
#include <QWidget>

#include <functional>

class QCheckBox;
class QComboBox;
class QLabel;
class QPlainTextEdit;
class QSpinBox;

class LcSidePanel : public QWidget
{
    Q_OBJECT

public:
    explicit LcSidePanel(QWidget *parent = nullptr);

    // Shows these values without reporting them as changes.
    void showSettings(const LcHostSettings &settings);
    // Where the camera list comes from (the engine's list); the box shows it at once.
    void setCameraSource(std::function<QStringList()> source);
    // The outcome of the last hand-typed send: an empty text means it was sent.
    void showSendResult(const QString &error);
    QPlainTextEdit *messageBox() const { return m_message; }

Q_SIGNALS:
    void sigSettingChanged(const QString &key, const QString &value);
    void sigSendManual(const QString &text);

private:
    void _onRefreshCameras();
    // The camera the plug-in opens: the named one, else the engine's first.
    QString cameraInUse(const QString &name) const;

    QComboBox *m_role = nullptr;
    QSpinBox *m_uid = nullptr;
    QSpinBox *m_teacherUid = nullptr;
    QCheckBox *m_priv = nullptr;
    QComboBox *m_camera = nullptr;
    QSpinBox *m_gameType = nullptr;
    QCheckBox *m_drag = nullptr;
    QCheckBox *m_voice = nullptr;
    QSpinBox *m_maxViewers = nullptr;
    QSpinBox *m_deposit = nullptr;
    QCheckBox *m_viewVisible = nullptr;
    QPlainTextEdit *m_message = nullptr;
    QLabel *m_sendResult = nullptr;
    std::function<QStringList()> m_cameraSource;
    bool m_showing = false;
};

#endif // LECTERN_HOST_LCSIDEPANEL_H
