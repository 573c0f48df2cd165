#pragma once

// The preview tests of Clipvane's cue points: each point plays the track
// from a position chosen for it on output role 2 ("Prelisten"), with the
// track's level and the preview volume applied, and a 50 ms timer moves the
// waveform cursor, shows the time, starts the fade-out at the Fade Out point
// and stops at End or, for the hook test, at Hook Out.
//
// Points are the waveform labels' absolute positions in ms, -1 when the
// point is not set, by index: 0 Start, 1 Intro, 2 Outro, 3 End, 4 Fade In,
// 5 Mix, 6 Fade Out, 7 Hook In, 8 Hook Out, 9 Voice Ins, 10 Mix Start;
// TestFromCursor (20) tests from the play cursor.
//
//   Start, Intro, Outro, Mix, Hook Out, Voice Ins, Mix Start, the cursor:
//            from the point to End (when the start lies before End) or to
//            the end of the file;
//   End:     from 5 s before End to End;
//   Fade In: from Start with the volume rising over Fade In - Start
//            (no Start: from 0 over Fade In + 1 ms; no Fade In: no fade);
//   Fade Out: from the Fade Out point, falling to 0 at End or at the end of
//            the file (no Fade Out: from 0, no fade);
//   Hook In: from Hook In to Hook Out, or on as the first row without it.
// Every start and stop is told to the host (the caller's 0x80E7).
//
// Main thread only; the level and volume DSPs on the preview channel read
// the level (dB, a double) and the volume (percent, an int) the window
// keeps, on the audio threads; the window writes them as whole values.

#include "platform/audiolib/sv_audiolib.h"

#include <QObject>
#include <QString>

#include <memory>

class QTimer;
class TAudio;
class TPlayback;
class TPlaybackEngine;

// What the tests need of the window.
class TPreviewHost {
public:
    virtual ~TPreviewHost() = default;
    virtual QString PreviewFileName() = 0;
    // The point's absolute position in ms, -1 when it is not set.
    virtual qint64 PointPos(int index) = 0;
    virtual qint64 PreviewFileLenMs() = 0;
    // The waveform: its cursor and its decoded data's geometry (32-bit
    // float bytes); BytesInSecond 0 while there is no data.
    virtual qint64 WaveCursorBytes() = 0;
    virtual void SetWaveCursorBytes(qint64 bytes) = 0;
    virtual int WaveBytesInSecond() = 0;
    virtual qint64 WaveFileLen() = 0;
    // The voice insert's parameters in text form.
    virtual QString VoiceInsParams() = 0;
    // The volume slider's value is taken into the preview volume.
    virtual void ApplyPreviewVolume() = 0;
    // 0: a test started, 1: the preview stopped.
    virtual void PreviewStateChanged(int state) = 0;
    // The time label with the play position.
    virtual void ShowPreviewTime(const QString& posText, const QString& restText) = 0;
};

class TPreviewTests : public QObject {
    Q_OBJECT
public:
    static constexpr int TestFromCursor = 20;
    static constexpr int Role = 2;
    static constexpr int TimerMs = 50;
    static constexpr qint64 EndTestLeadMs = 5000;
    // Seek arguments of PlayPoint.
    static constexpr qint64 SeekToCursor = -2;
    static constexpr qint64 NoSeek = -1;

    // playback's stream manager makes the engines on mixer, which role 2 of
    // audio plays; levelDb and volume are what the DSPs apply (not owned).
    // The timer runs from now on.
    TPreviewTests(TPreviewHost& host, TPlayback& playback, TAudio* audio, svaudio::THandle mixer,
                  const double* levelDb, const int* volume, QObject* parent = nullptr);
    ~TPreviewTests() override;

    // Test of point index (0..10) or TestFromCursor; seek SeekToCursor,
    // NoSeek or a byte position of the waveform to go to first.
    void PlayPoint(int index, qint64 seek);
    void StopPreview();
    // A left press on the waveform after it moved its cursor.
    void WaveformPressed(bool doubleClick);

    svaudio::THandle PreviewChannel() const;
    // The file's own decoding stream: its bytes are the waveform's (the
    // preview channel becomes a mixer of other channels once a voice insert
    // plays over the track).
    svaudio::THandle DecodeChannel() const;
    bool IsPreviewPlaying() const;
    qint64 PreviewPosMs() const;
    qint64 PreviewLengthMs();
    bool HasEngine() const { return FEngine != nullptr; }
    bool FadedOut() const { return FFadedOut; }
    bool PlayAfterEnd() const { return FPlayAfterEnd; }
    bool PlayUntilHookout() const { return FPlayUntilHookout; }
    // Method of output 2 not negative and, for method 0, not the no-sound
    // device.
    static bool PreviewDeviceReady();

    // The timer's step (public for tests).
    void Tick();

private:
    void OpenPreviewStream(const QString& fileName);
    void SeekPreviewBytes(qint64 bytes);
    void SeekPreviewMs(qint64 ms);
    // Opens the preview role again when its device was lost.
    void ReopenLostOutput();
    void ResetPreviewBuffer();
    void ResetPreviewVolume();
    void StartFadeOut();
    void UpdatePlayAfterEnd();
    // The host's position of point index, -1 when it is not set.
    qint64 Point(int index);

    TPreviewHost& FHost;
    TPlayback& FPlayback;
    TAudio* FAudio;
    svaudio::THandle FMixer;
    const double* FLevelDb;
    const int* FVolume;
    std::unique_ptr<TPlaybackEngine> FEngine;
    QTimer* FTimer = nullptr;
    bool FFadedOut = false;
    bool FPlayAfterEnd = false;
    bool FPlayUntilHookout = false;
};
