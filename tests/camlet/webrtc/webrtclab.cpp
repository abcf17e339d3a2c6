/*
 * Builds a small network on one machine for the webrtc tests and runs the real servers in it
 * through the deploy scripts. The constructor moves into a network namespace of its own, then
 * makes the secrets, the origin Janus, a class with its credentials and the TURN server, in that
 * order, because each step uses what earlier ones left in the temporary folder. The other methods
 * work on that running set: they add an edge, lose packets, crash the origin or put a student
 * behind a NAT. Failed setup steps leave their reason in m_error, and the destructor stops the
 * servers.
 */
#include "webrtclab.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>

namespace camlet::testing {

namespace {

const QString kDeploy = QStringLiteral(LECTERN_SOURCE_DIR "/deploy");

} // namespace

// Gives the exit code, or -1 if the program did not start, crashed or ran longer than 20 s; in the
// last case p's destructor kills it. On a failed start or a timeout output keeps its old content,
// otherwise it gets stdout and stderr merged.
int WebRtcLab::run(const QString &program, const QStringList &arguments, QByteArray *output)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, arguments);
    if (!p.waitForFinished(20000))
        return -1;
    if (output)
        *output = p.readAll();
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

// A constructor returns nothing, so each failing step sets m_error and leaves the later steps
// undone.
WebRtcLab::WebRtcLab()
{
    if (!m_dir.isValid()) {
        m_error = "no temporary folder";
        return;
    }
    // Threads made before this one call stay behind; the engines and servers come after.
    if (unshare(CLONE_NEWNET) != 0) {
        m_error = "cannot make a network namespace (the suite runs as root, as in CI)";
        return;
    }
    // Both ends of the veth pair are set up, as one end has no carrier while its peer is down. The
    // && chain stops at the first command that fails, so its message is the last in out.
    const char *setup = "ip link set lo up && ip link add wv0 type veth peer name wv1"
                        " && ip addr add 10.200.0.1/24 dev wv0 && ip link set wv0 up && ip link set wv1 up";
    QByteArray out;
    if (run("sh", {"-c", setup}, &out) != 0) {
        m_error = "network setup failed: " + QString::fromUtf8(out);
        return;
    }
    // The secrets come before startOrigin, which passes this folder to Janus; class-admin later
    // uses the same one.
    const QString secrets = m_dir.filePath("secrets");
    if (run(kDeploy + "/janus/run.sh", {"secrets", secrets}, &out) != 0) {
        m_error = "no secrets: " + QString::fromUtf8(out);
        return;
    }
    const QString janusDir = m_dir.filePath("janus");
    if (!startOrigin())
        return;
    const QString classFile = m_dir.filePath("class.txt");
    if (run(kDeploy + "/janus/class-admin.py",
            {"create", "--server", janusDir, "--secrets", secrets, "--room", QString::number(kRoom),
             "--students", "4", "--temporary", "--out", classFile},
            &out)
        != 0) {
        m_error = "class-admin failed: " + QString::fromUtf8(out);
        return;
    }
    QFile file(classFile);
    if (!file.open(QIODevice::ReadOnly)) {
        m_error = "no class file";
        return;
    }
    // Lines are key=value, split at the first "=": "pin=a=b" would give the key pin and the value
    // a=b. Lines without "=" or without a key are skipped.
    for (const QByteArray &line : file.readAll().split('\n')) {
        const int eq = line.indexOf('=');
        if (eq > 0)
            m_class.insert(QString::fromUtf8(line.left(eq)), QString::fromUtf8(line.mid(eq + 1)));
    }
    QFile users(m_dir.filePath("turn-users"));
    if (!users.open(QIODevice::WriteOnly)) {
        m_error = "no TURN users file";
        return;
    }
    users.write(QByteArray(kTurnUser) + " " + kTurnPassword + "\n");
    // Closing writes the buffered line to disk before coturn is started on the file.
    users.close();
    // The result is not needed here, as startServer sets m_error itself. It returns once the
    // process runs, without waiting for an answer from coturn.
    startServer(m_turn,
                {kDeploy + "/coturn/run.sh", "--users", users.fileName(), "--listen", kAddress, "--dir",
                 m_dir.filePath("coturn")},
                "coturn.log");
}

// Asks again and again for up to 15 s, each try cut off after one second. curl also exits with 0
// on an HTTP error page, so the answer must contain server_info as well.
bool WebRtcLab::answersInfo(int port)
{
    const QString url = QString("http://%1:%2/janus").arg(kAddress).arg(port);
    return QTest::qWaitFor(
        [&url] {
            QByteArray info;
            return run("curl", {"-s", "-m", "1", "-d", R"({"janus":"info","transaction":"t"})", url}, &info)
                == 0
                && info.contains("server_info");
        },
        15000);
}

bool WebRtcLab::startServer(QProcess &process, const QStringList &command, const QString &logName)
{
    // Opening the log for stdout empties it, so each start begins a new one.
    process.setStandardOutputFile(m_dir.filePath(logName));
    process.setStandardErrorFile(m_dir.filePath(logName), QIODevice::Append);
    // The server goes with this process, however it ends.
    process.setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGKILL); });
    process.start(command.first(), command.mid(1));
    if (!process.waitForStarted(5000)) {
        m_error = "cannot start " + command.first();
        return false;
    }
    return true;
}

// Used for the first start and for the restart after a crash, with the same folders both times. It
// returns true only once Janus answers, so callers can go straight on to class-admin.
bool WebRtcLab::startOrigin()
{
    if (!startServer(m_janus,
                     {kDeploy + "/janus/run.sh", "origin", "--secrets", m_dir.filePath("secrets"), "--dir",
                      m_dir.filePath("janus"), "--media-iface", "wv0", "--media-ip", kAddress, "--listen",
                      kAddress},
                     "janus.log"))
        return false;
    const bool up = answersInfo(8088);
    if (!up)
        m_error = "Janus does not answer; see " + m_dir.filePath("janus.log");
    return up;
}

// m_class is not read again after the restart, so class-admin gets the old class file with --like
// to make the class from.
bool WebRtcLab::crashAndRestartOrigin(int downMs, QByteArray *output)
{
    // kill sends SIGKILL, which leaves Janus no chance to close its sessions, as in a real crash.
    m_janus.kill();
    m_janus.waitForFinished(5000);
    // qWait keeps the event loop running, so engines in this process can react while the server is
    // down.
    QTest::qWait(downMs);
    // The log of the run that crashed stays readable next to the new one's.
    QFile::remove(m_dir.filePath("janus-crashed.log"));
    // The rename must come before startOrigin empties janus.log, and after the removal above
    // because QFile::rename does not replace an existing file.
    QFile::rename(m_dir.filePath("janus.log"), m_dir.filePath("janus-crashed.log"));
    // Janus keeps the tokens in memory and the class's room is a temporary one: the class-admin
    // step makes both again, as after a restart in a class.
    return startOrigin()
        && run(kDeploy + "/janus/class-admin.py",
               {"create", "--server", m_dir.filePath("janus"), "--secrets", m_dir.filePath("secrets"),
                "--temporary", "--like", m_dir.filePath("class.txt")},
               output)
        == 0;
}

// Each server still running gets 3 s to end by itself after terminate and is then killed. Those
// never started, such as an edge no test asked for, are skipped.
WebRtcLab::~WebRtcLab()
{
    for (QProcess *p : {&m_home, &m_router, &m_turn, &m_edge, &m_janus}) {
        if (p->state() == QProcess::NotRunning)
            continue;
        p->terminate();
        if (!p->waitForFinished(3000)) {
            p->kill();
            p->waitForFinished(3000);
        }
    }
}

// Engines and SFU share the namespace, so both directions pass the output hook and the port tells
// them apart: dport for packets to the SFU, sport for those from it. With fromSfuPercent 5, the
// random number from 0 to 99 is below 5 for five values in a hundred, and those packets are
// dropped. The old table is deleted first so that rules do not pile up; that fails harmlessly when
// there is none.
bool WebRtcLab::setLoss(int toSfuPercent, int fromSfuPercent)
{
    // The origin's media ports (run.sh's default range); everything else in the namespace,
    // signalling included, is left alone.
    run("nft", {"delete", "table", "ip", "lectern_loss"});
    if (toSfuPercent == 0 && fromSfuPercent == 0)
        return true;
    const QString rules = QStringLiteral(R"(table ip lectern_loss {
  chain out {
    type filter hook output priority 0;
    udp dport 20000-20999 numgen random mod 100 < %1 drop
    udp sport 20000-20999 numgen random mod 100 < %2 drop
  }
}
)")
                              .arg(toSfuPercent)
                              .arg(fromSfuPercent);
    QProcess nft;
    nft.start("nft", {"-f", "-"});
    nft.write(rules.toUtf8());
    // nft reads its rules from stdin up to the end of input, so without this it would wait until
    // the timeout.
    nft.closeWriteChannel();
    return nft.waitForFinished(5000) && nft.exitCode() == 0;
}

// The edge has its own folder and port 8089, but the origin's secrets and a class made like the
// origin's. It needs the class file that the constructor wrote.
bool WebRtcLab::startEdge()
{
    const QString edgeDir = m_dir.filePath("edge");
    if (!startServer(m_edge,
                     {kDeploy + "/janus/run.sh", "edge", "--secrets", m_dir.filePath("secrets"), "--dir",
                      edgeDir, "--media-iface", "wv0", "--media-ip", kAddress, "--listen", kAddress},
                     "edge.log"))
        return false;
    const bool up = answersInfo(8089);
    QByteArray out;
    return up
        && run(kDeploy + "/janus/class-admin.py",
               {"create", "--server", edgeDir, "--secrets", m_dir.filePath("secrets"), "--temporary",
                "--like", m_dir.filePath("class.txt")},
               &out)
        == 0;
}

// Call it after startEdge, whose folder it names, and once the publisher with this id is in the
// origin's room.
bool WebRtcLab::forwardToEdge(quint32 id, QByteArray *output)
{
    return run(kDeploy + "/janus/class-admin.py",
               {"forward", "--server", m_dir.filePath("janus"), "--secrets", m_dir.filePath("secrets"),
                "--edge", m_dir.filePath("edge"), "--class", m_dir.filePath("class.txt"), "--feed",
                QString::number(id)},
               output)
        == 0;
}

// Meant for failure messages: the exit code is ignored, and the text is empty if the tool could
// not be run.
QByteArray WebRtcLab::mediaReport()
{
    QByteArray output;
    run(kDeploy + "/janus/class-admin.py",
        {"media", "--server", m_dir.filePath("janus"), "--secrets", m_dir.filePath("secrets")}, &output);
    return output;
}

// Creates a session, attaches to the VideoRoom plugin and joins as a publisher over plain HTTP,
// then simply stops. Nothing leaves the room or destroys the session, so the publisher stays
// behind like that of a crashed teacher.
bool WebRtcLab::leaveGhostPublisher(quint32 id)
{
    const QString api = QStringLiteral("http://10.200.0.1:8088/janus");
    const QString token = classValue("teacher_token");
    // Adds the members each request needs to its own copy of the body. A failed curl gives an
    // empty object, in which the lookups below find 0, so one check for 0 covers that and a
    // refusal.
    auto call = [&](const QString &url, QJsonObject body) -> QJsonObject {
        body.insert("transaction", "g");
        body.insert("token", token);
        QByteArray out;
        if (run("curl", {"-s", "-m", "5", "-d", QString::fromUtf8(QJsonDocument(body).toJson()), url}, &out)
            != 0)
            return {};
        return QJsonDocument::fromJson(out).object();
    };
    const double session = call(api, {{"janus", "create"}}).value("data").toObject().value("id").toDouble();
    if (session == 0)
        return false;
    // The cast to quint64 writes the id in full: as a double, 4503599627370496 would become
    // "4.5036e+15" in the URL.
    const QString sessionUrl = api + "/" + QString::number(quint64(session));
    const double handle = call(sessionUrl, {{"janus", "attach"}, {"plugin", "janus.plugin.videoroom"}})
                              .value("data")
                              .toObject()
                              .value("id")
                              .toDouble();
    if (handle == 0)
        return false;
    // call puts the token beside "janus" in the outer request; the plugin's body is an object of
    // its own and carries it again.
    const QJsonObject join {{"request", "join"}, {"ptype", "publisher"},     {"room", double(kRoom)},
                            {"id", double(id)},  {"pin", classValue("pin")}, {"token", token}};
    const QJsonObject ack
        = call(sessionUrl + "/" + QString::number(quint64(handle)), {{"janus", "message"}, {"body", join}});
    // Janus acknowledges the message first and reports the join's outcome in a later event, which
    // is not fetched here.
    return ack.value("janus").toString() == QLatin1String("ack");
}

} // namespace camlet::testing

namespace camlet::testing {

// Builds lab – router – home, each a namespace, and runs the student program in the home one.
// output must not be null. The two holders run on until the destructor, so the network outlives
// the call.
bool WebRtcLab::runStudentBehindNat(const QProcessEnvironment &settings, QByteArray *output)
{
    // Each namespace is held by a sleeping process of its own; it goes with that process.
    for (QProcess *holder : {&m_router, &m_home}) {
        holder->setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGKILL); });
        holder->start("unshare", {"-n", "sleep", "600"});
        if (!holder->waitForStarted(5000)) {
            *output = "cannot make a namespace";
            return false;
        }
    }
    // unshare execs sleep in the new namespace: give it a moment to get there.
    QTest::qWait(100);
    // unshare execs sleep without forking, so the process id stays the same and names the new
    // namespace for ip and nsenter.
    const QString router = QString::number(m_router.processId());
    const QString home = QString::number(m_home.processId());
    const QString script = QStringLiteral(R"(set -e
ip link add nat0 type veth peer name nat1
ip link set nat1 netns %1
ip addr add 10.201.0.1/24 dev nat0
ip link set nat0 up
nsenter -t %1 -n sh -e -c '
ip link set lo up
ip addr add 10.201.0.2/24 dev nat1
ip link set nat1 up
ip route add default via 10.201.0.1
ip link add lan0 type veth peer name lan1
ip link set lan1 netns %2
ip addr add 192.168.77.1/24 dev lan0
ip link set lan0 up
sysctl -qw net.ipv4.ip_forward=1
nft -f - <<RULES
table ip nat {
  chain post {
    type nat hook postrouting priority 100;
    oifname "nat1" masquerade
  }
}
table ip guard {
  chain through {
    type filter hook forward priority 0;
    iifname "lan0" ip daddr 10.200.0.1 udp dport != 3478 drop
  }
}
RULES
'
nsenter -t %2 -n sh -e -c '
ip link set lo up
ip addr add 192.168.77.2/24 dev lan1
ip link set lan1 up
ip route add default via 192.168.77.1
'
)")
                               .arg(router, home);
    // set -e here and sh -e in both inner shells turn any failed command into a failed script,
    // whose messages are then in output.
    if (run("sh", {"-c", script}, output) != 0)
        return false;
    QProcess student;
    student.setProcessChannelMode(QProcess::MergedChannels);
    // This replaces the whole environment, so settings must also hold the system's variables, such
    // as PATH.
    student.setProcessEnvironment(settings);
    student.setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGKILL); });
    // Only the network namespace is entered; the student sees the same files as the tests.
    student.start("nsenter", {"-t", home, "-n", WEBRTC_STUDENT});
    const bool finished = student.waitForFinished(45000);
    *output = student.readAll();
    return finished && student.exitStatus() == QProcess::NormalExit && student.exitCode() == 0;
}

} // namespace camlet::testing
