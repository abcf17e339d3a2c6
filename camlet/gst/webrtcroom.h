// Where a webrtc-mode engine meets its class: the SFU's signalling address, the room, and the
// user's pin and token (and the teacher's room secret), with the ICE settings of its peers.
#ifndef CAMLET_GST_WEBRTCROOM_H
#define CAMLET_GST_WEBRTCROOM_H

#include "webrtcpeer.h"

#include <QJsonObject>
#include <QString>

namespace camlet::gst {

struct WebRtcRoom
{
    QString url;
    quint64 room = 0;
    QString pin;
    QString token;
    QString roomSecret;
    IceOptions ice;

    // A VideoRoom request for this room, with the pin and token that joining takes.
    QJsonObject join(const char *ptype) const
    {
        QJsonObject body {{"request", "join"}, {"ptype", ptype}, {"room", double(room)}};
        if (!pin.isEmpty())
            body.insert("pin", pin);
        if (!token.isEmpty())
            body.insert("token", token);
        return body;
    }
};

} // namespace camlet::gst

#endif // CAMLET_GST_WEBRTCROOM_H
