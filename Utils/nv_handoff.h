#pragma once

// Calls handed to another thread's event loop.
//
// Qt's event queue passes a posted call to the receiving thread under a lock
// of its own that waits on a futex directly. ThreadSanitizer cannot see that
// lock (the system's Qt is not instrumented), so everything the posting
// thread wrote before posting, the call's captures included, looks raced
// when the receiving thread reads it. TPostedCall tells the sanitizer about
// the hand-off the queue really makes: the posting thread releases the call
// once it is built, the receiving thread acquires it before running or
// destroying it. In other builds it is the bare call.

#include <QMetaObject>
#include <QObject>
#include <QThread>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>

#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);
#endif

namespace nvhandoff {

inline void Release(const void* p)
{
#if defined(__SANITIZE_THREAD__)
    __tsan_release(const_cast<void*>(p));
#else
    (void)p;
#endif
}

inline void Acquire(const void* p)
{
#if defined(__SANITIZE_THREAD__)
    __tsan_acquire(const_cast<void*>(p));
#else
    (void)p;
#endif
}

template <class F>
class TPostedCall {
public:
    explicit TPostedCall(F fn) : FFn(std::move(fn)) {}
    // Qt moves the call into its slot object on the posting thread.
    TPostedCall(TPostedCall&& o) : FFn(std::move(o.FFn)) { Release(this); }
    TPostedCall(const TPostedCall& o) : FFn(o.FFn) { Release(this); }
    TPostedCall& operator=(const TPostedCall&) = delete;
    // Also a call that is dropped (its receiver went first) is destroyed on
    // the receiving thread.
    ~TPostedCall() { Acquire(this); }

    void operator()()
    {
        Acquire(this);
        FFn();
    }

private:
    F FFn;
};

// CallInThread's waiter: set once the last copy of the posted call is gone.
struct TCallDone {
    std::mutex Lock;
    std::condition_variable Cond;
    bool Done = false;
};

class TSignalOnDestroy {
public:
    explicit TSignalOnDestroy(std::shared_ptr<TCallDone> done) : FDone(std::move(done)) {}
    TSignalOnDestroy(const TSignalOnDestroy&) = delete;
    TSignalOnDestroy& operator=(const TSignalOnDestroy&) = delete;
    ~TSignalOnDestroy()
    {
        std::lock_guard lock(FDone->Lock);
        FDone->Done = true;
        FDone->Cond.notify_all();
    }

private:
    std::shared_ptr<TCallDone> FDone;
};

} // namespace nvhandoff

// Queues fn to the event loop of ctx's thread (in order with the other calls
// posted there) and returns at once; fn is dropped when ctx is destroyed
// before it runs. Any thread.
template <class F>
void PostToThread(QObject* ctx, F&& fn)
{
    QMetaObject::invokeMethod(ctx, nvhandoff::TPostedCall<std::decay_t<F>>(std::forward<F>(fn)),
                              Qt::QueuedConnection);
}

// Runs fn on ctx's thread and waits until it has run (or was dropped because
// ctx went first). On ctx's own thread it runs fn at once. Never while ctx's
// thread waits for the caller.
//
// The wait ends when Qt destroys the posted call, after its own code is done
// with it, and goes through a lock the sanitizer sees. (A blocking queued
// connection would have Qt read the caller's stack after the call returned,
// behind a semaphore the sanitizer cannot see.)
template <class F>
void CallInThread(QObject* ctx, F&& fn)
{
    if (QThread::currentThread() == ctx->thread()) {
        fn();
        return;
    }
    auto done = std::make_shared<nvhandoff::TCallDone>();
    PostToThread(ctx, [call = std::forward<F>(fn), signal = std::make_shared<nvhandoff::TSignalOnDestroy>(done)]() mutable {
        call();
    });
    std::unique_lock lock(done->Lock);
    done->Cond.wait(lock, [&] { return done->Done; });
}

// Runs fn at once when called on ctx's thread, else queues it there as
// PostToThread does.
template <class F>
void RunOnThreadOf(QObject* ctx, F&& fn)
{
    if (QThread::currentThread() == ctx->thread())
        fn();
    else
        PostToThread(ctx, std::forward<F>(fn));
}
