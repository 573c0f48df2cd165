// Spotrela's main window: its creation and controls, the life cycle (first
// show, closing), saving the settings, the timers and the commands that
// open the dialogs and reports.

#include "spotrela/forms/frm_adsmain.h"

#include "Common/audio/audio_main.h"
#include "Common/audio/audio_playback.h"
#include "Common/audio/audio_playlist.h"
#include "Common/audio/forms/frm_prelisten.h"
#include "Common/com_lang.h"
#include "Common/com_playerini.h"
#include "Common/com_profile.h"
#include "Common/com_settings.h"
#include "Common/com_settingsfile.h"
#include "Common/forms/com_formstyle.h"
#include "Common/forms/com_icons.h"
#include "Common/forms/frm_myinputquery.h"
#include "Common/sv_entrykinds.h"
#include "Common/sv_playlistcmd.h"
#include "Utils/controls/nv_formutils.h"
#include "Utils/controls/nv_quitonsignal.h"
#include "Utils/nv_colors.h"
#include "Utils/nv_dpi.h"
#include "Utils/nv_inifile.h"
#include "Utils/nv_uitext.h"
#include "Utils/nv_messagebox.h"
#include "Utils/nv_utils.h"
#include "platform/winmsg/sv_winmsg.h"
#include "spotrela/core/ad_adtrack.h"
#include "spotrela/core/ad_env.h"
#include "spotrela/core/ad_exportfiles.h"
#include "spotrela/core/ad_filefacts.h"
#include "spotrela/core/ad_export.h"
#include "spotrela/core/ad_profilerun.h"
#include "spotrela/core/ad_settings.h"
#include "spotrela/forms/ad_activity.h"
#include "spotrela/forms/ad_adslistview.h"
#include "spotrela/forms/ad_formtexts.h"
#include "spotrela/forms/ad_grid.h"
#include "spotrela/forms/ad_presetmanager.h"
#include "spotrela/forms/ad_settingswriter.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QStandardItemModel>
#include <QTimer>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>

namespace {

// Own event types, counted up from QEvent::User so that they stay clear of Qt's built-in ones.
// TAdsMainFrm::event answers them with a refresh of the list and with the style change.
const QEvent::Type UpdateListEvent = QEvent::Type(QEvent::User + WM_ADS_UPDATELIST);
const QEvent::Type SetStyleEvent = QEvent::Type(QEvent::User + WM_ADS_SETSTYLE);

QPushButton* MakeButton(const QString& name, const QString& text, QWidget* parent)
{
    auto* b = new QPushButton(text, parent);
    b->setObjectName(name);
    return b;
}

// The ads list's model: an empty cell (a date that is not set, the "#" of a
// group row) is spoken as "none" instead of nothing.
class TAdsListModel : public QStandardItemModel {
public:
    using QStandardItemModel::QStandardItemModel;

    // An accessible text set on the item wins. If the cell shows text, the invalid value goes back
    // unchanged, and Qt's accessibility then speaks the displayed text itself. Only a cell with
    // neither, blanks counted as nothing, answers "none". Other roles pass through.
    QVariant data(const QModelIndex& index, int role) const override
    {
        if (role == Qt::AccessibleTextRole) {
            const QVariant own = QStandardItemModel::data(index, role);
            if (own.isValid() || !QStandardItemModel::data(index, Qt::DisplayRole).toString().trimmed().isEmpty())
                return own;
            return QStringLiteral("none");
        }
        return QStandardItemModel::data(index, role);
    }
};

} // namespace

// Sets the input box, the folder opener and the help. Settings, Export, Overview and MediaPlan are
// not set here; the commands test them before the call and open nothing while they are empty.
TAdsMainFrmDialogs TAdsMainFrmDialogs::Standard()
{
    TAdsMainFrmDialogs d;
    d.InputQuery = [](const QString& caption, const QString& prompt, QString& value) {
        return MyInputQuery(caption, prompt, value);
    };
    d.OpenFolder = [](const QString& folder) { QDesktopServices::openUrl(QUrl::fromLocalFile(folder)); };
    d.Help = [](const QString& topic) { ShowHtmlHelp(GetHelpFileName() + topic); };
    return d;
}

// Builds the window but leaves much of the work that needs settings to Init, which the first show
// runs. The order counts: the texts come first as defaults for LoadLanguage, the writer before
// anything can save, the controls before the timers and signals that use them, and the settings
// last, because reading them may open a box that lets other events run.
TAdsMainFrm::TAdsMainFrm(QWidget* parent) : QMainWindow(parent), FDialogs(TAdsMainFrmDialogs::Standard())
{
    setObjectName(QStringLiteral("TAdsMainFrm"));
    setWindowTitle(QStringLiteral("Spotrela"));
    setAcceptDrops(true);
    str2 = QStringLiteral("Welcome to Spotrela. Do you want to set up the block times and the work folder now?");
    str3 = QStringLiteral("First start");
    sNoGroup = QStringLiteral("(no group)");
    sNewGroup = QStringLiteral("New group...");
    sWarnLarge = QStringLiteral("Block is too large");
    sWarnSameType = QStringLiteral("Two or more ads in a row of the same type");
    sTestComplete = QStringLiteral("%d blocks have warnings. The blocks are marked with \"!\" in the grid.");
    sTestNone = QStringLiteral("No block has warnings.");
    // QProgressBar's placeholders: %v done, %m in all.
    sScanBlocks = QStringLiteral("Blocks: %v of %m");
    sScanFiles = QStringLiteral("Files measured: %v of %m");
    WarningTexts[0] = QStringLiteral("Duration limit exceeded");
    WarningTexts[1] = QStringLiteral("Too many ads");
    WarningTexts[2] = QStringLiteral("Two or more consecutive ads of the same type");

    // The writer's failures are shown by the window, between its events.
    FWriter = std::make_unique<TSettingsWriter>(
        [this] { QMetaObject::invokeMethod(this, &TAdsMainFrm::ShowSaveFailures, Qt::QueuedConnection); });
    CreateControls();
    CreateMenus();

    Timer1 = new QTimer(this);
    Timer1->setInterval(1000);
    connect(Timer1, &QTimer::timeout, this, &TAdsMainFrm::UpdateClock);
    Timer1->start();
    tmrFirstLaunch = new QTimer(this);
    tmrFirstLaunch->setInterval(100);
    tmrFirstLaunch->setSingleShot(true);
    connect(tmrFirstLaunch, &QTimer::timeout, this, [this] {
        if (MyMessageBox(str2, str3, MB_YESNO | MB_ICONINFORMATION) == IDYES)
            ShowSettings(0);
    });
    tmrSaveAds = new QTimer(this);
    tmrSaveAds->setInterval(250);
    tmrSaveAds->setSingleShot(true);
    connect(tmrSaveAds, &QTimer::timeout, this, &TAdsMainFrm::SaveTimerTick);
    tmrUpdateBlockDisplay = new QTimer(this);
    tmrUpdateBlockDisplay->setInterval(10);
    tmrUpdateBlockDisplay->setSingleShot(true);
    connect(tmrUpdateBlockDisplay, &QTimer::timeout, this, &TAdsMainFrm::UpdateBlockDisplay);
    tmrUpdateBlockDisplay->start();
    // The idle counting: a zero timer runs between the window's other events.
    tmrCount = new QTimer(this);
    tmrCount->setInterval(0);
    connect(tmrCount, &QTimer::timeout, this, [this] {
        // CountingStep returns false when it has nothing more to do for now. The timer must then
        // stop, as a zero interval would keep the processor busy; the end of a scan or an export
        // starts it again if the counting is not done.
        if (!CountingStep())
            tmrCount->stop();
    });

    // The list's colours and the panel's lengths follow the files' answers.
    connect(&TAdFileFacts::Instance(), &TAdFileFacts::Known, this, [this] {
        FLV->viewport()->update();
        ShowBlockDurations();
    });

    // Published first: a second start waits for this target, also while a
    // box about the settings file is open.
    FMsgWindow = std::make_unique<TMsgWindow>(QStringLiteral("TAdsMainFrm"), [this](UINT msg, WPARAM, LPARAM) -> LRESULT {
        if (msg == WM_ADS_ACTIVATE)
            OnPrevInstance();
        return 0;
    });
    // The window's creation reads the current profile's settings.
    ReadCurrentSettings();
    if (SpotrelaIni)
        SetStyle(SpotrelaIni->Style);
}

// Takes things apart in order of use: the scan, the pre-listen window, the profile, the playback,
// and the audio object last, since the playback was created on it. The globals Profile and Audio
// and the pre-listen playback are cleared only where they still point to this window's objects;
// ones set by others stay.
TAdsMainFrm::~TAdsMainFrm()
{
    // The controls go after this object; none may call back into it.
    for (QObject* o : findChildren<QObject*>())
        o->blockSignals(true);
    FScan.reset();
    // An open pre-listen window plays on the objects freed here.
    if (TPrelistenFrm* prelisten = CurrentPrelisten())
        prelisten->DoClose();
    if (Profile == FProfile)
        Profile = nullptr;
    delete FProfile;
    if (PrelistenPlayback() == FPlayback.get())
        SetPrelistenPlayback(nullptr);
    FPlayback.reset();
    if (Audio == FAudio.get())
        Audio = nullptr;
    FAudio.reset();
}

HWND TAdsMainFrm::MessageHandle() const
{
    return FMsgWindow ? FMsgWindow->Handle() : 0;
}

// Creates the three columns: ads list, block grid and block panel. The width set here for the
// block panel is only a starting value, since LayoutColumns sets it anew on each resize. FModel
// must exist before LoadLanguage, which reads and replaces its column titles.
void TAdsMainFrm::CreateControls()
{
    auto* central = new QWidget(this);
    setCentralWidget(central);
    auto* root = new QVBoxLayout(central);
    root->setContentsMargins(ScaleByDPI(8), ScaleByDPI(6), ScaleByDPI(8), ScaleByDPI(6));

    auto* top = new QHBoxLayout();
    lbClock = new QLabel(central);
    lbClock->setObjectName(QStringLiteral("lbClock"));
    QFont f = lbClock->font();
    f.setPixelSize(ScaleByDPI(16));
    lbClock->setFont(f);
    top->addWidget(lbClock);
    top->addStretch(1);
    btSetup = MakeButton(QStringLiteral("btSetup"), QStringLiteral("Block setup..."), central);
    btOverview = MakeButton(QStringLiteral("btOverview"), QStringLiteral("Ads overview"), central);
    btExport = MakeButton(QStringLiteral("btExport"), QStringLiteral("Create playlists and events"), central);
    QFont bold = btExport->font();
    bold.setBold(true);
    btExport->setFont(bold);
    top->addWidget(btSetup);
    top->addWidget(btOverview);
    top->addWidget(btExport);
    root->addLayout(top);

    auto* cols = new QHBoxLayout();
    cols->setSpacing(ScaleByDPI(6));
    root->addLayout(cols, 1);

    // Ads.
    gbAds = new QGroupBox(QStringLiteral("Ads"), central);
    gbAds->setObjectName(QStringLiteral("gbAds"));
    auto* la = new QGridLayout(gbAds);
    FLV = new TAdsListView(this, gbAds);
    FLV->setObjectName(QStringLiteral("FLV"));
    // Eight columns: Init checks the stored sort column against this number, and LoadLanguage
    // reads one title for each, c0 to c7. A column added here needs that check changed too.
    FModel = new TAdsListModel(0, 8, this);
    FModel->setHorizontalHeaderLabels({QStringLiteral("Name"), QStringLiteral("Start Date"), QStringLiteral("End Date"),
                                       QStringLiteral("Priority"), QStringLiteral("Tracks"), QStringLiteral("Type"),
                                       QStringLiteral("Comment"), QStringLiteral("#")});
    FLV->setModel(FModel);
    FLV->setAccessibleName(QStringLiteral("Ads"));
    FLV->Setup();
    la->addWidget(FLV, 0, 0, 1, 4);
    FSearch = new QLineEdit(gbAds);
    FSearch->setObjectName(QStringLiteral("edSearch"));
    FSearch->setClearButtonEnabled(true);
    FSearch->setAccessibleName(QStringLiteral("Search ads"));
    FSearch->installEventFilter(this);
    connect(FSearch, &QLineEdit::textChanged, this, &TAdsMainFrm::ApplySearchFilter);
    la->addWidget(FSearch, 1, 0, 1, 4);
    btAdd = MakeButton(QStringLiteral("btAdd"), QStringLiteral("Add"), gbAds);
    btEdit = MakeButton(QStringLiteral("btEdit"), QStringLiteral("Edit"), gbAds);
    // Two buttons read "Edit": each is spoken by what it edits.
    btEdit->setAccessibleName(QStringLiteral("Edit ads"));
    btDelete = MakeButton(QStringLiteral("btDelete"), QStringLiteral("Delete"), gbAds);
    la->addWidget(btAdd, 2, 0);
    la->addWidget(btEdit, 2, 1);
    la->setColumnStretch(2, 1);
    la->addWidget(btDelete, 2, 3);
    cols->addWidget(gbAds, 1);

    // Grid.
    gbGrid = new QGroupBox(QStringLiteral("Selected Ad properties"), central);
    gbGrid->setObjectName(QStringLiteral("gbGrid"));
    gbGrid->setFixedWidth(ScaleByDPI(256));
    auto* lg = new QGridLayout(gbGrid);
    FGridModel = new TAdGridModel(&FGrid, this);
    SG = new TAdGrid(this, FGridModel, gbGrid);
    SG->setObjectName(QStringLiteral("SG"));
    SG->setAccessibleName(QStringLiteral("Blocks of the selected ad"));
    lg->addWidget(SG, 0, 0, 1, 2);
    lbHover = new QLabel(gbGrid);
    lbHover->setObjectName(QStringLiteral("lbHover"));
    lg->addWidget(lbHover, 1, 0);
    btGridEdit = MakeButton(QStringLiteral("btGridEdit"), QStringLiteral("Edit"), gbGrid);
    btGridEdit->setIcon(SvIcon(QStringLiteral("Sort Down")));
    btGridEdit->setAccessibleName(QStringLiteral("Edit the block grid"));
    lg->addWidget(btGridEdit, 1, 1, Qt::AlignRight);
    cols->addWidget(gbGrid);

    // Block.
    auto* right = new QVBoxLayout();
    gbBlock = new QGroupBox(QStringLiteral("Block"), central);
    gbBlock->setObjectName(QStringLiteral("gbBlock"));
    auto* lb = new QGridLayout(gbBlock);
    lb->setContentsMargins(ScaleByDPI(6), ScaleByDPI(6), ScaleByDPI(6), ScaleByDPI(6));
    FBLV = new QTreeWidget(gbBlock);
    FBLV->setObjectName(QStringLiteral("BLV"));
    FBLV->setAccessibleName(QStringLiteral("Ads of the block"));
    FBLV->setColumnCount(2);
    FBLV->setHeaderHidden(true);
    FBLV->setRootIsDecorated(false);
    FBLV->setEditTriggers(QAbstractItemView::NoEditTriggers);
    FBLV->setSelectionBehavior(QAbstractItemView::SelectRows);
    FBLV->header()->setStretchLastSection(false);
    FBLV->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    FBLV->header()->setSectionResizeMode(1, QHeaderView::Fixed);
    FBLV->header()->resizeSection(1, ScaleByDPI(60));
    connect(FBLV, &QTreeWidget::itemDoubleClicked, this,
            [this](QTreeWidgetItem* item, int) { BLVDblClick(FBLV->indexOfTopLevelItem(item)); });
    lb->addWidget(FBLV, 0, 0, 1, 2);
    FTotal = new QLabel(gbBlock);
    FTotal->setObjectName(QStringLiteral("Label1"));
    QFont tf = FTotal->font();
    tf.setBold(true);
    FTotal->setFont(tf);
    lb->addWidget(FTotal, 1, 0);
    FWarnIcon = new QLabel(gbBlock);
    FWarnIcon->setObjectName(QStringLiteral("Image1"));
    FWarnIcon->setPixmap(SvIcon(QStringLiteral("Warning")).pixmap(16, 16));
    FWarnIcon->hide();
    lb->addWidget(FWarnIcon, 1, 1, Qt::AlignRight);
    right->addWidget(gbBlock, 1);
    btTestAll = MakeButton(QStringLiteral("Button6"), QStringLiteral("Test all blocks"), central);
    btPrelisten = MakeButton(QStringLiteral("btPrelistenBlock"), QStringLiteral("Prelisten block"), central);
    right->addWidget(btTestAll);
    right->addWidget(btPrelisten);
    // The progress of "Test all blocks" and of the overview, with Cancel.
    pnScan = new QWidget(central);
    pnScan->setObjectName(QStringLiteral("pnScan"));
    auto* ls = new QGridLayout(pnScan);
    ls->setContentsMargins(0, 0, 0, 0);
    // The text above the bar: inside it, beside Cancel, it would be cut.
    lbScan = new QLabel(pnScan);
    lbScan->setObjectName(QStringLiteral("lbScan"));
    ls->addWidget(lbScan, 0, 0, 1, 2);
    pbScan = new QProgressBar(pnScan);
    pbScan->setObjectName(QStringLiteral("pbScan"));
    pbScan->setAccessibleName(QStringLiteral("Progress"));
    pbScan->setTextVisible(false);
    ls->addWidget(pbScan, 1, 0);
    ls->setColumnStretch(0, 1);
    btCancelScan = MakeButton(QStringLiteral("btCancelScan"), QStringLiteral("Cancel"), pnScan);
    ls->addWidget(btCancelScan, 1, 1);
    pnScan->hide();
    right->addWidget(pnScan);
    auto* bottom = new QHBoxLayout();
    FActivity = new TActivityIndicator(central);
    bottom->addWidget(FActivity);
    bottom->addStretch(1);
    lbCredit = new QLabel(QStringLiteral("Sonvero Spotrela"), central);
    lbCredit->setObjectName(QStringLiteral("lbCredit"));
    bottom->addWidget(lbCredit);
    right->addLayout(bottom);
    btClose = MakeButton(QStringLiteral("btClose"), QStringLiteral("Close"), central);
    right->addWidget(btClose, 0, Qt::AlignRight);
    gbBlock->setFixedWidth(ScaleByDPI(220));
    auto* rightBox = new QWidget(central);
    rightBox->setObjectName(QStringLiteral("pnBlock"));
    right->setContentsMargins(0, 0, 0, 0);
    rightBox->setLayout(right);
    cols->addWidget(rightBox);

    connect(btSetup, &QPushButton::clicked, this, [this] { ShowSettings(2); });
    connect(btExport, &QPushButton::clicked, this, &TAdsMainFrm::ExportClick);
    connect(btAdd, &QPushButton::clicked, this, &TAdsMainFrm::AddTrack);
    connect(btEdit, &QPushButton::clicked, this, &TAdsMainFrm::EditClick);
    connect(btDelete, &QPushButton::clicked, this, &TAdsMainFrm::DeleteSelected);
    connect(btTestAll, &QPushButton::clicked, this, &TAdsMainFrm::TestAllBlocksClick);
    connect(btPrelisten, &QPushButton::clicked, this, &TAdsMainFrm::PrelistenBlockClick);
    connect(btCancelScan, &QPushButton::clicked, this, &TAdsMainFrm::CancelWeekScan);
    connect(btClose, &QPushButton::clicked, this, &QWidget::close);
    resize(ScaleByDPI(887), ScaleByDPI(546));
    setMinimumSize(ScaleByDPI(760), ScaleByDPI(530));
}

// ---------------------------------------------------------------------------
// Life cycle

void TAdsMainFrm::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    if (!FInitDone)
        Init();
}

// Does the work that needs both the controls and the settings, once. Without SpotrelaIni it
// returns with FInitDone still false, so a later show tries again. Old ads are converted and texts
// translated early, because the list and the button widths that follow depend on them.
void TAdsMainFrm::Init()
{
    if (FInitDone || !SpotrelaIni)
        return;
    TSpotrelaIni* S = SpotrelaIni;
    if (S->Version <= 0 && !S->Ads.isEmpty())
        MigrateLegacyAds();
    LoadLanguage();
    // The panel's title while no block is selected, as translated.
    gbBlock->setProperty("svBlockTitle", gbBlock->title());

    // CloseDown stores 1 for a maximized window and 0 for any other, then with its rectangle.
    // Another value means that CloseDown has stored no position, and the window is centred.
    if (S->State == 1) {
        showMaximized();
    } else if (S->State == 0) {
        RestoreWindowRect(this, QRect(S->X, S->Y, S->W, S->H));
        CenterFormIfOffScreen(this);
    } else {
        CenterFormOnMonitor(this, nullptr);
    }
    if (S->GetListCols()->Count() > 0)
        RestoreTreeColumns(FLV->header(), S->GetListCols());
    // The restore puts the tree's arrows into the first column on screen,
    // "#" here; they belong to the names.
    FLV->setTreePosition(0);
    // The text height of "Xy" on the form: the font's line height.
    FNodeHeight = QFontMetrics(font()).height() + ScaleByDPI(8);
    FLV->doItemsLayout();
    InitFormFont(this);

    // Measured after LoadLanguage and InitFormFont, since translation and font both change the
    // text width. btOverview gets 30 scaled pixels beside its text, the other two 12.
    for (QPushButton* b : {btExport, btOverview, btSetup}) {
        const int extra = b == btOverview ? 30 : 12;
        b->setFixedWidth(b->fontMetrics().horizontalAdvance(b->text()) + ScaleByDPI(extra));
    }
    if (!btAdd->text().endsWith(QLatin1String("...")))
        btAdd->setText(btAdd->text() + QStringLiteral("..."));

    // A stored column outside -1..7 falls back to -1: 7 stays, 8 would be beyond the last column.
    FSortColumn = S->SortColumn >= -1 && S->SortColumn < 8 ? S->SortColumn : -1;
    FSortDescending = S->SortDirection != 0;
    ReloadAll();

    if (S->FirstRun)
        tmrFirstLaunch->start();
    S->FirstRun = false;

    // The audio objects of pre-listening. The profile keeps only its rear
    // volume, in the settings key PrelistenVol. A preview never counts as
    // a play.
    LoadBassPlugins(AppDir + QStringLiteral("plugins"), false);
    FAudio = std::make_unique<TAudio>(SystemIni, &ReportPlaybackError);
    Audio = FAudio.get();
    // A Profile that exists already is used as it is; only without one does the window create its
    // own, which the destructor then deletes. CloseDown copies the volume back into PrelistenVol.
    if (!Profile) {
        FProfile = new TProfileStd();
        FProfile->RearVolume = S->PrelistenVol;
        Profile = FProfile;
    }
    FPlayback = CreatePrelistenPlayback(FAudio.get());

    lbCredit->setStyleSheet(QStringLiteral("color: rgb(128, 128, 128);"));
    QFont cf = lbCredit->font();
    // Qt gives -1 as point size for a font set in pixels; the test leaves such a font alone and
    // avoids a size of zero or less.
    if (cf.pointSizeF() > 1)
        cf.setPointSizeF(cf.pointSizeF() - 1);
    lbCredit->setFont(cf);

    InitProfileMenus();
    if (PlayerIni)
        UpdateTimeZoneOffset(PlayerIni->TimeZoneS);
    UpdateClock();
    FHoverPos = QPoint(-1, -1);
    // Set last: OnPrevInstance does nothing until then, so a second start cannot bring forward a
    // half-prepared window.
    FInitDone = true;
}

// Turns each old file entry into an ad of the settings object. Ads is emptied and Version set to 1
// so that the conversion is not repeated, as Init asks for a Version of 0 or less and a filled
// list. Nothing is written to disk here; the result waits for the next save.
void TAdsMainFrm::MigrateLegacyAds()
{
    TSpotrelaIni* S = SpotrelaIni;
    for (const QString& f : S->Ads) {
        std::unique_ptr<TAdTrackPar> old(LoadLegacyAdPar(f));
        TAdTrackPar* ad = S->GetAdTracks()->Add()->GetValue();
        ad->Assign(old.get());
        ad->AltTracks.insert(0, f);
        ad->SetFileName(QString());
        ad->AdFN.clear();
        ad->DisplayName = GetDisplayFileName(f, false);
    }
    S->Version = 1;
    S->Ads.clear();
}

// Column titles and warnings are looked up with the present text as default, so a key absent from
// the language file leaves the built-in text standing. A second call would fall back on the titles
// of the first one, not on the built-in ones.
void TAdsMainFrm::LoadLanguage()
{
    TranslateForm(this, QStringLiteral("Ads.Captions"), false);
    // The pop-up menus are spoken by what they open from.
    NameMenuAfter(pmOverview, btOverview);
    NameMenuAfter(pmGrid, btGridEdit);
    NameMenuAfter(pmList, FLV);
    pmHeader->setAccessibleName(QStringLiteral("Columns"));
    const TNvMemIniFile ini(GetLangFileName(QString()));
    for (int i = 0; i < FModel->columnCount(); ++i) {
        const QString def = FModel->headerData(i, Qt::Horizontal).toString();
        FModel->setHeaderData(i, Qt::Horizontal,
                              ini.ReadString(QStringLiteral("AdsList.Columns"), QStringLiteral("c%1").arg(i), def));
    }
    for (int i = 0; i < 3; ++i)
        WarningTexts[i] = ini.ReadString(QStringLiteral("Strings"), QStringLiteral("s%1").arg(i), WarningTexts[i]);
    ReadHiddenTexts(QStringLiteral("Ads.Captions"),
                    {{"str2", &str2}, {"str3", &str3}, {"sNoGroup", &sNoGroup}, {"sNewGroup", &sNewGroup},
                     {"sWarnLarge", &sWarnLarge}, {"sWarnSameType", &sWarnSameType}, {"sTestComplete", &sTestComplete},
                     {"sTestNone", &sTestNone}, {"sScanBlocks", &sScanBlocks}, {"sScanFiles", &sScanFiles}});
}

void TAdsMainFrm::UpdateClock()
{
    const QDateTime now = QtFromDateTime(AdNow());
    const QLocale loc;
    lbClock->setText(loc.toString(now.date(), QLocale::ShortFormat) + QLatin1Char(' ') +
                     loc.toString(now.time(), QLocale::LongFormat));
}

// Joins the parts that are present: instance "Studio 2" and the settings file Evening.ini give
// "Studio 2 - Spotrela - Evening"; with the default profile and no instance name, plain "Spotrela"
// is left.
void TAdsMainFrm::UpdateCaption()
{
    QString caption;
    if (SpotrelaIni && !SpotrelaIni->InstanceName.isEmpty())
        caption = SpotrelaIni->InstanceName + QStringLiteral(" - ");
    caption += QStringLiteral("Spotrela");
    if (!IsDefaultProfile())
        caption += QStringLiteral(" - ") + QFileInfo(GetCurrentSettingsFileName()).completeBaseName();
    setWindowTitle(caption);
}

// Marks an edit for two readers: FChangeFlag makes closeEvent offer an export, FEditedSinceRead
// allows MaySaveCurrentSettings to ask about replacing an unreadable file. The cache of active ads
// is dropped because it may no longer match. No save starts here; that is ChangedInMemory's part.
void TAdsMainFrm::Changed()
{
    FChangeFlag = true;
    FEditedSinceRead = true;
    ClearActiveAdsCache();
}

void TAdsMainFrm::ResetChanged()
{
    FChangeFlag = false;
}

// For an edit that is already in the settings object: marks it and has the timer write it out.
// Edits at 0, 100 and 200 ms thus share the one save at 250 ms.
void TAdsMainFrm::ChangedInMemory()
{
    Changed();
    // Enabling a running one-shot timer would restart it; a burst is saved
    // 250 ms after its first edit.
    if (!tmrSaveAds->isActive())
        tmrSaveAds->start();
}

bool TAdsMainFrm::SavePending() const
{
    return tmrSaveAds->isActive() || FWriter->Pending();
}

// Reaches only what is already queued. An edit that still waits for tmrSaveAds is not included, so
// ShowSettings and ExportClick stop the timer and call SaveAds(true) first.
void TAdsMainFrm::FlushSaves()
{
    FWriter->Flush();
}

// MaySaveCurrentSettings and the error message can open a box, and its event loop lets timers
// fire. FSaving keeps such a tick from starting a second save, and a second box, inside the first.
void TAdsMainFrm::SaveTimerTick()
{
    if (FSaving)
        return;
    tmrSaveAds->stop();
    FSaving = true;
    SaveAds(false);
    FSaving = false;
}

// Hands the settings as text to the writer and does not wait for the file. With ASkipChanged the
// save is not counted as an edit, so it raises no export question at closing. Errors thrown while
// the text is made or queued are shown here; failures of the writing itself come later through
// ShowSaveFailures.
void TAdsMainFrm::SaveAds(bool ASkipChanged)
{
    if (!ASkipChanged)
        Changed();
    if (!SpotrelaIni || !MaySaveCurrentSettings())
        return;
    try {
        FWriter->Queue(GetCurrentSettingsFileName(), SpotrelaIni->SaveText());
    } catch (const Exception& e) {
        MyMessageBox(QStringLiteral("Error saving: ") + e.Message(), QStringLiteral("Error"), MB_ICONERROR);
    }
}

// Saves at once and reports the outcome: on false the box has been shown, and the changes may
// exist only in memory. True also covers the case that nothing may be written. Stopping the timer
// prevents a second save of the same state shortly after.
bool TAdsMainFrm::SaveAdsNow(const QString& AFailureNote)
{
    tmrSaveAds->stop();
    // Nothing to write: the unread file stays as it is.
    if (!SpotrelaIni || !MaySaveCurrentSettings())
        return true;
    QString error;
    try {
        FWriter->Queue(GetCurrentSettingsFileName(), SpotrelaIni->SaveText());
    } catch (const Exception& e) {
        error = QStringLiteral("Error saving: ") + e.Message();
    }
    FWriter->Flush();
    // Collected here, the failures of this save get no second box from the
    // writer's notice.
    const QHash<QString, QString> failures = FWriter->TakeFailures();
    for (const QString& e : failures)
        error += (error.isEmpty() ? QString() : QStringLiteral("\n")) + e;
    if (error.isEmpty())
        return true;
    if (!AFailureNote.isEmpty())
        error += QStringLiteral("\n\n") + AFailureNote;
    MyMessageBox(error, QStringLiteral("Error"), MB_ICONERROR);
    return false;
}

// TakeFailures empties the writer's list, so each failure is shown once, and a call that comes
// after SaveAdsNow has collected them shows nothing.
void TAdsMainFrm::ShowSaveFailures()
{
    const QHash<QString, QString> failures = FWriter->TakeFailures();
    for (const QString& error : failures)
        MyMessageBox(error, QStringLiteral("Error"), MB_ICONERROR);
}

// Loads the current profile's file and notes whether it could be read. The notes on the previous
// file are cleared first, as they no longer apply. FEditedSinceRead starts at false, so the
// defaults shown for an unreadable file cannot be saved before an edit. A file with nothing to
// report opens no box.
void TAdsMainFrm::ReadCurrentSettings()
{
    if (!SpotrelaIni)
        return;
    const QString file = GetCurrentSettingsFileName();
    FUnreadFile.clear();
    FUnreadCopy.clear();
    FUnreadKept = false;
    FEditedSinceRead = false;
    const TSettingsReadResult r = SpotrelaIni->Load(file);
    if (r.FileUnusable) {
        // Its defaults are no settings of the user's: saved over the file,
        // they would make the next export publish an empty week.
        FUnreadFile = file;
        FUnreadCopy = r.DamagedCopy;
        FUnreadKept = r.KeptAsIs;
        // A file that exists is no first start.
        SpotrelaIni->FirstRun = false;
    }
    QString text = SettingsReadReport(file, r);
    if (text.isEmpty())
        return;
    if (r.FileUnusable)
        text += QStringLiteral(" Spotrela shows this profile with the default settings.");
    // Said here, the refusal is not said again by each save.
    if (r.KeptAsIs)
        text += QLatin1Char(' ') + TakeSettingsSaveRefusal(file) + QLatin1Char('.');
    else if (r.FileUnusable)
        text += QStringLiteral(" Nothing is saved over the file unless you change something and confirm that your "
                               "settings replace it.");
    MyMessageBox(text, QStringLiteral("Spotrela"), MB_ICONWARNING);
}

// Compares names as well, so the note about one unreadable file does not hold back saves after the
// current profile has changed to another file.
bool TAdsMainFrm::CurrentSettingsUnread() const
{
    return !FUnreadFile.isEmpty() && FUnreadFile == GetCurrentSettingsFileName();
}

// Decides whether a save may go over the current file. A file that was read gives true at once.
// For an unread one it needs an edit and a Yes; after a No this and the following saves get false,
// until a new edit sets FEditedSinceRead again.
bool TAdsMainFrm::MaySaveCurrentSettings()
{
    if (!CurrentSettingsUnread())
        return true;
    // Without a change all a save could write is the defaults; the loader
    // refuses saves to a file it could not keep a copy of, and said so. At
    // the session's end nobody can answer: the file stays.
    if (FUnreadKept || !FEditedSinceRead || ClosingOnTerminateSignal())
        return false;
    // Asked again only after a further change.
    FEditedSinceRead = false;
    const QString kept = FUnreadCopy.isEmpty()
                             ? QStringLiteral("Whatever it holds is lost then.")
                             : QStringLiteral("Its damaged contents stay in %1.").arg(FUnreadCopy);
    if (MyMessageBox(QStringLiteral("The settings file %1 could not be read, so this profile shows the default "
                                    "settings with your changes. Save them over the file? %2")
                         .arg(FUnreadFile, kept),
                     QStringLiteral("Spotrela"), MB_YESNO | MB_ICONWARNING) != IDYES)
        return false;
    FUnreadFile.clear();
    return true;
}

// Sets the edit mark without Changed, so a new setting may replace an unread file after
// confirmation but does not by itself bring up the export question at closing.
bool TAdsMainFrm::SaveSettingsDialogChange()
{
    FEditedSinceRead = true;
    return SaveAdsNow();
}

void TAdsMainFrm::ReloadAll()
{
    BuildGrid();
    RefreshList();
    UpdateCaption();
    // The block panel shows the ads of this settings object's block.
    ScheduleBlockDisplay();
}

// Pending edits are written out before the dialog opens, and the timer is stopped so that no older
// save follows the dialog's own. After Cancel nothing is rebuilt. After OK the grid is made anew,
// since block times may have changed, and the counting is started again.
void TAdsMainFrm::ShowSettings(int APage)
{
    if (!FDialogs.Settings)
        return;
    // The dialog saves the same file itself.
    tmrSaveAds->stop();
    SaveAds(true);
    FlushSaves();
    if (FDialogs.Settings(APage) != QDialog::Accepted)
        return;
    BuildGrid();
    // The rebuilt grid goes on showing the ad the list has selected, without
    // the marks of block times that are gone.
    SelectionChanged();
    StartTrackCounting();
    UpdateCaption();
}

// Records whether an export runs, which blocks a second export, an overview and closing. At its
// end the block panel is refreshed and the idle counting goes on if it was not done.
void TAdsMainFrm::SetExportRunning(bool ARunning)
{
    FExportRunning = ARunning;
    if (!ARunning) {
        ScheduleBlockDisplay();
        if (!CountingDone())
            tmrCount->start();
    }
}

// Does nothing during a scan or a running export. The save skips the edit mark, so exporting does
// not itself count as a change.
void TAdsMainFrm::ExportClick()
{
    if (FScan || FExportRunning)
        return;
    tmrSaveAds->stop();
    SaveAds(true);
    // The export threads read the profiles' files.
    FlushSaves();
    if (FDialogs.Export)
        FDialogs.Export();
}

// Runs in two halves: the scan is started here, and FinishOverview opens the overview from the
// scan's Finished signal. After a cancelled scan it is not called.
void TAdsMainFrm::OverviewAllClick()
{
    if (FScan || FExportRunning)
        return;
    StartWeekScan(true, [this](const TBlockWeek& week) { FinishOverview(week); });
}

void TAdsMainFrm::FinishOverview(const TBlockWeek& AWeek)
{
    if (FDialogs.Overview)
        FDialogs.Overview(AWeek);
}

void TAdsMainFrm::OverviewSelectedClick()
{
    if (!CurrentAd()) {
        MyMessageBox(QStringLiteral("Please select one ad in the list."), QStringLiteral("Error"), MB_ICONERROR);
        return;
    }
    if (FDialogs.MediaPlan)
        FDialogs.MediaPlan(CurrentAd());
}

void TAdsMainFrm::OpenWorkingDirClick()
{
    if (SpotrelaIni && FDialogs.OpenFolder)
        FDialogs.OpenFolder(ResolveWorkFolder(SpotrelaIni->WorkFolder));
}

void TAdsMainFrm::HelpContentsClick()
{
    if (FDialogs.Help)
        FDialogs.Help(QStringLiteral("::/advertisement_scheduler.htm"));
}

void TAdsMainFrm::OnPrevInstance()
{
    // A window not shown yet comes to the front by itself.
    if (!FInitDone)
        return;
    if (isMinimized())
        showNormal();
    show();
    raise();
    activateWindow();
}

bool TAdsMainFrm::event(QEvent* event)
{
    if (event->type() == UpdateListEvent) {
        RefreshList();
        return true;
    }
    if (event->type() == SetStyleEvent) {
        OnSetStyle();
        return true;
    }
    return QMainWindow::event(event);
}

bool TAdsMainFrm::eventFilter(QObject* watched, QEvent* event)
{
    // The click that brings the focus still sets the cursor after FocusIn and would undo the
    // selection; the zero timer selects once that event is done. The event itself goes on to the
    // edit.
    if (watched == FSearch && event->type() == QEvent::FocusIn)
        QTimer::singleShot(0, FSearch, &QLineEdit::selectAll);
    return QMainWindow::eventFilter(watched, event);
}

void TAdsMainFrm::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
    LayoutColumns();
}

// Shares out the width left after the fixed grid column, margins and gaps: the block column takes
// 30 percent, at least 220 scaled pixels, the list the rest. At 100 percent scaling a width of 887
// leaves 603, and 180 is raised to 220; a width of 1400 leaves 1116 and gives 334.
void TAdsMainFrm::LayoutColumns()
{
    const int g = ScaleByDPI(6), m = ScaleByDPI(8);
    const int f = width() - gbGrid->width() - 2 * g - 2 * m;
    const int block = std::max(ScaleByDPI(220), int(0.3 * f));
    gbBlock->setFixedWidth(block);
    btTestAll->setFixedWidth(block);
    btPrelisten->setFixedWidth(block);
    pnScan->setFixedWidth(block);
}

// Takes the steps in a fixed order: a running export refuses the close, a scan is cancelled,
// changed ads may be exported, then CloseDown saves. The scan has to end before the question,
// because ExportClick does nothing while one exists. A failed save refuses the close as well.
void TAdsMainFrm::closeEvent(QCloseEvent* event)
{
    // An export owns the settings object: the window closes after it, once
    // the export dialog has stopped it.
    if (FExportRunning) {
        event->ignore();
        return;
    }
    // Nothing of a running test or overview is kept.
    CancelWeekScan();
    // At the end of the session nobody answers; the ads are saved all the
    // same, the export waits for the next start.
    if (FChangeFlag && !ClosingOnTerminateSignal() &&
        MyMessageBox(LangString(49).isEmpty()
                         ? QStringLiteral("Ads were changed but playlists and events were not updated. Update now?")
                         : LangString(49),
                     QStringLiteral("Export"), MB_YESNO | MB_ICONQUESTION) == IDYES)
        ExportClick();
    if (!CloseDown()) {
        // What the window holds exists nowhere else.
        event->ignore();
        return;
    }
    event->accept();
}

// Stores window state and volume in the settings, saves, and only then stops scan and
// pre-listening. On a failed save FClosing stays false, so the next attempt runs through
// everything again; after a successful one a further call returns true without saving twice. For a
// maximized window the rectangle stored earlier is kept.
bool TAdsMainFrm::CloseDown()
{
    if (FClosing || !SpotrelaIni)
        return true;
    TSpotrelaIni* S = SpotrelaIni;
    if (isMaximized()) {
        S->State = 1;
    } else {
        S->State = 0;
        const QRect r = StoredWindowRect(this);
        S->X = r.x();
        S->Y = r.y();
        S->W = r.width();
        S->H = r.height();
    }
    S->SortColumn = FSortColumn;
    S->SortDirection = FSortDescending ? 1 : 0;
    SaveTreeColumns(FLV->header(), S->GetListCols());
    if (Profile)
        S->PrelistenVol = Profile->RearVolume;
    if (!SaveAdsNow(QStringLiteral("Spotrela stays open so that the changes are not lost. Close it again to try "
                                   "the save once more.")))
        return false;
    FClosing = true;
    FScan.reset();
    if (TPrelistenFrm* prelisten = CurrentPrelisten())
        prelisten->DoClose();
    return true;
}

void TAdsMainFrm::SetBusy(bool ABusy)
{
    // The blocks are built from the ads as they are: nothing that changes an
    // ad stays usable. The progress with its Cancel and Close do.
    const QList<QWidget*> locked{btSetup, btOverview, btExport, gbAds, gbGrid, gbBlock, btTestAll, btPrelisten};
    for (QWidget* w : locked)
        w->setEnabled(!ABusy);
    menuBar()->setEnabled(!ABusy);
    if (ABusy) {
        // A range of 0 to 0 makes Qt show a moving bar without a value, until the first
        // ShowScanProgress sets a real range.
        pbScan->setRange(0, 0);
        pbScan->setValue(0);
        pbScan->setFormat(QString());
        lbScan->clear();
    }
    pnScan->setVisible(ABusy);
    // The control that had the focus may just have been disabled; Cancel takes it, so the keyboard
    // can end the scan.
    if (ABusy)
        btCancelScan->setFocus();
    FActivity->SetAnimate(ABusy || !CountingDone());
}

// Keeps the end of the range at 1 or more, because 0 to 0 would bring back the moving bar, and
// caps the value there: 170 of 168 shows 168. The bar's own text is hidden, but text() still fills
// in the format, and lbScan shows the result.
void TAdsMainFrm::ShowScanProgress(int APhase, int ADone, int ATotal)
{
    pbScan->setRange(0, qMax(1, ATotal));
    pbScan->setValue(qMin(ADone, qMax(1, ATotal)));
    pbScan->setFormat(APhase == TBlockWeekScan::spBlocks ? sScanBlocks : sScanFiles);
    lbScan->setText(pbScan->text());
    pbScan->setAccessibleDescription(lbScan->text());
}

// Copies the place and time of the grid's blocks, leaving out row 0 and column 0, and starts a
// scan over them. With 8 columns and 25 rows that makes 7 * 24 = 168 blocks. FScan should be empty
// on entry, as a new scan replaces the old one. ADone is called from Finished only, not after a
// cancel.
void TAdsMainFrm::StartWeekScan(bool AWithDurations, std::function<void(const TBlockWeek&)> ADone)
{
    QVector<TBlockCell> cells;
    for (int c = 1; c < ColCount(); ++c)
        for (int r = 1; r < RowCount(); ++r) {
            const TCellData& d = Cell(c, r);
            TBlockCell b;
            b.Col = c;
            b.Row = r;
            b.H = d.H;
            b.M = d.M;
            b.D = d.D;
            cells.append(b);
        }
    FScan = std::make_unique<TBlockWeekScan>(*SpotrelaIni, cells, AWithDurations);
    SetBusy(true);
    connect(FScan.get(), &TBlockWeekScan::Progress, this, &TAdsMainFrm::ShowScanProgress);
    connect(FScan.get(), &TBlockWeekScan::Finished, this, [this, ADone] {
        // The scan goes after its signal has returned.
        std::shared_ptr<TBlockWeekScan> scan(FScan.release(), [](TBlockWeekScan* s) { s->deleteLater(); });
        // FScan is empty by now and the controls are usable again, so ADone may open a dialog or
        // start another scan. The shared pointer keeps the scan alive until its result has been
        // handed over.
        WeekScanEnded();
        ADone(scan->Result());
    });
    FScan->Start();
}

// Dropping the scan also ends its connections, so ADone is not called and no result appears.
// Without a scan it returns at once, which lets closeEvent call it unconditionally.
void TAdsMainFrm::CancelWeekScan()
{
    if (!FScan)
        return;
    // Never waits: a file being measured is left to the scan's worker.
    FScan.reset();
    WeekScanEnded();
}

// Shared end of a finished and a cancelled scan; both callers empty FScan before the call. The
// controls are unlocked, the idle counting goes on if it was not done, and the block panel is
// refreshed.
void TAdsMainFrm::WeekScanEnded()
{
    SetBusy(false);
    if (!CountingDone())
        tmrCount->start();
    ScheduleBlockDisplay();
}
