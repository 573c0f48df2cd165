/*
 * Converts the tracks given at construction by stepping a job from a timer in the main thread.
 * Start checks both boxes, asks for confirmation and creates FJob; each tick shows the progress
 * and calls Step() until that returns true, then takes the job out of the member and reports its
 * outcome. Stop and closing drop the job early, and SetIdle puts the controls back in every case.
 * The position of an entry in the boxes is the storage kind less one, which ties the order of the
 * list to the enum.
 */
#include "librova/forms/frm_convertaddinfo.h"

#include "Common/com_lang.h"
#include "Common/com_settings.h"
#include "Common/com_systemini.h"
#include "Common/forms/com_formstyle.h"
#include "Utils/controls/nv_accessiblecontrols.h"
#include "Utils/nv_inifile.h"
#include "Utils/nv_messagebox.h"
#include "librova/core/thrd_convert.h"

#include <QComboBox>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

TConvertAddInfoFrm::TConvertAddInfoFrm(const QStringList& ATracks, QWidget* parent)
    : QDialog(parent),
      FTracks(ATracks)
{
    setObjectName(QStringLiteral("ConvertAddInfoFrm"));
    setWindowTitle(QStringLiteral("Convert Additional Info"));
    Label1 = new QLabel(QStringLiteral("Convert additional track information for selected tracks"), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    lbFrom = new QLabel(QStringLiteral("From"), this);
    lbFrom->setObjectName(QStringLiteral("lbFrom"));
    lbTo = new QLabel(QStringLiteral("To"), this);
    lbTo->setObjectName(QStringLiteral("lbTo"));
    // The order matters: btStartClick casts index + 1 to TAddInfoStorageType, and FormShow reads
    // the translated names by the same indexes 0 to 4. A kind that is added or moved must be
    // changed in all these places.
    const QStringList kinds{QStringLiteral("Tag (APEv2)"), QStringLiteral("Database (SQLite)"),
                            QStringLiteral("Database (MySQL)"), QStringLiteral("File"),
                            QStringLiteral("File (subfolder)")};
    // Named by their labels, not by the kind they show.
    cbFrom = new TNvComboBox(this);
    cbFrom->setObjectName(QStringLiteral("cbFrom"));
    cbFrom->addItems(kinds);
    lbFrom->setBuddy(cbFrom);
    cbTo = new TNvComboBox(this);
    cbTo->setObjectName(QStringLiteral("cbTo"));
    lbTo->setBuddy(cbTo);
    cbTo->addItems(kinds);
    // Adding items to an empty combo box selects the first one; -1 takes that back, so the user
    // has to choose a destination.
    cbTo->setCurrentIndex(-1);
    btStart = new QPushButton(QStringLiteral("Start"), this);
    btStart->setObjectName(QStringLiteral("btStart"));
    btStop = new QPushButton(QStringLiteral("Stop"), this);
    btStop->setObjectName(QStringLiteral("btStop"));
    btStop->setEnabled(false);
    lbProgress = new QLabel(QStringLiteral("..."), this);
    lbProgress->setObjectName(QStringLiteral("lbProgress"));
    lbProgress->hide();
    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(300);
    connect(btStart, &QPushButton::clicked, this, &TConvertAddInfoFrm::btStartClick);
    connect(btStop, &QPushButton::clicked, this, &TConvertAddInfoFrm::btStopClick);
    connect(Timer1, &QTimer::timeout, this, &TConvertAddInfoFrm::Timer1Timer);

    auto* grid = new QGridLayout;
    grid->addWidget(lbFrom, 0, 0);
    grid->addWidget(cbFrom, 0, 1);
    grid->addWidget(lbTo, 0, 2);
    grid->addWidget(cbTo, 0, 3);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(lbProgress, 1);
    buttons->addWidget(btStart);
    buttons->addWidget(btStop);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(Label1);
    layout->addLayout(grid);
    layout->addLayout(buttons);
    setFixedSize(505, 110 + 20);
}

// Defined here and not in the header, because destroying the unique_ptr needs the complete
// TConvertJob, which the header only declares.
TConvertAddInfoFrm::~TConvertAddInfoFrm() = default;

void TConvertAddInfoFrm::showEvent(QShowEvent* event)
{
    if (!FShown) {
        FShown = true;
        FormShow();
    }
    QDialog::showEvent(event);
}

void TConvertAddInfoFrm::FormShow()
{
    TranslateForm(this, QStringLiteral("Convertinfo.Captions"), false);
    const TNvMemIniFile ini(QFileInfo(GetLangFileName(QString())).absolutePath() + QStringLiteral("/lang.ini"));
    for (int i = 0; i < 5; ++i) {
        // Entry 2, for example, is looked up as "ai2" and renamed in both boxes. The present text
        // is passed as the default, so a missing key keeps the name it has.
        const QString name = ini.ReadString(QStringLiteral("Settings.Other"), QStringLiteral("ai") + QString::number(i),
                                            cbFrom->itemText(i));
        cbFrom->setItemText(i, name);
        cbTo->setItemText(i, name);
    }
    InitFormFont(this);
    // The setting counts from 1 and the box from 0: a stored value of 3 selects entry 2, and a
    // value of 0 becomes -1, no selection. Without SystemIni nothing is selected either.
    cbFrom->setCurrentIndex(SystemIni ? int(SystemIni->AdditionalInfoStorage) - 1 : -1);
    cbTo->setCurrentIndex(-1);
}

void TConvertAddInfoFrm::btStartClick()
{
    if (cbFrom->currentIndex() < 0 || cbTo->currentIndex() < 0) {
        MyMessageBox(QStringLiteral("No source or destination selected."), QStringLiteral("Error"), MB_ICONERROR);
        return;
    }
    if (MyMessageBox(LangString(31), QStringLiteral("Convert"), MB_YESNO | MB_ICONWARNING) != IDYES)
        return;
    // Destroys an earlier job before the next one is built; the assignment alone would construct
    // the new job while the old one still exists.
    FJob.reset();
    FJob = std::make_unique<TConvertJob>(FTracks, TAddInfoStorageType(cbFrom->currentIndex() + 1),
                                         TAddInfoStorageType(cbTo->currentIndex() + 1));
    btStart->setEnabled(false);
    btStop->setEnabled(true);
    lbProgress->setText(QString());
    lbProgress->show();
    Timer1->start();
    FJob->Start();
}

// Resets only the controls and the timer. FJob is left to the caller, which either takes it over
// or destroys it.
void TConvertAddInfoFrm::SetIdle()
{
    btStart->setEnabled(true);
    btStop->setEnabled(false);
    lbProgress->hide();
    Timer1->stop();
}

void TConvertAddInfoFrm::Timer1Timer()
{
    if (!FJob)
        return;
    // These counts are read before Step(), so the label shows the state the previous tick left
    // behind. A size of 0 would divide by zero and leaves the label as it is; 2 of 3 shows 67%,
    // and an exact half such as 1 of 8 (12.5) goes to the even 12 in the default rounding mode.
    const qint32 processed = FJob->Processed();
    const qint32 size = FJob->JobSize();
    if (size != 0)
        lbProgress->setText(QString::asprintf("Working... (%d%%)",
                                              int(std::nearbyint(double(processed) / size * 100.0))));
    if (!FJob->Step())
        return;
    // The timer must stop before a message box opens, as the box runs an event loop that would
    // deliver further ticks.
    SetIdle();
    // Moving the job out leaves the member null, so Job() reports none while the message is shown;
    // the local pointer keeps the results alive until the function returns.
    const std::unique_ptr<TConvertJob> job = std::move(FJob);
    if (job->State() == TConvertJob::csFailed) {
        MyMessageBox(job->Error(), QStringLiteral("Error"), MB_ICONERROR);
        return;
    }
    QString text = QString::asprintf("Operation completed. %d files processed.", job->FileCount());
    if (job->WriteFailed() > 0)
        text += QString::asprintf(" %d files could not be written.", job->WriteFailed());
    const QStringList skipped = job->Skipped();
    if (!skipped.isEmpty())
        text += QString::asprintf(" %d files were skipped:", int(skipped.size())) + QStringLiteral("\n\n") +
                skipped.join(QLatin1Char('\n'));
    MyMessageBox(text, QStringLiteral("Finished"), MB_ICONINFORMATION);
}

// Works without a job too, since done() calls it on every close, including one where nothing was
// started.
void TConvertAddInfoFrm::btStopClick()
{
    if (FJob)
        FJob->Stop();
    FJob.reset();
    SetIdle();
}

void TConvertAddInfoFrm::done(int r)
{
    btStopClick();
    QDialog::done(r);
}

void ShowConvertAddInfo(const QStringList& AList, QWidget* parent)
{
    TConvertAddInfoFrm frm(AList, parent);
    frm.exec();
}
