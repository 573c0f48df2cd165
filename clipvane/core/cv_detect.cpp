/*
 * Measures a track's start, end and mix points, its tempo and its loudness, either on the calling
 * thread or in a worker for each measurement. TTrackAnalysis launches a worker under a job number
 * and the current load generation; the worker posts its result back, and Finished retires the
 * thread and emits the signal. The list of threads has no lock, so the owner's methods belong on
 * its own thread. What worker and owner share is the link, whose lock covers the check that the
 * owner still exists. BeginLoad comes before the starts for a new track, because it stops earlier
 * work and sets the generation.
 */
#include "clipvane/core/cv_detect.h"

#include "Common/audio/audio_duration.h"
#include "Common/audio/sv_bpm.h"
#include "Common/audio/sv_normalize.h"
#include "Common/com_playerini.h"
#include "Common/com_profile.h"
#include "Common/com_settings.h"
#include "Common/com_systemini.h"
#include "Utils/nv_handoff.h"
#include "Utils/nv_thread.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>

// Where the player settings or the profile are not loaded, the defaults of TDetectSettings stay in
// place.
TDetectSettings CurrentDetectSettings(double level)
{
    TDetectSettings s;
    if (PlayerIni) {
        s.ThresholdStart = PlayerIni->Threshold;
        s.ThresholdEnd = PlayerIni->ThresholdEnd;
    }
    // The entry read is the second one, hence the test for more than one.
    if (Profile && Profile->GetFileTypes() && Profile->GetFileTypes()->Count() > 1) {
        if (const TPlFileType* general = (*Profile->GetFileTypes())[1])
            s.MixThreshold = general->MixPointThreshold;
    }
    s.Level = level;
    return s;
}

// Runs on the calling thread until the scan ends or the abort flag is raised; abort may be null.
// If no device can be selected, the default result comes back.
TDetectedPoints DetectPoints(const QString& FN, const TDetectSettings& S, const std::atomic<bool>* abort)
{
    TDetectedPoints r;
    if (!SelectNoSoundDevice())
        return r;
    TTrackScanner scanner(S.ThresholdStart, S.ThresholdEnd, 0, S.MixThreshold, true, S.Level, 0);
    scanner.SetAbortFlag(abort);
    r.Scan = scanner.Scan(FN, stMix | stSilence);
    // A file that did not open, a failed read or a stopped scan: the points
    // are unknown, not "no silence".
    r.Valid = r.Scan.ScanError == 0 && r.Scan.length_bytes > 0 && !(abort && abort->load());
    // These are filled in even if Valid is false, so look at Valid first. The scan gives the end
    // as a distance from the end of the file: 240 s long with an end of 3 s gives 237. A mix point
    // of 215500 ms becomes 215.5, and a negative one becomes -1.
    r.StartSec = r.Scan.start_sec;
    r.EndSec = r.Scan.length_sec - r.Scan.end_sec;
    r.MixSec = r.Scan.DetectedMixPoint < 0 ? -1.0 : double(r.Scan.DetectedMixPoint) / 1000.0;
    return r;
}

// Res is -1 if the device or the detection fails, otherwise the whole number of beats that
// DetectBPM found.
TMeasureResult MeasureBPM(const QString& FN, const std::atomic<bool>* abort)
{
    TMeasureResult r;
    int bpm = 0;
    const bool ok = SelectNoSoundDevice() && DetectBPM(FN, bpm, [abort] { return abort && abort->load(); });
    r.Res = ok ? double(bpm) : -1.0;
    return r;
}

TLoudnessSettings CurrentLoudnessSettings(double target)
{
    TLoudnessSettings s;
    s.Target = target;
    if (SystemIni) {
        // Keeps the low byte of the setting: 0x102 gives mode 2.
        s.Mode = quint8(SystemIni->NormalizeType & 0xFF);
        s.PreventClipping = PeakLimitFromSetting(quint8(SystemIni->NormalizePreventClipping));
    }
    return s;
}

TMeasureResult MeasureLoudness(const QString& FN, const TLoudnessSettings& S, const std::atomic<bool>* abort)
{
    TMeasureResult r;
    // Must come before the calculation, which is not given the limit as an argument.
    SetNormalizePeakLimit(S.PreventClipping);
    double gain = 0;
    if (SelectNoSoundDevice() &&
        CalcNormalizeLevel(FN, S.Target, S.Mode, gain, [abort] { return abort && abort->load(); }))
        r.Res = -gain;
    else
        r.Error = 1;
    return r;
}

// The slider counts tenths of the gain: a result of -3.2 gives position 32. Halves round away from
// zero, so 0.25 gives -3.
int LoudnessSliderPosition(double res)
{
    return int(std::lround(-10.0 * res));
}

// ---- The workers ----

// The owner as the workers see it: cleared (under the lock) when the owner
// stops listening, so a late worker never posts to an object that is gone.
struct TAnalysisLink {
    std::mutex Lock;
    TTrackAnalysis* Owner = nullptr;
};

// Base of the workers: a subclass supplies Measure and, where the default result does not mean
// failure, Failed. Execute reads the bound fields without a lock, so Bind has to come before
// Start.
class TAnalysisThread : public TNvThread {
public:
    TAnalysisThread(TAnalysisKind kind, QString fn) : FKind(kind), FFN(std::move(fn)) {}

    TAnalysisKind Kind() const { return FKind; }
    quint64 Job() const { return FJob; }
    quint64 GenerationOf() const { return FGeneration; }

    void Bind(std::shared_ptr<TAnalysisLink> link, quint64 job, quint64 generation)
    {
        FLink = std::move(link);
        FJob = job;
        FGeneration = generation;
    }

protected:
    virtual void Measure(TDetectedPoints& points, TMeasureResult& result) = 0;

    // Raises the flag and returns at once; the measurement holds a pointer to it and ends when it
    // next looks.
    void TerminatedSet() override { FAbort.store(true); }

    void Execute() override
    {
        TDetectedPoints points;
        TMeasureResult result;
        try {
            Measure(points, result);
        } catch (...) {
            // A measurement that threw counts as a failed one; the owner
            // still hears of it, so its buttons come back.
            points = TDetectedPoints();
            result = Failed();
        }
        if (FAbort.load())
            return; // told to stop: nobody waits for this result
        // Held until the post is done. The owner's destructor takes the same lock to clear the
        // pointer, so it cannot get past that point between the check and the post.
        std::lock_guard lock(FLink->Lock);
        TTrackAnalysis* owner = FLink->Owner;
        if (!owner)
            return;
        // Copied because the lambda runs later on the owner's thread, when this thread object may
        // already be destroyed; it must not capture this.
        const quint64 job = FJob, generation = FGeneration;
        const TAnalysisKind kind = FKind;
        PostToThread(owner, [owner, job, generation, kind, points, result] {
            owner->Finished(job, generation, kind, points, result);
        });
    }

    virtual TMeasureResult Failed() const { return {}; }

    std::atomic<bool> FAbort{false};
    const TAnalysisKind FKind;
    const QString FFN;

private:
    std::shared_ptr<TAnalysisLink> FLink;
    quint64 FJob = 0;
    quint64 FGeneration = 0;
};

namespace {

class TDetectPointsThrd : public TAnalysisThread {
public:
    TDetectPointsThrd(const QString& fn, const TDetectSettings& s)
        : TAnalysisThread(TAnalysisKind::Detection, fn), FSettings(s)
    {
    }

protected:
    void Measure(TDetectedPoints& points, TMeasureResult&) override
    {
        NameThread(QStringLiteral("DetectPoints"));
        points = DetectPoints(FFN, FSettings, &FAbort);
    }

private:
    TDetectSettings FSettings;
};

class TGetBPMThrd : public TAnalysisThread {
public:
    explicit TGetBPMThrd(const QString& fn) : TAnalysisThread(TAnalysisKind::BPM, fn) {}

protected:
    void Measure(TDetectedPoints&, TMeasureResult& result) override
    {
        NameThread(QStringLiteral("GetBPM"));
        result = MeasureBPM(FFN, &FAbort);
    }
    // The same value MeasureBPM gives for a failure, so a thrown one looks no different to the
    // listener.
    TMeasureResult Failed() const override { return {-1.0, 0}; }
};

class TGetLoudnessThrd : public TAnalysisThread {
public:
    TGetLoudnessThrd(const QString& fn, const TLoudnessSettings& s)
        : TAnalysisThread(TAnalysisKind::Loudness, fn), FSettings(s)
    {
    }

protected:
    void Measure(TDetectedPoints&, TMeasureResult& result) override
    {
        NameThread(QStringLiteral("GetLoudness"));
        result = MeasureLoudness(FFN, FSettings, &FAbort);
    }
    TMeasureResult Failed() const override { return {0.0, 1}; }

private:
    TLoudnessSettings FSettings;
};

} // namespace

// ---- TTrackAnalysis ----

TTrackAnalysis::TTrackAnalysis(QObject* parent) : QObject(parent), FLink(std::make_shared<TAnalysisLink>())
{
    // Lets the points travel as an argument of queued signals.
    qRegisterMetaType<TDetectedPoints>();
    FLink->Owner = this;
}

// The owner is cleared before the threads are stopped, so a worker that outlasts the wait finds
// null and posts nothing. The lock is released first: a worker blocked on it could not finish, and
// the wait would run out.
TTrackAnalysis::~TTrackAnalysis()
{
    {
        std::lock_guard lock(FLink->Lock);
        FLink->Owner = nullptr;
    }
    StopThreads(StopWaitMs);
}

// Waits for nothing, so loading a track is not held up; threads still busy go to the background.
// The generation is set before the signal, so a slot that asks Running gets the answer for the new
// track.
void TTrackAnalysis::BeginLoad(quint64 generation)
{
    // The measurements of the previous track end at their next block.
    const bool any = !FThreads.empty();
    StopThreads(0);
    FGeneration = generation;
    if (any)
        emit RunningChanged();
}

void TTrackAnalysis::StartDetection(const QString& FN, const TDetectSettings& S)
{
    Launch(std::make_unique<TDetectPointsThrd>(FN, S));
}

void TTrackAnalysis::StartBPM(const QString& FN)
{
    Launch(std::make_unique<TGetBPMThrd>(FN));
}

void TTrackAnalysis::StartLoudness(const QString& FN, const TLoudnessSettings& S)
{
    Launch(std::make_unique<TGetLoudnessThrd>(FN, S));
}

// Does not look for a running job of the same kind; a caller that wants one at a time asks Running
// first.
void TTrackAnalysis::Launch(std::unique_ptr<TAnalysisThread> thread)
{
    thread->Bind(FLink, ++FNextJob, FGeneration);
    TAnalysisThread* t = thread.get();
    // Stored before the start, so that Finished can find it by its job number; if the start
    // throws, the entry is taken out again and no signal is sent.
    FThreads.push_back(std::move(thread));
    try {
        t->Start();
    } catch (...) {
        FThreads.pop_back();
        throw;
    }
    emit RunningChanged();
}

// Counts threads of the current generation, so leftovers of an earlier track do not show as
// running.
bool TTrackAnalysis::Running(TAnalysisKind kind) const
{
    for (const auto& t : FThreads)
        if (t->Kind() == kind && t->GenerationOf() == FGeneration)
            return true;
    return false;
}

void TTrackAnalysis::StopAll(int waitMs)
{
    const bool any = !FThreads.empty();
    StopThreads(waitMs);
    if (any)
        emit RunningChanged();
}

// All threads are told to stop before the first wait, so they wind down side by side. The wait is
// one budget for them all: with 500 ms, a first thread that takes 300 leaves 200 for the rest.
// Zero or less merely checks which have ended.
void TTrackAnalysis::StopThreads(int waitMs)
{
    for (auto& t : FThreads)
        t->Terminate();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(waitMs, 0));
    for (auto& t : FThreads) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (!t->WaitFor(int(std::max<qint64>(left.count(), 0))))
            StopThreadInBackground(t.release(), 0);
    }
    FThreads.clear();
}

// Runs on the owner's thread as the posted call. The job number finds the worker, since a result
// may arrive after StopThreads emptied the list, and then it is dropped.
void TTrackAnalysis::Finished(quint64 job, quint64 generation, TAnalysisKind kind, const TDetectedPoints& points,
                              const TMeasureResult& result)
{
    auto it = std::find_if(FThreads.begin(), FThreads.end(), [job](const auto& t) { return t->Job() == job; });
    if (it == FThreads.end())
        return; // stopped after it had posted
    // The worker returns right after posting.
    if (!(*it)->WaitFor(StopWaitMs))
        StopThreadInBackground(it->release(), 0);
    // Removed before any signal, so a slot sees this measurement as ended and may launch another,
    // which changes the list.
    FThreads.erase(it);
    if (generation != FGeneration)
        return;
    switch (kind) {
    case TAnalysisKind::Detection: emit PointsDetected(generation, points); break;
    case TAnalysisKind::BPM: emit BPMMeasured(generation, result.Res, result.Error); break;
    case TAnalysisKind::Loudness: emit LoudnessMeasured(generation, result.Res, result.Error); break;
    }
    emit RunningChanged();
}
