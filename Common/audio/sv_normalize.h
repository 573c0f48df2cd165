#pragma once

// Playback level of an audio file: the gain in dB that brings it to a target,
// by EBU R128 integrated loudness (libebur128) or by sample peak. Shared by
// Librova's loudness job and Clipvane's loudness thread; it depends on
// nothing of either program.
//
// The loudness counts a mono file as dual mono: the suite's mixer plays a
// mono file at full level on both channels, so it sounds as loud as the
// stereo file with the same samples on both, and gets the same gain.
//
// The measurements block: they decode the whole file once on the calling
// thread's current audio device (the no-sound device 0 for both callers),
// the loudness and the peak limit's peak in the same pass. All state lives
// in the call except the peak-limit switch, so several threads may measure
// different files at once.
//
// A measurement that is stopped through Abort, that fails to decode, or
// that finds no measurable signal (silence: -inf loudness or a zero peak)
// gives false and leaves Gain alone, so no partial or infinite value is ever
// stored from it.

#include "Common/audio/sv_decodepass.h"

#include <QString>

#include <memory>

// EBU R128 integrated loudness of the samples fed.
class TLoudnessMeter : public TAnalysisConsumer {
public:
    TLoudnessMeter(quint32 Chans, quint32 Freq);
    ~TLoudnessMeter() override;
    // libebur128 took the format.
    bool IsValid() const;
    bool Feed(const float* Samples, qint64 Count, qint64 Pos) override;
    void Finish() override;
    // Adding samples or taking the loudness failed.
    bool Failed() const { return FFailed; }
    // LUFS once finished; -inf for silence or less than one gating block.
    double Loudness() const { return FLoudness; }

private:
    struct TState;
    std::unique_ptr<TState> FState;
    quint32 FChans;
    bool FFailed = false;
    double FLoudness = 0;
};

// The largest absolute sample fed.
class TPeakMeter : public TAnalysisConsumer {
public:
    bool Feed(const float* Samples, qint64 Count, qint64 Pos) override;
    float Peak() const { return FPeak; }

private:
    float FPeak = 0;
};

// Mode 0: CalcLevelR128; 1: CalcLevelPeak; anything else gives false.
bool CalcNormalizeLevel(const QString& FN, double Target, quint8 Mode, double& Gain, const TAnalysisAbort& Abort,
                        TAnalysisFailure* Failure = nullptr);
// Gain := Target (LUFS) - integrated loudness; with the peak limit on, cut
// so that the sample peak lands at full scale at most.
bool CalcLevelR128(const QString& FN, double Target, double& Gain, const TAnalysisAbort& Abort,
                   TAnalysisFailure* Failure = nullptr);
// Gain that puts the sample peak at Target dBFS.
bool CalcLevelPeak(const QString& FN, double Target, double& Gain, const TAnalysisAbort& Abort,
                   TAnalysisFailure* Failure = nullptr);

// The program-wide peak-limit switch (off at start); read by CalcLevelR128.
void SetNormalizePeakLimit(bool Value);
bool NormalizePeakLimit();
// Passes the NormalizePreventClipping setting on unchanged.
inline bool PeakLimitFromSetting(quint8 Value)
{
    return Value != 0;
}
