#pragma once

// The worker of Librova's analysis jobs and the counters all jobs share.
//
// A job splits its list of files into contiguous chunks, one worker per
// chunk (ProcessWorkerCount, ChunkBounds); every worker walks its chunk on
// its own thread, with the no-sound audio device selected, and calls the
// job's ProcessFile for each file. Only one job runs at a time: the
// processed counter and the job size belong to the whole program.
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
#include <utility>
#include <vector>

// The processed counter (workers add, the frames' timers read) and the job
// size (written on the main thread before the workers start).
extern std::atomic<qint32> ProcessedCount;
extern std::atomic<qint32> ProcessJobSize;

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

    // Tells the error sink when Ok is false.
    void ReportResult(bool Ok, const QString& FN, const QString& Err);

protected:
    void Execute() override;
    // The job's step for FL[Index].
    virtual void ProcessFile(int Index) = 0;
    // The Abort answer handed to the measurements.
    bool AbortRequested() const { return Terminated(); }

    // The job pattern's two halves: read the additional information of FN
    // into T (reports "read error", false when it failed) and write it back
    // (reports "write error", followed by ": ", what failed and the file it
    // failed on when the store says so).
    bool ReadEntry(const QString& FN, TPlaylistEntry& T);
    void WriteEntry(const QString& FN, const TPlaylistEntry& T);
};
