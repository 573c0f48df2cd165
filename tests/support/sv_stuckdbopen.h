#pragma once

// A SQLite open that hangs as on a share that stops answering: from Stick on
// every open waits on one stuck share until Release. The end of the scope
// releases it, takes the hook away and waits for the opens still running, so
// no late open outlives the test's folder.

#include "Common/database/sv_dbconnection.h"
#include "platform/fs/sv_deadline.h"
#include "tests/support/sv_stuckshare.h"

namespace svtest {

class TStuckDatabaseOpen {
public:
    TStuckDatabaseOpen() { Share().Reset(); }
    ~TStuckDatabaseOpen()
    {
        Share().Release();
        SetSQLiteOpenHook(nullptr);
        WaitForLateWork(TStuckShare::kLimitMs);
    }
    TStuckDatabaseOpen(const TStuckDatabaseOpen&) = delete;
    TStuckDatabaseOpen& operator=(const TStuckDatabaseOpen&) = delete;

    // Static: the late open may still enter it after its test's objects
    // are gone.
    static TStuckShare& Share()
    {
        static TStuckShare share;
        return share;
    }
    static void Stick()
    {
        SetSQLiteOpenHook([](const QString&) { Share().Enter(); });
    }
};

} // namespace svtest
