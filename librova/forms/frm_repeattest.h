#pragma once

// "Repeat Protection Test": simulates a long run of weighted random
// selections over a folder of music under the two repeat rules and reports
// warnings, errors and how evenly the tracks were picked.
//
// Main thread only; the run pumps the window's messages so Stop works.

#include "Utils/controls/nv_menuwindow.h"
#include "librova/core/sv_trackselectortest.h"

#include <QDialog>

class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;
class QToolButton;

class TRepeatTestFrm : public QDialog, public TNvMenuWindow {
    Q_OBJECT
public:
    explicit TRepeatTestFrm(QWidget* parent = nullptr);

    void btTestClick();
    void btStopClick();
    TRepeatTest& Test() { return FTest; }

    QLineEdit* edFolder;
    QPushButton* Button2;
    QSpinBox* uNoRptArt;
    QSpinBox* uNoRptTrack;
    QToolButton* btArtInterval;
    QToolButton* btTrackInterval;
    QLabel* Label8;
    QLabel* Label7;
    QSpinBox* nbTrackCnt;
    QPushButton* btTest;
    QPushButton* btStop;
    QPushButton* btClose;
    QPlainTextEdit* mResults;
    QLabel* lbProgress;
    QMenu* pmInterval;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

private:
    void FormShow();
    bool FShown = false;
    QSpinBox* FIntervalFor = nullptr;
    TRepeatTest FTest;
};

void ShowRepeatTest(QWidget* parent = nullptr);
