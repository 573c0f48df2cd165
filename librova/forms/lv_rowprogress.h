#pragma once

// The progress window around a loop over rows or files on the main thread
// (adding, importing, moving, copying, tagging, rebuilding the tag cache,
// the tag editor's writes): it opens with the loop, shows each step, lets
// pending events run so that the window stays usable, tells the loop when
// the user has closed it, and closes when the loop ends. TBehindProgress runs
// a command's work on a worker behind such a window.
//
// Main thread only, except where TBehindProgress says the worker.

#include "Common/database/sv_trackdb.h"
#include "librova/core/lv_addtracks.h"
#include "Common/forms/sv_saveprogress.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <atomic>
#include <functional>
#include <optional>

class QWidget;
class TProgressFrm;

// "Processed: %d of %d (%.1f%%)".
QString ProcessedTitle(int done, int total);

class TRowProgress {
public:
    // Opens the progress window over parent; the bar runs to total (at
    // least 1).
    TRowProgress(QWidget* parent, int total);
    // Closes the window unless Finish did.
    ~TRowProgress();
    TRowProgress(const TRowProgress&) = delete;
    TRowProgress& operator=(const TRowProgress&) = delete;

    // A total known only once the window is open.
    void SetTotal(int total);
    // done of total rows: ProcessedTitle, the bar at done and, when given,
    // the sub-title; then pending events. False once the user has closed the
    // window: the loop stops.
    bool Processed(int done, const QString& subTitle = QString());
    // Processed without letting events run: for work on another thread.
    void ShowProcessed(int done, const QString& subTitle = QString());
    // The same with the caller's title; position -1 leaves the bar alone.
    bool Show(const QString& title, int position, const QString& subTitle);
    // Show without letting events run: for progress of work on another
    // thread, shown while the main thread handles its events anyway.
    void Update(const QString& title, int position, const QString& subTitle);
    // The window's Cancel button, which closes it.
    void ShowCancelButton();
    // For work that can no longer be stopped.
    void HideCancelButton();
    // The window is gone (closed by the user or finished).
    bool Closed() const;
    // Closes the window now (before a message that follows the loop).
    void Finish();

private:
    QPointer<TProgressFrm> FWindow;
    int FTotal;
};

// A command's work on a worker thread while the main thread goes on handling
// its events, behind a progress window with a Cancel button: the command's
// own (kept as it is, Cancel shown) or, for a command without one, a window
// that opens only once another program's write lock keeps the work waiting
// (until it opens, user input waits, so that no second command starts
// meanwhile). While the database keeps the work waiting the window says so:
// before it starts (WaitForDatabase, RunInWriteBatch) and whenever a write of
// the work meets a lock that another program took meanwhile (the worker's
// TWriteLockWait, Common/database/sv_trackdb.h). The user's Cancel or close
// of the window, or abandon answering true (the main window closing), stops
// the work: its waits for the database give up, and a write whose wait gave
// up fails as one that met the lock. The work's saves answer to the same
// Cancel (platform/fs/sv_savecancel.h): a save that has not changed its file
// yet is dropped before it does, however long the file's folder keeps it
// waiting; one that has changed it goes on, and when it is still not done a
// moment after the Cancel the user is told that it will finish when the
// folder answers (SaveGoesOnText).
//
// Main thread, except where a member says the worker.
class TBehindProgress {
public:
    TBehindProgress(QWidget* parent, TRowProgress* progress = nullptr, std::function<bool()> abandon = {});
    ~TBehindProgress();
    TBehindProgress(const TBehindProgress&) = delete;
    TBehindProgress& operator=(const TBehindProgress&) = delete;

    // Runs work (given this object) on a worker and returns once it has
    // returned; the exception of work is raised here.
    void Run(const std::function<void(TBehindProgress&)>& work);
    // Run over database operations only (RunInWriteBatch): none of them
    // meets another program's write lock, and Cancel during the wait for it
    // runs none of them (GaveUp).
    TWriteBatchResult RunInWriteBatch(const std::function<void()>& work);

    // Worker: WaitForDatabaseWrite, showing DatabaseBusyProgressTitle while
    // it waits, before work through the track-information store or on files;
    // false once the work is stopped.
    bool WaitForDatabase() const;
    // Any thread: update runs on the main thread with the window (opened for
    // it when the command has none).
    void Post(std::function<void(TRowProgress&)> update);
    // Any thread: the work is to stop.
    bool Stopped() const { return FStop.load(); }

private:
    TRowProgress& Window();

    QWidget* FParent;
    TRowProgress* FProgress;
    std::optional<TRowProgress> FOwnWindow;
    std::function<bool()> FAbandon;
    std::atomic<bool> FStop{false};
    // The Cancel of the work's saves (main thread).
    TSaveCancelNotice FSaveCancel;
    // The wait for another program's lock: shows it, false once stopped.
    TAddBatch::TWhileBusy FWhileBusy;
    // Takes the updates still pending with it.
    QObject FRelay;
};
