// Librova's main window itself: the standard dialogs, its creation with the
// status panels and the watch over the database, the first show with Init,
// language, profile and styles, closing, and pre-listening. The other parts
// of the window class live beside it: frm_library_menus (menus, tool bar and
// library submenus), frm_library_commands (the libraries, the database and
// track tools, the option dialogs), frm_library_adding (adding, importing and
// drops), frm_library_ops (the track operations on the selected rows, export
// and print) and frm_library_links (the player, the cue editor and the
// scheduled update).

#include "librova/forms/frm_library.h"

#include "Common/audio/audio_main.h"
#include "Common/audio/audio_playback.h"
#include "Common/audio/audio_playlist.h"
#include "Common/audio/forms/frm_prelisten.h"
#include "Common/com_baseini.h"
#include "Common/com_lang.h"
#include "Common/com_playerini.h"
#include "Common/com_profile.h"
#include "Common/com_settings.h"
#include "Common/com_systemini.h"
#include "Common/database/forms/frm_taglist.h"
#include "Common/database/forms/nv_tagslist.h"
#include "Common/database/sv_trackdb.h"
#include "Common/database/sv_trackinfo.h"
#include "Common/forms/com_formstyle.h"
#include "Common/forms/com_icons.h"
#include "Common/forms/frm_columns.h"
#include "Common/forms/frm_myinputquery.h"
#include "Common/sv_playerlink.h"
#include "Common/sv_playlistcmd.h"
#include "Utils/controls/nv_filedialogs.h"
#include "Utils/controls/nv_formutils.h"
#include "Utils/controls/nv_possave.h"
#include "Utils/nv_colors.h"
#include "Utils/nv_inifile.h"
#include "Utils/nv_messagebox.h"
#include "librova/core/lv_clipvane.h"
#include "librova/forms/frm_scheduleupdate.h"
#include "librova/forms/frm_toplayer.h"
#include "librova/forms/lv_grid.h"
#include "librova/forms/lv_loading.h"
#include "platform/audiolib/sv_audiolib.h"
#include "platform/winmsg/sv_winmsg.h"

#include <QApplication>
#include <QCloseEvent>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QRegularExpression>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <exception>
#include <utility>

namespace {

// Serves as the window title and also as the key for the saved window position, so changing it
// makes the window look for its position under another key.
const QString kAppName = QStringLiteral("Librova");

// Our own application event for the style message.
const QEvent::Type ApplyStyleEvent = QEvent::Type(QEvent::User + WM_APPLYSTYLE);

// "desc|*.a;*.b|desc2|*.c" as a Qt file-dialog filter.
QString QtFilter(const QString& filter)
{
    // Descriptions and patterns alternate, so the loop takes two parts at a time:
    // "Audio|*.mp3;*.ogg|All|*.*" becomes "Audio (*.mp3 *.ogg);;All (*.*)". A last description
    // without a pattern is left out. Both texts go into one arg() call, so a "%2" within a
    // description is not taken for a placeholder.
    const QStringList parts = filter.split(u'|');
    QStringList out;
    for (int i = 0; i + 1 < parts.size(); i += 2) {
        QString patterns = parts[i + 1];
        patterns.replace(u';', u' ');
        out << QStringLiteral("%1 (%2)").arg(parts[i], patterns);
    }
    return out.join(QStringLiteral(";;"));
}

} // namespace

// Fills a table of functions with the real dialogs. The window's constructor stores it in
// FDialogs, so an entry can be replaced without touching the code that calls it.
TLibraryFrmDialogs TLibraryFrmDialogs::Standard()
{
    TLibraryFrmDialogs d;
    d.InputQuery = [](const QString& caption, const QString& prompt, QString& value) {
        return MyInputQuery(caption, prompt, value);
    };
    // Each dialog has a filter of its own, which keys the folder it starts
    // at next time.
    d.SaveFileName = [](QWidget* parent, const QString& filter, const QString& defaultExt) {
        return SaveFileNameDialog(parent, filter, QtFilter(filter), defaultExt);
    };
    d.OpenFileNames = [](QWidget* parent, const QString& filter) {
        return OpenFileNamesDialog(parent, filter, QtFilter(filter));
    };
    d.OpenFileName = [](QWidget* parent, const QString& filter, const QString& defaultExt) {
        return OpenFileNameDialog(parent, filter, QtFilter(filter), defaultExt);
    };
    // Without a database object the backup reports failure and nothing is called.
    d.DatabaseBackup = [](const QString& fileName) { return dmSQLite && dmSQLite->DatabaseBackup(fileName); };
    // The leading :: is needed here and in the next entry: inside this class the bare name would
    // find the member of the same name and not the global function.
    d.SelectFolders = [](QWidget* parent, const QString& startDir) { return ::SelectFolders(parent, startDir); };
    d.SelectFolder = [](QWidget*, QString& dir) { return ::SelectFolder(dir); };
    d.PickTags = [](QWidget* parent, const QString& caption, QString& tags) {
        TTagListEditFrm frm(parent);
        frm.setWindowTitle(caption);
        // Showing translates the form, caption included; ours comes after.
        QTimer::singleShot(0, &frm, [&frm, caption] { frm.setWindowTitle(caption); });
        frm.SetShowIncludeExclude(false);
        frm.SetTagsFN(GetTagsListFile());
        // The caller's tags are written only after OK; a cancelled dialog leaves them as they
        // were.
        if (frm.exec() != QDialog::Accepted)
            return false;
        tags = frm.SelectedTags();
        return true;
    };
    d.ShowFileLocation = [](QWidget* parent, const QString& fileName) { ShowInExplorer(parent, fileName); };
    d.ToPlayer = [](QWidget* parent, int& insPos) {
        TToPlayerFrm frm(parent);
        // The position goes in as the preselected choice and comes back changed only when the
        // dialog is accepted.
        frm.SetInsPos(insPos);
        if (frm.exec() != QDialog::Accepted)
            return false;
        insPos = frm.InsPos();
        return true;
    };
    d.ScheduleUpdate = [](QWidget* parent, const QString& libraryName, TPlayerMessageQueue& link) {
        TScheduleUpdateFrm frm(libraryName, link, parent);
        frm.exec();
    };
    return d;
}

// ---------------------------------------------------------------------------
// Life cycle

TLibraryFrm::TLibraryFrm(QWidget* parent)
    : QMainWindow(parent), FArguments(QCoreApplication::arguments()), FDialogs(TLibraryFrmDialogs::Standard())
{
    setObjectName(QStringLiteral("LibraryFrm"));
    setWindowTitle(kAppName);
    setAcceptDrops(true);
    setMinimumSize(300, 250);
    resize(958, 622);

    // The duration service measures through the no-sound device.
    FAudioOpen = svaudio::Init(0, 44100, 0);

    // An Id of -1 stands for "no library open"; UpdateCaption tests for it.
    FCurLibrary.Id = -1;
    // The settings object is global and may already exist. Only a window that created it deletes
    // it, which FOwnsBaseIni records for the destructor.
    if (!BaseIni) {
        BaseIni = new TBaseIni;
        FOwnsBaseIni = true;
        // A failed restore is shown, and Librova starts all the same.
        BaseIni->Read(false);
    }
    // A library open at the last close means the track database was there:
    // the connect that follows must not put a new, empty one in its place.
    SetTrackDatabaseExpected(BaseIni->LastBaseId != -1);

    auto* client = new QWidget(this);
    client->setObjectName(QStringLiteral("pnClient"));
    auto* layout = new QVBoxLayout(client);
    layout->setContentsMargins(0, 0, 0, 0);
    FLV = new TLibraryGrid(client);
    FLV->setObjectName(QStringLiteral("FLV"));
    layout->addWidget(FLV);
    setCentralWidget(client);
    // The grid can't open a library itself, so it asks the window through this callback.
    FLV->OnCheckLibraryOpen = [this] { return CheckLibraryOpen(); };

    NvPosSave1 = new TNvPosSave(this);
    NvPosSave1->setObjectName(QStringLiteral("NvPosSave1"));
    NvPosSave1->SetKey(kAppName);

    CreateMenus();
    CreateToolBar();

    StatusPanel1 = new QLabel(this);
    StatusPanel1->setObjectName(QStringLiteral("StatusPanel1"));
    StatusPanel1->setMinimumWidth(300);
    StatusPanel2 = new QLabel(this);
    StatusPanel2->setObjectName(QStringLiteral("StatusPanel2"));
    StatusPanel2->setMinimumWidth(50);
    statusBar()->setObjectName(QStringLiteral("StatusBar1"));
    statusBar()->addWidget(StatusPanel1);
    statusBar()->addWidget(StatusPanel2, 1);
    connect(FLV, &TLibraryGrid::StatusTextChanged, StatusPanel2, &QLabel::setText);
    connect(FLV, &TLibraryGrid::LoadFailed, this, [this] { StatusPanel1->setText(DatabaseProblemText()); });
    // The left panel is cleared after a load only if the database answers, so a message about an
    // outage isn't wiped by a load that ended meanwhile.
    connect(FLV, &TLibraryGrid::TracksLoaded, this, [this] {
        if (dmSQLite && dmSQLite->PingResult())
            StatusPanel1->clear();
    });
    // Hands over the two pop-up menus, which therefore have to exist by now; keep this after the
    // creation of the menus.
    FLV->SetMenus(pmColumns, pmList);
    connect(FLV, &TLibraryGrid::PrelistenRequested, this, [this] { btPlayClick(); });
    FPlayerLink = std::make_unique<TPlayerMessageQueue>();
    // Window messages sent to this separate message window arrive in WindowProc. The callback
    // holds a plain pointer to this object, so the message window must not outlive it.
    FMsgWindow = std::make_unique<TMsgWindow>(
        QStringLiteral("TLibraryFrm"), [this](UINT msg, WPARAM w, LPARAM l) { return WindowProc(msg, w, l); });
    CreateLinkMenus();
    WatchDatabase();
}

// Reachability is tested first, because the last error text is of use only when the database still
// answers. An empty error text falls back to a general sentence.
QString TLibraryFrm::DatabaseProblemText()
{
    if (!dmSQLite || !dmSQLite->PingResult() || dmSQLite->ConnectionLost())
        return QStringLiteral("The database is not reachable.");
    const QString error = LastDatabaseError();
    return error.isEmpty() ? QStringLiteral("Database error.") : QStringLiteral("Database error: ") + error;
}

void TLibraryFrm::WatchDatabase()
{
    // Called from the constructor and again from Init, since the database object may be created or
    // exchanged in between. An object that is already watched is skipped; a second connection
    // would handle each change twice.
    if (!dmSQLite || FWatchedDatabase == dmSQLite)
        return;
    FWatchedDatabase = dmSQLite;
    connect(dmSQLite, &TdmSQLite::ReachableChanged, this, &TLibraryFrm::DatabaseReachableChanged);
}

void TLibraryFrm::DatabaseReachableChanged(bool reachable)
{
    if (!reachable) {
        // Remembered until the next "reachable" report, which clears it and reloads the open
        // library. Further reports of "reachable" then only clear the panel.
        FDatabaseOutage = true;
        StatusPanel1->setText(DatabaseProblemText());
        return;
    }
    // The first connect also reports "reachable"; only the end of an outage
    // reloads (a reload would drop the user's selection).
    const bool outageEnded = std::exchange(FDatabaseOutage, false);
    StatusPanel1->clear();
    // The reconnect brings back what the outage left standing.
    if (outageEnded && FInitDone && FLV->LibraryOpen())
        FLV->RefreshLibrary();
}

TLibraryFrm::~TLibraryFrm()
{
    // Does the closing work for a window destroyed without a close event, but only after a
    // complete Init, which creates the objects that FormClose saves and frees. It has to run
    // before BaseIni is deleted below, because it saves the settings.
    if (!FCloseDone && FInitDone)
        FormClose();
    // The audio library is released only if the constructor managed to open it, and only after
    // FormClose has destroyed the player objects that use it.
    if (FAudioOpen) {
        svaudio::SetDevice(0);
        svaudio::Free();
    }
    if (FOwnsBaseIni) {
        delete BaseIni;
        BaseIni = nullptr;
    }
}

QLabel* TLibraryFrm::StatusPanel(int index) const
{
    // Returns null for any index other than 0 and 1.
    return index == 0 ? StatusPanel1 : index == 1 ? StatusPanel2 : nullptr;
}

void TLibraryFrm::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    if (!FShownOnce) {
        // Set before FormShow runs: its message boxes process events, and another show event
        // arriving then must not start the set-up again.
        FShownOnce = true;
        FormShow();
    }
}

// Expects a database object whose connect failed because the file is missing or empty; the failure
// picks the wording. True means only that the user agreed, not that the new connect worked, so
// FormShow pings once more.
bool TLibraryFrm::AskForMissingDatabase()
{
    const QString file = dmSQLite->DBPath();
    const QString text =
        dmSQLite->ConnectFailure() == TConnectFailure::FileEmpty
            ? QStringLiteral("The track database \"") + file +
                  QStringLiteral("\" is empty (0 bytes). A library of it was open when Librova was last closed, so "
                                 "a failed copy or a sync tool may have emptied it.\n\nMake it a new, empty "
                                 "database? Choose No to close Librova and restore the file first.")
            : QStringLiteral("The track database \"") + file +
                  QStringLiteral("\" is not there. A library of it was open when Librova was last closed, so its "
                                 "folder may be on a drive or network share that is not available now.\n\nCreate a "
                                 "new, empty database there? Choose No to close Librova and check the drive or "
                                 "share first.");
    if (MyMessageBox(text, QStringLiteral("Database error"), MB_YESNO | MB_ICONWARNING) != IDYES)
        return false;
    dmSQLite->Connect(file, true);
    return true;
}

void TLibraryFrm::FormShow()
{
    // No to a new database ends the program without a second box.
    const TConnectFailure failure = dmSQLite ? dmSQLite->ConnectFailure() : TConnectFailure::None;
    // The conditions are evaluated from left to right, so the question appears only when a
    // database object exists, doesn't answer and failed for one of these two reasons. In all other
    // cases declined is false and the general error box is used.
    const bool declined = dmSQLite && !dmSQLite->PingResult() &&
                          (failure == TConnectFailure::FileMissing || failure == TConnectFailure::FileEmpty) &&
                          !AskForMissingDatabase();
    // Tested anew, because AskForMissingDatabase may have connected in the meantime.
    if (!dmSQLite || !dmSQLite->PingResult()) {
        if (!declined) {
            QString text = QStringLiteral("Unable to connect to the database. Please check the connection "
                                          "parameters in Sonvero Settings.");
            if (const QString reason = dmSQLite ? dmSQLite->ConnectFailureText() : QString(); !reason.isEmpty())
                text += QStringLiteral("\n\n") + reason;
            MyMessageBox(text, QStringLiteral("Database error"), MB_ICONERROR);
        }
        // A quit() called before the application's event loop runs has no effect, so it is queued
        // until the loop can take it. The rest of this function, Init included, still runs first
        // and has to cope with a database that is absent.
        QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
    } else if (dmSQLite->ReadOnly()) {
        // A database file is named by its path, a server database by its name, and the reason
        // given differs to match.
        const bool file = dmSQLite->Connection() && dmSQLite->Connection()->IsSQLite();
        const QString why = file ? QStringLiteral("the file or its folder is write-protected")
                                 : QStringLiteral("the server or the account allows reading only");
        MyMessageBox(QStringLiteral("The track database \"") + (file ? dmSQLite->DBPath() : dmSQLite->DBName()) +
                         QStringLiteral("\" can be read but not changed: ") + why +
                         QStringLiteral(". The libraries can be viewed, but no track can be added, edited or removed."),
                     QStringLiteral("Database"), MB_ICONWARNING);
    }
    DoInitSecondaryForm();
    Init();
    // Only posts an event, so the style is applied after this function has returned and the whole
    // window is set up.
    SetStyle(BaseIni->Style);
    const QSize buttonSize(ScaleByDPI(26), ScaleByDPI(24));
    ToolBar1->setIconSize(QSize(ScaleByDPI(16), ScaleByDPI(16)));
    for (QToolButton* b : {btNew, btOpen, btRefresh, btAddFile, btAddFolder, btExport, btPlay})
        b->setMinimumSize(buttonSize);
    // The playlist-mute pair only when the player asks for it; the monitor
    // pair never.
    if (PlayerIni && PlayerIni->MutePlaybackOnPrelistenSecondary)
        SetPrelistenCallbacks([this] { return GetPlaylistMute(); }, {}, [this] { TogglePlaylistMute(); }, {});
    else
        SetPrelistenCallbacks({}, {}, {}, {});
}

void TLibraryFrm::DoInitSecondaryForm()
{
    InitFormFont(this);
}

void TLibraryFrm::Init()
{
    if (FInitDone)
        return;
    // Has an effect only if the database object was missing or a different one when the
    // constructor ran.
    WatchDatabase();
    LoadLanguage();

    NvPosSave1->SetIniFileName(UsrDir + QStringLiteral("windowpos.ini"));
    // The position is restored first and checked afterwards, so a place saved on a monitor that is
    // no longer connected brings the window back to the visible area.
    NvPosSave1->RestorePos();
    CenterFormIfOffScreen(this);

    RestoreTreeColumns(FLV->View()->header(), BaseIni->ListColumns);
    ParseCommandLine(FArguments);

    FLV->View()->setFont(FontFromSetting(BaseIni->ListViewFont));
    ApplyListColor();
    BuildLibraryMenus();

    FLV->FilterPanel()->SetTagsFN(GetTagsListFile());
    FLV->LoadTagsList(GetTagsListFile());

    // Without a library the status shows the totals of none (0 tracks, the
    // duration "error"); the start asks nothing.
    FNoCreatePrompt = true;
    // -1 means that no library was open at the last close; the grid is then refreshed without one,
    // so that the status texts are filled.
    if (BaseIni->LastBaseId != -1)
        OpenLibrary(BaseIni->LastBaseId);
    else
        FLV->RefreshLibrary();
    // Only the start suppresses the question; a library opened later may ask again.
    FNoCreatePrompt = false;
    LoadCustomFieldCaptions();

    LoadBassPlugins(AppDir + QStringLiteral("plugins"), false);
    FAudio = std::make_unique<TAudio>(SystemIni, &ReportPlaybackError);
    // The global pointer borrows the object that FAudio owns. FormClose clears it before the
    // object is destroyed.
    Audio = FAudio.get();
    // Profile is global and may be set already. FormClose deletes it whoever made it, so nothing
    // may use it after the window has closed.
    if (!Profile)
        Profile = new TProfileStd;
    LoadProfile(false);

    // The process-wide controller of the pre-listen window, on the music
    // mixer (which stays 0 here).
    FPlayback = CreatePrelistenPlayback(FAudio.get());

    // Without SystemIni the kind counts as not set, which disables the entry, as does any kind not
    // listed here.
    const TAddInfoStorageType storage = SystemIni ? SystemIni->AdditionalInfoStorage : aiNotSet;
    Databasetools1->setEnabled(storage == aiAPE || storage == aiSQLite || storage == aiFile ||
                               storage == aiFileSubdir);
    // Set last: until then a database that comes back doesn't reload the library, and the
    // destructor skips FormClose.
    FInitDone = true;
}

// Always passes five captions. With two stored names, fields 1 and 2 take them and the others
// become "(user field 3)" to "(user field 5)". Names beyond the fifth are ignored.
void TLibraryFrm::LoadCustomFieldCaptions()
{
    const QStringList names = LoadCustomFieldsList();
    QStringList captions;
    for (int i = 0; i < 5; ++i)
        captions << (i < names.size() ? names[i] : QStringLiteral("(user field %1)").arg(i + 1));
    FLV->Model()->SetUserFieldCaptions(captions);
}

void TLibraryFrm::LoadLanguage()
{
    const QString file = GetLangFileName(QString());
    TranslateForm(this, QStringLiteral("Main.Captions"), false);
    TranslateForm(this, QStringLiteral("Main.Menus"), false);
    // The pop-up menus are spoken by what they open from.
    NameMenuAfter(pmList, FLV->View());
    pmColumns->setAccessibleName(QStringLiteral("Columns"));
    NameMenuAfter(pmToolbarOpen, btOpen);

    TNvMemIniFile ini(file);
    TLibraryModel* model = FLV->Model();
    for (int i = 0; i < model->columnCount(); ++i) {
        // The present caption is the default for the lookup, so a language file without the key
        // "c" plus column number leaves the column alone, and the model is told only about real
        // changes.
        const QString current = model->headerData(i, Qt::Horizontal).toString();
        const QString caption = ini.ReadString(QStringLiteral("Main.ListColumns"), QStringLiteral("c%1").arg(i), current);
        if (caption != current)
            model->SetColumnCaption(i, caption);
    }
    // A reference, so the assignments below change the grid's own texts; each keeps its present
    // value when the key is missing.
    TLibraryGridTexts& texts = FLV->Texts();
    texts.Tracks = ini.ReadString(QStringLiteral("Strings"), QStringLiteral("s0"), texts.Tracks);
    texts.Duration = ini.ReadString(QStringLiteral("Strings"), QStringLiteral("s1"), texts.Duration);
    texts.Selected = ini.ReadString(QStringLiteral("Strings"), QStringLiteral("s2"), texts.Selected);
    ClearListText = ini.ReadString(QStringLiteral("Strings"), QStringLiteral("s3"), ClearListText);
    LoadLangStrings();
}

void TLibraryFrm::LoadProfile(bool keepVolume)
{
    if (!Profile)
        return;
    // Taken before the profile is read, because reading may replace it. It is put back at the end
    // if the caller wants to keep the volume; otherwise the volume saved at the last close is
    // used, as at the start.
    const int volume = Profile->RearVolume;
    if (!ProfileName.isEmpty()) {
        Profile->Read(ProfileFilePath(ProfileName));
    } else {
        // Without a named profile only the first two file types stay. Deleting from the end leaves
        // the indexes of the remaining ones unchanged, and a missing array ends the loop at once.
        TFileTypesArray* types = Profile->FileTypes;
        while (types && types->Count() > 2)
            types->Delete(types->Count() - 1);
    }
    Profile->RearVolume = keepVolume ? volume : BaseIni->LastVolume;
}

// Stores the name and returns at once. The posted event reaches event(), which calls WMApplyStyle,
// so the style never changes in the middle of the caller's work.
void TLibraryFrm::SetStyle(const QString& name)
{
    BaseIni->Style = name;
    QCoreApplication::postEvent(this, new QEvent(ApplyStyleEvent));
}

bool TLibraryFrm::event(QEvent* event)
{
    if (event->type() == ApplyStyleEvent) {
        WMApplyStyle();
        return true;
    }
    return QMainWindow::event(event);
}

void TLibraryFrm::WMApplyStyle()
{
    QString name = BaseIni->Style;
    if (!ApplyStyle(name))
        MyMessageBox(QStringLiteral("Unable to load style."), QStringLiteral("Error"), MB_ICONWARNING);
    BaseIni->Style = name;
    // The brightness of the list background picks the line colour: 150 or more takes the first
    // value, 149 or less the second. The view gets it as a dynamic property.
    FGridLineColor = ColorLuminance(GetStyleColor(TStyleElement::ListView)) >= 150 ? 15987699 : 3289650;
    FLV->View()->setProperty("gridLineColor", QVariant::fromValue<int>(FGridLineColor));
    if (QWidget* tags = FLV->FilterPanel()->TagsList1) {
        QPalette p = tags->palette();
        p.setColor(QPalette::Base, QColorFromTColor(GetStyleColor(TStyleElement::Edit)));
        tags->setPalette(p);
    }
    // Repeated after every style change, because a list without a colour of its own takes its
    // background from the style.
    ApplyListColor();
}

void TLibraryFrm::ApplyListColor()
{
    // The user's colour wins unless it is still clWindow and styles are on; then the style's tree
    // view colour takes its place. View and model are both told, so they work with the same
    // background.
    TColor color = BaseIni->ListColor;
    if (BaseIni->ListColor == clWindow && StyleServicesEnabled())
        color = GetStyleColor(TStyleElement::TreeView);
    QPalette p = FLV->View()->palette();
    p.setColor(QPalette::Base, QColorFromTColor(color));
    FLV->View()->setPalette(p);
    FLV->Model()->SetListColor(color);
}

void TLibraryFrm::UpdateCaption()
{
    if (FCurLibrary.Id == -1)
        setWindowTitle(kAppName);
    else
        setWindowTitle(QStringLiteral("%1 - %2").arg(kAppName, FCurLibrary.Name));
}

void TLibraryFrm::closeEvent(QCloseEvent* event)
{
    // Closing work is done once: a second close event and the destructor both see the flag and
    // skip it.
    if (!FCloseDone)
        FormClose();
    QMainWindow::closeEvent(event);
}

// The order counts: settings are saved while the columns, the profile and its volume still exist,
// then the pre-listen window is closed, and only then are the objects it plays on freed. The flag
// is set first, so a close event arriving during these steps doesn't start them again.
void TLibraryFrm::FormClose()
{
    FCloseDone = true;
    // The editors started from here go on alone; their end would be posted
    // to a window that is gone.
    StopEditorWaiters();
    NvPosSave1->SavePos();
    SaveTreeColumns(FLV->View()->header(), BaseIni->ListColumns);
    if (Profile)
        BaseIni->LastVolume = Profile->RearVolume;
    // Must come after the columns and the volume have been put into BaseIni, or this session's
    // values would not be written.
    BaseIni->Save();
    // An open pre-listen window plays on the objects freed below; its close
    // restores the player's sound first.
    if (TPrelistenFrm* prelisten = CurrentPrelisten())
        prelisten->DoClose();
    // The callbacks installed by FormShow hold a pointer to this window, so they are removed
    // before it goes away.
    SetPrelistenCallbacks({}, {}, {}, {});
    FLibraryList.clear();
    delete Profile;
    Profile = nullptr;
    // The global controller is cleared only if it is still the one made here; one set by someone
    // else stays.
    if (PrelistenPlayback() == FPlayback.get())
        SetPrelistenPlayback(nullptr);
    // Freed before FAudio, on which it was built in Init.
    FPlayback.reset();
    if (Audio == FAudio.get())
        Audio = nullptr;
    FAudio.reset();
}

// Call it only from within a catch block: the bare throw raises the current exception again to
// sort it by type, and without one the program would be terminated. The order of the handlers
// prefers the library's own Exception with its full text over the general std::exception.
void TLibraryFrm::ShowCurrentError()
{
    QString text;
    try {
        throw;
    } catch (const Exception& e) {
        text = e.Message();
    } catch (const std::exception& e) {
        text = QString::fromLocal8Bit(e.what());
    } catch (...) {
        text = QStringLiteral("Unknown error");
    }
    ShowErrorMessage(QStringLiteral("An error has occurred: ") + text);
}

// ---------------------------------------------------------------------------
// Pre-listening

void TLibraryFrm::btPlayClick()
{
    // Pre-listening starts with the focused row; without a focused track there is no node and the
    // button does nothing.
    TLibraryNode* node = FLV->Model()->Node(FLV->FocusedRow());
    if (!node)
        return;
    // Each new pre-listening starts unmuted, so the first press of the mute button always mutes.
    FPrelistenMute = false;
    try {
        ShowPrelisten(node->FN, this);
    } catch (const Exception& e) {
        ShowErrorMessage(e.Message());
    }
}

// The pre-listen window asks here for a further track; the grid decides which one and may change
// the index. The second argument is not used.
QString TLibraryFrm::GetTrack(int& AIndex, bool)
{
    return FLV->PrelistenGetNextTrack(AIndex);
}

int TLibraryFrm::GetCurrentIndex()
{
    return FLV->PrelistenGetInitialIndex();
}

void TLibraryFrm::TogglePlaylistMute()
{
    // The first call turns the flag on and sends 0 to the player, the next turns it off and sends
    // 1: the message carries "playlist audible", the opposite of the flag.
    FPrelistenMute = !FPrelistenMute;
    FPlayerLink->SendWhenReady(HWND(PlayerWnd), WM_PREVIEW_STATE, FPrelistenMute ? 0 : 1, 0);
}

