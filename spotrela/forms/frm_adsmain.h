#pragma once

// Spotrela's main window: the ads of the current profile in a tree (left),
// the week grid of block times of the current ad (middle) and the block
// panel with the ads of the selected block (right), the profile, style and
// settings commands, the reports and the export.
//
// The window works on the process-wide settings object (SpotrelaIni of
// spotrela/core/ad_settings.h), which a profile switch replaces; every
// reference into it (the list's nodes, the current ad) is dropped by
// ReloadAll.
//
// Edits that change the ads in memory set the changed mark and start the
// 250 ms save timer (the mark makes closing offer the export; the timer keeps
// a crash from losing more than the last 250 ms of edits). Editing an ad in
// its editor, "Check all" and "Uncheck all" save at once.
//
// Block counting, "Test all blocks" and the overview build their blocks on
// the main thread in short slices (the export engine's shared state allows
// no second thread) and measure durations on a worker (TBlockWeekScan).
// While a test or the overview runs, the window shows its progress with
// Cancel and keeps only the controls that change no ad; Close cancels it and
// closes without waiting for a file that is being measured. The
// ads list's colours and the block panel's lengths come from the files'
// answers of TAdFileFacts, so no file is looked at while drawing.
//
// The window's parts: frm_adsmain.cpp (creation, life cycle, saving and the
// commands), frm_adsmain_menus.cpp, frm_adsmain_adslist.cpp,
// frm_adsmain_grid.cpp (over the week grid of spotrela/core/ad_weekgrid.h),
// frm_adsmain_blockpanel.cpp and frm_adsmain_profiles.cpp.
//
// Main thread only.

#include "Utils/controls/nv_menuwindow.h"
#include "Utils/nv_types.h"
#include "spotrela/core/ad_blockscan.h"
#include "spotrela/core/ad_weekgrid.h"

#include <QDialog>
#include <QList>
#include <QMainWindow>
#include <QPoint>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVector>

#include <functional>
#include <initializer_list>
#include <memory>
#include <utility>

class QAction;
class QDropEvent;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QModelIndex;
class QProgressBar;
class QPushButton;
class QStandardItem;
class QStandardItemModel;
class QTableWidget;
class QTimer;
class QTreeWidget;
class TAdGrid;
class TAdGridModel;
class TAdsListView;
class TActivityIndicator;
class TAdTrackPar;
class TAudio;
class TMsgWindow;
class TPlayback;
class TPresetManager;
class TProfileStd;
class TSettingsWriter;
class TSpotrelaIni;

// How a cell is drawn (DrawCell paints it; tests read it).
struct TCellLook {
    QString Text;
    bool Bold = false;
    int PointSize = 8;
    int FontColor = 0;   // TColor
    int BrushColor = 0;  // TColor
    bool WarningMark = false;
};

// The internal messages.
constexpr int WM_ADS_UPDATELIST = 0x82C5;
constexpr int WM_ADS_SETSTYLE = 0x8164;

// The dialogs the commands open; replaceable so tests can answer them.
struct TAdsMainFrmDialogs {
    // The one-line input dialog (MyInputQuery).
    std::function<bool(const QString& caption, const QString& prompt, QString& value)> InputQuery;
    // The ad editor on A with the group list; 1 after OK (ShowAdParams).
    std::function<int(TAdTrackPar* A, const QString& groups)> EditAd;
    // The bulk editor over the window's selection; QDialog::Accepted after OK.
    std::function<int()> BulkEdit;
    // The settings dialog on a page; QDialog::Accepted after OK.
    std::function<int(int page)> Settings;
    // The modal export dialog.
    std::function<void()> Export;
    // The block pre-listen of these files.
    std::function<void(const QStringList& files)> BlockPrelisten;
    // The overview report over a finished week scan, and the media plan of
    // one ad.
    std::function<void(const TBlockWeek& week)> Overview;
    std::function<void(TAdTrackPar* A)> MediaPlan;
    // Opens a folder in the desktop's file manager.
    std::function<void(const QString& folder)> OpenFolder;
    // The help topic ("::/name.htm") of the help file.
    std::function<void(const QString& topic)> Help;

    static TAdsMainFrmDialogs Standard();
};

class TAdsMainFrm : public QMainWindow, public TNvMenuWindow {
    Q_OBJECT
public:
    explicit TAdsMainFrm(QWidget* parent = nullptr);
    ~TAdsMainFrm() override;

    TAdsMainFrmDialogs& Dialogs() { return FDialogs; }
    // The window's message target ("TAdsMainFrm"), which a second instance
    // asks to come to the front.
    HWND MessageHandle() const;

    // ---- Life cycle and commands ----

    void Init();
    bool InitDone() const { return FInitDone; }
    // The process-wide audio objects of pre-listening (made by Init).
    TAudio* AudioManager() const { return FAudio.get(); }
    TPlayback* PrelistenController() const { return FPlayback.get(); }
    void LoadLanguage();
    void Changed();
    void ResetChanged();
    bool ChangeFlag() const { return FChangeFlag; }
    // Marks the ads changed and starts the delayed save.
    void ChangedInMemory();
    // The text is made at once, the file is written by the settings writer.
    void SaveAds(bool ASkipChanged);
    // Waits until every queued save is on disk.
    void FlushSaves();
    // SaveAds skipping the change mark, and waits for it: false when a
    // settings file could not be written (one box says why, then
    // AFailureNote).
    bool SaveAdsNow(const QString& AFailureNote = QString());
    // Shows a box for each save the settings writer could not do.
    void ShowSaveFailures();
    // Reads the current profile's settings file into the settings object;
    // a box says what happened when the file could not be read as it is.
    void ReadCurrentSettings();
    // The current profile's file could not be read and no backup stood in
    // for it: the window shows defaults, and no save (closing, a profile
    // switch, an export) replaces the file until the user has changed
    // something and confirmed, in a question this asks, that the change
    // replaces it. True when a save may write the file now.
    bool MaySaveCurrentSettings();
    // Nothing has been saved over the unread file yet.
    bool CurrentSettingsUnread() const;
    // The settings dialog's OK: a change of the user's, saved at once;
    // false when it was not saved.
    bool SaveSettingsDialogChange();
    void ReloadAll();
    void ShowSettings(int APage);
    void UpdateCaption();
    void ExportClick();
    void OverviewAllClick();
    void OverviewSelectedClick();
    void OpenWorkingDirClick();
    void HelpContentsClick();
    void SaveTimerTick();
    // The settings file is written within 250 ms.
    bool SavePending() const;
    void UpdateClock();
    // The window's placement and the list's layout into the settings, the
    // last save and the objects freed; what closing runs after its question.
    // False when the save failed: the window stays open (nothing is freed)
    // and the next close tries again.
    bool CloseDown();
    void LayoutColumns();
    // An export thread owns the engine and the current settings object: the
    // window builds no blocks meanwhile.
    void SetExportRunning(bool ARunning);
    bool ExportRunning() const { return FExportRunning; }

    // ---- Block grid ----

    void BuildGrid();
    int ColCount() const { return TWeekGrid::ColCount; }
    int RowCount() const;
    int ColumnToDay(int ACol) const;
    TCellData& Cell(int ACol, int ARow);
    void SetCellMark(int ACol, int ARow, int AMode);
    void UpdateCellMarks(int ACol, int ARow);
    void StartTrackCounting();
    bool CountCellTracks(int ACol, int ARow);
    // One idle step of the counting (two cells); false when done.
    bool CountingStep();
    bool CountingDone() const;
    QString GetCellCaption(int ACol, int ARow) const;
    QString CellTimeText(int ARow) const;
    TCellLook GetCellLook(int ACol, int ARow, bool ASelected) const;
    QString CellHint(int ACol, int ARow) const;
    // The grid's selection rectangle in grid coordinates (left, top, right,
    // bottom); an invalid rectangle when nothing is selected.
    QRect Selection() const;
    void SetSelection(const QRect& ARect);
    // The handlers of the grid's input.
    void GridToggleAt(int ACol, int ARow);
    void GridSpace();
    void GridFixedCellClick(int ACol, int ARow);
    void GridHover(int ACol, int ARow);
    QPoint HoverPos() const { return FHoverPos; }
    static int SpaceMode();
    static void ResetSpaceMode();
    void CheckAll(int AMode);
    void CopyGrid();
    void PasteGrid();
    void InitGridPresetMenus();
    void SaveGridPreset();
    void LoadGridClick(QObject* Sender, const QString& FileName);
    TPresetManager* GridPresets() const { return FGridPresetManager; }
    const TWeekGrid& Grid() const { return FGrid; }
    TAdGrid* GridView() const { return SG; }
    void DrawCell(class QPainter* APainter, const QRect& ARect, int ACol, int ARow, bool ASelected) const;

    // ---- Ads list ----

    void RefreshList();
    void SelectAd(int AIndex);
    void SelectionChanged();
    TAdTrackPar* CurrentAd() const { return FGrid.CurrentAd(); }
    QString GetGroupsText() const;
    void AddTrack();
    void EditClick();
    void EditCurrentAd();
    void BulkEditSelected();
    void DeleteSelected();
    void ApplySearchFilter();
    void SortAdsList();
    void HeaderClick(int AColumn);
    int SortColumn() const { return FSortColumn; }
    bool SortDescending() const { return FSortDescending; }
    // The selected ad nodes' indexes in AdTracks, in selection order (tree
    // order for the bulk editor: ASelectionOrder false).
    QList<int> SelectedAdIndexes(bool ASelectionOrder = true) const;
    bool FirstSelectedIsGroup() const;
    QString FirstSelectedGroup() const;
    void SetGroup(const QString& AGroup);
    void NewGroupClick();
    void DuplicateClick();
    void EnableGroup(bool AActive);
    // The drop of a drag inside the list: the selected ads onto ATarget with
    // QAbstractItemView's drop position (0 on, 1 above, 2 below, 3 viewport).
    void ListDragDrop(const QModelIndex& ATarget, int APosition);
    // The files dropped on the window, in drop order.
    void DropFiles(const QStringList& AFiles);
    // One text of an ad node (column 0..7) as the list shows it.
    QString AdCellText(const QModelIndex& AIndex, int AColumn) const;
    int AdTextColor(const TAdTrackPar* A) const;
    int AdBackColor(const TAdTrackPar* A, int ASiblingPos) const;
    void GroupCollapsed(const QModelIndex& AIndex, bool ACollapsed);
    void ShowListMenu(const QPoint& AGlobalPos);
    void BuildListMenu();
    void ShowColumns();
    TAdsListView* List() const { return FLV; }
    QStandardItemModel* ListModel() const { return FModel; }
    QLineEdit* SearchBox() const { return FSearch; }
    QMenu* ListMenu() const { return pmList; }

    // ---- Block panel and tests ----

    void ScheduleBlockDisplay();
    void UpdateBlockDisplay();
    // The panel's lengths, total and warning from the durations known now.
    void ShowBlockDurations();
    void BLVDblClick(int ARow);
    void TestAllBlocksClick();
    bool TestRunning() const { return bool(FScan); }
    // Ends a running test or overview with nothing shown (Cancel, closing).
    void CancelWeekScan();
    QWidget* ScanPanel() const { return pnScan; }
    QProgressBar* ScanProgress() const { return pbScan; }
    QLabel* ScanText() const { return lbScan; }
    QPushButton* ScanCancelButton() const { return btCancelScan; }
    QPushButton* CloseButton() const { return btClose; }
    // The last test's summary count (cells with warnings).
    int LastTestCount() const { return FLastTestCount; }
    bool ShowWarnings() const { return FShowWarnings; }
    void PrelistenBlockClick();
    QTreeWidget* BlockList() const { return FBLV; }
    QLabel* TotalLabel() const { return FTotal; }
    QLabel* WarningIcon() const { return FWarnIcon; }
    QString WarningHint() const { return FWarnHint; }

    // ---- Profiles and styles ----

    void InitProfileMenus();
    // Saves the current profile and puts a fresh settings object in its
    // place; false (the box said why, nothing changed) when the save failed.
    bool RecreateSettings();
    void OpenProfile(QObject* Sender, const QString& FileName);
    void ConfirmDeleteProfile(QObject* Sender, bool& Allow);
    void ProfileDeleted(QObject* Sender, const QString& FileName);
    void NewProfileClick();
    void SetStyle(const QString& AName);
    void OnSetStyle();
    bool IsDarkTheme() const { return FIsDarkTheme; }
    TPresetManager* ProfilePresets() const { return FPresetManager; }
    QMenu* StyleMenu() const { return mnStyle; }
    void FileMenuAboutToShow();

    // The texts from the language file.
    QString WarningTexts[3];

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool event(QEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    friend class TAdGrid;
    friend class TAdsListDelegate;

    // The ad whose marks the grid shows (none: no marks).
    void SetCurrentAd(TAdTrackPar* AAd);
    // Repaints the grid after marks or counts changed.
    void CellsChanged();

    void CreateControls();
    void CreateMenus();
    void OnPrevInstance();
    QStandardItem* NodeItem(const QModelIndex& AIndex) const;
    TAdTrackPar* NodeAd(const QModelIndex& AIndex) const;
    int NodeIndex(const QModelIndex& AIndex) const;
    void UpdateSiblingNumbers();
    void MigrateLegacyAds();
    void FinishTest(const TBlockWeek& AWeek);
    void FinishOverview(const TBlockWeek& AWeek);
    void SetBusy(bool ABusy);
    void StartWeekScan(bool AWithDurations, std::function<void(const TBlockWeek&)> ADone);
    void ShowScanProgress(int APhase, int ADone, int ATotal);
    // The window after a test or the overview, finished or cancelled.
    void WeekScanEnded();

    TAdsMainFrmDialogs FDialogs;

    // Controls.
    QLabel* lbClock;
    QPushButton* btSetup;
    QPushButton* btOverview;
    QPushButton* btExport;
    QGroupBox* gbAds;
    QGroupBox* gbGrid;
    QGroupBox* gbBlock;
    TAdsListView* FLV;
    QStandardItemModel* FModel;
    QLineEdit* FSearch;
    QPushButton* btAdd;
    QPushButton* btEdit;
    QPushButton* btDelete;
    TAdGrid* SG;
    QLabel* lbHover;
    QPushButton* btGridEdit;
    QTreeWidget* FBLV;
    QLabel* FTotal;
    QLabel* FWarnIcon;
    QPushButton* btTestAll;
    QPushButton* btPrelisten;
    QWidget* pnScan;
    QLabel* lbScan;
    QProgressBar* pbScan;
    QPushButton* btCancelScan;
    TActivityIndicator* FActivity;
    QLabel* lbCredit;
    QPushButton* btClose;
    QMenu* mnFile;
    QMenu* mnLoadProfile;
    QMenu* mnDeleteProfile;
    QMenu* mnStyle;
    QMenu* pmOverview;
    QMenu* pmGrid;
    QMenu* mnGridPreset;
    QMenu* mnGridDelPreset;
    QMenu* pmList;
    QMenu* pmHeader;

    QTimer* Timer1;
    QTimer* tmrFirstLaunch;
    QTimer* tmrSaveAds;
    QTimer* tmrUpdateBlockDisplay;
    QTimer* tmrCount;

    // Hidden texts.
    QString str2, str3, sNoGroup, sNewGroup, sWarnLarge, sWarnSameType, sTestComplete, sTestNone, sScanBlocks, sScanFiles;

    bool FShowWarnings = false;
    TPresetManager* FPresetManager = nullptr;
    TPresetManager* FGridPresetManager = nullptr;
    bool FIsDarkTheme = false;
    bool FInitDone = false;
    QPoint FHoverPos{-1, -1};
    bool FChangeFlag = false;
    // The unread settings file (see MaySaveCurrentSettings), whether the
    // loader itself refuses saves to it, and whether the user changed
    // anything since it was read or since the last answer to the question.
    QString FUnreadFile;
    QString FUnreadCopy;
    bool FUnreadKept = false;
    bool FEditedSinceRead = false;
    bool FSaving = false;
    bool FClosing = false;
    bool FExportRunning = false;
    // The settings object whose ads the list's nodes show (the current one
    // when the list was built; an export makes other objects current for a
    // while).
    TSpotrelaIni* FListSettings = nullptr;
    int FSortColumn = -1;
    bool FSortDescending = false;
    QString FWarnHint;
    bool FBlockPair = false;
    int FLastTestCount = 0;
    // The ads list's row height (0 until Init).
    int FNodeHeight = 0;

    // The week grid (its current ad is the window's) and its view's model.
    TWeekGrid FGrid;
    TAdGridModel* FGridModel = nullptr;

    std::unique_ptr<TBlockWeekScan> FScan;
    std::unique_ptr<TMsgWindow> FMsgWindow;
    std::unique_ptr<TSettingsWriter> FWriter;
    TProfileStd* FProfile = nullptr;
    std::unique_ptr<TAudio> FAudio;
    std::unique_ptr<TPlayback> FPlayback;
};
