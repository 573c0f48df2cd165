#pragma once

// The preview state that the cue editor tells its caller (0x80E7: wParam 0
// started, 1 stopped; the caller mutes or unmutes the player with it). The
// states leave in call order from a worker of their own, each send waited
// for at most the time-out, so the window never waits for the caller, and a
// "stopped" is never lost behind a "started" that the caller may still take
// late: every send goes over the one connection to the caller, which hands
// the messages to its window in the order they were sent.
//
// A send that times out means a slow or hung caller: the states queued
// behind it then shrink to the last one, which is all the caller needs, so
// a hung caller costs at most two time-outs whatever the user does.
//
// Thread rules: made, used and destroyed on one thread (the window's); the
// sends run on the worker.

#include "platform/winmsg/sv_winmsg.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

class TPreviewStateSender {
public:
    static constexpr int Started = 0;
    static constexpr int Stopped = 1;

    TPreviewStateSender(HWND caller, UINT timeoutMs);
    // Sends what is still queued (each send bounded, see above), then ends
    // the worker.
    ~TPreviewStateSender();
    TPreviewStateSender(const TPreviewStateSender&) = delete;
    TPreviewStateSender& operator=(const TPreviewStateSender&) = delete;

    // Queues the state; returns at once.
    void Send(int state);
    // Waits until every state queued so far was sent or timed out, at most
    // waitMs; true when none is left.
    bool Flush(int waitMs);

private:
    void Worker();

    const HWND FCaller;
    const UINT FTimeoutMs;
    std::mutex FLock;
    std::condition_variable FWake, FIdle;
    std::deque<int> FQueue;
    bool FBusy = false;
    bool FEnding = false;
    std::thread FThread;
};
