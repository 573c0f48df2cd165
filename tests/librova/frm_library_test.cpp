/*
 * Runs the real library window and checks what the user would get from it: message boxes,
 * captions, menus, grid rows, status panels and the settings on disk. The fixture makes the window
 * in the program's order, answers its input dialog from a queue, and leaves message boxes to Sink,
 * which records them and replies from a list. Derived fixtures repeat a test body for refused
 * names, lost databases, a held write lock and read-only files. Window and tests share the globals
 * dmSQLite, BaseIni, Profile and UsrDir, so files and connections have to be in place before Open,
 * and settings are read from disk after Close.
 */
#include "librova/forms/frm_library.h"

#include "tests/librova/lv_testenv.h"

#include "Common/com_baseini.h"
#include "Common/com_profile.h"
#include "Common/database/sv_apetag.h"
#include "Common/database/sv_dbconnection.h"
#include "Common/database/sv_trackdb.h"
#include "Common/com_systemini.h"
#include "Common/database/sv_taglibbinding.h"
#include "Common/database/forms/nv_tagslist.h"
#include "Common/forms/com_formstyle.h"
#include "Common/forms/frm_progress.h"
#include "Utils/controls/nv_formutils.h"
#include "Utils/nv_colors.h"
#include "librova/core/lv_addtracks.h"
#include "librova/forms/lv_grid.h"
#include "librova/forms/lv_loading.h"
#include "tests/Common/database/sv_dbtestenv.h"
#include "tests/librova/lv_busydatabase.h"
#include "tests/librova/lv_fileflags.h"
#include "tests/support/sv_smalltmpfs.h"
#include "tests/support/sv_stuckdbopen.h"
#include "platform/fs/sv_atomicfile.h"
#include "platform/fs/sv_deadline.h"

#include <QAction>
#include <QApplication>
#include <QDropEvent>
#include <QDirIterator>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QMap>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QSet>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QMimeData>
#include <QRandomGenerator>
#include <QUrl>
#include <QRegularExpression>

#include <sqlite3.h>

#include <cstring>
#include <functional>
#include <iostream>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <stdexcept>

#include <cerrno>
#include <sys/mount.h>

namespace {

// A port of 127.0.0.1 on which nothing listens: a server that is down.
int ClosedTcpPort()
{
    // Port 0 in the zeroed address lets the kernel choose a free port. The socket is bound but
    // never listens, so once it is closed a connection to that port finds no server. The result is
    // 0 when one of the calls fails.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = 0;
    // bind has to come before getsockname, which reads back the port the kernel chose. It is in
    // network byte order: the bytes 0x9C 0x40 become 40000 through ntohs.
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    if (fd >= 0)
        ::close(fd);
    return port;
}

// Takes the menu's direct entries in their order. A submenu counts with its own caption and is not
// entered, disabled entries count too, and ampersands come back doubled where the menu stores them
// doubled.
QStringList MenuTexts(QMenu* menu)
{
    QStringList out;
    for (QAction* a : menu->actions())
        if (!a->isSeparator())
            out << a->text();
    return out;
}

// Fixture that holds one library window and the scripted answers to its input dialog. A test that
// needs another database calls InitTagEdit before Open or passes it as Open's connect argument,
// since the window works with whatever dmSQLite is at that time.
class LibraryFrmTest : public LibrovaTest {
protected:
    void TearDown() override
    {
        // The window uses globals such as dmSQLite, so it is destroyed before the base fixture
        // takes down its own set-up.
        Frm.reset();
        LibrovaTest::TearDown();
    }

    // A window as the program makes it, shown (which runs Init). Between
    // the two, connect runs where the program connects the database.
    TLibraryFrm* Open(const QStringList& args = {QStringLiteral("librova")},
                      const std::function<void()>& connect = {})
    {
        // The constructor reads base.ini, so it has to run before connect: the start tests need
        // the stored library to be known when the database turns out to be unusable. Call Close()
        // before a second Open, because the new window is built before this assignment frees an
        // old one.
        Frm = std::make_unique<TLibraryFrm>();
        if (connect)
            connect();
        Frm->SetArguments(args);
        // Stands in for the input dialog. It logs caption and prompt and then hands out the front
        // of Inputs; with an empty queue it returns false and leaves value alone, which is a
        // Cancel. With Inputs = {"Rock"} the first dialog gets Rock and the next one is cancelled.
        Frm->Dialogs().InputQuery = [this](const QString& caption, const QString& prompt, QString& value) {
            Asked << caption;
            Prompts << prompt;
            if (Inputs.empty())
                return false;
            value = Inputs.front();
            Inputs.pop_front();
            return true;
        };
        // Arguments and the scripted dialog must be set by now, because show runs Init, which may
        // already reopen the last library or put up a box.
        Frm->show();
        // An ASSERT cannot be used here: it returns without a value, and this function has to
        // return the window.
        EXPECT_TRUE(Frm->InitDone());
        return Frm.get();
    }

    // Closes and frees the window the way the user's close does.
    void Close()
    {
        // The close event comes first and the object is freed after it. Tests that read
        // windowpos.ini or the stored library from disk afterwards depend on this order.
        Frm->close();
        Frm.reset();
    }

    // The track database in a folder of its own (a share, a drive), as
    // the tag set-up connects it.
    TDatabaseParams ShareParams() const
    {
        // The database lies outside the app folder, so it can vanish while base.ini stays
        // reachable. Each call makes the share folder again if it is gone, so take the parameters
        // before RemoveShareDatabase and keep them.
        TDatabaseParams params;
        params.DBPath = Path(QStringLiteral("share/tracks.db"));
        params.UsrDir = AppFolder();
        QDir().mkpath(Path(QStringLiteral("share")));
        return params;
    }

    // The share's database goes: its whole folder, or the file alone.
    void RemoveShareDatabase(bool wholeFolder)
    {
        const QString file = Path(QStringLiteral("share/tracks.db"));
        if (wholeFolder) {
            // The database may still be open at this point. Linux lets a process go on using a
            // deleted file through its open descriptor, so the connection does not fail by itself
            // and the program has to notice the loss.
            ASSERT_TRUE(QDir(Path(QStringLiteral("share"))).removeRecursively());
            return;
        }
        // The empty suffix is the database file itself. SQLite's -wal and -shm files go with it,
        // since they belong to the old database and must not lie beside a file written in its
        // place later.
        for (const char* suffix : {"", "-wal", "-shm"})
            QFile::remove(file + QLatin1String(suffix));
        // A failing ASSERT leaves this helper alone; the calling test goes on with the failure
        // recorded.
        ASSERT_FALSE(QFile::exists(file));
    }

    // Connects to a fresh database on the private MariaDB server (dropped at
    // the end); false without one.
    bool ConnectMariaDb()
    {
        if (!svtest::TMariaDbEnv::Read(FMaria))
            return false;
        // A random 64-bit number in hexadecimal keeps runs that share the server apart; 255 would
        // give svt_ff. A filled FMariaDb also tells the destructor that there is a database to
        // drop.
        FMariaDb = QStringLiteral("svt_%1").arg(QRandomGenerator::global()->generate64(), 0, 16);
        TDatabaseParams params;
        params.Host = FMaria.HostPort();
        params.User = FMaria.User;
        params.Pass = FMaria.Pass;
        params.Database = FMariaDb;
        params.UsrDir = AppFolder();
        // Replaces the connection the fixture started with, so it has to run before the window is
        // opened. The ping result decides the return value: a server that is configured but cannot
        // be used also gives false, and the callers then skip.
        InitTagEdit(aiMySQL, params);
        return dmSQLite->PingResult();
    }

    // The server drops the object's connection; the next ping fails, and the
    // object refuses its operations until a later ping succeeds.
    void DropMariaDbConnection()
    {
        qint64 cid = -1;
        {
            // The server's number for this connection has to be asked through the connection
            // itself, under its lock so that no other thread uses it meanwhile. Query and lock end
            // with the block. A failed query leaves -1, which the ASSERT below catches.
            std::lock_guard lock(dmSQLite->Lock());
            TDbQuery q(*dmSQLite->Connection(), QStringLiteral("SELECT CONNECTION_ID()"));
            cid = q.Open() ? q.AsInt64(0, -1) : -1;
        }
        ASSERT_GT(cid, 0);
        // The KILL goes through a second connection, because the one in dmSQLite is the one to be
        // cut.
        auto admin = TDbConnection::CreateMariaDb(FMaria.Params());
        admin->Open();
        admin->Exec(QStringLiteral("KILL %1").arg(cid));
        // This ping finds the dead connection. The wait then lets the reconnect that follows come
        // to an end, and no further ping is sent, so the outage lasts for the rest of the test.
        dmSQLite->PingDatabase();
        ASSERT_FALSE(dmSQLite->PingResult());
        ASSERT_TRUE(dmSQLite->WaitForReconnects(30000));
    }

    // googletest runs the destructor after TearDown, so the window is gone before its database is
    // dropped. The drop uses a connection of its own and does not depend on the state dmSQLite was
    // left in.
    ~LibraryFrmTest() override
    {
        if (FMariaDb.isEmpty())
            return;
        // An exception that leaves a destructor ends the whole test program, so a server that no
        // longer answers is passed over here.
        try {
            auto c = TDbConnection::CreateMariaDb(FMaria.Params());
            c->Open();
            c->Exec(QStringLiteral("DROP DATABASE IF EXISTS ") + QuoteMariaDbIdentifier(FMariaDb));
        } catch (const std::exception&) {
        }
    }

    // LastBaseId as base.ini on disk has it.
    static int StoredLastBaseId()
    {
        // A fresh object is filled from disk; the global BaseIni would show the value in memory,
        // which may not have been saved yet.
        TBaseIni ini;
        ini.Read(true);
        return ini.LastBaseId;
    }

    // Goes past the window straight to the database, so menus and LibraryList do not show the new
    // library until they are built again. A failure is recorded and gives -1.
    qint32 CreateInDb(const QString& name)
    {
        qint32 id = -1;
        EXPECT_TRUE(dmSQLite->LibraryCreate(name, id));
        return id;
    }

    std::unique_ptr<TLibraryFrm> Frm;
    // Answers for the coming input dialogs, used from the front. Assigning a new list drops those
    // left over.
    std::deque<QString> Inputs;
    // Captions of the input dialogs asked for so far, cancelled ones included. Open does not empty
    // it, so a test that counts from a certain point clears it there.
    QStringList Asked;
    QStringList Prompts;
    svtest::TMariaDbEnv FMaria;
    // Stays empty unless ConnectMariaDb chose a database name, and then the destructor has nothing
    // to do.
    QString FMariaDb;
};

// One library goes through New and Rename, and after each step the different places that show or
// store it are compared: window title, database, BaseIni and the menus.
TEST_F(LibraryFrmTest, CreateRenameAndCaption)
{
    TLibraryFrm* w = Open();
    EXPECT_EQ(w->windowTitle(), QStringLiteral("Librova"));

    Inputs = {QStringLiteral("Rock")};
    w->New1Click();
    ASSERT_EQ(Asked, QStringList{QStringLiteral("New library")});
    ASSERT_NE(w->CurLibrary().Id, -1);
    EXPECT_EQ(w->CurLibrary().Name, QStringLiteral("Rock"));
    EXPECT_EQ(w->windowTitle(), QStringLiteral("Librova - Rock"));
    EXPECT_EQ(BaseIni->LastBaseId, w->CurLibrary().Id);
    EXPECT_EQ(MenuTexts(w->Open1), QStringList{QStringLiteral("Rock")});

    Inputs = {QStringLiteral("Jazz & Blues")};
    w->Rename1Click();
    EXPECT_EQ(w->windowTitle(), QStringLiteral("Librova - Jazz & Blues"));
    // Looking up the new name gives the id of the open library, so the rename changed the existing
    // entry and did not add a second one.
    EXPECT_EQ(dmSQLite->LibraryGetIdByName(QStringLiteral("Jazz & Blues")), w->CurLibrary().Id);
    // The ampersand is shown, not taken as a mnemonic.
    EXPECT_EQ(MenuTexts(w->Delete1), QStringList{QStringLiteral("Jazz && Blues")});
    EXPECT_TRUE(Sink.Boxes.isEmpty());
    // Both dialogs label their field, so a screen reader can name it.
    EXPECT_EQ(Prompts, (QStringList{QStringLiteral("Name"), QStringLiteral("Name")}));
}

TEST_F(LibraryFrmTest, RefreshWithoutALibraryDoesNothing)
{
    TLibraryFrm* w = Open();
    // This answer has to stay unused. If Refresh offered to create a library, the dialog's caption
    // would turn up in Asked.
    Inputs = {QStringLiteral("Never")};
    w->Refresh();
    EXPECT_TRUE(Sink.Boxes.isEmpty());
    EXPECT_TRUE(Asked.isEmpty());
    EXPECT_EQ(w->CurLibrary().Id, -1);

    // The second half makes the same call with a library open. The library was put straight into
    // the database, so the menus are built anew before it is opened by its id.
    const qint32 id = CreateInDb(QStringLiteral("Later"));
    w->BuildLibraryMenus();
    w->OpenLibrary(id);
    w->Refresh();
    EXPECT_EQ(w->CurLibrary().Id, id);
    EXPECT_TRUE(Sink.Boxes.isEmpty());
}

// An empty base.ini whose good backup cannot be copied over it: the box says
// so, Librova starts, and the backup's values are used all the same. Each
// way the copy fails: injected (a full disk, a read-only file system, no
// permission), and for real where this user may make it so (a full tmpfs, a
// read-only bind mount, a folder with the immutable flag).
TEST_F(LibraryFrmTest, ABaseIniThatCannotBeRestoredIsShownAndLibrovaStarts)
{
    // One way for the copy to fail. Without Prepare the app folder is used and the writer's open
    // step is made to fail with Injected; with Prepare the folder it returns causes the failure
    // itself.
    struct TCase {
        const char* Name;
        int Injected; // the errno of the failing copy, 0 for a real failure
        // Makes the data folder in which the copy really fails; empty with
        // *whyNot when that cannot be done here.
        std::function<QString(QString* whyNot)> Prepare;
    };
    svtest::TSmallTmpfs tmpfs;
    // Mounts and the immutable flag outlast the single case, so they are noted here and undone
    // after the loop, when the windows that used the folders are closed.
    QStringList mounts;
    QString immutable;
    // Save stores the volume 37 and leaves a backup as well; then base.ini itself is cut to zero
    // bytes. A 37 read later therefore has to come from the backup.
    const auto write = [](const QString& dir) {
        TBaseIni stored;
        stored.LastVolume = 37;
        EXPECT_TRUE(stored.Save(dir));
        svtest::WriteFileBytes(TBaseIni::FileName(dir), QByteArray());
    };
    const TCase cases[] = {
        {"disk full", ENOSPC, {}},
        {"read-only file system", EROFS, {}},
        {"no permission", EACCES, {}},
        {"full tmpfs", 0,
         [&](QString* whyNot) {
             // 256 * 1024 is 262144 bytes: room for the small settings files, and little enough
             // for Fill to use up quickly.
             if (!tmpfs.Mount(Path("full"), 256 * 1024)) {
                 *whyNot = tmpfs.WhyNot();
                 return QString();
             }
             // The settings are written before Fill, since they need room themselves; the copy
             // made afterwards finds none.
             write(Path("full"));
             tmpfs.Fill();
             return Path("full");
         }},
        {"read-only bind mount", 0,
         [&](QString* whyNot) {
             const QString dir = Path("ro");
             QDir().mkpath(dir);
             // Both files have to exist before the remount, after which nothing can be written in
             // the folder.
             write(dir);
             const QByteArray d = QFile::encodeName(dir);
             // Binding the folder onto itself makes it a mount of its own, so the read-only
             // remount below touches this folder and not the whole file system. The user is
             // checked first, as mounting needs root's rights.
             if (::geteuid() != 0 || ::mount(d.constData(), d.constData(), nullptr, MS_BIND, nullptr) != 0) {
                 *whyNot = QStringLiteral("no bind mount here: ") + QString::fromLocal8Bit(std::strerror(errno));
                 return QString();
             }
             // Noted before the remount, so that the bind mount is taken away at the end even when
             // the remount fails.
             mounts << dir;
             // Linux ignores MS_RDONLY in the call that makes a bind mount, so it takes this
             // second call with MS_REMOUNT.
             if (::mount(nullptr, d.constData(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
                 *whyNot = QStringLiteral("no read-only remount: ") + QString::fromLocal8Bit(std::strerror(errno));
                 return QString();
             }
             return dir;
         }},
        {"immutable folder", 0,
         [&](QString* whyNot) {
             const QString dir = Path("locked");
             QDir().mkpath(dir);
             write(dir);
             // The flag refuses new and changed entries in the folder, so it is set after the
             // settings were written.
             if (!lvtest::SetImmutable(dir, true)) {
                 *whyNot = QStringLiteral("this file system has no immutable flag");
                 return QString();
             }
             // Remembered because a folder with this flag cannot be emptied or deleted when the
             // test's files are removed.
             immutable = dir;
             return dir;
         }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        Sink.Boxes.clear();
        QString dir = AppFolder();
        if (c.Prepare) {
            QString whyNot;
            dir = c.Prepare(&whyNot);
            // An empty folder name skips this case alone. GTEST_SKIP would end the test and with
            // it the cases that can still run here, so the reason is printed by hand.
            if (dir.isEmpty()) {
                std::cout << "[ SKIPPED  ] " << c.Name << ": " << whyNot.toStdString() << std::endl;
                continue;
            }
            // UsrDir is used as a plain prefix: the path of base.ini is dir + "base.ini".
            // AppFolder() already ends in a slash, the folders from Prepare do not, so .../full
            // becomes .../full/.
            dir += QLatin1Char('/');
        } else {
            write(dir);
            // Fails the opening step of the file writer with the case's errno and lets the other
            // steps pass with 0. It is installed after write, whose own saving has to succeed.
            SetFileFaultHook([&c](TAtomicFileWriter::TStep step) {
                return step == TAtomicFileWriter::stOpen ? c.Injected : 0;
            });
        }

        // The window reads base.ini of that folder when it is made.
        const QString savedUsrDir = UsrDir;
        // The case's folder is in force just while the window is constructed. It is put back right
        // afterwards, also when the constructor throws, so that Init runs with the usual folder
        // again.
        UsrDir = dir;
        try {
            Frm = std::make_unique<TLibraryFrm>();
        } catch (const std::exception& e) {
            // The exception is caught so that the remaining cases still run and the mounts and the
            // immutable flag are undone after the loop.
            ADD_FAILURE() << "Librova did not start: " << e.what();
        }
        UsrDir = savedUsrDir;
        // The hook refers to the loop's c, so it is taken out within the same pass. From here on
        // files can be written normally again.
        SetFileFaultHook({});
        // The Close() at the end of a pass leaves Frm null, so a null here means that the
        // constructor of this pass threw.
        if (!Frm)
            continue;
        Frm->SetArguments({QStringLiteral("librova")});
        Frm->show();
        EXPECT_TRUE(Frm->InitDone());
        EXPECT_EQ(BaseIni->LastVolume, 37) << "the backup's values";
        ASSERT_FALSE(Sink.Boxes.isEmpty());
        // The start and the end of the text are compared and the part between them is left out: it
        // holds the reason, which differs from case to case.
        EXPECT_TRUE(Sink.Boxes[0].Text.startsWith("Unable to load file " + dir + "base.ini ("))
            << Sink.Boxes[0].Text.toStdString();
        EXPECT_TRUE(
            Sink.Boxes[0].Text.endsWith(". Failed to restore file from backup. The settings were read from the backup."))
            << Sink.Boxes[0].Text.toStdString();
        EXPECT_EQ(Sink.Boxes[0].Caption, QStringLiteral("Error"));
        // The failed copy left base.ini as empty as it was. This is read before Close(), where
        // settings are written.
        EXPECT_EQ(svtest::ReadFileBytes(dir + "base.ini"), QByteArray());
        Close();
    }
    if (!immutable.isEmpty())
        lvtest::SetImmutable(immutable, false);
    // MNT_DETACH takes the mount out of the directory tree at once, even if something still uses
    // it, so the test's folder can be removed.
    for (const QString& m : mounts)
        ::umount2(QFile::encodeName(m).constData(), MNT_DETACH);
}

// One name that is refused. Rename selects the command that gets it, and Text, Caption and Icon
// describe the single box that has to appear.
struct TNameCase {
    const char* Label;
    bool Rename;
    const char* Name;
    const char* Text;
    const char* Caption;
    int Icon;
};

class LibraryNameTest : public LibraryFrmTest, public ::testing::WithParamInterface<TNameCase> {};

// "Taken" exists in the database and "Mine" is open. After the refused command the open library
// must have the same id, name and title as before, so a failed New must not switch libraries and a
// failed Rename must not show the new name.
TEST_P(LibraryNameTest, RefusedNameShowsItsMessageAndKeepsTheOpenLibrary)
{
    const TNameCase c = GetParam();
    TLibraryFrm* w = Open();
    CreateInDb(QStringLiteral("Taken"));
    Inputs = {QStringLiteral("Mine")};
    w->New1Click();
    const TLibraryListItem before = w->CurLibrary();
    ASSERT_EQ(before.Name, QStringLiteral("Mine"));

    Inputs = {QString::fromUtf8(c.Name)};
    if (c.Rename)
        w->Rename1Click();
    else
        w->New1Click();
    ASSERT_EQ(Sink.Boxes.size(), 1);
    EXPECT_EQ(Sink.Boxes[0].Text, QString::fromUtf8(c.Text));
    EXPECT_EQ(Sink.Boxes[0].Caption, QString::fromUtf8(c.Caption));
    // Flags holds the buttons as well as the icon, so the mask cuts out the icon bits before
    // comparing.
    EXPECT_EQ(Sink.Boxes[0].Flags & MB_ICONMASK, c.Icon);
    EXPECT_EQ(w->CurLibrary().Id, before.Id);
    EXPECT_EQ(w->CurLibrary().Name, before.Name);
    EXPECT_EQ(w->windowTitle(), QStringLiteral("Librova - Mine"));
}

// New and Rename show the same text for a name in use, so both duplicate cases compare with this
// constant.
const char* const kCreateErr = "An error occurred while creating a library. Please ensure that the name is not "
                               "already in use and database configuration is correct.";

// Empty names bring an information box and duplicates an error box; an empty name in Rename also
// appears under the caption "New library". The label ends the test's name, as in .../NewEmpty, so
// labels must differ and hold nothing but letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, LibraryNameTest,
    ::testing::Values(TNameCase{"NewEmpty", false, "", "Please specify library name", "New library", MB_ICONINFORMATION},
                      TNameCase{"NewDuplicate", false, "Taken", kCreateErr, "Error", MB_ICONERROR},
                      TNameCase{"RenameEmpty", true, "", "Library name can not be empty.", "New library",
                                MB_ICONINFORMATION},
                      TNameCase{"RenameDuplicate", true, "Taken", kCreateErr, "Error", MB_ICONERROR}),
    [](const auto& info) { return std::string(info.param.Label); });

TEST_F(LibraryFrmTest, CancelledNewDialogDoesNothing)
{
    TLibraryFrm* w = Open();
    // Inputs is empty, so the scripted dialog returns false at once, as if the user had pressed
    // Cancel.
    w->New1Click();
    EXPECT_EQ(Asked.size(), 1);
    EXPECT_TRUE(Sink.Boxes.isEmpty());
    EXPECT_TRUE(w->LibraryList().isEmpty());
}

TEST_F(LibraryFrmTest, DeletingTheOpenLibraryEmptiesTheViewAndOffersANewOne)
{
    TLibraryFrm* w = Open();
    Inputs = {QStringLiteral("Doomed")};
    w->New1Click();
    ASSERT_EQ(w->LibraryList().size(), 1);

    // "Are you sure?" Yes, then the question whether to create one: No.
    Sink.Replies = {IDYES, IDNO};
    // The argument is a position in LibraryList, not an id; with a single library it is 0.
    w->DeleteLibrary(0);
    ASSERT_GE(Sink.Boxes.size(), 2);
    EXPECT_EQ(Sink.Boxes[0].Text, QStringLiteral("Are you sure?"));
    EXPECT_EQ(Sink.Boxes[0].Caption, QStringLiteral("Delete library"));
    EXPECT_EQ(Sink.Boxes[1].Caption, QStringLiteral("Library"));
    EXPECT_TRUE(Sink.Boxes[1].Text.startsWith(QStringLiteral("No library is open.")));
    EXPECT_EQ(w->CurLibrary().Id, -1);
    EXPECT_EQ(w->windowTitle(), QStringLiteral("Librova"));
    EXPECT_EQ(w->Grid()->Model()->Count(), 0);
    EXPECT_EQ(dmSQLite->LibraryGetIdByName(QStringLiteral("Doomed")), -1);
    // The stored id goes too, since the next start would otherwise look for a library that no
    // longer exists.
    EXPECT_EQ(BaseIni->LastBaseId, -1);

    // With no library every library submenu but the row menu's shows one
    // disabled "(none)".
    for (QMenu* m : {w->Open1, w->pmToolbarOpen, w->ImportFromLibrary1, w->Delete1}) {
        ASSERT_EQ(m->actions().size(), 1) << m->objectName().toStdString();
        EXPECT_EQ(m->actions()[0]->text(), QStringLiteral("(none)"));
        EXPECT_FALSE(m->actions()[0]->isEnabled());
    }
    EXPECT_TRUE(w->Movetolibrary1->actions().isEmpty());
    EXPECT_TRUE(w->Copytolibrary1->actions().isEmpty());
}

TEST_F(LibraryFrmTest, DeleteAnsweredNoKeepsTheLibrary)
{
    TLibraryFrm* w = Open();
    Inputs = {QStringLiteral("Kept")};
    w->New1Click();
    Sink.Replies = {IDNO};
    w->DeleteLibrary(0);
    // One box is all: the library stays open, so the offer to create a new one does not follow.
    EXPECT_EQ(Sink.Boxes.size(), 1);
    EXPECT_NE(dmSQLite->LibraryGetIdByName(QStringLiteral("Kept")), -1);
    EXPECT_EQ(w->CurLibrary().Name, QStringLiteral("Kept"));
}

TEST_F(LibraryFrmTest, CreateWhenAskedBecauseNoLibraryIsOpen)
{
    TLibraryFrm* w = Open();
    Sink.Replies = {IDYES};
    Inputs = {QStringLiteral("Asked for")};
    // With no library open this call asks, runs the New command on Yes and then tells whether a
    // library is open. It uses up one reply for the box and one input for the name.
    EXPECT_TRUE(w->CheckLibraryOpen());
    EXPECT_EQ(w->CurLibrary().Name, QStringLiteral("Asked for"));
    EXPECT_TRUE(Sink.Saw(QStringLiteral("Do you want to create a new library now?")));
}

TEST_F(LibraryFrmTest, LastLibraryReopensAndAVanishedOneOpensNothingSilently)
{
    TLibraryFrm* w = Open();
    // No library open: the totals of none, also at the first start.
    EXPECT_EQ(w->StatusPanel2->text(), QStringLiteral("Tracks: 0 Duration: error "));
    Inputs = {QStringLiteral("Evening")};
    w->New1Click();
    const qint32 id = w->CurLibrary().Id;
    Close();

    w = Open();
    EXPECT_EQ(w->CurLibrary().Id, id);
    EXPECT_EQ(w->windowTitle(), QStringLiteral("Librova - Evening"));
    Close();

    // Deleted behind the program's back, while base.ini still names it as the one to open. The
    // next start has to fall back to no library without putting up a box.
    ASSERT_TRUE(dmSQLite->LibraryDelete(id));
    Sink.Boxes.clear();
    w = Open();
    EXPECT_EQ(w->CurLibrary().Id, -1);
    EXPECT_EQ(w->windowTitle(), QStringLiteral("Librova"));
    EXPECT_EQ(w->StatusPanel2->text(), QStringLiteral("Tracks: 0 Duration: error "));
    EXPECT_TRUE(Sink.Boxes.isEmpty()) << Sink.Boxes.value(0).Text.toStdString();
}

TEST_F(LibraryFrmTest, WindowPositionAndPrelistenVolumeSurviveARestart)
{
    TLibraryFrm* w = Open();
    w->setGeometry(QRect(40, 50, 700, 480));
    ASSERT_NE(Profile, nullptr);
    Profile->RearVolume = 37;
    const QRect saved = w->geometry();
    // Size and position are measured differently: the size without the window frame, the corner
    // with it. A frame can move the two corners apart, so both are noted.
    const QPoint savedFrame = w->frameGeometry().topLeft();
    Close();
    // Profile goes away with the window, so the volume of 37 found after the next Open has to come
    // from what was saved.
    EXPECT_EQ(Profile, nullptr);

    const QString pos = QString::fromUtf8(svtest::ReadFileBytes(UsrDir + QStringLiteral("windowpos.ini")));
    EXPECT_TRUE(pos.contains(QStringLiteral("[Librova]"))) << pos.toStdString();

    w = Open();
    EXPECT_EQ(w->geometry().size(), saved.size());
    EXPECT_EQ(w->frameGeometry().topLeft(), savedFrame);
    ASSERT_NE(Profile, nullptr);
    EXPECT_EQ(Profile->RearVolume, 37);
}

// The data folder's drive or share goes away while Librova runs (a lazy
// unmount leaves the mount point): the exit makes no new data folder there
// for its settings, and says that they were not saved.
TEST_F(LibraryFrmTest, AnExitAfterTheDataFolderWentAwayWritesNothingWhereItWas)
{
    Open();
    const QString data = Path(QStringLiteral("app"));
    const QString away = Path(QStringLiteral("away"));
    // Renaming the folder plays the lost share: its path is gone at once, while the files stay
    // whole elsewhere and can be put back.
    ASSERT_TRUE(QDir().rename(data, away));
    Close();
    // Looked at before the folder is renamed back, since a folder made anew by the exit would lie
    // under this very path.
    EXPECT_FALSE(QFileInfo::exists(data));
    ASSERT_EQ(Sink.Boxes.size(), 1);
    EXPECT_TRUE(Sink.Boxes[0].Text.startsWith(QStringLiteral("Error saving file (base.ini): ")));
    EXPECT_TRUE(Sink.Boxes[0].Text.contains(QStringLiteral("The data folder ") + AppFolder() +
                                            QStringLiteral(" is no longer the one the program started with")))
        << Sink.Boxes[0].Text.toStdString();
    // Brought back so that the fixture's teardown finds its folder where it left it.
    ASSERT_TRUE(QDir().rename(away, data));
}

TEST_F(LibraryFrmTest, UserFieldCaptionsComeFromTheCustomFieldsList)
{
    // Of these eight lines the empty one and the one of spaces are skipped. Six names remain for
    // five fields, so Mood to Source are used and Sixth is dropped. The file has to be there
    // before the window is made.
    svtest::WriteFileBytes(UsrDir + QStringLiteral("customfields.lst"),
                           QByteArray("Mood\n\n   \nEnergy\nEra\nOrigin\nSource\nSixth\n"));
    TLibraryFrm* w = Open();
    const QStringList expected{QStringLiteral("Mood"), QStringLiteral("Energy"), QStringLiteral("Era"),
                               QStringLiteral("Origin"), QStringLiteral("Source")};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(w->Grid()->Model()->headerData(lcUserField1 + i, Qt::Horizontal).toString(), expected[i]);
}

TEST_F(LibraryFrmTest, UserFieldNamesWinOverTheLanguageFilesCaptions)
{
    // The quotes around 'Bewertung' are not shown. The captions c23 and c24 give way for the user
    // fields: the first takes Mood from the list, and the second keeps its built-in caption
    // although the list has no name for it.
    svtest::WriteFileBytes(GetLangFileName(QString()),
                           QByteArray("[Main.ListColumns]\nc22='Bewertung'\nc23=Stimmung\nc24=Energie\n"));
    svtest::WriteFileBytes(UsrDir + QStringLiteral("customfields.lst"), QByteArray("Mood\n"));
    TLibraryFrm* w = Open();
    const TLibraryModel* m = w->Grid()->Model();
    EXPECT_EQ(m->headerData(lcRating, Qt::Horizontal).toString(), QStringLiteral("Bewertung"));
    EXPECT_EQ(m->headerData(lcUserField1, Qt::Horizontal).toString(), QStringLiteral("Mood"));
    EXPECT_EQ(m->headerData(lcUserField2, Qt::Horizontal).toString(), QStringLiteral("(user field 2)"));
}

TEST_F(LibraryFrmTest, UserFieldCaptionsWithoutAList)
{
    TLibraryFrm* w = Open();
    // The loop counts fields from 0 and the captions count from 1, so i = 0 is "(user field 1)".
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(w->Grid()->Model()->headerData(lcUserField1 + i, Qt::Horizontal).toString(),
                  QStringLiteral("(user field %1)").arg(i + 1));
}

TEST_F(LibraryFrmTest, StyleIsAppliedOneEventLaterAndTicksTheMenu)
{
    TLibraryFrm* w = Open();
    w->SetStyle(QStringLiteral("Carbon"));
    // SetStyle returns before the style has changed, so the event loop has to run until the new
    // name is reported.
    ASSERT_TRUE(svtest::PumpEventsUntil([] { return ActiveStyleName() == QStringLiteral("Carbon"); }));
    EXPECT_EQ(BaseIni->Style, QStringLiteral("Carbon"));
    // The ticks are set when the menu is brought up to date. Collecting all checked entries also
    // shows that the former style lost its tick.
    w->UpdateLibraryMenu();
    QStringList checked;
    for (QAction* a : w->Style1->actions())
        if (a->isChecked())
            checked << a->text();
    EXPECT_EQ(checked, QStringList{QStringLiteral("Carbon")});
    // A dark list gets the dark grid lines.
    EXPECT_EQ(w->GridLineColor(), ColorLuminance(GetStyleColor(TStyleElement::ListView)) >= 150 ? 15987699 : 3289650);

    // The style holds for the whole application and would reach the tests that follow, so it is
    // changed back and the change waited for.
    w->SetStyle(QStringLiteral("Windows"));
    ASSERT_TRUE(svtest::PumpEventsUntil([] { return ActiveStyleName() == QStringLiteral("Windows"); }));
}

TEST_F(LibraryFrmTest, LanguageFileTranslatesMenusAndListTexts)
{
    const QString langFile = GetLangFileName(QString());
    ASSERT_TRUE(langFile.endsWith(QStringLiteral("/lang_b.ini")));
    // Written before Open, because the window takes its texts from this file while it starts. Keys
    // that are left out, such as c2 and s2, test the built-in texts.
    svtest::WriteFileBytes(langFile, QByteArray("[Main.Menus]\nNew1=Neu...\nTools1=&Werkzeuge\n"
                                                "[Main.ListColumns]\nc0='Interpret'\nc1=Titel\n"
                                                "[Strings]\ns0='Titel '\ns1=Dauer\ns3=(leeren)\n"));
    TLibraryFrm* w = Open();
    const TLibraryModel* model = w->Grid()->Model();
    EXPECT_EQ(model->headerData(0, Qt::Horizontal).toString(), QStringLiteral("Interpret"));
    EXPECT_EQ(model->headerData(1, Qt::Horizontal).toString(), QStringLiteral("Titel"));
    // A column without a key keeps its built-in caption.
    EXPECT_EQ(model->headerData(2, Qt::Horizontal).toString(), TLibraryModel::ColumnCaption(2));
    EXPECT_EQ(w->New1->text(), QStringLiteral("Neu..."));
    EXPECT_EQ(w->Tools1->title(), QStringLiteral("&Werkzeuge"));
    // The quotes in s0='Titel ' keep the space at the end, which separates the word from what
    // follows it.
    EXPECT_EQ(w->Grid()->Texts().Tracks, QStringLiteral("Titel "));
    EXPECT_EQ(w->Grid()->Texts().Duration, QStringLiteral("Dauer"));
    // The file has s0, s1 and s3 but no s2, so this text stays as built in.
    EXPECT_EQ(w->Grid()->Texts().Selected, QStringLiteral("Selected"));
    EXPECT_EQ(ClearListText, QStringLiteral("(leeren)"));
    // This text is a global and outlives the window, so it is set back for the tests that follow.
    ClearListText = QStringLiteral("(clear)");
}

TEST_F(LibraryFrmTest, RebuildTagCacheOnAnEmptyDatabaseOpensAndClosesTheProgressWindow)
{
    TLibraryFrm* w = Open();
    EXPECT_TRUE(w->Databasetools1->isEnabled());
    Sink.Replies = {IDYES};
    w->Cleartagcache1Click();
    ASSERT_EQ(Sink.Boxes.size(), 1);
    EXPECT_EQ(Sink.Boxes[0].Caption, QStringLiteral("Rebuild cache"));
    EXPECT_TRUE(w->isEnabled());
    // Looks through all top-level windows by class name. A progress window that still exists but
    // is hidden is accepted; one left on screen is not.
    for (QWidget* top : QApplication::topLevelWidgets())
        EXPECT_FALSE(top->inherits("TProgressFrm") && top->isVisible());
}

// The progress window of the rebuild as it stands at the first pause after
// a track (the purge before them lets events run too).
TEST_F(LibraryFrmTest, RebuildTagCacheFillsItsProgressBar)
{
    // GetTrackId with true enters a track that is not known yet. Four entries give the rebuild its
    // total; the files themselves are not made.
    for (int i = 0; i < 4; ++i)
        dmSQLite->GetTrackId(Path(QStringLiteral("t%1.mp3").arg(i)), true);
    TLibraryFrm* w = Open();
    int value = -1, maximum = -1;
    QString title;
    QTimer look;
    // An interval of 0 lets the timer fire whenever events are handled. The command does not
    // return before it is done, so this is how the test sees the progress window in the middle of
    // it.
    look.setInterval(0);
    QObject::connect(&look, &QTimer::timeout, [&] {
        for (QWidget* top : QApplication::topLevelWidgets())
            if (auto* p = qobject_cast<TProgressFrm*>(top);
                p && p->isVisible() && p->Title().startsWith(QStringLiteral("Processed"))) {
                value = p->ProgressBar1->value();
                maximum = p->ProgressBar1->maximum();
                title = p->Title();
                // Stopping keeps the first match, one track of four or 25.0%; a later tick would
                // overwrite it with a higher count. A progress window with another title, as
                // before the first track, does not end the search.
                look.stop();
            }
    });
    look.start();
    Sink.Replies = {IDYES};
    w->Cleartagcache1Click();
    EXPECT_EQ(title, QStringLiteral("Processed: 1 of 4 (25.0%)"));
    EXPECT_EQ(maximum, 4);
    EXPECT_EQ(value, 1);
    EXPECT_TRUE(w->isEnabled());
}

// A tag read that fails with something other than our own exception type.
int32_t FailingReadTag(SvBStr, TTaggerData*)
{
    // ExpectRecovered looks for this text in the boxes, so the two have to stay the same.
    throw std::runtime_error("the disk is on fire");
}

// Puts a function that throws in the place of the tag reader, so that a command fails in the
// middle of its work, at the point where it reads a tag.
class LongCommandFailureTest : public LibraryFrmTest {
protected:
    void SetUp() override
    {
        LibraryFrmTest::SetUp();
        // Kept after the base SetUp has run, so TearDown puts back the very reader that set-up
        // left. TagLoader's table is shared by the whole process, and without this later tests
        // would fail as well.
        saved_ = TagLoader().ReadTag;
        TagLoader().ReadTag = FailingReadTag;
    }
    void TearDown() override
    {
        TagLoader().ReadTag = saved_;
        LibraryFrmTest::TearDown();
    }

    // After the command: the window works again, no progress window is
    // left, and the error was shown.
    void ExpectRecovered(TLibraryFrm* w)
    {
        EXPECT_TRUE(w->isEnabled());
        for (QWidget* top : QApplication::topLevelWidgets())
            EXPECT_FALSE(top->inherits("TProgressFrm") && top->isVisible());
        EXPECT_TRUE(Sink.Saw(QStringLiteral("the disk is on fire")));
        // Emptied so that the check after the next command cannot pass because of this command's
        // box.
        Sink.Boxes.clear();
    }

    TReadTag saved_ = nullptr;
};

TEST_F(LongCommandFailureTest, EveryLongCommandReenablesTheWindowAndShowsTheError)
{
    const QString file = Path(QStringLiteral("in/x.mp3"));
    QDir().mkpath(Path(QStringLiteral("in")));
    // The file holds no real audio. Its name is enough for the add commands to take it up, and
    // reading its tag then throws.
    svtest::WriteFileBytes(file, QByteArray(4096, 'x'));
    TLibraryFrm* w = Open();
    Inputs = {QStringLiteral("Broken")};
    w->New1Click();

    w->Dialogs().OpenFileNames = [&](QWidget*, const QString&) { return QStringList{file}; };
    w->Addfile1Click();
    ExpectRecovered(w);

    w->Dialogs().SelectFolders = [&](QWidget*, const QString&) { return QStringList{Path(QStringLiteral("in"))}; };
    w->Addfolder1Click();
    ExpectRecovered(w);

    // Enters the track directly, so that the cache rebuild has a tag to read and runs into the
    // same exception.
    dmSQLite->GetTrackId(file, true);
    Sink.Replies = {IDYES};
    w->Cleartagcache1Click();
    ExpectRecovered(w);
}

TEST_F(LibraryFrmTest, AddFolderTakesEveryChosenFolder)
{
    // Three files in two chosen folders, one of them a level deeper. A count of 3 therefore shows
    // that both folders were taken and that subfolders are searched.
    for (const char* f : {"one/a.mp3", "two/b.mp3", "two/deep/c.mp3"}) {
        QDir().mkpath(QFileInfo(Path(QString::fromUtf8(f))).path());
        svtest::WriteFileBytes(Path(QString::fromUtf8(f)), QByteArray(512, 'x'));
    }
    TLibraryFrm* w = Open();
    Inputs = {QStringLiteral("Several")};
    w->New1Click();
    w->Dialogs().SelectFolders = [&](QWidget*, const QString&) {
        return QStringList{Path(QStringLiteral("one")), Path(QStringLiteral("two"))};
    };
    w->Addfolder1Click();
    EXPECT_EQ(w->Grid()->Model()->Count(), 3);
    // What is remembered is the parent of the chosen folders, with a slash at its end, and not one
    // of the folders themselves.
    EXPECT_EQ(BaseIni->LastDir, Path() + QLatin1Char('/'));
}

// The clean-up of metadata files says how many it deleted.
TEST_F(LibraryFrmTest, CleanupMetadataFilesCountsWhatItDeleted)
{
    // Three metadata files are made below, but a.mp3 is the one music file that exists. Those of
    // gone.mp3 and lost.mp3 have lost theirs, so 2 are deleted and 1 stays.
    svtest::WriteFileBytes(Path(QStringLiteral("m/a.mp3")), "a");
    for (const char* base : {"a.mp3", "gone.mp3", "lost.mp3"}) {
        TAPETag t;
        t.EditField(QStringLiteral("CueIn"), 5);
        t.EditField(QStringLiteral("BASEFN"), QByteArray(base));
        ASSERT_TRUE(t.WriteToFile(Path(QStringLiteral("m/%1.svdata").arg(QString::fromLatin1(base)))));
    }
    TLibraryFrm* w = Open();
    w->Dialogs().SelectFolders = [&](QWidget*, const QString&) { return QStringList{Path(QStringLiteral("m"))}; };
    Sink.Replies = {IDOK};
    w->Cleanupmetadatafiles1Click();
    // The first box is the question answered with OK, the second one gives the count.
    ASSERT_EQ(Sink.Boxes.size(), 2);
    EXPECT_EQ(Sink.Boxes[1].Text, QStringLiteral("Operation completed. 2 metadata files deleted."));
    EXPECT_TRUE(QFileInfo::exists(Path(QStringLiteral("m/a.mp3.svdata"))));
}

TEST_F(LibraryFrmTest, ScreenReaderSortMenuInTheHeaderMenu)
{
    TLibraryFrm* w = Open();
    const QString clearName = w->Grid()->FilterPanel()->TagsList1->DelButton()->accessibleName();
    EXPECT_FALSE(clearName.isEmpty());

    // Without the mode the header menu has no Sort item.
    emit w->pmColumns->aboutToShow();
    EXPECT_FALSE(w->Sort1->menuAction()->isVisible());

    // The mode is global. It is on just while the signal runs and goes off before the checks, so a
    // failing check cannot leave it on for other tests.
    SetScreenReaderMode(true);
    emit w->pmColumns->aboutToShow();
    SetScreenReaderMode(false);
    EXPECT_TRUE(w->Sort1->menuAction()->isVisible());
    EXPECT_TRUE(w->pmColumns->actions().contains(w->Sort1->menuAction()));
    QAction* byTitle = nullptr;
    for (QAction* a : w->Sort1->actions()) {
        // Each entry carries its column number as data. Columns hidden in the grid must not be
        // offered.
        EXPECT_FALSE(w->Grid()->View()->header()->isSectionHidden(a->data().toInt())) << a->text().toStdString();
        if (a->data().toInt() == lcTitle)
            byTitle = a;
    }
    ASSERT_TRUE(byTitle);
    EXPECT_EQ(byTitle->text(), QStringLiteral("Title"));
    byTitle->trigger();
    EXPECT_EQ(w->Grid()->SortColumn(), lcTitle);
    // The first trigger chose the title column; the second one on the same column turns the
    // direction round.
    byTitle->trigger();
    EXPECT_EQ(w->Grid()->SortDirection(), 1);

    // Opened again, the list is made afresh, not appended to.
    const int items = int(w->Sort1->actions().size());
    SetScreenReaderMode(true);
    emit w->pmColumns->aboutToShow();
    SetScreenReaderMode(false);
    EXPECT_EQ(w->Sort1->actions().size(), items);
}

TEST_F(LibraryFrmTest, ToolBarMenusAndTagFilterShowPictures)
{
    TLibraryFrm* w = Open();
    for (QToolButton* b : {w->btNew, w->btOpen, w->btRefresh, w->btAddFile, w->btAddFolder}) {
        SCOPED_TRACE(b->objectName().toStdString());
        EXPECT_FALSE(b->icon().isNull());
        // An icon can count as not null although its picture cannot be loaded, so a 16 by 16
        // pixmap is really produced.
        EXPECT_FALSE(b->icon().pixmap(16, 16).isNull());
        // The text stays the button's name and hint.
        EXPECT_FALSE(b->text().isEmpty());
        EXPECT_EQ(b->toolTip(), b->text());
    }
    EXPECT_EQ(w->ToolBar1->toolButtonStyle(), Qt::ToolButtonIconOnly);
    for (QAction* a : {w->New1, w->Rename1, w->Addfolder1, w->Addfile1, w->Importfromplaylist1, w->Tagslist2,
                       w->Contents1, w->Cleartagcache1, w->Backupdatabase1})
        EXPECT_FALSE(a->icon().isNull()) << a->objectName().toStdString();

    QPushButton* clear = w->Grid()->FilterPanel()->TagsList1->DelButton();
    EXPECT_TRUE(clear->text().isEmpty());
    EXPECT_FALSE(clear->icon().isNull());
    // The button shows a picture and no text, so this name is what a screen reader has to go by.
    EXPECT_EQ(clear->accessibleName(), QStringLiteral("Clear the tag filter"));
}

TEST_F(LibraryFrmTest, HelpContentsOpensTheLibraryPageOrExplainsWhyNot)
{
    QList<QUrl> opened;
    bool browser = true;
    // Takes the place of the real browser. It notes the address and returns browser, so setting
    // that variable to false plays a system on which nothing opens.
    SetHtmlHelpOpener([&](const QUrl& url) {
        opened << url;
        return browser;
    });
    TLibraryFrm* w = Open();
    EXPECT_EQ(w->Contents1->shortcut(), QKeySequence(Qt::Key_F1));
    w->Contents1->trigger();
    ASSERT_EQ(opened.size(), 1);
    const QString page = opened[0].toLocalFile();
    EXPECT_TRUE(page.endsWith(QStringLiteral("/Lang/En/help/creating_a_music_library.htm"))) << page.toStdString();
    EXPECT_TRUE(QFileInfo(page).isFile());
    EXPECT_TRUE(Sink.Boxes.isEmpty());

    browser = false;
    w->Contents1->trigger();
    EXPECT_TRUE(Sink.Saw(QStringLiteral("No web browser")));
    // The function refers to local variables of this test, so it must be taken out before they go.
    SetHtmlHelpOpener(nullptr);
}

// The shipped help: every topic the program names has its page, and no link
// between the pages leads nowhere.
TEST(LibrovaHelpPages, NamedTopicsExistAndLinksResolve)
{
    const QDir help(QStringLiteral(SONVERO_STAGE_DIR "/Lang/En/help"));
    for (const char* topic : {"index.htm", "creating_a_music_library.htm", "process-tracks.htm", "setting_up_pfl.htm"})
        EXPECT_TRUE(help.exists(QString::fromLatin1(topic))) << topic;
    const QStringList pages = help.entryList({QStringLiteral("*.htm")}, QDir::Files);
    // A wrong or nearly empty folder would let the loops below pass with nothing to check; the
    // lower limit rules that out.
    EXPECT_GE(pages.size(), 10);
    // The first group ends at a quote or a #, so "index.htm#top" gives index.htm. "#top" alone
    // gives an empty target, which stays within its page and is skipped, as are addresses with
    // "://".
    static const QRegularExpression href(QStringLiteral("(?:href|src)=\"([^\"#]*)(#[^\"]*)?\""));
    QSet<QString> linked;
    for (const QString& name : pages) {
        QFile f(help.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << name.toStdString();
        const QString text = QString::fromUtf8(f.readAll());
        EXPECT_TRUE(text.contains(QStringLiteral("<title>"))) << name.toStdString();
        for (auto it = href.globalMatch(text); it.hasNext();) {
            const QString target = it.next().captured(1);
            if (target.isEmpty() || target.contains(QStringLiteral("://")))
                continue;
            EXPECT_TRUE(help.exists(target)) << name.toStdString() << " -> " << target.toStdString();
            linked << target;
        }
    }
    // Every page can be reached from another.
    for (const QString& name : pages)
        if (name != QStringLiteral("index.htm")) {
            // index.htm is left out of this check because it is where reading starts and needs no
            // link to it.
            EXPECT_TRUE(linked.contains(name)) << name.toStdString();
        }
}

TEST_F(LibraryFrmTest, UnreachableDatabaseIsReportedAtFirstShow)
{
    // Done before the window exists, so it is the window's first show that meets the unusable
    // database and reports it.
    dmSQLite->Disconnect();
    // A failed connection test: the object refuses every call from now on.
    DoneTagEdit();
    TLibraryFrm* w = Open();
    // The quit it asks for is queued; this test's loop must not take it.
    QCoreApplication::removePostedEvents(qApp, QEvent::MetaCall);
    ASSERT_FALSE(Sink.Boxes.isEmpty());
    EXPECT_EQ(Sink.Boxes[0].Text, QStringLiteral("Unable to connect to the database. Please check the connection "
                                                 "parameters in Sonvero Settings."));
    EXPECT_EQ(Sink.Boxes[0].Caption, QStringLiteral("Database error"));
    EXPECT_EQ(Sink.Boxes[0].Flags & MB_ICONMASK, MB_ICONERROR);
    // The rest of the start still ran.
    EXPECT_TRUE(w->InitDone());
    EXPECT_EQ(w->windowTitle(), QStringLiteral("Librova"));
}

// ---- Drops ----

TEST_F(LibraryFrmTest, DroppedFolderWithALongPathAddsItsTracks)
{
    // Deeper than the 260 characters a fixed buffer would keep.
    const QString folder = Path(QStringLiteral("music/") + QString(120, u'x') + u'/' + QString(120, u'y') + u'/' +
                                QString(60, u'z'));
    // The names alone come to 6 + 120 + 1 + 120 + 1 + 60 = 308 characters, so the limit is passed
    // wherever the test's folder lies. No single name is longer than 120, as common file systems
    // allow no more than 255 bytes.
    ASSERT_GT(folder.size(), 300);
    QDir().mkpath(folder + QStringLiteral("/sub"));
    ASSERT_TRUE(MakeTaggedMp3(folder + QStringLiteral("/one.mp3"), QStringLiteral("Alpha"), QStringLiteral("First"), 3.0));
    ASSERT_TRUE(MakeTaggedMp3(folder + QStringLiteral("/sub/two.mp3"), QStringLiteral("Beta"), QStringLiteral("Second"),
                              5.0));
    // Without tags, artist and title have to come from the file name, split at " - " into Gamma
    // and Third.
    ASSERT_TRUE(MakeTaggedMp3(folder + QStringLiteral("/Gamma - Third.mp3"), QString(), QString(), 2.0));
    svtest::WriteFileBytes(folder + QStringLiteral("/readme.txt"), QByteArray("not music"));

    TLibraryFrm* w = Open();
    Inputs = {QStringLiteral("Dropped")};
    w->New1Click();

    // Both events point to this object without owning it, so the test keeps it until the rows have
    // arrived and then deletes it.
    auto* mime = new QMimeData;
    mime->setUrls({QUrl::fromLocalFile(folder)});
    QDragEnterEvent enter(QPoint(100, 100), Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(100, 100), Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &drop);
    // The rows may arrive after the drop event has returned, so the event loop runs for up to a
    // minute until there are three. The text file must not become a fourth.
    const bool filled = svtest::PumpEventsUntil([&] { return w->Grid()->Model()->Count() == 3; }, 60000);
    delete mime;
    // Reported before the ASSERT on filled, so that a failed wait shows the messages that may
    // explain it.
    for (const TRecordedBox& b : Sink.Boxes)
        ADD_FAILURE() << "box: " << b.Text.toStdString();
    ASSERT_TRUE(filled) << w->Grid()->Model()->Count() << " rows; " << w->Grid()->StatusText().toStdString();

    TLibraryModel* m = w->Grid()->Model();
    // The order of the rows is not fixed, so they are found by title. QMap sorts its keys, which
    // lets the comparison below use a fixed list.
    QMap<QString, int> rowByTitle;
    for (int r = 0; r < m->Count(); ++r)
        rowByTitle[m->CellText(r, lcTitle)] = r;
    ASSERT_EQ(rowByTitle.keys(), (QList<QString>{QStringLiteral("First"), QStringLiteral("Second"),
                                                  QStringLiteral("Third")}));
    const int first = rowByTitle[QStringLiteral("First")];
    const int second = rowByTitle[QStringLiteral("Second")];
    const int third = rowByTitle[QStringLiteral("Third")];
    EXPECT_EQ(m->CellText(first, lcArtist), QStringLiteral("Alpha"));
    EXPECT_EQ(m->CellText(second, lcArtist), QStringLiteral("Beta"));
    EXPECT_EQ(m->CellText(first, lcDuration), QStringLiteral("00:03"));
    EXPECT_EQ(m->CellText(second, lcDuration), QStringLiteral("00:05"));
    EXPECT_EQ(m->Node(second)->FN, folder + QStringLiteral("/sub/two.mp3"));
    // Artist and title taken from the file name are grey.
    EXPECT_EQ(m->CellText(third, lcArtist), QStringLiteral("Gamma"));
    EXPECT_EQ(m->Node(third)->EmptyTags, 1);
    EXPECT_EQ(m->Node(first)->EmptyTags, 0);
    EXPECT_NE(m->data(m->index(third, lcTitle), Qt::ForegroundRole), m->data(m->index(first, lcTitle), Qt::ForegroundRole));
    EXPECT_FALSE(Sink.Saw(QStringLiteral("error")));

    // A look at the filled window, outside the repository.
    if (const QByteArray dir = qgetenv("SONVERO_SCREENSHOT_DIR"); !dir.isEmpty()) {
        // Handling events after the resize lets the layout settle before the picture is taken.
        w->resize(1000, 420);
        QCoreApplication::processEvents();
        w->grab().save(QString::fromLocal8Bit(dir) + QStringLiteral("/librova_main.png"));
    }
}

TEST_F(LibraryFrmTest, ImportFromPlaylistAndFromAnotherLibrary)
{
    const QString a = Path(QStringLiteral("in/a.mp3"));
    const QString b = Path(QStringLiteral("in/b.mp3"));
    QDir().mkpath(Path(QStringLiteral("in")));
    ASSERT_TRUE(MakeTaggedMp3(a, QStringLiteral("A"), QStringLiteral("Song A"), 1.0));
    ASSERT_TRUE(MakeTaggedMp3(b, QStringLiteral("B"), QStringLiteral("Song B"), 1.0));
    const QString list = Path(QStringLiteral("in/list.m3u8"));
    // The list names both files by their full paths, so it does not matter from which folder it is
    // read.
    svtest::WriteFileBytes(list, ("#EXTM3U\n" + a + "\n" + b + "\n").toUtf8());

    TLibraryFrm* w = Open();
    Inputs = {QStringLiteral("Source")};
    w->New1Click();
    w->Dialogs().OpenFileName = [&](QWidget*, const QString& filter, const QString& ext) {
        EXPECT_EQ(filter, QStringLiteral("M3U Playlist|*.m3u;*.m3u8|Legacy XML Database|*.xml"));
        EXPECT_EQ(ext, QStringLiteral("m3u"));
        return list;
    };
    w->Importfromplaylist1Click();
    EXPECT_EQ(w->Grid()->Model()->Count(), 2);
    const qint32 source = w->CurLibrary().Id;

    Inputs = {QStringLiteral("Target")};
    w->New1Click();
    ASSERT_EQ(w->Grid()->Model()->Count(), 0);
    // ImportFromLibrary takes a position in LibraryList, so the position is searched by the id
    // noted before the second library was made.
    int sourceIndex = -1;
    for (int i = 0; i < w->LibraryList().size(); ++i)
        if (w->LibraryList()[i].Id == source)
            sourceIndex = i;
    ASSERT_NE(sourceIndex, -1);

    // No means nothing is added.
    w->ImportFromLibrary(sourceIndex);
    // Nothing was queued in Sink.Replies, so the question was not answered with Yes and the import
    // stopped after this one box.
    ASSERT_EQ(Sink.Boxes.size(), 1);
    EXPECT_EQ(Sink.Boxes[0].Text, QStringLiteral("Add tracks from library \"Source\"?"));
    EXPECT_EQ(Sink.Boxes[0].Caption, QStringLiteral("Import"));
    EXPECT_EQ(w->Grid()->Model()->Count(), 0);

    Sink.Replies = {IDYES};
    w->ImportFromLibrary(sourceIndex);
    EXPECT_EQ(w->Grid()->Model()->Count(), 2);
    // The tracks were copied into the open library; importing did not switch to Source.
    EXPECT_EQ(w->CurLibrary().Name, QStringLiteral("Target"));
}

// A server that goes away during the work: the add says which files it could
// not add and why, the grid keeps its rows, the status bar says what is
// wrong, and the reconnect brings the view back.
TEST_F(LibraryFrmTest, ServerOutageKeepsTheViewAndTheReconnectBringsItBack)
{
    svtest::TMariaDbEnv maria;
    if (!svtest::TMariaDbEnv::Read(maria))
        GTEST_SKIP() << "no private MariaDB server (tools/mariadb-test-server.sh)";
    const QString dbName = QStringLiteral("svt_%1").arg(QRandomGenerator::global()->generate64(), 0, 16);
    // Drops the database whichever way the test ends, also when an ASSERT returns early. Its
    // destructor holds back exceptions, since one leaving it would end the program.
    struct TDropDb {
        svtest::TMariaDbEnv Env;
        QString Name;
        ~TDropDb()
        {
            try {
                auto c = TDbConnection::CreateMariaDb(Env.Params());
                c->Open();
                c->Exec(QStringLiteral("DROP DATABASE IF EXISTS ") + QuoteMariaDbIdentifier(Name));
            } catch (const std::exception&) {
            }
        }
    } drop{maria, dbName};
    TDatabaseParams params;
    params.Host = maria.HostPort();
    params.User = maria.User;
    params.Pass = maria.Pass;
    params.Database = dbName;
    params.UsrDir = AppFolder();
    InitTagEdit(aiMySQL, params);
    ASSERT_TRUE(dmSQLite->PingResult());

    QDir().mkpath(Path(QStringLiteral("in")));
    const QString a = Path(QStringLiteral("in/a.mp3")), b = Path(QStringLiteral("in/b.mp3"));
    const QString c = Path(QStringLiteral("in/c.mp3"));
    for (const QString& f : {a, b, c})
        ASSERT_TRUE(MakeTaggedMp3(f, QStringLiteral("Artist"), QFileInfo(f).baseName(), 2.0));

    TLibraryFrm* w = Open();
    Inputs = {QStringLiteral("On air")};
    w->New1Click();
    w->AddFilesWithProgress({a, b});
    ASSERT_EQ(w->Grid()->Model()->Count(), 2);
    // Two tracks of 2.0 seconds give 00:04. The text is kept to show that the totals stay as they
    // are during the outage.
    const QString totals = w->StatusPanel(1)->text();
    EXPECT_TRUE(totals.startsWith(QStringLiteral("Tracks: 2 Duration: 00:04"))) << totals.toStdString();
    EXPECT_TRUE(w->StatusPanel(0)->text().isEmpty());

    // The server drops the connection.
    qint64 cid = -1;
    {
        std::lock_guard lock(dmSQLite->Lock());
        TDbQuery q(*dmSQLite->Connection(), QStringLiteral("SELECT CONNECTION_ID()"));
        cid = q.Open() ? q.AsInt64(0, -1) : -1;
    }
    ASSERT_GT(cid, 0);
    {
        // No ping follows this KILL, unlike in DropMariaDbConnection, so it is the add below that
        // has to find out that the connection is lost.
        auto admin = TDbConnection::CreateMariaDb(maria.Params());
        admin->Open();
        admin->Exec(QStringLiteral("KILL %1").arg(cid));
    }

    w->AddFilesWithProgress({c});
    ASSERT_EQ(Sink.Boxes.size(), 1);
    EXPECT_EQ(Sink.Boxes[0].Text, QStringLiteral("1 file was not added:\n") + c +
                                      QStringLiteral(": the database is not reachable"));
    EXPECT_EQ(Sink.Boxes[0].Flags & MB_ICONMASK, MB_ICONWARNING);
    EXPECT_EQ(w->Grid()->Model()->Count(), 2) << "the rows stay";
    EXPECT_EQ(w->StatusPanel(1)->text(), totals);
    EXPECT_EQ(w->StatusPanel(0)->text(), QStringLiteral("The database is not reachable."));
    // A refresh normally loads the rows again. During the outage it must not replace them with an
    // empty list.
    w->Refresh();
    EXPECT_EQ(w->Grid()->Model()->Count(), 2);
    EXPECT_EQ(w->StatusPanel(1)->text(), totals);

    // The ping notices and reconnects; the next good ping brings the view back.
    dmSQLite->PingDatabase();
    ASSERT_TRUE(dmSQLite->WaitForReconnects(30000));
    dmSQLite->PingDatabase();
    ASSERT_TRUE(dmSQLite->PingResult());
    // The panel is emptied from the event loop and not inside the ping, so events have to be
    // handled until that happens.
    EXPECT_TRUE(svtest::PumpEventsUntil([&] { return w->StatusPanel(0)->text().isEmpty(); }, 10000));
    EXPECT_EQ(w->Grid()->Model()->Count(), 2);
    w->AddFilesWithProgress({c});
    EXPECT_EQ(w->Grid()->Model()->Count(), 3);
    // The count is still the one from the outage: the second add of the same file raised no box.
    EXPECT_EQ(Sink.Boxes.size(), 1);
}

// The share with the database goes away while Librova runs: the add says
// that the database is not reachable instead of writing into a file nobody
// will open again, the status bar says it too, and when the share is back
// the ping brings the view back.
class DatabaseGoneTest : public LibraryFrmTest, public ::testing::WithParamInterface<bool> {};

TEST_P(DatabaseGoneTest, AddIsRefusedWithAWordUntilTheShareIsBack)
{
    const TDatabaseParams params = ShareParams();
    InitTagEdit(aiSQLite, params);
    // From here on dmSQLite works on the share's file. This comes before Open, so the window does
    // not see the earlier connection.
    ASSERT_TRUE(dmSQLite->PingResult());
    QDir().mkpath(Path(QStringLiteral("in")));
    const QString a = Path(QStringLiteral("in/a.mp3")), b = Path(QStringLiteral("in/b.mp3"));
    for (const QString& f : {a, b})
        ASSERT_TRUE(MakeTaggedMp3(f, QStringLiteral("Artist"), QFileInfo(f).baseName(), 1.0));
    TLibraryFrm* w = Open();
    Inputs = {QStringLiteral("On air")};
    w->New1Click();
    w->AddFilesWithProgress({a});
    ASSERT_EQ(w->Grid()->Model()->Count(), 1);
    // Made while the database is whole and holds the first track. This copy is later put in place
    // as the share that came back.
    ASSERT_TRUE(dmSQLite->DatabaseBackup(Path(QStringLiteral("saved.db"))));

    RemoveShareDatabase(GetParam());
    w->AddFilesWithProgress({b});
    ASSERT_EQ(Sink.Boxes.size(), 1);
    EXPECT_EQ(Sink.Boxes[0].Text,
              QStringLiteral("1 file was not added:\n") + b + QStringLiteral(": the database is not reachable"));
    EXPECT_TRUE(svtest::PumpEventsUntil(
        [&] { return w->StatusPanel(0)->text() == QStringLiteral("The database is not reachable."); }))
        << w->StatusPanel(0)->text().toStdString();
    EXPECT_EQ(w->Grid()->Model()->Count(), 1);
    // With the file gone this round of reconnecting has to fail, and it must not leave a new empty
    // database at the old path, which would hide the loss.
    dmSQLite->PingDatabase();
    ASSERT_TRUE(dmSQLite->WaitForReconnects(30000));
    EXPECT_FALSE(QFile::exists(params.DBPath)) << "no new database where the old one was";

    // With the parameter false the folder is still there, and mkpath succeeds for an existing
    // folder as well.
    ASSERT_TRUE(QDir().mkpath(Path(QStringLiteral("share"))));
    ASSERT_TRUE(QFile::copy(Path(QStringLiteral("saved.db")), params.DBPath));
    // The first ping leads to a reconnect with the file that came back, the wait lets it finish,
    // and the second ping confirms it and lets the window recover.
    dmSQLite->PingDatabase();
    ASSERT_TRUE(dmSQLite->WaitForReconnects(30000));
    dmSQLite->PingDatabase();
    ASSERT_TRUE(dmSQLite->PingResult());
    EXPECT_TRUE(svtest::PumpEventsUntil([&] { return w->StatusPanel(0)->text().isEmpty(); }));
    EXPECT_EQ(w->Grid()->Model()->Count(), 1);
    w->AddFilesWithProgress({b});
    EXPECT_EQ(w->Grid()->Model()->Count(), 2);
    EXPECT_EQ(Sink.Boxes.size(), 1);
}

INSTANTIATE_TEST_SUITE_P(Cases, DatabaseGoneTest, ::testing::Values(true, false),
                         [](const auto& info) { return std::string(info.param ? "FolderRemoved" : "FileRemoved"); });

// A start while the database cannot be used: a library was open at the
// last close, so a missing or emptied SQLite file is asked about instead of
// being made anew silently; a file that does not answer, one that is no
// database and a server that is down are reported with the reason; either
// way the library to open stays the stored one unless the user chose a new
// database.
enum class TStartDb { MissingFile, EmptyFile, NotAnswering, NotADatabase, ServerDown };

// One kind of unusable database with the outcome expected of it. IDNO also stands in the cases
// where no question is expected.
struct TStartCase {
    const char* Label;
    TStartDb Db;
    int Reply;      // the answer to the question about the missing or empty file
    bool Connected; // the window works with a database after the start
};

class StartWithoutTheDatabaseTest : public LibraryFrmTest, public ::testing::WithParamInterface<TStartCase> {};

TEST_P(StartWithoutTheDatabaseTest, MissingFileIsAskedAboutAndTheStoredLibraryStays)
{
    svtest::TStuckDatabaseOpen stuck;
    svtest::TStuckShare& share = stuck.Share();
    const TStartCase c = GetParam();
    const TDatabaseParams params = ShareParams();
    InitTagEdit(aiSQLite, params);
    Open();
    Inputs = {QStringLiteral("Evening")};
    Frm->New1Click();
    const qint32 id = Frm->CurLibrary().Id;
    ASSERT_NE(id, -1);
    Close();
    // The check needs the id on disk, since the next window learns from base.ini that a library
    // was open.
    ASSERT_EQ(StoredLastBaseId(), id);
    Sink.Boxes.clear();

    // The next start, as the program runs it: the window reads base.ini,
    // then the tag set-up connects.
    DoneTagEdit();
    // Open runs this between making the window and showing it. The cases below replace it where
    // the connection has to be set up in another way.
    std::function<void()> connect = [params] { InitTagEdit(aiSQLite, params); };
    switch (c.Db) {
    case TStartDb::ServerDown: {
        TDatabaseParams down;
        down.Host = QStringLiteral("127.0.0.1:") + QString::number(ClosedTcpPort());
        down.User = QStringLiteral("nobody");
        down.Database = QStringLiteral("gone");
        down.UsrDir = AppFolder();
        connect = [down] { InitTagEdit(aiMySQL, down); };
        break;
    }
    case TStartDb::MissingFile: RemoveShareDatabase(false); break;
    case TStartDb::EmptyFile:
        // Takes the old -wal and -shm files away too, which SQLite would otherwise find beside the
        // empty file.
        RemoveShareDatabase(false);
        svtest::WriteFileBytes(params.DBPath, QByteArray());
        break;
    case TStartDb::NotAnswering:
        // Not before the first session is over, as that one has to open its database normally.
        stuck.Stick();
        connect = [params] {
            // A short wait for the file that does not answer.
            dmSQLite = new TdmSQLite();
            // Has to be set before InitTagEdit opens the file. 300 ms keeps the test short, and
            // the start does not wait longer for a file that never answers.
            dmSQLite->SetOpenWaitMs(300);
            InitTagEdit(aiSQLite, params);
        };
        break;
    case TStartDb::NotADatabase:
        RemoveShareDatabase(false);
        // The file is not empty, so the question about a new database does not come up, but it
        // lacks the header SQLite looks for.
        svtest::WriteFileBytes(params.DBPath, QByteArray(8192, 'x'));
        break;
    }
    // The content before the start, compared afterwards to show that the file was not touched.
    // When the file does not answer the test does not read it, so as not to get stuck itself.
    const QByteArray before = c.Db == TStartDb::NotAnswering ? QByteArray() : svtest::ReadFileBytes(params.DBPath);
    Sink.Replies = {c.Reply};
    TLibraryFrm* w = Open({QStringLiteral("librova")}, connect);
    // A failed connection queues a request to quit, which must not reach the event loop of this
    // test.
    QCoreApplication::removePostedEvents(qApp, QEvent::MetaCall);
    ASSERT_FALSE(Sink.Boxes.isEmpty());
    const QString text = Sink.Boxes[0].Text;
    const QString unable = QStringLiteral("Unable to connect to the database. Please check the connection parameters "
                                          "in Sonvero Settings.\n\n");
    const QString file = QStringLiteral("The track database \"") + params.DBPath + QStringLiteral("\"");
    switch (c.Db) {
    case TStartDb::MissingFile:
    case TStartDb::EmptyFile:
        EXPECT_TRUE(text.startsWith(file + (c.Db == TStartDb::EmptyFile ? QStringLiteral(" is empty (0 bytes).")
                                                                         : QStringLiteral(" is not there."))))
            << text.toStdString();
        EXPECT_EQ(Sink.Boxes[0].Flags & MB_TYPEMASK, MB_YESNO);
        // After Yes the path holds a real database, which is larger than zero bytes. After No the
        // content must be what it was, so the refusal creates and fills nothing.
        if (c.Reply == IDYES)
            EXPECT_GT(QFileInfo(params.DBPath).size(), 0);
        else
            EXPECT_EQ(svtest::ReadFileBytes(params.DBPath), before);
        break;
    case TStartDb::NotAnswering:
        // One attempt reached the share; another would have made the user wait a second time.
        EXPECT_EQ(share.Entered(), 1);
        EXPECT_TRUE(text.startsWith(unable + file + QStringLiteral(" does not answer"))) << text.toStdString();
        break;
    case TStartDb::NotADatabase:
        EXPECT_TRUE(text.startsWith(unable + file + QStringLiteral(" cannot be used: the file is not a database")))
            << text.toStdString();
        EXPECT_EQ(svtest::ReadFileBytes(params.DBPath), before);
        break;
    case TStartDb::ServerDown:
        EXPECT_TRUE(text.startsWith(unable + QStringLiteral("The database server cannot be used: ")))
            << text.toStdString();
        break;
    }
    EXPECT_EQ(Sink.Boxes.size(), 1) << Sink.Boxes.constLast().Text.toStdString();
    EXPECT_EQ(dmSQLite->PingResult(), c.Connected);
    EXPECT_EQ(w->CurLibrary().Id, -1);
    // Without a database the old id must outlast the close, so that "Evening" opens again once the
    // file or server is back. With a new database the library made in it takes its place.
    qint32 stored = id;
    if (c.Connected) {
        Inputs = {QStringLiteral("Fresh")};
        w->New1Click();
        stored = w->CurLibrary().Id;
        EXPECT_NE(stored, -1);
    }
    Close();
    EXPECT_EQ(StoredLastBaseId(), stored);
}

// Connected is true in just the two rows answered with IDYES, where a new database was made.
INSTANTIATE_TEST_SUITE_P(Cases, StartWithoutTheDatabaseTest,
                         ::testing::Values(TStartCase{"MissingFileKept", TStartDb::MissingFile, IDNO, false},
                                           TStartCase{"MissingFileCreated", TStartDb::MissingFile, IDYES, true},
                                           TStartCase{"EmptyFileKept", TStartDb::EmptyFile, IDNO, false},
                                           TStartCase{"EmptyFileMadeNew", TStartDb::EmptyFile, IDYES, true},
                                           TStartCase{"FileDoesNotAnswer", TStartDb::NotAnswering, IDNO, false},
                                           TStartCase{"FileIsNoDatabase", TStartDb::NotADatabase, IDNO, false},
                                           TStartCase{"ServerDown", TStartDb::ServerDown, IDNO, false}),
                         [](const auto& info) { return std::string(info.param.Label); });

// The library commands write on a worker with the wait for SQLite's write
// lock; on a server, whose table changes commit what came before them, they
// run as they are and do what they did.
TEST_F(LibraryFrmTest, LibraryCommandsOnAServerCreateRenameAndDelete)
{
    if (!ConnectMariaDb())
        GTEST_SKIP() << "no private MariaDB server (tools/mariadb-test-server.sh)";
    TLibraryFrm* w = Open();
    // Used in this order: the first New makes Gone, the second makes One, and Rename turns One
    // into Two.
    Inputs = {QStringLiteral("Gone"), QStringLiteral("One"), QStringLiteral("Two")};
    w->New1Click();
    const qint32 gone = w->CurLibrary().Id;
    w->New1Click();
    EXPECT_EQ(w->CurLibrary().Name, QStringLiteral("One"));
    w->Rename1Click();
    EXPECT_EQ(w->CurLibrary().Name, QStringLiteral("Two"));
    EXPECT_NE(dmSQLite->LibraryGetIdByName(QStringLiteral("Two")), -1);
    Sink.Replies = {IDYES};
    // The list's order is not assumed, so the position to delete is looked up by the id noted
    // above.
    int index = -1;
    for (int i = 0; i < w->LibraryList().size(); ++i)
        if (w->LibraryList()[i].Id == gone)
            index = i;
    w->DeleteLibrary(index);
    EXPECT_EQ(dmSQLite->LibraryGetIdByName(QStringLiteral("Gone")), -1);
    EXPECT_EQ(w->LibraryList().size(), 1);
    // The deleted library was not the open one, so the box that asks for confirmation stays the
    // only one and no new library is offered.
    ASSERT_EQ(Sink.Boxes.size(), 1) << Sink.Boxes.value(1).Text.toStdString();
    EXPECT_EQ(Sink.Boxes[0].Caption, QStringLiteral("Delete library"));
}

// An outage while Librova runs: opening the Library menu (which lists the
// libraries again) and Refresh keep the open library, and the close stores
// it as the one to open next.
enum class TOutage { SQLiteFolderRemoved, SQLiteFileRemoved, ServerConnectionLost };

class OutageKeepsTheLibraryTest : public LibraryFrmTest, public ::testing::WithParamInterface<TOutage> {};

TEST_P(OutageKeepsTheLibraryTest, MenuAndRefreshDuringTheOutageKeepTheStoredLibrary)
{
    const TOutage outage = GetParam();
    // The connection is chosen before Open. In the server case the database has a random name and
    // the fixture's destructor drops it; in the others the file lies in the share folder.
    if (outage == TOutage::ServerConnectionLost) {
        if (!ConnectMariaDb())
            GTEST_SKIP() << "no private MariaDB server (tools/mariadb-test-server.sh)";
    } else {
        InitTagEdit(aiSQLite, ShareParams());
    }
    TLibraryFrm* w = Open();
    Inputs = {QStringLiteral("Kept"), QStringLiteral("Other")};
    w->New1Click();
    w->New1Click();
    // Creating "Other" made it the open library. Going back to the first one shows that the open
    // library is kept, and not simply the one made last.
    w->OpenLibraryClick(0);
    const TLibraryListItem kept = w->CurLibrary();
    ASSERT_EQ(kept.Name, QStringLiteral("Kept"));

    if (outage == TOutage::ServerConnectionLost)
        DropMariaDbConnection();
    else
        RemoveShareDatabase(outage == TOutage::SQLiteFolderRemoved);
    // Lists the libraries again while the database cannot be read. A failed listing must not be
    // taken for an empty one, so both entries have to stay in the menu.
    w->UpdateLibraryMenu();
    w->Refresh();
    EXPECT_EQ(w->CurLibrary().Id, kept.Id);
    EXPECT_EQ(w->windowTitle(), QStringLiteral("Librova - Kept"));
    EXPECT_EQ(MenuTexts(w->Open1), (QStringList{QStringLiteral("Kept"), QStringLiteral("Other")}));
    EXPECT_EQ(BaseIni->LastBaseId, kept.Id);
    Close();
    // Read back from the file: the close must not store -1 because the library could not be found
    // during the outage.
    EXPECT_EQ(StoredLastBaseId(), kept.Id);
}

INSTANTIATE_TEST_SUITE_P(Cases, OutageKeepsTheLibraryTest,
                         ::testing::Values(TOutage::SQLiteFolderRemoved, TOutage::SQLiteFileRemoved,
                                           TOutage::ServerConnectionLost),
                         [](const auto& info) {
                             switch (info.param) {
                             case TOutage::SQLiteFolderRemoved: return std::string("SQLiteFolderRemoved");
                             case TOutage::SQLiteFileRemoved: return std::string("SQLiteFileRemoved");
                             default: return std::string("ServerConnectionLost");
                             }
                         });

// Another program holds the database's write lock (the player, or a tool
// in an exclusive transaction): the add waits for it on a worker while the
// window answers and its progress says so, with Cancel; nothing is dropped
// when the lock ends, nothing is added when the user cancels.
class BusyDatabaseTest : public LibraryFrmTest, public ::testing::WithParamInterface<bool> {};

TEST_P(BusyDatabaseTest, AddWaitsWithTheWindowAnsweringAndDropsNoFile)
{
    const bool cancel = GetParam();
    QDir().mkpath(Path(QStringLiteral("in")));
    const QString a = Path(QStringLiteral("in/a.mp3")), b = Path(QStringLiteral("in/b.mp3"));
    for (const QString& f : {a, b})
        ASSERT_TRUE(MakeTaggedMp3(f, QStringLiteral("Artist"), QFileInfo(f).baseName(), 1.0));
    TLibraryFrm* w = Open();
    Inputs = {QStringLiteral("Busy")};
    w->New1Click();

    lvtest::TBusyDatabase busy;
    // Runs the add while the lock is held elsewhere. The flag tells the helper whether the wait
    // ends by Cancel or by the release of the lock.
    busy.Run([&] { w->AddFilesWithProgress({a, b}); }, cancel);
    busy.End();
    EXPECT_TRUE(busy.SawWaiting);
    EXPECT_TRUE(busy.CancelShown);
    EXPECT_TRUE(Sink.Boxes.isEmpty()) << Sink.Boxes.value(0).Text.toStdString();
    // It is all or nothing: both files once the lock ends, none after Cancel. In neither case may
    // a box appear.
    EXPECT_EQ(w->Grid()->Model()->Count(), cancel ? 0 : 2);
    EXPECT_TRUE(w->isEnabled());
}

INSTANTIATE_TEST_SUITE_P(Cases, BusyDatabaseTest, ::testing::Values(false, true),
                         [](const auto& info) { return std::string(info.param ? "Cancelled" : "LockEnds"); });

// A database that can only be read (as root, only the immutable flag makes
// the file refuse writes), also in a folder that refuses writes, with no
// -wal or -shm file left (what a clean close leaves): the start says so,
// and the add takes nothing without trying file by file.
class ReadOnlyDatabaseTest : public LibraryFrmTest, public ::testing::WithParamInterface<bool> {};

TEST_P(ReadOnlyDatabaseTest, ReadOnlyDatabaseIsToldAtStartAndTheAddTakesNothing)
{
    const bool folderToo = GetParam();
    const TDatabaseParams params = ShareParams();
    InitTagEdit(aiSQLite, params);
    qint32 id = -1;
    // Made while the file can still be written, so that there is a library to open once it is
    // locked.
    ASSERT_TRUE(dmSQLite->LibraryCreate(QStringLiteral("Archive"), id));
    DoneTagEdit();
    const QString folder = QFileInfo(params.DBPath).absolutePath();
    // Takes both flags off whichever way the test ends, skipping included, as the test's files
    // could not be deleted otherwise. Taking the flag off a folder that never had it changes
    // nothing.
    struct TUnlock {
        QString File, Folder;
        ~TUnlock()
        {
            lvtest::SetImmutable(Folder, false);
            lvtest::SetImmutable(File, false);
        }
    } unlock{params.DBPath, folder};
    // The folder's flag is tried after the file's. If the second attempt fails, the guard above
    // still takes the first flag off.
    if (!lvtest::SetImmutable(params.DBPath, true) || (folderToo && !lvtest::SetImmutable(folder, true)))
        GTEST_SKIP() << "the file system has no immutable flag";
    // Lies outside the share's folder, which may be locked by now.
    const QString file = Path(QStringLiteral("in.mp3"));
    ASSERT_TRUE(MakeTaggedMp3(file, QStringLiteral("Artist"), QStringLiteral("Title"), 1.0));

    InitTagEdit(aiSQLite, params);
    // What the code sees: the engine opened the file for reading, and a
    // write really fails.
    ASSERT_TRUE(dmSQLite->PingResult());
    // The database answers pings and is read-only at once: being reachable says nothing about
    // being writable.
    EXPECT_TRUE(dmSQLite->ReadOnly());
    qint32 other = -1;
    EXPECT_FALSE(dmSQLite->LibraryCreate(QStringLiteral("Other"), other));

    TLibraryFrm* w = Open();
    // This first box comes from the start and is a warning, not an error, since the libraries can
    // still be opened and read.
    ASSERT_EQ(Sink.Boxes.size(), 1);
    EXPECT_TRUE(Sink.Boxes[0].Text.contains(QStringLiteral("can be read but not changed"))) << Sink.Boxes[0].Text.toStdString();
    EXPECT_EQ(Sink.Boxes[0].Flags & MB_ICONMASK, MB_ICONWARNING);
    ASSERT_EQ(MenuTexts(w->Open1), QStringList{QStringLiteral("Archive")});
    w->OpenLibraryClick(0);
    w->AddFilesWithProgress({file});
    ASSERT_EQ(Sink.Boxes.size(), 2);
    EXPECT_EQ(Sink.Boxes[1].Text, QStringLiteral("1 file was not added:\n") + file +
                                      QStringLiteral(": the database can be read but not changed"));
    // With false the call looks the file up without entering it; -1 shows that no entry was made
    // for it.
    EXPECT_EQ(dmSQLite->GetTrackId(file, false), -1);
}

INSTANTIATE_TEST_SUITE_P(Cases, ReadOnlyDatabaseTest, ::testing::Values(false, true),
                         [](const auto& info) { return std::string(info.param ? "FileAndFolder" : "FileOnly"); });

TEST_F(LibraryFrmTest, DropWithoutALibraryAsksAndAddsNothing)
{
    const QString file = Path(QStringLiteral("loose.mp3"));
    ASSERT_TRUE(MakeTaggedMp3(file, QStringLiteral("A"), QStringLiteral("B"), 1.0));
    TLibraryFrm* w = Open();
    // Calls the drop's handler directly, without events. No reply is queued, so the question
    // whether to create a library is not answered with Yes and the file is dropped from
    // consideration.
    w->DropFiles({file});
    EXPECT_TRUE(Sink.Saw(QStringLiteral("No library is open.")));
    EXPECT_EQ(w->Grid()->Model()->Count(), 0);
    EXPECT_EQ(dmSQLite->GetTrackId(file, false), -1);
}

// ---- Database backup ----

bool SqliteIntegrityOk(const QString& file)
{
    // Opens the file for reading, which never creates one, and runs a single count on its table.
    // The result is true when SQLite accepts the file and the table exists; a count of 0 also
    // comes as a row.
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(QFile::encodeName(file).constData(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        // SQLite may hand out a handle even when opening fails, and it has to be closed too.
        // Closing a null handle does nothing.
        sqlite3_close(db);
        return false;
    }
    sqlite3_stmt* st = nullptr;
    bool ok = false;
    if (sqlite3_prepare_v2(db, "SELECT count(*) FROM libraries", -1, &st, nullptr) == SQLITE_OK)
        ok = sqlite3_step(st) == SQLITE_ROW;
    // The statement has to be finalized before the close, which would otherwise be refused as
    // busy. If preparing failed st is null, and finalizing null does nothing.
    sqlite3_finalize(st);
    sqlite3_close(db);
    return ok;
}

// Hidden files are listed too, so a temporary file left by a backup would show up. Sorting by name
// allows a comparison with a fixed list.
QStringList FilesIn(const QString& dir)
{
    return QDir(dir).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

TEST_F(LibraryFrmTest, BackupReplacesThePreviousFileOnlyWhenItSucceeded)
{
    TLibraryFrm* w = Open();
    CreateInDb(QStringLiteral("Backed up"));
    const QString dir = Path(QStringLiteral("backups"));
    QDir().mkpath(dir);
    const QString target = dir + QStringLiteral("/tracks-backup.db");
    // An older file under the chosen name, so the test can tell whether a good backup really takes
    // its place.
    svtest::WriteFileBytes(target, QByteArray("previous backup"));
    w->Dialogs().SaveFileName = [&](QWidget*, const QString& filter, const QString& ext) {
        EXPECT_EQ(filter, QStringLiteral("Database Files|*.db"));
        EXPECT_EQ(ext, QStringLiteral("db"));
        return target;
    };

    w->Backupdatabase1Click();
    ASSERT_EQ(Sink.Boxes.size(), 1);
    EXPECT_EQ(Sink.Boxes[0].Text, QStringLiteral("Backup created successfully."));
    EXPECT_EQ(Sink.Boxes[0].Caption, QStringLiteral("Database backup"));
    EXPECT_TRUE(SqliteIntegrityOk(target));
    EXPECT_EQ(FilesIn(dir), QStringList{QStringLiteral("tracks-backup.db")});

    // A backup that fails leaves the last good one (the core's tests hold
    // the damaged copies).
    const QByteArray good = svtest::ReadFileBytes(target);
    // Replaces the backup step with one that fails at once. What is tested is that the command
    // leaves the finished file alone when that happens.
    w->Dialogs().DatabaseBackup = [](const QString&) { return false; };
    Sink.Boxes.clear();
    w->Backupdatabase1Click();
    ASSERT_EQ(Sink.Boxes.size(), 1);
    EXPECT_EQ(Sink.Boxes[0].Text, QStringLiteral("Unable to create backup."));
    EXPECT_EQ(Sink.Boxes[0].Flags & MB_ICONMASK, MB_ICONERROR);
    // Compared byte by byte with the good backup, as the size or the mere existence of the file
    // would not show a partial overwrite.
    EXPECT_EQ(svtest::ReadFileBytes(target), good);
    EXPECT_EQ(FilesIn(dir), QStringList{QStringLiteral("tracks-backup.db")});
}

TEST_F(LibraryFrmTest, BackupCancelledDoesNothing)
{
    TLibraryFrm* w = Open();
    // An empty file name is how the dialog reports Cancel; then no backup is tried and no result
    // is shown.
    w->Dialogs().SaveFileName = [](QWidget*, const QString&, const QString&) { return QString(); };
    w->Backupdatabase1Click();
    EXPECT_TRUE(Sink.Boxes.isEmpty());
}

} // namespace

TEST_F(LibraryFrmTest, ToolsCommandsComeInTableOrderAndNeedAnOpenLibrary)
{
    TLibraryFrm* w = Open();
    const QStringList texts = MenuTexts(w->Tools1);
    const QStringList order{QStringLiteral("Process music tracks..."), QStringLiteral("Repeat Protection Test..."),
                            QStringLiteral("Check music tracks..."),
                            QStringLiteral("Remove entries for non-existent tracks"),
                            QStringLiteral("Convert additional info"), QStringLiteral("Tags list..."),
                            QStringLiteral("Tags cleanup...")};
    // Positions have to rise strictly, and other entries may stand between them. A text that is
    // not in the menu gives -1, which is not greater than even this starting value, so a lost
    // command fails too.
    int last = -1;
    for (const QString& t : order) {
        const int at = int(texts.indexOf(t));
        EXPECT_GT(at, last) << t.toStdString();
        last = at;
    }
    // Without a library each asks to create one (answered No) and opens nothing.
    for (QAction* a : {w->Processmusictracks1, w->Checkmusictracks1, w->RemoveNonExist, w->Convertadditionalinfo1,
                       w->Tagscleanup1}) {
        Asked.clear();
        // The count before the command is kept because the boxes add up over the loop. Exactly one
        // more means that the question came and the command did not go on after it.
        const qsizetype boxes = Sink.Boxes.size();
        a->trigger();
        EXPECT_EQ(Sink.Boxes.size(), boxes + 1) << a->objectName().toStdString();
    }
}
