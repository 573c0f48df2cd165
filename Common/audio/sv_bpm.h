#pragma once

// Tempo of an audio file in beats per minute, through SoundTouch's BPM
// detector. Shared by Librova's BPM job and Clipvane's BPM thread; it
// depends on nothing of either program.
//
// Blocks: decodes on the calling thread's current audio device (device 0
// for both callers). Tracks shorter than 60 s are not measured; tracks of
// 240 s or more are measured from 30 s to the first block boundary at or
// after 240 s, shorter ones over their whole length. All state lives in the
// call, so several threads may measure different files at once.

#include "Common/audio/sv_decodepass.h"

#include <QString>

#include <memory>

namespace soundtouch {
class BPMDetect;
}

// The tempo of the samples fed, up to the byte WindowEnd of the stream (-1:
// all of them); it asks for no more once a block reaches WindowEnd.
class TTempoMeter : public TAnalysisConsumer {
public:
    TTempoMeter(quint32 Chans, quint32 Freq, qint64 WindowEnd = -1);
    ~TTempoMeter() override;
    bool Feed(const float* Samples, qint64 Count, qint64 Pos) override;
    void Finish() override;
    // BPM once finished; 0 when the detector found no tempo.
    float Tempo() const { return FTempo; }

private:
    std::unique_ptr<soundtouch::BPMDetect> FDetector;
    quint32 FChans;
    qint64 FWindowEnd;
    float FTempo = 0;
};

// True with BPM := the tempo rounded half to even. False (BPM untouched)
// for a file that does not open, is shorter than a minute, has no tempo
// the detector finds, or whose measurement Abort stopped.
bool DetectBPM(const QString& FN, int& BPM, const TAnalysisAbort& Abort, TAnalysisFailure* Failure = nullptr);

// The whole-number text of a measured tempo: half to even, as stored.
int RoundBPM(double Tempo);
