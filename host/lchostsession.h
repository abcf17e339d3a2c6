// The host's side of the protocol: loads the plug-in, enters the room, tells the plug-in the
// room's settings, answers what the plug-in asks (its window, the publish privilege, the
// subscription state) and records every message in the traffic model.
#ifndef LECTERN_HOST_LCHOSTSESSION_H
#define LECTERN_HOST_LCHOSTSESSION_H

#include "lchostipc.h"
#include "lchostsettings.h"
#include "lcmanualmessage.h"
#include "lcpluginloader.h"
#include "lctrafficmodel.h"

#include <QJsonObject>
#include <QObject>
#include <QRect>

class LcHostSession : public QObject
{
    Q_OBJECT

public:
    explicit LcHostSession(const LcHostSettings &settings, QObject *parent = nullptr);
    // Frees the plug-in instance first, while the host's objects it uses still exist.
    ~LcHostSession() override;

    const LcHostSettings &settings() const { return m_settings; }
    LcTrafficModel *traffic() { return &m_traffic; }

    // The native window the plug-in's video window goes into, and its size.
    void setVideoArea(uint32_t window, const QSize &size);
    void videoAreaResized(const QSize &size);

    // Loads the plug-in and enters the room; false with *error when the plug-in cannot start.
    bool start(const QString &pluginPath, QString *error);
    // Leaves the room and frees the plug-in instance.
    void stop();
    bool isRunning() const { return m_loader.hasInstance(); }

    // Changes one setting (keys of LcHostSettings::set) and tells the plug-in.
    bool applySetting(const QString &key, const QString &value, QString *error);
    // Sends a command or window message typed by hand; false with *error when refused.
    bool sendManual(const QString &text, QString *error);
    void sendCommand(const QString &name, const QJsonObject &data);

    // Where the plug-in's window goes in a video area of this size: the largest 16:9 rectangle,
    // centred, as a classroom client letterboxes its video, so the picture is never cropped.
    static QRect videoRect(const QSize &area);

    int toggleSubscribeCount() const { return m_toggleSubscribeCount; }
    bool windowCreated() const { return m_windowCreated; }
    QString lastVideoCommand() const { return m_lastVideoCommand; }

Q_SIGNALS:
    // "app.zoom": enlarge (true) or restore (false) the video area.
    void sigZoom(bool enlarge);
    // Anything that the status bar shows changed.
    void sigStatusChanged();
    // A well-formed command from the plug-in, after the host has reacted to it.
    void sigPluginCommand(const QString &name, const QJsonObject &data);

private:
    void _onPluginMessage(quint32 appId, const QByteArray &bytes);
    void handlePluginCommand(const QString &name, const QJsonObject &data);
    void deliver(const QByteArray &bytes);
    void sendWindowMessage(uint32_t id, bool visible);
    void sendRoomInfo();
    void sendUserInfo();

    LcHostSettings m_settings;
    LcTrafficModel m_traffic;
    LcHostIpc m_ipc;
    LcPluginLoader m_loader;
    uint32_t m_videoArea = 0;
    QSize m_videoSize;
    bool m_windowCreated = false;
    bool m_entered = false;
    int m_toggleSubscribeCount = 0;
    int m_subscribers = 0;
    QString m_lastVideoCommand;
};

#endif // LECTERN_HOST_LCHOSTSESSION_H
