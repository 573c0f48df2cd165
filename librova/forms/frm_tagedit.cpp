/*
 * Shows and edits the tags, additional information and cover picture of the tracks selected in the
 * grid, one file or several at once. FormShow fills the lists and queues LoadSelection, which
 * reads a single selected file into T, shows it and keeps what the controls then hold in
 * FShownValues as the baseline for later changes. OK and the Prev and Next buttons copy the
 * controls back into T and run WriteTracks, which merges the edit into a fresh read of every file
 * on a worker. The picture travels apart from T, as bytes in FArtworkStream, and is written when
 * FArtworkModified is set. FSaving and FClosedWhileSaving carry a Cancel given during the writes
 * to the code that would otherwise go on after them.
 */
#include "librova/forms/frm_tagedit.h"

#include "Common/com_lang.h"
#include "Common/com_profile.h"
#include "Common/com_settings.h"
#include "Common/database/forms/frm_querylist.h"
#include "Common/database/forms/nv_tagslist.h"
#include "Common/database/sv_taglibbinding.h"
#include "Common/database/sv_trackinfo.h"
#include "Common/forms/com_formstyle.h"
#include "Common/forms/com_icons.h"
#include "Common/sv_entrykinds.h"
#include "Utils/controls/nv_filedialogs.h"
#include "Utils/controls/nv_accessiblecontrols.h"
#include "Utils/controls/nv_confirmcheckbox.h"
#include "Utils/controls/nv_picture.h"
#include "Utils/nv_messagebox.h"
#include "librova/core/lv_trackops.h"
#include "librova/forms/frm_library.h"
#include "librova/forms/lv_grid.h"
#include "librova/forms/lv_rowprogress.h"
#include "platform/fs/sv_regularfile.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QBuffer>
#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QPixmap>
#include <QPushButton>
#include <QShortcut>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Side of the square preview in pixels. The label's fixed size and the thumbnail both use it, so
// the picture fits without scaling in the label.
constexpr int kArtworkBox = 124;
// Index of the "clear" item in the month lists: FormShow puts a blank at 0, the months at 1 to 12
// and this item after them.
constexpr int kClearMonth = 13;
// At most this many files are named in the failure message.
constexpr int kListedFiles = 10;

// An edit with a list that refills the list when it drops down.
class TDropDownComboBox : public TNvComboBox {
public:
    using TNvComboBox::TNvComboBox;
    // May stay empty; the list then drops down with the items it has.
    std::function<void()> OnDropDown;

protected:
    void showPopup() override
    {
        // The refill has to come before the base call, or the popup would open with the old items.
        if (OnDropDown)
            OnDropDown();
        QComboBox::showPopup();
    }
};

// Formats whose Publisher, Album Artist, Composer and Copyright our tag
// writer stores.
bool HasExtendedTags(const QString& FN)
{
    // Compared with the upper-cased suffix after the last dot: "a.b.flac" gives FLAC and matches.
    // A name without a suffix gives an empty string and does not.
    static const QStringList kExts = {QStringLiteral("OGG"), QStringLiteral("FLAC"), QStringLiteral("OPUS"),
                                      QStringLiteral("M4A"), QStringLiteral("M4B"),  QStringLiteral("M4P"),
                                      QStringLiteral("MP4"), QStringLiteral("MP3")};
    return kExts.contains(QFileInfo(FN).suffix().toUpper());
}

} // namespace

// Turns list positions into the stored date text with three distinct results: one space for the
// "clear" item, a date in the fixed year 2000, or an empty string when month or day is not chosen.
// Month 2 with day 29 gives "2000-02-29"; month 2 with the blank day gives an empty string. The
// space must stay different from the empty string, or clearing could not be told from choosing
// nothing.
QString TagEditDateText(int monthIndex, int dayIndex)
{
    if (monthIndex == kClearMonth)
        return QStringLiteral(" ");
    if (monthIndex > 0 && monthIndex < kClearMonth && dayIndex > 0)
        return QString::asprintf("2000-%.2d-%.2d", monthIndex, dayIndex);
    return QString();
}

int TagEditDaysInMonth(int month)
{
    // February has 29 days because the dates are written in the year 2000, a leap year.
    static constexpr int kDays[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The clamp makes list positions that are no month usable: -1 (nothing selected) and 0 (blank)
    // count as January, 13 ("clear") as December, so all three offer 31 days.
    return kDays[std::clamp(month, 1, 12) - 1];
}

// Builds the controls, the layout and the connections but reads no track. Lists that depend on
// settings, language or profile are filled in FormShow, at the first show.
TTagEditFrm::TTagEditFrm(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint)
{
    setObjectName(QStringLiteral("TagEditFrm"));
    setWindowTitle(QStringLiteral("Tag editor"));
    T.Reset();
    // btArtworkEditClick calls this and takes an empty name as a cancelled choice, so a
    // replacement has to return an empty string in that case.
    OpenPicture = [](QWidget* parent) {
        return OpenFileNameDialog(parent, QStringLiteral("cover"), QStringLiteral("JPEG Image File (*.jpg *.jpeg)"));
    };

    auto edit = [this](const QString& name) {
        auto* e = new QLineEdit(this);
        e->setObjectName(name);
        return e;
    };
    // Takes the finished control as buddy, so the control has to exist before its label is made.
    // This is why the controls are created first and the labels during layout.
    auto label = [this](const QString& name, const QString& text, QWidget* buddy) {
        auto* l = new QLabel(text, this);
        l->setObjectName(name);
        l->setBuddy(buddy);
        return l;
    };
    // Lists answer a screen reader with their label, not with their value.
    auto listBox = [this](const QString& name, bool editable) {
        // Editable lists are of the drop-down class. The static_casts of cbGenre and cbLanguage
        // further down rely on this, so those two must stay editable.
        QComboBox* c = editable ? new TDropDownComboBox(this) : new TNvComboBox(this);
        c->setObjectName(name);
        c->setEditable(editable);
        // Without NoInsert, Enter in the edit would add the typed text to the items. New entries
        // reach the list through the list file instead, which Button1Click extends.
        if (editable)
            c->setInsertPolicy(QComboBox::NoInsert);
        return c;
    };
    auto button = [this](const QString& name, const QString& text) {
        auto* b = new QPushButton(text, this);
        b->setObjectName(name);
        // Buttons in a QDialog are auto-default, and a focused one would take Enter over from OK.
        b->setAutoDefault(false);
        return b;
    };
    auto toolButton = [this](const QString& name, const QString& hint, const QString& icon) {
        auto* b = new QToolButton(this);
        b->setObjectName(name);
        b->setIcon(SvIcon(icon));
        // A tool button with an icon shows no text in its default style; the text appears if the
        // icon is missing.
        b->setText(hint);
        b->setToolTip(hint);
        b->setAccessibleName(hint);
        return b;
    };

    Label7 = new QLabel(QStringLiteral("Parameters for all selected tracks"), this);
    Label7->setObjectName(QStringLiteral("Label7"));
    Label7->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(Label7, &QLabel::customContextMenuRequested, this, [this](const QPoint& pos) {
        QMenu menu(this);
        QAction* copy = menu.addAction(QStringLiteral("Copy"));
        copy->setObjectName(QStringLiteral("Copy1"));
        // The label's text may be shortened in the middle, so Copy takes the tool tip, where
        // LoadSelection puts the full path. exec returns null when the menu is dismissed, and the
        // clipboard is then left alone.
        if (menu.exec(Label7->mapToGlobal(pos)) == copy)
            QApplication::clipboard()->setText(Label7->toolTip());
    });

    title = edit(QStringLiteral("title"));
    artist = edit(QStringLiteral("artist"));
    album = edit(QStringLiteral("album"));
    year = edit(QStringLiteral("year"));
    comm = edit(QStringLiteral("comm"));
    cbGenre = listBox(QStringLiteral("cbGenre"), true);
    Button25 = button(QStringLiteral("Button25"), QStringLiteral("..."));
    Button25->setToolTip(QStringLiteral("Edit the genre list"));
    Button25->setAccessibleName(Button25->toolTip());
    edPublisher = edit(QStringLiteral("edPublisher"));
    edAlbumArtist = edit(QStringLiteral("edAlbumArtist"));
    edComposer = edit(QStringLiteral("edComposer"));
    edCopyright = edit(QStringLiteral("edCopyright"));
    edTrackNum = edit(QStringLiteral("edTrackNum"));
    ComboBox2 = listBox(QStringLiteral("ComboBox2"), false);
    // The blank at index 0 makes the list index equal to the rating from 1 to 10. FormShow appends
    // the "clear" item, which lands at index 11.
    ComboBox2->addItem(QString());
    for (int i = 1; i <= 10; ++i)
        ComboBox2->addItem(QString::number(i));
    ComboBox3 = listBox(QStringLiteral("ComboBox3"), false);
    cbLanguage = listBox(QStringLiteral("cbLanguage"), true);
    // Starting items; the first drop-down replaces them with the lines of the language list file.
    cbLanguage->addItems({QStringLiteral("English"), QStringLiteral("German"), QStringLiteral("Spanish"),
                          QStringLiteral("Russian"), QStringLiteral("Arabic"), QStringLiteral("Bengali"),
                          QStringLiteral("Chinese"), QStringLiteral("French"), QStringLiteral("Portuguese"),
                          QStringLiteral("Japanese")});
    // Adding items to an empty list selects the first, which would leave "English" in the edit.
    cbLanguage->setEditText(QString());
    Button3 = button(QStringLiteral("Button3"), QStringLiteral("..."));
    Button3->setToolTip(QStringLiteral("Edit the language list"));
    Button3->setAccessibleName(Button3->toolTip());
    cbFiletypeId = listBox(QStringLiteral("cbFiletypeId"), false);
    chNoChangeFT = new QCheckBox(QStringLiteral("No change"), this);
    chNoChangeFT->setObjectName(QStringLiteral("chNoChangeFT"));
    // While this is checked, ControlValues returns TagEditNoChange for the file type, whatever the
    // list shows.
    chNoChangeFT->setChecked(true);
    edPlaycount = edit(QStringLiteral("edPlaycount"));
    TagsList1 = new TTagsList(this);
    TagsList1->setObjectName(QStringLiteral("TagsList1"));
    TagsList1->SetHideDelButton(true);
    TagsList1->SetReplaceOnSelect(true);

    pnCF = new QWidget(this);
    pnCF->setObjectName(QStringLiteral("pnCF"));
    auto* cfLayout = new QGridLayout(pnCF);
    cfLayout->setContentsMargins(0, 0, 0, 0);
    // The pairs for user fields are created once and hidden; LoadSelection shows as many as there
    // are names.
    for (int i = 0; i < 5; ++i) {
        edCF[i] = new QLineEdit(pnCF);
        edCF[i]->setObjectName(QStringLiteral("edCF%1").arg(i + 1));
        lbCF[i] = new QLabel(pnCF);
        lbCF[i]->setObjectName(QStringLiteral("lbCF%1").arg(i + 1));
        lbCF[i]->setBuddy(edCF[i]);
        cfLayout->addWidget(lbCF[i], i, 0);
        cfLayout->addWidget(edCF[i], i, 1);
        lbCF[i]->hide();
        edCF[i]->hide();
    }
    cfLayout->setColumnStretch(1, 1);
    pnCF->hide();

    chDisableSong = new QCheckBox(QStringLiteral("Disable song"), this);
    chDisableSong->setObjectName(QStringLiteral("chDisableSong"));
    cbStartMonth = listBox(QStringLiteral("cbStartMonth"), false);
    cbStartDay = listBox(QStringLiteral("cbStartDay"), false);
    cbEndMonth = listBox(QStringLiteral("cbEndMonth"), false);
    cbEndDay = listBox(QStringLiteral("cbEndDay"), false);
    // Month and day share one label.
    cbStartMonth->setAccessibleName(QStringLiteral("Start date month"));
    cbStartDay->setAccessibleName(QStringLiteral("Start date day"));
    cbEndMonth->setAccessibleName(QStringLiteral("End date month"));
    cbEndDay->setAccessibleName(QStringLiteral("End date day"));
    chClearPlaycount = new QCheckBox(QStringLiteral("Clear playcount and last played"), this);
    chClearPlaycount->setObjectName(QStringLiteral("chClearPlaycount"));
    CheckBox1 = new TNvConfirmCheckBox(QStringLiteral("Remove Sonvero info from file"), this);
    CheckBox1->setObjectName(QStringLiteral("CheckBox1"));
    // Any answer but Yes sets allow to false.
    CheckBox1->OnBeforeChange = [](TNvConfirmCheckBox*, bool& allow) {
        allow = MyMessageBox(LangString(31), QStringLiteral("Delete"), MB_YESNO | MB_ICONWARNING) == IDYES;
    };

    PaintBox1 = new QLabel(this);
    PaintBox1->setObjectName(QStringLiteral("PaintBox1"));
    PaintBox1->setFixedSize(kArtworkBox, kArtworkBox);
    PaintBox1->setAccessibleName(QStringLiteral("Artwork"));
    btArtworkEdit = toolButton(QStringLiteral("btArtworkEdit"), QStringLiteral("Change"), QStringLiteral("edit"));
    btArtworkRemove = toolButton(QStringLiteral("btArtworkRemove"), QStringLiteral("Remove"), QStringLiteral("minus"));
    btArtworkSave = toolButton(QStringLiteral("btArtworkSave"), QStringLiteral("Save to file"), QStringLiteral("Save"));

    btPrelisten = button(QStringLiteral("btPrelisten"), QStringLiteral("Prelisten"));
    btPrelisten->setIcon(SvIcon(QStringLiteral("play")));
    btPrev = button(QStringLiteral("btPrev"), QStringLiteral("Prev"));
    btPrev->setIcon(SvIcon(QStringLiteral("left")));
    btNext = button(QStringLiteral("btNext"), QStringLiteral("Next"));
    btNext->setIcon(SvIcon(QStringLiteral("right")));
    Button1 = button(QStringLiteral("Button1"), QStringLiteral("OK"));
    // With auto-default off for the other push buttons, Enter in a single-line edit triggers OK.
    Button1->setDefault(true);
    Button2 = button(QStringLiteral("Button2"), QStringLiteral("Cancel"));

    // ---- Layout ----
    auto* fields = new QGridLayout;
    int row = 0;
    // Puts a label and its control in the next grid row; an extra widget goes to the right of the
    // control, which takes the spare width. The lambda advances the shared row counter.
    auto addRow = [&](const QString& name, const QString& text, QWidget* w, QWidget* extra = nullptr) {
        fields->addWidget(label(name, text, w), row, 0);
        if (extra) {
            auto* h = new QHBoxLayout;
            h->addWidget(w, 1);
            h->addWidget(extra);
            fields->addLayout(h, row, 1);
        } else {
            fields->addWidget(w, row, 1);
        }
        ++row;
    };
    addRow(QStringLiteral("Label1"), QStringLiteral("Title"), title);
    addRow(QStringLiteral("Label2"), QStringLiteral("Artist"), artist);
    addRow(QStringLiteral("Label3"), QStringLiteral("Album"), album);
    addRow(QStringLiteral("Label4"), QStringLiteral("Year"), year);
    addRow(QStringLiteral("Label5"), QStringLiteral("Comment"), comm);
    addRow(QStringLiteral("Label6"), QStringLiteral("Genre"), cbGenre, Button25);
    addRow(QStringLiteral("lbPublisher"), QStringLiteral("Publisher"), edPublisher);
    addRow(QStringLiteral("lbAlbumArtist"), QStringLiteral("Album Artist"), edAlbumArtist);
    addRow(QStringLiteral("lbComposer"), QStringLiteral("Composer"), edComposer);
    addRow(QStringLiteral("lbCopyright"), QStringLiteral("Copyright"), edCopyright);
    addRow(QStringLiteral("lbTrackNum"), QStringLiteral("Track #"), edTrackNum);
    fields->setColumnStretch(1, 1);

    auto* artwork = new QVBoxLayout;
    artwork->addWidget(PaintBox1);
    auto* artButtons = new QHBoxLayout;
    artButtons->addWidget(btArtworkEdit);
    artButtons->addWidget(btArtworkRemove);
    artButtons->addWidget(btArtworkSave);
    artButtons->addStretch(1);
    artwork->addLayout(artButtons);
    artwork->addStretch(1);

    auto* upper = new QHBoxLayout;
    upper->addLayout(fields, 1);
    upper->addSpacing(8);
    upper->addLayout(artwork);

    auto* info = new QGridLayout;
    // The second grid counts from 0 again with the same variable, so addRow must not be called
    // after this point.
    row = 0;
    auto addInfo = [&](const QString& name, const QString& text, QWidget* w, QWidget* extra = nullptr) {
        info->addWidget(label(name, text, w), row, 0);
        auto* h = new QHBoxLayout;
        h->addWidget(w, 1);
        if (extra)
            h->addWidget(extra);
        info->addLayout(h, row, 1);
        ++row;
    };
    // This row holds two fields, Rating and Gender, so it is built by hand and has to advance row
    // itself, as the date row below does too.
    auto* rating = new QHBoxLayout;
    rating->addWidget(ComboBox2, 1);
    rating->addWidget(label(QStringLiteral("Label9"), QStringLiteral("Gender"), ComboBox3));
    rating->addWidget(ComboBox3, 1);
    info->addWidget(label(QStringLiteral("Label8"), QStringLiteral("Rating"), ComboBox2), row, 0);
    info->addLayout(rating, row, 1);
    ++row;
    addInfo(QStringLiteral("Label10"), QStringLiteral("Language"), cbLanguage, Button3);
    addInfo(QStringLiteral("Label11"), QStringLiteral("File Type"), cbFiletypeId, chNoChangeFT);
    addInfo(QStringLiteral("Label12"), QStringLiteral("Playcount"), edPlaycount, chClearPlaycount);
    addInfo(QStringLiteral("Label13"), QStringLiteral("Tags"), TagsList1);
    auto* start = new QHBoxLayout;
    start->addWidget(cbStartMonth, 2);
    start->addWidget(cbStartDay, 1);
    start->addSpacing(12);
    start->addWidget(label(QStringLiteral("Label15"), QStringLiteral("End date"), cbEndMonth));
    start->addWidget(cbEndMonth, 2);
    start->addWidget(cbEndDay, 1);
    info->addWidget(label(QStringLiteral("Label14"), QStringLiteral("Start date"), cbStartMonth), row, 0);
    info->addLayout(start, row, 1);
    ++row;
    info->setColumnStretch(1, 1);

    auto* checks = new QHBoxLayout;
    checks->addWidget(chDisableSong);
    checks->addWidget(CheckBox1);
    checks->addStretch(1);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(btPrelisten);
    buttons->addWidget(btPrev);
    buttons->addWidget(btNext);
    buttons->addStretch(1);
    buttons->addWidget(Button1);
    buttons->addWidget(Button2);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(Label7);
    layout->addLayout(upper);
    layout->addWidget(pnCF);
    layout->addLayout(info);
    layout->addLayout(checks);
    layout->addSpacing(4);
    layout->addLayout(buttons);
    // Keeps the user from shrinking the dialog below what its content needs, also after
    // LoadSelection has shown or hidden user fields.
    layout->setSizeConstraint(QLayout::SetMinimumSize);
    resize(640, 560);

    // ---- Events ----
    connect(Button1, &QPushButton::clicked, this, &TTagEditFrm::Button1Click);
    connect(Button2, &QPushButton::clicked, this, &QDialog::reject);
    connect(btPrev, &QPushButton::clicked, this, [this] { btPrevClick(-1); });
    connect(btNext, &QPushButton::clicked, this, [this] { btPrevClick(+1); });
    // Prelisten is an optional callback. FFilename is empty until LoadSelection has loaded a
    // single file, and the click then does nothing.
    connect(btPrelisten, &QPushButton::clicked, this, [this] {
        if (Prelisten && !FFilename.isEmpty())
            Prelisten(FFilename);
    });
    connect(btArtworkEdit, &QToolButton::clicked, this, &TTagEditFrm::btArtworkEditClick);
    connect(btArtworkRemove, &QToolButton::clicked, this, &TTagEditFrm::btArtworkRemoveClick);
    connect(btArtworkSave, &QToolButton::clicked, this, &TTagEditFrm::btArtworkSaveClick);
    connect(Button25, &QPushButton::clicked, this,
            [] { EditListFile(QStringLiteral("Genre list"), GetGenreListFile()); });
    connect(Button3, &QPushButton::clicked, this,
            [] { EditListFile(QStringLiteral("Language list"), GetLanguageListFile()); });
    // The refill happens at each drop-down, so changes made to the list file with the "..." button
    // appear without reopening the dialog.
    static_cast<TDropDownComboBox*>(cbGenre)->OnDropDown = [this] { ListDropDown(cbGenre, GetGenreListFile()); };
    static_cast<TDropDownComboBox*>(cbLanguage)->OnDropDown = [this] {
        ListDropDown(cbLanguage, GetLanguageListFile());
    };
    // activated is sent for a choice by the user and not for setCurrentIndex, so SelectFileType
    // can show a track's type without unchecking "No change".
    connect(cbFiletypeId, &QComboBox::activated, this, [this] { chNoChangeFT->setChecked(false); });
    // currentIndexChanged is also sent when code changes the month, so the day list follows
    // ShowDate and the filling in FormShow as well.
    connect(cbStartMonth, &QComboBox::currentIndexChanged, this, [this] { FillDays(cbStartMonth, cbStartDay); });
    connect(cbEndMonth, &QComboBox::currentIndexChanged, this, [this] { FillDays(cbEndMonth, cbEndDay); });
    // Page Up and Page Down step even while a list has the focus.
    auto* prevKey = new QShortcut(QKeySequence(Qt::Key_PageUp), this);
    // click() works on a hidden button too, so with several tracks selected these keys still reach
    // btPrevClick, whose check of the selection ends the call.
    connect(prevKey, &QShortcut::activated, btPrev, &QPushButton::click);
    auto* nextKey = new QShortcut(QKeySequence(Qt::Key_PageDown), this);
    connect(nextKey, &QShortcut::activated, btNext, &QPushButton::click);
}

TTagEditFrm::~TTagEditFrm() = default;

// Runs FormShow at the first show and not again. A second run would append another "clear" item to
// the rating list. The flag is set before the call, so a nested show event cannot start it twice.
void TTagEditFrm::showEvent(QShowEvent* event)
{
    if (!FShown) {
        FShown = true;
        FormShow();
    }
    QDialog::showEvent(event);
}

void TTagEditFrm::reject()
{
    // A Cancel while the writes wait for a folder that does not answer: they
    // were cancelled with the progress window, and the window stays closed.
    if (FSaving)
        FClosedWhileSaving = true;
    QDialog::reject();
}

void TTagEditFrm::closeEvent(QCloseEvent* event)
{
    FArtworkStream.reset();
    FArtworkBmp = QImage();
    QDialog::closeEvent(event);
}

// Fills the lists and puts the controls in the state for several tracks. That state stays unless
// the queued LoadSelection finds exactly one selected row.
void TTagEditFrm::FormShow()
{
    TranslateForm(this, QStringLiteral("TagEdit.Captions"), false);
    NameEditableComboLines(this);
    ComboBox3->clear();
    // The list index is the stored number, so the order must stay 0 to 6. The items have to exist
    // before ShowValues, which shows a number beyond the list as 0.
    for (int i = 0; i <= 6; ++i)
        ComboBox3->addItem(GetGenderName(i, false));
    InitFormFont(this);
    ShowValues(true);
    FillFileTypes();
    // ShowValues selected the type while the list was not yet filled, so the selection is
    // repeated.
    SelectFileType(T.Identifier);
    QLocale locale;
    // Index and month number agree because of the blank at 0, and the "clear" item comes out at
    // 13, which is kClearMonth. Another item before it would break TagEditDateText.
    for (QComboBox* month : {cbStartMonth, cbEndMonth}) {
        month->clear();
        month->addItem(QString());
        for (int m = 1; m <= 12; ++m)
            month->addItem(locale.monthName(m, QLocale::LongFormat));
        month->addItem(ClearListText);
    }
    // Becomes index 11, after the blank and 1 to 10. ControlValues turns it into a rating of -1.
    ComboBox2->addItem(ClearListText);
    PostLoadSelection();
    TagsList1->SetTagsFN(GetTagsListFile());
}

// Queues LoadSelection on the event loop instead of calling it. From FormShow, the show event can
// finish before a file is read or a message box opens; from btPrevClick, the click handler returns
// first. The selection is taken when the call runs, not when it is queued.
void TTagEditFrm::PostLoadSelection()
{
    QMetaObject::invokeMethod(this, &TTagEditFrm::LoadSelection, Qt::QueuedConnection);
}

void TTagEditFrm::FillFileTypes()
{
    FillFileTypeList(cbFiletypeId, Profile);
}

// The comparison ignores case, and the first match wins. Without a match the index becomes -1, so
// no type is shown, and ControlValues gives an empty identifier for it unless "No change" is
// checked.
void TTagEditFrm::SelectFileType(const QString& identifier)
{
    int found = -1;
    for (int i = 0; i < cbFiletypeId->count(); ++i)
        if (cbFiletypeId->itemData(i).toString().compare(identifier, Qt::CaseInsensitive) == 0) {
            found = i;
            break;
        }
    cbFiletypeId->setCurrentIndex(found);
}

// Rebuilds the day list to fit the month and keeps the chosen day where it exists. With day 31
// chosen, a change to February leaves a blank and 29 days, so the last index, 29, is selected. The
// old index must be read before clear() resets it. An index of -1 stays -1, which TagEditDateText
// treats like the blank.
void TTagEditFrm::FillDays(QComboBox* month, QComboBox* day)
{
    const int keep = day->currentIndex();
    const int days = TagEditDaysInMonth(month->currentIndex());
    day->clear();
    day->addItem(QString());
    for (int d = 1; d <= days; ++d)
        day->addItem(QString::number(d));
    day->setCurrentIndex(qMin(keep, day->count() - 1));
}

// Reads month and day from fixed places in "yyyy-mm-dd" and ignores the year: "2000-02-29" selects
// index 2 and index 29. Text that is empty, too short or not a number there selects the blank.
void TTagEditFrm::ShowDate(const QString& date, QComboBox* month, QComboBox* day)
{
    bool ok = false;
    int m = date.mid(5, 2).toInt(&ok);
    if (!ok || m < 0 || m >= month->count())
        m = 0;
    month->setCurrentIndex(m);
    // Needed besides the signal, which is not sent when the month stays the same. It must come
    // before the day is checked, since the limit below is the length of the new day list.
    FillDays(month, day);
    int d = date.mid(8, 2).toInt(&ok);
    if (!ok || d < 0 || d >= day->count())
        d = 0;
    day->setCurrentIndex(d);
}

QString TTagEditFrm::CollectDate(const QComboBox* month, const QComboBox* day) const
{
    return TagEditDateText(month->currentIndex(), day->currentIndex());
}

void TTagEditFrm::ListDropDown(QComboBox* box, const QString& fileName)
{
    // clear() also empties the edit, so what the user typed is saved here and put back after the
    // refill.
    const QString text = box->currentText();
    QStringList items = ReadListFile(fileName).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Files with CR LF line ends would otherwise leave a CR at the end of every item.
    for (QString& item : items)
        item.remove(QLatin1Char('\r'));
    box->clear();
    box->addItems(items);
    box->setEditText(text);
}

// Sets up the user fields, then loads the track if exactly one row is selected. With none or
// several, the controls keep what ShowValues(true) showed, and the baseline in FShownValues is not
// taken.
void TTagEditFrm::LoadSelection()
{
    const QStringList names = LoadCustomFieldsList();
    // The form has five edits, so names beyond the fifth are not shown.
    CustomFieldCnt = int(qMin<qsizetype>(names.size(), 5));
    for (int i = 0; i < 5; ++i) {
        const bool used = i < CustomFieldCnt;
        if (used)
            lbCF[i]->setText(names[i]);
        lbCF[i]->setVisible(used);
        edCF[i]->setVisible(used);
    }
    // Without names the panel takes no room.
    pnCF->setVisible(CustomFieldCnt > 0);

    const QList<int> rows = FLV ? FLV->SelectedRows() : QList<int>();
    FSingle = rows.size() == 1;
    FTagsUnread = false;
    FAddInfoUnread = false;
    bool extended = true;
    if (FSingle) {
        const TLibraryNode* node = FLV->Model()->Node(rows.first());
        const QString FN = node ? node->FN : QString();
        // A new buffer and a cleared flag for each track keep the previous track's picture from
        // being saved into this one after Prev or Next.
        FArtworkStream = std::make_unique<QBuffer>();
        FArtworkStream->open(QIODevice::ReadWrite);
        FArtworkModified = false;
        T.Reset();
        TTagEditResult read = 0;
        try {
            // A save of this file that a kill cut short is finished first.
            const TPendingUpdate pending = CompletePendingTrackInfoUpdate(FN);
            // Completing the pending update comes before ReadTrackInfo, so the values shown are
            // those after it.
            if (pending.State != TPendingUpdate::None)
                MyMessageBox(PendingUpdateText(pending, FN), QStringLiteral("Tag editor"),
                             pending.State == TPendingUpdate::Completed ? MB_ICONINFORMATION : MB_ICONERROR);
            // The result tells by flags which parts were read. If an exception comes first, it
            // stays 0 and both parts count as unread below.
            read = ReadTrackInfo(FN, T, toAddInfo, FArtworkStream.get());
        } catch (const Exception&) {
            // The read may have filled part of T before it failed; the reset keeps such values out
            // of the form.
            T.Reset();
            T.Filename = FN;
        }
        FTagsUnread = !(read & trTag);
        FAddInfoUnread = !(read & trAdd);
        FArtworkStream->seek(0);
        RebuildThumbnail();
        // Copied before the file name fills in artist and title, so the baseline below can hold
        // what the file really had.
        const TPlaylistEntry asRead = T;
        // A guess is made when both are blank; a track with just one of them stays as read.
        if (T.Title.trimmed().isEmpty() && T.Artist.trimmed().isEmpty())
            ArtistTitleFromFileName(FN, T.Artist, T.Title);
        const QFontMetrics fm(Label7->font());
        // Elided in the middle so that both the start of the path and the file name stay visible.
        // The lower bound of 40 pixels covers a very narrow window.
        Label7->setText(fm.elidedText(FN, Qt::ElideMiddle, qMax(40, width() - 16)));
        Label7->setToolTip(FN);
        FFilename = FN;
        extended = HasExtendedTags(FN);
        // The baseline below is read back from the controls, not taken from T, so limits set by
        // the controls do not look like changes. A stored rating of 15 is shown as 10, and the
        // baseline then holds 10 too.
        ShowValues(false);
        // Unread information shows blanks, and no play count rather than 0.
        if (FAddInfoUnread)
            edPlaycount->clear();
        // Only what the user changes from this is written. An artist and
        // title guessed from the file name count as changes of tags that
        // were read empty, and are written; over tags that could not be
        // read they are only shown.
        FShownValues = ControlValues();
        if (!FTagsUnread) {
            FShownValues.Artist = asRead.Artist;
            FShownValues.Title = asRead.Title;
        }
        // Kept apart from FShownValues because ControlValues does not collect this check box.
        FShownDisable = chDisableSong->checkState();
        if (FTagsUnread || FAddInfoUnread) {
            const QString what = FTagsUnread && FAddInfoUnread ? QStringLiteral("The tags and the additional information")
                                 : FTagsUnread                 ? QStringLiteral("The tags")
                                                               : QStringLiteral("The additional information (points, "
                                                                                "dates, play count, rating, user fields "
                                                                                "and tags)");
            MyMessageBox(what + QStringLiteral(" of this file could not be read:\n") + FN +
                             QStringLiteral("\n\nThe fields show blanks there. Only the fields you change will be "
                                            "written to it."),
                         QStringLiteral("Tag editor"), MB_ICONWARNING);
        }
    }
    // Read-only rather than disabled, so the text can still be selected and copied. With several
    // tracks selected the edits stay open, whatever the formats.
    for (QLineEdit* e : {edPublisher, edAlbumArtist, edComposer, edCopyright})
        e->setReadOnly(!extended);
    adjustSize();
}

// Makes the preview from the start of the stream and leaves the position at the start for the next
// reader. No stream, an empty one, or bytes that give a null image all end in the blank artwork.
void TTagEditFrm::RebuildThumbnail()
{
    if (FArtworkStream && FArtworkStream->size() > 0) {
        FArtworkStream->seek(0);
        FArtworkBmp = MakeThumbnail(FArtworkStream.get(), kArtworkBox, kArtworkBox, false);
        FArtworkStream->seek(0);
    } else {
        FArtworkBmp = QImage();
    }
    PaintBox1->setPixmap(
        QPixmap::fromImage(FArtworkBmp.isNull() ? MakeBlankArtwork(kArtworkBox, kArtworkBox) : FArtworkBmp));
}

QByteArray TTagEditFrm::ArtworkBytes() const
{
    return FArtworkStream ? FArtworkStream->data() : QByteArray();
}

// Copies T into the controls. With multi, the play count, "Disable song" and the tags are set so
// that ControlValues and CollectEdit read them back as no choice made.
void TTagEditFrm::ShowValues(bool multi)
{
    title->setText(T.Title);
    artist->setText(T.Artist);
    album->setText(T.Album);
    year->setText(T.Year);
    comm->setText(T.Comment);
    cbGenre->setEditText(T.Genre);
    edPublisher->setText(T.Publisher);
    edAlbumArtist->setText(T.AlbumArtist);
    edComposer->setText(T.Composer);
    edCopyright->setText(T.Copyright);
    edTrackNum->setText(T.TrackNumber);
    // The list cannot show a negative rating, so -1 appears as the blank.
    ComboBox2->setCurrentIndex(std::clamp(T.Rating, 0, 10));
    ComboBox3->setCurrentIndex(T.Gender >= 0 && T.Gender < ComboBox3->count() ? T.Gender : 0);
    cbLanguage->setEditText(T.Language);
    SelectFileType(T.Identifier);
    // The edits hidden for lack of a name are filled too. ControlValues reads all five, so a
    // hidden field comes back as it was shown and does not count as changed.
    for (int i = 0; i < 5; ++i)
        edCF[i]->setText(T.SVField[size_t(i)]);
    ShowDate(T.StartDate, cbStartMonth, cbStartDay);
    ShowDate(T.EndDate, cbEndMonth, cbEndDay);
    if (multi) {
        // A blank play count is read back as -1, while "0" would be read as a count of zero.
        edPlaycount->clear();
        chDisableSong->setTristate(true);
        // The third state stands for "no change"; CollectEdit maps it to TDisableChoice::NoChange.
        chDisableSong->setCheckState(Qt::PartiallyChecked);
        TagsList1->setEnabled(false);
    } else {
        edPlaycount->setText(QString::number(T.PlayCount));
        // One track has a known state, so the third state is switched off and a click moves
        // between on and off.
        chDisableSong->setTristate(false);
        chDisableSong->setCheckState(T.DisableSong ? Qt::Checked : Qt::Unchecked);
        TagsList1->setEnabled(true);
        TagsList1->SetTagsString(T.TagsList);
    }
    btPrelisten->setVisible(!multi && bool(Prelisten));
    btPrev->setVisible(!multi);
    btNext->setVisible(!multi);
}

// Replaces T completely, also the members that have no control, which return to their reset
// values. The path is kept in FFilename and does not depend on T.
void TTagEditFrm::CollectValues()
{
    T = ControlValues();
}

// Reads the controls into a fresh entry; the local T hides the member, which stays unchanged. The
// baseline and the later edit both come from here, so an untouched control gives the same value in
// both.
TPlaylistEntry TTagEditFrm::ControlValues() const
{
    TPlaylistEntry T;
    T.Reset();
    T.Title = title->text();
    T.Artist = artist->text();
    T.Album = album->text();
    T.Year = year->text();
    T.Comment = comm->text();
    T.Genre = cbGenre->currentText();
    T.Publisher = edPublisher->text();
    T.AlbumArtist = edAlbumArtist->text();
    T.Composer = edComposer->text();
    T.Copyright = edCopyright->text();
    T.TrackNumber = edTrackNum->text();
    const int rating = ComboBox2->currentIndex();
    // Index 4 gives rating 4, index 11 ("clear") gives -1, and no selection gives 0.
    T.Rating = rating >= 0 && rating <= 10 ? rating : (rating == 11 ? -1 : 0);
    T.Gender = qMax(0, ComboBox3->currentIndex());
    T.Language = cbLanguage->currentText();
    // "No change" wins over the list. Otherwise the first item and no selection both give an empty
    // identifier.
    if (chNoChangeFT->isChecked())
        T.Identifier = TagEditNoChange;
    else
        T.Identifier = cbFiletypeId->currentIndex() <= 0 ? QString() : cbFiletypeId->currentData().toString();
    bool ok = false;
    const int plays = edPlaycount->text().trimmed().toInt(&ok);
    // Blank or non-numeric text gives -1, so a missing count stays different from 0. Spaces around
    // the number are allowed: " 12 " gives 12.
    T.PlayCount = ok ? plays : -1;
    // ShowValues disables the tags list for several tracks, and the marker then says that the tags
    // were not edited.
    T.TagsList = TagsList1->isEnabled() ? TagsList1->TagsString() : TagEditNoChange;
    for (int i = 0; i < 5; ++i)
        T.SVField[size_t(i)] = edCF[i]->text();
    T.StartDate = CollectDate(cbStartMonth, cbStartDay);
    T.EndDate = CollectDate(cbEndMonth, cbEndDay);
    return T;
}

// Packs the edit for MergeTagEdit. The values come from T, so CollectValues must have run; the
// check boxes are read directly from the controls.
TTagEdit TTagEditFrm::CollectEdit() const
{
    auto disable = [](Qt::CheckState state) {
        return state == Qt::PartiallyChecked ? TDisableChoice::NoChange
               : state == Qt::Checked        ? TDisableChoice::On
                                             : TDisableChoice::Off;
    };
    TTagEdit e;
    e.Values = T;
    e.Disable = disable(chDisableSong->checkState());
    e.ClearPlays = chClearPlaycount->isChecked();
    e.RemoveInfo = CheckBox1->isChecked();
    e.CustomFieldCnt = CustomFieldCnt;
    // Both tests are needed: FSingle says that a baseline was taken by the last load, the second
    // that one row is still selected. Otherwise Shown stays unfilled and the edit is not marked as
    // single.
    e.Single = FSingle && FLV && FLV->SelectedRows().size() == 1;
    if (e.Single) {
        e.Shown = FShownValues;
        e.ShownDisable = disable(FShownDisable);
    }
    return e;
}

// Saves T, the check boxes and a changed picture to each selected file. A failure at one file does
// not stop the others; the failures are reported together at the end, and the result is then
// false.
bool TTagEditFrm::WriteTracks()
{
    if (!FLV)
        return true;
    // Row numbers and paths are copied before the worker starts, so the loop does not read the
    // grid. Rows without a node are left out.
    QList<QPair<int, QString>> files;
    for (int row : FLV->SelectedRows())
        if (const TLibraryNode* node = FLV->Model()->Node(row))
            files.append({row, node->FN});
    const TTagEdit edit = CollectEdit();
    // From here until the run has ended, reject() records a Cancel in FClosedWhileSaving for the
    // callers.
    FSaving = true;
    TRowProgress progress(this, int(files.size()));
    QStringList failed;
    QList<int> handled;
    // The writes run on a worker, each once another program's write lock on
    // the database has ended: a Cancel while it lasts, or the main window's
    // close, leaves the file and its stored information as they are.
    TBehindProgress(this, &progress, Abandon).Run([&](TBehindProgress& run) {
        for (const auto& [row, FN] : files) {
            if (!run.WaitForDatabase())
                break;
            bool ok = true;
            QString reason;
            // Tags, additional information and artwork are one save: a
            // Cancel before its first change leaves the track as it was.
            const TSaveFileScope saving(QFile::encodeName(FN).toStdString());
            try {
                // The merge runs on a fresh read under the store's lock of
                // the file: what another program wrote since the window
                // opened stays in every field the user left alone.
                TTagEditMerge merge;
                const TTrackInfoUpdate u =
                    UpdateTrackInfo(FN, toAddInfo, [&](TPlaylistEntry& R, TTagEditResult read) {
                        // The merge lives outside the callback because TagEditWriteOk later
                        // compares what it asked for with what was written. The returned mode goes
                        // back to UpdateTrackInfo.
                        merge = MergeTagEdit(edit, R, read);
                        return merge.Mode;
                    });
                // A dropped save leaves the loop before the row is recorded, so it is neither
                // reported as a failure nor cleared in the grid.
                if (SaveDropped())
                    break;
                ok = TagEditWriteOk(merge, u.Written);
                if (!ok)
                    reason = merge.Unwritable ? QStringLiteral("Its tags or additional information could not be read, so "
                                                              "the change was not written")
                                             : LastTrackWriteFailure();
                // The same picture goes to each file of the selection. An unchanged picture is not
                // written at all, which keeps each file's own cover when several tracks are
                // edited.
                if (FArtworkModified) {
                    TTagLibTagger tagger;
                    // After Remove there is no stream, and SetPicture gets null rather than an
                    // empty device.
                    tagger.SetPicture(FArtworkStream && FArtworkStream->size() > 0 ? FArtworkStream.get() : nullptr);
                    // SaveArtwork stands first in the condition so that it runs even when the tags
                    // failed. The test of ok then keeps the earlier reason instead of replacing
                    // it.
                    if (!tagger.SaveArtwork(FN) && ok) {
                        ok = false;
                        reason = QStringLiteral("The cover picture could not be saved");
                    }
                }
            } catch (const Exception& e) {
                ok = false;
                reason = e.Message();
            }
            if (!ok)
                failed << FailedFileLine(FN, reason);
            // Failed files are recorded too, as part of their save may have reached the file;
            // their rows are then cleared like the others.
            handled << row;
            // The count is captured by value because the list keeps growing while the posted call
            // waits to run.
            run.Post([done = int(handled.size())](TRowProgress& p) { p.ShowProcessed(done); });
            // Checked after the file has been recorded, so a stop takes effect between two files
            // and the finished one is still counted.
            if (run.Stopped())
                break;
        }
    });
    FSaving = false;
    // Runs after the worker has ended. Rows that a stop left out keep their entries.
    for (int row : handled)
        FLV->ClearNodeEntry(row);
    progress.Finish();
    if (failed.isEmpty())
        return true;
    // With 13 failures the message lists ten files and "... and 3 more", while its heading gives
    // the full 13.
    QStringList shown = failed.mid(0, kListedFiles);
    if (failed.size() > kListedFiles)
        shown << QStringLiteral("... and %1 more").arg(failed.size() - kListedFiles);
    MyMessageBox(QStringLiteral("The tags of %1 file(s) could not be saved:\n\n").arg(failed.size()) +
                     shown.join(QLatin1Char('\n')),
                 QStringLiteral("Error"), MB_ICONERROR);
    return false;
}

// The values must be collected before WriteTracks, which saves T and not the controls. After a
// Cancel during the writes, the list files stay untouched and accept() is not called, so the
// dialog's result remains rejected.
void TTagEditFrm::Button1Click()
{
    CollectValues();
    WriteTracks();
    if (FClosedWhileSaving)
        return; // the user's Cancel stands
    AddToListFile(GetGenreListFile(), cbGenre->currentText());
    AddToListFile(GetLanguageListFile(), cbLanguage->currentText());
    accept();
}

// Saves the current track, then moves the selection by step (-1 or +1) and loads the new one. It
// does nothing unless exactly one row is selected.
void TTagEditFrm::btPrevClick(int step)
{
    if (!FLV || FLV->SelectedRows().size() != 1)
        return;
    CollectValues();
    WriteTracks();
    if (FClosedWhileSaving)
        return;
    // Abandon is an optional callback. If it returns true, the dialog closes here instead of
    // loading another track.
    if (Abandon && Abandon()) {
        reject();
        return;
    }
    const int row = FLV->SelectedRows().value(0, -1);
    const int next = row + step;
    // At either end the selection stays: from row 9 of 10, next is 10, which is not below the
    // count. The same track is then loaded again, which also takes a new baseline from what the
    // file now holds.
    if (row >= 0 && next >= 0 && next < FLV->Model()->Count())
        FLV->SelectRow(next);
    FLV->View()->viewport()->update();
    PostLoadSelection();
}

void TTagEditFrm::btArtworkEditClick()
{
    const QString file = OpenPicture(this);
    if (file.isEmpty())
        return;
    QFile f(file);
    QString openError;
    if (!OpenRegularFile(f, QIODevice::ReadOnly, &openError)) {
        MyMessageBox(QStringLiteral("Cannot open file \"") + file + QStringLiteral("\". ") + openError,
                     QStringLiteral("Error"), MB_ICONERROR);
        return;
    }
    // The file is read into a separate buffer, so a failed open or read leaves the current picture
    // and its flag as they were.
    auto stream = std::make_unique<QBuffer>();
    // setData has no effect on an open QBuffer, so it has to come before open().
    stream->setData(f.readAll());
    // readAll returns whatever it got, even after an error, so this check is what keeps half a
    // picture out.
    if (f.error() != QFileDevice::NoError) {
        MyMessageBox(QStringLiteral("Cannot read file \"") + file + QStringLiteral("\". ") + f.errorString(),
                     QStringLiteral("Error"), MB_ICONERROR);
        return;
    }
    stream->open(QIODevice::ReadWrite);
    FArtworkStream = std::move(stream);
    RebuildThumbnail();
    // The file itself is changed at the next WriteTracks, not here, so Cancel drops the new
    // picture.
    FArtworkModified = true;
}

void TTagEditFrm::btArtworkRemoveClick()
{
    if (MyMessageBox(LangString(31), QStringLiteral("Remove artwork"), MB_YESNO | MB_ICONQUESTION) != IDYES)
        return;
    // A missing stream together with the modified flag is what tells WriteTracks to remove the
    // picture; either one alone would not.
    FArtworkStream.reset();
    RebuildThumbnail();
    FArtworkModified = true;
}

void TTagEditFrm::btArtworkSaveClick()
{
    // Saves the picture the form holds now, which may be one just chosen and not yet written to
    // the track. After Remove there is no stream and nothing happens.
    if (FArtworkStream)
        SaveArtworkAs(FArtworkStream.get(), this);
}
