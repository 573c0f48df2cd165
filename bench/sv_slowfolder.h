#pragma once

// A folder that answers slowly, as a network share does: every stat and open
// of a path below the folder waits a fixed time before the C library answers.
// The program's own calls and those of the libraries it loads (Qt, FFmpeg)
// are met alike, since the executable stands in for the C library's
// functions (stat, lstat, fstatat, statx, open, openat, fopen and their
// 64-bit forms). Calls made on the thread that armed the folder are counted:
// those are the waits a window would show.
//
// Any thread; Arm before the first call that should wait.

#include <QString>

namespace svslow {

void Arm(const QString& AFolder, int ADelayMs);
void Disarm();
// Calls below the folder on the arming thread, and the time they waited.
long GuiThreadCalls();
long long GuiThreadWaitMs();
void ResetCounts();

} // namespace svslow
