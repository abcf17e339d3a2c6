/*
 * Carries JSON requests to the SFU and brings the replies back to whoever asked. open connects,
 * creates the session and starts the keepalive timer; the other requests are then built for send,
 * which numbers them and files the answer callback in m_pending. Incoming text runs from onText to
 * received, which picks the waiting answer by transaction or else the watcher of the sending
 * handle. A closed connection or an expired session ends in lose, which fails the requests still
 * waiting.
 */
#include "webrtcsignalling.h"

#include "enginelog.h"

#include <libsoup/soup.h>

#include <QJsonDocument>

namespace camlet::gst {

namespace {

// Janus ends a session after 30 s without a request (our run script's session_timeout).
constexpr unsigned int kKeepaliveMs = 10'000;

// What the callbacks of libsoup hold: the link, if it still exists.
struct Weak
{
    std::weak_ptr<JanusLink> link;
};

} // namespace

JanusLink::JanusLink(MainLoopThread &loop, Options options)
    : m_loop(loop)
    , m_options(std::move(options))
{ }

JanusLink::~JanusLink()
{
    // The handlers test this before they call shared_from_this, which throws once the last
    // shared_ptr has gone.
    m_gone = true;
    if (m_keepalive)
        g_source_destroy(m_keepalive.get());
    if (m_cancel) {
        g_cancellable_cancel(m_cancel);
        g_object_unref(m_cancel);
    }
    if (m_connection) {
        // The handlers hold a bare pointer to this link, so they are cut off before the close
        // below can emit "closed".
        g_signal_handlers_disconnect_matched(m_connection, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, this);
        if (soup_websocket_connection_get_state(m_connection) == SOUP_WEBSOCKET_STATE_OPEN)
            soup_websocket_connection_close(m_connection, SOUP_WEBSOCKET_CLOSE_NORMAL, nullptr);
        g_object_unref(m_connection);
    }
    if (m_soup)
        g_object_unref(m_soup);
}

void JanusLink::open(std::function<void(int)> done)
{
    m_opened = std::move(done);
    QString url = m_options.url;
    // libsoup opens a WebSocket from the HTTP form of its address.
    if (url.startsWith(QLatin1String("ws://")))
        url.replace(0, 2, QStringLiteral("http"));
    else if (url.startsWith(QLatin1String("wss://")))
        url.replace(0, 3, QStringLiteral("https"));
    m_soup = soup_session_new_with_options("timeout", 10u, "idle-timeout", 0u, nullptr);
    SoupMessage *request = soup_message_new("GET", url.toUtf8().constData());
    // An address that cannot be parsed gives null; done(-1) then runs before open has returned.
    if (!request) {
        engineLog("webrtc: the signalling address is not one to connect to");
        auto opened = std::move(m_opened);
        opened(-1);
        return;
    }
    static const char *protocols[] = {"janus-protocol", nullptr};
    m_cancel = g_cancellable_new();
    soup_session_websocket_connect_async(m_soup, request, nullptr, const_cast<char **>(protocols),
                                         G_PRIORITY_DEFAULT, m_cancel, &JanusLink::onConnected,
                                         new Weak {weak_from_this()});
    g_object_unref(request);
}

void JanusLink::onConnected(GObject *source, GAsyncResult *result, gpointer data)
{
    std::unique_ptr<Weak> weak(static_cast<Weak *>(data));
    GError *error = nullptr;
    SoupWebsocketConnection *connection
        = soup_session_websocket_connect_finish(SOUP_SESSION(source), result, &error);
    ErrorOwned owned(error);
    std::shared_ptr<JanusLink> self = weak->link.lock();
    // The link went while the connect was under way: a connection made all the same has no owner
    // and is released here.
    if (!self || self->m_gone) {
        if (connection)
            g_object_unref(connection);
        return;
    }
    if (!connection) {
        auto opened = std::move(self->m_opened);
        if (opened)
            opened(-1);
        return;
    }
    self->m_connection = connection;
    // An SDP with many candidates is larger than libsoup's default limit of 128 KiB only in
    // theory; a megabyte bounds what a server can make us hold.
    soup_websocket_connection_set_max_incoming_payload_size(connection, 1 << 20);
    g_signal_connect(connection, "message", G_CALLBACK(&JanusLink::onText), self.get());
    g_signal_connect(connection, "closed", G_CALLBACK(&JanusLink::onClosed), self.get());
    QJsonObject create {{"janus", "create"}};
    // m_session is still 0, so send leaves session_id out of this request. A bare pointer is
    // enough, as the callback is kept in the link's own m_pending.
    self->send(create, [link = self.get()](const JanusMessage &m) {
        auto opened = std::move(link->m_opened);
        // An id of 0 counts as a failure because m_session uses 0 for "no session".
        if (m.kind != QLatin1String("success") || m.id == 0) {
            if (opened)
                opened(m.errorCode != 0 ? m.errorCode : -1);
            return;
        }
        link->m_session = m.id;
        std::weak_ptr<JanusLink> weakLink = link->weak_from_this();
        link->m_keepalive = link->m_loop.addTimer(kKeepaliveMs, [weakLink] {
            if (auto l = weakLink.lock(); l && l->m_session)
                l->send(QJsonObject {{"janus", "keepalive"}}, nullptr);
        });
        if (opened)
            opened(0);
    });
}

void JanusLink::attach(std::function<void(quint64, int)> done)
{
    send(QJsonObject {{"janus", "attach"}, {"plugin", "janus.plugin.videoroom"}},
         [done = std::move(done)](const JanusMessage &m) {
             // The caller gets a handle or a nonzero error: a reply of an unexpected kind with
             // errorCode 0 still arrives as -1.
             if (m.kind == QLatin1String("success") && m.id != 0)
                 done(m.id, 0);
             else
                 done(0, m.errorCode != 0 ? m.errorCode : -1);
         });
}

void JanusLink::message(quint64 handle, const QJsonObject &body, const QString &jsepType, const QString &sdp,
                        Answer answer)
{
    QJsonObject request {{"janus", "message"}, {"handle_id", double(handle)}, {"body", body}};
    if (!jsepType.isEmpty())
        request.insert("jsep", QJsonObject {{"type", jsepType}, {"sdp", sdp}});
    send(request, std::move(answer));
}

void JanusLink::trickle(quint64 handle, int mline, const QString &candidate)
{
    send(QJsonObject {{"janus", "trickle"},
                      {"handle_id", double(handle)},
                      {"candidate", QJsonObject {{"candidate", candidate}, {"sdpMLineIndex", mline}}}},
         nullptr);
}

void JanusLink::trickleDone(quint64 handle)
{
    send(QJsonObject {{"janus", "trickle"},
                      {"handle_id", double(handle)},
                      {"candidate", QJsonObject {{"completed", true}}}},
         nullptr);
}

void JanusLink::watch(quint64 handle, Answer events)
{
    m_watchers[handle] = std::move(events);
}

void JanusLink::send(QJsonObject request, Answer answer)
{
    // Without a connection the request is dropped and its answer is not called.
    if (!m_connection || m_gone)
        return;
    const QString transaction = QString::number(m_nextTransaction++);
    request.insert("transaction", transaction);
    if (!m_options.token.isEmpty())
        request.insert("token", m_options.token);
    // JSON numbers go through double here, which holds whole numbers exactly up to 2 to the power
    // of 53.
    if (m_session)
        request.insert("session_id", double(m_session));
    if (answer)
        m_pending[transaction] = std::move(answer);
    const QByteArray text = QJsonDocument(request).toJson(QJsonDocument::Compact);
    soup_websocket_connection_send_text(m_connection, text.constData());
}

void JanusLink::onText(SoupWebsocketConnection *, gint type, GBytes *message, gpointer data)
{
    auto *self = static_cast<JanusLink *>(data);
    if (type != SOUP_WEBSOCKET_DATA_TEXT || self->m_gone)
        return;
    gsize size = 0;
    const auto *bytes = static_cast<const char *>(g_bytes_get_data(message, &size));
    const std::optional<JanusMessage> m = parseJanusMessage(QByteArray(bytes, int(size)));
    if (!m)
        return;
    // A callback may drop the last reference to this link.
    std::shared_ptr<JanusLink> keep = self->shared_from_this();
    self->received(*m);
}

void JanusLink::received(const JanusMessage &m)
{
    // An ack must leave m_pending alone: the real answer comes later under the same transaction.
    if (m.kind == QLatin1String("ack"))
        return;
    if (m.kind == QLatin1String("timeout") || (m.kind == QLatin1String("detached") && m.sender == 0)) {
        lose();
        return;
    }
    if (!m.transaction.isEmpty()) {
        auto it = m_pending.find(m.transaction);
        if (it != m_pending.end()) {
            // Taken out of the map before the call, because the answer may send further requests
            // and so change m_pending. A transaction nobody waits for falls through to the
            // watcher.
            Answer answer = std::move(it->second);
            m_pending.erase(it);
            answer(m);
            return;
        }
    }
    auto watcher = m_watchers.find(m.sender);
    if (watcher != m_watchers.end()) {
        // Copied, since the callback may call watch for the same handle and replace the function
        // being run.
        Answer events = watcher->second;
        events(m);
    }
}

void JanusLink::onClosed(SoupWebsocketConnection *, gpointer data)
{
    auto *self = static_cast<JanusLink *>(data);
    if (self->m_gone)
        return;
    std::shared_ptr<JanusLink> keep = self->shared_from_this();
    self->lose();
}

void JanusLink::lose()
{
    const bool wasOpen = m_session != 0;
    // From here isOpen is false, and a second call, such as "closed" after "timeout", finds
    // wasOpen false and does not report the loss again.
    m_session = 0;
    if (m_keepalive) {
        g_source_destroy(m_keepalive.get());
        m_keepalive.reset();
    }
    // Requests still waiting get an error, so that their owners move on.
    std::map<QString, Answer> pending;
    // Swapped out so that requests sent by these callbacks land in a fresh map, not in the one
    // being walked.
    pending.swap(m_pending);
    JanusMessage lost;
    lost.kind = QStringLiteral("error");
    lost.errorCode = -1;
    for (auto &entry : pending)
        entry.second(lost);
    if (auto opened = std::move(m_opened))
        opened(-1);
    // When the connection closes while "create" waits, wasOpen is false: the pending callback has
    // called done(-1) and m_lost stays quiet, so a failed open is reported once.
    if (wasOpen && m_lost) {
        auto lostFn = std::move(m_lost);
        lostFn();
    }
}

} // namespace camlet::gst
