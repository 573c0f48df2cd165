/*
 * Adds media files to a library, singly or in chunks, and turns folders, playlists, other
 * libraries and dropped paths into the file lists for that. AddFiles passes a chunk through three
 * stages: a batch that gets the track ids, the reading of tags with no batch open, and a batch
 * that writes the library rows. A TAddBatch holds the database lock together with one transaction,
 * so slow work has to stay between the batches. AddTrack takes the same steps for one file without
 * a batch.
 */
#include "librova/forms/lv_addtracks.h"

#include "Common/audio/audio_duration.h"
#include "Common/com_baseini.h"
#include "Common/com_foldersearch.h"
#include "Common/database/sv_legacyimport.h"
#include "Common/database/sv_m3u.h"
#include "Common/database/sv_trackdb.h"
#include "Common/database/sv_trackinfo.h"
#include "Common/sv_basetypes.h"
#include "Common/sv_entrykinds.h"
#include "Common/sv_playlistcmd.h"
#include "Utils/nv_types.h"
#include "Utils/nv_utils.h"

#include <QElapsedTimer>
#include <QFileInfo>

#include <algorithm>
#include <memory>
#include <mutex>

// ---- Batch ----

struct TAddBatch::TImpl {
    TdmSQLite* Db = nullptr;
    // Declared before Tx, so the transaction is destroyed first and ends while the lock is still
    // held.
    std::unique_lock<std::recursive_mutex> Lock;
    std::unique_ptr<TDbTransaction> Tx;
};

// Locks the database and opens one transaction for the calls that follow. With no reachable
// database or no open connection the batch stays inactive and holds no lock.
TAddBatch::TAddBatch()
    : F(std::make_unique<TImpl>())
{
    TdmSQLite* db = dmSQLite;
    if (!db || !db->PingResult())
        return;
    F->Db = db;
    F->Lock = std::unique_lock(db->Lock());
    TDbConnection* conn = db->Connection();
    if (!conn || !conn->IsOpen()) {
        F->Lock.unlock();
        return;
    }
    try {
        F->Tx = std::make_unique<TDbTransaction>(*conn);
    } catch (const EDatabaseError&) {
        // The files then run in transactions of their own, which tell their
        // own results: the batch stays inactive and Commit answers true.
        db->ReportDatabaseError(QStringLiteral("AddBatch"));
        F->Lock.unlock();
    }
}

// A batch left without Commit drops its transaction here, before the lock goes, so no other thread
// gets the connection with it still open.
TAddBatch::~TAddBatch()
{
    F->Tx.reset();
    if (F->Lock.owns_lock())
        F->Lock.unlock();
}

bool TAddBatch::Active() const
{
    return F->Tx != nullptr;
}

// False only when a transaction was open and its commit failed; an inactive batch answers true.
// The lock is released either way, so a second call has nothing left to do.
bool TAddBatch::Commit()
{
    bool ok = true;
    if (F->Tx) {
        try {
            F->Tx->Commit();
        } catch (const EDatabaseError&) {
            F->Db->ReportDatabaseError(QStringLiteral("AddBatch"));
            ok = false;
        }
        // Rolls back what a failed commit left open.
        F->Tx.reset();
    }
    if (F->Lock.owns_lock())
        F->Lock.unlock();
    return ok;
}

// ---- One file ----

TAddTrackTypes TAddTrackTypes::FromSettings()
{
    TAddTrackTypes t;
    if (BaseIni) {
        t.IncludeAudio = BaseIni->IncludeAudio;
        t.IncludeVideo = BaseIni->IncludeVideo;
    }
    return t;
}

// Both switches and the extension must agree. "Song.MP3" is looked up as ".mp3", dot included; a
// name without a dot is refused.
bool AddTrackTypeAllowed(const QString& FN, const TAddTrackTypes& ATypes)
{
    const bool video = IsVideoFile(FN);
    if (!ATypes.IncludeAudio && !video)
        return false;
    if (!ATypes.IncludeVideo && video)
        return false;
    const QString name = QFileInfo(FN).fileName();
    const qsizetype dot = name.lastIndexOf(u'.');
    return dot >= 0 && IsSupportedFileExt(name.mid(dot).toLower());
}

namespace {

// The one read of the file's tags and additional information; stamps the
// date added and fills the BPM from the tag when they are empty. True when
// the duration came from the cache (nothing to measure). Enters the store:
// never under a batch.
bool ReadAndStamp(const QString& FN)
{
    TPlaylistEntry T;
    const TTagEditResult r = ReadTrackInfo(FN, T, toAddInfo, nullptr);
    // Without trAdd nothing is stamped or written back.
    if (r & trAdd) {
        bool changed = false;
        if (T.DateAdded.trimmed().isEmpty()) {
            T.DateAdded = FormatDateTimeISO(NowDateTime());
            changed = true;
        }
        if (T.BPM.trimmed().isEmpty() && !T.BPM_Tag.trimmed().isEmpty()) {
            const QString bpm = NormalizeBPMText(T.BPM_Tag);
            // A tag that normalizes to nothing leaves the BPM empty and causes no write.
            if (!bpm.isEmpty()) {
                T.BPM = bpm;
                changed = true;
            }
        }
        if (changed)
            WriteTrackInfo(FN, T, toAddInfoOnly);
    }
    return (r & trLength) != 0;
}

// A negative result means no id; callers then treat the file as failed.
qint64 TrackIdFor(const QString& FN)
{
    return dmSQLite ? dmSQLite->GetTrackId(FN, true) : -1;
}

// Measures into the cache when needed, then the library row. Database only.
bool AddLibraryRow(qint32 ALibraryId, const QString& FN, qint64 AId, bool AMeasure)
{
    if (AMeasure)
        GetMediaDuration(FN, AId);
    // The row is added whatever the measuring gave; only the database call decides the result.
    return dmSQLite && dmSQLite->LibraryAddTrack(ALibraryId, AId, FN);
}

// Local audio files are measured in milliseconds, so inside the batch that
// stores their duration.
bool MeasureInBatch(const QString& FN)
{
    return !IsVideoFile(FN) && !IsURL(FN);
}

// One file's state as it passes through the stages of AddFiles. An Id below 0 takes the file out
// of the later stages, and it is counted as failed.
struct TChunkItem {
    QString FN;
    qint64 Id = -1;
    bool Measure = false;  // in the second batch
    bool Added = false;
};

} // namespace

// An ATrackId of -1 asks for a lookup; any other negative id fails. Must not run inside a batch,
// because ReadAndStamp enters the store.
bool AddTrack(qint32 ALibraryId, const QString& FN, const TAddTrackTypes& ATypes, qint64 ATrackId)
{
    if (!AddTrackTypeAllowed(FN, ATypes))
        return false;
    const qint64 id = ATrackId == -1 ? TrackIdFor(FN) : ATrackId;
    if (id < 0)
        return false;
    const bool cached = ReadAndStamp(FN);
    return AddLibraryRow(ALibraryId, FN, id, !cached);
}

// Each file ends up in either Added or Failed, so Done is always their sum. Limits below 1 are
// raised to 1, so every round takes at least one file.
TAddTracksResult AddFiles(qint32 ALibraryId, const QStringList& AFiles, const TAddTrackTypes& ATypes,
                          const TAddTracksProgressFunc& AProgress, const TAddBatchLimits& ALimits)
{
    TAddTracksResult res;
    const int maxFiles = std::max(1, ALimits.MaxFiles);
    const int maxMs = std::max(1, ALimits.MaxMs);
    // The chunk size follows the measured time per file, so that a chunk
    // (and the lock its batches hold) stays near MaxMs.
    int chunkSize = std::min(maxFiles, 16);
    QList<TChunkItem> items;
    qsizetype next = 0;
    while (next < AFiles.size()) {
        QElapsedTimer clock;
        clock.start();
        const qsizetype n = std::min<qsizetype>(chunkSize, AFiles.size() - next);
        items.clear();
        items.reserve(n);
        for (qsizetype i = 0; i < n; ++i)
            items.append(TChunkItem{AFiles.at(next + i)});
        next += n;

        {
            // First batch: ids only. Its scope ends before the tags are read, so the lock is free
            // by then.
            TAddBatch batch;
            for (TChunkItem& it : items)
                if (AddTrackTypeAllowed(it.FN, ATypes))
                    it.Id = TrackIdFor(it.FN);
            // The ids of a failed commit may not exist in the database, so the whole chunk is
            // given up.
            if (!batch.Commit())
                for (TChunkItem& it : items)
                    it.Id = -1;
        }
        for (TChunkItem& it : items) {
            if (it.Id < 0)
                continue;
            // True means the duration is cached already, so the file needs no measuring.
            if (ReadAndStamp(it.FN))
                continue;
            // A video (libvlc may parse it for seconds) or a stream is
            // measured here, where no batch holds the database.
            if (MeasureInBatch(it.FN))
                it.Measure = true;
            else
                GetMediaDuration(it.FN, it.Id);
        }
        {
            // Second batch: short measurements and the library rows share one transaction.
            TAddBatch batch;
            for (TChunkItem& it : items)
                if (it.Id >= 0)
                    it.Added = AddLibraryRow(ALibraryId, it.FN, it.Id, it.Measure);
            // A failed commit undoes the rows already marked, so none of them may count as added.
            if (!batch.Commit())
                for (TChunkItem& it : items)
                    it.Added = false;
        }

        for (const TChunkItem& it : items)
            ++(it.Added ? res.Added : res.Failed);
        res.Done += int(n);

        // At least 1, so that a chunk done in under a millisecond does not divide by zero.
        const qint64 ms = std::max<qint64>(1, clock.elapsed());
        // With a MaxMs of 200, 16 files that took 400 ms give 16 * 200 / 400 = 8 files for the
        // next chunk. The clamp keeps very slow files going one at a time.
        chunkSize = int(std::clamp<qint64>(qint64(n) * maxMs / ms, 1, maxFiles));

        if (AProgress) {
            TAddTracksProgress p;
            p.Done = res.Done;
            p.Total = int(AFiles.size());
            p.Added = res.Added;
            p.Failed = res.Failed;
            p.FileName = items.constLast().FN;
            // A refusal after the last chunk is not a stop, since no file was left out. Chunks
            // finished before a stop stay committed.
            if (!AProgress(p) && next < AFiles.size()) {
                res.Stopped = true;
                break;
            }
        }
    }
    return res;
}

// ---- The ways in ----

QString CleanAddFolderPath(const QString& AFolder)
{
    QString f = AFolder;
    if (f.endsWith(u'*'))
        f.chop(1);
    while (f.size() > 1 && f.endsWith(u'/'))
        f.chop(1);
    return f;
}

// The parent of the chosen folder with its slash: "/music/rock/" gives "/music/". Empty when the
// path has no slash.
QString AddFolderLastDir(const QString& AFolder)
{
    const QString f = CleanAddFolderPath(AFolder);
    const qsizetype sep = f.lastIndexOf(u'/');
    return sep < 0 ? QString() : f.left(sep + 1);
}

QStringList ListFilesToAdd(const QString& AFolder)
{
    QStringList files;
    SearchSupportedFiles(CleanAddFolderPath(AFolder), files);
    return files;
}

// The extension alone picks the reader: "xml" in any case is the legacy database, anything else is
// read as an M3U playlist.
QStringList ReadImportList(const QString& FN)
{
    TPlaylistEntryArr entries;
    if (QFileInfo(FN).suffix().toLower() == u"xml"_qs)
        LoadLegacyXMLDatabase(FN, entries);
    else
        LoadM3UPlaylist(FN, entries, false);
    QStringList names;
    names.reserve(entries.size());
    for (const TPlaylistEntry& e : entries)
        names.append(e.Filename);
    return names;
}

// Without a database, or when the select fails, the list is empty.
QStringList LibraryFileNames(qint32 ASourceLibraryId)
{
    QStringList names;
    QList<TLibraryTrack> tracks;
    if (!dmSQLite || !dmSQLite->LibrarySelect(ASourceLibraryId, tracks))
        return names;
    names.reserve(tracks.size());
    for (const TLibraryTrack& t : tracks)
        names.append(t.FN);
    return names;
}

// Whatever is not an existing folder goes to AFiles, including empty and missing names; both lists
// are appended to, not cleared.
void SplitDroppedPaths(const QStringList& ANames, QStringList& AFolders, QStringList& AFiles)
{
    for (const QString& name : ANames) {
        if (!name.isEmpty() && QFileInfo(name).isDir())
            AFolders.append(name);
        else
            AFiles.append(name);
    }
}

QString AddFilesProgressTitle(int AAdded, int AFailed)
{
    const QString failed = AFailed > 0 ? QStringLiteral("unable to add: %1").arg(AFailed) : QString();
    return QStringLiteral("Added: %1 %2").arg(AAdded).arg(failed);
}

QString ImportProgressTitle(int ADone, int ATotal)
{
    return QStringLiteral("Processed: %1 of %2").arg(ADone).arg(ATotal);
}
