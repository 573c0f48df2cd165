/*
 * Works out the gain in dB that brings a file to a target level. CalcNormalizeLevel picks the
 * method; each method opens the stream, runs one decode pass over its meters, turns the pass's
 * outcome into a failure reason and writes Gain as its last step. A meter's value counts only
 * after the pass has ended Complete, since an aborted pass leaves a plausible but partial figure.
 * The peak-limit switch is the one state shared between calls.
 */
#include "Common/audio/sv_normalize.h"

#include <ebur128.h>

#include <algorithm>
#include <atomic>
#include <cmath>

namespace {

// Atomic because it may be set while measurements run on other threads.
std::atomic<bool> gPeakLimit{false};

// What a pass that fed a level measurement means for it.
TAnalysisFailure PassFailure(const TPassResult& Pass)
{
    switch (Pass.End) {
    case TPassEnd::Complete: return TAnalysisFailure::None;
    case TPassEnd::Aborted: return TAnalysisFailure::Aborted;
    case TPassEnd::SeekFailed:
    case TPassEnd::ReadFailed: return TAnalysisFailure::Decode;
    }
    // Reached only by a value outside the enum, which counts as a failed decode.
    return TAnalysisFailure::Decode;
}

} // namespace

// Owns the libebur128 state and hides its type from the header.
struct TLoudnessMeter::TState {
    ebur128_state* S = nullptr;
    ~TState()
    {
        if (S)
            ebur128_destroy(&S);
    }
};

TLoudnessMeter::TLoudnessMeter(quint32 Chans, quint32 Freq) : FState(std::make_unique<TState>()), FChans(Chans)
{
    // Zero channels or rate never reach the library. ebur128_destroy also nulls the pointer, so a
    // refused dual-mono setting shows up in IsValid just like a refused format.
    if (Chans && Freq)
        FState->S = ebur128_init(Chans, Freq, EBUR128_MODE_I);
    // A mono file plays at full level on both sides of the mix.
    if (FState->S && Chans == 1 && ebur128_set_channel(FState->S, 0, EBUR128_DUAL_MONO) != EBUR128_SUCCESS)
        ebur128_destroy(&FState->S);
}

// Defined here because the unique_ptr needs the complete TState to delete it.
TLoudnessMeter::~TLoudnessMeter() = default;

bool TLoudnessMeter::IsValid() const
{
    return FState->S != nullptr;
}

bool TLoudnessMeter::Feed(const float* Samples, qint64 Count, qint64)
{
    // The library counts frames, not samples: 8192 stereo samples are 4096 frames. Without a state
    // the division is not reached, which also covers zero channels.
    if (!FState->S || ebur128_add_frames_float(FState->S, Samples, size_t(Count) / FChans) != EBUR128_SUCCESS)
        FFailed = true;
    return !FFailed;
}

void TLoudnessMeter::Finish()
{
    // On failure the loudness stays at 0, a valid-looking figure, so ask Failed before using it.
    if (!FFailed && (!FState->S || ebur128_loudness_global(FState->S, &FLoudness) != EBUR128_SUCCESS))
        FFailed = true;
}

bool TPeakMeter::Feed(const float* Samples, qint64 Count, qint64)
{
    float peak = FPeak;
    // The maximum carries over from block to block. A NaN sample compares false and leaves it
    // unchanged.
    for (qint64 i = 0; i < Count; ++i)
        peak = std::max(peak, std::fabs(Samples[i]));
    FPeak = peak;
    return true;
}

void SetNormalizePeakLimit(bool Value)
{
    gPeakLimit = Value;
}

bool NormalizePeakLimit()
{
    return gPeakLimit.load();
}

bool CalcLevelR128(const QString& FN, double Target, double& Gain, const TAnalysisAbort& Abort,
                   TAnalysisFailure* Failure)
{
    SetFailure(Failure, TAnalysisFailure::None);
    // Read once, so that the choice to run the peak meter and the later use of its value agree
    // even if the switch changes meanwhile.
    const bool limit = gPeakLimit.load();
    TDecodeStream stream(FN);
    if (!stream.IsOpen()) {
        SetFailure(Failure, TAnalysisFailure::Open);
        return false;
    }
    TLoudnessMeter loudness(stream.Chans(), stream.Freq());
    if (!loudness.IsValid()) {
        SetFailure(Failure, TAnalysisFailure::Open);
        return false;
    }
    TPeakMeter peak;
    const TPassResult pass = RunDecodePass(stream.Handle(), {&loudness, limit ? &peak : nullptr}, {.Abort = Abort});
    TAnalysisFailure failed = PassFailure(pass);
    if (failed == TAnalysisFailure::None && loudness.Failed())
        failed = TAnalysisFailure::Decode;
    if (failed != TAnalysisFailure::None) {
        SetFailure(Failure, failed);
        return false;
    }
    // Silence (or less than one gating block) has no loudness.
    if (!std::isfinite(loudness.Loudness())) {
        SetFailure(Failure, TAnalysisFailure::Silent);
        return false;
    }
    // With a target of -23 and a loudness of -33 the gain is +10 dB. A peak of 0.5 would then
    // reach about 1.58, so the limit cuts the gain to about +6.02 dB, which puts that peak at 1.0.
    // The limit can only lower the gain.
    double g = Target - loudness.Loudness();
    if (limit && peak.Peak() > 0 && std::pow(10.0, g / 20.0) * peak.Peak() > 1.0)
        g = -20.0 * std::log10(double(peak.Peak()));
    if (!std::isfinite(g)) {
        SetFailure(Failure, TAnalysisFailure::Silent);
        return false;
    }
    Gain = g;
    return true;
}

bool CalcLevelPeak(const QString& FN, double Target, double& Gain, const TAnalysisAbort& Abort,
                   TAnalysisFailure* Failure)
{
    SetFailure(Failure, TAnalysisFailure::None);
    TDecodeStream stream(FN);
    // A handle is enough here: the peak needs neither the sample rate nor the channel count.
    if (!stream.Handle()) {
        SetFailure(Failure, TAnalysisFailure::Open);
        return false;
    }
    TPeakMeter peak;
    const TAnalysisFailure failed = PassFailure(RunDecodePass(stream.Handle(), {&peak}, {.Abort = Abort}));
    if (failed != TAnalysisFailure::None) {
        SetFailure(Failure, failed);
        return false;
    }
    // The target minus the peak in dB: a peak of 0.1 (-20 dB) and a target of -6 give +14 dB. A
    // zero peak makes this infinite and is turned away below.
    const double g = -20.0 * std::log10(double(peak.Peak()) / std::pow(10.0, Target / 20.0));
    if (!(peak.Peak() > 0) || !std::isfinite(g)) {
        SetFailure(Failure, TAnalysisFailure::Silent);
        return false;
    }
    Gain = g;
    return true;
}

bool CalcNormalizeLevel(const QString& FN, double Target, quint8 Mode, double& Gain, const TAnalysisAbort& Abort,
                        TAnalysisFailure* Failure)
{
    switch (Mode) {
    case 0: return CalcLevelR128(FN, Target, Gain, Abort, Failure);
    case 1: return CalcLevelPeak(FN, Target, Gain, Abort, Failure);
    default: SetFailure(Failure, TAnalysisFailure::Mode); return false;
    }
}
