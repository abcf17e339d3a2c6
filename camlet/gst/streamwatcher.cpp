/*
 * Runs a thread that looks at the stream, reports and waits, in a loop that the destructor ends. A
 * look is either the caller's own function or a DESCRIBE over a fresh connection, repeated once
 * with digest credentials when the server answers 401. Looks run without the mutex, so a slow
 * server does not block lookNow. Reports run with the mutex held, so a report must not call
 * lookNow on the same watcher.
 */
#include "streamwatcher.h"

#include "enginelog.h"
#include "gsthandle.h"
#include "mainloop.h"

#include <chrono>

namespace camlet::gst {

namespace {

// The kernel sends a lost connection request again after 1 s and a lost segment after its
// retransmission timeout (at least 200 ms): a look outlasts one loss of either.
constexpr gint64 kConnectTimeoutUs = 2500 * 1000;
constexpr gint64 kTimeoutUs = 2000 * 1000;

// Sends a DESCRIBE and waits for the answer; false when the exchange itself failed.
bool exchange(GstRTSPConnection *connection, const QByteArray &url, int cseq, GstRTSPMessage *response)
{
    ScopedRtspMessage request;
    if (gst_rtsp_message_init_request(request.get(), GST_RTSP_DESCRIBE, url.constData()) != GST_RTSP_OK)
        return false;
    gst_rtsp_message_add_header(request.get(), GST_RTSP_HDR_ACCEPT, "application/sdp");
    gst_rtsp_message_add_header(request.get(), GST_RTSP_HDR_CSEQ, QByteArray::number(cseq).constData());
    if (gst_rtsp_connection_send_usec(connection, request.get(), kTimeoutUs) != GST_RTSP_OK)
        return false;
    // The answer to an earlier request goes before this one is read into the same message.
    gst_rtsp_message_unset(response);
    // The message keeps its parts in a union, so the type is checked before a caller reads a
    // status code; a request from the server counts as a failed exchange.
    return gst_rtsp_connection_receive_usec(connection, response, kTimeoutUs) == GST_RTSP_OK
        && response->type == GST_RTSP_MESSAGE_RESPONSE;
}

// Answers a digest challenge: the connection signs the requests that follow.
bool takeChallenge(GstRTSPConnection *connection, GstRTSPMessage *response,
                   const StreamWatcher::Options &options)
{
    const AuthCredentialsOwned credentials(
        gst_rtsp_message_parse_auth_credentials(response, GST_RTSP_HDR_WWW_AUTHENTICATE));
    bool taken = false;
    for (GstRTSPAuthCredential **c = credentials.get(); c && *c && !taken; ++c) {
        // A server that offers nothing but Basic gets no credentials.
        if ((*c)->scheme != GST_RTSP_AUTH_DIGEST)
            continue;
        // Parameters of an earlier offer must go first: the signature needs this challenge's realm
        // and nonce.
        gst_rtsp_connection_clear_auth_params(connection);
        for (GstRTSPAuthParam **p = (*c)->params; p && *p; ++p)
            gst_rtsp_connection_set_auth_param(connection, (*p)->name, (*p)->value);
        taken = gst_rtsp_connection_set_auth(connection, GST_RTSP_AUTH_DIGEST,
                                             options.user.toUtf8().constData(),
                                             options.password.toUtf8().constData())
            == GST_RTSP_OK;
    }
    return taken;
}

} // namespace

// The thread is the last member declared, so the mutex and flags that run() uses exist before it
// starts.
StreamWatcher::StreamWatcher(Options options, Report report)
    : m_options(std::move(options))
    , m_report(std::move(report))
    , m_thread([this] { run(); })
{ }

StreamWatcher::~StreamWatcher()
{
    {
        // Under the mutex the flag cannot change between the thread's test of it and its sleep,
        // where the notification would be lost.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_one();
    // A look under way is not interrupted; the join waits for it to finish.
    m_thread.join();
}

quint64 StreamWatcher::lookNow()
{
    quint64 asked;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lookNow = true;
        // Calls made during one wait share a look: two that return 1 and 2 are both answered by
        // the report numbered 2.
        asked = ++m_looksAsked;
    }
    m_wake.notify_one();
    return asked;
}

void StreamWatcher::run()
{
    if (!ensureGstreamer())
        return;
    bool toldRefused = false;
    for (;;) {
        quint64 look;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // Read before the look, so a call made during it is not counted; m_lookNow then ends
            // the wait below at once and a newer look follows.
            look = m_looksAsked;
        }
        const bool active = !m_options.active || m_options.active();
        bool refused = false;
        const std::optional<quint32> uid = !active ? std::nullopt
            : m_options.look                       ? m_options.look(&refused)
                                                   : describe(m_options, &refused);
        if (refused && !toldRefused && !m_options.look)
            engineLog("the stream at %s refuses our credentials", qUtf8Printable(m_options.address.url()));
        else if (refused && !toldRefused)
            engineLog("the stream refuses our play key");
        // One log line covers a run of refusals; a look that is not refused, or an inactive round,
        // arms it again.
        toldRefused = refused;
        std::unique_lock<std::mutex> lock(m_mutex);
        if (m_stop)
            return;
        if (active)
            m_report(uid, look);
        m_wake.wait_for(lock, std::chrono::milliseconds(m_options.intervalMs),
                        [this] { return m_stop || m_lookNow; });
        m_lookNow = false;
        if (m_stop)
            return;
    }
}

std::optional<quint32> StreamWatcher::describe(const Options &options, bool *refusedCredentials)
{
    const QByteArray url = options.address.url().toUtf8();
    RtspUrlOwned parsed;
    if (gst_rtsp_url_parse(url.constData(), parsed.out()) != GST_RTSP_OK)
        return std::nullopt;
    RtspConnectionOwned connection;
    if (gst_rtsp_connection_create(parsed.get(), connection.out()) != GST_RTSP_OK)
        return std::nullopt;
    if (gst_rtsp_connection_connect_usec(connection.get(), kConnectTimeoutUs) != GST_RTSP_OK)
        return std::nullopt;

    ScopedRtspMessage response;
    std::optional<quint32> uid;
    bool ok = exchange(connection.get(), url, 1, response.get());
    if (ok && response->type_data.response.code == GST_RTSP_STS_UNAUTHORIZED) {
        // Without a user, a digest challenge or a second answer, the 401 stands as a refusal. The
        // flag is written in this branch alone, so the caller sets it to false beforehand.
        ok = !options.user.isEmpty() && takeChallenge(connection.get(), response.get(), options)
            && exchange(connection.get(), url, 2, response.get());
        if (refusedCredentials)
            *refusedCredentials = !ok || response->type_data.response.code == GST_RTSP_STS_UNAUTHORIZED;
    }
    if (ok && response->type_data.response.code == GST_RTSP_STS_OK) {
        guint8 *body = nullptr;
        guint size = 0;
        if (gst_rtsp_message_get_body(response.get(), &body, &size) == GST_RTSP_OK)
            uid = publisherUidFromDescription(body, size);
    }
    gst_rtsp_connection_close(connection.get());
    return uid;
}

} // namespace camlet::gst
