/*
 * Runs a save on a worker while the main thread handles events, and opens a progress window once
 * the save takes long. Each round of events works out whether the user has cancelled and passes
 * that to Poll, which forwards the first cancel to the save and later reports a save that goes on
 * regardless. The worker's scope and the polling share the one cancel object in notice.
 */
#include "Common/forms/sv_saveprogress.h"

#include "Common/forms/frm_progress.h"
#include "Utils/nv_messagebox.h"
#include "Utils/nv_thread.h"

#include <QElapsedTimer>
#include <QFile>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

QString SaveGoesOnText(const QString& file)
{
    return QStringLiteral("Saving \"") + file +
           QStringLiteral("\" could not be cancelled any more: it goes on, and will finish when the folder of the "
                          "file answers again.");
}

void TSaveCancelNotice::Poll(bool stop)
{
    // A valid FSinceCancel also means that Cancel was sent, so it goes out once and holds even if
    // a later call passes false.
    if (stop && !FSinceCancel.isValid()) {
        FCancel.Cancel();
        FSinceCancel.start();
    }
    if (FSinceCancel.isValid() && !FToldGoesOn && FCancel.PastPoint() &&
        FSinceCancel.elapsed() >= kGoesOnNoticeMs) {
        const QString file = QFile::decodeName(QByteArray::fromStdString(FCancel.File()));
        if (!file.isEmpty()) {
            // Set before the box opens, so a Poll reached while it is open shows no second one.
            // Without a file name it stays unset and the next Poll tries again.
            FToldGoesOn = true;
            MyMessageBox(SaveGoesOnText(file), QStringLiteral("Cancel"), MB_ICONINFORMATION);
        }
    }
}

bool RunSaveBehindProgress(QWidget* parent, const QString& title, const std::function<void()>& work,
                           const std::function<bool()>& abandon)
{
    TSaveCancelNotice notice;
    QPointer<TProgressFrm> window;
    bool opened = false;
    bool cancelled = false;
    QElapsedTimer since;
    since.start();
    // Wakes the wait now and then, so that the window opens and a late
    // Cancel is told while no event comes.
    QTimer tick;
    tick.start(100);
    RunWhileHandlingEvents(
        [&] {
            const TSaveCancelScope saves(notice.Cancel());
            work();
        },
        [&] {
            if (!opened && since.elapsed() >= kSaveProgressDelayMs) {
                opened = true;
                window = TProgressFrm::Start(parent);
                window->SetTitle(title);
                window->SetProgressMax(1);
                window->ShowCancelButton();
            }
            // opened stays true once the window is gone, so a closed or freed window counts as a
            // cancel; before it opens only abandon can cancel. After a cancel at 1000 ms, the
            // notice can come from the first round at 2500 ms on.
            if ((opened && (!window || !window->isVisible())) || (abandon && abandon()))
                cancelled = true;
            notice.Poll(cancelled);
        },
        [&] { return opened; });
    if (window)
        TProgressFrm::Finish(window);
    return cancelled;
}
