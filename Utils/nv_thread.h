#pragma once

// Worker threads and the helpers that end them or run code on the main thread.
//
// Every worker thread of the programs derives from TNvThread and overrides
// Execute(). A thread is created suspended and started with Start() once its
// fields are set (C++ cannot start a thread from a base-class constructor
// before the derived object exists, so "created running" is StartNew<T>()).
//
// Ownership: the creator owns a thread object unless it set FreeOnTerminate
// (before Start), in which case the thread deletes itself when Execute()
// returns. A thread handed to StopThreadInBackground belongs to the terminator
// from then on. Nobody joins a self-freeing thread, so the program's orderly
// shutdown waits for them with WaitForSelfFreeingThreads before the statics
// they use are destroyed.

#include "Utils/nv_types.h"

#include <QString>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

// The platform's thread error (start on a running thread, a refused start).
class EThread : public Exception {
public:
    using Exception::Exception;
};

class TThreadEx {
public:
    explicit TThreadEx(bool createSuspended = true);
    virtual ~TThreadEx();
    TThreadEx(const TThreadEx&) = delete;
    TThreadEx& operator=(const TThreadEx&) = delete;

    // Starts a suspended thread. Raises EThread when the thread was already
    // started or the system refuses a new thread.
    virtual void Start();

    // Sets the terminated flag (the body must notice it) and calls
    // TerminatedSet() so a body blocked in a read can be woken.
    void Terminate();
    bool Terminated() const { return FTerminated.load(); }

    // Blocks until Execute() has returned. Must not be called from the thread
    // itself or on a FreeOnTerminate thread.
    void WaitFor();
    // The same with a limit; true when the thread has finished.
    bool WaitFor(int timeoutMs);

    bool Finished() const { return FFinished.load(); }
    bool Started() const { return FStarted.load(); }
    void SetFreeOnTerminate(bool value) { FFreeOnTerminate = value; }
    bool FreeOnTerminate() const { return FFreeOnTerminate; }
    // Identifier of the running thread (0 before start).
    quint64 Handle() const { return FHandle.load(); }

    bool AutoHandleException = false;

    // Names the calling thread for debuggers (Linux keeps 15 characters).
    static void NameThread(const QString& name);

protected:
    virtual void Execute() = 0;
    virtual void TerminatedSet() {}

    // What Execute() threw, as text; empty when it returned normally.
    QString FatalExceptionText() const;

    // Creates the system thread; a test may override it to refuse.
    virtual std::thread CreateSystemThread(std::function<void()> body);

private:
    void Run();

    std::thread FThread;
    std::atomic<bool> FTerminated{false};
    std::atomic<bool> FStarted{false};
    std::atomic<bool> FFinished{false};
    std::atomic<quint64> FHandle{0};
    bool FFreeOnTerminate = false;
    // Set by Start when the thread frees itself: it is then counted among the
    // threads the shutdown waits for.
    bool FCountedAsSelfFreeing = false;
    mutable std::mutex FStateLock;
    std::condition_variable FFinishedCond;
    QString FFatalText;
};

class TNvThread : public TThreadEx {
public:
    explicit TNvThread(bool createSuspended = true);

    // Turns a refused start into the thread error with the thread's state:
    // "Thread start failed (F=%d Ex=%d LE=%d H=%d SP=%d ST=%d)".
    void Start() override;

    template <class T, class... Args>
    static T* StartNew(Args&&... args)
    {
        T* t = new T(std::forward<Args>(args)...);
        t->Start();
        return t;
    }

    // A suspended thread running proc that frees itself when done; the caller
    // calls Start(). Name and exception-log flag are accepted for callers that
    // pass them and are not used.
    static TNvThread* CreateAnonymousThread(std::function<void()> proc, const QString& name = QString(),
                                            bool elEnabled = false);

protected:
    bool FWasCreatedSuspended;
};

// Ends thread without blocking the caller longer than waitMs: asks it to
// terminate, hands it to a self-freeing terminator thread that waits for it
// and deletes it, and waits up to waitMs for that (0 or less: not at all).
// A null thread is ignored. The caller must not touch thread afterwards.
void StopThreadInBackground(TThreadEx* thread, int waitMs);

// Waits until every started self-freeing thread (FreeOnTerminate, anonymous
// threads, background terminators) has finished, at most timeoutMs. On the
// main thread it keeps handling events meanwhile, so a worker that still
// needs the main thread can finish. True when none is left running.
bool WaitForSelfFreeingThreads(int timeoutMs);

// Runs work on a thread of its own and returns once it has returned, while
// the calling thread goes on handling its events (windows paint, timers and
// queued calls run); afterEvents, when given, runs after each round of them.
// takeUserInput, when given, says before each round whether user input
// (keys, mouse) is handled in it; while it answers false that input waits.
// The exception work raised is raised here. Work must not wait for the
// calling thread other than through queued calls.
void RunWhileHandlingEvents(const std::function<void()>& work, const std::function<void()>& afterEvents = {},
                            const std::function<bool()>& takeUserInput = {});

// True on the thread that runs the application's event loop (the thread that
// created the QCoreApplication, or the process's first thread before that).
bool IsMainThread();

// Runs proc at once on the main thread; from another thread runs it on the
// main thread and waits for it. Must not be used while the main thread waits
// for the calling worker.
void RunInMainThread(const std::function<void()>& proc);
inline void RunMethodInMainThread(const std::function<void()>& method) { RunInMainThread(method); }

// Runs proc at once on the main thread; from another thread queues it to the
// main thread's event loop (in order) and returns at once.
void QueueInMainThread(std::function<void()> proc);
