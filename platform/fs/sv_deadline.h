#pragma once

// Work on outside files that must not hold its caller for ever. A call on a
// share that stops answering (a hard NFS mount of a dead server, a FUSE
// process that is stopped) blocks in the kernel until the share is back and
// cannot be aborted; so such work runs on a thread of its own, and the
// caller waits only as long as it can afford.
//
// Thread rules: any thread. The work runs on a new thread; when the caller
// stops waiting it goes on there alone, for as long as its calls take, so it
// must own everything it uses (captured by value or shared) and must not
// touch the caller's stack.

#include <functional>

// Runs work on a thread of its own and waits up to waitMs (0: not at all)
// for it. True when it returned in that time; an exception it raised is then
// raised here. False when it is still running: it finishes alone, and what
// it raises then is dropped.
bool RunWithDeadline(std::function<void()> work, int waitMs);

// The same, waiting until work returns or stop() is true (asked every
// pollMs, on the calling thread): true when it returned (its exception
// raised here), false when stop() ended the wait; the work then finishes
// alone as above.
bool RunUntilStopped(std::function<void()> work, const std::function<bool()>& stop, int pollMs = 50);

// Waits up to timeoutMs until no work started by RunWithDeadline or
// RunUntilStopped is running;
// true when none is (tests, and a program's end).
bool WaitForLateWork(int timeoutMs);
