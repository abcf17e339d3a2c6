// The CJK families that stand in for the Windows families of the window's texts: what they
// resolve to, and that removing them gives the process back the substitutes it had.
#include "widget/lcfonts.h"

#include <QAbstractTextDocumentLayout>
#include <QFont>
#include <QFontInfo>
#include <QGlyphRun>
#include <QRawFont>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFragment>

#include <gtest/gtest.h>

#include "qstringprinter.h"

namespace {

QStringList lower(QStringList names)
{
    for (QString &name : names)
        name = name.toLower();
    return names;
}

class FontSubstitutionTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        lcRemoveFontSubstitutions();
        for (const auto &[family, substitutes] : lcFontSubstitutions())
            QFont::removeSubstitutions(family);
    }
};

TEST_F(FontSubstitutionTest, WindowsFamiliesResolveToInstalledCjkFamilies)
{
    const struct
    {
        const char *family;
        const char *resolved;
    } cases[] = {
        {"Microsoft YaHei", "Noto Sans CJK SC"},
        {"Microsoft SongTi", "Noto Serif CJK SC"},
        {"SimSun", "Noto Serif CJK SC"},
    };
    lcInstallFontSubstitutions();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.family);
        EXPECT_EQ(lower(QFont::substitutes(QLatin1String(c.family))), lower({QLatin1String(c.resolved)}));
        EXPECT_EQ(QFontInfo(QFont(QLatin1String(c.family), 9)).family(), QLatin1String(c.resolved));
    }
}

TEST_F(FontSubstitutionTest, RichTextNamingAWindowsFamilyRendersInTheStandIn)
{
    lcInstallFontSubstitutions();
    QTextDocument document;
    document.setHtml(QStringLiteral(
        "<span style='font:12px Microsoft YaHei,sans-serif;color:#DDDDDD'>正在开启摄像头...</span>"));
    const QTextFragment fragment = document.begin().begin().fragment();
    ASSERT_TRUE(fragment.isValid());
    const QFont font = fragment.charFormat().font();
    EXPECT_EQ(font.families().value(0), QStringLiteral("Microsoft YaHei"));
    EXPECT_EQ(QFontInfo(font).family(), QStringLiteral("Noto Sans CJK SC"));
    // The stand-in has a glyph for every character of the text.
    const QRawFont raw = QRawFont::fromFont(font);
    for (const QChar ch : fragment.text())
        EXPECT_TRUE(raw.supportsCharacter(ch)) << ch.unicode();
}

TEST_F(FontSubstitutionTest, RemovalKeepsTheSubstitutesTheProcessHadBefore)
{
    // A host that maps one of the families itself.
    QFont::insertSubstitution(QStringLiteral("SimSun"), QStringLiteral("Host Serif"));

    lcInstallFontSubstitutions();
    lcInstallFontSubstitutions(); // a second install adds nothing
    EXPECT_EQ(lower(QFont::substitutes(QStringLiteral("SimSun"))),
              lower({"Host Serif", "Noto Serif CJK SC"}));

    lcRemoveFontSubstitutions();
    EXPECT_EQ(lower(QFont::substitutes(QStringLiteral("SimSun"))), lower({"Host Serif"}));
    EXPECT_TRUE(QFont::substitutes(QStringLiteral("Microsoft YaHei")).isEmpty());
    EXPECT_TRUE(QFont::substitutes(QStringLiteral("Microsoft SongTi")).isEmpty());

    // A removal without an install leaves the host's own alone.
    lcRemoveFontSubstitutions();
    EXPECT_EQ(lower(QFont::substitutes(QStringLiteral("SimSun"))), lower({"Host Serif"}));
}

} // namespace
