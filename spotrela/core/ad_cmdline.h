#pragma once

// The program entry's command line and the headless export run.
//
//   spotrela -player=<handle> -hidden [-skipevents | -remote]
//
// Arguments count by position (the program is argument 0): 1 "-player="
// (case-sensitive) with the player's message target as a signed 32-bit
// decimal number (text that is no number, and numbers below 1, give 0: no
// player); 2 "-hidden" (any case) runs the export of every profile without
// a window and ends the program; 3, only after "-hidden": "-remote"
// (exactly) sends each export to the remote player instead of notifying
// the local one, "-skipevents" (any case) exports without notifying.
//
// The headless run is the export run over every profile
// (spotrela/core/ad_profilerun.h) with each profile's own export options:
// the default profile's settings ("spotrela.ini") are read; when that file
// is missing, or neither it nor its backup can be read, the run ends there
// with exit code 1, before anything is set up, written or sent. Otherwise
// the tag layer and the track database are set up, the default profile is
// exported with the clear flag, then every profile of the profile folder in
// name order without the update event and without the clear flag. It never
// opens a box: every error, and every box another unit would show
// meanwhile, goes to the export log and to stderr, the next profile runs
// all the same, and the exit code is 1 when any profile failed (its export,
// its notification, its upload, a profile file whose name is refused, a
// profile whose settings cannot be read or whose work folder another
// profile of the run exported into: those three are skipped), else 0. A
// failed export is neither notified nor uploaded. No instance lock is
// taken: it may run beside the interactive program (the export lock keeps
// their exports apart).
//
// Our crash reporter watches no thread for hangs, so there is nothing to
// pause while the headless run keeps the main thread busy.
//
// Thread rules: main thread, before any event loop runs.

#include <QString>
#include <QStringList>

struct TCommandLine {
    qint32 Player = 0;
    bool PlayerGiven = false;
    bool Hidden = false;
    bool Remote = false;
    bool SkipEvents = false;
};

// args[0] is the program.
TCommandLine ParseCommandLine(const QStringList& args);

// Sets PlayerWnd from the first argument; with "-hidden" runs the headless
// export, sets *AExitCode and returns true (the program ends). False for an
// interactive start.
bool ProcessCommandLine(const QStringList& args, int* AExitCode);
