#include "librova/core/lv_addtracks.h"

#include "Common/audio/audio_duration.h"
#include "Common/database/sv_taglibbinding.h"
#include "Common/database/sv_trackdb.h"
#include "Common/database/sv_trackinfo.h"
#include "Common/sv_basetypes.h"
#include "Utils/nv_types.h"
#include "Utils/nv_utils.h"

#include "tests/support/sv_bindfs.h"
#include "tests/support/sv_stuckshare.h"
#include "tests/support/sv_testenv.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QTemporaryDir>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cmath>
#include <mutex>
#include <set>
#include <thread>

namespace {

struct TFixtureTrack {
    const char* Name;  // file name in the fixture folder
    const char* Title;
    const char* Artist;
    const char* Bpm;   // empty: none
    double Seconds;
};

const TFixtureTrack kFixtures[] = {
    {"one.mp3", "First Song", "Alpha Band", "", 2.0},
    {"two.flac", "Second Song", "Beta Duo", "120.6", 3.0},
    {"three.mp3", "Third Song", "Gamma", "", 1.5},
};

QByteArray RunTool(const QString& program, const QStringList& args, int* exitCode = nullptr)
{
    return svtest::RunProgram(program, args, exitCode);
}

// Tagged tones made once per run with ffmpeg; empty path when it failed.
QString FixturePath(const TFixtureTrack& track)
{
    static QTemporaryDir dir;
    static QMap<QString, QString> made;
    const QString name = QString::fromUtf8(track.Name);
    if (made.contains(name))
        return made.value(name);
    const QString out = dir.filePath(name);
    QStringList args = {"-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                        QStringLiteral("sine=frequency=440:duration=%1:sample_rate=44100").arg(track.Seconds),
                        "-ac", "2", "-metadata", QStringLiteral("title=") + QString::fromUtf8(track.Title),
                        "-metadata", QStringLiteral("artist=") + QString::fromUtf8(track.Artist)};
    if (*track.Bpm)
        args << "-metadata" << QStringLiteral("BPM=") + QString::fromUtf8(track.Bpm);
    if (name.endsWith(u".mp3"_qs))
        args << "-c:a" << "libmp3lame" << "-b:a" << "64k";
    else
        args << "-c:a" << "flac";
    args << out;
    int rc = -1;
    RunTool("ffmpeg", args, &rc);
    made.insert(name, rc == 0 && QFileInfo(out).size() > 0 ? out : QString());
    return made.value(name);
}

// ffprobe's duration in ms, -1 when it cannot tell.
qint64 ProbeDurationMs(const QString& fn)
{
    int rc = -1;
    const QByteArray out = RunTool("ffprobe", {"-v", "error", "-show_entries", "format=duration", "-of",
                                               "default=noprint_wrappers=1:nokey=1", fn},
                                   &rc);
    bool ok = false;
    const double s = out.trimmed().toDouble(&ok);
    return rc == 0 && ok ? qint64(std::llround(s * 1000.0)) : -1;
}

struct TRow {
    qint64 TrackId = -1;
    QString Title, Artist, DateAdded, BPM;
    qint32 Duration = 0;
};

class AddTracksTest : public svtest::TempDirTest {
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        auto loader = std::make_unique<TTagLibLoader>(QStringLiteral(SONVERO_STAGE_DIR));
        ASSERT_TRUE(loader->LoadError().isEmpty()) << loader->LoadError().toStdString();
        SetTagLoader(std::move(loader));
        TDatabaseParams params;
        params.DBPath = Path("tracks.db");
        params.UsrDir = Path() + u'/';
        InitTagEdit(aiSQLite, params);
        ASSERT_TRUE(dmSQLite && dmSQLite->PingResult());
        SetMediaDurationHooks(DurationCacheGet, DurationCacheSet);
        ASSERT_TRUE(dmSQLite->LibraryCreate(QStringLiteral("Music"), Lib));
    }

    void TearDown() override
    {
        SetMediaDurationHooks(nullptr, nullptr);
        DoneTagEdit();
        FreeTagLoader();
        TempDirTest::TearDown();
    }

    // Copies of the fixtures below Path(AFolder) (two of them in a
    // subfolder) plus a text file; the media files in fixture order.
    QStringList MakeFolder(const QString& AFolder)
    {
        QStringList files;
        QDir().mkpath(Path(AFolder + "/sub"));
        for (size_t i = 0; i < std::size(kFixtures); ++i) {
            const QString src = FixturePath(kFixtures[i]);
            if (src.isEmpty())
                return {};
            const QString dst = Path(AFolder + (i ? "/sub/" : "/") + QString::fromUtf8(kFixtures[i].Name));
            if (!QFile::copy(src, dst))
                return {};
            QFile::setPermissions(dst, QFile::permissions(dst) | QFile::WriteOwner);
            files << dst;
        }
        svtest::WriteFileBytes(Path(AFolder + "/notes.txt"), "not music");
        return files;
    }

    QMap<QString, TRow> Rows(qint32 ALib)
    {
        QMap<QString, TRow> rows;
        EXPECT_TRUE(dmSQLite->LibrarySelect(ALib, [&](const TPlaylistEntry& e) {
            TRow r;
            r.TrackId = e.TrackId;
            r.Title = e.Title;
            r.Artist = e.Artist;
            r.DateAdded = e.DateAdded;
            r.BPM = e.BPM;
            r.Duration = e.Duration;
            rows.insert(e.Filename, r);
        }));
        return rows;
    }

    qint32 Lib = -1;
};

TEST_F(AddTracksTest, FolderAddedToNewLibraryGivesTaggedRowsOnceEach)
{
    const QStringList media = MakeFolder("music");
    if (media.isEmpty())
        GTEST_SKIP() << "ffmpeg could not make the fixtures";

    QStringList listed = ListFilesToAdd(Path("music*"));
    listed.sort();
    QStringList expected = media;
    expected.sort();
    EXPECT_EQ(listed, expected) << "supported files of the tree, without the text file";

    const TDateTime before = NowDateTime();
    QStringList files = listed;
    files << Path("music/notes.txt");
    int calls = 0;
    const TAddTracksResult res = AddFiles(Lib, files, TAddTrackTypes{}, [&](const TAddTracksProgress& p) {
        ++calls;
        EXPECT_EQ(p.Total, 4);
        EXPECT_LE(p.Done, 4);
        return true;
    });
    EXPECT_EQ(res.Added, 3);
    EXPECT_EQ(res.Failed, 1);
    EXPECT_EQ(res.Done, 4);
    EXPECT_FALSE(res.Stopped);
    EXPECT_GE(calls, 1);

    const QMap<QString, TRow> rows = Rows(Lib);
    ASSERT_EQ(rows.size(), 3);
    for (size_t i = 0; i < std::size(kFixtures); ++i) {
        const QString fn = media[qsizetype(i)];
        SCOPED_TRACE(fn.toStdString());
        ASSERT_TRUE(rows.contains(fn));
        const TRow& r = rows[fn];
        EXPECT_EQ(r.TrackId, dmSQLite->GetTrackId(fn, false));
        EXPECT_GE(r.TrackId, 0);
        EXPECT_EQ(r.Title, QString::fromUtf8(kFixtures[i].Title));
        EXPECT_EQ(r.Artist, QString::fromUtf8(kFixtures[i].Artist));
        TDateTime added = 0;
        ASSERT_TRUE(TryParseDateTimeISO(r.DateAdded, added)) << r.DateAdded.toStdString();
        EXPECT_GE(added, before - 2.0 / 86400.0);
        EXPECT_LE(added, NowDateTime() + 2.0 / 86400.0);
        // The duration is in the cache, as ffprobe measures it.
        const qint64 probed = ProbeDurationMs(fn);
        if (probed > 0) {
            EXPECT_NEAR(r.Duration, probed, 60);
        }
        TPlaylistEntry cached;
        EXPECT_TRUE(dmSQLite->CacheGet(fn, r.TrackId, cached) & crLength);
    }
    EXPECT_EQ(rows[media[1]].BPM, u"121"_qs) << "BPM from the tag, rounded";
    EXPECT_EQ(rows[media[0]].BPM, QString());

    // A date added that is already there stays; adding again makes no
    // second row and keeps the ids.
    TPlaylistEntry T;
    ReadTrackInfo(media[0], T, toAddInfo, nullptr);
    T.DateAdded = u"2001-02-03 04:05:06"_qs;
    WriteTrackInfo(media[0], T, toAddInfoOnly);

    const TAddTracksResult again = AddFiles(Lib, files, TAddTrackTypes{});
    EXPECT_EQ(again.Added, 3) << "members already count as accepted";
    const QMap<QString, TRow> rows2 = Rows(Lib);
    ASSERT_EQ(rows2.size(), 3);
    for (const QString& fn : media)
        EXPECT_EQ(rows2[fn].TrackId, rows[fn].TrackId);
    EXPECT_EQ(rows2[media[0]].DateAdded, u"2001-02-03 04:05:06"_qs);
    EXPECT_EQ(rows2[media[2]].DateAdded, rows[media[2]].DateAdded);

    // The single-file path agrees.
    EXPECT_TRUE(AddTrack(Lib, media[2], TAddTrackTypes{}));
    EXPECT_FALSE(AddTrack(Lib, Path("music/notes.txt"), TAddTrackTypes{}));
    EXPECT_EQ(Rows(Lib).size(), 3);
}

TEST_F(AddTracksTest, UnreadableFileStillGetsIdAndRow)
{
    const QString fn = Path("broken.mp3");
    svtest::WriteFileBytes(fn, QByteArray(3000, '\x55'));
    const QString missing = Path("gone.flac");
    const TAddTracksResult res = AddFiles(Lib, {fn, missing}, TAddTrackTypes{});
    EXPECT_EQ(res.Added, 2);
    const QMap<QString, TRow> rows = Rows(Lib);
    ASSERT_EQ(rows.size(), 2);
    EXPECT_GE(rows[fn].TrackId, 0);
    EXPECT_EQ(rows[fn].Title, QString());
    EXPECT_GE(rows[missing].TrackId, 0);
}

// A name that is not valid UTF-8 on disk cannot be opened under its decoded
// name: it is reported, not added as an empty row, and nothing else suffers.
TEST_F(AddTracksTest, NamesThatAreNotValidUtf8AreReportedAsNotAdded)
{
    const QStringList media = MakeFolder("music");
    if (media.isEmpty())
        GTEST_SKIP() << "ffmpeg could not make the fixtures";
    const QByteArray raw = QFile::encodeName(Path("music")) + "/caf\xe9.mp3";
    ASSERT_TRUE(QFile::copy(media[0], Path("music/tmp.mp3")));
    ASSERT_EQ(::rename(QFile::encodeName(Path("music/tmp.mp3")).constData(), raw.constData()), 0);

    const QStringList listed = ListFilesToAdd(Path("music"));
    ASSERT_EQ(listed.size(), 4);
    const TAddTracksResult res = AddFiles(Lib, listed, TAddTrackTypes{});
    EXPECT_EQ(res.Added, 3);
    EXPECT_EQ(res.Failed, 1);
    ASSERT_EQ(res.NotAdded.size(), 1);
    EXPECT_EQ(res.NotAdded[0].FileName, Path("music/caf") + QChar::ReplacementCharacter + u".mp3"_qs);
    EXPECT_EQ(res.NotAdded[0].Reason, u"file name is not valid UTF-8"_qs);
    EXPECT_EQ(dmSQLite->GetTrackId(res.NotAdded[0].FileName, false), -1);
    EXPECT_EQ(Rows(Lib).size(), 3);
    // Refusals of the type filter are counted, not listed.
    EXPECT_TRUE(AddFiles(Lib, {Path("music/notes.txt")}, TAddTrackTypes{}).NotAdded.isEmpty());
    ::unlink(raw.constData());
}

// A name with a line break would stand on two lines of every playlist the
// library writes: it is refused with its reason, and gets no track row.
TEST_F(AddTracksTest, NamesWithALineBreakAreReportedAsNotAdded)
{
    const QStringList media = MakeFolder("music");
    if (media.isEmpty())
        GTEST_SKIP() << "ffmpeg could not make the fixtures";
    const QString newline = Path("music/two\nlines.mp3");
    const QString carriage = Path("music/two\rlines.mp3");
    ASSERT_TRUE(QFile::copy(media[0], newline));
    ASSERT_TRUE(QFile::copy(media[0], carriage));
    const TAddTracksResult res = AddFiles(Lib, {media[0], newline, carriage}, TAddTrackTypes{});
    EXPECT_EQ(res.Added, 1);
    EXPECT_EQ(res.Failed, 2);
    ASSERT_EQ(res.NotAdded.size(), 2);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(res.NotAdded[i].FileName, i == 0 ? newline : carriage);
        EXPECT_EQ(res.NotAdded[i].Reason, AddReasonNameLineBreak);
        EXPECT_EQ(dmSQLite->GetTrackId(res.NotAdded[i].FileName, false), -1);
    }
    EXPECT_FALSE(AddTrack(Lib, newline, TAddTrackTypes{}));
    EXPECT_EQ(dmSQLite->GetTrackId(newline, false), -1);
    EXPECT_EQ(Rows(Lib).keys(), QStringList{media[0]});
}

TEST(AddTrackTypeAllowedTest, FollowsIncludeAudioAndVideo)
{
    struct TCase {
        const char* FN;
        bool Audio, Video, Expected;
    };
    const TCase cases[] = {
        {"/m/a.mp3", true, false, true},    {"/m/a.MP3", true, false, true},
        {"/m/v.mp4", true, false, false},   {"/m/v.mp4", true, true, true},
        {"/m/a.mp3", false, true, false},   {"/m/v.mkv", false, true, true},
        {"/m/a.flac", false, false, false}, {"/m/v.avi", false, false, false},
        {"/m/a.txt", true, true, false},    {"/m/noext", true, true, false},
        {"/m/run.cmd", true, false, true},  {"", true, true, false},
        {"/m.dir/file", true, true, false},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(AddTrackTypeAllowed(QString::fromUtf8(c.FN), TAddTrackTypes{c.Audio, c.Video}), c.Expected)
            << c.FN << " audio=" << c.Audio << " video=" << c.Video;
}

TEST_F(AddTracksTest, VideoOnlyAndNothingSettings)
{
    const QStringList media = MakeFolder("music");
    if (media.isEmpty())
        GTEST_SKIP() << "ffmpeg could not make the fixtures";
    EXPECT_EQ(AddFiles(Lib, media, TAddTrackTypes{false, false}).Failed, 3);
    EXPECT_EQ(AddFiles(Lib, media, TAddTrackTypes{false, true}).Added, 0);
    EXPECT_TRUE(Rows(Lib).isEmpty());
    EXPECT_EQ(dmSQLite->GetTrackId(media[0], false), -1) << "a refused file touches nothing";

    // A video is measured outside the batches; its duration is cached all
    // the same.
    const QString video = Path("music/clip.mp4");
    int rc = -1;
    RunTool("ffmpeg",
            {"-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "testsrc=duration=2:size=64x48:rate=10",
             "-f", "lavfi", "-i", "sine=frequency=440:duration=2", "-c:v", "mpeg4", "-c:a", "aac", "-shortest", video},
            &rc);
    if (rc != 0)
        GTEST_SKIP() << "ffmpeg could not make the video";
    const TAddTracksResult res = AddFiles(Lib, QStringList(media) << video, TAddTrackTypes{false, true});
    EXPECT_EQ(res.Added, 1);
    EXPECT_EQ(res.Failed, 3);
    const QMap<QString, TRow> rows = Rows(Lib);
    ASSERT_EQ(rows.keys(), QStringList{video});
    const qint64 probed = ProbeDurationMs(video);
    if (probed > 0) {
        EXPECT_NEAR(rows[video].Duration, probed, 150);
    }
    EXPECT_FALSE(rows[video].DateAdded.isEmpty());
}

TEST_F(AddTracksTest, ImportsPlaylistLegacyListAndAnotherLibrary)
{
    const QStringList media = MakeFolder("music");
    if (media.isEmpty())
        GTEST_SKIP() << "ffmpeg could not make the fixtures";

    // M3U with a relative and an absolute path.
    svtest::WriteFileBytes(Path("music/list.m3u8"),
                           ("#EXTM3U\n#EXTINF:2,Alpha Band - First Song\none.mp3\n" + media[2] + "\n").toUtf8());
    const QStringList m3u = ReadImportList(Path("music/list.m3u8"));
    EXPECT_EQ(m3u, (QStringList{media[0], media[2]}));

    // The legacy XML list.
    svtest::WriteFileBytes(Path("old.XML"), ("<?xml version=\"1.0\"?>\n<Database><Tracks><Track filename=\"" +
                                             media[1] + "\"/></Tracks></Database>\n")
                                                .toUtf8());
    EXPECT_EQ(ReadImportList(Path("old.XML")), QStringList{media[1]});
    svtest::WriteFileBytes(Path("bad.xml"), "<Database><Tracks>");
    EXPECT_TRUE(ReadImportList(Path("bad.xml")).isEmpty());
    EXPECT_TRUE(ReadImportList(Path("none.m3u")).isEmpty());

    EXPECT_EQ(AddFiles(Lib, m3u, TAddTrackTypes{}).Added, 2);
    EXPECT_EQ(AddFiles(Lib, ReadImportList(Path("old.XML")), TAddTrackTypes{}).Added, 1);
    const QMap<QString, TRow> rows = Rows(Lib);
    ASSERT_EQ(rows.size(), 3);

    // Another library gets the same tracks (ids found again by name);
    // importing a library into itself adds nothing new.
    qint32 other = -1;
    ASSERT_TRUE(dmSQLite->LibraryCreate(QStringLiteral("Other"), other));
    const QStringList names = LibraryFileNames(Lib);
    EXPECT_EQ(names.size(), 3);
    EXPECT_EQ(AddFiles(other, names, TAddTrackTypes{}).Added, 3);
    const QMap<QString, TRow> copied = Rows(other);
    ASSERT_EQ(copied.size(), 3);
    for (const QString& fn : media)
        EXPECT_EQ(copied[fn].TrackId, rows[fn].TrackId);
    EXPECT_EQ(AddFiles(Lib, LibraryFileNames(Lib), TAddTrackTypes{}).Added, 3);
    EXPECT_EQ(Rows(Lib).size(), 3);
    EXPECT_TRUE(LibraryFileNames(987654).isEmpty());
}

TEST_F(AddTracksTest, StoppingKeepsWhatWasAdded)
{
    const QStringList media = MakeFolder("music");
    if (media.isEmpty())
        GTEST_SKIP() << "ffmpeg could not make the fixtures";
    int calls = 0;
    const TAddTracksResult res = AddFiles(
        Lib, media, TAddTrackTypes{},
        [&](const TAddTracksProgress& p) {
            ++calls;
            EXPECT_EQ(p.Done, calls);
            EXPECT_EQ(p.FileName, media[calls - 1]);
            return calls < 2;
        },
        TAddBatchLimits{1, 100000});
    EXPECT_TRUE(res.Stopped);
    EXPECT_EQ(res.Done, 2);
    EXPECT_EQ(res.Added, 2);
    const QMap<QString, TRow> rows = Rows(Lib);
    EXPECT_EQ(rows.size(), 2);
    EXPECT_FALSE(rows.contains(media[2]));
}

// A batch whose commit fails loses its files, and they count as not added;
// the other batches stay. The commit is made to fail by a deferred foreign
// key that a trigger breaks for one file name.
TEST_F(AddTracksTest, FailedBatchCommitCountsItsFilesAsNotAdded)
{
    const QStringList media = MakeFolder("music");
    if (media.isEmpty())
        GTEST_SKIP() << "ffmpeg could not make the fixtures";
    const QString bad = Path("music/bad one.mp3");
    ASSERT_TRUE(QFile::copy(media[0], bad));
    {
        std::lock_guard lock(dmSQLite->Lock());
        TDbConnection& c = *dmSQLite->Connection();
        c.Exec(u"PRAGMA foreign_keys=ON"_qs);
        c.Exec(u"CREATE TABLE fkparent (id INTEGER PRIMARY KEY)"_qs);
        c.Exec(u"CREATE TABLE fkchild (pid INTEGER REFERENCES fkparent(id) DEFERRABLE INITIALLY DEFERRED)"_qs);
        c.Exec(QStringLiteral("CREATE TRIGGER breakcommit AFTER INSERT ON library_%1 WHEN NEW.fn LIKE '%%bad one%%' "
                              "BEGIN INSERT INTO fkchild VALUES (999); END")
                   .arg(Lib));
    }
    // Chunks of two: {bad, one}, {three, two}.
    const QStringList files = {bad, media[0], media[2], media[1]};
    const TAddTracksResult res = AddFiles(Lib, files, TAddTrackTypes{}, {}, TAddBatchLimits{2, 100000});
    EXPECT_EQ(res.Added, 2);
    EXPECT_EQ(res.Failed, 2);
    const QMap<QString, TRow> rows = Rows(Lib);
    EXPECT_EQ(rows.keys(), (QStringList{media[2], media[1]})) << "three.mp3 and two.flac";
    EXPECT_TRUE(LastDatabaseError().contains(u"AddBatch"_qs)) << LastDatabaseError().toStdString();
    // The user is told which files and why.
    ASSERT_EQ(res.NotAdded.size(), 2);
    EXPECT_EQ(res.NotAdded[0].FileName, bad);
    EXPECT_EQ(res.NotAdded[1].FileName, media[0]);
    EXPECT_TRUE(res.NotAdded[0].Reason.startsWith(u"database error: "_qs)) << res.NotAdded[0].Reason.toStdString();
    EXPECT_TRUE(NotAddedMessage(res.NotAdded).startsWith(u"2 files were not added:\n"_qs + bad + u": database error"_qs));

    // Without the broken file the next add goes through.
    EXPECT_EQ(AddFiles(Lib, {media[0]}, TAddTrackTypes{}).Added, 1);
}

// True when another thread could take the database lock right now.
bool DatabaseFreeForOthers()
{
    bool free = false;
    std::thread t([&] {
        free = dmSQLite->Lock().try_lock();
        if (free)
            dmSQLite->Lock().unlock();
    });
    t.join();
    return free;
}

// Another program holding the write lock (the player, a tool): the add
// waits for it, telling the callback and holding nothing the others need,
// and drops no file once the lock ends; stopped while it waits, it adds
// nothing of the chunk in hand.
TEST_F(AddTracksTest, BusyDatabaseIsWaitedForAndNoFileIsDropped)
{
    const QStringList media = MakeFolder("music");
    if (media.isEmpty())
        GTEST_SKIP() << "ffmpeg could not make the fixtures";
    qint32 second = -1;
    ASSERT_TRUE(dmSQLite->LibraryCreate(u"Second"_qs, second));
    auto holder = TDbConnection::CreateSQLite({Path("tracks.db")});
    holder->Open();
    const TAddBatchLimits limits{250, 100, 0, 5};

    holder->Exec(u"BEGIN EXCLUSIVE"_qs);
    int waits = 0;
    bool freeWhileWaiting = true;
    const TAddTracksResult res = AddFiles(
        Lib, media, TAddTrackTypes{},
        [&](const TAddTracksProgress& p) {
            if (p.WaitingForDatabase) {
                ++waits;
                freeWhileWaiting = freeWhileWaiting && DatabaseFreeForOthers();
                if (waits == 3)
                    holder->Exec(u"COMMIT"_qs);
            }
            return true;
        },
        limits);
    EXPECT_EQ(waits, 3);
    EXPECT_TRUE(freeWhileWaiting);
    EXPECT_EQ(res.Added, 3);
    EXPECT_TRUE(res.NotAdded.isEmpty()) << res.NotAdded.value(0).Reason.toStdString();
    EXPECT_EQ(Rows(Lib).size(), 3);

    holder->Exec(u"BEGIN EXCLUSIVE"_qs);
    const TAddTracksResult stopped = AddFiles(
        second, media, TAddTrackTypes{}, [](const TAddTracksProgress& p) { return !p.WaitingForDatabase; }, limits);
    holder->Exec(u"ROLLBACK"_qs);
    EXPECT_TRUE(stopped.Stopped);
    EXPECT_EQ(stopped.Done, 0);
    EXPECT_EQ(stopped.Added + stopped.Failed, 0);
    EXPECT_TRUE(Rows(second).isEmpty());
}

std::atomic<int> gFileLooks{0};
std::atomic<int> gLooksUnderLock{0};
// The thread that runs the add, and with it every batch that takes the
// database lock. The workers read the next chunk's files while it stores the
// one before: a look there under its lock waits for nothing it holds.
std::thread::id gAddThread;

void NoteFileLook()
{
    ++gFileLooks;
    if (std::this_thread::get_id() == gAddThread && !DatabaseFreeForOthers())
        ++gLooksUnderLock;
}

// Tags as the real library reads them, with a look at the database lock.
class TWatchingTagger : public TTagLibTagger {
public:
    bool ReadFromFile(const QString& FN) override
    {
        NoteFileLook();
        return TTagLibTagger::ReadFromFile(FN);
    }
};

bool WatchingDurationGet(const QString& FN, qint64& ADuration, qint64 ATrackId)
{
    NoteFileLook();
    return DurationCacheGet(FN, ADuration, ATrackId);
}

// A slow file (a sleeping disk, a share) must never keep the player and the
// other threads from the database: the files are read and measured while no
// batch holds it.
TEST_F(AddTracksTest, FilesAreReadAndMeasuredWithoutTheDatabaseLock)
{
    const QStringList media = MakeFolder("music");
    if (media.isEmpty())
        GTEST_SKIP() << "ffmpeg could not make the fixtures";
    SetTrackInfoTaggerFactory([] { return std::make_unique<TWatchingTagger>(); });
    SetMediaDurationHooks(WatchingDurationGet, DurationCacheSet);
    gFileLooks = 0;
    gLooksUnderLock = 0;
    gAddThread = std::this_thread::get_id();
    const TAddTracksResult res = AddFiles(Lib, media, TAddTrackTypes{});
    SetTrackInfoTaggerFactory(nullptr);
    EXPECT_EQ(res.Added, 3);
    EXPECT_GE(gFileLooks.load(), 3);
    EXPECT_EQ(gLooksUnderLock.load(), 0);
    // What was read is all there.
    const QMap<QString, TRow> rows = Rows(Lib);
    ASSERT_EQ(rows.size(), 3);
    EXPECT_EQ(rows[media[1]].Title, u"Second Song"_qs);
    EXPECT_GT(rows[media[1]].Duration, 2900);
    EXPECT_FALSE(rows[media[1]].DateAdded.isEmpty());
}

// Another thread uses the store (store lock, then database lock) all the
// while: the batches must keep that order, or the two threads deadlock.
TEST_F(AddTracksTest, StoreUsersOnOtherThreadsKeepRunning)
{
    const QStringList media = MakeFolder("music");
    if (media.isEmpty())
        GTEST_SKIP() << "ffmpeg could not make the fixtures";
    QStringList files;
    for (int i = 0; i < 40; ++i) {
        const QString fn = Path(QStringLiteral("music/copy %1.mp3").arg(i));
        ASSERT_TRUE(QFile::copy(media[i % 2 ? 0 : 2], fn));
        files << fn;
    }
    std::atomic<bool> stop{false};
    std::atomic<int> rounds{0};
    std::thread worker([&] {
        while (!stop) {
            TPlaylistEntry T;
            ReadTrackInfo(media[1], T, toAddInfo, nullptr);
            T.Comment = QStringLiteral("round %1").arg(rounds.load());
            WriteTrackInfo(media[1], T, toAddInfoOnly);
            dmSQLite->LibraryGetDuration(Lib);
            ++rounds;
        }
    });
    const TAddTracksResult res = AddFiles(Lib, files, TAddTrackTypes{}, {}, TAddBatchLimits{8, 100000});
    stop = true;
    worker.join();
    EXPECT_EQ(res.Added, 40);
    EXPECT_EQ(Rows(Lib).size(), 40);
    EXPECT_GT(rounds.load(), 0);
}

// Tags as the real library reads them; notes the threads that read, and the
// first read waits (a bounded time) until a second thread reads too, so a
// pool that does not run the files side by side shows.
class TMeetingTagger : public TTagLibTagger {
public:
    static inline std::mutex Lock;
    static inline std::condition_variable Met;
    static inline std::set<std::thread::id> Threads;

    bool ReadFromFile(const QString& FN) override
    {
        {
            std::unique_lock l(Lock);
            Threads.insert(std::this_thread::get_id());
            Met.notify_all();
            Met.wait_until(l, std::chrono::system_clock::now() + std::chrono::seconds(10),
                           [] { return Threads.size() >= 2; });
        }
        return TTagLibTagger::ReadFromFile(FN);
    }
};

// The files are read on several threads, and the result is still that of
// adding them one after the other: ids in list order, each file its own
// tags, and a file named twice read and written by one thread in turn.
TEST_F(AddTracksTest, FilesAreReadOnSeveralThreadsInListOrder)
{
    const QStringList media = MakeFolder("music");
    if (media.isEmpty())
        GTEST_SKIP() << "ffmpeg could not make the fixtures";
    QStringList files;
    QStringList titles;
    for (int i = 0; i < 24; ++i) {
        const int src = i % 3;
        const QString fn = Path(QStringLiteral("music/copy %1.").arg(i)) + QFileInfo(media[src]).suffix();
        ASSERT_TRUE(QFile::copy(media[src], fn));
        QFile::setPermissions(fn, QFile::permissions(fn) | QFile::WriteOwner);
        files << fn;
        titles << QString::fromUtf8(kFixtures[src].Title);
    }
    files.insert(5, files[2]);
    titles.insert(5, titles[2]);
    TMeetingTagger::Threads.clear();
    SetTrackInfoTaggerFactory([] { return std::make_unique<TMeetingTagger>(); });
    const TAddTracksResult res = AddFiles(Lib, files, TAddTrackTypes{}, {}, TAddBatchLimits{8, 100000, 4});
    SetTrackInfoTaggerFactory(nullptr);
    EXPECT_EQ(res.Added, files.size());
    EXPECT_GE(TMeetingTagger::Threads.size(), 2u);

    const QMap<QString, TRow> rows = Rows(Lib);
    ASSERT_EQ(rows.size(), files.size() - 1);
    qint64 lastId = -1;
    for (qsizetype i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(files[i].toStdString());
        const TRow& r = rows[files[i]];
        EXPECT_EQ(r.Title, titles[i]);
        EXPECT_FALSE(r.DateAdded.isEmpty());
        EXPECT_GT(r.Duration, 1000);
        if (i == 5) {
            EXPECT_EQ(r.TrackId, rows[files[2]].TrackId);
            continue;
        }
        EXPECT_GT(r.TrackId, lastId);
        lastId = r.TrackId;
    }
}

// Tags as the real library reads them; the read of one file gets stuck:
// on the stand-in share until the test lets it go, or on a real bindfs
// mount whose process the read stops first.
class TStuckTagger : public TTagLibTagger {
public:
    static inline svtest::TStuckShare Share;
    static inline svtest::TBindfsShare* Real = nullptr;
    static inline QString StuckFile;

    bool ReadFromFile(const QString& FN) override
    {
        if (FN == StuckFile) {
            if (Real)
                Real->Stop();
            else
                Share.Enter();
        }
        return TTagLibTagger::ReadFromFile(FN);
    }
    static bool Stuck() { return Real ? svtest::HasThreadWaitingOnShare() : Share.Entered() > 0; }
    static void Release()
    {
        if (Real)
            Real->Continue();
        else
            Share.Release();
    }
};

class StuckReadTest : public AddTracksTest, public ::testing::WithParamInterface<bool> {};

// The database steps of a chunk run while the next chunk's files are read:
// the progress after the first chunk comes while a file of the second is
// still stuck, with the database free for the others, and Cancel then
// stops the add once that file answers, keeping the first chunk.
TEST_P(StuckReadTest, AChunkIsStoredWhileTheNextOnesFilesAreRead)
{
    const QStringList media = MakeFolder("music");
    if (media.isEmpty())
        GTEST_SKIP() << "ffmpeg could not make the fixtures";
    svtest::TBindfsShare share;
    QString folder = Path("music");
    if (GetParam()) {
        if (!share.Mount(Path("share"), Path("mnt")))
            GTEST_SKIP() << share.WhyNot().toStdString();
        folder = Path("mnt");
    }
    QStringList files;
    for (int i = 0; i < 12; ++i) {
        const QString fn = folder + QStringLiteral("/copy %1.mp3").arg(i);
        ASSERT_TRUE(QFile::copy(media[i % 2 ? 0 : 2], fn));
        QFile::setPermissions(fn, QFile::permissions(fn) | QFile::WriteOwner);
        files << fn;
    }
    TStuckTagger::Share.Reset();
    TStuckTagger::Real = GetParam() ? &share : nullptr;
    TStuckTagger::StuckFile = files[5];
    SetTrackInfoTaggerFactory([] { return std::make_unique<TStuckTagger>(); });
    bool stuckDuringProgress = false;
    bool freeDuringProgress = false;
    int calls = 0;
    const TAddTracksResult res = AddFiles(
        Lib, files, TAddTrackTypes{},
        [&](const TAddTracksProgress& p) {
            if (p.WaitingForDatabase)
                return true;
            ++calls;
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (!TStuckTagger::Stuck() && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            stuckDuringProgress = TStuckTagger::Stuck();
            freeDuringProgress = DatabaseFreeForOthers();
            TStuckTagger::Release();
            return false;
        },
        TAddBatchLimits{4, 100000, 4});
    TStuckTagger::Release();
    TStuckTagger::Real = nullptr;
    SetTrackInfoTaggerFactory(nullptr);
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(stuckDuringProgress) << "the second chunk's files were not read while the first was stored";
    EXPECT_TRUE(freeDuringProgress);
    EXPECT_TRUE(res.Stopped);
    EXPECT_EQ(res.Done, 4);
    EXPECT_EQ(res.Added, 4);
    const QMap<QString, TRow> rows = Rows(Lib);
    EXPECT_EQ(rows.keys(), files.mid(0, 4));
}

INSTANTIATE_TEST_SUITE_P(Shares, StuckReadTest, ::testing::Values(false, true),
                         [](const auto& Info) { return Info.param ? "RealStoppedBindfs" : "StandIn"; });

// Chunks that follow each other may name the same file: the later one then
// waits for the earlier one's end, and the result is that of adding the
// files one after the other.
TEST_F(AddTracksTest, AFileInTwoChunksIsAddedAsOneAfterTheOther)
{
    const QStringList media = MakeFolder("music");
    if (media.isEmpty())
        GTEST_SKIP() << "ffmpeg could not make the fixtures";
    QStringList files;
    for (int i = 0; i < 10; ++i) {
        const QString fn = Path(QStringLiteral("music/copy %1.mp3").arg(i));
        ASSERT_TRUE(QFile::copy(media[i % 2 ? 0 : 2], fn));
        QFile::setPermissions(fn, QFile::permissions(fn) | QFile::WriteOwner);
        files << fn;
    }
    // Chunks of four: files[5] in the second and again in the third.
    files.insert(9, files[5]);
    const TAddTracksResult res = AddFiles(Lib, files, TAddTrackTypes{}, {}, TAddBatchLimits{4, 100000, 4});
    EXPECT_EQ(res.Added, files.size());
    EXPECT_FALSE(res.Stopped);
    const QMap<QString, TRow> rows = Rows(Lib);
    ASSERT_EQ(rows.size(), files.size() - 1);
    qint64 lastId = -1;
    for (qsizetype i = 0; i < files.size(); ++i) {
        if (i == 9)
            continue;
        const TRow& r = rows[files[i]];
        EXPECT_GT(r.TrackId, lastId) << files[i].toStdString();
        lastId = r.TrackId;
        EXPECT_FALSE(r.DateAdded.isEmpty());
        EXPECT_GT(r.Duration, 1000);
    }
}

TEST(AddTracksPathsTest, FoldersDropsAndTitles)
{
    struct TCase {
        const char* In;
        const char* Clean;
        const char* LastDir;
    };
    const TCase cases[] = {
        {"/music/rock", "/music/rock", "/music/"},
        {"/music/rock*", "/music/rock", "/music/"},
        {"/music/rock/*", "/music/rock", "/music/"},
        {"/music/rock/", "/music/rock", "/music/"},
        {"/music", "/music", "/"},
        {"/", "/", "/"},
    };
    for (const TCase& c : cases) {
        EXPECT_EQ(CleanAddFolderPath(QString::fromUtf8(c.In)), QString::fromUtf8(c.Clean)) << c.In;
        EXPECT_EQ(AddFolderLastDir(QString::fromUtf8(c.In)), QString::fromUtf8(c.LastDir)) << c.In;
    }

    QTemporaryDir dir;
    QDir(dir.path()).mkdir("folder");
    const QString folder = dir.filePath("folder");
    const QString file = dir.filePath("a.mp3");
    svtest::WriteFileBytes(file, "x");
    // A name longer than any fixed buffer stays whole.
    const QString longName = dir.filePath(QString(300, u'n') + u".mp3"_qs);
    QStringList folders, files;
    SplitDroppedPaths({file, folder, longName, folder}, folders, files);
    EXPECT_EQ(folders, (QStringList{folder, folder}));
    EXPECT_EQ(files, (QStringList{file, longName}));

    EXPECT_TRUE(NotAddedMessage({}).isEmpty());
    EXPECT_EQ(NotAddedMessage({{u"/m/a%1.mp3"_qs, u"why %2"_qs}}), u"1 file was not added:\n/m/a%1.mp3: why %2"_qs);
    QList<TAddTrackFailure> many;
    for (int i = 0; i < 20; ++i)
        many.append({QStringLiteral("/m/%1.mp3").arg(i), u"r"_qs});
    const QStringList lines = NotAddedMessage(many).split(u'\n');
    ASSERT_EQ(lines.size(), 17);
    EXPECT_EQ(lines.first(), u"20 files were not added:"_qs);
    EXPECT_EQ(lines[15], u"/m/14.mp3: r"_qs);
    EXPECT_EQ(lines.last(), u"... and 5 more"_qs);
    // A name of a megabyte (from a playlist) is cut in its middle, so the box
    // lays out no more than a screen can show and keeps the name's end.
    const QString huge = u"/m/"_qs + QString(1 << 20, u'h') + u".mp3"_qs;
    const QStringList cut = NotAddedMessage({{huge, u"r"_qs}, {huge, u"r"_qs}}).split(u'\n');
    ASSERT_EQ(cut.size(), 3);
    for (const QString& line : cut.mid(1)) {
        EXPECT_LE(line.size(), kDisplayChars + 4);
        EXPECT_TRUE(line.startsWith(u"/m/hhh"_qs) && line.endsWith(u"hhh.mp3: r"_qs)) << line.left(20).toStdString();
    }

    EXPECT_EQ(AddFilesProgressTitle(5, 0), u"Added: 5 "_qs);
    EXPECT_EQ(AddFilesProgressTitle(5, 2), u"Added: 5 unable to add: 2"_qs);
    EXPECT_EQ(ImportProgressTitle(3, 10), u"Processed: 3 of 10"_qs);
}

} // namespace
