/*
 * Builds a dialog that sets up one run of TRepeatTest and shows its output as it goes. The
 * constructor hands FTest three callbacks, through which the run appends result lines, updates the
 * progress label and lets queued events in. btTestClick copies the fields into FTest and calls Run
 * on this same thread, so Stop works only while Run pumps events. The enabled state of btClose
 * doubles as the mark of a run in progress: reject and closeEvent refuse to close while it is off.
 * The folder is loaded from BaseIni at first show and put back on closing.
 */
#include "librova/forms/frm_repeattest.h"

#include "Common/com_baseini.h"
#include "Common/com_lang.h"
#include "Common/com_settings.h"
#include "Common/forms/com_formstyle.h"
#include "Utils/controls/nv_formutils.h"
#include "Utils/nv_messagebox.h"
#include "Utils/nv_uitext.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QToolButton>
#include <QVBoxLayout>

TRepeatTestFrm::TRepeatTestFrm(QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("RepeatTestFrm"));
    setWindowTitle(QStringLiteral("Repeat Protection Test"));
    edFolder = new QLineEdit(this);
    edFolder->setObjectName(QStringLiteral("edFolder"));
    Button2 = new QPushButton(QStringLiteral("..."), this);
    Button2->setObjectName(QStringLiteral("Button2"));
    // The value is set before valueChanged is connected below, so these starting values never
    // reach Label8 and Label7. FormShow fills the two labels itself.
    auto spin = [this](const QString& name, int min, int max, int value) {
        auto* s = new QSpinBox(this);
        s->setObjectName(name);
        s->setRange(min, max);
        s->setValue(value);
        return s;
    };
    // The limit of 20160 minutes is 14 days (20160 / 1440), so the longest menu choice, 10080,
    // fits without being clamped.
    uNoRptArt = spin(QStringLiteral("uNoRptArt"), 0, 20160, 60);
    uNoRptTrack = spin(QStringLiteral("uNoRptTrack"), 0, 20160, 120);
    nbTrackCnt = spin(QStringLiteral("nbTrackCnt"), 1, 100000, 10000);
    btArtInterval = new QToolButton(this);
    btArtInterval->setObjectName(QStringLiteral("btArtInterval"));
    btArtInterval->setArrowType(Qt::DownArrow);
    btTrackInterval = new QToolButton(this);
    btTrackInterval->setObjectName(QStringLiteral("btTrackInterval"));
    btTrackInterval->setArrowType(Qt::DownArrow);
    Label8 = new QLabel(this);
    Label8->setObjectName(QStringLiteral("Label8"));
    Label7 = new QLabel(this);
    Label7->setObjectName(QStringLiteral("Label7"));
    btTest = new QPushButton(QStringLiteral("Test"), this);
    btTest->setObjectName(QStringLiteral("btTest"));
    btStop = new QPushButton(QStringLiteral("Stop"), this);
    btStop->setObjectName(QStringLiteral("btStop"));
    btClose = new QPushButton(QStringLiteral("Close"), this);
    btClose->setObjectName(QStringLiteral("btClose"));
    mResults = new QPlainTextEdit(this);
    mResults->setObjectName(QStringLiteral("mResults"));
    mResults->setReadOnly(true);
    lbProgress = new QLabel(this);
    lbProgress->setObjectName(QStringLiteral("lbProgress"));
    lbProgress->setAlignment(Qt::AlignRight | Qt::AlignVCenter);

    pmInterval = new QMenu(this);
    pmInterval->setObjectName(QStringLiteral("pmInterval"));
    const struct {
        const char* Caption;
        int Minutes;
    } intervals[] = {{"1 hour", 60},    {"3 hours", 180},   {"6 hours", 360}, {"12 hours", 720},
                     {"24 hours", 1440}, {"36 hours", 2160}, {"2 days", 2880}, {"3 days", 4320},
                     {"5 days", 7200},   {"1 week", 10080}};
    for (const auto& i : intervals) {
        QAction* a = pmInterval->addAction(QString::fromLatin1(i.Caption));
        // One menu serves both spin boxes. An entry captures only its minutes and writes them to
        // the box FIntervalFor points to at that moment, so "3 hours" sets 180 in whichever box
        // opened the menu.
        const int minutes = i.Minutes;
        connect(a, &QAction::triggered, this, [this, minutes] {
            if (FIntervalFor)
                FIntervalFor->setValue(minutes);
        });
    }
    connect(btArtInterval, &QToolButton::clicked, this, [this] {
        // Set before the menu opens; otherwise the choice would go to the box used last, or
        // nowhere while the pointer is still null.
        FIntervalFor = uNoRptArt;
        PopupMenuBelow(uNoRptArt, pmInterval);
    });
    connect(btTrackInterval, &QToolButton::clicked, this, [this] {
        FIntervalFor = uNoRptTrack;
        PopupMenuBelow(uNoRptTrack, pmInterval);
    });
    connect(uNoRptArt, QOverload<int>::of(&QSpinBox::valueChanged), this,
            [this] { UpDownMinutesToLabel(uNoRptArt, Label8); });
    connect(uNoRptTrack, QOverload<int>::of(&QSpinBox::valueChanged), this,
            [this] { UpDownMinutesToLabel(uNoRptTrack, Label7); });
    connect(Button2, &QPushButton::clicked, this, [this] {
        // dir starts as the current folder, and the field changes only when SelectFolder returns
        // true.
        QString dir = edFolder->text();
        if (SelectFolder(dir, QStringLiteral("repeat test")))
            edFolder->setText(dir);
    });
    connect(btTest, &QPushButton::clicked, this, &TRepeatTestFrm::btTestClick);
    connect(btStop, &QPushButton::clicked, this, &TRepeatTestFrm::btStopClick);
    connect(btClose, &QPushButton::clicked, this, &TRepeatTestFrm::reject);

    // The stretch takes the spare width, so the fields keep to the left. The "min" labels passed
    // in have no parent yet; they get one when the layouts are installed in the dialog.
    auto row = [](std::initializer_list<QWidget*> ws) {
        auto* l = new QHBoxLayout;
        for (QWidget* w : ws)
            l->addWidget(w);
        l->addStretch(1);
        return l;
    };
    // Each field is named by its label; the buttons beside them by what they do.
    auto label = [this](const QString& name, const QString& text, QWidget* buddy) {
        auto* l = new QLabel(text, this);
        l->setObjectName(name);
        l->setBuddy(buddy);
        return l;
    };
    auto named = [](QAbstractButton* b, const QString& name) {
        b->setToolTip(name);
        b->setAccessibleName(name);
    };
    named(Button2, QStringLiteral("Choose the music folder"));
    named(btArtInterval, QStringLiteral("Intervals for Do not repeat artist"));
    named(btTrackInterval, QStringLiteral("Intervals for Do not repeat track"));
    auto* form = new QFormLayout;
    auto* folder = new QHBoxLayout;
    folder->addWidget(edFolder, 1);
    folder->addWidget(Button2);
    form->addRow(label(QStringLiteral("lbFolder"), QStringLiteral("Music Tracks"), edFolder), folder);
    form->addRow(label(QStringLiteral("lbNoRptArt"), QStringLiteral("Do not repeat artist"), uNoRptArt),
                 row({uNoRptArt, btArtInterval, new QLabel(QStringLiteral("min")), Label8}));
    form->addRow(label(QStringLiteral("lbNoRptTrack"), QStringLiteral("Do not repeat track"), uNoRptTrack),
                 row({uNoRptTrack, btTrackInterval, new QLabel(QStringLiteral("min")), Label7}));
    form->addRow(label(QStringLiteral("lbTrackCnt"), QStringLiteral("Number of tracks to select"), nbTrackCnt),
                 row({nbTrackCnt}));
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(lbProgress, 1);
    buttons->addWidget(btTest);
    buttons->addWidget(btStop);
    buttons->addWidget(btClose);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(label(QStringLiteral("lbResults"), QStringLiteral("Results"), mResults));
    layout->addWidget(mResults, 1);
    layout->addLayout(buttons);
    resize(560, 480);

    // The callbacks capture this. FTest is a member, so it cannot outlive the dialog they point
    // to.
    FTest.Report = [this](const QString& ALine) { mResults->appendPlainText(ALine); };
    FTest.Progress = [this](int j) { lbProgress->setText(QString::asprintf("Selected %d tracks", j)); };
    // Without this pumping a click on Stop would wait in the queue until Run had returned.
    FTest.ProcessMessages = [] { QCoreApplication::processEvents(); };
}

void TRepeatTestFrm::showEvent(QShowEvent* event)
{
    // Only the first show fills the fields, so hiding and showing the dialog again keeps what the
    // user entered.
    if (!FShown) {
        FShown = true;
        FormShow();
    }
    QDialog::showEvent(event);
}

void TRepeatTestFrm::FormShow()
{
    InitFormFont(this);
    SetDurationUnitNames(LangString(51), LangString(52), LangString(53));
    TranslateComponent(this, GetLangFileName(QStringLiteral("lang.ini")), QStringLiteral("TrackListRepeat.Captions"),
                       QStringLiteral("Caption"), false);
    TranslateForm(this, QStringLiteral("RepeatTest.Captions"), false);
    pmInterval->setAccessibleName(QStringLiteral("Interval"));
    lbProgress->setText(QString());
    if (BaseIni)
        edFolder->setText(BaseIni->LastRptTestFolder);
    UpDownMinutesToLabel(uNoRptArt, Label8);
    UpDownMinutesToLabel(uNoRptTrack, Label7);
}

// Returns only when the test has ended. The intervals are copied into FTest here, so turning the
// spin boxes during a run does not change the copies.
void TRepeatTestFrm::btTestClick()
{
    if (edFolder->text().isEmpty()) {
        MyMessageBox(QStringLiteral("Folder is empty"), QStringLiteral("Error"), MB_ICONWARNING);
        return;
    }
    // Clears what an earlier Stop left set, so it has to come before Run.
    FTest.StopFlag = false;
    FTest.ArtistMinutes = uNoRptArt->value();
    FTest.TrackMinutes = uNoRptTrack->value();
    // Events are handled during Run, so an enabled Test button could start a second run inside the
    // first.
    btTest->setEnabled(false);
    btClose->setEnabled(false);
    mResults->clear();
    // The destructor restores the buttons on every way out, also when an exception passes the
    // catch below; with btClose left off the dialog would refuse to close. It stands outside the
    // try, so an error text is appended before the buttons come back.
    struct TEnable {
        TRepeatTestFrm* F;
        ~TEnable()
        {
            F->lbProgress->setText(QString());
            F->btTest->setEnabled(true);
            F->btClose->setEnabled(true);
        }
    } enable{this};
    try {
        FTest.Run(edFolder->text(), nbTrackCnt->value());
    } catch (const std::exception& e) {
        mResults->appendPlainText(QString::fromUtf8(e.what()));
    }
}

// Called from inside Run through ProcessMessages, while btTestClick is still on the stack. It only
// raises the flag; the buttons come back once Run returns.
void TRepeatTestFrm::btStopClick()
{
    FTest.StopFlag = true;
}

// The title bar's close button arrives here, Escape and btClose arrive at reject, so both methods
// need the check. Closing in mid-run would end the dialog under a Run that still writes to its
// controls.
void TRepeatTestFrm::closeEvent(QCloseEvent* event)
{
    if (!btClose->isEnabled()) {
        event->ignore();
        return;
    }
    if (BaseIni)
        BaseIni->LastRptTestFolder = edFolder->text();
    QDialog::closeEvent(event);
}

void TRepeatTestFrm::reject()
{
    // Closing is refused during a test.
    if (!btClose->isEnabled())
        return;
    if (BaseIni)
        BaseIni->LastRptTestFolder = edFolder->text();
    QDialog::reject();
}

// Blocks until the dialog closes. Each call makes a new dialog with the default intervals; only
// the folder carries over, through BaseIni.
void ShowRepeatTest(QWidget* parent)
{
    TRepeatTestFrm frm(parent);
    frm.exec();
}
