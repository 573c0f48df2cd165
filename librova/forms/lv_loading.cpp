/*
 * Turns the filter controls and the sort column into a query, runs it and puts the rows into the
 * grid. LoadTracks queries at once on the calling thread, while StartFilterQuery uses a worker
 * thread and hands the result back to the main thread. Both end in ApplyLoad, which replaces the
 * rows and keeps the scroll position and the selected row number. A generation counter, raised by
 * newer loads and by library changes, tells a late result that it is stale and must be dropped.
 */
#include "librova/forms/lv_loading.h"

#include "Common/com_baseini.h"
#include "Common/com_lang.h"
#include "Common/com_settings.h"
#include "Common/com_systemini.h"
#include "Common/database/forms/nv_tagslist.h"
#include "Common/database/sv_trackdb.h"
#include "Common/forms/com_icons.h"
#include "Common/forms/sv_accessibility.h"
#include "Utils/nv_thread.h"
#include "Utils/nv_utils.h"
#include "librova/forms/lv_grid.h"

#include <QAction>
#include <QCheckBox>
#include <QGridLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>

namespace {

bool IsSQLiteKind(TAddInfoStorageType AStorage)
{
    return AStorage == aiAPE || AStorage == aiSQLite || AStorage == aiFile || AStorage == aiFileSubdir;
}

TAddInfoStorageType CurrentStorage()
{
    if (SystemIni)
        return SystemIni->AdditionalInfoStorage;
    // Without SystemIni the database decides, and with no database either, SQLite is assumed.
    return dmSQLite && dmSQLite->IsMySql() ? aiMySQL : aiSQLite;
}

// The language row of the day suffix of durations.
constexpr int kLangDaySuffix = 51;

TLibraryQueryRunner& QueryRunnerSlot()
{
    // StartFilterQuery copies the runner before it starts its thread, so a later swap does not
    // touch a query under way.
    static TLibraryQueryRunner runner = DefaultLibraryQuery;
    return runner;
}

} // namespace

bool DefaultLibraryQuery(TdmSQLite* ADb, const QString& AQuery, const TLibraryBuildQueryParams& AParams,
                         QList<TLibraryTrack>& AList, qint64& ATotalLen)
{
    return ADb && ADb->LibrarySelect(AQuery, AList, AParams, ATotalLen);
}

void SetLibraryQueryRunner(TLibraryQueryRunner ARunner)
{
    // An empty function restores the default, so the slot can be called without a check.
    QueryRunnerSlot() = ARunner ? std::move(ARunner) : TLibraryQueryRunner(DefaultLibraryQuery);
}

QString LibraryGridOrderBy(int AColumn, int ADirection, bool ATitleSortArtist, TAddInfoStorageType AStorage)
{
    if (AColumn < 0)
        return QString();
    const QString key = LibrarySortKey(AColumn, ATitleSortArtist, AStorage == aiMySQL);
    if (key.isEmpty())
        return QString();
    return LibraryOrderByClause(key, IsSQLiteKind(AStorage), ADirection == 1);
}

// ---------------------------------------------------------------------------
// TLibraryFilterPanel

TLibraryFilterPanel::TLibraryFilterPanel(TLibraryGrid* AGrid, QWidget* parent)
    : QWidget(parent)
    , FGrid(AGrid)
{
    auto* lay = new QGridLayout(this);
    lay->setContentsMargins(4, 4, 4, 4);
    lay->setHorizontalSpacing(6);
    lay->setVerticalSpacing(2);

    // edit and label are references to the member pointers, so one call builds the pair and fills
    // both fields. The label goes in row 0 and its edit below it in row 1. A text change only
    // reaches FilterTyped, which waits for a pause instead of loading at once.
    auto addEdit = [&](QLineEdit*& edit, QLabel*& label, const char* name, const char* caption, int col) {
        label = new QLabel(QString::fromUtf8(caption), this);
        label->setObjectName(QStringLiteral("lb") + QString::fromLatin1(name));
        edit = new QLineEdit(this);
        edit->setObjectName(QStringLiteral("ed") + QString::fromLatin1(name));
        label->setBuddy(edit);
        lay->addWidget(label, 0, col);
        lay->addWidget(edit, 1, col);
        connect(edit, &QLineEdit::textChanged, this, [this] { FGrid->FilterTyped(); });
    };
    addEdit(edArtist, lbArtist, "Artist", "Artist", 0);
    addEdit(edTitle, lbTitle, "Title", "Title", 1);
    addEdit(edAlbum, lbAlbum, "Album", "Album", 2);
    addEdit(edYear, lbYear, "Year", "Year", 3);
    addEdit(edGenre, lbGenre, "Genre", "Genre", 4);
    addEdit(edComment, lbComment, "Comment", "Comment", 5);
    addEdit(edDuration, lbDuration, "Duration", "Duration", 6);
    addEdit(edFilename, lbFilename, "Filename", "File name", 7);
    // Year and Duration hold short text: their columns take no spare width, and their edits are
    // capped below.
    for (int c : {3, 6})
        lay->setColumnStretch(c, 0);
    for (int c : {0, 1, 2, 4, 5, 7})
        lay->setColumnStretch(c, 2);
    edYear->setMaximumWidth(70);
    edDuration->setMaximumWidth(70);

    lbTags = new QLabel(QStringLiteral("Tags"), this);
    lbTags->setObjectName(QStringLiteral("lbTags"));
    TagsList1 = new TTagsList(this);
    TagsList1->setObjectName(QStringLiteral("TagsList1"));
    lbTags->setBuddy(TagsList1);
    TagsList1->SetShowIncludeExclude(true);
    TagsList1->SetReplaceOnSelect(true);
    TagsList1->SetAddButtonCaption(QStringLiteral("..."));
    // A picture in place of a symbol that fonts rarely have, and a name a
    // screen reader can say.
    TagsList1->SetDelButtonCaption(QString());
    TagsList1->DelButton()->setIcon(SvIcon(QStringLiteral("clear")));
    TagsList1->DelButton()->setToolTip(QStringLiteral("Clear the tag filter"));
    TagsList1->DelButton()->setAccessibleName(QStringLiteral("Clear the tag filter"));
    TagsList1->OnTagsChanged = [this](TTagsList*) { FGrid->SearchChanged(); };
    // The tags are emptied first, so that the load reads the filter as cleared.
    TagsList1->OnDelButtonClick = [this](TTagsList*) {
        TagsList1->SetTagsString(QString());
        FGrid->SearchChanged();
    };
    lay->addWidget(lbTags, 0, 8);
    lay->addWidget(TagsList1, 1, 8);
    lay->setColumnStretch(8, 3);

    chFilterEnabled = new QCheckBox(QStringLiteral("Enabled"), this);
    chFilterEnabled->setObjectName(QStringLiteral("chFilterEnabled"));
    // setChecked does not emit clicked, so setting the box from code starts no load.
    connect(chFilterEnabled, &QCheckBox::clicked, this, [this] { FGrid->SearchChanged(); });
    lay->addWidget(chFilterEnabled, 1, 9);

    btReset = new QPushButton(QStringLiteral("Reset"), this);
    btReset->setObjectName(QStringLiteral("btReset"));
    connect(btReset, &QPushButton::clicked, this, [this] { Reset(); });
    lay->addWidget(btReset, 1, 10);
}

void TLibraryFilterPanel::SetTagsFN(const QString& ATagsFN)
{
    // An empty name is ignored and leaves the current list file in place.
    if (!ATagsFN.isEmpty())
        TagsList1->SetTagsFN(ATagsFN);
}

bool TLibraryFilterPanel::FillQueryParams(TLibraryBuildQueryParams& AParams)
{
    AParams.Artist = edArtist->text();
    AParams.Title = edTitle->text();
    AParams.Album = edAlbum->text();
    AParams.Year = edYear->text();
    AParams.Genre = edGenre->text();
    AParams.Comment = edComment->text();
    AParams.Duration = edDuration->text();
    AParams.Filename = edFilename->text();
    AParams.Enabled = chFilterEnabled->isChecked();
    // Without a tag list file the tags count as empty. They go into one of the two fields and the
    // other is emptied, so a value from an earlier fill cannot linger when Exclude is switched.
    const QString tags = TagsList1->TagsFN().isEmpty() ? QString() : TagsList1->TagsString();
    AParams.TagsString = TagsList1->Exclude() ? QString() : tags;
    AParams.ExcludeTagsString = TagsList1->Exclude() ? tags : QString();

    // ExcludeTagsString is not in this list, so excluded tags alone give false. Enabled does not
    // count either: text in an edit gives true even with the box unchecked.
    for (const QString* s : {&AParams.Artist, &AParams.Title, &AParams.Album, &AParams.Year, &AParams.Genre,
                             &AParams.Comment, &AParams.Duration, &AParams.Filename, &AParams.TagsString})
        if (!s->isEmpty())
            return true;
    return false;
}

void TLibraryFilterPanel::Reset()
{
    {
        // Cleared also when an edit's handler raises, so the filter never
        // stays mute.
        struct TGuard {
            bool& Flag;
            ~TGuard() { Flag = false; }
        } guard{FGrid->FChangingSearch};
        // While this is set, the textChanged signals of the clears below stop in FilterTyped and
        // start no timer.
        FGrid->FChangingSearch = true;
        for (QLineEdit* e : {edArtist, edTitle, edAlbum, edYear, edGenre, edComment, edDuration, edFilename})
            e->clear();
    }
    // Must come after the inner block, because SearchChanged returns at once while the flag is
    // still set.
    FGrid->SearchChanged();
}

// ---------------------------------------------------------------------------
// TLibraryGrid: library view, loading, sorting, totals

void TLibraryGrid::SetLibrary(const TLibraryListItem& ALibrary)
{
    // Cancelling first keeps a typed filter of the old library from landing in the new one. The
    // rows shown stay until the next load.
    CancelTypedFilter();
    FCurLibrary = ALibrary;
    // A negative id counts as no library open.
    FLibraryOpen = ALibrary.Id >= 0;
}

void TLibraryGrid::CloseLibrary()
{
    // The rows stay here too; the next load finds no open library and empties the grid.
    CancelTypedFilter();
    FCurLibrary = TLibraryListItem{-1, QString()};
    FLibraryOpen = false;
}

QString TLibraryGrid::BuildLoadQuery(TLibraryBuildQueryParams& AParams, bool& AFiltered)
{
    // The callback can only refuse: FLibraryOpen must be true as well. An empty result tells both
    // loading paths that there is nothing to query.
    const bool open = OnCheckLibraryOpen ? OnCheckLibraryOpen() : FLibraryOpen;
    if (!open || !FLibraryOpen || !dmSQLite)
        return QString();
    AParams.LibraryId = FCurLibrary.Id;
    AFiltered = FFilter->FillQueryParams(AParams);
    const QString query = dmSQLite->LibraryBuildQuery(AParams);
    if (query.isEmpty())
        return QString();
    // With no sort column BuildQuery is empty, and just the space is added.
    return query + QLatin1Char(' ') + BuildQuery();
}

QString TLibraryGrid::GetQueryParams()
{
    return BuildLoadQuery(FQueryParams, FFiltered);
}

QString TLibraryGrid::BuildQuery() const
{
    return LibraryGridOrderBy(FSortColumn, FSortDirection, BaseIni ? BaseIni->TitleSortArtist : true,
                              CurrentStorage());
}

void TLibraryGrid::LoadTracks()
{
    // This load reads the edits as they are now: a typed filter still on
    // its way is older.
    CancelTypedFilter();
    // This also refills FQueryParams and FFiltered, so it must run before the query below uses
    // them.
    FSelectQuery = GetQueryParams();
    QList<TLibraryTrack> list;
    qint64 total = 0;
    const bool queried = !FSelectQuery.isEmpty() && dmSQLite;
    // With no query to run, ok is false, but so is queried, and ApplyLoad then shows an empty grid
    // instead of reporting a failure.
    const bool ok = queried && QueryRunnerSlot()(dmSQLite, FSelectQuery, FQueryParams, list, total);
    ApplyLoad(queried, ok, list, total);
}

void TLibraryGrid::ApplyLoad(bool AQueried, bool AOk, const QList<TLibraryTrack>& AList, qint64 ATotalLen)
{
    UpdateRowHeight();
    // A failed query (a server gone away) keeps what the grid shows.
    FLoadFailed = AQueried && !AOk;
    if (FLoadFailed) {
        emit LoadFailed();
        return;
    }
    // A load without a query leaves the duration alone, so the value RefreshLibrary set just
    // before stays.
    if (AQueried)
        FTotalDuration = ATotalLen;

    int selected = -1;
    {
        // Only the first selected row is remembered, so a multiple selection shrinks to that one
        // row.
        const QList<int> rows = SelectedRows();
        if (!rows.isEmpty())
            selected = rows.first();
    }
    // Both positions are read before the model is cleared, since the scroll range shrinks with the
    // rows.
    const int vpos = FLV->verticalScrollBar()->value();
    const int hpos = FLV->horizontalScrollBar()->value();

    FTotalTracks = 0;
    // Painting is off while the model is emptied and refilled, so the empty state in between is
    // not drawn.
    FLV->setUpdatesEnabled(false);
    FModel->Clear();
    FModel->SetTracks(AList);
    FTotalTracks = FModel->Count();
    FLV->setUpdatesEnabled(true);

    // The scroll range follows the new rows only after a layout.
    FLV->doItemsLayout();
    // setValue clamps to the new range, so a shorter list ends up at its last position.
    FLV->verticalScrollBar()->setValue(vpos);
    FLV->horizontalScrollBar()->setValue(hpos);
    if (selected >= 0 && FindNodeByIndex(selected)) {
        // The same position, not the same track; without scrolling to it.
        FLV->selectionModel()->setCurrentIndex(FModel->index(selected, 0), QItemSelectionModel::ClearAndSelect |
                                                                               QItemSelectionModel::Rows);
    }
    // The count and the duration shown follow the rows, whoever reloaded.
    UpdateStatusBar();
    emit TracksLoaded();
}

void TLibraryGrid::RefreshLibrary()
{
    // A successful query replaces the duration with its own total. After a failed one the old
    // value is put back, so that it fits the rows still shown.
    const qint64 before = FTotalDuration;
    FTotalDuration = dmSQLite ? dmSQLite->LibraryGetDuration(FLibraryOpen ? FCurLibrary.Id : -1) : -1;
    LoadTracks();
    if (FLoadFailed)
        FTotalDuration = before;
    UpdateStatusBar();
}

void TLibraryGrid::SearchChanged()
{
    // Set during Reset, which makes one load itself once all edits are empty.
    if (FChangingSearch)
        return;
    LoadTracks();
    UpdateStatusBar();
}

void TLibraryGrid::FilterTyped()
{
    if (FChangingSearch)
        return;
    // Starting a running timer begins its wait anew, so it runs out only after typing pauses.
    tmrFilter.start();
}

bool TLibraryGrid::FilterLoadPending() const
{
    // A load is due while the timer runs, while a newer query waits for the running one, or while
    // the running query is still the newest. A running query of an older generation does not
    // count, because its rows will be dropped.
    return tmrFilter.isActive() || FFilterQueryAgain ||
           (FFilterQueryRunning && FFilterQueryGeneration == FLoadGeneration);
}

void TLibraryGrid::CancelTypedFilter()
{
    tmrFilter.stop();
    FFilterQueryAgain = false;
    // The running query is not stopped; the raised generation makes its result stale.
    // FFilterQueryRunning stays set until that result arrives, so no second worker starts
    // meanwhile.
    ++FLoadGeneration;
}

void TLibraryGrid::StartFilterQuery()
{
    // This query reads the edits and the sort as they are now.
    tmrFilter.stop();
    if (FFilterQueryRunning) {
        // One query at a time, or queries of every pause would queue up for
        // the database's lock: the one running is of older text, and the
        // newest starts when it ends.
        ++FLoadGeneration;
        // When the running query ends, its callback sees this flag and calls StartFilterQuery
        // again.
        FFilterQueryAgain = true;
        return;
    }
    FFilterQueryAgain = false;
    // A copy, so that FQueryParams stays as it is until land stores the new values. Copying also
    // carries over the fields the panel does not fill.
    TLibraryBuildQueryParams params = FQueryParams;
    bool filtered = false;
    const QString query = BuildLoadQuery(params, filtered);
    const quint64 generation = ++FLoadGeneration;
    // The rows land with the filter record they belong to.
    auto land = [this, query, params, filtered](bool queried, bool ok, const QList<TLibraryTrack>& list,
                                                qint64 total) {
        FSelectQuery = query;
        FQueryParams = params;
        FFiltered = filtered;
        ApplyLoad(queried, ok, list, total);
        UpdateStatusBar();
    };
    if (query.isEmpty()) {
        // Nothing to ask the database (no library open).
        land(false, false, {}, 0);
        return;
    }
    // The weak copy lets the callback notice that the grid is gone before it touches a member.
    const std::weak_ptr<int> alive = FAlive;
    // Database, runner, query and parameters are copied into the thread, so its body does not
    // reach into the grid.
    TdmSQLite* const db = dmSQLite;
    const TLibraryQueryRunner run = QueryRunnerSlot();
    auto done = [this, alive, generation, land](bool ok, const QList<TLibraryTrack>& list, qint64 total) {
        if (alive.expired())
            return;
        // Cleared before the restart below, which would otherwise find a query running and only
        // set the flag again.
        FFilterQueryRunning = false;
        // For example, a query of generation 5 runs when a header click raises the counter to 6
        // and sets FFilterQueryAgain. Its rows are dropped here, and the restart below runs the
        // newest query as generation 7.
        if (generation == FLoadGeneration)
            land(true, ok, list, total);
        if (FFilterQueryAgain)
            StartFilterQuery();
    };
    FFilterQueryRunning = true;
    // Kept for FilterLoadPending, which compares it with FLoadGeneration to see whether the
    // running query is still wanted.
    FFilterQueryGeneration = generation;
    try {
        TNvThread::CreateAnonymousThread([db, run, query, params, done] {
            QList<TLibraryTrack> list;
            qint64 total = 0;
            bool ok = false;
            // An exception leaving this block would skip the hand-back, and FFilterQueryRunning
            // would stay set and hold up later queries. It counts as a failed query instead.
            try {
                ok = run(db, query, params, list, total);
            } catch (const std::exception&) {
                ok = false;
            }
            // The rows and the total are captured by value, because the thread's own variables are
            // gone by the time the main thread runs this.
            QueueInMainThread([done, ok, list, total] { done(ok, list, total); });
        })->Start();
    } catch (const Exception&) {
        // No thread to be had: the query runs here.
        FFilterQueryRunning = false;
        QList<TLibraryTrack> list;
        qint64 total = 0;
        const bool ok = run(db, query, params, list, total);
        land(true, ok, list, total);
    }
}

void TLibraryGrid::SetSort(int AColumn, int ADirection)
{
    // A column outside the range becomes -1, which means unsorted, and any direction but 1 becomes
    // 0.
    FSortColumn = AColumn >= 0 && AColumn < LibraryColumnCount ? AColumn : -1;
    FSortDirection = ADirection == 1 ? 1 : 0;
    // For section -1 the header shows no sort indicator.
    FLV->header()->setSortIndicator(FSortColumn, FSortDirection == 1 ? Qt::DescendingOrder : Qt::AscendingOrder);
}

void TLibraryGrid::HeaderClick(int AColumn, bool ALeftButton)
{
    if (!ALeftButton || AColumn < 0 || AColumn >= LibraryColumnCount)
        return;
    int column = FSortColumn;
    int direction = FSortDirection;
    // Clicks on one column go round three states. For a column 2 other than lcFileType, sorted
    // ascending as (2, 0), a click gives (2, 1), the next gives (-1, 1), and a third takes the
    // else branch back to (2, 0).
    if (AColumn == FSortColumn || AColumn == lcFileType) {
        if (direction == 1)
            column = -1;
        else
            direction = 1;
        // lcFileType never becomes the sort column: a click on it removes the sorting.
        if (AColumn == lcFileType)
            column = -1;
    } else {
        column = AColumn;
        direction = 0;
    }
    SetSort(column, direction);
    // Sorting a large library takes a while: the click waits for no query,
    // and clicks in a row leave only the newest result to land.
    StartFilterQuery();
}

void TLibraryGrid::FillSortMenu(QMenu* AMenu)
{
    // Picking an entry acts as a left click on that column's header, so picking it again reverses
    // the order. The column number travels in the action's data.
    FillColumnsMenu(FLV, AMenu, [this](QAction* item) { HeaderClick(item->data().toInt(), true); }, AMenu);
}

void TLibraryGrid::UpdateStatusBar()
{
    // The arg call with several strings fills all places in one pass, so a percent sign inside a
    // text is not taken for a place.
    FStatusText = QStringLiteral("%1: %2 %3: %4 %5")
                      .arg(FTexts.Tracks, QString::number(FTotalTracks), FTexts.Duration,
                           FormatDurationMS(FTotalDuration, LangString(kLangDaySuffix), false), FSelectedTotals);
    emit StatusTextChanged(FStatusText);
}

void TLibraryGrid::UpdateSelectionTotals()
{
    FSelectedTotals.clear();
    const QList<int> rows = SelectedRows();
    // A single selected row gives no totals, and the text stays empty.
    if (rows.size() > 1) {
        qint64 sum = 0;
        bool missing = false;
        for (int r : rows) {
            const TLibraryNode* n = FModel->Node(r);
            if (!n)
                continue;
            // A row whose record is not read yet adds nothing to the sum, and the plus sign marks
            // the sum as incomplete. Three rows of 60000 ms with one unread show a count of 3 and
            // the duration of 120000 ms followed by "+".
            if (!n->Entry) {
                missing = true;
                continue;
            }
            sum += PlayableLength(*n->Entry);
        }
        FSelectedTotals = QStringLiteral("| %1 %2: %3 %4: %5%6")
                              .arg(FTexts.Selected, FTexts.Tracks, QString::number(rows.size()), FTexts.Duration,
                                   FormatDurationMS(sum, LangString(kLangDaySuffix), false),
                                   missing ? QStringLiteral("+") : QString());
    }
    UpdateStatusBar();
}
