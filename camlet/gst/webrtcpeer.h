// What the publisher and the subscriber share about webrtcbin: making one with the ICE servers
// and policy of the settings, and moving session descriptions between it and SDP text.
#ifndef CAMLET_GST_WEBRTCPEER_H
#define CAMLET_GST_WEBRTCPEER_H

#include "gsthandle.h"

#include <QString>

#include <functional>

namespace camlet::gst {

struct IceOptions
{
    QString stunServer; // host:port, or empty
    QString turnServer; // host:port, or empty
    QString turnUser;
    QString turnPassword;
    bool relayOnly = false;
    int jitterMs = 0;
};

// The least jitter buffer a webrtcbin gets. Below a few milliseconds its jitter buffer takes
// most packets of a picture for lost (one that arrives a fraction of a millisecond after the
// picture's first is "late"), and only key frames get through; a retransmission also needs at
// least a round trip to arrive in time.
constexpr int kMinJitterMs = 10;

// webrtcbin with one bundled transport, the given ICE servers and a jitter buffer of jitterMs
// (at least kMinJitterMs);
// libnice's UPnP (SSDP multicast on every interface) is off. Null when the element is missing.
ElementHandle makeWebrtcbin(const IceOptions &options, const char *name);

// Sets up the RTCP of a receiving webrtcbin (bundled: session 0) for loss repair through the SFU:
// - rtpbin follows RFC 4585 strictly: after one early feedback packet the next waits for the
//   regular report interval, dithered by half the interval, and regular reports come every 2.5
//   to 7.5 s. Our NACKs then arrived a few hundred milliseconds late or with the next report,
//   after the jitter buffer had given the packet up. The session is told the stream's rate (so
//   that its RTCP share allows feedback at once) and a regular report every 0.1 to 0.3 s.
// - Janus 1.1 keeps packets to resend to a subscriber only once the round trip it computes from
//   the subscriber's report blocks, in whole milliseconds, changes from 0; on a path under a
//   millisecond it may stay 0 and no NACK is ever answered. Our report blocks tell a round trip
//   1 ms longer than it is.
// And its jitter buffer starts on the first two packets in order, not after its latency: a
// student joins as fast with the 200 ms a long round trip needs as with 10 ms.
void setUpReceiving(GstElement *webrtc);

// The SDP text of the "offer" or "answer" in a create-offer/create-answer reply; empty when
// the reply carries none.
QString descriptionText(GstPromise *promise, const char *field);
// Emits set-local-description or set-remote-description with an SDP given as text; false when
// the text is no SDP. The description given to webrtcbin is the offer or the answer by isOffer.
bool setDescription(GstElement *webrtc, const char *signal, bool isOffer, const QString &sdp,
                    GstPromise *promise = nullptr);

// The nick of an enum property's value ("complete", "failed", ...).
QString enumNick(GObject *object, const char *property);

// Makes the DTLS certificate that every webrtcbin of this process shares and loads the plug-ins
// of the webrtc pipelines, so that the first connection waits for neither (a few hundred
// milliseconds).
void prepareForConnections();

} // namespace camlet::gst

#endif // CAMLET_GST_WEBRTCPEER_H
