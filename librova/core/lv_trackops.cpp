/*
 * Carries out file operations on a track and brings the database, the sidecar files and the
 * library row into line afterwards. The file system step comes first in moving and trashing, so a
 * refusal there leaves the records untouched, and a move is undone when the database does not
 * follow. Tag changes take another path: UpdateTrackTags runs MergeTrackTags inside the store's
 * update, on the record just read. Results come back as enums, error codes or texts, and the
 * database is reached through the shared dmSQLite, which may be null.
 */
#include "librova/core/lv_trackops.h"

#include "Common/database/sv_trackdb.h"
#include "Common/database/sv_trackinfo.h"
#include "Utils/nv_utils.h"
#include "platform/fs/sv_filemove.h"
#include "platform/fs/sv_process.h"

#include <QFileInfo>

#include <algorithm>

TTrackMove MoveTrackFile(const QString& FN, const QString& NewFN)
{
    TTrackMove r;
    if (SameFileName(FN, NewFN)) {
        r.Result = TTrackMoveResult::Moved;
        return r;
    }
    // Without the track's row the database could not follow the file.
    const qint64 id = dmSQLite && dmSQLite->PingResult() ? dmSQLite->GetTrackId(FN, false) : -1;
    // Code stays 0 here, which lets the caller tell a missing track from a refusal by the file
    // system.
    if (id == -1) {
        r.Error = QStringLiteral("The track database does not answer for this track");
        return r;
    }
    if (const int err = MoveFileNoReplace(FN, NewFN)) {
        r.Error = FileMoveErrorText(err);
        r.Code = err;
        return r;
    }
    dmSQLite->RenameTrack(FN, NewFN);
    // The rename is judged by looking the track up again: the new name must lead to the same id,
    // since a different row under that name would not be this track.
    if (dmSQLite->GetTrackId(NewFN, false) == id) {
        // The database follows first: it holds the copy of the sidecar's
        // information that the moved file reads while its sidecar is away.
        MoveTrackInfoFiles(FN, NewFN);
        r.Result = TTrackMoveResult::Moved;
        return r;
    }
    // The way back does not replace anything either: if another file has taken the old name
    // meanwhile, it stays and the result is Drifted. The sidecar has not been moved yet, so the
    // track file alone has to return.
    if (const int err = MoveFileNoReplace(NewFN, FN)) {
        r.Result = TTrackMoveResult::Drifted;
        r.Error = QStringLiteral("The track database could not be updated, and the file could not be moved back: ") +
                  FileMoveErrorText(err);
        return r;
    }
    r.Result = TTrackMoveResult::MovedBack;
    r.Error = QStringLiteral("The track database could not be updated, so the file was moved back");
    return r;
}

QString PathInFolder(const QString& folder, const QString& FN)
{
    // "/music" and "/in/a.mp3" give "/music/a.mp3", and a folder that already ends in a slash gets
    // no second one.
    QString path = folder;
    if (!path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    return path + QFileInfo(FN).fileName();
}

int CopyTrackToFolder(const QString& FN, const QString& folder, bool overwrite)
{
    return CopyFileChecked(FN, PathInFolder(folder, FN), overwrite);
}

int TrashTrackFile(const QString& FN)
{
    // A file that could not be trashed keeps its sidecar and its stored information, so both are
    // touched only after this succeeds.
    if (const int err = DeleteFileToRecycleBin(FN))
        return err;
    TrashTrackInfoFiles(FN);
    if (dmSQLite)
        dmSQLite->DelTrackParams(FN);
    return 0;
}

TTrashResult TrashTrack(qint32 ALibraryId, qint64 ATrackId, const QString& FN, QString* error)
{
    if (const int err = TrashTrackFile(FN)) {
        if (error)
            *error = SystemErrorText(err);
        return TTrashResult::NotTrashed;
    }
    // The file is already in the trash at this point and is not brought back, so a missing
    // database also ends as LibraryKept.
    const bool removed = dmSQLite && dmSQLite->LibraryDeleteTrack(ALibraryId, ATrackId);
    if (!removed) {
        if (error)
            *error = QStringLiteral("The track could not be removed from the library");
        return TTrashResult::LibraryKept;
    }
    return TTrashResult::Trashed;
}

QString MergeTrackTags(const QString& current, const QStringList& chosen, bool add)
{
    // A sorted list that ignores case and duplicates: the first spelling in
    // stays.
    QStringList tags;
    auto find = [&tags](const QString& tag) {
        return std::find_if(tags.begin(), tags.end(),
                            [&tag](const QString& t) { return t.compare(tag, Qt::CaseInsensitive) == 0; });
    };
    auto insert = [&](const QString& tag) {
        if (find(tag) != tags.end())
            return;
        // The binary search needs a sorted list under this same comparison, which holds because
        // tags enter only through this lambda.
        const auto at = std::lower_bound(tags.begin(), tags.end(), tag, [](const QString& a, const QString& b) {
            return a.compare(b, Qt::CaseInsensitive) < 0;
        });
        tags.insert(at, tag);
    };
    // "Rock" and "jazz" with "ROCK" and "Blues" added give Blues, jazz, Rock: "ROCK" matches the
    // spelling already there. An empty text splits into one empty entry, which is removed at the
    // end.
    for (const QString& tag : current.split(QLatin1Char('\t')))
        insert(tag);
    if (add) {
        for (const QString& tag : chosen)
            insert(tag);
    } else {
        for (const QString& tag : chosen) {
            // One erase is enough, as the list holds no second tag that differs just in case.
            const auto it = find(tag);
            if (it != tags.end())
                tags.erase(it);
        }
    }
    tags.removeAll(QString());
    return tags.join(QLatin1Char('\t'));
}

QString FailedFileLine(const QString& FN, const QString& reason)
{
    return reason.isEmpty() ? FN : FN + QStringLiteral(": ") + reason;
}

TTagUpdateResult UpdateTrackTags(const QString& FN, const QStringList& chosen, bool add)
{
    try {
        const TTrackInfoUpdate u = UpdateTrackInfo(FN, toAddInfoOnly, [&](TPlaylistEntry& T, TTagEditResult read) {
            // Returning no options keeps the store from writing, so WriteTried stays false and the
            // caller gets Unread.
            if (!(read & trAdd))
                return std::optional<TTagEditOptions>();
            T.TagsList = MergeTrackTags(T.TagsList, chosen, add);
            return std::optional<TTagEditOptions>(toAddInfoOnly);
        });
        if (!u.WriteTried)
            return TTagUpdateResult::Unread;
        // The trAdd flag alone is not success: with trAddNotStored beside it the result is
        // NotSaved.
        return (u.Written & trAdd) && !(u.Written & trAddNotStored) ? TTagUpdateResult::Written
                                                                    : TTagUpdateResult::NotSaved;
    } catch (const Exception&) {
        // The store raises before it reads anything.
        return TTagUpdateResult::Unread;
    }
}
