#pragma once

// Librova's track grid: one row per track of the loaded library view, over a
// virtual model of ours. A row holds only the track's id and file name until
// it is shown; the first time a cell, its background or its hint is asked
// for, the full record is read once through the record reader and kept with
// the row (TLibraryNode::Entry) until ClearNodeEntry or the next load.
//
// Speed rules the grid keeps: the model answers for the rows the view asks
// about and nothing else; the view has uniform row heights and no column is
// sized to its contents; filtering and sorting are the database's work
// (lv_loading.h).
//
// Main thread only; the query of a typed filter and of a sort click runs on
// a worker thread of its own (TLibraryGrid::FilterTyped).

#include "Common/sv_basetypes.h"
#include "Common/database/sv_dblibraries.h"
#include "Common/database/sv_usertags.h"
#include "librova/forms/lv_filecheck.h"

#include <QAbstractItemModel>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QTreeView>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

class QMenu;
class QMimeData;
class QPlainTextEdit;
class TdmSQLite;
class TLibraryFilterPanel;
class TTagsCellDelegate;

// The grid's row record.
struct TLibraryNode {
    qint64 TrackId = -1;
    // Unique among all rows this program has made (from 1), so a row that
    // was freed by a reload is never taken for a new one.
    qint64 RowId = 0;
    // The track record; null until read.
    std::unique_ptr<TPlaylistEntry> Entry;
    QString FN;
    // 1 when the shown artist and title were taken from the file name.
    qint32 EmptyTags = 0;
    // What the cells show that is worked out from whole texts, settled with
    // the read so that a paint never walks a long text again: the artist and
    // title taken from the file name (with EmptyTags 1) and the file type's
    // number (-1: none of the profile's).
    QString NameArtist;
    QString NameTitle;
    int FileType = -1;
    // The file is there but is no regular file (a FIFO, a socket, a device,
    // a folder, a dangling link): the whole row is grey. Settled with the
    // read.
    bool NotRegularFile = false;
    // Whether the file is there is not known yet (it lies on a share that
    // does not answer): the record is not read and the row is drawn as
    // unknown, in the normal colour with only its file name, until the
    // answer comes (TLibraryFileChecks).
    bool FileUnknown = false;
};

// Grid columns by their fixed position (the sort keys use these numbers).
enum TLibraryColumn {
    lcArtist = 0, lcTitle, lcAlbum, lcYear, lcGenre, lcComment, lcDuration, lcFilename, lcAdded, lcLastPlayed,
    lcPlaycount, lcFileType, lcStartDate, lcEndDate, lcTags, lcLevel, lcDisabled, lcIntro, lcOutro, lcHookIn,
    lcHookOut, lcVoiceover, lcRating, lcUserField1, lcUserField2, lcUserField3, lcUserField4, lcUserField5, lcBPM,
    lcGender, lcPrelisten, lcPosition, lcLanguage, lcPublisher, lcAlbumArtist, lcComposer, lcCopyright,
    lcTrackNumber, lcLyrics, lcMix, lcCueIn, lcCueOut,
    LibraryColumnCount
};

// Reads the record of one row, once the grid has found out whether its file
// is there (lv_filecheck.h): T arrives reset, with Filename and TrackId
// set; the reader fills the rest. The default reader reads through the
// track-information store, ReadTrackInfoById with flags 37 (tags from the
// tag cache, the additional information from the database row, the
// prefilled fields kept), and measures the duration with GetMediaDuration
// when the store did not report one. Tests inject their own.
using TLibraryRecordReader = std::function<void(qint64 ATrackId, TPlaylistEntry& T)>;
// Null restores the default reader.
void SetLibraryRecordReader(TLibraryRecordReader AReader);
TLibraryRecordReader LibraryRecordReader();

// Runs a library view's query on the track database ADb (LibrarySelect):
// the rows and the sum of their playable lengths; false when the database
// failed it. Called on the main thread for every load but a typed filter's,
// whose query runs on a worker thread; the runner is taken when the load
// starts. Tests wrap the default (DefaultLibraryQuery) to see which query
// runs where.
using TLibraryQueryRunner = std::function<bool(TdmSQLite* ADb, const QString& AQuery,
                                               const TLibraryBuildQueryParams& AParams, QList<TLibraryTrack>& AList,
                                               qint64& ATotalLen)>;
bool DefaultLibraryQuery(TdmSQLite* ADb, const QString& AQuery, const TLibraryBuildQueryParams& AParams,
                         QList<TLibraryTrack>& AList, qint64& ATotalLen);
// Null restores the default.
void SetLibraryQueryRunner(TLibraryQueryRunner ARunner);

// How long typing in a filter edit must pause before its load starts.
constexpr int kFilterPauseMs = 120;

// The text a row's file type is looked up by (the "File type" column): the
// artist followed directly by the title, each as far as its cell shows it.
QString FileTypeLookupText(const TPlaylistEntry& T);

// The playable part of a record: S = max(CueIn, 0), E = CueOut when it is 0
// or more, else Duration; the length is E - S.
qint64 PlayableLength(const TPlaylistEntry& T);
// Whole seconds of AMS as "%d:%.2d:%.2d" from one hour on, else "%.2d:%.2d".
QString FormatGridTime(qint64 AMS);

// Texts the grid and the status bar use; the main window puts the
// translated ones here.
struct TLibraryGridTexts {
    QString Tracks = QStringLiteral("Tracks");
    QString Duration = QStringLiteral("Duration");
    QString Selected = QStringLiteral("Selected");
    QString PlayedAt = QStringLiteral("Played at:");
};

// Item data roles besides the usual ones.
constexpr int LibraryTrackIdRole = Qt::UserRole + 1;   // qint64
constexpr int LibraryFileNameRole = Qt::UserRole + 2;  // QString
// True when the row is disabled (its record says DisableSong).
constexpr int LibraryDisabledRole = Qt::UserRole + 3;

class TLibraryModel : public QAbstractItemModel {
    Q_OBJECT
public:
    explicit TLibraryModel(QObject* parent = nullptr);
    ~TLibraryModel() override;

    // Replaces every row (records of old rows are freed).
    void SetTracks(const QList<TLibraryTrack>& ATracks);
    void Clear();
    int Count() const { return int(FNodes.size()); }

    // Null outside 0..Count()-1.
    TLibraryNode* Node(int ARow) const;
    // Runs the on-demand read for the row and returns its record; null for a
    // row that does not exist. A row whose file does not answer in time
    // gets a record with only its file name and id (FileUnknown); it is read
    // when the answer comes.
    const TPlaylistEntry* EnsureEntry(int ARow) const;
    // Frees the row's record; the next use reads it again.
    void ClearNodeEntry(int ARow);
    // How many records the model has read since it was made.
    qint64 ReadCount() const { return FReadCount; }

    // The cell text of a column for a row (reads the record), whole.
    QString CellText(int ARow, int AColumn) const;
    // What the view is given to show of it (Qt::DisplayRole): the cell text
    // cut to BoundForDisplay's length, so that a row of very long texts
    // paints as fast as any other.
    QString DisplayText(int ARow, int AColumn) const;
    // The grid colour (TColor) that decides the grey of disabled rows.
    void SetListColor(TColor AColor) { FListColor = AColor; }
    TLibraryGridTexts* Texts() const { return FTexts; }
    void SetTexts(TLibraryGridTexts* ATexts) { FTexts = ATexts; }
    // The captions of the five user fields (columns 23 to 27); a non-empty
    // one wins over a translated caption.
    void SetUserFieldCaptions(const QStringList& ACaptions);
    // A translated caption for any column; empty restores the default.
    void SetColumnCaption(int AColumn, const QString& ACaption);

    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QStringList mimeTypes() const override;
    // The file names of the given rows as file URLs.
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
    Qt::DropActions supportedDragActions() const override;

    // Caption of a column (before translation).
    static QString ColumnCaption(int AColumn);
    // Default width in pixels at 96 DPI.
    static int ColumnWidth(int AColumn);

private:
    QVariant HintFor(int ARow, int AColumn) const;
    void FileKnown(qint64 ARowId, TLibraryFileKind AKind);

    std::vector<std::unique_ptr<TLibraryNode>> FNodes;
    TLibraryFileChecks* FFileChecks;
    // Rows that wait for their file's answer (row id -> row), and answers
    // that came for rows not read yet.
    mutable QHash<qint64, int> FAwaiting;
    mutable QHash<qint64, TLibraryFileKind> FKnownKinds;
    mutable qint64 FReadCount = 0;
    TColor FListColor = clWindow;
    TLibraryGridTexts* FTexts = nullptr;
    QStringList FUserFieldCaptions;
    QHash<int, QString> FCaptions;
};

// The tree view of the grid: full-row multi-selection, right click selects,
// Enter/Delete/Alt-click gestures, drag out as file URLs, hints only for cut
// cells.
class TLibraryTreeView : public QTreeView {
    Q_OBJECT
public:
    explicit TLibraryTreeView(QWidget* parent = nullptr);

    // The hint of a cell: the text of a cut cell (its width in the view's
    // font at least the column's width); the play history of a read record
    // for "Last played"; the tags with blanks for TABs for "Tags"; else
    // empty. Shown multi-line for 60 s.
    QString HintText(const QModelIndex& AIndex) const;
    // No incremental search: Qt's type-ahead would read the record of every
    // row it passes on the way to a match.
    void keyboardSearch(const QString&) override {}

signals:
    void PrelistenRequested();
    void DeleteRequested();
    void LyricsRequested();
    // APos in global coordinates; AOnHeader: the header menu is asked for.
    void ContextMenuAsked(const QPoint& APos, bool AOnHeader);
    // The view's font changed (set on it, or come from its window or the
    // application): the row height follows it.
    void FontChanged();

protected:
    void changeEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void startDrag(Qt::DropActions supportedActions) override;
    bool viewportEvent(QEvent* event) override;

private:
    bool FDoubleClicked = false;
};

// The lyrics window: caption "Lyrics", one read-only memo. Frees itself
// when closed.
class TLyricsFrm : public QWidget {
    Q_OBJECT
public:
    explicit TLyricsFrm(QWidget* parent = nullptr);
    QPlainTextEdit* mLyrics;
};

// The grid widget the main window embeds: the tree view over the model and
// the filter panel under it (lv_loading.h), with the loading, sorting and
// totals of the library view.
class TLibraryGrid : public QWidget {
    Q_OBJECT
public:
    explicit TLibraryGrid(QWidget* parent = nullptr);
    ~TLibraryGrid() override;

    TLibraryTreeView* View() const { return FLV; }
    TLibraryModel* Model() const { return FModel; }
    TLibraryFilterPanel* FilterPanel() const { return FFilter; }
    TLibraryGridTexts& Texts() { return FTexts; }

    // ---- Library view (lv_loading.cpp) ----

    // The open library; an Id below 0 closes the view (no rows). Does not
    // load; call RefreshLibrary.
    void SetLibrary(const TLibraryListItem& ALibrary);
    void CloseLibrary();
    bool LibraryOpen() const { return FLibraryOpen; }
    const TLibraryListItem& CurLibrary() const { return FCurLibrary; }
    // Asked by GetQueryParams before anything is loaded; the main window
    // sets its CheckLibraryOpen (which tells the user). Default: LibraryOpen.
    std::function<bool()> OnCheckLibraryOpen;

    // Fills FQueryParams and FFiltered; the query text, empty with no open
    // library.
    QString GetQueryParams();
    // The ORDER BY clause of the header's sort state, or empty.
    QString BuildQuery() const;
    // Reloads the rows, keeping scroll offsets and the selected position.
    // When the database fails the query, the rows and totals stay as they
    // were and LoadFailed is emitted instead of TracksLoaded.
    void LoadTracks();
    // The last LoadTracks ran its query and the database failed it.
    bool LoadFailedLast() const { return FLoadFailed; }
    // Library total, reload, status text.
    void RefreshLibrary();
    // Reload after a filter change (nothing while the filter is being reset).
    void SearchChanged();
    // A key changed a filter edit. The load waits until the typing pauses
    // (kFilterPauseMs); its query then runs on a worker thread, one at a
    // time, and its rows, totals and filter record land on the main thread
    // together. Any other load, a newer pause and a change of the library
    // drop a result that is still on its way. Nothing while the filter is
    // being reset.
    void FilterTyped();
    // A typed filter or a sort click waits for its pause or its query: the
    // rows shown are those of an older filter or sort.
    bool FilterLoadPending() const;
    void UpdateStatusBar();
    void UpdateSelectionTotals();
    // The header click cycle; ALeftButton false does nothing. The sorted
    // rows are queried as a typed filter's are (FilterTyped), without the
    // pause.
    void HeaderClick(int AColumn, bool ALeftButton = true);
    int SortColumn() const { return FSortColumn; }
    // 0 ascending, 1 descending.
    int SortDirection() const { return FSortDirection; }
    void SetSort(int AColumn, int ADirection);
    // Screen-reader mode: one item per visible column; choosing one acts as
    // a left click on that column's header.
    void FillSortMenu(QMenu* AMenu);

    const TLibraryBuildQueryParams& QueryParams() const { return FQueryParams; }
    bool Filtered() const { return FFiltered; }
    QString SelectQuery() const { return FSelectQuery; }
    int TotalTracks() const { return FTotalTracks; }
    qint64 TotalDuration() const { return FTotalDuration; }
    QString SelectedTotals() const { return FSelectedTotals; }
    // The second status panel's text.
    QString StatusText() const { return FStatusText; }

    // ---- Rows (lv_grid.cpp) ----

    // Positions of the selected rows, ascending.
    QList<int> SelectedRows() const;
    QList<TLibraryTrack> SelectedTracks() const;
    // The focused row, -1 when none.
    int FocusedRow() const;
    // The node at position AIndex (from AStart on; -1 gives null).
    TLibraryNode* FindNodeByIndex(int AIndex, int AStart = 0) const;
    // Clears the selection, selects and focuses row AIndex; false when there
    // is no such row (the selection stays).
    bool SelectRow(int AIndex);
    void SelectAll();
    void InvertSelection();
    void ClearNodeEntry(int ARow) { FModel->ClearNodeEntry(ARow); }

    // The pre-listen track enumeration.
    QString PrelistenGetNextTrack(int& AIndex);
    int PrelistenGetInitialIndex() const;

    // The tag vocabulary of the tag list file for the Tags column.
    void LoadTagsList(const QString& ATagsFN);
    const TSVTrackTags& TagNames() const { return FTagNames; }

    // Lyrics windows: each call opens another one.
    TLyricsFrm* ShowLyrics(const QString& AText);
    void ShowFocusedLyrics();

    // The menus of a right click: the header menu over no row or with
    // Shift, else the row menu. Not owned.
    void SetMenus(QMenu* AHeaderMenu, QMenu* ARowMenu);
    // Column visibility, order and widths are the view header's; the
    // default widths are applied here.
    void ApplyDefaultColumns();
    // Row height from the spacing setting and the font; runs by itself
    // whenever the view's font changes.
    void UpdateRowHeight();

signals:
    // The second status panel's text changed.
    void StatusTextChanged(const QString& AText);
    // A row was asked to pre-listen (focused row): click on the Prelisten
    // column, Enter, double click, Alt + left click.
    void PrelistenRequested(int ARow);
    // Delete without modifiers: remove the selected tracks from the library.
    void DeleteRequested();
    // After LoadTracks.
    void TracksLoaded();
    // After a LoadTracks whose query the database failed.
    void LoadFailed();
    // A lyrics window was opened (tests, styling).
    void LyricsShown(TLyricsFrm* AForm);

private:
    void FocusChanged();
    void ContextMenuAsked(const QPoint& APos, bool AOnHeader);
    // The loading members of lv_loading.cpp.
    QString BuildLoadQuery(TLibraryBuildQueryParams& AParams, bool& AFiltered);
    void ApplyLoad(bool AQueried, bool AOk, const QList<TLibraryTrack>& AList, qint64 ATotalLen);
    void CancelTypedFilter();
    void StartFilterQuery();

    TLibraryTreeView* FLV;
    TLibraryModel* FModel;
    TLibraryFilterPanel* FFilter;
    TTagsCellDelegate* FTagsDelegate;
    TLibraryGridTexts FTexts;
    TSVTrackTags FTagNames;
    QPointer<QMenu> FHeaderMenu;
    QPointer<QMenu> FRowMenu;
    QTimer tmrSelChange;
    QTimer tmrFilter;

    TLibraryListItem FCurLibrary{-1, QString()};
    bool FLibraryOpen = false;
    TLibraryBuildQueryParams FQueryParams;
    bool FFiltered = false;
    QString FSelectQuery;
    int FTotalTracks = 0;
    qint64 FTotalDuration = -1;
    bool FLoadFailed = false;
    QString FSelectedTotals;
    QString FStatusText;
    int FSortColumn = -1;
    int FSortDirection = 0;
    bool FChangingSearch = false;
    // Typed filters: every load takes the next generation, and a worker's
    // result lands only while its generation is the last one. Main thread
    // only; FAlive tells a late result whether the grid is still there.
    quint64 FLoadGeneration = 0;
    quint64 FFilterQueryGeneration = 0;
    bool FFilterQueryRunning = false;
    bool FFilterQueryAgain = false;
    std::shared_ptr<int> FAlive = std::make_shared<int>(0);

    friend class TLibraryFilterPanel;
};
