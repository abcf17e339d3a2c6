// EduQEmbedWidget where foreign windows do not exist: nothing is embedded, nothing breaks.
#include "platform/lcfallbacknativewindows.h"
#include "widget/eduqembedwidget.h"

#include <QApplication>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

namespace {

// Chosen before main creates the application: this program runs on the offscreen platform.
const bool kOffscreen = qputenv("QT_QPA_PLATFORM", "offscreen");

QStringList g_messages;

void recordMessage(QtMsgType, const QMessageLogContext &, const QString &message)
{
    g_messages.append(message);
}

class EmbedOffscreenTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(kOffscreen);
        ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("offscreen"));
        g_messages.clear();
        m_previousHandler = qInstallMessageHandler(recordMessage);
    }
    void TearDown() override
    {
        qInstallMessageHandler(m_previousHandler);
        EXPECT_TRUE(QApplication::topLevelWidgets().isEmpty());
        EXPECT_TRUE(QGuiApplication::topLevelWindows().isEmpty());
    }

    QtMessageHandler m_previousHandler = nullptr;
};

TEST_F(EmbedOffscreenTest, HostWindowIsKeptButNothingIsEmbedded)
{
    EXPECT_NE(dynamic_cast<LcFallbackNativeWindows *>(&LcNativeWindows::instance()), nullptr);
    const WId host = 0x400000;
    EduQEmbedWidget widget(host);
    widget.setGeometry(10, 20, 100, 80);
    widget.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&widget));

    widget.setHostWindow(0x400001);
    widget.ensureAttached();
    widget.attachToHost();
    EXPECT_EQ(widget.hostWindow(), WId(0x400001));
    EXPECT_EQ(widget.windowHandle()->parent(), nullptr);
    EXPECT_TRUE(widget.isVisible());
    EXPECT_EQ(LcNativeWindows::instance().windowRect(widget.winId()), (LcWindowRect {10, 20, 110, 100}));
    // Not even asked: Qt would warn that the platform has no foreign windows.
    EXPECT_TRUE(g_messages.isEmpty()) << g_messages.join('\n').toStdString();

    widget.setHostWindow(0);
    EXPECT_EQ(widget.hostWindow(), 0u);
}

} // namespace
