#pragma once

// The slow measurements of the loaded track, each on a worker thread of its
// own: the point detection (the end of the leading silence, the start of
// the trailing silence and the mix point, through the shared track
// scanner), the tempo (DetectBPM) and the normalization gain
// (CalcNormalizeLevel).
//
// Every measurement belongs to one load of the window, named by the
// window's load generation. A result reaches the owner only while its load
// is still the current one; BeginLoad() stops the measurements of the load
// before and drops whatever they still deliver. Results are queued to the
// owner's thread, so a worker never waits for the window, and the window
// may stop and wait for a worker without a deadlock.
//
// Threads: TTrackAnalysis lives on the main thread; the settings a
// measurement needs are taken there when it starts. The blocking functions
// run on any thread and decode on the no-sound device.

#include "Common/audio/audio_trackscanner.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <memory>
#include <vector>

// What the point detection needs besides the file.
struct TDetectSettings {
    // Silence levels at the start and the end (linear amplitude).
    double ThresholdStart = 0.0177827941;
    double ThresholdEnd = 0.0070794578438;
    // Mix-point level (linear amplitude): the profile's "General"
    // MixPointThreshold, the level the playout and Librova's mix job use.
    double MixThreshold = 0.19952623149688797;
    // The track's stored playback level in dB.
    double Level = 0;
};

// The player settings' silence levels and the current profile's General
// mix-point level (each the default when there is none), with level.
// Main thread.
TDetectSettings CurrentDetectSettings(double level);

struct TDetectedPoints {
    // The scan read the file; the values below mean nothing otherwise.
    bool Valid = false;
    // Seconds from the start where sound begins, and where it ends.
    double StartSec = 0;
    double EndSec = 0;
    // Seconds before the end of the track where the mix point lies;
    // negative when none was found.
    double MixSec = -1;
    // The scanner's whole result.
    TTrackScanData Scan;
};

// Scans FN for the silence at both ends and the mix point. A set abort flag
// ends the scan early (the result is then not Valid). Blocks; any thread.
TDetectedPoints DetectPoints(const QString& FN, const TDetectSettings& S, const std::atomic<bool>* abort = nullptr);

// What a tempo or loudness measurement reports: Res, and Error not 0 when
// the measurement failed.
struct TMeasureResult {
    double Res = 0;
    int Error = 0;
};

// The tempo of FN: Res the BPM, -1 when it cannot be measured (Error
// stays 0, as the BPM field shows -1 for that). Blocks; any thread.
TMeasureResult MeasureBPM(const QString& FN, const std::atomic<bool>* abort = nullptr);

// The normalization settings of the system settings, taken when a
// loudness measurement starts.
struct TLoudnessSettings {
    double Target = -9.0; // LUFS (loudness) or dBFS (peak)
    quint8 Mode = 0;      // 0 loudness, 1 peak; any other value fails
    bool PreventClipping = false;
};
// The system settings' NormalizeType (its low byte) and
// NormalizePreventClipping, with target. Main thread.
TLoudnessSettings CurrentLoudnessSettings(double target);

// The gain that brings FN to the target: Res is the negated gain in dB
// (the level slider shows -Res), Error 1 and Res 0 when the measurement
// failed. Blocks; any thread.
TMeasureResult MeasureLoudness(const QString& FN, const TLoudnessSettings& S,
                               const std::atomic<bool>* abort = nullptr);

// The level slider's position (tenths of a dB) for a loudness result Res.
int LoudnessSliderPosition(double res);

enum class TAnalysisKind { Detection, BPM, Loudness };

struct TAnalysisLink;
class TAnalysisThread;

class TTrackAnalysis : public QObject {
    Q_OBJECT
public:
    explicit TTrackAnalysis(QObject* parent = nullptr);
    // Stops every measurement, waiting at most StopWaitMs for them together.
    ~TTrackAnalysis() override;

    // Load generation is loaded: the measurements of the load before are
    // told to stop and their results dropped.
    void BeginLoad(quint64 generation);
    quint64 Generation() const { return FGeneration; }

    // Start a measurement of FN for the current load.
    void StartDetection(const QString& FN, const TDetectSettings& S);
    void StartBPM(const QString& FN);
    void StartLoudness(const QString& FN, const TLoudnessSettings& S);

    // A measurement of that kind runs for the current load.
    bool Running(TAnalysisKind kind) const;

    // Stops every measurement; waits at most waitMs for them together and
    // leaves the rest to a background terminator. Nothing is delivered
    // afterwards for what was running.
    void StopAll(int waitMs);

    static constexpr int StopWaitMs = 2000;

signals:
    // Only for the current load, on this object's thread.
    void PointsDetected(quint64 generation, const TDetectedPoints& points);
    void BPMMeasured(quint64 generation, double res, int error);
    void LoudnessMeasured(quint64 generation, double res, int error);
    // A measurement of the current load ended, or BeginLoad/StopAll stopped
    // some: what Running answers may have changed.
    void RunningChanged();

private:
    void Launch(std::unique_ptr<TAnalysisThread> thread);
    // A worker's result on this thread.
    void Finished(quint64 job, quint64 generation, TAnalysisKind kind, const TDetectedPoints& points,
                  const TMeasureResult& result);
    void StopThreads(int waitMs);

    std::shared_ptr<TAnalysisLink> FLink;
    std::vector<std::unique_ptr<TAnalysisThread>> FThreads;
    quint64 FGeneration = 0;
    quint64 FNextJob = 0;

    friend class TAnalysisThread;
};

Q_DECLARE_METATYPE(TDetectedPoints)
