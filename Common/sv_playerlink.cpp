#include "Common/sv_playerlink.h"

bool PlayerReady(HWND APlayer)
{
    if (APlayer == 0)
        return false;
    LRESULT answer = 0;
    if (!SendMessageTimeout(APlayer, WM_PLAYER_READY, 0, 0, SMTO_ABORTIFHUNG, PlayerPingTimeoutMs, &answer))
        return false;
    return answer == PlayerReadyAnswer;
}

TPlayerMessageQueue::~TPlayerMessageQueue()
{
    {
        std::lock_guard g(FLock);
        FEnding = true;
    }
    FWake.notify_all();
    if (FThread.joinable())
        FThread.join();
}

void TPlayerMessageQueue::SendWhenReady(HWND APlayer, UINT AMsg, WPARAM AWParam, LPARAM ALParam)
{
    {
        std::lock_guard g(FLock);
        FItems.push_back({APlayer, AMsg, AWParam, ALParam});
        if (!FThread.joinable())
            FThread = std::thread([this] { Run(); });
    }
    FWake.notify_all();
}

void TPlayerMessageQueue::Flush()
{
    std::unique_lock g(FLock);
    FIdle.wait(g, [this] { return FItems.empty() && !FBusy; });
}

void TPlayerMessageQueue::Run()
{
    for (;;) {
        TItem item;
        {
            std::unique_lock g(FLock);
            FWake.wait(g, [this] { return !FItems.empty() || FEnding; });
            if (FItems.empty())
                return;
            item = FItems.front();
            FItems.pop_front();
            FBusy = true;
        }
        if (PlayerReady(item.Player)) {
            LRESULT ignored = 0;
            SendMessageTimeout(item.Player, item.Msg, item.WParam, item.LParam, SMTO_ABORTIFHUNG,
                               PlayerPingTimeoutMs, &ignored);
        }
        {
            std::lock_guard g(FLock);
            FBusy = false;
        }
        FIdle.notify_all();
    }
}
