#pragma once

// "Convert Additional Info": moves the additional track information of the
// selected tracks from one storage kind to another (TConvertJob).
//
// Main thread only. The caller keeps its own readers of the store idle
// while the dialog is open (the job rebinds the store between its passes).

#include <QDialog>
#include <QStringList>

#include <memory>

class QComboBox;
class QLabel;
class QPushButton;
class QTimer;
class TConvertJob;

class TConvertAddInfoFrm : public QDialog {
    Q_OBJECT
public:
    explicit TConvertAddInfoFrm(const QStringList& ATracks, QWidget* parent = nullptr);
    ~TConvertAddInfoFrm() override;

    void btStartClick();
    void btStopClick();
    void Timer1Timer();
    TConvertJob* Job() const { return FJob.get(); }

    QLabel* Label1;
    QLabel* lbFrom;
    QComboBox* cbFrom;
    QLabel* lbTo;
    QComboBox* cbTo;
    QPushButton* btStart;
    QPushButton* btStop;
    QLabel* lbProgress;
    QTimer* Timer1;

protected:
    void showEvent(QShowEvent* event) override;
    void done(int r) override;

private:
    void FormShow();
    void SetIdle();

    QStringList FTracks;
    std::unique_ptr<TConvertJob> FJob;
    bool FShown = false;
};

void ShowConvertAddInfo(const QStringList& AList, QWidget* parent = nullptr);
