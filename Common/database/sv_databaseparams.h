#pragma once

// What the track database needs to connect: filled from the system settings
// (InitTrackDatabase in Common/com_systemini.h) and handed to the tag set-up.
// A plain value; Pass holds the clear password in memory only.

#include <QString>

struct TDatabaseParams {
    QString Host;
    QString User;
    QString Pass;
    QString Database;
    QString DBPath;  // the SQLite file
    QString UsrDir;  // the data folder, ending with "/"
    bool SkipCacheValidation = false;
    bool SQLiteIgnoreAccents = false;

    void Init() { *this = TDatabaseParams(); }
};
