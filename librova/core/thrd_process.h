#pragma once

// The worker of Librova's analysis jobs.
//
// A job splits its list of files into contiguous chunks, one worker per
// chunk (ProcessWorkerCount, ChunkBounds); every worker walks its chunk on
// its own thread, with the no-sound audio device selected, and calls the
// job's ProcessFile for each file, counting the files done into the
// counter of its run (FProcessed, shared by the workers of one run only, so
// a stopped run's worker never counts into the next run).
//
// A job reads a file's record, measures for a while and then writes only
// the fields it measured, over a fresh read at write time under the store's
// lock of the file (UpdateTrackInfo): a play count, a last-played date or
// cue points written meanwhile by the player, Clipvane or the tag editor
// stay.
//
// Threads: the fields are set on the main thread before Start(); then only
// the worker touches them. ProcessFile and ReportResult run on the worker.
// Errors reach the error sink on the worker thread; the sink must not wait
// for the main thread (Stop must never wait for a worker that waits for it).

#include "Common/sv_basetypes.h"
#include "Utils/nv_thread.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

// Workers for a job of N files: one per logical processor the machine
// reports for 50 files or more, else one.
int ProcessWorkerCount(int N);
// The logical processors the machine reports (at least 1).
int LogicalProcessorCount();
// Contiguous [first, last] ranges of N files over T workers: every chunk but
// the last N div T + 1 files, the last the rest; when the files run out
// early the remaining workers get empty ranges (first > last).
std::vector<std::pair<int, int>> ChunkBounds(int N, int T);

// Error sink: (worker, file name, error text).
using TScanThreadErrorNotify = std::function<void(class TScanThreadBase* ASender, const QString& AFN,
                                                  const QString& AErr)>;

class TScanThreadBase : public TNvThread {
public:
    TScanThreadBase();
    // Terminates and waits for the thread.
    ~TScanThreadBase() override;

    bool FSkipAlready = false;
    bool FRemove = false;
    QStringList FL;
    TScanThreadErrorNotify FOnError;
    // The files done of this worker's run (a counter of its own until the
    // job gives it the run's): the worker adds, the job's timer reads.
    std::shared_ptr<std::atomic<qint32>> FProcessed = std::make_shared<std::atomic<qint32>>(0);

    // Tells the error sink when Ok is false.
    void ReportResult(bool Ok, const QString& FN, const QString& Err);

protected:
    void Execute() override;
    // The job's step for FL[Index].
    virtual void ProcessFile(int Index) = 0;
    // The Abort answer handed to the measurements.
    bool AbortRequested() const { return Terminated(); }

    // The job pattern's two halves: read the additional information of FN
    // into T (reports "read error", false when it failed), and, after the
    // measurement, set the job's fields over a fresh read (set changes only
    // those) and write that (reports "read error" when the fresh read
    // failed, which writes nothing, and "write error", followed by ": ",
    // what failed and the file it failed on when the store says so).
    // ReadEntry is virtual so that a test can step in between the two.
    virtual bool ReadEntry(const QString& FN, TPlaylistEntry& T);
    void WriteEntry(const QString& FN, const std::function<void(TPlaylistEntry&)>& set);
};
