// The window's rich texts, style sheets and fonts name Windows families ("Microsoft YaHei",
// "Microsoft SongTi", "SimSun"). Font substitutions make installed CJK families stand in for
// them, so the texts stay as they are and still render readable Chinese.
#pragma once

#include <QString>
#include <QStringList>

#include <utility>
#include <vector>

// Each Windows family with the installed families that stand in for it, in order.
std::vector<std::pair<QString, QStringList>> lcFontSubstitutions();

// Adds the substitutions; the module calls this when it is loaded. Calling it again while they
// are installed changes nothing.
void lcInstallFontSubstitutions();
// Removes what lcInstallFontSubstitutions added and puts back whatever substitutes the process
// had for those families before; the module calls this when it is unloaded.
void lcRemoveFontSubstitutions();
