/*
 * Gives each analysis job its page: the controls, their way to and from BaseIni, and the worker
 * that carries the chosen values. Init fills the controls, a click on Start goes through
 * TJobFr::Button1Click to TProcessFr::Start, and the factory passed there calls the page's
 * CreateWorker, which copies the control values into a new worker. Finish stores the controls and
 * stops the run. With BaseIni null, the values set by the constructors stand and nothing is
 * stored.
 */
#include "librova/forms/fr_jobs.h"

#include "Common/com_baseini.h"
#include "Common/com_lang.h"
#include "Common/com_playerini.h"
#include "Common/com_settings.h"
#include "librova/core/thrd_scanjobs.h"

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

// ---- The common part ----

TJobFr::TJobFr(const QString& Name, const QString& Description, const QString& SkipText, const QString& RemoveText,
               const QString& Question, const QString& QuestionCaption, QWidget* parent)
    : TProcessFr(parent),
      FQuestion(Question),
      FQuestionCaption(QuestionCaption)
{
    setObjectName(Name);
    Label1 = new QLabel(Description, this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setWordWrap(true);
    chSkip = new QCheckBox(SkipText, this);
    chSkip->setObjectName(QStringLiteral("chSkip"));
    chSkip->setChecked(true);
    chRemove = new QCheckBox(RemoveText, this);
    chRemove->setObjectName(QStringLiteral("chRemove"));
    Body()->addWidget(Label1);
    Body()->addWidget(chSkip);
    Body()->addWidget(chRemove);
}

// The row goes in at index 1 of Body(), between Label1 and chSkip, so the TJobFr constructor must
// have filled the layout first. A second call would put its row above the first one.
QDoubleSpinBox* TJobFr::AddNumberBox(const QString& BoxName, double Min, double Max, const QString& LabelName,
                                     const QString& LabelText, const QString& UnitName, const QString& UnitText)
{
    auto* label = new QLabel(LabelText, this);
    label->setObjectName(LabelName);
    auto* box = new QDoubleSpinBox(this);
    box->setObjectName(BoxName);
    box->setDecimals(1);
    box->setRange(Min, Max);
    box->setSingleStep(0.1);
    // Shown until Init loads a stored value, and kept when BaseIni is null. It has to follow
    // setRange: with Qt's default minimum of 0, -14 would be clamped to 0.
    box->setValue(-14.0);
    auto* unit = new QLabel(UnitText, this);
    unit->setObjectName(UnitName);
    label->setBuddy(box);
    auto* row = new QHBoxLayout;
    row->addWidget(label);
    row->addWidget(box);
    row->addWidget(unit);
    row->addStretch(1);
    Body()->insertLayout(1, row);
    return box;
}

// Each CreateWorker calls this. The flags are plain copies, so a box ticked later has no effect on
// a worker that already exists.
void TJobFr::Configure(TScanThreadBase* W) const
{
    W->FSkipAlready = chSkip->isChecked();
    W->FRemove = chRemove->isChecked();
}

void TJobFr::Button1Click()
{
    // The program's counters belong to the job that runs.
    if (OtherJobRunning())
        return;
    // Clears the done flag of an earlier run only once this start may go ahead; the refused start
    // above leaves the last result on display.
    Reset();
    if (chRemove->isChecked() && !ConfirmRemove(FQuestion, FQuestionCaption)) {
        // A declined question counts as a finished step: the batch dialog waits for Done() and
        // would otherwise stay on this page without end.
        SetDone(true);
        return;
    }
    // The factory reads the boxes when it is called, not here, and it holds this frame by pointer,
    // so it must not be called after the frame is gone.
    Start([this] { return CreateWorker(); });
}

// ---- Playback level ----

TNormalizeFr::TNormalizeFr(QWidget* parent)
    : TJobFr(QStringLiteral("FrNormalize"),
             QStringLiteral("Determine selected tracks loudness using the EBU R128 standard and set the \"Playback "
                            "level\" tag"),
             QStringLiteral("Skip tracks with non-zero Playback level tag"),
             QStringLiteral("Set Playback level tag to zero"),
             QStringLiteral("This operation will set Playback Level to zero for all selected files. Continue?"),
             QStringLiteral("Reset playback level"), parent)
{
    uTarget = AddNumberBox(QStringLiteral("uTarget"), -60, 100, QStringLiteral("Label3"),
                           QStringLiteral("Target level"), QStringLiteral("Label257"), QStringLiteral("LUFS"));
}

// setValue keeps the number inside the box's range: a stored -75 shows as -60, and Finish then
// writes -60 back. chRemove is not loaded here or on the other pages, so a new dialog starts with
// it clear.
void TNormalizeFr::Init()
{
    TranslateForm(this, QStringLiteral("Normalize.Captions"), false);
    if (BaseIni) {
        uTarget->setValue(BaseIni->TargetLufs);
        chSkip->setChecked(BaseIni->NormalizeSkipNonZero);
    }
}

void TNormalizeFr::Finish()
{
    if (BaseIni) {
        BaseIni->TargetLufs = uTarget->value();
        BaseIni->NormalizeSkipNonZero = chSkip->isChecked();
    }
    StopThreads();
}

TScanThreadBase* TNormalizeFr::CreateWorker() const
{
    auto* w = new TNormalizeScanThread;
    Configure(w);
    w->Target = uTarget->value();
    return w;
}

// ---- Start and End marks ----

TScanFr::TScanFr(QWidget* parent)
    : TJobFr(QStringLiteral("FrSilence"),
             QStringLiteral("Scan selected music tracks and set Cue In (Start) and Cue Out (End) marks"),
             QStringLiteral("Skip tracks with Start and/or End set"), QStringLiteral("Remove Start and End marks"),
             QStringLiteral("This operation will delete Start and End markers from all selected files. Continue?"),
             QStringLiteral("Delete"), parent)
{
}

void TScanFr::Init()
{
    TranslateForm(this, QStringLiteral("Silence.Captions"), false);
    if (BaseIni)
        chSkip->setChecked(BaseIni->SilenceSkipNonZero);
    // The thresholds come from the player's settings as they are now.
    if (PlayerIni)
        PlayerIni->Read();
}

void TScanFr::Finish()
{
    if (BaseIni)
        BaseIni->SilenceSkipNonZero = chSkip->isChecked();
    StopThreads();
}

TScanThreadBase* TScanFr::CreateWorker() const
{
    // Only the two flags are passed on. The thresholds that Init refreshes in PlayerIni are not
    // copied here, so Init has to come before the first start for a run to use current settings.
    auto* w = new TSilenceScanThread;
    Configure(w);
    return w;
}

// ---- Mix point ----

TScanMixFr::TScanMixFr(QWidget* parent)
    : TJobFr(QStringLiteral("FrMix"), QStringLiteral("Scan selected music tracks and set Mix point"),
             QStringLiteral("Skip tracks with Mix set"), QStringLiteral("Remove Mix point"),
             QStringLiteral("This operation will delete Mix markers from all selected files. Continue?"),
             QStringLiteral("Delete"), parent)
{
    uMixThreshold = AddNumberBox(QStringLiteral("uMixThreshold"), -90, 100, QStringLiteral("Label3"),
                                 QStringLiteral("Threshold"), QStringLiteral("lbMixDb"), QStringLiteral("dB"));
}

void TScanMixFr::Init()
{
    TranslateForm(this, QStringLiteral("Mixpoint.Captions"), false);
    if (BaseIni) {
        uMixThreshold->setValue(BaseIni->MixThreshold);
        chSkip->setChecked(BaseIni->MixSkipNonZero);
    }
}

void TScanMixFr::Finish()
{
    if (BaseIni) {
        BaseIni->MixThreshold = uMixThreshold->value();
        BaseIni->MixSkipNonZero = chSkip->isChecked();
    }
    StopThreads();
}

TScanThreadBase* TScanMixFr::CreateWorker() const
{
    auto* w = new TMixScanThread;
    Configure(w);
    w->Threshold = uMixThreshold->value();
    return w;
}

// ---- Mix Start ----

TScanMixStartFr::TScanMixStartFr(QWidget* parent)
    : TJobFr(QStringLiteral("FrMixStart"), QStringLiteral("Scan music tracks and set Mix Start point"),
             QStringLiteral("Skip tracks with Mix Start set"), QStringLiteral("Remove Mix Start point"),
             QStringLiteral("This operation will delete Mix Start markers from all selected files. Continue?"),
             QStringLiteral("Delete"), parent)
{
    // Label3, uMixThreshold and lbMixDb are object names on the Mix point page too, so a search by
    // name has to start at the frame; from the dialog it could find the other page's control.
    uMixThreshold = AddNumberBox(QStringLiteral("uMixThreshold"), -90, 100, QStringLiteral("Label3"),
                                 QStringLiteral("Threshold"), QStringLiteral("lbMixDb"), QStringLiteral("dB"));
}

// Has its own pair of settings, apart from those of the Mix point page, so the two thresholds can
// differ.
void TScanMixStartFr::Init()
{
    TranslateForm(this, QStringLiteral("MixStart.Captions"), false);
    if (BaseIni) {
        uMixThreshold->setValue(BaseIni->MixStartThreshold);
        chSkip->setChecked(BaseIni->MixStartSkipNonZero);
    }
}

void TScanMixStartFr::Finish()
{
    if (BaseIni) {
        BaseIni->MixStartThreshold = uMixThreshold->value();
        BaseIni->MixStartSkipNonZero = chSkip->isChecked();
    }
    StopThreads();
}

TScanThreadBase* TScanMixStartFr::CreateWorker() const
{
    auto* w = new TMixStartScanThread;
    Configure(w);
    w->Threshold = uMixThreshold->value();
    return w;
}

// ---- BPM ----

TBPMScanFr::TBPMScanFr(QWidget* parent)
    : TJobFr(QStringLiteral("FrBpm"), QStringLiteral("Scan selected music tracks and set BPM value in tags"),
             QStringLiteral("Skip tracks with BPM tag set"), QStringLiteral("Remove BPM tag"),
             QStringLiteral("This operation will delete BPM tag from all selected files. Continue?"),
             QStringLiteral("Delete BPM"), parent)
{
}

// Without BaseIni the box keeps the tick from the TJobFr constructor, so skipping is on by
// default.
void TBPMScanFr::Init()
{
    TranslateForm(this, QStringLiteral("BPM.Captions"), false);
    if (BaseIni)
        chSkip->setChecked(BaseIni->BpmSkip);
}

void TBPMScanFr::Finish()
{
    if (BaseIni)
        BaseIni->BpmSkip = chSkip->isChecked();
    StopThreads();
}

TScanThreadBase* TBPMScanFr::CreateWorker() const
{
    auto* w = new TBPMScanThread;
    Configure(w);
    return w;
}
