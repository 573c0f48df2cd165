/*
 * Builds the small settings dialogs in code: each constructor creates named controls, lays them
 * out and wires the buttons. The sweeper and separator dialogs copy values between a TSpotrelaIni
 * and their controls, so LoadFrom belongs before showing the dialog and SaveTo after it was
 * accepted. The others exchange values through public members. Pickers are looked up in
 * TAdsPickers::Current() at each click, so a replacement set there takes effect in dialogs that
 * already exist. The track selection dialog can open the track list dialog, which packs a source
 * and its options into one string with TrackListEntry.
 */
#include "spotrela/forms/frm_adsdialogs.h"

#include "Common/com_lang.h"
#include "Common/com_settings.h"
#include "Common/forms/com_formstyle.h"
#include "Common/sv_entrykinds.h"
#include "Utils/controls/nv_filedialogs.h"
#include "Utils/controls/nv_formutils.h"
#include "Utils/nv_messagebox.h"
#include "spotrela/core/ad_settings.h"
#include "spotrela/forms/ad_formtexts.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace {

// Makes a named spin box limited to lo..hi. Qt pulls a value set later into that range without any
// message, so a setting outside it is shown, and then saved, as the nearest limit. A new box
// starts at 0, or at lo where lo is greater, as with the range 1..5.
QSpinBox* Spin(QWidget* parent, const char* name, int lo, int hi, const QString& suffix = QString())
{
    auto* s = Named(new QSpinBox(parent), name);
    s->setRange(lo, hi);
    if (!suffix.isEmpty())
        s->setSuffix(QLatin1Char(' ') + suffix);
    return s;
}

// "..." beside an edit: the folder picker at the edit's text.
QWidget* FolderRow(QWidget* parent, QLineEdit* edit)
{
    auto* row = new QWidget(parent);
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    // Adding the edit to the row's layout makes the row its parent, so the caller places only the
    // returned row in its form.
    h->addWidget(edit, 1);
    auto* b = new QPushButton(QStringLiteral("..."), row);
    b->setObjectName(edit->objectName() + QStringLiteral("Browse"));
    b->setAccessibleName(QStringLiteral("Select folder"));
    b->setFixedWidth(30);
    // The edit is the context of the connection, which ends with it, so the captured pointer is
    // not used after the edit is gone. The picker works on a copy of the text; a cancelled choice
    // leaves the edit as it was.
    QObject::connect(b, &QPushButton::clicked, edit, [edit] {
        QString dir = edit->text();
        if (TAdsPickers::Current().Folder && TAdsPickers::Current().Folder(edit->window(), dir))
            edit->setText(dir);
    });
    h->addWidget(b);
    return row;
}

// Lays out a stretch, OK and Cancel. Without okOut, OK accepts the dialog directly. With okOut the
// button is handed back unconnected, and the caller must connect it and call accept itself; this
// lets a dialog check or store its input first. The layout has no parent until the caller adds it
// to the dialog's own.
QHBoxLayout* OkCancel(QDialog* d, QPushButton** okOut = nullptr)
{
    auto* h = new QHBoxLayout();
    h->addStretch(1);
    auto* ok = Named(new QPushButton(QStringLiteral("OK"), d), "btOK");
    ok->setDefault(true);
    auto* cancel = Named(new QPushButton(QStringLiteral("Cancel"), d), "btCancel");
    h->addWidget(ok);
    h->addWidget(cancel);
    QObject::connect(cancel, &QPushButton::clicked, d, &QDialog::reject);
    if (okOut)
        *okOut = ok;
    else
        QObject::connect(ok, &QPushButton::clicked, d, &QDialog::accept);
    return h;
}

// Turns "desc|mask|desc|mask" into Qt's form by walking the parts in pairs: "M3U
// Playlist|*.m3u;*.m3u8" becomes "M3U Playlist (*.m3u *.m3u8)", and several pairs are joined with
// ";;". A last part without a partner is dropped, so a text without "|" gives an empty filter.
QString QtFilter(const QString& filter)
{
    const QStringList parts = filter.split(QLatin1Char('|'));
    QStringList out;
    for (int i = 0; i + 1 < parts.size(); i += 2)
        out << parts[i] + QStringLiteral(" (") + QString(parts[i + 1]).replace(QLatin1Char(';'), QLatin1Char(' ')) +
                   QLatin1Char(')');
    return out.join(QStringLiteral(";;"));
}

const QString kPlaylistFilter = QStringLiteral("M3U Playlist|*.m3u;*.m3u8");

} // namespace

// Creates the standard pickers at the first call and returns the same object by reference from
// then on, so assigning to its members changes what the dialogs open next.
TAdsPickers& TAdsPickers::Current()
{
    static TAdsPickers p = [] {
        TAdsPickers d;
        d.Folder = [](QWidget*, QString& dir) { return SelectFolder(dir); };
        d.File = [](QWidget* parent, const QString& filter) {
            return OpenFileNameDialog(parent, filter, QtFilter(filter));
        };
        return d;
    }();
    return p;
}

QString TrackListEntry(const QString& ASource, bool ARandom, bool ARecurse, bool AIgnoreRules)
{
    // The flags are separate bits and add up: random with repeat protection ignored is 1 + 8 = 9,
    // all three are 13, written "D". Without options the entry still ends in "*0". The largest sum
    // is 13, so one digit is enough.
    const int flags = (ARandom ? 1 : 0) | (ARecurse ? 4 : 0) | (AIgnoreRules ? 8 : 0);
    return ASource + QLatin1Char('*') + QString::number(flags, 16).toUpper();
}

// ---------------------------------------------------------------------------

TSweepersFrm::TSweepersFrm(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("TSweepersFrm"));
    setWindowTitle(QStringLiteral("Sweepers"));
    auto* f = new QFormLayout();
    CheckBox1 = Named(new QCheckBox(QStringLiteral("Use sweepers"), this), "CheckBox1");
    f->addRow(CheckBox1);
    auto* len = new QHBoxLayout();
    UpDown1 = Spin(this, "UpDown1", 0, 59, QStringLiteral("min"));
    UpDown2 = Spin(this, "UpDown2", 0, 59, QStringLiteral("sec"));
    len->addWidget(UpDown1);
    len->addWidget(UpDown2);
    f->addRow(Named(new QLabel(QStringLiteral("Desired block duration"), this), "Label1"), len);
    Edit3 = Named(new QLineEdit(this), "Edit3");
    f->addRow(Named(new QLabel(QStringLiteral("Sweeper folder"), this), "Label2"), FolderRow(this, Edit3));
    RadioButton1 = Named(new QRadioButton(QStringLiteral("Find best matching"), this), "RadioButton1");
    RadioButton2 = Named(new QRadioButton(QStringLiteral("Use random sweeper"), this), "RadioButton2");
    f->addRow(RadioButton1);
    f->addRow(RadioButton2);
    uMaxSweepers = Spin(this, "uMaxSweepers", 1, 5);
    f->addRow(Named(new QLabel(QStringLiteral("Max. sweepers to insert"), this), "Label3"), uMaxSweepers);
    uSweeperErrorMargin = Spin(this, "uSweeperErrorMargin", 0, 10000, QStringLiteral("ms"));
    f->addRow(Named(new QLabel(QStringLiteral("Sweeper duration error margin"), this), "Label4"),
              uSweeperErrorMargin);
    chSweeperGapKiller = Named(new QCheckBox(QStringLiteral("Calculate precise sweeper duration "), this),
                               "chSweeperGapKiller");
    f->addRow(chSweeperGapKiller);
    auto* v = new QVBoxLayout(this);
    v->addLayout(f);
    v->addLayout(OkCancel(this));
    NameFieldsByTheirLabels(this);
}

// Translates the dialog, sets its font and then fills the controls. It only reads S; edits stay in
// the controls until SaveTo is called, so a cancelled dialog need not change any setting.
void TSweepersFrm::LoadFrom(const TSpotrelaIni& S)
{
    TranslateForm(this, QStringLiteral("Ads.Sweepers.Captions"), false);
    // Runs again after TranslateForm, because the names given in the constructor come from the
    // untranslated labels.
    NameFieldsByTheirLabels(this);
    InitFormFont(this);
    // Seconds are split into minutes and a rest: 150 gives 2 min and 30 sec, and SaveTo puts them
    // together again as 2 * 60 + 30. The minutes box ends at 59, so the longest length the dialog
    // can show is 3599 seconds.
    UpDown1->setValue(S.DesiredBlockLength / 60);
    UpDown2->setValue(S.DesiredBlockLength % 60);
    Edit3->setText(S.SweeperFolder);
    CheckBox1->setChecked(S.UseSweepers);
    // Neither button for a value the dialog does not know.
    RadioButton1->setAutoExclusive(false);
    // In an exclusive group Qt refuses to uncheck the checked button, so a mark from an earlier
    // load could not be cleared. The exclusivity is therefore off while both states are set and
    // comes back afterwards for the user's clicks.
    RadioButton2->setAutoExclusive(false);
    RadioButton1->setChecked(S.SweeperSelection == 0);
    RadioButton2->setChecked(S.SweeperSelection == 1);
    RadioButton1->setAutoExclusive(true);
    RadioButton2->setAutoExclusive(true);
    uMaxSweepers->setValue(S.MaxSweepers);
    uSweeperErrorMargin->setValue(S.SweeperMargin);
    chSweeperGapKiller->setChecked(S.SweeperUseGapKiller);
}

void TSweepersFrm::SaveTo(TSpotrelaIni& S) const
{
    S.DesiredBlockLength = UpDown1->value() * 60 + UpDown2->value();
    S.SweeperFolder = Edit3->text();
    S.UseSweepers = CheckBox1->isChecked();
    S.SweeperSelection = RadioButton1->isChecked() ? 0 : 1;
    S.MaxSweepers = uMaxSweepers->value();
    S.SweeperMargin = uSweeperErrorMargin->value();
    S.SweeperUseGapKiller = chSweeperGapKiller->isChecked();
}

TSeparatorsFrm::TSeparatorsFrm(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("TSeparatorsFrm"));
    setWindowTitle(QStringLiteral("Separators"));
    auto* f = new QFormLayout();
    chUseSeparators = Named(new QCheckBox(QStringLiteral("Add separators between ads"), this), "chUseSeparators");
    f->addRow(chUseSeparators);
    edSepDir = Named(new QLineEdit(this), "edSepDir");
    f->addRow(Named(new QLabel(QStringLiteral("Folder with separators"), this), "Label1"), FolderRow(this, edSepDir));
    nbProbability = Spin(this, "nbProbability", 0, 100, QStringLiteral("%"));
    nbProbability->setValue(1);
    f->addRow(Named(new QLabel(QStringLiteral("Probability"), this), "Label2"), nbProbability);
    auto* v = new QVBoxLayout(this);
    v->addLayout(f);
    v->addLayout(OkCancel(this));
    NameFieldsByTheirLabels(this);
}

void TSeparatorsFrm::LoadFrom(const TSpotrelaIni& S)
{
    TranslateForm(this, QStringLiteral("Ads.Separators.Captions"), false);
    NameFieldsByTheirLabels(this);
    InitFormFont(this);
    chUseSeparators->setChecked(S.UseSeparators);
    edSepDir->setText(S.SeparatorsFolder);
    nbProbability->setValue(S.SeparatorProbability);
}

void TSeparatorsFrm::SaveTo(TSpotrelaIni& S) const
{
    S.UseSeparators = chUseSeparators->isChecked();
    S.SeparatorsFolder = edSepDir->text();
    S.SeparatorProbability = nbProbability->value();
}

// Builds the fillers dialog without a LoadFrom or SaveTo: the caller sets and reads the public
// controls. One edit takes either a folder or a playlist file, so its "..." button opens a menu
// with a picker for each instead of using FolderRow.
TFillersFrm::TFillersFrm(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("TFillersFrm"));
    setWindowTitle(QStringLiteral("Fillers"));
    auto* f = new QFormLayout();
    edFillers = Named(new QLineEdit(this), "edFillers");
    auto* row = new QWidget(this);
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    h->addWidget(edFillers, 1);
    auto* browse = Named(new QPushButton(QStringLiteral("..."), row), "btBrowse");
    browse->setAccessibleName(QStringLiteral("Select folder or playlist"));
    browse->setFixedWidth(30);
    h->addWidget(browse);
    auto* menu = new QMenu(this);
    NameMenuAfter(menu, browse);
    QAction* folder = menu->addAction(QStringLiteral("Select folder..."));
    QAction* playlist = menu->addAction(QStringLiteral("Select playlist..."));
    connect(browse, &QPushButton::clicked, this, [browse, menu] { PopupMenuBelow(browse, menu); });
    connect(folder, &QAction::triggered, this, [this] {
        QString dir = edFillers->text();
        if (TAdsPickers::Current().Folder(this, dir))
            edFillers->setText(dir);
    });
    connect(playlist, &QAction::triggered, this, [this] {
        const QString file = TAdsPickers::Current().File(this, kPlaylistFilter);
        if (!file.isEmpty())
            edFillers->setText(file);
    });
    f->addRow(Named(new QLabel(QStringLiteral("Folder with fillers:"), this), "Label1"), row);
    uFillerAmt = Spin(this, "uFillerAmt", 0, 1800, QStringLiteral("sec"));
    uFillerAmt->setValue(90);
    f->addRow(Named(new QLabel(QStringLiteral("Maximum time to fill:"), this), "Label2"), uFillerAmt);
    chSubfolders = Named(new QCheckBox(QStringLiteral("Include subfolders"), this), "chSubfolders");
    f->addRow(chSubfolders);
    chAllowMax = Named(new QCheckBox(QStringLiteral("Allow inserting a sweeper instead of two or more tracks"), this),
                       "chAllowMax");
    f->addRow(chAllowMax);
    // Shown as the player's own dialog has them; this program neither fills
    // nor reads them.
    uSweeperMin = Spin(this, "uSweeperMin", 0, 1800, QStringLiteral("sec"));
    uSweeperMin->setValue(90);
    uSweeperMin->hide();
    chMultipleSweepers =
        Named(new QCheckBox(QStringLiteral("Allow selection of more than one sweeper"), this), "chMultipleSweepers");
    chMultipleSweepers->hide();
    btRepeat = Named(new QPushButton(QStringLiteral("Repeat protection..."), this), "btRepeat");
    btHelp = Named(new QPushButton(QStringLiteral("?"), this), "btHelp");
    btHelp->setAccessibleName(QStringLiteral("Help"));
    connect(btHelp, &QPushButton::clicked, this, [] { ShowHtmlHelp(GetHelpFileName() + QStringLiteral("::/sweepers.htm")); });
    auto* v = new QVBoxLayout(this);
    v->addLayout(f);
    auto* b = OkCancel(this);
    // Both go in at index 0, the later one in front: the row reads "Repeat protection...", "?",
    // the stretch, OK, Cancel.
    b->insertWidget(0, btHelp);
    b->insertWidget(0, btRepeat);
    v->addLayout(b);
    NameFieldsByTheirLabels(this);
}

// Builds the track list dialog. Its captions are translated right here, so LangFileName must
// already name the right language file when the dialog is constructed; TSelectTrackFrm's
// RunTrackList switches it before that.
TfrmAddTrackList::TfrmAddTrackList(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("TfrmAddTrackList"));
    setWindowTitle(QStringLiteral("Add Track List"));
    auto* v = new QVBoxLayout(this);
    auto* text = new QLabel(QStringLiteral("A list of tracks is added to the program's playlist. Every time the track "
                                           "list is launched, one track is played from it (either randomly or in "
                                           "order)."),
                            this);
    text->setObjectName(QStringLiteral("Label2"));
    text->setWordWrap(true);
    v->addWidget(text);
    auto* f = new QFormLayout();
    Edit1 = Named(new QLineEdit(this), "Edit1");
    f->addRow(Named(new QLabel(QStringLiteral("Playlist/folder:"), this), "Label1"), Edit1);
    v->addLayout(f);
    auto* pick = new QHBoxLayout();
    auto* pl = Named(new QPushButton(QStringLiteral("Select playlist..."), this), "Button1");
    auto* fo = Named(new QPushButton(QStringLiteral("Select folder..."), this), "Button4");
    pick->addWidget(pl);
    pick->addWidget(fo);
    pick->addStretch(1);
    v->addLayout(pick);
    connect(pl, &QPushButton::clicked, this, [this] {
        const QString file = TAdsPickers::Current().File(this, kPlaylistFilter);
        if (!file.isEmpty())
            Edit1->setText(file);
    });
    connect(fo, &QPushButton::clicked, this, [this] {
        QString dir = Edit1->text();
        if (TAdsPickers::Current().Folder(this, dir))
            Edit1->setText(dir);
    });
    auto* sel = Named(new QGroupBox(QStringLiteral("Track selection"), this), "GroupBox1");
    auto* sl = new QVBoxLayout(sel);
    RadioButton1 = Named(new QRadioButton(QStringLiteral("Random"), sel), "RadioButton1");
    RadioButton2 = Named(new QRadioButton(QStringLiteral("In order"), sel), "RadioButton2");
    // Random and the ignored repeat protection are the starting choice, so a source confirmed
    // without further clicks ends in "*9".
    RadioButton1->setChecked(true);
    sl->addWidget(RadioButton1);
    sl->addWidget(RadioButton2);
    v->addWidget(sel);
    auto* set = Named(new QGroupBox(QStringLiteral("Settings"), this), "GroupBox2");
    auto* stl = new QVBoxLayout(set);
    CheckBox1 = Named(new QCheckBox(QStringLiteral("Recurse subfolders"), set), "CheckBox1");
    CheckBox2 = Named(new QCheckBox(QStringLiteral("Ignore repeat protection rules"), set), "CheckBox2");
    CheckBox2->setChecked(true);
    stl->addWidget(CheckBox1);
    stl->addWidget(CheckBox2);
    v->addWidget(set);
    QPushButton* ok = nullptr;
    auto* b = OkCancel(this, &ok);
    auto* help = Named(new QPushButton(QStringLiteral("?"), this), "Button6");
    help->setAccessibleName(QStringLiteral("Help"));
    connect(help, &QPushButton::clicked, this,
            [] { ShowHtmlHelp(GetHelpFileName() + QStringLiteral("::/using_track_list.htm")); });
    b->insertWidget(0, help);
    connect(ok, &QPushButton::clicked, this, &TfrmAddTrackList::OkClick);
    v->addLayout(b);
    TranslateForm(this, QStringLiteral("TrackList.Captions"), false);
    NameFieldsByTheirLabels(this);
}

// Checks the source, then builds _res and accepts. _res is set only on this path, so a caller
// reads it only after an accepted dialog. On an empty source the dialog stays open with its
// controls unchanged.
void TfrmAddTrackList::OkClick()
{
    if (Edit1->text().isEmpty()) {
        MyMessageBox(QStringLiteral("Please select playlist/folder."), QStringLiteral("Error"), MB_ICONERROR);
        return;
    }
    _res = TrackListEntry(Edit1->text(), RadioButton1->isChecked(), CheckBox1->isChecked(), CheckBox2->isChecked());
    accept();
}

// Builds the track selection dialog. Track, Playlist and Track List each replace the whole text of
// the edit, and Clear empties it. The text reaches Res only through OK, so after Cancel the caller
// still finds the Res it set.
TSelectTrackFrm::TSelectTrackFrm(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("TSelectTrackFrm"));
    setWindowTitle(QStringLiteral("Select Track"));
    auto* v = new QVBoxLayout(this);
    Edit1 = Named(new QLineEdit(this), "Edit1");
    v->addWidget(Edit1);
    auto* h = new QHBoxLayout();
    auto* track = Named(new QPushButton(QStringLiteral("Track"), this), "Button8");
    auto* playlist = Named(new QPushButton(QStringLiteral("Playlist"), this), "Button1");
    auto* list = Named(new QPushButton(QStringLiteral("Track List"), this), "Button7");
    auto* clear = Named(new QPushButton(QStringLiteral("Clear"), this), "Button6");
    for (QPushButton* b : {track, playlist, list, clear})
        h->addWidget(b);
    v->addLayout(h);
    chProcessTrackList =
        Named(new QCheckBox(QStringLiteral("Process Track List while generating playlists"), this), "chProcessTrackList");
    v->addWidget(chProcessTrackList);
    QPushButton* ok = nullptr;
    v->addLayout(OkCancel(this, &ok));
    connect(ok, &QPushButton::clicked, this, [this] {
        Res = Edit1->text();
        accept();
    });
    connect(track, &QPushButton::clicked, this, [this] {
        const QString f = TAdsPickers::Current().File(this, GetSupportedFilesFilter());
        if (!f.isEmpty())
            Edit1->setText(f);
    });
    connect(playlist, &QPushButton::clicked, this, [this] {
        const QString f = TAdsPickers::Current().File(this, kPlaylistFilter);
        if (!f.isEmpty())
            Edit1->setText(f);
    });
    connect(list, &QPushButton::clicked, this, &TSelectTrackFrm::TrackListClick);
    connect(clear, &QPushButton::clicked, Edit1, &QLineEdit::clear);
    RunTrackList = [](QWidget* parent, QString& entry) {
        // The track-list dialog takes its captions from the shared language
        // file.
        const QString saved = LangFileName;
        // The switch has to come before the dialog is constructed, because its constructor
        // translates. TRestore puts the old name back on every way out, the cancelled return and
        // an exception included; as f is declared later, the dialog is destroyed before that.
        LangFileName = QStringLiteral("lang.ini");
        struct TRestore {
            QString Saved;
            ~TRestore() { LangFileName = Saved; }
        } restore{saved};
        TfrmAddTrackList f(parent);
        f.CheckBox2->setChecked(true);
        if (f.exec() != QDialog::Accepted)
            return false;
        entry = f._res;
        return true;
    };
}

// Fills the dialog on showing: translated captions, font and the text from Res. The caller
// therefore sets Res before the dialog is shown; text written into Edit1 earlier is overwritten
// here.
void TSelectTrackFrm::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    TranslateForm(this, QStringLiteral("Ads.SelectTrack.Captions"), false);
    Edit1->setAccessibleName(QStringLiteral("Track, playlist or track list"));
    InitFormFont(this);
    Edit1->setText(Res);
}

void TSelectTrackFrm::TrackListClick()
{
    // Handed over empty, not with the edit's text: the track list dialog starts blank and does not
    // take up an entry already there.
    QString entry;
    // A cancelled track list keeps what the edit holds.
    if (RunTrackList && RunTrackList(this, entry))
        Edit1->setText(entry);
}
