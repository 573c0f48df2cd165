#pragma once

// The Cancel of a save that runs on a worker, carried from the window (or
// job) that started it to the points where the save would change a file.
//
// A call on a share that stops answering cannot be aborted, so Cancel cannot
// stop a save where it hangs. It stops it at the next point where the save
// would change what is stored: before the rename of a new copy over the
// file, before the first write into the file itself (a tag in its place, a
// tail rewritten in place), before an extended attribute or a database row
// is written. There a cancelled save drops what it prepared (its copy is
// removed) and leaves the file and its stored information as they were.
//
// One file's save (TSaveFileScope: its tags, additional information and
// database row) is one unit: once one part of it has changed the disk it is
// past its point of no return and goes on to its end whatever Cancel says,
// so that a track is never left half written. A window whose Cancel came
// too late for the save under way tells the user so (PastPoint).
//
// Plain C++ without Qt: the tag library and the tag helper program use it as
// well. What crosses their boundary is only the state word
// (TSaveCancelState): the library installs the caller's word for the calling
// thread (SetThreadSaveCancelState), the helper forwards a Cancel to its own
// word for the request.
//
// Thread rules: Cancel and the queries may be called from any thread. The
// scopes and the gate belong to the worker thread that runs the save.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

using TSaveCancelState = std::atomic<uint32_t>;
static_assert(TSaveCancelState::is_always_lock_free);

constexpr uint32_t kSaveCancelled = 0x1; // the user cancelled
constexpr uint32_t kSavePastPoint = 0x2; // the current file's save has changed the disk

// Any thread: asks the saves under state to stop. True when the save under
// way (if any) has not changed its file yet and will drop its work; false
// when it is past its point of no return and goes on.
bool CancelSaveState(TSaveCancelState& state);

class TSaveCancel {
public:
    TSaveCancel() = default;
    TSaveCancel(const TSaveCancel&) = delete;
    TSaveCancel& operator=(const TSaveCancel&) = delete;

    // Any thread; see CancelSaveState.
    bool Cancel() { return CancelSaveState(FState); }
    bool Cancelled() const { return FState.load() & kSaveCancelled; }
    // The save under way has changed its file and finishes.
    bool PastPoint() const { return FState.load() & kSavePastPoint; }
    // The file whose save is under way (empty between files).
    std::string File() const;

    TSaveCancelState& State() { return FState; }

private:
    friend class TSaveFileScope;
    void SetFile(std::string file);

    TSaveCancelState FState{0};
    mutable std::mutex FLock;
    std::string FFile;
};

// Worker: the saves the calling thread makes from now to the scope's end
// answer to cancel. Scopes nest; the innermost one counts.
class TSaveCancelScope {
public:
    explicit TSaveCancelScope(TSaveCancel& cancel);
    ~TSaveCancelScope();
    TSaveCancelScope(const TSaveCancelScope&) = delete;
    TSaveCancelScope& operator=(const TSaveCancelScope&) = delete;

private:
    TSaveCancel* FPrevious;
    TSaveCancelState* FPreviousState;
};

// Worker: one file's save. Nested scopes on the same thread belong to the
// outermost one (a track's tags, additional information and artwork).
class TSaveFileScope {
public:
    explicit TSaveFileScope(const std::string& file);
    ~TSaveFileScope();
    TSaveFileScope(const TSaveFileScope&) = delete;
    TSaveFileScope& operator=(const TSaveFileScope&) = delete;

private:
    bool FOuter;
};

// The calling thread's state word; null outside every scope.
TSaveCancelState* ThreadSaveCancelState();
// The tag library's side of a scope: the caller's word for this thread
// (null: none).
void SetThreadSaveCancelState(TSaveCancelState* state);

// The gate, called by a writer right before its first change of what is
// stored. True: go on (no scope, or not cancelled; the file's save is past
// its point from now on). False with errno ECANCELED: the user cancelled,
// drop the work and leave everything as it is.
bool SaveMayChangeFile();
// The file's save changed the disk by a way that has no gate of its own (a
// tag helper process that wrote the file).
void SaveChangedFile();
// The calling thread's save was cancelled and has changed nothing of the
// current file: what failed was dropped, not broken.
bool SaveDropped();

// The text for a write the gate stopped.
constexpr const char* kSaveCancelledText = "The save was cancelled";
