#pragma once

// The run of one analysis job over its list of files: it makes the job's
// workers (one per logical processor for 50 files or more, see
// ProcessWorkerCount), counts the files done and collects the errors of
// single files. The job frame (librova/forms/fr_process.h) only shows it.
//
// Workers report errors by a queued hand-over, so neither Stop nor a worker
// ever waits for the other; errors of an earlier run are dropped by their run
// number. A run is complete when every file is counted and every reported
// error has arrived. Each run counts its files in a counter of its own,
// which its workers share, so a worker of a stopped run that finishes its
// file late never counts into the next one.
//
// Only one run of the program holds the job at a time: while one runs,
// Start of every other does nothing.
//
// Thread rules: main thread only (the workers run on their own threads and
// touch only the run's shared counters).

#include "librova/core/thrd_process.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>

struct TErrorItem {
    QString FN;
    QString Err;
};

// Makes one new, suspended, fully configured worker.
using TScanThreadFactory = std::function<TScanThreadBase*()>;

class TAnalysisRun : public QObject {
    Q_OBJECT
public:
    explicit TAnalysisRun(QObject* parent = nullptr);
    // Stops the workers and lets the job go, without a signal: whoever
    // listens may be going away with the run.
    ~TAnalysisRun() override;

    // Starts workers over tracks; false, and nothing started, while another
    // run holds the job.
    bool Start(const QStringList& tracks, const TScanThreadFactory& factory);
    // Hands the workers to the background terminator and lets the job go.
    void Stop();
    // True once the run is complete (see above); the first such call lets
    // the job go.
    bool TakeCompletion();

    // Some run holds the job (its workers hold the program's counters).
    static bool JobRunning() { return RunningJob() != nullptr; }
    // A run other than this one holds it.
    bool OtherJobRunning() const { return JobRunning() && RunningJob() != this; }
    bool HoldsJob() const { return RunningJob() == this; }

    // The current run's files done and its size (0 before the first run).
    qint32 Processed() const { return FProcessed->load(); }
    qint32 JobSize() const { return FJobSize; }
    const QList<TErrorItem>& Errors() const { return FErrors; }
    int WorkerCount() const { return int(FWorkers.size()); }
    const QList<TScanThreadBase*>& Workers() const { return FWorkers; }
    // The error window's text: file, error, empty line per error.
    QString ErrorLogText() const;

signals:
    // This run took the job or let it go (completed, stopped or dropped).
    void JobRunningChanged(bool running);

private:
    void OnError(const QString& AFN, const QString& AErr, quint64 ARun);
    void ReleaseJob();
    static TAnalysisRun*& RunningJob();

    QList<TErrorItem> FErrors;
    QList<TScanThreadBase*> FWorkers;
    // The run that errors belong to, and the errors handed over but not yet
    // arrived on the main thread.
    quint64 FRun = 0;
    std::shared_ptr<std::atomic<int>> FPendingErrors = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<std::atomic<qint32>> FProcessed = std::make_shared<std::atomic<qint32>>(0);
    qint32 FJobSize = 0;
};
