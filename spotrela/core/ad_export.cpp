/*
 * Turns the ads of one settings object into block playlists and an events file, and publishes them
 * together. ExportAds takes the export lock and drives a TExport in a fixed order: load the active
 * ads, create the blocks, spread the ads over them, stage playlists and events, commit. An error
 * on the way abandons the staging. Media files and source folders are read by workers with a time
 * limit, so a share that does not answer cannot hang the run. The active ads, measured lengths and
 * left-behind workers are kept process-wide and outlive each TExport.
 */
#include "spotrela/core/ad_export.h"

#include "Common/audio/audio_duration.h"
#include "Common/com_paths.h"
#include "Common/database/sv_offlinevolumes.h"
#include "Common/sv_entrykinds.h"
#include "Utils/nv_log.h"
#include "Utils/nv_messagebox.h"
#include "Utils/nv_utils.h"
#include "platform/audiolib/sv_audiolib.h"
#include "platform/fs/sv_deadline.h"
#include "spotrela/core/ad_adtrack.h"
#include "spotrela/core/ad_env.h"
#include "spotrela/core/ad_events.h"
#include "spotrela/core/ad_exportfiles.h"
#include "spotrela/core/ad_playlist.h"
#include "spotrela/core/ad_profilerun.h"
#include "spotrela/core/ad_settings.h"
#include "spotrela/core/ad_sweeper.h"
#include "spotrela/core/ad_typeconflict.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <limits>
#include <mutex>

#include <sys/stat.h>

namespace {

// The active ads of one settings object, in list order; references only.
// It holds while the settings' change stamp stays and the export's time
// lies in [ValidFrom, ValidUntil), the span in which no ad starts or ends.
struct TActiveAdsCache {
    const TSpotrelaIni* Owner = nullptr;
    quint64 Stamp = 0;
    bool Built = false;
    TDateTime ValidFrom = -std::numeric_limits<double>::infinity();
    TDateTime ValidUntil = std::numeric_limits<double>::infinity();
    QList<TAdTrackPar*> Ads;
    // The active ads left out, each with why.
    QStringList LeftOut;

    // Must be true before the pointers in Ads are used again. The span is half open: at ValidUntil
    // itself the set is built anew.
    bool HoldsFor(const TSpotrelaIni& ASettings, TDateTime ANow) const
    {
        return Built && Owner == &ASettings && Stamp == ASettings.ChangeStamp() && ValidFrom <= ANow &&
               ANow < ValidUntil;
    }
};

// The first instant of an ad's start hour, and the last second of its end
// hour: an ad with a date window plays from the one through the other.
TDateTime ActiveFrom(const TAdTrackPar& AAd)
{
    // Days plus a fraction of a day: start hour 6 adds 0.25, so the ad begins at 06:00:00.
    return double(AAd.Start) + AAd.StartH / 24.0;
}

TDateTime ActiveThrough(const TAdTrackPar& AAd)
{
    // End hour 18 gives 18:59:59 and 23 gives 23:59:59, so the whole end hour still belongs to the
    // ad.
    return double(AAd.End2) + AAd.EndH / 24.0 + 59.0 / 1440.0 + 59.0 / 86400.0;
}

// Why the ad cannot stand in a playlist: one of its entries holds a control
// character (a playlist is one entry a line). Empty when it can.
QString AdEntriesError(const TAdTrackPar& AAd)
{
    for (const QString& f : AAd.AltTracks) {
        const QString error =
            ExportTextError(f, QStringLiteral("The ad \"%1\" is left out: its file name").arg(AAd.DisplayName));
        if (!error.isEmpty())
            return error;
    }
    return QString();
}
TActiveAdsCache GActiveAds;

// The fresh object has Built false, which makes the next LoadAds walk the ad list again.
void DropActiveAds()
{
    GActiveAds = TActiveAdsCache();
}

// The time slot by which AssignTracks finds blocks. Equality and qHash must cover the same three
// fields, or marks would miss their blocks.
struct TBlockKey {
    int Day, Hour, Minute;
    bool operator==(const TBlockKey&) const = default;
};
size_t qHash(const TBlockKey& k, size_t seed = 0)
{
    return qHashMulti(seed, k.Day, k.Hour, k.Minute);
}

const QString kEventsName = QStringLiteral("Events.sdl");

// Measured durations by path, valid while the file is the same: same size,
// modification and change time (nanoseconds), inode and device. The change
// time moves with every write, whatever the modification time says.
struct TFileStamp {
    // -1 stands for no regular file. Two such stamps are equal, so the memo also serves entries
    // that are no files, until a file appears under that name.
    qint64 Size = -1;
    qint64 MTime = 0;
    qint64 CTime = 0;
    quint64 Inode = 0;
    quint64 Device = 0;
    bool operator==(const TFileStamp&) const = default;
};
struct TDurationMemo {
    TFileStamp Stamp;
    // In milliseconds, as the log line in FillLength prints it.
    qint64 Duration = 0;
};
struct TDurationMemos {
    std::mutex Lock;
    QHash<QString, TDurationMemo> Map; // under Lock
};
// Never destroyed: a file-facts worker left to finish a check on a share
// that does not answer may store its result while the program ends.
TDurationMemos& Durations()
{
    static auto* memos = new TDurationMemos;
    return *memos;
}

// The last length measured of a path, whatever its stamp: what a file on a
// share that does not answer is taken as.
std::optional<qint64> LastMeasuredDuration(const QString& FN)
{
    // Looks only into the memo and never at the file, so it returns even while the share is dead.
    TDurationMemos& memos = Durations();
    std::lock_guard lock(memos.Lock);
    const auto it = memos.Map.constFind(FN);
    if (it == memos.Map.constEnd())
        return std::nullopt;
    return it->Duration;
}

// The mounts where a worker of an export was left behind, each with the
// flag its work sets when it ends. Never destroyed, like the memo.
struct TLeftWorkers {
    std::mutex Lock;
    QHash<QString, std::shared_ptr<std::atomic<bool>>> Ended; // by mount point
};
TLeftWorkers& LeftWorkers()
{
    static auto* left = new TLeftWorkers;
    return *left;
}

std::atomic<int> GOutsideFileWaitMs{kOutsideFileWaitMs};

TFileStamp StampOf(const QString& FN)
{
    TFileStamp t;
    struct stat st {};
    if (::stat(QFile::encodeName(FN).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return t; // no file: the entry's own text decides (pause, URL)
    t.Size = qint64(st.st_size);
    t.MTime = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    t.CTime = qint64(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    t.Inode = quint64(st.st_ino);
    t.Device = quint64(st.st_dev);
    return t;
}

// Owner 0 marks a run without a window, whose errors go to stderr; any other owner gets a message
// box.
void ReportExportError(quintptr owner, const QString& text)
{
    if (owner == 0) {
        // The headless run shows no box: the player started it and nobody
        // would answer one.
        std::fprintf(stderr, "%s\n", text.toUtf8().constData());
        std::fflush(stderr);
    } else {
        MyMessageBox(text, QStringLiteral("Spotrela"), MB_ICONERROR);
    }
}

} // namespace

// The order here is hour, minute, day, while TBlockKey has day first. All are plain ints, so
// swapped arguments compile without complaint.
TBlock::TBlock(int H, int M, int D) : FDay(D), FMinute(M), FHour(H)
{
    FAds.reserve(10);
}

// ---------------------------------------------------------------------------

qint64 MemoisedMediaDuration(const QString& FN)
{
    // The stamp is taken before measuring. If the file changes meanwhile, the stored stamp is
    // already stale and the next call measures again.
    const TFileStamp stamp = StampOf(FN);
    TDurationMemos& memos = Durations();
    {
        std::lock_guard lock(memos.Lock);
        const auto it = memos.Map.constFind(FN);
        if (it != memos.Map.constEnd() && it->Stamp == stamp)
            return it->Duration;
    }
    // Measured without the lock: a worker stuck here on a dead share would otherwise block
    // LastMeasuredDuration and each other user of the memo. Two threads may measure the same file;
    // the later result replaces the earlier.
    const qint64 d = GetMediaDuration(FN, -1);
    std::lock_guard lock(memos.Lock);
    memos.Map.insert(FN, TDurationMemo{stamp, d});
    return d;
}

void SetOutsideFileWaitMs(int AMs)
{
    // Zero or a negative value restores the default wait.
    GOutsideFileWaitMs = AMs > 0 ? AMs : kOutsideFileWaitMs;
}

int OutsideFileWaitMs()
{
    return GOutsideFileWaitMs;
}

void ClearDurationMemo()
{
    // This also drops the lengths that FillLength falls back on, so a file on a dead share is then
    // left out of the sweeper fill.
    TDurationMemos& memos = Durations();
    std::lock_guard lock(memos.Lock);
    memos.Map.clear();
}

QString GetExportLogFileName()
{
    return UsrDir + QStringLiteral("Log/ads_export_log.txt");
}

void WriteExportLogLines(const QStringList& ALines)
{
    // With UsrDir empty the log path would be relative to the current directory, so nothing is
    // written.
    if (UsrDir.isEmpty() || ALines.isEmpty())
        return;
    try {
        TLog log(GetExportLogFileName(), 2);
        for (const QString& line : ALines)
            log.Log(line);
        log.Close();
    } catch (const Exception&) {
        // The log is the last place to report to.
    }
}

// ---------------------------------------------------------------------------

TExport::TExport(TSpotrelaIni& ASettings) : FSettings(ASettings), FRandom(AdRandom()), FNow(AdNow()) {}

TExport::~TExport()
{
    // Dropping what was staged touches the work folder too.
    // A cancelled run does not wait for it: the worker drops it once the
    // folder answers.
    if (FStaging && Cancelled) {
        // The closure takes the staging over, so the member is empty afterwards and is not dropped
        // a second time on this thread. An exception must not leave a destructor, hence the catch.
        try {
            RunUntilStopped([staging = std::move(FStaging)]() mutable { staging.reset(); }, Cancelled);
        } catch (const std::exception&) {
        }
    }
    if (FLog)
        FLog->Close();
}

QString ExportCancelledText()
{
    return QStringLiteral("The export was cancelled. The player keeps the previous playlists and events of the "
                          "profiles not exported.");
}

namespace {
std::function<void()> GWorkFolderHook;
} // namespace

// The hook runs just before the work itself, and only in exports that have a Cancelled callback;
// the direct path in OnWorkFolder skips it. Each step copies the hook when it starts, so a
// replacement affects later steps only.
void SetWorkFolderWorkHook(std::function<void()> AHook)
{
    GWorkFolderHook = std::move(AHook);
}

// Runs one step that touches the work folder. With a Cancelled callback the step may be given up
// while it still runs and may outlive this TExport. AWork must therefore own all it uses, through
// copies or shared pointers, and must not capture this.
void TExport::OnWorkFolder(std::function<void()> AWork)
{
    if (!Cancelled) {
        AWork();
        return;
    }
    // Asked before starting, so that no new step begins once the user has cancelled.
    if (Cancelled())
        throw Exception(ExportCancelledText());
    auto work = [hook = GWorkFolderHook, work = std::move(AWork)] {
        if (hook)
            hook();
        work();
    };
    // A step given up halfway raises the same exception as one never begun, and ExportAds handles
    // both as a failed export.
    if (!RunUntilStopped(std::move(work), Cancelled))
        throw Exception(ExportCancelledText());
}

// The log is opened by the first line. If that fails, the line is dropped, the export goes on, and
// the next line tries again.
void TExport::WriteLog(const QString& S)
{
    if (UsrDir.isEmpty() || !FLogging)
        return;
    if (!FLog) {
        try {
            FLog = std::make_unique<TLog>(GetExportLogFileName(), 2);
        } catch (const Exception&) {
            return;
        }
    }
    FLog->Log(S);
}

// Both ends count as active: an ad plays at exactly ActiveFrom and at exactly ActiveThrough. FNow
// is read once when the TExport is made, so one export judges all ads by the same moment.
bool TExport::IsAdActive(const TAdTrackPar* ad) const
{
    if (!ad->Active)
        return false;
    if (ad->IsStart && FNow < ActiveFrom(*ad))
        return false;
    if (ad->IsEnd && ActiveThrough(*ad) < FNow)
        return false;
    return true;
}

void TExport::LoadAds()
{
    // Previews can reuse the set while it holds; ExportAds drops it beforehand and therefore comes
    // through the full walk.
    if (!GActiveAds.HoldsFor(FSettings, FNow)) {
        DropActiveAds();
        GActiveAds.Owner = &FSettings;
        GActiveAds.Stamp = FSettings.ChangeStamp();
        GActiveAds.Built = true;
        const TAdTracks* tracks = FSettings.GetAdTracks();
        for (int i = 0; i < tracks->Count(); ++i) {
            TAdTrackPar* ad = tracks->GetItem(i)->GetValue();
            // Set before the filters below, so ads that are switched off or have no marks also get
            // their list position.
            ad->ItemIndex = i;
            // Skipped before the span is narrowed: the passing of time cannot bring such an ad
            // into the set.
            if (ad->GetMarks()->Count() == 0 || !ad->Active)
                continue;
            // The ad starts (or ends) at a later time: until then the set
            // holds; one that started (or ended) before holds from then.
            if (ad->IsStart) {
                // The span shrinks to the nearest change on either side. At 10:00, with one ad
                // that began at 06:00 and another beginning at 14:00, the set holds from 06:00
                // until just before 14:00.
                const TDateTime t = ActiveFrom(*ad);
                if (FNow < t)
                    GActiveAds.ValidUntil = std::min(GActiveAds.ValidUntil, t);
                else
                    GActiveAds.ValidFrom = std::max(GActiveAds.ValidFrom, t);
            }
            if (ad->IsEnd) {
                // Active through t itself: the set turns just after it.
                const TDateTime after = std::nextafter(ActiveThrough(*ad), std::numeric_limits<double>::infinity());
                if (FNow < after)
                    GActiveAds.ValidUntil = std::min(GActiveAds.ValidUntil, after);
                else
                    GActiveAds.ValidFrom = std::max(GActiveAds.ValidFrom, after);
            }
            if (!IsAdActive(ad))
                continue;
            // One such ad must not stop the export of all the others.
            const QString error = AdEntriesError(*ad);
            if (error.isEmpty())
                GActiveAds.Ads.append(ad);
            else
                GActiveAds.LeftOut << error;
        }
    }
    AL.append(GActiveAds.Ads);
    if (!FPreview) {
        for (const QString& w : GActiveAds.LeftOut) {
            Warnings << QStringLiteral("Export warning: ") + w;
            WriteLog(Warnings.last());
        }
        WriteLog(QStringLiteral("Loaded %1 ads").arg(AL.size()));
    }
}

void TExport::CreateBlocks()
{
    // Makes one block per hour, minute and weekday: 24 hours with 2 minutes give 24 * 2 * 7 = 336
    // blocks. The position in BL later becomes the number in the event's section name, so this
    // order shows in the events file.
    QList<int> hours, minutes;
    FSettings.GetHoursAndMinutes(hours, minutes);
    BL.reserve(BL.size() + size_t(hours.size() * minutes.size() * 7));
    for (int h : hours) {
        for (int m : minutes) {
            for (int d = 1; d <= 7; ++d)
                BL.push_back(std::make_unique<TBlock>(h, m, d));
        }
    }
    WriteLog(QStringLiteral("Prepared %1 blocks").arg(BL.size()));
}

// Takes ownership of B. The pointer stays usable for the caller while this TExport lives.
void TExport::AddBlock(TBlock* B)
{
    BL.emplace_back(B);
}

void TExport::AssignTracks()
{
    // The blocks of each time, in block-list order: one look-up per mark
    // instead of a walk over every block.
    QHash<TBlockKey, QVector<TBlock*>> index;
    index.reserve(qsizetype(BL.size()));
    for (const auto& b : BL)
        index[TBlockKey{b->Day(), b->Hour(), b->Minute()}].append(b.get());

    for (TAdTrackPar* ad : AL) {
        const TMarks* marks = ad->GetMarks();
        for (int i = 0; i < marks->Count(); ++i) {
            const TMarkItem* m = marks->GetItem(i);
            const auto it = index.constFind(TBlockKey{m->Day, m->Hour, m->Minute});
            // A mark whose time has no block is passed over without a warning, and the ad is not
            // placed for it.
            if (it == index.constEnd())
                continue;
            // A preview only counts and leaves FAds empty, so it draws no random numbers and
            // leaves the ads' Order untouched.
            for (TBlock* b : *it) {
                if (FPreview)
                    ++b->FAdsCount;
                else
                    b->AddTrack(ad);
            }
        }
    }
    if (FPreview)
        return;

    // Order is stored in the ad, and the same ad may stand in several blocks. Each block must
    // therefore draw and sort before the next one draws; drawing for all blocks first would leave
    // only the last numbers. The draws happen with shuffling off too.
    const bool shuffle = FSettings.EvShuffle;
    for (const auto& b : BL) {
        for (TAdTrackPar* ad : b->FAds)
            ad->Order = FRandom.Random(100);
        // A lower Priority number comes first, whatever was drawn: priority 1 with order 80
        // precedes priority 2 with order 5. Within one priority the draw decides if shuffling is
        // on; otherwise, and on equal draws, the stable sort keeps list order.
        std::stable_sort(b->FAds.begin(), b->FAds.end(), [shuffle](const TAdTrackPar* x, const TAdTrackPar* y) {
            if (x->Priority != y->Priority)
                return x->Priority < y->Priority;
            return shuffle && x->Order < y->Order;
        });
    }
    // Done after the sort, which would otherwise undo the arrangement the resolver finds.
    if (FSettings.ResolveTypeConflicts) {
        for (const auto& b : BL)
            ResolveBlockTypeConflicts(b.get());
    }
    WriteLog(QStringLiteral("Blocks initialized"));
}

void TExport::ResolveBlockTypeConflicts(TBlock* B)
{
    // With two ads or fewer, no rearrangement changes which ads are neighbours.
    if (B->FAds.size() <= 2)
        return;
    TResolveTypeConflict resolver(B, FRandom);
    resolver.Resolve(FSettings.ResolveTypeConflictAlgo);
}

// Returns true only when AWork ended within the limit. After false the worker may still be
// running, so AWork must own its data, and the caller must not read its result.
bool TExport::RunOutside(const QString& APath, std::function<void()> AWork)
{
    if (!FMounts)
        FMounts = std::make_unique<TMountTable>(TMountTable::FromSystem());
    const TMountPoint* m = FMounts->MountOf(QDir::cleanPath(APath));
    // Paths for which no mount is found share the empty key, so one worker hanging on such a path
    // holds back the others too.
    const QString mount = m ? m->Path : QString();
    TLeftWorkers& left = LeftWorkers();
    {
        std::lock_guard lock(left.Lock);
        const auto it = left.Ended.constFind(mount);
        if (it != left.Ended.constEnd()) {
            // Returns without waiting, so a dead share costs one wait and not one per file: 200
            // files on it are refused right after the first has timed out.
            if (!it.value()->load())
                return false; // that mount still does not answer
            // The worker left behind has ended, so the mount answers again and gets a new try.
            left.Ended.erase(it);
        }
    }
    auto ended = std::make_shared<std::atomic<bool>>(false);
    const bool inTime = RunWithDeadline(
        [work = std::move(AWork), ended] {
            // The flag is set by a destructor so that it also goes up when the work throws.
            // Otherwise the mount would stay barred until the program ends.
            struct TEnd {
                std::atomic<bool>& Flag;
                ~TEnd() { Flag = true; }
            } end{*ended};
            work();
        },
        OutsideFileWaitMs());
    // The worker may end between the timeout and this insert. Its flag is then already up, and the
    // next call removes the entry.
    if (!inTime) {
        std::lock_guard lock(left.Lock);
        left.Ended.insert(mount, ended);
    }
    return inTime;
}

std::optional<qint64> TExport::FillLength(const QString& FN, const QString& ASubject,
                                          std::function<qint64()> AMeasure)
{
    // Unknown lengths are remembered as well, so within one export a file is neither waited for
    // nor logged twice.
    const auto known = FLengths.constFind(FN);
    if (known != FLengths.constEnd())
        return *known;
    // Noted before AMeasure is filled in. Only plain media lengths are in the memo, so a length
    // that the caller measures in its own way has no last known value to fall back on.
    const bool media = !AMeasure;
    if (media)
        AMeasure = [FN] { return MemoisedMediaDuration(FN); };
    // Shared with the worker: one that finishes late writes here and not into a stack frame that
    // is gone. The value is read only after a finish in time.
    auto result = std::make_shared<qint64>(0);
    std::optional<qint64> length;
    if (RunOutside(FN, [measure = std::move(AMeasure), result] { *result = measure(); })) {
        length = *result;
    } else {
        if (media)
            length = LastMeasuredDuration(FN);
        const QString head = ASubject + QStringLiteral(": the length of ") + FN +
                             QStringLiteral(" is not known in time (its folder does not answer); ");
        WriteLog(length ? head + QStringLiteral("its last measured length, %1 ms, is used").arg(*length)
                        : head + QStringLiteral("it is left out of the sweeper fill"));
    }
    FLengths.insert(FN, length);
    return length;
}

QStringList TExport::ListOutsideFolder(const QString& AFolder, const QString& ASubject)
{
    // A folder that is not set gives no files, without a log line and without starting a worker.
    if (AFolder.trimmed().isEmpty())
        return {};
    auto files = std::make_shared<QStringList>();
    if (RunOutside(AFolder, [AFolder, files] { *files = ListFolderFiles(AFolder, true, SupportedFileFilter); }))
        return *files;
    WriteLog(ASubject + QStringLiteral(" ") + AFolder +
             QStringLiteral(" does not answer in time; the blocks get nothing from it"));
    return {};
}

TSweeperSearch& TExport::SweeperSearch()
{
    // Made on first use and then kept, so the blocks of one export share a single search object
    // and its settings.
    if (!FSweeperSearch)
        FSweeperSearch = std::make_unique<TSweeperSearch>(FSettings.MaxSweepers, FSettings.SweeperMargin, FRandom);
    return *FSweeperSearch;
}

const QStringList& TExport::SeparatorFiles()
{
    if (!FSeparatorsListed) {
        // Set before listing, so a folder that is empty or does not answer is not asked again for
        // each block.
        FSeparatorsListed = true;
        FSeparatorFiles = ListOutsideFolder(FSettings.SeparatorsFolder, QStringLiteral("The separator folder"));
    }
    return FSeparatorFiles;
}

int TExport::CreatePlaylists()
{
    WriteLog(QStringLiteral("Creating playlists and events"));
    // An empty setting would otherwise become "/", the root folder.
    if (FSettings.WorkFolder.trimmed().isEmpty())
        throw Exception(QStringLiteral("No work folder is set."));
    QString stored = FSettings.WorkFolder;
    if (!stored.endsWith(QLatin1Char('/')) && !stored.endsWith(QLatin1Char('\\')))
        stored += QLatin1Char('/');
    // Written back into the settings object, so the caller sees the change as well: "/srv/ads"
    // becomes "/srv/ads/".
    FSettings.WorkFolder = stored;

    FWorkFolder = ResolveWorkFolder(stored);
    // Made on the worker, the staging goes with it when the wait is given up.
    auto made = std::make_shared<std::shared_ptr<TExportStaging>>();
    OnWorkFolder([made, folder = FWorkFolder] {
        if (!QDir().mkpath(folder))
            throw Exception(QStringLiteral("Cannot create the work folder ") + folder);
        *made = std::make_shared<TExportStaging>(folder);
    });
    // Reached only when the worker has finished in time, so nothing else touches the pointer now.
    FStaging = std::move(*made);
    for (const QString& note : FStaging->Notes())
        WriteLog(note);
    FEvents = std::make_unique<TEventsFile>();

    const TPlaylistContext context{
        FSettings,
        FRandom,
        ForceTrackLists,
        FCarry,
        [this](const QString& FN, const QString& ASubject, std::function<qint64()> AMeasure) {
            return FillLength(FN, ASubject, std::move(AMeasure));
        },
        [this](const QString& AFolder, const QString& ASubject) { return ListOutsideFolder(AFolder, ASubject); },
        [this]() -> const QStringList& { return SeparatorFiles(); },
        [this]() -> TSweeperSearch& { return SweeperSearch(); },
        [this](const QString& S) { WriteLog(S); },
    };
    int count = 0;
    // The event number is the block's position, not a running count: if only blocks 0 and 2 give
    // playlists, the sections are "event0" and "event2".
    for (size_t i = 0; i < BL.size(); ++i) {
        TBlock* b = BL[i].get();
        WriteLog(QStringLiteral("Block %1 %2 %3").arg(QString::number(b->Day()), QString::number(b->Hour()), QString::number(b->Minute())));
        if (CreatePlaylistFromBlock(context, b, int(i)))
            ++count;
    }
    // Also runs when no block gave a playlist; the staged events file then holds just the
    // byte-order mark.
    SaveEvents();
    WriteLog(QStringLiteral("Done creating playlists and events"));
    return count;
}

bool TExport::CreatePlaylistFromBlock(const TPlaylistContext& AContext, TBlock* B, int AIndex)
{
    TPlaylistCreator creator(*B, AContext);
    const std::optional<QByteArray> playlist = creator.CreatePlaylist();
    // Staged before the event is written, so a clash of names stops the export before an event
    // points to the wrong playlist.
    if (playlist)
        StagePlaylist(*B, creator.RelativeName(), *playlist);
    WriteLog(QStringLiteral("Done creating playlist"));
    if (!playlist)
        return false;
    // The event names the playlist's place in the work folder, not in the staging, because the
    // player reads it after the commit.
    WriteBlockEvent(*FEvents, *B, AIndex, FWorkFolder + creator.RelativeName(), FSettings);
    WriteLog(QStringLiteral("Scheduled event created"));
    return true;
}

void TExport::SaveEvents()
{
    // Stages the whole text each time. The bytes are made on the calling thread, so a worker left
    // behind never reads FEvents.
    OnWorkFolder([staging = FStaging, name = kEventsName, data = FEvents->ToBytes()] { staging->Write(name, data); });
}

void TExport::WriteUpdateEvent()
{
    // Needs CreatePlaylists first, which makes both objects, and must come before CommitExport so
    // that the published file contains the section.
    if (!FStaging || !FEvents)
        throw Exception(QStringLiteral("The events file is not open."));
    WriteUpdateEventSection(*FEvents, FSettings);
    SaveEvents();
}

void TExport::StagePlaylist(const TBlock& B, const QString& ARelative, const QByteArray& AData)
{
    const auto it = FStagedPlaylists.constFind(ARelative);
    // A template without the weekday gives Monday 10:00 and Tuesday 10:00 the same name. With
    // equal bytes both events share the one file. With different bytes the second would overwrite
    // the first, so the whole export fails instead.
    if (it != FStagedPlaylists.constEnd()) {
        if (it->Data == AData)
            return; // one file for both blocks
        throw Exception(QStringLiteral("The blocks ") + BlockTitle(it->Day, it->Hour, it->Minute) +
                        QStringLiteral(" and ") + BlockTitle(B.Day(), B.Hour(), B.Minute()) +
                        QStringLiteral(" get the same playlist name \"") + ARelative +
                        QStringLiteral("\" but different playlists. Change the file name template so that every "
                                       "block gets its own name, for example with ") +
                        PlaylistNameAdvice(it->Day, it->Hour, it->Minute, B.Day(), B.Hour(), B.Minute()) +
                        QLatin1Char('.'));
    }
    OnWorkFolder([staging = FStaging, ARelative, AData] { staging->Write(ARelative, AData); });
    // Recorded only after the write succeeded. The bytes are kept for comparison with later
    // blocks.
    FStagedPlaylists.insert(ARelative, TStagedPlaylist{B.Day(), B.Hour(), B.Minute(), AData});
}

void TExport::CommitExport(const TPublishNotice& ANotice)
{
    if (!FStaging)
        throw Exception(QStringLiteral("Nothing was exported."));
    // The notice goes along with the commit, so that CompletePendingPublishesAtStart can still
    // tell the player if the publishing is interrupted.
    FStaging->Commit(kEventsName, ANotice);
}

QString BlockTitle(int ADay, int AHour, int AMinute)
{
    // Day 1 is Sunday: day 2, hour 9, minute 5 gives "Monday 09:05". A day outside 1..7 is shown
    // as its number.
    static const char* const kDays[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
    const QString day = ADay >= 1 && ADay <= 7 ? QLatin1String(kDays[ADay - 1]) : QString::number(ADay);
    return day + QLatin1Char(' ') + QString::number(AHour).rightJustified(2, QLatin1Char('0')) + QLatin1Char(':') +
           QString::number(AMinute).rightJustified(2, QLatin1Char('0'));
}

void CompletePendingPublishesAtStart(int ARecordWaitMs)
{
    if (SpotrelaDir.isEmpty() || !QFileInfo(SpotrelaDir + QStringLiteral("Publish")).isDir())
        return;
    QStringList records;
    try {
        // Taken without waiting and held only while the records are listed; it is free again
        // before any record is completed.
        TExportLock lock(0);
        records = PendingPublishRecords();
    } catch (const Exception&) {
        return; // another process exports now and completes its own
    }
    if (records.isEmpty())
        return;
    // Read once on this thread and copied into each worker, because a worker may go on after this
    // function has returned.
    const QStringList folders = DataFolderWorkFolders();
    const HWND player = PlayerWnd;
    for (const QString& record : records) {
        // The limit applies per record, so one dead folder delays the others but does not stop
        // them: three such records take up to three waits.
        const bool inTime = RunWithDeadline(
            [record, folders, player] {
                TPublishRecord r;
                QString error;
                bool done = false;
                try {
                    done = CompletePublishRecord(record, &folders, true, &r, &error);
                } catch (const Exception&) {
                    return; // another process exports now and completes its own
                }
                // An empty error means there was nothing to report, and the record is passed over
                // silently.
                if (!done) {
                    if (!error.isEmpty())
                        WriteExportLogLines({error});
                    return;
                }
                QStringList lines{QStringLiteral("Completed the export into ") + r.WorkFolder +
                                  QStringLiteral(" that was interrupted")};
                // The player still plays the old events: it gets the notice
                // the interrupted export would have sent.
                if (r.Notice.Notify && player != 0) {
                    QString notifyError;
                    if (NotifyPlayer(r.WorkFolder + kEventsName, r.Notice.Clear, &notifyError))
                        lines << QStringLiteral("Notified the player of ") + r.WorkFolder + kEventsName;
                    else
                        lines << QStringLiteral("Player notification error: ") + notifyError;
                }
                WriteExportLogLines(lines);
            },
            ARecordWaitMs);
        if (!inTime)
            WriteExportLogLines({QStringLiteral("The export that was interrupted (") + record +
                                 QStringLiteral(") is not completed yet: its work folder does not answer. It is "
                                                "completed as soon as the folder answers, or at a later start.")});
    }
}

// ---------------------------------------------------------------------------

int ExportAds(TSpotrelaIni& ASettings, quintptr Owner, bool NoUpdateEvent, bool ProcessTrackLists,
              QString* AErrorText, const TPublishNotice& ANotice, QStringList* AWarnings,
              const std::function<bool()>& ACancelled)
{
    // Cleared at once, so text left from an earlier call is not taken for a new error.
    if (AErrorText)
        AErrorText->clear();
    if (AWarnings)
        AWarnings->clear();
    if (Owner == 0) {
        // Durations are measured on the no-sound device (device 0).
        if (!svaudio::SetDevice(0))
            svaudio::Init(0, 44100, 0);
    }
    // Declared outside the try so that the handler can still write to the export's own log.
    std::unique_ptr<TExport> e;
    try {
        TExportLockScope lock;
        // Made after the lock is held, so an export that had to wait judges its ads by the time it
        // really starts.
        e = std::make_unique<TExport>(ASettings);
        e->ForceTrackLists = ProcessTrackLists;
        e->Cancelled = ACancelled;
        e->WriteLog(QStringLiteral("================== Export start =================="));
        // An export takes the ads as they are now, whatever a preview kept.
        DropActiveAds();
        e->LoadAds();
        e->CreateBlocks();
        e->AssignTracks();
        // Copied before the file work, so the caller gets the warnings even if a later step fails.
        if (AWarnings)
            *AWarnings = e->Warnings;
        const int count = e->CreatePlaylists();
        if (ASettings.CreateUpdateEvent && !NoUpdateEvent)
            e->WriteUpdateEvent();
        e->CommitExport(ANotice);
        e->WriteLog(QStringLiteral("Done"));
        return count;
    } catch (const std::exception& ex) {
        const auto* own = dynamic_cast<const Exception*>(&ex);
        const QString text = QStringLiteral("Export error: ") + (own ? own->Message() : QString::fromUtf8(ex.what()));
        // Without a TExport the failure came from the lock or the constructor, and the line goes
        // out through a log opened just for it.
        if (e)
            e->WriteLog(text);
        else
            WriteExportLogLines({text});
        e.reset(); // abandons the staging folder and closes the log
        if (AErrorText)
            *AErrorText = text; // the caller shows it
        else
            ReportExportError(Owner, text);
        // Differs from 0, which is a successful export without playlists.
        return -1;
    }
}

int ExportAds(quintptr Owner, bool NoUpdateEvent, bool ProcessTrackLists)
{
    if (!SpotrelaIni) {
        ReportExportError(Owner, QStringLiteral("Export error: no settings"));
        return -1;
    }
    return ExportAds(*SpotrelaIni, Owner, NoUpdateEvent, ProcessTrackLists);
}

// ---------------------------------------------------------------------------

namespace {

// Answers what one block would hold by running the export's load and assign steps on that block
// alone. It creates no playlists, stages nothing and takes no export lock.
class TBlockTester : public IBlockTester {
public:
    TBlockTester(TSpotrelaIni& S, int AHour, int AMinute, int ADay) : E(S), H(AHour), M(AMinute), D(ADay)
    {
        B = new TBlock(H, M, D);
        E.AddBlock(B);
        E.SetLogging(false);
    }

    int GetTrackCount() override
    {
        // Preview mode stays on afterwards, so listing the ads needs a tester of its own. Marks
        // are counted, so an ad marked twice for this time counts twice.
        E.SetPreview(true);
        E.LoadAds();
        E.AssignTracks();
        return B->AdsCount();
    }

    void GetAds(QList<TAdTrackPar*>& ALst) override
    {
        // Without preview mode the ads are also sorted and their type conflicts resolved, so the
        // list comes in playing order. The pointers refer to the ads of the settings and are valid
        // only as long as those are.
        E.LoadAds();
        E.AssignTracks();
        ALst = B->FAds;
        B->FAds.clear();
    }

private:
    TExport E;
    TBlock* B; // owned by E
    int H, M, D;
};

} // namespace

std::shared_ptr<IBlockTester> CreateBlockTester(TSpotrelaIni& ASettings, int AHour, int AMinute, int ADay)
{
    return std::make_shared<TBlockTester>(ASettings, AHour, AMinute, ADay);
}

std::shared_ptr<IBlockTester> CreateBlockTester(int AHour, int AMinute, int ADay)
{
    // A block cannot be tested without settings, so this throws, where ExportAds reports the same
    // condition and returns -1.
    if (!SpotrelaIni)
        throw Exception(QStringLiteral("No settings"));
    return CreateBlockTester(*SpotrelaIni, AHour, AMinute, ADay);
}
