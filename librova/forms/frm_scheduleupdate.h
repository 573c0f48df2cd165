#pragma once

// "Schedule library update": the player is to rebuild a library by itself on
// chosen week days at a chosen time. The dialog gathers the processing
// options, the music folders, the days and the time, has the request built
// (librova/core/lv_scheduleupdate.h) and hands it to the running player; the
// player answers 1 when it filed the event "LibraryUpdate-<name>".
//
// Main thread only; the request itself goes out on the player-link worker,
// bounded, and the answer comes back as a message box.

#include "librova/core/lv_scheduleupdate.h"

#include <QDialog>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class QCheckBox;
class QDoubleSpinBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTimeEdit;
class TMsgWindow;
class TPlayerMessageQueue;
class TTagsList;

class TScheduleUpdateFrm : public QDialog {
    Q_OBJECT
public:
    // ALink carries the request to the player (PlayerWnd).
    TScheduleUpdateFrm(const QString& ALibraryName, TPlayerMessageQueue& ALink, QWidget* parent = nullptr);
    ~TScheduleUpdateFrm() override;

    // "Schedule": checks the folders, builds the command and queues the
    // request; the answer shows as a box. The dialog stays open.
    void Button2Click();
    // The folder picker of BitBtn8 (SelectFolder); true and the folder on OK.
    std::function<bool(QString& dir)> SelectFolder;

    QString FN;
    QPlainTextEdit* Memo1;
    QPushButton* BitBtn8;
    QPushButton* BitBtn9;
    QList<QCheckBox*> cb; // cb_0 (Sunday) to cb_6 (Saturday)
    QTimeEdit* DateTimePicker1;
    QCheckBox* chNormalize;
    QDoubleSpinBox* uTarget;
    QCheckBox* chNSkip;
    QCheckBox* chSilence;
    QCheckBox* chSilenceSkip;
    QCheckBox* chMix;
    QDoubleSpinBox* uMixThreshold;
    QCheckBox* chSkipMix;
    QCheckBox* chBPM;
    QCheckBox* chBPMSkip;
    QCheckBox* chMixStart;
    QDoubleSpinBox* uMixStartThreshold;
    QCheckBox* chSkipMixStart;
    QCheckBox* chAddTags;
    TTagsList* TagsList1;
    QCheckBox* chAddTagsOnlyNew;
    QPushButton* Button2;
    QPushButton* Button1;

protected:
    void showEvent(QShowEvent* event) override;
    void done(int r) override;

private:
    void FormShow();
    void FormClose();
    void UpdateDependents();
    QStringList MemoLines() const;
    QString DaysText() const;
    double TimeValue() const;

    TPlayerMessageQueue& FLink;
    std::unique_ptr<TMsgWindow> FWindow;
    bool FShown = false;
    bool FClosed = false;
};
