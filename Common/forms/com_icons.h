#pragma once

// Icons of the programs' windows from the pictures of the program folder
// (the names of TdmCommon's collection, Common/database/sv_tagsetup.h, and
// the main windows' own). Where a freedesktop icon name fits, the desktop
// theme's icon is taken and ours is the fallback, so the windows follow the
// desktop and still have pictures without an icon theme.
//
// Main thread only.

#include <QIcon>
#include <QString>

// Our picture of that name ("Icons/16/<name>.png" and "Icons/32/<name>.png"
// of AppDir); a null icon when neither file exists.
QIcon OwnIcon(const QString& name);
// The freedesktop name used for one of our names; empty when none fits.
QString ThemeIconName(const QString& name);
// The theme's icon for ThemeIconName(name) with OwnIcon(name) as fallback.
QIcon SvIcon(const QString& name);
