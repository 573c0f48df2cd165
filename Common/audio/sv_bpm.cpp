/*
 * Estimates a track's tempo with SoundTouch's BPMDetect. DetectBPM opens the file and runs a
 * decode pass that hands blocks to TTempoMeter::Feed until it answers false; Finish must have run
 * before the tempo is read.
 */
#include "Common/audio/sv_bpm.h"

#include <soundtouch/BPMDetect.h>

#include <cmath>

using namespace svaudio;

namespace {

// Shorter tracks are refused. Tracks of 240 seconds or more are measured from 30 to 240, those
// between as a whole.
constexpr double MinLengthSec = 60.0;
constexpr double WindowStartSec = 30.0;
constexpr double WindowEndSec = 240.0;
// A block of 32768 floats: the window ends at the first block boundary at
// or after its end.
constexpr quint32 BlockBytes = 32768 * sizeof(float);

} // namespace

TTempoMeter::TTempoMeter(quint32 Chans, quint32 Freq, qint64 WindowEnd)
    : FDetector(std::make_unique<soundtouch::BPMDetect>(int(Chans), int(Freq))), FChans(Chans), FWindowEnd(WindowEnd)
{
}

TTempoMeter::~TTempoMeter() = default;

bool TTempoMeter::Feed(const float* Samples, qint64 Count, qint64 Pos)
{
    // Count is in floats over all channels, the detector wants frames: 32768 stereo floats are
    // 16384.
    FDetector->inputSamples(Samples, int(Count / FChans));
    // Pos is in bytes. A negative window end means no limit.
    return FWindowEnd < 0 || Pos + Count * qint64(sizeof(float)) < FWindowEnd;
}

void TTempoMeter::Finish()
{
    FTempo = FDetector->getBpm();
}

int RoundBPM(double Tempo)
{
    // 120.5 gives 120 and 121.5 gives 122.
    return int(std::nearbyint(Tempo)); // the default rounding mode is half to even
}

// BPM is written only on success; otherwise Failure tells why.
bool DetectBPM(const QString& FN, int& BPM, const TAnalysisAbort& Abort, TAnalysisFailure* Failure)
{
    SetFailure(Failure, TAnalysisFailure::None);
    TDecodeStream stream(FN);
    const qint64 length = stream.Length();
    if (!stream.IsOpen() || length < 0 || length < ChannelSeconds2Bytes(stream.Handle(), MinLengthSec)) {
        SetFailure(Failure, TAnalysisFailure::Open);
        return false;
    }
    const qint64 windowEnd = ChannelSeconds2Bytes(stream.Handle(), WindowEndSec);
    const bool window = length >= windowEnd;
    TTempoMeter tempo(stream.Chans(), stream.Freq(), window ? windowEnd : -1);
    const TPassResult pass =
        RunDecodePass(stream.Handle(), {&tempo},
                      {.From = window ? ChannelSeconds2Bytes(stream.Handle(), WindowStartSec) : 0,
                       .BlockBytes = BlockBytes,
                       .Abort = Abort});
    // A read that fails ends the window early: the tempo of what was read.
    if (pass.End == TPassEnd::Aborted || pass.End == TPassEnd::SeekFailed) {
        SetFailure(Failure, pass.End == TPassEnd::Aborted ? TAnalysisFailure::Aborted : TAnalysisFailure::Decode);
        return false;
    }
    const float value = tempo.Tempo();
    // Written as a negation so that NaN is refused too.
    if (!(value > 0) || !std::isfinite(value)) {
        SetFailure(Failure, TAnalysisFailure::Silent);
        return false;
    }
    BPM = RoundBPM(value);
    return true;
}
