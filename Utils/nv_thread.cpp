#include "Utils/nv_thread.h"

#include "Utils/nv_handoff.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QMetaObject>
#include <QThread>

#include <atomic>
#include <cerrno>
#include <exception>
#include <pthread.h>
#include <system_error>
#include <thread>

namespace {

// Recorded during static initialisation, which runs on the process's first
// thread; used until a QCoreApplication exists.
const std::thread::id gFirstThreadId = std::this_thread::get_id();

quint64 CurrentThreadHandle()
{
    return static_cast<quint64>(pthread_self());
}

// Self-freeing threads that have started and not yet finished. Never
// destroyed: a thread may still finish while exit runs the destructors.
struct TSelfFreeingThreads {
    std::mutex lock;
    std::condition_variable cond;
    int running = 0;

    void Add()
    {
        std::lock_guard guard(lock);
        ++running;
    }
    void Remove()
    {
        {
            std::lock_guard guard(lock);
            --running;
        }
        cond.notify_all();
    }
};

TSelfFreeingThreads& SelfFreeingThreads()
{
    static auto* threads = new TSelfFreeingThreads;
    return *threads;
}

} // namespace

TThreadEx::TThreadEx(bool /*createSuspended*/) {}

TThreadEx::~TThreadEx()
{
    if (!FThread.joinable())
        return;
    if (FThread.get_id() == std::this_thread::get_id()) {
        // A thread deleting itself (FreeOnTerminate) cannot join itself.
        FThread.detach();
        return;
    }
    Terminate();
    FThread.join();
}

void TThreadEx::Start()
{
    if (FStarted.exchange(true))
        throw EThread(QStringLiteral("Cannot call Start on a running or terminated thread"));
    FCountedAsSelfFreeing = FFreeOnTerminate;
    if (FCountedAsSelfFreeing)
        SelfFreeingThreads().Add();
    try {
        // Held until FThread is assigned: the body waits for it, so a thread
        // that frees itself cannot be deleted before this assignment is done.
        std::lock_guard lock(FStateLock);
        FThread = CreateSystemThread([this] { Run(); });
    } catch (const std::system_error& e) {
        if (FCountedAsSelfFreeing)
            SelfFreeingThreads().Remove();
        FStarted = false;
        errno = e.code().value();
        throw EThread(QStringLiteral("Thread creation error: %1").arg(QString::fromLocal8Bit(e.what())));
    }
}

std::thread TThreadEx::CreateSystemThread(std::function<void()> body)
{
    return std::thread(std::move(body));
}

void TThreadEx::Run()
{
    { std::lock_guard gate(FStateLock); }
    FHandle = CurrentThreadHandle();
    try {
        Execute();
    } catch (const std::exception& e) {
        std::lock_guard lock(FStateLock);
        FFatalText = QString::fromUtf8(e.what());
    } catch (...) {
        std::lock_guard lock(FStateLock);
        FFatalText = QStringLiteral("Unknown exception");
    }
    const bool freeSelf = FFreeOnTerminate;
    const bool counted = FCountedAsSelfFreeing;
    {
        std::lock_guard lock(FStateLock);
        FFinished = true;
    }
    FFinishedCond.notify_all();
    if (freeSelf)
        delete this;
    // Last: the destructor above may still use what shutdown destroys.
    if (counted)
        SelfFreeingThreads().Remove();
}

void TThreadEx::Terminate()
{
    FTerminated = true;
    TerminatedSet();
}

void TThreadEx::WaitFor()
{
    std::unique_lock lock(FStateLock);
    FFinishedCond.wait(lock, [this] { return FFinished.load() || !FStarted.load(); });
}

bool TThreadEx::WaitFor(int timeoutMs)
{
    std::unique_lock lock(FStateLock);
    return FFinishedCond.wait_for(lock, std::chrono::milliseconds(std::max(timeoutMs, 0)),
                                  [this] { return FFinished.load(); });
}

QString TThreadEx::FatalExceptionText() const
{
    std::lock_guard lock(FStateLock);
    return FFatalText;
}

void TThreadEx::NameThread(const QString& name)
{
    // The kernel keeps 15 bytes of a thread name.
    pthread_setname_np(pthread_self(), name.toUtf8().left(15).constData());
}

TNvThread::TNvThread(bool createSuspended)
    : TThreadEx(createSuspended), FWasCreatedSuspended(createSuspended)
{
    AutoHandleException = true;
}

void TNvThread::Start()
{
    try {
        TThreadEx::Start();
    } catch (const EThread&) {
        const int lastError = errno;
        throw EThread(QStringLiteral("Thread start failed (F=%1 Ex=%2 LE=%3 H=%4 SP=%5 ST=%6)")
                          .arg(Finished() ? 1 : 0)
                          .arg(0) // never an adopted external thread here
                          .arg(lastError)
                          .arg(Handle())
                          .arg(FWasCreatedSuspended ? 1 : 0)
                          .arg(Started() ? 1 : 0));
    }
}

namespace {

class TAnonymousThread final : public TNvThread {
public:
    explicit TAnonymousThread(std::function<void()> proc) : TNvThread(true), FProc(std::move(proc))
    {
        SetFreeOnTerminate(true);
    }

protected:
    void Execute() override { FProc(); }

private:
    std::function<void()> FProc;
};

// Signalled by the terminator when it is done; shared so the waiter stays valid
// even when the terminator has already freed itself.
struct TCompletion {
    std::mutex lock;
    std::condition_variable cond;
    bool done = false;
};

class TThreadTerminator final : public TNvThread {
public:
    TThreadTerminator(TThreadEx* thread, std::shared_ptr<TCompletion> completion)
        : TNvThread(true), FThread(thread), FCompletion(std::move(completion))
    {
        SetFreeOnTerminate(true);
    }

protected:
    void Execute() override
    {
        NameThread(QStringLiteral("ThreadBackgroundTerminate"));
        if (FThread) {
            FThread->Terminate();
            if (FThread->FreeOnTerminate()) {
                // It frees itself; all that is left is to not touch it.
            } else {
                FThread->WaitFor();
                delete FThread;
            }
            FThread = nullptr;
        }
        {
            std::lock_guard lock(FCompletion->lock);
            FCompletion->done = true;
        }
        FCompletion->cond.notify_all();
    }

private:
    TThreadEx* FThread;
    std::shared_ptr<TCompletion> FCompletion;
};

} // namespace

TNvThread* TNvThread::CreateAnonymousThread(std::function<void()> proc, const QString&, bool)
{
    return new TAnonymousThread(std::move(proc));
}

void StopThreadInBackground(TThreadEx* thread, int waitMs)
{
    if (!thread)
        return;
    thread->Terminate();
    auto completion = std::make_shared<TCompletion>();
    auto* terminator = new TThreadTerminator(thread, completion);
    terminator->Start();
    if (waitMs <= 0)
        return;
    std::unique_lock lock(completion->lock);
    completion->cond.wait_for(lock, std::chrono::milliseconds(waitMs), [&] { return completion->done; });
}

bool WaitForSelfFreeingThreads(int timeoutMs)
{
    TSelfFreeingThreads& threads = SelfFreeingThreads();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    const bool handleEvents = QCoreApplication::instance() && IsMainThread();
    std::unique_lock lock(threads.lock);
    while (threads.running > 0) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline)
            return false;
        if (!handleEvents) {
            threads.cond.wait_until(lock, deadline);
            continue;
        }
        threads.cond.wait_for(lock, std::min<std::chrono::steady_clock::duration>(deadline - now,
                                                                                 std::chrono::milliseconds(10)));
        lock.unlock();
        QCoreApplication::processEvents();
        lock.lock();
    }
    return true;
}

void RunWhileHandlingEvents(const std::function<void()>& work, const std::function<void()>& afterEvents,
                            const std::function<bool()>& takeUserInput)
{
    // Woken by a call queued to it when the work is done; lives until the
    // thread has been joined, so the call cannot outlive it.
    QObject waker;
    std::atomic<bool> done{false};
    std::exception_ptr error;
    std::thread worker([&] {
        try {
            work();
        } catch (...) {
            error = std::current_exception();
        }
        done = true;
        QMetaObject::invokeMethod(&waker, [] {}, Qt::QueuedConnection);
    });
    // Not an event loop of its own: a quit meanwhile would end that before
    // the work has.
    while (!done.load()) {
        QEventLoop::ProcessEventsFlags flags = QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents;
        if (takeUserInput && !takeUserInput())
            flags |= QEventLoop::ExcludeUserInputEvents;
        QCoreApplication::processEvents(flags);
        if (afterEvents)
            afterEvents();
    }
    worker.join();
    if (error)
        std::rethrow_exception(error);
}

bool IsMainThread()
{
    if (QCoreApplication* app = QCoreApplication::instance())
        return QThread::currentThread() == app->thread();
    return std::this_thread::get_id() == gFirstThreadId;
}

void RunInMainThread(const std::function<void()>& proc)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (IsMainThread() || !app) {
        proc();
        return;
    }
    CallInThread(app, proc);
}

void QueueInMainThread(std::function<void()> proc)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (IsMainThread() || !app) {
        proc();
        return;
    }
    PostToThread(app, std::move(proc));
}
