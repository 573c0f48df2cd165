#pragma once

// How an export reaches the disk.
//
// An export never writes over the player's files one by one. Every playlist
// and the events file go into a hidden staging folder (".spotrela-staging/")
// inside the folder it is published into (the work folder, or the
// template's subfolder of it), so that each rename stays on one file
// system, also where a subfolder is a mount of its own; only when the
// whole export succeeded does Commit make them current:
//   1. what each staged name will replace is kept in ".spotrela-previous/"
//      of its folder (a hard link, or a copy where the file system has
//      none), so a publish that cannot be finished can put the old set back;
//   2. one syncfs() of each staging folder's file system;
//   3. the publish record: a file in Spotrela's data folder ("Publish/",
//      one per work folder) that names the work folder, the staged files,
//      the notice the exporting run sends the player afterwards and an id
//      that each staging folder holds too (written before step 2), written,
//      flushed and renamed into place. From here on the new set is the
//      current one, whatever happens to this process;
//   4. a rename of each playlist over its old file, then of the events file;
//   5. the removal of the work folder's older playlists and events files
//      that the new set does not hold (".m3u", ".m3u8", ".sdl" directly in
//      the work folder, any letter case);
//   6. an fsync of every folder that received a file, then the record goes.
// The names the player sees are the template's names throughout. An export
// killed after step 3 leaves its record behind; the next start of Spotrela
// and the next export into that folder complete it (the renames and
// removals not done yet) before they do anything else, and a start that
// completes one sends the player the notice the record names. Until then a
// kill in step 4 may leave some new playlists beside the old events file.
// Killed before step 3, an export leaves the previous complete set to the
// player (its staging folder goes with the next export); a failed one
// (Abandon, or the destructor without Commit) removes its staging folder and
// leaves the previous set too.
//
// A rename of step 4 that fails (a folder where a playlist belongs), in a
// publish or in its completion, puts the old set back: the files already
// renamed are replaced by what step 1 kept, or removed where there was
// none; then the record and the staged files go, and the publish fails
// naming the rename. The folder is then as before the export, and the next
// export into it starts afresh.
//
// One export lock (TExportLock, a QLockFile "~tmp_ad_export" in Spotrela's
// data folder) serialises the exports and remote exports of every Spotrela
// process of this data folder, and so their staging folders, publish
// records and temporary files.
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
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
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
// That message without raising; empty when S has none.
QString ExportTextError(const QString& S, const QString& What);

// Writes Data to FileName (created or truncated, mode 0644), checking every
// write and the close. Raises Exception with the system's reason. The one
// place where an export writes a file's bytes.
void WriteExportFile(const QString& FileName, const QByteArray& Data);

// Opens an outside file for reading: O_NONBLOCK, refused unless S_ISREG.
// Null and *Error set when it cannot be opened or is no regular file.
std::unique_ptr<QFile> OpenRegularFileForRead(const QString& FileName, QString* Error);

// What the exporting run tells the player once the set is published: the
// ads notification for the events file, with the clear flag or without.
struct TPublishNotice {
    bool Notify = false;
    bool Clear = false;
};

class TExportStaging {
public:
    static constexpr const char* FolderName = ".spotrela-staging";
    // Where step 1 keeps the files the publish replaces.
    static constexpr const char* PreviousFolderName = ".spotrela-previous";

    // AWorkFolder: absolute, with a trailing "/". Completes the publish an
    // interrupted export of this folder left, removes the staging folder
    // such an export left and creates a fresh one. Raises Exception when it
    // cannot, or when the interrupted publish is still pending; a pending
    // publish that could not be completed and put the old set back instead,
    // or whose staged set is gone (this export's set replaces its record),
    // only leaves its reason in Notes().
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
    // staged) is renamed last of the new files, and the record names
    // ANotice. Raises Exception when a step fails: before the record
    // nothing changed; a failed rename put the old set back; a failure
    // after the renames (the record cannot be removed) leaves the record
    // for the next start or export to complete.
    void Commit(const QString& AEventsRelative, const TPublishNotice& ANotice = {});
    // Drops everything staged.
    void Abandon();

    // What the completion of an interrupted publish of this folder could not
    // do (the old set was put back), for the export log.
    const QStringList& Notes() const { return FNotes; }

private:
    QString FWorkFolder;
    QString FStaging;
    QStringList FFolders; // the folders with a staging folder, the work folder first
    QStringList FFiles; // relative names, in the order first written
    QSet<QString> FKnown;
    QStringList FNotes;
    bool FDone = false;
};

// A publish record: the work folder (absolute, with "/"), the staged files
// by relative name in the order they are renamed (the events file last),
// and the notice of the run that exported them.
struct TPublishRecord {
    QString WorkFolder;
    QStringList Files;
    TPublishNotice Notice;
    // Names the staged set: the staging folder holds it too. Empty in a
    // record of an older version.
    QString Id;
};

// The record as stored (compact JSON: version 1, "work", "files",
// "notify", "clear", "id").
QByteArray PublishRecordText(const TPublishRecord& ARecord);
// The record a stored text holds; false for a text that is no record, or
// whose work folder is not absolute or whose names could reach outside it
// (absolute, ".", "..", empty parts, control characters). A record without
// "notify" asks for no notice.
bool ParsePublishRecord(const QByteArray& AText, TPublishRecord* ARecord);

// The publish record of a work folder (absolute, with "/"):
// SpotrelaDir + "Publish/<hash of the folder>.publish".
QString PublishRecordFileName(const QString& AWorkFolder);

// The publish records that interrupted exports left in the data folder
// (their file names); a record whose own writing was interrupted (never in
// effect) is removed. The caller holds the export lock.
QStringList PendingPublishRecords();

// Completes the publish that the record file ARecord names: the staged
// files not yet renamed are renamed, the older files are removed, the
// record goes. Only where it belongs: its work folder is one of
// AWorkFolders (when given; ResolveWorkFolder's form), answers, and holds
// the record's staged set in full (its staging folder with the record's id,
// every file not renamed yet staged, the ones renamed before in place).
// Otherwise the record is kept and nothing in the folder changes. False
// with a line in *AError ("Cannot complete the export that was interrupted:
// ...") when it was not completed: a record whose rename failed has put the
// old set back and is gone; one that cannot be read, whose folder does not
// belong or answer, or whose staged set is not whole stays (a damaged one is
// renamed to ".damaged"). ALock: the export lock is taken once the work
// folder answered (Exception when another export holds it); otherwise the
// caller holds it. Reaches into the work folder first ("reaching <folder>"
// to the step hook).
bool CompletePublishRecord(const QString& ARecord, const QStringList* AWorkFolders, bool ALock, TPublishRecord* ADone,
                           QString* AError);

// Tests: called with the name of each step of a publish as it is done
// ("flushed", "recorded", "renamed <name>", "removed <name>", "synced",
// "unrecorded"); a kill there shows what the player finds.
void SetPublishStepHook(std::function<void(const QString&)> AHook);

// The export lock; waits up to TimeoutMs for another export to end, then
// raises Exception "Another export is running.". Not reentrant: a second
// lock on the thread that holds one waits for itself (TExportLockScope
// joins the held one instead).
class TExportLock {
public:
    static constexpr int TimeoutMs = 5 * 60 * 1000;

    explicit TExportLock(int ATimeoutMs = TimeoutMs);
    ~TExportLock();
    TExportLock(const TExportLock&) = delete;
    TExportLock& operator=(const TExportLock&) = delete;

    static QString LockFileName(); // SpotrelaDir + "~tmp_ad_export"
    // The calling thread holds the lock.
    static bool HeldByThisThread();

private:
    std::unique_ptr<QLockFile> FLock;
};

// The export lock for one step of a longer section: takes it, unless the
// calling thread holds it already (a remote export holds it from the
// export through the upload, so no other export changes the files between).
class TExportLockScope {
public:
    explicit TExportLockScope(int ATimeoutMs = TExportLock::TimeoutMs);

private:
    std::unique_ptr<TExportLock> FLock;
};
