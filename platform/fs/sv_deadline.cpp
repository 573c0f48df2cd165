#include "platform/fs/sv_deadline.h"

#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

namespace {

// The work still running. Never destroyed: late work may end while exit
// runs the destructors.
struct TRunning {
    std::mutex Lock;
    std::condition_variable Changed;
    int Count = 0;
};

TRunning& Running()
{
    static auto* running = new TRunning;
    return *running;
}

struct TCall {
    std::mutex Lock;
    std::condition_variable Done;
    bool Finished = false;
    std::exception_ptr Error;
};

// Starts work on a thread of its own; its call says when it is done.
std::shared_ptr<TCall> StartCall(std::function<void()> work)
{
    auto call = std::make_shared<TCall>();
    TRunning& running = Running();
    {
        std::lock_guard l(running.Lock);
        ++running.Count;
    }
    try {
        std::thread([call, work = std::move(work), &running]() mutable {
            std::exception_ptr error;
            try {
                work();
            } catch (...) {
                error = std::current_exception();
            }
            // What the work holds (a staging folder that cleans up after
            // itself, an open file) goes before the work counts as done.
            try {
                work = nullptr;
            } catch (...) {
                if (!error)
                    error = std::current_exception();
            }
            {
                std::lock_guard l(call->Lock);
                call->Error = error;
                call->Finished = true;
            }
            call->Done.notify_all();
            {
                std::lock_guard l(running.Lock);
                --running.Count;
            }
            running.Changed.notify_all();
        }).detach();
    } catch (...) {
        {
            std::lock_guard l(running.Lock);
            --running.Count;
        }
        throw;
    }
    return call;
}

// Under the call's lock, once it finished: raises what the work raised.
bool Returned(const TCall& call)
{
    if (call.Error)
        std::rethrow_exception(call.Error);
    return true;
}

} // namespace

bool RunWithDeadline(std::function<void()> work, int waitMs)
{
    const std::shared_ptr<TCall> call = StartCall(std::move(work));
    std::unique_lock l(call->Lock);
    if (!call->Done.wait_for(l, std::chrono::milliseconds(waitMs > 0 ? waitMs : 0), [&] { return call->Finished; }))
        return false;
    return Returned(*call);
}

bool RunUntilStopped(std::function<void()> work, const std::function<bool()>& stop, int pollMs)
{
    const std::shared_ptr<TCall> call = StartCall(std::move(work));
    std::unique_lock l(call->Lock);
    while (!call->Done.wait_for(l, std::chrono::milliseconds(pollMs > 0 ? pollMs : 1), [&] { return call->Finished; })) {
        l.unlock();
        const bool stopped = stop && stop();
        l.lock();
        if (stopped && !call->Finished)
            return false;
    }
    return Returned(*call);
}

bool WaitForLateWork(int timeoutMs)
{
    TRunning& running = Running();
    std::unique_lock l(running.Lock);
    return running.Changed.wait_for(l, std::chrono::milliseconds(timeoutMs > 0 ? timeoutMs : 0),
                                    [&] { return running.Count == 0; });
}
