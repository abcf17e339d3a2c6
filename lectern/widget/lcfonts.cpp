/*
 * Changes QFont's process-wide substitution table: the install saves each family's current
 * substitutes in s_previous before adding its own, the removal restores that saved list, and a
 * null s_previous means that nothing is installed.
 */
#include "widget/lcfonts.h"

#include <QFont>
#include <QHash>

namespace {

// What the process had for each family before the install, so that the host's own
// substitutions survive the module's unload.
QHash<QString, QStringList> *s_previous = nullptr;

} // namespace

std::vector<std::pair<QString, QStringList>> lcFontSubstitutions()
{
    const QStringList sans {QStringLiteral("Noto Sans CJK SC")};
    const QStringList serif {QStringLiteral("Noto Serif CJK SC")};
    return {
        {QStringLiteral("Microsoft YaHei"), sans},
        {QStringLiteral("Microsoft SongTi"), serif},
        {QStringLiteral("SimSun"), serif},
    };
}

void lcInstallFontSubstitutions()
{
    if (s_previous)
        return;
    s_previous = new QHash<QString, QStringList>();
    for (const auto &[family, substitutes] : lcFontSubstitutions()) {
        s_previous->insert(family, QFont::substitutes(family));
        QFont::insertSubstitutions(family, substitutes);
    }
}

void lcRemoveFontSubstitutions()
{
    if (!s_previous)
        return;
    for (auto it = s_previous->cbegin(); it != s_previous->cend(); ++it) {
        // removeSubstitutions() clears a family's whole list, the host's entries included, so the
        // saved list goes back in right after; an empty one leaves the family without an entry.
        QFont::removeSubstitutions(it.key());
        if (!it.value().isEmpty())
            QFont::insertSubstitutions(it.key(), it.value());
    }
    delete s_previous;
    s_previous = nullptr;
}
