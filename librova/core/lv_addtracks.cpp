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
#include <utility>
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
        if (FThreads.empty() || ACount == 1) {
            for (int i = 0; i < ACount; ++i)
                AStep(i);
            return;
        }
        Start(ACount, AStep);
        Wait();
    }

    // ForEach in two halves: Start hands the steps to the workers and
    // returns, so that the calling thread does other work meanwhile; Wait
    // joins in with what is left and returns when all are done (raising the
    // first exception of a step). Without workers the steps all run in Wait.
    // AStep must live until Wait has returned; one round at a time.
    void Start(int ACount, const std::function<void(int)>& AStep)
    {
        FRoundStep = &AStep;
        FRoundCount = ACount;
        if (FThreads.empty() || ACount <= 0)
            return;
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
    }

    void Wait()
    {
        const std::function<void(int)>* step = FRoundStep;
        const int count = FRoundCount;
        FRoundStep = nullptr;
        FRoundCount = 0;
        if (!step || count <= 0)
            return;
        if (FThreads.empty()) {
            for (int i = 0; i < count; ++i)
                (*step)(i);
            return;
        }
        RunShare(*step, count);
        std::exception_ptr error;
        {
            std::unique_lock l(FLock);
            FDone.wait(l, [this] { return FActive == 0; });
            FStep = nullptr;
            error = std::exchange(FError, nullptr);
        }
        if (error)
            std::rethrow_exception(error);
    }

    // Wait for a round that is being given up (an exception on the calling
    // thread): its steps end, their errors are dropped.
    void WaitQuietly() noexcept
    {
        try {
            Wait();
        } catch (...) {
        }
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
    // The round Start began (calling thread only).
    const std::function<void(int)>* FRoundStep = nullptr;
    int FRoundCount = 0;
};

// One chunk on its way: the database steps before its file work (ids, what
// the cache holds), the file work on the workers, and the database steps
// after it (what was read, the durations, the library rows).
struct TChunk {
    QList<TChunkItem> Items;
    QList<int> Allowed;
    std::unique_ptr<TTrackInfoBatch> Info;
    std::vector<std::vector<int>> Groups;
    QString Now;
    std::function<void(int)> Step;
    TAddWorkers* Running = nullptr;  // its file work is under way there
    QElapsedTimer Clock;             // since it was made

    TChunk() = default;
    TChunk(const TChunk&) = delete;
    TChunk& operator=(const TChunk&) = delete;
    ~TChunk()
    {
        // Left on an exception: the workers must be done with it first.
        if (Running)
            Running->WaitQuietly();
    }
};

enum class TPrepared { Ready, GaveUp, FilesHeld };

// The steps of a chunk up to its file work: the filters, the wait for
// another program's write lock, the store's locks of its files, then the
// ids and what the cache holds in one batch. While another chunk's file
// work runs (AOtherChunkRuns) the store's locks are taken only when free
// (FilesHeld: nothing taken; call again once that chunk has ended) and the
// files are looked at on the calling thread, the workers being busy.
// GaveUp when the wait for a busy database was given up: then nothing of
// the chunk counts.
TPrepared PrepareChunk(TChunk& AChunk, const TAddTrackTypes& ATypes, TAddWorkers& AWorkers,
                       const TAddBatch::TWhileBusy& AWhileBusy, int AWaitStepMs, bool AOtherChunkRuns)
{
    QList<TChunkItem>& items = AChunk.Items;
    QStringList readable;
    AChunk.Allowed.clear();
    for (int i = 0; i < items.size(); ++i) {
        TChunkItem& it = items[i];
        it.Info = -1;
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
        AChunk.Allowed << i;
        if (StoreReads(it.FN)) {
            it.Info = int(readable.size());
            readable << it.FN;
        }
    }
    if (AChunk.Allowed.isEmpty())
        return TPrepared::Ready;
    if (dmSQLite && dmSQLite->PingResult() && dmSQLite->ReadOnly()) {
        // Nothing to store them in: no file is read or stamped for it.
        for (int i : AChunk.Allowed)
            items[i].Reason = AddReasonDatabaseReadOnly;
        AChunk.Allowed.clear();
        return TPrepared::Ready;
    }
    // A write lock of another program that is there already is waited for
    // before the store's locks of the files are taken.
    if (AWhileBusy && !WaitForDatabaseWrite(AWhileBusy, AWaitStepMs))
        return TPrepared::GaveUp;

    // The store's locks of these files, for the whole chunk.
    if (AOtherChunkRuns) {
        AChunk.Info = std::make_unique<TTrackInfoBatch>(readable, std::try_to_lock);
        if (!AChunk.Info->HoldsFiles()) {
            AChunk.Info.reset();
            return TPrepared::FilesHeld;
        }
    } else {
        AChunk.Info = std::make_unique<TTrackInfoBatch>(readable);
    }
    TTrackInfoBatch& info = *AChunk.Info;
    if (AOtherChunkRuns) {
        for (int k = 0; k < info.Count(); ++k)
            info.Stat(k);
    } else {
        AWorkers.ForEach(info.Count(), [&](int k) { info.Stat(k); });
    }
    {
        TAddBatch batch(AWhileBusy, AWaitStepMs);
        if (batch.GaveUp())
            return TPrepared::GaveUp;
        for (int i : AChunk.Allowed) {
            TChunkItem& it = items[i];
            it.Id = TrackIdFor(it.FN);
            if (it.Id >= 0 && it.Info >= 0)
                info.ReadDatabase(it.Info, it.Id);
        }
        if (!batch.Commit())
            for (int i : AChunk.Allowed)
                items[i].Id = -1;
        const QString reason = DatabaseReason();
        for (int i : AChunk.Allowed)
            if (items[i].Id < 0)
                items[i].Reason = reason;
    }
    // A file named twice in the chunk (a folder dropped twice) is worked on
    // by one thread, its items in list order, as when added one by one: two
    // writes of one file must never run at once.
    QHash<QString, int> groupOf;
    for (int i : AChunk.Allowed) {
        if (items[i].Id < 0)
            continue;
        const QString key = FileNameKey(items[i].FN);
        const auto found = groupOf.constFind(key);
        if (found != groupOf.cend()) {
            AChunk.Groups[size_t(*found)].push_back(i);
        } else {
            groupOf.insert(key, int(AChunk.Groups.size()));
            AChunk.Groups.push_back({i});
        }
    }
    // One time for the chunk, taken here: the local-time conversion is not
    // something to run on every worker for every file.
    AChunk.Now = FormatDateTimeISO(NowDateTime());
    return TPrepared::Ready;
}

// The file work of a prepared chunk, handed to the workers: the reads, the
// stamps written back, the durations measured. No database lock is taken.
void StartFileWork(TChunk& AChunk, TAddWorkers& AWorkers)
{
    if (AChunk.Groups.empty())
        return;
    AChunk.Step = [&AChunk](int g) {
        TTrackInfoBatch& info = *AChunk.Info;
        for (int i : AChunk.Groups[size_t(g)]) {
            TChunkItem& it = AChunk.Items[i];
            TTagEditResult r = 0;
            if (it.Info >= 0) {
                info.ReadFiles(it.Info);
                r = info.ReadResult(it.Info);
                if ((r & trAdd) && StampRecord(info.Entry(it.Info), AChunk.Now))
                    info.WriteFiles(it.Info);
            }
            if (!(r & trLength)) {
                it.Duration = MeasureMediaDuration(it.FN);
                it.LengthTime = GetFileModifiedTime(it.FN);
            }
        }
    };
    AChunk.Running = &AWorkers;
    AWorkers.Start(int(AChunk.Groups.size()), AChunk.Step);
}

void FinishFileWork(TChunk& AChunk)
{
    if (!AChunk.Running)
        return;
    TAddWorkers* workers = AChunk.Running;
    AChunk.Running = nullptr;
    workers->Wait();
}

// The database steps after the file work, in one batch: what was read and
// written, the durations, the library rows. False when the wait for a busy
// database was given up.
bool StoreChunk(qint32 ALibraryId, TChunk& AChunk, const TAddBatch::TWhileBusy& AWhileBusy, int AWaitStepMs)
{
    if (AChunk.Allowed.isEmpty())
        return true;
    QList<TChunkItem>& items = AChunk.Items;
    TAddBatch batch(AWhileBusy, AWaitStepMs);
    if (batch.GaveUp())
        return false;
    for (int i : AChunk.Allowed) {
        TChunkItem& it = items[i];
        if (it.Id < 0)
            continue;
        if (it.Info >= 0)
            AChunk.Info->StoreDatabase(it.Info);
        if (it.Duration != 0 && dmSQLite) {
            TPlaylistEntry T;
            T.Duration = qint32(it.Duration);
            dmSQLite->CacheSet(it.FN, it.Id, T, crLength, it.LengthTime);
        }
        it.Added = dmSQLite && dmSQLite->LibraryAddTrack(ALibraryId, it.Id, it.FN);
    }
    if (!batch.Commit())
        for (int i : AChunk.Allowed)
            items[i].Added = false;
    QString reason;
    for (int i : AChunk.Allowed) {
        TChunkItem& it = items[i];
        if (it.Id >= 0 && !it.Added) {
            if (reason.isEmpty())
                reason = DatabaseReason();
            it.Reason = reason;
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
    // The database steps of one chunk and the file work of the next run at
    // the same time: while the workers read the files of `running`, the
    // calling thread stores `pending` (whose file work is done) and
    // prepares the chunk after `running`.
    std::unique_ptr<TChunk> pending;
    std::unique_ptr<TChunk> running;
    const QList<TChunkItem>* inHand = nullptr;  // for the wait's file name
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
            p.FileName = !inHand || inHand->isEmpty() ? QString() : inHand->constFirst().FN;
            p.WaitingForDatabase = true;
            return AProgress(p);
        };
    // Stores the chunk and counts it in; the chunk size follows the time
    // it held the store's locks. False when the add is to stop: the wait
    // for a busy database given up, or the callback said so while files
    // remain.
    auto store = [&](std::unique_ptr<TChunk>& AChunk) {
        inHand = &AChunk->Items;
        if (!StoreChunk(ALibraryId, *AChunk, whileBusy, ALimits.WaitStepMs))
            return false;
        const qsizetype n = AChunk->Items.size();
        const qint64 ms = std::max<qint64>(1, AChunk->Clock.elapsed());
        chunkSize = int(std::clamp<qint64>(qint64(n) * maxMs / ms, 1, maxFiles));
        for (const TChunkItem& it : AChunk->Items) {
            ++(it.Added ? res.Added : res.Failed);
            if (!it.Added && !it.Reason.isEmpty())
                res.NotAdded.append({it.FN, it.Reason});
        }
        res.Done += int(n);
        TAddTracksProgress p;
        p.Done = res.Done;
        p.Total = int(AFiles.size());
        p.Added = res.Added;
        p.Failed = res.Failed;
        p.FileName = AChunk->Items.constLast().FN;
        AChunk.reset();
        // Stopped with a chunk under way: its files are read to the end
        // and it counts as not handled, as the files not yet begun.
        return !AProgress || AProgress(p) || res.Done >= AFiles.size();
    };
    while (next < AFiles.size() || running || pending) {
        if (pending && !store(pending)) {
            res.Stopped = true;
            break;
        }
        std::unique_ptr<TChunk> cur;
        if (next < AFiles.size()) {
            const qsizetype n = std::min<qsizetype>(chunkSize, AFiles.size() - next);
            cur = std::make_unique<TChunk>();
            cur->Clock.start();
            cur->Items.reserve(n);
            for (qsizetype i = 0; i < n; ++i) {
                TChunkItem it;
                it.FN = AFiles.at(next + i);
                cur->Items.append(std::move(it));
            }
            next += n;
            inHand = &cur->Items;
            TPrepared prepared = PrepareChunk(*cur, ATypes, workers, whileBusy, ALimits.WaitStepMs, bool(running));
            if (prepared == TPrepared::FilesHeld) {
                // A file of the running chunk: that one ends first.
                FinishFileWork(*running);
                if (!store(running)) {
                    res.Stopped = true;
                    break;
                }
                inHand = &cur->Items;
                prepared = PrepareChunk(*cur, ATypes, workers, whileBusy, ALimits.WaitStepMs, false);
            }
            if (prepared == TPrepared::GaveUp) {
                res.Stopped = true;
                break;
            }
        }
        if (running) {
            FinishFileWork(*running);
            pending = std::move(running);
        }
        if (cur) {
            StartFileWork(*cur, workers);
            running = std::move(cur);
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
