// The teacher's RTSP server met by clients nobody here wrote: raw sockets that send what a
// foreign or hostile client sends, GStreamer's own RTSP client, and the ffmpeg program; all on
// loopback against a publishing engine.
#include "gstenginefixture.h"

#include "gsthandle.h"

#include <QCryptographicHash>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

using camlet::testing::freeLoopbackPort;
using camlet::testing::kEngineWaitMs;
using camlet::testing::loopbackSettings;
using camlet::testing::RecordedEngine;
using Clock = std::chrono::steady_clock;

namespace {

long long msSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// The resident memory of this process (the teacher's engine runs in it), in kilobytes.
long residentKb()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    return 0;
}

struct RtspAnswer
{
    int code = 0; // 0: no answer in time
    std::map<std::string, std::string> headers; // names in lower case
    std::string body;
    std::string header(const std::string &name) const
    {
        auto it = headers.find(name);
        return it == headers.end() ? std::string() : it->second;
    }
};

// A plain TCP connection that speaks RTSP as written here, byte for byte, so that a test can
// send what no well-behaved client would.
class RawRtsp
{
public:
    // receiveBufferBytes: a small window, so that a client that stops reading is felt at once.
    explicit RawRtsp(quint16 port, int connectTimeoutMs = 2000, int receiveBufferBytes = 0)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (receiveBufferBytes > 0)
            setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &receiveBufferBytes, sizeof receiveBufferBytes);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(m_fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0
            && errno != EINPROGRESS) {
            close();
            return;
        }
        pollfd p {m_fd, POLLOUT, 0};
        int error = 0;
        socklen_t length = sizeof error;
        if (::poll(&p, 1, connectTimeoutMs) != 1
            || getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
            close();
            return;
        }
        fcntl(m_fd, F_SETFL, fcntl(m_fd, F_GETFL) & ~O_NONBLOCK);
    }
    ~RawRtsp() { close(); }
    RawRtsp(const RawRtsp &) = delete;
    RawRtsp &operator=(const RawRtsp &) = delete;

    bool isOpen() const { return m_fd >= 0; }
    int fd() const { return m_fd; }
    void close()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

    // Sends all of bytes; false when the server no longer takes them.
    bool send(const std::string &bytes)
    {
        size_t sent = 0;
        while (m_fd >= 0 && sent < bytes.size()) {
            const ssize_t n = ::send(m_fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            sent += size_t(n);
        }
        return m_fd >= 0;
    }

    // One request with a CSeq of its own; the answer, or code 0 when none came in time.
    RtspAnswer request(const std::string &method, const std::string &url,
                       const std::vector<std::string> &headers = {}, int timeoutMs = 3000)
    {
        std::string text = method + " " + url + " RTSP/1.0\r\nCSeq: " + std::to_string(++m_cseq) + "\r\n";
        for (const std::string &h : headers)
            text += h + "\r\n";
        if (!m_session.empty())
            text += "Session: " + m_session + "\r\n";
        text += "\r\n";
        if (!send(text))
            return {};
        RtspAnswer answer = readAnswer(timeoutMs);
        const std::string session = answer.header("session");
        if (!session.empty())
            m_session = session.substr(0, session.find(';'));
        return answer;
    }

    // The next answer on the connection, interleaved data skipped.
    RtspAnswer readAnswer(int timeoutMs)
    {
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            const size_t end = m_buffer.find("\r\n\r\n");
            if (!m_buffer.empty() && m_buffer[0] == '$') {
                if (m_buffer.size() >= 4) {
                    const size_t length = (size_t(uint8_t(m_buffer[2])) << 8) | uint8_t(m_buffer[3]);
                    if (m_buffer.size() >= 4 + length) {
                        m_buffer.erase(0, 4 + length);
                        continue;
                    }
                }
            } else if (end != std::string::npos) {
                RtspAnswer answer = parseHead(m_buffer.substr(0, end));
                const size_t bodyLength = size_t(std::atoi(answer.header("content-length").c_str()));
                if (m_buffer.size() >= end + 4 + bodyLength) {
                    answer.body = m_buffer.substr(end + 4, bodyLength);
                    m_buffer.erase(0, end + 4 + bodyLength);
                    return answer;
                }
            }
            if (!readSome(deadline))
                return {};
        }
    }

    const std::string &session() const { return m_session; }
    void setSession(const std::string &session) { m_session = session; }

    // Reads until an interleaved packet of the channel arrives; false when none came in time.
    // Answers on the way are dropped.
    bool interleavedPacket(int channel, int timeoutMs)
    {
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            if (!m_buffer.empty() && m_buffer[0] == '$') {
                if (m_buffer.size() >= 4) {
                    const size_t length = (size_t(uint8_t(m_buffer[2])) << 8) | uint8_t(m_buffer[3]);
                    if (m_buffer.size() >= 4 + length) {
                        const bool found = uint8_t(m_buffer[1]) == channel;
                        m_buffer.erase(0, 4 + length);
                        if (found)
                            return true;
                        continue;
                    }
                }
            } else if (const size_t end = m_buffer.find("\r\n\r\n"); end != std::string::npos) {
                const RtspAnswer answer = parseHead(m_buffer.substr(0, end));
                const size_t bodyLength = size_t(std::atoi(answer.header("content-length").c_str()));
                if (m_buffer.size() >= end + 4 + bodyLength) {
                    m_buffer.erase(0, end + 4 + bodyLength);
                    continue;
                }
            }
            if (!readSome(deadline))
                return false;
        }
    }

    // True when the server closed the connection (or reset it) within timeoutMs.
    bool closedByServer(int timeoutMs)
    {
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (Clock::now() < deadline) {
            pollfd p {m_fd, POLLIN, 0};
            if (::poll(&p, 1, 50) == 1) {
                char scratch[65536];
                const ssize_t n = ::recv(m_fd, scratch, sizeof scratch, 0);
                if (n <= 0)
                    return true;
            }
        }
        return false;
    }

private:
    bool readSome(Clock::time_point deadline)
    {
        const long long left
            = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (m_fd < 0 || left <= 0)
            return false;
        pollfd p {m_fd, POLLIN, 0};
        if (::poll(&p, 1, int(left)) != 1)
            return false;
        char chunk[16384];
        const ssize_t n = ::recv(m_fd, chunk, sizeof chunk, 0);
        if (n <= 0)
            return false;
        m_buffer.append(chunk, size_t(n));
        return true;
    }

    static RtspAnswer parseHead(const std::string &head)
    {
        RtspAnswer answer;
        size_t lineEnd = head.find("\r\n");
        const std::string status = head.substr(0, lineEnd);
        if (status.rfind("RTSP/1.0 ", 0) == 0)
            answer.code = std::atoi(status.c_str() + 9);
        while (lineEnd != std::string::npos) {
            const size_t next = head.find("\r\n", lineEnd + 2);
            const std::string line = head.substr(
                lineEnd + 2, next == std::string::npos ? std::string::npos : next - lineEnd - 2);
            const size_t colon = line.find(':');
            if (colon != std::string::npos) {
                std::string name = line.substr(0, colon);
                for (char &c : name)
                    c = char(std::tolower(uint8_t(c)));
                size_t valueStart = line.find_first_not_of(' ', colon + 1);
                answer.headers[name]
                    = valueStart == std::string::npos ? std::string() : line.substr(valueStart);
            }
            lineEnd = next;
        }
        return answer;
    }

    int m_fd = -1;
    int m_cseq = 0;
    std::string m_session;
    std::string m_buffer;
};

// A publishing teacher and the address of its stream.
struct Teacher
{
    explicit Teacher(camlet::gst::EngineSettings settings)
        : port(settings.stream.port)
        , url("rtsp://127.0.0.1:" + std::to_string(settings.stream.port) + "/lectern")
        , engine(settings)
    { }
    static camlet::gst::EngineSettings settings(quint16 port, int viewerLimit = 50)
    {
        camlet::gst::EngineSettings s = loopbackSettings(port, 7);
        s.viewerLimit = viewerLimit;
        return s;
    }
    quint16 port;
    std::string url;
    RecordedEngine engine;
};

std::string udpTransport(int firstPort)
{
    return "Transport: RTP/AVP;unicast;client_port=" + std::to_string(firstPort) + "-"
        + std::to_string(firstPort + 1);
}

const char *const kTcpTransport = "Transport: RTP/AVP/TCP;unicast;interleaved=0-1";

// DESCRIBE, SETUP and PLAY on one connection; the PLAY's answer code.
int describeSetupPlay(RawRtsp &client, const std::string &url, const std::string &transport)
{
    if (client.request("DESCRIBE", url, {"Accept: application/sdp"}).code != 200)
        return 0;
    client.setSession(std::string());
    if (client.request("SETUP", url + "/stream=0", {transport}).code != 200)
        return 0;
    return client.request("PLAY", url).code;
}

// Waits until the student has painted count more frames; false after timeoutMs.
bool moreFrames(RecordedEngine &student, int count, int timeoutMs = kEngineWaitMs)
{
    const int target = student.frameCount() + count;
    return QTest::qWaitFor([&] { return student.frameCount() >= target; }, timeoutMs);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// One media for the mount, whatever a request's query or order.

namespace {

struct ForeignOrderCase
{
    const char *name;
    // The requests a foreign client sends, in order; "{url}" is the mount's address.
    std::vector<std::pair<std::string, std::string>> requests;
};

class RtspServerForeignOrder : public ::testing::TestWithParam<ForeignOrderCase>
{
};

TEST_P(RtspServerForeignOrder, PlayingViewersKeepTheirPictureAndLaterOnesGetOne)
{
    const ForeignOrderCase &c = GetParam();
    Teacher teacher(Teacher::settings(freeLoopbackPort()));
    ASSERT_TRUE(teacher.engine.publish());
    RecordedEngine student(loopbackSettings(teacher.port, 9));
    ASSERT_TRUE(student.play(7));
    {
        RawRtsp foreign(teacher.port);
        ASSERT_TRUE(foreign.isOpen());
        for (const auto &[method, path] : c.requests) {
            std::vector<std::string> headers;
            if (method == "SETUP")
                headers.push_back(udpTransport(41000));
            foreign.request(method, teacher.url + path, headers);
        }
        // The viewer that was playing keeps its picture while the foreign client is there...
        EXPECT_TRUE(moreFrames(student, 10, 3000));
    }
    // ... and after it left.
    QTest::qWait(300);
    EXPECT_TRUE(moreFrames(student, 10, 3000));
    // A viewer that comes later gets a picture too.
    RecordedEngine late(loopbackSettings(teacher.port, 10));
    EXPECT_TRUE(late.play(7)) << late.statuses().join(", ").toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RtspServerForeignOrder,
    ::testing::Values(ForeignOrderCase {"QueryOnDescribe", {{"DESCRIBE", "?x=1"}}},
                      ForeignOrderCase {"QueryOnSetup", {{"SETUP", "?x=1/stream=0"}, {"PLAY", "?x=1"}}},
                      ForeignOrderCase {"SetupWithoutDescribe", {{"SETUP", "/stream=0"}, {"PLAY", ""}}},
                      ForeignOrderCase {"OtherMountBelowOurs",
                                        {{"DESCRIBE", "/other"}, {"SETUP", "/other/stream=0"}}}),
    [](const ::testing::TestParamInfo<ForeignOrderCase> &info) { return std::string(info.param.name); });

// What the stream description promises a foreign player: the parameter sets and the profile and
// level of the stream (without profile-level-id a player must assume level 1.0).
TEST(RtspServer, DescriptionNamesProfileLevelAndParameterSets)
{
    Teacher teacher(Teacher::settings(freeLoopbackPort()));
    ASSERT_TRUE(teacher.engine.publish());
    RawRtsp client(teacher.port);
    const RtspAnswer answer = client.request("DESCRIBE", teacher.url, {"Accept: application/sdp"});
    ASSERT_EQ(answer.code, 200);
    std::smatch fmtp;
    ASSERT_TRUE(std::regex_search(answer.body, fmtp, std::regex("a=fmtp:96 ([^\r\n]*)"))) << answer.body;
    const std::string parameters = fmtp[1];
    std::smatch level;
    ASSERT_TRUE(std::regex_search(parameters, level, std::regex("profile-level-id=([0-9A-Fa-f]{6})")))
        << parameters;
    // Constrained baseline at level 1.3 for 320 x 240 at 30 fps, or higher; never the implied 1.0.
    EXPECT_EQ(level[1].str().substr(0, 2), "42") << parameters;
    EXPECT_GE(std::stoi(level[1].str().substr(4, 2), nullptr, 16), 0x0b) << parameters;
    EXPECT_THAT(parameters, ::testing::HasSubstr("sprop-parameter-sets="));
    EXPECT_THAT(parameters, ::testing::HasSubstr("packetization-mode=1"));
}

} // namespace

// ---------------------------------------------------------------------------------------------
// The ffmpeg program plays the stream cleanly.

namespace {

class RtspServerFfmpeg : public ::testing::TestWithParam<const char *>
{
};

TEST_P(RtspServerFfmpeg, DecodesEveryFrameWithoutErrorAtTheCaptureRate)
{
    const QString ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    ASSERT_FALSE(ffmpeg.isEmpty()) << "ffmpeg is missing: run tools/install-deps.sh";
    Teacher teacher(Teacher::settings(freeLoopbackPort()));
    ASSERT_TRUE(teacher.engine.publish());
    // Past the first key frame, so that the player joins a running stream as a student would.
    QTest::qWait(1500);

    constexpr int kSeconds = 4;
    QProcess player;
    player.setProgram(ffmpeg);
    // framecrc: one line per decoded frame; errors of the decoder (concealment, missing
    // references, broken slices) are logged at the level "error".
    player.setArguments({"-nostdin", "-hide_banner", "-loglevel", "error", "-rtsp_transport", GetParam(),
                         "-i", QString::fromStdString(teacher.url), "-t", QString::number(kSeconds), "-f",
                         "framecrc", "-"});
    player.start();
    ASSERT_TRUE(player.waitForFinished(30000));
    const QString errors = QString::fromUtf8(player.readAllStandardError());
    const QStringList lines
        = QString::fromUtf8(player.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    const qsizetype frames = std::count_if(lines.begin(), lines.end(),
                                           [](const QString &line) { return !line.startsWith('#'); });
    EXPECT_EQ(player.exitCode(), 0) << errors.toStdString();
    EXPECT_TRUE(errors.isEmpty()) << errors.toStdString();
    // 30 frames a second: a key frame split into several pictures gives more, lost ones fewer.
    EXPECT_GE(frames, 30 * kSeconds - 15);
    EXPECT_LE(frames, 30 * kSeconds + 3);
}

INSTANTIATE_TEST_SUITE_P(Transports, RtspServerFfmpeg, ::testing::Values("udp", "tcp"),
                         [](const ::testing::TestParamInfo<const char *> &info) {
                             return std::string(info.param);
                         });

} // namespace

// ---------------------------------------------------------------------------------------------
// The viewer limit, forced key frames and sessions: what one connection may do.

namespace {

TEST(RtspServer, ViewerLimitCountsPlayingSessionsNotConnections)
{
    Teacher teacher(Teacher::settings(freeLoopbackPort(), 3));
    ASSERT_TRUE(teacher.engine.publish());
    RawRtsp client(teacher.port);
    ASSERT_EQ(client.request("DESCRIBE", teacher.url, {"Accept: application/sdp"}).code, 200);
    std::vector<std::string> sessions;
    std::vector<int> plays;
    for (int i = 0; i < 6; ++i) {
        client.setSession(std::string());
        ASSERT_EQ(client.request("SETUP", teacher.url + "/stream=0", {udpTransport(42000 + 2 * i)}).code,
                  200);
        sessions.push_back(client.session());
        plays.push_back(client.request("PLAY", teacher.url).code);
    }
    EXPECT_THAT(plays, ::testing::ElementsAre(200, 200, 200, 453, 453, 453));
    EXPECT_EQ(teacher.engine.engine().viewerCount(), 3);
    // A session that ends frees its place; one that only plays again takes none.
    client.setSession(sessions[0]);
    EXPECT_EQ(client.request("PLAY", teacher.url).code, 200);
    EXPECT_EQ(client.request("TEARDOWN", teacher.url).code, 200);
    EXPECT_TRUE(QTest::qWaitFor([&] { return teacher.engine.engine().viewerCount() == 2; }, kEngineWaitMs));
    client.setSession(sessions[3]);
    EXPECT_EQ(client.request("PLAY", teacher.url).code, 200);
    EXPECT_EQ(teacher.engine.engine().viewerCount(), 3);
    // A connection that goes takes its sessions' places with it.
    client.close();
    EXPECT_TRUE(QTest::qWaitFor([&] { return teacher.engine.engine().viewerCount() == 0; }, kEngineWaitMs));
}

// Counts the key frames of the served stream as GStreamer's own RTSP client receives them.
class KeyFrameCounter
{
public:
    explicit KeyFrameCounter(const std::string &url, const std::string &protocols = "udp")
    {
        const std::string launch = "rtspsrc location=" + url + " protocols=" + protocols
            + " latency=0 ! rtph264depay ! appsink name=sink sync=false emit-signals=false";
        GError *error = nullptr;
        m_pipeline = camlet::gst::ElementHandle::adopt(gst_parse_launch(launch.c_str(), &error));
        camlet::gst::ErrorOwned owned(error);
        auto sink = camlet::gst::ElementHandle::adopt(gst_bin_get_by_name(GST_BIN(m_pipeline.get()), "sink"));
        GstAppSinkCallbacks callbacks {};
        callbacks.new_sample = [](GstAppSink *appsink, gpointer data) {
            auto *self = static_cast<KeyFrameCounter *>(data);
            auto sample = camlet::gst::Handle<GstSample>::adopt(gst_app_sink_pull_sample(appsink));
            if (sample) {
                ++self->m_frames;
                if (!GST_BUFFER_FLAG_IS_SET(gst_sample_get_buffer(sample.get()), GST_BUFFER_FLAG_DELTA_UNIT))
                    ++self->m_keyFrames;
            }
            return GST_FLOW_OK;
        };
        gst_app_sink_set_callbacks(GST_APP_SINK(sink.get()), &callbacks, this, nullptr);
        gst_element_set_state(m_pipeline.get(), GST_STATE_PLAYING);
    }
    ~KeyFrameCounter() { gst_element_set_state(m_pipeline.get(), GST_STATE_NULL); }
    int frames() const { return m_frames; }
    int keyFrames() const { return m_keyFrames; }

private:
    camlet::gst::ElementHandle m_pipeline;
    std::atomic<int> m_frames {0};
    std::atomic<int> m_keyFrames {0};
};

TEST(RtspServer, PlayRequestsCannotMakeEveryFrameAKeyFrame)
{
    Teacher teacher(Teacher::settings(freeLoopbackPort()));
    ASSERT_TRUE(teacher.engine.publish());
    KeyFrameCounter watcher(teacher.url);
    ASSERT_TRUE(QTest::qWaitFor([&] { return watcher.frames() > 10; }, kEngineWaitMs));

    RawRtsp client(teacher.port);
    ASSERT_EQ(describeSetupPlay(client, teacher.url, udpTransport(43000)), 200);
    const int framesBefore = watcher.frames();
    const int keysBefore = watcher.keyFrames();
    const auto start = Clock::now();
    // A hundred PLAYs in three seconds, each of which used to force a key frame.
    for (int i = 0; i < 100; ++i) {
        ASSERT_EQ(client.request("PLAY", teacher.url).code, 200);
        std::this_thread::sleep_until(start + std::chrono::milliseconds(30 * (i + 1)));
    }
    const double seconds = double(msSince(start)) / 1000.0;
    const int frames = watcher.frames() - framesBefore;
    const int keys = watcher.keyFrames() - keysBefore;
    EXPECT_GE(frames, int(15 * seconds)) << "the stream kept flowing";
    // One regular key frame a second and at most two forced ones, with a frame's slack.
    EXPECT_LE(keys, int(3 * seconds) + 2) << keys << " key frames of " << frames;
}

TEST(RtspServer, SessionIsOnlyUsableFromTheConnectionThatMadeIt)
{
    Teacher teacher(Teacher::settings(freeLoopbackPort()));
    ASSERT_TRUE(teacher.engine.publish());
    RawRtsp owner(teacher.port);
    ASSERT_EQ(describeSetupPlay(owner, teacher.url, udpTransport(44000)), 200);
    RawRtsp other(teacher.port);
    other.setSession(owner.session());
    for (const char *method : {"PLAY", "PAUSE", "GET_PARAMETER", "TEARDOWN"}) {
        SCOPED_TRACE(method);
        EXPECT_EQ(other.request(method, teacher.url).code, 454);
    }
    // The owner's session is untouched.
    EXPECT_EQ(teacher.engine.engine().viewerCount(), 1);
    EXPECT_EQ(owner.request("GET_PARAMETER", teacher.url).code, 200);
    EXPECT_EQ(owner.request("TEARDOWN", teacher.url).code, 200);
}

std::string md5Hex(const std::string &text)
{
    return QCryptographicHash::hash(QByteArray::fromStdString(text), QCryptographicHash::Md5)
        .toHex()
        .toStdString();
}

struct DigestUriCase
{
    const char *name;
    // What the credential names as its uri; "{url}" is the request's own address.
    std::string uri;
    int expected;
};

class RtspServerDigestUri : public ::testing::TestWithParam<DigestUriCase>
{
};

TEST_P(RtspServerDigestUri, CredentialCountsOnlyForTheAddressItNames)
{
    const DigestUriCase &c = GetParam();
    camlet::gst::EngineSettings settings = Teacher::settings(freeLoopbackPort());
    settings.rtspUser = QStringLiteral("room");
    settings.rtspPassword = QStringLiteral("s3cret-one");
    Teacher teacher(settings);
    ASSERT_TRUE(teacher.engine.publish());
    RawRtsp client(teacher.port);
    const RtspAnswer challenge = client.request("DESCRIBE", teacher.url);
    ASSERT_EQ(challenge.code, 401);
    std::smatch found;
    const std::string offered = challenge.header("www-authenticate");
    ASSERT_TRUE(std::regex_search(offered, found, std::regex("realm=\"([^\"]*)\"")));
    const std::string realm = found[1];
    ASSERT_TRUE(std::regex_search(offered, found, std::regex("nonce=\"([^\"]*)\"")));
    const std::string nonce = found[1];

    std::string uri = c.uri;
    if (const size_t at = uri.find("{url}"); at != std::string::npos)
        uri.replace(at, 5, teacher.url);
    const std::string response
        = md5Hex(md5Hex("room:" + realm + ":s3cret-one") + ":" + nonce + ":" + md5Hex("DESCRIBE:" + uri));
    const std::string authorization = "Authorization: Digest username=\"room\", realm=\"" + realm
        + "\", nonce=\"" + nonce + "\", uri=\"" + uri + "\", response=\"" + response + "\"";
    EXPECT_EQ(client.request("DESCRIBE", teacher.url, {authorization}).code, c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, RtspServerDigestUri,
                         ::testing::Values(DigestUriCase {"TheRequestsOwnAddress", "{url}", 200},
                                           DigestUriCase {"AnotherPath", "rtsp://127.0.0.1/elsewhere", 401},
                                           DigestUriCase {"TheAddressWithAQuery", "{url}?x=1", 401},
                                           DigestUriCase {"Empty", "", 401}),
                         [](const ::testing::TestParamInfo<DigestUriCase> &info) {
                             return std::string(info.param.name);
                         });

} // namespace

// ---------------------------------------------------------------------------------------------
// Many clients at once, and clients that never finish a request.

namespace {

TEST(RtspServer, AClassJoiningAtOnceIsAnsweredWithinTheConnectTimeout)
{
    Teacher teacher(Teacher::settings(freeLoopbackPort()));
    ASSERT_TRUE(teacher.engine.publish());
    constexpr int kClients = 50;
    // The student's stream check gives up after 800 ms.
    constexpr int kTimeoutMs = 800;
    std::vector<std::thread> clients;
    std::vector<long long> taken(kClients, -1);
    std::atomic<int> ready {0};
    std::atomic<bool> go {false};
    for (int i = 0; i < kClients; ++i) {
        clients.emplace_back([&, i] {
            ++ready;
            while (!go)
                std::this_thread::yield();
            const auto start = Clock::now();
            RawRtsp client(teacher.port, kTimeoutMs);
            if (client.isOpen() && client.request("OPTIONS", teacher.url, {}, kTimeoutMs).code == 200)
                taken[size_t(i)] = msSince(start);
        });
    }
    while (ready < kClients)
        std::this_thread::yield();
    go = true;
    for (std::thread &t : clients)
        t.join();
    const int late = int(
        std::count_if(taken.begin(), taken.end(), [](long long ms) { return ms < 0 || ms > kTimeoutMs; }));
    EXPECT_EQ(late, 0) << ::testing::PrintToString(taken);
}

struct FloodCase
{
    const char *name;
    // What the hostile client sends after its request line, chunk after chunk.
    std::string chunk;
    int chunkIntervalMs; // 0: as fast as the server takes it
    int closedWithinMs;
};

class RtspServerFlood : public ::testing::TestWithParam<FloodCase>
{
};

TEST_P(RtspServerFlood, RequestThatNeverEndsIsCutAndDelaysNobody)
{
    const FloodCase &c = GetParam();
    Teacher teacher(Teacher::settings(freeLoopbackPort()));
    ASSERT_TRUE(teacher.engine.publish());
    RecordedEngine student(loopbackSettings(teacher.port, 9));
    ASSERT_TRUE(student.play(7));
    const long rssBefore = residentKb();

    RawRtsp hostile(teacher.port);
    // A send that blocks for a second counts as not cut: the test never hangs on a server that
    // stopped reading without closing.
    const timeval sendTimeout {1, 0};
    setsockopt(hostile.fd(), SOL_SOCKET, SO_SNDTIMEO, &sendTimeout, sizeof sendTimeout);
    ASSERT_TRUE(hostile.send("OPTIONS " + teacher.url + " RTSP/1.0\r\nCSeq: 1\r\n"));
    std::atomic<bool> cut {false};
    std::atomic<long long> cutAfterMs {-1};
    const auto start = Clock::now();
    std::thread flooder([&] {
        while (msSince(start) < c.closedWithinMs + 3000) {
            if (!hostile.send(c.chunk)) {
                if (errno == EAGAIN || errno == EWOULDBLOCK)
                    continue;
                cutAfterMs = msSince(start);
                cut = true;
                return;
            }
            if (c.chunkIntervalMs)
                std::this_thread::sleep_for(std::chrono::milliseconds(c.chunkIntervalMs));
        }
    });
    // Meanwhile another client is answered at once, again and again, and the student plays.
    long long slowestAnswerMs = 0;
    long rssPeak = rssBefore;
    int answers = 0;
    while (!cut && msSince(start) < c.closedWithinMs + 3000) {
        const auto asked = Clock::now();
        RawRtsp other(teacher.port);
        if (other.request("OPTIONS", teacher.url, {}, 2000).code == 200)
            ++answers;
        slowestAnswerMs = std::max(slowestAnswerMs, msSince(asked));
        rssPeak = std::max(rssPeak, residentKb());
        QTest::qWait(100);
    }
    flooder.join();
    if (!cut)
        cut = hostile.closedByServer(100);
    EXPECT_TRUE(cut) << "the hostile connection is still open";
    EXPECT_LE(cutAfterMs.load(), c.closedWithinMs);
    EXPECT_GE(answers, 1);
    EXPECT_LT(slowestAnswerMs, 1000);
    EXPECT_LT(rssPeak - rssBefore, 32 * 1024) << "kB grown while the connection was open";
    EXPECT_TRUE(moreFrames(student, 10, 3000));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RtspServerFlood,
    ::testing::Values(FloodCase {"HeaderAfterHeader", std::string(200, 'X') + ": y\r\n", 0, 2000},
                      FloodCase {"OneEndlessLine", "X-Pad: " + std::string(8192, 'a'), 0, 2000},
                      // Slow enough to pass any bound on bytes: only the time bound ends it.
                      FloodCase {"HeadersTrickling", "X-Slow: y\r\n", 200, 8000}),
    [](const ::testing::TestParamInfo<FloodCase> &info) { return std::string(info.param.name); });

} // namespace

// ---------------------------------------------------------------------------------------------
// Viewers that stall, ask for key frames, or only watch: what the others and the teacher see.

namespace {

// The engine's log lines while it lives.
class EngineLogLines
{
public:
    EngineLogLines()
        : m_previous(camlet::gst::setEngineLogHook([this](const std::string &line) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_lines.push_back(line);
        }))
    { }
    ~EngineLogLines() { camlet::gst::setEngineLogHook(m_previous); }
    bool contains(const std::string &text) const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return std::any_of(m_lines.begin(), m_lines.end(),
                           [&](const std::string &line) { return line.find(text) != std::string::npos; });
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_lines;
    camlet::gst::EngineLogHook m_previous;
};

TEST(RtspServer, TcpViewerThatStopsReadingIsDroppedAndStallsNobody)
{
    EngineLogLines log;
    Teacher teacher(Teacher::settings(freeLoopbackPort()));
    ASSERT_TRUE(teacher.engine.publish());
    RecordedEngine student(loopbackSettings(teacher.port, 9));
    ASSERT_TRUE(student.play(7));
    const long rssBefore = residentKb();

    // Plays over its RTSP connection, then never reads again, as a viewer whose link broke.
    RawRtsp stalled(teacher.port, 2000, 4096);
    ASSERT_EQ(describeSetupPlay(stalled, teacher.url, kTcpTransport), 200);
    ASSERT_EQ(teacher.engine.engine().viewerCount(), 2);

    const auto start = Clock::now();
    long long longestGapMs = 0;
    auto lastFrameAt = Clock::now();
    int lastCount = student.frameCount();
    long rssPeak = rssBefore;
    while (msSince(start) < 6000) {
        QTest::qWait(20);
        if (student.frameCount() != lastCount) {
            lastCount = student.frameCount();
            lastFrameAt = Clock::now();
        }
        longestGapMs = std::max(longestGapMs, msSince(lastFrameAt));
        rssPeak = std::max(rssPeak, residentKb());
    }
    // The healthy viewer never froze (a generous bound: a sanitizer build on two cores is slow).
    EXPECT_LT(longestGapMs, 2000);
    EXPECT_LT(rssPeak - rssBefore, 10 * 1024) << "kB grown";
    // The stalled one was dropped, and the log says why.
    EXPECT_EQ(teacher.engine.engine().viewerCount(), 1);
    EXPECT_TRUE(log.contains("it took nothing of the stream for 2 s"));
    EXPECT_TRUE(log.contains("viewer at 127.0.0.1 ended: the server closed its connection"));
}

TEST(RtspServer, ViewerEndsAreLoggedWithTheirReason)
{
    EngineLogLines log;
    Teacher teacher(Teacher::settings(freeLoopbackPort()));
    ASSERT_TRUE(teacher.engine.publish());
    {
        RawRtsp leaving(teacher.port);
        ASSERT_EQ(describeSetupPlay(leaving, teacher.url, udpTransport(45000)), 200);
        EXPECT_EQ(leaving.request("TEARDOWN", teacher.url).code, 200);
    }
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return log.contains("viewer at 127.0.0.1 ended: it said TEARDOWN"); }, 3000));
    {
        RawRtsp vanishing(teacher.port);
        ASSERT_EQ(describeSetupPlay(vanishing, teacher.url, udpTransport(45002)), 200);
    }
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return log.contains("viewer at 127.0.0.1 ended: its connection closed"); }, 3000));
    EXPECT_EQ(teacher.engine.engine().viewerCount(), 0);
}

// A viewer that vanishes without a word (its link broke, its connection stays open) keeps its
// session and the stream going to it until the session expires; its expiry holds nobody up.
TEST(RtspServer, SilentViewersSessionExpiresWhileOthersPlayOn)
{
    EngineLogLines log;
    camlet::gst::EngineSettings settings = Teacher::settings(freeLoopbackPort());
    settings.rtspSessionTimeoutS = 3;
    Teacher teacher(settings);
    ASSERT_TRUE(teacher.engine.publish());
    RecordedEngine student(loopbackSettings(teacher.port, 9));
    ASSERT_TRUE(student.play(7));
    RawRtsp silent(teacher.port);
    ASSERT_EQ(describeSetupPlay(silent, teacher.url, udpTransport(46000)), 200);
    RawRtsp asking(teacher.port);
    ASSERT_EQ(describeSetupPlay(asking, teacher.url, udpTransport(46002)), 200);
    ASSERT_EQ(teacher.engine.engine().viewerCount(), 3);

    // One viewer asks again and again while the silent one's session expires: every answer
    // comes at once, and its own session stays.
    const auto start = Clock::now();
    long long slowestMs = 0;
    int unanswered = 0;
    while (msSince(start) < 8000 && !log.contains("ended: it sent nothing for 3 s")) {
        const auto asked = Clock::now();
        if (asking.request("PLAY", teacher.url, {}, 2000).code != 200)
            ++unanswered;
        slowestMs = std::max(slowestMs, msSince(asked));
        QTest::qWait(300);
    }
    EXPECT_TRUE(log.contains("viewer at 127.0.0.1 ended: it sent nothing for 3 s"));
    EXPECT_EQ(unanswered, 0);
    EXPECT_LT(slowestMs, 1000);
    EXPECT_EQ(teacher.engine.engine().viewerCount(), 2);
    EXPECT_TRUE(moreFrames(student, 10, 3000));
    EXPECT_EQ(asking.request("PLAY", teacher.url).code, 200);
    // The expired session is gone for its connection too.
    EXPECT_EQ(silent.request("PLAY", teacher.url).code, 454);
}

TEST(RtspServer, FramesSentCountOnlyWhatWentOutToAViewer)
{
    Teacher teacher(Teacher::settings(freeLoopbackPort()));
    ASSERT_TRUE(teacher.engine.publish());
    QTest::qWait(1000);
    EXPECT_EQ(teacher.engine.engine().stats().framesSent, 0u) << "nobody watched";
    RecordedEngine student(loopbackSettings(teacher.port, 9));
    ASSERT_TRUE(student.play(7));
    ASSERT_TRUE(moreFrames(student, 30));
    // The count moves on the server's thread; the student's 30th frame may come before its own.
    EXPECT_TRUE(QTest::qWaitFor([&] { return teacher.engine.engine().stats().framesSent >= 30u; }, 2000))
        << teacher.engine.engine().stats().framesSent;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Viewers over their RTSP connection coming and going: every request is still answered and
// every viewer gets the stream.

namespace {

// A viewer over its RTSP connection as written here: DESCRIBE, SETUP and PLAY, then true once
// its first packet of video arrived.
bool playsOverTcp(RawRtsp &viewer, const std::string &url)
{
    return viewer.isOpen() && describeSetupPlay(viewer, url, kTcpTransport) == 200
        && viewer.interleavedPacket(0, 5000);
}

// Looks at the stream as a student's stream check does, again and again on a thread of its own:
// a DESCRIBE on a new connection each time.
class Looker
{
public:
    Looker(quint16 port, const std::string &url)
        : m_thread([this, port, url] {
            while (!m_stop) {
                const auto asked = Clock::now();
                RawRtsp look(port);
                if (look.request("DESCRIBE", url, {"Accept: application/sdp"}, 3000).code != 200)
                    ++m_missed;
                m_slowestMs = std::max(m_slowestMs.load(), msSince(asked));
                ++m_looks;
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        })
    { }
    ~Looker() { stop(); }
    void stop()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }
    int looks() const { return m_looks; }
    int missed() const { return m_missed; }
    long long slowestMs() const { return m_slowestMs; }

private:
    std::atomic<bool> m_stop {false};
    std::atomic<int> m_looks {0};
    std::atomic<int> m_missed {0};
    std::atomic<long long> m_slowestMs {0};
    std::thread m_thread;
};

// Several viewers ask for the stream at once while its media starts, as a class joins at the
// bell; some play over their RTSP connection, one of them GStreamer's own client, whose reports
// come back over the connection too.
TEST(RtspServer, TcpViewersJoiningAsTheMediaStartsAllGetTheStream)
{
    constexpr int kRounds = 20;
    constexpr int kRawViewers = 4;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        Teacher teacher(Teacher::settings(freeLoopbackPort()));
        ASSERT_TRUE(teacher.engine.publish());
        std::vector<std::thread> joining;
        std::atomic<int> playing {0};
        for (int i = 0; i < kRawViewers; ++i)
            joining.emplace_back([&] {
                RawRtsp viewer(teacher.port);
                if (playsOverTcp(viewer, teacher.url))
                    ++playing;
            });
        KeyFrameCounter gstViewers[]
            = {KeyFrameCounter(teacher.url, "tcp"), KeyFrameCounter(teacher.url, "tcp")};
        for (std::thread &t : joining)
            t.join();
        EXPECT_EQ(playing, kRawViewers);
        for (const KeyFrameCounter &gstViewer : gstViewers)
            EXPECT_TRUE(QTest::qWaitFor([&] { return gstViewer.frames() > 0; }, 5000));
        RawRtsp look(teacher.port);
        EXPECT_EQ(look.request("DESCRIBE", teacher.url, {"Accept: application/sdp"}, 2000).code, 200);
    }
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Loss repair: packets a viewer reports lost are sent again, and its key-frame requests are
// acted on, never more often than the rate limit.

namespace {

// A viewer over UDP with the feedback profile, its RTP and RTCP sockets written here: what it
// receives is recorded packet by packet, and it sends the reports a lossy player sends.
class FeedbackViewer
{
public:
    struct Packet
    {
        Clock::time_point at;
        int payloadType = 0;
        quint16 sequence = 0;
        quint32 timestamp = 0; // one picture's slices share it
        quint32 ssrc = 0;
        std::string payload;
    };

    explicit FeedbackViewer(quint16 serverPort)
        : m_control(serverPort)
    {
        for (int &fd : m_sockets) {
            fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            sockaddr_in address {};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address);
            const timeval timeout {0, 50000};
            setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        }
    }
    ~FeedbackViewer()
    {
        m_stop = true;
        if (m_receiver.joinable())
            m_receiver.join();
        for (int fd : m_sockets)
            ::close(fd);
    }

    // DESCRIBE, SETUP with the feedback profile, PLAY; the description's text, empty on failure.
    std::string play(const std::string &url)
    {
        const RtspAnswer described = m_control.request("DESCRIBE", url, {"Accept: application/sdp"});
        if (described.code != 200)
            return {};
        const RtspAnswer setup = m_control.request(
            "SETUP", url + "/stream=0",
            {"Transport: RTP/AVPF;unicast;client_port=" + std::to_string(localPort(m_sockets[0])) + "-"
             + std::to_string(localPort(m_sockets[1]))});
        std::smatch ports;
        const std::string transport = setup.header("transport");
        if (setup.code != 200
            || !std::regex_search(transport, ports, std::regex("server_port=(\\d+)-(\\d+)")))
            return {};
        m_serverRtcpPort = quint16(std::stoi(ports[2]));
        if (m_control.request("PLAY", url).code != 200)
            return {};
        m_receiver = std::thread([this] { receive(); });
        return described.body;
    }

    std::vector<Packet> packets() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_packets;
    }
    // The video's packets so far (payload type 96).
    std::vector<Packet> videoPackets() const
    {
        std::vector<Packet> video;
        for (const Packet &p : packets())
            if (p.payloadType == 96)
                video.push_back(p);
        return video;
    }

    // A generic negative acknowledgement of one packet of the media source.
    void sendNack(quint32 mediaSsrc, quint16 sequence)
    {
        std::string fci;
        appendWord16(fci, sequence);
        appendWord16(fci, 0);
        sendFeedback(205, 1, mediaSsrc, fci);
    }
    // A picture loss indication for the media source.
    void sendPli(quint32 mediaSsrc) { sendFeedback(206, 1, mediaSsrc, std::string()); }

    // True when the packet starts a slice of an IDR picture (alone, aggregated or as a
    // fragment's start).
    static bool startsKeyFrame(const Packet &p)
    {
        if (p.payload.empty())
            return false;
        const int type = p.payload[0] & 0x1f;
        if (type == 5)
            return true;
        if (type == 28)
            return p.payload.size() > 1 && (p.payload[1] & 0x80) && (p.payload[1] & 0x1f) == 5;
        if (type == 24) {
            for (size_t at = 1; at + 2 < p.payload.size();) {
                const size_t length = (size_t(uint8_t(p.payload[at])) << 8) | uint8_t(p.payload[at + 1]);
                if ((p.payload[at + 2] & 0x1f) == 5)
                    return true;
                at += 2 + length;
            }
        }
        return false;
    }

private:
    static quint16 localPort(int fd)
    {
        sockaddr_in address {};
        socklen_t length = sizeof address;
        getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length);
        return ntohs(address.sin_port);
    }
    static void appendWord16(std::string &out, quint32 value)
    {
        out += char((value >> 8) & 0xff);
        out += char(value & 0xff);
    }
    static void appendWord32(std::string &out, quint32 value)
    {
        appendWord16(out, value >> 16);
        appendWord16(out, value & 0xffff);
    }

    // A compound packet: an empty receiver report, then the feedback message.
    void sendFeedback(int packetType, int format, quint32 mediaSsrc, const std::string &fci)
    {
        std::string packet;
        packet += char(0x80);
        packet += char(201);
        appendWord16(packet, 1);
        appendWord32(packet, kOwnSsrc);
        packet += char(0x80 | format);
        packet += char(packetType);
        appendWord16(packet, quint32(2 + fci.size() / 4));
        appendWord32(packet, kOwnSsrc);
        appendWord32(packet, mediaSsrc);
        packet += fci;
        sockaddr_in to {};
        to.sin_family = AF_INET;
        to.sin_port = htons(m_serverRtcpPort);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::sendto(m_sockets[1], packet.data(), packet.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof to);
    }

    void receive()
    {
        char datagram[65536];
        while (!m_stop) {
            const ssize_t n = ::recv(m_sockets[0], datagram, sizeof datagram, 0);
            if (n < 12 || (uint8_t(datagram[0]) >> 6) != 2)
                continue;
            Packet p;
            p.at = Clock::now();
            p.payloadType = datagram[1] & 0x7f;
            p.sequence = quint16((uint8_t(datagram[2]) << 8) | uint8_t(datagram[3]));
            p.timestamp = (quint32(uint8_t(datagram[4])) << 24) | (quint32(uint8_t(datagram[5])) << 16)
                | (quint32(uint8_t(datagram[6])) << 8) | uint8_t(datagram[7]);
            p.ssrc = (quint32(uint8_t(datagram[8])) << 24) | (quint32(uint8_t(datagram[9])) << 16)
                | (quint32(uint8_t(datagram[10])) << 8) | uint8_t(datagram[11]);
            const size_t header = 12 + 4 * size_t(datagram[0] & 0x0f);
            if (size_t(n) > header)
                p.payload.assign(datagram + header, size_t(n) - header);
            std::lock_guard<std::mutex> lock(m_mutex);
            m_packets.push_back(std::move(p));
        }
    }

    static constexpr quint32 kOwnSsrc = 0x1ec7e125;
    RawRtsp m_control;
    int m_sockets[2] = {-1, -1}; // RTP, RTCP
    quint16 m_serverRtcpPort = 0;
    std::atomic<bool> m_stop {false};
    std::thread m_receiver;
    mutable std::mutex m_mutex;
    std::vector<Packet> m_packets;
};

TEST(RtspServer, PacketReportedLostIsSentAgain)
{
    Teacher teacher(Teacher::settings(freeLoopbackPort()));
    ASSERT_TRUE(teacher.engine.publish());
    FeedbackViewer viewer(teacher.port);
    const std::string description = viewer.play(teacher.url);
    ASSERT_FALSE(description.empty());
    // Offered with feedback and a retransmission format, never as the plain profile alone.
    EXPECT_THAT(description, ::testing::HasSubstr("RTP/AVPF 96 97"));
    EXPECT_THAT(description, ::testing::HasSubstr("a=fmtp:97 apt=96"));
    EXPECT_THAT(description, ::testing::Not(::testing::HasSubstr("RTP/AVP ")));
    // With the stream's bandwidth, from which a player reckons how soon it may report a loss.
    EXPECT_THAT(description, ::testing::ContainsRegex("b=AS:[0-9]+"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return viewer.videoPackets().size() > 30; }, kEngineWaitMs));

    const FeedbackViewer::Packet lost = viewer.videoPackets()[20];
    viewer.sendNack(lost.ssrc, lost.sequence);
    // The retransmission carries the original sequence number first.
    auto resent = [&] {
        for (const FeedbackViewer::Packet &p : viewer.packets())
            if (p.payloadType == 97 && p.payload.size() > 2
                && quint16((uint8_t(p.payload[0]) << 8) | uint8_t(p.payload[1])) == lost.sequence)
                return true;
        return false;
    };
    EXPECT_TRUE(QTest::qWaitFor(resent, 2000));
}

TEST(RtspServer, KeyFrameRequestsAreActedOnWithinTheRateLimit)
{
    Teacher teacher(Teacher::settings(freeLoopbackPort()));
    ASSERT_TRUE(teacher.engine.publish());
    FeedbackViewer viewer(teacher.port);
    ASSERT_FALSE(viewer.play(teacher.url).empty());
    ASSERT_TRUE(QTest::qWaitFor([&] { return viewer.videoPackets().size() > 30; }, kEngineWaitMs));
    const quint32 ssrc = viewer.videoPackets().back().ssrc;
    auto keyFramesSince = [&](Clock::time_point since) {
        std::set<quint32> pictures;
        for (const FeedbackViewer::Packet &p : viewer.videoPackets())
            if (p.at >= since && FeedbackViewer::startsKeyFrame(p))
                pictures.insert(p.timestamp);
        return int(pictures.size());
    };

    // One request at a time, further apart than the limit and out of step with the regular key
    // frames (one a second): each gets its own soon after.
    constexpr int kRequests = 5;
    std::vector<Clock::time_point> asked;
    for (int i = 0; i < kRequests; ++i) {
        QTest::qWait(730);
        asked.push_back(Clock::now());
        viewer.sendPli(ssrc);
    }
    QTest::qWait(730);
    std::vector<long long> waitedMs;
    for (const Clock::time_point &at : asked) {
        long long first = -1;
        for (const FeedbackViewer::Packet &p : viewer.videoPackets())
            if (p.at >= at && FeedbackViewer::startsKeyFrame(p)) {
                first = std::chrono::duration_cast<std::chrono::milliseconds>(p.at - at).count();
                break;
            }
        waitedMs.push_back(first);
    }
    EXPECT_THAT(waitedMs, ::testing::Each(::testing::AllOf(::testing::Ge(0), ::testing::Le(300))));

    // A viewer that asks all the time gets no more than the limit allows.
    QTest::qWait(600);
    const auto start = Clock::now();
    const size_t packetsBefore = viewer.videoPackets().size();
    while (msSince(start) < 1500) {
        viewer.sendPli(ssrc);
        QTest::qWait(20);
    }
    const double seconds = double(msSince(start)) / 1000.0;
    EXPECT_GT(viewer.videoPackets().size(), packetsBefore + 30) << "the stream kept flowing";
    // Two a second, with one of slack at either end.
    EXPECT_LE(keyFramesSince(start), int(2 * seconds) + 2);
}

} // namespace
