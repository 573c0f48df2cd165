/*
 * Finds a window picture by name, combining a fixed table of theme names with PNG files below
 * AppDir. SvIcon joins both halves: ThemeIconName supplies the theme's name and OwnIcon the
 * fallback. The files are looked up anew on each call, so AppDir must be set before the first icon
 * is asked for.
 */
#include "Common/forms/com_icons.h"

#include "Common/com_paths.h"

#include <QFileInfo>
#include <QHash>

namespace {

// Our names and the freedesktop names that mean the same.
const QHash<QString, QString>& ThemeNames()
{
    // The keys are case-sensitive: "Plus" is found, "plus" is not.
    static const QHash<QString, QString> names = {
        {QStringLiteral("settings"), QStringLiteral("preferences-system")},
        {QStringLiteral("Plus"), QStringLiteral("list-add")},
        {QStringLiteral("minus"), QStringLiteral("list-remove")},
        {QStringLiteral("down"), QStringLiteral("go-down")},
        {QStringLiteral("clear"), QStringLiteral("edit-clear")},
        {QStringLiteral("Save"), QStringLiteral("document-save")},
        {QStringLiteral("left"), QStringLiteral("go-previous")},
        {QStringLiteral("right"), QStringLiteral("go-next")},
        {QStringLiteral("Sort Down"), QStringLiteral("view-sort-descending")},
        {QStringLiteral("new"), QStringLiteral("document-new")},
        {QStringLiteral("open"), QStringLiteral("document-open")},
        {QStringLiteral("Save2"), QStringLiteral("document-save-as")},
        {QStringLiteral("Warning"), QStringLiteral("dialog-warning")},
        {QStringLiteral("Cancel_32px"), QStringLiteral("process-stop")},
        {QStringLiteral("Fast Forward"), QStringLiteral("media-seek-forward")},
        {QStringLiteral("Rewind"), QStringLiteral("media-seek-backward")},
        {QStringLiteral("play"), QStringLiteral("media-playback-start")},
        {QStringLiteral("duplicate"), QStringLiteral("edit-copy")},
        {QStringLiteral("refresh"), QStringLiteral("view-refresh")},
        {QStringLiteral("help"), QStringLiteral("help-contents")},
        {QStringLiteral("trash"), QStringLiteral("user-trash")},
        {QStringLiteral("folder"), QStringLiteral("folder-open")},
        {QStringLiteral("print"), QStringLiteral("document-print")},
    };
    return names;
}

} // namespace

QIcon OwnIcon(const QString& name)
{
    QIcon icon;
    for (const char* size : {"16", "32"}) {
        // No separator is put after AppDir, so it must end with one.
        const QString file = AppDir + QStringLiteral("Icons/") + QLatin1String(size) + QLatin1Char('/') + name +
                             QStringLiteral(".png");
        // One file is enough. With only the 32 pixel picture Qt scales down for smaller requests;
        // with only the 16 pixel one it does not scale up.
        if (QFileInfo(file).isFile())
            icon.addFile(file);
    }
    return icon;
}

QString ThemeIconName(const QString& name)
{
    return ThemeNames().value(name);
}

QIcon SvIcon(const QString& name)
{
    const QString theme = ThemeIconName(name);
    const QIcon own = OwnIcon(name);
    // A name outside the table is not asked of the theme, so a theme icon that happens to share
    // our name is not picked up.
    return theme.isEmpty() ? own : QIcon::fromTheme(theme, own);
}
