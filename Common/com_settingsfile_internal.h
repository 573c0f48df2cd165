#pragma once

// What the loader and the writer of settings files share: the files kept as
// they are (whose saves are refused) and the files read as the player's.
// Thread-safe; not for use outside Common/com_settings*.cpp.

#include <QString>

namespace settingsfile_internal {

// From now on saves to fileName are refused with reason (see KeptAsIs of
// TSettingsReadResult), until ForgetKeptFile.
void KeepFileAsIs(const QString& fileName, const QString& reason);
void ForgetKeptFile(const QString& fileName);
// The refusal of a save to a kept file, empty when the file may be written.
// *firstTime (when given) tells whether this run has not said it before,
// and from now on it has.
QString SaveRefusal(const QString& fileName, bool* firstTime);
// fileName was read as the player's: no writer writes it for the rest of
// the run.
void MarkPlayersFile(const QString& fileName);

} // namespace settingsfile_internal
