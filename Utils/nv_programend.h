#pragma once

// The end of a program, and of a test run, once its windows have gone.

// Main thread. The message box's sink goes first: a box that a worker still
// asks for is written to stderr instead of being shown without a window.
// Then waits for the self-freeing workers (WaitForSelfFreeingThreads, at
// most timeoutMs); true when none is left running.
bool WaitForWorkersAtEnd(int timeoutMs);
