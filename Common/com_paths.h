#pragma once

// The program folder and the data folder of the running program.
//
// Both end with "/". The start-up unit sets them once on the main thread
// before any settings object is read; afterwards they are only read, from any
// thread. Empty until then: settings classes that resolve paths against them
// (player.ini, system.ini) then work relative to the current folder, which is
// what tests that set nothing get.

#include <QString>

extern QString AppDir;
extern QString UsrDir;

// Where a stored path setting points. Settings keep the value as the file has
// it; users of a path setting resolve it here when they use it:
//   - a value that begins with a single "\" ("\Report\") lies below dataDir;
//     its "\" separators become "/" ("<dataDir>Report/");
//   - anything else (an absolute Linux path, a path relative to the current
//     folder, an empty value) is returned unchanged.
QString ResolveDataPath(const QString& stored, const QString& dataDir = UsrDir);
