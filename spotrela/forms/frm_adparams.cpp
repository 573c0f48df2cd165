/*
 * Builds two Qt dialogs over ad records: one edits a single ad with its track list, the other
 * writes a few chosen values into several ads. ShowAdParams hands the single editor its ad and
 * groups, the first show event fills the controls, and OK copies them back, so Cancel leaves the
 * ad as it was. The bulk dialog starts with everything undecided and changes ads only when Apply
 * is called on it. Both share the helpers that turn combo box items into priorities and picker
 * dates into day numbers. File dialogs, the group question and pre-listening go through
 * replaceable callbacks, and the single editor also serves as the track list of the pre-listen
 * window.
 */
#include "spotrela/forms/frm_adparams.h"

#include "Common/audio/forms/frm_prelisten.h"
#include "Common/com_lang.h"
#include "Common/forms/com_formstyle.h"
#include "Common/forms/com_icons.h"
#include "Common/forms/frm_myinputquery.h"
#include "Common/sv_entrykinds.h"
#include "Utils/controls/nv_filedialogs.h"
#include "Utils/controls/nv_accessiblecontrols.h"
#include "Utils/controls/nv_formutils.h"
#include "Utils/nv_colors.h"
#include "Utils/nv_messagebox.h"
#include "Utils/nv_utils.h"
#include "spotrela/core/ad_adtrack.h"
#include "spotrela/core/ad_env.h"
#include "spotrela/core/ad_exportfiles.h"
#include "spotrela/core/ad_filefacts.h"
#include "spotrela/core/ad_settings.h"
#include "spotrela/forms/ad_formtexts.h"
#include "spotrela/forms/frm_adsmain.h"

#include <QApplication>
#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QCoreApplication>
#include <QDateEdit>
#include <QDragEnterEvent>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QSet>
#include <QUrl>
#include <QVBoxLayout>

namespace {

// Day 0 of the day numbers stored in ads. 1 January 1900 is therefore day 2.
const QDate kDateZero(1899, 12, 30);

// The item index equals the hour, 0 to 23, so callers store currentIndex() directly. An index of
// -1 means that no hour is chosen.
QComboBox* HourBox(QWidget* parent, const char* name)
{
    auto* cb = Named(new TNvComboBox(parent), name);
    for (int h = 0; h < 24; ++h)
        cb->addItem(QString::number(h));
    return cb;
}

QDateEdit* DatePicker(QWidget* parent, const char* name)
{
    auto* d = Named(new QDateEdit(parent), name);
    d->setCalendarPopup(true);
    return d;
}

// Today's date by AdNow, with the time of day dropped; both dialogs preset their pickers with it.
QDate StationDate()
{
    return QtFromDateTime(AdNow()).date();
}

// "desc|*.a;*.b" as a Qt filter.
QString QtFilter(const QString& filter)
{
    // The parts come in pairs of description and patterns: "Audio|*.mp3;*.wav" becomes "Audio
    // (*.mp3 *.wav)", and several pairs are joined with ";;". A last part without a partner is
    // dropped.
    const QStringList parts = filter.split(QLatin1Char('|'));
    QStringList out;
    for (int i = 0; i + 1 < parts.size(); i += 2)
        out << parts[i] + QStringLiteral(" (") + QString(parts[i + 1]).replace(QLatin1Char(';'), QLatin1Char(' ')) +
                   QLatin1Char(')');
    return out.join(QStringLiteral(";;"));
}

// Without a settings object the short scale applies. The setting is read anew on each call, so it
// must not change while a dialog is open: the priority list would have been filled on one scale
// and its item converted back on the other.
bool Extended()
{
    return SpotrelaIni && SpotrelaIni->ExtendedPriorityRange;
}

bool SupportedFile(const QString& f)
{
    // suffix() gives the extension without its dot, hence the dot put back for the check. Folders,
    // missing files and names without an extension are refused before that.
    const QFileInfo fi(f);
    return fi.isFile() && !fi.suffix().isEmpty() && IsSupportedFileExt(QLatin1Char('.') + fi.suffix());
}

const QEvent::Type NewGroupEvent = QEvent::Type(QEvent::User + 0x8000);

} // namespace

// Counts whole days from kDateZero, with no time of day; the hour is kept separately in the ad.
qint64 PickerDay(const QDateEdit* APicker)
{
    return kDateZero.daysTo(APicker->date());
}

void SetPickerDay(QDateEdit* APicker, qint64 ADay)
{
    APicker->setDate(kDateZero.addDays(ADay));
}

// The swatch starts without a colour of its own. SetSelected runs although FColor already holds
// clWindow, because it also sets the button's text.
TColorBox::TColorBox(QWidget* parent) : QPushButton(parent), FColor(clWindow)
{
    SetSelected(clWindow);
    connect(this, &QPushButton::clicked, this, [this] {
        // A cancelled colour dialog returns an invalid colour, and the present choice then stays.
        const QColor c = QColorDialog::getColor(QColorFromTColor(FColor), this);
        if (c.isValid())
            SetSelected(TColorFromQColor(c));
    });
}

void TColorBox::SetSelected(int AColor)
{
    FColor = AColor;
    // clWindow is a marker here, not a colour to paint. The empty style sheet takes away the
    // background that an earlier choice left behind.
    if (AColor == clWindow) {
        setText(QStringLiteral("none"));
        setStyleSheet(QString());
        return;
    }
    const QColor c = QColorFromTColor(AColor);
    setText(c.name());
    setStyleSheet(QStringLiteral("background-color: %1;").arg(c.name()));
}

// ---------------------------------------------------------------------------

QStringList GetPriorityList(const QString& AMinStr, const QString& AMaxStr, bool AExtended)
{
    // The first and last entries carry the captions, and the loop fills in those between. The
    // short list has 9 entries at indexes 0 to 8, the extended one 99 at 0 to 98, so an entry's
    // number is one more than its index.
    const int n = AExtended ? 99 : 9;
    QStringList out;
    out << QStringLiteral("1 (") + AMinStr + QLatin1Char(')');
    for (int i = 2; i < n; ++i)
        out << QString::number(i);
    out << QString::number(n) + QStringLiteral(" (") + AMaxStr + QLatin1Char(')');
    return out;
}

QStringList GetAdsTypeList()
{
    QStringList out;
    if (!SpotrelaIni)
        return out;
    // Holds the case-folded types already listed. The first spelling met wins: "News" followed by
    // "NEWS" leaves just "News".
    QSet<QString> seen;
    const TAdTracks* t = SpotrelaIni->GetAdTracks();
    for (int i = 0; i < t->Count(); ++i) {
        const QString type = t->GetItem(i)->GetValue()->AType;
        const QString key = type.toCaseFolded();
        if (seen.contains(key))
            continue;
        seen.insert(key);
        out << type;
    }
    std::sort(out.begin(), out.end(),
              [](const QString& a, const QString& b) { return QString::compare(a, b, Qt::CaseInsensitive) < 0; });
    return out;
}

// On the extended scale the priority is the item index itself. On the short scale the last digit
// is lost: 50 and 57 both give item 5, shown as "6". The result can lie past the end of the list,
// so LoadFromAd clamps it.
int PriorityToItem(int APriority, bool AExtended)
{
    return AExtended ? APriority : APriority / 10;
}

// On the short scale this can't restore the digit that PriorityToItem dropped. An ad whose
// priority was not touched must therefore not be sent through both functions.
int ItemToPriority(int AItem, bool AExtended)
{
    return AExtended ? AItem : ExpandPriority(AItem);
}

namespace {

// The date and the hour of a "Start" or "End" box are named after it
// ("Start date", "Start hour"): no two controls share a name.
void NameDateFields(const QCheckBox* ACheck, QDateEdit* ADate, QComboBox* AHour, const QString& AHourWord)
{
    // The names are built from the check box's caption, so this has to run after the form is
    // translated.
    ADate->setAccessibleName(ACheck->text() + QStringLiteral(" date"));
    AHour->setAccessibleName(ACheck->text() + QLatin1Char(' ') + AHourWord);
}

} // namespace

// ---------------------------------------------------------------------------

TAdParamsFrmDialogs TAdParamsFrmDialogs::Standard()
{
    TAdParamsFrmDialogs d;
    d.OpenFiles = [](QWidget* parent, const QString& filter, const QString& folder) {
        // The filter goes along in both forms, as it came and converted for Qt.
        return OpenFileNamesDialog(parent, filter, QtFilter(filter), folder);
    };
    d.InputQuery = [](const QString& caption, const QString& prompt, QString& value) {
        return MyInputQuery(caption, prompt, value);
    };
    d.Prelisten = [](const QString& file, IPrelistenTrackEnum* list) {
        // The call is made from a Qt slot, and an exception must not escape into Qt's event loop;
        // it is shown as a message instead.
        try {
            ShowPrelisten(file, list);
        } catch (const Exception& e) {
            ShowErrorMessage(e.Message());
        }
    };
    d.OpenInFolder = [](const QString& file) { OpenFolderAndSelectFile(file); };
    return d;
}

// Only creates, places and connects the controls. Lists and values follow in FormShow, since the
// ad and the groups are set after construction.
TAdParamsFrm::TAdParamsFrm(QWidget* parent) : QDialog(parent), FDialogs(TAdParamsFrmDialogs::Standard())
{
    setObjectName(QStringLiteral("TAdParamsFrm"));
    setWindowTitle(QStringLiteral("Ad Properties"));
    setAcceptDrops(true);
    auto* g = new QGridLayout(this);
    chActive = Named(new QCheckBox(QStringLiteral("Active"), this), "chActive");
    g->addWidget(chActive, 0, 0, 1, 2);
    chStart = Named(new QCheckBox(QStringLiteral("Start"), this), "chStart");
    dtStart = DatePicker(this, "dtStart");
    auto* lh1 = Named(new QLabel(QStringLiteral("Hour:"), this), "Label2");
    cbHStart = HourBox(this, "cbHStart");
    chEnd = Named(new QCheckBox(QStringLiteral("End"), this), "chEnd");
    dtEnd = DatePicker(this, "dtEnd");
    auto* lh2 = Named(new QLabel(QStringLiteral("Hour:"), this), "Label3");
    cbHEnd = HourBox(this, "cbHEnd");
    g->addWidget(chStart, 1, 0);
    g->addWidget(dtStart, 1, 1);
    g->addWidget(lh1, 1, 2);
    g->addWidget(cbHStart, 1, 3);
    g->addWidget(chEnd, 2, 0);
    g->addWidget(dtEnd, 2, 1);
    g->addWidget(lh2, 2, 2);
    g->addWidget(cbHEnd, 2, 3);
    auto* lPriority = Named(new QLabel(QStringLiteral("Priority"), this), "Label4");
    g->addWidget(lPriority, 3, 0);
    cbPriority = Named(new TNvComboBox(this), "cbPriority");
    lPriority->setBuddy(cbPriority);
    cbPriority->setMaxVisibleItems(16);
    g->addWidget(cbPriority, 3, 1);
    auto* lType = Named(new QLabel(QStringLiteral("Type"), this), "Label5");
    g->addWidget(lType, 4, 0);
    cbType = Named(new TNvComboBox(this), "cbType");
    lType->setBuddy(cbType);
    cbType->setEditable(true);
    g->addWidget(cbType, 4, 1);
    auto* lName = Named(new QLabel(QStringLiteral("Display name"), this), "Label6");
    g->addWidget(lName, 5, 0);
    edName = Named(new QLineEdit(this), "edName");
    lName->setBuddy(edName);
    g->addWidget(edName, 5, 1, 1, 3);
    auto* lGroup = Named(new QLabel(QStringLiteral("Display group"), this), "Label7");
    g->addWidget(lGroup, 6, 0);
    cbGroup = Named(new TNvComboBox(this), "cbGroup");
    lGroup->setBuddy(cbGroup);
    g->addWidget(cbGroup, 6, 1, 1, 3);
    lBgColor = Named(new QLabel(QStringLiteral("Bg color"), this), "Label8");
    g->addWidget(lBgColor, 7, 0);
    edBgColor = Named(new TColorBox(this), "edBgColor");
    btColorRst = Named(new QPushButton(QStringLiteral("Reset"), this), "btColorRst");
    g->addWidget(edBgColor, 7, 1);
    g->addWidget(btColorRst, 7, 2);
    auto* lComment = Named(new QLabel(QStringLiteral("Comment"), this), "Label9");
    g->addWidget(lComment, 8, 0);
    mComment = Named(new QPlainTextEdit(this), "mComment");
    lComment->setBuddy(mComment);
    mComment->setMaximumHeight(60);
    g->addWidget(mComment, 8, 1, 1, 3);

    auto* tracksBox = new QVBoxLayout();
    auto* th = new QHBoxLayout();
    auto* lTracksLabel = Named(new QLabel(QStringLiteral("Tracks"), this), "Label10");
    th->addWidget(lTracksLabel);
    th->addStretch(1);
    btAddTrack = Named(new QPushButton(this), "btAddTrack");
    btAddTrack->setIcon(SvIcon(QStringLiteral("Plus")));
    btAddTrack->setToolTip(QStringLiteral("Add"));
    btRemoveTrack = Named(new QPushButton(this), "btRemoveTrack");
    btRemoveTrack->setIcon(SvIcon(QStringLiteral("minus")));
    btRemoveTrack->setToolTip(QStringLiteral("Delete"));
    th->addWidget(btAddTrack);
    th->addWidget(btRemoveTrack);
    tracksBox->addLayout(th);
    lTracks = Named(new QListWidget(this), "lTracks");
    lTracksLabel->setBuddy(lTracks);
    lTracks->setMouseTracking(true);
    lTracks->setContextMenuPolicy(Qt::CustomContextMenu);
    // Mouse and tooltip events of a list widget arrive at its viewport, which is the object
    // eventFilter looks at.
    lTracks->installEventFilter(this);
    lTracks->viewport()->installEventFilter(this);
    tracksBox->addWidget(lTracks);
    g->addLayout(tracksBox, 0, 4, 9, 1);
    g->setColumnStretch(4, 1);

    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    btOk = Named(new QPushButton(QStringLiteral("OK"), this), "btOk");
    btOk->setDefault(true);
    btCancel = Named(new QPushButton(QStringLiteral("Cancel"), this), "btCancel");
    buttons->addWidget(btOk);
    buttons->addWidget(btCancel);
    g->addLayout(buttons, 9, 0, 1, 5);

    PopupMenu3 = new QMenu(this);
    QAction* openFolder = PopupMenu3->addAction(QStringLiteral("Open in folder"));
    QAction* prelisten = PopupMenu3->addAction(QStringLiteral("Prelisten"));
    // The action is also added to the dialog itself, so that Alt+R works while the popup menu is
    // closed.
    prelisten->setShortcut(QKeySequence(Qt::ALT | Qt::Key_R));
    prelisten->setShortcutContext(Qt::WindowShortcut);
    addAction(prelisten);
    PopupMenu3->addSeparator();
    QAction* del = PopupMenu3->addAction(QStringLiteral("Delete"));
    QAction* delDisk = PopupMenu3->addAction(QStringLiteral("Delete from disk"));
    connect(openFolder, &QAction::triggered, this, [this] {
        if (lTracks->currentItem() && FDialogs.OpenInFolder)
            FDialogs.OpenInFolder(lTracks->currentItem()->text());
    });
    connect(prelisten, &QAction::triggered, this, &TAdParamsFrm::PrelistenClick);
    connect(del, &QAction::triggered, this, &TAdParamsFrm::RemoveTrackClick);
    connect(delDisk, &QAction::triggered, this, &TAdParamsFrm::DeleteFromDiskClick);
    // The position comes in viewport coordinates, so it is mapped through the viewport. A current
    // item need not be selected, so both are checked before the entries are enabled; separators
    // are left alone.
    connect(lTracks, &QWidget::customContextMenuRequested, this, [this](const QPoint& p) {
        const bool any = lTracks->currentItem() != nullptr && lTracks->currentItem()->isSelected();
        for (QAction* a : PopupMenu3->actions())
            if (!a->isSeparator())
                a->setEnabled(any);
        PopupMenu3->popup(lTracks->viewport()->mapToGlobal(p));
    });
    connect(lTracks, &QListWidget::itemDoubleClicked, this, &TAdParamsFrm::PrelistenClick);

    connect(chStart, &QCheckBox::toggled, this, &TAdParamsFrm::UpdateDateControls);
    connect(chEnd, &QCheckBox::toggled, this, &TAdParamsFrm::UpdateDateControls);
    connect(btColorRst, &QPushButton::clicked, this, [this] { edBgColor->SetSelected(clWindow); });
    connect(btAddTrack, &QPushButton::clicked, this, [this] {
        if (FDialogs.OpenFiles)
            AddTracks(FDialogs.OpenFiles(this, GetSupportedFilesFilter(), TracksFolder()));
    });
    connect(btRemoveTrack, &QPushButton::clicked, this, &TAdParamsFrm::RemoveTrackClick);
    // activated fires for the user's choices and not for setCurrentIndex, so LoadFromAd and
    // GroupChosen can set the index without setting off the question for a new group.
    connect(cbGroup, qOverload<int>(&QComboBox::activated), this, &TAdParamsFrm::GroupChosen);
    // The values are written before accept() ends exec(), so the caller finds the ad up to date
    // when ShowAdParams returns.
    connect(btOk, &QPushButton::clicked, this, [this] {
        btOkClick();
        accept();
    });
    connect(btCancel, &QPushButton::clicked, this, &QDialog::reject);
    // What is known of a file can arrive after the list was coloured; the whole list is then
    // coloured again.
    connect(&TAdFileFacts::Instance(), &TAdFileFacts::Known, this, &TAdParamsFrm::UpdateTrackColors);
    resize(ScaleByDPI(558), ScaleByDPI(384));
}

// Reads captions from the form, so it must run after TranslateForm.
void TAdParamsFrm::NameControls()
{
    // The controls without a label of their own are named after the caption
    // beside them, as translated.
    const QString hour = findChild<QLabel*>(QStringLiteral("Label2"))->text();
    NameDateFields(chStart, dtStart, cbHStart, hour);
    NameDateFields(chEnd, dtEnd, cbHEnd, hour);
    edBgColor->setAccessibleName(lBgColor->text());
    btColorRst->setAccessibleName(btColorRst->text() + QLatin1Char(' ') + lBgColor->text());
    // The image buttons of the track list say what they do to it.
    btAddTrack->setAccessibleName(QStringLiteral("Add tracks"));
    btRemoveTrack->setAccessibleName(QStringLiteral("Delete track"));
}

// Builds the order the other group code relies on: the empty item for no group at index 0, the
// sorted names, and "..." last. "b" and "A" give "", "A", "b", "...".
void TAdParamsFrm::SetGroups(const QString& AGroups)
{
    QStringList groups = AGroups.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    std::sort(groups.begin(), groups.end(),
              [](const QString& a, const QString& b) { return QString::compare(a, b, Qt::CaseInsensitive) < 0; });
    cbGroup->clear();
    cbGroup->addItem(QString());
    cbGroup->addItems(groups);
    cbGroup->addItem(QStringLiteral("..."));
}

void TAdParamsFrm::showEvent(QShowEvent* event)
{
    // A dialog can be shown more than once. Filling it only the first time keeps a later show from
    // replacing what the user has entered.
    QDialog::showEvent(event);
    if (!FShown) {
        FShown = true;
        FormShow();
    }
}

// The order matters: texts are translated before names and lists are built from them, and lists
// and defaults are in place before LoadFromAd selects items in them. Without an ad the defaults
// remain.
void TAdParamsFrm::FormShow()
{
    TranslateForm(this, QStringLiteral("Ads.Captions"), false);
    // str0 and str1 go into the priority list below, str4 into the question for a new group, so
    // they are read first.
    ReadHiddenTexts(QStringLiteral("Ads.Captions"), {{"str0", &str0}, {"str1", &str1}, {"str4", &str4}});
    NameFieldsByTheirLabels(this);
    NameMenuAfter(PopupMenu3, lTracks);
    InitFormFont(this);
    // The two hour labels share one caption, so the second takes over the first one's translated
    // text.
    if (auto* l2 = findChild<QLabel*>(QStringLiteral("Label2")))
        if (auto* l3 = findChild<QLabel*>(QStringLiteral("Label3")))
            l3->setText(l2->text());
    NameControls();
    cbHStart->setCurrentIndex(0);
    cbHEnd->setCurrentIndex(23);
    cbPriority->clear();
    cbPriority->addItems(GetPriorityList(str0, str1, Extended()));
    // Item 49 of the extended list reads "50" and item 4 of the short list "5", the middle of
    // either scale.
    cbPriority->setCurrentIndex(Extended() ? 49 : 4);
    dtStart->setDate(StationDate());
    dtEnd->setDate(StationDate());
    LoadFromAd();
}

// Needs the priority list already filled by FormShow, since the clamp below uses its item count.
void TAdParamsFrm::LoadFromAd()
{
    if (!A)
        return;
    // A priority of 95 on the short scale gives item 9, one past the last index, and is clamped to
    // 8. The item really shown is then remembered, so that btOkClick can tell a user's change from
    // this rounding.
    cbPriority->setCurrentIndex(std::clamp(PriorityToItem(A->Priority, Extended()), 0, cbPriority->count() - 1));
    FLoadedPriorityItem = cbPriority->currentIndex();
    cbType->clear();
    cbType->addItems(GetAdsTypeList());
    cbType->setEditText(A->AType);
    cbType->setCurrentText(A->AType);
    edName->setText(A->DisplayName);
    mComment->setPlainText(A->Comment);
    // If SetGroups was never called, this still provides the empty item and "...", which the index
    // arithmetic below needs.
    if (cbGroup->count() == 0)
        SetGroups(QString());
    int group = 0;
    // Skips the empty item at the start and "..." at the end. The comparison is exact, so a
    // different case does not match.
    for (int i = 1; i + 1 < cbGroup->count(); ++i)
        if (cbGroup->itemText(i) == A->DisplayGroup)
            group = i;
    // The list names each group once, in one spelling; an ad whose group is
    // spelled otherwise keeps its own.
    if (group == 0 && !A->DisplayGroup.isEmpty()) {
        // The index of "..." is where the ad's own group goes in, pushing "..." one further: with
        // "", "A", "..." the group lands at index 2 and "..." moves to 3.
        group = cbGroup->count() - 1;
        cbGroup->insertItem(group, A->DisplayGroup);
    }
    cbGroup->setCurrentIndex(group);
    FLastGroupIndex = group;
    chActive->setChecked(A->Active);
    edBgColor->SetSelected(A->BgColor);
    chStart->setChecked(A->IsStart);
    chEnd->setChecked(A->IsEnd);
    // An ad with no stored day and no active limit keeps the date preset in FormShow, rather than
    // showing day 0 in 1899.
    if (A->Start != 0 || A->IsStart)
        SetPickerDay(dtStart, A->Start);
    if (A->End2 != 0 || A->IsEnd)
        SetPickerDay(dtEnd, A->End2);
    cbHStart->setCurrentIndex(std::clamp(A->StartH, 0, 23));
    cbHEnd->setCurrentIndex(std::clamp(A->EndH, 0, 23));
    // Called directly because toggled is not sent when setChecked leaves a box in the state it
    // already had.
    UpdateDateControls();
    lTracks->clear();
    lTracks->addItems(A->AltTracks);
    UpdateTrackColors();
}

void TAdParamsFrm::UpdateDateControls()
{
    SetControlsEnabled({dtStart, cbHStart}, chStart->isChecked());
    SetControlsEnabled({dtEnd, cbHEnd}, chEnd->isChecked());
}

// Writes every edited value into the ad, the dates and hours of unchecked limits included. Returns
// without effect if no ad is set.
void TAdParamsFrm::btOkClick()
{
    if (!A)
        return;
    A->Active = chActive->isChecked();
    A->IsStart = chStart->isChecked();
    A->IsEnd = chEnd->isChecked();
    // currentIndex() is -1 when nothing is selected; max turns that into hour 0.
    A->StartH = std::max(0, cbHStart->currentIndex());
    A->Start = PickerDay(dtStart);
    A->EndH = std::max(0, cbHEnd->currentIndex());
    A->End2 = PickerDay(dtEnd);
    // An ad with priority 57 shows as item 5 on the short scale. If the item is still 5, the
    // stored 57 stays; only another item is converted.
    if (cbPriority->currentIndex() != FLoadedPriorityItem)
        A->Priority = ItemToPriority(std::max(0, cbPriority->currentIndex()), Extended());
    A->PriorityUpdated = true;
    A->AType = cbType->currentText();
    A->DisplayName = edName->text();
    // The "..." item stands for a new group, never for a group's name.
    const bool newGroupItem = cbGroup->currentIndex() == cbGroup->count() - 1 && cbGroup->count() > 1;
    A->DisplayGroup = newGroupItem ? cbGroup->itemText(FLastGroupIndex) : cbGroup->currentText();
    A->Comment = mComment->toPlainText();
    A->BgColor = edBgColor->Selected();
    QStringList tracks;
    for (int i = 0; i < lTracks->count(); ++i)
        tracks << lTracks->item(i)->text();
    A->AltTracks = tracks;
}

// Remembers an ordinary choice as the one to return to. Choosing the last item, "...", asks for a
// name instead, and an empty name counts as cancelled.
void TAdParamsFrm::GroupChosen(int AIndex)
{
    if (AIndex != cbGroup->count() - 1 || cbGroup->count() < 2) {
        FLastGroupIndex = AIndex;
        return;
    }
    QString name;
    if (!FDialogs.InputQuery || !FDialogs.InputQuery(QStringLiteral("New group"), str4, name) || name.isEmpty()) {
        // A cancelled question keeps the group that was chosen before.
        cbGroup->setCurrentIndex(FLastGroupIndex);
        return;
    }
    // The new name goes in before "...", which must stay last, and so ends up at count - 2. With
    // "", "A", "..." it lands at index 2 of then four items.
    cbGroup->insertItem(cbGroup->count() - 1, name);
    cbGroup->setCurrentIndex(cbGroup->count() - 2);
    FLastGroupIndex = cbGroup->currentIndex();
}

QStringList FilesPlaylistsCanHold(const QStringList& AFiles)
{
    // Refusals are gathered over the whole loop and shown together after it. ExportTextError
    // returns an empty text for a name that can be held.
    QStringList taken, refused;
    for (const QString& f : AFiles) {
        const QString error = ExportTextError(f, QStringLiteral("The file name"));
        if (error.isEmpty())
            taken << f;
        else
            refused << error;
    }
    if (!refused.isEmpty())
        MyMessageBox(QStringLiteral("These files are not added, since a playlist cannot hold their names:\n") +
                         refused.join(QLatin1Char('\n')),
                     QStringLiteral("Spotrela"), MB_ICONWARNING);
    return taken;
}

QString TAdParamsFrm::TracksFolder() const
{
    // item(0) is null for an empty list, so the result may be null as well.
    const QListWidgetItem* item = lTracks->currentItem() ? lTracks->currentItem() : lTracks->item(0);
    // Without one the dialog starts where files were last chosen.
    return item ? QFileInfo(item->text()).absolutePath() : QString();
}

// Only the dialog's list grows here; the ad receives the tracks on OK. If the accepted list is
// empty, nothing is changed.
void TAdParamsFrm::AddTracks(const QStringList& AAllFiles)
{
    const QStringList AFiles = FilesPlaylistsCanHold(AAllFiles);
    if (AFiles.isEmpty())
        return;
    lTracks->addItems(AFiles);
    // The display name is taken from the first accepted file, and only if the field is empty, so a
    // name already entered is kept.
    if (edName->text().isEmpty())
        edName->setText(GetDisplayFileName(AFiles.first(), false));
    UpdateTrackColors();
}

void TAdParamsFrm::RemoveTrackClick()
{
    QListWidgetItem* item = lTracks->currentItem();
    // takeItem hands the item over to the caller, who has to delete it.
    if (item && item->isSelected())
        delete lTracks->takeItem(lTracks->row(item));
}

// The file is moved at once, while the ad's own track list changes only on OK. The entry leaves
// the list only after the file was deleted successfully.
void TAdParamsFrm::DeleteFromDiskClick()
{
    QListWidgetItem* item = lTracks->currentItem();
    if (!item || !item->isSelected())
        return;
    if (MyMessageBox(QStringLiteral("Are you sure?"), QStringLiteral("Delete file"), MB_YESNO | MB_ICONWARNING) != IDYES)
        return;
    if (DeleteFileToRecycleBin(item->text()) != 0) {
        MyMessageBox(QStringLiteral("Unable to delete file."), QStringLiteral("Error"), MB_ICONERROR);
        return;
    }
    delete lTracks->takeItem(lTracks->row(item));
}

// Passes the dialog itself as the track list, so the pre-listen window holds a pointer to it; the
// destructor sees to that window.
void TAdParamsFrm::PrelistenClick()
{
    QListWidgetItem* item = lTracks->currentItem();
    if (item && FDialogs.Prelisten)
        FDialogs.Prelisten(item->text(), this);
}

// Compares the window's list with this dialog, so a window stepping through another list stays
// open. The track list still exists at this point: child widgets are deleted after this body has
// run.
TAdParamsFrm::~TAdParamsFrm()
{
    // The window would step through a list that is gone.
    if (TPrelistenFrm* f = CurrentPrelisten(); f && f->TrackEnum() == this)
        f->DoClose();
}

// Gives -1 when no track is current.
int TAdParamsFrm::PrelistenGetInitialIndex() const
{
    return lTracks->currentRow();
}

// An index outside the list, -1 included, yields an empty text and leaves the selection alone.
// Otherwise the current row follows the track being handed out. AIndex itself is not changed.
QString TAdParamsFrm::PrelistenGetNextTrack(int& AIndex)
{
    if (AIndex < 0 || AIndex >= lTracks->count())
        return QString();
    lTracks->setCurrentRow(AIndex);
    return lTracks->item(AIndex)->text();
}

// Paths that are neither a folder nor a supported file are passed over without a message. The
// display name is left alone, unlike in AddTracks.
void TAdParamsFrm::DropPaths(const QStringList& APaths)
{
    QStringList files;
    for (const QString& p : APaths) {
        const QFileInfo fi(p);
        if (fi.isDir())
            files << ListFolderFiles(p, true, SupportedFileFilter);
        else if (SupportedFile(p))
            files << p;
    }
    lTracks->addItems(FilesPlaylistsCanHold(files));
    UpdateTrackColors();
}

// Sets the colour in both directions, so an entry that was red gets the normal text colour back
// once its file is no longer reported missing.
void TAdParamsFrm::UpdateTrackColors()
{
    for (int i = 0; i < lTracks->count(); ++i) {
        QListWidgetItem* item = lTracks->item(i);
        // Looked at on a worker; red once a file is known to be missing.
        const bool missing = TAdFileFacts::Instance().IsFile(item->text()) == false;
        item->setForeground(missing ? QColor(255, 0, 0) : QApplication::palette().color(QPalette::Text));
    }
}

// Any list of URLs is accepted here; what can really be used is sorted out at the drop.
void TAdParamsFrm::dragEnterEvent(QDragEnterEvent* event)
{
    if (event->mimeData()->hasUrls())
        event->acceptProposedAction();
}

void TAdParamsFrm::dropEvent(QDropEvent* event)
{
    QStringList paths;
    // URLs that name no local file, such as web addresses, are skipped.
    for (const QUrl& u : event->mimeData()->urls())
        if (u.isLocalFile())
            paths << u.toLocalFile();
    event->acceptProposedAction();
    DropPaths(paths);
}

// Acts before the list sees the event, then passes it on, so the list's own handling still runs.
bool TAdParamsFrm::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == lTracks->viewport()) {
        if (event->type() == QEvent::MouseButtonPress) {
            auto* me = static_cast<QMouseEvent*>(event);
            // A press beside the entries clears the current item, so the delete and pre-listen
            // commands find nothing to act on. With Alt held, a left press on an entry also
            // pre-listens it, after it has been made current.
            QListWidgetItem* item = lTracks->itemAt(me->position().toPoint());
            if (!item)
                lTracks->setCurrentItem(nullptr);
            else
                lTracks->setCurrentItem(item);
            if (item && me->button() == Qt::LeftButton && (me->modifiers() & Qt::AltModifier))
                PrelistenClick();
        } else if (event->type() == QEvent::ToolTip) {
            // The list's tooltip is set to the path under the mouse while the event is still on
            // its way, and emptied where there is no entry.
            auto* he = static_cast<QHelpEvent*>(event);
            QListWidgetItem* item = lTracks->itemAt(he->pos());
            lTracks->setToolTip(item ? item->text() : QString());
        }
    }
    return QDialog::eventFilter(watched, event);
}

// Blocks until the dialog closes and returns 2 after Cancel. The ad and the groups must be set
// before exec(), since the first show reads them. The ad is not owned and must outlive the call.
int ShowAdParams(TAdTrackPar* A, const QString& AGroups, QWidget* parent)
{
    if (!A)
        return 0;
    TAdParamsFrm f(parent);
    f.A = A;
    f.SetGroups(AGroups);
    return f.exec() == QDialog::Accepted ? 1 : 2;
}

// ---------------------------------------------------------------------------

TBulkEditFrm::TBulkEditFrm(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("TBulkEditFrm"));
    setWindowTitle(QStringLiteral("Editor"));
    auto* g = new QGridLayout(this);
    chActive = Named(new QCheckBox(QStringLiteral("Active"), this), "chActive");
    chStart = Named(new QCheckBox(QStringLiteral("Start"), this), "chStart");
    chEnd = Named(new QCheckBox(QStringLiteral("End"), this), "chEnd");
    // The grey state means "leave as it is", so all three boxes start in it.
    for (QCheckBox* c : {chActive, chStart, chEnd}) {
        c->setTristate(true);
        c->setCheckState(Qt::PartiallyChecked);
    }
    dtStart = DatePicker(this, "dtStart");
    cbHStart = HourBox(this, "cbHStart");
    dtEnd = DatePicker(this, "dtEnd");
    cbHEnd = HourBox(this, "cbHEnd");
    // No hour is chosen at first; Apply then keeps each ad's own hour.
    cbHStart->setCurrentIndex(-1);
    cbHEnd->setCurrentIndex(-1);
    cbPriority = Named(new TNvComboBox(this), "cbPriority");
    cbType = Named(new TNvComboBox(this), "cbType");
    cbType->setEditable(true);
    g->addWidget(chActive, 0, 0, 1, 3);
    g->addWidget(chStart, 1, 0);
    g->addWidget(dtStart, 1, 1);
    g->addWidget(cbHStart, 1, 2);
    g->addWidget(chEnd, 2, 0);
    g->addWidget(dtEnd, 2, 1);
    g->addWidget(cbHEnd, 2, 2);
    auto* lPriority = Named(new QLabel(QStringLiteral("Priority"), this), "Label4");
    lPriority->setBuddy(cbPriority);
    g->addWidget(lPriority, 3, 0);
    g->addWidget(cbPriority, 3, 1, 1, 2);
    auto* lType = Named(new QLabel(QStringLiteral("Type"), this), "Label5");
    lType->setBuddy(cbType);
    g->addWidget(lType, 4, 0);
    g->addWidget(cbType, 4, 1, 1, 2);
    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    btOk = Named(new QPushButton(QStringLiteral("OK"), this), "btOk");
    btOk->setDefault(true);
    btCancel = Named(new QPushButton(QStringLiteral("Cancel"), this), "btCancel");
    buttons->addWidget(btOk);
    buttons->addWidget(btCancel);
    g->addLayout(buttons, 5, 0, 1, 3);
    // stateChanged is needed here: a partially checked box counts as checked for toggled, so a
    // step from grey to checked would not be reported and the date fields would stay disabled.
    connect(chStart, &QCheckBox::stateChanged, this, &TBulkEditFrm::UpdateDateControls);
    connect(chEnd, &QCheckBox::stateChanged, this, &TBulkEditFrm::UpdateDateControls);
    // OK only ends the dialog; the ads change when Apply is called afterwards.
    connect(btOk, &QPushButton::clicked, this, &QDialog::accept);
    connect(btCancel, &QPushButton::clicked, this, &QDialog::reject);
    resize(ScaleByDPI(233), ScaleByDPI(276));
}

void TBulkEditFrm::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    if (!FShown) {
        FShown = true;
        FormShow();
    }
}

void TBulkEditFrm::FormShow()
{
    TranslateForm(this, QStringLiteral("Ads.Captions"), false);
    ReadHiddenTexts(QStringLiteral("Ads.Captions"), {{"str0", &str0}, {"str1", &str1}});
    NameFieldsByTheirLabels(this);
    NameDateFields(chStart, dtStart, cbHStart, QStringLiteral("hour"));
    NameDateFields(chEnd, dtEnd, cbHEnd, QStringLiteral("hour"));
    cbPriority->clear();
    cbPriority->addItems(GetPriorityList(str0, str1, Extended()));
    // Filling an empty combo box selects its first item, so the selection is taken back. Otherwise
    // Apply would set the first priority on every ad.
    cbPriority->setCurrentIndex(-1);
    cbType->clear();
    cbType->addItems(GetAdsTypeList());
    cbType->setCurrentIndex(-1);
    // Clears the edit field as well, so that no type appears to be chosen.
    cbType->setEditText(QString());
    dtStart->setDate(StationDate());
    dtEnd->setDate(StationDate());
    UpdateDateControls();
}

// Only a checked box opens its date and hour; grey and cleared ones both keep them disabled.
void TBulkEditFrm::UpdateDateControls()
{
    SetControlsEnabled({dtStart, cbHStart}, chStart->checkState() == Qt::Checked);
    SetControlsEnabled({dtEnd, cbHEnd}, chEnd->checkState() == Qt::Checked);
}

// Works on the controls as they stand, and each parameter decides for itself whether it is
// written. The list's pointers are used without a check, so none may be null.
void TBulkEditFrm::Apply(const QList<TAdTrackPar*>& AAds) const
{
    // Only an item picked from the list counts; typed text picks none.
    const int typeItem = cbType->findText(cbType->currentText(), Qt::MatchExactly);
    // Typing can leave the index on the item picked earlier. If "News" at index 2 was picked and
    // then overtyped with "Ads", found at index 0, the indexes differ and no type is written.
    const bool typeChosen = cbType->currentIndex() >= 0 && typeItem == cbType->currentIndex();
    for (TAdTrackPar* a : AAds) {
        if (chActive->checkState() != Qt::PartiallyChecked)
            a->Active = chActive->checkState() == Qt::Checked;
        // Only grey skips the limit. A cleared box switches it off but still writes the picker's
        // date, and the hour if one is chosen.
        if (chStart->checkState() != Qt::PartiallyChecked) {
            a->IsStart = chStart->checkState() == Qt::Checked;
            // No hour chosen keeps the ad's hour.
            if (cbHStart->currentIndex() >= 0)
                a->StartH = cbHStart->currentIndex();
            a->Start = PickerDay(dtStart);
        }
        if (chEnd->checkState() != Qt::PartiallyChecked) {
            a->IsEnd = chEnd->checkState() == Qt::Checked;
            if (cbHEnd->currentIndex() >= 0)
                a->EndH = cbHEnd->currentIndex();
            a->End2 = PickerDay(dtEnd);
        }
        // -1 means that no priority was picked. Here the item is converted without the rounding
        // check of the single editor, because it was not derived from an ad's stored value.
        if (cbPriority->currentIndex() >= 0) {
            a->Priority = ItemToPriority(cbPriority->currentIndex(), Extended());
            a->PriorityUpdated = true;
        }
        if (typeChosen)
            a->AType = cbType->itemText(cbType->currentIndex());
    }
}
