/*
 * Shows a progress window either around the caller's own work or, modally, around a folder search
 * on a worker thread. In a search the worker fills List, queues SearchProgress as it enters
 * folders and SearchReady at the end, which joins the thread, hands the list to the callback and
 * closes the window. Closing, destroying and restarting go through StopThread before List is freed
 * or replaced, because the worker writes to it through a raw pointer. FDisabledParent records that
 * the parent still has to be enabled again.
 */
#include "Common/forms/frm_progress.h"

#include "Common/com_foldersearch.h"
#include "Common/com_lang.h"
#include "Common/forms/com_formstyle.h"
#include "Common/sv_entrykinds.h"
#include "Utils/nv_handoff.h"
#include "Utils/nv_thread.h"
#include "Utils/nv_utils.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QElapsedTimer>
#include <QTimer>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMutex>
#include <QProgressBar>
#include <QPushButton>
#include <QSet>
#include <QVBoxLayout>
#include <QWindow>

namespace {

// Held while the hook runs, so once SetSearchDirFolderHook returns the previous hook is no longer
// in use. A hook that called SetSearchDirFolderHook itself would deadlock, as QMutex is not
// recursive.
QMutex HookLock;
std::function<void(const QString&)> FolderHook;

// Counts from the first call, so only the difference of two results means anything.
qint64 MonotonicMs()
{
    static QElapsedTimer clock = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return clock.elapsed();
}

} // namespace

void SetSearchDirFolderHook(std::function<void(const QString& folder)> hook)
{
    QMutexLocker lock(&HookLock);
    FolderHook = std::move(hook);
}

// Lists the supported files of a folder tree. Owned by its window, which
// waits for it before it frees it or reads FList.
class TSearchDirThrd : public TNvThread {
public:
    TSearchDirThrd(TProgressFrm* frm, const QString& dir, QStringList* list)
        : TNvThread(true), FDir(dir), FList(list), FFrm(frm)
    {
        // "/music//" becomes "/music"; the size check keeps the root "/" from becoming an empty
        // path.
        while (FDir.size() > 1 && FDir.endsWith(u'/'))
            FDir.chop(1);
    }

protected:
    void Execute() override
    {
        Search(FDir);
        if (Terminated())
            return;
        // The window is alive until this thread has ended (it waits for it).
        PostToThread(FFrm, [frm = FFrm] {
            frm->lbSubTitle->setText(QStringLiteral("Please wait..."));
            frm->SearchReady();
        });
    }

private:
    void Search(const QString& dir)
    {
        TFolderSearchHooks hooks;
        hooks.Stopped = [this] { return Terminated(); };
        hooks.OnFolder = [this](const QString& folder) {
            FCurDir = folder;
            {
                QMutexLocker lock(&HookLock);
                if (FolderHook)
                    FolderHook(folder);
            }
            if (Terminated())
                return;
            // -1 leaves the bar alone. folder is copied because the call runs later, on the main
            // thread.
            PostToThread(FFrm, [frm = FFrm, folder] { frm->SearchProgress(-1, folder); });
        };
        SearchSupportedFiles(dir, *FList, hooks);
    }

    QString FDir;
    QStringList* FList;
    QString FCurDir;
    TProgressFrm* FFrm;
};

TProgressFrm::TProgressFrm(QWidget* parentForm)
    : QDialog(nullptr, Qt::Tool | Qt::WindowTitleHint | Qt::WindowCloseButtonHint), StartTime(MonotonicMs()),
      FParentForm(parentForm)
{
    setObjectName(QStringLiteral("ProgressFrm"));
    setWindowTitle(QStringLiteral("Progress"));
    lbTitle = new QLabel(QStringLiteral("..."), this);
    lbTitle->setObjectName(QStringLiteral("lbTitle"));
    // Stays hidden: its text is the caption that UpdateElapsed puts before the time in lbElapsed.
    Label5 = new QLabel(QStringLiteral("Elapsed:"), this);
    Label5->setObjectName(QStringLiteral("Label5"));
    Label5->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    Label5->hide();
    lbElapsed = new QLabel(QStringLiteral("00:00:00"), this);
    lbElapsed->setObjectName(QStringLiteral("lbElapsed"));
    lbElapsed->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    lbSubTitle = new QLabel(QStringLiteral("Press ESC to cancel"), this);
    lbSubTitle->setObjectName(QStringLiteral("lbSubTitle"));
    // The fixed width gives ShowSubTitle a limit to shorten to that does not depend on the text.
    lbSubTitle->setFixedWidth(420);
    ProgressBar1 = new QProgressBar(this);
    ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
    ProgressBar1->setTextVisible(false);
    ProgressBar1->setMaximum(100);
    ProgressBar1->setValue(0);

    btCancel = new QPushButton(QStringLiteral("Cancel"), this);
    btCancel->setObjectName(QStringLiteral("btCancel"));
    btCancel->hide();
    connect(btCancel, &QPushButton::clicked, this, &QWidget::close);
    // The time counts on its own while the work waits (for a lock of
    // another program, a slow share) and reports no step.
    auto* tmrElapsed = new QTimer(this);
    tmrElapsed->setObjectName(QStringLiteral("tmrElapsed"));
    tmrElapsed->setInterval(500);
    connect(tmrElapsed, &QTimer::timeout, this, [this] {
        if (isVisible())
            UpdateElapsed();
    });
    tmrElapsed->start();

    auto* top = new QHBoxLayout;
    top->addWidget(lbTitle, 1);
    top->addWidget(lbElapsed);
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(ProgressBar1, 1);
    bottom->addWidget(btCancel);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(lbSubTitle);
    layout->addLayout(bottom);
    resize(444, 96);

    if (parentForm) {
        const QRect r = parentForm->window()->frameGeometry();
        move(r.center() - QPoint(width() / 2, height() / 2));
    }
}

TProgressFrm::~TProgressFrm()
{
    // The thread has to end before the members go: they are destroyed in reverse order, List
    // before Thrd, and a running search would append to a freed list.
    StopThread();
    if (FDisabledParent && FParentForm)
        FParentForm->setEnabled(true);
}

TProgressFrm* TProgressFrm::Start(QWidget* parentForm)
{
    auto* frm = new TProgressFrm(parentForm);
    frm->SetTitle(QString());
    frm->SetSubTitle(QString());
    frm->show();
    if (parentForm) {
        // The native window exists only after show(), hence this order. The transient parent keeps
        // the window in front although it has no QWidget parent.
        if (QWindow* own = frm->windowHandle(); own && parentForm->window()->windowHandle())
            own->setTransientParent(parentForm->window()->windowHandle());
        parentForm->setEnabled(false);
        frm->FDisabledParent = true;
    }
    return frm;
}

// progress must come from Start, since it is deleted here. It may already have been closed by the
// user: closeEvent hides the window but does not free it.
void TProgressFrm::Finish(TProgressFrm* progress)
{
    if (!progress)
        return;
    if (progress->FParentForm)
        progress->FParentForm->setEnabled(true);
    progress->FDisabledParent = false;
    delete progress;
}

QString TProgressFrm::Title() const
{
    return lbTitle->text();
}

void TProgressFrm::SetTitle(const QString& value)
{
    lbTitle->setText(value);
}

void TProgressFrm::SetSubTitle(const QString& value)
{
    FSubTitle = value;
    ShowSubTitle();
    UpdateElapsed();
}

// Only the label gets the shortened text; FSubTitle keeps the whole one for SubTitle().
void TProgressFrm::ShowSubTitle()
{
    const QFontMetrics fm(lbSubTitle->font());
    lbSubTitle->setText(fm.elidedText(BoundForDisplay(FSubTitle, Qt::ElideMiddle), Qt::ElideMiddle,
                                      lbSubTitle->width()));
}

void TProgressFrm::ShowCancelButton()
{
    btCancel->show();
}

int TProgressFrm::ProgressMax() const
{
    return ProgressBar1->maximum();
}

void TProgressFrm::SetProgressMax(int value)
{
    ProgressBar1->setMaximum(value);
}

int TProgressFrm::ProgressPos() const
{
    return ProgressBar1->value();
}

// QProgressBar ignores a value outside its range, so the maximum has to be set first: with the
// initial 100, position 150 would change nothing.
void TProgressFrm::SetProgressPos(int value)
{
    ProgressBar1->setValue(value);
}

// Rounds down to whole seconds; a negative time counts as 0. 65000 ms is 65 s, so h 0, m 1, s 5:
// "01:05". 3725000 ms is 3725 s, so h 1, m 62 % 60 = 2, s 5: "1:02:05".
QString TProgressFrm::FormatElapsed(const QString& caption, qint64 elapsedMs)
{
    const qint64 secs = qMax<qint64>(0, elapsedMs) / 1000;
    const qint64 h = secs / 3600;
    const qint64 m = secs / 60 % 60;
    const qint64 s = secs % 60;
    QString t;
    if (h == 0)
        t = QString::asprintf("%.2d:%.2d", int(m), int(s));
    else
        t = QString::asprintf("%d:%.2d:%.2d", int(h), int(m), int(s));
    return caption + u' ' + t;
}

void TProgressFrm::UpdateElapsed()
{
    lbElapsed->setText(FormatElapsed(Label5->text(), MonotonicMs() - StartTime));
}

void TProgressFrm::StartSearch(const QString& folder, TPFSearchReadyCallback callback)
{
    // An earlier search must have ended before its List is replaced below.
    StopThread();
    Callback = std::move(callback);
    List = std::make_unique<QStringList>();
    Thrd = std::make_unique<TSearchDirThrd>(this, folder, List.get());
    Thrd->Start();
}

bool TProgressFrm::Searching() const
{
    return Thrd && !Thrd->Finished();
}

// Terminate only asks; WaitFor then blocks the main thread until the search has noticed. The
// thread's calls to the window are queued, so it can reach its end meanwhile.
void TProgressFrm::StopThread()
{
    if (!Thrd)
        return;
    Thrd->Terminate();
    Thrd->WaitFor();
    Thrd.reset();
}

void TProgressFrm::SearchReady()
{
    if (Thrd) {
        // The thread queued this as its last act; wait until it has returned
        // so the list is ours alone.
        Thrd->WaitFor();
        Thrd.reset();
    }
    if (Callback && List) {
        // Both are moved to locals first, so a callback that runs events cannot be entered twice,
        // and a closeEvent during it does not free the list being read. The callback must leave
        // the window alive, as close() follows.
        std::unique_ptr<QStringList> list = std::move(List);
        TPFSearchReadyCallback cb = std::move(Callback);
        Callback = nullptr;
        cb(*list);
    }
    close();
}

void TProgressFrm::SearchProgress(int position, const QString& text)
{
    if (position >= 0)
        SetProgressPos(position);
    SetSubTitle(text);
}

void TProgressFrm::keyPressEvent(QKeyEvent* event)
{
    // Accepting the key keeps it from QDialog, which would call reject(). Where no search was ever
    // started, the queued SearchReady finds neither thread nor callback and just closes the
    // window.
    if (event->key() == Qt::Key_Escape) {
        if (Searching())
            Thrd->Terminate();
        else
            QMetaObject::invokeMethod(this, &TProgressFrm::SearchReady, Qt::QueuedConnection);
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void TProgressFrm::reject()
{
    // Esc is handled above; the dialog's own reject (Esc in QDialog) would
    // close without stopping the search first.
    close();
}

// The thread is ended before List, which it writes to, is freed. A SearchReady still queued by
// then finds no callback and only closes again.
void TProgressFrm::closeEvent(QCloseEvent* event)
{
    StopThread();
    // A cancelled or closed search never reaches the callback.
    Callback = nullptr;
    List.reset();
    hide();
    // Undoes only what Start did; clearing the flag keeps the destructor from enabling a parent
    // that was disabled again since.
    if (FDisabledParent && FParentForm)
        FParentForm->setEnabled(true);
    FDisabledParent = false;
    if (isModal())
        done(QDialog::Rejected);
    event->accept();
}

void TProgressFrm::showEvent(QShowEvent* event)
{
    TranslateForm(this, QStringLiteral("Progress.Captions"), false);
    ApplySecondaryFormStyle(this);
    QDialog::showEvent(event);
}

void SearchDirWithProgress(const QString& title, const QString& folder, const TPFSearchReadyCallback& onReady,
                           QWidget* parentForm)
{
    if (!parentForm)
        parentForm = QApplication::activeWindow();
    TProgressFrm frm(parentForm);
    frm.SetTitle(title);
    frm.setWindowModality(Qt::ApplicationModal);
    // The search may end before exec() starts: its SearchReady is queued and waits for that event
    // loop. Modality blocks the parent here, so FDisabledParent stays false.
    frm.StartSearch(folder, onReady);
    frm.exec();
}
