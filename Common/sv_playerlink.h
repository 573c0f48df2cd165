#pragma once

// The messages the programs send to the player: the ready-ping with its one
// answer, and a queue that sends messages to the player on a worker of its
// own, one after another in call order, so that no window waits for a slow
// or hung player.
//
// Thread rules: PlayerReady and SendToReadyPlayer block (each step at most
// PlayerPingTimeoutMs) and may run on any thread. A TPlayerMessageQueue is
// made and destroyed on one thread; its queuing calls may come from any
// thread.

#include "platform/winmsg/sv_winmsg.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

constexpr UINT WM_PLAYER_READY = 0x806A;
constexpr UINT WM_PLAYER_HANDOVER = 0x8069;
constexpr UINT WM_PREVIEW_STATE = 0x80E7;
// The player's answer to WM_PLAYER_READY (the stand-in player's too).
constexpr LRESULT PlayerReadyAnswer = 0x5356;
constexpr UINT PlayerPingTimeoutMs = 5000;

// Pings APlayer; true only for the ready answer within the time-out.
bool PlayerReady(HWND APlayer);

enum class TPlayerSendResult {
    Sent,      // the player handled the message; its result is in *AResult
    NotReady,  // no player window, or no ready answer to the ping
    NoAnswer,  // ready, but the message itself timed out or the player went away
};

// Pings APlayer and, only when it is ready, sends the message; each step
// waits at most PlayerPingTimeoutMs.
TPlayerSendResult SendToReadyPlayer(HWND APlayer, UINT AMsg, WPARAM AWParam, LPARAM ALParam,
                                    LRESULT* AResult = nullptr);

class TPlayerMessageQueue {
public:
    TPlayerMessageQueue() = default;
    // Runs what is still queued (each send bounded), then ends the worker.
    ~TPlayerMessageQueue();
    TPlayerMessageQueue(const TPlayerMessageQueue&) = delete;
    TPlayerMessageQueue& operator=(const TPlayerMessageQueue&) = delete;

    // Queues: ping APlayer and, only when it answers ready, send AMsg
    // (SendToReadyPlayer). A player that does not take it is only logged
    // (the program log). Returns at once.
    void SendWhenReady(HWND APlayer, UINT AMsg, WPARAM AWParam, LPARAM ALParam);
    // Queues AMsg to APlayer without a ping, bounded; a failure is only
    // logged.
    void Forward(HWND APlayer, UINT AMsg, WPARAM AWParam, LPARAM ALParam);
    // Queues a job of the caller's (it runs on the worker, in order with the
    // sends; it must bound its own waits). Returns at once.
    void Run(std::function<void()> AJob);
    // Waits until everything queued so far was handled.
    void Flush();

private:
    void Worker();

    std::mutex FLock;
    std::condition_variable FWake, FIdle;
    std::deque<std::function<void()>> FJobs;
    bool FBusy = false;
    bool FEnding = false;
    std::thread FThread;
};
