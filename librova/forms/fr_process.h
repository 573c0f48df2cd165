#pragma once

// The frame of one analysis job: it shows the job's run
// (librova/core/lv_analysisrun.h) once a second, its Start and Stop, and the
// error list window.
//
// Main thread only. While one frame's job runs, the Start button of every
// other frame is disabled.

#include "librova/core/lv_analysisrun.h"

#include <QDialog>
#include <QList>
#include <QString>
#include <QStringList>
#include <QWidget>


class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTimer;
class QVBoxLayout;

class TErrorLogFrm : public QDialog {
    Q_OBJECT
public:
    explicit TErrorLogFrm(QWidget* parent = nullptr);
    QPlainTextEdit* Memo1;
};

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
    QString ErrorLogText() const { return FRunner->ErrorLogText(); }

    // A frame's job is running (its workers hold the program's counters).
    static bool JobRunning() { return TAnalysisRun::JobRunning(); }
    // Another frame than this one runs a job.
    bool OtherJobRunning() const { return FRunner->OtherJobRunning(); }

    bool Done() const { return FDone; }
    // Its Stop button is on (a run is under way), whether or not the frame
    // itself is enabled.
    bool Running() const;
    void SetDone(bool value) { FDone = value; }
    const QList<TErrorItem>& Errors() const { return FRunner->Errors(); }
    int WorkerCount() const { return FRunner->WorkerCount(); }
    // The current run's files done and its size (0 before the first run).
    qint32 Processed() const { return FRunner->Processed(); }
    qint32 JobSize() const { return FRunner->JobSize(); }
    const QList<TScanThreadBase*>& Workers() const { return FRunner->Workers(); }
    const TAnalysisRun& Run() const { return *FRunner; }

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
    static QList<TProcessFr*>& Frames();
    // Start enabled on every idle frame while no job runs.
    static void UpdateStartButtons();

    bool FDone = false;
    bool FIdle = true;
    const QStringList* FTracks = nullptr;
    TAnalysisRun* FRunner;
    QVBoxLayout* FBody;
};
