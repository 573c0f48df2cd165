#pragma once

// Moves the additional track information of a list of files from one
// storage kind to another: a read pass with the source kind, then a write
// pass with the target kind, each on a worker thread.
//
// The store and the database object are bound to one kind for the whole
// process, and only the main thread may bind them: the job binds the source
// kind, then the target kind, between the passes on the main thread (while
// no pass runs), and always restores the configured kind at the end, also
// after Stop or a failure. The caller keeps the program's other readers of
// the store idle meanwhile (Librova freezes its grid under the modal dialog).
//
// Main thread: the constructor, Start, Step, Stop and the destructor.

#include "Common/database/sv_databaseparams.h"
#include "Common/sv_basetypes.h"
#include "Utils/nv_thread.h"

#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class TConvertJob {
public:
    enum TState { csIdle, csReading, csWriting, csDone, csFailed, csStopped };

    // Raises Exception "Target conversion is not set" when ATarget is
    // aiNotSet, else "Source conversion is not set" when ASource is.
    TConvertJob(const QStringList& AList, TAddInfoStorageType ASource, TAddInfoStorageType ATarget);
    // Stops a running pass and restores the configured binding.
    ~TConvertJob();

    // Binds the source kind and starts the read pass; a source that cannot
    // be reached fails the job at once (Error() says why).
    void Start();
    // Advances to the write pass, or to the end, when a pass has finished;
    // the dialog's timer calls it. True once the job has ended.
    bool Step();
    // Terminates and waits for the running pass (one file at most), then
    // restores the configured binding.
    void Stop();

    TState State() const { return FState; }
    bool Finished() const { return FState == csDone || FState == csFailed || FState == csStopped; }
    QString Error() const { return FError; }
    // Files read and written so far, each counted once per pass.
    qint32 Processed() const { return FShared->Processed.load(); }
    qint32 JobSize() const { return qint32(2 * FShared->Files.size()); }
    int FileCount() const { return int(FShared->Files.size()); }
    // Files whose information was written to the target, and those whose
    // write failed.
    int Written() const { return FShared->Written.load(); }
    int WriteFailed() const { return FShared->WriteFailed.load(); }
    // The files left out of the write because their target's information
    // could not be read (it is kept as it is): one reason each, with the
    // file's name.
    QStringList Skipped() const { return FShared->SkippedReasons(); }

    // How the job binds the store and restores the configured binding
    // (tests replace the restore); both run on the main thread.
    std::function<void(TAddInfoStorageType, const TDatabaseParams&)> Bind;
    std::function<void()> Restore;
    TDatabaseParams Params;

    struct TShared {
        QStringList Files;
        std::vector<TPlaylistEntry> Buffer;
        TAddInfoStorageType Source = aiNotSet;
        std::atomic<qint32> Processed{0};
        std::atomic<int> Written{0};
        std::atomic<int> WriteFailed{0};

        void AddSkipped(const QString& reason)
        {
            std::lock_guard l(SkippedLock);
            Skipped << reason;
        }
        QStringList SkippedReasons() const
        {
            std::lock_guard l(SkippedLock);
            return Skipped;
        }

    private:
        mutable std::mutex SkippedLock;
        QStringList Skipped;
    };

private:
    // False with Error() set when Kind's storage does not answer.
    bool BindKind(TAddInfoStorageType Kind, const QString& Which);
    void RunPass(bool Write);
    void EndWith(TState State);

    std::shared_ptr<TShared> FShared;
    TAddInfoStorageType FTarget;
    TState FState = csIdle;
    QString FError;
    std::unique_ptr<TNvThread> FPass;
    bool FRestored = true;
};
