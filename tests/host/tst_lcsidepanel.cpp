// The side panel's camera box: the engine's list and the camera the plug-in opens, from the start.
#include "lcsidepanel.h"

#include <QComboBox>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

QStringList itemsOf(const QComboBox &box)
{
    QStringList items;
    for (int i = 0; i < box.count(); ++i)
        items << box.itemText(i);
    return items;
}

TEST(LcSidePanel, CameraBoxShowsTheEnginesListAndTheCameraInUseFromTheStart)
{
    struct Case
    {
        const char *name;
        QString setting;
        QString shown;
    };
    const QStringList cameras = {QStringLiteral("Lectern Test Pattern"), QStringLiteral("Document camera")};
    for (const Case &c :
         {Case {"NoneNamed", QString(), QStringLiteral("Lectern Test Pattern")},
          Case {"Named", QStringLiteral("Document camera"), QStringLiteral("Document camera")},
          // The plug-in falls back to the first; the box keeps what was asked for.
          Case {"Unknown", QStringLiteral("Gone"), QStringLiteral("Gone")}}) {
        LcHostSettings settings;
        settings.cameraName = c.setting;
        // As the host window builds it: the settings first, then the engine's list.
        LcSidePanel panel;
        QSignalSpy changes(&panel, &LcSidePanel::sigSettingChanged);
        panel.showSettings(settings);
        int asked = 0;
        panel.setCameraSource([&] {
            ++asked;
            return cameras;
        });
        const auto *box = panel.findChild<QComboBox *>(QStringLiteral("cameraBox"));
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(asked, 1) << c.name;
        EXPECT_EQ(itemsOf(*box), cameras) << c.name;
        EXPECT_EQ(box->currentText(), c.shown) << c.name;
        // A setting changed elsewhere is shown the same way.
        panel.showSettings(settings);
        EXPECT_EQ(box->currentText(), c.shown) << c.name;
        EXPECT_EQ(changes.count(), 0) << c.name;
    }
}

} // namespace
