#include "Common/audio/audio_scanworker.h"

#include "Utils/nv_handoff.h"
#include "Utils/nv_thread.h"
#include "platform/audiolib/sv_audiolib.h"

#include <QLoggingCategory>
#include <QMetaObject>
#include <QObject>

#include <chrono>
#include <condition_variable>
#include <mutex>

Q_LOGGING_CATEGORY(lcScanWorker, "sonvero.scanworker")

struct TBackgroundScan::TState {
    std::mutex Lock;
    std::condition_variable Done;
    bool Finished = false;
    bool Late = false;
    bool Delivered = false;
    std::atomic<bool> Abort{false};
    TTrackScanData Result;
};

TBackgroundScan::TBackgroundScan() : FContext(std::make_unique<QObject>()) {}

TBackgroundScan::~TBackgroundScan()
{
    Cancel();
}

bool TBackgroundScan::Start(TJob AJob, int AWaitMs, TTrackScanData& AResult)
{
    Cancel();
    auto state = std::make_shared<TState>();
    FState = state;
    QObject* context = FContext.get();
    // The worker owns nothing of ours but the state: a scan that is given up
    // runs out (its file open or seek may not be abortable) and frees itself.
    TNvThread* worker = TNvThread::CreateAnonymousThread([state, context, job = std::move(AJob), this] {
        svaudio::SetDevice(0);
        // A read that takes long (a dense MIDI file) ends soon after a cancel.
        svaudio::SetThreadReadAbort(&state->Abort);
        TTrackScanData data;
        try {
            data = job(state->Abort);
        } catch (const std::exception& e) {
            qCWarning(lcScanWorker) << "scan failed:" << e.what();
        } catch (...) {
            qCWarning(lcScanWorker) << "scan failed";
        }
        svaudio::SetThreadReadAbort(nullptr);
        std::lock_guard g(state->Lock);
        state->Result = data;
        state->Finished = true;
        state->Done.notify_all();
        // Under the lock: Cancel sets the abort flag under it too, so the
        // context is alive here, and a call it drops when it goes never runs.
        if (state->Late && !state->Abort.load())
            PostToThread(context, [this, state] {
                // A newer start or a cancel replaced this scan.
                if (FState != state || state->Abort.load() || state->Delivered)
                    return;
                state->Delivered = true;
                if (OnLateResult)
                    OnLateResult(state->Result);
            });
    });
    worker->Start();
    std::unique_lock g(state->Lock);
    if (state->Done.wait_for(g, std::chrono::milliseconds(std::max(AWaitMs, 0)), [&] { return state->Finished; })) {
        state->Delivered = true;
        AResult = state->Result;
        return true;
    }
    state->Late = true;
    return false;
}

void TBackgroundScan::Cancel()
{
    if (FState) {
        std::lock_guard g(FState->Lock);
        FState->Abort.store(true);
    }
    FState.reset();
}

bool TBackgroundScan::Pending() const
{
    return FState && !FState->Delivered;
}
