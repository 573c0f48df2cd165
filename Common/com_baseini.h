#pragma once

// The library manager's own settings, "base.ini" of the data folder: the
// track grid's font, colour and column layout, the last library and folder,
// what an import includes, the automatic library update (the AU keys), the
// thresholds and skip rules of the analysis jobs, the batch-processing
// choices and the window style.
//
// ListViewFont is stored with the DPI it was saved at (SavedDPI) and rescaled
// to the monitor's DPI at the end of creation, after every read and before
// every save.
//
// Thread rules: the library manager's main window creates, reads and saves
// the one instance (BaseIni) on the main thread; the analysis jobs read the
// plain fields afterwards without a lock.

#include "Common/com_lists.h"
#include "Common/com_paths.h"
#include "Common/com_streamtypes.h"
#include "Utils/nv_types.h"

class TBaseIni : public QObject {
    Q_OBJECT
    Q_CLASSINFO("kind:ListColor", "color")
    Q_CLASSINFO("kind:AUTime", "datetime")
    // A double of 0 is not written and would read back as the default; with
    // the default as storage default, 0 is written and the default is not.
    Q_CLASSINFO("default:MixThreshold", "-14.000000000000000000")
    Q_CLASSINFO("default:MixStartThreshold", "-4.000000000000000000")
    Q_CLASSINFO("default:TargetLufs", "-9.000000000000000000")
    Q_PROPERTY(TFontSetting ListViewFont MEMBER ListViewFont)
    Q_PROPERTY(int ListColor MEMBER ListColor)
    Q_PROPERTY(TMyColumns* ListColumns READ GetListColumns)
    Q_PROPERTY(int ItemSpacing MEMBER ItemSpacing)
    Q_PROPERTY(bool OverwriteCopy MEMBER OverwriteCopy)
    Q_PROPERTY(int LastVolume MEMBER LastVolume)
    Q_PROPERTY(int LastBaseId MEMBER LastBaseId)
    Q_PROPERTY(QString LastDir MEMBER LastDir)
    Q_PROPERTY(bool IncludeAudio MEMBER IncludeAudio)
    Q_PROPERTY(bool IncludeVideo MEMBER IncludeVideo)
    Q_PROPERTY(int SPPos MEMBER SPPos)
    Q_PROPERTY(int FnPlaylistColType MEMBER FnPlaylistColType)
    Q_PROPERTY(bool MarkEmptyTags MEMBER MarkEmptyTags)
    Q_PROPERTY(QString LastRptTestFolder MEMBER LastRptTestFolder)
    Q_PROPERTY(int FilenameColumn MEMBER FilenameColumn)
    Q_PROPERTY(bool TitleSortArtist MEMBER TitleSortArtist)
    Q_PROPERTY(QString AUFolders MEMBER AUFolders)
    Q_PROPERTY(double AUTime MEMBER AUTime)
    Q_PROPERTY(QString AUDays MEMBER AUDays)
    Q_PROPERTY(bool AUNormalize MEMBER AUNormalize)
    Q_PROPERTY(bool AUSilence MEMBER AUSilence)
    Q_PROPERTY(bool AUMix MEMBER AUMix)
    Q_PROPERTY(bool AUBPM MEMBER AUBPM)
    Q_PROPERTY(bool AUMixStart MEMBER AUMixStart)
    Q_PROPERTY(bool AUAddTags MEMBER AUAddTags)
    Q_PROPERTY(bool AUAddTagsOnlyNew MEMBER AUAddTagsOnlyNew)
    Q_PROPERTY(QString AUTags MEMBER AUTags)
    Q_PROPERTY(double MixThreshold MEMBER MixThreshold)
    Q_PROPERTY(bool MixSkipNonZero MEMBER MixSkipNonZero)
    Q_PROPERTY(double MixStartThreshold MEMBER MixStartThreshold)
    Q_PROPERTY(bool MixStartSkipNonZero MEMBER MixStartSkipNonZero)
    Q_PROPERTY(double TargetLufs MEMBER TargetLufs)
    Q_PROPERTY(bool NormalizeSkipNonZero MEMBER NormalizeSkipNonZero)
    Q_PROPERTY(bool BpmSkip MEMBER BpmSkip)
    Q_PROPERTY(bool SilenceSkipNonZero MEMBER SilenceSkipNonZero)
    Q_PROPERTY(QString BatchProcessChecked MEMBER BatchProcessChecked)
    Q_PROPERTY(bool BatchProcessSelectedOnly MEMBER BatchProcessSelectedOnly)
    Q_PROPERTY(int BatchPageIndex MEMBER BatchPageIndex)
    Q_PROPERTY(QString Style MEMBER Style)
    Q_PROPERTY(int SavedDPI MEMBER SavedDPI)

public:
    // The defaults, then the font scaled to the monitor's DPI.
    explicit TBaseIni(QObject* parent = nullptr);
    ~TBaseIni() override;

    // dataDir + "base.ini".
    static QString FileName(const QString& dataDir = UsrDir);

    // Restores the file from its backup when it is empty or unreadable (a
    // failed restore is raised to the caller when silent, shown otherwise),
    // loads it and scales the font. A file that cannot be read or does not
    // parse gives way to its backup when that parses (LoadSettingsFile of
    // Common/com_settingsfile.h); false when neither gave values (a missing
    // file too), silently; other errors pass.
    bool Read(bool silent, const QString& dataDir = UsrDir);
    // Scales the font, SavedDPI := the monitor's DPI, writes the file and its
    // ".bak" copy. An error is shown as "Error saving file (base.ini):
    // <message>." (caption "Error", error icon); false then.
    bool Save(const QString& dataDir = UsrDir);

    // ListViewFont from SavedDPI to the monitor's DPI; SavedDPI := that DPI.
    void ScaleFont();

    TMyColumns* GetListColumns() const { return ListColumns; }

    TFontSetting ListViewFont; // "Segoe UI", -12 at 96 DPI
    TColor ListColor = clWindow;
    TMyColumns* ListColumns; // owned; the grid stores its layout here before a save
    int ItemSpacing = 0;
    bool OverwriteCopy = false;
    int LastVolume = 100;
    int LastBaseId = -1;
    QString LastDir;
    bool IncludeAudio = true;
    bool IncludeVideo = false;
    int SPPos = 1;
    int FnPlaylistColType = 0;
    bool MarkEmptyTags = true;
    QString LastRptTestFolder;
    int FilenameColumn = 0;
    bool TitleSortArtist = true;
    // Automatic library update.
    QString AUFolders;
    TDateTime AUTime = 0.125; // time of day, 03:00
    QString AUDays;
    bool AUNormalize = false;
    bool AUSilence = false;
    bool AUMix = false;
    bool AUBPM = false;
    bool AUMixStart = false;
    bool AUAddTags = false;
    bool AUAddTagsOnlyNew = false;
    QString AUTags;
    // Analysis jobs: levels in dB, loudness target in LUFS.
    double MixThreshold = -14.0;
    bool MixSkipNonZero = true;
    double MixStartThreshold = -4.0;
    bool MixStartSkipNonZero = true;
    double TargetLufs = -9.0;
    bool NormalizeSkipNonZero = true;
    bool BpmSkip = false;
    bool SilenceSkipNonZero = true;
    QString BatchProcessChecked = QStringLiteral("11101"); // "1" / "0" per batch step
    bool BatchProcessSelectedOnly = false;
    int BatchPageIndex = 0;
    QString Style; // window style (Common/com_styles.h)
    int SavedDPI = 96;
};

// Whether Librova had a library open when it last closed, as its base.ini
// says: a look that writes and logs nothing (a damaged file gives its
// backup's values in memory). False without a base.ini.
bool LibraryWasOpenAtLastClose(const QString& dataDir = UsrDir);

// The library manager's instance: created, read and freed by its main window;
// null in the other programs.
extern TBaseIni* BaseIni;
