#include "librova/forms/frm_library.h"

#include <utility>

#include "Common/audio/audio_duration.h"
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
#include "Common/forms/frm_progress.h"
#include "Common/sv_entrykinds.h"
#include "Common/sv_playerlink.h"
#include "Common/sv_playlistcmd.h"
#include "Utils/controls/nv_formutils.h"
#include "Utils/controls/nv_possave.h"
#include "Utils/nv_ansi.h"
#include "Utils/nv_colors.h"
#include "Utils/nv_inifile.h"
#include "Utils/nv_messagebox.h"
#include "librova/forms/frm_batch.h"
#include "librova/forms/frm_cleanup.h"
#include "librova/forms/frm_convertaddinfo.h"
#include "librova/forms/frm_repeattest.h"
#include "librova/forms/frm_validate.h"
#include "librova/forms/frm_customfields.h"
#include "librova/forms/frm_scheduleupdate.h"
#include "librova/forms/frm_settings.h"
#include "librova/forms/frm_toplayer.h"
#include "librova/forms/lv_addtracks.h"
#include "librova/forms/lv_grid.h"
#include "librova/forms/lv_loading.h"
#include "platform/audiolib/sv_audiolib.h"
#include "platform/crash/sv_crashreport.h"
#include "platform/winmsg/sv_winmsg.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDateTime>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QRegularExpression>
#include <QStatusBar>
#include <QTemporaryFile>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include <sqlite3.h>

#include <cstdio>
#include <exception>

qint64 PlayerWnd = 0;
QString ProfileName;
QString ClearListText = QStringLiteral("(clear)");

namespace {

const QString kAppName = QStringLiteral("Librova");
const QString kCreateError = QStringLiteral(
    "An error occurred while creating a library. Please ensure that the name is not already in use and database "
    "configuration is correct.");

// Our own application event for the style message.
const QEvent::Type ApplyStyleEvent = QEvent::Type(QEvent::User + WM_APPLYSTYLE);

// "desc|*.a;*.b|desc2|*.c" as a Qt file-dialog filter.
QString QtFilter(const QString& filter)
{
    const QStringList parts = filter.split(u'|');
    QStringList out;
    for (int i = 0; i + 1 < parts.size(); i += 2) {
        QString patterns = parts[i + 1];
        patterns.replace(u';', u' ');
        out << QStringLiteral("%1 (%2)").arg(parts[i], patterns);
    }
    return out.join(QStringLiteral(";;"));
}

// SQLite's own integrity check on a finished backup. The backup becomes one
// self-contained file first (no write-ahead log beside it).
bool IntegrityCheckOk(const QString& fileName)
{
    sqlite3* db = nullptr;
    const QByteArray path = QFile::encodeName(fileName);
    if (sqlite3_open_v2(path.constData(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return false;
    }
    sqlite3_exec(db, "PRAGMA journal_mode=DELETE", nullptr, nullptr, nullptr);
    bool ok = false;
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &st, nullptr) == SQLITE_OK) {
        // A damaged file answers with one row per problem; only a single
        // "ok" row is a pass.
        int rows = 0;
        while (sqlite3_step(st) == SQLITE_ROW) {
            ++rows;
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
            ok = rows == 1 && text && qstrcmp(text, "ok") == 0;
        }
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return ok;
}

// The text of the exception being handled, whatever its type; called only
// inside a catch block.
QString CurrentErrorText()
{
    try {
        throw;
    } catch (const Exception& e) {
        return e.Message();
    } catch (const std::exception& e) {
        return QString::fromLocal8Bit(e.what());
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}

} // namespace

// ---------------------------------------------------------------------------

QString ProfileFilePath(const QString& name)
{
    if (name.isEmpty() || QFileInfo(name).isAbsolute())
        return name;
    return UsrDir + QStringLiteral("Profile/") + name;
}

void ParseCommandLine(const QStringList& args)
{
    PlayerWnd = 0;
    ProfileName.clear();
    const QString wndKey = QStringLiteral("-playerwnd=");
    const QString profileKey = QStringLiteral("-profile=");
    for (int i = 1; i < args.size(); ++i) {
        const QString& a = args[i];
        if (a.startsWith(wndKey)) {
            bool ok = false;
            const qint32 v = a.mid(wndKey.size()).toInt(&ok);
            PlayerWnd = ok ? qint64(v) : 0;
        } else if (a.startsWith(profileKey)) {
            ProfileName = a.mid(profileKey.size());
        }
    }
    if (ProfileName.isEmpty()) {
        try {
            ReadLastProfileName();
        } catch (const Exception&) {
            // A last-profile file that cannot be restored leaves the default.
        }
        ProfileName = CurrentProfileFile;
    }
}

void WriteBugReport(const QString& reportText)
{
    try {
        const QString name = UsrDir + QStringLiteral("bugreport_lv_") +
                             QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-hhmmss")) +
                             QStringLiteral(".txt");
        QFile f(name);
        if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            f.write(AnsiEncode(reportText));
    } catch (...) {
    }
}

void InstallBugReport()
{
    InstallCrashHandler();
    SetCrashReportCallback(WriteBugReport);
}

TLibraryFrmDialogs TLibraryFrmDialogs::Standard()
{
    TLibraryFrmDialogs d;
    d.InputQuery = [](const QString& caption, const QString& prompt, QString& value) {
        return MyInputQuery(caption, prompt, value);
    };
    d.SaveFileName = [](QWidget* parent, const QString& filter, const QString& defaultExt) {
        QFileDialog dlg(parent);
        dlg.setAcceptMode(QFileDialog::AcceptSave);
        dlg.setNameFilter(QtFilter(filter));
        dlg.setDefaultSuffix(defaultExt);
        // A name typed without an extension takes the chosen filter's.
        QObject::connect(&dlg, &QFileDialog::filterSelected, &dlg, [&dlg](const QString& chosen) {
            const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("\\*\\.(\\w+)")).match(chosen);
            if (m.hasMatch())
                dlg.setDefaultSuffix(m.captured(1));
        });
        if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty())
            return QString();
        return dlg.selectedFiles().first();
    };
    d.OpenFileNames = [](QWidget* parent, const QString& filter) {
        return QFileDialog::getOpenFileNames(parent, QString(), QString(), QtFilter(filter));
    };
    d.OpenFileName = [](QWidget* parent, const QString& filter, const QString& defaultExt) {
        QFileDialog dlg(parent);
        dlg.setFileMode(QFileDialog::ExistingFile);
        dlg.setNameFilter(QtFilter(filter));
        dlg.setDefaultSuffix(defaultExt);
        if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty())
            return QString();
        return dlg.selectedFiles().first();
    };
    d.DatabaseBackup = [](const QString& fileName) { return dmSQLite && dmSQLite->DatabaseBackup(fileName); };
    d.SelectFolders = [](QWidget* parent, const QString& startDir) { return ::SelectFolders(parent, startDir); };
    d.SelectFolder = [](QWidget*, QString& dir) { return ::SelectFolder(dir); };
    d.PickTags = [](QWidget* parent, const QString& caption, QString& tags) {
        TTagListEditFrm frm(parent);
        frm.setWindowTitle(caption);
        // Showing translates the form, caption included; ours comes after.
        QTimer::singleShot(0, &frm, [&frm, caption] { frm.setWindowTitle(caption); });
        frm.SetShowIncludeExclude(false);
        frm.SetTagsFN(GetTagsListFile());
        if (frm.exec() != QDialog::Accepted)
            return false;
        tags = frm.SelectedTags();
        return true;
    };
    d.ShowFileLocation = [](QWidget* parent, const QString& fileName) { ShowInExplorer(parent, fileName); };
    d.ToPlayer = [](QWidget* parent, int& insPos) {
        TToPlayerFrm frm(parent);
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

    FCurLibrary.Id = -1;
    if (!BaseIni) {
        BaseIni = new TBaseIni;
        FOwnsBaseIni = true;
        BaseIni->Read(true);
    }

    auto* client = new QWidget(this);
    client->setObjectName(QStringLiteral("pnClient"));
    auto* layout = new QVBoxLayout(client);
    layout->setContentsMargins(0, 0, 0, 0);
    FLV = new TLibraryGrid(client);
    FLV->setObjectName(QStringLiteral("FLV"));
    layout->addWidget(FLV);
    setCentralWidget(client);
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
    connect(FLV, &TLibraryGrid::TracksLoaded, this, [this] {
        if (dmSQLite && dmSQLite->PingResult())
            StatusPanel1->clear();
    });
    FLV->SetMenus(pmColumns, pmList);
    connect(FLV, &TLibraryGrid::PrelistenRequested, this, [this] { btPlayClick(); });
    FPlayerLink = std::make_unique<TPlayerMessageQueue>();
    FMsgWindow = std::make_unique<TMsgWindow>(
        QStringLiteral("TLibraryFrm"), [this](UINT msg, WPARAM w, LPARAM l) { return WindowProc(msg, w, l); });
    CreateLinkMenus();
    WatchDatabase();
}

QString TLibraryFrm::DatabaseProblemText()
{
    if (!dmSQLite || !dmSQLite->PingResult() || dmSQLite->ConnectionLost())
        return QStringLiteral("The database is not reachable.");
    const QString error = LastDatabaseError();
    return error.isEmpty() ? QStringLiteral("Database error.") : QStringLiteral("Database error: ") + error;
}

void TLibraryFrm::WatchDatabase()
{
    if (!dmSQLite || FWatchedDatabase == dmSQLite)
        return;
    FWatchedDatabase = dmSQLite;
    connect(dmSQLite, &TdmSQLite::ReachableChanged, this, &TLibraryFrm::DatabaseReachableChanged);
}

void TLibraryFrm::DatabaseReachableChanged(bool reachable)
{
    if (!reachable) {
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
    if (!FCloseDone && FInitDone)
        FormClose();
    if (FAudioOpen) {
        svaudio::SetDevice(0);
        svaudio::Free();
    }
    if (FOwnsBaseIni) {
        delete BaseIni;
        BaseIni = nullptr;
    }
}

QAction* TLibraryFrm::NewNamedAction(const QString& name, const QString& text, const QString& icon)
{
    auto* a = new QAction(text, this);
    a->setObjectName(name);
    if (!icon.isEmpty())
        a->setIcon(SvIcon(icon));
    return a;
}

void TLibraryFrm::CreateMenus()
{
    auto action = [this](const QString& name, const QString& text, QMenu* menu, auto slot,
                         const QString& icon = QString()) {
        QAction* a = MakeAction(name, text, slot, icon);
        menu->addAction(a);
        return a;
    };
    auto submenu = [this](const QString& name, const QString& title, QMenu* parentMenu) {
        auto* m = new QMenu(title, this);
        m->setObjectName(name);
        if (parentMenu)
            parentMenu->addMenu(m);
        return m;
    };

    Library1 = submenu(QStringLiteral("Library1"), QStringLiteral("&Library"), nullptr);
    MainLibrary1 = Library1;
    menuBar()->addMenu(Library1);
    New1 = action(QStringLiteral("New1"), QStringLiteral("New..."), Library1, &TLibraryFrm::New1Click,
                  QStringLiteral("new"));
    Open1 = submenu(QStringLiteral("Open1"), QStringLiteral("Open"), Library1);
    Open1->setIcon(SvIcon(QStringLiteral("open")));
    Rename1 = action(QStringLiteral("Rename1"), QStringLiteral("Rename..."), Library1, &TLibraryFrm::Rename1Click,
                     QStringLiteral("edit"));
    Delete1 = submenu(QStringLiteral("Delete1"), QStringLiteral("Delete"), Library1);
    Delete1->setIcon(SvIcon(QStringLiteral("minus")));
    Library1->addSeparator();
    Style1 = submenu(QStringLiteral("Style1"), QStringLiteral("Style"), Library1);
    const QStringList styles{QStringLiteral("Windows"), QStringLiteral("Aqua Light Slate"), QStringLiteral("Carbon"),
                             QStringLiteral("Windows10 SlateGray"), QStringLiteral("Windows10 Dark")};
    for (int i = 0; i < styles.size(); ++i) {
        auto* a = Style1->addAction(styles[i]);
        a->setObjectName(QStringLiteral("Style%1").arg(i + 2));
        a->setData(styles[i]);
        a->setCheckable(true);
        connect(a, &QAction::triggered, this, [this, name = styles[i]] { SetStyle(name); });
    }
    Library1->addSeparator();
    Exit1 = action(QStringLiteral("Exit1"), QStringLiteral("Exit"), Library1, &QWidget::close);
    connect(Library1, &QMenu::aboutToShow, this, &TLibraryFrm::UpdateLibraryMenu);

    Edit1 = submenu(QStringLiteral("Edit1"), QStringLiteral("&Edit"), nullptr);
    menuBar()->addMenu(Edit1);
    Selectall1 = action(QStringLiteral("Selectall1"), QStringLiteral("Select all"), Edit1, [this] { FLV->SelectAll(); },
                        QStringLiteral("multiple_action"));
    Selectall1->setShortcut(QKeySequence(QStringLiteral("Ctrl+A")));
    InvertSelection1 = action(QStringLiteral("InvertSelection1"), QStringLiteral("Invert selection"), Edit1,
                              [this] { FLV->InvertSelection(); });

    Add1 = submenu(QStringLiteral("Add1"), QStringLiteral("&Add"), nullptr);
    menuBar()->addMenu(Add1);
    Addfolder1 = action(QStringLiteral("Addfolder1"), QStringLiteral("Add folder..."), Add1,
                        &TLibraryFrm::Addfolder1Click, QStringLiteral("addfolder"));
    Addfile1 = action(QStringLiteral("Addfile1"), QStringLiteral("Add file..."), Add1, &TLibraryFrm::Addfile1Click,
                      QStringLiteral("addfile"));
    Add1->addSeparator();
    Importfromplaylist1 = action(QStringLiteral("Importfromplaylist1"), QStringLiteral("Import..."), Add1,
                                 &TLibraryFrm::Importfromplaylist1Click, QStringLiteral("import"));
    ImportFromLibrary1 = submenu(QStringLiteral("ImportFromLibrary1"), QStringLiteral("Import from library"), Add1);

    Tools1 = submenu(QStringLiteral("Tools1"), QStringLiteral("&Tools"), nullptr);
    menuBar()->addMenu(Tools1);
    Processmusictracks1 = action(QStringLiteral("Processmusictracks1"), QStringLiteral("Process music tracks..."),
                                 Tools1, &TLibraryFrm::Processmusictracks1Click, QStringLiteral("Wizard"));
    RepeatProtectionTest1 = action(QStringLiteral("RepeatProtectionTest1"), QStringLiteral("Repeat Protection Test..."),
                                   Tools1, [this] { ShowRepeatTest(this); });
    Checkmusictracks1 = action(QStringLiteral("Checkmusictracks1"), QStringLiteral("Check music tracks..."), Tools1,
                               &TLibraryFrm::Checkmusictracks1Click);
    RemoveNonExist = action(QStringLiteral("RemoveNonExist"), QStringLiteral("Remove entries for non-existent tracks"),
                            Tools1, &TLibraryFrm::RemoveNonExistClick);
    Cleartagcache1 = action(QStringLiteral("Cleartagcache1"), QStringLiteral("Rebuild tag cache"), Tools1,
                            &TLibraryFrm::Cleartagcache1Click, QStringLiteral("Reset"));
    Databasetools1 = submenu(QStringLiteral("Databasetools1"), QStringLiteral("Database tools"), Tools1);
    Databasetools1->setIcon(SvIcon(QStringLiteral("database")));
    Checkdatabase1 = action(QStringLiteral("Checkdatabase1"), QStringLiteral("Analyze and optimize database"),
                            Databasetools1, &TLibraryFrm::Checkdatabase1Click, QStringLiteral("Wizard"));
    Backupdatabase1 = action(QStringLiteral("Backupdatabase1"), QStringLiteral("Backup database..."), Databasetools1,
                             &TLibraryFrm::Backupdatabase1Click, QStringLiteral("Save"));
    Convertadditionalinfo1 = action(QStringLiteral("Convertadditionalinfo1"), QStringLiteral("Convert additional info"),
                                    Tools1, &TLibraryFrm::Convertadditionalinfo1Click);
    Cleanupmetadatafiles1 = action(QStringLiteral("Cleanupmetadatafiles1"), QStringLiteral("Cleanup metadata files"),
                                   Tools1, &TLibraryFrm::Cleanupmetadatafiles1Click, QStringLiteral("clear2"));
    Tools1->addSeparator();
    Customfields1 = action(QStringLiteral("Customfields1"), QStringLiteral("User defined fields..."), Tools1,
                           &TLibraryFrm::Customfields1Click, QStringLiteral("edit2"));
    Tagslist2 = action(QStringLiteral("Tagslist2"), QStringLiteral("Tags list..."), Tools1,
                       &TLibraryFrm::Tagslist2Click, QStringLiteral("tags"));
    Tagscleanup1 = action(QStringLiteral("Tagscleanup1"), QStringLiteral("Tags cleanup..."), Tools1,
                          &TLibraryFrm::Tagscleanup1Click);
    Tools1->addSeparator();
    Settings1 = action(QStringLiteral("Settings1"), QStringLiteral("Settings..."), Tools1,
                       &TLibraryFrm::Settings1Click, QStringLiteral("settings"));

    Help1 = submenu(QStringLiteral("Help1"), QStringLiteral("&Help"), nullptr);
    menuBar()->addMenu(Help1);
    Contents1 = action(QStringLiteral("Contents1"), QStringLiteral("Contents"), Help1, &TLibraryFrm::Contents1Click,
                       QStringLiteral("help"));
    Contents1->setShortcut(QKeySequence(Qt::Key_F1));

    // The row menu; the track operations add their items before "Select
    // all" (CreateOperationMenus).
    pmList = submenu(QStringLiteral("pmList"), QString(), nullptr);
    Prelisten1 = action(QStringLiteral("Prelisten1"), QStringLiteral("Prelisten"), pmList,
                        &TLibraryFrm::btPlayClick, QStringLiteral("play"));
    Prelisten1->setShortcut(QKeySequence(QStringLiteral("Alt+R")));
    Prelisten1->setShortcutContext(Qt::WindowShortcut);
    addAction(Prelisten1);
    pmList->addSeparator();
    SelectAll2 = action(QStringLiteral("SelectAll2"), QStringLiteral("Select all"), pmList,
                        [this] { FLV->SelectAll(); }, QStringLiteral("multiple_action"));
    Movetolibrary1 = submenu(QStringLiteral("Movetolibrary1"), QStringLiteral("Move to library"), nullptr);
    Copytolibrary1 = submenu(QStringLiteral("Copytolibrary1"), QStringLiteral("Copy to library"), nullptr);
    pmColumns = submenu(QStringLiteral("pmColumns"), QString(), nullptr);
    Columns1 = action(QStringLiteral("Columns1"), QStringLiteral("Columns..."), pmColumns,
                      &TLibraryFrm::Columns1Click, QStringLiteral("columns"));
    // Sorting for screen-reader users, who cannot click a header; filled
    // and shown only in that mode.
    Sort1 = submenu(QStringLiteral("Sort1"), QStringLiteral("Sort"), pmColumns);
    Sort1->setIcon(SvIcon(QStringLiteral("Sort Down")));
    Sort1->menuAction()->setVisible(false);
    connect(pmColumns, &QMenu::aboutToShow, this, &TLibraryFrm::pmColumnsPopup);
    pmToolbarOpen = submenu(QStringLiteral("pmToolbarOpen"), QString(), nullptr);
    CreateOperationMenus();
}

void TLibraryFrm::CreateToolBar()
{
    ToolBar1 = addToolBar(QStringLiteral("Tools"));
    ToolBar1->setObjectName(QStringLiteral("ToolBar1"));
    ToolBar1->setMovable(false);
    ToolBar1->setToolButtonStyle(Qt::ToolButtonIconOnly);
    // The text stays each button's name for screen readers and its hint.
    auto button = [this](const QString& name, const QString& text, auto slot, const QString& icon) {
        auto* b = new QToolButton(ToolBar1);
        b->setObjectName(name);
        b->setText(text);
        b->setToolTip(text);
        b->setIcon(SvIcon(icon));
        ToolBar1->addWidget(b);
        connect(b, &QToolButton::clicked, this, slot);
        return b;
    };
    btNew = button(QStringLiteral("btNew"), QStringLiteral("New"), &TLibraryFrm::New1Click, QStringLiteral("new"));
    btOpen = new QToolButton(ToolBar1);
    btOpen->setObjectName(QStringLiteral("btOpen"));
    btOpen->setText(QStringLiteral("Open"));
    btOpen->setToolTip(QStringLiteral("Open"));
    btOpen->setIcon(SvIcon(QStringLiteral("open")));
    btOpen->setMenu(pmToolbarOpen);
    btOpen->setPopupMode(QToolButton::InstantPopup);
    connect(pmToolbarOpen, &QMenu::aboutToShow, this, &TLibraryFrm::BuildLibraryMenus);
    ToolBar1->addWidget(btOpen);
    btRefresh = button(QStringLiteral("btRefresh"), QStringLiteral("Refresh"), &TLibraryFrm::Refresh,
                       QStringLiteral("refresh"));
    ToolBar1->addSeparator();
    btAddFile = button(QStringLiteral("btAddFile"), QStringLiteral("Add file"), &TLibraryFrm::Addfile1Click,
                       QStringLiteral("addfile"));
    btAddFolder = button(QStringLiteral("btAddFolder"), QStringLiteral("Add folder"), &TLibraryFrm::Addfolder1Click,
                         QStringLiteral("addfolder"));
    ToolBar1->addSeparator();
    btExport = button(QStringLiteral("btExport"), QStringLiteral("Export to player"), &TLibraryFrm::ToPlayer1Click,
                      QStringLiteral("export2"));
    btPlay = button(QStringLiteral("btPlay"), QStringLiteral("Play"), &TLibraryFrm::btPlayClick,
                    QStringLiteral("play"));
}

QLabel* TLibraryFrm::StatusPanel(int index) const
{
    return index == 0 ? StatusPanel1 : index == 1 ? StatusPanel2 : nullptr;
}

void TLibraryFrm::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    if (!FShownOnce) {
        FShownOnce = true;
        FormShow();
    }
}

void TLibraryFrm::FormShow()
{
    if (!dmSQLite || !dmSQLite->PingResult()) {
        MyMessageBox(QStringLiteral("Unable to connect to the database. Please check the connection parameters in "
                                    "Sonvero Settings."),
                     QStringLiteral("Database error"), MB_ICONERROR);
        QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
    }
    DoInitSecondaryForm();
    Init();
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
    WatchDatabase();
    LoadLanguage();

    NvPosSave1->SetIniFileName(UsrDir + QStringLiteral("windowpos.ini"));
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
    if (BaseIni->LastBaseId != -1)
        OpenLibrary(BaseIni->LastBaseId);
    else
        FLV->RefreshLibrary();
    FNoCreatePrompt = false;
    LoadCustomFieldCaptions();

    LoadBassPlugins(AppDir + QStringLiteral("plugins"), false);
    FAudio = std::make_unique<TAudio>(SystemIni, &ReportPlaybackError);
    Audio = FAudio.get();
    if (!Profile)
        Profile = new TProfileStd;
    LoadProfile(false);

    // The process-wide controller of the pre-listen window, on the music
    // mixer (which stays 0 here).
    FPlayback = CreatePrelistenPlayback(FAudio.get());

    const TAddInfoStorageType storage = SystemIni ? SystemIni->AdditionalInfoStorage : aiNotSet;
    Databasetools1->setEnabled(storage == aiAPE || storage == aiSQLite || storage == aiFile ||
                               storage == aiFileSubdir);
    FInitDone = true;
}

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

    TNvMemIniFile ini(file);
    TLibraryModel* model = FLV->Model();
    for (int i = 0; i < model->columnCount(); ++i) {
        const QString current = model->headerData(i, Qt::Horizontal).toString();
        const QString caption = ini.ReadString(QStringLiteral("Main.ListColumns"), QStringLiteral("c%1").arg(i), current);
        if (caption != current)
            model->SetColumnCaption(i, caption);
    }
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
    const int volume = Profile->RearVolume;
    if (!ProfileName.isEmpty()) {
        Profile->Read(ProfileFilePath(ProfileName));
    } else {
        TFileTypesArray* types = Profile->FileTypes;
        while (types && types->Count() > 2)
            types->Delete(types->Count() - 1);
    }
    Profile->RearVolume = keepVolume ? volume : BaseIni->LastVolume;
}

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
    FGridLineColor = ColorLuminance(GetStyleColor(TStyleElement::ListView)) >= 150 ? 15987699 : 3289650;
    FLV->View()->setProperty("gridLineColor", QVariant::fromValue<int>(FGridLineColor));
    if (QWidget* tags = FLV->FilterPanel()->TagsList1) {
        QPalette p = tags->palette();
        p.setColor(QPalette::Base, QColorFromTColor(GetStyleColor(TStyleElement::Edit)));
        tags->setPalette(p);
    }
    ApplyListColor();
}

void TLibraryFrm::ApplyListColor()
{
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
    if (!FCloseDone)
        FormClose();
    QMainWindow::closeEvent(event);
}

void TLibraryFrm::FormClose()
{
    FCloseDone = true;
    NvPosSave1->SavePos();
    SaveTreeColumns(FLV->View()->header(), BaseIni->ListColumns);
    if (Profile)
        BaseIni->LastVolume = Profile->RearVolume;
    BaseIni->Save();
    // An open pre-listen window plays on the objects freed below; its close
    // restores the player's sound first.
    if (TPrelistenFrm* prelisten = CurrentPrelisten())
        prelisten->DoClose();
    SetPrelistenCallbacks({}, {}, {}, {});
    FLibraryList.clear();
    delete Profile;
    Profile = nullptr;
    if (PrelistenPlayback() == FPlayback.get())
        SetPrelistenPlayback(nullptr);
    FPlayback.reset();
    if (Audio == FAudio.get())
        Audio = nullptr;
    FAudio.reset();
}

// ---------------------------------------------------------------------------
// Pre-listening

void TLibraryFrm::btPlayClick()
{
    TLibraryNode* node = FLV->Model()->Node(FLV->FocusedRow());
    if (!node)
        return;
    FPrelistenMute = false;
    try {
        ShowPrelisten(node->FN, this);
    } catch (const Exception& e) {
        ShowErrorMessage(e.Message());
    }
}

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
    FPrelistenMute = !FPrelistenMute;
    FPlayerLink->SendWhenReady(HWND(PlayerWnd), WM_PREVIEW_STATE, FPrelistenMute ? 0 : 1, 0);
}

// ---------------------------------------------------------------------------
// Libraries

bool TLibraryFrm::CheckLibraryOpen()
{
    if (FCurLibrary.Id != -1)
        return true;
    if (FNoCreatePrompt)
        return false;
    if (MyMessageBox(QStringLiteral("No library is open. Please create or open a library using the Library menu. Do "
                                    "you want to create a new library now?"),
                     QStringLiteral("Library"), MB_YESNO | MB_ICONQUESTION) == IDYES)
        New1Click();
    return FCurLibrary.Id != -1;
}

bool TLibraryFrm::CheckSelection()
{
    if (!FLV->SelectedRows().isEmpty())
        return true;
    MyMessageBox(QStringLiteral("No items selected"), QStringLiteral("Error"), MB_ICONWARNING);
    return false;
}

void TLibraryFrm::OpenLibrary(int id)
{
    FCurLibrary = TLibraryListItem{-1, QString()};
    if (id != -1) {
        for (const TLibraryListItem& item : FLibraryList)
            if (item.Id == id) {
                FCurLibrary = item;
                break;
            }
    }
    FLV->SetLibrary(FCurLibrary);
    FLV->RefreshLibrary();
    UpdateCaption();
    BaseIni->LastBaseId = FCurLibrary.Id;
}

void TLibraryFrm::ClearMenu(QMenu* menu)
{
    // The items are the menu's own actions; clear() deletes them.
    menu->clear();
}

void TLibraryFrm::BuildLibraryMenus()
{
    for (QMenu* m : {Open1, pmToolbarOpen, ImportFromLibrary1, Delete1, Movetolibrary1, Copytolibrary1})
        ClearMenu(m);
    FLibraryList.clear();
    if (dmSQLite)
        dmSQLite->LibraryGetList(FLibraryList);

    if (FLibraryList.isEmpty()) {
        for (QMenu* m : {Open1, pmToolbarOpen, ImportFromLibrary1, Delete1}) {
            QAction* a = m->addAction(QStringLiteral("(none)"));
            a->setData(-1);
            a->setEnabled(false);
        }
        return;
    }
    for (int i = 0; i < FLibraryList.size(); ++i) {
        const QString name = FLibraryList[i].Name;
        auto add = [&](QMenu* m, auto handler) {
            // An "&" in a library name is shown, not taken as a mnemonic.
            QAction* a = m->addAction(QString(name).replace(u'&', QStringLiteral("&&")));
            a->setData(i);
            // Queued: the handler rebuilds these menus, which deletes the
            // action that is still being triggered.
            connect(a, &QAction::triggered, this, [this, i, handler] { (this->*handler)(i); },
                    Qt::QueuedConnection);
        };
        add(Open1, &TLibraryFrm::OpenLibraryClick);
        add(pmToolbarOpen, &TLibraryFrm::OpenLibraryClick);
        add(ImportFromLibrary1, &TLibraryFrm::ImportFromLibrary);
        add(Delete1, &TLibraryFrm::DeleteLibrary);
        Movetolibrary1->addAction(QString(name).replace(u'&', QStringLiteral("&&")))->setData(i);
        Copytolibrary1->addAction(QString(name).replace(u'&', QStringLiteral("&&")))->setData(i);
    }
}

void TLibraryFrm::UpdateLibraryMenu()
{
    BuildLibraryMenus();
    Rename1->setEnabled(FCurLibrary.Id != -1);
    ToPlayer1->setEnabled(FCurLibrary.Id != -1);
    Print1->setEnabled(FCurLibrary.Id != -1);
    CheckStyleMenu(Style1, BaseIni->Style);
}

void TLibraryFrm::OpenLibraryClick(int index)
{
    if (index >= 0 && index < FLibraryList.size())
        OpenLibrary(FLibraryList[index].Id);
}

void TLibraryFrm::New1Click()
{
    QString name;
    if (!FDialogs.InputQuery(QStringLiteral("New library"), QStringLiteral("Name"), name))
        return;
    if (name.isEmpty()) {
        MyMessageBox(QStringLiteral("Please specify library name"), QStringLiteral("New library"),
                     MB_ICONINFORMATION);
        return;
    }
    qint32 id = -1;
    if (dmSQLite && dmSQLite->LibraryCreate(name, id)) {
        BuildLibraryMenus();
        OpenLibrary(id);
    } else {
        MyMessageBox(kCreateError, QStringLiteral("Error"), MB_ICONERROR);
    }
}

void TLibraryFrm::Rename1Click()
{
    if (FCurLibrary.Id == -1)
        return;
    QString name = FCurLibrary.Name;
    // The prompt labels the field, which screen readers need to name it.
    if (!FDialogs.InputQuery(QStringLiteral("Rename library"), QStringLiteral("Name"), name))
        return;
    if (name.isEmpty()) {
        MyMessageBox(QStringLiteral("Library name can not be empty."), QStringLiteral("New library"),
                     MB_ICONINFORMATION);
        return;
    }
    if (dmSQLite && dmSQLite->LibraryRename(FCurLibrary.Id, name)) {
        FCurLibrary.Name = name;
        FLV->SetLibrary(FCurLibrary);
        UpdateCaption();
        BuildLibraryMenus();
    } else {
        MyMessageBox(kCreateError, QStringLiteral("Error"), MB_ICONERROR);
    }
}

void TLibraryFrm::DeleteLibrary(int index)
{
    if (index < 0 || index >= FLibraryList.size())
        return;
    const TLibraryListItem item = FLibraryList[index];
    if (MyMessageBox(LangString(31), QStringLiteral("Delete library"), MB_YESNO | MB_ICONQUESTION) != IDYES)
        return;
    if (dmSQLite && dmSQLite->LibraryDelete(item.Id)) {
        if (item.Id == FCurLibrary.Id)
            OpenLibrary(-1);
        BuildLibraryMenus();
    } else {
        MyMessageBox(QStringLiteral("An error occurred while deleting a library. Please check database settings"),
                     QStringLiteral("Error"), MB_ICONERROR);
    }
}

void TLibraryFrm::Refresh()
{
    if (FCurLibrary.Id == -1)
        return;
    OpenLibrary(FCurLibrary.Id);
}

void TLibraryFrm::Customfields1Click()
{
    TCustomFieldsFrm frm(this);
    if (frm.exec() == QDialog::Accepted) {
        LoadCustomFieldCaptions();
        FLV->View()->viewport()->update();
    }
}

void TLibraryFrm::Settings1Click()
{
    TSettingsFrm frm(this);
    if (frm.exec() != QDialog::Accepted)
        return;
    FLV->LoadTracks();
    FLV->View()->setFont(FontFromSetting(BaseIni->ListViewFont));
    ApplyListColor();
}

void TLibraryFrm::Columns1Click()
{
    TColumnsFrm::ShowForm(FLV->View(), this);
}

void TLibraryFrm::pmColumnsPopup()
{
    if (ScreenReaderModeOn())
        FLV->FillSortMenu(Sort1);
    else
        Sort1->menuAction()->setVisible(false);
}

// ---------------------------------------------------------------------------
// Database tools

void TLibraryFrm::Backupdatabase1Click()
{
    const QString target = FDialogs.SaveFileName(this, QStringLiteral("Database Files|*.db"), QStringLiteral("db"));
    if (target.isEmpty())
        return;
    const QString caption = QStringLiteral("Database backup");

    // The backup goes to a new file beside the target and replaces it only
    // once it is complete and sound, so a failed backup never destroys the
    // previous one.
    bool ok = false;
    QString temp;
    {
        QTemporaryFile reserve(QFileInfo(target).absolutePath() + QStringLiteral("/.") +
                               QFileInfo(target).fileName() + QStringLiteral(".XXXXXX.tmp"));
        reserve.setAutoRemove(false);
        if (reserve.open()) {
            temp = reserve.fileName();
            reserve.close();
            QFile::remove(temp);
        }
    }
    if (!temp.isEmpty() && FDialogs.DatabaseBackup(temp) && IntegrityCheckOk(temp)) {
        QFile::setPermissions(temp, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
        // rename() replaces the old file in one step.
        ok = std::rename(QFile::encodeName(temp).constData(), QFile::encodeName(target).constData()) == 0;
    }
    if (!temp.isEmpty() && !ok)
        QFile::remove(temp);
    if (ok)
        MyMessageBox(QStringLiteral("Backup created successfully."), caption, MB_ICONINFORMATION);
    else
        MyMessageBox(QStringLiteral("Unable to create backup."), caption, MB_ICONERROR);
}

void TLibraryFrm::Checkdatabase1Click()
{
    const QString caption = QStringLiteral("Database Validation");
    MyMessageBox(QStringLiteral("In order to validate database, please close Sonvero and all its modules (Clipvane, "
                                "Listforge etc), then press the \"OK\" button to continue."),
                 caption, MB_ICONINFORMATION | MB_OK);
    if (dmSQLite && dmSQLite->DatabaseCheck())
        MyMessageBox(QStringLiteral("Validation completed. Please close and restart Librova."), caption,
                     MB_ICONINFORMATION);
    else
        MyMessageBox(QStringLiteral("Errors or warnings were found in a database."), caption, MB_ICONWARNING);
}

void TLibraryFrm::Cleartagcache1Click()
{
    if (MyMessageBox(LangString(31), QStringLiteral("Rebuild cache"), MB_YESNO | MB_ICONWARNING) != IDYES)
        return;
    if (!dmSQLite)
        return;
    TProgressFrm* progress = TProgressFrm::Start(this);
    QPointer<TProgressFrm> guard(progress);
    try {
        dmSQLite->CachePurge();
        const QList<TLibraryTrack> tracks = dmSQLite->LibrarySelectAllTracks();
        const int total = tracks.isEmpty() ? 1 : int(tracks.size());
        progress->SetProgressMax(total);
        for (int i = 0; i < tracks.size(); ++i) {
            TPlaylistEntry T;
            T.Reset();
            T.Filename = tracks[i].FN;
            try {
                const TTagEditResult r = ReadTrackInfoById(tracks[i].TrackId, T, toAddInfo, nullptr);
                if (!(r & trLength))
                    GetMediaDuration(tracks[i].FN, tracks[i].TrackId);
            } catch (const Exception&) {
                // One unreadable file does not stop the rebuild.
            }
            if (!guard)
                break;
            progress->SetTitle(QString::asprintf("Processed: %d of %d (%.1f%%)", i + 1, total,
                                                 double(i + 1) * 100.0 / double(total)));
            progress->SetProgressPos(i + 1);
            progress->SetSubTitle(tracks[i].FN);
            QCoreApplication::processEvents();
            if (!guard || !progress->isVisible())
                break;
        }
    } catch (...) {
        // Whatever failed, the window is usable again and the user is told.
        TProgressFrm::Finish(guard);
        ShowErrorMessage(QStringLiteral("An error has occurred: ") + CurrentErrorText());
        FLV->View()->viewport()->update();
        return;
    }
    TProgressFrm::Finish(guard);
    FLV->View()->viewport()->update();
}

void TLibraryFrm::Cleanupmetadatafiles1Click()
{
    const QString caption = QStringLiteral("Cleanup");
    if (MyMessageBox(QStringLiteral("This operation will delete dangling .svdata files (metadata files for which "
                                    "there's no corresponding music file). Click OK to select directory for "
                                    "cleanup."),
                     caption, MB_OKCANCEL | MB_ICONINFORMATION) != IDOK)
        return;
    const QStringList dirs = FDialogs.SelectFolders(this, QString());
    if (dirs.isEmpty())
        return;
    CleanupMetadataFiles(dirs.first());
    MyMessageBox(QStringLiteral("Operation completed."), caption, MB_ICONINFORMATION);
}

void TLibraryFrm::EnumTracks(QStringList& AList, bool ASelectedOnly)
{
    QList<int> rows;
    if (ASelectedOnly) {
        rows = FLV->SelectedRows();
    } else {
        for (int i = 0; i < FLV->Model()->Count(); ++i)
            rows << i;
    }
    for (int row : rows) {
        if (const TLibraryNode* node = FLV->FindNodeByIndex(row)) {
            AList << node->FN;
            // The jobs change the track's information: read it again when shown.
            FLV->ClearNodeEntry(row);
        }
    }
}

void TLibraryFrm::Processmusictracks1Click()
{
    if (!CheckLibraryOpen())
        return;
    FLV->View()->setUpdatesEnabled(false);
    struct TUnlock {
        TLibraryGrid* Grid;
        ~TUnlock()
        {
            Grid->View()->setUpdatesEnabled(true);
            Grid->View()->viewport()->update();
        }
    } unlock{FLV};
    ShowProcessTracks([this](QStringList& AList, bool ASelectedOnly) { EnumTracks(AList, ASelectedOnly); }, this);
}

void TLibraryFrm::Checkmusictracks1Click()
{
    if (!CheckLibraryOpen())
        return;
    QList<TLibraryTrack> rows;
    for (int i = 0; i < FLV->Model()->Count(); ++i)
        if (const TLibraryNode* node = FLV->FindNodeByIndex(i))
            rows.append({node->TrackId, node->FN});
    // The editor started from the list belongs to no grid row.
    ShowCheckMusicTracks(rows, FCurLibrary.Id, this, [this](const QString& fn) { StartEditor(fn, 0); });
    FLV->LoadTracks();
}

void TLibraryFrm::RemoveNonExistClick()
{
    if (!CheckLibraryOpen())
        return;
    ShowCleanup(FCurLibrary.Id, ctNonExistent, this);
    FLV->LoadTracks();
}

void TLibraryFrm::Tagscleanup1Click()
{
    if (!CheckLibraryOpen())
        return;
    ShowCleanup(FCurLibrary.Id, ctTags, this);
    FLV->LoadTracks();
}

void TLibraryFrm::Convertadditionalinfo1Click()
{
    if (!CheckLibraryOpen())
        return;
    QStringList files;
    for (int row : FLV->SelectedRows()) {
        if (const TLibraryNode* node = FLV->FindNodeByIndex(row)) {
            files << node->FN;
            FLV->ClearNodeEntry(row);
        }
    }
    // The conversion rebinds the track-information store: the grid reads
    // nothing until it is over.
    FLV->View()->setUpdatesEnabled(false);
    ShowConvertAddInfo(files, this);
    FLV->View()->setUpdatesEnabled(true);
    FLV->View()->viewport()->update();
}

void TLibraryFrm::Tagslist2Click()
{
    TTagListEditFrm frm(this);
    frm.SetCheckboxes(false);
    frm.SetTagsFN(GetTagsListFile());
    frm.exec();
    FLV->LoadTagsList(GetTagsListFile());
}

void TLibraryFrm::Contents1Click()
{
    ShowHtmlHelp(GetHelpFileName() + QStringLiteral("::/creating_a_music_library.htm"));
}

// ---------------------------------------------------------------------------
// Adding

void TLibraryFrm::RunAddWithProgress(const QStringList& files, bool importTitles)
{
    TProgressFrm* progress = TProgressFrm::Start(this);
    QPointer<TProgressFrm> guard(progress);
    if (importTitles)
        progress->SetProgressMax(qMax(1, int(files.size())));
    TAddBatchLimits limits;
    auto onProgress = [&](const TAddTracksProgress& p) {
        if (!guard)
            return false;
        if (importTitles) {
            progress->SetTitle(ImportProgressTitle(p.Done, p.Total));
            progress->SetProgressPos(p.Done);
            progress->SetSubTitle(QString());
        } else {
            progress->SetTitle(AddFilesProgressTitle(p.Added, p.Failed));
            progress->SetSubTitle(p.FileName);
        }
        QCoreApplication::processEvents();
        return guard && progress->isVisible();
    };
    TAddTracksResult res;
    try {
        res = AddFiles(FCurLibrary.Id, files, TAddTrackTypes::FromSettings(), onProgress, limits);
    } catch (...) {
        TProgressFrm::Finish(guard);
        ShowErrorMessage(QStringLiteral("An error has occurred: ") + CurrentErrorText());
        FLV->RefreshLibrary();
        return;
    }
    TProgressFrm::Finish(guard);
    FLV->RefreshLibrary();
    if (!res.NotAdded.isEmpty())
        MyMessageBox(NotAddedMessage(res.NotAdded), QStringLiteral("Add tracks"), MB_ICONWARNING);
}

void TLibraryFrm::AddFilesWithProgress(const QStringList& files)
{
    RunAddWithProgress(files, false);
}

void TLibraryFrm::AddFolder(const QString& folderIn)
{
    if (!CheckLibraryOpen() || folderIn.isEmpty())
        return;
    const QString folder = CleanAddFolderPath(folderIn);
    BaseIni->LastDir = AddFolderLastDir(folderIn);
    QStringList found;
    bool ready = false;
    try {
        SearchDirWithProgress(QStringLiteral("Adding tracks..."), folder,
                              [&](const QStringList& list) {
                                  found = list;
                                  ready = true;
                              },
                              this);
    } catch (...) {
        ShowErrorMessage(QStringLiteral("An error has occurred: ") + CurrentErrorText());
        return;
    }
    if (ready)
        AddFilesWithProgress(found);
}

void TLibraryFrm::Addfile1Click()
{
    if (!CheckLibraryOpen())
        return;
    const QStringList files = FDialogs.OpenFileNames(this, GetSupportedFilesFilter());
    if (!files.isEmpty())
        AddFilesWithProgress(files);
}

void TLibraryFrm::Addfolder1Click()
{
    if (!CheckLibraryOpen())
        return;
    const QStringList folders = FDialogs.SelectFolders(this, BaseIni->LastDir);
    for (const QString& folder : folders)
        AddFolder(folder);
}

void TLibraryFrm::Importfromplaylist1Click()
{
    if (!CheckLibraryOpen())
        return;
    const QString file = FDialogs.OpenFileName(
        this, QStringLiteral("M3U Playlist|*.m3u;*.m3u8|Legacy XML Database|*.xml"), QStringLiteral("m3u"));
    if (file.isEmpty())
        return;
    RunAddWithProgress(ReadImportList(file), true);
}

void TLibraryFrm::ImportFromLibrary(int index)
{
    if (!CheckLibraryOpen() || index < 0 || index >= FLibraryList.size())
        return;
    const TLibraryListItem source = FLibraryList[index];
    if (MyMessageBox(QStringLiteral("Add tracks from library \"%1\"?").arg(source.Name), QStringLiteral("Import"),
                     MB_YESNO | MB_ICONQUESTION) != IDYES)
        return;
    RunAddWithProgress(LibraryFileNames(source.Id), true);
}

void TLibraryFrm::DropFiles(const QStringList& names)
{
    if (names.isEmpty() || !CheckLibraryOpen())
        return;
    QStringList folders, files;
    SplitDroppedPaths(names, folders, files);
    for (const QString& folder : folders)
        AddFolder(folder);
    if (!files.isEmpty())
        AddFilesWithProgress(files);
}

void TLibraryFrm::dragEnterEvent(QDragEnterEvent* event)
{
    // Rows dragged out of our own grid are not added again.
    if (event->mimeData()->hasUrls() && event->source() != FLV->View())
        event->acceptProposedAction();
}

void TLibraryFrm::dragMoveEvent(QDragMoveEvent* event)
{
    if (event->mimeData()->hasUrls() && event->source() != FLV->View())
        event->acceptProposedAction();
}

void TLibraryFrm::dropEvent(QDropEvent* event)
{
    QStringList names;
    for (const QUrl& url : event->mimeData()->urls())
        if (url.isLocalFile())
            names << url.toLocalFile();
    event->acceptProposedAction();
    // Work after the drop has finished, so the source is not kept waiting.
    QMetaObject::invokeMethod(this, [this, names] { DropFiles(names); }, Qt::QueuedConnection);
}
