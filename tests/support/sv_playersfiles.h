#pragma once

// Fixtures of the player's own files (player.ini, system.ini, its profiles
// and styles). The programs' shared writer refuses them, so a test writes
// them as the player would: the text form, and the same in "<file>.bak".

#include "Common/com_settingsfile.h"
#include "tests/support/sv_testenv.h"

#include <QObject>
#include <QString>

namespace svtest {

inline void WritePlayersFile(const QObject* settings, const QString& file, bool backup = true)
{
    const QByteArray text = ComponentToText(settings);
    WriteFileBytes(file, text);
    if (backup)
        WriteFileBytes(file + QStringLiteral(".bak"), text);
}

} // namespace svtest
