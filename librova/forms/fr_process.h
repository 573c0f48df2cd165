#pragma once

// The frame of one analysis job: it runs the job's workers over its list of
// files (one worker per logical processor for 50 files or more), shows the
// progress once a second and collects the errors of single files; and the
// error list window.
//
// Main thread only. Workers report errors by a queued hand-over, so neither
// Stop nor a worker ever waits for the other; errors of an earlier run are
// dropped. A run completes when every file is counted and every reported
// error has arrived.
//
// Each run counts its files in a counter of its own, which its workers
// share. Only one frame runs a job at a time: while one runs, the Start
// button of every other frame is disabled and Start does nothing there.

#include "librova/core/thrd_process.h"

#include <QDialog>
#include <QList>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <atomic>
#include <functional>
#include <memory>

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTimer;
class QVBoxLayout;

struct TErrorItem {
    QString FN;
    QString Err;
};

class TErrorLogFrm : public QDialog {
    Q_OBJECT
public:
    explicit TErrorLogFrm(QWidget* parent = nullptr);
    QPlainTextEdit* Memo1;
};

// Makes one new, suspended, fully configured worker.
using TScanThreadFactory = std::function<TScanThreadBase*()>;

class TProcessFr : public QWidget {
    Q_OBJECT
public:
    explicit TProcessFr(QWidget* parent = nullptr);
    ~TProcessFr() override;

    // The job's files; owned by the hosting dialog.
    void SetTracks(const QStringList* tracks) { FTracks = tracks; }
    const QStringList* Tracks() const { return FTracks; }

    // False, and nothing started, while another frame's job runs.
    bool Start(const TScanThreadFactory& Factory);
    void Reset();
    void StopThreads();
    void SetButtons(bool AIdle);

    // The job's own start handler, settings and language; the base has none.
    virtual void Button1Click() {}
    virtual void Init() {}
    virtual void Finish() { StopThreads(); }

    void Button2Click();
    void Timer1Timer();
    void btViewErrorsClick();
    // The error window's text: file, error, empty line per error.
    QString ErrorLogText() const;

    // A frame's job is running (its workers hold the program's counters).
    static bool JobRunning() { return RunningJob() != nullptr; }
    // Another frame than this one runs a job.
    bool OtherJobRunning() const { return JobRunning() && RunningJob() != this; }

    bool Done() const { return FDone; }
    // Its Stop button is on (a run is under way), whether or not the frame
    // itself is enabled.
    bool Running() const;
    void SetDone(bool value) { FDone = value; }
    const QList<TErrorItem>& Errors() const { return FErrors; }
    int WorkerCount() const { return int(Thrds.size()); }
    // The current run's files done and its size (0 before the first run).
    qint32 Processed() const { return FProcessed->load(); }
    qint32 JobSize() const { return FJobSize; }
    const QList<TScanThreadBase*>& Workers() const { return Thrds; }

    QLabel* Label2;
    QPushButton* Button1;
    QPushButton* Button2;
    QPushButton* btViewErrors;
    QTimer* Timer1;

signals:
    // This frame's job started or ended (completed, stopped or dropped).
    void JobRunningChanged(bool running);

protected:
    // Where a job frame puts its own controls (above the buttons).
    QVBoxLayout* Body() const { return FBody; }
    // The job's Yes/No question before a Remove run; true on Yes.
    bool ConfirmRemove(const QString& Question, const QString& Caption);

private:
    void OnError(const QString& AFN, const QString& AErr, quint64 ARun);
    static TProcessFr*& RunningJob();
    static QList<TProcessFr*>& Frames();
    void ReleaseJob();
    // Start enabled on every idle frame while no job runs.
    static void UpdateStartButtons();

    QList<TErrorItem> FErrors;
    bool FDone = false;
    bool FIdle = true;
    const QStringList* FTracks = nullptr;
    QList<TScanThreadBase*> Thrds;
    // The run that errors belong to, and the errors handed over but not yet
    // arrived on the main thread.
    quint64 FRun = 0;
    std::shared_ptr<std::atomic<int>> FPendingErrors;
    std::shared_ptr<std::atomic<qint32>> FProcessed = std::make_shared<std::atomic<qint32>>(0);
    qint32 FJobSize = 0;
    QVBoxLayout* FBody;
};
