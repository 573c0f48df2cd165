/*
 * Runs the ticked jobs one after another by polling. Button1Click starts the first step and
 * Timer1; each tick checks whether the step in FItem is done or unticked and moves on, until
 * SetIdle ends the sequence. FItem is -1 while no sequence runs. FormShow loads the choices from
 * BaseIni once and FormClose stores them once. The frames share the dialog's FTracks through a
 * pointer, and one index from 0 to 4 ties together pages, check list rows, captions and the
 * characters of BatchProcessChecked.
 */
#include "librova/forms/frm_batch.h"

#include "Common/com_baseini.h"
#include "Common/com_lang.h"
#include "Common/com_settings.h"
#include "Common/forms/com_formstyle.h"
#include "Utils/controls/nv_accessiblecontrols.h"
#include "Utils/controls/nv_checklist.h"
#include "Utils/controls/nv_formutils.h"
#include "librova/forms/fr_jobs.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace {

constexpr int StepCount = 5;

// The label stays hidden: it holds a text under an object name, and FormShow reads it after
// TranslateForm has run.
QLabel* HiddenLabel(QWidget* parent, const QString& name, const QString& text)
{
    auto* l = new QLabel(text, parent);
    l->setObjectName(name);
    l->hide();
    return l;
}

} // namespace

TBatchFrm::TBatchFrm(TTracksCallback ATracksCb, QWidget* parent)
    : QDialog(parent),
      FTracksCb(std::move(ATracksCb))
{
    setObjectName(QStringLiteral("BatchFrm"));
    setWindowTitle(QStringLiteral("Process Tracks"));
    Button1 = new QPushButton(QStringLiteral("Start all"), this);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button2 = new QPushButton(QStringLiteral("Stop"), this);
    Button2->setObjectName(QStringLiteral("Button2"));
    Button2->setEnabled(false);
    // Each page has a Stop of its own.
    Button2->setAccessibleName(QStringLiteral("Stop all"));
    Button3 = new QPushButton(QStringLiteral("Close"), this);
    Button3->setObjectName(QStringLiteral("Button3"));
    Button4 = new QPushButton(QStringLiteral("Help"), this);
    Button4->setObjectName(QStringLiteral("Button4"));
    clbProcess = new TNvCheckList(this);
    clbProcess->setObjectName(QStringLiteral("clbProcess"));
    clbProcess->setAccessibleName(QStringLiteral("Steps"));
    clbProcess->setFlow(QListView::TopToBottom);
    clbProcess->setWrapping(true);
    PC = new QTabWidget(this);
    PC->setObjectName(QStringLiteral("PC"));
    PC->setAccessibleName(QStringLiteral("Jobs"));
    FrNormalize = new TNormalizeFr(PC);
    FrSilence = new TScanFr(PC);
    FrMix = new TScanMixFr(PC);
    FrBpm = new TBPMScanFr(PC);
    FrMixStart = new TScanMixStartFr(PC);
    const QStringList captions{QStringLiteral("Normalize"), QStringLiteral("Trim silence"),
                               QStringLiteral("Mix point"), QStringLiteral("BPM"), QStringLiteral("Mix Start")};
    for (int i = 0; i < StepCount; ++i) {
        // A job started on its own page holds "Start all" back until it ends.
        connect(Frame(i), &TProcessFr::JobRunningChanged, this, &TBatchFrm::UpdateStartAll);
        PC->addTab(Frame(i), captions[i]);
        PC->widget(i)->setObjectName(Frame(i)->objectName());
        clbProcess->addItem(captions[i]);
    }
    cbTracks = new TNvComboBox(this);
    cbTracks->setObjectName(QStringLiteral("cbTracks"));
    cbTracks->setAccessibleName(QStringLiteral("Tracks to process"));
    cbTracks->addItems({QStringLiteral("Process all tracks"), QStringLiteral("Process selected tracks")});
    gbNormalize = HiddenLabel(this, QStringLiteral("gbNormalize"), captions[0]);
    gbSilence = HiddenLabel(this, QStringLiteral("gbSilence"), captions[1]);
    gbMixPoint = HiddenLabel(this, QStringLiteral("gbMixPoint"), captions[2]);
    gbBPM = HiddenLabel(this, QStringLiteral("gbBPM"), captions[3]);
    gbMixStart = HiddenLabel(this, QStringLiteral("gbMixStart"), captions[4]);
    sProcessAll = HiddenLabel(this, QStringLiteral("sProcessAll"), QStringLiteral("Process all tracks"));
    sProcessSel = HiddenLabel(this, QStringLiteral("sProcessSel"), QStringLiteral("Process selected tracks"));
    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(200);

    connect(Button1, &QPushButton::clicked, this, &TBatchFrm::Button1Click);
    connect(Button2, &QPushButton::clicked, this, &TBatchFrm::Button2Click);
    connect(Button3, &QPushButton::clicked, this, &TBatchFrm::Button3Click);
    connect(Button4, &QPushButton::clicked, this, &TBatchFrm::Button4Click);
    // activated comes from the user's choice only, so setCurrentIndex in FormShow does not load
    // the tracks a second time.
    connect(cbTracks, QOverload<int>::of(&QComboBox::activated), this, [this] { cbTracksClick(); });
    connect(Timer1, &QTimer::timeout, this, &TBatchFrm::Timer1Timer);

    auto* left = new QVBoxLayout;
    left->addWidget(clbProcess, 1);
    left->addWidget(cbTracks);
    auto* top = new QHBoxLayout;
    top->addLayout(left);
    top->addWidget(PC, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(Button1);
    buttons->addWidget(Button2);
    buttons->addStretch(1);
    buttons->addWidget(Button3);
    buttons->addWidget(Button4);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top, 1);
    layout->addLayout(buttons);
    setFixedSize(738, 265);
}

// The case order is also the run order. Changing it shifts the meaning of the ticks already stored
// in BaseIni.
TJobFr* TBatchFrm::Frame(int Index) const
{
    switch (Index) {
    case 0: return FrNormalize;
    case 1: return FrSilence;
    case 2: return FrMix;
    case 3: return FrBpm;
    case 4: return FrMixStart;
    default: return nullptr;
    }
}

bool TBatchFrm::Ticked(int Index) const
{
    const QListWidgetItem* item = clbProcess->item(Index);
    return item && item->checkState() == Qt::Checked;
}

void TBatchFrm::showEvent(QShowEvent* event)
{
    // Show events also come when a minimised window is restored; without FShown the stored choices
    // would then overwrite the user's.
    if (!FShown) {
        FShown = true;
        FormShow();
    }
    QDialog::showEvent(event);
}

void TBatchFrm::FormShow()
{
    // Translation comes first: the combo box, check list and tabs take their texts from the hidden
    // labels below.
    TranslateForm(this, QStringLiteral("ProcessTracks.Captions"), false);
    cbTracks->setItemText(0, sProcessAll->text());
    cbTracks->setItemText(1, sProcessSel->text());
    InitFormFont(this);
    for (int i = 0; i < StepCount; ++i)
        Frame(i)->Init();
    cbTracks->setCurrentIndex(BaseIni && BaseIni->BatchProcessSelectedOnly ? 1 : 0);
    LoadTracks();

    const QLabel* steps[StepCount] = {gbNormalize, gbSilence, gbMixPoint, gbBPM, gbMixStart};
    clbProcess->clear();
    for (const QLabel* l : steps) {
        auto* item = new QListWidgetItem(l->text(), clbProcess);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Unchecked);
    }
    // One character per row in page order: the default ticks all but BPM (index 3). With a shorter
    // string the remaining rows stay clear, and extra characters are ignored.
    const QString checked = BaseIni ? BaseIni->BatchProcessChecked : QStringLiteral("11101");
    for (int i = 0; i < checked.size() && i < clbProcess->count(); ++i)
        clbProcess->item(i)->setCheckState(checked[i] == QLatin1Char('1') ? Qt::Checked : Qt::Unchecked);
    for (int i = 0; i < StepCount; ++i)
        PC->setTabText(i, steps[i]->text());
    // An index out of range is brought to the nearest page: 7 becomes 4, -1 becomes 0.
    PC->setCurrentIndex(BaseIni ? std::clamp(BaseIni->BatchPageIndex, 0, StepCount - 1) : 0);
}

void TBatchFrm::LoadTracks()
{
    // The callback appends, so the list must be emptied first. The frames hold the address of
    // FTracks, not a copy, and see each refill.
    FTracks.clear();
    if (FTracksCb)
        FTracksCb(FTracks, cbTracks->currentIndex() == 1);
    for (int i = 0; i < StepCount; ++i)
        Frame(i)->SetTracks(&FTracks);
}

void TBatchFrm::cbTracksClick()
{
    // Workers copy their files when they start, so a running job keeps its
    // list and the new choice applies to the steps that start later.
    LoadTracks();
}

void TBatchFrm::Button1Click()
{
    // Done flags left from an earlier sequence would make the timer pass over those steps.
    for (int i = 0; i < StepCount; ++i)
        Frame(i)->Reset();
    // May wait on the Remove question; Timer1 starts only after it. If the step is not ticked, the
    // first tick moves on from it.
    if (Ticked(0))
        FrNormalize->Button1Click();
    FItem = 0;
    PC->setCurrentIndex(0);
    Timer1->start();
    Button2->setEnabled(true);
    for (int i = 0; i < StepCount; ++i)
        Frame(i)->setEnabled(false);
    // Needed for an unticked first step, where no job starts and no signal would disable the
    // button.
    Button1->setEnabled(false);
}

void TBatchFrm::Timer1Timer()
{
    // Button1Click below can open a modal question, during which the timer goes on; the nested
    // ticks must not move the sequence.
    if (FInTimer)
        return;
    FInTimer = true;
    // FItem rises inside the loop, so one tick can pass several steps. With ticks 10010 and step 0
    // done, FItem goes 1, 2, 3 and BPM starts in the same tick. A step whose question is declined
    // is done at once and passed in the same way.
    for (int step = 0; step < StepCount; ++step) {
        if (FItem == step && (Frame(step)->Done() || !Ticked(step))) {
            if (step + 1 < StepCount) {
                FItem = step + 1;
                if (Ticked(FItem))
                    Frame(FItem)->Button1Click();
            } else {
                // Set before SetIdle, because UpdateStartAll enables the button only at -1.
                FItem = -1;
                SetIdle();
            }
        }
    }
    if (FItem >= 0 && FItem < PC->count())
        PC->setCurrentIndex(FItem);
    FInTimer = false;
}

void TBatchFrm::SetIdle()
{
    for (int i = 0; i < StepCount; ++i)
        Frame(i)->setEnabled(true);
    Button2->setEnabled(false);
    Timer1->stop();
    UpdateStartAll();
}

void TBatchFrm::UpdateStartAll()
{
    // The end of a job between two steps also leads here; FItem is still 0 or more then, so the
    // button stays off.
    Button1->setEnabled(FItem == -1 && !TProcessFr::JobRunning());
}

void TBatchFrm::Button2Click()
{
    for (int i = 0; i < StepCount; ++i)
        // The frames are disabled during a sequence: ask for their own state.
        if (Frame(i)->Running())
            Frame(i)->Button2Click();
    FItem = -1;
    SetIdle();
}

void TBatchFrm::Button3Click()
{
    if (Button2->isEnabled())
        Button2Click();
    reject();
}

void TBatchFrm::Button4Click()
{
    ShowHtmlHelp(GetHelpFileName() + QStringLiteral("::/process-tracks.htm"));
}

void TBatchFrm::done(int r)
{
    // Accept, reject and the window's close button all end in done(), so this one call covers each
    // way out.
    FormClose();
    QDialog::done(r);
}

void TBatchFrm::FormClose()
{
    if (FClosed)
        return;
    FClosed = true;
    if (Button2->isEnabled())
        Button2Click();
    // Also ends a job started on its own page, which the Stop button above, on only during a
    // sequence, does not cover.
    for (int i = 0; i < StepCount; ++i)
        Frame(i)->Finish();
    if (BaseIni) {
        QString checked;
        for (int i = 0; i < clbProcess->count(); ++i)
            checked += Ticked(i) ? QLatin1Char('1') : QLatin1Char('0');
        BaseIni->BatchProcessChecked = checked;
        BaseIni->BatchProcessSelectedOnly = cbTracks->currentIndex() == 1;
        BaseIni->BatchPageIndex = PC->currentIndex();
    }
}

void ShowProcessTracks(const TTracksCallback& ATracksCb, QWidget* parent)
{
    // exec returns after done(), so the choices are already in BaseIni when the dialog is
    // destroyed.
    TBatchFrm frm(ATracksCb, parent);
    frm.exec();
}
