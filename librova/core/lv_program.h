#pragma once

// What the whole of Librova shares: the values its command line and its
// language file set, the path of a player profile, and the crash report's
// callback. No widgets here, so the tools and the core tests use them
// without a window.
//
// Thread rules: main thread, during start-up and from the main window; the
// crash report's callback runs on the failing thread (below).

#include <QString>
#include <QStringList>

#include <QtGlobal>

// ---- Program-wide values ----

// The player's main window from "-playerwnd="; 0 when not given.
extern qint64 PlayerWnd;
// The player profile file in use, from "-profile=" or the last profile.
extern QString ProfileName;
// "(clear)" of the tag editor; key s3 of the language file's [Strings].
extern QString ClearListText;

// Tests every argument (program name excluded) by a case-sensitive prefix:
// "-playerwnd=" (a 32-bit signed decimal, 0 when not a number) into
// PlayerWnd, "-profile=" into ProfileName; a later one wins. An empty
// ProfileName afterwards takes the last used profile (ReadLastProfileName:
// CurrentProfileFile). Both are reset first.
void ParseCommandLine(const QStringList& args);
// A profile name without a folder lies in the data folder's Profile folder;
// a path stays as it is.
QString ProfileFilePath(const QString& name);

// The crash reporter's callback: saves reportText as
// "bugreport_lv_<yyyymmdd-hhnnss>.txt" in the data folder in the ANSI code
// page. Errors are swallowed. Runs on the failing thread; touches nothing
// but its own data and the data-folder path.
void WriteBugReport(const QString& reportText);
// Installs the crash reporter with WriteBugReport as its callback. Main
// thread, after the data folder is known.
void InstallBugReport();
