#pragma once

// The menus of named presets: one load item and one delete item per preset
// file of a folder (spotrela/core/ad_presets.h lists them). The main window
// keeps one for the profiles (with a "(Default)" load item) and one for the
// grid presets.
//
// Each item carries its preset's full file name, so the file is found by its
// real name whatever the caption shows; captions double every "&" so the
// name shows as it is written.
//
// Main thread only.

#include <QObject>
#include <QString>

#include <functional>

class QAction;
class QMenu;

using TPresetManagerEvent = std::function<void(QObject* sender, const QString& fileName)>;
using TPresetManagerEventConfirm = std::function<void(QObject* sender, bool& allow)>;

class TPresetManager : public QObject {
    Q_OBJECT
public:
    // The menus are not owned; they are filled by UpdateMenus only.
    TPresetManager(const QString& APresetFolder, QMenu* ALoadMenu, QMenu* ADelMenu, QObject* AOwner,
                   TPresetManagerEvent AOnLoadPreset, const QString& APresetExt);

    // Rebuilds both menus from the folder.
    void UpdateMenus();

    // The file of a preset name: the folder + name + "." + extension.
    QString PresetFileName(const QString& AName) const;

    // The handlers of the items (tests call them with an item).
    void LoadClick(QAction* AItem);
    void DeleteClick(QAction* AItem);

    QMenu* LoadMenu() const { return FLoadMenu; }
    QMenu* DelMenu() const { return FDelMenu; }
    const QString& PresetFolder() const { return FPresetFolder; }

    TPresetManagerEventConfirm FOnBeforeDeletePreset;
    TPresetManagerEvent FOnDeletePreset;
    bool FIncludeDefaultPreset = false;
    QString FDefaultPresetCaption = QStringLiteral("(Default)");

private:
    QString FPresetFolder;
    QString FPresetExt;
    QMenu* FLoadMenu;
    QMenu* FDelMenu;
    TPresetManagerEvent FOnLoadPreset;
};

// A caption that shows S as it is written in a menu ("&" doubled).
QString MenuCaption(const QString& S);
