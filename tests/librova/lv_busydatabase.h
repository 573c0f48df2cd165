#pragma once

// Another program's write lock on the track database, held by a connection
// of the test's own, and what the window shows while a command waits for it.

#include "Common/database/sv_dbconnection.h"
#include "Common/database/sv_trackdb.h"
#include "Common/forms/frm_progress.h"
#include "Utils/nv_thread.h"
#include "librova/core/lv_addtracks.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTimer>

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>

namespace lvtest {

class TBusyDatabase {
public:
    // What the test does once the window has said for three ticks of its
    // timer that the database is busy.
    enum class TEnd {
        Cancel,   // clicks the window's Cancel
        Release,  // ends the lock (not before HoldAtLeastMs)
        // Ends the lock and takes it again just before the next write of the
        // command's worker starts, as a player that writes every few seconds
        // does; ends it again once the window has said three times more that
        // the database is busy, or else after the connection's busy
        // time-out has run out.
        Retake,
        // Gives the test's answer (RunAndAnswer) and leaves the lock held; a
        // command still running 5 s later gets the lock ended then
        // (EndedForTheCommand), so that one that keeps waiting for it fails
        // instead of hanging.
        Answer,
    };

    // A window that waits for the lock: whether it says so, forgetting
    // that it did (so that saying it again shows), and its Cancel.
    struct TWaitingWindow {
        std::function<bool()> SaysWaiting;
        std::function<void()> Forget;
        std::function<QAbstractButton*()> Cancel;
    };

    // The progress window of a command run behind progress.
    static TWaitingWindow ProgressWindow()
    {
        auto shown = [] {
            TProgressFrm* frm = nullptr;
            for (QWidget* top : QApplication::topLevelWidgets())
                if (auto* p = qobject_cast<TProgressFrm*>(top); p && p->isVisible())
                    frm = p;
            return frm;
        };
        return {[shown] {
                    TProgressFrm* frm = shown();
                    return frm && frm->Title() == DatabaseBusyProgressTitle();
                },
                [shown] {
                    if (TProgressFrm* frm = shown())
                        frm->SetTitle(QString());
                },
                [shown]() -> QAbstractButton* {
                    TProgressFrm* frm = shown();
                    return frm ? frm->btCancel : nullptr;
                }};
    }

    // Takes the lock on the open track database (SQLite).
    TBusyDatabase() : FHolder(TDbConnection::CreateSQLite({dmSQLite->DBPath()}))
    {
        FHolder->Open();
        FHolder->Exec(QStringLiteral("BEGIN EXCLUSIVE"));
    }
    ~TBusyDatabase()
    {
        Unwatch();
        End();
    }

    // Gives the lock up without writing, if the run did not end it.
    void End()
    {
        std::lock_guard lock(FHolderLock);
        if (FHeld)
            FHolder->Exec(QStringLiteral("ROLLBACK"));
        FHeld = false;
    }

    void Run(const std::function<void()>& command, bool cancel) { Run(command, cancel ? TEnd::Cancel : TEnd::Release); }

    // Runs the command and gives answer once the window says it waits.
    void RunAndAnswer(const std::function<void()>& command, const std::function<void()>& answer)
    {
        FAnswer = answer;
        Run(command, TEnd::Answer);
        FAnswer = nullptr;
    }

    // Runs the command and ends the wait as end says.
    void Run(const std::function<void()>& command, TEnd end, const TWaitingWindow& window = ProgressWindow())
    {
        QElapsedTimer sinceTick, held, retaken, sinceAnswer;
        sinceTick.start();
        held.start();
        bool told = false;  // the lock was ended or taken again once
        QTimer poll;
        poll.setInterval(20);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (sinceAnswer.isValid()) {
                if (FHeld && sinceAnswer.elapsed() > 5000) {
                    EndedForTheCommand = true;
                    Commit();
                }
                return;
            }
            LongestGap = std::max(LongestGap, sinceTick.restart());
            if (told) {
                // Each wait of the worker's says it anew.
                if (window.SaysWaiting()) {
                    ++Rewaits;
                    window.Forget();
                }
                if (Rewaits >= 3 || retaken.elapsed() > SQLiteBusyTimeoutMs + 2000) {
                    poll.stop();
                    Commit();
                }
                return;
            }
            if (!window.SaysWaiting())
                return;
            SawWaiting = true;
            QAbstractButton* cancelButton = window.Cancel();
            CancelShown = cancelButton && !cancelButton->isHidden() && cancelButton->isEnabled();
            // The timer keeps firing while the command waits.
            if (++Ticks < 3 || (end == TEnd::Release && held.elapsed() < HoldAtLeastMs))
                return;
            switch (end) {
            case TEnd::Cancel:
                poll.stop();
                if (cancelButton)
                    cancelButton->click();
                break;
            case TEnd::Release:
                poll.stop();
                Commit();
                break;
            case TEnd::Retake:
                Watch();
                window.Forget();
                told = true;
                retaken.start();
                break;
            case TEnd::Answer:
                sinceAnswer.start();
                FAnswer();
                break;
            }
        });
        poll.start();
        command();
        poll.stop();
        Unwatch();
    }

    // How long the lock is held at least before Release ends it.
    qint64 HoldAtLeastMs = 0;

    bool SawWaiting = false, CancelShown = false, EndedForTheCommand = false;
    int Ticks = 0;
    // The longest the main thread went without handling its events, up to
    // an answer.
    qint64 LongestGap = 0;
    // Retake: the lock was taken again before a write of the worker's, and
    // how often the window said again that the database is busy.
    std::atomic<bool> Retook{false};
    int Rewaits = 0;

private:
    void Commit()
    {
        std::lock_guard lock(FHolderLock);
        if (FHeld)
            FHolder->Exec(QStringLiteral("COMMIT"));
        FHeld = false;
    }

    // Ends the lock and watches the statements of the database object's
    // connection, so that the lock is taken again before the second write
    // that a worker starts: the first is the end of the wait.
    void Watch()
    {
        // No write starts meanwhile.
        std::lock_guard lock(dmSQLite->Lock());
        FWatched = static_cast<sqlite3*>(dmSQLite->Connection()->SQLiteHandle());
        FStarts = 0;
        sqlite3_trace_v2(FWatched, SQLITE_TRACE_STMT, &TBusyDatabase::OnStatement, this);
        Commit();
    }

    void Unwatch()
    {
        if (!FWatched)
            return;
        std::lock_guard lock(dmSQLite->Lock());
        sqlite3_trace_v2(FWatched, 0, nullptr, nullptr);
        FWatched = nullptr;
    }

    // On the thread of the statement, before it runs.
    static int OnStatement(unsigned, void* self, void*, void* sql)
    {
        auto* t = static_cast<TBusyDatabase*>(self);
        if (IsMainThread() || std::strcmp(static_cast<const char*>(sql), "BEGIN IMMEDIATE") != 0)
            return 0;
        if (++t->FStarts == 2) {
            std::lock_guard lock(t->FHolderLock);
            t->FHolder->Exec(QStringLiteral("BEGIN EXCLUSIVE"));
            t->FHeld = true;
            t->Retook = true;
        }
        return 0;
    }

    std::function<void()> FAnswer;
    std::mutex FHolderLock;
    std::unique_ptr<TDbConnection> FHolder;  // under FHolderLock
    bool FHeld = true;                        // under FHolderLock
    sqlite3* FWatched = nullptr;
    int FStarts = 0;  // on the worker, under the database object's lock
};

} // namespace lvtest
