/*
 * Builds the settings dialog, fills it from the shared SpotrelaIni object when first shown and
 * writes the controls back on OK. The constructor only creates and connects the controls; FormShow
 * translates them and loads their values. OkClick checks the filename template while the values
 * are still only in the controls, then writes them, saves, and compares the work folders last,
 * because that comparison reads the settings files. The intro, outro, sweepers, separators and
 * fillers dialogs change SpotrelaIni at once, without waiting for OK, while a colour chosen from
 * the menu stays on its panel until then.
 */
#include "spotrela/forms/frm_settings.h"

#include "Common/com_lang.h"
#include "Common/com_settings.h"
#include "Common/forms/com_formstyle.h"
#include "Utils/controls/nv_accessiblecontrols.h"
#include "Utils/controls/nv_formutils.h"
#include "Utils/nv_colors.h"
#include "Utils/nv_inifile.h"
#include "Utils/nv_messagebox.h"
#include "spotrela/core/ad_exportfiles.h"
#include "spotrela/core/ad_playlist.h"
#include "spotrela/core/ad_presets.h"
#include "spotrela/core/ad_profilerun.h"
#include "spotrela/core/ad_settings.h"
#include "spotrela/forms/ad_formtexts.h"
#include "spotrela/forms/frm_adsdialogs.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QSet>
#include <QSlider>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>

#include <memory>

namespace {

// Named hands the same box back, so the result can be stored in a member or added to a layout
// directly.
QCheckBox* Check(QWidget* parent, const char* name, const char* text)
{
    return Named(new QCheckBox(QString::fromUtf8(text), parent), name);
}

// Both ends are included. QSpinBox pulls a value set from code into the range, so 2000 given to a
// box of 0 to 1440 shows as 1440, and OK then stores 1440.
QSpinBox* Spin(QWidget* parent, const char* name, int lo, int hi)
{
    auto* s = Named(new QSpinBox(parent), name);
    s->setRange(lo, hi);
    return s;
}

// A colour panel that reports clicks (release for the event panel).
class TClickLabel : public QLabel {
public:
    // The click goes to a plain function instead of a signal, so the class needs no Q_OBJECT
    // macro.
    TClickLabel(const QString& text, QWidget* parent, std::function<void()> onClick)
        : QLabel(text, parent), FOnClick(std::move(onClick))
    {
        // The label must paint its own background, or the Window colour that SetPanelColors puts
        // into the palette would not show.
        setAutoFillBackground(true);
        setFrameShape(QFrame::Box);
        setAlignment(Qt::AlignCenter);
        setMinimumSize(60, 22);
    }

protected:
    void mouseReleaseEvent(QMouseEvent* e) override
    {
        // The button is not looked at, so releasing the left or the right one runs the callback
        // alike.
        QLabel::mouseReleaseEvent(e);
        // Calling an empty std::function throws, hence the test; a panel without a callback only
        // displays its colours.
        if (FOnClick)
            FOnClick();
    }

private:
    std::function<void()> FOnClick;
};

// The path a work folder names, for comparing: resolved against the data
// folder and with one trailing "/"; case is ignored, as the other platform's
// file system does.
// Folders that differ only in letter case warn too: the profiles may be
// moved to a file system that does not tell them apart.
QString WorkFolderKey(const QString& AStored)
{
    return WorkFolderIdentity(AStored).toCaseFolded();
}

} // namespace

// Reads the number SetPanelColors stored, not the palette, so the value comes back exactly as it
// was loaded or chosen. A panel that was never given colours yields 0.
int PanelFontColor(const QLabel* APanel)
{
    return APanel->property("svFont").toInt();
}

// Works like PanelFontColor, for the background; WriteControls and ColorMenu take the panel's
// current value from here.
int PanelBackColor(const QLabel* APanel)
{
    return APanel->property("svBack").toInt();
}

// The only place that changes a panel's colours. The two properties hold the values that are
// saved, the palette is just their display, and both must change together or the user would see
// one colour and store another.
void SetPanelColors(QLabel* APanel, int AFont, int ABack)
{
    APanel->setProperty("svFont", AFont);
    APanel->setProperty("svBack", ABack);
    // Starts from the panel's present palette so that the roles not set here keep their colours.
    QPalette p = APanel->palette();
    p.setColor(QPalette::WindowText, QColorFromTColor(AFont));
    p.setColor(QPalette::Window, QColorFromTColor(ABack));
    APanel->setPalette(p);
}

// Fills the table with the real dialogs and the real save. Each dialog entry returns false on
// Cancel and leaves the caller's variables as they were; only an accepted dialog copies its values
// back.
TSettingsFrmDialogs TSettingsFrmDialogs::Standard()
{
    TSettingsFrmDialogs d;
    // SpotrelaIni and the file name are looked up when the save runs, not when the table is built,
    // so the settings that are current at that moment are written.
    d.Save = [] { return SpotrelaIni->Save(GetCurrentSettingsFileName()); };
    d.SelectTrack = [](QWidget* parent, QString& entry, bool& processTL) {
        TSelectTrackFrm f(parent);
        // The entry and the check box are set before exec, so the user starts from the stored
        // choice.
        f.Res = entry;
        f.chProcessTrackList->setChecked(processTL);
        if (f.exec() != QDialog::Accepted)
            return false;
        entry = f.Res;
        processTL = f.chProcessTrackList->isChecked();
        return true;
    };
    d.Sweepers = [](QWidget* parent, TSpotrelaIni& S) {
        TSweepersFrm f(parent);
        f.LoadFrom(S);
        if (f.exec() != QDialog::Accepted)
            return false;
        // Reached only after OK in the dialog; S is the caller's object, so the change is in force
        // as soon as this returns.
        f.SaveTo(S);
        return true;
    };
    d.Separators = [](QWidget* parent, TSpotrelaIni& S) {
        TSeparatorsFrm f(parent);
        f.LoadFrom(S);
        if (f.exec() != QDialog::Accepted)
            return false;
        f.SaveTo(S);
        return true;
    };
    d.Fillers = [](QWidget* parent, QString& source, int& maxAmount, bool& recurse, bool& allowMax) {
        // The fillers dialog takes its captions from the shared language file.
        const QString saved = LangFileName;
        // LangFileName is global and TranslateForm depends on it, so it is switched before the
        // form is translated and must be put back afterwards.
        LangFileName = QStringLiteral("lang.ini");
        // The destructor restores the name on each way out, Cancel included. It is declared before
        // the form, so the form is destroyed first and the old name comes back after that.
        struct TRestore {
            QString Saved;
            ~TRestore() { LangFileName = Saved; }
        } restore{saved};
        TFillersFrm f(parent);
        TranslateForm(&f, QStringLiteral("SweeperFrm.Captions"), false);
        NameFieldsByTheirLabels(&f);
        // Repeating has no setting among the four values passed in, so its button is hidden here.
        f.btRepeat->hide();
        f.edFillers->setText(source);
        f.uFillerAmt->setValue(maxAmount);
        f.chSubfolders->setChecked(recurse);
        f.chAllowMax->setChecked(allowMax);
        if (f.exec() != QDialog::Accepted)
            return false;
        source = f.edFillers->text();
        maxAmount = f.uFillerAmt->value();
        recurse = f.chSubfolders->isChecked();
        allowMax = f.chAllowMax->isChecked();
        return true;
    };
    d.Color = [](QWidget* parent, int& color, QString& customColors) {
        // The custom colours travel as one text of decimal numbers with commas between them. Empty
        // pieces are dropped, so "255,,128" fills the first two slots, and a piece that is no
        // number counts as 0.
        const QStringList custom = customColors.split(QLatin1Char(','), Qt::SkipEmptyParts);
        // Stops at the number of slots QColorDialog has; further entries in the text are ignored.
        // The slots belong to the application, not to this one dialog.
        for (int i = 0; i < custom.size() && i < QColorDialog::customCount(); ++i)
            QColorDialog::setCustomColor(i, QColorFromTColor(custom[i].trimmed().toInt()));
        const QColor c = QColorDialog::getColor(QColorFromTColor(color), parent);
        // An invalid colour is how QColorDialog reports Cancel; neither the colour nor the list of
        // custom colours is then passed back.
        if (!c.isValid())
            return false;
        color = TColorFromQColor(c);
        QStringList out;
        // All slots are written, also those the text did not fill, so the stored list has the full
        // count after the first accepted choice.
        for (int i = 0; i < QColorDialog::customCount(); ++i)
            out << QString::number(TColorFromQColor(QColorDialog::customColor(i)));
        customColors = out.join(QLatin1Char(',')).trimmed();
        return true;
    };
    return d;
}

// Creates the four pages, the shared colour menu and the buttons with English captions. No setting
// is read here: FormShow does that at the first show, so the dialog can be constructed before
// SpotrelaIni is set.
TSettingsFrm::TSettingsFrm(QWidget* parent) : QDialog(parent), FDialogs(TSettingsFrmDialogs::Standard())
{
    setObjectName(QStringLiteral("TSettingsFrm"));
    setWindowTitle(QStringLiteral("Settings"));
    auto* root = new QVBoxLayout(this);
    PageControl1 = Named(new QTabWidget(this), "PageControl1");
    PageControl1->setAccessibleName(QStringLiteral("Settings pages"));
    root->addWidget(PageControl1);

    // Settings.
    auto* p0 = Named(new QWidget(this), "TabSheet1");
    auto* f0 = new QFormLayout(p0);
    Edit1 = Named(new QLineEdit(p0), "Edit1");
    auto* wf = new QHBoxLayout();
    wf->addWidget(Edit1, 1);
    auto* wfb = Named(new QPushButton(QStringLiteral("..."), p0), "btWorkFolder");
    wfb->setFixedWidth(30);
    // The picker starts from the folder now in the field and changes dir in place. The choice
    // lands in the edit only and reaches the settings with OK.
    connect(wfb, &QPushButton::clicked, this, [this] {
        QString dir = Edit1->text();
        if (TAdsPickers::Current().Folder(this, dir))
            Edit1->setText(dir);
    });
    wf->addWidget(wfb);
    wfb->setAccessibleName(QStringLiteral("Choose the work folder"));
    auto* lWorkFolder =
        Named(new QLabel(QStringLiteral("Folder where generated playlists and events are placed:"), p0), "Label1");
    lWorkFolder->setBuddy(Edit1);
    f0->addRow(lWorkFolder);
    f0->addRow(wf);
    auto* cont = new QHBoxLayout();
    chContainer = Check(p0, "chContainer", "Pack all items into a container");
    cont->addWidget(chContainer);
    auto* help = Named(new QPushButton(QStringLiteral("?"), p0), "btContainerHelp");
    help->setFixedWidth(24);
    help->setAccessibleName(QStringLiteral("Help on containers"));
    connect(help, &QPushButton::clicked, this, [] { ShowHtmlHelp(GetHelpFileName() + QStringLiteral("::/containers.htm")); });
    cont->addWidget(help);
    cont->addStretch(1);
    f0->addRow(cont);
    edContainerName = Named(new QLineEdit(p0), "edContainerName");
    f0->addRow(Named(new QLabel(QStringLiteral("Name container"), p0), "Label13"), edContainerName);
    chGenerateEmpty = Check(p0, "chGenerateEmpty", "Generate playlists for empty blocks");
    chEmptyIntro = Check(p0, "chEmptyIntro", "Include intro");
    chEmptyOutro = Check(p0, "chEmptyOutro", "Include outro");
    chEmptySweeper = Check(p0, "chEmptySweeper", "Include sweeper");
    cbResolveTypeConflicts =
        Check(p0, "cbResolveTypeConflicts", "Resolve \"two ads of the same type\" conflicts automatically");
    for (QCheckBox* c : {chGenerateEmpty, chEmptyIntro, chEmptyOutro, chEmptySweeper, cbResolveTypeConflicts})
        f0->addRow(c);
    // Both radio buttons have this box as parent, which is what makes them exclude each other;
    // with different parents both could be checked.
    auto* fmt = Named(new QGroupBox(QStringLiteral("Save playlist as"), p0), "rgPlaylistFormat");
    auto* fl = new QHBoxLayout(fmt);
    rbM3U = Named(new QRadioButton(QStringLiteral("m3u (ANSI)"), fmt), "rbM3U");
    rbM3U8 = Named(new QRadioButton(QStringLiteral("m3u8 (UTF-8)"), fmt), "rbM3U8");
    fl->addWidget(rbM3U);
    fl->addWidget(rbM3U8);
    f0->addRow(fmt);
    edFilenameTmplt = Named(new QLineEdit(p0), "edFilenameTmplt");
    f0->addRow(Named(new QLabel(QStringLiteral("Playlist filename template"), p0), "Label2"), edFilenameTmplt);
    f0->addRow(Named(new QLabel(QStringLiteral("%n - week day number %d - week day %h - hour %m - minute"), p0),
                     "Label14"));
    edInstanceName = Named(new QLineEdit(p0), "edInstanceName");
    f0->addRow(Named(new QLabel(QStringLiteral("Instance name"), p0), "Label15"), edInstanceName);
    lbProfileName = Named(new QLabel(QStringLiteral("Profile name for reports"), p0), "lbProfileName");
    edProfileName = Named(new QLineEdit(p0), "edProfileName");
    f0->addRow(lbProfileName, edProfileName);
    PageControl1->addTab(p0, QStringLiteral("Settings"));

    // Event properties.
    auto* p1 = Named(new QWidget(this), "TabSheet2");
    auto* g1 = new QGridLayout(p1);
    // Next free grid row. It is raised only with the last widget of a row, so a label and its
    // field share one; a new row must keep to this or widgets will overlap.
    int row = 0;
    chOverlay = Check(p1, "chOverlay", "Overlay playback");
    g1->addWidget(chOverlay, row++, 0, 1, 3);
    auto* lbMusicLevel = Named(new QLabel(QStringLiteral("Set music level to:"), p1), "lbMusicLevel");
    g1->addWidget(lbMusicLevel, row, 0);
    tbgain = Named(new QSlider(Qt::Horizontal, p1), "tbgain");
    lbMusicLevel->setBuddy(tbgain);
    tbgain->setRange(0, 100);
    lbGain = Named(new QLabel(QStringLiteral("0"), p1), "lbGain");
    // Fires only when the value changes, so loading a level of 0 into a fresh slider would not
    // reach the label; FormShow therefore sets the text itself.
    connect(tbgain, &QSlider::valueChanged, lbGain, [this](int v) { lbGain->setText(QString::number(v)); });
    g1->addWidget(tbgain, row, 1);
    g1->addWidget(lbGain, row++, 2);
    chPause = Check(p1, "chPause", "Pause the playlist while event is playing");
    chOverrideRelay = Check(p1, "chOverrideRelay", "Priority over the relay");
    g1->addWidget(chPause, row++, 0, 1, 3);
    g1->addWidget(chOverrideRelay, row++, 0, 1, 3);
    chDTMF = Check(p1, "chDTMF", "DTMF");
    edDTMF = Named(new QLineEdit(p1), "edDTMF");
    g1->addWidget(chDTMF, row, 0);
    g1->addWidget(edDTMF, row++, 1, 1, 2);
    chEndDTMF = Check(p1, "chEndDTMF", "End DTMF");
    edEndDTMF = Named(new QLineEdit(p1), "edEndDTMF");
    g1->addWidget(chEndDTMF, row, 0);
    g1->addWidget(edEndDTMF, row++, 1, 1, 2);
    chDTMFOnly = Check(p1, "chDTMFOnly", "Start by DTMF only");
    chDTMFOnly->setToolTip(QStringLiteral("Time, hours, date and days will be ignored!"));
    g1->addWidget(chDTMFOnly, row++, 0, 1, 3);
    g1->addWidget(Named(new QLabel(QStringLiteral("Colors"), p1), "lbColors"), row, 0);
    // The panel is noted first because the menu is shared and its actions work on FColorPanel. The
    // menu is created further down, which is fine, as the pointer is read at the click and not
    // here.
    Panel1 = new TClickLabel(QStringLiteral("Abcd"), p1, [this] {
        FColorPanel = Panel1;
        pmColor->popup(Panel1->mapToGlobal(Panel1->rect().bottomLeft()));
    });
    Panel1->setObjectName(QStringLiteral("Panel1"));
    g1->addWidget(Panel1, row++, 1);
    edGroup = Named(new QLineEdit(p1), "edGroup");
    auto* lbGroup = Named(new QLabel(QStringLiteral("Group"), p1), "lbGroup");
    lbGroup->setBuddy(edGroup);
    g1->addWidget(lbGroup, row, 0);
    g1->addWidget(edGroup, row++, 1, 1, 2);
    chDoNotActionWhenStop = Check(p1, "chDoNotActionWhenStop", "Do not action this event when playlist is stopped");
    g1->addWidget(chDoNotActionWhenStop, row++, 0, 1, 3);
    auto* wait = Named(new QGroupBox(QStringLiteral("Waiting options"), p1), "gbWaiting");
    auto* wl = new QGridLayout(wait);
    chMaxTimeWaitOn = Check(wait, "chMaxTimeWaitOn", "Maximum time to wait in the queue");
    uMaxTimeWaitMin = Spin(wait, "uMaxTimeWaitMin", 0, 1440);
    uMaxTimeWaitMin->setSuffix(QStringLiteral(" min"));
    uMaxTimeWaitSec = Spin(wait, "uMaxTimeWaitSec", 0, 60);
    uMaxTimeWaitSec->setSuffix(QStringLiteral(" sec"));
    cbWaitAction = Named(new TNvComboBox(wait), "cbWaitAction");
    // The row is the stored value: 0 deletes, 1 plays. FormShow translates the two texts by row as
    // well.
    cbWaitAction->addItems({QStringLiteral("Delete"), QStringLiteral("Play")});
    wl->addWidget(chMaxTimeWaitOn, 0, 0, 1, 3);
    wl->addWidget(uMaxTimeWaitMin, 1, 0);
    wl->addWidget(uMaxTimeWaitSec, 1, 1);
    auto* lbAction = Named(new QLabel(QStringLiteral("Action"), wait), "lbAction");
    lbAction->setBuddy(cbWaitAction);
    wl->addWidget(lbAction, 2, 0);
    wl->addWidget(cbWaitAction, 2, 1);
    g1->addWidget(wait, row++, 0, 1, 3);
    cbShuffle = Check(p1, "cbShuffle", "Shuffle the playlist before inserting");
    g1->addWidget(cbShuffle, row++, 0, 1, 3);
    chFillers = Check(p1, "chFillers", "Insert a sweeper before event startup");
    btFillers = Named(new QPushButton(QStringLiteral("Sweepers..."), p1), "btFillers");
    g1->addWidget(chFillers, row, 0, 1, 2);
    g1->addWidget(btFillers, row++, 2);
    cbInsertPosition = Named(new TNvComboBox(p1), "cbInsertPosition");
    // The order carries meaning: FormShow and WriteControls match rows 1 to 4 to one flag each and
    // row 0 to none, and the translations are looked up by row too. Moving an entry means changing
    // all of these.
    cbInsertPosition->addItems({QStringLiteral("Queue after the playing track"), QStringLiteral("Replace playlist"),
                                QStringLiteral("Replace scheduled tracks"),
                                QStringLiteral("Queue after the scheduled tracks"),
                                QStringLiteral("Insert at the end of the playlist")});
    auto* lbInsertPosition = Named(new QLabel(QStringLiteral("Insert position"), p1), "lbInsertPosition");
    lbInsertPosition->setBuddy(cbInsertPosition);
    g1->addWidget(lbInsertPosition, row, 0);
    g1->addWidget(cbInsertPosition, row++, 1, 1, 2);
    cbInsertType = Named(new TNvComboBox(p1), "cbInsertType");
    // Row 1 stands for EvDoNotDel being set, row 0 for it being clear.
    cbInsertType->addItems({QStringLiteral("Scheduled tracks"), QStringLiteral("Regular playlist tracks")});
    auto* lbInsertType = Named(new QLabel(QStringLiteral("Insert as"), p1), "lbInsertType");
    lbInsertType->setBuddy(cbInsertType);
    g1->addWidget(lbInsertType, row, 0);
    g1->addWidget(cbInsertType, row++, 1, 1, 2);
    chImm = Check(p1, "chImm", "Run without waiting for current track to finish");
    chStartEarlier = Check(p1, "chStartEarlier", "Start earlier to make it end at Start Time");
    g1->addWidget(chImm, row++, 0, 1, 3);
    g1->addWidget(chStartEarlier, row++, 0, 1, 3);
    PageControl1->addTab(p1, QStringLiteral("Event properties"));
    connect(chOverlay, &QCheckBox::toggled, this, &TSettingsFrm::OverlayClick);
    connect(chFillers, &QCheckBox::toggled, btFillers, &QWidget::setEnabled);
    connect(btFillers, &QPushButton::clicked, this, &TSettingsFrm::FillersClick);

    // Ad blocks.
    auto* p2 = Named(new QWidget(this), "TabSheet3");
    auto* g2 = new QGridLayout(p2);
    g2->addWidget(Named(new QLabel(QStringLiteral("Select the hours and minutes in hours where you want the "
                                                  "adverticement blocks to be placed."),
                                   p2),
                        "Label5"),
                  0, 0, 1, 3);
    clHours = Named(new QListWidget(p2), "clHours");
    clMinutes = Named(new QListWidget(p2), "clMinutes");
    // Row number and hour are the same, and likewise for the minutes below. Loading, saving and
    // the template check use the row as the time, so the lists must not be sorted or filtered.
    for (int h = 0; h < 24; ++h)
        clHours->addItem(QString::number(h));
    for (int m = 0; m < 60; ++m)
        clMinutes->addItem(QString::number(m));
    // The flag only permits checking; Qt draws the box once the item has a check state, which
    // FormShow gives to each row, unchecked ones too.
    for (QListWidget* l : {clHours, clMinutes})
        for (int i = 0; i < l->count(); ++i)
            l->item(i)->setFlags(l->item(i)->flags() | Qt::ItemIsUserCheckable);
    auto* lHours = Named(new QLabel(QStringLiteral("Hours"), p2), "Label6");
    auto* lMinutes = Named(new QLabel(QStringLiteral("Minutes"), p2), "Label7");
    lHours->setBuddy(clHours);
    lMinutes->setBuddy(clMinutes);
    g2->addWidget(lHours, 1, 0);
    g2->addWidget(lMinutes, 1, 1);
    g2->addWidget(clHours, 2, 0);
    g2->addWidget(clMinutes, 2, 1);
    Label3 = Named(new QLabel(p2), "Label3");
    Label4 = Named(new QLabel(p2), "Label4");
    Label3->setWordWrap(true);
    Label4->setWordWrap(true);
    g2->addWidget(Label3, 3, 0);
    g2->addWidget(Label4, 3, 1);
    uSecond = Spin(p2, "uSecond", 0, 59);
    auto* lSecond = Named(new QLabel(QStringLiteral("Second"), p2), "Label8");
    lSecond->setBuddy(uSecond);
    g2->addWidget(lSecond, 4, 0);
    g2->addWidget(uSecond, 4, 1);
    auto* side = new QVBoxLayout();
    auto* intro = Named(new QPushButton(QStringLiteral("Set block intro"), p2), "btIntro");
    auto* outro = Named(new QPushButton(QStringLiteral("Set block outro"), p2), "btOutro");
    auto* sweepers = Named(new QPushButton(QStringLiteral("Sweepers..."), p2), "btSweepers");
    auto* separators = Named(new QPushButton(QStringLiteral("Separators..."), p2), "btSeparators");
    for (QPushButton* b : {intro, outro, sweepers, separators})
        side->addWidget(b);
    side->addStretch(1);
    g2->addLayout(side, 2, 2);
    // The tag picks the pair of settings in IntroOutroClick: 0 for the intro, 1 for the outro.
    connect(intro, &QPushButton::clicked, this, [this] { IntroOutroClick(0); });
    connect(outro, &QPushButton::clicked, this, [this] { IntroOutroClick(1); });
    // Works directly on SpotrelaIni, whose sweeper settings have no controls here. Cancel in the
    // settings window does not put the former values back.
    connect(sweepers, &QPushButton::clicked, this, [this] {
        if (FDialogs.Sweepers && SpotrelaIni)
            FDialogs.Sweepers(this, *SpotrelaIni);
    });
    connect(separators, &QPushButton::clicked, this, [this] {
        if (FDialogs.Separators && SpotrelaIni)
            FDialogs.Separators(this, *SpotrelaIni);
    });
    // Connected only after Label3 and Label4 exist, since UpdateSummaries writes to both; the flag
    // changes made above would otherwise call it too early.
    connect(clHours, &QListWidget::itemChanged, this, &TSettingsFrm::UpdateSummaries);
    connect(clMinutes, &QListWidget::itemChanged, this, &TSettingsFrm::UpdateSummaries);
    PageControl1->addTab(p2, QStringLiteral("Ad blocks"));

    // Other.
    auto* p3 = Named(new QWidget(this), "TabSheet4");
    auto* g3 = new QGridLayout(p3);
    // Kept in a member because NameControls later builds the accessible names of both spin boxes
    // from its translated text.
    lWarnLength = Named(new QLabel(QStringLiteral("Warn when block is longer than (0=no warning)"), p3), "Label9");
    g3->addWidget(lWarnLength, 0, 0, 1, 2);
    UpDown1 = Spin(p3, "UpDown1", 0, 1440);
    UpDown1->setSuffix(QStringLiteral(" min"));
    UpDown2 = Spin(p3, "UpDown2", 0, 59);
    UpDown2->setSuffix(QStringLiteral(" sec"));
    g3->addWidget(UpDown1, 1, 0);
    g3->addWidget(UpDown2, 1, 1);
    auto* lMaxAds =
        Named(new QLabel(QStringLiteral("Warn when the number of ads in a block exceeds (0=no warning)"), p3), "Label10");
    g3->addWidget(lMaxAds, 2, 0, 1, 2);
    uMaxAds = Spin(p3, "uMaxAds", 0, 1000);
    lMaxAds->setBuddy(uMaxAds);
    g3->addWidget(uMaxAds, 3, 0);
    pnColorChecked = new TClickLabel(QStringLiteral("Text"), p3, [this] {
        FColorPanel = pnColorChecked;
        pmColor->popup(pnColorChecked->mapToGlobal(pnColorChecked->rect().bottomLeft()));
    });
    pnColorChecked->setObjectName(QStringLiteral("pnColorChecked"));
    pnColorUnchecked = new TClickLabel(QStringLiteral("Text"), p3, [this] {
        FColorPanel = pnColorUnchecked;
        pmColor->popup(pnColorUnchecked->mapToGlobal(pnColorUnchecked->rect().bottomLeft()));
    });
    pnColorUnchecked->setObjectName(QStringLiteral("pnColorUnchecked"));
    g3->addWidget(Named(new QLabel(QStringLiteral("Grid - font color when checked"), p3), "Label11"), 4, 0);
    g3->addWidget(pnColorChecked, 4, 1);
    g3->addWidget(Named(new QLabel(QStringLiteral("Grid - font color when unchecked"), p3), "Label12"), 5, 0);
    g3->addWidget(pnColorUnchecked, 5, 1);
    chExtendedPriority = Check(p3, "chExtendedPriority", "Extended prioity range (1-99) for ads");
    chShowAdNumber = Check(p3, "chShowAdNumber", "Grid - show number of ads in the block in each cell");
    g3->addWidget(chExtendedPriority, 6, 0, 1, 2);
    g3->addWidget(chShowAdNumber, 7, 0, 1, 2);
    g3->setRowStretch(8, 1);
    PageControl1->addTab(p3, QStringLiteral("Other"));

    // One menu serves the event panel and the two grid panels; FColorPanel tells which of them
    // opened it last.
    pmColor = new QMenu(this);
    QAction* font = pmColor->addAction(QStringLiteral("Change font color..."));
    QAction* back = pmColor->addAction(QStringLiteral("Change background color..."));
    pmColor->addSeparator();
    QAction* reset = pmColor->addAction(QStringLiteral("Reset to default"));
    // The numbers are the AWhat of ColorMenu: 0 font, 1 background, 2 reset.
    connect(font, &QAction::triggered, this, [this] { ColorMenu(FColorPanel, 0); });
    connect(back, &QAction::triggered, this, [this] { ColorMenu(FColorPanel, 1); });
    connect(reset, &QAction::triggered, this, [this] { ColorMenu(FColorPanel, 2); });

    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    auto* ok = Named(new QPushButton(QStringLiteral("OK"), this), "btOK");
    ok->setDefault(true);
    auto* cancel = Named(new QPushButton(QStringLiteral("Cancel"), this), "btCancel");
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    root->addLayout(buttons);
    // The dialog closes only when OkClick agrees; after a refused template or a folder conflict it
    // stays open with the entries as they are.
    connect(ok, &QPushButton::clicked, this, [this] {
        if (OkClick())
            accept();
    });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

// Pages count from 0 in the order they were added: Settings, Event properties, Ad blocks, Other.
// It may be called before the dialog is shown, as FormShow does not change the page.
void TSettingsFrm::SetPage(int APage)
{
    PageControl1->setCurrentIndex(APage);
}

// Loads the values at the first show only. A window that is hidden and shown again keeps what the
// user has entered instead of going back to the stored settings.
void TSettingsFrm::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    if (!FShown) {
        // Set before the call, so a show event that arrives while FormShow is running does not
        // load everything again.
        FShown = true;
        FormShow();
    }
}

// Copies the captions as they are at the time of the call, so it must run after TranslateForm. The
// wait field, for example, is read out as "Maximum time to wait in the queue, minutes" when the
// caption is not translated.
void TSettingsFrm::NameControls()
{
    // The fields captioned by a check box or sharing one label are named
    // after it, as translated.
    edDTMF->setAccessibleName(chDTMF->text());
    edEndDTMF->setAccessibleName(chEndDTMF->text());
    uMaxTimeWaitMin->setAccessibleName(chMaxTimeWaitOn->text() + QStringLiteral(", minutes"));
    uMaxTimeWaitSec->setAccessibleName(chMaxTimeWaitOn->text() + QStringLiteral(", seconds"));
    UpDown1->setAccessibleName(lWarnLength->text() + QStringLiteral(", minutes"));
    UpDown2->setAccessibleName(lWarnLength->text() + QStringLiteral(", seconds"));
}

// Translates first, then copies SpotrelaIni into the controls. WriteControls is its counterpart: a
// new setting needs a line in both, or OK will drop the change or overwrite the stored value with
// a blank control.
void TSettingsFrm::FormShow()
{
    InitFormFont(this);
    TranslateForm(this, QStringLiteral("Ads.Settings.Captions"), false);
    pmColor->setAccessibleName(QStringLiteral("Color"));
    NameFieldsByTheirLabels(this);
    const TNvMemIniFile ini(GetLangFileName(QString()));
    const QString section = QStringLiteral("Ads.Settings.Captions");
    // The keys are inspos0 to inspos4, by row. A missing key leaves the English text, since the
    // present text is the default; only texts change, so the row meanings stay.
    for (int i = 0; i < cbInsertPosition->count(); ++i)
        cbInsertPosition->setItemText(
            i, ini.ReadString(section, QStringLiteral("inspos%1").arg(i), cbInsertPosition->itemText(i)));
    for (int i = 0; i < cbInsertType->count(); ++i)
        cbInsertType->setItemText(i,
                                  ini.ReadString(section, QStringLiteral("instype%1").arg(i), cbInsertType->itemText(i)));
    cbWaitAction->setItemText(0, ini.ReadString(section, QStringLiteral("sDelete"), cbWaitAction->itemText(0)));
    cbWaitAction->setItemText(1, ini.ReadString(section, QStringLiteral("sPlay"), cbWaitAction->itemText(1)));
    // Must be read before UpdateSummaries, which puts this word at the start of both summary
    // lines.
    sSelected = ini.ReadString(section, QStringLiteral("sSelected"), sSelected);

    // With no settings loaded the captions are still translated, but the controls stay unfilled;
    // OkClick has a matching test and writes nothing in that case.
    TSpotrelaIni* S = SpotrelaIni;
    if (!S)
        return;
    // The report name can be edited only in the default profile, and WriteControls stores it under
    // the same condition.
    const bool def = IsDefaultProfile();
    lbProfileName->setVisible(def);
    edProfileName->setVisible(def);
    {
        // Setting the 84 check states would otherwise run UpdateSummaries again and again on
        // half-loaded lists. The block around the blockers ends their effect before later clicks
        // need the signals.
        const QSignalBlocker b1(clHours), b2(clMinutes);
        for (int h = 0; h < 24; ++h)
            clHours->item(h)->setCheckState(S->GetHours(h) ? Qt::Checked : Qt::Unchecked);
        for (int m = 0; m < 60; ++m)
            clMinutes->item(m)->setCheckState(S->GetMinutes(m) ? Qt::Checked : Qt::Unchecked);
    }
    // Called by hand because the signals were held back while the lists were filled.
    UpdateSummaries();

    Edit1->setText(S->WorkFolder);
    chContainer->setChecked(S->PackIntoContainer);
    edContainerName->setText(S->ContainerName);
    chGenerateEmpty->setChecked(S->GenerateEmpty);
    chEmptyIntro->setChecked(S->EmptyIntro);
    chEmptyOutro->setChecked(S->EmptyOutro);
    chEmptySweeper->setChecked(S->EmptySweeper);
    cbResolveTypeConflicts->setChecked(S->ResolveTypeConflicts);
    rbM3U->setChecked(S->PlaylistFormat == 0);
    rbM3U8->setChecked(!IsAnsiPlaylistFormat(S->PlaylistFormat));
    edFilenameTmplt->setText(S->FileNameTemplate);
    edInstanceName->setText(S->InstanceName);
    edProfileName->setText(S->ProfileReportName.isEmpty() ? QStringLiteral("(Default)") : S->ProfileReportName);

    chOverlay->setChecked(S->EvOverlay);
    // The slider limits the level to 0 to 100: a stored 130 shows as 100, and OK then saves 100.
    tbgain->setValue(S->EvMusicLev);
    lbGain->setText(QString::number(tbgain->value()));
    chPause->setChecked(S->EvPause);
    chOverrideRelay->setChecked(S->EvOverrideRelay);
    chDTMF->setChecked(S->EvIsDTMF);
    edDTMF->setText(S->EvDTMFString);
    chEndDTMF->setChecked(S->EvIsExitDTMF);
    edEndDTMF->setText(S->EvDTMFExitString);
    chDTMFOnly->setChecked(S->EvDTMFOnly);
    SetPanelColors(Panel1, S->EvFontColor, S->EvBackColor);
    edGroup->setText(S->EvGroup);
    chDoNotActionWhenStop->setChecked(S->EvDoNotRunIfStopped);
    chMaxTimeWaitOn->setChecked(S->EvMaxTimeWaitOn);
    // Stored as seconds, shown as two fields: 95 gives 1 min and 35 sec, and WriteControls turns
    // that back into 1 * 60 + 35 = 95.
    uMaxTimeWaitMin->setValue(S->EvMaxTimeWaitSec / 60);
    uMaxTimeWaitSec->setValue(S->EvMaxTimeWaitSec % 60);
    // The combo has two rows, so a stored number outside 0 and 1 goes to the nearer one; 5 is
    // shown as "Play".
    cbWaitAction->setCurrentIndex(std::clamp(S->EvMaxTimeWaitAction, 0, 1));
    cbShuffle->setChecked(S->EvShuffle);
    chFillers->setChecked(S->EvUseFillers);
    // The toggled signal comes only when the state changes, so a box that was already unchecked
    // would leave the button enabled without this line.
    btFillers->setEnabled(S->EvUseFillers);
    // The place is stored as separate flags, of which the first one set wins. With EvDelPrev and
    // EvQueue both set, row 2 is shown, and OK then clears EvQueue. Row 0 means that none is set.
    int pos = 0;
    if (S->EvClearMainPlaylist)
        pos = 1;
    else if (S->EvDelPrev)
        pos = 2;
    else if (S->EvQueue)
        pos = 3;
    else if (S->EvAddToPlaylistEnd)
        pos = 4;
    cbInsertPosition->setCurrentIndex(pos);
    cbInsertType->setCurrentIndex(S->EvDoNotDel ? 1 : 0);
    chImm->setChecked(S->EvImmediately);
    chStartEarlier->setChecked(S->EvStartEarlier);

    uSecond->setValue(S->Second);
    // The same split as for the waiting time: 150 seconds give 2 min and 30 sec. Zero in both
    // fields means no warning.
    UpDown1->setValue(S->WarnBlockSec / 60);
    UpDown2->setValue(S->WarnBlockSec % 60);
    uMaxAds->setValue(S->WarnAdsCnt);
    SetPanelColors(pnColorChecked, S->ColorFontChecked, S->ColorChecked);
    SetPanelColors(pnColorUnchecked, S->ColorFontUnchecked, S->ColorUnchecked);
    chExtendedPriority->setChecked(S->ExtendedPriorityRange);
    chShowAdNumber->setChecked(S->ShowAdCountInCells);
    // Called directly because loading an unchanged check box sends no signal, and the controls
    // that depend on it would keep the wrong state.
    OverlayClick();
    NameControls();
}

// Pause and relay priority are switched together with the music level: the whole group can be used
// only with overlay playback. Their values are kept while disabled and are still saved.
void TSettingsFrm::OverlayClick()
{
    const bool on = chOverlay->isChecked();
    // The caption is a local variable of the constructor, so it is found by its object name;
    // renaming it there means renaming it here.
    SetControlsEnabled({findChild<QLabel*>(QStringLiteral("lbMusicLevel")), tbgain, lbGain, chPause, chOverrideRelay},
                       on);
}

// Rebuilds both lines from the check states on each call, so it keeps no state that could go
// stale. It runs after loading and after each change in either list.
void TSettingsFrm::UpdateSummaries()
{
    auto summary = [this](QListWidget* l) {
        QString s = sSelected + QStringLiteral(": ");
        for (int i = 0; i < l->count(); ++i)
            if (l->item(i)->checkState() == Qt::Checked)
                s += l->item(i)->text() + QStringLiteral(", ");
        // Takes off the last two characters, whichever they are. With 8 and 9 checked, "Selected:
        // 8, 9, " becomes "Selected: 8, 9"; with nothing checked, "Selected: " becomes "Selected",
        // so no special case is needed. Both separators must stay two characters long.
        s.chop(2);
        return s;
    };
    Label3->setText(summary(clHours));
    Label4->setText(summary(clMinutes));
}

// One handler for both buttons: 0 edits the intro, any other tag the outro. An accepted choice
// goes straight into SpotrelaIni, and WriteControls does not touch it later.
void TSettingsFrm::IntroOutroClick(int ATag)
{
    TSpotrelaIni* S = SpotrelaIni;
    if (!S || !FDialogs.SelectTrack)
        return;
    // The dialog works on copies, so Cancel leaves the stored pair alone.
    QString entry = ATag == 0 ? S->BlockIntro : S->BlockOutro;
    bool process = ATag == 0 ? S->BlockIntroProcessTL : S->BlockOutroProcessTL;
    if (!FDialogs.SelectTrack(this, entry, process))
        return;
    if (ATag == 0) {
        S->BlockIntro = entry;
        S->BlockIntroProcessTL = process;
    } else {
        S->BlockOutro = entry;
        S->BlockOutroProcessTL = process;
    }
}

// Edits copies of the four filler values and stores them together after OK in the dialog. Whether
// fillers are used at all is the check box on the page, which WriteControls saves.
void TSettingsFrm::FillersClick()
{
    TSpotrelaIni* S = SpotrelaIni;
    if (!S || !FDialogs.Fillers)
        return;
    QString source = S->EvFillersSource;
    int amount = S->EvFillerMaxAmount;
    bool recurse = S->EvFillersRecurse, allow = S->EvFillerAllowMax;
    if (!FDialogs.Fillers(this, source, amount, recurse, allow))
        return;
    S->EvFillersSource = source;
    S->EvFillerMaxAmount = amount;
    S->EvFillersRecurse = recurse;
    S->EvFillerAllowMax = allow;
}

// Changes one colour of the panel and keeps the other. The result is held by the panel until
// WriteControls reads it, so Cancel in the settings window discards it.
void TSettingsFrm::ColorMenu(QLabel* APanel, int AWhat)
{
    if (!APanel || !SpotrelaIni)
        return;
    if (AWhat == 2) {
        // The default font is gray for unchecked grid cells and the normal window text colour for
        // the other panels; the background is the window colour for each of them.
        SetPanelColors(APanel, APanel == pnColorUnchecked ? clGray : clWindowText, clWindow);
        return;
    }
    int color = AWhat == 0 ? PanelFontColor(APanel) : PanelBackColor(APanel);
    QString custom = SpotrelaIni->CustomColors.trimmed();
    if (!FDialogs.Color || !FDialogs.Color(this, color, custom))
        return;
    // Unlike the panel colours, the custom colours are kept in SpotrelaIni right after the choice,
    // so the next colour dialog offers them even before OK.
    SpotrelaIni->CustomColors = custom.trimmed();
    if (AWhat == 0)
        SetPanelColors(APanel, color, PanelBackColor(APanel));
    else
        SetPanelColors(APanel, PanelFontColor(APanel), color);
}

// Copies the controls into SpotrelaIni without any checks; the caller must have made sure that it
// exists and that the template is valid. It also relies on FormShow having loaded the controls, or
// blanks would replace the stored values.
void TSettingsFrm::WriteControls()
{
    TSpotrelaIni* S = SpotrelaIni;
    for (int h = 0; h < 24; ++h)
        S->SetHours(h, clHours->item(h)->checkState() == Qt::Checked);
    for (int m = 0; m < 60; ++m)
        S->SetMinutes(m, clMinutes->item(m)->checkState() == Qt::Checked);
    S->WorkFolder = Edit1->text();
    S->PackIntoContainer = chContainer->isChecked();
    S->ContainerName = edContainerName->text();
    S->GenerateEmpty = chGenerateEmpty->isChecked();
    S->EmptyIntro = chEmptyIntro->isChecked();
    S->EmptyOutro = chEmptyOutro->isChecked();
    S->EmptySweeper = chEmptySweeper->isChecked();
    S->ResolveTypeConflicts = cbResolveTypeConflicts->isChecked();
    // Stores 0 for m3u and 1 for m3u8, the same numbers OkClick passes to the template checks.
    S->PlaylistFormat = rbM3U->isChecked() ? 0 : 1;
    S->FileNameTemplate = edFilenameTmplt->text();
    S->InstanceName = edInstanceName->text();
    // In any other profile the field is hidden, and its text must not replace the stored name.
    if (IsDefaultProfile())
        S->ProfileReportName = edProfileName->text();

    S->EvOverlay = chOverlay->isChecked();
    S->EvMusicLev = tbgain->value();
    S->EvPause = chPause->isChecked();
    S->EvOverrideRelay = chOverrideRelay->isChecked();
    S->EvIsDTMF = chDTMF->isChecked();
    S->EvDTMFString = edDTMF->text();
    S->EvIsExitDTMF = chEndDTMF->isChecked();
    S->EvDTMFExitString = edEndDTMF->text();
    S->EvDTMFOnly = chDTMFOnly->isChecked();
    S->EvFontColor = PanelFontColor(Panel1);
    S->EvBackColor = PanelBackColor(Panel1);
    S->EvGroup = edGroup->text();
    S->EvDoNotRunIfStopped = chDoNotActionWhenStop->isChecked();
    S->EvMaxTimeWaitOn = chMaxTimeWaitOn->isChecked();
    // Joins the two fields into seconds: 2 min and 5 sec are stored as 125.
    S->EvMaxTimeWaitSec = uMaxTimeWaitMin->value() * 60 + uMaxTimeWaitSec->value();
    S->EvMaxTimeWaitAction = cbWaitAction->currentIndex();
    S->EvShuffle = cbShuffle->isChecked();
    S->EvUseFillers = chFillers->isChecked();
    const int pos = cbInsertPosition->currentIndex();
    // Sets all four flags from one row, so at most one is true afterwards. Row 3 sets EvQueue and
    // clears the other three; row 0 clears them all.
    S->EvClearMainPlaylist = pos == 1;
    S->EvDelPrev = pos == 2;
    S->EvQueue = pos == 3;
    S->EvAddToPlaylistEnd = pos == 4;
    S->EvDoNotDel = cbInsertType->currentIndex() == 1;
    S->EvImmediately = chImm->isChecked();
    S->EvStartEarlier = chStartEarlier->isChecked();

    S->Second = uSecond->value();
    S->WarnBlockSec = UpDown1->value() * 60 + UpDown2->value();
    S->WarnAdsCnt = uMaxAds->value();
    S->ColorFontChecked = PanelFontColor(pnColorChecked);
    S->ColorChecked = PanelBackColor(pnColorChecked);
    S->ColorFontUnchecked = PanelFontColor(pnColorUnchecked);
    S->ColorUnchecked = PanelBackColor(pnColorUnchecked);
    S->ExtendedPriorityRange = chExtendedPriority->isChecked();
    S->ShowAdCountInCells = chShowAdNumber->isChecked();
}

// Returns true when no two of the compared settings files name the same work folder. It reads the
// files and not SpotrelaIni, so the current profile has to be saved before the call.
bool TSettingsFrm::WorkFoldersDiffer()
{
    QSet<QString> seen;
    // Returns false when the folder was seen before. The key ignores letter case, so "Ads" in one
    // profile and "ADS" in another count as the same folder.
    auto add = [&seen](const QString& file) {
        TSpotrelaIni s;
        s.Read(file);
        const QString key = WorkFolderKey(s.WorkFolder);
        if (seen.contains(key))
            return false;
        seen.insert(key);
        return true;
    };
    // The main settings file goes first; the profiles in the folder are then compared with it and
    // with one another.
    bool ok = add(GetSettingsFileName());
    for (const QString& file : GetPresetList(GetProfileFolder(), ProfileExt)) {
        const QString name = PresetName(file);
        // Files whose name is not a valid profile name are passed over. With add on the left of
        // the && it runs for each valid profile, even after a conflict was found.
        if (IsValidProfileName(name))
            ok = add(GetProfileFileName(name)) && ok;
    }
    return ok;
}

// Returns true when the dialog may close. The order matters: template checks on the controls, then
// WriteControls, then the save, then the folder comparison. A refused template thus leaves the
// settings unwritten.
bool TSettingsFrm::OkClick()
{
    // Without settings there is nothing to check or write, so OK just closes the window.
    if (!SpotrelaIni)
        return true;
    // A template the export refuses is refused here, with its words.
    const int format = rbM3U->isChecked() ? 0 : 1;
    // The error is a text for the user, and an empty one means the template is accepted. The
    // format is taken from the radio button because SpotrelaIni still holds the former one.
    QString templateError = FileNameTemplateError(edFilenameTmplt->text(), format);
    if (templateError.isEmpty()) {
        // Blocks of one day that share a name: the export refuses them.
        QList<int> hours, minutes;
        // Collects the checked times from the lists for the same reason. The name check needs
        // them: a template with the hour but no minute is fine with one minute checked, but can
        // give 8:00 and 8:30 the same name.
        for (int h = 0; h < clHours->count(); ++h)
            if (clHours->item(h)->checkState() == Qt::Checked)
                hours << h;
        for (int m = 0; m < clMinutes->count(); ++m)
            if (clMinutes->item(m)->checkState() == Qt::Checked)
                minutes << m;
        templateError = SameDayPlaylistNameClash(edFilenameTmplt->text(), format, hours, minutes);
    }
    if (!templateError.isEmpty()) {
        MyMessageBox(templateError, QStringLiteral("Playlist filename template"), MB_ICONERROR);
        // The user may be on another page, so the one that holds the field is brought up before
        // the focus is set. This relies on the parent of the field being the tab page itself.
        PageControl1->setCurrentWidget(edFilenameTmplt->parentWidget());
        edFilenameTmplt->setFocus();
        return false;
    }
    // From here on SpotrelaIni holds the new values, which the next check and the save both work
    // from.
    WriteControls();
    // Only a warning: equal names on different days do no harm while the playlists are equal, so
    // the settings are saved all the same.
    if (PlaylistNamesMayClash(*SpotrelaIni))
        MyMessageBox(QStringLiteral("The playlist filename template has no week day (%n or %d), but ads are placed on "
                                    "more than one day. Blocks at the same time on different days then get the same "
                                    "playlist name, and the export stops when their playlists differ."),
                     QStringLiteral("Playlist filename template"), MB_ICONWARNING);
    if (FDialogs.Save)
        FDialogs.Save();
    // Has to follow the save, or the folder just entered would not be among those compared.
    if (!WorkFoldersDiffer()) {
        MyMessageBox(QStringLiteral("One or more profiles use the same working folder. Please change the folder to "
                                    "avoid incorrect operation."),
                     QStringLiteral("Work folder conflict"), MB_ICONWARNING);
        // Keeps the window open so that the folder can be changed. The new values are already in
        // SpotrelaIni by then, and Cancel does not bring the former ones back.
        return false;
    }
    return true;
}
