#pragma once

// Another program's write lock on the track database, held by a connection
// of the test's own, and what the window shows while a command waits for it.

#include "Common/database/sv_dbconnection.h"
#include "Common/database/sv_trackdb.h"
#include "Common/forms/frm_progress.h"
#include "librova/core/lv_addtracks.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <memory>

namespace lvtest {

class TBusyDatabase {
public:
    // Takes the lock on the open track database (SQLite).
    TBusyDatabase() : FHolder(TDbConnection::CreateSQLite({dmSQLite->DBPath()}))
    {
        FHolder->Open();
        FHolder->Exec(QStringLiteral("BEGIN EXCLUSIVE"));
    }
    ~TBusyDatabase() { End(); }

    // Gives the lock up without writing, if the run did not end it.
    void End()
    {
        if (FHeld)
            FHolder->Exec(QStringLiteral("ROLLBACK"));
        FHeld = false;
    }

    // Runs the command. Once its progress window has said for three ticks
    // of the window's timer that the database is busy, clicks its Cancel
    // (cancel) or ends the lock.
    void Run(const std::function<void()>& command, bool cancel)
    {
        Run(command, [this, cancel](TProgressFrm& frm) {
            if (cancel)
                frm.btCancel->click();
            else
                Commit();
        });
    }

    // The same with the test's answer. A command still running 5 s after an
    // answer that left the lock held gets the lock ended then
    // (EndedForTheCommand), so that one that keeps waiting for it fails
    // instead of hanging.
    void Run(const std::function<void()>& command, const std::function<void(TProgressFrm&)>& answer)
    {
        QElapsedTimer sinceTick, sinceAnswer;
        sinceTick.start();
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
            TProgressFrm* frm = nullptr;
            for (QWidget* top : QApplication::topLevelWidgets())
                if (auto* p = qobject_cast<TProgressFrm*>(top); p && p->isVisible())
                    frm = p;
            if (!frm || frm->Title() != DatabaseBusyProgressTitle())
                return;
            SawWaiting = true;
            CancelShown = frm->btCancel->isVisible();
            // The timer keeps firing while the command waits.
            if (++Ticks < 3)
                return;
            sinceAnswer.start();
            answer(*frm);
        });
        poll.start();
        command();
        poll.stop();
    }

    bool SawWaiting = false, CancelShown = false, EndedForTheCommand = false;
    int Ticks = 0;
    // The longest the main thread went without handling its events, up to
    // the answer.
    qint64 LongestGap = 0;

private:
    void Commit()
    {
        FHolder->Exec(QStringLiteral("COMMIT"));
        FHeld = false;
    }

    std::unique_ptr<TDbConnection> FHolder;
    bool FHeld = true;
};

} // namespace lvtest
