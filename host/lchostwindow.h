// The host's main window, laid out like a classroom client: the video area the plug-in lives
// in, the side panel with the room's settings, the traffic pane, and a status bar with the
// room, the role and the last video-related command.
#ifndef LECTERN_HOST_LCHOSTWINDOW_H
#define LECTERN_HOST_LCHOSTWINDOW_H

#include "lchostsettings.h"

#include <QMainWindow>

#include <functional>
#include <memory>

class LcHostSession;
class LcSidePanel;
class LcTrafficPane;
class LcVideoArea;
class QLabel;
class QSplitter;

class LcHostWindow : public QMainWindow
{
    Q_OBJECT

public:
    LcHostWindow(const LcHostSettings &settings, QWidget *parent = nullptr);
    ~LcHostWindow() override;

    LcHostSession *session() const { return m_session.get(); }
    LcVideoArea *videoArea() const { return m_videoArea; }

    // Loads the plug-in into the video area; false with *error when it cannot start.
    bool startPlugin(const QString &pluginPath, QString *error);
    // Where the side panel's camera list comes from.
    void setCameraSource(std::function<QStringList()> source);
    bool applySetting(const QString &key, const QString &value, QString *error);
    // The window's pixels as the X server shows them, plug-in included, as a PNG.
    bool saveScreenshot(const QString &path, QString *error);

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void _onZoom(bool enlarge);
    void _onStatusChanged();
    void _onSendManual(const QString &text);

    std::unique_ptr<LcHostSession> m_session;
    LcVideoArea *m_videoArea = nullptr;
    LcSidePanel *m_sidePanel = nullptr;
    LcTrafficPane *m_trafficPane = nullptr;
    QSplitter *m_rows = nullptr;
    QLabel *m_roomLabel = nullptr;
    QLabel *m_roleLabel = nullptr;
    QLabel *m_videoLabel = nullptr;
};

#endif // LECTERN_HOST_LCHOSTWINDOW_H
