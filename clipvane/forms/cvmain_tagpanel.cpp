// The track's tags and other values in Clipvane's main window: the tag
// panel on the left, BPM, level, season and "Disable song" beside the point
// rows, and how they load from and go back into the track's record.

#include "clipvane/forms/cvmain.h"

#include "Common/com_paths.h"
#include "Common/forms/com_formstyle.h"
#include "Common/com_lang.h"
#include "Common/com_profile.h"
#include "Common/com_settings.h"
#include "Common/database/forms/frm_querylist.h"
#include "Common/database/forms/nv_tagslist.h"
#include "Utils/controls/nv_accessiblecontrols.h"
#include "Utils/controls/nv_confirmcheckbox.h"
#include "Utils/controls/nv_tbar.h"
#include "Utils/nv_colors.h"
#include "Utils/nv_dpi.h"
#include "Utils/nv_messagebox.h"
#include "clipvane/core/cv_season.h"
#include "clipvane/core/cv_settings.h"
#include "clipvane/core/cv_tracksave.h"
#include "clipvane/forms/audiopaint.h"
#include "clipvane/forms/cv_normalize.h"
#include "clipvane/forms/frm_editvi.h"
#include "clipvane/forms/frmdates.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <functional>

namespace {

// The upper limit for building, loading and collecting alike: lbCF, edCF and a record's SVField
// are all indexed up to it, so they need at least this many elements. Names beyond the fifth get
// no row.
constexpr int kMaxCustomFields = 5;

// A combo box that refills its list each time it drops down.
class TListComboBox : public TNvComboBox {
public:
    explicit TListComboBox(QWidget* parent) : TNvComboBox(parent) {}
    std::function<void()> OnDropDown;
    void showPopup() override
    {
        // The refill has to come before the base class opens the popup, or the list would drop
        // down with its old entries.
        if (OnDropDown)
            OnDropDown();
        TNvComboBox::showPopup();
    }
};

// Formats the converted slider position with one decimal and a point, whatever the system's
// locale: a level of 3.5 gives "3.5 dB", without a plus sign.
QString LevelText(int position)
{
    return QString::number(SliderToLevel(position), 'f', 1) + QStringLiteral(" dB");
}

} // namespace

// Every edit in this panel that counts as the user's ends up here. The bit set in FTouched goes
// out with CollectTrackEdit, so the receiver can tell edited values from those that were merely
// shown.
void TForm2::Changed(TTrackControl control)
{
    FTouched.set(size_t(control));
    MarkChange(control, TagsLoaded, TagsChanged, ParamsChanged);
}

// Three local builders make the repeated rows, and each ties its control to one TTrackControl
// value. They differ in the signal they listen to, which decides whether filling a control from
// code counts as an edit.
void TForm2::BuildTagPanel(QWidget* panel2)
{
    auto* form = new QFormLayout(panel2);
    form->setContentsMargins(ScaleByDPI(6), ScaleByDPI(6), ScaleByDPI(6), ScaleByDPI(6));
    form->setLabelAlignment(Qt::AlignLeft);
    form->setRowWrapPolicy(QFormLayout::WrapAllRows);
    form->setVerticalSpacing(ScaleByDPI(2));
    const auto edit = [&](const char* name, const char* caption, TTrackControl control) {
        auto* e = new QLineEdit(panel2);
        e->setObjectName(QLatin1String(name));
        form->addRow(QString::fromLatin1(caption), e);
        // textEdited comes only from typing, not from setText, so LoadTrackFields can fill these
        // boxes without marking them as changed.
        connect(e, &QLineEdit::textEdited, this, [this, control] { Changed(control); });
        return e;
    };
    const auto listCombo = [&](const char* name, const char* caption, TTrackControl control, const char* listTitle,
                               QString (*listFile)()) {
        auto* combo = new TListComboBox(panel2);
        combo->setObjectName(QLatin1String(name));
        combo->setEditable(true);
        // Without this, pressing Enter would add the typed text to the drop-down list; the entries
        // are to come from the list file alone.
        combo->setInsertPolicy(QComboBox::NoInsert);
        combo->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        // listFile is kept as a function and called at each drop-down, so the path is asked for
        // anew every time. The lambda copies combo and listFile because both names are gone once
        // the builder returns.
        combo->OnDropDown = [this, combo, listFile] { ReloadListCombo(combo, listFile()); };
        auto* dots = new QPushButton(QStringLiteral("..."), panel2);
        dots->setObjectName(QLatin1String(name) + QStringLiteral("List"));
        dots->setFixedWidth(ScaleByDPI(24));
        const QString title = QString::fromLatin1(listTitle);
        dots->setAccessibleName(title);
        connect(dots, &QPushButton::clicked, this, [title, listFile] {
            // An exception must not leave a slot and travel through Qt's event loop, so a failure
            // is shown as a message here.
            try {
                EditListFile(title, listFile());
            } catch (const Exception& e) {
                ShowErrorMessage(e.Message());
            }
        });
        auto* row = new QHBoxLayout;
        row->setSpacing(ScaleByDPI(2));
        row->addWidget(combo, 1);
        row->addWidget(dots);
        // The caption names the box, as it does for the single-control rows.
        auto* label = new QLabel(QString::fromLatin1(caption), panel2);
        label->setObjectName(QStringLiteral("lb") + QLatin1String(name));
        label->setBuddy(combo);
        form->addRow(label, row);
        // Unlike textEdited, this signal also fires when code sets the text. LoadTrackFields does
        // not raise FDisableSpinEditChangeEvent itself, so its caller has to hold the flag if
        // filling the box is not to reach Changed.
        connect(combo, &QComboBox::editTextChanged, this, [this, control] {
            if (!FDisableSpinEditChangeEvent)
                Changed(control);
        });
        // Picking the entry that is already shown changes no text and so sends no editTextChanged;
        // activated still reports the choice.
        connect(combo, &QComboBox::activated, this, [this, control] { Changed(control); });
        return combo;
    };
    const auto listBox = [&](const char* name, const char* caption, TTrackControl control) {
        // A screen reader names the lists by their labels (Qt's own combo
        // box is named by the item it shows).
        auto* combo = new TNvComboBox(panel2);
        combo->setObjectName(QLatin1String(name));
        form->addRow(QString::fromLatin1(caption), combo);
        // activated comes only from a choice by the user, so setCurrentIndex during loading marks
        // nothing.
        connect(combo, &QComboBox::activated, this, [this, control] { Changed(control); });
        return combo;
    };

    Edit1 = edit("Edit1", "Title", TTrackControl::Title);
    Edit2 = edit("Edit2", "Artist", TTrackControl::Artist);
    Edit3 = edit("Edit3", "Album", TTrackControl::Album);
    Edit4 = edit("Edit4", "Year", TTrackControl::Year);
    cbGenre = listCombo("cbGenre", "Genre", TTrackControl::Genre, "Genre list", &GetGenreListFile);
    Memo1 = new TNvMemo(panel2);
    Memo1->setObjectName(QStringLiteral("Memo1"));
    Memo1->setFixedHeight(ScaleByDPI(54));
    form->addRow(QStringLiteral("Comment"), Memo1);
    // textChanged fires for typed and loaded text alike, so the flag is what tells the two apart
    // here.
    connect(Memo1, &QPlainTextEdit::textChanged, this, [this] {
        if (!FDisableSpinEditChangeEvent)
            Changed(TTrackControl::Comment);
    });
    ComboBox2 = listBox("ComboBox2", "Rating", TTrackControl::Rating);
    // The blank first item makes the list index equal to the rating: index 0 is no rating and
    // index 7 shows "7". LoadTrackFields and CollectTrackEdit use the index directly, so the order
    // and the blank must stay.
    ComboBox2->addItem(QString());
    for (int i = 1; i <= 10; ++i)
        ComboBox2->addItem(QString::number(i));
    ComboBox3 = listBox("ComboBox3", "Gender", TTrackControl::Gender);
    cbLanguage = listCombo("cbLanguage", "Language", TTrackControl::Language, "Language list", &GetLanguageListFile);
    Edit6 = edit("Edit6", "Playcount", TTrackControl::PlayCount);
    cbFiletypeId = listBox("cbFiletypeId", "File Type", TTrackControl::FileType);
    TagsList1 = new TTagsList(panel2);
    TagsList1->setObjectName(QStringLiteral("TagsList1"));
    TagsList1->SetHideDelButton(true);
    TagsList1->SetReplaceOnSelect(true);
    TagsList1->OnTagsChanged = [this](TTagsList*) { Changed(TTrackControl::UserTags); };
    form->addRow(QStringLiteral("Tags"), TagsList1);
    // The spoken name of the chips' "+", translated with the window.
    auto* chooseTags = new QLabel(QStringLiteral("Choose tags"), panel2);
    // NameValueButtons finds this hidden label by its object name, so the two strings have to
    // match.
    chooseTags->setObjectName(QStringLiteral("lbTagsChoose"));
    chooseTags->hide();
    edPublisher = edit("edPublisher", "Publisher", TTrackControl::Publisher);
    edAlbumArtist = edit("edAlbumArtist", "Album Artist", TTrackControl::AlbumArtist);
    edComposer = edit("edComposer", "Composer", TTrackControl::Composer);
    edCopyright = edit("edCopyright", "Copyright", TTrackControl::Copyright);
    edTrackNum = edit("edTrackNum", "Track #", TTrackControl::TrackNumber);

    pnCF = new QWidget(panel2);
    pnCF->setObjectName(QStringLiteral("pnCF"));
    auto* cf = new QFormLayout(pnCF);
    cf->setContentsMargins(0, 0, 0, 0);
    cf->setRowWrapPolicy(QFormLayout::WrapAllRows);
    cf->setVerticalSpacing(ScaleByDPI(2));
    // All rows are made now but stay hidden; WMBuildCustomFields later names and shows as many as
    // there are custom fields.
    for (int i = 0; i < kMaxCustomFields; ++i) {
        lbCF[i] = new QLabel(pnCF);
        lbCF[i]->setObjectName(QStringLiteral("lbCF%1").arg(i + 1));
        edCF[i] = new QLineEdit(pnCF);
        edCF[i]->setObjectName(QStringLiteral("edCF%1").arg(i + 1));
        // The field's name is spoken from its label.
        lbCF[i]->setBuddy(edCF[i]);
        cf->addRow(lbCF[i], edCF[i]);
        lbCF[i]->hide();
        edCF[i]->hide();
        connect(edCF[i], &QLineEdit::textEdited, this, [this, i] {
            // One TTrackControl value covers all custom fields, so this second set of bits records
            // which of them was edited.
            FCustomFieldTouched.set(size_t(i));
            Changed(TTrackControl::CustomField);
        });
    }
    // Takes no room until WMBuildCustomFields measures the rows it shows and fixes the real
    // height.
    pnCF->setFixedHeight(0);
    form->addRow(pnCF);
}

void TForm2::BuildTrackValues(QWidget* host)
{
    auto* grid = new QGridLayout(host);
    grid->setContentsMargins(ScaleByDPI(8), ScaleByDPI(4), 0, ScaleByDPI(4));
    grid->setVerticalSpacing(ScaleByDPI(2));
    auto* lbBPM = new QLabel(QStringLiteral("BPM"), host);
    lbBPM->setObjectName(QStringLiteral("lbBPM"));
    grid->addWidget(lbBPM, 0, 0);
    Edit5 = new QLineEdit(host);
    Edit5->setObjectName(QStringLiteral("Edit5"));
    lbBPM->setBuddy(Edit5);
    Edit5->setFixedWidth(ScaleByDPI(50));
    btnDetectBPM = new QPushButton(QStringLiteral("Detect"), host);
    btnDetectBPM->setObjectName(QStringLiteral("btnDetectBPM"));
    auto* bpmRow = new QHBoxLayout;
    bpmRow->addWidget(Edit5);
    bpmRow->addWidget(btnDetectBPM);
    bpmRow->addStretch(1);
    grid->addLayout(bpmRow, 0, 1);
    connect(Edit5, &QLineEdit::textEdited, this, [this] { Changed(TTrackControl::Bpm); });
    connect(btnDetectBPM, &QPushButton::clicked, this, [this] {
        // Cursor and button change before the start, so that whatever ends the measurement finds
        // both to undo. BPMReady does so for a result, the RunningChanged handler for a run
        // without one.
        QApplication::setOverrideCursor(Qt::WaitCursor);
        btnDetectBPM->setEnabled(false);
        StartBPMDetection();
    });

    auto* lbPlaybackLevel = new QLabel(QStringLiteral("Playback level"), host);
    lbPlaybackLevel->setObjectName(QStringLiteral("lbPlaybackLevel"));
    grid->addWidget(lbPlaybackLevel, 1, 0, 1, 2);
    tbLevel = new TTBar(host);
    tbLevel->setObjectName(QStringLiteral("tbLevel"));
    lbPlaybackLevel->setBuddy(tbLevel);
    tbLevel->setOrientation(Qt::Horizontal);
    // Only the starting range: LoudnessReady widens it when a measured level lies outside.
    tbLevel->setRange(-300, 300);
    tbLevel->setMinimumWidth(ScaleByDPI(120));
    lbLevel = new QLabel(LevelText(0), host);
    lbLevel->setObjectName(QStringLiteral("lbLevel"));
    btnNormalize = new QPushButton(QStringLiteral("Normalize"), host);
    btnNormalize->setObjectName(QStringLiteral("btnNormalize"));
    btnNormalizeMenu = new QPushButton(QStringLiteral("\u25BE"), host);
    btnNormalizeMenu->setObjectName(QStringLiteral("btnNormalizeMenu"));
    btnNormalizeMenu->setFixedWidth(ScaleByDPI(18));
    NormalizePopup = new QMenu(this);
    NormalizePopup->setObjectName(QStringLiteral("NormalizePopup"));
    QAction* targetLevel = NormalizePopup->addAction(QStringLiteral("Target level..."));
    connect(targetLevel, &QAction::triggered, this, [this] { ShowNormalizeDialog(this); });
    btnNormalizeMenu->setAccessibleName(targetLevel->text());
    connect(btnNormalizeMenu, &QPushButton::clicked, this, [this] {
        NormalizePopup->popup(btnNormalizeMenu->mapToGlobal(QPoint(0, btnNormalizeMenu->height())));
    });
    connect(btnNormalize, &QPushButton::clicked, this, [this] { NormalizeClick(); });
    auto* levelRow = new QHBoxLayout;
    levelRow->setSpacing(ScaleByDPI(1));
    // Room for a wide value is kept from the start, so the buttons beside the label do not move
    // while the slider is dragged.
    lbLevel->setMinimumWidth(lbLevel->fontMetrics().horizontalAdvance(QStringLiteral("+99,9 dB")) + ScaleByDPI(3));
    levelRow->addWidget(lbLevel);
    levelRow->addWidget(btnNormalize);
    levelRow->addWidget(btnNormalizeMenu);
    levelRow->addStretch(1);
    grid->addWidget(tbLevel, 2, 0, 1, 2);
    grid->addLayout(levelRow, 3, 0, 1, 2);
    // The label follows every change, including those made by code. The preview level, the
    // waveform and the change mark follow only when the flag is down and the waveform has labels.
    connect(tbLevel, &QSlider::valueChanged, this, [this](int position) {
        lbLevel->setText(LevelText(position));
        if (FDisableSpinEditChangeEvent || AP->Labels.isEmpty())
            return;
        SetPreviewLevelDb(SliderToLevel(position));
        AP->SetLevelChange(SliderToLevel(position));
        Changed(TTrackControl::Level);
    });
    // Goes through valueChanged like a drag, so a reset to 0 counts as an edit; if the slider is
    // already at 0, no signal comes and nothing is marked.
    tbLevel->OnMouseRight = [this](TTBar*) { tbLevel->setValue(0); };

    cbDisableSong = new QCheckBox(QStringLiteral("Disable song"), host);
    cbDisableSong->setObjectName(QStringLiteral("cbDisableSong"));
    grid->addWidget(cbDisableSong, 4, 0, 1, 2);
    // clicked is not sent by setChecked, so showing a track's state in this box does not count as
    // an edit.
    connect(cbDisableSong, &QCheckBox::clicked, this, [this] { Changed(TTrackControl::DisableSong); });

    btnDates = new QPushButton(QStringLiteral("Set start/end dates..."), host);
    btnDates->setObjectName(QStringLiteral("btnDates"));
    lbSeason = new QLabel(host);
    lbSeason->setObjectName(QStringLiteral("lbSeason"));
    grid->addWidget(btnDates, 5, 0, 1, 2);
    grid->addWidget(lbSeason, 6, 0, 1, 2);
    connect(btnDates, &QPushButton::clicked, this, [this] { EditDatesClick(); });
    // The empty last row takes all spare height, which keeps the rows above packed at the top.
    grid->setRowStretch(7, 1);
    // Texts of the added/played line, translated with the window.
    for (const auto& [name, text] : {std::pair{"lbAdded", "Added"}, std::pair{"lbPlayed", "Played"}}) {
        auto* hidden = new QLabel(QLatin1String(text), host);
        hidden->setObjectName(QLatin1String(name));
        hidden->hide();
    }
}

void TForm2::NameValueButtons()
{
    // Reads the label's text at the time of the call, so the names follow a translation only if
    // this runs after it. The mnemonic "&" is removed so that it is not spoken, and a label that
    // is not found gives an empty string.
    const auto caption = [this](const char* label) {
        const auto* l = findChild<QLabel*>(QLatin1String(label));
        return l ? l->text().remove(QLatin1Char('&')) : QString();
    };
    const QString detect = btnDetectBPM->text().remove(QLatin1Char('&'));
    btnDetectBPM->setAccessibleName(detect + QLatin1Char(' ') + caption("lbBPM"));
    btnNormalize->setAccessibleName(detect + QLatin1Char(' ') + caption("lbPlaybackLevel"));
    TagsList1->AddButton()->setAccessibleName(caption("lbTagsChoose"));
}

void TForm2::FillGenderList()
{
    // Keeps the clearing and refilling of the list from being reported as index changes.
    const QSignalBlocker b(ComboBox3);
    ComboBox3->clear();
    // The entries are added in code order because the list index is the gender code itself, both
    // when a track is loaded and when it is collected: code 2 must be the third item.
    for (int i = 0; i <= 6; ++i)
        ComboBox3->addItem(GetGenderName(i, false));
}

// The leading :: is needed to reach the free function; inside the class the bare name finds this
// member, which takes no arguments. CollectTrackEdit later reads the identifier from the item
// data.
void TForm2::FillFileTypeList()
{
    ::FillFileTypeList(cbFiletypeId, Profile);
}

void TForm2::ReloadListCombo(QComboBox* combo, const QString& listFile)
{
    QStringList items;
    // On a failed read the message is shown and the work goes on with no items: the list becomes
    // empty, but the text in the box is still put back below.
    try {
        items = ReadListFile(listFile).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    } catch (const Exception& e) {
        ShowErrorMessage(e.Message());
    }
    // Trimming can leave entries empty that were not so at the split, hence the removal
    // afterwards. "Rock\r\n \r\nJazz" splits into three parts, and the middle one becomes empty
    // and goes, leaving Rock and Jazz.
    for (QString& s : items)
        s = s.trimmed();
    items.removeAll(QString());
    // Without the blocker, clearing and restoring would send editTextChanged, and merely opening
    // the list would mark the field as edited.
    const QSignalBlocker b(combo);
    // The text is saved before clear() wipes it and restored last, because adding items to an
    // empty combo box selects the first one and selecting -1 empties the edit. Text that is not in
    // the list survives this way.
    const QString text = combo->currentText();
    combo->clear();
    combo->addItems(items);
    combo->setCurrentIndex(-1);
    combo->setEditText(text);
}

void TForm2::WMBuildCustomFields()
{
    // Runs once per window; later calls leave the rows and heights as they are.
    if (FCustomFieldsBuilt)
        return;
    FCustomFieldsBuilt = true;
    const QStringList names = LoadCustomFieldsList();
    const int n = std::min<int>(int(names.size()), kMaxCustomFields);
    for (int i = 0; i < n; ++i) {
        lbCF[i]->setText(names[i]);
        lbCF[i]->show();
        edCF[i]->show();
    }
    CustomFieldCnt = n;
    int bottom = 0;
    if (n > 0) {
        // Lifts the fixed height of 0 set in BuildTagPanel, so that the panel can grow before its
        // layout is asked for the height of the visible rows.
        pnCF->setFixedHeight(QWIDGETSIZE_MAX);
        pnCF->setMinimumHeight(0);
        pnCF->adjustSize();
        bottom = pnCF->layout()->sizeHint().height();
    }
    // With no custom fields bottom is still 0 and the panel stays collapsed; otherwise it gets
    // exactly the measured height, which is added to the window's minimum below.
    pnCF->setFixedHeight(bottom);
    ScrollBox2->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setMinimumHeight(ScaleByDPI(542) + bottom);
}

// Puts the record into the controls without clearing FTouched or the change flags. Line edits stay
// silent under setText, but the editable combo boxes and the comment report their new text unless
// FDisableSpinEditChangeEvent is up.
void TForm2::LoadTrackFields(const TPlaylistEntry& e)
{
    Edit1->setText(e.Title);
    Edit2->setText(e.Artist);
    Edit3->setText(e.Album);
    Edit4->setText(e.Year);
    cbGenre->setEditText(e.Genre);
    Memo1->SetText(e.Comment);
    Edit5->setText(e.BPM);
    edAlbumArtist->setText(e.AlbumArtist);
    edPublisher->setText(e.Publisher);
    edComposer->setText(e.Composer);
    edCopyright->setText(e.Copyright);
    edTrackNum->setText(e.TrackNumber);
    TagsLoaded = true;
    // Both dates must be stored before ShowSeasonDates, which builds its text from these members.
    SeasonStart = e.StartDate;
    SeasonEnd = e.EndDate;
    ShowSeasonDates();
    // A rating outside the list selects nothing instead of a wrong entry: with 11 items, 10 is
    // shown as it is, while 11 and -2 become -1.
    ComboBox2->setCurrentIndex(e.Rating >= 0 && e.Rating < ComboBox2->count() ? e.Rating : -1);
    ComboBox3->setCurrentIndex(e.Gender >= 0 && e.Gender < ComboBox3->count() ? e.Gender : -1);
    Edit6->setText(QString::number(e.PlayCount));
    cbLanguage->setEditText(e.Language);
    if (!TagsList1->TagsFN().isEmpty())
        TagsList1->SetTagsString(e.TagsList);
    // Counted from the list of names and not from CustomFieldCnt, so the result does not depend on
    // WMBuildCustomFields having run. The boxes beyond the count are emptied, so nothing of the
    // previous track remains in them.
    const int customFields = std::min<int>(int(LoadCustomFieldsList().size()), kMaxCustomFields);
    for (int i = 0; i < kMaxCustomFields; ++i)
        edCF[i]->setText(i < customFields ? e.SVField[size_t(i)] : QString());
}

// Copies what the controls and members hold now into one value, touched or not, and sends the
// touched bits along. It changes nothing in the form.
TTrackEdit TForm2::CollectTrackEdit() const
{
    TTrackEdit edit;
    // A reference into the result: everything written to v below lands in edit.Values.
    TPlaylistEntry& v = edit.Values;
    v.Title = Edit1->text();
    v.Artist = Edit2->text();
    v.Album = Edit3->text();
    v.Year = Edit4->text();
    v.Genre = cbGenre->currentText();
    v.Comment = Memo1->Text();
    v.BPM = Edit5->text();
    v.AlbumArtist = edAlbumArtist->text();
    v.Publisher = edPublisher->text();
    v.Composer = edComposer->text();
    v.Copyright = edCopyright->text();
    v.TrackNumber = edTrackNum->text();
    v.Language = cbLanguage->currentText();
    v.Rating = ComboBox2->currentIndex();
    v.Gender = ComboBox3->currentIndex();
    v.PlayCount = PlayCountFromText(Edit6->text());
    // An untouched tag list is left empty in the result, so an empty TagsList means "no tags" only
    // when the UserTags bit is set.
    if (Touched(TTrackControl::UserTags))
        v.TagsList = TagsList1->TagsString();
    for (int i = 0; i < kMaxCustomFields; ++i)
        v.SVField[size_t(i)] = edCF[i]->text();
    v.StartDate = SeasonStart;
    v.EndDate = SeasonEnd;
    v.VoiceInsParams = VIParams;
    const int ft = cbFiletypeId->currentIndex();
    // Index 0 and -1, nothing selected, both give an empty identifier; only later items carry one
    // in their data.
    v.Identifier = ft > 0 ? cbFiletypeId->itemData(ft).toString() : QString();
    v.DisableSong = cbDisableSong->isChecked();
    edit.Touched = FTouched;
    edit.CustomFieldTouched = FCustomFieldTouched;
    edit.CustomFieldCnt = CustomFieldCnt;
    edit.Points = FPoints;
    edit.LevelPosition = tbLevel->value();
    edit.TagsChanged = TagsChanged;
    edit.DeleteAddInfo = CheckBox1->isChecked();
    edit.Opened = FOpenedFile;
    return edit;
}

void TForm2::ShowSeasonDates()
{
    lbSeason->setText(SeasonText(SeasonStart, SeasonEnd));
}

// The dialogs' answers below apply only to the track they were opened for
// (a hand-over waits while one is open).

void TForm2::EditDatesClick()
{
    // Remembered before the dialog opens and compared after it closes. Opened at generation 7 and
    // closed at 8, the answer marks nothing.
    const quint64 opened = FLoadGeneration;
    if (EditSeasonDates(this) && opened == FLoadGeneration) {
        Changed(TTrackControl::SeasonDates);
        ShowSeasonDates();
    }
}

void TForm2::EditVoiceInsertClick()
{
    const quint64 opened = FLoadGeneration;
    const QString edited = EditVoiceInsert(VIParams, this);
    // An answer equal to the present parameters is not a change, so the track is not marked for
    // it.
    if (opened == FLoadGeneration && edited != VIParams) {
        VIParams = edited;
        Changed(TTrackControl::VoiceInsert);
    }
}

void TForm2::BPMReady(double res, int)
{
    // Done before the question below, which runs its own event loop. A RunningChanged arriving
    // meanwhile then finds the button enabled and does not restore the cursor again.
    btnDetectBPM->setEnabled(true);
    QApplication::restoreOverrideCursor();
    if (res < 0) {
        // A failed detection would put its -1 over a good value: it is
        // taken only when the user says so.
        const QString kept = Edit5->text().trimmed();
        const QString text = kept.isEmpty()
                                 ? QStringLiteral("No beat was found in this track. Store -1 as its BPM?")
                                 : QStringLiteral("No beat was found in this track. Store -1 as its BPM instead of %1?")
                                       .arg(kept);
        if (MyMessageBox(text, QStringLiteral("BPM"), MB_YESNO | MB_ICONQUESTION) != IDYES)
            return;
    }
    // Stored as a whole number: 127.6 becomes "128", and a confirmed failure of -1 becomes "-1".
    Edit5->setText(QString::number(res, 'f', 0));
    // setText sends no textEdited, so the change has to be reported by hand.
    Changed(TTrackControl::Bpm);
}

void TForm2::NormalizeClick()
{
    if (!ClipvaneIni)
        return;
    const quint64 opened = FLoadGeneration;
    // With NormalizeNoAsk set, the dialog is skipped altogether. Otherwise it must be accepted
    // with the same track still loaded; the wait cursor is set only after that, so leaving here
    // has nothing to undo.
    if (!ClipvaneIni->NormalizeNoAsk && (ShowNormalizeDialog(this) != QDialog::Accepted || opened != FLoadGeneration))
        return;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    btnNormalize->setEnabled(false);
    StartLoudnessMeasurement(ClipvaneIni->NormalizeTarget);
}

void TForm2::LoudnessReady(double res, int error)
{
    btnNormalize->setEnabled(true);
    if (error == 0) {
        int lo = 0, hi = 0;
        LevelSliderRange(-res, lo, hi);
        // The range is widened before the value is set, because a slider clamps a value outside
        // its range. min and max let it only grow, so the positions reachable before stay
        // reachable.
        tbLevel->setRange(std::min(tbLevel->minimum(), lo), std::max(tbLevel->maximum(), hi));
        // The level is the negated result: a res of -4.5 asks for +4.5 dB. If the position moves,
        // the valueChanged handler also updates the label, the preview level and the waveform.
        tbLevel->setValue(LevelToSlider(-res));
        // Reported here as well because a slider already at that position sends no valueChanged,
        // and the measured level still counts as set.
        Changed(TTrackControl::Level);
    } else {
        // The track counts as changed, but its level stays what the file
        // holds: the slider's rounding of it is not written.
        ParamsChanged = true;
    }
    QApplication::restoreOverrideCursor();
}
