// The main window's operations on its rows: the Edit and row menu commands
// that act on the selected rows (librova/core/lv_trackops.h does the file
// and database work), and the export and print of the library or the
// selection (lv_gridexport.h).

#include "librova/forms/frm_library.h"

#include "Common/audio/forms/frm_prelisten.h"
#include "Common/com_baseini.h"
#include "Common/com_lang.h"
#include "Common/com_settings.h"
#include "Common/database/forms/nv_tagslist.h"
#include "Common/database/sv_trackdb.h"
#include "Common/forms/com_icons.h"
#include "Common/forms/frm_progress.h"
#include "Utils/nv_messagebox.h"
#include "librova/core/lv_addtracks.h"
#include "librova/core/lv_settings.h"
#include "Common/database/sv_trackinfo.h"
#include "librova/core/lv_trackops.h"
#include "librova/forms/frm_tagedit.h"
#include "librova/forms/lv_grid.h"
#include "librova/forms/lv_gridexport.h"
#include "librova/forms/lv_loading.h"
#include "librova/forms/lv_rowprogress.h"

#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QHeaderView>
#include <QMenu>
#include <QPalette>
#include <QPointer>

namespace {

// At most this many files are named in one message; the rest are counted.
constexpr int kListedFiles = 10;

// "path: reason" lines for a message, the rest as "... and %d more".
QString FileLines(const QStringList& lines)
{
    QStringList shown = lines.mid(0, kListedFiles);
    // With 13 lines the message shows the first 10 and then "... and 3 more"; with exactly 10
    // nothing is appended.
    if (lines.size() > kListedFiles)
        shown << QStringLiteral("... and %1 more").arg(lines.size() - kListedFiles);
    return shown.join(QLatin1Char('\n'));
}

} // namespace

// Builds the commands and puts each group in front of a fixed item (Selectall1, SelectAll2,
// Exit1). Successive inserts before the same item keep their order, so the menus read in the order
// of the calls below. The grid, the menus and those fixed items must exist before this runs.
void TLibraryFrm::CreateOperationMenus()
{
    // A key of the grid: the action also lives on the grid view, so its
    // key works there while the row menu is closed.
    auto gridKey = [this](QAction* a, const QKeySequence& key) {
        a->setShortcut(key);
        // This context limits the key to the time the focus is in the grid view or one of its
        // children, so Ctrl+W or Ctrl+Q typed elsewhere in the window does not reach the tag
        // commands.
        a->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        FLV->View()->addAction(a);
    };
    // A key the grid handles itself (Delete), or another menu's action owns,
    // shown beside the item; it acts only while the item's menu is open, so
    // nothing else loses it, and the item's spoken name stays its text.
    auto shownKey = [](QAction* a, const QKeySequence& key) {
        a->setShortcut(key);
        a->setShortcutContext(Qt::WidgetShortcut);
    };

    // Edit menu, before "Select all".
    TrackProperties2 = MakeAction(QStringLiteral("TrackProperties2"), QStringLiteral("Track Properties..."),
                                  &TLibraryFrm::TrackProperties1Click, QStringLiteral("edit2"));
    TrackProperties2->setShortcut(QKeySequence(QStringLiteral("Ctrl+1")));
    Edit1->insertActions(Selectall1, {TrackProperties2});
    Edit1->insertSeparator(Selectall1);
    Delete2 = MakeAction(QStringLiteral("Delete2"), QStringLiteral("Delete"), &TLibraryFrm::Delete2Click,
                         QStringLiteral("minus"));
    shownKey(Delete2, QKeySequence(Qt::Key_Delete));
    DeleteFromDisk1 = MakeAction(QStringLiteral("DeleteFromDisk1"), QStringLiteral("Delete from disk"),
                                 &TLibraryFrm::DeleteFromDisk1Click, QStringLiteral("trash"));
    // The Edit menu and the row menu reach the same handler by different keys: Ctrl+Del here,
    // Ctrl+Shift+Del for Deletefile1. That is why Deletefile1 can own its key instead of just
    // showing one.
    DeleteFromDisk1->setShortcut(QKeySequence(QStringLiteral("Ctrl+Del")));
    Clear1 = MakeAction(QStringLiteral("Clear1"), QStringLiteral("Clear"), &TLibraryFrm::Clear1Click,
                        QStringLiteral("clear"));
    Edit1->insertActions(Selectall1, {Delete2, DeleteFromDisk1, Clear1});
    Edit1->insertSeparator(Selectall1);

    // Row menu, before "Select all". Keys the Edit menu has already are
    // only shown here; two actions on one key would cancel each other.
    MenuItem2 = MakeAction(QStringLiteral("MenuItem2"), QStringLiteral("Delete"), &TLibraryFrm::Delete2Click,
                           QStringLiteral("minus"));
    shownKey(MenuItem2, QKeySequence(Qt::Key_Delete));
    Deletefile1 = MakeAction(QStringLiteral("Deletefile1"), QStringLiteral("Delete from disk"),
                             &TLibraryFrm::DeleteFromDisk1Click, QStringLiteral("trash"));
    gridKey(Deletefile1, QKeySequence(QStringLiteral("Ctrl+Shift+Del")));
    Rename2 = MakeAction(QStringLiteral("Rename2"), QStringLiteral("Rename..."), &TLibraryFrm::Rename2Click,
                         QStringLiteral("edit"));
    CopyFolder1 = MakeAction(QStringLiteral("CopyFolder1"), QStringLiteral("Copy to folder..."),
                             &TLibraryFrm::CopyFolder1Click, QStringLiteral("duplicate"));
    gridKey(CopyFolder1, QKeySequence(QStringLiteral("Ctrl+Shift+C")));
    Movetofolder1 = MakeAction(QStringLiteral("Movetofolder1"), QStringLiteral("Move to folder..."),
                               &TLibraryFrm::Movetofolder1Click, QStringLiteral("movefolder"));
    Openfilelocation1 = MakeAction(QStringLiteral("Openfilelocation1"), QStringLiteral("Open file location"),
                                   &TLibraryFrm::Openfilelocation1Click, QStringLiteral("folder"));
    // A lambda supplies the argument, since one handler serves both tag commands: false adds the
    // picked tags, true removes them.
    Addtags1 = MakeAction(
        QStringLiteral("Addtags1"), QStringLiteral("Add tags..."), [this] { Addtags1Click(false); },
        QStringLiteral("tags"));
    gridKey(Addtags1, QKeySequence(QStringLiteral("Ctrl+Q")));
    Removetags1 =
        MakeAction(QStringLiteral("Removetags1"), QStringLiteral("Remove tags..."), [this] { Addtags1Click(true); });
    gridKey(Removetags1, QKeySequence(QStringLiteral("Ctrl+W")));

    TrackProperties1 = MakeAction(QStringLiteral("TrackProperties1"), QStringLiteral("Track Properties..."),
                                  &TLibraryFrm::TrackProperties1Click, QStringLiteral("edit2"));
    shownKey(TrackProperties1, QKeySequence(QStringLiteral("Ctrl+1")));
    pmList->insertActions(SelectAll2, {TrackProperties1});
    pmList->insertSeparator(SelectAll2);
    pmList->insertActions(SelectAll2, {MenuItem2, Deletefile1});
    pmList->insertSeparator(SelectAll2);
    pmList->insertActions(SelectAll2, {Rename2, CopyFolder1, Movetofolder1});
    pmList->insertMenu(SelectAll2, Movetolibrary1);
    pmList->insertMenu(SelectAll2, Copytolibrary1);
    pmList->insertSeparator(SelectAll2);
    pmList->insertActions(SelectAll2, {Openfilelocation1, Addtags1, Removetags1});
    pmList->insertSeparator(SelectAll2);
    // One connection on the whole submenu serves every library in it: the item's data is its index
    // in FLibraryList, which the handler checks against the list before use.
    connect(Movetolibrary1, &QMenu::triggered, this,
            [this](QAction* a) { MoveToLibraryClick(a->data().toInt()); });
    connect(Copytolibrary1, &QMenu::triggered, this,
            [this](QAction* a) { CopyToLibraryClick(a->data().toInt()); });
    connect(pmList, &QMenu::aboutToShow, this, &TLibraryFrm::pmListPopup);

    connect(FLV, &TLibraryGrid::DeleteRequested, this, &TLibraryFrm::Delete2Click);

    // Library menu: export after the library items, print before "Exit".
    Saveasplaylist1 = MakeAction(QStringLiteral("Saveasplaylist1"), QStringLiteral("Export..."),
                                 &TLibraryFrm::Saveasplaylist1Click, QStringLiteral("Save2"));
    Saveselectedasplaylist1 =
        MakeAction(QStringLiteral("Saveselectedasplaylist1"), QStringLiteral("Export selected..."),
                   &TLibraryFrm::Saveselectedasplaylist1Click);
    Print1 = MakeAction(QStringLiteral("Print1"), QStringLiteral("Print"), &TLibraryFrm::Print1Click,
                        QStringLiteral("print"));
    const QList<QAction*> items = Library1->actions();
    // The list was taken before anything is inserted, so the index stays valid. With Delete1 at
    // index 3 of 8 items, the export goes in front of items[4]. If Delete1 is last, before is null
    // and Qt appends instead; if it is not in the menu, indexOf gives -1 and the export goes to
    // the top.
    const qsizetype afterDelete = items.indexOf(Delete1->menuAction()) + 1;
    QAction* before = afterDelete < items.size() ? items[afterDelete] : nullptr;
    Library1->insertSeparator(before);
    Library1->insertActions(before, {Saveasplaylist1, Saveselectedasplaylist1});
    Library1->insertActions(Exit1, {Print1});
    Library1->insertSeparator(Exit1);
}

// Runs each time the row menu is about to open, because the current library may have changed
// since. It hides that library as a target of a move or copy.
void TLibraryFrm::pmListPopup()
{
    for (QMenu* m : {Movetolibrary1, Copytolibrary1})
        for (QAction* a : m->actions()) {
            const int i = a->data().toInt();
            // An item whose data is no valid index stays visible; the range test also has to come
            // first, so that FLibraryList is not read out of bounds.
            a->setVisible(i < 0 || i >= FLibraryList.size() || FLibraryList[i].Id != FCurLibrary.Id);
        }
}

// Takes the selected rows out of the current library. Unlike DeleteFromDisk1Click it asks nothing
// and does not go through TrashTrack.
void TLibraryFrm::Delete2Click()
{
    const QList<TLibraryTrack> tracks = FLV->SelectedTracks();
    const qint32 library = FCurLibrary.Id;
    if (dmSQLite && !tracks.isEmpty()) {
        const std::optional<bool> deleted = WriteToDatabase([&] {
            // A single track has its own call; several go down as one list in one call, inside the
            // same WriteToDatabase.
            if (tracks.size() == 1)
                return dmSQLite->LibraryDeleteTrack(library, tracks.first().TrackId);
            QList<qint64> ids;
            ids.reserve(tracks.size());
            for (const TLibraryTrack& t : tracks)
                ids.append(t.TrackId);
            return dmSQLite->LibraryDeleteTracks(library, ids);
        });
        // This tests whether the optional holds a value, not the bool inside it. Without a value
        // the grid stays as it is; with true or false the rows are loaded again below.
        if (!deleted)
            return;
    }
    FLV->RefreshLibrary();
}

void TLibraryFrm::DeleteFromDisk1Click()
{
    // The question comes first, and the selection is read after the answer.
    if (MyMessageBox(LangString(31), QStringLiteral("Delete file"), MB_YESNO | MB_ICONQUESTION) != IDYES)
        return;
    QStringList failed;
    const QList<TLibraryTrack> tracks = FLV->SelectedTracks();
    const qint32 library = FCurLibrary.Id;
    // Each file waits for another program's write lock before it goes, so
    // that a Cancel then leaves it and its row as they are.
    TBehindProgress(this, nullptr, Closing()).Run([&](TBehindProgress& run) {
        // A Cancel during the wait ends the loop, so the files not yet reached are neither trashed
        // nor listed as failed. Any result other than Trashed adds a line with its reason, and the
        // loop goes on with the next file.
        for (const TLibraryTrack& t : tracks) {
            if (!run.WaitForDatabase())
                break;
            QString error;
            if (TrashTrack(library, t.TrackId, t.FN, &error) != TTrashResult::Trashed)
                failed << t.FN + QStringLiteral(": ") + error;
        }
    });
    // Needed after a Cancel too, since earlier files may have gone already. It comes before the
    // message so that the grid is up to date while the message is open.
    FLV->RefreshLibrary();
    if (!failed.isEmpty())
        MyMessageBox(QStringLiteral("%1 file(s) could not be moved to the trash and stay in the library:\n\n")
                             .arg(failed.size()) +
                         FileLines(failed),
                     QStringLiteral("Delete file"), MB_ICONERROR);
}

void TLibraryFrm::Clear1Click()
{
    if (!CheckLibraryOpen())
        return;
    if (MyMessageBox(LangString(31), QStringLiteral("Clear library"), MB_YESNO | MB_ICONQUESTION) != IDYES)
        return;
    const qint32 library = FCurLibrary.Id;
    if (dmSQLite && !WriteToDatabase([&] { return dmSQLite->LibraryClear(library); }))
        return;
    FLV->RefreshLibrary();
}

// Works on exactly one selected row; with none or several it does nothing. The file is moved on a
// worker, and the row is changed here afterwards, only if the move succeeded.
void TLibraryFrm::Rename2Click()
{
    const QList<int> rows = FLV->SelectedRows();
    if (rows.size() != 1)
        return;
    const int row = rows.first();
    TLibraryNode* node = FLV->Model()->Node(row);
    const QString oldFN = node->FN;
    // The query starts with the full path. For /music/a.mp3, typing b.mp3 gives /music/b.mp3,
    // while an absolute path is taken as typed and so can also put the file in another folder.
    QString newFN = oldFN;
    if (!FDialogs.InputQuery(QStringLiteral("Rename"), QString(), newFN) || newFN.isEmpty())
        return;
    // A bare name stays in the file's folder.
    if (QFileInfo(newFN).isRelative())
        newFN = QFileInfo(oldFN).dir().filePath(newFN);
    TTrackMove r;
    // Kept apart from r, which holds just its default value when the wait was cancelled and no
    // move was tried; without the flag that would be taken for a move's result.
    bool cancelled = false;
    TBehindProgress(this, nullptr, Closing()).Run([&](TBehindProgress& run) {
        cancelled = !run.WaitForDatabase();
        if (!cancelled)
            r = MoveTrackFile(oldFN, newFN);
    });
    if (cancelled)
        return;
    if (r.Result == TTrackMoveResult::Moved) {
        // The node is looked up again because the rows may have changed during the run. Comparing
        // its path with oldFN makes sure that the row still holds the renamed track before it is
        // written to.
        if ((node = FLV->Model()->Node(row)) && node->FN == oldFN) {
            node->FN = newFN;
            if (node->Entry)
                node->Entry->Filename = newFN;
            FLV->View()->viewport()->update();
        }
        return;
    }
    MyMessageBox(QStringLiteral("Error: file can not be renamed.\n\n") + r.Error, QStringLiteral("Error"),
                 MB_ICONERROR);
}

// Gives the folder a dialog starts in: that of the focused row if it is part of the selection,
// otherwise that of the first selected row. With rows 2, 5 and 7 selected, focus on 5 uses row 5
// and focus on 9 uses the first. Without a selection the result is empty.
QString TLibraryFrm::SelectedTrackFolder() const
{
    const QList<int> rows = FLV->SelectedRows();
    const int row = rows.contains(FLV->FocusedRow()) ? FLV->FocusedRow() : rows.isEmpty() ? -1 : rows.first();
    const TLibraryNode* node = row >= 0 ? FLV->Model()->Node(row) : nullptr;
    return node ? QFileInfo(node->FN).absolutePath() : QString();
}

void TLibraryFrm::Movetofolder1Click()
{
    QString folder = SelectedTrackFolder();
    if (!FDialogs.SelectFolder(this, folder) || folder.isEmpty())
        return;
    // Row numbers and paths are copied here, so the worker needs neither the model nor the
    // selection.
    QList<QPair<int, QString>> files;
    for (int row : FLV->SelectedRows())
        if (const TLibraryNode* node = FLV->Model()->Node(row))
            files.append({row, node->FN});
    TRowProgress progress(this, int(files.size()));
    int errors = 0;
    QStringList details;
    QList<QPair<int, QString>> moved;
    // The moves run on a worker, each once another program's write lock has
    // ended; the rows follow here.
    TBehindProgress(this, &progress, Closing()).Run([&](TBehindProgress& run) {
        int done = 0;
        for (const auto& [row, oldFN] : files) {
            if (!run.WaitForDatabase())
                break;
            // The target path is built the same way again when the rows are updated below; the two
            // must stay alike, or a row would point to a place its file did not go to.
            const TTrackMove r = MoveTrackFile(oldFN, PathInFolder(folder, oldFN));
            if (r.Result == TTrackMoveResult::Moved) {
                moved.append({row, oldFN});
            } else {
                ++errors;
                details << oldFN + QStringLiteral(": ") + r.Error;
            }
            // The progress window is reached through a posted call, not directly from the worker.
            // The capture raises the outer counter and keeps its value at that moment, so the call
            // posted after the third file shows 3 even if the worker is further on by then.
            run.Post([done = ++done, oldFN](TRowProgress& p) { p.ShowProcessed(done, oldFN); });
            // Checked after the file's result is noted, so that a file already moved still gets
            // its row updated when the user stops the run.
            if (run.Stopped())
                break;
        }
    });
    // Only files that did move are handled, and a row that meanwhile holds another path is left
    // alone. Where a node has an Entry, the file name in it must follow the node's.
    for (const auto& [row, oldFN] : moved)
        if (TLibraryNode* node = FLV->Model()->Node(row); node && node->FN == oldFN) {
            node->FN = PathInFolder(folder, oldFN);
            if (node->Entry)
                node->Entry->Filename = node->FN;
        }
    // Read before Finish, so that it tells how the run itself ended. Errors are reported even
    // after a stop; the success message needs both no errors and no stop.
    const bool cancelled = progress.Closed();
    progress.Finish();
    FLV->View()->viewport()->update();
    if (errors > 0)
        MyMessageBox(QStringLiteral("Complete with errors. %1 files were not moved.").arg(errors) +
                         QStringLiteral("\n\n") + FileLines(details),
                     QStringLiteral("Error"), MB_ICONERROR);
    else if (!cancelled)
        MyMessageBox(QStringLiteral("File(s) moved successfully."), QStringLiteral("Complete"), MB_ICONINFORMATION);
}

void TLibraryFrm::CopyFolder1Click()
{
    // The folder of the last accepted copy is offered first; the selected track's folder serves
    // until there is one.
    QString folder = FLastCopyFolder.isEmpty() ? SelectedTrackFolder() : FLastCopyFolder;
    if (!FDialogs.SelectFolder(this, folder) || folder.isEmpty())
        return;
    FLastCopyFolder = folder;
    const QList<TLibraryTrack> tracks = FLV->SelectedTracks();
    const int total = int(tracks.size());
    TRowProgress progress(this, total);
    for (int i = 0; i < total; ++i) {
        // Asked before each copy with a count that starts at 1; false ends the loop with this file
        // not copied. A failed copy, by contrast, shows its message and the loop goes on.
        if (!progress.Processed(i + 1, tracks[i].FN))
            break;
        if (CopyTrackToFolder(tracks[i].FN, folder, BaseIni->OverwriteCopy) != 0)
            MyMessageBox(QStringLiteral("Cannot copy file: ") + tracks[i].FN, QStringLiteral("Copy error"),
                         MB_ICONERROR);
    }
}

void TLibraryFrm::MoveToLibraryClick(int index)
{
    if (index >= 0 && index < FLibraryList.size())
        CopyToLibrary(FLibraryList[index].Id, false);
}

void TLibraryFrm::CopyToLibraryClick(int index)
{
    if (index >= 0 && index < FLibraryList.size())
        CopyToLibrary(FLibraryList[index].Id, true);
}

// Serves both library submenus: a move is a copy that also deletes each track from the current
// library. The source id and the tracks are taken before the batch starts.
void TLibraryFrm::CopyToLibrary(qint32 targetId, bool copy)
{
    if (!dmSQLite)
        return;
    const QList<TLibraryTrack> tracks = FLV->SelectedTracks();
    const qint32 source = FCurLibrary.Id;
    TRowProgress progress(this, int(tracks.size()));
    int errors = 0;
    // One batch: a database that another program is writing to is waited
    // for, with Cancel, instead of failing track by track.
    const TWriteBatchResult r = TBehindProgress(this, &progress, Closing()).RunInWriteBatch([&] {
        for (const TLibraryTrack& t : tracks) {
            // The track is deleted from the source only after it was added to the target, so a
            // failed add leaves it where it was.
            if (!dmSQLite->LibraryAddTrack(targetId, t.TrackId, t.FN))
                ++errors;
            else if (!copy)
                dmSQLite->LibraryDeleteTrack(source, t.TrackId);
        }
    });
    // Without a commit none of the additions count, whatever the calls returned: with 5 tracks and
    // 1 failed add the message reports 5 errors, not 1.
    if (r == TWriteBatchResult::NotCommitted)
        errors = int(tracks.size());
    progress.Finish();
    // A copy leaves the shown library as it was, so just a move loads the rows again.
    if (!copy) {
        FLV->LoadTracks();
        FLV->UpdateStatusBar();
    }
    if (errors > 0)
        MyMessageBox(QStringLiteral("Operation complete with errors (number of errors: %1)").arg(errors),
                     QStringLiteral("Error"), MB_ICONERROR);
}

void TLibraryFrm::Addtags1Click(bool remove)
{
    QString picked;
    if (!FDialogs.PickTags(this, remove ? QStringLiteral("Remove tags") : QStringLiteral("Add tags"), picked))
        return;
    // The dialog returns the tags in one string, separated by tabs. Empty parts are dropped, so
    // "rock", two tabs and "live" give two tags.
    const QStringList chosen = picked.split(QLatin1Char('\t'), Qt::SkipEmptyParts);
    FLV->LoadTagsList(GetTagsListFile());

    QList<QPair<int, QString>> files;
    for (int row : FLV->SelectedRows())
        if (const TLibraryNode* node = FLV->Model()->Node(row))
            files.append({row, node->FN});
    TRowProgress progress(this, int(files.size()));
    QStringList unread, failed;
    QList<int> handled;
    // The store's writes run on a worker, each once another program's write
    // lock has ended.
    TBehindProgress(this, &progress, Closing()).Run([&](TBehindProgress& run) {
        for (const auto& [row, fn] : files) {
            if (!run.WaitForDatabase())
                break;
            // Each file ends in one of three ways, and the last two are reported separately. The
            // failure reason is fetched at once, on the same thread as the update, before the next
            // file's update can follow.
            switch (UpdateTrackTags(fn, chosen, !remove)) {
            case TTagUpdateResult::Written: break;
            case TTagUpdateResult::Unread: unread << fn; break;
            case TTagUpdateResult::NotSaved: failed << FailedFileLine(fn, LastTrackWriteFailure()); break;
            }
            // The row is noted whatever the result, so ClearNodeEntry is called below for files
            // that failed as well. Rows after a Cancel or stop are not in the list.
            handled << row;
            run.Post([done = int(handled.size())](TRowProgress& p) { p.ShowProcessed(done); });
            if (run.Stopped())
                break;
        }
    });
    // Done after the run and on this thread, since the worker must not touch the grid's nodes.
    for (int row : handled)
        FLV->ClearNodeEntry(row);
    progress.Finish();
    // Both kinds of failure share one message, with a blank line between them; if every handled
    // file was written, no message appears.
    QStringList parts;
    if (!unread.isEmpty())
        parts << QStringLiteral("The additional information of %1 file(s) could not be read, so their tags were left "
                                "as they were:\n\n")
                         .arg(unread.size()) +
                     FileLines(unread);
    if (!failed.isEmpty())
        parts << QStringLiteral("The tags of %1 file(s) could not be saved:\n\n").arg(failed.size()) +
                     FileLines(failed);
    if (!parts.isEmpty())
        MyMessageBox(parts.join(QStringLiteral("\n\n")), QStringLiteral("Error"), MB_ICONERROR);
}

void TLibraryFrm::TrackProperties1Click()
{
    if (FLV->SelectedRows().isEmpty())
        return;
    // File types changed in the player since the start are known then.
    LoadProfile(true);
    TTagEditFrm frm(this);
    // Just the background colour is taken from the filter panel's tag list, so both lists look
    // alike; the rest of the form's palette stays.
    if (QWidget* tags = FLV->FilterPanel()->TagsList1) {
        QPalette p = frm.TagsList1->palette();
        p.setColor(QPalette::Base, tags->palette().color(QPalette::Base));
        frm.TagsList1->setPalette(p);
    }
    frm.FLV = FLV;
    frm.Abandon = Closing();
    // The exception is caught here and shown as a message, so that it does not travel on through
    // the form that made the call.
    frm.Prelisten = [this](const QString& fileName) {
        FPrelistenMute = false;
        try {
            ShowPrelisten(fileName, nullptr);
        } catch (const Exception& e) {
            ShowErrorMessage(e.Message());
        }
    };
    frm.exec();
    // Runs after the form has closed, however it was closed: the tag list is read again and the
    // visible rows are redrawn.
    FLV->LoadTagsList(GetTagsListFile());
    FLV->View()->viewport()->update();
}

void TLibraryFrm::Openfilelocation1Click()
{
    // The focused row decides here, not the selection; without a node for it nothing happens.
    if (TLibraryNode* node = FLV->Model()->Node(FLV->FocusedRow()))
        FDialogs.ShowFileLocation(this, node->FN);
}

// ---------------------------------------------------------------------------
// Export and print

void TLibraryFrm::Saveasplaylist1Click()
{
    ExportPlaylist(false);
}

void TLibraryFrm::Saveselectedasplaylist1Click()
{
    ExportPlaylist(true);
}

// An empty name means that no file was chosen. The export then ends in an error message, in a
// warning that names the tracks left out, or silently when everything was written.
void TLibraryFrm::ExportPlaylist(bool selectedOnly)
{
    const QString file = FDialogs.SaveFileName(this, QStringLiteral("M3U Playlist (UTF-8)|*.m3u8|CSV|*.csv"),
                                               QStringLiteral("m3u8"));
    if (file.isEmpty())
        return;
    QString error;
    QStringList leftOut;
    if (!SaveAsPlaylist(FLV, FCurLibrary.Id, file, selectedOnly, error, &leftOut))
        ShowErrorMessage(QStringLiteral("Save operation failed: ") + error);
    else if (!leftOut.isEmpty())
        MyMessageBox(LeftOutOfPlaylistMessage(leftOut), QStringLiteral("Export"), MB_ICONWARNING);
}

void TLibraryFrm::Print1Click()
{
    if (!CheckLibraryOpen())
        return;
    TProgressFrm* progress = TProgressFrm::Start(this);
    // The progress window may be destroyed while events are processed below; the QPointer then
    // turns null, where the plain pointer would dangle.
    QPointer<TProgressFrm> guard(progress);
    progress->SetTitle(QStringLiteral("Please wait..."));
    // Lets the progress window appear before the page is made, which keeps this thread busy.
    QCoreApplication::processEvents();
    QList<qint64> ids;
    // With a filter, the page gets the ids of the rows shown, in grid order. A filter that matches
    // nothing passes an empty list, which differs from the null pointer passed when no filter is
    // set.
    if (FLV->Filtered()) {
        TLibraryModel* model = FLV->Model();
        ids.reserve(model->Count());
        for (int i = 0; i < model->Count(); ++i)
            ids.append(model->Node(i)->TrackId);
    }
    const QString url = MakePrintPage(FCurLibrary.Id, FLV->Filtered() ? &ids : nullptr);
    TProgressFrm::Finish(guard);
    // The print window comes after the progress window, not under it, and
    // on this window (none is active while the progress window goes).
    if (!url.isEmpty())
        ShowPrintForm(url, this);
}
