// A class end to end: a teacher and a student lectern-host as separate processes on a private
// X server (bare, and with openbox managing the windows), talking over loopback. Checked from
// outside, as a user would see it: the student's video area shows the teacher's test pattern
// and it moves, both sides saw their statuses in order, each keeps its own camera.log, and
// closing the teacher's window ends the stream for the student.
#include "lcstampreader.h"
#include "loopbackport.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <memory>
#include <vector>

namespace {

constexpr int kStartMs = 30000;

// An X server of the test's own, so that a window manager started here touches no other test.
class PrivateX
{
public:
    ~PrivateX()
    {
        if (m_connection)
            xcb_disconnect(m_connection);
        for (QProcess *p : {&m_wm, &m_server})
            if (p->state() != QProcess::NotRunning) {
                p->terminate();
                p->waitForFinished(5000);
            }
    }

    bool start()
    {
        m_server.setProgram(QStringLiteral("Xvfb"));
        m_server.setArguments({QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                               QStringLiteral("0"), QStringLiteral("1600x900x24"),
                               QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                               QStringLiteral("-noreset")});
        m_server.setStandardErrorFile(QProcess::nullDevice());
        m_server.start();
        if (!m_server.waitForStarted(5000))
            return false;
        QByteArray number;
        if (!QTest::qWaitFor(
                [&] {
                    number += m_server.readAllStandardOutput();
                    return number.contains('\n');
                },
                10000))
            return false;
        m_display = QStringLiteral(":") + QString::fromLatin1(number.trimmed());
        m_connection = xcb_connect(m_display.toLatin1().constData(), nullptr);
        if (xcb_connection_has_error(m_connection))
            return false;
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
        return true;
    }

    // Starts openbox and waits until it manages the screen.
    bool startWindowManager()
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), m_display);
        m_wm.setProcessEnvironment(env);
        m_wm.setProgram(QStringLiteral("openbox"));
        m_wm.setStandardOutputFile(QProcess::nullDevice());
        m_wm.setStandardErrorFile(QProcess::nullDevice());
        m_wm.start();
        if (!m_wm.waitForStarted(5000))
            return false;
        const xcb_atom_t check = atom("_NET_SUPPORTING_WM_CHECK");
        return QTest::qWaitFor(
            [&] {
                auto *reply = xcb_get_property_reply(
                    m_connection, xcb_get_property(m_connection, 0, m_root, check, XCB_ATOM_WINDOW, 0, 1),
                    nullptr);
                const bool managed = reply && xcb_get_property_value_length(reply) == 4;
                free(reply);
                return managed;
            },
            10000);
    }

    QString display() const { return m_display; }

    xcb_atom_t atom(const char *name)
    {
        auto *reply = xcb_intern_atom_reply(
            m_connection, xcb_intern_atom(m_connection, 0, uint16_t(strlen(name)), name), nullptr);
        const xcb_atom_t value = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        free(reply);
        return value;
    }

    // The window's pixels as the X server has them, children included.
    QImage grab(uint32_t window)
    {
        auto *geometry
            = xcb_get_geometry_reply(m_connection, xcb_get_geometry(m_connection, window), nullptr);
        if (!geometry)
            return {};
        const int width = geometry->width, height = geometry->height;
        free(geometry);
        auto *image = xcb_get_image_reply(m_connection,
                                          xcb_get_image(m_connection, XCB_IMAGE_FORMAT_Z_PIXMAP, window, 0, 0,
                                                        uint16_t(width), uint16_t(height), ~0u),
                                          nullptr);
        if (!image)
            return {};
        QImage result;
        if (xcb_get_image_data_length(image) == width * height * 4)
            result = QImage(xcb_get_image_data(image), width, height, width * 4, QImage::Format_RGB32).copy();
        free(image);
        return result;
    }

    // What the window manager, or the user's click on the close button, sends.
    void requestClose(uint32_t window)
    {
        xcb_client_message_event_t event {};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = window;
        event.type = atom("WM_PROTOCOLS");
        event.data.data32[0] = atom("WM_DELETE_WINDOW");
        event.data.data32[1] = XCB_CURRENT_TIME;
        xcb_send_event(m_connection, 0, window, XCB_EVENT_MASK_NO_EVENT,
                       reinterpret_cast<const char *>(&event));
        xcb_flush(m_connection);
    }

private:
    QProcess m_server;
    QProcess m_wm;
    QString m_display;
    xcb_connection_t *m_connection = nullptr;
    xcb_window_t m_root = 0;
};

// One lectern-host process with its own per-user folder and traffic file.
class Host
{
public:
    Host(const QString &role, const QString &folder)
        : m_role(role)
        , m_folder(folder)
    { }
    ~Host()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

    bool start(const QString &display, const QString &stream, const QString &geometry)
    {
        QDir().mkpath(m_folder);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), display);
        env.insert(QStringLiteral("XDG_STATE_HOME"), m_folder);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        // 360p keeps two engines live on a loaded two-core machine under the sanitizers too;
        // the main command's class runs at 720p.
        env.insert(QStringLiteral("CAMLET_CAPTURE_WIDTH"), QStringLiteral("640"));
        env.insert(QStringLiteral("CAMLET_CAPTURE_HEIGHT"), QStringLiteral("360"));
        // The full unwinder that the system libraries' leak suppressions need makes every
        // allocation several times slower under the sanitizers, and two live engines then show
        // pictures 1.2 to 2.2 s old on two cores (0.13 to 0.32 s with the fast one). The same
        // host, plug-in and engine run with the leak check in the scenario runs below; the two
        // hosts of a class run without it.
        const QString sanitizer = env.value(QStringLiteral("ASAN_OPTIONS"));
        env.insert(QStringLiteral("ASAN_OPTIONS"),
                   (sanitizer.isEmpty() ? QString() : sanitizer + QLatin1Char(':'))
                       + QStringLiteral("detect_leaks=0:fast_unwind_on_malloc=1"));
        m_process.setProcessEnvironment(env);
        m_process.setStandardErrorFile(m_folder + QStringLiteral("/host.log"));
        m_process.start(QStringLiteral(LECTERN_HOST_FILE),
                        {QStringLiteral("--role"), m_role, QStringLiteral("--stream"), stream,
                         QStringLiteral("--geometry"), geometry, QStringLiteral("--traffic-log"),
                         trafficFile()});
        if (!m_process.waitForStarted(5000))
            return false;
        static const QRegularExpression ids(
            QStringLiteral("main window 0x([0-9a-f]+)\\s+lectern-host: video area window "
                           "0x([0-9a-f]+)"));
        QByteArray out;
        return QTest::qWaitFor(
            [&] {
                out += m_process.readAllStandardOutput();
                const auto match = ids.match(QString::fromLatin1(out));
                if (!match.hasMatch())
                    return false;
                m_mainWindow = match.captured(1).toUInt(nullptr, 16);
                m_videoArea = match.captured(2).toUInt(nullptr, 16);
                return true;
            },
            kStartMs);
    }

    QString trafficFile() const { return m_folder + QStringLiteral("/traffic.jsonl"); }
    QString cameraLog() const
    {
        return m_folder + QStringLiteral("/zenvar/qx/business/playdeck/log/camera.log");
    }
    QProcess &process() { return m_process; }
    uint32_t mainWindow() const { return m_mainWindow; }
    uint32_t videoArea() const { return m_videoArea; }

    // The traffic so far, one object a line.
    std::vector<QJsonObject> traffic() const
    {
        std::vector<QJsonObject> entries;
        QFile file(trafficFile());
        if (!file.open(QIODevice::ReadOnly))
            return entries;
        for (const QByteArray &line : file.readAll().split('\n'))
            if (!line.isEmpty())
                entries.push_back(QJsonDocument::fromJson(line).object());
        return entries;
    }
    // The video statuses the plug-in's window received, in order.
    std::vector<int> statuses() const
    {
        std::vector<int> codes;
        for (const QJsonObject &e : traffic()) {
            const QString command = e.value(QStringLiteral("command")).toString();
            if (command.startsWith(QStringLiteral("video status ")))
                codes.push_back(command.mid(13).toInt());
        }
        return codes;
    }
    // Index of the first entry from `from` on with this direction and command, or -1.
    int find(const QString &direction, const QString &command, int from = 0) const
    {
        const auto entries = traffic();
        for (int i = from; i < int(entries.size()); ++i)
            if (entries[size_t(i)].value(QStringLiteral("direction")).toString() == direction
                && entries[size_t(i)].value(QStringLiteral("command")).toString() == command)
                return i;
        return -1;
    }

private:
    QString m_role;
    QString m_folder;
    QProcess m_process;
    uint32_t m_mainWindow = 0;
    uint32_t m_videoArea = 0;
};

// True when `wanted` appears in `codes` in this order, other codes in between allowed.
bool inOrder(const std::vector<int> &codes, std::initializer_list<int> wanted)
{
    auto next = wanted.begin();
    for (int code : codes)
        if (next != wanted.end() && code == *next)
            ++next;
    return next == wanted.end();
}

QString printed(const std::vector<int> &codes)
{
    QStringList texts;
    for (int c : codes)
        texts << QString::number(c);
    return texts.join(u' ');
}

QString utf16File(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    return QString::fromUtf16(reinterpret_cast<const char16_t *>(bytes.constData()), bytes.size() / 2);
}

// On a failure the folder stays, with the picture the test looked at, for whoever reads the log.
QString keepForInspection(QTemporaryDir &dir, const QImage &picture)
{
    dir.setAutoRemove(false);
    const QString path = dir.filePath(QStringLiteral("grab.png"));
    picture.save(path);
    return path;
}

class LecternHostClass : public ::testing::TestWithParam<bool>
{
};

TEST_P(LecternHostClass, StudentShowsTheTeachersMovingPictureUntilTheTeacherCloses)
{
    PrivateX x;
    ASSERT_TRUE(x.start()) << "Xvfb did not start";
    if (GetParam()) {
        ASSERT_TRUE(x.startWindowManager()) << "openbox did not start (tools/install-deps.sh installs it)";
    }

    QTemporaryDir dir;
    const QString stream
        = QStringLiteral("rtsp://127.0.0.1:%1/lectern").arg(camlet::testing::freeLoopbackPort());
    Host teacher(QStringLiteral("teacher"), dir.filePath(QStringLiteral("teacher")));
    Host student(QStringLiteral("student"), dir.filePath(QStringLiteral("student")));
    ASSERT_TRUE(teacher.start(x.display(), stream, QStringLiteral("800x560+0+0")));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return inOrder(teacher.statuses(), {100, 201});
        },
        kStartMs))
        << "teacher statuses: " << printed(teacher.statuses()).toStdString();
    ASSERT_TRUE(student.start(x.display(), stream, QStringLiteral("800x560+800+0")));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return inOrder(student.statuses(), {300, 406});
        },
        kStartMs))
        << "student statuses: " << printed(student.statuses()).toStdString();
    // The statuses reach the log through the debugger-output tap, the sends directly: nothing
    // orders the two, so the sends are waited for too.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return student.find(QStringLiteral("plugin->host"), QStringLiteral("app.videoPlaying")) >= 0; },
        kStartMs));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return teacher.find(QStringLiteral("plugin->host"), QStringLiteral("app.lcToggleVideoWindow"))
                >= 0;
        },
        kStartMs));

    // The student's video area, read from the X server, carries the teacher's capture stamps,
    // recent ones, and new ones keep coming: the picture moves.
    LcStampReader reader;
    std::vector<uint32_t> stamps;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const auto stamp = reader.read(x.grab(student.videoArea()));
            if (stamp && (stamps.empty() || stamps.back() != *stamp))
                stamps.push_back(*stamp);
            return stamps.size() >= 5;
        },
        10000))
        << "stamps read from the student's window: " << stamps.size()
        << "; its pixels: " << keepForInspection(dir, x.grab(student.videoArea())).toStdString();
    const int64_t age = int32_t(LcStampReader::clockUs() - stamps.back());
    EXPECT_GE(age, 0);
    EXPECT_LT(age, 2'000'000) << "the picture is not live";
    EXPECT_GT(int32_t(stamps.back() - stamps.front()), 0);

    // Each host writes its own log in its own per-user folder.
    const QString teacherLog = utf16File(teacher.cameraLog());
    const QString studentLog = utf16File(student.cameraLog());
    const QString teacherPid = QStringLiteral("[PID:%1,").arg(teacher.process().processId());
    const QString studentPid = QStringLiteral("[PID:%1,").arg(student.process().processId());
    EXPECT_TRUE(teacherLog.contains(teacherPid)) << teacher.cameraLog().toStdString();
    EXPECT_FALSE(teacherLog.contains(studentPid));
    EXPECT_TRUE(studentLog.contains(studentPid)) << student.cameraLog().toStdString();
    EXPECT_FALSE(studentLog.contains(teacherPid));
    EXPECT_TRUE(teacherLog.contains(QStringLiteral("Use default camera: Lectern Test Pattern")));

    // Closing the teacher's window ends its class; the student's plug-in sees the stream end
    // (301) and closes its window. The status comes through the debugger output and the
    // command through the host interface, so the two are not ordered against each other.
    const int before = int(student.traffic().size());
    x.requestClose(teacher.mainWindow());
    ASSERT_TRUE(teacher.process().waitForFinished(15000));
    EXPECT_EQ(teacher.process().exitCode(), 0);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return student.find(QStringLiteral("note"), QStringLiteral("video status 301"), before) >= 0; },
        kStartMs))
        << "student statuses: " << printed(student.statuses()).toStdString();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const auto entries = student.traffic();
            for (size_t i = size_t(before); i < entries.size(); ++i)
                if (entries[i].value(QStringLiteral("command")).toString()
                        == QStringLiteral("app.lcToggleVideoWindow")
                    && entries[i]
                            .value(QStringLiteral("json"))
                            .toObject()
                            .value(QStringLiteral("data"))
                            .toObject()
                            .value(QStringLiteral("show"))
                        == 0)
                    return true;
            return false;
        },
        10000))
        << "the student's window did not close after the stream ended";
    EXPECT_GE(student.find(QStringLiteral("host->plugin"), QStringLiteral("window hide"), before), 0);

    x.requestClose(student.mainWindow());
    ASSERT_TRUE(student.process().waitForFinished(15000));
    EXPECT_EQ(student.process().exitCode(), 0);
}

INSTANTIATE_TEST_SUITE_P(, LecternHostClass, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &info) {
                             return info.param ? std::string("WithOpenbox") : std::string("BareServer");
                         });

} // namespace

namespace {

struct ScenarioRun
{
    int exitCode = -1;
    QString errors;
    bool pluginRan = false;
};

// Runs lectern-host on a private X server with the scenario text; the plug-in ran when its
// log appeared in the per-user folder.
ScenarioRun runScenario(const QByteArray &text)
{
    ScenarioRun run;
    PrivateX x;
    if (!x.start())
        return run;
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("demo.scn"));
    QFile out(file);
    if (!out.open(QIODevice::WriteOnly) || out.write(text) != text.size())
        return run;
    out.close();
    QProcess host;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), x.display());
    env.insert(QStringLiteral("XDG_STATE_HOME"), dir.path());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    host.setProcessEnvironment(env);
    host.start(QStringLiteral(LECTERN_HOST_FILE),
               {QStringLiteral("--role"), QStringLiteral("student"), QStringLiteral("--scenario"), file,
                QStringLiteral("--stream"),
                QStringLiteral("rtsp://127.0.0.1:%1/lectern").arg(camlet::testing::freeLoopbackPort())});
    if (!host.waitForFinished(kStartMs))
        host.kill();
    run.exitCode = host.exitStatus() == QProcess::NormalExit ? host.exitCode() : -1;
    run.errors = QString::fromUtf8(host.readAllStandardError()).replace(file, QStringLiteral("demo.scn"));
    run.pluginRan = QFile::exists(dir.filePath(QStringLiteral("zenvar/qx/business/playdeck/log/camera.log")));
    return run;
}

} // namespace

TEST(LecternHostScenario, AScenarioWithAnErrorNamesFileAndLineAndRunsNothing)
{
    const ScenarioRun run
        = runScenario("wait 10\nsend {\"cmd\":\"video.setDeposit\",\"data\":{\"deposit\":3}\n");
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_TRUE(run.errors.contains(QStringLiteral("demo.scn:2: send: Not valid JSON")))
        << run.errors.toStdString();
    EXPECT_FALSE(run.pluginRan);
}

TEST(LecternHostScenario, AnExpectThatIsNotMetFailsTheRunAtItsLine)
{
    // No teacher publishes: the student's plug-in asks for the video but never plays it.
    const ScenarioRun run = runScenario("expect app.videoSubcribe.request 10000\n"
                                        "send {\"cmd\":\"video.setDeposit\",\"data\":{\"deposit\":3}}\n"
                                        "expect app.videoPlaying 300\n"
                                        "close\n");
    EXPECT_EQ(run.exitCode, 3);
    EXPECT_TRUE(run.errors.contains(
        QStringLiteral("demo.scn:3: the plug-in did not send app.videoPlaying within 300 ms")))
        << run.errors.toStdString();
    EXPECT_TRUE(run.pluginRan);
}
