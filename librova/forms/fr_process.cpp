#include "librova/forms/fr_process.h"

#include "Utils/nv_messagebox.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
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
      FPendingErrors(std::make_shared<std::atomic<int>>(0))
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
    StopThreads();
    Frames().removeOne(this);
}

TProcessFr*& TProcessFr::RunningJob()
{
    static TProcessFr* running = nullptr;
    return running;
}

QList<TProcessFr*>& TProcessFr::Frames()
{
    static QList<TProcessFr*> frames;
    return frames;
}

void TProcessFr::UpdateStartButtons()
{
    for (TProcessFr* f : Frames())
        f->Button1->setEnabled(f->FIdle && !JobRunning());
}

void TProcessFr::ReleaseJob()
{
    if (RunningJob() != this)
        return;
    RunningJob() = nullptr;
    UpdateStartButtons();
    emit JobRunningChanged(false);
}

bool TProcessFr::Start(const TScanThreadFactory& Factory)
{
    if (OtherJobRunning())
        return false;
    StopThreads();
    RunningJob() = this;
    FErrors.clear();
    ++FRun;
    // Errors still on their way from the stopped run are dropped by their run
    // number; a fresh counter keeps them from holding up this one.
    FPendingErrors = std::make_shared<std::atomic<int>>(0);
    Label2->show();
    Timer1->start();
    // A counter of this run's own: a worker of a stopped run that finishes
    // its file late counts into its own run's counter, never into this one.
    FProcessed = std::make_shared<std::atomic<qint32>>(0);

    const int N = FTracks ? int(FTracks->size()) : 0;
    SetButtons(false);
    const int T = ProcessWorkerCount(N);
    const quint64 run = FRun;
    const std::shared_ptr<std::atomic<int>> pending = FPendingErrors;
    const QPointer<TProcessFr> self(this);
    for (const auto& [first, last] : ChunkBounds(N, T)) {
        TScanThreadBase* w = Factory();
        w->FProcessed = FProcessed;
        for (int i = first; i <= last; ++i)
            w->FL << FTracks->at(i);
        // Runs on the worker: hands the error over and goes on at once.
        w->FOnError = [self, run, pending](TScanThreadBase*, const QString& AFN, const QString& AErr) {
            pending->fetch_add(1);
            QueueInMainThread([self, run, pending, AFN, AErr] {
                pending->fetch_sub(1);
                if (self)
                    self->OnError(AFN, AErr, run);
            });
        };
        Thrds << w;
    }
    FJobSize = N;
    for (TScanThreadBase* w : Thrds)
        w->Start();
    UpdateStartButtons();
    emit JobRunningChanged(true);
    return true;
}

void TProcessFr::Reset()
{
    FDone = false;
    Label2->setText(QString());
    btViewErrors->hide();
}

void TProcessFr::StopThreads()
{
    for (TScanThreadBase* w : Thrds)
        StopThreadInBackground(w, 0);
    Thrds.clear();
    ReleaseJob();
}

void TProcessFr::SetButtons(bool AIdle)
{
    FIdle = AIdle;
    Button1->setEnabled(AIdle && !OtherJobRunning());
    Button2->setEnabled(!AIdle);
}

bool TProcessFr::Running() const
{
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
    const qint32 size = FJobSize;
    if (size != 0)
        Label2->setText(QString::asprintf("Scanning file %d of %d (%d%%)", processed, size,
                                          int(std::nearbyint(double(processed) / size * 100.0))));
    if (processed == size && FPendingErrors->load() == 0) {
        FDone = true;
        ReleaseJob();
        SetButtons(true);
        Timer1->stop();
        QString errorText;
        if (!FErrors.isEmpty()) {
            // The first file and its reason; the others are in the error list.
            const TErrorItem& first = FErrors.first();
            errorText = QString::asprintf("%d errors. ", int(FErrors.size())) + QFileInfo(first.FN).fileName() +
                        QStringLiteral(": ") + first.Err;
            if (FErrors.size() > 1)
                errorText += QString::asprintf(" (and %d more)", int(FErrors.size() - 1));
            btViewErrors->show();
        }
        Label2->setText(QString::asprintf("Operation completed. %d files processed. ", size) + errorText);
    }
}

QString TProcessFr::ErrorLogText() const
{
    QStringList lines;
    for (const TErrorItem& e : FErrors)
        lines << e.FN << e.Err << QString();
    return lines.join(QLatin1Char('\n'));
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

void TProcessFr::OnError(const QString& AFN, const QString& AErr, quint64 ARun)
{
    if (ARun == FRun)
        FErrors.append({AFN, AErr});
}
