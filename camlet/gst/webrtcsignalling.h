// One Janus session over the SFU's WebSocket API (subprotocol "janus-protocol"): requests
// matched to their answers by transaction, the events of each plugin handle, keepalives. Every
// request carries the user's token. Lives on, and is only touched from, the signalling loop
// thread; it is owned by a shared_ptr so that answers arriving after it went find it gone.
#ifndef CAMLET_GST_WEBRTCSIGNALLING_H
#define CAMLET_GST_WEBRTCSIGNALLING_H

#include "gsthandle.h"
#include "mainloop.h"
#include "webrtcmessage.h"

#include <QJsonObject>
#include <QString>

#include <functional>
#include <map>
#include <memory>

typedef struct _SoupSession SoupSession;
typedef struct _SoupWebsocketConnection SoupWebsocketConnection;

namespace camlet::gst {

class JanusLink : public std::enable_shared_from_this<JanusLink>
{
public:
    struct Options
    {
        QString url; // ws://host:port[/path] or wss://
        QString token;
    };
    using Answer = std::function<void(const JanusMessage &)>;

    JanusLink(MainLoopThread &loop, Options options);
    // Closes the connection: Janus ends the session, and with it its handles, at once.
    ~JanusLink();
    JanusLink(const JanusLink &) = delete;
    JanusLink &operator=(const JanusLink &) = delete;

    // Connects and makes the session; done(0) when it stands, else done(code): the API's error
    // code (403 for a token refused), or 0 never: -1 when the server cannot be reached.
    void open(std::function<void(int error)> done);
    // Attaches the VideoRoom plugin; done(handle, 0) or done(0, error).
    void attach(std::function<void(quint64 handle, int error)> done);
    // A plugin request with an optional SDP; answer gets the final answer (the event of an
    // asynchronous request, the success of a synchronous one, or the error), never the ack.
    void message(quint64 handle, const QJsonObject &body, const QString &jsepType, const QString &sdp,
                 Answer answer);
    void trickle(quint64 handle, int mline, const QString &candidate);
    void trickleDone(quint64 handle);
    // Events for a handle that answer no request of ours (webrtcup, hangup, plugin events).
    void watch(quint64 handle, Answer events);
    // Called once when the connection or the session is lost after open succeeded.
    void onLost(std::function<void()> lost) { m_lost = std::move(lost); }

    bool isOpen() const { return m_session != 0; }

private:
    static void onConnected(GObject *source, GAsyncResult *result, gpointer data);
    static void onText(SoupWebsocketConnection *connection, gint type, GBytes *message, gpointer data);
    static void onClosed(SoupWebsocketConnection *connection, gpointer data);
    void send(QJsonObject request, Answer answer);
    void received(const JanusMessage &m);
    void lose();

    MainLoopThread &m_loop;
    Options m_options;
    SoupSession *m_soup = nullptr;
    SoupWebsocketConnection *m_connection = nullptr;
    GCancellable *m_cancel = nullptr;
    std::function<void(int)> m_opened;
    quint64 m_session = 0;
    quint64 m_nextTransaction = 1;
    std::map<QString, Answer> m_pending;
    std::map<quint64, Answer> m_watchers;
    std::function<void()> m_lost;
    bool m_gone = false;
    Handle<GSource> m_keepalive;
};

} // namespace camlet::gst

#endif // CAMLET_GST_WEBRTCSIGNALLING_H
