/*
 * Carries a playlist track from choice to sound and on to the next one. Play takes the current
 * track through special entries, tags and skip rules, DoStartPlayback gets a stream for it, and
 * ContinueStart sets its marks and handlers before starting it. The stream's events come back
 * here: MixEvent starts the next track, EndEvent tidies up, PreloadEvent prepares the coming track
 * in FPreloaded. Failed or skipped tracks go on through a posted message, not a direct call, so
 * runs of them do not nest. SetCurrentPlaylist must come first, as Stop, Next, Prev and Play throw
 * without a playlist.
 */
#include "Common/audio/audio_playback.h"

#include "Common/audio/audio_enginebass.h"
#include "Common/audio/audio_mixfade.h"
#include "Common/audio/audio_playlist.h"
#include "Common/audio/sv_container.h"
#include "Common/com_playerini.h"
#include "Common/com_profile.h"
#include "Common/database/sv_trackinfo.h"
#include "Common/sv_entrykinds.h"
#include "Common/sv_playlistcmd.h"
#include "Common/sv_titleformat.h"
#include "Utils/nv_log.h"
#include "Utils/nv_utils.h"

#include <QDir>
#include <QLoggingCategory>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTimer>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>

Q_LOGGING_CATEGORY(lcPlayback, "sonvero.playback")

using namespace svaudio;

namespace {

// ---- Process-wide debug log ----

struct TDebugLogState {
    // While this is false, DebugLog returns before it opens or writes anything.
    bool Enabled = false;
    // Read when the log is opened; a new directory given while a log is open takes effect after
    // DisableDebugLog has dropped that log.
    QString Dir;
    // Created by the first DebugLog call made while logging is enabled, so enabling alone creates
    // no log object.
    std::unique_ptr<TLog> Log;
};

// Built on the first call and shared by the whole process: every TPlayback writes to the same log,
// and FName in the line tells them apart.
TDebugLogState& DebugLogState()
{
    static TDebugLogState state;
    return state;
}

// Holds an empty function until SetTickSource fills it; Ticks tests for that.
std::function<qint64()>& TickSource()
{
    static std::function<qint64()> source;
    return source;
}

// Millisecond clock by which MixEvent measures the gap between mix events. A source that has been
// set replaces the system tick count.
qint64 Ticks()
{
    return TickSource() ? TickSource()() : GetTickCountMS();
}


// Reads a picture file for the artwork; false leaves AData alone.
bool ReadPictureFile(const QString& AFN, QByteArray& AData)
{
    // O_NONBLOCK keeps the open from hanging on a named pipe without a writer; the regular-file
    // test below then turns such a path down. O_CLOEXEC keeps the descriptor out of programs
    // started meanwhile.
    const int fd = ::open(QFile::encodeName(AFN).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    // The open descriptor is examined, not the path, so the file that was checked is the file that
    // is read, even if the path is replaced in between.
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= kMaxArtworkBytes;
    QByteArray data;
    while (ok) {
        char buf[65536];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            // A signal interrupted the read before any data came; the loop simply reads again.
            if (errno == EINTR)
                continue;
            ok = false;
        } else if (n == 0) {
            // Zero bytes mean the end of the file, the one way out of the loop with ok still true.
            break;
        } else if (data.size() + n > kMaxArtworkBytes) {
            // The size is tested again for each block, because the file can grow after fstat.
            // Without this a growing file would be read past the limit.
            ok = false;
        } else {
            data.append(buf, n);
        }
    }
    ::close(fd);
    // The caller's data is replaced only after a complete read, so a read that breaks off halfway
    // leaves no partial picture behind.
    if (ok)
        AData = data;
    return ok;
}

// The track information of AFN; a store that is not set up reads nothing.
TTagEditResult ReadInfo(const QString& AFN, TPlaylistEntry& T, QIODevice* AArtwork)
{
    try {
        return ReadTrackInfo(AFN, T, toAddInfo, AArtwork);
    } catch (const Exception& e) {
        qCWarning(lcPlayback) << "track information of" << AFN << "not read:" << e.Message();
        // Zero has neither the trTag nor the trAdd bit: Play then logs both reads as failed,
        // counts no play and leaves InfoLoaded as it was.
        return 0;
    }
}

// Opened for reading and writing, since the tag reader fills the buffer and the player later reads
// from it. Whoever takes over a filled buffer must go back to its start, as Play does.
std::unique_ptr<QBuffer> NewArtworkBuffer()
{
    auto b = std::make_unique<QBuffer>();
    b->open(QIODevice::ReadWrite);
    return b;
}

// Play creates the buffer before the tags are read, so a buffer that exists may still be empty;
// both cases count as no artwork.
bool HasArtwork(const QBuffer* B)
{
    return B && B->size() > 0;
}

// Runs AFn and keeps its exception inside: handlers of timers and window
// messages must not let one into the event loop.
template <class F>
void Guarded(const char* AWhere, F&& AFn)
{
    try {
        AFn();
    } catch (const std::exception& e) {
        qCWarning(lcPlayback) << AWhere << "failed:" << e.what();
    } catch (...) {
        qCWarning(lcPlayback) << AWhere << "failed";
    }
}

// Uses the mixer's DSP callback purely as a clock for the sliders; the audio block is not touched.
// User points at the FSliders member itself, so that list and its sliders must outlive the DSP.
void SliderDspProc(THandle, THandle, void*, quint32, void* User)
{
    for (TVolumeSlider* s : *static_cast<TVolumeSliderArr*>(User))
        s->Advance();
}

} // namespace

// ---------------------------------------------------------------------------
// Life cycle

TPlayback::TPlayback(THandle AMixer, THandle AMixerNoDSP, TTrackListBase* ATrackList, TGetCurrentTime AGetTimeFunc)
    : FChoice(*this), FOptions(this)
{
    DebugLog(QStringLiteral("PlaybackInit"));
    FGetCurrentTime = std::move(AGetTimeFunc);
    FStreamVolume = 100;
    FTrackList = ATrackList;
    FStreamManager = std::make_unique<TStreamManager>(AMixer, AMixerNoDSP, this);
    FWnd = std::make_unique<TMsgWindow>(QStringLiteral("TPlaybackWnd"), [this](UINT m, WPARAM w, LPARAM l) {
        // Stays 0 when WndProc throws, because Guarded swallows the exception before the
        // assignment.
        LRESULT r = 0;
        Guarded("playback message", [&] { r = WndProc(m, w, l); });
        return r;
    });
    FLastStarted.Init();
    FPrevTrack.Init();
    FPrevTrack2.Init();
    FPreloaded.Reset(false);

    FNextTrackTimer = std::make_unique<QTimer>();
    // ProcessNextTrack stops the timer on its first tick, so this is the delay before a deferred
    // start, not a repeat rate.
    FNextTrackTimer->setInterval(50);
    QObject::connect(FNextTrackTimer.get(), &QTimer::timeout, [this] { OnNextTrackTimer(); });
    FPlaybackQueue.OnChange = [this] { QueueChanged(); };
    FEvalNextTrackTimer = std::make_unique<QTimer>();
    // InvalidateNextTrack restarts this timer, so a burst of changes leads to one evaluation after
    // the last of them. Changes at 0, 40 and 90 ms give a single evaluation at about 190 ms.
    FEvalNextTrackTimer->setInterval(100);
    QObject::connect(FEvalNextTrackTimer.get(), &QTimer::timeout, [this] { OnEvalNextTrackTimer(); });
    FRelayInfo = std::make_unique<TPlaylistItem>();

    // The sliders run on the mixer without DSP when there is one, else on the main mixer. With
    // neither the handle stays 0 and no callback is set.
    FSliderDSPChan = AMixerNoDSP ? AMixerNoDSP : AMixer;
    auto makeSlider = [this] {
        auto s = std::make_unique<TVolumeSlider>(TVolumeSlider::ChannelClock(FSliderDSPChan));
        s->OnSliderUpdate = [this](TVolumeSlider* ASlider) { SliderUpdate(ASlider); };
        return s;
    };
    FVolSliderStream = makeSlider();
    FVolSliderMic = makeSlider();
    FVolSliderVT = makeSlider();
    FVolSliderCustom = makeSlider();
    // Plain pointers for the DSP callback; the unique_ptr members own the sliders. The list is
    // filled before ChannelSetDSP, as the callback may run as soon as it is set.
    FSliders = {FVolSliderStream.get(), FVolSliderMic.get(), FVolSliderVT.get(), FVolSliderCustom.get()};
    // Without a mixer (the programs' pre-listen controllers) there is no
    // DSP: the sliders then never move, and nothing else needs them.
    if (FSliderDSPChan)
        FSliderDSP = ChannelSetDSP(FSliderDSPChan, &SliderDspProc, &FSliders, 0);

    // A scan that does not finish within the wait given to Start reports here later. The playing
    // track and the preload have a scanner each, so cancelling one leaves the other running.
    FScan.OnLateResult = [this](const TTrackScanData& AData) { ScanFinished(AData); };
    FPreloadScan.OnLateResult = [this](const TTrackScanData& AData) { PreloadScanFinished(AData); };
}

// For callers with a single mixer: with 0 as the second handle the volume sliders take their clock
// from AMixer.
TPlayback::TPlayback(THandle AMixer, TTrackListBase* ATrackList, TGetCurrentTime AGetTimeFunc)
    : TPlayback(AMixer, 0, ATrackList, std::move(AGetTimeFunc))
{
}

TPlayback::~TPlayback()
{
    DebugLog(QStringLiteral("PlaybackDone"));
    // Set first, so that SliderUpdate and PlaybackStateChanged do nothing while the members they
    // use are taken apart.
    FDestroying = true;
    FScan.Cancel();
    FPreloadScan.Cancel();
    // With the window gone, a posted next-track or net-stream message can no longer reach an
    // object that is half torn down.
    FWnd.reset();
    // The callback walks FSliders and advances the sliders, so it has to be removed before the
    // list is cleared and the sliders are destroyed.
    if (FSliderDSP)
        ChannelRemoveDSP(FSliderDSPChan, FSliderDSP);
    FSliderDSP = 0;
    FSliders.clear();
    FVolSliderStream.reset();
    FVolSliderMic.reset();
    FVolSliderVT.reset();
    FVolSliderCustom.reset();
    // The preloaded engine was made by FStreamManager, so the preload is reset while the manager
    // still exists.
    FPreloaded.Reset(true);
    FCurrentArtwork.reset();
    FLastStarted.Reset();
    FPrevTrack.Reset();
    FPrevTrack2.Reset();
    FStreamManager.reset();
    FRelayInfo.reset();
    FNextTrackTimer.reset();
    FEvalNextTrackTimer.reset();
    // The queue is a member and outlives this body. Its handler would lead through QueueChanged to
    // FEvalNextTrackTimer, which is already gone here.
    FPlaybackQueue.OnChange = nullptr;
    FTrackData.reset();
}

// ---------------------------------------------------------------------------
// Window, timers and the next track

HWND TPlayback::Wnd()
{
    // Gives 0 once the destructor has dropped the window.
    return FWnd ? FWnd->Handle() : 0;
}

LRESULT TPlayback::WndProc(UINT AMsg, WPARAM AWParam, LPARAM ALParam)
{
    switch (AMsg) {
    case WM_PLAYBACK_NEXTTRACK:
        // The parameter chooses how the next track is asked for: 1 goes on at once, as after a
        // skip rule; 0 waits for the 50 ms timer; 2 waits as well but first clears the run count's
        // time.
        if (AWParam == 1) {
            ProcessNextTrack();
        } else {
            // With the time at 0 the next MixEvent sees a gap of 1000 ms or more and sets
            // FNextTrackCount back to 0. A row of command or playlist entries is therefore not
            // slowed down like a row of failing files.
            if (AWParam == 2)
                FPrevMixEventTS = 0;
            FNextTrackTimer->start();
        }
        return 0;
    case WM_PLAYBACK_TLREADY:
        // With a next track its information is marked as not loaded and the playlist is asked to
        // load again; without one the listeners are told directly.
        if (NextPlaylist() && NextTrack()) {
            DebugLog(QStringLiteral("TLReady(1)"));
            NextTrack()->InfoLoaded = false;
            NextPlaylist()->LoadTrackInfo();
        } else {
            DebugLog(QStringLiteral("TLReady(2)"));
            NextTrackUpdated();
        }
        return 0;
    case WM_NETSTREAM_STATUS:
        // AWParam carries the kind of status, ALParam the id of the playlist item whose stream
        // reports it.
        NetStreamStatus(int(AWParam), int(ALParam));
        return 0;
    default:
        return 0;
    }
}

// Posting returns at once, so Play or EndEvent can finish before the next track starts. With
// direct calls a list of unplayable files would nest one Play inside another.
void TPlayback::PostNextTrackMessage(int AWParam)
{
    PostMessage(Wnd(), WM_PLAYBACK_NEXTTRACK, WPARAM(AWParam), 0);
}

bool TPlayback::NextTrackTimerActive() const
{
    return FNextTrackTimer && FNextTrackTimer->isActive();
}

bool TPlayback::EvaluationTimerActive() const
{
    return FEvalNextTrackTimer && FEvalNextTrackTimer->isActive();
}

void TPlayback::OnEvalNextTrackTimer()
{
    // A timeout that was already on its way when the timer was stopped is ignored here.
    if (!FEvalNextTrackTimer->isActive())
        return;
    // Stopping on the first tick makes the timer fire once per InvalidateNextTrack.
    FEvalNextTrackTimer->stop();
    if (FInEvalNextTrackTimer)
        return;
    // Blocks a second evaluation if the first one lets the event loop run. Guarded keeps
    // exceptions inside, so the flag is sure to be cleared below.
    FInEvalNextTrackTimer = true;
    Guarded("next-track evaluation", [this] {
        DebugLog(QStringLiteral("OnEvalNextTrackTimer"));
        // StartNextTrack or Next may have chosen a track since the timer was started; that choice
        // stands.
        if (!NextTrack())
            FChoice.EvaluateNextTrack();
    });
    FInEvalNextTrackTimer = false;
}

void TPlayback::OnNextTrackTimer()
{
    // Same test as in OnEvalNextTrackTimer: a late tick of a stopped timer must not start a track.
    if (!FNextTrackTimer->isActive())
        return;
    DebugLog(QStringLiteral("OnNextTrackTimer"));
    Guarded("next track", [this] { ProcessNextTrack(); });
}

void TPlayback::ProcessNextTrack()
{
    // Also stops a wait still pending when a message with parameter 1 comes straight here;
    // otherwise its tick would ask for yet another track.
    FNextTrackTimer->stop();
    if (FInNextTrackTimer)
        return;
    FInNextTrackTimer = true;
    // Clears the flag on leaving the scope, even when MixEvent throws. Were it left set, no
    // deferred start would get through again.
    struct TLeave {
        bool& Flag;
        ~TLeave() { Flag = false; }
    } leave{FInNextTrackTimer};
    CleanupStreams();
    // A Stop made after the message was posted wins: the flag is set and nothing starts. Without a
    // main stream MixEvent gets null, which it treats as the main stream.
    if (!FStopFlag)
        MixEvent(MainStream());
}

// Drops the choice now and has a new one made 100 ms later. Code that needs a track at once calls
// EvaluateNextTrack itself, as StartNextTrack does. Without a current playlist nothing happens.
void TPlayback::InvalidateNextTrack()
{
    if (!FCurrentPlaylist)
        return;
    DebugLog(QStringLiteral("InvalidateNextTrack"));
    FChoice.Invalidate();
    FEvalNextTrackTimer->start();
}

void TPlayback::DisableEvaluationTimer()
{
    FEvalNextTrackTimer->stop();
}

void TPlayback::CleanupStreams()
{
    FStreamManager->CleanupStreams();
}

void TPlayback::SetCurrentPlaylist(TPlaylist* APlaylist)
{
    if (!APlaylist)
        throw Exception(QStringLiteral("Null assign to current playlist"));
    // A real switch takes the current track from the old playlist and sets the last index to -1,
    // since it counted positions in that playlist. A first assignment, or the same playlist again,
    // skips this and goes straight to the assignment and its event.
    if (FCurrentPlaylist && FCurrentPlaylist != APlaylist) {
        FCurrentPlaylist->SetCurrentTrack(nullptr);
        FLastStarted.SetIndex(-1);
        DebugLog(QStringLiteral("ChangeCurrentPlaylist"));
        InvalidateNextTrack();
    }
    // The invalidation above needs a playlist to be set and merely starts the timer, so the
    // evaluation that follows works with the new playlist.
    FCurrentPlaylist = APlaylist;
    if (OnCurrentPlaylistChange)
        OnCurrentPlaylistChange(this);
}

// Throws without a playlist, but can return null when the playlist has no current track; callers
// have to test for that.
TPlaylistItem* TPlayback::CurrentTrack()
{
    if (!FCurrentPlaylist)
        throw Exception(QStringLiteral("Playlist not assigned."));
    return FCurrentPlaylist->CurrentTrack();
}

void TPlayback::SetNextTrack()
{
    // Taken before anything else changes, because the invalidation at the end drops the choice. It
    // can be null.
    TPlaylistItem* next = NextTrack();
    if (TPlaylist* np = NextPlaylist()) {
        if (FCurrentPlaylist && np != FCurrentPlaylist)
            FCurrentPlaylist->SetCurrentTrack(nullptr);
        // The old index says nothing about the position in the playlist taken over here, so it is
        // set to -1.
        FLastStarted.SetIndex(-1);
        FCurrentPlaylist = np;
        if (OnCurrentPlaylistChange)
            OnCurrentPlaylistChange(this);
    }
    // With no next track the playlist loses its current one; a Play that follows then ends in
    // OnStop instead of a stream.
    if (FCurrentPlaylist)
        FCurrentPlaylist->SetCurrentTrack(next);
    DebugLog(QStringLiteral("SetNextTrack"));
    InvalidateNextTrack();
}

void TPlayback::StartNextTrack()
{
    if (!NextTrack())
        FChoice.EvaluateNextTrack();
    SetNextTrack();
    // The fade of -1 makes Play leave the running streams alone, so the track that reached its mix
    // point goes on with its own fade-out.
    Play(-1, false);
}

// Unlike SetCurrentPlaylist this raises no event. Afterwards Stop, Next, Prev and Play throw until
// a playlist is set again.
void TPlayback::ResetPlaylists()
{
    DebugLog(QStringLiteral("ResetPlaylists"));
    FCurrentPlaylist = nullptr;
    FChoice.Reset();
}

void TPlayback::ResetRelayInfo()
{
    FRelayInfo = std::make_unique<TPlaylistItem>();
}

// Used when a file's tags have changed: entries with that name, compared without regard to case,
// are marked as not loaded. A playlist is asked to load once, however many of its entries match,
// and playlists of other players are passed over.
void TPlayback::UpdateTrackInfoByFilename(const QString& AFN)
{
    for (TPlaylist* pl : PlaylistRegistry()) {
        if (pl->Playback() != this)
            continue;
        bool any = false;
        for (int i = 0; i < pl->Count(); ++i) {
            TPlaylistItem* it = pl->GetPlaylistItem(i);
            if (it->FN.compare(AFN, Qt::CaseInsensitive) == 0) {
                it->InfoLoaded = false;
                any = true;
            }
        }
        if (any)
            pl->LoadTrackInfo();
    }
}

void TPlayback::UpdateAutoAmp(const TFXParams& AValue)
{
    for (const auto& e : FStreamManager->List()) {
        TAutoAmp& a = e->AutoAmp();
        // These four values are copied one by one so that the rest of the stream's own preset
        // stays as it is.
        a.Preset.target_lev = AValue.AutoAmpPreset.target_lev;
        a.Preset.quiet_lev = AValue.AutoAmpPreset.quiet_lev;
        a.Preset.rate = AValue.AutoAmpPreset.rate;
        a.Preset.delay = AValue.AutoAmpPreset.delay;
        if (AValue.AutoAmpOn)
            a.Add();
        else
            a.Delete();
        // Comes last, after the preset is filled and the effect added or removed.
        a.Update();
    }
}

void TPlayback::SetOnGetStreamType(TStreamEngineGetStreamTypeEvent AHandler)
{
    FOnGetStreamType = AHandler;
    // The handler was copied into the member first. Moving it before that copy would leave
    // FOnGetStreamType empty.
    FStreamManager->OnGetStreamType = std::move(AHandler);
}

// The time function given to the constructor comes before the system clock; date macros, play
// dates and preloads take their time from here.
TDateTime TPlayback::CurrentTime()
{
    return FGetCurrentTime ? FGetCurrentTime() : NowDateTime();
}

// ---------------------------------------------------------------------------
// Transport

TPlaybackEngine* TPlayback::MainStream()
{
    // Null when nothing plays and also when the manager is gone, so callers test the result.
    return FStreamManager ? FStreamManager->MainStream() : nullptr;
}

void TPlayback::Stop(int AFadeOutMs)
{
    if (!FCurrentPlaylist)
        throw Exception(QStringLiteral("Playlist not assigned."));
    DebugLog(QStringLiteral("Stop"));
    FExpectedPlaying = false;
    FDelayTrackStart = 0;
    // FPrevTrack2 remembers the last track that really started. The test keeps a second Stop, when
    // FLastStarted is already empty, from wiping it.
    if (FLastStarted.Item)
        FPrevTrack2 = FLastStarted;
    FLastStarted.Reset();
    FCurrentArtwork.reset();
    FCurrentFileType = 1;
    FScan.Cancel();
    // With no engine noted, ScanFinished drops a result that still comes in.
    FScanEngine = nullptr;
    // The flag makes Stop work in two steps: Stop(3000) fades the playing streams over three
    // seconds, and a second Stop before the next Play cuts them off. Play clears the flag.
    if (FStopFlag) {
        for (const auto& e : FStreamManager->List())
            e->Stop();
    } else {
        FStopFlag = true;
        FCurrentPlaylist->SetCurrentTrack(nullptr);
        for (const auto& e : FStreamManager->List()) {
            // Streams that are not playing, or a fade length of 0 or less, have nothing to fade
            // and stop at once.
            if (e->PlaybackState() == TPlaybackState::psPlay && AFadeOutMs > 0) {
                e->SetTimeMark(tmFadeOutDuration, AFadeOutMs);
                // Marks the fade length as fixed, which makes a later FadeOutAll without AAll pass
                // this stream over and keep the fade set here.
                TTimeMarkTypes fixed = e->TimeMarkFixed();
                fixed.Include(tmFadeOutDuration);
                e->SetTimeMarkFixed(fixed);
                e->FadeOut();
            } else {
                e->Stop();
            }
        }
    }
    // The false tells listeners that playback was stopped by a call; EndEvent passes true when it
    // ran out under Break.
    if (OnStop)
        OnStop(this, false);
    InvalidateNextTrack();
    CleanupStreams();
}

void TPlayback::FadeOutAll(int AFadeLen, bool AAll)
{
    DebugLog(QStringLiteral("FadeOutAll"));
    for (const auto& e : FStreamManager->List()) {
        // Without AAll, streams whose fade length is fixed, such as those Stop is fading, keep
        // their own fade.
        if (!AAll && e->TimeMarkFixed().Has(tmFadeOutDuration))
            continue;
        e->SetTimeMark(tmFadeOutDuration, AFadeLen);
        e->FadeOut();
    }
}

void TPlayback::Pause(int AFadeLen)
{
    DebugLog(QStringLiteral("Pause"));
    FExpectedPlaying = false;
    for (const auto& e : FStreamManager->List())
        e->Pause(AFadeLen);
}

void TPlayback::Unpause(int AFadeLen)
{
    DebugLog(QStringLiteral("Unpause"));
    FExpectedPlaying = true;
    for (const auto& e : FStreamManager->List())
        e->Unpause(AFadeLen);
}

void TPlayback::Next(int AFadeLen)
{
    if (!FCurrentPlaylist)
        throw Exception(QStringLiteral("Playlist not assigned."));
    DebugLog(QStringLiteral("Next"));
    FDelayTrackStart = 0;
    // Includes streams whose fade length is fixed: a jump by hand overrides a fade already set.
    FadeOutAll(AFadeLen, true);
    // Set before the evaluation so that the choice can take the manual jump into account.
    FOptions.SetManualNext(true);
    // Chooses afresh even if a next track is already known; StartNextTrack then finds this choice
    // and evaluates again only if it is empty.
    FChoice.EvaluateNextTrack();
    StartNextTrack();
}

void TPlayback::Prev(int AFadeLen)
{
    if (!FCurrentPlaylist)
        throw Exception(QStringLiteral("Playlist not assigned."));
    DebugLog(QStringLiteral("Prev"));
    // Nothing to go back to: the playing track goes on (nothing fades).
    const int index = FChoice.PrevTrackIndex();
    if (index < 0)
        return;
    FDelayTrackStart = 0;
    FadeOutAll(AFadeLen, true);
    // The earlier track is made current directly, past the next-track choice, which is then made
    // anew from this position.
    FCurrentPlaylist->SetCurrentTrack(FCurrentPlaylist->GetPlaylistItem(index));
    InvalidateNextTrack();
    // The fade has already been given above, hence -1.
    Play(-1, false);
}

// Without a main stream this gives 0, as do the length, end and mix positions below, so 0 can also
// mean that nothing plays.
qint32 TPlayback::PlaybackPos()
{
    TPlaybackEngine* e = MainStream();
    return e ? e->GetPlaybackPos() : 0;
}

void TPlayback::SetPlaybackPos(qint32 AValue)
{
    if (TPlaybackEngine* e = MainStream())
        e->SetPlaybackPos(AValue);
}

qint32 TPlayback::PlaybackLen()
{
    TPlaybackEngine* e = MainStream();
    return e ? e->GetPlaybackLen() : 0;
}

qint32 TPlayback::PlaybackEndPos()
{
    TPlaybackEngine* e = MainStream();
    return e ? e->GetPlaybackEndPos() : 0;
}

qint32 TPlayback::PlaybackMixPos()
{
    TPlaybackEngine* e = MainStream();
    return e ? e->GetPlaybackMixPos() : 0;
}

TPlaybackState TPlayback::PlaybackState()
{
    TPlaybackEngine* e = MainStream();
    return e ? e->PlaybackState() : TPlaybackState::psNone;
}

// ---------------------------------------------------------------------------
// Levels

void TPlayback::ApplyLevel(int AIndex, double AValue)
{
    // Reaches the streams that exist now; the setters keep the value in a member as well, which
    // StreamLevels hands out.
    for (const auto& e : FStreamManager->List())
        e->Preamp().SetValue(AIndex, AValue);
}

void TPlayback::SetStreamVolume(double AValue)
{
    // A slider still moving would overwrite the new value at its next update, so it is stopped
    // first.
    FVolSliderStream->Stop();
    FStreamVolume = AValue;
    ApplyLevel(TPreampValues::lvVolume, AValue);
}

void TPlayback::SetStreamMicAtt(double AValue)
{
    FVolSliderMic->Stop();
    FStreamMicAtt = AValue;
    ApplyLevel(TPreampValues::lvMic, AValue);
}

void TPlayback::SetStreamGain(double AValue)
{
    FStreamGain = AValue;
    ApplyLevel(TPreampValues::lvGain, AValue);
}

void TPlayback::SetStreamMute(bool AValue)
{
    // Mute is kept apart from the levels, so the volume, microphone and gain values survive muting
    // unchanged.
    FStreamMute = AValue;
    for (const auto& e : FStreamManager->List())
        e->Preamp().SetMute(AValue);
}

void TPlayback::SliderUpdate(TVolumeSlider* ASlider)
{
    if (FDestroying)
        return;
    const double pos = ASlider->Position();
    // Stores and applies the position directly. Going through SetStreamVolume or SetStreamMicAtt
    // would stop the slider at its first update.
    if (ASlider == FVolSliderStream.get()) {
        FStreamVolume = pos;
        ApplyLevel(TPreampValues::lvVolume, pos);
    } else if (ASlider == FVolSliderMic.get()) {
        FStreamMicAtt = pos;
        ApplyLevel(TPreampValues::lvMic, pos);
    } else if (ASlider == FVolSliderVT.get()) {
        FStreamGain2 = pos;
        // This slider moves the other streams around a voice track, so streams marked as voice
        // tracks are left out.
        for (const auto& e : FStreamManager->List())
            if (!e->IsVoicetrack())
                e->Preamp().SetValue(TPreampValues::lvGain2, pos);
    } else if (ASlider == FVolSliderCustom.get()) {
        // The custom slider changes no level here; its position is just passed on.
        if (OnCustomSlider)
            OnCustomSlider(this, pos);
    }
}

// A snapshot of the levels held by this player, independent of any stream.
TStreamLevels TPlayback::StreamLevels()
{
    TStreamLevels l;
    l.Gain = FStreamGain;
    l.Volume = FStreamVolume;
    l.MicAtt = FStreamMicAtt;
    l.Gain2 = FStreamGain2;
    l.Mute = FStreamMute;
    return l;
}

bool TPlayback::VoicetrackNow()
{
    auto vt = [](const TPlaylistItem* AItem) { return AItem && IsVoiceTrack(AItem->GetFilename(), &AItem->T); };
    // Looks at the track before, the current one and the next, since a voice track overlaps its
    // neighbours. Missing items count as no voice track.
    if (vt(FPrevTrack.Item.get()))
        return true;
    if (FCurrentPlaylist && vt(FCurrentPlaylist->CurrentTrack()))
        return true;
    return vt(NextTrack());
}

void TPlayback::PlaybackStateChanged(TPlaybackEngine* AEngine)
{
    if (!FDestroying && OnPlaybackStateChange)
        OnPlaybackStateChange(AEngine);
}

// ---------------------------------------------------------------------------
// Reports and the debug log

void TPlayback::DoReportEvent(const QString& AMsg, int AType)
{
    if (OnReportEvent)
        OnReportEvent(AMsg, AType);
}

void TPlayback::DebugLog(const QString& S)
{
    TDebugLogState& st = DebugLogState();
    if (!st.Enabled)
        return;
    // The log opens with the first line written. A missing slash is added to the directory, so
    // "logs" gives "logs/playbackdebuglog.txt"; an empty directory leaves a path relative to the
    // working directory.
    if (!st.Log) {
        QString dir = st.Dir;
        if (!dir.isEmpty() && !dir.endsWith(QLatin1Char('/')))
            dir += QLatin1Char('/');
        st.Log = std::make_unique<TLog>(dir + QStringLiteral("playbackdebuglog.txt"), 2);
    }
    st.Log->Log(QStringLiteral("{") + FName + QStringLiteral("} ") + S);
}

void TPlayback::EnableDebugLog(const QString& ADir)
{
    DebugLogState().Dir = ADir;
    DebugLogState().Enabled = true;
}

void TPlayback::DisableDebugLog()
{
    TDebugLogState& st = DebugLogState();
    st.Enabled = false;
    if (st.Log)
        st.Log->Close();
    // Dropping the object makes the next enabled DebugLog call open the log anew, with the
    // directory set by then.
    st.Log.reset();
}

// Applies to all players of the process; an empty function brings back the system tick count.
void TPlayback::SetTickSource(std::function<qint64()> ASource)
{
    TickSource() = std::move(ASource);
}

void TPlayback::Shutdown()
{
    ShutdownPlaylists();
}

bool TPlayback::IsShutdown()
{
    return PlaylistsShutDown();
}

// ---------------------------------------------------------------------------
// Engine events

void TPlayback::MixEvent(TPlaybackEngine* AEngine)
{
    DebugLog(QStringLiteral("MixEvent"));
    // Notes how Repeat Track and Break stood at the mix point. EndEvent compares them with the
    // state at the end of the track to catch changes made in between.
    FMixEventRepeatState = FOptions.RepeatTrack() ? 1 : 0;
    FMixEventBreakState = FOptions.Break() ? 1 : 0;
    // Counts mix events that follow each other in under a second, the sign of tracks that fail at
    // once. Events at 5000, 5200, 5400 and 5600 ms give counts 0, 1, 2 and 3; the fourth no longer
    // starts a track directly.
    const qint64 now = Ticks();
    if (now - FPrevMixEventTS >= 1000)
        FNextTrackCount = 0;
    else
        ++FNextTrackCount;
    // From a count of 3 on the time stands still. In the example it stays at 5400, so the retries,
    // about 50 ms apart, start nothing until 6400 ms; then the gap reaches 1000, the count returns
    // to 0 and a track is tried again.
    if (FNextTrackCount < 3)
        FPrevMixEventTS = now;
    // Null stands for the main stream when none exists. Mix events of older streams that are still
    // fading go straight to OnMixPoint.
    if (!AEngine || AEngine == MainStream()) {
        // Under Break no next track starts and the stream plays to its end. With no stream there
        // is nothing to report that end, so EndEvent is called from here.
        if (FOptions.Break()) {
            FExpectedPlaying = false;
            if (!AEngine)
                EndEvent(nullptr);
            return;
        }
        DebugLog(QString::asprintf("MixEvent-Main FNTC=%d; NT=%p", FNextTrackCount, static_cast<void*>(NextTrack())));
        // In mix-down the start is not delayed, however fast the tracks follow each other.
        if (FNextTrackCount < 3 || FMixDown) {
            StartNextTrack();
        } else {
            DebugLog(QStringLiteral("Using delayed NextTrack processing"));
            PostNextTrackMessage(0);
        }
    }
    if (OnMixPoint)
        OnMixPoint(AEngine);
}

void TPlayback::EndEvent(TPlaybackEngine* AEngine)
{
    DebugLog(QStringLiteral("EndEvent"));
    // While it played, a network entry showed status or song titles; now it goes back to the name
    // made from its tags.
    if (AEngine && AEngine->Kind() == pkNetworkStream && FCurrentPlaylist) {
        if (TPlaylistItem* it = FCurrentPlaylist->GetItemById(AEngine->ItemId())) {
            it->TrackTitle = GetEntryDisplayName(it->T, QString(), false);
            if (FCurrentPlaylist->OnPlaylistUpdated)
                FCurrentPlaylist->OnPlaylistUpdated();
        }
    }
    if (!AEngine || AEngine == MainStream()) {
        DebugLog(QStringLiteral("EndEvent: MainStream"));
        if (FOptions.Break()) {
            if (FCurrentPlaylist) {
                FCurrentPlaylist->SetCurrentTrack(nullptr);
                // MixEvent has already cleared the flag if Break was on at the mix point; this
                // covers Break being switched on after it.
                if (FMixEventBreakState == 0)
                    FExpectedPlaying = false;
                // The entry removed lay at the last index, so the index moves back by one: 5
                // becomes 4, and the track that moved up to 5 is next in line.
                if (FCurrentPlaylist->RemovePlayedTrack())
                    FLastStarted.SetIndex(FLastStarted.Index - 1);
            }
            DisableEvaluationTimer();
            if (OnStop)
                OnStop(this, true);
        }
        // Catches a change made between mix point and end. If Break was on at the mix point,
        // MixEvent started nothing; switched off since, the next track is asked for here. Repeat
        // Track switched on after the mix point is treated the same way.
        if ((FOptions.RepeatTrack() && FMixEventRepeatState == 0) || (!FOptions.Break() && FMixEventBreakState == 1))
            PostNextTrackMessage(0);
        // Ends a Break meant for one time. It must come after the test above, which would
        // otherwise see Break as just switched off and start the next track.
        if (FOptions.Break() && FProfileSettings && FProfileSettings->Break1 && FUseProfileBreak1)
            FOptions.SetBreak(false);
    }
    // The rest needs a real stream; the call MixEvent makes with null ends here.
    if (AEngine) {
        FStreamManager->UpdateVTLevels();
        FStreamManager->UpdateMicBed();
        // The stream has finished with its file, so the outside may now delete it.
        if (FExternalProcs.GetFileAllowDelete)
            FExternalProcs.GetFileAllowDelete(AEngine->FN());
        if (OnTrackEnd)
            OnTrackEnd(AEngine);
    }
}

void TPlayback::DurationLimitEvent(TPlaybackEngine* AEngine)
{
    // Limits of streams that are no longer the main one are ignored, as the next track is already
    // running.
    if (!AEngine || AEngine != MainStream())
        return;
    DebugLog(QStringLiteral("DurationLimitEvent"));
    if (OnDurationLimit)
        OnDurationLimit(this);
    if (!FCurrentPlaylist)
        return;
    // Marks the entries at the top of the playlist that belong to the same event as played and
    // skipped, up to the first entry of another event. This has to precede the evaluation, which
    // would otherwise see them as still playable.
    for (int i = 0; i < FCurrentPlaylist->Count(); ++i) {
        TPlaylistItem* it = FCurrentPlaylist->GetPlaylistItem(i);
        if (it->EventId != AEngine->DurationLimitEventId())
            break;
        it->Played = true;
        it->Kind = ikSkipTrack;
    }
    FChoice.EvaluateNextTrack();
    SetNextTrack();
    // The stream's own fade-out length is used for fading what plays.
    Play(AEngine->GetTimeMark(tmFadeOutDuration), false);
}

void TPlayback::NetStreamStatus(int AKind, int AItemId)
{
    if (FSilenceDetector)
        FSilenceDetector->Reset();
    auto* preloaded = static_cast<TPlaybackEngine*>(FPreloaded.E.get());
    const bool preloadedIsIt = preloaded && preloaded->Kind() == pkNetworkStream && preloaded->ItemId() == AItemId;
    TPlaybackEngine* engine = nullptr;
    // The preloaded stream can carry the same item id as a running one. The running one has
    // priority; the preload is taken below when no other stream matches.
    for (const auto& e : FStreamManager->List())
        if (e->Kind() == pkNetworkStream && e->ItemId() == AItemId && e.get() != preloaded) {
            engine = e.get();
            break;
        }
    if (!engine && preloadedIsIt)
        engine = preloaded;
    // Null when no engine was found or it is of another type; the cases below then work with empty
    // texts and code 0.
    auto* url = dynamic_cast<TPlaybackEngineURL*>(engine);
    TPlaylistItem* item = FCurrentPlaylist ? FCurrentPlaylist->GetItemById(AItemId) : nullptr;
    auto updated = [this] {
        if (FCurrentPlaylist && FCurrentPlaylist->OnPlaylistUpdated)
            FCurrentPlaylist->OnPlaylistUpdated();
    };
    switch (AKind) {
    case nsStatus: {
        if (!item)
            return;
        const QString status = url ? url->NSStatus() : QString();
        const bool hide = FProfileSettings && FProfileSettings->GetHideStreamURL();
        const QString shown = hide && FPlayerSettings ? FPlayerSettings->StrStreamHideURL : GetStreamURL(item->FN, true);
        // A status X with the address shown as Y gives "[X] Y"; an empty status shows Y alone.
        item->TrackTitle = status.isEmpty() ? shown : QStringLiteral("[") + status + QStringLiteral("] ") + shown;
        updated();
        break;
    }
    case nsReady:
        if (url) {
            url->StartChecker();
            // A preloaded stream stays without fade-in until it is its turn to play.
            if (!preloadedIsIt)
                url->FadeIn();
        }
        if (OnNetStreamReady)
            OnNetStreamReady(this);
        // The next track's stream has become ready, so the current track's mix is worked out
        // again.
        if (item && item == NextTrack()) {
            DebugLog(QStringLiteral("NETSTATUS_READY-NextTrack"));
            NextTrackUpdated();
        }
        break;
    case nsTitle: {
        const QString song = url ? url->NSSongTitle() : QString();
        const QString name = url ? url->NSStreamName() : QString();
        const bool withName = FProfileSettings && FProfileSettings->IncludeStreamNameInTitle;
        QString title;
        // With stream names switched on, song A and name B give "A (B)", and an empty song gives
        // "B". A song of blanks alone fits neither case and is shown as it came.
        if (withName && !song.trimmed().isEmpty())
            title = song + QStringLiteral(" (") + name + QStringLiteral(")");
        else if (withName && song.isEmpty())
            title = name;
        else
            title = song;
        const bool forPreload = preloadedIsIt && engine == preloaded;
        // Titles are taken for the current track or the preload; those of other streams are left
        // out.
        if (item && ((FCurrentPlaylist && item == FCurrentPlaylist->CurrentTrack()) || forPreload)) {
            if (!item->BroadcastTitle.isEmpty())
                title = item->BroadcastTitle;
            item->TrackTitle = title;
            if (forPreload) {
                // The preload is not heard yet, so its title is kept and DoStartPlayback sends it
                // when the stream goes on air.
                FPreloaded.NeedSendTitle = true;
                FPreloaded.StreamTitle = title;
            }
        }
        updated();
        if (engine && engine == MainStream() && OnPlayingTitleUpdate)
            OnPlayingTitleUpdate(this);
        break;
    }
    case nsError: {
        const int code = url ? url->NSErrCode() : 0;
        DoReportEvent(QStringLiteral("Unable to play! Error code %1 (%2).")
                          .arg(QString::number(code), BassErrorText(code, false)),
                      0);
        break;
    }
    default:
        break;
    }
}

void TPlayback::NextTrackUpdated()
{
    DebugLog(QStringLiteral("DoOnNextTrackUpdate"));
    // Runs before the listeners are called, so they see the current track's marks as they are with
    // the new neighbour.
    UpdateCurrentTrackMixFade(*this, false);
    if (OnNextTrackUpdate)
        OnNextTrackUpdate(this);
}

void TPlayback::PlaylistChanged(TPlaylist* APlaylist)
{
    const bool current = APlaylist && APlaylist == FCurrentPlaylist;
    // The playlist holding the next track counts too: an edit there can remove or move the chosen
    // item.
    const bool next = APlaylist && APlaylist == NextPlaylist();
    if (current)
        DebugLog(QStringLiteral("CurPlUpd"));
    if (next)
        DebugLog(QStringLiteral("NextPlUpd"));
    if (current || next)
        InvalidateNextTrack();
    if (OnPlaylistChange)
        OnPlaylistChange(this, APlaylist);
}

void TPlayback::QueueChanged()
{
    DebugLog(QStringLiteral("OnPlaybackQueueChangeHandler"));
    InvalidateNextTrack();
    std::set<TPlaylist*> done;
    for (int i = 0; i < FPlaybackQueue.Count(); ++i) {
        TPlaylist* pl = FPlaybackQueue.GetItem(i).Playlist;
        // The set refreshes a playlist once even if several of its tracks are queued. The registry
        // test comes before the pointer is used, as a queued playlist may be gone by now.
        if (pl && done.insert(pl).second && PlaylistRegistered(pl) && pl->OnPlaylistUpdated)
            pl->OnPlaylistUpdated();
    }
    if (OnPlaybackQueueChange)
        OnPlaybackQueueChange();
}

// ---------------------------------------------------------------------------
// Track start

QString TPlayback::ResolveEntryFileName(const QString& ALine, bool AForPreload)
{
    // Resolves in a fixed order: a container gives its first item, macros in that name are
    // expanded, and the result may in turn be a track list. URLs skip the macros.
    QString s = ALine;
    if (IsContainerEntry(s))
        s = GetContainerFirstItem(s);
    if (!IsURL(s))
        s = ExpandDateMacros(s, false, AForPreload, CurrentTime());
    // A track list without a selected track gives an empty name, at which PreloadEvent gives up.
    if (FTrackList && IsTrackListEntry(s))
        s = FTrackList->TrackSelected(s) ? FTrackList->GetNextTrack(s, false, true) : QString();
    return s;
}

int TPlayback::ProcessSpecialEntry(QString& AFN)
{
    // The first pass handles the current entry, the second a playlist file that a command
    // returned. Two passes are the limit, so commands that keep returning playlists cannot loop
    // forever.
    for (int pass = 0; pass < 2; ++pass) {
        TPlaylistItem* cur = FCurrentPlaylist->CurrentTrack();
        QString name = pass == 1 && !AFN.isEmpty() ? AFN : (cur ? cur->FN : QString());
        int expansions = 0;
        // Each round replaces the entry with its contents and looks at whatever now stands at the
        // same index, which may again be a playlist or folder.
        while (IsPlaylistOrFolderEntry(name)) {
            // Ten expansions are allowed; if the entry is still a playlist after them, it is
            // reported as circular and skipped.
            if (expansions >= 10) {
                DoReportEvent(QStringLiteral("Possible circular playlist reference detected."), 0);
                return 2;
            }
            ++expansions;
            if (FExternalProcs.GetFileAllowDelete)
                FExternalProcs.GetFileAllowDelete(name);
            const int index = FCurrentPlaylist->CurrentTrackIndex();
            if (index < 0)
                return 1;
            const int inserted = FChoice.ExpandPlaylistItem(FCurrentPlaylist, index, name);
            if (inserted != 0) {
                // The expansion left nothing at this index, so the playlist has run out and
                // playback stops.
                if (index >= FCurrentPlaylist->Count()) {
                    FCurrentPlaylist->SetCurrentTrack(nullptr);
                    return 1;
                }
                TPlaylistItem* it = FCurrentPlaylist->GetPlaylistItem(index);
                FCurrentPlaylist->SetCurrentTrack(it);
                name = it->FN;
                AFN = name;
                // A playlist that could not be read stays as a skipped line:
                // trying it again would only read it again.
                if (!it->Playable())
                    return 2;
                continue;
            }
            // Nothing was inserted. With the entry at index 3, the last index becomes 2, the place
            // just before it, and the next track is asked for from there.
            if (index == FCurrentPlaylist->Count() || (index - 1 >= 0 && index - 1 < FCurrentPlaylist->Count())) {
                FLastStarted.SetIndex(index - 1);
                return 2;
            }
            return 1;
        }
        AFN = name;
        cur = FCurrentPlaylist->CurrentTrack();
        // An ordinary file, or no command handler: AFN holds the name to play and Play goes on
        // with it.
        if (!cur || !IsCommandFile(cur->FN) || !FExternalProcs.ExecCmd)
            return 0;
        // Cuts the eight-character ending that marks the entry as a command. The text is copied
        // here because the entry itself may be deleted below.
        const QString command = cur->FN.left(cur->FN.size() - 8);
        const int code = GetCommandCode(command);
        if (code != 0)
            DoReportEvent(QStringLiteral("Command: ") + command, 3);
        if ((code == 2 || code == 6) && !FExternalProcs.IsSecondary) {
            DoReportEvent(QStringLiteral("This command is not supported in the playlist."), 0);
            return 2;
        }
        // The entry is removed before the command runs; from here on cur may no longer be used,
        // and the command text is the copy made above.
        if (code == 1 && FProfileSettings && FProfileSettings->AutoRemoveStop) {
            const int index = FCurrentPlaylist->CurrentTrackIndex();
            if (index >= 0)
                FCurrentPlaylist->DelTrack(index);
        }
        const TScheduleCmdRes res = FExternalProcs.ExecCmd(command, -1);
        if (!res.ErrMsg.isEmpty())
            DoReportEvent(res.ErrMsg, 0);
        if (code == 1 || code == 14)
            return 1;
        // These commands return a file name in StrRes. A playlist goes to the second pass, another
        // name is played in place of the entry, and an empty one skips to the next track.
        if (code == 13 || code == 29 || code == 30) {
            AFN = res.StrRes;
            if (IsPlaylistFile(AFN)) {
                // The command may have changed the playlist; without a current track there is
                // nothing to expand into.
                if (!FCurrentPlaylist->CurrentTrack())
                    return 1;
                continue;
            }
            return AFN.isEmpty() ? 2 : 0;
        }
        return 2;
    }
    return 0;
}

namespace {

// A missing list or an index outside it gives the built-in type, so callers need no test.
// Otherwise the reference points into ATypes and must not outlive its item.
const TPlFileType& FileTypeAt(const TFileTypesArray* ATypes, int AIndex)
{
    // Allocated once and not freed, so references to it stay valid until the process ends.
    static const TPlFileType* general = new TPlFileType; // the built-in rules, never changed
    if (!ATypes || AIndex < 0 || AIndex >= ATypes->Count())
        return *general;
    return *ATypes->GetItem(AIndex);
}

} // namespace

bool TPlayback::AllowPlaycount()
{
    bool allow = FPlaycountUpdate && !FMixDown;
    // The handler is asked only when both flags already allow the update, so it cannot bring back
    // what they rule out.
    if (allow && OnAllowUpdatePlaycount)
        OnAllowUpdatePlaycount(this, allow);
    return allow;
}

void TPlayback::SetArtworkFromFile(const QString& AFN)
{
    QByteArray data;
    // An unreadable picture leaves the artwork already found in place.
    if (!ReadPictureFile(AFN, data))
        return;
    auto b = std::make_unique<QBuffer>();
    // QBuffer accepts new data only while closed, so this has to come before open.
    b->setData(data);
    b->open(QIODevice::ReadWrite);
    FCurrentArtwork = std::move(b);
}

// Starts the current track of the current playlist. A negative AFadeLen leaves the running streams
// alone, 0 or more fades them over that many milliseconds. AManual marks a start by hand: fixed
// fades are overridden and the skip rules do not apply.
void TPlayback::Play(int AFadeLen, bool AManual)
{
    if (!FCurrentPlaylist)
        throw Exception(QStringLiteral("Playlist not assigned."));
    // What plays fades out (a video stops at once); a start by hand has no
    // delay.
    DebugLog(QStringLiteral("Play"));
    // Overrides even -1: when a video plays, the -1 from StartNextTrack becomes 0 and the video
    // ends at once.
    if (TPlaybackEngine* main = MainStream(); main && main->Kind() == pkVideo)
        AFadeLen = 0;
    if (AFadeLen >= 0)
        FadeOutAll(AFadeLen, AManual);
    if (AManual)
        FDelayTrackStart = 0;
    // Cleared so that the next Stop fades again instead of cutting off.
    FStopFlag = false;
    FExpectedPlaying = true;
    // A deferred start still waiting would put another track on top of this one.
    FNextTrackTimer->stop();
    // A late scan of the track before no longer concerns what plays.
    FScan.Cancel();
    FScanEngine = nullptr;

    // In queue mode the track started last leaves its playlist; played
    // scheduled tracks go.
    if (FLastStarted.Playlist && PlaylistRegistered(FLastStarted.Playlist))
        FLastStarted.Playlist->RemovePlayedTrack();
    else if (FPrevTrack2.Playlist && PlaylistRegistered(FPrevTrack2.Playlist))
        FPrevTrack2.Playlist->RemovePlayedTrack();
    FCurrentPlaylist->ClearScheduledTracks(stPlayed);

    // The current track becomes the one started last; the next-track choice
    // and the artwork start afresh.
    FPrevTrack = FLastStarted;
    // FPrevTrack may be empty after a Stop, while FPrevTrack2 keeps the last real track; the
    // queue-mode removal above falls back on it.
    if (FLastStarted.Item)
        FPrevTrack2 = FLastStarted;
    TPlaylistItem* cur = FCurrentPlaylist->CurrentTrack();
    FLastStarted.Update(FCurrentPlaylist, cur, FCurrentPlaylist->CurrentTrackIndex());
    FChoice.RandomTrack().Index = -1;
    InvalidateNextTrack();
    FCurrentArtwork.reset();

    // No current track: playback stops.
    if (!cur) {
        if (OnStop)
            OnStop(this, false);
        return;
    }

    // The track leaves the playback queue; it and the tracks that share its
    // expiry lose it.
    FPlaybackQueue.Delete(FCurrentPlaylist, cur);
    FCurrentPlaylist->ResetSchedulerExpires(-1);

    // Special entries run here and say whether to play on (0), stop (1) or
    // skip to the next track (2); with FMarkAsPlayed the track counts as
    // played.
    QString fn = cur->FN;
    const int special = ProcessSpecialEntry(fn);
    // Read again, because the step above may have expanded, replaced or deleted the entry.
    cur = FCurrentPlaylist->CurrentTrack();
    if (cur && FMarkAsPlayed)
        cur->Played = true;
    if (special == 1) {
        if (OnStop)
            OnStop(this, false);
        return;
    }
    if (special == 2) {
        PostNextTrackMessage(2);
        return;
    }
    if (!cur)
        throw Exception(QStringLiteral("CurrentTrack is not assigned (#1)."));

    // The file to play: date macros expanded, a track-list entry replaced
    // by its next track (none: on to the next entry).
    if (!IsURL(fn))
        fn = ExpandDateMacros(fn, false, false, CurrentTime());
    if (FTrackList && IsTrackListEntry(fn)) {
        fn = FTrackList->GetNextTrack(fn, true, false);
        // Parameter 0 keeps the run count going, so a playlist of empty track lists is slowed down
        // like one of failing files.
        if (fn.isEmpty()) {
            PostNextTrackMessage(0);
            return;
        }
    }

    // A buffer for the artwork when the player sends or exports it.
    if (FPlayerSettings && (FPlayerSettings->SendTrackArtwork || (FPlayerSettings->ArtworkExport && !IsSpecialEntry(fn))))
        FCurrentArtwork = NewArtworkBuffer();

    // Tags and additional information: the preload's when it has this file,
    // else read now.
    const qint32 duration = cur->T.Duration;
    // A working copy: tags and play count are gathered in it and go back to the playlist entry in
    // one step further down.
    TPlaylistEntry entry = cur->T;
    TTagEditResult res = 0;
    if (FPreloaded.Check(fn)) {
        res = FPreloaded.TagReadRes;
        entry = FPreloaded.T;
        if (FCurrentArtwork && FPreloaded.Artwork) {
            FCurrentArtwork = std::move(FPreloaded.Artwork);
            // The tag reader left the position behind the data it wrote; a reader starting there
            // would get nothing.
            FCurrentArtwork->seek(0);
        }
    } else {
        res = ReadInfo(fn, entry, FCurrentArtwork.get());
    }

    // Streams, line inputs, pauses and teasers without a picture show the
    // no-cover picture.
    if (!HasArtwork(FCurrentArtwork.get()) &&
        (IsURL(fn) || IsLineIn(fn) || IsPauseEntry(fn) || IsTeaserEntry(fn))) {
        if (QBuffer* nocover = LoadNoCoverArtwork())
            FCurrentArtwork.reset(nocover);
    }

    // The playlist's duration stays; the title shown comes from the tags.
    entry.Duration = duration;
    cur->TrackTitle = GetEntryDisplayName(entry, QString(), false);
    if (res & trTag)
        cur->InfoLoaded = true;

    // The file type, and the artwork it or the event sets.
    FCurrentFileType = GetFileTypeIndex(fn, cur->TrackTitle, entry.Identifier, 1);
    const TPlFileType& ft = FileTypeAt(FFileTypes, FCurrentFileType);
    if (ft.SetArtwork && !ft.SetArtworkFN.isEmpty())
        SetArtworkFromFile(ft.SetArtworkFN);
    // Comes after the file type's picture, so the event's picture wins when both are set.
    if (cur->EventArtworkOverride && !cur->EventArtworkOverrideFN.isEmpty())
        SetArtworkFromFile(cur->EventArtworkOverrideFN);

    // Play count, last-played date and its history of five, written back to
    // the file.
    if ((res & trAdd) && AllowPlaycount() && !ft.DoNotUpdatePlaycount) {
        const TDateTime now = CurrentTime();
        const QString played = FormatDateTimeISO(now);
        // Applied twice, to the record in memory and to the one in the file. The newest play goes
        // first: a history of a, b, c, d, e with the new play n becomes n, a, b, c, d.
        auto countPlay = [&played](TPlaylistEntry& T) {
            T.PlayCount++;
            T.DateLastPlayed = played;
            QStringList history =
                T.LastPlayedHistory.split(QRegularExpression(QStringLiteral("[\r\n]+")), Qt::SkipEmptyParts);
            history.prepend(played);
            while (history.size() > 5)
                history.removeLast();
            T.LastPlayedHistory = history.join(QStringLiteral("\r\n"));
        };
        countPlay(entry);
        cur->LastPlayed = now;
        if (IsPlainAudioFile(fn) || IsVideoFile(fn)) {
            // The play alone is written, over the record as the file holds it
            // now: the preload read it long ago, and a level or points stored
            // since (by Librova's jobs, Clipvane) stay.
            try {
                UpdateTrackInfo(fn, toAddInfoOnly, [&countPlay](TPlaylistEntry& T, TTagEditResult read) {
                    // Without a readable additional record there is nothing to count on, so no
                    // write options are returned.
                    if (!(read & trAdd))
                        return std::optional<TTagEditOptions>();
                    countPlay(T);
                    return std::optional<TTagEditOptions>(toAddInfoOnly);
                });
            } catch (const Exception& e) {
                // A failed write is logged and does not keep the track from playing.
                DebugLog(QStringLiteral("WriteTrackInfo: ") + e.Message());
            }
        }
    }

    // Read failures go to the debug log; the record goes back into the
    // playlist and into the track started last.
    if (!(res & trTag))
        DebugLog(QStringLiteral("TagReadError (Tag info)"));
    if (!(res & trAdd))
        DebugLog(QStringLiteral("TagReadError (Additional info)"));
    cur->T = entry;
    // The first update was made before special entries ran and tags were read; this one takes over
    // the finished record and the entry that will really play.
    FLastStarted.Update(FCurrentPlaylist, cur, FCurrentPlaylist->CurrentTrackIndex());
    FLastStarted.SetFileType(FCurrentFileType);
    FLastStarted.SetIndex(FCurrentPlaylist->CurrentTrackIndex());

    // Unless started by hand, the file type's skip rules (after scheduled
    // tracks, after or before listed types) may pass the track over;
    // otherwise its stream starts.
    QString skip;
    if (!AManual) {
        const TPlaylistItem* prev = FPrevTrack.Item.get();
        auto typeListed = [](const QStringList& AList, const QString& AName) {
            return AList.contains(AName, Qt::CaseInsensitive);
        };
        // The rules are tried in turn and the first that fits decides. A rule ignored because of
        // Repeat Track also ends the search.
        if (prev && prev->Scheduled && ft.SkipAfterScheduled && !cur->Scheduled) {
            skip = QStringLiteral(
                "The track was skipped because the \"Skip after scheduled tracks\" option is enabled for the file type.");
        } else if (ft.SkipAfterFileTypes && FPrevTrack.FileType > 1 &&
                   typeListed(ft.SkipFTList, FileTypeAt(FFileTypes, FPrevTrack.FileType).Name)) {
            // Repeat Track brings the same track back, so skipping it could go round without end;
            // the rule is reported as ignored instead.
            if (FOptions.RepeatTrack())
                ReportPlayback(QStringLiteral("File type option \"Skip after set file types\" was ignored because "
                                              "Repeat Track is enabled."),
                               1);
            else
                skip = QStringLiteral("The track was skipped because the \"Skip after set file types\" option is "
                                      "enabled for the file type.");
        } else if (ft.SkipBeforeFileTypes) {
            TPlaylist* pl = nullptr;
            const TPlaylistItem* next = PeekNextTrack(pl);
            // Without a next track the type is 0. Types 0 and 1 do not count as listed types,
            // neither here nor for the track before.
            const int nextType = next ? next->FileTypeIndex() : 0;
            if (next && nextType > 1 && typeListed(ft.SkipBeforeFTList, FileTypeAt(FFileTypes, nextType).Name)) {
                if (FOptions.RepeatTrack())
                    ReportPlayback(QStringLiteral("File type option \"Skip before set file types\" was ignored "
                                                  "because Repeat Track is enabled."),
                                   1);
                else
                    skip = QStringLiteral("The track was skipped because the \"Skip before set file types\" option "
                                          "is enabled for the file type.");
            }
        }
    }
    if (!skip.isEmpty()) {
        // True tells the listeners that the track is passed over; DoStartPlayback passes false.
        if (OnBeforePlay)
            OnBeforePlay(this, true);
        DoReportEvent(skip, 1);
        // Parameter 1 goes on without the 50 ms wait. MixEvent still counts these starts, so a
        // long run of skipped tracks is slowed down too.
        PostNextTrackMessage(1);
        return;
    }
    DoStartPlayback(fn, FCurrentFileType);
}

void TPlayback::DoStartPlayback(const QString& AFN, int AFileType)
{
    DebugLog(QStringLiteral("DoStartPlayback (") + AFN + QStringLiteral(")"));
    // No mix point has been reached for this track yet. EndEvent looks for 0 or 1, so its checks
    // for late changes stay quiet until MixEvent has run.
    FMixEventRepeatState = -1;
    FMixEventBreakState = -1;
    TPlaylistItem* cur = FCurrentPlaylist->CurrentTrack();
    const TPlFileType& ft = FileTypeAt(FFileTypes, AFileType);

    // The stream: the preloaded one when it has this file, else a new one.
    TPlaybackEngine* e = nullptr;
    std::unique_ptr<TTrackData> takenData;
    bool needSendTitle = false;
    QString streamTitle;
    if (FPreloaded.Check(AFN)) {
        DebugLog(QStringLiteral("Using preloaded stream"));
        // Ownership passes from the preload through this pointer to the stream manager; e is just
        // a view of it.
        std::unique_ptr<TPlaybackEngine> pe(static_cast<TPlaybackEngine*>(FPreloaded.E.release()));
        e = FStreamManager->AdoptStream(std::move(pe));
        // Title and scan data are taken before the reset below empties the preload.
        needSendTitle = FPreloaded.NeedSendTitle;
        streamTitle = FPreloaded.StreamTitle;
        // A preload whose scan has not ended yet is scanned again below.
        if (!FPreloadScan.Pending())
            takenData = std::move(FPreloaded.TrackData);
        // Must come after the Pending test above, which decides whether the preload's data is
        // complete.
        FPreloadScan.Cancel();
        FPreloaded.Reset(true);
    } else {
        DebugLog(QStringLiteral("Creating new stream"));
        if (OnBeforeCreateStream)
            OnBeforeCreateStream(this);
        e = FStreamManager->NewStream(AFN, ft.NoDSP, cur->TimeStretchPercent);
    }

    // The event's duration limit, and the length the stream found (a
    // video's only when it found one).
    if (cur->DurationLimit != 0)
        e->SetDurationLimit(cur->EventId, cur->DurationLimit);
    // A length from a stream that failed, or a video length below 1, would spoil the duration
    // shown in the playlist, so the old one stays.
    if (e->ErrorCode() == 0 && (!IsVideoFile(AFN) || e->GetPlaybackLen() >= 1))
        cur->T.Duration = e->GetPlaybackLen();
    if (OnBeforePlay)
        OnBeforePlay(this, false);

    // A stream that failed is reported and the next track asked for.
    if (e->ErrorCode() != 0) {
        takenData.reset();
        const int code = int(e->ErrorCode());
        DoReportEvent(QStringLiteral("Unable to play! Error code %1 (%2).")
                          .arg(QString::number(code), BassErrorText(code, false)),
                      0);
        // Goes through the message, so a list of broken files counts as a run and is slowed down
        // in MixEvent.
        PostNextTrackMessage(0);
        DebugLog(QStringLiteral("DoStartPlayback-Out"));
        return;
    }

    // The stream gets its item; replay gain, then the scan for silence and
    // mix points unless the preload brought its result.
    e->AdoptItem(std::make_unique<TPlaylistItem>(*cur));
    // Noted before the move, after which takenData is empty in either case.
    const bool haveTakenData = bool(takenData);
    FTrackData = haveTakenData ? std::move(takenData) : std::make_unique<TTrackData>();
    bool scanPending = false;
    if (IsPlainAudioFile(AFN)) {
        // Replay gain comes before the scan, as the scan job takes the gain as an input.
        e->SetHasReplayGain(RunReplayGainStep(*this, cur->T, *FTrackData));
        if (!haveTakenData) {
            const double threshold = MixDetectionThreshold(*this, cur->T, AFileType);
            TTrackScanData data;
            // Waits up to ScanWaitMs. True means the result is in data; otherwise it comes later
            // through ScanFinished.
            if (FScan.Start(ScanStepJob(*this, *cur, threshold, FTrackData->ReplayGain), ScanWaitMs, data)) {
                FTrackData->ScanData = data;
                FTrackData->Scanned = true;
            } else {
                // Until the scan ends the track plays whole: the plan takes
                // the engine's length.
                scanPending = true;
                // Milliseconds become seconds: a track of 215000 ms gives 215.0.
                FTrackData->ScanData.length_sec = e->GetPlaybackLen() / 1000.0;
                FTrackData->Scanned = true;
            }
        }
    }
    ContinueStart(e, AFN, AFileType, scanPending);

    // A network stream's title goes out once the stream plays.
    if (needSendTitle && e->Kind() == pkNetworkStream && OnPlayingTitleUpdate) {
        // Set after ContinueStart, which writes the name from the tags into TrackTitle and would
        // replace the stream's title.
        if (TPlaylistItem* now = FCurrentPlaylist->CurrentTrack())
            now->TrackTitle = streamTitle;
        OnPlayingTitleUpdate(this);
    }
    DebugLog(QStringLiteral("DoStartPlayback-Out"));
}

// Expects FTrackData to be filled by DoStartPlayback, at least provisionally. Marks, levels, bed
// and handlers are set before the stream plays, as its events may come as soon as it does.
void TPlayback::ContinueStart(TPlaybackEngine* AEngine, const QString& AFN, int AFileType, bool AScanPending)
{
    TPlaylistItem* cur = FCurrentPlaylist->CurrentTrack();
    const TPlFileType& ft = FileTypeAt(FFileTypes, AFileType);
    TPlaybackEngine* e = AEngine;

    // The mix plan, with the voice track's rules and bed.
    TMixPlan plan = ComputeMixPlan(*this, *cur, AFileType);
    ApplyVoiceTrackMix(*this, *cur, AFileType, plan);
    if (ft.VoiceTrack || IsVoiceTrack(cur->GetFilename(), &cur->T)) {
        e->SetIsVoicetrack(true);
        const TVoiceTrackSetup vt = ApplyVoiceTrackSetup(*this, *cur, plan);
        if (vt.Applied) {
            if (vt.BedEnabled) {
                e->Bed().Enabled = true;
                e->Bed().FN = vt.BedFN;
                e->Bed().Level = vt.BedLevel;
                // Tells the file-type step below that a bed is already chosen.
                e->Bed().IsVTBed = true;
            }
            if (vt.StartDelay > 0)
                e->SetStartDelay(vt.StartDelay);
        }
    }

    // The stream's time marks and level stages.
    e->SetTimeMark(tmFadeIn, plan.FadeIn);
    e->SetTimeMark(tmFadeOut, plan.FadeOut);
    e->SetTimeMark(tmFadeOutDuration, plan.FadeOutDuration);
    e->SetTimeMark(tmMix, plan.Mix);
    e->SetTimeMark(tmCueIn, plan.CueIn);
    e->SetTimeMark(tmCueOut, plan.CueOut);
    e->SetTimeMark(tmLen, plan.Len);
    // Intro and outro come straight from the tags; the marks above come from the mix plan, which
    // the voice track rules may have changed.
    e->SetTimeMark(tmIntro, cur->T.Intro);
    e->SetTimeMark(tmOutro, cur->T.Outro);
    e->Preamp().SetValue(TPreampValues::lvReplayGain, FTrackData->ReplayGain);
    e->Preamp().SetValue(TPreampValues::lvTagLevel, cur->T.Level);
    e->Preamp().SetValue(TPreampValues::lvSegueLevel, cur->Level);
    e->Preamp().SetValue(TPreampValues::lvFileType, ft.Amp);

    // The file type's bed, unless the voice track brought its own.
    if (!e->Bed().IsVTBed) {
        e->Bed().Enabled = ft.UseBed;
        e->Bed().IsVTBed = ft.VoiceTrack;
        if (ft.UseBed) {
            // The setting may hold several file names, one per line, and empty lines are dropped.
            const QStringList beds = ft.BedFilename.split(QRegularExpression(QStringLiteral("[\r\n]+")),
                                                          Qt::SkipEmptyParts);
            // The random number lies between 0 and size - 1, so three names give index 0, 1 or 2.
            // An empty list is kept out, having no valid index.
            if (!beds.isEmpty())
                e->Bed().FN = beds.at(int(QRandomGenerator::global()->bounded(qsizetype(beds.size()))));
            e->Bed().Level = ft.BedLevel;
        }
    }

    // The stream's events.
    e->OnMixEvent = [this](TPlaybackEngine* s) { MixEvent(s); };
    e->OnEndEvent = [this](TPlaybackEngine* s) { EndEvent(s); };
    e->OnFadeOutEvent = [this](TPlaybackEngine* s) {
        if (OnFadeOutPoint)
            OnFadeOutPoint(s);
    };
    // While tracks overlap, the older stream also sends events; the test lets only the main
    // stream's through to the listeners.
    e->OnOutroEvent = [this](TPlaybackEngine* s) {
        if (s == MainStream() && OnOutroMark)
            OnOutroMark(this);
    };
    e->OnUpdate = [this](TPlaybackEngine* s) {
        if (s == MainStream() && OnStreamInfoUpdate)
            OnStreamInfoUpdate(this);
    };
    e->OnStartSilenceEnd = [this](TPlaybackEngine*) {
        FStreamManager->UpdateVTLevels();
        FStreamManager->UpdateMicBed();
    };
    e->OnPreloadEvent = [this](TPlaybackEngine* s) { PreloadEvent(s); };
    e->OnDurationLimit = [this](TPlaybackEngine* s) { DurationLimitEvent(s); };
    if (OnPlayerCreated)
        OnPlayerCreated(this, e);

    // Play (a failure is reported and the next track asked for), then the
    // voice-track levels, the start time and the title.
    bool failed = false;
    // Audio errors are reported and lead to the next track; other exceptions go up to the caller.
    try {
        e->Play();
    } catch (const EAudioException& ex) {
        DoReportEvent(QStringLiteral("Unable to play: ") + ex.Message(), 0);
        PostNextTrackMessage(0);
        failed = true;
    }
    if (AScanPending && !failed) {
        // Noted only when the stream started. Without it ScanFinished ignores the late result, so
        // a failed start is not planned again.
        FScanEngine = e;
        FScanFileType = AFileType;
    }
    // Runs after a failed start too, so levels and bed match the streams that are left.
    FStreamManager->UpdateVTLevels();
    FStreamManager->UpdateMicBed();
    // The duration and replay gain steps may have changed the record after Play copied it, so the
    // copy is brought up to date.
    if (FLastStarted.Item)
        FLastStarted.Item->T = cur->T;
    UpdateStartTime(*this, FCurrentPlaylist, FCurrentPlaylist->CurrentTrackIndex(), true);
    // A container entry keeps its own title instead of that of the item inside it.
    if (!IsContainerEntry(cur->FN))
        cur->TrackTitle = GetEntryDisplayName(cur->T, QString(), false);
    if (OnAfterPlay)
        OnAfterPlay(this, failed);
    Q_UNUSED(AFN);
}

void TPlayback::ScanFinished(const TTrackScanData& AData)
{
    TPlaybackEngine* e = FScanEngine;
    FScanEngine = nullptr;
    // The pointer is compared with the main stream before it is used, so an engine that has since
    // been replaced or freed is not touched. A track that has ended needs no new plan either.
    if (!e || e != MainStream() || !FTrackData || e->PlaybackState() == TPlaybackState::psEnd)
        return;
    DebugLog(QStringLiteral("ScanFinished"));
    FTrackData->ScanData = AData;
    FTrackData->Scanned = true;
    // Replaces the marks planned from the bare length with those from the real scan while the
    // track is already playing.
    UpdateCurrentTrackMixFade(*this, false);
}

void TPlayback::PreloadEvent(TPlaybackEngine* AEngine)
{
    DebugLog(QStringLiteral("PreloadEvent"));
    if (AEngine != MainStream())
        return;
    // The old preload goes before the settings are looked at, so it does not linger when
    // preloading has been switched off or the next track does not qualify.
    FPreloadScan.Cancel();
    FPreloaded.Reset(true);
    if (!FPlayerSettings || !FPlayerSettings->Preload)
        return;
    TPlaylistItem* item = NextTrack();
    // When no choice has been made yet, the likely next track is peeked at and the choice itself
    // is left open.
    if (!item && FCurrentPlaylist) {
        TPlaylist* pl = nullptr;
        item = PeekNextTrack(pl);
    }
    if (!item)
        return;
    if (FPlayerSettings->PreloadNetworkOnly && !IsURL(item->FN))
        return;
    if (IsVideoFile(item->FN) || IsLineIn(item->FN))
        return;
    // The current track is already open as a stream and is not preloaded a second time.
    if (FCurrentPlaylist && item == FCurrentPlaylist->CurrentTrack())
        return;
    if (item->NextTrackT)
        return;
    const QString fn = ResolveEntryFileName(item->FN, true);
    if (fn.isEmpty())
        return;
    // The resolved name is the key by which Play and DoStartPlayback recognise the preload; if
    // another file comes up, they do not use it.
    FPreloaded.FN = fn;
    FPreloaded.T = item->T;
    FPreloaded.T.Filename = fn;
    bool noDSP = false;
    if (IsPlainAudioFile(fn)) {
        FPreloaded.TrackData = std::make_unique<TTrackData>();
        RunReplayGainStep(*this, FPreloaded.T, *FPreloaded.TrackData);
        const int type = GetFileTypeIndex(fn, item->TrackTitle, item->T.Identifier, 1);
        // A copy for the scan with the preload's record in it, so the playlist entry stays
        // unchanged before its turn.
        TPlaylistItem probe = *item;
        probe.T = FPreloaded.T;
        TTrackScanData data;
        // With a wait of 0 the playing track's event is not held up. A result that comes later
        // goes to PreloadScanFinished; if it is still missing at the start, DoStartPlayback scans
        // again.
        if (FPreloadScan.Start(ScanStepJob(*this, probe, MixDetectionThreshold(*this, FPreloaded.T, type),
                                           FPreloaded.TrackData->ReplayGain),
                               0, data)) {
            FPreloaded.TrackData->ScanData = data;
            FPreloaded.TrackData->Scanned = true;
        }
        noDSP = FileTypeAt(FFileTypes, type).NoDSP;
    }
    std::unique_ptr<TPlaybackEngine> engine =
        FStreamManager->NewPreloadStream(fn, noDSP, item->TimeStretchPercent, item->ItemId);
    FPreloaded.E = std::move(engine);
    if (FPlayerSettings->SendTrackArtwork || (FPlayerSettings->ArtworkExport && !IsSpecialEntry(fn)))
        FPreloaded.Artwork = NewArtworkBuffer();
    // The result is kept with the record, so Play can tell which parts were read without opening
    // the file again.
    FPreloaded.TagReadRes = ReadInfo(fn, FPreloaded.T, FPreloaded.Artwork.get());
}

void TPlayback::PreloadScanFinished(const TTrackScanData& AData)
{
    // No track data means the preload has been reset or taken over, or is not a plain audio file;
    // the result then belongs to nothing.
    if (!FPreloaded.TrackData)
        return;
    FPreloaded.TrackData->ScanData = AData;
    FPreloaded.TrackData->Scanned = true;
}
