/*
 * Holds the items of a playlist, edits them, and tells the playback controller and the user
 * interface what changed. An edit stops the background information loader, alters FItems, repairs
 * or drops the cached current index and calls PlaylistChanged, which notifies the listeners,
 * cleans the play queue and restarts the loader through a short timer. Inside BeginUpdate and
 * EndUpdate these notifications are held back until the outermost batch ends. On top of this sit
 * the walk for the next playable item, the removal of played and scheduled items, the hour markers
 * and undo. A process-wide registry lists the living playlists, and a shutdown flag silences them
 * together.
 */
#include "Common/audio/audio_playlist.h"

#include "Common/audio/audio_playbackhost.h"
#include "Common/audio/audio_playbackqueue.h"
#include "Common/audio/thrd_trackinfoload.h"
#include "Common/com_playerini.h"
#include "Common/com_profile.h"
#include "Common/com_settings.h"
#include "Common/com_settingsfile.h"
#include "Common/database/sv_m3u.h"
#include "Common/sv_entrykinds.h"
#include "Common/sv_playliststate.h"
#include "Common/sv_titleformat.h"
#include "Utils/nv_thread.h"
#include "Utils/nv_utils.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLocale>
#include <QRandomGenerator>
#include <QTime>

#include <algorithm>
#include <atomic>
#include <cmath>

namespace {

// Counts across playlists, so a newly built item gets an id that no earlier one drew. The first id
// is 1.
std::atomic<qint32> gItemCounter{0};
int gPlaylistCounter = 0;
std::vector<TPlaylist*> gRegistry;
bool gShutdown = false;
std::function<qint64()> gTickSource;

qint64 Tick()
{
    return gTickSource ? gTickSource() : GetTickCountMS();
}


// Milliseconds into the day of a start time (a fraction of a day, perhaps
// past midnight), rounded so that 11:00 does not read as 10:59:59.999.
qint64 MsOfDay(TDateTime t)
{
    // The remainder drops whole days: 1.25 gives 108000000 ms, less 86400000 is 21600000, which is
    // 06:00. A negative time leaves a negative remainder, so a day is added: -0.25 becomes 18:00.
    const qint64 ms = std::llround(t * double(kMsPerDay)) % kMsPerDay;
    return ms < 0 ? ms + kMsPerDay : ms;
}

int HourOf(TDateTime t)
{
    return int(MsOfDay(t) / 3600000);
}

// The hour moves on: up, or past midnight after 23.
bool HourRises(int AHour, int ALast)
{
    // From 23 to 0 counts as a rise, while 14 to 13 and 22 to 0 do not.
    return AHour > ALast || (ALast == 23 && AHour < 23);
}

// Restores the batch however the body ends.
class TBatchGuard {
public:
    TBatchGuard(TPlaylist& APlaylist, int AChangeId) : FPlaylist(APlaylist), FChangeId(AChangeId)
    {
        FPlaylist.BeginUpdate();
    }
    // Runs on early returns and exceptions too, so FUpdateCount cannot stay raised and mute the
    // playlist. Changed starts as true; a body that may leave the list untouched has to set it
    // itself.
    ~TBatchGuard() { FPlaylist.EndUpdate(FChangeId, Changed); }
    bool Changed = true;

private:
    TPlaylist& FPlaylist;
    int FChangeId;
};

} // namespace

EArgumentOutOfRangeException::EArgumentOutOfRangeException(int AIndex, int ACount)
    : Exception(QStringLiteral("Argument out of range (%1/%2).").arg(AIndex).arg(ACount))
{
}

// ---------------------------------------------------------------------------
// TPlaylistItem

TPlaylistItem::TPlaylistItem() : ItemId(++gItemCounter)
{
    // -1 stands for a length not yet known; 0 would read as a real, empty track.
    T.Duration = -1;
}

TPlaylistItem::TPlaylistItem(const TPlaylistItem& o)
{
    *this = o;
}

// A full copy that also takes the source's ItemId, so both items answer to the same id. Clone is
// the one to use when the copy needs its own identity.
TPlaylistItem& TPlaylistItem::operator=(const TPlaylistItem& o)
{
    if (this == &o)
        return *this;
    T = o.T;
    // The nested entry is owned, hence the deep copy; nullptr in the source also clears an older
    // one here.
    NextTrackT = o.NextTrackT ? std::make_unique<TPlaylistEntry>(*o.NextTrackT) : nullptr;
    FN = o.FN;
    ItemId = o.ItemId;
    InfoLoaded = o.InfoLoaded;
    TrackTitle = o.TrackTitle;
    StartTime = o.StartTime;
    KeepStartTime = o.KeepStartTime;
    TempStartTime = o.TempStartTime;
    LastPlayed = o.LastPlayed;
    Listeners = o.Listeners;
    Played = o.Played;
    Scheduled = o.Scheduled;
    EventId = o.EventId;
    EventName = o.EventName;
    EventArtworkOverride = o.EventArtworkOverride;
    EventArtworkOverrideFN = o.EventArtworkOverrideFN;
    DurationLimit = o.DurationLimit;
    DTMFExit = o.DTMFExit;
    BroadcastTitle = o.BroadcastTitle;
    Expires = o.Expires;
    ExpireAction = o.ExpireAction;
    CueIn = o.CueIn;
    FadeIn = o.FadeIn;
    FadeOut = o.FadeOut;
    CueOut = o.CueOut;
    Mix = o.Mix;
    FadeInFixed = o.FadeInFixed;
    FadeOutFixed = o.FadeOutFixed;
    Level = o.Level;
    ItemFlags = o.ItemFlags;
    Kind = o.Kind;
    User = o.User;
    TimeStretchPercent = o.TimeStretchPercent;
    return *this;
}

TPlaylistItem::~TPlaylistItem() = default;

// Starts from a new item and so draws a new ItemId. Only the fields set below carry over; the
// others, such as Played, EventId, Expires and StartTime, keep the defaults of a new item.
std::unique_ptr<TPlaylistItem> TPlaylistItem::Clone() const
{
    auto c = std::make_unique<TPlaylistItem>();
    c->T = T;
    c->FN = FN;
    c->InfoLoaded = InfoLoaded;
    c->TrackTitle = TrackTitle;
    c->LastPlayed = LastPlayed;
    c->Scheduled = Scheduled;
    c->BroadcastTitle = BroadcastTitle;
    c->CueIn = CueIn;
    c->CueOut = CueOut;
    c->FadeIn = FadeIn;
    c->FadeOut = FadeOut;
    c->Mix = Mix;
    c->Level = Level;
    c->Kind = Kind;
    c->DurationLimit = DurationLimit;
    return c;
}

QString TPlaylistItem::GetFilename() const
{
    return NextTrackT ? NextTrackT->Filename : FN;
}

// The item's own cue beats the one in its entry, and a negative value means not set. CueIn -1 with
// T.CueIn 500 gives 500, whereas CueIn 0 gives 0 and so overrides the entry.
qint32 TPlaylistItem::GetTrackStartPos() const
{
    if (CueIn >= 0)
        return CueIn;
    if (T.CueIn >= 0)
        return T.CueIn;
    return 0;
}

qint32 TPlaylistItem::GetTrackEndPos() const
{
    if (CueOut >= 0)
        return CueOut;
    if (T.CueOut >= 0)
        return T.CueOut;
    return T.Duration;
}

qint32 TPlaylistItem::GetDuration() const
{
    // Streams and pauses have no file length; their time comes from the entry text and is clamped,
    // so that a huge parameter cannot overflow the 32-bit result.
    if (IsURL(FN) || IsPauseEntry(FN))
        return qint32(std::clamp<qint64>(GetEntryTimeParam(FN), 0, INT32_MAX));
    // A cue-in of 2000 and a cue-out of 180000 give 178000 ms. While the length is unknown and no
    // cue-out is set the result is negative, so TimingDurationSec takes a file's duration only
    // once InfoLoaded is set.
    return GetTrackEndPos() - GetTrackStartPos();
}

bool TPlaylistItem::HasCustomCrossfade() const
{
    // Cues, fades and mix are unset below 0, but the neutral value of Level is 0, hence the
    // different test.
    return FadeIn >= 0 || FadeOut >= 0 || CueIn >= 0 || CueOut >= 0 || Mix >= 0 || Level != 0;
}

int TPlaylistItem::FileTypeIndex() const
{
    if (IsContainerEntry(FN))
        return GetFileTypeIndex(FN, QString(), QString(), 1);
    return GetFileTypeIndex(T.Filename, TrackTitle, T.Identifier, 1);
}

double TPlaylistItem::TimingDurationSec() const
{
    // Items that cannot be played or are not loaded yet count as 0 seconds and so do not shift
    // time sums.
    if (Playable() && (InfoLoaded || IsURL(FN) || IsPauseEntry(FN)))
        return GetDuration() / 1000.0;
    return 0;
}

// ---------------------------------------------------------------------------
// TPlaylist: life cycle and properties

TPlaylist::TPlaylist(QObject* parent) : QObject(parent), FPlaylistId(++gPlaylistCounter)
{
    FInfoLoadTimer.setInterval(100);
    // Single shot at 100 ms: each LoadTrackInfo starts the wait anew, so a burst of edits leads to
    // one load after the last of them.
    FInfoLoadTimer.setSingleShot(true);
    connect(&FInfoLoadTimer, &QTimer::timeout, this, &TPlaylist::OnInfoLoadTimer);
    gRegistry.push_back(this);
}

TPlaylist::~TPlaylist()
{
    FInfoLoadTimer.stop();
    // Set before the loader is stopped, because it mutes DebugLog and makes InfoLoadTrackUpdated
    // return at once. The items are freed only after that.
    FDestroying = true;
    StopInfoLoad();
    FCurrentTrack = nullptr;
    FItems.clear();
    FUndoList.clear();
    gRegistry.erase(std::remove(gRegistry.begin(), gRegistry.end(), this), gRegistry.end());
}

void TPlaylist::SetTickSource(std::function<qint64()> ASource)
{
    gTickSource = std::move(ASource);
}

void TPlaylist::DebugLog(const QString& S)
{
    if (FPlayback && !FDestroying)
        FPlayback->DebugLog(S);
}

bool TPlaylist::IsHostCurrentPlaylist()
{
    return FPlayback && FPlayback->CurrentPlaylist() == this;
}

void TPlaylist::SetCurrentTrack(TPlaylistItem* AItem)
{
    // The cache is dropped before the handler runs, so a CurrentTrackIndex call from within it
    // searches for the new item and does not use the old position.
    FCurrentTrackIdx = -1;
    FCurrentTrack = AItem;
    if (OnCurrentTrackChanged)
        OnCurrentTrackChanged(this);
}

int TPlaylist::CurrentTrackIndex()
{
    if (!FCurrentTrack)
        return -1;
    // The cached position is trusted only if the current item still sits there; otherwise the list
    // is searched. The search gives -1 for a current track that is no longer in the list.
    if (FCurrentTrackIdx >= 0 && FCurrentTrackIdx < Count() && FItems[size_t(FCurrentTrackIdx)].get() == FCurrentTrack)
        return FCurrentTrackIdx;
    FCurrentTrackIdx = IndexOf(FCurrentTrack);
    return FCurrentTrackIdx;
}

void TPlaylist::SetHourMarkers(bool AValue)
{
    FHourMarkers = AValue;
    UpdateHourMarkers();
}

void TPlaylist::SetSkipUpdateHourMarkers(bool AValue)
{
    FSkipUpdateHourMarkers = AValue;
    // Switching the skip off catches up on the updates that were left out meanwhile.
    if (!AValue)
        UpdateHourMarkers();
}

// Compares addresses and never reads through AItem, so callers may ask about an item that has
// already been deleted. TPlaybackQueue::Cleanup depends on this.
int TPlaylist::IndexOf(const TPlaylistItem* AItem) const
{
    if (!AItem)
        return -1;
    for (size_t i = 0; i < FItems.size(); ++i)
        if (FItems[i].get() == AItem)
            return int(i);
    return -1;
}

void TPlaylist::CheckIndex(int AIndex) const
{
    if (AIndex < 0 || AIndex >= Count())
        throw EArgumentOutOfRangeException(AIndex, Count());
}

TPlaylistItem* TPlaylist::GetPlaylistItem(int AIndex) const
{
    CheckIndex(AIndex);
    return FItems[size_t(AIndex)].get();
}

TPlaylistItem* TPlaylist::GetItemById(qint32 AId) const
{
    for (const auto& item : FItems)
        if (item->ItemId == AId)
            return item.get();
    return nullptr;
}

// The cached current index follows inserts and removals, so a change
// notification can refresh the controller's index without a search.
void TPlaylist::RemoveAt(int AIndex)
{
    // AIndex is not checked here; the callers do that. With the cache at 5, removing index 2 moves
    // it to 4, and removing index 5 itself makes it unknown.
    FItems.erase(FItems.begin() + AIndex);
    if (FCurrentTrackIdx > AIndex)
        --FCurrentTrackIdx;
    else if (FCurrentTrackIdx == AIndex)
        FCurrentTrackIdx = -1;
}

void TPlaylist::InsertAt(std::unique_ptr<TPlaylistItem> AItem, int APos)
{
    FItems.insert(FItems.begin() + APos, std::move(AItem));
    // An insert at the current position pushes the current item down as well, hence >=: cached 3
    // and APos 3 give 4. An unknown index, -1, stays unknown because APos is not negative.
    if (FCurrentTrackIdx >= APos)
        ++FCurrentTrackIdx;
}

// ---------------------------------------------------------------------------
// Notifications and batches

void TPlaylist::PlaylistChanged(int AChangeId)
{
    // Strictly rising, so that a change within the same millisecond still
    // invalidates what was computed for the previous one.
    FLastChanged = std::max(Tick(), FLastChanged + 1);
    // Done even inside a batch, so that the controller's index stays right between the single
    // steps of a longer change.
    if (FCurrentTrack && IsHostCurrentPlaylist())
        FPlayback->LastStarted().Index = CurrentTrackIndex();
    // In a batch the stamp above has moved on, but listeners, queue cleanup and loader wait for
    // the outermost EndUpdate.
    if (FUpdateCount >= 1 || gShutdown)
        return;
    if (OnPlaylistChange)
        OnPlaylistChange();
    if (FPlayback) {
        DebugLog(QStringLiteral("PlaylistChanged; Id=") + QString::number(AChangeId));
        FPlayback->PlaylistChanged(this);
        FPlayback->PlaybackQueue().Cleanup();
    }
    LoadTrackInfo();
}

void TPlaylist::BeginUpdate()
{
    ++FUpdateCount;
}

void TPlaylist::EndUpdate(int AChangeId, bool AChanged)
{
    const int before = FUpdateCount;
    FUpdateCount = std::max(0, FUpdateCount - 1);
    // Only the outermost call notifies, and only its own AChanged decides: a nested batch that
    // changed something is not reported if the outer one passes false. An EndUpdate without a
    // BeginUpdate finds 0 here and does nothing. AChangeId goes to the log alone; listeners get id
    // 8.
    if (AChanged && before == 1) {
        DebugLog(QStringLiteral("PlaylistEndUpdate; Id=") + QString::number(AChangeId));
        PlaylistChanged(8);
    }
}

// ---------------------------------------------------------------------------
// Change operations

TPlaylistItem* TPlaylist::AddItem(std::unique_ptr<TPlaylistItem> AItem)
{
    // The loader reports its results by index, so it has to stop before positions shift. The other
    // edits do the same; PlaylistChanged starts it again.
    StopInfoLoad();
    TPlaylistItem* item = AItem.get();
    InsertAt(std::move(AItem), Count());
    PlaylistChanged(1);
    return item;
}

TPlaylistItem* TPlaylist::AddTrack(const QString& AFN, const TPlaylistAddParams& AParams)
{
    StopInfoLoad();
    auto item = std::make_unique<TPlaylistItem>();
    item->FN = AFN;
    item->T.Filename = AFN;
    // The display name is built from T, so T.Filename must be set before this line.
    item->TrackTitle = GetEntryDisplayName(item->T, QString(), false);
    item->Scheduled = AParams.Scheduled;
    item->BroadcastTitle = AParams.BroadcastTitle;
    item->EventId = AParams.EventId;
    item->EventName = AParams.EventName;
    item->EventArtworkOverride = AParams.EventArtworkOverride;
    item->EventArtworkOverrideFN = AParams.EventArtworkOverrideFN;
    item->DTMFExit = AParams.DTMFExit;
    item->Expires = AParams.Expires;
    item->ExpireAction = AParams.ExpireAction;
    item->DurationLimit = AParams.DurationLimit;
    if (IsCommentEntry(AFN))
        item->Kind = ikComment;
    else if (IsHourMarkerEntry(AFN))
        item->Kind = ikHourMarker;
    else
        item->Kind = ikTrack;
    TPlaylistItem* result = item.get();
    // Any position outside the list, including Count() itself, appends. InsertItem is stricter and
    // raises an error instead.
    const int pos = AParams.Position < 0 || AParams.Position >= Count() ? Count() : AParams.Position;
    InsertAt(std::move(item), pos);
    PlaylistChanged(2);
    return result;
}

// ANewIndex is the position after the removal: in A, B, C, D, Move(0, 2) gives B, C, A, D. Both
// indexes are checked before anything is taken out, so a bad one leaves the list intact.
void TPlaylist::Move(int ACurIndex, int ANewIndex)
{
    StopInfoLoad();
    CheckIndex(ACurIndex);
    CheckIndex(ANewIndex);
    std::unique_ptr<TPlaylistItem> item = std::move(FItems[size_t(ACurIndex)]);
    RemoveAt(ACurIndex);
    InsertAt(std::move(item), ANewIndex);
    // The moved item may be the current one, which RemoveAt and InsertAt cannot follow, so the
    // next query searches.
    FCurrentTrackIdx = -1;
    PlaylistChanged(3);
}

// Shifts a selection by ADelta as a whole or not at all. The indexes must rise strictly, without
// duplicates, and both they and their targets must lie in the list; otherwise it returns before
// touching anything.
void TPlaylist::Relocate(const QList<int>& AIndexes, int ADelta)
{
    if (AIndexes.isEmpty())
        return;
    for (qsizetype k = 0; k < AIndexes.size(); ++k) {
        const int target = AIndexes[k] + ADelta;
        if (AIndexes[k] < 0 || AIndexes[k] >= Count() || target < 0 || target >= Count())
            return;
        if (k > 0 && AIndexes[k] <= AIndexes[k - 1])
            return;
    }
    StopInfoLoad();
    std::vector<std::unique_ptr<TPlaylistItem>> taken(size_t(AIndexes.size()));
    // Taken out from the back so that the lower indexes stay valid, then put back from the front
    // so that each target is final. In A, B, C, D, E, indexes 1 and 3 with delta 1 leave A, C, E;
    // B goes to 2 and D to 4, giving A, C, B, E, D.
    for (qsizetype k = AIndexes.size() - 1; k >= 0; --k) {
        taken[size_t(k)] = std::move(FItems[size_t(AIndexes[k])]);
        FItems.erase(FItems.begin() + AIndexes[k]);
    }
    for (qsizetype k = 0; k < AIndexes.size(); ++k)
        FItems.insert(FItems.begin() + AIndexes[k] + ADelta, std::move(taken[size_t(k)]));
    FCurrentTrackIdx = -1;
    PlaylistChanged(4);
}

int TPlaylist::Remove(TPlaylistItem* AItem)
{
    StopInfoLoad();
    const int index = IndexOf(AItem);
    if (index < 0)
        return -1;
    // Cleared before the item is freed, so that the change handler and later calls do not meet a
    // dangling current track.
    if (AItem == FCurrentTrack)
        SetCurrentTrack(nullptr);
    RemoveAt(index);
    PlaylistChanged(5);
    return index;
}

// The current track survives anything but cfAll. Without a current track the other flags remove
// nothing, though the change is still reported.
void TPlaylist::ClearPlaylist(TPlaylistClearFlag AClearFlag)
{
    StopInfoLoad();
    if (AClearFlag == cfAll) {
        SetCurrentTrack(nullptr);
        FItems.clear();
    } else if (FCurrentTrack) {
        const int index = CurrentTrackIndex();
        if (index >= 0) {
            if (AClearFlag == cfAbove) {
                FItems.erase(FItems.begin(), FItems.begin() + index);
                // With everything above gone the current item is the first.
                FCurrentTrackIdx = 0;
            } else {
                FItems.erase(FItems.begin() + index + 1, FItems.end());
            }
        }
    }
    // -2 tells a started track whose list was cleared from -1, no index. It lasts only if no track
    // is current; otherwise PlaylistChanged below writes the current index over it.
    if (IsHostCurrentPlaylist() && FPlayback->LastStarted().Index != -1)
        FPlayback->LastStarted().Index = -2;
    // Needed here as well, because in a batch PlaylistChanged returns before its own cleanup while
    // the items are already freed.
    if (FPlayback)
        FPlayback->PlaybackQueue().Cleanup();
    PlaylistChanged(6);
}

void TPlaylist::DelTrack(int AIndex)
{
    StopInfoLoad();
    CheckIndex(AIndex);
    if (FItems[size_t(AIndex)].get() == FCurrentTrack)
        SetCurrentTrack(nullptr);
    RemoveAt(AIndex);
    PlaylistChanged(7);
}

void TPlaylist::Exchange(int AIndex1, int AIndex2)
{
    StopInfoLoad();
    CheckIndex(AIndex1);
    CheckIndex(AIndex2);
    std::swap(FItems[size_t(AIndex1)], FItems[size_t(AIndex2)]);
    FCurrentTrackIdx = -1;
    PlaylistChanged(9);
}

TPlaylistItem* TPlaylist::InsertItem(std::unique_ptr<TPlaylistItem> AItem, int APos)
{
    StopInfoLoad();
    if (APos < 0 || APos > Count())
        throw EArgumentOutOfRangeException(APos, Count());
    TPlaylistItem* item = AItem.get();
    InsertAt(std::move(AItem), APos);
    PlaylistChanged(10);
    return item;
}

void TPlaylist::SortList(int ASortColumn, int ASortDirection, const TPlaylistSortComparer& AComparer)
{
    StopInfoLoad();
    // Saved before the sort so that Undo can bring back the old order.
    AddUndo();
    std::stable_sort(FItems.begin(), FItems.end(),
                     [&](const std::unique_ptr<TPlaylistItem>& a, const std::unique_ptr<TPlaylistItem>& b) {
                         // The direction multiplies the comparer's result, so 1 sorts up and -1
                         // sorts down. Equal items give 0 either way and keep their order, as the
                         // sort is stable.
                         return AComparer(ASortColumn, *a, *b) * ASortDirection < 0;
                     });
    FCurrentTrackIdx = -1;
    PlaylistChanged(11);
}

// Puts clones of the whole list at the front of the undo list, newest first, and keeps five
// states. Clones make the state independent of later edits to the items.
void TPlaylist::AddUndo()
{
    TPlaylistItemList state;
    state.reserve(FItems.size());
    for (const auto& item : FItems)
        state.push_back(item->Clone());
    FUndoList.insert(FUndoList.begin(), std::move(state));
    while (FUndoList.size() > 5)
        FUndoList.pop_back();
}

void TPlaylist::Undo()
{
    if (!CanUndo())
        return;
    StopInfoLoad();
    // Cleared silently first, as the items are about to be freed. SetCurrentTrack further down
    // then raises the handler when the restored list is already in place.
    FCurrentTrack = nullptr;
    FCurrentTrackIdx = -1;
    FItems.clear();
    // The restored items are new objects with new ids, so pointers and ids taken before the undo
    // no longer match.
    for (const auto& item : FUndoList.front())
        FItems.push_back(item->Clone());
    FUndoList.erase(FUndoList.begin());
    SetCurrentTrack(nullptr);
    PlaylistChanged(12);
}

// Loads a folder or playlist and adds its entries as one batch, so listeners hear of a single
// change. Returns the number of entries, or -1 if the playlist could not be loaded.
int TPlaylist::InsertTracks(const QString& AFN, TPlaylistAddParams AParams)
{
    StopInfoLoad();
    TBatchGuard batch(*this, 3);

    QString fn = AFN;
    if (!AParams.PlaylistDirectInput && IsRelativePlaylistPath(fn) && !AParams.UserDir.isEmpty()) {
        // With UserDir "D:/lists", a relative "\a\b.m3u" loses its first backslash, has the other
        // turned round, and becomes "D:/lists/a/b.m3u".
        if (fn.size() > 1 && fn.startsWith(u'\\'))
            fn.remove(0, 1);
        fn.replace(u'\\', u'/');
        QString dir = AParams.UserDir;
        if (!dir.endsWith(u'/') && !dir.endsWith(u'\\'))
            dir += u'/';
        fn = dir + fn;
    }

    TPlaylistEntryArr entries;
    if (AParams.IsFolder) {
        // A trailing separator on a folder name asks for shuffled order.
        if (fn.size() > 1 && (fn.endsWith(u'/') || fn.endsWith(u'\\')))
            AParams.Shuffle = true;
        LoadFolderAsPlaylist(fn, entries);
    } else if (LoadM3UPlaylist(fn, entries, AParams.PlaylistDirectInput) < 0) {
        return -1;
    }

    if (AParams.Shuffle) {
        // Fisher-Yates shuffle: bounded(i + 1) yields 0 to i, so an entry may also stay where it
        // is. Lists of 0 or 1 entries skip the loop.
        for (qsizetype i = entries.size() - 1; i >= 1; --i) {
            const qsizetype j = qsizetype(QRandomGenerator::global()->bounded(quint64(i + 1)));
            entries.swapItemsAt(i, j);
        }
    }

    const int result = int(entries.size());
    // -1 appends, other positions are clamped: in a list of 10, 15 becomes 10 and -4 becomes 0.
    // The start is needed later to find the block for the state file.
    const int start = AParams.Position == -1 ? Count() : std::clamp(AParams.Position, 0, Count());
    if (AParams.Position != -1)
        AParams.Position = start;
    const QString callerTitle = AParams.BroadcastTitle;
    for (const TPlaylistEntry& entry : entries) {
        // Reset for each entry, or the title taken from one pause or stream would stick to the
        // entries after it. A title given by the caller wins over the entry's own.
        AParams.BroadcastTitle = callerTitle;
        if (!AParams.IsFolder && callerTitle.isEmpty() &&
            (IsPauseEntry(entry.Filename) || IsURL(entry.Filename) || IsLineIn(entry.Filename) ||
             IsTeaserEntry(entry.Filename)))
            AParams.BroadcastTitle = entry.Title;
        AddTrack(entry.Filename, AParams);
        // Moves along with each added item; a fixed position would insert the entries in reverse.
        if (AParams.Position != -1)
            ++AParams.Position;
    }

    if (!AParams.IsFolder && !AParams.PlaylistDirectInput)
        LoadPlaylistStateFile(fn + QStringLiteral(".state"), start, result, AParams.LoadFlags);
    return result;
}

void TPlaylist::LoadPlaylistStateFile(const QString& AFN, int AStart, int ACount, TPlaylistStateLoadFlags AFlags)
{
    // The state file is optional: a missing or unreadable one leaves the items as they were
    // loaded.
    if (!QFileInfo(AFN).isFile())
        return;
    TPlaylistState state;
    try {
        LoadPlaylistState(&state, AFN, ACount);
    } catch (const EStreamError&) {
        return;
    } catch (const EParserError&) {
        return;
    }
    // States are matched to items by position alone, so a differing count means the file belongs
    // to other contents and nothing is applied.
    TPlaylistStateItemCol* col = state.C();
    if (col->Count() != ACount || Count() < AStart + ACount)
        return;
    try {
        for (int k = 0; k < ACount; ++k) {
            const TPlaylistStateItem* s = col->GetItem(k);
            TPlaylistItem* item = GetPlaylistItem(AStart + k);
            if (AFlags.testFlag(lfLoadPlayed))
                item->Played = s->Played;
            if (AFlags.testFlag(lfLoadScheduled))
                item->Scheduled = s->Scheduled;
            // Fades, cues, mix and level are applied regardless of the flags, which govern only
            // Played and Scheduled.
            item->FadeIn = s->FadeIn;
            item->FadeOut = s->FadeOut;
            item->CueIn = s->CueIn;
            item->CueOut = s->CueOut;
            item->Mix = s->Mix;
            item->Level = s->Level;
        }
    } catch (const EArgumentOutOfRangeException&) {
        throw EListError(QStringLiteral("Bounds error. LC=%1 S=%2 C=%3 QC=%4")
                             .arg(QString::number(Count()), QString::number(AStart), QString::number(ACount),
                                  QString::number(col->Count())));
    }
}

// ---------------------------------------------------------------------------
// Walking for playable items

int TPlaylist::TSkipTypes::Of(const TPlaylist& APlaylist, int AIndex)
{
    for (auto& slot : Slots)
        if (slot.first == AIndex)
            return slot.second;
    auto& slot = Slots[Next];
    Next = 1 - Next;
    slot = {AIndex, APlaylist.FItems[size_t(AIndex)]->FileTypeIndex()};
    return slot.second;
}

// Decides whether the candidate at AIndex is passed over, judged by the current track before it
// and the item after it. FPlayback must be set; GetNextPlayableIndex makes sure of that. Without a
// current track, file types or a known candidate type nothing is skipped.
bool TPlaylist::ItemIsSkipped(int AIndex, TSkipTypes& ATypes)
{
    TPlaylist* current = FPlayback->CurrentPlaylist();
    const TPlaylistItem* cur = current ? current->CurrentTrack() : nullptr;
    const TFileTypesArray* types = FPlayback->FileTypes();
    if (!cur || !types)
        return false;
    auto typeAt = [types](int index) -> const TPlFileType* {
        return index >= 0 && index < types->Count() ? types->GetItem(index) : nullptr;
    };
    const TPlaylistItem* cand = FItems[size_t(AIndex)].get();
    const TPlFileType* candType = typeAt(ATypes.Of(*this, AIndex));
    if (!candType)
        return false;
    const bool repeatTrack = FPlayback->Options().RepeatTrack();

    // This rule also holds while a track repeats; the two file-type rules below are suspended
    // then.
    if (cur->Scheduled && candType->SkipAfterScheduled && !cand->Scheduled) {
        DebugLog(QStringLiteral("ItemIsSkipped = 1 (scheduled)"));
        return true;
    }
    if (candType->SkipAfterFileTypes) {
        // -2 marks the current track's type as not looked up yet; it is worked out once for the
        // whole walk.
        if (ATypes.Current == -2)
            ATypes.Current = cur->FileTypeIndex();
        const TPlFileType* curType = typeAt(ATypes.Current);
        // Types up to 1, the general type, never trigger a skip, even if the list names them.
        if (ATypes.Current > 1 && curType && candType->SkipFTList.contains(curType->Name, Qt::CaseInsensitive) &&
            !repeatTrack) {
            DebugLog(QStringLiteral("ItemIsSkipped = 1 (after FT)"));
            return true;
        }
    }
    // Looks at the direct neighbour, whether playable or not. The last item has none, so this rule
    // cannot apply to it.
    if (candType->SkipBeforeFileTypes && AIndex + 1 < Count()) {
        const int nextIndex = ATypes.Of(*this, AIndex + 1);
        const TPlFileType* nextType = typeAt(nextIndex);
        if (nextIndex > 1 && nextType && candType->SkipBeforeFTList.contains(nextType->Name, Qt::CaseInsensitive) &&
            !repeatTrack) {
            DebugLog(QStringLiteral("ItemIsSkipped = 1 (before FT)"));
            return true;
        }
    }
    return false;
}

// Finds the nearest playable item after AIdx, or before it for a negative ADelta; only the sign
// sets the step. AIdx itself is not considered, so -1 starts at the first item. AStopIdx gets the
// found index, or -1 or Count() for the end that was reached.
int TPlaylist::GetNextPlayableIndex(int AIdx, int ADelta, int* AStopIdx)
{
    bool skipTest = false;
    // The skip rules concern what follows the playing track, so they apply only to a forward walk
    // that starts at the current track of the current playlist.
    if (ADelta == 1 && FPlayback && AIdx >= 0 && AIdx < Count()) {
        TPlaylist* current = FPlayback->CurrentPlaylist();
        skipTest = current && current->CurrentTrack() == FItems[size_t(AIdx)].get();
    }
    const int step = ADelta < 0 ? -1 : 1;
    TSkipTypes types; // nothing changes during a walk
    int i = AIdx + step;
    for (; i >= 0 && i < Count(); i += step) {
        TPlaylistItem* item = FItems[size_t(i)].get();
        if (!item->Playable())
            continue;
        if (skipTest && ItemIsSkipped(i, types)) {
            // The flag outlives the walk: RemovePlayedTrack uses it to clear away items that were
            // passed over. An item accepted later loses it again.
            item->ItemFlags |= ifSkippedOnNext;
            continue;
        }
        item->ItemFlags &= ~TPlaylistItemFlags(ifSkippedOnNext);
        if (AStopIdx)
            *AStopIdx = i;
        return i;
    }
    if (AStopIdx)
        *AStopIdx = i < 0 ? -1 : Count();
    return -1;
}

// ---------------------------------------------------------------------------
// Scheduled items and the play queue

TScheduleDelRes TPlaylist::ClearScheduledTracks(TPlaylistScheduledTrackType T)
{
    TScheduleDelRes res;
    StopInfoLoad();
    TBatchGuard batch(*this, 2);
    batch.Changed = false;

    QHash<qint32, bool> finished;
    // A block, the scheduled items sharing an EventId, counts as finished only if each item is
    // played or unplayable and none is current. Played, played, unplayed keeps all three.
    if (T == stPlayed) {
        for (const auto& item : FItems) {
            if (!item->Scheduled)
                continue;
            const bool done = (item->Played || !item->Playable()) && item.get() != FCurrentTrack;
            auto it = finished.find(item->EventId);
            if (it == finished.end())
                finished.insert(item->EventId, done);
            else
                *it = *it && done;
        }
    }

    int deleted = 0;
    for (int i = 0; i < Count();) {
        const TPlaylistItem* item = FItems[size_t(i)].get();
        bool remove = item->Scheduled;
        if (remove && T == stPlayed)
            remove = finished.value(item->EventId) && (item->Played || !item->Playable());
        if (!remove) {
            ++i;
            continue;
        }
        if (item == FCurrentTrack) {
            // Tells the caller how many items went before the playing one, as its index in the
            // list is lost with the deletion.
            res.DeletedBeforePlaying = deleted;
            res.PlayingDeleted = true;
        }
        if (FPlayback && FPlayback->LastStarted().Index >= i)
            --FPlayback->LastStarted().Index;
        // i stays put, because the next item slides into this place.
        DelTrack(i);
        ++deleted;
        batch.Changed = true;
    }
    return res;
}

bool TPlaylist::CheckHasUnplayedScheduledTracks()
{
    // One pass fills all three answers and is repeated only after FLastChanged has moved, so the
    // result is that of the last PlaylistChanged.
    if (FScheduleCheck.TS != FLastChanged) {
        FScheduleCheck = TPlaylistScheduleCheckData();
        for (const auto& item : FItems) {
            if (item->Scheduled) {
                FScheduleCheck.HasAnyScheduledTracks = true;
                if (!item->Played)
                    FScheduleCheck.HasScheduledTracks = true;
            }
            if (item->Expires != 0)
                FScheduleCheck.HasExpirationTracks = true;
        }
        FScheduleCheck.TS = FLastChanged;
    }
    return FScheduleCheck.HasScheduledTracks;
}

// Clears the expiry of one run of neighbours that share the same time, from AStart or, for -1, the
// current track. Expiries 5, 5, 7, 5 from index 0 become 0, 0, 7, 5: the run ends at the first
// difference.
void TPlaylist::ResetSchedulerExpires(int AStart)
{
    const int start = AStart == -1 ? CurrentTrackIndex() : AStart;
    if (start < 0 || start >= Count())
        return;
    const TDateTime expires = FItems[size_t(start)]->Expires;
    if (expires <= 0)
        return;
    for (int i = start; i < Count() && FItems[size_t(i)]->Expires == expires; ++i)
        FItems[size_t(i)]->Expires = 0;
}

// In queue mode, deletes the track that has just played, along with what was passed over up to the
// current one. Returns true only if something was deleted. With RepeatList on nothing goes, since
// the items are needed again.
bool TPlaylist::RemovePlayedTrack()
{
    if (!FQueueMode || !FPlayback || FPlayback->Options().RepeatList())
        return false;

    // The last started track is the reference; if that record is empty, the one before it serves,
    // and the next track comes from the preview.
    const TPlaybackStartedTrack* ref = nullptr;
    TPlaylistItem* candidateNext = nullptr;
    if (FPlayback->LastStarted().Item) {
        ref = &FPlayback->LastStarted();
        candidateNext = FPlayback->NextTrack();
    } else if (FPlayback->PrevTrack2().Item) {
        ref = &FPlayback->PrevTrack2();
        TPlaylist* previewPlaylist = nullptr;
        candidateNext = FPlayback->PeekNextTrack(previewPlaylist);
    } else {
        return false;
    }

    TPlaylistItem* refItem = ref->OriginalItem;
    int pos = ref->OriginalIndex;
    // The stored index is only a hint, as edits may have moved the item since; then it is searched
    // for by address.
    if (pos < 0 || pos >= Count() || FItems[size_t(pos)].get() != refItem)
        pos = IndexOf(refItem);
    if (pos < 0)
        return false;
    TPlaylistItem* atPos = FItems[size_t(pos)].get();
    // Not yet played, playing now or due next: deleting it would take away an item still in use.
    if (!atPos->Played || atPos == FCurrentTrack || atPos == candidateNext)
        return false;

    const bool shuffle = FPlayback->Options().Shuffle();
    // In playlist order the range runs up to the item before the current one: reference at 2 and
    // current at 6 check 5 down to 2. Under shuffle the items in between were not passed over, so
    // only the reference is checked.
    const int top = shuffle ? pos : std::max(pos, CurrentTrackIndex() - 1);
    TPlaybackQueue& queue = FPlayback->PlaybackQueue();
    bool deleted = false;
    for (int i = std::min(top, Count() - 1); i >= pos; --i) {
        TPlaylistItem* item = FItems[size_t(i)].get();
        if (item == FCurrentTrack || queue.Queued(this, item))
            continue;
        // Of the items in between only skipped ones and, in playlist order, comments go; other
        // unplayed tracks stay.
        if (item == refItem || item->ItemFlags.testFlag(ifSkippedOnNext) || (!shuffle && item->Kind == ikComment)) {
            DelTrack(i);
            deleted = true;
        }
    }
    return deleted;
}

// ---------------------------------------------------------------------------
// Hour markers

QString TPlaylist::HourMarkerLine(TDateTime AStart) const
{
    QString label = QStringLiteral("Hour Marker");
    if (FPlayback && FPlayback->PlayerSettings())
        label = FPlayback->PlayerSettings()->StrHourMarker;
    else if (PlayerIni)
        label = PlayerIni->StrHourMarker;
    const qint64 ms = MsOfDay(AStart);
    // The minutes are set to 0, so a start at 11:37 is labelled with the full hour, 11:00, in the
    // locale's short format.
    const QTime time(int(ms / 3600000), 0, int(ms / 1000 % 60));
    return label + u' ' + QLocale().toString(time, QLocale::ShortFormat) + QStringLiteral(".hourmarker");
}

// Checks whether the markers fit the start times, so that a rebuild and its notification can be
// spared. Items without a start time are ignored, except that markers in a list with no start
// times at all are invalid.
bool TPlaylist::HourMarkersValid()
{
    // The hour an item stands for: a marker's own hour, else its start time's.
    auto hourOf = [this](int i) -> int {
        const TPlaylistItem* item = FItems[size_t(i)].get();
        if (item->Kind == ikHourMarker)
            return item->User;
        return item->StartTime == -1 ? -1 : HourOf(item->StartTime);
    };
    int last = -1;
    bool anyStart = false;
    bool anyMarker = false;
    for (int i = 0; i < Count(); ++i) {
        const TPlaylistItem* item = FItems[size_t(i)].get();
        if (item->Kind == ikHourMarker) {
            anyMarker = true;
            const int before = i > 0 ? hourOf(i - 1) : -1;
            // A marker must raise the hour of the item before it and match the hour of the item
            // after it; unknown neighbours, -1, do not count against it.
            if (before != -1 && !HourRises(item->User, before))
                return false;
            const int after = i + 1 < Count() ? hourOf(i + 1) : -1;
            if (after != -1 && after != item->User)
                return false;
            last = item->User;
            continue;
        }
        if (item->StartTime == -1)
            continue;
        anyStart = true;
        const int hour = HourOf(item->StartTime);
        // A rise between two items with no marker between them. Where there is one, last already
        // holds its hour and this item shows no rise.
        if (last != -1 && HourRises(hour, last))
            return false;
        last = hour;
    }
    return !(anyMarker && !anyStart);
}

bool TPlaylist::RemoveHourMarkers()
{
    bool removed = false;
    for (int i = Count() - 1; i >= 0; --i) {
        if (FItems[size_t(i)]->Kind == ikHourMarker) {
            DelTrack(i);
            removed = true;
        }
    }
    return removed;
}

bool TPlaylist::RebuildHourMarkers()
{
    const qint64 now = Tick();
    // Limits rebuilds that trigger each other through change notifications. The call that opens a
    // 250 ms window and the next three pass; the fourth repeat brings the counter to 4 and is
    // refused.
    if (now - FLastHourMarkerInsert >= 250) {
        FMarkerInsertCallCount = 0;
        FLastHourMarkerInsert = now;
    } else {
        ++FMarkerInsertCallCount;
    }
    if (FMarkerInsertCallCount > 3) {
        DebugLog(QStringLiteral("Hour marker update called too many times"));
        return false;
    }
    if (HourMarkersValid())
        return false;

    DebugLog(QStringLiteral("Hour marker update"));
    RemoveHourMarkers();
    int last = -1;
    for (int i = 0; i < Count(); ++i) {
        const TPlaylistItem* item = FItems[size_t(i)].get();
        if (item->StartTime == -1)
            continue;
        const int hour = HourOf(item->StartTime);
        // Starts of 10:50, 10:55 and 11:02 get one marker, for 11, before the third item. The
        // first timed item gets none, as last is still -1.
        if (last != -1 && HourRises(hour, last)) {
            auto marker = std::make_unique<TPlaylistItem>();
            marker->Kind = ikHourMarker;
            marker->FN = HourMarkerLine(item->StartTime);
            marker->T.Filename = marker->FN;
            marker->TrackTitle = GetEntryDisplayName(marker->T, QString(), false);
            marker->User = hour;
            InsertItem(std::move(marker), i);
            // The insert pushed the item to i + 1; without this step it would be visited again.
            ++i;
        }
        last = hour;
    }
    return true;
}

void TPlaylist::UpdateHourMarkers()
{
    if (FSkipUpdateHourMarkers)
        return;
    // The batch merges the single inserts and deletions into one notification, sent only if
    // markers really changed.
    TBatchGuard batch(*this, 4);
    batch.Changed = FHourMarkers ? RebuildHourMarkers() : RemoveHourMarkers();
}

// ---------------------------------------------------------------------------
// Background information loading

void TPlaylist::LoadTrackInfo()
{
    FInfoLoadTimer.start();
}

void TPlaylist::OnInfoLoadTimer()
{
    // Keeps a second timeout from starting another loader while this one is still being handled.
    if (FInInfoLoadTimer)
        return;
    FInInfoLoadTimer = true;
    FInfoLoadTimer.stop();
    DoStartInfoLoad();
    FInInfoLoadTimer = false;
}

void TPlaylist::DoStartInfoLoad()
{
    DebugLog(QStringLiteral("DoStartInfoLoad[PLid=%1]").arg(FPlaylistId));
    if (gShutdown)
        return;
    // At most one loader belongs to the playlist; this also cancels a start that is still waiting
    // on the timer.
    StopInfoLoad();
    FInfoLoadState = lsLoading;
    FInfoLoadThrd = new TTrackInfoLoader(this, FPlayback ? FPlayback->TrackList() : nullptr);
    FInfoLoadThrd->Start();
}

void TPlaylist::StopInfoLoad()
{
    FInfoLoadTimer.stop();
    if (!FInfoLoadThrd)
        return;
    DebugLog(QStringLiteral("StopInfoLoad[PLid=%1]").arg(FPlaylistId));
    TTrackInfoLoader* loader = FInfoLoadThrd;
    // Cleared before the thread is handed over, so a further call finds no loader and does not
    // stop it twice.
    FInfoLoadThrd = nullptr;
    StopThreadInBackground(loader, 0);
}

// Takes the loader's reports: an index for one finished item, -1 for the end of the run. Indexes
// outside the list are ignored.
void TPlaylist::InfoLoadTrackUpdated(int AIndex)
{
    if (QCoreApplication::closingDown() || FDestroying || gShutdown)
        return;
    if (AIndex == -1) {
        FInfoLoadState = lsLoaded;
        FLastUpdatedTrackIdx = -1;
        if (OnTracksInfoLoaded)
            OnTracksInfoLoaded(this);
        return;
    }
    if (AIndex < 0 || AIndex >= Count())
        return;
    FLastUpdatedTrackIdx = AIndex;
    TPlaylistItem* item = FItems[size_t(AIndex)].get();
    item->TrackTitle = GetEntryDisplayName(item->T, QString(), false);
    if (OnTrackInfoUpdated)
        OnTrackInfoUpdated(quint32(AIndex));
    if (FPlayback && item == FPlayback->NextTrack()) {
        DebugLog(QStringLiteral("NextTrack Info Update[%1,%2]").arg(FPlaylistId).arg(AIndex));
        // The controller may have used the old data of its next track, so it is told when that
        // item's information arrives.
        FPlayback->NextTrackUpdated();
    }
}

// With the method below this moves the load state on: lsLoaded to lsDone, then lsDone to
// lsNeedUpdate. From any other state nothing happens unless the caller forces it.
void TPlaylist::SetInfoLoadStateDone(bool AAlways)
{
    if (AAlways || FInfoLoadState == lsLoaded)
        FInfoLoadState = lsDone;
}

void TPlaylist::SetInfoLoadStateNeedUpdate(bool AForce)
{
    if (AForce || FInfoLoadState == lsDone)
        FInfoLoadState = lsNeedUpdate;
}

// ---------------------------------------------------------------------------
// Process-wide state

const std::vector<TPlaylist*>& PlaylistRegistry()
{
    return gRegistry;
}

// Compares addresses only, so it can be asked about a playlist that may already be destroyed.
bool PlaylistRegistered(const TPlaylist* APlaylist)
{
    return std::find(gRegistry.begin(), gRegistry.end(), APlaylist) != gRegistry.end();
}

void ShutdownPlaylists()
{
    // Set before the loaders are stopped, so that no change or timer arriving in between can start
    // a new one.
    gShutdown = true;
    for (TPlaylist* p : gRegistry)
        p->StopInfoLoad();
}

bool PlaylistsShutDown()
{
    return gShutdown;
}

void ResetPlaylistShutdown()
{
    gShutdown = false;
}
