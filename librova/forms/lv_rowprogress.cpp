/*
 * Drives a progress window for long work. TRowProgress updates the window directly, while
 * TBehindProgress runs work alongside event handling and posts each update through FRelay to that
 * object's thread. A closed window or the FAbandon callback sets FStop, which is also passed on to
 * cancel a save under way.
 */
#include "librova/forms/lv_rowprogress.h"

#include "Common/database/sv_trackdb.h"
#include "Common/forms/frm_progress.h"
#include "Utils/nv_handoff.h"
#include "Utils/nv_thread.h"

#include <QCoreApplication>
#include <QPushButton>
#include <QTimer>

#include <algorithm>

QString ProcessedTitle(int done, int total)
{
    // total must not be 0; TRowProgress passes FTotal, which is at least 1. For 1 of 3 the text is
    // "Processed: 1 of 3 (33.3%)".
    return QString::asprintf("Processed: %d of %d (%.1f%%)", done, total, double(done) * 100.0 / double(total));
}

TRowProgress::TRowProgress(QWidget* parent, int total)
    : FWindow(TProgressFrm::Start(parent)),
      FTotal(std::max(1, total))
{
    FWindow->SetProgressMax(FTotal);
}

TRowProgress::~TRowProgress()
{
    Finish();
}

void TRowProgress::SetTotal(int total)
{
    FTotal = std::max(1, total);
    if (FWindow)
        FWindow->SetProgressMax(FTotal);
}

bool TRowProgress::Processed(int done, const QString& subTitle)
{
    return Show(ProcessedTitle(done, FTotal), done, subTitle);
}

void TRowProgress::ShowProcessed(int done, const QString& subTitle)
{
    Update(ProcessedTitle(done, FTotal), done, subTitle);
}

bool TRowProgress::Show(const QString& title, int position, const QString& subTitle)
{
    Update(title, position, subTitle);
    // Handling events lets a click on Cancel arrive before the check below. Other handlers can run
    // here too, which ShowProcessed avoids.
    QCoreApplication::processEvents();
    return !Closed();
}

void TRowProgress::Update(const QString& title, int position, const QString& subTitle)
{
    if (!FWindow)
        return;
    FWindow->SetTitle(title);
    // A negative position leaves the bar where it is. A null sub-title keeps the old one, while an
    // empty but non-null one replaces it.
    if (position >= 0)
        FWindow->SetProgressPos(position);
    if (!subTitle.isNull())
        FWindow->SetSubTitle(subTitle);
}

void TRowProgress::ShowCancelButton()
{
    if (FWindow)
        FWindow->ShowCancelButton();
}

void TRowProgress::HideCancelButton()
{
    if (FWindow)
        FWindow->btCancel->hide();
}

bool TRowProgress::Closed() const
{
    // A hidden window counts as closed, and so does having none, as after Finish.
    return !FWindow || !FWindow->isVisible();
}

void TRowProgress::Finish()
{
    TProgressFrm::Finish(FWindow);
    FWindow.clear();
}

TBehindProgress::TBehindProgress(QWidget* parent, TRowProgress* progress, std::function<bool()> abandon)
    : FParent(parent),
      FProgress(progress),
      FAbandon(std::move(abandon))
{
    if (FProgress)
        FProgress->ShowCancelButton();
    // Shows the busy title while a write waits for the database, leaving bar and sub-title alone.
    // The result turns false once the work is stopped.
    FWhileBusy = [this] {
        Post([](TRowProgress& p) { p.Update(DatabaseBusyProgressTitle(), -1, QString()); });
        return !Stopped();
    };
}

TBehindProgress::~TBehindProgress() = default;

TRowProgress& TBehindProgress::Window()
{
    if (!FProgress) {
        // Made on first use, so work that posts no update opens no window.
        FOwnWindow.emplace(FParent, 0);
        FProgress = &*FOwnWindow;
        FProgress->ShowCancelButton();
    }
    return *FProgress;
}

void TBehindProgress::Post(std::function<void(TRowProgress&)> update)
{
    // Window() is called inside the posted function, so that a new window is created on the thread
    // of FRelay.
    RunOnThreadOf(&FRelay, [this, update = std::move(update)] { update(Window()); });
}

bool TBehindProgress::WaitForDatabase() const
{
    return WaitForDatabaseWrite(FWhileBusy);
}

void TBehindProgress::Run(const std::function<void(TBehindProgress&)>& work)
{
    // Wakes the loop below now and then, so that a save that a Cancel came
    // too late for is noticed while no event comes.
    QTimer tick;
    tick.start(250);
    RunWhileHandlingEvents(
        [&] {
            // A write of the work that meets a lock another program took
            // after the work's own wait waits in the same way.
            const TWriteLockWait wait(FWhileBusy);
            const TSaveCancelScope saves(FSaveCancel.Cancel());
            work(*this);
        },
        [this] {
            // No window yet must not count as a closed one, hence the check of FProgress first.
            if ((FProgress && FProgress->Closed()) || (FAbandon && FAbandon()))
                FStop = true;
            FSaveCancel.Poll(FStop);
        },
        [this] { return FProgress != nullptr; });
    // The updates the work posted last, while the window is still there.
    QCoreApplication::sendPostedEvents(&FRelay, QEvent::MetaCall);
    // Freed only after the queued updates above have run: a later one would find FProgress null
    // and open a new window.
    if (FOwnWindow) {
        FOwnWindow.reset();
        FProgress = nullptr;
    }
}

TWriteBatchResult TBehindProgress::RunInWriteBatch(const std::function<void()>& work)
{
    // Starts as GaveUp, so the caller gets that if the batch never assigns a result.
    TWriteBatchResult result = TWriteBatchResult::GaveUp;
    Run([&](TBehindProgress&) { result = ::RunInWriteBatch(FWhileBusy, work); });
    return result;
}
