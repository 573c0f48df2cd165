/*
 * Builds a load menu and a delete menu from the preset files of one folder and handles their
 * items. UpdateMenus throws the old items away and makes new ones, storing the file name as a
 * property of the item; a click reads it back from there. Loading is left to the owner's callback,
 * while deleting removes the file here and rebuilds the menus.
 */
#include "spotrela/forms/ad_presetmanager.h"

#include "Utils/nv_messagebox.h"
#include "Utils/nv_uitext.h"
#include "spotrela/core/ad_presets.h"

#include <QAction>
#include <QFile>
#include <QMenu>

namespace {

const char* const kFileProperty = "svPresetFile";
const char* const kDefaultProperty = "svPresetDefault";

// The items go later: the one that triggered the rebuild may still be
// delivering its signal.
void ClearMenu(QMenu* menu)
{
    // actions() returns a copy of the list, so removing items inside the loop is fine. An action
    // with another parent is just taken out of the menu, not deleted.
    for (QAction* a : menu->actions()) {
        menu->removeAction(a);
        if (a->parent() == menu)
            a->deleteLater();
    }
}

} // namespace

QString MenuCaption(const QString& S)
{
    // A tab would split the caption into text and shortcut.
    QString out = VisibleControlChars(S);
    // Qt takes a single "&" as the mark of a shortcut letter: "R&B" becomes "R&&B" and shows as
    // "R&B".
    out.replace(QLatin1Char('&'), QLatin1String("&&"));
    return out;
}

TPresetManager::TPresetManager(const QString& APresetFolder, QMenu* ALoadMenu, QMenu* ADelMenu, QObject* AOwner,
                               TPresetManagerEvent AOnLoadPreset, const QString& APresetExt)
    : QObject(AOwner), FPresetFolder(APresetFolder), FPresetExt(APresetExt), FLoadMenu(ALoadMenu),
      FDelMenu(ADelMenu), FOnLoadPreset(std::move(AOnLoadPreset))
{
    // An empty folder stays empty; adding a slash would turn it into the root.
    if (!FPresetFolder.isEmpty() && !FPresetFolder.endsWith(QLatin1Char('/')))
        FPresetFolder += QLatin1Char('/');
}

QString TPresetManager::PresetFileName(const QString& AName) const
{
    return FPresetFolder + AName + QLatin1Char('.') + FPresetExt;
}

void TPresetManager::UpdateMenus()
{
    ClearMenu(FLoadMenu);
    ClearMenu(FDelMenu);
    const QStringList files = GetPresetList(FPresetFolder, FPresetExt);
    for (const QString& file : files) {
        const QString caption = MenuCaption(PresetName(file));
        QAction* load = FLoadMenu->addAction(caption);
        load->setProperty(kFileProperty, file);
        connect(load, &QAction::triggered, this, [this, load] { LoadClick(load); });
        QAction* del = FDelMenu->addAction(caption);
        del->setProperty(kFileProperty, file);
        connect(del, &QAction::triggered, this, [this, del] { DeleteClick(del); });
    }
    // The disabled placeholder tells the user why the menu has nothing to choose.
    if (files.isEmpty()) {
        FLoadMenu->addAction(QStringLiteral("(no presets)"))->setEnabled(false);
        FDelMenu->addAction(QStringLiteral("(no presets)"))->setEnabled(false);
    }
    if (FIncludeDefaultPreset) {
        const QList<QAction*> existing = FLoadMenu->actions();
        // Both inserts go before the same old first item, which gives the default, the separator,
        // then the presets or the placeholder.
        QAction* before = existing.isEmpty() ? nullptr : existing.first();
        auto* def = new QAction(MenuCaption(FDefaultPresetCaption), FLoadMenu);
        def->setProperty(kDefaultProperty, true);
        connect(def, &QAction::triggered, this, [this, def] { LoadClick(def); });
        FLoadMenu->insertAction(before, def);
        FLoadMenu->insertSeparator(before);
    }
}

void TPresetManager::LoadClick(QAction* AItem)
{
    if (!FOnLoadPreset || !AItem)
        return;
    // The default item has no file; the callback gets an empty name for it.
    const QString file = AItem->property(kDefaultProperty).toBool() ? QString()
                                                                     : AItem->property(kFileProperty).toString();
    FOnLoadPreset(AItem, file);
}

void TPresetManager::DeleteClick(QAction* AItem)
{
    if (!AItem)
        return;
    bool allow = true;
    // The owner can veto the deletion by setting allow to false; with no handler it goes ahead.
    if (FOnBeforeDeletePreset)
        FOnBeforeDeletePreset(this, allow);
    if (!allow)
        return;
    // Copied out before UpdateMenus, which removes this very item and schedules its deletion.
    const QString file = AItem->property(kFileProperty).toString();
    if (!QFile::remove(file))
        MyMessageBox(QStringLiteral("Unable to delete preset (%1)").arg(file), QStringLiteral("Error"), MB_ICONERROR);
    UpdateMenus();
    if (FOnDeletePreset)
        FOnDeletePreset(this, file);
}
