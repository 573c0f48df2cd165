#pragma once

// The "Cleanup" dialog: removes the entries of files that no longer exist
// (ctNonExistent) or the user tags that are no longer in the tag vocabulary
// (ctTags) for one library, on a worker, with its progress.
//
// While another program's write lock keeps the job waiting, the dialog says
// so in place of its description; Stop and close end the wait.
//
// Main thread only. Stop and close never wait for the worker: it is handed
// to the background terminator.

#include <QDialog>

class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;
class TCleanupThread;

enum TCleanupType { ctNonExistent, ctTags };

class TCleanupFrm : public QDialog {
    Q_OBJECT
public:
    TCleanupFrm(qint32 ALibraryId, TCleanupType AType, QWidget* parent = nullptr);
    ~TCleanupFrm() override;

    void btStartClick();
    void btStopClick();
    void Timer1Timer();
    bool Running() const { return FWorker != nullptr; }

    QLabel* Label1;
    QLabel* Label2;
    // DatabaseBusyProgressTitle while the job waits for the database.
    QLabel* lbWaiting;
    QLabel* lbProgress;
    QProgressBar* ProgressBar1;
    QPushButton* btStart;
    QPushButton* btStop;
    QPushButton* Button1;
    QTimer* Timer1;

protected:
    void showEvent(QShowEvent* event) override;
    void done(int r) override;

private:
    void FormShow();
    void ForgetWorker();
    void ShowWaiting(bool AWaiting);

    qint32 FLibraryId;
    TCleanupType FCleanupType;
    TCleanupThread* FWorker = nullptr;
    bool FShown = false;
};

void ShowCleanup(qint32 ALibraryId, TCleanupType AType, QWidget* parent = nullptr);
