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
        QElapsedTimer sinceTick;
        sinceTick.start();
        QTimer poll;
        poll.setInterval(20);
        QObject::connect(&poll, &QTimer::timeout, [&] {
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
            poll.stop();
            if (cancel) {
                frm->btCancel->click();
            } else {
                FHolder->Exec(QStringLiteral("COMMIT"));
                FHeld = false;
            }
        });
        poll.start();
        command();
        poll.stop();
    }

    bool SawWaiting = false, CancelShown = false;
    int Ticks = 0;
    // The longest the main thread went without handling its events.
    qint64 LongestGap = 0;

private:
    std::unique_ptr<TDbConnection> FHolder;
    bool FHeld = true;
};

} // namespace lvtest
