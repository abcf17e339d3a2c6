// A private network for the webrtc suite: this process moves into a network namespace of its
// own (it vanishes with the process, and with it every interface made in it), gets a veth with
// 10.200.0.1 there (Janus gathers no ICE candidates on loopback), and starts Janus and coturn
// through the deploy scripts on fixed ports inside it. Both die with this process.
#ifndef TESTS_CAMLET_WEBRTC_WEBRTCLAB_H
#define TESTS_CAMLET_WEBRTC_WEBRTCLAB_H

#include <QMap>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <memory>

namespace camlet::testing {

class WebRtcLab
{
public:
    static constexpr const char *kAddress = "10.200.0.1";
    // The API listens on the media address, so that the NAT case's student reaches it too.
    static constexpr const char *kWebSocket = "ws://10.200.0.1:8188";
    static constexpr const char *kTurn = "10.200.0.1:3478";
    static constexpr const char *kTurnUser = "class1";
    static constexpr const char *kTurnPassword = "turn-Pass.1";
    static constexpr quint64 kRoom = 1234;

    // Sets the lab up; error() says what failed.
    WebRtcLab();
    ~WebRtcLab();

    bool ok() const { return m_error.isEmpty(); }
    QString error() const { return m_error; }
    // The class file's entries: pin, room_secret, teacher_token, student_token_1...
    QString classValue(const QString &key) const { return m_class.value(key); }
    QString folder() const { return m_dir.path(); }
    qint64 janusPid() const { return m_janus.processId(); }

    // A publisher that joined as id under the teacher's token and vanished from the
    // connection's view: a session of the HTTP API that nobody polls, as a crashed teacher's.
    bool leaveGhostPublisher(quint32 id);

    // An edge Janus (WebSocket kEdgeWebSocket) with the class's room, fed by the origin with
    // the publisher id's stream through class-admin.py forward.
    static constexpr const char *kEdgeWebSocket = "ws://10.200.0.1:8189";
    bool startEdge();
    bool forwardToEdge(quint32 id, QByteArray *output);

    // The origin's loss repair per video handle (class-admin.py media): RTX, its retransmission
    // queue, the round trip it measures, NACKs and retransmissions.
    QByteArray mediaReport();

    // The origin Janus dies (SIGKILL) and starts again downMs later, with the class's room and
    // tokens made anew; output gets the class-admin step's.
    bool crashAndRestartOrigin(int downMs, QByteArray *output);

    // Drops this percentage of the UDP packets the SFU receives (teacher to SFU, and the
    // students' RTCP) and of those it sends (SFU to students), at random; 0 and 0 for none.
    bool setLoss(int toSfuPercent, int fromSfuPercent);

    // Runs the student program (WEBRTC_STUDENT) with these settings in a namespace behind a
    // router that masquerades it and lets no UDP but TURN's through to the SFU's address: its
    // media can only come through coturn. True when it played; output gets its statuses.
    bool runStudentBehindNat(const QProcessEnvironment &settings, QByteArray *output);

    // Runs a command, waits for it; its exit code, or -1.
    static int run(const QString &program, const QStringList &arguments, QByteArray *output = nullptr);

private:
    // Whether the Janus on that port of the lab's address answers within 15 s.
    static bool answersInfo(int port);
    bool startServer(QProcess &process, const QStringList &command, const QString &logName);
    bool startOrigin();
    QString m_error;
    QTemporaryDir m_dir;
    QMap<QString, QString> m_class;
    QProcess m_janus;
    QProcess m_edge;
    QProcess m_turn;
    QProcess m_router;
    QProcess m_home;
};

} // namespace camlet::testing

#endif // TESTS_CAMLET_WEBRTC_WEBRTCLAB_H
