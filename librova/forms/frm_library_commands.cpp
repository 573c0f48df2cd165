// The main window's commands of the Library and Tools menus: the libraries
// (new, open, rename, delete, refresh), the database tools, the track tools
// over the open library, the option dialogs and help.

#include "librova/forms/frm_library.h"

#include "Common/audio/audio_duration.h"
#include "Common/com_baseini.h"
#include "Common/com_lang.h"
#include "Common/com_settings.h"
#include "Common/database/forms/frm_taglist.h"
#include "Common/database/sv_trackdb.h"
#include "Common/database/sv_trackinfo.h"
#include "Common/forms/com_formstyle.h"
#include "Common/forms/frm_columns.h"
#include "Utils/controls/nv_formutils.h"
#include "Utils/nv_messagebox.h"
#include "librova/core/lv_dbbackup.h"
#include "librova/forms/frm_batch.h"
#include "librova/forms/frm_cleanup.h"
#include "librova/forms/frm_convertaddinfo.h"
#include "librova/forms/frm_customfields.h"
#include "librova/forms/frm_settings.h"
#include "librova/forms/frm_validate.h"
#include "librova/forms/lv_grid.h"
#include "librova/forms/lv_rowprogress.h"

namespace {

// Used by New1Click and Rename1Click alike, when the database call ran but returned false.
const QString kCreateError = QStringLiteral(
    "An error occurred while creating a library. Please ensure that the name is not already in use and database "
    "configuration is correct.");

} // namespace

// ---------------------------------------------------------------------------
// Libraries

bool TLibraryFrm::CheckLibraryOpen()
{
    // An Id of -1 means that no library is open, throughout this class. The track commands call
    // this first and stop on false.
    if (FCurLibrary.Id != -1)
        return true;
    // With FNoCreatePrompt set the caller just gets false, without a question on screen.
    if (FNoCreatePrompt)
        return false;
    if (MyMessageBox(QStringLiteral("No library is open. Please create or open a library using the Library menu. Do "
                                    "you want to create a new library now?"),
                     QStringLiteral("Library"), MB_YESNO | MB_ICONQUESTION) == IDYES)
        New1Click();
    // New1Click returns nothing, and the user may cancel its prompt or the creation may fail, so
    // the answer is taken from the current library again.
    return FCurLibrary.Id != -1;
}

bool TLibraryFrm::CheckSelection()
{
    if (!FLV->SelectedRows().isEmpty())
        return true;
    MyMessageBox(QStringLiteral("No items selected"), QStringLiteral("Error"), MB_ICONWARNING);
    return false;
}

// Looks the id up in FLibraryList, the list BuildLibraryMenus read last, and not in the database.
// An id that is missing there ends like -1: no library is open, and the grid and caption are
// updated to match.
void TLibraryFrm::OpenLibrary(int id)
{
    // Reset before the search, so that an unknown id does not leave the previous library open.
    FCurLibrary = TLibraryListItem{-1, QString()};
    if (id != -1) {
        for (const TLibraryListItem& item : FLibraryList)
            if (item.Id == id) {
                FCurLibrary = item;
                break;
            }
    }
    FLV->SetLibrary(FCurLibrary);
    FLV->RefreshLibrary();
    UpdateCaption();
    // Without a list from the database the id was not looked up: an outage
    // says nothing about whether the library still exists.
    if (FLibraryListRead || FCurLibrary.Id != -1)
        BaseIni->LastBaseId = FCurLibrary.Id;
}

// The index is the list position that BuildLibraryMenus bound to the menu item. The call arrives
// queued, after the list may have been replaced, hence the range check: with two libraries 0 and 1
// are accepted and 2 is ignored.
void TLibraryFrm::OpenLibraryClick(int index)
{
    if (index >= 0 && index < FLibraryList.size())
        OpenLibrary(FLibraryList[index].Id);
}

void TLibraryFrm::New1Click()
{
    QString name;
    if (!FDialogs.InputQuery(QStringLiteral("New library"), QStringLiteral("Name"), name))
        return;
    if (name.isEmpty()) {
        MyMessageBox(QStringLiteral("Please specify library name"), QStringLiteral("New library"),
                     MB_ICONINFORMATION);
        return;
    }
    // Filled by LibraryCreate through the lambda's reference capture, and needed afterwards to
    // open the new library.
    qint32 id = -1;
    // Three outcomes: no value ends the command without a box here, false leads to the error box,
    // true goes on. A null dmSQLite counts as false.
    const std::optional<bool> created =
        WriteToDatabase([&] { return dmSQLite && dmSQLite->LibraryCreate(name, id); });
    if (!created)
        return;
    if (*created) {
        // The menus come first because this also rereads FLibraryList, where OpenLibrary looks up
        // the id. The other way round the new id would not be found and the window would end with
        // no library open.
        BuildLibraryMenus();
        OpenLibrary(id);
    } else {
        MyMessageBox(kCreateError, QStringLiteral("Error"), MB_ICONERROR);
    }
}

void TLibraryFrm::Rename1Click()
{
    if (FCurLibrary.Id == -1)
        return;
    QString name = FCurLibrary.Name;
    // The prompt labels the field, which screen readers need to name it.
    if (!FDialogs.InputQuery(QStringLiteral("Rename library"), QStringLiteral("Name"), name))
        return;
    if (name.isEmpty()) {
        MyMessageBox(QStringLiteral("Library name can not be empty."), QStringLiteral("New library"),
                     MB_ICONINFORMATION);
        return;
    }
    // A local copy ties the write to the library the prompt was shown for.
    const qint32 library = FCurLibrary.Id;
    const std::optional<bool> renamed =
        WriteToDatabase([&] { return dmSQLite && dmSQLite->LibraryRename(library, name); });
    if (!renamed)
        return;
    if (*renamed) {
        // BuildLibraryMenus refreshes FLibraryList but not FCurLibrary, so the new name is set
        // here by hand and passed to the grid and the caption. The tracks are unchanged and need
        // no reload.
        FCurLibrary.Name = name;
        FLV->SetLibrary(FCurLibrary);
        UpdateCaption();
        BuildLibraryMenus();
    } else {
        MyMessageBox(kCreateError, QStringLiteral("Error"), MB_ICONERROR);
    }
}

void TLibraryFrm::DeleteLibrary(int index)
{
    if (index < 0 || index >= FLibraryList.size())
        return;
    // Copied, not referenced: the list can be replaced while the question is on screen, and a
    // reference into it would then dangle.
    const TLibraryListItem item = FLibraryList[index];
    if (MyMessageBox(LangString(31), QStringLiteral("Delete library"), MB_YESNO | MB_ICONQUESTION) != IDYES)
        return;
    const std::optional<bool> deleted = WriteToDatabase([&] { return dmSQLite && dmSQLite->LibraryDelete(item.Id); });
    if (!deleted)
        return;
    if (*deleted) {
        // The open library is closed before the menus are rebuilt, which empties FCurLibrary and
        // the remembered LastBaseId. Deleting another library leaves the open one as it is.
        if (item.Id == FCurLibrary.Id)
            OpenLibrary(-1);
        BuildLibraryMenus();
    } else {
        MyMessageBox(QStringLiteral("An error occurred while deleting a library. Please check database settings"),
                     QStringLiteral("Error"), MB_ICONERROR);
    }
}

// Reopens the current library by its id. The library list itself is not reread, so the lookup uses
// the last one known.
void TLibraryFrm::Refresh()
{
    if (FCurLibrary.Id == -1)
        return;
    OpenLibrary(FCurLibrary.Id);
}

// ---------------------------------------------------------------------------
// Database tools

void TLibraryFrm::Backupdatabase1Click()
{
    const QString target = FDialogs.SaveFileName(this, QStringLiteral("Database Files|*.db"), QStringLiteral("db"));
    if (target.isEmpty())
        return;
    const QString caption = QStringLiteral("Database backup");
    // May stay empty after a failure; the box then shows its first sentence alone.
    QString error;
    if (BackupDatabaseTo(target, FDialogs.DatabaseBackup, &error))
        MyMessageBox(QStringLiteral("Backup created successfully."), caption, MB_ICONINFORMATION);
    else
        MyMessageBox(QStringLiteral("Unable to create backup.") +
                         (error.isEmpty() ? QString() : QStringLiteral("\n\n") + error),
                     caption, MB_ICONERROR);
}

void TLibraryFrm::Checkdatabase1Click()
{
    const QString caption = QStringLiteral("Database Validation");
    MyMessageBox(QStringLiteral("In order to validate database, please close Sonvero and all its modules (Clipvane, "
                                "Listforge etc), then press the \"OK\" button to continue."),
                 caption, MB_ICONINFORMATION | MB_OK);
    // Two flags are needed: checked says that the wait for the database succeeded and the check
    // began, ok holds its result. Without checked, a cancelled wait would look like a damaged
    // database.
    bool checked = false;
    bool ok = false;
    try {
        // The check compacts the file, so it waits for another program's
        // write lock on a worker behind the progress window; Cancel stops
        // that wait. Once it runs it cannot be cut short: the window then
        // says so and offers no Cancel.
        TBehindProgress(this, nullptr, Closing()).Run([&](TBehindProgress& run) {
            if (!dmSQLite || !run.WaitForDatabase())
                return;
            checked = true;
            // This body runs on the worker, so changes to the progress window are posted to it
            // instead of being made directly.
            run.Post([](TRowProgress& p) {
                p.Update(QStringLiteral("Validating database..."), -1, QString());
                p.HideCancelButton();
            });
            ok = dmSQLite->DatabaseCheck();
        });
    } catch (...) {
        // Takes no argument and so has to be called inside the handler, while the exception is
        // still the current one.
        ShowCurrentError();
        return;
    }
    // Nothing is reported once the window has closed or when the wait was cancelled. A null
    // dmSQLite does not return here: ok is still false, so the warning box appears.
    if (FCloseDone || (dmSQLite && !checked))
        return;
    if (ok)
        MyMessageBox(QStringLiteral("Validation completed. Please close and restart Librova."), caption,
                     MB_ICONINFORMATION);
    else
        MyMessageBox(QStringLiteral("Errors or warnings were found in a database."), caption, MB_ICONWARNING);
}

// Empties the tag cache, then reads the information of the tracks again one by one, which fills it
// anew. Stopping midway leaves the remaining tracks unread, as the purge has already run.
void TLibraryFrm::Cleartagcache1Click()
{
    if (MyMessageBox(LangString(31), QStringLiteral("Rebuild cache"), MB_YESNO | MB_ICONWARNING) != IDYES)
        return;
    if (!dmSQLite)
        return;
    // The total is 0 for now, because the tracks are counted only after the purge; SetTotal
    // supplies the number then.
    TRowProgress progress(this, 0);
    try {
        // The purge waits for another program's write lock behind the
        // window; the rebuild's cache writes skip it.
        if (TBehindProgress(this, &progress, Closing()).RunInWriteBatch([] { dmSQLite->CachePurge(); }) ==
            TWriteBatchResult::GaveUp) {
            progress.Finish();
            return;
        }
        // Asked for without a library id, so the rebuild is not limited to the open library.
        const QList<TLibraryTrack> tracks = dmSQLite->LibrarySelectAllTracks();
        progress.SetTotal(int(tracks.size()));
        for (int i = 0; i < tracks.size(); ++i) {
            TPlaylistEntry T;
            T.Reset();
            T.Filename = tracks[i].FN;
            try {
                const TTagEditResult r = ReadTrackInfoById(tracks[i].TrackId, T, toAddInfo, nullptr);
                // The tags gave no length, so it is determined from the media file itself.
                if (!(r & trLength))
                    GetMediaDuration(tracks[i].FN, tracks[i].TrackId);
            } catch (const Exception&) {
                // One unreadable file does not stop the rebuild.
            }
            // i + 1 is the number of tracks done: with 10 tracks the last call reports 10. A false
            // result or a closed window ends the loop.
            if (progress.Closed() || !progress.Processed(i + 1, tracks[i].FN))
                break;
        }
    } catch (...) {
        // Whatever failed, the window is usable again and the user is told.
        progress.Finish();
        ShowCurrentError();
        FLV->View()->viewport()->update();
        return;
    }
    progress.Finish();
    FLV->View()->viewport()->update();
}

void TLibraryFrm::Cleanupmetadatafiles1Click()
{
    const QString caption = QStringLiteral("Cleanup");
    if (MyMessageBox(QStringLiteral("This operation will delete dangling .svdata files (metadata files for which "
                                    "there's no corresponding music file). Click OK to select directory for "
                                    "cleanup."),
                     caption, MB_OKCANCEL | MB_ICONINFORMATION) != IDOK)
        return;
    const QStringList dirs = FDialogs.SelectFolders(this, QString());
    if (dirs.isEmpty())
        return;
    // The dialog returns a list, of which the first folder is cleaned.
    const int removed = CleanupMetadataFiles(dirs.first());
    MyMessageBox(QString::asprintf("Operation completed. %d metadata files deleted.", removed), caption,
                 MB_ICONINFORMATION);
}

// Appends the paths to AList in row order, without clearing it first. Rows that have no node are
// skipped.
void TLibraryFrm::EnumTracks(QStringList& AList, bool ASelectedOnly)
{
    QList<int> rows;
    if (ASelectedOnly) {
        rows = FLV->SelectedRows();
    } else {
        for (int i = 0; i < FLV->Model()->Count(); ++i)
            rows << i;
    }
    for (int row : rows) {
        if (const TLibraryNode* node = FLV->FindNodeByIndex(row)) {
            AList << node->FN;
            // The jobs change the track's information: read it again when shown.
            FLV->ClearNodeEntry(row);
        }
    }
}

void TLibraryFrm::Processmusictracks1Click()
{
    if (!CheckLibraryOpen())
        return;
    // Painting stops because EnumTracks clears row entries, and a repaint would read them again in
    // the middle of the job.
    FLV->View()->setUpdatesEnabled(false);
    // The destructor turns painting back on however the method is left, also by an exception;
    // otherwise the grid would stay frozen.
    struct TUnlock {
        TLibraryGrid* Grid;
        ~TUnlock()
        {
            Grid->View()->setUpdatesEnabled(true);
            Grid->View()->viewport()->update();
        }
    } unlock{FLV};
    // The callback lets the dialog collect the tracks when it needs them, for the selection or for
    // all rows.
    ShowProcessTracks([this](QStringList& AList, bool ASelectedOnly) { EnumTracks(AList, ASelectedOnly); }, this);
}

void TLibraryFrm::Checkmusictracks1Click()
{
    if (!CheckLibraryOpen())
        return;
    // A copy of ids and paths, so the check does not depend on grid nodes that may change while
    // its window is open.
    QList<TLibraryTrack> rows;
    for (int i = 0; i < FLV->Model()->Count(); ++i)
        if (const TLibraryNode* node = FLV->FindNodeByIndex(i))
            rows.append({node->TrackId, node->FN});
    // The editor started from the list belongs to no grid row.
    ShowCheckMusicTracks(rows, FCurLibrary.Id, this, [this](const QString& fn) { StartEditor(fn, 0); },
                         Closing());
    FLV->LoadTracks();
}

void TLibraryFrm::RemoveNonExistClick()
{
    if (!CheckLibraryOpen())
        return;
    // The same cleanup as in Tagscleanup1Click, told apart by the mode. The grid reloads
    // afterwards whatever the outcome, as no result is looked at.
    ShowCleanup(FCurLibrary.Id, ctNonExistent, this);
    FLV->LoadTracks();
}

void TLibraryFrm::Tagscleanup1Click()
{
    if (!CheckLibraryOpen())
        return;
    ShowCleanup(FCurLibrary.Id, ctTags, this);
    FLV->LoadTracks();
}

void TLibraryFrm::Convertadditionalinfo1Click()
{
    if (!CheckLibraryOpen())
        return;
    // Takes the selected rows only; with nothing selected the dialog still opens, with an empty
    // list.
    QStringList files;
    for (int row : FLV->SelectedRows()) {
        if (const TLibraryNode* node = FLV->FindNodeByIndex(row)) {
            files << node->FN;
            FLV->ClearNodeEntry(row);
        }
    }
    // The conversion rebinds the track-information store: the grid reads
    // nothing until it is over.
    FLV->View()->setUpdatesEnabled(false);
    ShowConvertAddInfo(files, this);
    FLV->View()->setUpdatesEnabled(true);
    FLV->View()->viewport()->update();
}

void TLibraryFrm::Tagslist2Click()
{
    TTagListEditFrm frm(this);
    frm.SetCheckboxes(false);
    frm.SetTagsFN(GetTagsListFile());
    frm.exec();
    // Reloaded however the dialog was closed, since its result is not checked.
    FLV->LoadTagsList(GetTagsListFile());
}

// ---------------------------------------------------------------------------
// Options and help

void TLibraryFrm::Customfields1Click()
{
    TCustomFieldsFrm frm(this);
    if (frm.exec() == QDialog::Accepted) {
        LoadCustomFieldCaptions();
        FLV->View()->viewport()->update();
    }
}

void TLibraryFrm::Settings1Click()
{
    TSettingsFrm frm(this);
    if (frm.exec() != QDialog::Accepted)
        return;
    // Reached only after OK; a cancelled dialog leaves the tracks, font and colours alone.
    FLV->LoadTracks();
    FLV->View()->setFont(FontFromSetting(BaseIni->ListViewFont));
    ApplyListColor();
}

void TLibraryFrm::Columns1Click()
{
    TColumnsFrm::ShowForm(FLV->View(), this);
}

void TLibraryFrm::Contents1Click()
{
    // "::/" separates the help file from the page inside it, as HTML Help expects.
    ShowHtmlHelp(GetHelpFileName() + QStringLiteral("::/creating_a_music_library.htm"));
}
