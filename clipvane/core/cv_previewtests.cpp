/*
 * Plays a file on the mixer to try out its cue points, and keeps the waveform cursor and the time
 * text in step. PlayPoint opens a new engine, seeks, prepares a fade and starts; a timer then
 * calls Tick, which begins the fade-out and stops at End or Hook Out. FEngine holds the current
 * preview, and without it the channel getters return 0, which the other methods take as nothing to
 * act on. FFadedOut, FPlayAfterEnd and FPlayUntilHookout carry decisions over to later ticks.
 */
#include "clipvane/core/cv_previewtests.h"

#include "Common/audio/audio_basshelper.h"
#include "Common/audio/audio_engine.h"
#include "Common/audio/audio_enginebass.h"
#include "Common/audio/audio_main.h"
#include "Common/audio/audio_playback.h"
#include "Common/audio/audio_playlist.h"
#include "Common/com_lang.h"
#include "Common/com_paths.h"
#include "Common/com_settings.h"
#include "Common/com_systemini.h"
#include "Utils/nv_messagebox.h"
#include "Utils/nv_utils.h"

#include <QTimer>

#include <algorithm>
#include <cmath>

namespace {

// The same numbers as in TCuePoint; Point passes them to the host as they are, so the two lists
// must change together.
enum : int {
    kStart = 0,
    kEnd = 3,
    kFadeIn = 4,
    kFadeOut = 6,
    kHookIn = 7,
    kHookOut = 8,
    kVoiceIns = 9,
};

void ShowDeviceMessage()
{
    MyMessageBoxWithHelp(LangString(35), QStringLiteral("Preview device"), MB_ICONWARNING | MB_HELP,
                         GetHelpFileName() + QStringLiteral("::/setting_up_pfl.htm"));
}

} // namespace

// The level and volume pointers are kept and later handed to the DSP callbacks, so the values
// behind them must outlive every preview.
TPreviewTests::TPreviewTests(TPreviewHost& host, TPlayback& playback, TAudio* audio, svaudio::THandle mixer,
                             const double* levelDb, const int* volume, QObject* parent)
    : QObject(parent), FHost(host), FPlayback(playback), FAudio(audio), FMixer(mixer), FLevelDb(levelDb),
      FVolume(volume)
{
    FTimer = new QTimer(this);
    FTimer->setInterval(TimerMs);
    connect(FTimer, &QTimer::timeout, this, &TPreviewTests::Tick);
    FTimer->start();
}

TPreviewTests::~TPreviewTests()
{
    // The engine plays on the mixer: it goes before the mixer does.
    FEngine.reset();
}

bool TPreviewTests::PreviewDeviceReady()
{
    if (!SystemIni || SystemIni->OutputDevice->Count() <= Role)
        return false;
    const TOutputDevice* d = SystemIni->OutputDevice->GetItem(Role);
    // Method 0 also needs a device index other than 0; a higher Method is enough by itself.
    return d->Method >= 0 && (d->Method != 0 || d->DeviceIdx() != 0);
}

svaudio::THandle TPreviewTests::PreviewChannel() const
{
    // The cast gives null both without an engine and for an engine of another kind, so callers
    // need to check only for 0.
    const auto* bass = dynamic_cast<const TPlaybackEngineBass*>(FEngine.get());
    return bass ? bass->Stream() : 0;
}

svaudio::THandle TPreviewTests::DecodeChannel() const
{
    const auto* bass = dynamic_cast<const TPlaybackEngineBass*>(FEngine.get());
    return bass ? bass->DecodeStream() : 0;
}

bool TPreviewTests::IsPreviewPlaying() const
{
    const svaudio::THandle ch = PreviewChannel();
    if (!ch)
        return false;
    // A stream read ahead stalls until its first decode is there (and when
    // its share is slow): it is playing all the same.
    const quint32 state = svaudio::ChannelIsActive(ch);
    return state == svaudio::ACTIVE_PLAYING || state == svaudio::ACTIVE_STALLED;
}

qint64 TPreviewTests::PreviewPosMs() const
{
    return FEngine ? qint64(FEngine->GetPlaybackPos()) : -1;
}

qint64 TPreviewTests::PreviewLengthMs()
{
    if (FEngine)
        return FEngine->GetPlaybackLen();
    // Without an engine the length comes from the waveform: 1764000 bytes at 176400 bytes a second
    // give 10000 ms. A rate of 0 gives -1.
    const int bps = FHost.WaveBytesInSecond();
    return bps != 0 ? FHost.WaveFileLen() * 1000 / bps : -1;
}

qint64 TPreviewTests::Point(int index)
{
    return FHost.PointPos(index);
}

void TPreviewTests::SeekPreviewBytes(qint64 bytes)
{
    const svaudio::THandle ch = DecodeChannel();
    if (!ch)
        return;
    // Bytes are counted in the format of the decode stream, the same one Tick uses to set the
    // cursor, so both directions agree.
    const double sec = svaudio::ChannelBytes2Seconds(ch, std::max<qint64>(bytes, 0));
    // A failed conversion is negative and ends up as 0, the start of the file.
    FEngine->SetPlaybackPos(qint32(std::trunc(std::max(sec, 0.0) * 1000.0)));
}

void TPreviewTests::SeekPreviewMs(qint64 ms)
{
    if (PreviewChannel())
        FEngine->SetPlaybackPos(qint32(std::max<qint64>(ms, 0)));
}

void TPreviewTests::ResetPreviewBuffer()
{
    if (!FAudio)
        return;
    const TSplitterArray outs = FAudio->Outputs();
    if (outs.size() > size_t(Role))
        outs[size_t(Role)].BufferReset();
}

void TPreviewTests::ReopenLostOutput()
{
    // A device that was lost (or did not open) may be back: the preview
    // plays again without a restart of the program.
    if (!FAudio || !FMixer)
        return;
    const TSplitterArray outs = FAudio->Outputs();
    // Only an output without a handle whose last opening reported an error is tried again; a
    // working one is left alone.
    if (outs.size() > size_t(Role) && outs[size_t(Role)].Handle == 0 && outs[size_t(Role)].InitResult != 0)
        FAudio->InitOutput(Role, FMixer);
}

// Clearing FFadedOut matters as much as the volume: after a seek back, Tick can start the fade-out
// again when the point is reached.
void TPreviewTests::ResetPreviewVolume()
{
    if (const svaudio::THandle ch = PreviewChannel())
        svaudio::ChannelSetAttribute(ch, svaudio::ATTRIB_VOL, 1.0f); // also ends a running fade
    FFadedOut = false;
}

void TPreviewTests::StopPreview()
{
    // The engine goes first, so it cannot refill the output buffer that is emptied next.
    FEngine.reset();
    ResetPreviewBuffer();
    // Reported even when nothing was playing. As OpenPreviewStream stops first, a new test tells
    // the host 1 and then 0.
    FHost.PreviewStateChanged(1);
}

void TPreviewTests::OpenPreviewStream(const QString& fileName)
{
    if (!FMixer)
        return;
    StopPreview();
    // Exact seeking to the points.
    FileStreamExtraFlags = svaudio::STREAM_PRESCAN;
    try {
        FEngine = FPlayback.StreamManager().NewSimpleStream(fileName, FMixer, 0);
        FEngine->SetItem(std::make_unique<TPlaylistItem>());
        svaudio::ChannelSetDSP(PreviewChannel(), &LevelDSPProc, const_cast<double*>(FLevelDb), 1);
        CheckBassError(QString());
        // The engine plays the voice insert during the test.
        TPlaylistEntry& T = FEngine->Item()->T;
        // The entry starts blank and gets only the voice insert; the other points are handled by
        // PlayPoint and Tick.
        T = TPlaylistEntry();
        const qint64 vi = Point(kVoiceIns);
        T.VoiceIns = vi >= 0 ? qint32(vi) : -1;
        T.VoiceInsParams = FHost.VoiceInsParams();
    } catch (const EAudioException& e) {
        // A file that cannot be played reports once and plays nothing.
        FEngine.reset();
        MyMessageBox(e.Message(), QStringLiteral("Error"), MB_ICONERROR);
    }
    FHost.ApplyPreviewVolume();
}

void TPreviewTests::PlayPoint(int index, qint64 seek)
{
    OpenPreviewStream(FHost.PreviewFileName());
    if (!FEngine)
        return;
    // This seek decides the position only for TestFromCursor; the test of a point seeks again
    // below.
    if (seek == SeekToCursor)
        SeekPreviewBytes(FHost.WaveCursorBytes());
    else if (seek >= 0)
        SeekPreviewBytes(seek);
    // Leaving here skips the report of a start, so the host keeps the stopped state it got from
    // OpenPreviewStream.
    if (!PreviewDeviceReady()) {
        FEngine.reset();
        ShowDeviceMessage();
        return;
    }
    ReopenLostOutput();
    // Must be cleared before StartFadeOut below, which does nothing while the flag is set.
    FFadedOut = false;

    // An End at 3000 ms gives a negative position, which SeekPreviewMs turns into the start of the
    // file.
    if (index == kEnd)
        SeekPreviewMs(Point(kEnd) - EndTestLeadMs); // the last 5 seconds before End
    else if (index != kFadeIn && index != TestFromCursor)
        SeekPreviewMs(Point(index)); // an unset point starts at the beginning
    FPlayUntilHookout = index == kHookIn;
    // Has to follow the seeks, as it compares the current position with End.
    UpdatePlayAfterEnd();

    const svaudio::THandle ch = PreviewChannel();
    if (index == kFadeOut && Point(kFadeOut) >= 0) {
        StartFadeOut();
    } else if (index == kFadeIn && Point(kFadeIn) >= 0) {
        // The fade lasts from Start to the point: Start 2000 and Fade In 5000 give 3000 ms.
        const qint64 start = Point(kStart);
        SeekPreviewMs(start);
        // An unset Start (-1) gives the fade-in one millisecond more.
        TBassHelper::FadeIn(ch, int(Point(kFadeIn) - start));
    } else {
        // An unset Fade In plays from Start at full volume.
        if (index == kFadeIn)
            SeekPreviewMs(Point(kStart));
        ResetPreviewVolume();
    }
    ResetPreviewBuffer();
    try {
        // Heard at once, not after what the output holds ahead, and at its
        // volume from the first block.
        const auto start = [this] {
            FEngine->Play();
            // Priority 0 puts the volume behind the level DSP with its priority 1, since BASS runs
            // higher priorities first.
            svaudio::ChannelSetDSP(PreviewChannel(), &VolumeDSPProc, const_cast<int*>(FVolume), 0);
            CheckBassError(QString());
        };
        if (FAudio)
            FAudio->StartHeardAtOnce(Role, start);
        else
            start();
    } catch (const EAudioException& e) {
        MyMessageBox(QStringLiteral("Playback error: ") + e.Message(), QStringLiteral("Error"), MB_ICONERROR);
    }
    FHost.PreviewStateChanged(0);
}

void TPreviewTests::StartFadeOut()
{
    const qint64 fadeOut = Point(kFadeOut);
    // Tick calls this on every pass behind the point; the flag keeps the fade from starting over
    // each time.
    if (FFadedOut || fadeOut < 0)
        return;
    FFadedOut = true;
    // End 180000 and Fade Out 175000 give a fade of 5000 ms; without an End the fade runs to the
    // end of the file.
    const qint64 end = Point(kEnd) == -1 ? FHost.PreviewFileLenMs() : Point(kEnd);
    TBassHelper::FadeOut(PreviewChannel(), int(end - fadeOut));
}

void TPreviewTests::UpdatePlayAfterEnd()
{
    const qint64 end = Point(kEnd);
    // Playback that begins at or behind End would otherwise be stopped by the next Tick. A jump
    // back before End clears the flag, and End stops the preview again.
    FPlayAfterEnd = end > 0 && PreviewPosMs() >= end;
}

void TPreviewTests::WaveformPressed(bool doubleClick)
{
    if (IsPreviewPlaying()) {
        SeekPreviewBytes(FHost.WaveCursorBytes());
        // Drops the sound already buffered from the old place, so the jump is heard without delay.
        ResetPreviewBuffer();
        UpdatePlayAfterEnd();
    } else if (doubleClick) {
        PlayPoint(TestFromCursor, FHost.WaveCursorBytes());
    }
    ResetPreviewVolume();
}

void TPreviewTests::Tick()
{
    const svaudio::THandle ch = PreviewChannel();
    if (!ch)
        return;
    QString posText, restText;
    if (IsPreviewPlaying()) {
        const qint64 len = PreviewLengthMs();
        const qint64 pos = PreviewPosMs();
        FHost.SetWaveCursorBytes(svaudio::ChannelSeconds2Bytes(DecodeChannel(), double(pos) / 1000.0));
        // The texts are made before the checks that may stop the preview, so the last position is
        // still shown after a stop.
        posText = FormatDurationTenths(pos);
        restText = FormatDurationTenths(len - pos);
        const qint64 fadeOut = Point(kFadeOut);
        if (fadeOut > 0 && pos >= fadeOut)
            StartFadeOut();
        const qint64 end = Point(kEnd);
        const qint64 hookOut = Point(kHookOut);
        if (!FPlayAfterEnd && end > 0 && pos >= end)
            StopPreview();
        else if (FPlayUntilHookout && hookOut > 0 && pos >= hookOut)
            StopPreview();
    } else {
        // The stream is loaded but not playing: the whole length is shown instead of the rest, and
        // an unknown length of -1 shows as 0.
        const qint64 len = PreviewLengthMs();
        posText = FormatDurationTenths(std::max<qint64>(PreviewPosMs(), 0));
        restText = FormatDurationTenths(len < 1 ? 0 : len);
    }
    FHost.ShowPreviewTime(posText, restText);
}
