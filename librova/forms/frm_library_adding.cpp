// The main window's adding: "Add file...", "Add folder...", "Import...",
// the import from another library and drops of files and folders, each
// behind a progress window over librova/core/lv_addtracks.h.

#include "librova/forms/frm_library.h"

#include "Common/com_baseini.h"
#include "Common/com_settings.h"
#include "Common/forms/frm_progress.h"
#include "Common/sv_entrykinds.h"
#include "Utils/nv_messagebox.h"
#include "librova/core/lv_addtracks.h"
#include "librova/forms/lv_grid.h"
#include "librova/forms/lv_rowprogress.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>

// The shared last step of adding files, folders and imports. AddFiles runs on a worker while this
// call waits and the window handles its events. The grid is reloaded after an exception as well as
// after a normal end; files that were not added are reported last, over the reloaded grid.
void TLibraryFrm::RunAddWithProgress(const QStringList& files, bool importTitles)
{
    TRowProgress progress(this, int(files.size()));
    TBehindProgress run(this, &progress, Closing());
    // Posted updates carry copies of p and importTitles, because the window may draw them after
    // this callback has returned. The return value is the stop signal: false once the run has been
    // stopped.
    auto onProgress = [&run, importTitles](const TAddTracksProgress& p) {
        run.Post([p, importTitles](TRowProgress& w) {
            if (p.WaitingForDatabase)
                w.Update(DatabaseBusyProgressTitle(), p.Done, p.FileName);
            else if (importTitles)
                w.Update(ImportProgressTitle(p.Done, p.Total), p.Done, QString());
            else
                w.Update(AddFilesProgressTitle(p.Added, p.Failed), p.Done, p.FileName);
        });
        return !run.Stopped();
    };
    // The types and the library id are read here, before the worker starts, so the whole run keeps
    // one target even if the window's current library changes meanwhile.
    const TAddTrackTypes types = TAddTrackTypes::FromSettings();
    const qint32 library = FCurLibrary.Id;
    TAddTracksResult res;
    try {
        run.Run([&](TBehindProgress&) { res = AddFiles(library, files, types, onProgress); });
    } catch (...) {
        // The progress ends before the error box opens, so the box does not wait for its answer
        // behind a running progress window.
        progress.Finish();
        ShowCurrentError();
        FLV->RefreshLibrary();
        return;
    }
    progress.Finish();
    FLV->RefreshLibrary();
    if (!res.NotAdded.isEmpty())
        MyMessageBox(NotAddedMessage(res.NotAdded), QStringLiteral("Add tracks"), MB_ICONWARNING);
}

// The returned test reads FCloseDone anew at each call, so it notices a close that happens during
// the work. It holds the window's pointer and must not outlive the window.
std::function<bool()> TLibraryFrm::Closing() const
{
    return [this] { return FCloseDone; };
}

// Three outcomes: work's own answer after a commit, nullopt after giving up, and false when the
// batch was not committed, even if work had set ok to true.
std::optional<bool> TLibraryFrm::WriteToDatabase(const std::function<bool()>& work)
{
    bool ok = false;
    TBehindProgress run(this, nullptr, Closing());
    switch (run.RunInWriteBatch([&] { ok = work(); })) {
    case TWriteBatchResult::Done: return ok;
    case TWriteBatchResult::GaveUp: return std::nullopt;
    case TWriteBatchResult::NotCommitted: break;
    }
    return false;
}

void TLibraryFrm::AddFilesWithProgress(const QStringList& files)
{
    RunAddWithProgress(files, false);
}

void TLibraryFrm::AddFolder(const QString& folderIn)
{
    if (!CheckLibraryOpen() || folderIn.isEmpty())
        return;
    const QString folder = CleanAddFolderPath(folderIn);
    // Stored before the search, so the folder is remembered even if the search fails or is
    // cancelled.
    BaseIni->LastDir = AddFolderLastDir(folderIn);
    QStringList found;
    // Tells a search that delivered its list from one that did not. An empty list that was
    // delivered still goes on to AddFilesWithProgress, which reloads the grid.
    bool ready = false;
    try {
        SearchDirWithProgress(QStringLiteral("Adding tracks..."), folder,
                              [&](const QStringList& list) {
                                  found = list;
                                  ready = true;
                              },
                              this);
    } catch (...) {
        ShowCurrentError();
        return;
    }
    if (ready)
        AddFilesWithProgress(found);
}

void TLibraryFrm::Addfile1Click()
{
    if (!CheckLibraryOpen())
        return;
    const QStringList files = FDialogs.OpenFileNames(this, GetSupportedFilesFilter());
    if (!files.isEmpty())
        AddFilesWithProgress(files);
}

void TLibraryFrm::Addfolder1Click()
{
    if (!CheckLibraryOpen())
        return;
    const QStringList folders = FDialogs.SelectFolders(this, BaseIni->LastDir);
    for (const QString& folder : folders)
        AddFolder(folder);
}

void TLibraryFrm::Importfromplaylist1Click()
{
    if (!CheckLibraryOpen())
        return;
    const QString file = FDialogs.OpenFileName(
        this, QStringLiteral("M3U Playlist|*.m3u;*.m3u8|Legacy XML Database|*.xml"), QStringLiteral("m3u"));
    if (file.isEmpty())
        return;
    RunAddWithProgress(ReadImportList(file), true);
}

void TLibraryFrm::ImportFromLibrary(int index)
{
    if (!CheckLibraryOpen() || index < 0 || index >= FLibraryList.size())
        return;
    // A copy, not a reference: the message box handles events while it is open, and a rebuilt
    // FLibraryList would invalidate a reference.
    const TLibraryListItem source = FLibraryList[index];
    if (MyMessageBox(QStringLiteral("Add tracks from library \"%1\"?").arg(source.Name), QStringLiteral("Import"),
                     MB_YESNO | MB_ICONQUESTION) != IDYES)
        return;
    RunAddWithProgress(LibraryFileNames(source.Id), true);
}

// Two folders and three files dropped together give two AddFolder calls, then one progress run
// over the three files.
void TLibraryFrm::DropFiles(const QStringList& names)
{
    if (names.isEmpty() || !CheckLibraryOpen())
        return;
    QStringList folders, files;
    SplitDroppedPaths(names, folders, files);
    for (const QString& folder : folders)
        AddFolder(folder);
    if (!files.isEmpty())
        AddFilesWithProgress(files);
}

void TLibraryFrm::dragEnterEvent(QDragEnterEvent* event)
{
    // Rows dragged out of our own grid are not added again.
    if (event->mimeData()->hasUrls() && event->source() != FLV->View())
        event->acceptProposedAction();
}

// Repeats the test made on entering, so the answer stays the same while the pointer moves.
void TLibraryFrm::dragMoveEvent(QDragMoveEvent* event)
{
    if (event->mimeData()->hasUrls() && event->source() != FLV->View())
        event->acceptProposedAction();
}

void TLibraryFrm::dropEvent(QDropEvent* event)
{
    // The names are copied out now because the event is gone when the queued call runs. URLs that
    // are not local files are left out; if none remain, DropFiles returns at once.
    QStringList names;
    for (const QUrl& url : event->mimeData()->urls())
        if (url.isLocalFile())
            names << url.toLocalFile();
    event->acceptProposedAction();
    // Work after the drop has finished, so the source is not kept waiting.
    QMetaObject::invokeMethod(this, [this, names] { DropFiles(names); }, Qt::QueuedConnection);
}
