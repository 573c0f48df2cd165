#pragma once

// One blocking scan of a track start, run on a worker so that a long or
// silent file does not hold the window. The starter waits a short time for
// it: a scan that ends within that time is used as if it had run in place
// (the usual case, and the order of what follows stays the same); a longer
// one is delivered later on the main thread to OnLateResult, where the
// starter applies it to what already plays.
//
// Thread rules: Start, Cancel and the destructor on the main thread, where
// they never wait for a scan: one that is given up runs out on its own
// self-freeing thread (a file open or seek on a stalled share cannot be
// aborted), so the job must own everything it uses. OnLateResult runs on
// the main thread. The job runs with the no-sound device selected and
// should stop soon after its abort flag is set.

#include "Common/audio/audio_trackscanner.h"

#include <atomic>
#include <functional>
#include <memory>

class QObject;

class TBackgroundScan {
public:
    using TJob = TTrackScanJob;

    TBackgroundScan();
    // Cancel.
    ~TBackgroundScan();
    TBackgroundScan(const TBackgroundScan&) = delete;
    TBackgroundScan& operator=(const TBackgroundScan&) = delete;

    // Cancels a running scan, starts AJob and waits up to AWaitMs. True with
    // AResult when the job ended in that time; otherwise its result goes to
    // OnLateResult when it ends (unless Cancel or Start came first).
    bool Start(TJob AJob, int AWaitMs, TTrackScanData& AResult);
    // Aborts a running scan without waiting for it; no late result follows.
    void Cancel();
    // A scan was started and its result has not been delivered yet.
    bool Pending() const;

    std::function<void(const TTrackScanData& AData)> OnLateResult;

private:
    struct TState;
    std::shared_ptr<TState> FState;
    std::unique_ptr<QObject> FContext;
};
