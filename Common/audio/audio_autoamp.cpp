/*
 * Runs a feedback gain over float samples: Add installs a callback that hands each block to
 * Process, which scales the samples by the running multiplier and corrects that multiplier from
 * the scaled result. FState carries the running values from block to block. Target, quiet level
 * and rate reach it only through Update, so Update must run before blocks are processed. A
 * successful Add resets the multiplier to 1, so a starting gain from Prescan has to be set after
 * it.
 */
#include "Common/audio/audio_autoamp.h"

#include "Common/audio/sv_normalize.h"
#include "Common/sv_entrykinds.h"

#include <QDebug>
#include <QElapsedTimer>

#include <algorithm>
#include <cmath>
#include <vector>

TAutoAmp::TAutoAmp(TAutoAmpHost* AEngine) : FEngine(AEngine)
{
    Q_ASSERT(AEngine);
}

TAutoAmp::~TAutoAmp()
{
    Delete();
}

void TAutoAmp::ResetState()
{
    std::unique_lock g(FDataLock);
    FState.multiplier = 1.0f;
    FState.count = 0;
    FState.high = 0;
    FState.quiet = 0;
}

AUTOAMPSTUFF TAutoAmp::StateData() const
{
    std::shared_lock g(FDataLock);
    return FState;
}

void TAutoAmp::Add()
{
    if (FIsAutoAmp || FEngine->HasReplayGain())
        return;
    ResetState();
    const svaudio::THandle chan = FEngine->AutoAmpChannel();
    const qint64 second = svaudio::ChannelSeconds2Bytes(chan, 1.0);
    {
        std::unique_lock g(FDataLock);
        // The DSP sees 32-bit floats: bytes of 1 s in that form.
        svaudio::TChannelInfo info;
        // 44100 Hz stereo gives 44100 * 2 * 4 = 352800 bytes per second, so a delay of 0.5 makes
        // delay_b 176400.
        const qint64 floatSecond = svaudio::ChannelGetInfo(chan, info) ? qint64(info.freq) * info.chans * 4 : second;
        FState.delay_b = qint32(std::trunc(double(std::max<qint64>(floatSecond, 0)) * Preset.delay));
    }
    FhAutoAmp = svaudio::ChannelSetDSP(chan, &DspProc, this, 100);
    FChannel = chan;
    FIsAutoAmp = FhAutoAmp != 0;
}

void TAutoAmp::Delete()
{
    FIsAutoAmp = false;
    // The removal names the channel remembered by Add, since the host may report a different one
    // by now.
    if (FhAutoAmp)
        svaudio::ChannelRemoveDSP(FChannel, FhAutoAmp);
    FhAutoAmp = 0;
}

// The window length is not recomputed here: delay_b changes only in Add, so a new delay needs
// Delete and then Add.
void TAutoAmp::Update()
{
    std::unique_lock g(FDataLock);
    FState.target_lev = Preset.target_lev;
    FState.quiet_lev = Preset.quiet_lev;
    FState.rate = Preset.rate;
    FState.delay = Preset.delay;
}

void TAutoAmp::Prescan(const QString& FN)
{
    // Decoding comes before the lock, so the DSP is not held up while the file is read.
    const double gain = PrescanGain(FN);
    std::unique_lock g(FDataLock);
    FState.multiplier = float(gain);
}

void TAutoAmp::DspProc(svaudio::THandle, svaudio::THandle, void* Buffer, quint32 Length, void* User)
{
    static_cast<TAutoAmp*>(User)->Process(static_cast<float*>(Buffer), qint64(Length / 4));
}

void TAutoAmp::Process(float* Samples, qint64 Count)
{
    AUTOAMPSTUFF s;
    {
        std::shared_lock g(FDataLock);
        s = FState;
    }
    // The window counts bytes of output; quiet counts samples: compare like with like.
    const qint32 windowSamples = s.delay_b / 4;
    for (qint64 i = 0; i < Count; ++i) {
        s.multiplier = std::clamp(s.multiplier, 0.0f, kMaxMultiplier);
        const float in = Samples[i];
        float out = in * s.multiplier;
        const float a = std::abs(out);
        // Quietness is judged on the input, so the current gain cannot affect it. The run
        // continues across windows.
        s.quiet = std::abs(in) < s.quiet_lev ? s.quiet + 1 : 0;
        if (a < s.target_lev) {
            if (a > s.high)
                s.high = a;
            s.count += 4;
            // A window shorter than one step still ends.
            if (s.count >= s.delay_b) {
                // After a quiet run longer than a window the gain drifts back towards 1 instead of
                // boosting noise: from 3 with rate 0.01 it goes to 3 + 0.1 * (1 - 3) = 2.8.
                if (s.quiet > windowSamples)
                    s.multiplier += s.rate * 10 * (1 - s.multiplier);
                else if (s.high != 0)
                    s.multiplier += s.rate * s.target_lev / s.high;
                else
                    s.multiplier = 1;
                s.multiplier = std::clamp(s.multiplier, 0.0f, kMaxMultiplier);
                s.high = 0;
                s.count = 0;
            }
        } else {
            out = std::clamp(out, -1.0f, 1.0f);
            // The cut grows with the overshoot: rate 0.01, output 1.0 and target 0.5 take off
            // 0.04. Restarting the window means that the gain rises again only after a full window
            // below the target.
            s.multiplier -= s.rate * 2 * a / s.target_lev;
            s.high = 0;
            s.count = 0;
        }
        Samples[i] = out;
    }
    std::unique_lock g(FDataLock);
    // Only the running fields go back, so levels that Update set during this block survive.
    FState.multiplier = std::clamp(s.multiplier, 0.0f, kMaxMultiplier);
    FState.high = s.high;
    FState.count = s.count;
    FState.quiet = s.quiet;
}

double PrescanGain(const QString& FN)
{
    using namespace svaudio;
    if (IsVideoFile(FN))
        return 1.0;
    QElapsedTimer timer;
    timer.start();
    SetDevice(0);
    // The whole file: a length limit would leave a WAV or FLAC without its 20th second.
    const TDecodeStream stream(FN);
    if (!stream.Handle())
        return 1.0;
    double gain = 1.0;
    const qint64 at = ChannelSeconds2Bytes(stream.Handle(), 20);
    const qint64 len = ChannelSeconds2Bytes(stream.Handle(), 10);
    if (at > 0 && len > 0) {
        TPeakMeter peak;
        const TPassResult pass =
            RunDecodePass(stream.Handle(), {&peak}, {.From = at, .To = at + len, .BlockBytes = 0x100000});
        // A peak of 0.5 gives 2.0, and 0.05 would give 20 but is held at 14. Silence keeps 1.0,
        // which also avoids dividing by zero.
        if (pass.End != TPassEnd::SeekFailed && peak.Peak() != 0)
            gain = std::clamp(1.0 / peak.Peak(), 0.1, 14.0);
    }
    qDebug("AutoAmp prescan took %d ms", int(timer.elapsed()));
    return gain;
}
