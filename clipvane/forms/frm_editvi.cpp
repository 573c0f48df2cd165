/*
 * Edits a voice insert held as text, in a modal dialog. EditVoiceInsert puts the text into Input
 * and runs the dialog; the first showEvent parses it into the controls, and after OK GetParams
 * builds new text from them. The path can be typed, picked through the browse menu or delivered by
 * the recorder, a separate program started by Record. The recorder talks back through a message
 * window owned by the dialog: WindowProc answers its query at once and queues WMRecorderDone for
 * its finished recording.
 */
#include "clipvane/forms/frm_editvi.h"

#include "Common/com_lang.h"
#include "Common/com_paths.h"
#include "Common/com_settings.h"
#include "Common/database/sv_m3u.h"
#include "Common/forms/com_formstyle.h"
#include "Common/sv_entrykinds.h"
#include "Common/sv_playerlink.h"
#include "Utils/controls/nv_filedialogs.h"
#include "Utils/controls/nv_accessiblecontrols.h"
#include "Utils/controls/nv_formutils.h"
#include "Utils/controls/nv_wheelfocus.h"
#include "Utils/nv_types.h"
#include "Utils/nv_utils.h"

#include <QCheckBox>
#include <QDateTimeEdit>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <cmath>

namespace {

// Turns a slider position, which counts tenths of a decibel, into its label: -35 gives "-3.5 dB"
// and 0 gives "0.0 dB".
QString TenthsDbText(int position)
{
    return QString::number(position / 10.0, 'f', 1) + QStringLiteral(" dB");
}

} // namespace

// The dialog gets no Qt parent. centreOn is only kept for placing the window, so it has to stay
// alive until the first show. The controls hold no values from Input yet; showEvent loads them.
TVoiceInsertFrm::TVoiceInsertFrm(QWidget* centreOn) : QDialog(nullptr), FCentreOn(centreOn)
{
    setObjectName(QStringLiteral("VoiceInsertFrm"));
    setWindowTitle(QStringLiteral("Voice Insert"));
    auto* root = new QVBoxLayout(this);

    auto* pathBox = new QGroupBox(QStringLiteral("Voice insert"), this);
    // showEvent finds the box by this name to build the browse button's spoken name, so both
    // strings must match.
    pathBox->setObjectName(QStringLiteral("gbPath"));
    auto* pathRow = new QHBoxLayout(pathBox);
    edPath = new QLineEdit(pathBox);
    edPath->setObjectName(QStringLiteral("edPath"));
    edPath->setMinimumWidth(320);
    btnBrowse = new QPushButton(QStringLiteral("..."), pathBox);
    btnBrowse->setObjectName(QStringLiteral("btnBrowse"));
    btnBrowse->setFixedWidth(28);
    pathRow->addWidget(edPath, 1);
    pathRow->addWidget(btnBrowse);
    BrowseMenu = new QMenu(this);
    BrowseMenu->setObjectName(QStringLiteral("BrowseMenu"));
    connect(BrowseMenu->addAction(QStringLiteral("Select folder...")), &QAction::triggered, this,
            &TVoiceInsertFrm::SelectFolderClick);
    connect(BrowseMenu->addAction(QStringLiteral("Select file...")), &QAction::triggered, this,
            &TVoiceInsertFrm::SelectFile);
    connect(BrowseMenu->addAction(QStringLiteral("Record...")), &QAction::triggered, this, &TVoiceInsertFrm::Record);
    // popup returns at once, and the chosen action arrives later through its triggered signal. The
    // menu opens at the button's lower left corner.
    connect(btnBrowse, &QPushButton::clicked, this,
            [this] { BrowseMenu->popup(btnBrowse->mapToGlobal(QPoint(0, btnBrowse->height()))); });
    root->addWidget(pathBox);

    auto* posBox = new QGroupBox(QStringLiteral("Position"), this);
    posBox->setObjectName(QStringLiteral("gbPosition"));
    auto* posRow = new QHBoxLayout(posBox);
    rbStart = new QRadioButton(QStringLiteral("Start"), posBox);
    rbStart->setObjectName(QStringLiteral("rbStart"));
    rbEnd = new QRadioButton(QStringLiteral("End"), posBox);
    rbEnd->setObjectName(QStringLiteral("rbEnd"));
    posRow->addWidget(rbStart);
    posRow->addWidget(rbEnd);
    posRow->addStretch(1);
    root->addWidget(posBox);

    auto* grid = new QGridLayout;
    auto* probLabel = new QLabel(QStringLiteral("Probability"), this);
    probLabel->setObjectName(QStringLiteral("lbProbability"));
    seProbability = new QSpinBox(this);
    seProbability->setObjectName(QStringLiteral("seProbability"));
    seProbability->setRange(0, 100);
    probLabel->setBuddy(seProbability);
    grid->addWidget(probLabel, 0, 0);
    grid->addWidget(seProbability, 0, 1);
    grid->addWidget(new QLabel(QStringLiteral("%"), this), 0, 2);
    auto* levelLabel = new QLabel(QStringLiteral("Playback level"), this);
    levelLabel->setObjectName(QStringLiteral("lbPlaybackLevel"));
    tbLevel = new TNvTrackBar(this);
    tbLevel->setObjectName(QStringLiteral("tbLevel"));
    tbLevel->setOrientation(Qt::Horizontal);
    // In tenths, so the level runs from -30.0 to +30.0 dB. The slider limits whatever is set
    // outside that: a level of -45 dB becomes -300.
    tbLevel->setRange(-300, 300);
    lbLevel = new QLabel(TenthsDbText(0), this);
    lbLevel->setObjectName(QStringLiteral("lbLevel"));
    levelLabel->setBuddy(tbLevel);
    grid->addWidget(levelLabel, 1, 0);
    grid->addWidget(tbLevel, 1, 1);
    grid->addWidget(lbLevel, 1, 2);
    cbExpires = new QCheckBox(QStringLiteral("Do not play after"), this);
    cbExpires->setObjectName(QStringLiteral("cbExpires"));
    dtExpires = new QDateTimeEdit(this);
    dtExpires->setObjectName(QStringLiteral("dtExpires"));
    dtExpires->setCalendarPopup(true);
    grid->addWidget(cbExpires, 2, 0);
    grid->addWidget(dtExpires, 2, 1, 1, 2);
    root->addLayout(grid);
    connect(tbLevel, &QSlider::valueChanged, this, [this](int p) { lbLevel->setText(TenthsDbText(p)); });
    connect(cbExpires, &QCheckBox::toggled, dtExpires, &QWidget::setEnabled);

    auto* buttons = new QDialogButtonBox(this);
    QPushButton* help = buttons->addButton(QStringLiteral("?"), QDialogButtonBox::HelpRole);
    help->setObjectName(QStringLiteral("btnHelp"));
    help->setAccessibleName(QStringLiteral("Help"));
    QPushButton* ok = buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole);
    ok->setObjectName(QStringLiteral("btnOK"));
    ok->setDefault(true);
    QPushButton* cancel = buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("btnCancel"));
    root->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(help, &QPushButton::clicked, this,
            [] { ShowHtmlHelp(GetHelpFileName() + QStringLiteral("::/Voiceovers.htm")); });

    // The callback captures this, so the message window must not outlive the dialog; holding it in
    // a member ensures that.
    FMsgWindow = std::make_unique<TMsgWindow>(QStringLiteral("TVoiceInsertFrm"),
                                              [this](UINT msg, WPARAM w, LPARAM l) { return WindowProc(msg, w, l); });
    WheelChangesOnlyFocused(this);
}

TVoiceInsertFrm::~TVoiceInsertFrm() = default;

// This is the message window's handle, not that of the dialog widget. The recorder must get this
// one for its messages to reach WindowProc.
HWND TVoiceInsertFrm::Handle() const
{
    return FMsgWindow->Handle();
}

// The name is appended without a separator, so AppDir has to end with one.
QString TVoiceInsertFrm::RecorderProgram()
{
    return AppDir + QStringLiteral("tallowisp");
}

// Loads the controls on the first show only, so hiding and showing the dialog again keeps what the
// user entered. Input must therefore be set before that first show.
void TVoiceInsertFrm::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    if (FShown)
        return;
    FShown = true;
    TranslateForm(this, QStringLiteral("Clipvane.VI"), false);
    InitFormFont(this);
    // Spoken names from the translated captions: the "..." by its group,
    // the date by its check box.
    btnBrowse->setAccessibleName(findChild<QGroupBox*>(QStringLiteral("gbPath"))->title().remove(QLatin1Char('&')) +
                                 QStringLiteral(" ..."));
    NameMenuAfter(BrowseMenu, btnBrowse);
    dtExpires->setAccessibleName(cbExpires->text().remove(QLatin1Char('&')));
    TVIParams p;
    // Init comes before the parse so that a field the parser leaves alone still has a defined
    // value.
    p.Init();
    StrToVIParams(Input, p);
    edPath->setText(p.Path);
    // Position 1 means the end and any other value shows as the start. GetParams writes back just
    // 0 or 1, so a 2 would return as 0 after OK.
    rbStart->setChecked(p.Position != 1);
    rbEnd->setChecked(p.Position == 1);
    seProbability->setValue(p.Probability);
    cbExpires->setChecked(p.Expiration);
    dtExpires->setDateTime(QtFromDateTime(p.Expires));
    // Set directly, because toggled does not fire when the box already has the wanted state, as
    // with an insert that has no expiry.
    dtExpires->setEnabled(p.Expiration);
    // Rounds to the nearest tenth, so finer levels do not survive OK: 1.26 becomes position 13 and
    // is read back as 1.3.
    tbLevel->setValue(int(std::lround(p.Level * 10.0)));
    lbLevel->setText(TenthsDbText(tbLevel->value()));
    if (FCentreOn) {
        const QRect r = FCentreOn->frameGeometry();
        // For a dialog of 400 x 200, rect().center() is (199, 99), so a centre of (500, 400) puts
        // its corner at (301, 301). FCentreOn should be a top-level window, since a child's
        // frameGeometry is relative to its parent.
        move(r.center() - rect().center());
    }
}

// Starts from Init rather than from Input, so the result depends on the controls alone.
QString TVoiceInsertFrm::GetParams() const
{
    TVIParams p;
    p.Init();
    p.Path = edPath->text();
    p.Position = rbEnd->isChecked() ? 1 : 0;
    p.Probability = seProbability->value();
    p.Level = tbLevel->value() / 10.0;
    p.Expiration = cbExpires->isChecked();
    // The date is filled in even when the box is clear; the Expiration flag tells whether it
    // applies.
    p.Expires = DateTimeFromQt(dtExpires->dateTime());
    return VIParamsToStr(p);
}

void TVoiceInsertFrm::SelectFile()
{
    const QFileInfo current(edPath->text());
    // An existing file makes the dialog start in its folder. Other text, such as a folder path, is
    // passed on as it stands.
    const QString start = current.isFile() ? current.absolutePath() : edPath->text();
    const QString chosen = OpenFileNameDialog(this, QStringLiteral("voice insert"), GetSupportedFilesFilter(), QString(), start);
    if (!chosen.isEmpty())
        edPath->setText(chosen);
}

void TVoiceInsertFrm::SelectFolderClick()
{
    // dir goes in as the current path and comes out as the chosen one; the edit changes only when
    // SelectFolder returns true.
    QString dir = edPath->text();
    if (SelectFolder(dir))
        edPath->setText(dir);
}

// Passes the message window's handle as decimal text, the only argument. Nothing is returned here:
// the recording is announced later through WindowProc.
void TVoiceInsertFrm::Record()
{
    // The recorder runs on its own; a failure to start it shows nothing.
    StartProgramThrd(RecorderProgram(), {QString::number(qulonglong(Handle()))});
}

// The return value is the reply the sender gets. The queued call belongs to this dialog, so Qt
// drops it if the dialog is destroyed first.
LRESULT TVoiceInsertFrm::WindowProc(UINT msg, WPARAM, LPARAM)
{
    switch (msg) {
    case WM_RECORDER_QUERY: return PlayerReadyAnswer;
    case WM_RECORDER_DONE:
        // Read after the recorder's send has returned: it waits for no file
        // reading of ours.
        QMetaObject::invokeMethod(this, &TVoiceInsertFrm::WMRecorderDone, Qt::QueuedConnection);
        return 0;
    default: return 0;
    }
}

// An empty or unreadable list leaves the path alone when it yields no entries. The recorded file
// only fills the edit, so the user still has to press OK to keep it.
void TVoiceInsertFrm::WMRecorderDone()
{
    TPlaylistEntryArr entries;
    LoadM3UPlaylistFile(GetTempPlaylistFile(), entries);
    if (!entries.isEmpty())
        edPath->setText(entries.first().Filename);
}

// Input is set before exec because the first show reads it. Cancel returns the very same text,
// while OK returns text rebuilt from the controls, which may differ in form even if the user
// changed nothing.
QString EditVoiceInsert(const QString& input, QWidget* centreOn)
{
    TVoiceInsertFrm dialog(centreOn);
    dialog.Input = input;
    if (dialog.exec() == QDialog::Accepted)
        return dialog.GetParams();
    return input;
}
