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
// destroying it, and a waiting poster acquires what the call did. In other
// builds it is the bare call.

#include <QMetaObject>
#include <QObject>
#include <QThread>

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
    TPostedCall(F fn, const void* done) : FFn(std::move(fn)), FDone(done) {}
    // Qt moves the call into its slot object on the posting thread.
    TPostedCall(TPostedCall&& o) : FFn(std::move(o.FFn)), FDone(o.FDone) { Release(this); }
    TPostedCall(const TPostedCall& o) : FFn(o.FFn), FDone(o.FDone) { Release(this); }
    TPostedCall& operator=(const TPostedCall&) = delete;
    // Also a call that is dropped (its receiver went first) is destroyed on
    // the receiving thread.
    ~TPostedCall() { Acquire(this); }

    void operator()()
    {
        Acquire(this);
        FFn();
        if (FDone)
            Release(FDone);
    }

private:
    F FFn;
    const void* FDone;
};

} // namespace nvhandoff

// Queues fn to the event loop of ctx's thread (in order with the other calls
// posted there) and returns at once; fn is dropped when ctx is destroyed
// before it runs. Any thread.
template <class F>
void PostToThread(QObject* ctx, F&& fn)
{
    QMetaObject::invokeMethod(ctx, nvhandoff::TPostedCall<std::decay_t<F>>(std::forward<F>(fn), nullptr),
                              Qt::QueuedConnection);
}

// Runs fn on ctx's thread and waits until it has run. Never from ctx's own
// thread, nor while that thread waits for the caller.
template <class F>
void CallInThread(QObject* ctx, F&& fn)
{
    char done = 0;
    QMetaObject::invokeMethod(ctx, nvhandoff::TPostedCall<std::decay_t<F>>(std::forward<F>(fn), &done),
                              Qt::BlockingQueuedConnection);
    nvhandoff::Acquire(&done);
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
