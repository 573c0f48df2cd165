#include "librova/core/lv_analysisrun.h"

#include "Utils/nv_thread.h"

#include <QPointer>

TAnalysisRun::TAnalysisRun(QObject* parent)
    : QObject(parent)
{
}

TAnalysisRun::~TAnalysisRun()
{
    blockSignals(true);
    Stop();
}

TAnalysisRun*& TAnalysisRun::RunningJob()
{
    static TAnalysisRun* running = nullptr;
    return running;
}

void TAnalysisRun::ReleaseJob()
{
    if (RunningJob() != this)
        return;
    RunningJob() = nullptr;
    emit JobRunningChanged(false);
}

bool TAnalysisRun::Start(const QStringList& tracks, const TScanThreadFactory& factory)
{
    if (OtherJobRunning())
        return false;
    Stop();
    RunningJob() = this;
    FErrors.clear();
    ++FRun;
    // Errors still on their way from the stopped run are dropped by their run
    // number; a fresh counter keeps them from holding up this one.
    FPendingErrors = std::make_shared<std::atomic<int>>(0);
    // A counter of this run's own: a worker of a stopped run that finishes
    // its file late counts into its own run's counter, never into this one.
    FProcessed = std::make_shared<std::atomic<qint32>>(0);

    const int N = int(tracks.size());
    const int T = ProcessWorkerCount(N);
    const quint64 run = FRun;
    const std::shared_ptr<std::atomic<int>> pending = FPendingErrors;
    const QPointer<TAnalysisRun> self(this);
    for (const auto& [first, last] : ChunkBounds(N, T)) {
        TScanThreadBase* w = factory();
        w->FProcessed = FProcessed;
        for (int i = first; i <= last; ++i)
            w->FL << tracks.at(i);
        // Runs on the worker: hands the error over and goes on at once.
        w->FOnError = [self, run, pending](TScanThreadBase*, const QString& AFN, const QString& AErr) {
            pending->fetch_add(1);
            QueueInMainThread([self, run, pending, AFN, AErr] {
                pending->fetch_sub(1);
                if (self)
                    self->OnError(AFN, AErr, run);
            });
        };
        FWorkers << w;
    }
    FJobSize = N;
    for (TScanThreadBase* w : FWorkers)
        w->Start();
    emit JobRunningChanged(true);
    return true;
}

void TAnalysisRun::Stop()
{
    for (TScanThreadBase* w : FWorkers)
        StopThreadInBackground(w, 0);
    FWorkers.clear();
    ReleaseJob();
}

bool TAnalysisRun::TakeCompletion()
{
    if (Processed() != FJobSize || FPendingErrors->load() != 0)
        return false;
    ReleaseJob();
    return true;
}

QString TAnalysisRun::ErrorLogText() const
{
    QStringList lines;
    for (const TErrorItem& e : FErrors)
        lines << e.FN << e.Err << QString();
    return lines.join(QLatin1Char('\n'));
}

void TAnalysisRun::OnError(const QString& AFN, const QString& AErr, quint64 ARun)
{
    if (ARun == FRun)
        FErrors.append({AFN, AErr});
}
