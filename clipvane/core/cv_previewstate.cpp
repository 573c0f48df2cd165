/*
 * Delivers states to a window from one worker thread that is fed by a locked queue. Send appends a
 * state and wakes Worker, which takes one at a time and sends it with the lock released, so Send
 * can go on queuing meanwhile. Flush sleeps until the queue is empty and no send is running.
 */
#include "clipvane/core/cv_previewstate.h"

#include "Common/sv_playerlink.h"

#include <chrono>

TPreviewStateSender::TPreviewStateSender(HWND caller, UINT timeoutMs) : FCaller(caller), FTimeoutMs(timeoutMs)
{
    FThread = std::thread([this] { Worker(); });
}

TPreviewStateSender::~TPreviewStateSender()
{
    {
        std::lock_guard g(FLock);
        FEnding = true;
    }
    FWake.notify_all();
    FThread.join();
}

void TPreviewStateSender::Send(int state)
{
    if (FCaller == 0)
        return;
    {
        std::lock_guard g(FLock);
        FQueue.push_back(state);
    }
    FWake.notify_all();
}

bool TPreviewStateSender::Flush(int waitMs)
{
    std::unique_lock g(FLock);
    return FIdle.wait_for(g, std::chrono::milliseconds(waitMs), [this] { return FQueue.empty() && !FBusy; });
}

void TPreviewStateSender::Worker()
{
    for (;;) {
        int state = 0;
        {
            std::unique_lock g(FLock);
            FWake.wait(g, [this] { return !FQueue.empty() || FEnding; });
            // An empty queue here means FEnding is set; states queued before the end still go out
            // first.
            if (FQueue.empty())
                return;
            state = FQueue.front();
            FQueue.pop_front();
            // Set under the same lock as the pop, or Flush could see an empty queue while this
            // state is still being sent.
            FBusy = true;
        }
        LRESULT ignored = 0;
        const bool answered =
            SendMessageTimeout(FCaller, WM_PREVIEW_STATE, WPARAM(state), 0, SMTO_ABORTIFHUNG, FTimeoutMs, &ignored);
        {
            std::lock_guard g(FLock);
            // The message is on its way all the same; of the states behind
            // it the caller needs only the last.
            if (!answered && FQueue.size() > 1)
                FQueue.erase(FQueue.begin(), FQueue.end() - 1);
            FBusy = false;
        }
        FIdle.notify_all();
    }
}
