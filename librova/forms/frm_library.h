#pragma once

// Librova's main window: one library of the track database in the track
// grid, the library commands, the menus and tool bar, drops of files and
// folders, language, profile, window styles and the settings of base.ini it
// reads and writes. The command line and the program-wide values are
// librova/core/lv_program.h. One class over several files, each holding one
// part of the window (frm_library.cpp lists them).
//
// Life cycle: the constructor is the form's creation (the no-sound audio
// device, base.ini read, no library); the first show runs Init once
// (language, position, columns, command line, libraries, the last library,
// the profile); closing saves the position, the columns and base.ini and
// frees the profile; the destructor frees the audio device and base.ini.
//
// Main thread only. Every command runs on the main thread; its writes to the
// track database run on a worker while the window handles its events
// (TBehindProgress), so another program's write lock is waited for behind
// the progress window, with Cancel, instead of freezing the window.

#include "Common/sv_basetypes.h"
#include "Utils/controls/nv_menuwindow.h"
#include "Utils/nv_colors.h"
#include "librova/core/lv_program.h"
#include "platform/winmsg/sv_winmsg.h"

#include <QAction>
#include <QEvent>
#include <QList>
#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class QAction;
class TAudio;
class TPlayback;
class TPlayerMessageQueue;
class QLabel;
class QMenu;
class QToolBar;
class QToolButton;
class QWidget;
class TLibraryGrid;
class TMsgWindow;
class TNvPosSave;

// The internal message that applies the chosen style.
constexpr int WM_APPLYSTYLE = 0x8164;

// The dialogs the commands open and the database copy; replaceable so tests
// can answer them.
struct TLibraryFrmDialogs {
    // The one-line input dialog (MyInputQuery).
    std::function<bool(const QString& caption, const QString& prompt, QString& value)> InputQuery;
    // A save dialog that asks before overwriting; empty on Cancel.
    std::function<QString(QWidget* parent, const QString& filter, const QString& defaultExt)> SaveFileName;
    // An open dialog for several existing files; empty on Cancel.
    std::function<QStringList(QWidget* parent, const QString& filter)> OpenFileNames;
    // An open dialog for one existing file; empty on Cancel.
    std::function<QString(QWidget* parent, const QString& filter, const QString& defaultExt)> OpenFileName;
    // The folder picker starting at startDir; empty on Cancel.
    std::function<QStringList(QWidget* parent, const QString& startDir)> SelectFolders;
    // The database copy behind "Backup database..." (TdmSQLite::DatabaseBackup);
    // tests replace it to make a backup fail.
    std::function<bool(const QString& fileName)> DatabaseBackup;
    // The desktop's folder picker (SelectFolder) for the move and copy
    // commands: dir is the start and, on true, the chosen folder.
    std::function<bool(QWidget* parent, QString& dir)> SelectFolder;
    // The tag list dialog of "Add tags..." and "Remove tags..." titled
    // caption; true and the chosen tags (TAB-separated) on OK.
    std::function<bool(QWidget* parent, const QString& caption, QString& tags)> PickTags;
    // Shows a file in the desktop's file manager (ShowInExplorer).
    std::function<void(QWidget* parent, const QString& fileName)> ShowFileLocation;
    // "Send to playlist" (TToPlayerFrm) opened at insPos; true and the
    // chosen position in insPos on "Send to player".
    std::function<bool(QWidget* parent, int& insPos)> ToPlayer;
    // "Schedule library update" (TScheduleUpdateFrm) for the library name.
    std::function<void(QWidget* parent, const QString& libraryName, TPlayerMessageQueue& link)> ScheduleUpdate;

    static TLibraryFrmDialogs Standard();
};

class TLibraryFrm : public QMainWindow, public TNvMenuWindow, public IPrelistenTrackEnum {
    Q_OBJECT
public:
    explicit TLibraryFrm(QWidget* parent = nullptr);
    ~TLibraryFrm() override;

    // One-time initialisation, run by the first show; a second call does
    // nothing.
    void Init();
    bool InitDone() const { return FInitDone; }

    // The arguments Init parses (default: the application's).
    void SetArguments(const QStringList& args) { FArguments = args; }
    TLibraryFrmDialogs& Dialogs() { return FDialogs; }

    void LoadLanguage();
    void LoadProfile(bool keepVolume);
    // base.ini's Style := name; the style is applied one event later.
    void SetStyle(const QString& name);
    void ApplyListColor();
    void UpdateCaption();

    // ---- Libraries ----

    // True when a library is open; otherwise (unless FNoCreatePrompt) asks
    // whether to create one and runs "New..." on Yes.
    bool CheckLibraryOpen();
    // True when a row is selected; else "No items selected".
    bool CheckSelection();
    // Makes the library with that id current (-1 or an unknown id: none),
    // reloads, sets the caption and base.ini's LastBaseId. While the list of
    // libraries could never be read (the database is not reachable), an
    // unknown id opens none and leaves LastBaseId as it is.
    void OpenLibrary(int id);
    // Rebuilds the library submenus from the database. A list that cannot
    // be read (an outage) leaves the list and the menus as they were.
    void BuildLibraryMenus();
    // The Library menu is opening.
    void UpdateLibraryMenu();
    const TLibraryListItem& CurLibrary() const { return FCurLibrary; }
    const QList<TLibraryListItem>& LibraryList() const { return FLibraryList; }

    // ---- Commands ----

    void New1Click();
    void OpenLibraryClick(int index);
    void Rename1Click();
    void DeleteLibrary(int index);
    void Backupdatabase1Click();
    void Checkdatabase1Click();
    void Cleartagcache1Click();
    void Cleanupmetadatafiles1Click();
    void Tagslist2Click();
    void Processmusictracks1Click();
    void Checkmusictracks1Click();
    void RemoveNonExistClick();
    void Tagscleanup1Click();
    void Convertadditionalinfo1Click();
    // Appends the file names of all rows (or the selected ones) in grid
    // order and frees each visited row's record.
    void EnumTracks(QStringList& AList, bool ASelectedOnly);
    // "User defined fields...": the custom-fields dialog; after OK the
    // grid's user-field columns take the new names.
    void Customfields1Click();
    // "Settings...": the options dialog; after OK the grid reloads and takes
    // the table font and colour.
    void Settings1Click();
    // "Columns..." of the header menu: the column chooser.
    void Columns1Click();
    void Contents1Click();
    // Reopens the open library; nothing without one.
    void Refresh();
    // The header menu is opening: in screen-reader mode its Sort submenu
    // lists the visible columns.
    void pmColumnsPopup();

    // ---- Adding (frm_library_adding.cpp, the window side of lv_addtracks.h) ----

    void Addfile1Click();
    void Addfolder1Click();
    void Importfromplaylist1Click();
    void ImportFromLibrary(int index);
    // Adds one folder tree behind the folder-search window, then its files.
    void AddFolder(const QString& folder);
    // Adds files behind the progress window (with Cancel), then reloads.
    // The add runs on a worker while this window goes on handling its
    // events; a busy database is waited for with the window saying so.
    void AddFilesWithProgress(const QStringList& files);
    // A drop of names (whole paths of any length): existing folders one by
    // one, then every other name in one AddFilesWithProgress.
    void DropFiles(const QStringList& names);

    // ---- Track operations (frm_library_ops.cpp) ----

    // Removes the selected rows from the library (the Delete key).
    void Delete2Click();
    // Moves the selected files to the trash and their rows out of the
    // library; files that stay are reported.
    void DeleteFromDisk1Click();
    void Clear1Click();
    void Rename2Click();
    // Both pickers start at the focused (or first selected) track's folder;
    // the copy at the folder last chosen for copying once there is one.
    void Movetofolder1Click();
    void CopyFolder1Click();
    // An item of "Move to library" / "Copy to library": index into
    // LibraryList().
    void MoveToLibraryClick(int index);
    void CopyToLibraryClick(int index);
    // The selected rows into library targetId (and out of the open one
    // unless copy), in one batch on a worker behind the progress window: a
    // busy database is waited for, with Cancel.
    void CopyToLibrary(qint32 targetId, bool copy);
    // "Add tags..." (remove false) and "Remove tags..." (remove true).
    void Addtags1Click(bool remove);
    void Openfilelocation1Click();
    // The row menu is opening: the open library leaves the move and copy
    // submenus.
    void pmListPopup();

    // ---- Pre-listening (the pre-listen window, Common/audio/forms) ----

    // Play, Prelisten (Alt+R), Enter, a double click or a click on the play
    // column: pre-listens the focused row; nothing without one.
    void btPlayClick();
    // The grid's rows for the pre-listen window's previous and next: the
    // file of row AIndex, which becomes the only selected and the focused
    // row; empty (the selection stays) when there is no such row.
    QString GetTrack(int& AIndex, bool ABackwards) override;
    // The first selected row, -1 when none.
    int GetCurrentIndex() override;
    // Whether Librova has asked the player to mute its playlist for
    // pre-listening.
    bool GetPlaylistMute() const { return FPrelistenMute; }
    // Flips that flag and tells the player (0x80E7: wParam 0 mute, 1 sound)
    // when it answers its ready-ping; the messages go out on a worker in
    // order, so the window never waits for the player.
    void TogglePlaylistMute();
    TPlayerMessageQueue& PlayerLink() { return *FPlayerLink; }
    // The audio objects Init makes; nullptr before.
    TAudio* AudioManager() const { return FAudio.get(); }
    TPlayback* PrelistenController() const { return FPlayback.get(); }

    // ---- The player and the cue editor (frm_library_links.cpp) ----

    // "Send to player...": the selected rows into the hand-over playlist
    // (written whole before anything is sent), then, on a worker, the
    // ready-ping and 0x8069 (wParam 1, lParam the insert position). A player
    // that is not ready or does not answer is told in a message box.
    void ToPlayer1Click();
    // 0x80E7 from the cue editor: passed on to the player as it came, on
    // the worker; a player that does not take it is only logged. An editor
    // that ends after "started" without "stopped" (it was killed) has the
    // "stopped" sent for it (WMEditorClosed).
    void WMPreviewState(WPARAM AWParam, LPARAM ALParam);
    // "Clipvane..." (Alt+1): the focused row in the cue editor.
    void Clipvane1Click();
    // Starts the editor for the row at position ARow; "Error starting
    // Clipvane." when it does not start.
    void OpenInClipvane(int ARow);
    // 0x80D4 from an editor: the track before (-1) or after (+1) the first
    // selected row goes to AEditor in the track packet and becomes the
    // selection; 0x80E4 when there is none (or the path does not fit).
    void WMNavigateTrack(qintptr ADirection, HWND AEditor);
    // WM_EDITORCLOSED: the records of the row ARowId and of every row whose
    // file an editor was handed or left are freed, so they are read again.
    void WMEditorClosed(qint64 ARowId);
    // "Schedule automatic update...": the dialog for the open library.
    void Scheduleautomaticupdate1Click();
    // The window other programs (the editors) talk to.
    HWND WindowHandle() const;

    // "Track Properties...": the tag editor over the selected rows; then
    // the tag vocabulary is read again and the grid repainted.
    void TrackProperties1Click();

    // ---- Export and print (frm_library_ops.cpp) ----

    void Saveasplaylist1Click();
    void Saveselectedasplaylist1Click();
    void Print1Click();

    // ---- Parts for the tests and the neighbours ----

    TLibraryGrid* Grid() const { return FLV; }
    QMenu* LibraryMenu() const { return Library1; }
    QLabel* StatusPanel(int index) const;
    // The first status panel's text while the database is not reachable or
    // failed the view's query.
    static QString DatabaseProblemText();
    // The grid line colour the style chose (TColor).
    TColor GridLineColor() const { return FGridLineColor; }

    // Menus and actions by their component names.
    QMenu* MainLibrary1;
    QMenu* Library1;
    QMenu* Edit1;
    QMenu* Add1;
    QMenu* Tools1;
    QMenu* Help1;
    QMenu* Open1;
    QMenu* Delete1;
    QMenu* ImportFromLibrary1;
    QMenu* Movetolibrary1;
    QMenu* Copytolibrary1;
    QMenu* pmToolbarOpen;
    QMenu* Style1;
    QMenu* Databasetools1;
    QMenu* pmList;
    QMenu* pmColumns;
    QMenu* Sort1;
    QAction* New1;
    QAction* Rename1;
    QAction* Exit1;
    QAction* Selectall1;
    QAction* InvertSelection1;
    QAction* Addfolder1;
    QAction* Addfile1;
    QAction* Importfromplaylist1;
    QAction* Cleartagcache1;
    QAction* Checkdatabase1;
    QAction* Backupdatabase1;
    QAction* Cleanupmetadatafiles1;
    QAction* Tagslist2;
    QAction* Processmusictracks1;
    QAction* RepeatProtectionTest1;
    QAction* Checkmusictracks1;
    QAction* RemoveNonExist;
    QAction* Tagscleanup1;
    QAction* Convertadditionalinfo1;
    QAction* Customfields1;
    QAction* Settings1;
    QAction* Columns1;
    QAction* Contents1;
    QAction* SelectAll2;
    QAction* TrackProperties2;
    QAction* TrackProperties1;
    QAction* Delete2;
    QAction* DeleteFromDisk1;
    QAction* Clear1;
    QAction* MenuItem2;
    QAction* Deletefile1;
    QAction* Rename2;
    QAction* CopyFolder1;
    QAction* Movetofolder1;
    QAction* Openfilelocation1;
    QAction* Addtags1;
    QAction* Removetags1;
    QAction* Saveasplaylist1;
    QAction* Saveselectedasplaylist1;
    QAction* Print1;
    QAction* Prelisten1;
    QAction* ToPlayer1;
    QAction* Exporttoplayer1;
    QAction* Clipvane1;
    QAction* Scheduleautomaticupdate1;
    QToolBar* ToolBar1;
    QToolButton* btNew;
    QToolButton* btOpen;
    QToolButton* btRefresh;
    QToolButton* btAddFile;
    QToolButton* btAddFolder;
    QToolButton* btExport;
    QToolButton* btPlay;
    QLabel* StatusPanel1;
    QLabel* StatusPanel2;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool event(QEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    // A named action of the window (with an icon of ours, if named) that
    // calls slot when triggered.
    template <class Slot>
    QAction* MakeAction(const QString& name, const QString& text, Slot slot, const QString& icon = QString())
    {
        QAction* a = NewNamedAction(name, text, icon);
        connect(a, &QAction::triggered, this, slot);
        return a;
    }
    QAction* NewNamedAction(const QString& name, const QString& text, const QString& icon);
    void CreateMenus();
    // The items of the track operations (Edit and row menus), of export
    // and print (Library menu).
    void CreateOperationMenus();
    void CreateToolBar();
    // The player and editor commands in the menus (frm_library_links.cpp).
    void CreateLinkMenus();
    LRESULT WindowProc(UINT AMsg, WPARAM AWParam, LPARAM ALParam);
    // The cue editor on a file, for the grid row ARowId (0: none); the
    // failure message when it does not start.
    void StartEditor(const QString& AFileName, qint64 ARowId);
    void FormShow();
    // The track database file is missing where a library was open at the
    // last close: asks whether to create a new, empty one and, on Yes,
    // connects with it. False on No.
    bool AskForMissingDatabase();
    void FormClose();
    void WMApplyStyle();
    void DoInitSecondaryForm();
    void LoadCustomFieldCaptions();
    // "Export..." and "Export selected...": the file the user names, then
    // the library or the selected rows written into it.
    void ExportPlaylist(bool selectedOnly);
    // One AddFiles run over files with progress title fn.
    void RunAddWithProgress(const QStringList& files, bool importTitles);
    // The abandon test of this window's work behind progress
    // (TBehindProgress), also handed to the tag editor and the check window:
    // closing the window (also SIGTERM) stops the work, so that no wait for
    // the database outlives the window.
    std::function<bool()> Closing() const;
    // A command's database operations (work answers whether they
    // succeeded) on a worker in one write batch (RunInWriteBatch), behind a
    // progress window that opens only while another program's write lock
    // keeps them waiting: nullopt when the user cancelled then (nothing
    // ran), else whether work succeeded and its changes were committed.
    std::optional<bool> WriteToDatabase(const std::function<bool()>& work);
    // Follows the database object's reachability: the first status panel
    // says when it is gone, and the view comes back when it returns.
    void WatchDatabase();
    void DatabaseReachableChanged(bool reachable);
    static void ClearMenu(QMenu* menu);
    // Inside a catch block: the error box "An error has occurred: " with the
    // text of the exception being handled, whatever its type.
    static void ShowCurrentError();

    // Field order as the window declares them.
    TLibraryListItem FCurLibrary{-1, QString()};
    QList<TLibraryListItem> FLibraryList;
    // FLibraryList is what the database listed; false until the first read
    // succeeds.
    bool FLibraryListRead = false;
    bool FPrelistenMute = false;
    // The last preview state an editor passed on was "started".
    bool FEditorPreviewStarted = false;
    bool FInitDone = false;
    // The database was reported unreachable and has not come back yet.
    bool FDatabaseOutage = false;
    bool FNoCreatePrompt = false;
    bool FShownOnce = false;
    bool FCloseDone = false;
    QPointer<QObject> FWatchedDatabase;

    TLibraryGrid* FLV;
    TNvPosSave* NvPosSave1;
    QStringList FArguments;
    TLibraryFrmDialogs FDialogs;
    TColor FGridLineColor = 15987699;
    bool FAudioOpen = false;
    bool FOwnsBaseIni = false;
    // The folder last chosen for "Copy to folder..." in this run.
    QString FLastCopyFolder;
    // The folder of the focused row when it is selected, else of the first
    // selected row; empty without a selection.
    QString SelectedTrackFolder() const;
    std::unique_ptr<TAudio> FAudio;
    std::unique_ptr<TPlayback> FPlayback;
    std::unique_ptr<TPlayerMessageQueue> FPlayerLink;
    // Last, so it goes first: no message reaches a half-destroyed window.
    std::unique_ptr<TMsgWindow> FMsgWindow;
};
