// The start-up helpers behind the entry points: the module's folder and the per-user folder.
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "lcplugin.h"
#include "testprinters.h"

namespace {

TEST(LcPluginTest, ModuleFolderIsCutAfterTheLastSeparator)
{
    // Declares the local row type of the table below. The name is fed to SCOPED_TRACE, so a failed
    // comparison tells which path it was about.
    struct Case
    {
        const char *name;
        QString path;
        QString folder;
    };
    // The part up to and including the last backslash is kept, or up to the last slash when the
    // path holds no backslash. For "C:\Qx\plugins/lectern.dll" the last backslash follows "Qx", so
    // "plugins/" is dropped with the file name. A path without a separator comes back whole.
    const Case cases[] = {
        {"SlashesOnly", "/usr/lib/lectern/lectern.so", "/usr/lib/lectern/"},
        {"BackslashesOnly", "C:\\Program Files\\Qx\\lectern.dll", "C:\\Program Files\\Qx\\"},
        // A backslash wins over a later slash.
        {"BackslashBeforeSlash", "C:\\Qx\\plugins/lectern.dll", "C:\\Qx\\"},
        {"SlashBeforeBackslash", "/opt/qx\\plugins\\lectern.dll", "/opt/qx\\plugins\\"},
        {"RootFolder", "/lectern.so", "/"},
        {"NoSeparator", "lectern.so", "lectern.so"},
        {"Empty", "", ""},
        {"TrailingSeparatorKept", "/opt/qx/", "/opt/qx/"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(LcPlugin::folderOfModule(c.path), c.folder);
    }
}

TEST(LcPluginTest, ModuleFolderNamesTheBinaryThatHoldsTheCode)
{
    // Linked statically into this test program, the code finds the program's folder.
    const QString folder = LcPlugin::moduleFolder();
    EXPECT_TRUE(folder.endsWith('/')) << qPrintable(folder);
    // The application's folder has no trailing slash and either path may run through a symbolic
    // link, so both are made canonical before they are compared.
    EXPECT_EQ(QDir(folder).canonicalPath(), QDir(QCoreApplication::applicationDirPath()).canonicalPath());
}

// Sets or unsets an environment variable for one scope.
class ScopedEnv
{
public:
    // An empty optional removes the variable, while an optional holding a null QString sets it to
    // the empty text; the table below needs both. The name is kept as a pointer, so callers pass
    // literals.
    ScopedEnv(const char *name, std::optional<QString> value)
        : m_name(name)
    {
        // The old value is copied at once, because the text getenv returned need not survive the
        // setenv or unsetenv that follows.
        if (const char *old = std::getenv(name))
            m_old = std::string(old);
        if (value)
            setenv(name, value->toLocal8Bit().constData(), 1);
        else
            unsetenv(name);
    }
    ~ScopedEnv()
    {
        if (m_old)
            setenv(m_name, m_old->c_str(), 1);
        else
            unsetenv(m_name);
    }

private:
    const char *m_name;
    std::optional<std::string> m_old;
};

TEST(LcPluginTest, UserDataFolderLiesUnderTheStateHomeAndIsCreated)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString state = root.path() + "/state";
    const QString home = root.path() + "/home";
    const QString suffix = "/zenvar/qx/business/playdeck/";
    struct Case
    {
        const char *name;
        std::optional<QString> stateHome;
        QString folder;
    };
    const Case cases[] = {
        {"StateHomeSet", state, state + suffix},
        {"StateHomeWithTrailingSlash", state + "//", state + suffix},
        {"StateHomeUnset", std::nullopt, home + "/.local/state" + suffix},
        {"StateHomeEmpty", QString(), home + "/.local/state" + suffix},
        {"StateHomeRelative", QString("relative/state"), home + "/.local/state" + suffix},
    };
    // HOME points into the temporary folder for the whole loop, so the fallback cases create
    // nothing in the real home.
    ScopedEnv useHome("HOME", home);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScopedEnv useState("XDG_STATE_HOME", c.stateHome);
        // Each case starts from an empty root; otherwise a folder made by an earlier case would
        // satisfy the isDir check below.
        QDir(root.path()).removeRecursively();
        QDir().mkpath(root.path());

        EXPECT_EQ(LcPlugin::userDataFolder(), c.folder);
        EXPECT_TRUE(QFileInfo(c.folder).isDir());
        EXPECT_EQ(LcPlugin::logFilePath(), c.folder + "log/camera.log");
        // The log's own folder is the logger's to create, with the file.
        EXPECT_FALSE(QFileInfo::exists(c.folder + "log"));
    }
}

TEST(LcPluginTest, UnwritableStateHomeIsNotAnError)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    // A file where the first folder level should be: nothing can be created below it.
    QFile blocker(root.path() + "/zenvar");
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    ScopedEnv useState("XDG_STATE_HOME", root.path());

    // The path is still returned in full although the folder could not be made.
    EXPECT_EQ(LcPlugin::userDataFolder(), root.path() + "/zenvar/qx/business/playdeck/");
    EXPECT_FALSE(QFileInfo(root.path() + "/zenvar/qx").exists());
}

} // namespace
