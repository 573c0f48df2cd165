/*
 * Gathers the settings for an automatic library update and sends them to the player as one
 * request. FormShow loads the controls from BaseIni on first show, and FormClose writes them back
 * when the dialog ends, whether or not anything was scheduled. Button2Click reads the controls,
 * has the command and the request built, and leaves the sending to FLink; the outcome is posted to
 * the main thread through qApp. That reply may come after the dialog is gone, so it works with
 * copies and a guarded button pointer. BaseIni must exist while the dialog is in use.
 */
#include "librova/forms/frm_scheduleupdate.h"

#include "Common/com_baseini.h"
#include "Common/com_lang.h"
#include "Common/com_settings.h"
#include "Common/database/forms/nv_tagslist.h"
#include "Common/forms/com_formstyle.h"
#include "Common/forms/com_icons.h"
#include "Common/sv_playerlink.h"
#include "Utils/controls/nv_formutils.h"
#include "Utils/nv_dpi.h"
#include "Utils/nv_messagebox.h"
#include "Utils/nv_utils.h"
#include "librova/core/lv_program.h"
#include "platform/winmsg/sv_winmsg.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTime>
#include <QTimeEdit>
#include <QVBoxLayout>

#include <cmath>

namespace {

constexpr int kDays = kScheduleDays;
const QString kCaption = QStringLiteral("Error");

} // namespace

// ---------------------------------------------------------------------------

TScheduleUpdateFrm::TScheduleUpdateFrm(const QString& ALibraryName, TPlayerMessageQueue& ALink, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      FN(ALibraryName),
      FLink(ALink)
{
    setObjectName(QStringLiteral("ScheduleUpdateFrm"));
    setWindowTitle(QStringLiteral("Schedule library update"));
    // Its handle goes out as the sender of the request. The handler returns 0 to whatever arrives,
    // because the player's answer comes back as the result of SendCopyData, not as a message to
    // this window.
    FWindow = std::make_unique<TMsgWindow>(QStringLiteral("TScheduleUpdateFrm"),
                                           [](UINT, WPARAM, LPARAM) -> LRESULT { return 0; });
    // The :: is needed: inside the class the plain name means this member, not the global
    // function.
    SelectFolder = [](QString& dir) { return ::SelectFolder(dir); };

    auto* folders = new QLabel(QStringLiteral("Music folders to scan:"), this);
    folders->setObjectName(QStringLiteral("Label1"));
    Memo1 = new QPlainTextEdit(this);
    Memo1->setObjectName(QStringLiteral("Memo1"));
    Memo1->setAccessibleName(folders->text());
    // Each folder takes one line, so a long path scrolls sideways instead of looking like two
    // entries.
    Memo1->setLineWrapMode(QPlainTextEdit::NoWrap);
    BitBtn8 = new QPushButton(SvIcon(QStringLiteral("Plus")), QString(), this);
    BitBtn8->setObjectName(QStringLiteral("BitBtn8"));
    BitBtn8->setToolTip(QStringLiteral("Add folder"));
    BitBtn8->setAccessibleName(BitBtn8->toolTip());
    BitBtn9 = new QPushButton(SvIcon(QStringLiteral("minus")), QString(), this);
    BitBtn9->setObjectName(QStringLiteral("BitBtn9"));
    BitBtn9->setToolTip(QStringLiteral("Remove folder"));
    BitBtn9->setAccessibleName(BitBtn9->toolTip());

    // cb is filled in index order, with 0 for Sunday. FormShow and DaysText rely on that order,
    // whatever order the boxes have on screen.
    for (int i = 0; i < kDays; ++i) {
        auto* box = new QCheckBox(this);
        box->setObjectName(QStringLiteral("cb_%1").arg(i));
        cb << box;
    }
    auto* timeLabel = new QLabel(QStringLiteral("Start time:"), this);
    timeLabel->setObjectName(QStringLiteral("Label2"));
    DateTimePicker1 = new QTimeEdit(this);
    DateTimePicker1->setObjectName(QStringLiteral("DateTimePicker1"));
    DateTimePicker1->setDisplayFormat(QStringLiteral("HH:mm"));
    DateTimePicker1->setAccessibleName(timeLabel->text());

    auto check = [this](const QString& name, const QString& text) {
        auto* c = new QCheckBox(text, this);
        c->setObjectName(name);
        return c;
    };
    // Values are clamped to the range and rounded to one decimal when loaded, and FormClose stores
    // the result: a setting of -14.26 shows as -14.3 and is saved as -14.3.
    auto number = [this](const QString& name, double min, double max, const QString& unit) {
        auto* n = new QDoubleSpinBox(this);
        n->setObjectName(name);
        n->setRange(min, max);
        n->setSingleStep(0.1);
        n->setDecimals(1);
        n->setSuffix(QLatin1Char(' ') + unit);
        return n;
    };
    chNormalize = check(QStringLiteral("chNormalize"), QStringLiteral("Normalize tracks"));
    uTarget = number(QStringLiteral("uTarget"), -60.0, 100.0, QStringLiteral("LUFS"));
    uTarget->setAccessibleName(QStringLiteral("Target level"));
    chNSkip = check(QStringLiteral("chNSkip"), QStringLiteral("Skip tracks with non-zero Playback level tag"));
    chSilence = check(QStringLiteral("chSilence"), QStringLiteral("Trim silence"));
    chSilenceSkip = check(QStringLiteral("chSilenceSkip"), QStringLiteral("Skip tracks with Start and/or End set"));
    chMix = check(QStringLiteral("chMix"), QStringLiteral("Set mix point based on level"));
    uMixThreshold = number(QStringLiteral("uMixThreshold"), -90.0, 100.0, QStringLiteral("dB"));
    uMixThreshold->setAccessibleName(QStringLiteral("Mix point threshold"));
    chSkipMix = check(QStringLiteral("chSkipMix"), QStringLiteral("Skip tracks with Mix set"));
    chBPM = check(QStringLiteral("chBPM"), QStringLiteral("Get tracks BPM"));
    chBPMSkip = check(QStringLiteral("chBPMSkip"), QStringLiteral("Skip tracks with BPM set"));
    chMixStart = check(QStringLiteral("chMixStart"), QStringLiteral("Detect Mix Start based on level"));
    uMixStartThreshold = number(QStringLiteral("uMixStartThreshold"), -90.0, 100.0, QStringLiteral("dB"));
    uMixStartThreshold->setAccessibleName(QStringLiteral("Mix start threshold"));
    chSkipMixStart = check(QStringLiteral("chSkipMixStart"), QStringLiteral("Skip tracks with Mix Start set"));
    chAddTags = check(QStringLiteral("chAddTags"), QStringLiteral("Add tags"));
    TagsList1 = new TTagsList(this);
    TagsList1->setObjectName(QStringLiteral("TagsList1"));
    TagsList1->setAccessibleName(QStringLiteral("Tags to add"));
    chAddTagsOnlyNew = check(QStringLiteral("chAddTagsOnlyNew"), QStringLiteral("Only if a track has no tags"));

    Button2 = new QPushButton(QStringLiteral("Schedule"), this);
    Button2->setObjectName(QStringLiteral("Button2"));
    Button2->setDefault(true);
    Button1 = new QPushButton(QStringLiteral("Close"), this);
    Button1->setObjectName(QStringLiteral("Button1"));

    connect(BitBtn8, &QPushButton::clicked, this, [this] {
        // An accepted but empty choice is dropped, so it adds no blank line to the folder list.
        QString dir;
        if (SelectFolder(dir) && !dir.isEmpty())
            Memo1->appendPlainText(dir);
    });
    connect(BitBtn9, &QPushButton::clicked, this, [this] {
        // Removes the line the text cursor is on. MemoLines leaves out a final empty line, so the
        // cursor can stand past the list: after "A", "B" and a last line break it is on block 2 of
        // a list of 2, and nothing is removed. An empty memo ends the same way, with 0 >= 0.
        QStringList lines = MemoLines();
        const int line = Memo1->textCursor().blockNumber();
        if (line >= lines.size())
            return;
        lines.removeAt(line);
        Memo1->setPlainText(lines.join(QLatin1Char('\n')));
    });
    for (QCheckBox* option : {chNormalize, chSilence, chMix, chBPM, chMixStart})
        connect(option, &QCheckBox::toggled, this, &TScheduleUpdateFrm::UpdateDependents);
    connect(Button2, &QPushButton::clicked, this, &TScheduleUpdateFrm::Button2Click);
    connect(Button1, &QPushButton::clicked, this, &QDialog::reject);

    auto* folderButtons = new QVBoxLayout;
    folderButtons->addWidget(BitBtn8);
    folderButtons->addWidget(BitBtn9);
    folderButtons->addStretch(1);
    auto* folderRow = new QHBoxLayout;
    folderRow->addWidget(Memo1, 1);
    folderRow->addLayout(folderButtons);
    auto* days = new QHBoxLayout;
    // Monday first where the user's week starts on Monday.
    const bool mondayFirst = QLocale().firstDayOfWeek() == Qt::Monday;
    // Only the placement rotates. With Monday first, i = 0 places cb[1] and i = 6 places cb[0],
    // Sunday; the indexes within cb stay as they are.
    for (int i = 0; i < kDays; ++i)
        days->addWidget(cb[mondayFirst ? (i + 1) % kDays : i]);
    days->addStretch(1);
    days->addWidget(timeLabel);
    days->addWidget(DateTimePicker1);
    auto* options = new QGridLayout;
    int row = 0;
    // Captures by reference so that each call moves row on. A null value or skipBox leaves its
    // cell empty, which keeps the skip boxes lined up in column 2.
    auto addOption = [&](QCheckBox* box, QWidget* value, QCheckBox* skipBox) {
        options->addWidget(box, row, 0);
        if (value)
            options->addWidget(value, row, 1);
        if (skipBox)
            options->addWidget(skipBox, row, 2);
        ++row;
    };
    addOption(chNormalize, uTarget, chNSkip);
    addOption(chSilence, nullptr, chSilenceSkip);
    addOption(chMix, uMixThreshold, chSkipMix);
    addOption(chBPM, nullptr, chBPMSkip);
    addOption(chMixStart, uMixStartThreshold, chSkipMixStart);
    auto* tagsRow = new QHBoxLayout;
    tagsRow->addWidget(chAddTags);
    tagsRow->addWidget(TagsList1, 1);
    // row is 5 here, after the five options above. The check box and the tag list share columns 0
    // and 1, which leaves column 2 for chAddTagsOnlyNew.
    options->addLayout(tagsRow, row, 0, 1, 2);
    options->addWidget(chAddTagsOnlyNew, row, 2);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(Button2);
    buttons->addWidget(Button1);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(folders);
    layout->addLayout(folderRow, 1);
    layout->addLayout(days);
    layout->addLayout(options);
    layout->addLayout(buttons);
    resize(640, 460);
}

// Defined here, where TMsgWindow is a complete type. The header only declares it, and unique_ptr
// needs the full type to delete the window.
TScheduleUpdateFrm::~TScheduleUpdateFrm() = default;

void TScheduleUpdateFrm::showEvent(QShowEvent* event)
{
    // Loading on a later show would overwrite the user's edits with the values in BaseIni.
    if (!FShown) {
        FShown = true;
        FormShow();
    }
    QDialog::showEvent(event);
}

void TScheduleUpdateFrm::FormShow()
{
    TranslateForm(this, QStringLiteral("Libupdate.Captions"), false);
    InitFormFont(this);
    // QLocale numbers the days from Monday as 1 to Sunday as 7, while cb starts with Sunday at 0.
    // Index 0 therefore asks for day 7, and 1 to 6 pass unchanged.
    for (int i = 0; i < kDays; ++i)
        cb[i]->setText(QLocale().dayName(i == 0 ? 7 : i, QLocale::ShortFormat));
    QPalette p = TagsList1->palette();
    p.setColor(QPalette::Base, QColorFromTColor(GetStyleColor(TStyleElement::Edit)));
    TagsList1->setPalette(p);
    TagsList1->SetTagsFN(GetTagsListFile());

    // replace changes the string it is called on, so it gets a copy and the setting keeps its CR
    // LF breaks. FormClose joins the lines with CR LF again.
    Memo1->setPlainText(QString(BaseIni->AUFolders).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
    // The loop reads one character per box, so the string must have at least kDays of them. A "1"
    // ticks the box: 0111110 ticks Monday to Friday.
    const QString days = ScheduleDaysFromSetting(BaseIni->AUDays);
    for (int i = 0; i < kDays; ++i)
        cb[i]->setChecked(days[i] == QLatin1Char('1'));
    // AUTime counts in days and only its fraction is used: 2.25 leaves 0.25, which is 06:00.
    // Rounding a fraction just below 1 can reach a full day, which is no valid QTime; the
    // remainder turns it into 00:00.
    const double dayPart = BaseIni->AUTime - std::floor(BaseIni->AUTime);
    DateTimePicker1->setTime(QTime::fromMSecsSinceStartOfDay(int(std::llround(dayPart * kMsPerDay) % kMsPerDay)));
    chNormalize->setChecked(BaseIni->AUNormalize);
    chSilence->setChecked(BaseIni->AUSilence);
    chMix->setChecked(BaseIni->AUMix);
    chBPM->setChecked(BaseIni->AUBPM);
    chMixStart->setChecked(BaseIni->AUMixStart);
    chAddTags->setChecked(BaseIni->AUAddTags);
    chAddTagsOnlyNew->setChecked(BaseIni->AUAddTagsOnlyNew);
    TagsList1->SetTagsString(BaseIni->AUTags);
    uTarget->setValue(BaseIni->TargetLufs);
    uMixThreshold->setValue(BaseIni->MixThreshold);
    uMixStartThreshold->setValue(BaseIni->MixStartThreshold);
    chNSkip->setChecked(BaseIni->NormalizeSkipNonZero);
    chSilenceSkip->setChecked(BaseIni->SilenceSkipNonZero);
    chSkipMix->setChecked(BaseIni->MixSkipNonZero);
    chSkipMixStart->setChecked(BaseIni->MixStartSkipNonZero);
    chBPMSkip->setChecked(BaseIni->BpmSkip);
    // Needed although toggled is connected: a box that is loaded with the state it already has
    // sends no signal, and the controls of an option that is off would stay enabled.
    UpdateDependents();
}

// Close, Escape and the title bar button all come here through reject, so each of them saves the
// settings; there is no way to leave and discard. FClosed limits the save to the first call.
void TScheduleUpdateFrm::done(int r)
{
    if (!FClosed) {
        FClosed = true;
        FormClose();
    }
    QDialog::done(r);
}

// Controls that UpdateDependents has disabled are read too, so a threshold is remembered while its
// option is off. The settings go to BaseIni only here, not when Schedule is pressed.
void TScheduleUpdateFrm::FormClose()
{
    BaseIni->AUFolders = MemoLines().join(QStringLiteral("\r\n"));
    BaseIni->AUDays = DaysText();
    BaseIni->AUTime = TimeValue();
    BaseIni->AUNormalize = chNormalize->isChecked();
    BaseIni->AUSilence = chSilence->isChecked();
    BaseIni->AUMix = chMix->isChecked();
    BaseIni->AUBPM = chBPM->isChecked();
    BaseIni->AUMixStart = chMixStart->isChecked();
    BaseIni->AUAddTags = chAddTags->isChecked();
    BaseIni->AUAddTagsOnlyNew = chAddTagsOnlyNew->isChecked();
    BaseIni->AUTags = TagsList1->TagsString();
    BaseIni->TargetLufs = uTarget->value();
    BaseIni->MixThreshold = uMixThreshold->value();
    BaseIni->MixStartThreshold = uMixStartThreshold->value();
    BaseIni->NormalizeSkipNonZero = chNSkip->isChecked();
    BaseIni->SilenceSkipNonZero = chSilenceSkip->isChecked();
    BaseIni->MixSkipNonZero = chSkipMix->isChecked();
    BaseIni->MixStartSkipNonZero = chSkipMixStart->isChecked();
    BaseIni->BpmSkip = chBPMSkip->isChecked();
}

// Changes only the enabled state. The values of an option that is off stay in place, and FormClose
// and Button2Click still read them.
void TScheduleUpdateFrm::UpdateDependents()
{
    uTarget->setEnabled(chNormalize->isChecked());
    chNSkip->setEnabled(chNormalize->isChecked());
    chSilenceSkip->setEnabled(chSilence->isChecked());
    uMixThreshold->setEnabled(chMix->isChecked());
    chSkipMix->setEnabled(chMix->isChecked());
    chBPMSkip->setEnabled(chBPM->isChecked());
    uMixStartThreshold->setEnabled(chMixStart->isChecked());
    chSkipMixStart->setEnabled(chMixStart->isChecked());
}

// One entry per line of the memo. Blank lines between folders are kept as empty entries.
QStringList TScheduleUpdateFrm::MemoLines() const
{
    const QString text = Memo1->toPlainText();
    // Splitting an empty text would give one empty string, and Button2Click would then not notice
    // that no folder was entered.
    if (text.isEmpty())
        return {};
    QStringList lines = text.split(QLatin1Char('\n'));
    // A final line break ends the last line; it starts no new one.
    if (lines.size() > 1 && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

// One character per box in the order of cb, the form FormShow reads back. With only Monday and
// Friday ticked the result is 0100010.
QString TScheduleUpdateFrm::DaysText() const
{
    QString days;
    for (QCheckBox* box : cb)
        days += box->isChecked() ? QLatin1Char('1') : QLatin1Char('0');
    return days;
}

// The time of day as a fraction from 0 up to, but not including, 1: 06:30 is 23400000 / 86400000
// ms, about 0.2708. FormShow does the reverse.
double TScheduleUpdateFrm::TimeValue() const
{
    return double(DateTimePicker1->time().msecsSinceStartOfDay()) / double(kMsPerDay);
}

// Checks, builds, then sends. Both early returns come before Button2 is disabled, so the user can
// correct the input and press it again.
void TScheduleUpdateFrm::Button2Click()
{
    const QStringList folders = MemoLines();
    if (folders.isEmpty()) {
        MyMessageBox(QStringLiteral("No source folders are specified."), kCaption, MB_ICONERROR);
        return;
    }
    TLibraryUpdateOptions o;
    o.Normalize = chNormalize->isChecked();
    o.TargetLufs = uTarget->value();
    o.NormalizeSkip = chNSkip->isChecked();
    o.Silence = chSilence->isChecked();
    o.SilenceSkip = chSilenceSkip->isChecked();
    o.Mix = chMix->isChecked();
    o.MixThreshold = uMixThreshold->value();
    o.MixSkip = chSkipMix->isChecked();
    o.BPM = chBPM->isChecked();
    o.BPMSkip = chBPMSkip->isChecked();
    o.MixStart = chMixStart->isChecked();
    o.MixStartThreshold = uMixStartThreshold->value();
    o.MixStartSkip = chSkipMixStart->isChecked();
    o.AddTags = chAddTags->isChecked();
    o.AddTagsOnlyNew = chAddTagsOnlyNew->isChecked();
    o.Tags = TagsList1->Tags();
    QString command, error;
    // On failure the builder's own error text is shown and nothing is sent.
    if (!BuildLibraryUpdateCommand(FN, folders, o, command, error)) {
        MyMessageBox(error, kCaption, MB_ICONERROR);
        return;
    }
    const QByteArray request = BuildScheduleRequest(DaysText(), TimeValue(), command);
    // What the sending needs is read into locals here, on the main thread. The lambda copies them
    // and uses no member, since it may run after the dialog has closed.
    const HWND player = HWND(PlayerWnd);
    const HWND from = FWindow->Handle();
    const QString library = FN;
    // Becomes null if the button is destroyed before the reply. It is tested only in the posted
    // part, on the main thread, where widgets are deleted.
    QPointer<QPushButton> button(Button2);
    // Stays off until the outcome is known, so this dialog has at most one request under way.
    Button2->setEnabled(false);
    FLink.Run([=] {
        LRESULT answer = 0;
        // Without a player window nothing is sent, and the case ends in the general error message
        // below.
        const bool sent = player != 0 &&
                          SendCopyData(player, from, kScheduleRequestKind, request, PlayerPingTimeoutMs, &answer);
        // Read straight after the send, before another call can replace the error, and only if a
        // send was tried; otherwise the code could belong to something else.
        const bool timedOut = !sent && player != 0 && LastMessageError() == ERROR_TIMEOUT;
        // Widgets and message boxes belong to the main thread, so the outcome is queued there.
        // With qApp as the context, not the dialog, the user gets the message even if the dialog
        // has closed.
        QMetaObject::invokeMethod(
            qApp,
            [=] {
                if (button)
                    button->setEnabled(true);
                // Success needs both delivery and the answer 1. A timeout has its own text because
                // the player may still act on the request; any other answer, or no player, is an
                // error. The text says 5 seconds while PlayerPingTimeoutMs sets the wait, so
                // change the two together.
                if (sent && answer == 1)
                    MyMessageBox(QStringLiteral("Automatic library update successfully scheduled. Event added to "
                                                "Sonvero scheduler under \"LibraryUpdate-") +
                                     library + QStringLiteral("\" name."),
                                 QStringLiteral("Success"), MB_ICONINFORMATION);
                else if (timedOut)
                    MyMessageBox(QStringLiteral("The player has not confirmed the library update within 5 "
                                                "seconds. It may still be scheduled: please look at the player's "
                                                "scheduler before scheduling it again."),
                                 QStringLiteral("Schedule library update"), MB_ICONWARNING);
                else
                    MyMessageBox(QStringLiteral("An error occurred while scheduling automatic library update. "
                                                "Please start Librova from within Sonvero."),
                                 kCaption, MB_ICONERROR);
            },
            Qt::QueuedConnection);
    });
}
