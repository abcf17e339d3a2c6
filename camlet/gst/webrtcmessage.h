// Reading the messages of Janus's client API (JSON text from the SFU): what kind of message it
// is, whom it is for, the plugin's answer and an SDP it carries. Nothing here trusts the text.
#ifndef CAMLET_GST_WEBRTCMESSAGE_H
#define CAMLET_GST_WEBRTCMESSAGE_H

#include "camletexport.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <optional>
#include <vector>

namespace camlet::gst {

struct CAMLET_EXPORT JanusMessage
{
    // The "janus" member: success, error, ack, event, webrtcup, hangup, media, detached, ...
    QString kind;
    QString transaction;
    quint64 session = 0;
    // The handle an event is for.
    quint64 sender = 0;
    // "data": {"id": ...} of the answer to create and attach.
    quint64 id = 0;
    // The API's error code, else the plugin's "error_code"; 0 when the message reports none.
    int errorCode = 0;
    QString reason;
    // "plugindata": {"data": {...}}.
    QJsonObject plugin;
    // "jsep": {"type", "sdp"}.
    QString jsepType;
    QString jsepSdp;

    // What the plugin's answer says it is ("joined", "attached", "event", "participants", ...).
    QString pluginKind() const { return plugin.value(QStringLiteral("videoroom")).toString(); }
};

CAMLET_EXPORT std::optional<JanusMessage> parseJanusMessage(const QByteArray &text);

// The ids of a VideoRoom answer's participants that publish, in the order given: the
// "participants" of listparticipants (those with "publisher": true) or the "publishers" of an
// event. Ids beyond 32 bits are no user of ours and left out.
CAMLET_EXPORT std::vector<quint32> publishingParticipants(const QJsonObject &plugin);

} // namespace camlet::gst

#endif // CAMLET_GST_WEBRTCMESSAGE_H
