/*
 * Builds a profile with working defaults, lays the player's stored file over them and tops up the
 * lists that are indexed by position. Construction creates the owned collections first, fills
 * fonts, sizes, file types, hot keys and tabs, and then scales the fonts from 96 DPI. Read works
 * on such a finished object and afterwards rescales the fonts and pads short lists. One table
 * feeds both the constructor and AddDefaultFileTypes, so its row order decides list positions. The
 * screen-size function is shared by the whole process and consulted during construction, so it
 * must be installed before a profile is created.
 */
#include "Common/com_profile.h"

#include "Common/com_paths.h"
#include "Common/com_settings.h"
#include "Common/com_settingsfile.h"
#include "Common/com_styles.h"
#include "Common/com_systemini.h"
#include "Utils/nv_dpi.h"
#include "platform/fs/sv_datafolder.h"

#include <QDir>

#include <algorithm>
#include <array>

// --- File types ----------------------------------------------------------------

void TPlFileType::AssignTo(TPlFileType* dest) const
{
    if (!dest || dest == this)
        return;
    dest->Amp = Amp;
    dest->Mix = Mix;
    dest->FadeOut = FadeOut;
    dest->FadeIn = FadeIn;
    dest->IsMix = IsMix;
    dest->IsFadeOut = IsFadeOut;
    dest->IsFadeIn = IsFadeIn;
    dest->DoNotSendTitle = DoNotSendTitle;
    dest->IncludeInReport = IncludeInReport;
    dest->MixPointDetect = MixPointDetect;
    dest->StartFadeoutOnMix = StartFadeoutOnMix;
    dest->DoNotMix = DoNotMix;
    dest->OverrideMix = OverrideMix;
    dest->CustomTitleFormat = CustomTitleFormat;
    dest->CustomTitleFormatStr = CustomTitleFormatStr;
    dest->VoiceTrack = VoiceTrack;
    dest->MusicTrack = MusicTrack;
    dest->UseBed = UseBed;
    dest->BedFilename = BedFilename;
    dest->BedLevel = BedLevel;
    dest->SkipAfterScheduled = SkipAfterScheduled;
    dest->SkipAfterFileTypes = SkipAfterFileTypes;
    dest->SkipFTList = SkipFTList;
    dest->IdentSearch = IdentSearch;
    dest->FileTypeFolders = FileTypeFolders;
}

void TFileTypesArray::SetItem(int index, const TPlFileType* value)
{
    // A null value leaves the item unchanged. The index is not checked here; GetItem's result goes
    // straight to AssignTo, which ignores a null destination.
    if (value)
        value->AssignTo(GetItem(index));
}

namespace {

struct TDefaultFileType {
    const char* Name;
    const char* Id;
    // Blue is the high byte: 0x0909A2 is red A2 with green and blue 09, a dark red, while 0x800000
    // is a dark blue.
    TColor Color;
    TColor BackColor;
    // Independent of the lengths: Commercial has the three switches on with lengths of 0, which is
    // not the same as having them off.
    bool MixOn; // IsMix, IsFadeOut and IsFadeIn
    float Mix, FadeOut, FadeIn;
};

// Index 0 to 3 are made by the constructor, 4 to 10 by AddDefaultFileTypes.
constexpr TDefaultFileType kDefaultFileTypes[] = {
    {"Reserve", "", clNone, clNone, false, 0, 0, 0},
    {"General", "", clNone, clNone, true, 2.5f, 2.5f, 2.5f},
    {"Commercial", "commercial", TColor(0x0909A2), clNone, true, 0, 0, 0},
    {"Station ID", "stationid", TColor(0x800000), clNone, true, 0.5f, 0.3f, 0.3f},
    {"Time Announcement", "saytime", TColor(0x408000), clNone, true, 0.5f, 0.3f, 0.3f},
    {"Network Stream", "://", clNone, clNone, false, 0, 0, 0},
    {"Command", ".command", TColor(0xFF00FF), clNone, false, 0, 0, 0},
    {"Text to Speech", "tts=", clNone, clNone, false, 0, 0, 0},
    {"Teaser", "teaser=", clNone, clNone, false, 0, 0, 0},
    {"Comment", ".comment", TColor(0x000000), TColor(0xDDEEFF), false, 0, 0, 0},
    {"Hour Marker", ".hourmarker", TColor(0x000000), TColor(0xD1D1FF), false, 0, 0, 0},
};
// Splits the table: rows 0 to 3 have fixed places in a new list, while the rest can be added later
// to a list that lacks them. Moving a row across this border changes who adds it.
constexpr int kConstructorFileTypes = 4;

void AddFileType(TFileTypesArray* types, const TDefaultFileType& d)
{
    // Fields without a table column keep their member defaults, so IncludeInReport, for instance,
    // stays true.
    TPlFileType* t = types->Add();
    t->Name = QString::fromUtf8(d.Name);
    t->Id = QString::fromUtf8(d.Id);
    t->Color = d.Color;
    t->BackColor = d.BackColor;
    t->IsMix = t->IsFadeOut = t->IsFadeIn = d.MixOn;
    t->Mix = d.Mix;
    t->FadeOut = d.FadeOut;
    t->FadeIn = d.FadeIn;
}

// One value per hot-key slot of the player.
constexpr std::array<int, TProfile::HotKeyCount> kDefaultHotKeys = {0,   80,  83, 78, 66,  82,  77, 84, 32,
                                                                    13,  188, 190, 1, 1,  119, 117, 88, -68};

TScreenSizeFunc& ScreenSizeFunc()
{
    // Created on the first call, so a function can be installed even during static initialisation,
    // whatever the order of the source files.
    static TScreenSizeFunc func;
    return func;
}

TFontSetting Bold(TFontSetting font, int height)
{
    // The font is a by-value copy, so the caller's font stays as it was; the OR keeps other style
    // bits.
    font.Style |= fsBold;
    font.Height = height;
    return font;
}

} // namespace

// --- Screen size -----------------------------------------------------------------

void SetProfileScreenSize(TScreenSizeFunc func)
{
    // Replaces any earlier function; passing an empty one brings back the default answer.
    ScreenSizeFunc() = std::move(func);
}

QSize ProfileScreenSize()
{
    const TScreenSizeFunc& func = ScreenSizeFunc();
    return func ? func() : QSize();
}

// --- TProfileSettings ------------------------------------------------------------

TProfileSettings::TProfileSettings(QObject* parent)
    : QObject(parent)
{
}

TProfileSettings::~TProfileSettings() = default;

// --- TProfile --------------------------------------------------------------------

TProfile::TProfile(QObject* parent)
    : TProfileSettings(parent)
{
    // These pointers have no initialiser in the class, so they must be set before anything below
    // uses them. Passing this as parent makes QObject delete them with the profile, which is why
    // the destructor has nothing to do.
    CartPanelSet = new TCartPanelSet(this);
    CartPanelSetZ2 = new TCartPanelSet(this);
    CartPanelSetZ3 = new TCartPanelSet(this);
    CartPanelSetZD = new TCartPanelSet(this);
    CartPanelSetZL = new TCartPanelSet(this);
    Col_Master = new TMyColumns(this);
    Col_Schedule = new TMyColumns(this);
    Col_FindResult = new TMyColumns(this);
    Col_Explorer = new TMyColumns(this);
    Col_Report = new TMyColumns(this);
    PlaylistTabs = new TPlaylistTabs(this);
    Zone2Tabs = new TPlaylistTabs(this);
    Zone3Tabs = new TPlaylistTabs(this);
    ZoneDTabs = new TPlaylistTabs(this);
    ZoneLTabs = new TPlaylistTabs(this);
    HotKeys = new TIntegerArr(this);
    HotKeysGlobal = new TIntegerArr(this);
    FileTypes = new TFileTypesArray(this);
    AutoJingles = new TAutoJingles(this);

    // Fonts at 96 DPI; scaled to the monitor below.
    MainFont.Name = QStringLiteral("Segoe UI");
    MainFont.Height = -12;
    MainFont.Color = clBlack;
    MainFont.Style = 0;
    // Copies MainFont's values at this moment, so MainFont must be complete first; later changes
    // to it do not carry over.
    NotesFont = MainFont;
    WindowFont = MainFont;
    AuxFont = MainFont;
    CountersFont = Bold(MainFont, -13);
    PlayingFont = Bold(MainFont, MainFont.Height);
    PlayedFont = MainFont;
    CartWallFont = WindowFont;
    PrevTrackFont = Bold(WindowFont, -13);
    CurTrackFont = Bold(WindowFont, -13);
    NextTrackFont = Bold(WindowFont, -13);
    // Declares the DPI of the heights just set; ScaleProfileFonts starts from it.
    SavedDPI = 96;

    const QSize screen = ProfileScreenSize();
    // A 1920 x 1080 screen gives 1536 x 864. A default QSize is -1 x -1, where -4 / 5 truncates to
    // 0 and the minimum wins.
    FormWidth = std::max(800, screen.width() * 4 / 5);
    FormHeight = std::max(700, screen.height() * 4 / 5);
    Sz_Width = ScaleByDPI(440);
    // Derived from FormHeight, so it has to follow it: 864 gives 518.
    Sz_Height = int(FormHeight * 0.6);
    WorkZone2Size = ScaleByDPI(300);
    WorkZone3Size = ScaleByDPI(200);

    // Joined without a separator, so UsrDir must already be set and end with one.
    enc_outdir = UsrDir + QStringLiteral("Temp/Encoder");

    for (int i = 0; i < kConstructorFileTypes; ++i)
        AddFileType(FileTypes, kDefaultFileTypes[i]);
    // Row 1 of the table; these two switches have no column there, so they are set once the loop
    // has added the item.
    TPlFileType* general = FileTypes->GetItem(1);
    general->MixPointDetect = true;
    general->StartFadeoutOnMix = true;
    // The list holds just the first four types here, so no check for existing identifiers is
    // needed.
    AddDefaultFileTypes(false);

    for (int i = 0; i < HotKeyCount; ++i) {
        HotKeys->Add()->Value = DefaultHotKey(i);
        HotKeysGlobal->Add()->Value = 0;
    }
    for (const char* caption : {"Playlist 1", "Playlist 2"}) {
        TPlaylistTab* tab = PlaylistTabs->Add();
        tab->Caption = QString::fromUtf8(caption);
        tab->TabType = 0;
    }

    // Has to come after the last font assignment, since a font set later would stay at its 96 DPI
    // height.
    ScaleProfileFonts();

    // Without system settings no style is applied, so a profile can also be created before they
    // exist.
    if (SystemIni && SystemIni->FirstRun) {
        ApplyStyleToProfile(this, QStringLiteral("Flat"));
        CurrentStyleName = QStringLiteral("Flat");
    }
}

TProfile::~TProfile() = default;

int TProfile::DefaultHotKey(int index)
{
    // Out-of-range slots answer 0 instead of reading past the table: 17 gives -68, 18 gives 0.
    if (index < 0 || index >= HotKeyCount)
        return 0;
    return kDefaultHotKeys[size_t(index)];
}

bool TProfile::Read(const QString& fileName)
{
    // Kept before the repairs below, so the result tells whether stored values were applied, not
    // whether the lists needed padding.
    const bool ok = ReadPlayersSettingsFile(this, fileName).Applied();
    // Even after a failed read the later code may index the file types and
    // hot keys, so the guarantees below always hold.
    ScaleProfileFonts();
    EnsureHotKeys();
    // Padding items are plain TPlFileType objects with no name and mixing off, not the Reserve and
    // General rows of the table.
    while (FileTypes->Count() < 2)
        FileTypes->Add();
    return ok;
}

void TProfile::AddDefaultFileTypes(bool checkExists)
{
    for (size_t i = kConstructorFileTypes; i < std::size(kDefaultFileTypes); ++i) {
        const TDefaultFileType& d = kDefaultFileTypes[i];
        // With "SAYTIME" already in the list, Time Announcement is skipped and the other missing
        // types are still appended. Without the check, a second call would add duplicates.
        if (checkExists && FileTypeExists(QString::fromUtf8(d.Id)))
            continue;
        AddFileType(FileTypes, d);
    }
}

bool TProfile::FileTypeExists(const QString& id) const
{
    // Items 0 and 1 are left out because their default identifiers are empty and would match an
    // empty id.
    for (int i = 2; i < FileTypes->Count(); ++i) {
        if (FileTypes->GetItem(i)->Id.compare(id, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

void TProfile::ScaleProfileFonts()
{
    // Heights are changed in place through the pointers. A new font field must be added here, or
    // it keeps its old height while SavedDPI claims the new one.
    ScaleFonts({&NotesFont.Height, &MainFont.Height, &CountersFont.Height, &WindowFont.Height, &AuxFont.Height,
                &PlayingFont.Height, &PlayedFont.Height, &CartWallFont.Height, &CurTrackFont.Height,
                &PrevTrackFont.Height, &NextTrackFont.Height},
               SavedDPI);
    // Makes repeated calls harmless. At 144 DPI, -12 becomes -18; with SavedDPI still 96, the next
    // call would turn that into -27.
    SavedDPI = GetMonitorDPI();
}

void TProfile::EnsureHotKeys()
{
    while (HotKeys->Count() < HotKeyCount) {
        // The count before Add is the new item's index. A list of 16 keys gets 88 for slot 16 and
        // -68 for slot 17; existing keys and any beyond 18 are untouched.
        const int slot = HotKeys->Count();
        HotKeys->Add()->Value = DefaultHotKey(slot);
    }
    // The player indexes the global keys by the same slots.
    while (HotKeysGlobal->Count() < HotKeyCount)
        HotKeysGlobal->Add()->Value = 0;
}

QString TProfile::GetCartWallSaveDir() const
{
    if (!FCartWallSaveDir.isEmpty())
        return ResolveDataPath(FCartWallSaveDir);
    // The default is not stored in FCartWallSaveDir, so StoredCartWallSaveDir stays empty and the
    // saved property does not pin this path.
    const QString dir = UsrDir + QStringLiteral("Presets/Cart/");
    MakeFolderPath(dir);
    return dir;
}

void TProfile::SetScheduleMinGroups(const QStringList& value)
{
    // Also the property's WRITE function, so values set through the property are normalised too:
    // "News", "ads", "news" become two entries, "ads" first.
    ScheduleMinGroups = SortedCaseInsensitiveUnique(value);
}

// --- TProfileStd -----------------------------------------------------------------

TProfileStd::TProfileStd(QObject* parent)
    : TProfile(parent), Jingles(new TStringArr(this))
{
    // TProfile's constructor, including any first-run style, has finished before Jingles exists,
    // so nothing called from there may use it.
    for (int i = 0; i < 10; ++i)
        Jingles->Add();
}

TProfileStd::~TProfileStd() = default;
