#include "librova/core/lv_addtracks.h"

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
#include "librova/core/lv_settings.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QHash>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

const QString AddReasonNameNotUtf8 = QStringLiteral("file name is not valid UTF-8");
const QString AddReasonNameLineBreak =
    QStringLiteral("the file name holds a line break, which playlists cannot carry");
const QString AddReasonDatabaseUnreachable = QStringLiteral("the database is not reachable");
const QString AddReasonDatabaseReadOnly = QStringLiteral("the database can be read but not changed");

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

// Stamps the date added (ANow, as FormatDateTimeISO gives it) and fills the
// BPM from the tag when they are empty. True when the record changed.
bool StampRecord(TPlaylistEntry& T, const QString& ANow)
{
    bool changed = false;
    if (T.DateAdded.trimmed().isEmpty()) {
        T.DateAdded = ANow;
        changed = true;
    }
    if (T.BPM.trimmed().isEmpty() && !T.BPM_Tag.trimmed().isEmpty()) {
        const QString bpm = NormalizeBPMText(T.BPM_Tag);
        if (!bpm.isEmpty()) {
            T.BPM = bpm;
            changed = true;
        }
    }
    return changed;
}

// The one read of the file's tags and additional information; stamps the
// record and writes it back when that changed it. True when the duration
// came from the cache (nothing to measure). Enters the store: never under a
// batch.
bool ReadAndStamp(const QString& FN)
{
    const QString now = FormatDateTimeISO(NowDateTime());
    const TTrackInfoUpdate u = UpdateTrackInfo(FN, toAddInfo, [&now](TPlaylistEntry& T, TTagEditResult r) {
        if ((r & trAdd) && StampRecord(T, now))
            return std::optional<TTagEditOptions>(toAddInfoOnly);
        return std::optional<TTagEditOptions>();
    });
    return (u.Read & trLength) != 0;
}

qint64 TrackIdFor(const QString& FN)
{
    return dmSQLite ? dmSQLite->GetTrackId(FN, true) : -1;
}

// The store's read does nothing for these; they still get an id and a row.
bool StoreReads(const QString& FN)
{
    return !IsSpecialEntry(FN) || IsLineIn(FN);
}

struct TChunkItem {
    QString FN;
    int Info = -1;         // index in the chunk's TTrackInfoBatch; -1: not read
    qint64 Id = -1;
    qint64 Duration = 0;   // measured; 0: nothing to store
    TDateTime LengthTime = 0;
    bool Added = false;
    QString Reason;        // why it was not added, when worth telling
};

// Why the database did not take a file.
QString DatabaseReason()
{
    if (!dmSQLite || !dmSQLite->PingResult() || dmSQLite->ConnectionLost())
        return AddReasonDatabaseUnreachable;
    const QString error = LastDatabaseError();
    return error.isEmpty() ? QStringLiteral("database error") : QStringLiteral("database error: ") + error;
}

// The worker threads of one AddFiles run; the calling thread works with
// them. ForEach hands out the indices one by one, so a slow file holds up
// only its own thread.
class TAddWorkers {
public:
    explicit TAddWorkers(int AThreads)
    {
        for (int i = 1; i < AThreads; ++i)
            FThreads.emplace_back([this] { Loop(); });
    }

    ~TAddWorkers()
    {
        {
            std::lock_guard l(FLock);
            FQuit = true;
        }
        FWork.notify_all();
        for (std::thread& t : FThreads)
            t.join();
    }

    TAddWorkers(const TAddWorkers&) = delete;
    TAddWorkers& operator=(const TAddWorkers&) = delete;

    // AStep(i) for every i below ACount; returns when all are done. The
    // first exception of a step is raised here once the others have ended.
    void ForEach(int ACount, const std::function<void(int)>& AStep)
    {
        if (ACount <= 0)
            return;
        if (FThreads.empty() || ACount == 1) {
            for (int i = 0; i < ACount; ++i)
                AStep(i);
            return;
        }
        {
            std::lock_guard l(FLock);
            FStep = &AStep;
            FCount = ACount;
            FNext = 0;
            FActive = int(FThreads.size());
            FError = nullptr;
            ++FRound;
        }
        FWork.notify_all();
        RunShare(AStep, ACount);
        std::exception_ptr error;
        {
            std::unique_lock l(FLock);
            FDone.wait(l, [this] { return FActive == 0; });
            FStep = nullptr;
            error = FError;
        }
        if (error)
            std::rethrow_exception(error);
    }

private:
    void RunShare(const std::function<void(int)>& AStep, int ACount)
    {
        for (int i = FNext++; i < ACount; i = FNext++) {
            try {
                AStep(i);
            } catch (...) {
                std::lock_guard l(FLock);
                if (!FError)
                    FError = std::current_exception();
            }
        }
    }

    void Loop()
    {
        quint64 seen = 0;
        for (;;) {
            const std::function<void(int)>* step = nullptr;
            int count = 0;
            {
                std::unique_lock l(FLock);
                FWork.wait(l, [&] { return FQuit || FRound != seen; });
                if (FQuit)
                    return;
                seen = FRound;
                step = FStep;
                count = FCount;
            }
            RunShare(*step, count);
            {
                std::lock_guard l(FLock);
                --FActive;
            }
            FDone.notify_all();
        }
    }

    std::mutex FLock;
    std::condition_variable FWork;
    std::condition_variable FDone;
    const std::function<void(int)>* FStep = nullptr;  // under FLock
    int FCount = 0;                                   // under FLock
    std::atomic<int> FNext{0};
    int FActive = 0;  // workers still in the round, under FLock
    quint64 FRound = 0;
    bool FQuit = false;
    std::exception_ptr FError;
    std::vector<std::thread> FThreads;
};

// One chunk: the file work of every file outside the database lock, the
// database work of all of them in two batches. False when the wait for a
// busy database was given up: then nothing of the chunk counts.
bool AddChunk(qint32 ALibraryId, QList<TChunkItem>& AItems, const TAddTrackTypes& ATypes, TAddWorkers& AWorkers,
              const TAddBatch::TWhileBusy& AWhileBusy, int AWaitStepMs)
{
    QStringList readable;
    QList<int> allowed;
    for (int i = 0; i < AItems.size(); ++i) {
        TChunkItem& it = AItems[i];
        if (FileNameLostInDecoding(it.FN)) {
            it.Reason = AddReasonNameNotUtf8;
            continue;
        }
        if (PlaylistCannotCarry(it.FN)) {
            it.Reason = AddReasonNameLineBreak;
            continue;
        }
        if (!AddTrackTypeAllowed(it.FN, ATypes))
            continue;
        allowed << i;
        if (StoreReads(it.FN)) {
            it.Info = int(readable.size());
            readable << it.FN;
        }
    }
    if (allowed.isEmpty())
        return true;
    if (dmSQLite && dmSQLite->PingResult() && dmSQLite->ReadOnly()) {
        // Nothing to store them in: no file is read or stamped for it.
        for (int i : allowed)
            AItems[i].Reason = AddReasonDatabaseReadOnly;
        return true;
    }
    // A write lock of another program that is there already is waited for
    // before the store's locks of the files are taken.
    if (AWhileBusy && !WaitForDatabaseWrite(AWhileBusy, AWaitStepMs))
        return false;

    // The store's locks of these files, for the whole chunk.
    TTrackInfoBatch info(readable);
    AWorkers.ForEach(info.Count(), [&](int k) { info.Stat(k); });
    {
        TAddBatch batch(AWhileBusy, AWaitStepMs);
        if (batch.GaveUp())
            return false;
        for (int i : allowed) {
            TChunkItem& it = AItems[i];
            it.Id = TrackIdFor(it.FN);
            if (it.Id >= 0 && it.Info >= 0)
                info.ReadDatabase(it.Info, it.Id);
        }
        if (!batch.Commit())
            for (int i : allowed)
                AItems[i].Id = -1;
        const QString reason = DatabaseReason();
        for (int i : allowed)
            if (AItems[i].Id < 0)
                AItems[i].Reason = reason;
    }
    // A file named twice in the chunk (a folder dropped twice) is worked on
    // by one thread, its items in list order, as when added one by one: two
    // writes of one file must never run at once.
    std::vector<std::vector<int>> groups;
    {
        QHash<QString, int> groupOf;
        for (int i : allowed) {
            if (AItems[i].Id < 0)
                continue;
            const QString key = FileNameKey(AItems[i].FN);
            const auto found = groupOf.constFind(key);
            if (found != groupOf.cend()) {
                groups[size_t(*found)].push_back(i);
            } else {
                groupOf.insert(key, int(groups.size()));
                groups.push_back({i});
            }
        }
    }
    // One time for the chunk, taken here: the local-time conversion is not
    // something to run on every worker for every file.
    const QString now = FormatDateTimeISO(NowDateTime());
    AWorkers.ForEach(int(groups.size()), [&](int g) {
        for (int i : groups[size_t(g)]) {
            TChunkItem& it = AItems[i];
            TTagEditResult r = 0;
            if (it.Info >= 0) {
                info.ReadFiles(it.Info);
                r = info.ReadResult(it.Info);
                if ((r & trAdd) && StampRecord(info.Entry(it.Info), now))
                    info.WriteFiles(it.Info);
            }
            if (!(r & trLength)) {
                it.Duration = MeasureMediaDuration(it.FN);
                it.LengthTime = GetFileModifiedTime(it.FN);
            }
        }
    });
    {
        TAddBatch batch(AWhileBusy, AWaitStepMs);
        if (batch.GaveUp())
            return false;
        for (int i : allowed) {
            TChunkItem& it = AItems[i];
            if (it.Id < 0)
                continue;
            if (it.Info >= 0)
                info.StoreDatabase(it.Info);
            if (it.Duration != 0 && dmSQLite) {
                TPlaylistEntry T;
                T.Duration = qint32(it.Duration);
                dmSQLite->CacheSet(it.FN, it.Id, T, crLength, it.LengthTime);
            }
            it.Added = dmSQLite && dmSQLite->LibraryAddTrack(ALibraryId, it.Id, it.FN);
        }
        if (!batch.Commit())
            for (int i : allowed)
                AItems[i].Added = false;
        QString reason;
        for (int i : allowed) {
            TChunkItem& it = AItems[i];
            if (it.Id >= 0 && !it.Added) {
                if (reason.isEmpty())
                    reason = DatabaseReason();
                it.Reason = reason;
            }
        }
    }
    return true;
}

} // namespace

bool AddTrack(qint32 ALibraryId, const QString& FN, const TAddTrackTypes& ATypes, qint64 ATrackId)
{
    if (!AddTrackTypeAllowed(FN, ATypes) || PlaylistCannotCarry(FN))
        return false;
    const qint64 id = ATrackId == -1 ? TrackIdFor(FN) : ATrackId;
    if (id < 0)
        return false;
    if (!ReadAndStamp(FN))
        GetMediaDuration(FN, id);
    return dmSQLite && dmSQLite->LibraryAddTrack(ALibraryId, id, FN);
}

TAddTracksResult AddFiles(qint32 ALibraryId, const QStringList& AFiles, const TAddTrackTypes& ATypes,
                          const TAddTracksProgressFunc& AProgress, const TAddBatchLimits& ALimits)
{
    TAddTracksResult res;
    const int maxFiles = std::max(1, ALimits.MaxFiles);
    const int maxMs = std::max(1, ALimits.MaxMs);
    // The chunk size follows the measured time per file, so that a chunk
    // (and the store's locks it holds) stays near MaxMs.
    int chunkSize = std::min(maxFiles, 16);
    const int threads = ALimits.Threads > 0 ? ALimits.Threads : std::max(1, QThread::idealThreadCount());
    const auto pool = std::make_unique<TAddWorkers>(std::min(threads, int(AFiles.size())));
    TAddWorkers& workers = *pool;
    QList<TChunkItem> items;
    qsizetype next = 0;
    // While another program holds the write lock: the callback with the
    // counts so far, for as long as it lets the add wait.
    TAddBatch::TWhileBusy whileBusy;
    if (AProgress)
        whileBusy = [&] {
            TAddTracksProgress p;
            p.Done = res.Done;
            p.Total = int(AFiles.size());
            p.Added = res.Added;
            p.Failed = res.Failed;
            p.FileName = items.isEmpty() ? QString() : items.constFirst().FN;
            p.WaitingForDatabase = true;
            return AProgress(p);
        };
    while (next < AFiles.size()) {
        QElapsedTimer clock;
        clock.start();
        const qsizetype n = std::min<qsizetype>(chunkSize, AFiles.size() - next);
        items.clear();
        items.reserve(n);
        for (qsizetype i = 0; i < n; ++i) {
            TChunkItem it;
            it.FN = AFiles.at(next + i);
            items.append(std::move(it));
        }
        next += n;

        if (!AddChunk(ALibraryId, items, ATypes, workers, whileBusy, ALimits.WaitStepMs)) {
            res.Stopped = true;
            break;
        }

        for (const TChunkItem& it : items) {
            ++(it.Added ? res.Added : res.Failed);
            if (!it.Added && !it.Reason.isEmpty())
                res.NotAdded.append({it.FN, it.Reason});
        }
        res.Done += int(n);

        const qint64 ms = std::max<qint64>(1, clock.elapsed());
        chunkSize = int(std::clamp<qint64>(qint64(n) * maxMs / ms, 1, maxFiles));

        if (AProgress) {
            TAddTracksProgress p;
            p.Done = res.Done;
            p.Total = int(AFiles.size());
            p.Added = res.Added;
            p.Failed = res.Failed;
            p.FileName = items.constLast().FN;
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

void SplitDroppedPaths(const QStringList& ANames, QStringList& AFolders, QStringList& AFiles)
{
    for (const QString& name : ANames) {
        if (!name.isEmpty() && QFileInfo(name).isDir())
            AFolders.append(name);
        else
            AFiles.append(name);
    }
}

QString NotAddedMessage(const QList<TAddTrackFailure>& ANotAdded)
{
    if (ANotAdded.isEmpty())
        return QString();
    constexpr int kShown = 15;
    QString text = (ANotAdded.size() == 1 ? QStringLiteral("1 file was not added:")
                                          : QString::number(ANotAdded.size()) + QStringLiteral(" files were not added:"));
    for (qsizetype i = 0; i < ANotAdded.size() && i < kShown; ++i)
        text += u'\n' + BoundForDisplay(ANotAdded[i].FileName, Qt::ElideMiddle) + QStringLiteral(": ") +
                ANotAdded[i].Reason;
    if (ANotAdded.size() > kShown)
        text += u'\n' + QStringLiteral("... and %1 more").arg(ANotAdded.size() - kShown);
    return text;
}

QString AddFilesProgressTitle(int AAdded, int AFailed)
{
    const QString failed = AFailed > 0 ? QStringLiteral("unable to add: %1").arg(AFailed) : QString();
    return QStringLiteral("Added: %1 %2").arg(AAdded).arg(failed);
}

QString DatabaseBusyProgressTitle()
{
    return QStringLiteral("Waiting for the database: another program is writing to it");
}

QString ImportProgressTitle(int ADone, int ATotal)
{
    return QStringLiteral("Processed: %1 of %2").arg(ADone).arg(ATotal);
}
