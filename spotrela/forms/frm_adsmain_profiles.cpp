// The main window's profiles and styles: the profile menus, a new profile,
// switching and deleting profiles, and the style of the window.

#include "spotrela/forms/frm_adsmain.h"

#include "Common/com_lang.h"
#include "Common/com_settings.h"
#include "Common/sv_entrykinds.h"
#include "Common/forms/com_formstyle.h"
#include "Utils/nv_colors.h"
#include "Utils/nv_messagebox.h"
#include "Utils/nv_uitext.h"
#include "Utils/nv_utils.h"
#include "platform/fs/sv_datafolder.h"
#include "spotrela/core/ad_settings.h"
#include "spotrela/forms/ad_adslistview.h"
#include "spotrela/forms/ad_grid.h"
#include "spotrela/forms/ad_presetmanager.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QMenu>
#include <QTimer>

// The manager and its folder are set up once; the callbacks are assigned again on each call, which
// changes nothing. The default profile is included in the list, and OpenProfile takes an empty
// file name for it.
void TAdsMainFrm::InitProfileMenus()
{
    if (!FPresetManager) {
        FPresetManager = new TPresetManager(
            GetProfileFolder(), mnLoadProfile, mnDeleteProfile, this,
            [this](QObject* s, const QString& f) { OpenProfile(s, f); }, ProfileExt);
    }
    FPresetManager->FOnDeletePreset = [this](QObject* s, const QString& f) { ProfileDeleted(s, f); };
    FPresetManager->FOnBeforeDeletePreset = [this](QObject* s, bool& a) { ConfirmDeleteProfile(s, a); };
    FPresetManager->FIncludeDefaultPreset = true;
    FPresetManager->UpdateMenus();
}

// Saves and replaces the settings object. On false nothing has been replaced and the caller must
// give up the switch. The new object is not read from a file here; that is left to the caller.
bool TAdsMainFrm::RecreateSettings()
{
    FlushSaves();
    // The profile that cannot be saved stays open: its changes exist
    // nowhere else.
    if (SpotrelaIni && MaySaveCurrentSettings() && !SpotrelaIni->Save(GetCurrentSettingsFileName()))
        return false;
    // Pointers tied to the old settings are dropped along with the object: the list's here and the
    // grid's current ad below.
    FListSettings = nullptr;
    delete SpotrelaIni;
    SetCurrentAd(nullptr);
    SpotrelaIni = new TSpotrelaIni();
    return true;
}

void TAdsMainFrm::OpenProfile(QObject*, const QString& FileName)
{
    tmrSaveAds->stop();
    if (!RecreateSettings())
        return;
    // The profile name changes only after RecreateSettings, which saves the old settings under the
    // current file name. Changed earlier, the old values would land in the new profile's file.
    SetCurrentProfile(FileName.isEmpty() ? QString() : GetDisplayFileName(FileName, false));
    ReadCurrentSettings();
    ReloadAll();
}

void TAdsMainFrm::ConfirmDeleteProfile(QObject*, bool& Allow)
{
    Allow = MyMessageBox(LangString(31).isEmpty() ? QStringLiteral("Are you sure?") : LangString(31),
                         QStringLiteral("Delete profile"), MB_YESNO | MB_ICONWARNING) == IDYES;
    // A queued save must not bring the file back after it is deleted.
    if (Allow)
        FlushSaves();
}

// Deleting a profile that is not open needs no action. For the open one the window falls back to
// the default profile, without the save that RecreateSettings would make.
void TAdsMainFrm::ProfileDeleted(QObject*, const QString& FileName)
{
    if (FileName != GetCurrentSettingsFileName())
        return;
    tmrSaveAds->stop();
    FlushSaves();
    // The deleted profile's file must not come back: the object goes unsaved.
    FListSettings = nullptr;
    delete SpotrelaIni;
    SetCurrentAd(nullptr);
    SpotrelaIni = new TSpotrelaIni();
    SetCurrentProfile(QString());
    ReadCurrentSettings();
    ReloadAll();
}

void TAdsMainFrm::NewProfileClick()
{
    MakeFolderPath(GetProfileFolder());
    QString name;
    if (!FDialogs.InputQuery || !FDialogs.InputQuery(QStringLiteral("New Profile"), QString(), name))
        return;
    name = RemoveAmpersands(StripInvalidFileNameChars(name)).trimmed();
    if (!IsValidProfileName(name)) {
        MyMessageBox(QStringLiteral("The profile name is not valid."), QStringLiteral("Error"), MB_ICONERROR);
        return;
    }
    const QString file = GetProfileFileName(name);
    // The question comes before anything is stopped or replaced, so answering No leaves the open
    // profile as it was.
    if (QFileInfo::exists(file) &&
        MyMessageBox(QStringLiteral("A profile with the name %1 exists. Replace it?").arg(name),
                     QStringLiteral("New Profile"), MB_YESNO | MB_ICONQUESTION) != IDYES)
        return;
    tmrSaveAds->stop();
    if (!RecreateSettings())
        return;
    // A profile named "Morning" gets the folder "AdPlaylists/Morning/" under UsrDir. The settings
    // are saved at once and not read, since an existing file of that name is being replaced.
    SpotrelaIni->WorkFolder = UsrDir + QStringLiteral("AdPlaylists/") + name + QLatin1Char('/');
    SetCurrentProfile(name);
    SpotrelaIni->Save(GetCurrentSettingsFileName());
    ReloadAll();
    if (FPresetManager)
        FPresetManager->UpdateMenus();
}

void TAdsMainFrm::SetStyle(const QString& AName)
{
    if (SpotrelaIni)
        SpotrelaIni->Style = AName;
    // Posting lets the menu action finish before the window is restyled. The event queue takes
    // ownership of the event and deletes it.
    QCoreApplication::postEvent(this, new QEvent(QEvent::Type(QEvent::User + WM_ADS_SETSTYLE)));
}

void TAdsMainFrm::OnSetStyle()
{
    if (!SpotrelaIni)
        return;
    QString name = SpotrelaIni->Style;
    if (!ApplyStyle(name))
        MyMessageBox(QStringLiteral("Unable to load style."), QStringLiteral("Error"), MB_ICONWARNING);
    // The name is written back after ApplyStyle, so the setting, and with it the menu mark,
    // follows whatever name that call left.
    SpotrelaIni->Style = name;
    const TColor color = StyleServicesEnabled() ? GetStyleColor(TStyleElement::ListView) : ColorToRGB(clWindow);
    QPalette p = FLV->palette();
    p.setColor(QPalette::Base, QColorFromTColor(color));
    FLV->setPalette(p);
    FIsDarkTheme = ColorLuminance(color) < 100;
    FLV->viewport()->update();
    SG->viewport()->update();
}

void TAdsMainFrm::FileMenuAboutToShow()
{
    if (SpotrelaIni)
        CheckStyleMenu(mnStyle, SpotrelaIni->Style);
}

