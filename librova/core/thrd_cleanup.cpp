/*
 * Runs two cleanups of a library on background threads: one removes tracks through the database's
 * TracksCleanup, the other strips tags that are missing from the tags list. Both check the
 * database first, report through SetProgress, and wait for another program's write lock through
 * WhileBusy, which ends the wait once the thread is told to terminate. The counters and FAnswered
 * hold the outcome.
 */
#include "librova/core/thrd_cleanup.h"

#include "Common/com_settings.h"
#include "Common/database/sv_trackdb.h"
#include "Common/database/sv_trackinfo.h"
#include "librova/core/lv_addtracks.h"

TCleanupThread::TCleanupThread()
    : TNvThread(true)
{
}

TCleanupThread::~TCleanupThread()
{
    Terminate();
    // Terminate comes first so that a wait on a lock gives up, and a thread that never ran is not
    // waited for.
    if (Started() && !Finished())
        WaitFor();
}

bool TCleanupThread::WhileBusy()
{
    // Called while a write lock holds the work up, so this flag records that the thread had to
    // wait.
    FWaiting = true;
    return !Terminated();
}

void TCleanupThread::Execute()
{
    if (!dmSQLite || !dmSQLite->PingResult()) {
        SetProgress(101);
        return;
    }
    // The removal is one transaction: a wait for its start that gives up
    // removes nothing.
    const TWriteLockWait wait([this] { return WhileBusy(); });
    const QString errorBefore = LastDatabaseError();
    const TTracksCleanupResult r =
        dmSQLite->TracksCleanup([this](float APercent) { SetProgress(APercent); }, FLibraryId);
    FRemoved = r.Removed;
    FSpared = r.Spared;
    // The last error may stem from an earlier call, so only a change during the run counts. This
    // tells a cleanup that found nothing to remove from one that failed.
    FAnswered = dmSQLite->PingResult() && LastDatabaseError() == errorBefore;
}

TCleanupTagsThread::TCleanupTagsThread(const QString& ATagsFile)
{
    bool readOk = false;
    const TSVTrackTags tags =
        TSVTags::LoadSVTrackTags(ATagsFile.isEmpty() ? GetTagsListFile() : ATagsFile, &readOk);
    FTagsList = TSVTags::TagColors(tags);
    // With an unreadable or empty list FilterTags would strip every tag from every track, so
    // Execute does no work then.
    FTagsUsable = readOk && !TSVTags::TagNames(tags).isEmpty();
}

bool TCleanupTagsThread::FilterTags(QStringList& Tags) const
{
    QStringList kept;
    for (const QString& t : Tags)
        if (!t.isEmpty() && FTagsList.Contains(t))
            kept << t;
    // With only "Rock" in the list, "Rock" and "Old" become "Rock" and the result is true. Equal
    // sizes mean nothing was dropped, and the track needs no write.
    if (kept.size() < Tags.size()) {
        Tags = kept;
        return true;
    }
    return false;
}

void TCleanupTagsThread::CleanTrackTags(const QString& FN, qint64 TrackId)
{
    // The tags alone change, over the record as it is at the write.
    const TTrackInfoUpdate u = UpdateTrackInfo(
        FN, toAddInfoOnly,
        [this](TPlaylistEntry& T, TTagEditResult read) {
            QStringList tags = SplitTagsString(T.TagsList);
            if (!(read & trAdd) || !FilterTags(tags))
                return std::optional<TTagEditOptions>();
            T.TagsList = JoinTagsString(tags);
            return std::optional<TTagEditOptions>(toAddInfoOnly);
        },
        TrackId);
    // A track that could not be read or had nothing to drop counts neither as written nor as
    // failed.
    if (!u.WriteTried)
        return;
    if (u.Written & trAdd)
        ++FWritten;
    else
        ++FWriteFailed;
}

void TCleanupTagsThread::Execute()
{
    if (!FTagsUsable || !dmSQLite || !dmSQLite->PingResult()) {
        SetProgress(100);
        return;
    }
    const QString errorBefore = LastDatabaseError();
    QList<TLibraryTrack> tracks;
    const bool listed = dmSQLite->LibrarySelect(FLibraryId, tracks);
    // Settled before the loop, so it speaks for the listing alone; failed writes are counted in
    // FWriteFailed.
    FAnswered = listed && LastDatabaseError() == errorBefore;
    const TAddBatch::TWhileBusy whileBusy = [this] { return WhileBusy(); };
    const TWriteLockWait wait(whileBusy);
    const int n = int(tracks.size());
    for (int i = 0; i < n; ++i) {
        // Each track once a write lock of another program has ended, so
        // that a stop while it lasts leaves the track as it is.
        if (Terminated() || !WaitForDatabaseWrite(whileBusy))
            return;
        CleanTrackTags(tracks[i].FN, tracks[i].TrackId);
        // The last of 4 tracks reports 75, and the full 100 follows after the loop.
        SetProgress(float(i) / float(n) * 100.0f);
    }
    SetProgress(100);
}
