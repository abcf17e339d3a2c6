/*
 * Takes one plug-in instance through its life and carries JSON commands and window messages both
 * ways. What goes out passes through deliver(), which logs and sends only while a receiver is
 * registered. What comes in passes through _onPluginMessage(), which logs it, lets
 * handlePluginCommand() react and then emits sigPluginCommand. m_windowCreated decides whether
 * resizes and show or hide requests lead to window messages. setVideoArea() belongs before
 * start(), because window messages carry the area's id and a rectangle worked out from its size.
 */
#include "lchostsession.h"

#include "lchostwire.h"

#include <QDateTime>
#include <QJsonDocument>

namespace {

// Gives compact JSON such as {"cmd":"App.VideoDrag","data":{"drag":true}}. With no data the "data"
// object is still there, but empty.
QByteArray commandText(const QString &name, const QJsonObject &data)
{
    QJsonObject document;
    document[QStringLiteral("cmd")] = name;
    document[QStringLiteral("data")] = data;
    return QJsonDocument(document).toJson(QJsonDocument::Compact);
}

// Decides which commands the status bar shows as the last video command. The search ignores case,
// so "App.VideoPublishPriv.Request" counts; the names listed one by one do not contain the word
// "video".
bool isVideoCommand(const QString &name)
{
    return name.contains(QLatin1String("video"), Qt::CaseInsensitive)
        || name == QLatin1String("app.createWindow") || name == QLatin1String("app.streamStatus")
        || name == QLatin1String("app.zoom");
}

} // namespace

LcHostSession::LcHostSession(const LcHostSettings &settings, QObject *parent)
    : QObject(parent)
    , m_settings(settings)
{
    // Connected before any plug-in is loaded, so nothing it sends or registers during entry is
    // missed.
    connect(&m_ipc, &LcHostIpc::sigPluginMessage, this, &LcHostSession::_onPluginMessage);
    connect(&m_ipc, &LcHostIpc::sigReceiverChanged, this, [this](bool registered) {
        m_traffic.append(LcTrafficEntry::note(QStringLiteral("receiver"),
                                              registered
                                                  ? QStringLiteral("the plug-in registered its receiver")
                                                  : QStringLiteral("the plug-in removed its receiver"),
                                              QDateTime::currentDateTime()));
    });
}

LcHostSession::~LcHostSession()
{
    stop();
}

// Only stores the values. A window that already exists is not told.
void LcHostSession::setVideoArea(uint32_t window, const QSize &size)
{
    m_videoArea = window;
    m_videoSize = size;
}

void LcHostSession::videoAreaResized(const QSize &size)
{
    if (size == m_videoSize)
        return;
    // Kept even while there is no window, so that a later create message uses the current size.
    m_videoSize = size;
    if (m_windowCreated)
        sendWindowMessage(lchostwire::kWindowPlace, true);
}

bool LcHostSession::start(const QString &pluginPath, QString *error)
{
    // When a library is already loaded, a restart goes straight to entry() and pluginPath is only
    // written to the traffic.
    if (!m_loader.isLoaded() && !m_loader.load(pluginPath)) {
        if (error)
            *error = m_loader.errorString();
        return false;
    }
    // The plug-in is given a pointer to m_ipc, which therefore has to outlive the instance.
    if (!m_loader.entry(&m_ipc)) {
        if (error)
            *error = m_loader.errorString();
        return false;
    }
    m_traffic.append(LcTrafficEntry::note(QStringLiteral("plug-in"),
                                          QStringLiteral("loaded %1").arg(pluginPath),
                                          QDateTime::currentDateTime()));
    // The room information follows enter() because it describes the room just entered. If no
    // receiver is registered by then, deliver() drops it.
    m_loader.enter(uint32_t(m_settings.roomId));
    m_entered = true;
    sendRoomInfo();
    Q_EMIT sigStatusChanged();
    return true;
}

void LcHostSession::stop()
{
    // Makes repeated calls harmless: closing the window, destroying the window and destroying the
    // session each call stop().
    if (!m_loader.hasInstance())
        return;
    if (m_entered)
        m_loader.leave(uint32_t(m_settings.roomId));
    m_entered = false;
    // Comes after leave(), which needs the instance.
    m_loader.free();
    // Resizes now send nothing until a window is created again.
    m_windowCreated = false;
}

void LcHostSession::deliver(const QByteArray &bytes)
{
    // A message without a receiver is not logged either, so the traffic shows only what was handed
    // over.
    if (!m_ipc.hasReceiver())
        return;
    // Logged before it is handed over, so an answer given during the call comes after its cause in
    // the traffic.
    m_traffic.append(LcTrafficEntry::toPlugin(bytes, QDateTime::currentDateTime()));
    m_ipc.deliver(bytes);
}

void LcHostSession::sendCommand(const QString &name, const QJsonObject &data)
{
    const QByteArray text = commandText(name, data);
    // The view only borrows the bytes of text, which must live until the envelope is built. When
    // no envelope comes back, the command is dropped without an error.
    if (const auto bytes
        = lchostwire::commandEnvelope(std::string_view(text.constData(), size_t(text.size()))))
        deliver(QByteArray::fromStdString(*bytes));
}

QRect LcHostSession::videoRect(const QSize &area)
{
    // An area with no width or no height gives a null rectangle: place 0,0 and size 0 by 0.
    if (area.isEmpty())
        return {};
    // Tries the full width first: 800x600 gives a height of 450, which fits, so the result is
    // 800x450 at 0,75. The 64-bit product cannot overflow before the division.
    QSize size(area.width(), int(qint64(area.width()) * 9 / 16));
    // Too tall, so the height sets the size: for 1000x450 the first try is 562 high, and the
    // result is 800x450 at 100,0.
    if (size.height() > area.height())
        size = QSize(int(qint64(area.height()) * 16 / 9), area.height());
    return QRect(QPoint((area.width() - size.width()) / 2, (area.height() - size.height()) / 2), size);
}

void LcHostSession::sendWindowMessage(uint32_t id, bool visible)
{
    lchostwire::WindowMessage message;
    message.id = id;
    message.parentWindow = m_videoArea;
    // Worked out anew for each message, so a show or hide also carries the rectangle for the
    // current size.
    const QRect rect = videoRect(m_videoSize);
    message.x = rect.x();
    message.y = rect.y();
    message.width = rect.width();
    message.height = rect.height();
    message.visible = visible ? 1 : 0;
    deliver(QByteArray::fromStdString(lchostwire::windowEnvelope(message)));
}

void LcHostSession::sendUserInfo()
{
    // One id fills both "uid" and "imid". The role is worked out from the ids: uid 2 with teacher
    // 1 sends role 0, and uid 1 sends role 1.
    sendCommand(QStringLiteral("user.SetCurrentUserInfo"),
                {{QStringLiteral("uid"), m_settings.uid},
                 {QStringLiteral("imid"), m_settings.uid},
                 {QStringLiteral("role"), m_settings.isTeacher() ? 1 : 0},
                 {QStringLiteral("level"), 1},
                 {QStringLiteral("gender"), 0},
                 {QStringLiteral("maxViewerCount"), m_settings.maxViewerCount}});
}

// The order a classroom client tells a newly entered plug-in about the room: who the user is,
// who teaches, what the user may do, then the class information, and last the video view.
void LcHostSession::sendRoomInfo()
{
    sendUserInfo();
    sendCommand(QStringLiteral("App.teacherInfo"), {{QStringLiteral("teacherUid"), m_settings.teacherUid}});
    sendCommand(QStringLiteral("App.VideoPublishPriv.Response"),
                {{QStringLiteral("priv"), m_settings.publishPriv}});
    sendCommand(QStringLiteral("App.CurrentCameraName"), {{QStringLiteral("camera"), m_settings.cameraName}});
    sendCommand(QStringLiteral("App.GameType"), {{QStringLiteral("type"), m_settings.gameType}});
    sendCommand(QStringLiteral("App.VideoDrag"), {{QStringLiteral("drag"), m_settings.drag}});
    sendCommand(QStringLiteral("video.Voice"), {{QStringLiteral("offOn"), m_settings.voice}});
    sendCommand(QStringLiteral("video.setDeposit"), {{QStringLiteral("deposit"), m_settings.deposit}});
    sendCommand(QStringLiteral("app.requestVideo.response"),
                {{QStringLiteral("maxViewerCount"), m_settings.maxViewerCount},
                 {QStringLiteral("hasPriv"), m_settings.publishPriv}});
    sendCommand(QStringLiteral("session.classInfo"), {});
    sendCommand(QStringLiteral("channel.videoViewChanged"),
                {{QStringLiteral("visible"), m_settings.viewVisible ? 1 : 0}});
}

bool LcHostSession::applySetting(const QString &key, const QString &value, QString *error)
{
    // Stored first, because the messages below read the new value from m_settings. While no
    // plug-in is listening they are dropped, and sendRoomInfo() sends the stored values at the
    // next start.
    if (!m_settings.set(key, value, error))
        return false;
    // "role" has no field of its own: set() changes uid, so both keys need the same message.
    if (key == QLatin1String("role") || key == QLatin1String("uid")) {
        sendUserInfo();
    } else if (key == QLatin1String("teacher-uid")) {
        sendCommand(QStringLiteral("App.teacherInfo"),
                    {{QStringLiteral("teacherUid"), m_settings.teacherUid}});
    } else if (key == QLatin1String("priv")) {
        sendCommand(QStringLiteral("App.VideoPublishPriv.Response"),
                    {{QStringLiteral("priv"), m_settings.publishPriv}});
    } else if (key == QLatin1String("camera")) {
        sendCommand(QStringLiteral("App.CurrentCameraName"),
                    {{QStringLiteral("camera"), m_settings.cameraName}});
    } else if (key == QLatin1String("game-type")) {
        sendCommand(QStringLiteral("App.GameType"), {{QStringLiteral("type"), m_settings.gameType}});
    } else if (key == QLatin1String("drag")) {
        sendCommand(QStringLiteral("App.VideoDrag"), {{QStringLiteral("drag"), m_settings.drag}});
    } else if (key == QLatin1String("voice")) {
        sendCommand(QStringLiteral("video.Voice"), {{QStringLiteral("offOn"), m_settings.voice}});
    } else if (key == QLatin1String("max-viewers")) {
        // Two messages carry the viewer limit, so both are sent again.
        sendUserInfo();
        sendCommand(QStringLiteral("app.requestVideo.response"),
                    {{QStringLiteral("maxViewerCount"), m_settings.maxViewerCount},
                     {QStringLiteral("hasPriv"), m_settings.publishPriv}});
    } else if (key == QLatin1String("deposit")) {
        sendCommand(QStringLiteral("video.setDeposit"), {{QStringLiteral("deposit"), m_settings.deposit}});
    } else if (key == QLatin1String("view-visible")) {
        sendCommand(QStringLiteral("channel.videoViewChanged"),
                    {{QStringLiteral("visible"), m_settings.viewVisible ? 1 : 0}});
    }
    // "room" takes effect at the next start: the plug-in keeps the room it entered.
    Q_EMIT sigStatusChanged();
    return true;
}

bool LcHostSession::sendManual(const QString &text, QString *error)
{
    const LcManualMessage message = LcManualMessage::parse(text);
    if (message.kind == LcManualMessage::Kind::Invalid) {
        if (error)
            *error = message.error;
        return false;
    }
    // deliver() would drop the message silently; checking here lets the person who typed it know.
    if (!m_ipc.hasReceiver()) {
        if (error)
            *error = QStringLiteral("The plug-in is not running. Nothing was sent.");
        return false;
    }
    // A create message typed by hand counts like the plug-in's own request, so later resizes and
    // show or hide requests reach that window.
    if (message.kind == LcManualMessage::Kind::Window && message.window.id == lchostwire::kWindowCreate)
        m_windowCreated = true;
    deliver(message.envelope(m_videoArea));
    return true;
}

void LcHostSession::_onPluginMessage(quint32, const QByteArray &bytes)
{
    LcTrafficEntry entry = LcTrafficEntry::fromPlugin(bytes, QDateTime::currentDateTime());
    // The name and data are copied out before the entry is moved into the traffic model.
    const QString name = entry.command;
    const bool wellFormed = entry.problem.isEmpty() && entry.json.isObject();
    const QJsonObject data = entry.json.toObject().value(QStringLiteral("data")).toObject();
    // Malformed messages are logged too. Logging comes before the reaction, so the host's replies
    // follow the request in the traffic.
    m_traffic.append(std::move(entry));
    if (!wellFormed)
        return;
    handlePluginCommand(name, data);
    Q_EMIT sigPluginCommand(name, data);
}

void LcHostSession::handlePluginCommand(const QString &name, const QJsonObject &data)
{
    if (isVideoCommand(name)) {
        m_lastVideoCommand = name;
        Q_EMIT sigStatusChanged();
    }
    if (name == QLatin1String("app.createWindow")) {
        // The plug-in asks and the host answers with the create message, which names the parent
        // window and the place inside it.
        m_windowCreated = true;
        sendWindowMessage(lchostwire::kWindowCreate, true);
    } else if (name == QLatin1String("app.lcToggleVideoWindow")) {
        if (!m_windowCreated)
            return;
        // toInt() gives 0 for a missing or non-numeric "show", JSON true included, and 0 means
        // hide.
        sendWindowMessage(data.value(QStringLiteral("show")).toInt() ? lchostwire::kWindowShow
                                                                     : lchostwire::kWindowHide,
                          true);
    } else if (name == QLatin1String("app.videoPlaying")) {
        // The plug-in hides its window when the stream goes (301) and says so when video plays
        // again: a student whose teacher's stream came back sees it.
        if (m_windowCreated)
            sendWindowMessage(lchostwire::kWindowShow, true);
    } else if (name == QLatin1String("app.zoom")) {
        // The session has no widgets, so the change of layout is left to whoever listens.
        Q_EMIT sigZoom(data.value(QStringLiteral("out")).toInt() != 0);
    } else if (name == QLatin1String("App.VideoPublishPriv.Request")) {
        sendCommand(QStringLiteral("App.VideoPublishPriv.Response"),
                    {{QStringLiteral("priv"), m_settings.publishPriv}});
    } else if (name == QLatin1String("app.toggleSubscribe")) {
        // Counts requests in both directions, unlike m_subscribers, which goes up and down.
        ++m_toggleSubscribeCount;
        const bool subscribe = data.value(QStringLiteral("subscribe")).toInt() != 0;
        // Never falls below zero: subscribe, subscribe, unsubscribe gives 1, 2, 1, and an
        // unsubscribe at 0 stays at 0. The reply carries the number after the change.
        m_subscribers = subscribe ? m_subscribers + 1 : qMax(0, m_subscribers - 1);
        sendCommand(
            QStringLiteral("Game.SubscribeState"),
            {{QStringLiteral("number"), m_subscribers}, {QStringLiteral("subscribe"), subscribe ? 1 : 0}});
    }
}
