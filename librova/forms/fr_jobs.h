#pragma once

// The five analysis job frames of the Process Tracks dialog: playback
// level, silence trim (Start and End marks), mix point, Mix Start point and
// BPM. Each adds its description, its skip and remove boxes (and for the
// loudness and mix jobs a number box) to the job frame, loads and stores
// them in base.ini, and makes the job's workers.
//
// Main thread only.

#include "librova/forms/fr_process.h"

class QCheckBox;
class QDoubleSpinBox;

class TJobFr : public TProcessFr {
    Q_OBJECT
public:
    // The click on Start: nothing while another frame's job runs; else
    // Reset, the Remove question when the box is ticked (anything but Yes
    // marks the frame done and runs nothing), then Start.
    void Button1Click() override;
    // A worker of this job with the frame's settings.
    virtual TScanThreadBase* CreateWorker() const = 0;

    QLabel* Label1;
    QCheckBox* chSkip;
    QCheckBox* chRemove;

protected:
    TJobFr(const QString& Name, const QString& Description, const QString& SkipText, const QString& RemoveText,
           const QString& Question, const QString& QuestionCaption, QWidget* parent);
    // A number box in one-decimal float mode with its two labels.
    QDoubleSpinBox* AddNumberBox(const QString& BoxName, double Min, double Max, const QString& LabelName,
                                 const QString& LabelText, const QString& UnitName, const QString& UnitText);
    // The worker's skip and remove flags from the boxes.
    void Configure(TScanThreadBase* W) const;

private:
    QString FQuestion;
    QString FQuestionCaption;
};

class TNormalizeFr : public TJobFr {
    Q_OBJECT
public:
    explicit TNormalizeFr(QWidget* parent = nullptr);
    void Init() override;
    void Finish() override;
    TScanThreadBase* CreateWorker() const override;
    QDoubleSpinBox* uTarget;
};

class TScanFr : public TJobFr {
    Q_OBJECT
public:
    explicit TScanFr(QWidget* parent = nullptr);
    void Init() override;
    void Finish() override;
    TScanThreadBase* CreateWorker() const override;
};

class TScanMixFr : public TJobFr {
    Q_OBJECT
public:
    explicit TScanMixFr(QWidget* parent = nullptr);
    void Init() override;
    void Finish() override;
    TScanThreadBase* CreateWorker() const override;
    QDoubleSpinBox* uMixThreshold;
};

class TScanMixStartFr : public TJobFr {
    Q_OBJECT
public:
    explicit TScanMixStartFr(QWidget* parent = nullptr);
    void Init() override;
    void Finish() override;
    TScanThreadBase* CreateWorker() const override;
    QDoubleSpinBox* uMixThreshold;
};

class TBPMScanFr : public TJobFr {
    Q_OBJECT
public:
    explicit TBPMScanFr(QWidget* parent = nullptr);
    void Init() override;
    void Finish() override;
    TScanThreadBase* CreateWorker() const override;
};
