#pragma once

// Playback level of an audio file: the gain in dB that brings it to a target,
// by EBU R128 integrated loudness (libebur128) or by sample peak. Shared by
// Librova's loudness job and Clipvane's loudness thread; it depends on
// nothing of either program.
//
// The measurements block: they decode the whole file on the calling thread's
// current audio device (the no-sound device 0 for both callers). All state
// lives in the call except the peak-limit switch, so several threads may
// measure different files at once.
//
// A measurement that is stopped through Abort, that fails to decode, or
// that finds no measurable signal (silence: -inf loudness or a zero peak)
// gives false and leaves Gain alone, so no partial or infinite value is ever
// stored from it.

#include <QString>

#include <functional>

// Answers true when the caller wants the measurement to stop; asked once
// after each block, on the measuring thread. Null: never.
using TAnalysisAbort = std::function<bool()>;

// Why a measurement gave false.
enum class TAnalysisFailure {
    None,
    Mode,    // an unknown mode
    Open,    // the file could not be opened or its format not used
    Decode,  // reading or measuring failed
    Silent,  // no measurable signal
    Aborted, // Abort answered true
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
