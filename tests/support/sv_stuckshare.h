#pragma once

// A stand-in for a share that stops answering, where a test cannot mount
// one: Enter blocks the calling thread (a worker's file call) until Release,
// or until a generous limit passes so that code that waits for it anyway
// ends the test instead of hanging it.

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace svtest {

class TStuckShare {
public:
    static constexpr int kLimitMs = 30000;

    // Blocks while the share is stuck.
    void Enter()
    {
        std::unique_lock l(FLock);
        ++FEntered;
        FChanged.notify_all();
        FChanged.wait_for(l, std::chrono::milliseconds(kLimitMs), [this] { return FReleased; });
    }
    void Release()
    {
        {
            std::lock_guard l(FLock);
            FReleased = true;
        }
        FChanged.notify_all();
    }
    // How many calls came to the share so far.
    int Entered()
    {
        std::lock_guard l(FLock);
        return FEntered;
    }
    void Reset()
    {
        std::lock_guard l(FLock);
        FReleased = false;
        FEntered = 0;
    }

private:
    std::mutex FLock;
    std::condition_variable FChanged;
    bool FReleased = false;
    int FEntered = 0;
};

} // namespace svtest
