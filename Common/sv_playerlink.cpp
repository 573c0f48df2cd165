/*
 * Sends window messages to the player with a bounded wait, either directly on the calling thread
 * or through a queue that a worker thread empties in call order. Both queued sends become jobs
 * that go through Run, which starts the worker on first use; Worker takes one job at a time and
 * runs it outside the lock. FLock guards the queue and both flags, FWake wakes the worker for a
 * new job or the end, and FIdle tells Flush that a job has finished.
 */
#include "Common/sv_playerlink.h"

#include "Common/com_settings.h"

namespace {

QString MessageText(UINT AMsg, WPARAM AWParam, LPARAM ALParam)
{
    return QStringLiteral("0x%1 (wParam %2, lParam %3)")
        .arg(QString::number(AMsg, 16).toUpper(), QString::number(qulonglong(AWParam)),
             QString::number(qlonglong(ALParam)));
}

} // namespace

bool PlayerReady(HWND APlayer)
{
    if (APlayer == 0)
        return false;
    LRESULT answer = 0;
    if (!SendMessageTimeout(APlayer, WM_PLAYER_READY, 0, 0, SMTO_ABORTIFHUNG, PlayerPingTimeoutMs, &answer))
        return false;
    return answer == PlayerReadyAnswer;
}

TPlayerSendResult SendToReadyPlayer(HWND APlayer, UINT AMsg, WPARAM AWParam, LPARAM ALParam, LRESULT* AResult)
{
    if (!PlayerReady(APlayer))
        return TPlayerSendResult::NotReady;
    LRESULT result = 0;
    if (!SendMessageTimeout(APlayer, AMsg, AWParam, ALParam, SMTO_ABORTIFHUNG, PlayerPingTimeoutMs, &result))
        return TPlayerSendResult::NoAnswer;
    if (AResult)
        *AResult = result;
    return TPlayerSendResult::Sent;
}

TPlayerMessageQueue::~TPlayerMessageQueue()
{
    {
        std::lock_guard g(FLock);
        // Set under the lock, so the worker cannot miss it between testing its wait condition and
        // falling asleep.
        FEnding = true;
    }
    FWake.notify_all();
    if (FThread.joinable())
        FThread.join();
}

void TPlayerMessageQueue::SendWhenReady(HWND APlayer, UINT AMsg, WPARAM AWParam, LPARAM ALParam)
{
    // Captures by value, because the job runs after this call has returned; memory that a
    // parameter points to must stay valid until then.
    Run([=] {
        switch (SendToReadyPlayer(APlayer, AMsg, AWParam, ALParam)) {
        case TPlayerSendResult::Sent: break;
        case TPlayerSendResult::NotReady:
            AppendToProgramLog(QStringLiteral("The player is not ready; not sent: ") +
                               MessageText(AMsg, AWParam, ALParam));
            break;
        case TPlayerSendResult::NoAnswer:
            AppendToProgramLog(QStringLiteral("The player did not answer: ") + MessageText(AMsg, AWParam, ALParam));
            break;
        }
    });
}

void TPlayerMessageQueue::Forward(HWND APlayer, UINT AMsg, WPARAM AWParam, LPARAM ALParam)
{
    Run([=] {
        LRESULT ignored = 0;
        if (APlayer == 0 ||
            !SendMessageTimeout(APlayer, AMsg, AWParam, ALParam, SMTO_ABORTIFHUNG, PlayerPingTimeoutMs, &ignored))
            AppendToProgramLog(QStringLiteral("The player did not take ") + MessageText(AMsg, AWParam, ALParam));
    });
}

void TPlayerMessageQueue::Run(std::function<void()> AJob)
{
    {
        std::lock_guard g(FLock);
        FJobs.push_back(std::move(AJob));
        // Tested under FLock, so two first callers cannot start two workers.
        if (!FThread.joinable())
            FThread = std::thread([this] { Worker(); });
    }
    FWake.notify_all();
}

void TPlayerMessageQueue::Flush()
{
    std::unique_lock g(FLock);
    // Must not be called from a job: FBusy stays true while that job runs.
    FIdle.wait(g, [this] { return FJobs.empty() && !FBusy; });
}

void TPlayerMessageQueue::Worker()
{
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock g(FLock);
            FWake.wait(g, [this] { return !FJobs.empty() || FEnding; });
            // FEnding alone does not stop the loop; jobs still queued are run first.
            if (FJobs.empty())
                return;
            job = std::move(FJobs.front());
            FJobs.pop_front();
            // Set in the same locked section as the pop, so Flush cannot see an empty queue while
            // a job is about to run.
            FBusy = true;
        }
        job();
        {
            std::lock_guard g(FLock);
            FBusy = false;
        }
        FIdle.notify_all();
    }
}
