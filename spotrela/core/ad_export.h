#pragma once

// One export run: the ads that are active now, one block per active time of
// the week, the ads placed into their blocks in priority order (optionally
// shuffled among equals and reordered against type conflicts), one playlist
// per filled block and the events file, and the block preview that the main
// window and the reports ask about single blocks.
//
// ExportAds is the whole run: lock, build, write into the staging folder
// (spotrela/core/ad_exportfiles.h), publish. It returns the number of block
// playlists, or -1 after an error; the error is logged ("Export error: ..."
// in the export log) and handed to the caller, or shown: in a box when an
// export thread runs it (Owner not 0), on stderr in the headless run
// (Owner 0), which never opens a box. A failed export publishes nothing:
// the player keeps the previous complete set.
//
// The export log is "Log/ads_export_log.txt" of the Foundation's data
// folder (2 MiB, UTF-8, each line with its date and time); a block preview
// (a count or a block's ads) writes none. Durations are memoised by path
// for as long as the file stays the same (size, modification and change
// time, inode), within an export and across the exports of one process (the
// profiles of a run share files); they are only measured when the sweeper
// fill needs them. The blocks are found through an index by (day, hour,
// minute).
//
// The outside files the sweeper fill needs (the lengths of the ads,
// separators and sweepers, the listing of the sweeper and separator
// folders) are read on a worker and waited for at most OutsideFileWaitMs
// each, so a share that does not answer never holds an export (and the
// export lock) for ever: a length not had in time is taken as last measured
// in this process, or left out of the fill, and a folder that does not
// answer gives nothing, each with a line in the export log. While a worker
// left behind on a mount has not ended, later files on that mount are not
// waited for at all. The worker finishes alone once the share answers.
//
// Thread rules: one export or preview at a time per process, on one thread
// (an export thread of the dialog, or the main thread of the headless run);
// previews run on the main thread and never during an export. They share
// the settings object, its ads and the active-ads cache without locks.

#include "Utils/nv_types.h"
#include "spotrela/core/ad_exportfiles.h"
#include "spotrela/core/ad_playlist.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVector>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class TAdRandom;
struct TMountTable;
class TAdTrackPar;
class TEventsFile;
class TExportStaging;
class TLog;
class TSpotrelaIni;
class TSweeperSearch;

class TBlock {
public:
    TBlock(int H, int M, int D);

    int Hour() const { return FHour; }
    int Minute() const { return FMinute; }
    int Day() const { return FDay; }
    int AdsCount() const { return FAdsCount; }

    void AddTrack(TAdTrackPar* A) { FAds.append(A); }

    // The block's ads in play order; not owned.
    QList<TAdTrackPar*> FAds;
    // Marks counted by a preview.
    int FAdsCount = 0;

private:
    int FDay;    // 1..7, 1 = Sunday
    int FMinute; // 0..59
    int FHour;   // 0..23
};

class TExport {
public:
    class TResolveTypeConflict; // spotrela/core/ad_typeconflict.h

    // Works on ASettings with the process-wide generator and station time
    // (spotrela/core/ad_env.h), the time taken now.
    explicit TExport(TSpotrelaIni& ASettings);
    ~TExport();
    TExport(const TExport&) = delete;
    TExport& operator=(const TExport&) = delete;

    TSpotrelaIni& Settings() const { return FSettings; }
    TAdRandom& Random() const { return FRandom; }
    TDateTime Now() const { return FNow; }
    void SetNow(TDateTime ANow) { FNow = ANow; }

    bool Preview() const { return FPreview; }
    void SetPreview(bool AValue) { FPreview = AValue; }
    // A block preview keeps the export log for the exports' history.
    void SetLogging(bool AValue) { FLogging = AValue; }

    // Track-list intros and outros are resolved whatever the settings say.
    bool ForceTrackLists = false;
    // Set: the export's work on the work folder (creating it, staging each
    // file, dropping what was staged) runs on a worker that is waited for
    // only until this turns true, so a share that stops answering never
    // holds a run that is cancelled; the export then fails with
    // ExportCancelledText. The publish itself is not cancelled: once it
    // started, its record finishes it.
    std::function<bool()> Cancelled;

    // ---- Blocks (building and assignment) ----

    // Appends the active ads to AL, building the active-ads cache first when
    // it does not hold: it is of other settings, their change stamp moved
    // (TSpotrelaIni::ChangeStamp), or an ad started or ended between the time
    // it was built at and Now(). ExportAds always builds it anew. Logs
    // "Loaded %d ads" unless previewing. An ad with an
    // entry that no playlist can hold (a control character) is left out;
    // unless previewing, each is logged and named in Warnings.
    void LoadAds();
    bool IsAdActive(const TAdTrackPar* ad) const;
    // One block per active hour x minute x day 1..7, in that order; logs
    // "Prepared %d blocks".
    void CreateBlocks();
    // The export owns B.
    void AddBlock(TBlock* B);
    // Places the ads into the blocks their marks name (a preview only counts
    // them), then orders each block by priority (ties: by a fresh random key
    // with EvShuffle, else kept in ad-list order) and resolves type
    // conflicts when the settings ask for it; logs "Blocks initialized".
    void AssignTracks();
    // Reorders one block so that as few neighbours as possible share a type.
    void ResolveBlockTypeConflicts(TBlock* B);

    // ---- Files ----

    // Writes every filled block's playlist and the events file into the
    // staging folder; returns the number of playlists. Stores WorkFolder
    // back with a trailing "/".
    int CreatePlaylists();
    // Adds the update event to the staged events file.
    void WriteUpdateEvent();
    // Publishes what CreatePlaylists staged; the publish record names the
    // notice the run sends the player afterwards.
    void CommitExport(const TPublishNotice& ANotice = {});
    // Stages block B's playlist. Blocks whose playlists get one name share
    // the file when their playlists are equal; different playlists under
    // one name (a template without the day) raise Exception naming both
    // blocks, since the player would play one block's ads in the other.
    void StagePlaylist(const TBlock& B, const QString& ARelative, const QByteArray& AData);

    // The absolute work folder with a trailing "/" (valid after
    // CreatePlaylists started).
    const QString& WorkFolderPath() const { return FWorkFolder; }
    TExportStaging* Staging() const { return FStaging.get(); }

    void WriteLog(const QString& S);

    // The length of FN (ms) for the sweeper fill: AMeasure (by default
    // MemoisedMediaDuration) within the outside-file bound, once per export;
    // when it is not had in time, the length last measured of FN in this
    // process, else nothing. ASubject ("The ad \"x\"") names FN in the log.
    std::optional<qint64> FillLength(const QString& FN, const QString& ASubject,
                                     std::function<qint64()> AMeasure = {});
    // The supported files below AFolder (with its subfolders), in listing
    // order, within the same bound; none (logged) when it does not answer.
    QStringList ListOutsideFolder(const QString& AFolder, const QString& ASubject);
    // The sweeper search of this export (its combinations memoised by fill).
    TSweeperSearch& SweeperSearch();
    // The supported files below SeparatorsFolder (with its subfolders), in
    // listing order; listed once per export.
    const QStringList& SeparatorFiles();

    // "Export warning: ..." for each ad the export left out.
    QStringList Warnings;

    // The active ads and the blocks of the run.
    QList<TAdTrackPar*> AL;
    std::vector<std::unique_ptr<TBlock>> BL;

private:
    bool CreatePlaylistFromBlock(const TPlaylistContext& AContext, TBlock* B, int AIndex);
    // AWork on the work folder, as Cancelled says.
    void OnWorkFolder(std::function<void()> AWork);
    // Runs AWork, which reads APath, on a worker within the bound; false
    // when it did not end in time, or was not started because a worker left
    // on APath's mount has not ended yet.
    bool RunOutside(const QString& APath, std::function<void()> AWork);
    void SaveEvents();

    TSpotrelaIni& FSettings;
    TAdRandom& FRandom;
    TDateTime FNow;
    bool FPreview = false;
    bool FLogging = true;
    QString FWorkFolder;
    // Shared with the work on the work folder that may outlive the wait.
    std::shared_ptr<TExportStaging> FStaging;
    std::unique_ptr<TEventsFile> FEvents;
    std::unique_ptr<TLog> FLog;
    std::unique_ptr<TSweeperSearch> FSweeperSearch;

    QStringList FSeparatorFiles;
    bool FSeparatorsListed = false;
    QHash<QString, std::optional<qint64>> FLengths;
    // What the block playlists carry from block to block.
    TPlaylistCarry FCarry;
    std::unique_ptr<TMountTable> FMounts;

    struct TStagedPlaylist {
        int Day, Hour, Minute;
        QByteArray Data;
    };
    QHash<QString, TStagedPlaylist> FStagedPlaylists; // by relative name
};

// "The export was cancelled. ...": the error of an export or run that was
// cancelled.
QString ExportCancelledText();
// Tests: called on the worker before each piece of an export's work on its
// work folder (while TExport::Cancelled is set), as a share would be.
void SetWorkFolderWorkHook(std::function<void()> AHook);

// "Monday 08:00": a block as messages name it (D 1..7, 1 = Sunday).
QString BlockTitle(int ADay, int AHour, int AMinute);

// GetMediaDuration(FN, -1), measured once for as long as the file is the
// same one with the same content stamp. Any thread.
qint64 MemoisedMediaDuration(const QString& FN);
// Forgets every memoised duration (tests, benchmarks).
void ClearDurationMemo();

// How long an export waits for one outside file; tests shorten it (0: back
// to the default).
constexpr int kOutsideFileWaitMs = 5000;
void SetOutsideFileWaitMs(int AMs);
int OutsideFileWaitMs();

// Completes the publishes that interrupted exports left (see
// spotrela/core/ad_exportfiles.h) at program start, before anything else,
// where they belong: in a work folder of this data folder's profiles
// (DataFolderWorkFolders). Each record is completed on a worker and waited
// for up to ARecordWaitMs, so a work folder on a share that does not answer
// never holds the start; its worker completes it once the share answers,
// or a later start does. Takes the export lock without waiting (a running
// export of another process finishes its own), sends the player
// (PlayerWnd, when there is one) the notice each completed export would
// have sent, and writes what it did, or could not do, to the export log.
constexpr int kPublishRecordWaitMs = 3000;
void CompletePendingPublishesAtStart(int ARecordWaitMs = kPublishRecordWaitMs);

// "Log/ads_export_log.txt" of the Foundation's data folder.
QString GetExportLogFileName();
// Appends lines to the export log (for the steps outside an export object).
void WriteExportLogLines(const QStringList& ALines);

// The export of ASettings; Owner 0 = the headless run. NoUpdateEvent
// suppresses the update event, ProcessTrackLists forces track-list intros
// and outros to be resolved; ANotice is the notice the caller sends the
// player once the export is published (kept in the publish record, so that
// a start that completes the publish sends it); AWarnings receives
// TExport::Warnings (also when the export fails). The number of playlists,
// or -1 after an error, which is logged and then either handed to the
// caller in *AErrorText ("Export error: ...") or, without AErrorText, shown
// as the header says. Joins the export lock when the calling thread holds
// it.
int ExportAds(TSpotrelaIni& ASettings, quintptr Owner, bool NoUpdateEvent, bool ProcessTrackLists,
              QString* AErrorText = nullptr, const TPublishNotice& ANotice = {},
              QStringList* AWarnings = nullptr, const std::function<bool()>& ACancelled = {});
// The same on the global settings object.
int ExportAds(quintptr Owner, bool NoUpdateEvent, bool ProcessTrackLists);

// ---- Block preview ----

class IBlockTester {
public:
    virtual ~IBlockTester() = default;
    // The marks of active ads that name this block.
    virtual int GetTrackCount() = 0;
    // The block's ads in play order (ordered, type conflicts resolved); the
    // caller owns the list, not the ads.
    virtual void GetAds(QList<TAdTrackPar*>& ALst) = 0;
};

// One tester per question: each call loads the active ads again. Works on
// the global settings object. Errors are raised to the caller.
std::shared_ptr<IBlockTester> CreateBlockTester(int AHour, int AMinute, int ADay);
std::shared_ptr<IBlockTester> CreateBlockTester(TSpotrelaIni& ASettings, int AHour, int AMinute, int ADay);
