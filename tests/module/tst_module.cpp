// lectern.so as a host sees it: a copy of the built module is loaded with dlopen and driven
// through the entry points it exports by name, talking through nothing but ipcapi.h.
#include "hostchannel/ipcapi.h"
#include "lecternversion.h"
#include "testprinters.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include <dlfcn.h>
#include <unistd.h>

namespace {

std::string le16(uint16_t value)
{
    return {char(value & 0xFF), char(value >> 8)};
}

std::string le32(uint32_t value)
{
    return le16(uint16_t(value & 0xFFFF)) + le16(uint16_t(value >> 16));
}

// The envelope the plug-in sends a command text in.
std::string outgoing(const std::string &json)
{
    return le32(0) + le32(kLecternAppId) + le16(uint16_t(json.size())) + json;
}

// A host as small as the interface allows: it records what the plug-in sends and registers.
class TestHost final : public IIPCApi
{
public:
    UiTransfer *uiTransfer() override { return &m_transfer; }
    ReceiverRegistry *receivers() override { return &m_registry; }

    // Hands a command text to the registered receiver in a type-0 envelope.
    void deliver(const std::string &json)
    {
        ASSERT_NE(receiver, nullptr);
        const std::string message = le32(0) + le16(uint16_t(json.size())) + json;
        const IpcRoute route {0, 0, 0, kLecternAppId, 0, 0, nullptr, 0, u"def", 3};
        receiver->onMessage(&route, reinterpret_cast<const uint8_t *>(message.data()),
                            uint32_t(message.size()));
    }

    struct Registration
    {
        IpcReceiver *receiver;
        void *owner;
    };

    std::vector<std::string> sent;
    std::vector<Registration> added;
    std::vector<IpcReceiver *> removed;
    IpcReceiver *receiver = nullptr;

private:
    class Transfer final : public UiTransfer
    {
    public:
        explicit Transfer(TestHost &host)
            : m_host(host)
        { }
        int32_t send(uint32_t appId, const IpcRoute *route, const uint8_t *bytes, uint32_t length) override
        {
            EXPECT_EQ(appId, kLecternAppId);
            EXPECT_EQ(route->sourceAppId, kLecternAppId);
            m_host.sent.emplace_back(reinterpret_cast<const char *>(bytes), length);
            return 0;
        }

    private:
        TestHost &m_host;
    };

    class Registry final : public ReceiverRegistry
    {
    public:
        explicit Registry(TestHost &host)
            : m_host(host)
        { }
        void addReceiver(IpcReceiver *receiver, void *owner) override
        {
            m_host.added.push_back({receiver, owner});
            m_host.receiver = receiver;
        }
        void removeReceiver(IpcReceiver *receiver) override
        {
            m_host.removed.push_back(receiver);
            if (m_host.receiver == receiver)
                m_host.receiver = nullptr;
        }

    private:
        TestHost &m_host;
    };

    Transfer m_transfer {*this};
    Registry m_registry {*this};
};

// What a message box showed before it was dismissed.
struct SeenBox
{
    QString title;
    QString text;
    QMessageBox::StandardButtons buttons;
};

class ModuleTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        const QString folder = m_dir.path() + "/plugins/";
        ASSERT_TRUE(QDir().mkpath(folder));
        m_modulePath = folder + "lectern.so";
        ASSERT_TRUE(QFile::copy(QStringLiteral(LECTERN_MODULE_FILE), m_modulePath));
        m_stateHome = m_dir.path() + "/state";
        setenv("XDG_STATE_HOME", QFile::encodeName(m_stateHome).constData(), 1);

        m_module = dlopen(QFile::encodeName(m_modulePath).constData(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(m_module, nullptr) << dlerror();
        m_entry = reinterpret_cast<LcPluginEntryFn>(dlsym(m_module, "OnPluginEntry"));
        m_enter = reinterpret_cast<LcPluginEnterFn>(dlsym(m_module, "OnPluginEnter"));
        m_leave = reinterpret_cast<LcPluginLeaveFn>(dlsym(m_module, "OnPluginLeave"));
        m_free = reinterpret_cast<LcPluginFreeFn>(dlsym(m_module, "OnPluginFree"));
        ASSERT_TRUE(m_entry && m_enter && m_leave && m_free);

        // Dismisses every modal box that comes up, so that a wrong one fails instead of hanging.
        m_boxWatch.setInterval(20);
        QObject::connect(&m_boxWatch, &QTimer::timeout, [this] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box)
                return;
            m_boxes.push_back({box->windowTitle(), box->text(), box->standardButtons()});
            box->button(QMessageBox::Ok) ? box->button(QMessageBox::Ok)->click() : box->reject();
        });
        m_boxWatch.start();
    }

    void TearDown() override
    {
        m_boxWatch.stop();
        if (m_free) {
            for (uintptr_t handle : m_handles)
                m_free(handle);
        }
        if (m_module)
            dlclose(m_module);
        unsetenv("XDG_STATE_HOME");
    }

    // OnPluginEntry, remembering a successful handle for TearDown.
    uintptr_t entry(TestHost &host, uint32_t *result)
    {
        const uintptr_t handle = m_entry(&host, 0xDEADBEEF, result);
        if (handle)
            m_handles.push_back(handle);
        return handle;
    }

    void freeHandle(uintptr_t handle)
    {
        m_free(handle);
        m_handles.erase(std::remove(m_handles.begin(), m_handles.end(), handle), m_handles.end());
    }

    QString userFolder() const { return m_stateHome + "/zenvar/qx/business/playdeck/"; }
    QString logPath() const { return userFolder() + "log/camera.log"; }

    QByteArray logBytes() const
    {
        QFile file(logPath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // The log's lines without their stamp, each stamp checked to name this process.
    QStringList logLines() const
    {
        const QByteArray bytes = logBytes();
        if (bytes.size() < 2)
            return {};
        EXPECT_EQ(bytes.left(2), QByteArray("\xFF\xFE", 2));
        const QString text = QString::fromUtf16(reinterpret_cast<const char16_t *>(bytes.constData() + 2),
                                                (bytes.size() - 2) / 2);
        static const QRegularExpression stamp(
            QStringLiteral(R"(^\[PID:(\d+),\d+\] \d{4}-\d\d-\d\d \d\d:\d\d:\d\d:\d{3}ms )"));
        QStringList lines = text.split(QStringLiteral("\r\n"));
        EXPECT_TRUE(lines.last().isEmpty()) << "the last line is not ended by CR LF";
        lines.removeLast();
        for (QString &line : lines) {
            const QRegularExpressionMatch match = stamp.match(line);
            EXPECT_TRUE(match.hasMatch()) << qPrintable(line);
            EXPECT_EQ(match.captured(1).toInt(), getpid());
            line.remove(0, match.capturedLength());
        }
        return lines;
    }

    // The lines written since the log held skip lines.
    QStringList logLinesAfter(qsizetype skip) const { return logLines().mid(skip); }

    // Hosts outlive the controllers TearDown frees.
    TestHost m_host;
    TestHost m_otherHost;
    QTemporaryDir m_dir;
    QString m_modulePath;
    QString m_stateHome;
    void *m_module = nullptr;
    LcPluginEntryFn m_entry = nullptr;
    LcPluginEnterFn m_enter = nullptr;
    LcPluginLeaveFn m_leave = nullptr;
    LcPluginFreeFn m_free = nullptr;
    std::vector<uintptr_t> m_handles;
    QTimer m_boxWatch;
    std::vector<SeenBox> m_boxes;
};

// The second line names the plug-in's version and that of the engine library it loaded.
const char kVersionLine[] = "INFO: Lectern " LECTERN_VERSION ", engine camlet " LECTERN_VERSION;
const QStringList kStartLines {
    "INFO: ================== app started ====================",
    kVersionLine,
    "INFO: Lectern::Lectern in",
    "INFO: LcNetCallback::LcNetCallback",
    "INFO: LcSubWinCallback::LcSubWinCallback",
    "INFO: Lectern::Lectern out",
};
const QStringList kFreeLines {
    "INFO: Lectern::destroy destroy myself.",
    "INFO: Lectern::~Lectern in",
    "INFO: LcSubWinCallback::~LcSubWinCallback",
    "INFO: Lectern::~Lectern out",
};
const std::string kPingEnvelope = outgoing(R"({"cmd":"app.ping","data":{}})");
const char kClassInfo[] = R"({"cmd":"session.classInfo","data":{}})";

TEST_F(ModuleTest, ExportsOnlyTheEntryPointsWithCLinkage)
{
    QProcess nm;
    nm.start(QStringLiteral(LECTERN_NM), {"-D", "--defined-only", m_modulePath});
    ASSERT_TRUE(nm.waitForFinished(30000));
    ASSERT_EQ(nm.exitCode(), 0) << nm.readAllStandardError().constData();
    QStringList plain;
    QStringList mangled;
    for (const QString &line :
         QString::fromLocal8Bit(nm.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts)) {
        // "<address> <type> <name>", the name possibly with a version ("name@@VERS").
        const QStringList fields = line.split(' ', Qt::SkipEmptyParts);
        ASSERT_EQ(fields.size(), 3) << qPrintable(line);
        const QString name = fields[2].section('@', 0, 0);
        (name.startsWith("_Z") ? mangled : plain) << name;
    }
    plain.sort();
    EXPECT_EQ(plain, QStringList({"OnPluginEnter", "OnPluginEntry", "OnPluginFree", "OnPluginLeave"}));
    // The only C++ the module may ever export is its main frame class.
    for (const QString &name : mangled)
        EXPECT_TRUE(name.contains("11LcMainFrame")) << qPrintable(name);

    // The code linked into the module stays out of reach.
    EXPECT_EQ(dlsym(m_module, "_ZN7Lectern8instanceEv"), nullptr);
}

// The main frame is the module's exported class: a host constructs, drives and connects it
// by these names. Nothing else of the module's C++ is visible.
TEST_F(ModuleTest, ExportsTheMainFrameClassWithItsOperationsAndSignals)
{
    QProcess nm;
    nm.start(QStringLiteral(LECTERN_NM), {"-D", "-C", "--defined-only", m_modulePath});
    ASSERT_TRUE(nm.waitForFinished(30000));
    ASSERT_EQ(nm.exitCode(), 0) << nm.readAllStandardError().constData();
    QStringList cpp;
    for (const QString &line :
         QString::fromLocal8Bit(nm.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts)) {
        // "<address> <type> <name>"; a demangled name has spaces of its own.
        const QString name = line.section(' ', 2).section('@', 0, 0);
        if (!name.startsWith("OnPlugin"))
            cpp << name;
    }
    const QStringList classWide
        = {"typeinfo for LcMainFrame", "typeinfo name for LcMainFrame", "vtable for LcMainFrame"};
    for (const QString &name : std::as_const(cpp))
        EXPECT_TRUE(name.startsWith("LcMainFrame::") || classWide.contains(name)) << qPrintable(name);

    const QStringList required = {
        "LcMainFrame::LcMainFrame(unsigned long long)",
        "LcMainFrame::~LcMainFrame()",
        "LcMainFrame::statusWidget() const",
        "LcMainFrame::videoCanvasHwnd() const",
        "LcMainFrame::isZoomOut() const",
        "LcMainFrame::onVideoStatus(int)",
        "LcMainFrame::onVideoData(unsigned char const*, unsigned int, void const*)",
        "LcMainFrame::onLectureCardInfoChanged()",
        "LcMainFrame::voiceButton(bool)",
        "LcMainFrame::_onClassInfoArrived()",
        "LcMainFrame::_onHideForDeZhou(int)",
        "LcMainFrame::sigClose()",
        "LcMainFrame::sigOpenVideoStatus(bool)",
        "LcMainFrame::sigZoom(bool)",
        "LcMainFrame::sigSwitchVideo()",
        "LcMainFrame::sigDragging(bool)",
        "LcMainFrame::sigResetStatus(bool)",
        "LcMainFrame::sigZoomStatus(bool)",
        "LcMainFrame::sigConvene()",
        "LcMainFrame::sigSubscribe(bool)",
        "LcMainFrame::sigCanvasResized(int, int)",
        "LcMainFrame::sigStartUpCamera()",
        "LcMainFrame::sigCloseMovableFrame()",
        "LcMainFrame::sigVoice()",
        "LcMainFrame::staticMetaObject",
        "LcMainFrame::metaObject() const",
        "LcMainFrame::qt_metacast(char const*)",
        "LcMainFrame::qt_metacall(QMetaObject::Call, int, void**)",
        "typeinfo for LcMainFrame",
        "vtable for LcMainFrame",
    };
    for (const QString &name : required)
        EXPECT_TRUE(cpp.contains(name)) << qPrintable(name);
}

TEST_F(ModuleTest, ThemePicturesAreThereWhileTheModuleIsLoaded)
{
    const QString picture = QStringLiteral(":/theme/game/close.png");
    EXPECT_TRUE(QFile::exists(picture));

    ASSERT_EQ(dlclose(m_module), 0);
    m_module = nullptr;
    EXPECT_FALSE(QFile::exists(picture));

    m_module = dlopen(QFile::encodeName(m_modulePath).constData(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(m_module, nullptr) << dlerror();
    EXPECT_TRUE(QFile::exists(picture));
}

TEST_F(ModuleTest, FontStandInsAreThereWhileTheModuleIsLoaded)
{
    const QString family = QStringLiteral("Microsoft YaHei");
    EXPECT_EQ(QFont::substitutes(family).value(0).toLower(), QStringLiteral("noto sans cjk sc"));

    ASSERT_EQ(dlclose(m_module), 0);
    m_module = nullptr;
    EXPECT_TRUE(QFont::substitutes(family).isEmpty());

    m_module = dlopen(QFile::encodeName(m_modulePath).constData(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(m_module, nullptr) << dlerror();
    EXPECT_FALSE(QFont::substitutes(family).isEmpty());
}

TEST_F(ModuleTest, EntryPreparesTheProcessAndCreatesTheController)
{
    // Qt's plug-in folder is one of the library paths until the entry takes it out.
    const QString pluginsPath = QLibraryInfo::path(QLibraryInfo::PluginsPath);
    ASSERT_TRUE(QFileInfo(pluginsPath).isDir()) << qPrintable(pluginsPath);
    QCoreApplication::addLibraryPath(pluginsPath);
    ASSERT_TRUE(QCoreApplication::libraryPaths().contains(pluginsPath));

    TestHost &host = m_host;
    uint32_t result = 0x55555555;
    const uintptr_t handle = entry(host, &result);

    ASSERT_NE(handle, 0u);
    EXPECT_EQ(result, 0u);
    ASSERT_EQ(host.added.size(), 1u);
    EXPECT_EQ(host.added[0].owner, reinterpret_cast<void *>(handle));
    EXPECT_TRUE(host.sent.empty());
    EXPECT_TRUE(QFileInfo(userFolder()).isDir());
    EXPECT_EQ(logLines(), kStartLines);
    EXPECT_FALSE(QCoreApplication::libraryPaths().contains(pluginsPath));
    EXPECT_TRUE(m_boxes.empty());
}

// The log left by an earlier run is emptied by the start-up once it has reached 2,097,152
// bytes, and appended to while it is smaller.
TEST_F(ModuleTest, EntryKeepsTheLogWithinItsSizeLimit)
{
    struct Case
    {
        const char *name;
        qint64 oldSize;
        bool emptied;
    };
    const Case cases[] = {
        {"OneByteBelowTheLimit", 2097151, false},
        {"AtTheLimit", 2097152, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A state folder per case: the module's logger keeps the file it opened.
        m_stateHome = m_dir.path() + "/state-" + c.name;
        setenv("XDG_STATE_HOME", QFile::encodeName(m_stateHome).constData(), 1);
        ASSERT_TRUE(QDir().mkpath(userFolder() + "log"));
        const QByteArray old(c.oldSize, 'x');
        {
            QFile file(logPath());
            ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            ASSERT_EQ(file.write(old), c.oldSize);
        }

        TestHost host;
        uint32_t result = 1;
        const uintptr_t handle = entry(host, &result);
        ASSERT_NE(handle, 0u);
        freeHandle(handle);

        const QByteArray bytes = logBytes();
        if (c.emptied) {
            EXPECT_EQ(logLines(), kStartLines + kFreeLines);
        } else {
            ASSERT_GT(bytes.size(), c.oldSize);
            EXPECT_TRUE(bytes.startsWith(old));
            // Appended lines carry no second byte-order mark.
            const QByteArray tail = bytes.mid(c.oldSize);
            const QString appended
                = QString::fromUtf16(reinterpret_cast<const char16_t *>(tail.constData()), tail.size() / 2);
            EXPECT_TRUE(appended.contains("INFO: ================== app started ===================="))
                << qPrintable(appended.left(200));
            EXPECT_NE(bytes.mid(c.oldSize, 2), QByteArray("\xFF\xFE", 2));
        }
    }
}

TEST_F(ModuleTest, SecondEntryFailsWithoutTouchingTheFirstController)
{
    TestHost &first = m_host;
    uint32_t result = 1;
    const uintptr_t handle = entry(first, &result);
    ASSERT_NE(handle, 0u);

    TestHost &second = m_otherHost;
    result = 0;
    EXPECT_EQ(entry(second, &result), 0u);
    EXPECT_EQ(result, 0xFFFFFFFFu);
    EXPECT_TRUE(second.added.empty());
    EXPECT_EQ(logLinesAfter(kStartLines.size()),
              QStringList({"INFO: ================== app started ====================", kVersionLine,
                           "ERR: __createInstance createInstance failed!"}));

    // The first controller still answers its host.
    EXPECT_EQ(first.added.size(), 1u);
    EXPECT_TRUE(first.removed.empty());
    m_enter(handle, 5, 0);
    QTRY_VERIFY_WITH_TIMEOUT(!first.sent.empty(), 5000);
    EXPECT_EQ(first.sent[0], kPingEnvelope);
    EXPECT_TRUE(second.sent.empty());
}

// A host may pass no result pointer: the handle alone then tells success from failure.
TEST_F(ModuleTest, EntryWithoutAResultPointerStillCreatesOrRefuses)
{
    const uintptr_t handle = entry(m_host, nullptr);
    ASSERT_NE(handle, 0u);
    EXPECT_EQ(m_host.added.size(), 1u);
    EXPECT_EQ(logLines(), kStartLines);

    EXPECT_EQ(entry(m_otherHost, nullptr), 0u);
    EXPECT_TRUE(m_otherHost.added.empty());
    EXPECT_EQ(logLinesAfter(kStartLines.size()),
              QStringList({"INFO: ================== app started ====================", kVersionLine,
                           "ERR: __createInstance createInstance failed!"}));

    // The controller works as with a result pointer.
    m_enter(handle, 5, 0);
    QTRY_VERIFY_WITH_TIMEOUT(!m_host.sent.empty(), 5000);
    EXPECT_EQ(m_host.sent[0], kPingEnvelope);
}

TEST_F(ModuleTest, EnteringARoomPingsUntilClassInfoAndAgainAfterLeaving)
{
    TestHost &host = m_host;
    uint32_t result = 1;
    const uintptr_t handle = entry(host, &result);
    ASSERT_NE(handle, 0u);

    m_enter(handle, 5, 0);
    QTRY_COMPARE_WITH_TIMEOUT(host.sent.size(), size_t(2), 5000);
    EXPECT_EQ(host.sent, std::vector<std::string>(2, kPingEnvelope));
    EXPECT_EQ(kPingEnvelope.size(), 38u);

    host.deliver(kClassInfo);
    EXPECT_EQ(logLines().last(), "INFO: LcUiCall::onCommand stop ping");

    m_enter(handle, 7, 0); // room 5 is still current
    m_leave(handle, 7);
    m_leave(handle, 5);
    host.sent.clear();
    m_enter(handle, 7, 0);
    QTRY_VERIFY_WITH_TIMEOUT(!host.sent.empty(), 5000);
    EXPECT_EQ(host.sent[0], kPingEnvelope);
}

// Whether the process maps the file at path (the copy of the module this fixture loads).
bool isMapped(const QString &path)
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly))
        return false;
    const QByteArray name = QFile::encodeName(path);
    for (const QByteArray &line : maps.readAll().split('\n')) {
        if (line.endsWith(name))
            return true;
    }
    return false;
}

// A host that has run a whole session can unload the module: nothing of it stays behind (a
// thread-local destructor, a unique symbol or a leftover timer would keep it mapped, or crash
// when it runs after the unload).
TEST_F(ModuleTest, UnloadsAfterAWholeSession)
{
    TestHost &host = m_host;
    uint32_t result = 1;
    const uintptr_t handle = entry(host, &result);
    ASSERT_NE(handle, 0u);
    m_enter(handle, 5, 0);
    QTRY_VERIFY_WITH_TIMEOUT(!host.sent.empty(), 5000);
    host.deliver(
        R"({"cmd":"user.SetCurrentUserInfo","data":{"uid":7,"imid":8,"role":2,"level":3,"gender":1}})");
    host.deliver(R"({"cmd":"App.teacherInfo","data":{"teacherUid":9}})");
    host.deliver(kClassInfo);
    host.deliver(R"({"cmd":"channel.videoViewChanged","data":{"visible":1}})");
    host.deliver(R"({"cmd":"App.GameType","data":{"type":2}})");
    host.deliver(R"({"cmd":"channel.videoViewChanged","data":{"visible":0}})");
    EXPECT_EQ(host.sent.back(), outgoing(R"({"cmd":"app.createWindow","data":{}})"));
    m_leave(handle, 5);
    freeHandle(handle);
    // Whatever the session left queued runs now, while the module is still there.
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_TRUE(isMapped(m_modulePath));

    ASSERT_EQ(dlclose(m_module), 0) << dlerror();
    m_module = nullptr;
    EXPECT_FALSE(isMapped(m_modulePath));
    QCoreApplication::processEvents();
}

TEST_F(ModuleTest, NullAndStaleHandlesAreIgnored)
{
    TestHost &host = m_host;
    uint32_t result = 1;
    const uintptr_t handle = entry(host, &result);
    ASSERT_NE(handle, 0u);
    const qsizetype started = logLines().size();

    // Had these reached the controller, room 5 would be current and entering 3 below would
    // start no ping.
    m_enter(0, 5, 0);
    m_leave(0, 5);
    m_enter(handle + 8, 5, 0);
    m_enter(handle, 9, 0);
    host.deliver(kClassInfo);
    m_leave(handle, 9);
    host.sent.clear();
    m_enter(handle, 3, 0);
    QTRY_VERIFY_WITH_TIMEOUT(!host.sent.empty(), 5000);

    host.deliver(kClassInfo);
    m_free(0);
    EXPECT_EQ(logLinesAfter(started),
              QStringList({"INFO: LcUiCall::onCommand stop ping", "INFO: LcUiCall::onCommand stop ping",
                           "INFO: Lectern::destroy destroy myself."}));
    EXPECT_TRUE(host.removed.empty());

    const qsizetype beforeFree = logLines().size();
    IpcReceiver *receiver = host.receiver;
    freeHandle(handle);
    EXPECT_EQ(logLinesAfter(beforeFree), kFreeLines);
    ASSERT_EQ(host.removed.size(), 1u);
    EXPECT_EQ(host.removed[0], receiver);

    // The freed handle is no controller any more.
    m_enter(handle, 4, 0);
    m_leave(handle, 4);
    m_free(handle);
    EXPECT_EQ(logLinesAfter(beforeFree),
              kFreeLines + QStringList({"INFO: Lectern::destroy destroy myself."}));

    // And a new entry builds a new controller.
    TestHost &next = m_otherHost;
    EXPECT_NE(entry(next, &result), 0u);
    EXPECT_EQ(result, 0u);
    EXPECT_EQ(next.added.size(), 1u);
}

TEST_F(ModuleTest, DebugMarkerPausesEntryUntilTheBoxIsDismissed)
{
    QFile marker(QFileInfo(m_modulePath).path() + "/videoplaydeck.debug");
    ASSERT_TRUE(marker.open(QIODevice::WriteOnly));
    marker.close();

    TestHost &host = m_host;
    uint32_t result = 1;
    const uintptr_t handle = entry(host, &result);

    ASSERT_EQ(m_boxes.size(), 1u);
    EXPECT_EQ(m_boxes[0].title, "Qx Lectern");
    EXPECT_EQ(m_boxes[0].text, QStringLiteral("My PID is %1, Attach me!").arg(getpid()));
    EXPECT_EQ(m_boxes[0].buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    // After the pause the entry goes on as usual.
    EXPECT_NE(handle, 0u);
    EXPECT_EQ(result, 0u);
    EXPECT_EQ(logLines(), kStartLines);
}

} // namespace
