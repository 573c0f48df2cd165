#pragma once

// The Process Tracks dialog: the five analysis job frames on the pages of a
// tab control, run one after another over all tracks of the library view or
// the selected ones ("Start all"), or each on its own page. The choices are
// kept in base.ini.
//
// Main thread only. The jobs' workers run as the job frame describes; only
// one job runs at a time: the steps follow each other, and a job started on
// its own page disables "Start all" and the other pages' Start.

#include <QDialog>
#include <QStringList>

#include <functional>

class QComboBox;
class QLabel;
class QListWidget;
class QPushButton;
class QTabWidget;
class QTimer;
class TBPMScanFr;
class TJobFr;
class TNormalizeFr;
class TScanFr;
class TScanMixFr;
class TScanMixStartFr;

// Appends to AList the full file names of all rows of the track grid, or of
// the selected rows only, in grid order; each row visited reads its track
// information again when it is next shown.
using TTracksCallback = std::function<void(QStringList& AList, bool ASelectedOnly)>;

class TBatchFrm : public QDialog {
    Q_OBJECT
public:
    explicit TBatchFrm(TTracksCallback ATracksCb, QWidget* parent = nullptr);

    void Button1Click();
    void Button2Click();
    void Button3Click();
    void Button4Click();
    void cbTracksClick();
    void Timer1Timer();

    // The frames in page order.
    TJobFr* Frame(int Index) const;
    int Step() const { return FItem; }
    const QStringList& Tracks() const { return FTracks; }

    QPushButton* Button1;
    QPushButton* Button2;
    QPushButton* Button3;
    QPushButton* Button4;
    QListWidget* clbProcess;
    QTabWidget* PC;
    TNormalizeFr* FrNormalize;
    TScanFr* FrSilence;
    TScanMixFr* FrMix;
    TBPMScanFr* FrBpm;
    TScanMixStartFr* FrMixStart;
    QComboBox* cbTracks;
    QLabel* gbNormalize;
    QLabel* gbSilence;
    QLabel* gbMixPoint;
    QLabel* gbBPM;
    QLabel* gbMixStart;
    QLabel* sProcessAll;
    QLabel* sProcessSel;
    QTimer* Timer1;

protected:
    void showEvent(QShowEvent* event) override;
    void done(int r) override;

private:
    void FormShow();
    void FormClose();
    void LoadTracks();
    void SetIdle();
    // "Start all" is enabled while no sequence and no job runs.
    void UpdateStartAll();
    bool Ticked(int Index) const;

    int FItem = -1;
    bool FInTimer = false;
    bool FShown = false;
    bool FClosed = false;
    QStringList FTracks;
    TTracksCallback FTracksCb;
};

// Shows the dialog modally over the callback's tracks.
void ShowProcessTracks(const TTracksCallback& ATracksCb, QWidget* parent = nullptr);
