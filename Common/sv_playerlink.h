#pragma once

// The messages the programs send to the player: the ready-ping with its one
// answer, and a queue that sends messages to the player on a worker of its
// own, one after another in call order, so that no window waits for a slow
// or hung player.
//
// Thread rules: PlayerReady blocks (at most PlayerPingTimeoutMs) and may run
// on any thread. A TPlayerMessageQueue is made and destroyed on one thread;
// Send may be called from any thread.

#include "platform/winmsg/sv_winmsg.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

constexpr UINT WM_PLAYER_READY = 0x806A;
constexpr UINT WM_PREVIEW_STATE = 0x80E7;
// The player's answer to WM_PLAYER_READY (the stand-in player's too).
constexpr LRESULT PlayerReadyAnswer = 0x5356;
constexpr UINT PlayerPingTimeoutMs = 5000;

// Pings APlayer; true only for the ready answer within the time-out.
bool PlayerReady(HWND APlayer);

class TPlayerMessageQueue {
public:
    TPlayerMessageQueue() = default;
    // Sends what is still queued (each send bounded), then ends the worker.
    ~TPlayerMessageQueue();
    TPlayerMessageQueue(const TPlayerMessageQueue&) = delete;
    TPlayerMessageQueue& operator=(const TPlayerMessageQueue&) = delete;

    // Queues: ping APlayer and, only when it answers ready, send AMsg
    // (waiting at most PlayerPingTimeoutMs for each). Returns at once.
    void SendWhenReady(HWND APlayer, UINT AMsg, WPARAM AWParam, LPARAM ALParam);
    // Waits until everything queued so far was handled.
    void Flush();

private:
    struct TItem {
        HWND Player;
        UINT Msg;
        WPARAM WParam;
        LPARAM LParam;
    };
    void Run();

    std::mutex FLock;
    std::condition_variable FWake, FIdle;
    std::deque<TItem> FItems;
    bool FBusy = false;
    bool FEnding = false;
    std::thread FThread;
};
