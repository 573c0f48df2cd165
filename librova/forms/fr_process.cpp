/*
 * Turns a run of TAnalysisRun into button states, a progress line and an error summary. Start
 * marks the frame busy and hands over tracks and factory; Timer1 then polls the runner until
 * TakeCompletion answers true, and sets the done flag that the batch dialog waits for. The live
 * frames are linked by one static list, through which the start or end of a job updates their
 * Start buttons. A stopped run does not set the done flag.
 */
#include "librova/forms/fr_process.h"

#include "Utils/nv_messagebox.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

TErrorLogFrm::TErrorLogFrm(QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("ErrorLogFrm"));
    setWindowTitle(QStringLiteral("Error Log"));
    Memo1 = new QPlainTextEdit(this);
    Memo1->setObjectName(QStringLiteral("Memo1"));
    Memo1->setAccessibleName(QStringLiteral("Errors"));
    Memo1->setReadOnly(true);
    Memo1->setLineWrapMode(QPlainTextEdit::NoWrap);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(Memo1);
    resize(624, 441);
}

TProcessFr::TProcessFr(QWidget* parent)
    : QWidget(parent),
      FRunner(new TAnalysisRun(this))
{
    Label2 = new QLabel(QStringLiteral("Starting..."), this);
    Label2->setObjectName(QStringLiteral("Label2"));
    Label2->hide();
    Button1 = new QPushButton(QStringLiteral("Start"), this);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button2 = new QPushButton(QStringLiteral("Stop"), this);
    Button2->setObjectName(QStringLiteral("Button2"));
    Button2->setEnabled(false);
    btViewErrors = new QPushButton(QStringLiteral("View errors"), this);
    btViewErrors->setObjectName(QStringLiteral("btViewErrors"));
    btViewErrors->hide();
    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(1000);
    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
    connect(Button2, &QPushButton::clicked, this, &TProcessFr::Button2Click);
    connect(btViewErrors, &QPushButton::clicked, this, &TProcessFr::btViewErrorsClick);
    connect(Timer1, &QTimer::timeout, this, &TProcessFr::Timer1Timer);
    // Buttons first, so that a listener finds them up to date.
    connect(FRunner, &TAnalysisRun::JobRunningChanged, this, [this](bool running) {
        UpdateStartButtons();
        emit JobRunningChanged(running);
    });
    // Listed before the update below, so a frame built while another job runs begins with Start
    // disabled.
    Frames() << this;
    UpdateStartButtons();

    FBody = new QVBoxLayout;
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(Button1);
    buttons->addWidget(Button2);
    buttons->addStretch(1);
    buttons->addWidget(btViewErrors);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(FBody);
    layout->addStretch(1);
    layout->addWidget(Label2);
    layout->addLayout(buttons);
}

TProcessFr::~TProcessFr()
{
    // Destroyed during its run: the others may start again. Whoever listens
    // may be going away with this frame, so nothing is emitted.
    blockSignals(true);
    // Needs the frame still listed and its children alive: the runner's signal may update the
    // buttons of the frames in the list. Leaving the list afterwards keeps a dead pointer out of
    // later updates.
    StopThreads();
    Frames().removeOne(this);
}

QList<TProcessFr*>& TProcessFr::Frames()
{
    static QList<TProcessFr*> frames;
    return frames;
}

void TProcessFr::UpdateStartButtons()
{
    // FIdle is kept apart from the button state, because a frame can be idle and still have Start
    // disabled by another frame's job.
    for (TProcessFr* f : Frames())
        f->Button1->setEnabled(f->FIdle && !JobRunning());
}

bool TProcessFr::Start(const TScanThreadFactory& Factory)
{
    if (OtherJobRunning())
        return false;
    StopThreads();
    Label2->show();
    Timer1->start();
    // Busy before the runner starts: the update its signal sets off must find FIdle false.
    SetButtons(false);
    return FRunner->Start(FTracks ? *FTracks : QStringList(), Factory);
}

void TProcessFr::Reset()
{
    FDone = false;
    Label2->setText(QString());
    btViewErrors->hide();
}

void TProcessFr::StopThreads()
{
    FRunner->Stop();
}

void TProcessFr::SetButtons(bool AIdle)
{
    FIdle = AIdle;
    Button1->setEnabled(AIdle && !OtherJobRunning());
    Button2->setEnabled(!AIdle);
}

bool TProcessFr::Running() const
{
    // isEnabled() would be false while the batch dialog has the frame disabled, and its Stop would
    // miss the running job.
    return Button2->isEnabledTo(this);
}

void TProcessFr::Button2Click()
{
    StopThreads();
    Timer1->stop();
    SetButtons(true);
    Label2->hide();
}

void TProcessFr::Timer1Timer()
{
    const qint32 processed = Processed();
    const qint32 size = JobSize();
    // No division by zero while the size is 0. nearbyint rounds ties to even by default: 1 of 8
    // (12.5) gives 12%, 3 of 8 (37.5) gives 38%.
    if (size != 0)
        Label2->setText(QString::asprintf("Scanning file %d of %d (%d%%)", processed, size,
                                          int(std::nearbyint(double(processed) / size * 100.0))));
    if (FRunner->TakeCompletion()) {
        FDone = true;
        SetButtons(true);
        Timer1->stop();
        QString errorText;
        if (!Errors().isEmpty()) {
            // The first file and its reason; the others are in the error list.
            const TErrorItem& first = Errors().first();
            // Three errors give "3 errors. a.mp3: reason (and 2 more)". Name and reason are joined
            // on outside asprintf, so a % in them is not taken as a format.
            errorText = QString::asprintf("%d errors. ", int(Errors().size())) + QFileInfo(first.FN).fileName() +
                        QStringLiteral(": ") + first.Err;
            if (Errors().size() > 1)
                errorText += QString::asprintf(" (and %d more)", int(Errors().size() - 1));
            btViewErrors->show();
        }
        Label2->setText(QString::asprintf("Operation completed. %d files processed. ", size) + errorText);
    }
}

void TProcessFr::btViewErrorsClick()
{
    TErrorLogFrm frm(this);
    frm.Memo1->setPlainText(ErrorLogText());
    frm.exec();
}

bool TProcessFr::ConfirmRemove(const QString& Question, const QString& Caption)
{
    return MyMessageBox(Question, Caption, MB_YESNO | MB_ICONWARNING) == IDYES;
}
