#include "librova/core/lv_trackops.h"

#include "tests/librova/lv_busydatabase.h"
#include "tests/librova/lv_fileflags.h"
#include "tests/librova/lv_windowfixture.h"

#include "Common/com_baseini.h"
#include "Common/com_settings.h"
#include "Common/com_systemini.h"
#include "Common/database/sv_trackinfo.h"
#include "Common/forms/frm_progress.h"
#include "librova/forms/frm_tagedit.h"
#include "librova/forms/frm_validate.h"
#include "platform/fs/sv_filemove.h"

#include <QAccessible>
#include <QAction>
#include <QComboBox>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QMenu>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QTest>
#include <QTreeWidget>

namespace {

using lvtest::LibraryWindowTest;
using lvtest::SetImmutable;
using svtest::ReadFileBytes;

QStringList Texts(const TFakeMessageBoxSink& sink)
{
    QStringList out;
    for (const TRecordedBox& b : sink.Boxes)
        out << b.Caption + QStringLiteral(": ") + b.Text;
    return out;
}

class TrackOpsTest : public LibraryWindowTest {
protected:
    void TearDown() override
    {
        for (const QString& f : Immutable)
            SetImmutable(f, false);
        LibraryWindowTest::TearDown();
    }
    QStringList Immutable;
};

TEST_F(TrackOpsTest, DeleteRemovesRowsFromTheLibraryOnlyAndClearEmptiesIt)
{
    TLibraryFrm* w = Open();
    const qint32 lib = OpenLibraryWith("Music", {"m/a.wav", "m/b.wav", "m/c.wav"});
    const qint32 other = AddLibrary("Other", {Path("m/a.wav")});
    ASSERT_EQ(RowFiles().size(), 3);

    // Nothing selected: nothing goes.
    SelectRows({});
    w->Delete2Click();
    EXPECT_EQ(RowFiles().size(), 3);

    // The Delete key of the grid runs the same command; grey rows (files
    // that are no longer there) go just the same.
    QFile::remove(Path("m/b.wav"));
    SelectRows({0, 1});
    QKeyEvent del(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier);
    QApplication::sendEvent(Grid()->View(), &del);
    EXPECT_EQ(Members(lib), QStringList{Path("m/c.wav")});
    EXPECT_EQ(RowFiles(), QStringList{Path("m/c.wav")});
    EXPECT_TRUE(QFileInfo::exists(Path("m/a.wav")));
    EXPECT_EQ(Members(other), QStringList{Path("m/a.wav")});

    // Shift+Delete is not the command.
    SelectRows({0});
    QKeyEvent shiftDel(QEvent::KeyPress, Qt::Key_Delete, Qt::ShiftModifier);
    QApplication::sendEvent(Grid()->View(), &shiftDel);
    EXPECT_EQ(RowFiles().size(), 1);

    Sink.Replies = {IDNO, IDYES};
    w->Clear1Click();
    EXPECT_EQ(Members(lib).size(), 1);
    w->Clear1Click();
    EXPECT_TRUE(Members(lib).isEmpty());
    EXPECT_TRUE(RowFiles().isEmpty());
    EXPECT_TRUE(QFileInfo::exists(Path("m/c.wav")));
    ASSERT_EQ(Sink.Boxes.size(), 2);
    EXPECT_EQ(Sink.Boxes[1].Caption, QStringLiteral("Clear library"));
    EXPECT_EQ(Sink.Boxes[1].Text, QStringLiteral("Are you sure?"));
}

TEST_F(TrackOpsTest, DeleteFromDiskTrashesTheFilesAndKeepsTheRowsOfThoseThatStay)
{
    TLibraryFrm* w = Open();
    const qint32 lib = OpenLibraryWith("Music", {"m/a.wav", "m/b.wav", "m/c.wav"});
    if (!SetImmutable(Path("m/b.wav"), true))
        GTEST_SKIP() << "this file system has no immutable flag";
    Immutable << Path("m/b.wav");
    const qint64 idA = dmSQLite->GetTrackId(Path("m/a.wav"), false);

    SelectRows({0, 1, 2});
    Sink.Replies = {IDNO};
    w->DeleteFromDisk1Click();
    EXPECT_EQ(Members(lib).size(), 3);
    EXPECT_TRUE(QFileInfo::exists(Path("m/a.wav")));

    Sink.Boxes.clear();
    Sink.Replies = {IDYES};
    w->DeleteFromDisk1Click();
    const QString trash = qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/Trash/files/");
    EXPECT_EQ(ReadFileBytes(trash + "a.wav"), lvtest::WavBytes(1000));
    EXPECT_TRUE(QFileInfo::exists(trash + "c.wav"));
    EXPECT_FALSE(QFileInfo::exists(Path("m/a.wav")));
    EXPECT_TRUE(QFileInfo::exists(Path("m/b.wav")));
    EXPECT_EQ(Members(lib), QStringList{Path("m/b.wav")});
    EXPECT_EQ(RowFiles(), QStringList{Path("m/b.wav")});
    // The trashed track's stored information no longer counts.
    TPlaylistEntry T;
    bool valid = true;
    ASSERT_TRUE(dmSQLite->GetTrackParams(idA, T, valid));
    EXPECT_FALSE(valid);

    ASSERT_EQ(Sink.Boxes.size(), 2) << Texts(Sink).join('\n').toStdString();
    EXPECT_EQ(Sink.Boxes[0].Caption, QStringLiteral("Delete file"));
    EXPECT_EQ(Sink.Boxes[1].Flags & MB_ICONMASK, MB_ICONERROR);
    EXPECT_TRUE(Sink.Boxes[1].Text.startsWith(QStringLiteral("1 file(s) could not be moved to the trash")));
    EXPECT_TRUE(Sink.Boxes[1].Text.contains(Path("m/b.wav") + QStringLiteral(": Operation not permitted")))
        << Sink.Boxes[1].Text.toStdString();
}

TEST_F(TrackOpsTest, RenameNeverReplacesAFileAndTakesTheDatabaseAlong)
{
    TLibraryFrm* w = Open();
    const qint32 lib = OpenLibraryWith("Music", {"m/a.wav", "m/b.wav"});
    const qint32 other = AddLibrary("Other", {Path("m/a.wav")});
    const qint64 id = dmSQLite->GetTrackId(Path("m/a.wav"), false);
    svtest::WriteFileBytes(Path("m/b.wav"), "the other file");

    // Two rows selected: nothing is asked.
    SelectRows({0, 1});
    w->Rename2Click();
    EXPECT_TRUE(Asked.isEmpty());

    SelectRows({0});
    Inputs = {Path("m/b.wav")};
    w->Rename2Click();
    EXPECT_EQ(Asked, QStringList{QStringLiteral("Rename|") + Path("m/a.wav")});
    EXPECT_EQ(ReadFileBytes(Path("m/b.wav")), QByteArray("the other file"));
    EXPECT_EQ(ReadFileBytes(Path("m/a.wav")), lvtest::WavBytes(1000));
    ASSERT_EQ(Sink.Boxes.size(), 1);
    EXPECT_EQ(Sink.Boxes[0].Text, QStringLiteral("Error: file can not be renamed.\n\nFile exists"));
    EXPECT_EQ(dmSQLite->GetTrackId(Path("m/a.wav"), false), id);

    // A bare name stays in the file's folder; every library follows.
    Inputs = {QStringLiteral("renamed.wav")};
    w->Rename2Click();
    EXPECT_FALSE(QFileInfo::exists(Path("m/a.wav")));
    EXPECT_EQ(ReadFileBytes(Path("m/renamed.wav")), lvtest::WavBytes(1000));
    EXPECT_EQ(dmSQLite->GetTrackId(Path("m/renamed.wav"), false), id);
    EXPECT_EQ(Members(lib), (QStringList{Path("m/b.wav"), Path("m/renamed.wav")}));
    EXPECT_EQ(Members(other), QStringList{Path("m/renamed.wav")});
    EXPECT_EQ(Grid()->Model()->Node(0)->FN, Path("m/renamed.wav"));
    EXPECT_EQ(Sink.Boxes.size(), 1);
}

TEST_F(TrackOpsTest, RenameThatTheDatabaseRefusesPutsTheFileBack)
{
    TLibraryFrm* w = Open();
    const qint32 lib = OpenLibraryWith("Music", {"m/a.wav"});
    // Another track row holds the new name already (its file is gone), so
    // the database cannot take the rename.
    ASSERT_NE(dmSQLite->GetTrackId(Path("m/new.wav"), true), -1);
    SelectRows({0});
    Inputs = {Path("m/new.wav")};
    w->Rename2Click();
    EXPECT_EQ(ReadFileBytes(Path("m/a.wav")), lvtest::WavBytes(1000));
    EXPECT_FALSE(QFileInfo::exists(Path("m/new.wav")));
    EXPECT_EQ(Members(lib), QStringList{Path("m/a.wav")});
    EXPECT_EQ(RowFiles(), QStringList{Path("m/a.wav")});
    ASSERT_EQ(Sink.Boxes.size(), 1);
    EXPECT_TRUE(Sink.Boxes[0].Text.contains(QStringLiteral("so the file was moved back")))
        << Sink.Boxes[0].Text.toStdString();
}

// Delete from disk with the information in a sidecar: the sidecar goes to
// the trash with its file, so a different file copied in later under the
// same name starts with no play count, rating, points or date of its own.
class DeleteFromDiskSidecarTest : public TrackOpsTest, public ::testing::WithParamInterface<TAddInfoStorageType> {};

TEST_P(DeleteFromDiskSidecarTest, TheSidecarGoesToTheTrashWithItsFile)
{
    DoneTagEdit();
    SystemIni->AdditionalInfoStorage = GetParam();
    InitTagEditor(0, false);
    TLibraryFrm* w = Open();
    const qint32 lib = OpenLibraryWith("Music", {"m/R3.wav"});
    const QString fn = Path("m/R3.wav");
    TPlaylistEntry T;
    ASSERT_TRUE(ReadTrackInfo(fn, T, toAddInfoOnly, nullptr) & trAdd);
    T.PlayCount = 33;
    T.Rating = 4;
    T.CueIn = 1110;
    T.SVField[0] = QStringLiteral("theirs");
    ASSERT_TRUE(WriteTrackInfo(fn, T, toAddInfoOnly) & trAdd);
    const QString sidecar = GetSidecarFileName(fn);
    ASSERT_TRUE(QFileInfo::exists(sidecar));

    SelectRows({0});
    Sink.Replies = {IDYES};
    w->DeleteFromDisk1Click();
    const QString trash = qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/Trash/");
    EXPECT_FALSE(QFileInfo::exists(fn));
    EXPECT_FALSE(QFileInfo::exists(sidecar));
    EXPECT_TRUE(QFileInfo::exists(trash + QStringLiteral("files/R3.wav")));
    EXPECT_TRUE(QFileInfo::exists(trash + QStringLiteral("files/R3.wav.svdata")));
    // Its record names where it came from, so a restore puts it back there.
    EXPECT_TRUE(svtest::ReadFileBytes(trash + QStringLiteral("info/R3.wav.svdata.trashinfo"))
                    .contains(QFile::encodeName(sidecar)));
    EXPECT_TRUE(Members(lib).isEmpty());

    svtest::WriteFileBytes(fn, lvtest::WavBytes(2000));
    AddLibrary("Later", {fn});
    TPlaylistEntry later;
    ASSERT_TRUE(ReadTrackInfo(fn, later, toAddInfoOnly, nullptr) & trAdd);
    EXPECT_EQ(later.PlayCount, 0);
    EXPECT_EQ(later.Rating, 0);
    EXPECT_EQ(later.CueIn, -1);
    EXPECT_TRUE(later.SVField[0].isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Storage, DeleteFromDiskSidecarTest, ::testing::Values(aiFile, aiFileSubdir),
                         [](const auto& info) { return std::string(info.param == aiFile ? "Beside" : "Subfolder"); });

TEST_F(TrackOpsTest, MoveToAFolderOnAnotherFileSystemCopiesThenRemovesAndCountsRefusals)
{
    QTemporaryDir shm(QStringLiteral("/dev/shm/lvmove-XXXXXX"));
    if (!shm.isValid())
        GTEST_SKIP() << "no /dev/shm";
    TLibraryFrm* w = Open();
    const qint32 lib = OpenLibraryWith("Music", {"m/a.wav", "m/b.wav", "m/c.wav"});
    const qint64 idA = dmSQLite->GetTrackId(Path("m/a.wav"), false);
    svtest::WriteFileBytes(shm.filePath("b.wav"), "already there");

    SelectRows({0, 1, 2});
    Folders = {shm.path()};
    w->Movetofolder1Click();
    // The picker starts where the tracks are, never in the program folder.
    EXPECT_EQ(FolderStarts, QStringList{Path("m")});
    EXPECT_EQ(ReadFileBytes(shm.filePath("a.wav")), lvtest::WavBytes(1000));
    EXPECT_FALSE(QFileInfo::exists(Path("m/a.wav")));
    EXPECT_FALSE(QFileInfo::exists(Path("m/c.wav")));
    EXPECT_EQ(ReadFileBytes(shm.filePath("b.wav")), QByteArray("already there"));
    EXPECT_EQ(ReadFileBytes(Path("m/b.wav")), lvtest::WavBytes(1000));
    EXPECT_EQ(dmSQLite->GetTrackId(shm.filePath("a.wav"), false), idA);
    EXPECT_EQ(Members(lib), (QStringList{shm.filePath("a.wav"), shm.filePath("c.wav"), Path("m/b.wav")}));
    EXPECT_EQ(RowFiles(), (QStringList{shm.filePath("a.wav"), Path("m/b.wav"), shm.filePath("c.wav")}));
    ASSERT_EQ(Sink.Boxes.size(), 1);
    EXPECT_TRUE(Sink.Boxes[0].Text.startsWith(QStringLiteral("Complete with errors. 1 files were not moved.")));
    EXPECT_TRUE(Sink.Boxes[0].Text.contains(Path("m/b.wav") + QStringLiteral(": File exists")));
    ExpectWindowBack();

    // Back again, without errors this time.
    Sink.Boxes.clear();
    SelectRows({0});
    Folders = {Path("m")};
    w->Movetofolder1Click();
    EXPECT_EQ(ReadFileBytes(Path("m/a.wav")), lvtest::WavBytes(1000));
    ASSERT_EQ(Sink.Boxes.size(), 1);
    EXPECT_EQ(Sink.Boxes[0].Text, QStringLiteral("File(s) moved successfully."));
    EXPECT_EQ(Sink.Boxes[0].Caption, QStringLiteral("Complete"));
}

TEST_F(TrackOpsTest, CopyToFolderReplacesFilesOnlyWithOverwriteCopy)
{
    TLibraryFrm* w = Open();
    const qint32 lib = OpenLibraryWith("Music", {"m/a.wav", "m/b.wav"});
    QDir().mkpath(Path("out"));
    svtest::WriteFileBytes(Path("out/a.wav"), "old");

    SelectRows({0, 1});
    Folders = {Path("out")};
    w->CopyFolder1Click();
    EXPECT_EQ(ReadFileBytes(Path("out/a.wav")), QByteArray("old"));
    EXPECT_EQ(ReadFileBytes(Path("out/b.wav")), lvtest::WavBytes(1000));
    ASSERT_EQ(Sink.Boxes.size(), 1);
    EXPECT_EQ(Sink.Boxes[0].Text, QStringLiteral("Cannot copy file: ") + Path("m/a.wav"));
    EXPECT_EQ(Sink.Boxes[0].Caption, QStringLiteral("Copy error"));
    ExpectWindowBack();

    // The folder chosen last is where the dialog starts; the files and the
    // database stay as they were.
    BaseIni->OverwriteCopy = true;
    Sink.Boxes.clear();
    Folders = {Path("out")};
    w->CopyFolder1Click();
    EXPECT_EQ(FolderStarts, (QStringList{Path("m"), Path("out")}));
    EXPECT_EQ(ReadFileBytes(Path("out/a.wav")), lvtest::WavBytes(1000));
    EXPECT_TRUE(Sink.Boxes.isEmpty());
    EXPECT_EQ(Members(lib), (QStringList{Path("m/a.wav"), Path("m/b.wav")}));
}

TEST_F(TrackOpsTest, CopyAndMoveToAnotherLibrary)
{
    TLibraryFrm* w = Open();
    svtest::WriteFileBytes(Path("m/b.wav"), lvtest::WavBytes(1000));
    const qint32 other = AddLibrary("Archive", {Path("m/b.wav")});
    const qint32 lib = OpenLibraryWith("Music", {"m/a.wav", "m/b.wav"});

    // The open library is no target.
    w->pmListPopup();
    QStringList visible;
    for (QAction* a : w->Movetolibrary1->actions())
        if (a->isVisible())
            visible << a->text();
    EXPECT_EQ(visible, QStringList{QStringLiteral("Archive")});

    SelectRows({0});
    w->Copytolibrary1->actions()[0]->trigger();
    EXPECT_EQ(Members(other), (QStringList{Path("m/a.wav"), Path("m/b.wav")}));
    EXPECT_EQ(Members(lib).size(), 2);

    // A track the target holds already ends up there once.
    SelectRows({0, 1});
    w->Movetolibrary1->actions()[0]->trigger();
    EXPECT_EQ(Members(other), (QStringList{Path("m/a.wav"), Path("m/b.wav")}));
    EXPECT_TRUE(Members(lib).isEmpty());
    EXPECT_TRUE(RowFiles().isEmpty());
    EXPECT_TRUE(Sink.Boxes.isEmpty());
}

// Another program holding the database's write lock: the move waits for it
// behind the progress window (which says so) while the window answers, and
// then moves every track instead of failing them one by one.
TEST_F(TrackOpsTest, MoveToAnotherLibraryWaitsForABusyDatabase)
{
    TLibraryFrm* w = Open();
    const qint32 other = AddLibrary("Archive", {});
    const qint32 lib = OpenLibraryWith("Music", {"m/a.wav", "m/b.wav"});
    lvtest::TBusyDatabase busy;
    SelectRows({0, 1});
    busy.Run([&] { w->MoveToLibraryClick(0); }, false);
    busy.End();
    EXPECT_TRUE(busy.SawWaiting);
    EXPECT_TRUE(busy.CancelShown);
    EXPECT_EQ(Members(other), (QStringList{Path("m/a.wav"), Path("m/b.wav")}));
    EXPECT_TRUE(Members(lib).isEmpty());
    EXPECT_TRUE(Sink.Boxes.isEmpty()) << Sink.Boxes.value(0).Text.toStdString();
    ExpectWindowBack();
}

TEST_F(TrackOpsTest, AddAndRemoveTagsWriteTheAdditionalInformation)
{
    TLibraryFrm* w = Open();
    OpenLibraryWith("Music", {"m/a.wav", "m/b.wav"});
    QStringList captions;
    QString pick = QStringLiteral("Rock\tchill");
    w->Dialogs().PickTags = [&](QWidget*, const QString& caption, QString& tags) {
        captions << caption;
        tags = pick;
        return true;
    };
    auto tagsOf = [](const QString& fn) {
        TPlaylistEntry T;
        ReadTrackInfo(fn, T, toAddInfoOnly, nullptr);
        return T.TagsList;
    };

    SelectRows({0, 1});
    w->Addtags1Click(false);
    EXPECT_EQ(tagsOf(Path("m/a.wav")), QStringLiteral("chill\tRock"));
    EXPECT_EQ(tagsOf(Path("m/b.wav")), QStringLiteral("chill\tRock"));
    // The rows read their records again.
    const TPlaylistEntry* row0 = Grid()->Model()->EnsureEntry(0);
    ASSERT_NE(row0, nullptr);
    EXPECT_EQ(row0->TagsList, QStringLiteral("chill\tRock"));

    SelectRows({1});
    pick = QStringLiteral("ROCK");
    w->Addtags1Click(true);
    EXPECT_EQ(tagsOf(Path("m/a.wav")), QStringLiteral("chill\tRock"));
    EXPECT_EQ(tagsOf(Path("m/b.wav")), QStringLiteral("chill"));
    EXPECT_EQ(captions, (QStringList{QStringLiteral("Add tags"), QStringLiteral("Remove tags")}));
    EXPECT_TRUE(Sink.Boxes.isEmpty());
    ExpectWindowBack();
}

// A track whose additional information cannot be read is skipped and named;
// the others get their tags.
TEST_F(TrackOpsTest, AddTagsNamesATrackWhoseInformationCouldNotBeRead)
{
    TLibraryFrm* w = Open();
    OpenLibraryWith("Music", {"m/a.wav", "m/b.wav"});
    w->Dialogs().PickTags = [](QWidget*, const QString&, QString& tags) {
        tags = QStringLiteral("Rock");
        return true;
    };
    SelectRows({0});
    {
        TAddInfoOutage outage(true);
        w->Addtags1Click(false);
    }
    ASSERT_EQ(Sink.Boxes.size(), 1);
    EXPECT_TRUE(Sink.Boxes[0].Text.startsWith(QStringLiteral("The additional information of 1 file(s) could not be "
                                                             "read")))
        << Sink.Boxes[0].Text.toStdString();
    EXPECT_TRUE(Sink.Boxes[0].Text.contains(Path("m/a.wav")));
    TPlaylistEntry T;
    ASSERT_TRUE(ReadTrackInfo(Path("m/a.wav"), T, toAddInfoOnly, nullptr) & trAdd);
    EXPECT_TRUE(T.TagsList.isEmpty());
    ExpectWindowBack();
}

TEST_F(TrackOpsTest, RowMenuCommandsAndTheirKeys)
{
    TLibraryFrm* w = Open();
    OpenLibraryWith("Music", {"m/a.wav", "m/b.wav"});
    SelectRows({1});
    w->Openfilelocation1->trigger();
    EXPECT_EQ(Shown, QStringList{Path("m/b.wav")});

    QStringList rowMenu;
    for (QAction* a : w->pmList->actions())
        if (!a->isSeparator())
            rowMenu << a->text();
    for (const char* item : {"Delete", "Delete from disk", "Rename...", "Copy to folder...",
                             "Move to folder...", "Move to library", "Copy to library", "Open file location",
                             "Add tags...", "Remove tags...", "Select all"})
        EXPECT_TRUE(rowMenu.contains(QString::fromUtf8(item))) << item;

    // The row menu's own keys work in the grid while the menu is closed.
    QApplication::setActiveWindow(w);
    Grid()->View()->setFocus();
    int pickers = 0;
    w->Dialogs().PickTags = [&](QWidget*, const QString&, QString&) {
        ++pickers;
        return false;
    };
    QTest::keyClick(Grid()->View(), Qt::Key_Q, Qt::ControlModifier);
    QTest::keyClick(Grid()->View(), Qt::Key_W, Qt::ControlModifier);
    EXPECT_EQ(pickers, 2);
    QTest::keyClick(Grid()->View(), Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(FolderStarts.size(), 1);
    EXPECT_EQ(w->DeleteFromDisk1->shortcut(), QKeySequence(QStringLiteral("Ctrl+Del")));
    EXPECT_EQ(w->Deletefile1->shortcut(), QKeySequence(QStringLiteral("Ctrl+Shift+Del")));

    // A screen reader hears the item's text as its name and the key apart;
    // the keys shown in the menus stay the grid's.
    for (QMenu* menu : {w->Edit1, w->pmList}) {
        QAccessibleInterface* m = QAccessible::queryAccessibleInterface(menu);
        ASSERT_TRUE(m);
        for (int i = 0; i < m->childCount(); ++i) {
            const QString name = m->child(i)->text(QAccessible::Name);
            EXPECT_FALSE(name.contains(QLatin1Char('\t'))) << menu->objectName().toStdString() << ": " << name.toStdString();
        }
    }
    EXPECT_EQ(w->Delete2->shortcut(), QKeySequence(Qt::Key_Delete));
    EXPECT_EQ(w->TrackProperties1->shortcut(), QKeySequence(QStringLiteral("Ctrl+1")));
    QTest::keyClick(Grid()->View(), Qt::Key_Delete);
    EXPECT_EQ(RowFiles(), QStringList{Path("m/a.wav")}) << "Delete in the grid removes the selected row";
}

// Another program holds the database's write lock while a command writes:
// the command waits on a worker behind a progress window that says so, the
// main thread goes on handling its events, and the change is made once the
// lock ends, also when the program takes the lock again right after the
// wait (a player writing every few seconds); Cancel while it lasts leaves
// the library as it was.
class BusyWindowTest;

using TBusyEnd = lvtest::TBusyDatabase::TEnd;

struct TBusyOp {
    const char* Name;
    // Runs the command (its dialogs answered) while the lock is held.
    std::function<void(BusyWindowTest&)> Run;
    // The command's change is in the database (and on disk), or not at all.
    std::function<void(BusyWindowTest&, bool changed)> Check;
    // The command writes file by file after its wait, not in one batch: a
    // lock taken again after the wait meets its writes.
    bool FileByFile = false;
    // What the case needs in the database before the lock, when anything.
    std::function<void(BusyWindowTest&)> Prepare = {};
};

void PrintTo(const TBusyOp& op, std::ostream* os)
{
    *os << op.Name;
}

// The main window over a library of two tracks, the first one selected.
class BusyWindowTest : public LibraryWindowTest {
public:
    // For the table's cases.
    using LibraryWindowTest::Folders;
    using LibraryWindowTest::Inputs;
    using LibraryWindowTest::Members;
    using LibraryWindowTest::Path;
    using LibraryWindowTest::Sink;

    void SetUp() override
    {
        LibraryWindowTest::SetUp();
        W = Open();
        Archive = AddLibrary("Archive", {});
        Lib = OpenLibraryWith("Music", {"m/a.wav", "m/b.wav"});
        SelectRows({0});
    }

    void TearDown() override
    {
        Editor.reset();
        LibraryWindowTest::TearDown();
    }

    int IndexOf(qint32 id) const
    {
        for (int i = 0; i < Frm->LibraryList().size(); ++i)
            if (Frm->LibraryList()[i].Id == id)
                return i;
        return -1;
    }

    static QString NameOf(qint32 id)
    {
        QList<TLibraryListItem> list;
        dmSQLite->LibraryGetList(list);
        for (const TLibraryListItem& item : list)
            if (item.Id == id)
                return item.Name;
        return QString();
    }

    // Cached tag rows of a track, read on a connection of its own.
    qint64 CacheRows(qint64 trackId) const
    {
        auto conn = TDbConnection::CreateSQLite({dmSQLite->DBPath()});
        conn->Open();
        TDbQuery q(*conn, QStringLiteral("SELECT COUNT(*) FROM taginfo WHERE track_id=:id"));
        q.Bind(QStringLiteral("id"), trackId);
        return q.Open() ? q.AsInt64(0, -1) : -1;
    }

    static TPlaylistEntry Info(const QString& fn)
    {
        TPlaylistEntry T;
        ReadTrackInfo(fn, T, toAddInfoOnly, nullptr);
        return T;
    }

    TLibraryFrm* W = nullptr;
    qint32 Archive = -1;
    qint32 Lib = -1;
    qint64 Gone = -1;
    std::unique_ptr<TTagEditFrm> Editor;
};

class BusyOpsTest : public BusyWindowTest, public ::testing::WithParamInterface<std::tuple<TBusyOp, TBusyEnd>> {};

TEST_P(BusyOpsTest, WaitsWithTheWindowAnsweringAndCancelLeavesTheLibrary)
{
    const TBusyOp& op = std::get<0>(GetParam());
    const TBusyEnd end = std::get<1>(GetParam());
    if (op.Prepare)
        op.Prepare(*this);
    lvtest::TBusyDatabase busy;
    busy.Run([&] { op.Run(*this); }, end);
    busy.End();
    EXPECT_TRUE(busy.SawWaiting);
    EXPECT_TRUE(busy.CancelShown);
    EXPECT_GE(busy.Ticks, 3);
    if (end == TBusyEnd::Retake) {
        EXPECT_TRUE(busy.Retook);
        EXPECT_GE(busy.Rewaits, 3) << "the window did not say again that the database is busy";
    }
    EXPECT_LT(busy.LongestGap, SQLiteBusyTimeoutMs / 4);
    for (const TRecordedBox& b : Sink.Boxes)
        EXPECT_NE(b.Flags & MB_ICONMASK, MB_ICONERROR) << b.Text.toStdString();
    op.Check(*this, end != TBusyEnd::Cancel);
    ExpectWindowBack();
}

const TBusyOp kBusyOps[] = {
    {"NewLibrary",
     [](BusyWindowTest& t) {
         t.Inputs = {QStringLiteral("Fresh")};
         t.W->New1Click();
     },
     [](BusyWindowTest&, bool changed) { EXPECT_EQ(dmSQLite->LibraryGetIdByName(QStringLiteral("Fresh")) != -1, changed); }},
    {"RenameLibrary",
     [](BusyWindowTest& t) {
         t.Inputs = {QStringLiteral("Renamed")};
         t.W->Rename1Click();
     },
     [](BusyWindowTest& t, bool changed) {
         EXPECT_EQ(t.NameOf(t.Lib), changed ? QStringLiteral("Renamed") : QStringLiteral("Music"));
     }},
    {"DeleteLibrary",
     [](BusyWindowTest& t) {
         t.Sink.Replies = {IDYES};
         t.W->DeleteLibrary(t.IndexOf(t.Archive));
     },
     [](BusyWindowTest& t, bool changed) { EXPECT_EQ(t.NameOf(t.Archive).isEmpty(), changed); }},
    {"DeleteTracks",
     [](BusyWindowTest& t) { t.W->Delete2Click(); },
     [](BusyWindowTest& t, bool changed) { EXPECT_EQ(t.Members(t.Lib).size(), changed ? 1 : 2); }},
    {"ClearLibrary",
     [](BusyWindowTest& t) {
         t.Sink.Replies = {IDYES};
         t.W->Clear1Click();
     },
     [](BusyWindowTest& t, bool changed) { EXPECT_EQ(t.Members(t.Lib).size(), changed ? 0 : 2); }},
    {"DeleteFromDisk",
     [](BusyWindowTest& t) {
         t.Sink.Replies = {IDYES};
         t.W->DeleteFromDisk1Click();
     },
     [](BusyWindowTest& t, bool changed) {
         EXPECT_EQ(QFileInfo::exists(t.Path("m/a.wav")), !changed);
         EXPECT_EQ(t.Members(t.Lib).size(), changed ? 1 : 2);
     },
     true},
    {"RenameTrack",
     [](BusyWindowTest& t) {
         t.Inputs = {QStringLiteral("z.wav")};
         t.W->Rename2Click();
     },
     [](BusyWindowTest& t, bool changed) {
         EXPECT_EQ(QFileInfo::exists(t.Path("m/z.wav")), changed);
         EXPECT_EQ(t.Members(t.Lib).contains(t.Path("m/z.wav")), changed);
     },
     true},
    {"MoveToFolder",
     [](BusyWindowTest& t) {
         QDir().mkpath(t.Path("dest"));
         t.Folders = {t.Path("dest")};
         t.W->Movetofolder1Click();
     },
     [](BusyWindowTest& t, bool changed) {
         EXPECT_EQ(QFileInfo::exists(t.Path("dest/a.wav")), changed);
         EXPECT_EQ(t.Members(t.Lib).contains(t.Path("dest/a.wav")), changed);
     },
     true},
    {"AddTags",
     [](BusyWindowTest& t) {
         t.W->Dialogs().PickTags = [](QWidget*, const QString&, QString& tags) {
             tags = QStringLiteral("Rock");
             return true;
         };
         t.W->Addtags1Click(false);
     },
     [](BusyWindowTest& t, bool changed) {
         EXPECT_EQ(t.Info(t.Path("m/a.wav")).TagsList, changed ? QStringLiteral("Rock") : QString());
     },
     true},
    {"TagEditor",
     [](BusyWindowTest& t) {
         t.Editor = std::make_unique<TTagEditFrm>(t.W);
         t.Editor->FLV = t.W->Grid();
         t.Editor->show();
         QCoreApplication::processEvents();
         t.Editor->ComboBox2->setCurrentIndex(7);
         t.Editor->Button1->click();
     },
     [](BusyWindowTest& t, bool changed) { EXPECT_EQ(t.Info(t.Path("m/a.wav")).Rating, changed ? 7 : 0); },
     true},
    {"CheckTracksRemove",
     [](BusyWindowTest& t) {
         const QString a = t.Path("m/a.wav");
         QFile::remove(a);
         TValidateFrm d({{dmSQLite->GetTrackId(a, false), a}}, t.Lib);
         d.Button1Click();
         ASSERT_TRUE(svtest::PumpEventsUntil([&] { return d.Button1->isEnabled(); }, 30000));
         ASSERT_EQ(d.ListView1->topLevelItemCount(), 1);
         d.ListView1->topLevelItem(0)->setCheckState(0, Qt::Checked);
         d.FileAction(0);
     },
     [](BusyWindowTest& t, bool changed) { EXPECT_EQ(t.Members(t.Lib).contains(t.Path("m/a.wav")), !changed); },
     true},
    {"RebuildCache",
     [](BusyWindowTest& t) {
         t.Sink.Replies = {IDYES};
         t.W->Cleartagcache1Click();
     },
     [](BusyWindowTest& t, bool changed) { EXPECT_EQ(t.CacheRows(t.Gone), changed ? 0 : 1); },
     false,
     [](BusyWindowTest& t) {
         // A cached track whose file went: the rebuild leaves it out.
         const QString gone = t.Path("m/gone.wav");
         svtest::WriteFileBytes(gone, lvtest::WavBytes(100));
         t.Gone = dmSQLite->GetTrackId(gone, true);
         TPlaylistEntry T;
         T.Title = QStringLiteral("Gone");
         dmSQLite->CacheSet(gone, t.Gone, T, crTag);
         QFile::remove(gone);
         ASSERT_EQ(t.CacheRows(t.Gone), 1);
     }},
    {"CheckDatabase",
     [](BusyWindowTest& t) { t.W->Checkdatabase1Click(); },
     [](BusyWindowTest& t, bool changed) {
         // After the request to close the other programs, the check's result;
         // cancelled, the check does not run.
         EXPECT_EQ(t.Sink.Saw(QStringLiteral("Validation completed.")), changed);
         EXPECT_EQ(t.Sink.Boxes.size(), changed ? 2 : 1) << Texts(t.Sink).join(u'\n').toStdString();
         EXPECT_TRUE(dmSQLite->PingResult());
     }},
};

// Every command with a lock that ends and with Cancel; those that write file
// by file also with the lock taken again after their wait.
std::vector<std::tuple<TBusyOp, TBusyEnd>> BusyCases()
{
    std::vector<std::tuple<TBusyOp, TBusyEnd>> cases;
    for (const TBusyOp& op : kBusyOps)
        for (TBusyEnd end : {TBusyEnd::Release, TBusyEnd::Cancel, TBusyEnd::Retake})
            if (end != TBusyEnd::Retake || op.FileByFile)
                cases.emplace_back(op, end);
    return cases;
}

std::string BusyCaseName(const ::testing::TestParamInfo<std::tuple<TBusyOp, TBusyEnd>>& info)
{
    const TBusyEnd end = std::get<1>(info.param);
    return std::string(std::get<0>(info.param).Name) +
           (end == TBusyEnd::Cancel ? "Cancelled" : end == TBusyEnd::Release ? "LockEnds" : "LockRetaken");
}

INSTANTIATE_TEST_SUITE_P(Ops, BusyOpsTest, ::testing::ValuesIn(BusyCases()), BusyCaseName);

// The main window closes (as at SIGTERM) while the tag editor or the check
// window, opened over it, waits for another program's write lock: the wait
// stops at once, the dialog closes with the window, and the library stays as
// it was.
class CloseWhileWaitingTest;

struct TDialogWrite {
    const char* Name;
    // Opens the dialog with its command and, once it is up, starts its write.
    std::function<void(CloseWhileWaitingTest&)> Run;
    std::function<void(CloseWhileWaitingTest&)> CheckUnchanged;
};

void PrintTo(const TDialogWrite& c, std::ostream* os)
{
    *os << c.Name;
}

class CloseWhileWaitingTest : public BusyWindowTest, public ::testing::WithParamInterface<TDialogWrite> {
public:
    // Acts on the modal dialog D once ready answers true, from a timer
    // inside the dialog's event loop. A dialog still open 2 s after that is
    // closed (LeftOpen), so that the command returns.
    template <class D>
    void WhenModal(std::function<bool(D&)> ready, std::function<void(D&)> act)
    {
        Driver.setInterval(10);
        QObject::connect(&Driver, &QTimer::timeout, [this, ready, act] {
            auto* d = qobject_cast<D*>(QApplication::activeModalWidget());
            if (!d || !ready(*d))
                return;
            Driver.stop();
            act(*d);
            if (d->isVisible())
                QTimer::singleShot(2000, d, [this, d] {
                    LeftOpen = true;
                    d->reject();
                });
        });
        Driver.start();
    }

    QTimer Driver;
    bool LeftOpen = false;
};

TEST_P(CloseWhileWaitingTest, TheWaitStopsAndTheLibraryStaysAsItWas)
{
    lvtest::TBusyDatabase busy;
    busy.RunAndAnswer([&] { GetParam().Run(*this); }, [&] { W->close(); });
    EXPECT_TRUE(busy.SawWaiting);
    // The command returned while the lock was still held, the dialog closed.
    EXPECT_FALSE(busy.EndedForTheCommand);
    EXPECT_FALSE(LeftOpen);
    busy.End();
    for (QWidget* top : QApplication::topLevelWidgets())
        EXPECT_FALSE(top->isVisible()) << top->metaObject()->className();
    EXPECT_TRUE(Sink.Boxes.isEmpty()) << Texts(Sink).join(u'\n').toStdString();
    GetParam().CheckUnchanged(*this);
}

const TDialogWrite kDialogWrites[] = {
    {"TagEditor",
     [](CloseWhileWaitingTest& t) {
         t.WhenModal<TTagEditFrm>(
             [](TTagEditFrm& e) { return !e.FileName().isEmpty(); },
             [](TTagEditFrm& e) {
                 e.ComboBox2->setCurrentIndex(7);
                 e.Button1->click();
             });
         t.W->TrackProperties1Click();
     },
     [](CloseWhileWaitingTest& t) { EXPECT_EQ(t.Info(t.Path("m/a.wav")).Rating, 0); }},
    {"CheckTracks",
     [](CloseWhileWaitingTest& t) {
         QFile::remove(t.Path("m/a.wav"));
         t.WhenModal<TValidateFrm>(
             [](TValidateFrm&) { return true; },
             [&t](TValidateFrm& d) {
                 d.Button1Click();
                 ASSERT_TRUE(svtest::PumpEventsUntil([&] { return d.Button1->isEnabled(); }, 30000));
                 for (int i = 0; i < d.ListView1->topLevelItemCount(); ++i)
                     // The last column holds the whole path.
                     if (QTreeWidgetItem* item = d.ListView1->topLevelItem(i); item->text(3) == t.Path("m/a.wav"))
                         item->setCheckState(0, Qt::Checked);
                 d.FileAction(0);
             });
         t.W->Checkmusictracks1Click();
     },
     [](CloseWhileWaitingTest& t) { EXPECT_TRUE(t.Members(t.Lib).contains(t.Path("m/a.wav"))); }},
};

INSTANTIATE_TEST_SUITE_P(Ops, CloseWhileWaitingTest, ::testing::ValuesIn(kDialogWrites),
                         [](const auto& info) { return std::string(info.param.Name); });

} // namespace
