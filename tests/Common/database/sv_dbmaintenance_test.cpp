/*
 * Runs the upkeep calls of TdmSQLite (track cleanup, backup, restore, check, settings report)
 * against real databases and reads the results back. Cleanup and the refusal of SQLite-only
 * services run on both engines through MaintenanceDbTest, which fills the track, tag and library
 * tables with AddTrack and looks at them with Count and IsMember. Backup, restore and check work
 * on a SQLite file through MaintenanceSQLiteTest, where the sqlite3 program gives a second opinion
 * on the copy. Errors collect in log_, which is cleared after the preparation so that later
 * assertions see just the calls under test.
 */
#include "Common/database/sv_dbmaintenance.h"
#include "Common/database/sv_offlinevolumes.h"
#include "Common/database/sv_trackdb.h"
#include "Utils/nv_messagebox.h"
#include "tests/Common/database/sv_dbtestenv.h"
#include "tests/support/sv_boxsink.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <vector>

using svtest::DbEngineTest;

namespace {

class MaintenanceDbTest : public svtest::ConnectedDbTest {
protected:
    // A track with its cue points, a cached length and membership in libs.
    qint64 AddTrack(const QString& fn, const QList<qint32>& libs)
    {
        // The true flag creates the row when the name is unknown; with false, as the assertions
        // use it, an unknown name gives -1 and adds nothing.
        const qint64 id = db_->GetTrackId(fn, true);
        EXPECT_GT(id, 0);
        TPlaylistEntry T;
        T.CueIn = 1500;
        T.CueOut = 90000;
        T.MixPoint = 85000;
        EXPECT_TRUE(db_->SetTrackParams(id, T));
        // taginfo is written with plain SQL on the object's own connection, so cleanup has a
        // dependent row to delete without any tag being read from a file.
        db_->ExecuteInTransaction(
            [&] {
                TDbQuery q(*db_->Connection(),
                           QStringLiteral("INSERT INTO taginfo (track_id, length) VALUES (:id, 1000)"));
                q.Bind(QStringLiteral("id"), id);
                q.Execute();
            },
            QStringLiteral("Test"));
        for (qint32 lib : libs)
            EXPECT_TRUE(db_->LibraryAddTrack(lib, id, fn));
        return id;
    }

    bool IsMember(qint32 lib, qint64 id)
    {
        // A library has a table of its own, named by its id: library 3 is looked up in library_3.
        // A duplicate row would count 2 and read as no membership.
        return Count(QStringLiteral("SELECT count(*) FROM library_%1 WHERE track_id=%2").arg(lib).arg(id)) == 1;
    }

};

TEST_P(MaintenanceDbTest, CleanupRemovesMissingFilesAndSparesOfflineOnes)
{
    qint32 lib = -1, other = -1;
    ASSERT_TRUE(db_->LibraryCreate(QStringLiteral("Main"), lib));
    ASSERT_TRUE(db_->LibraryCreate(QStringLiteral("Other"), other));
    const QString a = Path(QStringLiteral("music/a.mp3")), b = Path(QStringLiteral("music/b.mp3"));
    svtest::WriteFileBytes(a, "audio");
    svtest::WriteFileBytes(b, "audio");
    const QString gone = Path(QStringLiteral("music/gone.mp3"));
    // An album folder the user deleted: its tracks are gone for good.
    const QString goneAlbum = Path(QStringLiteral("music/deleted album/x.mp3"));
    // At the root of a disk of fstab that is not mounted; its empty
    // mount-point folder is there.
    QDir().mkpath(Path(QStringLiteral("usb-disk")));
    const QString offline = Path(QStringLiteral("usb-disk/offline.mp3"));
    const qint64 idA = AddTrack(a, {lib});
    AddTrack(b, {lib});
    const qint64 idGone = AddTrack(gone, {lib, other});
    const qint64 idGoneAlbum = AddTrack(goneAlbum, {lib});
    const qint64 idOffline = AddTrack(offline, {lib});
    log_.Clear();

    // The disk is added to the local table as configured, with no matching mount, and that makes a
    // missing file under it count as offline.
    TMountTable mounts = TMountTable::FromSystem();
    mounts.Configured << Path(QStringLiteral("usb-disk"));
    TTrackFileCheck check(mounts, SystemFileTree());
    std::vector<float> progress;
    const TTracksCleanupResult res = db_->TracksCleanup([&](float p) { progress.push_back(p); }, lib, &check);
    // The two are gone.mp3 and the track of the deleted album; a missing parent folder alone does
    // not spare a track.
    EXPECT_EQ(res.Removed, 2) << Errors().toStdString();
    EXPECT_EQ(res.Spared, QStringList{offline});
    // Five tracks give five reports 15 apart, 0 to 60, and 101 marks the end. The values are
    // exact, so a change in the number of tracks above changes this list.
    EXPECT_EQ(progress, (std::vector<float>{0.0f, 15.0f, 30.0f, 45.0f, 60.0f, 101.0f}));
    EXPECT_TRUE(log_.Errors().isEmpty()) << Errors().toStdString();

    EXPECT_EQ(db_->GetTrackId(gone, false), -1);
    EXPECT_EQ(db_->GetTrackId(goneAlbum, false), -1);
    EXPECT_EQ(Count(QStringLiteral("SELECT count(*) FROM taginfo WHERE track_id=%1").arg(idGone)), 0);
    EXPECT_FALSE(IsMember(lib, idGone));
    EXPECT_FALSE(IsMember(lib, idGoneAlbum));
    EXPECT_TRUE(IsMember(other, idGone)) << "other libraries are not touched";
    EXPECT_TRUE(IsMember(lib, idA));

    // The offline track keeps its row, its cue points and its membership.
    EXPECT_EQ(db_->GetTrackId(offline, false), idOffline);
    TPlaylistEntry T;
    bool valid = false;
    // The same id with the cue points from AddTrack shows that the row was kept, not deleted and
    // added again under its name.
    ASSERT_TRUE(db_->GetTrackParams(idOffline, T, valid));
    EXPECT_TRUE(valid);
    EXPECT_EQ(T.CueIn, 1500);
    EXPECT_EQ(T.MixPoint, 85000);
    EXPECT_TRUE(IsMember(lib, idOffline));

    // Nothing missing any more: nothing removed, the progress still closes.
    progress.clear();
    const TTracksCleanupResult again = db_->TracksCleanup([&](float p) { progress.push_back(p); }, lib, &check);
    EXPECT_EQ(again.Removed, 0);
    EXPECT_EQ(again.Spared, QStringList{offline});
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), 101.0f);
    // The system's own check (no such disk in its fstab): now it goes.
    EXPECT_EQ(db_->TracksCleanup(nullptr, lib).Removed, 1);
    EXPECT_EQ(db_->GetTrackId(offline, false), -1);
    EXPECT_TRUE(log_.Errors().isEmpty()) << Errors().toStdString();
}

TEST_P(MaintenanceDbTest, CleanupFailureRemovesNothingAndStillClosesTheProgress)
{
    const QString gone = Path(QStringLiteral("gone.mp3"));
    AddTrack(gone, {});
    std::vector<float> progress;
    // No such library: the removal fails as a whole.
    EXPECT_EQ(db_->TracksCleanup([&](float p) { progress.push_back(p); }, 4242).Removed, 0);
    // ASSERT keeps element 0 from being read on an empty list; the "/Cleanup)" ending names the
    // operation that reported.
    ASSERT_EQ(log_.Errors().size(), 1);
    EXPECT_TRUE(log_.Errors()[0].endsWith(QStringLiteral("/Cleanup)"))) << Errors().toStdString();
    EXPECT_NE(db_->GetTrackId(gone, false), -1);
    // One track gives the single report 0 before the failure; 101 still follows, so a caller's
    // progress display is not left open.
    EXPECT_EQ(progress, (std::vector<float>{0.0f, 101.0f}));
}

TEST_P(MaintenanceDbTest, SQLiteServicesAreRefusedOnMariaDbAndWorkOnSQLite)
{
    const QString backup = Path(QStringLiteral("backup.db"));
    if (!IsSQLite()) {
        EXPECT_FALSE(db_->DatabaseBackup(backup));
        EXPECT_FALSE(db_->DatabaseRestore(backup));
        EXPECT_FALSE(db_->DatabaseCheck());
        EXPECT_TRUE(db_->CheckDBParams().isEmpty());
        EXPECT_FALSE(QFile::exists(backup));
        EXPECT_TRUE(db_->PingResult());
        EXPECT_NE(db_->GetTrackId(QStringLiteral("/m/a.mp3"), true), -1) << "the connection is untouched";
        return;
    }
    const QString lines = db_->CheckDBParams();
    EXPECT_TRUE(lines.startsWith(QStringLiteral("read_uncommitted=0\r\n"))) << lines.toStdString();
    EXPECT_TRUE(lines.contains(QStringLiteral("\r\njournal=wal\r\n"))) << lines.toStdString();
    EXPECT_TRUE(lines.contains(QStringLiteral("\r\nlocking_mode=normal\r\n")));
    EXPECT_TRUE(lines.contains(QStringLiteral("\r\npage_size=4096\r\n")));
    EXPECT_TRUE(lines.endsWith(QStringLiteral("\r\nbusy_timeout=10000\r\n")));
    // Eight line breaks with the last at the very end mean eight name=value lines and no trailing
    // text.
    EXPECT_EQ(lines.count(QStringLiteral("\r\n")), 8);
    EXPECT_EQ(db_->GetSQLiteVersion(), QString::fromUtf8(sqlite3_libversion()));
}

INSTANTIATE_TEST_SUITE_P(Engines, MaintenanceDbTest, ::testing::Values(TDbEngine::SQLite, TDbEngine::MariaDB),
                         svtest::EngineName);

// ---- SQLite files ----

class MaintenanceSQLiteTest : public svtest::TempDirTest {
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        db_.SetOnError(log_.Sink());
        db_.Connect(DbFile());
        ASSERT_TRUE(db_.PingResult());
        log_.Clear();
    }
    QString DbFile() const { return Path(QStringLiteral("tracks.db")); }

    // The sqlite3 program's answer, so our copy is judged by another reader.
    static QString Sqlite3(const QString& file, const QString& sql)
    {
        // A missing program gives a text that matches no expected answer, so the case fails
        // instead of passing unchecked.
        const QString exe = QStandardPaths::findExecutable(QStringLiteral("sqlite3"));
        if (exe.isEmpty())
            return QStringLiteral("<no sqlite3 program>");
        QProcess p;
        p.start(exe, {file, sql});
        if (!p.waitForFinished(60000))
            return QStringLiteral("<sqlite3 did not finish>");
        // Error output is joined to the answer, so a complaint on stderr spoils an otherwise
        // correct "ok".
        return QString::fromUtf8(p.readAllStandardOutput()).trimmed() + QString::fromUtf8(p.readAllStandardError());
    }

    // Declared before db_ so that it is destroyed after it: the sink holds a pointer to this log.
    svtest::TSinkLog log_;
    TdmSQLite db_;
};

TEST_F(MaintenanceSQLiteTest, BackupIsAValidCopyAndRestoreBringsItBack)
{
    for (int i = 0; i < 50; ++i)
        ASSERT_NE(db_.GetTrackId(QStringLiteral("/m/%1.mp3").arg(i), true), -1);
    qint32 lib = -1;
    ASSERT_TRUE(db_.LibraryCreate(QStringLiteral("Kept"), lib));

    const QString backup = Path(QStringLiteral("backup/tracks-copy.db"));
    QDir().mkpath(Path(QStringLiteral("backup")));
    ASSERT_TRUE(db_.DatabaseBackup(backup));
    EXPECT_EQ(Sqlite3(backup, QStringLiteral("PRAGMA integrity_check")), QStringLiteral("ok"));
    EXPECT_EQ(Sqlite3(backup, QStringLiteral("SELECT count(*) FROM tracks2")), QStringLiteral("50"));
    EXPECT_EQ(Sqlite3(backup, QStringLiteral("SELECT name FROM libraries")), QStringLiteral("Kept"));

    // Changes after the copy are undone by the restore, on the open object.
    ASSERT_NE(db_.GetTrackId(QStringLiteral("/m/new.mp3"), true), -1);
    ASSERT_TRUE(db_.LibraryDelete(lib));
    ASSERT_TRUE(db_.DatabaseRestore(backup));
    EXPECT_EQ(db_.GetTrackId(QStringLiteral("/m/new.mp3"), false), -1);
    EXPECT_NE(db_.GetTrackId(QStringLiteral("/m/49.mp3"), false), -1);
    // The id itself is part of the copy; library tables are named by it, so a renumbered library
    // would lose its tracks.
    EXPECT_EQ(db_.LibraryGetIdByName(QStringLiteral("Kept")), lib);
    EXPECT_TRUE(db_.LibraryAddTrack(lib, 1, QStringLiteral("/m/1.mp3"))) << "its table came back too";
    EXPECT_TRUE(log_.Errors().isEmpty()) << log_.Errors().join('\n').toStdString();

    // Onto or from the database's own file, or from nothing: refused.
    EXPECT_FALSE(db_.DatabaseBackup(DbFile()));
    EXPECT_FALSE(db_.DatabaseRestore(DbFile()));
    EXPECT_FALSE(db_.DatabaseRestore(Path(QStringLiteral("none.db"))));
    EXPECT_FALSE(db_.DatabaseBackup(Path(QStringLiteral("no/such/folder/x.db"))));
    EXPECT_NE(db_.GetTrackId(QStringLiteral("/m/49.mp3"), false), -1);
}

TEST_F(MaintenanceSQLiteTest, CheckValidatesAndLeavesTheObjectConnected)
{
    ASSERT_NE(db_.GetTrackId(QStringLiteral("/m/a.mp3"), true), -1);
    EXPECT_TRUE(db_.DatabaseCheck());
    // Connecting in SetUp gave 1, so the reopening done by the check makes 2.
    EXPECT_EQ(db_.ConnectId(), 2) << "the main connection was closed and opened again";
    qint32 lib = -1;
    EXPECT_TRUE(db_.LibraryCreate(QStringLiteral("After"), lib));
    QList<TLibraryListItem> list;
    db_.LibraryGetList(list);
    EXPECT_EQ(list.size(), 1);
    EXPECT_NE(db_.GetTrackId(QStringLiteral("/m/a.mp3"), false), -1);
    EXPECT_TRUE(log_.Errors().isEmpty()) << log_.Errors().join('\n').toStdString();
}

TEST_F(MaintenanceSQLiteTest, CheckOfADamagedFileShowsTheMessageAndFails)
{
    // The connection is closed before the file is overwritten, so no open handle or cached page
    // can write over the garbage.
    db_.Disconnect();
    // Not a database any more (a WAL file, if any, went with the close).
    svtest::WriteFileBytes(DbFile(), QByteArray(8192, 'x'));
    db_.Connect(DbFile()); // reopens, fails, reported
    log_.Clear();

    svtest::TFakeMessageBoxSink sink{IDOK};
    // The sink is global and points to a local object, so the previous one is put back before the
    // first ASSERT, which could leave the function early.
    TMessageBoxSink* previous = SetMessageBoxSink(&sink);
    const bool ok = db_.DatabaseCheck();
    SetMessageBoxSink(previous);
    EXPECT_FALSE(ok);
    ASSERT_EQ(sink.Boxes.size(), 1u);
    EXPECT_TRUE(sink.Boxes[0].Text.startsWith(QStringLiteral(
        "Unable to optimize database. Please ensure that all programs using the database are closed. Error: ")))
        << sink.Boxes[0].Text.toStdString();
    EXPECT_TRUE(sink.Boxes[0].Text.endsWith(QStringLiteral(" (EDatabaseError)")));
    EXPECT_EQ(sink.Boxes[0].Caption, QStringLiteral("Error"));
    EXPECT_EQ(sink.Boxes[0].Flags, 48);
}

TEST(MaintenanceUnconnected, NothingRunsAndNoProgressIsReported)
{
    svtest::TSinkLog log;
    TdmSQLite db;
    db.SetOnError(log.Sink());
    int calls = 0;
    EXPECT_EQ(db.TracksCleanup([&](float) { ++calls; }, 1).Removed, 0);
    // Not even the 0 and 101 of a failed cleanup appear: the call returns before the progress
    // starts.
    EXPECT_EQ(calls, 0);
    EXPECT_FALSE(db.DatabaseCheck());
    EXPECT_FALSE(db.DatabaseBackup(QStringLiteral("/tmp/x.db")));
    EXPECT_TRUE(db.CheckDBParams().isEmpty());
    // The version comes from the SQLite library, so it needs no open database.
    EXPECT_EQ(db.GetSQLiteVersion(), QString::fromUtf8(sqlite3_libversion()));
    EXPECT_TRUE(log.Items.empty());
}

} // namespace
