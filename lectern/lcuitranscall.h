// The command channel to the host's user interface: the send path of the envelope, every
// outgoing command, the 200 ms ping, and the first steps of incoming dispatch.
#ifndef LECTERN_LCUITRANSCALL_H
#define LECTERN_LCUITRANSCALL_H

#include <QObject>
#include <QRect>

#include <cstdint>
#include <string>

class JsonValue;
class QTimer;

namespace pakt {
class Unpacker;
}

// Receives the window messages of the host (type-1 envelopes). The window guard implements
// it and is set on the channel with LcUiCall::setWindowMessageHandler.
class LcWindowMessageHandler
{
public:
    // message is positioned right after the envelope type; the handler reads the rest.
    virtual void receiveWindowMessage(pakt::Unpacker &message) = 0;

protected:
    ~LcWindowMessageHandler() = default;
};

// Sends through the controller's host interface (Lectern::instance()->api()), asking it for
// the sending interface anew for each command; without a controller every send fails. A
// failed send writes the operation's error line where it has one, and is not retried.
class LcUiCall : public QObject
{
    Q_OBJECT

public:
    LcUiCall();
    ~LcUiCall() override;

    // Packs text into a fresh type-0 envelope and hands it to the host; true when the host
    // took it.
    bool sendCommand(const std::string &text);

    void sendZoom(bool out);
    void sendDrag(bool out);
    void sendSwitchVideo(bool isSwitch, QRect rect);
    void sendVoice();
    void sendCloseMovableFrame();
    void sendQueryVideoPublishPriv();
    void sendStreamStatus(bool status);
    void reqSubscribeState();
    void sendToggleViewWindow(bool show);
    void videoPlaying();
    void sendConvene();
    void sendSubscribe(bool subscribe);
    void sendCreateWindow();
    void sendVideoUpgrade(int promptFlag);
    void sendVideoSubscribeRequest();

    // Starts "app.ping" every 200 ms; "session.classInfo" stops it.
    void startPing();
    QTimer *pingTimer() const { return m_pingTimer; }

    // Takes one host message apart: type 0 is a JSON command for onCommand, type 1 a window
    // message for the window message handler; other types and malformed messages are
    // dropped. Never reads outside bytes[0, length).
    void receive(const uint8_t *bytes, uint32_t length);
    // Runs the incoming command that document holds, if it is one the plug-in knows.
    void onCommand(const JsonValue &document);

    // The receiver of type-1 envelopes, not owned; null drops them. Clear it before the
    // handler is destroyed.
    void setWindowMessageHandler(LcWindowMessageHandler *handler) { m_windowHandler = handler; }
    LcWindowMessageHandler *windowMessageHandler() const { return m_windowHandler; }

private Q_SLOTS:
    void _sendPing();

private:
    QTimer *m_pingTimer = nullptr;
    LcWindowMessageHandler *m_windowHandler = nullptr;
};

#endif // LECTERN_LCUITRANSCALL_H
