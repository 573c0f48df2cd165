/*
 * Holds what a playback engine needs apart from the audio layer, and the manager that makes, keeps
 * and frees engines. A playlist engine gets its class, its mixer and the controller's levels, is
 * opened by InitPlayback and goes to the front of the list; preloads and simple streams are left
 * with the caller. Engines report state changes through their FPlayback pointer, which may be
 * null. Ended engines stay listed until a queued clean-up removes them. Time marks are in
 * milliseconds, some counted from the item's start and some from its end.
 */
#include "Common/audio/audio_engine.h"

#include "Common/audio/audio_enginebass.h"
#include "Common/audio/audio_playlist.h"
#include "Common/com_playerini.h"
#include "Common/sv_entrykinds.h"
#include "Common/sv_playlistcmd.h"
#include "Utils/nv_handoff.h"

#include <QCoreApplication>
#include <QDebug>
#include <QMetaObject>

#include <cmath>

// Read when a file engine opens its stream, so a change affects only engines opened afterwards.
quint32 FileStreamExtraFlags = 0;

// ---------------------------------------------------------------------------
// TPlaybackEngine

TPlaybackEngine::TPlaybackEngine(const QString& AFN, svaudio::THandle AMixer)
    : FAutoAmp(std::make_unique<TAutoAmp>(this)), FFN(AFN), FPlaybackMixer(AMixer)
{
}

// Defined here because the header only forward-declares TPlaylistItem, and deleting FItem needs
// the complete type.
TPlaybackEngine::~TPlaybackEngine() = default;

qint32 TPlaybackEngine::GetTimeMark(TTimeMarkType AIndex) const
{
    // The end silence is derived, not stored: with a length of 200000 and a cue-out of 195000 it
    // is 5000 ms.
    if (AIndex == tmEndSilence)
        return FTimeMarks[size_t(tmLen)] - FTimeMarks[size_t(tmCueOut)];
    return FTimeMarks[size_t(AIndex)];
}

void TPlaybackEngine::SetTimeMark(TTimeMarkType AIndex, qint32 Value)
{
    if (AIndex == tmEndSilence)
        throw Exception(QStringLiteral("Assign to a read only property (tmEndSilence)"));
    FTimeMarks[size_t(AIndex)] = Value;
}

void TPlaybackEngine::SetPlaybackState(TPlaybackState AState)
{
    // Stored before the controller is told, so its handler already reads the new state. The call
    // is made even when the state did not change.
    FPlaybackState = AState;
    if (FPlayback && !FDestroying)
        FPlayback->PlaybackStateChanged(this);
}

qint32 TPlaybackEngine::GetPlaybackEndPos()
{
    return GetTimeMark(tmCueOut);
}

qint32 TPlaybackEngine::GetPlaybackMixPos()
{
    // The mix mark counts back from the end, unlike cue-out: length 200000 and mix 5000 give
    // position 195000.
    return GetPlaybackLen() - GetTimeMark(tmMix);
}

void TPlaybackEngine::Raise(const TPlaybackEvent& AEvent)
{
    // Calling an empty std::function would throw, so an unset event is skipped.
    if (!AEvent)
        return;
    try {
        AEvent(this);
    } catch (const std::exception& ex) {
        qWarning() << "playback event handler failed:" << ex.what();
    } catch (...) {
        qWarning() << "playback event handler failed";
    }
}

const TPlayerSettings& TPlaybackEngine::Settings() const
{
    if (FPlayback)
        if (const TPlayerSettings* s = FPlayback->PlayerSettings())
            return *s;
    // Allocated once and never deleted, so the returned reference stays valid until the process
    // ends.
    static const TPlayerSettings* defaults = new TPlayerSettings; // the built-in values, never changed
    return *defaults;
}

TTrackScanJob TPlaybackEngine::ScanTrackJob(const TPlaylistEntry& AT, bool ACutSilence) const
{
    const TPlayerSettings& s = Settings();
    double gain = 0;
    if (!GetEntryReplayGain(AT, s.ReplayGainType, s.ReplayGainPreampRG, s.ReplayGainPreampNoRG, gain))
        gain = 0;
    // Entry marks are milliseconds and the scanner takes seconds: 1500 becomes 1.5. A negative
    // mark means not set and becomes -1; 0 counts as set.
    const double start = AT.CueIn >= 0 ? AT.CueIn / 1000.0 : -1;
    const double end = AT.CueOut >= 0 ? AT.CueOut / 1000.0 : -1;
    TTrackScanType type;
    // Silence is searched for only when at least one end has no mark from the entry.
    if (ACutSilence && (start == -1 || end == -1))
        type |= stSilence;
    // The job holds copies of the settings and entry values and no pointer to the engine, so it
    // can run on another thread after the engine is gone.
    return [threshold = s.Threshold, thresholdEnd = s.ThresholdEnd, prescan = s.PrescanMP3, level = AT.Level,
            fn = AT.Filename, gain, start, end, type](const std::atomic<bool>& AAbort) {
        TTrackScanner scanner(threshold, thresholdEnd, gain, 0, prescan, level, 0);
        scanner.SetStartSec(start);
        scanner.SetEndSec(end);
        scanner.SetAbortFlag(&AAbort);
        return scanner.Scan(fn, type);
    };
}

void TPlaybackEngine::ApplyScanData(const TTrackScanData& AData)
{
    FScanData = AData;
    // Zero or less leaves the mark as it was. The virtual SetTimeMark also lets an engine that is
    // already playing move its sync.
    if (FScanData.start_sec > 0)
        SetTimeMark(tmCueIn, qint32(std::trunc(FScanData.start_sec * 1000)));
    // end_sec counts back from the end: with a length of 200000, 2.5 s puts the cue-out at 197500.
    if (FScanData.end_sec > 0)
        SetTimeMark(tmCueOut, GetPlaybackLen() - qint32(std::trunc(FScanData.end_sec * 1000)));
}

void TPlaybackEngine::ScanTrack(const TPlaylistEntry& AT, bool ACutSilence)
{
    const std::atomic<bool> noAbort{false};
    ApplyScanData(ScanTrackJob(AT, ACutSilence)(noAbort));
}

void TPlaybackEngine::EngineDebugLog(const QString& S) const
{
    // The address in front tells the lines of several engines apart in one log.
    if (FPlayback)
        FPlayback->DebugLog(QString::asprintf("%p ", static_cast<const void*>(this)) + S);
}

HWND TPlaybackEngine::GetNotifyWnd() const
{
    if (FWnd)
        return FWnd;
    return FPlayback ? FPlayback->Wnd() : 0;
}

void TPlaybackEngine::SetItem(std::unique_ptr<TPlaylistItem> AItem)
{
    if (!FIsSimpleStream)
        throw Exception(QStringLiteral("Attempt to change item for regular engine."));
    // Passing null removes the item but keeps the last FItemId.
    FItem = std::move(AItem);
    if (FItem)
        FItemId = FItem->ItemId;
}

// ---------------------------------------------------------------------------
// TStreamManager

TStreamManager::TStreamManager(svaudio::THandle AMixer, svaudio::THandle AMixerNoDSP, TEngineHost* APlayback)
    : FMixer(AMixer), FMixerNoDSP(AMixerNoDSP), FPlayback(APlayback),
      FAlive(std::make_shared<TStreamManager*>(this))
{
}

TStreamManager::~TStreamManager()
{
    // Dropped before the engines are freed: a clean-up still in the queue then fails to lock its
    // weak pointer and does nothing.
    FAlive.reset();
    // Newest first, as the list is kept.
    while (!FList.empty())
        FList.erase(FList.begin());
}

TPlaybackEngineClass TStreamManager::EngineClassFor(const QString& AFN)
{
    // Only the prefix tests use the lower-case copy, so a prefix matches in any case. Whatever
    // matches no test is opened as a file.
    const QString lower = AFN.toLower();
    if (IsPauseEntry(AFN))
        return EngineClassOf<TPlaybackEnginePause>();
    if (lower.startsWith(QLatin1String("dtmf=")))
        return EngineClassOf<TPlaybackEngineDTMF>();
    if (lower.startsWith(QLatin1String("http://")) || lower.startsWith(QLatin1String("ftp://")) ||
        lower.startsWith(QLatin1String("mms://")) || lower.startsWith(QLatin1String("https://")))
        return EngineClassOf<TPlaybackEngineURL>();
    return EngineClassOf<TPlaybackEngineFile>();
}

std::unique_ptr<TPlaybackEngine> TStreamManager::CreateEngine(const QString& AFN, bool ANoDSP)
{
    // This only queues the work, so FList does not change under the caller.
    CleanupStreams();
    TPlaybackEngineClass cls = EngineClassFor(AFN);
    // The handler gets the chosen class by reference and may replace it.
    if (OnGetStreamType)
        OnGetStreamType(AFN, cls);
    // Without a separate no-DSP mixer the request falls back to the normal one.
    std::unique_ptr<TPlaybackEngine> e = cls(AFN, ANoDSP && FMixerNoDSP != 0 ? FMixerNoDSP : FMixer);
    ApplyStreamLevels(e.get());
    e->FPlayback = FPlayback;
    return e;
}

void TStreamManager::ApplyStreamLevels(TPlaybackEngine* AEngine)
{
    if (!FPlayback)
        return;
    const TStreamLevels l = FPlayback->StreamLevels();
    TPreampValues& p = AEngine->Preamp();
    p.SetValue(TPreampValues::lvGain, l.Gain);
    p.SetValue(TPreampValues::lvVolume, l.Volume);
    p.SetValue(TPreampValues::lvMic, l.MicAtt);
    p.SetValue(TPreampValues::lvGain2, l.Gain2);
    p.SetMute(l.Mute);
}

TPlaybackEngine* TStreamManager::NewStream(const QString& AFN, bool ANoDSP, double ATimeStretch)
{
    std::unique_ptr<TPlaybackEngine> e = CreateEngine(AFN, ANoDSP);
    if (FPlayback)
        if (TPlaylist* pl = FPlayback->CurrentPlaylist())
            if (TPlaylistItem* it = pl->CurrentTrack())
                e->FItemId = it->ItemId;
    // The stretch must be set before InitPlayback, which reads it when it opens the stream.
    e->SetTimeStretchPercent(ATimeStretch);
    e->InitPlayback();
    // An engine that failed to open is listed too, in state psEnd, and the next clean-up removes
    // it. Pointers to other engines stay valid, as the list moves only the unique_ptrs.
    FList.insert(FList.begin(), std::move(e));
    return FList.front().get();
}

std::unique_ptr<TPlaybackEngine> TStreamManager::NewPreloadStream(const QString& AFN, bool ANoDSP,
                                                                  double ATimeStretch, int AItemId)
{
    std::unique_ptr<TPlaybackEngine> e = CreateEngine(AFN, ANoDSP);
    e->SetTimeStretchPercent(ATimeStretch);
    // The id comes from the caller, not from the playlist's current track as in NewStream.
    e->FItemId = AItemId;
    e->InitPlayback();
    return e;
}

TPlaybackEngine* TStreamManager::AdoptStream(std::unique_ptr<TPlaybackEngine> AEngine)
{
    // The levels are taken again, since they may have changed between preload and start.
    ApplyStreamLevels(AEngine.get());
    AEngine->FPlayback = FPlayback;
    FList.insert(FList.begin(), std::move(AEngine));
    return FList.front().get();
}

std::unique_ptr<TPlaybackEngine> TStreamManager::NewSimpleStream(const QString& AFN, svaudio::THandle AMixer,
                                                                 HWND AWnd)
{
    TPlaybackEngineClass cls = EngineClassFor(AFN);
    if (OnGetStreamType)
        OnGetStreamType(AFN, cls);
    std::unique_ptr<TPlaybackEngine> e = cls(AFN, AMixer ? AMixer : FMixer);
    e->FPlayback = FPlayback;
    // Set before InitPlayback, because a URL engine asks for the notification window while it
    // opens.
    e->FWnd = AWnd;
    e->InitPlayback();
    e->SetTimeMark(tmCueOut, e->GetPlaybackLen());
    // From here on SetItem accepts an item for this engine.
    e->FIsSimpleStream = true;
    return e;
}

TPlaybackEngine* TStreamManager::GetStream(int AIndex) const
{
    if (AIndex < 0 || AIndex >= Count())
        throw EListError(QStringLiteral("List index out of bounds (%1)").arg(AIndex));
    return FList[size_t(AIndex)].get();
}

void TStreamManager::CleanupStreams()
{
    // Queued instead of run here, so that an engine whose own event handler led to this call is
    // not freed while its method is still running.
    std::weak_ptr<TStreamManager*> alive = FAlive;
    auto run = [alive] {
        if (auto self = alive.lock())
            (*self)->DoCleanupStreams();
    };
    if (QCoreApplication* app = QCoreApplication::instance())
        PostToThread(app, run);
}

void TStreamManager::DoCleanupStreams()
{
    // Backwards, because erasing shifts the later elements down.
    for (int i = Count() - 1; i >= 0; --i)
        if (FList[size_t(i)]->PlaybackState() == TPlaybackState::psEnd)
            FList.erase(FList.begin() + i);
    // The oldest go first, even if they still play: of 12 left, the last two are freed.
    while (Count() > kMaxEngines)
        FList.pop_back();
}

bool TStreamManager::IsMusic() const
{
    for (const auto& e : FList)
        if (e->PlaybackState() == TPlaybackState::psPlay || e->PlaybackState() == TPlaybackState::psPause)
            return true;
    return false;
}

void TStreamManager::UpdateMicBed()
{
    if (FPlayback)
        if (TMicrophoneBase* mic = FPlayback->Microphone())
            mic->UpdateBedState(IsMusic());
}

void TStreamManager::UpdateVTLevels()
{
    bool music = false;
    TPlaybackEngine* vt = nullptr;
    // The list is newest first, so with several active voice tracks the oldest one ends up in vt.
    for (const auto& e : FList) {
        if (e->PlaybackState() != TPlaybackState::psPlay && e->PlaybackState() != TPlaybackState::psPause)
            continue;
        if (e->IsVoicetrack())
            vt = e.get();
        else
            music = true;
    }
    if (!FPlayback)
        return;
    const TPlayerSettings* s = FPlayback->PlayerSettings();
    // The bed fades only when music starts or stops, not on each call: it is muted while music
    // plays and audible when the voice track is alone.
    if (vt && s && vt->Bed().IsMuted != music) {
        if (music)
            vt->Bed().FadeOut(s->VTBedFadeOut);
        else
            vt->Bed().FadeIn(s->VTBedFadeIn);
        vt->Bed().IsMuted = music;
    }
    TVolumeSlider* slider = FPlayback->VTSlider();
    if (!slider || !s)
        return;
    const double gain2 = FPlayback->StreamLevels().Gain2;
    // During a voice track's start delay the music is not lowered yet; the slider returns it to 0
    // just as when there is no voice track.
    if (!vt || vt->SilenceNow())
        slider->StartSlider(gain2, 0, s->MusicAttForVTFadeIn);
    else
        slider->StartSlider(gain2, s->MusicAttForVT, s->MusicAttForVTFade);
}
