#pragma once

// The two clean-up jobs of a library, each on one worker thread:
// TCleanupThread removes the entries of files that no longer exist (files
// on offline volumes keep theirs); TCleanupTagsThread removes from every
// track the user tags that are no longer in the tag vocabulary.
//
// Another program's write lock on the database makes a job wait for it
// before each change (TWriteLockWait, Common/database/sv_trackdb.h), as long
// as the lock lasts; Terminate stops the wait, and what the wait was for is
// left as it was.
//
// Threads: fields are set on the main thread before Start(); the progress
// and the results are read by the main thread (atomics, or after the
// worker has finished).

#include "Common/database/sv_usertags.h"
#include "Utils/nv_thread.h"

#include <QStringList>

#include <atomic>

class TCleanupThread : public TNvThread {
public:
    TCleanupThread();
    ~TCleanupThread() override;

    qint32 FLibraryId = -1;

    float GetProgress() const { return FProgress.load(); }
    // Progress also ends a wait for the database.
    void SetProgress(float APercent)
    {
        FProgress = APercent;
        FWaiting = false;
    }
    // The job waits for another program's write lock on the database.
    bool WaitingForDatabase() const { return FWaiting.load(); }

    // After the worker has finished: whether the database answered (no
    // connection or a database error during the run gives false), and the
    // counts it returned.
    bool Answered() const { return FAnswered.load(); }
    int Removed() const { return FRemoved.load(); }
    // The files of the rows that were kept because their volume is offline.
    const QStringList& Spared() const { return FSpared; }

protected:
    void Execute() override;
    // The worker's wait for another program's write lock: says so, and
    // false once the job is stopped.
    bool WhileBusy();

    std::atomic<float> FProgress{0};
    std::atomic<bool> FWaiting{false};
    std::atomic<bool> FAnswered{false};
    std::atomic<int> FRemoved{0};
    QStringList FSpared; // written by the worker, read after it has finished
};

class TCleanupTagsThread : public TCleanupThread {
public:
    // Loads the tag vocabulary of the user tag list file (ATagsFile, or
    // GetTagsListFile() when empty).
    explicit TCleanupTagsThread(const QString& ATagsFile = QString());

    // False when the vocabulary is missing, empty or unreadable: cleaning
    // against it would strip every user tag, so the job must not run.
    bool TagsListUsable() const { return FTagsUsable; }
    // Keeps, in order, the tags of the vocabulary (ignoring case); true when
    // any was dropped (then Tags holds the kept ones).
    bool FilterTags(QStringList& Tags) const;
    void CleanTrackTags(const QString& FN, qint64 TrackId);

    // After the worker has finished: the tracks written and those whose
    // write failed.
    int Written() const { return FWritten.load(); }
    int WriteFailed() const { return FWriteFailed.load(); }

protected:
    void Execute() override;

private:
    TTagColors FTagsList;
    bool FTagsUsable = false;
    std::atomic<int> FWritten{0};
    std::atomic<int> FWriteFailed{0};
};
