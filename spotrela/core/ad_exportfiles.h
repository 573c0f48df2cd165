#pragma once

// How an export reaches the disk.
//
// An export never writes over the player's files one by one. Every playlist
// and the events file go into a hidden staging folder inside the work
// folder (".spotrela-staging/", mirroring the template's subfolders); only
// when the whole export succeeded does Commit make them current: one
// syncfs() of the staging folder's file system, then a rename of each
// playlist over its old file, then the events file, then the removal of the
// work folder's older playlists and events files that the new set does not
// hold (".m3u", ".m3u8", ".sdl" directly in the work folder, any letter
// case), then an fsync of every folder that received a file. A failed export
// (Abandon, or the destructor without Commit) removes the staging folder
// and leaves the previous complete set to the player.
//
// One export lock (TExportLock, a QLockFile "~tmp_ad_export" in Spotrela's
// data folder) serialises the exports and remote exports of every Spotrela
// process of this data folder, and so their staging folders and temporary
// files.
//
// Texts that go into playlists and the events file are checked here: a
// control character (CR, LF, TAB, ... any Unicode Cc) is refused with an
// error, since it would split or corrupt the line the player reads.
//
// Outside files the export reads whole (audio files for the remote export)
// are opened here too: O_NONBLOCK, then S_ISREG on the descriptor.
//
// Thread rules: one export at a time per process (the lock also keeps other
// processes out); the objects belong to the export's thread.

#include "Utils/nv_types.h"

#include <QByteArray>
#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>

class QFile;
class QLockFile;

// The work folder a stored WorkFolder names: a value beginning with a single
// "\", and any relative value, lies in Spotrela's data folder; the result is
// absolute and clean, with a trailing "/". Empty for an empty value.
QString ResolveWorkFolder(const QString& AStored);

// Raises Exception "<what> holds a control character: <text with the
// characters shown as \xNN>" when S has one.
void CheckExportText(const QString& S, const QString& What);

// Writes Data to FileName (created or truncated, mode 0644), checking every
// write and the close. Raises Exception with the system's reason. The one
// place where an export writes a file's bytes.
void WriteExportFile(const QString& FileName, const QByteArray& Data);

// Opens an outside file for reading: O_NONBLOCK, refused unless S_ISREG.
// Null and *Error set when it cannot be opened or is no regular file.
std::unique_ptr<QFile> OpenRegularFileForRead(const QString& FileName, QString* Error);

class TExportStaging {
public:
    static constexpr const char* FolderName = ".spotrela-staging";

    // AWorkFolder: absolute, with a trailing "/". Removes a staging folder
    // left by an interrupted export and creates a fresh one. Raises
    // Exception when it cannot.
    explicit TExportStaging(const QString& AWorkFolder);
    ~TExportStaging();
    TExportStaging(const TExportStaging&) = delete;
    TExportStaging& operator=(const TExportStaging&) = delete;

    const QString& WorkFolder() const { return FWorkFolder; }
    // The final path of a relative name, and where it is staged (its folder
    // created).
    QString FinalPath(const QString& ARelative) const { return FWorkFolder + ARelative; }
    QString StagedPath(const QString& ARelative);

    // Stages a file under its relative name (a second write replaces the
    // first).
    void Write(const QString& ARelative, const QByteArray& AData);

    // Publishes the staged files as described above; the events file (if
    // staged) is renamed last of the new files. Raises Exception when a
    // rename fails (files renamed before stay; the rest stays staged and is
    // removed).
    void Commit(const QString& AEventsRelative);
    // Drops everything staged.
    void Abandon();

private:
    QString FWorkFolder;
    QString FStaging;
    QStringList FFiles; // relative names, in the order first written
    QSet<QString> FKnown;
    bool FDone = false;
};

// The export lock; waits up to TimeoutMs for another export to end, then
// raises Exception "Another export is running.".
class TExportLock {
public:
    static constexpr int TimeoutMs = 5 * 60 * 1000;

    explicit TExportLock(int ATimeoutMs = TimeoutMs);
    ~TExportLock();
    TExportLock(const TExportLock&) = delete;
    TExportLock& operator=(const TExportLock&) = delete;

    static QString LockFileName(); // SpotrelaDir + "~tmp_ad_export"

private:
    std::unique_ptr<QLockFile> FLock;
};
