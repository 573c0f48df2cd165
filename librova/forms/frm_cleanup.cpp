/*
 * Runs one clean-up job per press of Start and polls it from a timer until it ends. The start
 * handler builds the worker that fits the dialog's kind of job and keeps it in FWorker, which is
 * null while no job is held. Each tick copies the worker's state to the controls; the tick that
 * finds it finished reads the results first and only then lets the worker go. Stop, closing and
 * destruction give the worker up through the same helper.
 */
#include "librova/forms/frm_cleanup.h"

#include "Common/com_lang.h"
#include "Common/forms/com_formstyle.h"
#include "Utils/nv_messagebox.h"
#include "librova/core/lv_addtracks.h"
#include "librova/core/thrd_cleanup.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

TCleanupFrm::TCleanupFrm(qint32 ALibraryId, TCleanupType AType, QWidget* parent)
    : QDialog(parent),
      FLibraryId(ALibraryId),
      FCleanupType(AType)
{
    setObjectName(QStringLiteral("CleanupFrm"));
    setWindowTitle(QStringLiteral("Cleanup"));
    Label1 = new QLabel(QStringLiteral("Delete entries for non-existent files from the cache database"), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    // Both descriptions and the waiting text start hidden; from FormShow on, ShowWaiting keeps
    // exactly one of the three visible.
    Label1->hide();
    Label2 = new QLabel(QStringLiteral("Cleanup tags that no longer exist from the music files"), this);
    Label2->setObjectName(QStringLiteral("Label2"));
    Label2->hide();
    lbWaiting = new QLabel(DatabaseBusyProgressTitle(), this);
    lbWaiting->setObjectName(QStringLiteral("lbWaiting"));
    lbWaiting->hide();
    lbProgress = new QLabel(QStringLiteral("100%"), this);
    lbProgress->setObjectName(QStringLiteral("lbProgress"));
    ProgressBar1 = new QProgressBar(this);
    ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setValue(0);
    btStart = new QPushButton(QStringLiteral("Start"), this);
    btStart->setObjectName(QStringLiteral("btStart"));
    btStop = new QPushButton(QStringLiteral("Stop"), this);
    btStop->setObjectName(QStringLiteral("btStop"));
    btStop->setEnabled(false);
    Button1 = new QPushButton(QStringLiteral("Close"), this);
    Button1->setObjectName(QStringLiteral("Button1"));
    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(200);
    connect(btStart, &QPushButton::clicked, this, &TCleanupFrm::btStartClick);
    connect(btStop, &QPushButton::clicked, this, &TCleanupFrm::btStopClick);
    connect(Button1, &QPushButton::clicked, this, &QDialog::reject);
    connect(Timer1, &QTimer::timeout, this, &TCleanupFrm::Timer1Timer);

    auto* progress = new QHBoxLayout;
    progress->addWidget(ProgressBar1, 1);
    progress->addWidget(lbProgress);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(btStart);
    buttons->addWidget(btStop);
    buttons->addWidget(Button1);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(Label1);
    layout->addWidget(Label2);
    layout->addWidget(lbWaiting);
    layout->addLayout(progress);
    layout->addLayout(buttons);
    setFixedSize(440, 85 + 40);
}

// Covers a dialog destroyed without passing through done(); after done() the pointer is already
// null and nothing happens here.
TCleanupFrm::~TCleanupFrm()
{
    ForgetWorker();
}

void TCleanupFrm::showEvent(QShowEvent* event)
{
    // A dialog gets a show event each time it is shown again, but fonts and translation must be
    // applied once only.
    if (!FShown) {
        FShown = true;
        FormShow();
    }
    QDialog::showEvent(event);
}

void TCleanupFrm::FormShow()
{
    InitFormFont(this);
    TranslateForm(this, QStringLiteral("RemoveNonExistent.Captions"), false);
    ShowWaiting(false);
    // Replaces the initial "100%", so the label stays blank until the first tick of a job.
    lbProgress->setText(QString());
}

void TCleanupFrm::ShowWaiting(bool AWaiting)
{
    lbWaiting->setVisible(AWaiting);
    Label1->setVisible(!AWaiting && FCleanupType == ctNonExistent);
    Label2->setVisible(!AWaiting && FCleanupType == ctTags);
}

// After this call the worker belongs to the background terminator and must not be touched here
// again. Clearing the pointer makes a second call do nothing, which lets Stop, done() and the
// destructor follow one another.
void TCleanupFrm::ForgetWorker()
{
    if (FWorker)
        StopThreadInBackground(FWorker, 0);
    FWorker = nullptr;
}

void TCleanupFrm::btStartClick()
{
    ForgetWorker();
    TCleanupThread* w = nullptr;
    if (FCleanupType == ctTags) {
        auto* tags = new TCleanupTagsThread;
        // An empty or unreadable vocabulary would strip every user tag.
        if (!tags->TagsListUsable()) {
            // The thread was never started, so it is deleted directly. The buttons have not been
            // switched yet either, and Start stays available after the message.
            delete tags;
            MyMessageBox(QStringLiteral("The tags list is empty or cannot be read. No tags were removed."),
                         QStringLiteral("Error"), MB_ICONERROR);
            return;
        }
        w = tags;
    } else {
        w = new TCleanupThread;
    }
    btStop->setEnabled(true);
    btStart->setEnabled(false);
    // The library is set before Start(), because from then on the worker may read it on its own
    // thread.
    w->FLibraryId = FLibraryId;
    FWorker = w;
    w->Start();
    Timer1->start();
}

// Also the way back to idle for a job that ended by itself: Timer1Timer calls it after reading the
// results.
void TCleanupFrm::btStopClick()
{
    btStop->setEnabled(false);
    btStart->setEnabled(true);
    Timer1->stop();
    ForgetWorker();
    ShowWaiting(false);
}

void TCleanupFrm::Timer1Timer()
{
    // The controls are updated before the test for the end, so the finishing tick still shows the
    // last progress. A progress of 42.6 gives "42.6%" and a bar at 43; values outside 0 to 100 are
    // clamped for both.
    if (FWorker) {
        const float p = FWorker->GetProgress();
        lbProgress->setText(QString::asprintf("%.1f%%", std::clamp(double(p), 0.0, 100.0)));
        ProgressBar1->setValue(int(std::clamp(std::lround(p), 0L, 100L)));
        ShowWaiting(FWorker->WaitingForDatabase() && !FWorker->Finished());
    }
    if (FWorker && !FWorker->Finished())
        return;
    // All results are copied now, since btStopClick below hands the worker away and clears
    // FWorker.
    const bool answered = FWorker && FWorker->Answered();
    const int removed = FWorker ? FWorker->Removed() : 0;
    const QStringList spared = FWorker ? FWorker->Spared() : QStringList();
    int failed = 0;
    // The cast gives null for the plain worker, so the failure count stays 0 for jobs other than
    // the tag clean-up.
    if (auto* tags = dynamic_cast<TCleanupTagsThread*>(FWorker))
        failed = tags->WriteFailed();
    btStopClick();
    ProgressBar1->setValue(0);
    if (!answered) {
        MyMessageBox(QStringLiteral("The database could not be reached. Nothing was removed."),
                     QStringLiteral("Error"), MB_ICONERROR);
        return;
    }
    if (FCleanupType == ctNonExistent) {
        QString text = QString::asprintf("Complete. %d records removed.", removed);
        if (!spared.isEmpty()) {
            // The user sees which volumes to mount before the next clean-up.
            constexpr int kListed = 10;
            text += QString::asprintf(" %d records of offline volumes were kept:", int(spared.size()));
            // With 13 spared files the message lists the first 10 and ends in "... and 3 more.";
            // with 10 or fewer all are listed and no tail is added.
            for (const QString& fn : spared.mid(0, kListed))
                text += QLatin1Char('\n') + fn;
            if (spared.size() > kListed)
                text += QString::asprintf("\n... and %d more.", int(spared.size() - kListed));
        }
        MyMessageBox(text, QStringLiteral("Done"), MB_ICONINFORMATION);
    } else {
        QString text = QStringLiteral("Complete.");
        if (failed > 0)
            text += QString::asprintf(" %d tracks could not be written.", failed);
        MyMessageBox(text, QStringLiteral("Done"), MB_ICONINFORMATION);
    }
}

// Accepting, rejecting and the window's close button all end here. The timer stops first, so no
// later tick finds the worker gone and reports a failure.
void TCleanupFrm::done(int r)
{
    Timer1->stop();
    ForgetWorker();
    QDialog::done(r);
}

void ShowCleanup(qint32 ALibraryId, TCleanupType AType, QWidget* parent)
{
    TCleanupFrm frm(ALibraryId, AType, parent);
    frm.exec();
}
