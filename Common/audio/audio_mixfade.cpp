/*
 * Works out when a playing track fades and hands over to the next one, and derives the start times
 * of playlist items. ComputeMixPlan merges scan results, file-type values and explicit points into
 * a plan; ApplyVoiceTrackMix adjusts it, and UpdateCurrentTrackMixFade runs both and writes the
 * plan to the main stream. In a plan, cue points count in milliseconds from the start of the file,
 * while Mix and FadeOut count back from its end. ItemOverlapSec estimates the same overlap from
 * playlist data alone, and GetItemDuration and UpdateStartTime build on that estimate, so a change
 * to the mix rules usually concerns both paths.
 */
#include "Common/audio/audio_mixfade.h"

#include "Common/audio/audio_playbackhost.h"
#include "Common/audio/audio_playbackqueue.h"
#include "Common/audio/audio_playlist.h"
#include "Common/audio/audio_trackscanner.h"
#include "Common/com_playerini.h"
#include "Common/com_profile.h"
#include "Common/database/sv_trackinfo.h"
#include "Common/sv_entrykinds.h"
#include "Common/sv_playlistcmd.h"
#include "Common/sv_titleformat.h"
#include "Utils/nv_utils.h"

#include <QRandomGenerator>
#include <QStringList>

#include <algorithm>
#include <cmath>

namespace {

// Both hooks are optional: without them tags come from ReadTrackInfo, and a container has no first
// item.
TMixFadeIO gIO;

void ReadTags(const QString& FN, TPlaylistEntry& T)
{
    if (gIO.ReadTags) {
        gIO.ReadTags(FN, T);
        return;
    }
    try {
        ReadTrackInfo(FN, T, 0, nullptr);
    } catch (const std::exception&) {
        // Without tags the file's own name still decides its type.
        T.Filename = FN;
    }
}

QString ContainerFirstItem(const QString& ALine)
{
    return gIO.ContainerFirstItem ? gIO.ContainerFirstItem(ALine) : QString();
}

// An index out of range or a missing table gives a default type instead of an error. The result is
// a reference, so it must not outlive the host's table.
const TPlFileType& TypeAt(TPlaybackHost& AHost, int AIndex)
{
    static const TPlFileType none;
    const TFileTypesArray* types = AHost.FileTypes();
    if (types && AIndex >= 0 && AIndex < types->Count())
        return *types->GetItem(AIndex);
    return none;
}

// Falls back to default settings, so callers need no null test.
const TPlayerSettings& Player(TPlaybackHost& AHost)
{
    static const TPlayerSettings defaults;
    const TPlayerSettings* s = AHost.PlayerSettings();
    return s ? *s : defaults;
}

const TProfileSettings& ProfileOf(TPlaybackHost& AHost)
{
    static const TProfileSettings defaults;
    const TProfileSettings* s = AHost.ProfileSettings();
    return s ? *s : defaults;
}

qint32 MS(double ASeconds)
{
    return SecToMS(float(ASeconds));
}

bool IsVoiceTrackItem(const TPlaylistItem& AItem)
{
    return IsVoiceTrack(AItem.T.Filename, &AItem.T);
}

TPlaylistItem* CurrentTrackOf(TPlaybackHost& AHost)
{
    TPlaylist* playlist = AHost.CurrentPlaylist();
    return playlist ? playlist->CurrentTrack() : nullptr;
}

// A neighbour's intro as the voice-track rules read it.
qint32 IntroOf(TPlaybackHost& AHost, const TPlaylistItem& AItem)
{
    // The stored intro counts from the start of the file, the result from where the item starts:
    // Intro 12000 with a start position of 2000 gives 10000.
    if (AItem.T.Intro >= 0)
        return AItem.T.Intro - AItem.GetTrackStartPos();
    return IsNonMusicFileType(AItem.FileTypeIndex()) ? 0 : Player(AHost).DefaultIntro;
}

// Shuffle, repeat, an active queue or the item's own fade and mix points put the voice-track rules
// out of force. A false result also proves that there is a current playlist, which
// ApplyVoiceTrackMix uses without a test.
bool VoiceTrackRulesOff(TPlaybackHost& AHost, const TPlaylistItem& AItem)
{
    const TPlaybackOptions& options = AHost.Options();
    return options.Shuffle() || options.RepeatTrack() || AItem.FadeIn >= 0 || AItem.FadeOut >= 0 ||
           AItem.Mix >= 0 || AHost.PlaybackQueue().ActiveQueue() || !CurrentTrackOf(AHost);
}

// The item's effective duration in seconds (as GetItemDuration, unrounded).
double EffectiveDurationSec(TPlaybackHost& AHost, TPlaylist& APlaylist, int AIndex)
{
    const TPlaylistItem* r = APlaylist.GetPlaylistItem(AIndex);
    double d = r->TimingDurationSec();
    // The last item and one that cannot play have nothing to overlap with, so they keep their full
    // length.
    if (!r->Playable() || AIndex == APlaylist.Count() - 1)
        return std::max(d, 0.0);
    d -= ItemOverlapSec(AHost, APlaylist, AIndex);
    const int si = APlaylist.GetNextPlayableIndex(AIndex, 1);
    if (si >= 0) {
        const TPlaylistItem* s = APlaylist.GetPlaylistItem(si);
        // The next item's sound before its MixStart runs under this item and shortens it further:
        // MixStart 5000 with a start position of 2000 takes off 3 s. The point is ignored when the
        // item has a cue-in of its own and the entry has none. ComputeMixPlan uses the same test.
        if (s->T.MixStart != -1 && (s->T.CueIn >= 0 || s->CueIn == -1)) {
            const qint32 lead = s->T.MixStart - s->GetTrackStartPos();
            if (lead > 0)
                d -= lead / 1000.0;
        }
    }
    return std::max(d, 0.0);
}

} // namespace

void SetMixFadeIO(TMixFadeIO AIO)
{
    gIO = std::move(AIO);
}

// Defined by exclusion: a new kind of entry has to be added here, or UpdateCurrentTrackMixFade
// will try to scan it as a file.
bool IsPlainAudioFile(const QString& FN)
{
    return !(IsURL(FN) || IsCDTrack(FN) || IsVideoFile(FN) || IsLineIn(FN) || IsPauseEntry(FN) || IsDTMFEntry(FN) ||
             IsTTSEntry(FN) || IsSayTimeEntry(FN) || IsCommandEntry(FN) || IsCommandFile(FN) || IsPlaylistFile(FN) ||
             IsTeaserEntry(FN) || IsContainerEntry(FN) || IsBeepEntry(FN));
}

// Builds the plan in layers, where a later one replaces an earlier one: scan results, the type's
// values, the short-track rule, the entry's points (T), then the item's own. Limits from the next
// track come last. Without track data the default plan is returned.
TMixPlan ComputeMixPlan(TPlaybackHost& AHost, TPlaylistItem& AItem, int AFileType)
{
    TMixPlan p;
    TTrackData* data = AHost.TrackData();
    if (!data)
        return p;
    const TPlayerSettings& player = Player(AHost);
    const TPlFileType* ft = &TypeAt(AHost, AFileType);
    TPlaylistEntry& e = AItem.T;
    const QString line = e.Filename.isEmpty() ? AItem.FN : e.Filename;
    const bool container = IsContainerEntry(line);

    TPlaylistEntry saved;
    if (IsSpecialEntry(line) || IsVideoFile(line) || container) {
        // For these kinds the length is taken from the running stream; a scan result replaces it
        // further down.
        if (TMixEngine* main = AHost.MainStream()) {
            p.CueOut = main->GetPlaybackLen();
            p.Len = p.CueOut;
        }
        if (container) {
            // e refers to the playlist entry itself, which takes on the name and tags of the
            // container's first item for the calculation. The copy is put back before the return.
            saved = e;
            const QString first = ContainerFirstItem(line);
            e.Filename = first;
            ReadTags(first, e);
            ft = &TypeAt(AHost, GetFileTypeIndex(first, GetEntryDisplayName(e, QString(), false), e.Identifier, 1));
        }
    }
    const TTrackScanData& scan = data->ScanData;
    if (data->Scanned)
        p.Len = MS(scan.length_sec);

    // A negative start_sec means that the scan gave no start. The two tests that follow let the
    // entry's cue-in and then the item's replace it.
    p.CueIn = scan.start_sec >= 0 ? MS(scan.start_sec) : 0;
    if (e.CueIn >= 0)
        p.CueIn = e.CueIn;
    if (AItem.CueIn >= 0)
        p.CueIn = AItem.CueIn;

    // end_sec counts back from the end of the file: a length of 200000 with end_sec 3 gives a
    // cue-out of 197000.
    p.CueOut = scan.end_sec >= 0 ? p.Len - MS(scan.end_sec) : p.Len;
    if (e.CueOut >= 0)
        p.CueOut = e.CueOut;
    if (AItem.CueOut >= 0)
        p.CueOut = AItem.CueOut;
    // The stretch after the cue-out. The type's mix and fade-out refer to the cue-out, so they get
    // it added to count from the end of the file: a mix of 4 s with a tail of 3000 becomes 7000.
    qint32 tail = p.Len - p.CueOut;

    p.FadeIn = ft->IsFadeIn ? MS(ft->FadeIn) : 0;
    p.Mix = ft->IsMix ? MS(ft->Mix) + tail : -1;
    p.FadeOut = ft->IsFadeOut ? MS(ft->FadeOut) + tail : -1;

    // A detected point can lengthen the type's mix but not shorten it, and it has no effect on a
    // type that does not mix, where Mix is still -1.
    if (scan.DetectedMixPoint != -1 && p.Mix != -1)
        p.Mix = std::max(p.Mix, qint32(scan.DetectedMixPoint));
    if (p.Mix == -1)
        p.Mix = 0;

    qint32 fadeOutStart = 0; // the type's own fade-out start, when it moved to the mix
    // The fade now begins at the mix point. Its former start is kept in fadeOutStart, because it
    // still limits how long the fade lasts.
    if (ft->StartFadeoutOnMix && p.FadeOut != -1) {
        fadeOutStart = p.FadeOut;
        p.FadeOut = p.Mix;
        p.FadeOutAtMix = true;
    }

    const TProfileSettings& profile = ProfileOf(AHost);
    // ShortTrackDuration is in seconds and Duration in milliseconds. The rule comes before the
    // explicit points, so a short track with points of its own still uses them.
    if (profile.DoNotCrossfadeShortTracks && e.Duration < profile.ShortTrackDuration * 1000 && !IsTeaserEntry(line)) {
        p.Mix = 0;
        p.FadeOut = 0;
        p.FadeIn = 0;
    }

    // The stored fade-in is a position in the file; less the cue-in it becomes a length, so 3500
    // with a cue-in of 1000 gives 2500.
    if (e.FadeIn != -1)
        p.FadeIn = e.FadeIn - p.CueIn;
    // An explicit fade-out cuts the tie to the mix point, so that later changes of Mix do not move
    // it.
    if (e.FadeOut != -1) {
        p.FadeOut = e.FadeOut;
        p.FadeOutAtMix = false;
    }
    if (e.MixPoint != -1)
        p.Mix = e.MixPoint;
    if (AItem.FadeIn != -1)
        p.FadeIn = AItem.FadeIn - p.CueIn;
    if (AItem.FadeOut != -1) {
        p.FadeOut = AItem.FadeOut;
        p.FadeOutAtMix = false;
    }
    if (AItem.Mix != -1)
        p.Mix = AItem.Mix;
    // The fixed values are lengths: the fade-in is taken as it stands, and the fade-out gets the
    // tail added to count from the end of the file.
    if (AItem.FadeInFixed != -1)
        p.FadeIn = AItem.FadeInFixed;
    if (AItem.FadeOutFixed != -1) {
        p.FadeOut = AItem.FadeOutFixed + tail;
        p.FadeOutAtMix = false;
    }

    // FadeOut was copied from Mix before the explicit mix points were read, so it is copied again.
    if (p.FadeOutAtMix && (AItem.Mix != -1 || e.MixPoint != -1))
        p.FadeOut = p.Mix;
    p.FadeOutDuration = p.FadeOut - tail;

    TPlaylistItem* next = AHost.NextTrack();
    // The next item matters only for the track that is playing now; for another item the plan
    // stays as its own data made it.
    if (next && &AItem == CurrentTrackOf(AHost)) {
        const TPlaylistEntry& ne = next->T;
        const qint32 nextStart = next->GetTrackStartPos();
        if (ne.MixStart != -1 && (ne.CueIn >= 0 || next->CueIn == -1)) {
            const qint32 d = ne.MixStart - nextStart;
            if (d > 0) {
                // The next item has to start d earlier for its MixStart to fall on the planned mix
                // point: Mix 5000 with d = 3000 gives 8000.
                p.Mix += d;
                if (p.FadeOutAtMix) {
                    p.FadeOut = p.Mix;
                    // With these two values the minimum taken below no longer limits the fade to
                    // the type's own length, and it runs from the moved mix point to the cue-out.
                    fadeOutStart = p.Mix;
                    tail = 0;
                }
            }
        }
        const bool nextNonMusic = IsNonMusicFileType(next->FileTypeIndex());
        if (player.LimitMixToNextTrackIntro && (ne.Intro >= 0 || (player.DefaultIntro > 0 && !nextNonMusic))) {
            const qint32 intro = ne.Intro >= 0 ? ne.Intro - nextStart : (nextNonMusic ? 0 : player.DefaultIntro);
            // Keeps the overlap within the next track's intro: a mix of 8000 against an intro of
            // 6000 becomes 6000.
            if (intro > 0 && intro < p.Mix)
                p.Mix = intro;
        }
    }

    // The fade lasts the type's own length or the time from fade start to cue-out, whichever is
    // shorter. Without a tail, a 5000 fade that starts at a mix of 3000 lasts 3000.
    if (p.FadeOutAtMix)
        p.FadeOutDuration = std::min(fadeOutStart - tail, p.FadeOut - (p.Len - p.CueOut));

    if (IsDTMFEntry(line) || IsPauseEntry(line)) {
        p.FadeOut = 0;
        p.FadeIn = 0;
    }
    if (IsCDTrack(line) || IsVideoFile(line) || IsCommandFile(line) || IsPauseEntry(line))
        p.Mix = 0;

    // The length and the values at the end are cleared, as they do not describe the container as a
    // whole. The cue-in and fade-in from above remain.
    if (container) {
        p.FadeOut = 0;
        p.FadeOutDuration = 0;
        p.Mix = 0;
        p.Len = 0;
        p.CueOut = 0;
        e = saved;
    }
    return p;
}

// Handles a playing voice track, and a track followed by one. In the second case it can leave a
// start delay in the host, which ApplyVoiceTrackSetup picks up for the voice track.
void ApplyVoiceTrackMix(TPlaybackHost& AHost, TPlaylistItem& AItem, int AFileType, TMixPlan& APlan)
{
    TPlaylistItem* next = AHost.NextTrack();
    if (!next || VoiceTrackRulesOff(AHost, AItem))
        return;
    const TPlayerSettings& player = Player(AHost);

    if (IsVoiceTrackItem(AItem)) {
        APlan.VoiceTrackMix = true;
        // The voice ends VTMargin before the next track's intro does: an intro of 12000 with a
        // margin of 500 starts that track 11500 before the end.
        const qint32 intro = std::max(IntroOf(AHost, *next) - player.VTMargin, 0);
        // With no intro known and no default to use, the plan keeps its ordinary mix.
        if (next->T.Intro >= 0 || (player.DefaultIntro > 0 && !IsNonMusicFileType(next->FileTypeIndex())))
            APlan.Mix = intro;
        APlan.FadeOut = 150;
        APlan.FadeOutDuration = 150;
        return;
    }
    if (!IsVoiceTrackItem(*next))
        return;

    TPlaylist* playlist = AHost.CurrentPlaylist();
    const int first = playlist->GetNextPlayableIndex(playlist->CurrentTrackIndex(), 1);
    // The track after the voice track supplies the intro to talk over; without one the plan stays
    // as it is.
    const int second = first >= 0 ? playlist->GetNextPlayableIndex(first, 1) : -1;
    if (second < 0)
        return;
    const TPlaylistItem* after = playlist->GetPlaylistItem(second);

    APlan.VoiceTrackMix = true;
    const qint32 saved = APlan.Mix;
    const qint32 intro = std::max(IntroOf(AHost, *after) - player.VTMargin, 0);
    const bool currentNonMusic = IsNonMusicFileType(AFileType);
    const bool hasOutro = AItem.T.Outro >= 0;
    const qint32 outro = hasOutro ? AItem.T.Outro : (currentNonMusic ? 0 : player.DefaultOutro);
    qint32 vt = next->GetDuration();
    // A voice track without a known duration can still be measured when it is the preloaded
    // stream.
    TPreloadedTrack& preloaded = AHost.Preloaded();
    if (vt <= 0 && preloaded.Check(next->GetFilename()))
        vt = preloaded.E->GetPlaybackLen();

    // Starts the voice track so that it ends together with the following intro. With vt 10000,
    // intro 6000 and 2000 after the cue-out, the mix is 6000: 4000 of voice before the cue-out and
    // 6000 over the intro.
    APlan.Mix = vt + APlan.Len - intro - APlan.CueOut;
    if (!player.VTIgnoreOutro) {
        // The voice must not begin before the playing track's outro. A mix of 6000 with an outro
        // of 4000 becomes 4000; with neither an outro nor a default one, the ordinary mix returns.
        if (APlan.Mix > outro) {
            if (hasOutro)
                APlan.Mix = outro;
            else if (player.DefaultOutro > 0 && !currentNonMusic)
                APlan.Mix = player.DefaultOutro;
            else
                APlan.Mix = saved;
        } else if (APlan.Mix < saved) {
            // A voice mix shorter than the ordinary one is raised to it, provided that this still
            // lies within the outro or that no outro is known.
            if (saved < outro)
                APlan.Mix = saved;
            else if (!hasOutro && (player.DefaultOutro == 0 || currentNonMusic))
                APlan.Mix = saved;
        }
    }
    // With vt 5000 and intro 8000 the delay is 3000.
    if (vt < intro) {
        // The voice track is shorter than the intro it talks over: it
        // starts later, and the playing track keeps its own mix.
        AHost.SetDelayTrackStart(intro - vt);
        APlan.Mix = saved;
    }
}

// Prepares the plan of the voice track itself. Call it after ApplyVoiceTrackMix has run for the
// track before, since that is where the start delay comes from.
TVoiceTrackSetup ApplyVoiceTrackSetup(TPlaybackHost& AHost, TPlaylistItem& AItem, TMixPlan& APlan)
{
    TVoiceTrackSetup res;
    if (VoiceTrackRulesOff(AHost, AItem))
        return res;
    res.Applied = true;
    const TPlayerSettings& player = Player(AHost);
    // VTBed lists one file per line; blank lines are dropped so that they cannot be drawn.
    QStringList beds = player.VTBed.split(u'\n');
    for (QString& b : beds)
        b = b.trimmed();
    beds.removeAll(QString());
    if (!beds.isEmpty()) {
        res.BedEnabled = true;
        // bounded gives 0 up to one less than the size, which needs the non-empty list tested
        // above.
        res.BedFN = beds.at(qsizetype(QRandomGenerator::global()->bounded(quint32(beds.size()))));
        res.BedLevel = player.VTBedLevel;
    }
    APlan.FadeIn = 150;
    APlan.Mix = 0;
    APlan.FadeOut = 0;
    if (AHost.DelayTrackStart() > 0) {
        // The following track starts together with the voice track, which
        // itself waits for the delay.
        res.StartDelay = AHost.DelayTrackStart();
        // Cleared once read, so that the delay serves one voice track and is not used again for a
        // later one.
        AHost.SetDelayTrackStart(0);
        APlan.Mix = APlan.Len;
    }
    return res;
}

// Returns -1 for no detection, which ScanStepJob tests for. An entry with a mix point of its own
// needs none.
double MixDetectionThreshold(TPlaybackHost& AHost, const TPlaylistEntry& T, int AFileType)
{
    const QString& fn = T.Filename;
    if (IsTeaserEntry(fn) || IsLineIn(fn) || IsPlaylistFile(fn) || IsURL(fn) || IsVideoFile(fn) ||
        IsPodcastEntry(fn) || IsPauseEntry(fn) || IsCDTrack(fn) || IsDTMFEntry(fn) || IsTTSEntry(fn) ||
        IsSayTimeEntry(fn) || T.MixPoint != -1)
        return -1;
    const TPlFileType& ft = TypeAt(AHost, AFileType);
    if (ft.IsMix && ft.MixPointDetect)
        return ft.MixPointThreshold;
    // A type that mixes without detection is left alone, while one that does not mix falls through
    // to the threshold of type 1.
    if (ft.IsMix && AFileType != 1)
        return -1;
    const TPlFileType& general = TypeAt(AHost, 1);
    return general.IsMix && general.MixPointDetect ? general.MixPointThreshold : -1;
}

// Returns the scan as a job that captures copies of its settings, name and points, so it can run
// later without touching the host or the item. The abort flag is passed by reference and must live
// until the job ends.
TTrackScanJob ScanStepJob(TPlaybackHost& AHost, const TPlaylistItem& AItem, double AMixThreshold, double AReplayGain)
{
    const TPlayerSettings& player = Player(AHost);
    // The entry's points win over the item's here.
    double start = -1;
    double end = -1;
    if (AItem.CueIn >= 0)
        start = AItem.CueIn / 1000.0;
    if (AItem.T.CueIn >= 0)
        start = AItem.T.CueIn / 1000.0;
    if (AItem.CueOut >= 0)
        end = AItem.CueOut / 1000.0;
    if (AItem.T.CueOut >= 0)
        end = AItem.T.CueOut / 1000.0;
    TTrackScanType kinds;
    if (AMixThreshold != -1)
        kinds |= stMix;
    // Silence needs no search when the cue points already fix both ends.
    if (ProfileOf(AHost).CutSilence && (start == -1 || end == -1))
        kinds |= stSilence;
    return [threshold = player.Threshold, thresholdEnd = player.ThresholdEnd, prescan = player.PrescanMP3,
            level = AItem.T.Level + AItem.Level, fn = AItem.T.Filename, AReplayGain, AMixThreshold, start, end,
            kinds](const std::atomic<bool>& AAbort) {
        TTrackScanner scanner(threshold, thresholdEnd, AReplayGain, AMixThreshold, prescan, level, 0);
        scanner.SetStartSec(start);
        scanner.SetEndSec(end);
        scanner.SetAbortFlag(&AAbort);
        return scanner.Scan(fn, kinds);
    };
}

// Runs the job on the calling thread with an abort flag that stays false. It replaces the whole
// ScanData and reads ReplayGain, so RunReplayGainStep has to come first if the gain is to count.
void RunScanStep(TPlaybackHost& AHost, const TPlaylistItem& AItem, double AMixThreshold, TTrackData& AData)
{
    AData.Scanned = true;
    const std::atomic<bool> noAbort{false};
    AData.ScanData = ScanStepJob(AHost, AItem, AMixThreshold, AData.ReplayGain)(noAbort);
}

// Returns false without touching AData when replay gain is off or the entry is a video or line
// input. If no gain is found, the stored one becomes 0, so no older value stays.
bool RunReplayGainStep(TPlaybackHost& AHost, const TPlaylistEntry& T, TTrackData& AData)
{
    const TPlayerSettings& player = Player(AHost);
    if (player.ReplayGainType <= 0 || IsVideoFile(T.Filename) || IsLineIn(T.Filename))
        return false;
    double gain = 0;
    const bool found =
        GetEntryReplayGain(T, player.ReplayGainType, player.ReplayGainPreampRG, player.ReplayGainPreampNoRG, gain);
    AData.ReplayGain = found ? gain : 0;
    return found;
}

void UpdateCurrentTrackMixFade(TPlaybackHost& AHost, bool ARescan)
{
    AHost.DebugLog(QStringLiteral("MixUpdate"));
    TMixEngine* main = AHost.MainStream();
    if (!main)
        return;
    TPlaylist* playlist = AHost.CurrentPlaylist();
    TPlaylistItem* item = CurrentTrackOf(AHost);
    if (!item) {
        TPlaybackStartedTrack& last = AHost.LastStarted();
        // When the playlist has no current item, the last started one is used, provided that it is
        // the file the main stream is playing.
        if (last.Item && SameFileName(last.Item->T.Filename, main->FN()))
            item = last.Item.get();
    }
    if (!item)
        return;
    const TFileTypesArray* types = AHost.FileTypes();
    // An index outside the table falls back to type 1, which also serves as the general type in
    // MixDetectionThreshold.
    if (!types || AHost.CurrentFileType() < 0 || AHost.CurrentFileType() >= types->Count())
        AHost.SetCurrentFileType(1);

    if (ARescan && IsPlainAudioFile(item->T.Filename)) {
        if (TTrackData* data = AHost.TrackData()) {
            // The threshold of -1 leaves mix detection out of this scan, and the scan replaces the
            // whole ScanData, so the point found earlier is carried over.
            const qint64 detected = data->ScanData.DetectedMixPoint;
            RunScanStep(AHost, *item, -1, *data);
            data->ScanData.DetectedMixPoint = detected;
        }
    }

    TMixPlan plan = ComputeMixPlan(AHost, *item, AHost.CurrentFileType());
    ApplyVoiceTrackMix(AHost, *item, AHost.CurrentFileType(), plan);

    TPlaylistItem* next = AHost.NextTrack();
    if (next && !plan.VoiceTrackMix) {
        int nextType;
        // When the next track is the playlist's current item and carries a resolved entry, the
        // type is taken from that entry and not from the item.
        if (playlist && next == playlist->CurrentTrack() && next->NextTrackT) {
            const TPlaylistEntry& resolved = *next->NextTrackT;
            nextType = GetFileTypeIndex(resolved.Filename, GetEntryDisplayName(resolved, QString(), false),
                                        resolved.Identifier, 1);
        } else if (IsContainerEntry(next->FN)) {
            const QString first = ContainerFirstItem(next->FN);
            TPlaylistEntry t;
            ReadTags(first, t);
            nextType = GetFileTypeIndex(first, GetEntryDisplayName(t, QString(), false), t.Identifier, 1);
        } else {
            nextType = next->FileTypeIndex();
        }
        const TPlFileType& nt = TypeAt(AHost, nextType);
        // Types 0 and 1 are exempt from the rule, whatever their DoNotMix says.
        if (nextType > 1 && nt.DoNotMix) {
            const qint32 len = main->GetTimeMark(tmLen);
            const qint32 cueOut = main->GetTimeMark(tmCueOut);
            // OverrideMix counts from the cue-out, so the part after it is added: 1 s with a
            // length of 200000 and a cue-out of 197000 gives 4000. Both marks are the stream's
            // current ones, read before the new cue-out is written.
            plan.Mix = MS(nt.OverrideMix) + len - cueOut;
            if (plan.FadeOutAtMix) {
                plan.FadeOut = plan.Mix;
                plan.FadeOutDuration = plan.FadeOut + cueOut - len;
            }
        }
    }
    if (next && IsCommandFile(next->FN))
        plan.Mix = 0;

    // Marks that the stream reports as fixed keep their values; the others take the plan's.
    const TTimeMarkTypes fixed = main->TimeMarkFixed();
    if (!fixed.Has(tmMix))
        main->SetTimeMark(tmMix, plan.Mix);
    if (!fixed.Has(tmFadeOut))
        main->SetTimeMark(tmFadeOut, plan.FadeOut);
    if (!fixed.Has(tmFadeOutDuration))
        main->SetTimeMark(tmFadeOutDuration, plan.FadeOutDuration);
    if (!fixed.Has(tmCueOut))
        main->SetTimeMark(tmCueOut, plan.CueOut);
    // Called after the marks are written, so that the stream works from the complete new set.
    main->ProcessTimeMarks();
    main->UpdateSyncs();
}

// Estimates how long an item overlaps the next, in seconds. A following voice track is considered
// first, then the item's Mix, the entry's MixPoint and the type's mix. The last item and one that
// cannot play give 0.
double ItemOverlapSec(TPlaybackHost& AHost, TPlaylist& APlaylist, int AIndex)
{
    const TPlaylistItem* r = APlaylist.GetPlaylistItem(AIndex);
    if (!r->Playable() || AIndex == APlaylist.Count() - 1)
        return 0;
    const TPlayerSettings& player = Player(AHost);
    const int si = APlaylist.GetNextPlayableIndex(AIndex, 1);
    const TPlaylistItem* s = si >= 0 ? APlaylist.GetPlaylistItem(si) : nullptr;

    double overlap = 0;
    bool found = false;
    if (s && IsVoiceTrackItem(*s)) {
        const int pi = APlaylist.GetNextPlayableIndex(si, 1);
        const TPlaylistItem* p = pi >= 0 ? APlaylist.GetPlaylistItem(pi) : nullptr;
        double intro = 0;
        if (p) {
            if (p->T.Intro >= 0)
                intro = p->T.Intro - p->GetTrackStartPos();
            else if (!IsNonMusicFileType(p->FileTypeIndex()))
                intro = player.DefaultIntro;
            intro -= player.VTMargin;
        }
        intro = std::max(intro, 0.0);
        const bool hasOutro = r->T.Outro >= 0;
        const double outro = hasOutro ? r->T.Outro : (IsNonMusicFileType(r->FileTypeIndex()) ? 0 : player.DefaultOutro);
        // The same sum as in ApplyVoiceTrackMix, from playlist data. A voice of 10000, a duration
        // of 200000, an intro of 6000 and an end position of 198000 give 6000.
        double ov = double(s->GetDuration()) + r->T.Duration - intro - r->GetTrackEndPos();
        // Without an outro of its own the item gets -1, which leaves found false and sends it to
        // the ordinary mix below.
        if (!player.VTIgnoreOutro && ov > outro)
            ov = hasOutro ? outro : -1;
        overlap = ov / 1000.0;
        found = ov > 0;
    }
    if (!found) {
        const TProfileSettings& profile = ProfileOf(AHost);
        const TPlFileType& ft = TypeAt(AHost, r->FileTypeIndex());
        if (r->Mix >= 0) {
            // Mix counts back from the end of the file, so the part after the end position is
            // taken off: 7000 with a duration of 200000 and an end position of 197000 leaves 4 s.
            overlap = (double(r->Mix) + r->GetTrackEndPos() - r->T.Duration) / 1000.0;
        } else if (r->T.MixPoint == -1) {
            // The type's mix is already in seconds and counts from the cue-out, so it needs
            // neither the division nor the tail.
            if ((!profile.DoNotCrossfadeShortTracks || profile.ShortTrackDuration * 1000 < r->T.Duration) && ft.IsMix)
                overlap = ft.Mix;
        } else {
            overlap = (double(r->T.MixPoint) + r->GetTrackEndPos() - r->T.Duration) / 1000.0;
        }
    }
    return overlap;
}

qint32 GetItemDuration(TPlaybackHost& AHost, TPlaylist& APlaylist, int AIndex)
{
    const TPlaylistItem* item = APlaylist.GetPlaylistItem(AIndex);
    // A container gets -1 instead of a duration.
    if (IsContainerEntry(item->FN))
        return -1;
    return qint32(std::nearbyint(EffectiveDurationSec(AHost, APlaylist, AIndex) * 1000.0));
}

// A tempo of +25 % turns 100 s into 80 s. At -100 % the division would be by zero and below it
// time would run backwards, so such values throw, as do NaN and infinity.
double TempoScaledSeconds(double ASeconds, double APercent)
{
    if (!std::isfinite(APercent) || APercent <= -100)
        throw EArgumentOutOfRangeException(QStringLiteral("Tempo change out of range (") +
                                           QString::number(APercent) + QStringLiteral(" %)."));
    return ASeconds / (1 + APercent / 100);
}

void ResetStartTime(TPlaybackHost& AHost, TPlaylist* APlaylist, bool AResetAll)
{
    TPlaylist* playlist = APlaylist ? APlaylist : AHost.CurrentPlaylist();
    if (!playlist)
        return;
    for (int i = 0; i < playlist->Count(); ++i) {
        TPlaylistItem* item = playlist->GetPlaylistItem(i);
        // Times marked with KeepStartTime survive unless AResetAll is set; -1 stands for no start
        // time.
        if (!item->KeepStartTime || AResetAll)
            item->StartTime = -1;
    }
    if (playlist->OnPlaylistUpdated)
        playlist->OnPlaylistUpdated();
}

void UpdateStartTime(TPlaybackHost& AHost, TPlaylist* APlaylist, int AStartTrack, bool AUpdateCurrent)
{
    TPlaylist* playlist = APlaylist ? APlaylist : AHost.CurrentPlaylist();
    if (!playlist)
        return;
    const int start = AStartTrack == -1 ? playlist->CurrentTrackIndex() : AStartTrack;
    if (start < 0 || start >= playlist->Count())
        return;
    const bool currentPlaylist = playlist == AHost.CurrentPlaylist();
    TPlaylistItem* current = playlist->CurrentTrack();
    // Under shuffle the list order does not tell what plays next, so the times are left as they
    // are.
    if (AHost.Options().Shuffle() && currentPlaylist && current)
        return;
    // Added in 64 bits, so that a very large CountStartTimeFor cannot overflow before it is cut to
    // the last index.
    const int last = int(std::min<qint64>(qint64(start) + Player(AHost).CountStartTimeFor, playlist->Count() - 1));
    // A trial run for its exception: a tempo out of range throws here, before a single start time
    // has been changed.
    for (int i = start; i <= last; ++i)
        TempoScaledSeconds(0, playlist->GetPlaylistItem(i)->TimeStretchPercent);

    TPlaylistItem* first = playlist->GetPlaylistItem(start);
    TDateTime base = AHost.CurrentTime();
    if (first->TempStartTime != -1 && first != current)
        base = first->TempStartTime;
    // The fraction of a TDateTime is the time of day, so 0.5 becomes 43200 s.
    double t = (base - std::floor(base)) * 86400.0;

    ResetStartTime(AHost, playlist, false);
    if (AUpdateCurrent) {
        first->StartTime = t / 86400.0;
        first->KeepStartTime = true;
    }
    double d = EffectiveDurationSec(AHost, *playlist, start);
    // A container that is playing or paused takes its length from the main stream.
    if (first == current && IsContainerEntry(first->FN)) {
        TMixEngine* main = AHost.MainStream();
        if (main && (main->PlaybackState() == TPlaybackState::psPlay || main->PlaybackState() == TPlaybackState::psPause))
            d = main->GetPlaybackLen() / 1000.0;
    }
    d = TempoScaledSeconds(d, first->TimeStretchPercent);
    if (currentPlaylist && current) {
        TMixEngine* main = AHost.MainStream();
        const qint32 pos = main ? main->GetPlaybackPos() : 0;
        // The current track began earlier than now: at position 65000 with a start position of
        // 5000 the base moves back by 60 s.
        t -= (pos - current->GetTrackStartPos()) / 1000.0;
    }
    for (int i = start + 1; i <= last; ++i) {
        TPlaylistItem* item = playlist->GetPlaylistItem(i);
        // 0.02 s is added at each change of item: from 3600 with a duration of 180 the next start
        // is 3780.02. t is not wrapped at midnight, so a start on the next day is stored as a
        // value above 1.
        t += d + 0.02;
        item->StartTime = t / 86400.0;
        item->KeepStartTime = false;
        // Becomes the step to the following item, so each start builds on the durations of the
        // items before it.
        d = TempoScaledSeconds(EffectiveDurationSec(AHost, *playlist, i), item->TimeStretchPercent);
    }
    // Runs after the loop, when the new start times are complete.
    playlist->UpdateHourMarkers();
    if (playlist->OnPlaylistUpdated)
        playlist->OnPlaylistUpdated();
}
