/*
 * Two bits in one atomic word settle the race between a Cancel from another thread and the
 * worker's first change: at the gate, whichever bit was set first wins. Scopes install the word in
 * thread-local pointers, and the outermost file scope clears the past-point bit at both ends.
 */
#include "platform/fs/sv_savecancel.h"

#include <cerrno>

namespace {

thread_local TSaveCancel* tCancel = nullptr;
thread_local TSaveCancelState* tState = nullptr;
thread_local int tFileDepth = 0;

} // namespace

bool CancelSaveState(TSaveCancelState& state)
{
    // fetch_or yields the word from before: 2 gives false, 0 or 1 gives true.
    return !(state.fetch_or(kSaveCancelled) & kSavePastPoint);
}

std::string TSaveCancel::File() const
{
    std::lock_guard l(FLock);
    return FFile;
}

void TSaveCancel::SetFile(std::string file)
{
    std::lock_guard l(FLock);
    FFile = std::move(file);
}

TSaveCancelScope::TSaveCancelScope(TSaveCancel& cancel) : FPrevious(tCancel), FPreviousState(tState)
{
    tCancel = &cancel;
    tState = &cancel.State();
}

TSaveCancelScope::~TSaveCancelScope()
{
    tCancel = FPrevious;
    tState = FPreviousState;
}

TSaveFileScope::TSaveFileScope(const std::string& file) : FOuter(tFileDepth++ == 0)
{
    if (!FOuter)
        return;
    // The cancelled bit stays, so a Cancel also stops the files that follow.
    if (tState)
        tState->fetch_and(~kSavePastPoint);
    if (tCancel)
        tCancel->SetFile(file);
}

TSaveFileScope::~TSaveFileScope()
{
    --tFileDepth;
    if (!FOuter)
        return;
    if (tCancel)
        tCancel->SetFile(std::string());
    if (tState)
        tState->fetch_and(~kSavePastPoint);
}

TSaveCancelState* ThreadSaveCancelState()
{
    return tState;
}

void SetThreadSaveCancelState(TSaveCancelState* state)
{
    tState = state;
}

bool SaveMayChangeFile()
{
    if (!tState)
        return true;
    uint32_t v = tState->load();
    for (;;) {
        if (v & kSavePastPoint)
            return true;
        if (v & kSaveCancelled) {
            errno = ECANCELED;
            return false;
        }
        // A failed exchange reloads v, so a Cancel landing after the load is seen on the next
        // pass.
        if (tState->compare_exchange_weak(v, v | kSavePastPoint))
            return true;
    }
}

void SaveChangedFile()
{
    if (tState)
        tState->fetch_or(kSavePastPoint);
}

bool SaveDropped()
{
    return tState && (tState->load() & (kSaveCancelled | kSavePastPoint)) == kSaveCancelled;
}
