#pragma once

// The track database's schema and its upgrades, with all their SQL.
//
// Tables: version (one row, ver), tracks2 (a file's additional information;
// fn is the file-name key), taginfo (tag and length cache, one row per
// track), libraries (named lists) plus one "library_<id>" table per library.
// Databases below version 6 had tracks, cache2 and cache, which the upgrade
// reads, alters or drops.
//
// Every function blocks on the database and raises EDatabaseError; callers
// hold the track database object's lock.

#include <QString>

class TDbConnection;

constexpr int CurrentSchemaVersion = 11;

// Creates the version table when missing and returns its version; a table
// without a row gets the row 0.
int ReadSchemaVersion(TDbConnection& conn);

// Brings a database below CurrentSchemaVersion up to it; a higher or equal
// version is left alone.
void CheckSchemaVersion(TDbConnection& conn);

// Runs the steps from version to CurrentSchemaVersion, each in its own
// transaction that also rewrites the version row, so an interrupted upgrade
// resumes at the first step not committed. Version 0 (a new database) starts
// at the step for 6; 9 takes the step for 8.
void UpgradeSchema(TDbConnection& conn, int version);

bool TableExists(TDbConnection& conn, const QString& name);
// MariaDB: the account or the server refuses writes to the database (a
// version table must be there). Always false for SQLite, whose files say
// so themselves (TDbConnection::ReadOnly).
bool WritesRefused(TDbConnection& conn);

// Create the tables when missing, in the form of the connection's engine.
void CreateTagInfoTable(TDbConnection& conn);
void CreateTracks2Table(TDbConnection& conn);
void CreateLibrariesTable(TDbConnection& conn);

// "DELETE FROM version" and the new row, inside the caller's transaction.
void WriteSchemaVersion(TDbConnection& conn, int version);
