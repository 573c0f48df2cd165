/*
 * Runs the reading and writing of a track's tags and additional information against real audio
 * files in a temporary folder, for each place the data can live: an APE tag, an extended
 * attribute, a sidecar file or the database alone. A typical test copies a fixture, calls Init to
 * open the database and choose the storage kind, stores a sample record and reads it back. The
 * result is also checked past the normal read path, through raw APE items, the database row or a
 * bare tagger, because a cache or the database copy could hide a wrong file. The storage kind,
 * database, tagger factory and editor options are process-wide, so Init must come before a read or
 * write and the fixture resets them afterwards. Later tests put hooks, forks and stalled shares
 * around a save to check what another writer, a kill or a cancel leaves.
 */
#include "Common/database/sv_trackinfo.h"

#include "Common/com_paths.h"
#include "Common/database/sv_apetag.h"
#include "Common/database/sv_id3v1.h"
#include "Common/database/sv_trackdb.h"
#include "platform/fs/sv_leftovers.h"
#include "platform/fs/sv_safereplace.h"
#include "platform/fs/sv_savecancel.h"
#include "platform/fs/sv_xattr.h"

#include "tests/support/sv_smalltmpfs.h"
#include "tests/support/sv_stalltagger.h"
#include "tests/support/sv_stuckshare.h"
#include "tests/tags/sv_taglibtestenv.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>

#include <atomic>
#include <functional>
#include <chrono>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

using namespace svtest;

namespace {

// Finds out by doing: it writes a one-byte attribute to this very file and takes it off again.
// Support depends on the file system that holds the file, so a test that copies its track to
// another disk has to probe the copy, not the source.
bool XattrAvailable(const QString& file)
{
    TXattrByteStore s(file, QByteArrayLiteral("user.sonveroprobe"));
    if (!s.WriteAll("x"))
        return false;
    s.Remove();
    return true;
}

// Gives a value to each field that ExpectSameAddInfo and ExpectSameTags compare, so a field lost
// on the way shows up as a difference. The variant moves Title, PlayCount and CueIn: variant 3
// gives "Morning Show 3", 10 and 153. Filename stays empty and is the caller's to set. The letters
// outside ASCII check the text encoding of every store they pass through.
TPlaylistEntry SampleEntry(int variant = 0)
{
    TPlaylistEntry T;
    T.Title = QStringLiteral("Morning Show %1").arg(variant);
    T.Artist = QStringLiteral("Åsa Lind");
    T.Album = QStringLiteral("Live at Nine");
    T.Year = QStringLiteral("2024");
    T.Genre = QStringLiteral("Pop");
    T.Comment = QStringLiteral("first take");
    T.TrackNumber = QStringLiteral("3");
    T.Composer = QStringLiteral("J. Berg");
    T.BPM = QStringLiteral("120");
    T.Rating = 4;
    T.Gender = 2;
    T.Language = QStringLiteral("sv");
    T.DateLastPlayed = QStringLiteral("2025-01-02 10:00:00");
    T.LastPlayedHistory = QStringLiteral("2025-01-02 10:00:00;2025-01-01 08:30:00");
    T.DateAdded = QStringLiteral("2024-12-24 12:00:00");
    T.PlayCount = 7 + variant;
    T.Intro = 1000;
    T.Outro = 2000;
    T.CueIn = 150 + variant;
    T.CueOut = 58000;
    T.FadeIn = 10;
    T.FadeOut = 500;
    T.MixPoint = 55000;
    T.HookIn = 3000;
    T.HookOut = 9000;
    T.VoiceIns = 4000;
    T.VoiceInsParams = QStringLiteral("/vt/a.wav|1|100|0|0|0");
    T.MixStart = 54000;
    // A quarter is exact in binary, so this value survives the trip through text as "-3.25" and
    // can be compared without a tolerance.
    T.Level = -3.25;
    T.Identifier = QStringLiteral("ID-42");
    T.DisableSong = true;
    T.StartDate = QStringLiteral("2025-01-01");
    T.EndDate = QStringLiteral("2025-12-31");
    // The tab inside the value has to come back as it went in.
    T.TagsList = QStringLiteral("news\tjingle");
    for (int i = 0; i < 5; ++i)
        T.SVField[i] = QStringLiteral("field %1 ø").arg(i + 1);
    return T;
}

// Compares the half of the record that goes to the additional-information store; BPM belongs here
// and not with the tags. The checks do not stop at the first difference, so one run lists every
// lost field. A new field needs a line here and a value in SampleEntry, otherwise its loss goes
// unnoticed.
void ExpectSameAddInfo(const TPlaylistEntry& a, const TPlaylistEntry& b)
{
    EXPECT_EQ(a.BPM, b.BPM);
    EXPECT_EQ(a.Rating, b.Rating);
    EXPECT_EQ(a.Gender, b.Gender);
    EXPECT_EQ(a.Language, b.Language);
    EXPECT_EQ(a.DateLastPlayed, b.DateLastPlayed);
    EXPECT_EQ(a.LastPlayedHistory, b.LastPlayedHistory);
    EXPECT_EQ(a.DateAdded, b.DateAdded);
    EXPECT_EQ(a.PlayCount, b.PlayCount);
    EXPECT_EQ(a.Intro, b.Intro);
    EXPECT_EQ(a.Outro, b.Outro);
    EXPECT_EQ(a.CueIn, b.CueIn);
    EXPECT_EQ(a.CueOut, b.CueOut);
    EXPECT_EQ(a.FadeIn, b.FadeIn);
    EXPECT_EQ(a.FadeOut, b.FadeOut);
    EXPECT_EQ(a.MixPoint, b.MixPoint);
    EXPECT_EQ(a.HookIn, b.HookIn);
    EXPECT_EQ(a.HookOut, b.HookOut);
    EXPECT_EQ(a.VoiceIns, b.VoiceIns);
    EXPECT_EQ(a.VoiceInsParams, b.VoiceInsParams);
    EXPECT_EQ(a.MixStart, b.MixStart);
    EXPECT_DOUBLE_EQ(a.Level, b.Level);
    EXPECT_EQ(a.Identifier, b.Identifier);
    EXPECT_EQ(a.DisableSong, b.DisableSong);
    EXPECT_EQ(a.StartDate, b.StartDate);
    EXPECT_EQ(a.EndDate, b.EndDate);
    EXPECT_EQ(a.TagsList, b.TagsList);
    EXPECT_EQ(a.SVField, b.SVField);
}

// The other half of the record: the fields that are written as ordinary tags into the audio file.
// Filename is in neither half.
void ExpectSameTags(const TPlaylistEntry& a, const TPlaylistEntry& b)
{
    EXPECT_EQ(a.Title, b.Title);
    EXPECT_EQ(a.Artist, b.Artist);
    EXPECT_EQ(a.Album, b.Album);
    EXPECT_EQ(a.Year, b.Year);
    EXPECT_EQ(a.Genre, b.Genre);
    EXPECT_EQ(a.Comment, b.Comment);
    EXPECT_EQ(a.TrackNumber, b.TrackNumber);
    EXPECT_EQ(a.Composer, b.Composer);
}

// Reads one item straight from the store, without the database or the tag cache in between. The
// target can be an audio file, a sidecar or a name ending in ":sonveroinfo" for the attribute. A
// store that cannot be read gives a marker text, so that it is not taken for an item that is
// merely absent, which gives an empty value.
QByteArray ApeItem(const QString& target, const char* item)
{
    TAPETag tag;
    if (!tag.ReadFromFile(target))
        return "<unreadable>";
    return tag.SeekField(QLatin1String(item));
}

// Reads the whole tag first and changes one item, so the items already there stay. The database is
// not told, which is how tests imitate another program. A failed ASSERT leaves only this helper;
// the calling test goes on.
void PutApeItem(const QString& target, const char* item, const QByteArray& value)
{
    TAPETag tag;
    ASSERT_TRUE(tag.ReadFromFile(target));
    tag.EditField(QLatin1String(item), value);
    ASSERT_TRUE(tag.WriteToFile(target)) << tag.LastError().toStdString();
}

// Asks for the attribute itself rather than for a readable tag in it, so a stream with damaged
// contents still counts as there.
bool StreamExists(const QString& fn)
{
    return TXattrByteStore(fn, QByteArrayLiteral("user.sonveroinfo")).Exists();
}

// Leaves the access time alone through UTIME_OMIT and sets whole seconds, so that comparing with
// MTime, which drops fractions, is exact.
bool SetMTime(const QString& fn, time_t sec)
{
    const struct timespec times[2] = {{0, UTIME_OMIT}, {sec, 0}};
    return ::utimensat(AT_FDCWD, QFile::encodeName(fn).constData(), times, 0) == 0;
}

// The struct starts zeroed, so a file that cannot be examined gives 0 instead of a random time.
time_t MTime(const QString& fn)
{
    struct stat st {};
    ::stat(QFile::encodeName(fn).constData(), &st);
    return st.st_mtim.tv_sec;
}

// Gives each test a data folder of its own by pointing the global UsrDir at "data/" inside the
// temporary folder. The trailing slash matters, because file names are appended to it directly.
// The base class is set up first and torn down last, so that its folder exists while this class
// works in it.
class TrackInfoTest : public TagLibFileTest {
protected:
    void SetUp() override
    {
        TagLibFileTest::SetUp();
        savedUsrDir_ = UsrDir;
        usrDir_ = Path("data/");
        QDir().mkpath(usrDir_);
        UsrDir = usrDir_;
    }

    void TearDown() override
    {
        // Closes the database and the log while UsrDir still names the temporary folder. Tests may
        // have called this already, directly or through TagLogText, so it has to bear being called
        // again.
        DoneTagEdit();
        SetTrackInfoTaggerFactory(nullptr);
        SetTagEditorParams(TTagEditorParams());
        UsrDir = savedUsrDir_;
        TagLibFileTest::TearDown();
    }

    // Opens the store for one kind. The database lies beside the audio files and outlives
    // DoneTagEdit, so a second Init in the same test finds the earlier rows; loops therefore use
    // new file names for each case or delete the database. The ASSERT inside returns from Init
    // only, not from the test.
    void Init(TAddInfoStorageType kind, bool apeForFlac = false, bool keepTime = false, bool coverFromFolder = false,
              const QString& noCover = QString())
    {
        TDatabaseParams p;
        p.DBPath = Path("tracks.db");
        p.UsrDir = usrDir_;
        InitTagEdit(kind, p);
        ASSERT_TRUE(dmSQLite && dmSQLite->PingResult());
        // Create takes the folder-cover flag before the keep-time flag, the reverse of Init's own
        // order. All of them are plain bools, so a mix-up would compile without a word.
        SetTagEditorParams(TTagEditorParams::Create(noCover, apeForFlac, coverFromFolder, keepTime));
    }

    // The database copy of FN's additional information; false without a
    // valid row.
    bool DbRow(const QString& fn, TPlaylistEntry& T)
    {
        // An id of -1 means the database does not know the file. Even a known track counts only
        // when its parameters are marked valid, so both are required.
        const qint64 id = dmSQLite->GetTrackId(fn, false);
        bool valid = false;
        return id != -1 && dmSQLite->GetTrackParams(id, T, valid) && valid;
    }

    // Closing the store is the price of a complete log: after this call the database is gone, and
    // a test that wants to read or write again must call Init first.
    QString TagLogText()
    {
        DoneTagEdit();  // drains the log
        return QString::fromUtf8(ReadFileBytes(usrDir_ + "Log/taglog.txt"));
    }

    QString usrDir_;
    QString savedUsrDir_;
};

// ---- Where the data lands, per storage kind and format ----

enum class TLanding { FileTag, Stream, Sidecar, SidecarSubdir, DatabaseOnly };

// One combination of kind and extension, together with the place where the additional information
// is expected to land.
struct TStorageCase {
    TAddInfoStorageType Kind;
    const char* Ext;
    TLanding Landing;
};

// GoogleTest prints a parameter with this operator in its messages; without it a failure would
// show the raw bytes of the struct.
std::ostream& operator<<(std::ostream& os, const TStorageCase& c)
{
    return os << "kind" << int(c.Kind) << "_" << c.Ext;
}

// The kind's number is the index into the list, so the list must follow the order of
// TAddInfoStorageType and grow with it. The result, such as "APE_mp3" or "FileSubdir_ogg", has to
// be unique within the suite and may hold only letters, digits and underscores, as GoogleTest
// demands.
std::string StorageCaseName(const ::testing::TestParamInfo<TStorageCase>& info)
{
    static const char* kinds[] = {"NotSet", "APE", "SQLite", "MySQL", "File", "FileSubdir"};
    return std::string(kinds[info.param.Kind]) + "_" + info.param.Ext;
}

class TrackInfoStorageTest : public TrackInfoTest, public ::testing::WithParamInterface<TStorageCase> {};

// Writes the tags and the additional information in two calls, then checks the expected place, the
// places that must stay empty, the database copy and the normal read.
TEST_P(TrackInfoStorageTest, WriteLandsWhereTheKindSaysAndReadsBackTheSameRecord)
{
    const TStorageCase c = GetParam();
    const QString fn = CopyFixture(c.Ext, QStringLiteral("Track One"));
    if (fn.isEmpty())
        GTEST_SKIP() << "ffmpeg could not make a " << c.Ext << " fixture";
    // Only the attribute cases depend on the file system; the other cases run on any temporary
    // folder.
    if (c.Landing == TLanding::Stream && !XattrAvailable(fn))
        GTEST_SKIP() << "no user attributes in the temporary folder";
    Init(c.Kind);
    // Hashes the decoded samples instead of the file's bytes: a tag write is allowed to change the
    // bytes, but not the sound.
    const QByteArray audioBefore = DecodedSamplesMd5(fn);

    // Stays empty for DatabaseOnly, which switches off every check below that needs a place to
    // look into. For "Track One.mp3" the sidecar is "Track One.mp3.svdata" beside it, or the same
    // name inside ".svdata".
    QString target;
    switch (c.Landing) {
    case TLanding::FileTag: target = fn; break;
    case TLanding::Stream: target = fn + ":sonveroinfo"; break;
    case TLanding::Sidecar: target = fn + ".svdata"; break;
    case TLanding::SidecarSubdir: target = Path(".svdata/Track One.") + c.Ext + ".svdata"; break;
    case TLanding::DatabaseOnly: break;
    }
    // The stream name depends on the format only; the kind decides whether it is used.
    EXPECT_EQ(GetAddInfoStreamName(fn) != fn, QString(c.Ext) == "wav" || QString(c.Ext) == "flac");
    // The sidecar's path depends on the storage kind in force, which is why it can be asked for
    // only after Init.
    if (c.Landing == TLanding::Sidecar || c.Landing == TLanding::SidecarSubdir) {
        EXPECT_EQ(GetSidecarFileName(fn), target);
    }
    // A foreign item in the target must survive our writes.
    if (c.Landing == TLanding::SidecarSubdir)
        QDir().mkpath(Path(".svdata"));
    // Put in before our first write, so that the write has to merge into a tag that exists already
    // instead of starting a new one.
    if (!target.isEmpty())
        PutApeItem(target, "Foreign", "keep me");

    TPlaylistEntry W = SampleEntry();
    W.Filename = fn;
    // The results are compared whole, not masked: each call must report its own part and nothing
    // else, so a stray trAddNotStored would fail here.
    EXPECT_EQ(WriteTrackInfo(fn, W, 0), trTag);
    EXPECT_EQ(WriteTrackInfo(fn, W, toAddInfoOnly), trAdd);

    // Where it landed, and nowhere else.
    if (!target.isEmpty()) {
        EXPECT_EQ(ApeItem(target, "CueIn"), "150");
        EXPECT_EQ(ApeItem(target, "PlaybackLevel"), "-3.25");
        EXPECT_EQ(ApeItem(target, "SVField1"), QStringLiteral("field 1 ø").toUtf8());
        EXPECT_EQ(ApeItem(target, "Foreign"), "keep me");
        const bool sidecar = c.Landing == TLanding::Sidecar || c.Landing == TLanding::SidecarSubdir;
        // A sidecar also records the name of its audio file without the folder, for example "Track
        // One.mp3". CleanupMetadataFiles uses it to tell whether the audio is gone. In an audio
        // file or its attribute the item would serve no purpose and must be absent.
        EXPECT_EQ(ApeItem(target, "BASEFN"), sidecar ? (QByteArray("Track One.") + c.Ext) : QByteArray());
    }
    // An independent reader sees the same APE items in a file target.
    if (!target.isEmpty() && c.Landing != TLanding::Stream && !MutagenPython().isEmpty()) {
        // Checks that the tag is valid APE to a foreign library and not just to our own reader.
        // The attribute is left out, as mutagen opens files by path and cannot reach it.
        const TToolResult m = RunTool(MutagenPython(),
                                      {"-c",
                                       "import sys, mutagen.apev2\n"
                                       "t = mutagen.apev2.APEv2(sys.argv[1])\n"
                                       "print(t['CueIn'], t['SVField1'], t['Foreign'], sep='|')",
                                       target});
        EXPECT_EQ(m.ExitCode, 0) << m.Err.constData();
        EXPECT_EQ(QString::fromUtf8(m.Out).trimmed(), QStringLiteral("150|field 1 ø|keep me"));
    }
    // This check and the ones that follow prove the absence of second copies: data in a place the
    // kind does not use would go stale unseen.
    if (c.Landing != TLanding::FileTag) {
        EXPECT_TRUE(ApeItem(fn, "CueIn").isEmpty()) << "the audio file got the additional information";
    }
    if (c.Landing != TLanding::Stream) {
        EXPECT_FALSE(StreamExists(fn));
    }
    if (c.Landing != TLanding::Sidecar) {
        EXPECT_FALSE(QFileInfo::exists(fn + ".svdata"));
    }
    if (c.Landing != TLanding::SidecarSubdir) {
        EXPECT_FALSE(QFileInfo::exists(Path(".svdata")));
    }
    // Whatever the kind, the database holds a complete copy of the additional information; the
    // fallback reads in later tests rest on that.
    TPlaylistEntry db;
    ASSERT_TRUE(DbRow(fn, db));
    ExpectSameAddInfo(db, W);

    // The audio is untouched and the ordinary tags survive the
    // additional-information write.
    EXPECT_EQ(DecodedSamplesMd5(fn), audioBefore);
    TPlaylistEntry R;
    EXPECT_EQ(ReadTrackInfo(fn, R, toAddInfo, nullptr) & (trTag | trAdd), trTag | trAdd);
    EXPECT_EQ(R.Filename, fn);
    ExpectSameTags(R, W);
    ExpectSameAddInfo(R, W);

    // Bypassing the cache: the file itself holds the tags.
    TTagLibTagger direct;
    ASSERT_TRUE(direct.ReadFromFile(fn));
    EXPECT_EQ(direct.Title, W.Title);
    EXPECT_EQ(direct.Artist, W.Artist);
}

// Runs four formats through each of four kinds, 16 cases in all. Only aiAPE treats the formats
// differently: mp3 and ogg carry the tag in the file itself, while wav and flac use the attribute.
INSTANTIATE_TEST_SUITE_P(
    Kinds, TrackInfoStorageTest,
    ::testing::Values(TStorageCase{aiAPE, "mp3", TLanding::FileTag}, TStorageCase{aiAPE, "ogg", TLanding::FileTag},
                      TStorageCase{aiAPE, "wav", TLanding::Stream}, TStorageCase{aiAPE, "flac", TLanding::Stream},
                      TStorageCase{aiSQLite, "mp3", TLanding::DatabaseOnly},
                      TStorageCase{aiSQLite, "flac", TLanding::DatabaseOnly},
                      TStorageCase{aiSQLite, "wav", TLanding::DatabaseOnly},
                      TStorageCase{aiSQLite, "ogg", TLanding::DatabaseOnly},
                      TStorageCase{aiFile, "mp3", TLanding::Sidecar}, TStorageCase{aiFile, "wav", TLanding::Sidecar},
                      TStorageCase{aiFile, "flac", TLanding::Sidecar}, TStorageCase{aiFile, "ogg", TLanding::Sidecar},
                      TStorageCase{aiFileSubdir, "mp3", TLanding::SidecarSubdir},
                      TStorageCase{aiFileSubdir, "wav", TLanding::SidecarSubdir},
                      TStorageCase{aiFileSubdir, "flac", TLanding::SidecarSubdir},
                      TStorageCase{aiFileSubdir, "ogg", TLanding::SidecarSubdir}),
    StorageCaseName);

TEST_F(TrackInfoTest, ApeForFlacKeepsTheTagInTheFlacFile)
{
    // No probe for attributes is needed here: with this option the stream name of a flac file is
    // the file's own path, so the tag goes into the audio file.
    const QString fn = CopyFixture("flac");
    ASSERT_FALSE(fn.isEmpty());
    Init(aiAPE, /*apeForFlac=*/true);
    EXPECT_EQ(GetAddInfoStreamName(fn), fn);
    TPlaylistEntry W = SampleEntry();
    W.Filename = fn;
    EXPECT_EQ(WriteTrackInfo(fn, W, toAddInfoOnly), trAdd);
    EXPECT_EQ(ApeItem(fn, "CueIn"), "150");
    EXPECT_FALSE(StreamExists(fn));
}

// ---- Reading ----

TEST_F(TrackInfoTest, ReadAndWriteRaiseBeforeTheKindIsSet)
{
    // Init is left out on purpose, so the storage kind is still unset.
    const QString fn = CopyFixture("mp3");
    TPlaylistEntry T;
    EXPECT_THROW(ReadTrackInfo(fn, T, 0, nullptr), Exception);
    EXPECT_THROW(WriteTrackInfo(fn, T, 0), Exception);
    // EXPECT_THROW swallows the exception it catches, so the call is made once more to look at the
    // message.
    try {
        ReadTrackInfo(fn, T, 0, nullptr);
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "AdditionalInfoStorage is not set.");
    }
}

TEST_F(TrackInfoTest, SpecialEntriesMissingFilesAndLineInputs)
{
    Init(aiSQLite);
    struct {
        QString FN;
        TTagEditResult Result;
        QString Title;
    } cases[] = {
        {"http://radio.example/stream", 0, ""},
        {Path("missing.mp3"), 0, ""},
        {Path("line.in"), trTag, "Studio Mic"},
        {Path("line2.in"), 0, ""},  // no record
    };
    {
        // Makes a line input by hand: a short text with an ID3v1 record appended. The second file
        // has text but no record, and so must give neither a title nor the trTag result.
        QFile f(Path("line.in"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("line input 1");
        f.close();
        TPlaylistEntry L;
        L.Title = "Studio Mic";
        L.Artist = "Desk";
        ASSERT_TRUE(WriteID3v1(Path("line.in"), EntryToID3v1(L)));
        WriteFileBytes(Path("line2.in"), "no record here");
    }
    for (const auto& c : cases) {
        // The entry starts full, so that -1 in CueIn afterwards shows it was reset even when the
        // read found nothing, as for a URL or a missing file.
        TPlaylistEntry T = SampleEntry();
        EXPECT_EQ(ReadTrackInfo(c.FN, T, 0, nullptr), c.Result) << c.FN.toStdString();
        EXPECT_EQ(T.Filename, c.FN);
        EXPECT_EQ(T.Title, c.Title);
        EXPECT_EQ(T.CueIn, -1) << "the entry was not reset";
    }
    // toKeepEntry keeps what the caller held.
    TPlaylistEntry K = SampleEntry();
    EXPECT_EQ(ReadTrackInfo("http://radio.example/stream", K, toKeepEntry, nullptr), 0);
    EXPECT_EQ(K.CueIn, 150);
}

// The line-input files the program folder ships, as start-up copies them.
TEST_F(TrackInfoTest, ShippedLineInputsReadTheirTitles)
{
    Init(aiSQLite);
    const struct {
        const char* File;
        const char* Title;
    } cases[] = {{"line.in", "Line input 1"}, {"line2.in", "Line input 2"}};
    for (const auto& c : cases) {
        // Works on copies, so the shipped files themselves are not handed to the reader.
        ASSERT_TRUE(QFile::copy(QStringLiteral(SONVERO_STAGE_DIR "/") + c.File, Path(c.File))) << c.File;
        TPlaylistEntry T;
        EXPECT_EQ(ReadTrackInfo(Path(c.File), T, 0, nullptr), trTag) << c.File;
        EXPECT_EQ(T.Title, c.Title);
    }
}

TEST_F(TrackInfoTest, FileWithoutInformationGivesDefaultsAndCopiesThemToTheDatabase)
{
    const QString fn = CopyFixture("mp3");
    Init(aiAPE);
    TPlaylistEntry db;
    // Shows that there is no row beforehand; the row found at the end must then come from the
    // read.
    EXPECT_FALSE(DbRow(fn, db));
    TPlaylistEntry T = SampleEntry();
    // A file without any stored information still counts as read: the defaults are the answer,
    // with -1 for positions and 0 for the play count, and trAdd is reported. The sample values
    // held by the entry must be gone.
    EXPECT_EQ(ReadTrackInfo(fn, T, toAddInfoOnly, nullptr), trAdd);
    EXPECT_EQ(T.CueIn, -1);
    EXPECT_EQ(T.MixStart, -1);
    EXPECT_EQ(T.PlayCount, 0);
    EXPECT_EQ(T.Level, 0.0);
    EXPECT_TRUE(T.Title.isEmpty()) << "add-info-only must not read the tags";
    ASSERT_TRUE(DbRow(fn, db));
    EXPECT_EQ(db.CueIn, -1);
}

TEST_F(TrackInfoTest, FromDatabaseFlagReadsTheDatabaseCopy)
{
    const QString fn = CopyFixture("mp3");
    Init(aiAPE);
    TPlaylistEntry W = SampleEntry();
    W.Filename = fn;
    ASSERT_EQ(WriteTrackInfo(fn, W, toAddInfoOnly), trAdd);
    PutApeItem(fn, "CueIn", "999");  // changed behind the store's back
    const qint64 id = dmSQLite->GetTrackId(fn, false);

    TPlaylistEntry T;
    T.Filename = fn;
    // The file now says 999 and the database 150, so the value tells which one was read. The entry
    // already carries its path, and toKeepEntry is passed so that the read does not start by
    // clearing it.
    const TTagEditResult r = ReadTrackInfoById(id, T, toAddInfo | toKeepEntry | toAddInfoFromDatabase, nullptr);
    EXPECT_TRUE(r & trAdd);
    EXPECT_EQ(T.CueIn, 150);
    EXPECT_EQ(T.TrackId, id);

    TPlaylistEntry F;
    // Without the database flag the file is the authority, and its 999 is returned although the
    // row holds another value.
    ReadTrackInfo(fn, F, toAddInfo, nullptr);
    EXPECT_EQ(F.CueIn, 999);
}

// A copy, an archive or another file system drops the stream or sidecar, or
// another program strips the APE tag of the audio file: the valid database
// row is taken and kept.
TEST_F(TrackInfoTest, MissingStreamSidecarOrTagReadsTheDatabaseRowAndKeepsIt)
{
    // Three ways to lose the data: the attribute (wav, flac), the tag inside the audio file (mp3
    // under aiAPE) and the sidecar. The kind's number goes into the file name and the extensions
    // differ within a kind, so no case can find the row of an earlier one.
    struct {
        TAddInfoStorageType Kind;
        const char* Ext;
    } cases[] = {{aiAPE, "wav"}, {aiAPE, "flac"}, {aiAPE, "mp3"}, {aiFile, "mp3"}, {aiFileSubdir, "ogg"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.Ext) + " kind " + std::to_string(int(c.Kind)));
        const QString fn = CopyFixture(c.Ext, QStringLiteral("lost-%1").arg(int(c.Kind)));
        ASSERT_FALSE(fn.isEmpty());
        const bool inFile = c.Kind == aiAPE && std::string(c.Ext) == "mp3";
        if (c.Kind == aiAPE && !inFile && !XattrAvailable(fn))
            continue;
        Init(c.Kind);
        // Variant 3 gives a CueIn of 153 and a PlayCount of 10, which cannot be confused with the
        // defaults an empty store would yield.
        TPlaylistEntry W = SampleEntry(3);
        W.Filename = fn;
        ASSERT_EQ(WriteTrackInfo(fn, W, toAddInfoOnly), trAdd);
        if (inFile)
            ASSERT_TRUE(TAPETag().RemoveTagFromFile(fn));
        else if (c.Kind == aiAPE)
            ASSERT_TRUE(TXattrByteStore(fn, "user.sonveroinfo").Remove());
        else
            ASSERT_TRUE(QFile::remove(GetSidecarFileName(fn)));

        TPlaylistEntry R;
        EXPECT_EQ(ReadTrackInfo(fn, R, toAddInfoOnly, nullptr), trAdd);
        ExpectSameAddInfo(R, W);
        TPlaylistEntry db;
        // Looks at the row again after the read, because a read also copies its result into the
        // database. If the missing store counted as empty, the last good copy would be replaced by
        // defaults.
        ASSERT_TRUE(DbRow(fn, db));
        EXPECT_EQ(db.CueIn, W.CueIn) << "the row was overwritten with defaults";

        // The next write recreates the store.
        ASSERT_EQ(WriteTrackInfo(fn, W, toAddInfoOnly), trAdd);
        const QString target = inFile ? fn : c.Kind == aiAPE ? fn + ":sonveroinfo" : GetSidecarFileName(fn);
        EXPECT_EQ(ApeItem(target, "CueIn"), QByteArray::number(W.CueIn));
        DoneTagEdit();
    }
}

// ---- Writing: the truth about failures ----

// A stream or sidecar that cannot take the new values must not hand its
// stale ones back at the next read: it goes, and the database copy wins.
TEST_F(TrackInfoTest, FailedStreamOrSidecarWriteGivesWayToTheDatabaseCopy)
{
    // Only the sidecar case needs this disk. When it cannot be set up, that case alone is skipped
    // and the attribute case still runs.
    const svtest::TSmallDisk small(Path("small"));
    const struct {
        TAddInfoStorageType Kind;
        const char* Ext;
        bool FullDisk;  // else: a value too large for an attribute
    } cases[] = {{aiAPE, "wav", false}, {aiFile, "mp3", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.Ext) + " kind " + std::to_string(int(c.Kind)));
        if (c.FullDisk && small.Dir().isEmpty()) {
            std::cout << "skipped: " << small.Why() << "\n";
            continue;
        }
        const QString src = CopyFixture(c.Ext);
        ASSERT_FALSE(src.isEmpty());
        // Only the track and its sidecar are on the small disk. The database stays in the
        // temporary folder, so it can still take the new row while the disk is full.
        const QString fn = c.FullDisk ? small.Dir() + "/track." + c.Ext : src;
        if (c.FullDisk) {
            ASSERT_TRUE(QFile::copy(src, fn));
        }
        if (c.Kind == aiAPE && !XattrAvailable(fn))
            continue;
        Init(c.Kind);
        const QString target = c.Kind == aiAPE ? fn + ":sonveroinfo" : GetSidecarFileName(fn);
        TPlaylistEntry Old = SampleEntry();
        Old.Filename = fn;
        Old.CueIn = 100;
        Old.PlayCount = 1;
        ASSERT_EQ(WriteTrackInfo(fn, Old, toAddInfoOnly), trAdd);
        if (c.FullDisk)
            small.FillUp(0);

        // Starts from the stored record and changes CueIn from 100 to 200 and PlayCount from 1 to
        // 251, so each later check can tell the old copy from the new one.
        TPlaylistEntry New = Old;
        New.CueIn = 200;
        New.PlayCount = 251;
        // 250 play-history lines and more: beyond what a file system gives
        // one file's attributes, and beyond a full disk.
        New.LastPlayedHistory = QString(70 * 1024, QLatin1Char('h'));
        const TTagEditResult r = WriteTrackInfo(fn, New, toAddInfoOnly);
        // The exact value matters: trAdd must be absent even though the database took the data,
        // because the store that the kind names does not hold it.
        EXPECT_EQ(r, trAddNotStored);
        // The same call opens either an attribute or a sidecar by its name, so one check serves
        // both cases.
        EXPECT_FALSE(OpenByteStore(target, APEStreamSuffix)->Exists()) << "the stale copy is still there";
        TPlaylistEntry db;
        ASSERT_TRUE(DbRow(fn, db));
        EXPECT_EQ(db.CueIn, 200);

        TPlaylistEntry R;
        EXPECT_EQ(ReadTrackInfo(fn, R, toAddInfoOnly, nullptr), trAdd);
        EXPECT_EQ(R.CueIn, 200);
        EXPECT_EQ(R.PlayCount, 251);
        EXPECT_EQ(R.LastPlayedHistory, New.LastPlayedHistory);
        // Asked a second time on purpose: the read in between writes back what it found, and with
        // a stale store that would have put 1 over 251.
        ASSERT_TRUE(DbRow(fn, db));
        EXPECT_EQ(db.PlayCount, 251) << "the read copied old values over the database";

        // Every failure is logged, not only the first.
        EXPECT_TRUE(WriteTrackInfo(fn, New, toAddInfoOnly) & trAddNotStored);
        const QString log = TagLogText();
        EXPECT_EQ(log.count("Unable to store additional track information. Error: "), 2) << log.toStdString();
        EXPECT_EQ(log.count("the database copy holds the new values"), 2) << log.toStdString();
        // The log is counted per case, so the next case has to start with an empty one.
        QFile::remove(usrDir_ + "Log/taglog.txt");
        small.Empty();
    }
}

// When the old copy cannot go either, the database keeps the old values
// too: the two agree, and the log says why.
TEST_F(TrackInfoTest, StoreThatCannotBeRemovedLeavesTheDatabaseCopyAlone)
{
    // Two reasons why the old copy has to stay: the file is immutable, so its attribute can be
    // neither changed nor removed, or the tag is part of the audio file, which cannot be thrown
    // away as a sidecar can.
    const svtest::TSmallDisk small(Path("small"));
    const struct {
        const char* Ext;
        bool Immutable;  // else: a full disk, and the tag is in the audio file
        const char* Why;
    } cases[] = {{"wav", true, "Operation not permitted"}, {"mp3", false, "part of the audio file"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Ext);
        const QString src = CopyFixture(c.Ext);
        ASSERT_FALSE(src.isEmpty());
        if (!c.Immutable && small.Dir().isEmpty()) {
            std::cout << "skipped: " << small.Why() << "\n";
            continue;
        }
        const QString fn = c.Immutable ? src : small.Dir() + "/track." + c.Ext;
        if (!c.Immutable) {
            ASSERT_TRUE(QFile::copy(src, fn));
        }
        if (c.Immutable && !XattrAvailable(fn))
            continue;
        Init(aiAPE);
        TPlaylistEntry Old = SampleEntry();
        Old.Filename = fn;
        Old.CueIn = 100;
        ASSERT_EQ(WriteTrackInfo(fn, Old, toAddInfoOnly), trAdd);
        // Root may change anything but an immutable file.
        if (c.Immutable && RunTool("chattr", {"+i", fn}).ExitCode != 0) {
            std::cout << "skipped: chattr +i is not possible here\n";
            continue;
        }
        if (!c.Immutable)
            small.FillUp(0);

        TPlaylistEntry New = Old;
        New.CueIn = 200;
        New.LastPlayedHistory = QString(70 * 1024, QLatin1Char('h'));
        const TTagEditResult r = WriteTrackInfo(fn, New, toAddInfoOnly);
        // The flag comes off before the first check. An ASSERT that left the test earlier would
        // otherwise leave behind a file that cannot be deleted with the temporary folder.
        if (c.Immutable)
            RunTool("chattr", {"-i", fn});
        EXPECT_EQ(r, trAddNotStored);
        // The file keeps 100, and so must the database below. This is the reverse of the test
        // before, where the old copy could go and the database moved on to 200.
        EXPECT_EQ(ApeItem(GetAddInfoStreamName(fn), "CueIn"), "100");
        TPlaylistEntry db;
        ASSERT_TRUE(DbRow(fn, db));
        EXPECT_EQ(db.CueIn, 100) << "the database took values the file does not hold";
        TPlaylistEntry R;
        EXPECT_EQ(ReadTrackInfo(fn, R, toAddInfoOnly, nullptr), trAdd);
        EXPECT_EQ(R.CueIn, 100);
        const QString log = TagLogText();
        EXPECT_TRUE(log.contains("could not be removed either")) << log.toStdString();
        EXPECT_TRUE(log.contains(c.Why)) << log.toStdString();
        QFile::remove(usrDir_ + "Log/taglog.txt");
        small.Empty();
    }
}

// An audio file that never had an APE tag has no old values to blame or to
// keep: when its first tag cannot be written (a full disk), the database
// copy takes the new values, which the next read gives, and the log says
// what failed and where, not that an APE tag stood in the way.
TEST_F(TrackInfoTest, AFailedFirstTagOfAFileWithoutOneLeavesTheNewValuesInTheDatabase)
{
    const svtest::TSmallDisk small(Path("small"));
    if (small.Dir().isEmpty())
        GTEST_SKIP() << small.Why();
    const QString src = CopyFixture("mp3");
    ASSERT_FALSE(src.isEmpty());
    const QString fn = small.Dir() + "/track.mp3";
    ASSERT_TRUE(QFile::copy(src, fn));
    // Makes sure of the premise: the tag reads without error and yet does not exist. With an old
    // tag in the file, the rule of the previous test would apply instead.
    TAPETag before;
    ASSERT_TRUE(before.ReadFromFile(fn));
    ASSERT_FALSE(before.Exists());
    Init(aiAPE);
    small.FillUp(0);

    TPlaylistEntry New = SampleEntry();
    New.Filename = fn;
    New.CueIn = 200;
    EXPECT_EQ(WriteTrackInfo(fn, New, toAddInfoOnly), trAddNotStored);
    // The reason must name both the system's error and the place, with the path in brackets at the
    // end. It is fetched straight after the failed write, since a later write that succeeds clears
    // it.
    const QString why = LastTrackInfoWriteError();
    EXPECT_TRUE(why.contains(QString::fromLocal8Bit(std::strerror(ENOSPC))) && why.endsWith("(" + fn + ")"))
        << why.toStdString();
    TPlaylistEntry db;
    ASSERT_TRUE(DbRow(fn, db));
    EXPECT_EQ(db.CueIn, 200);
    // Frees the disk, so the second write can succeed. Until that write the file has no tag, so
    // the read in between has only the database to take 200 from.
    small.Empty();
    TPlaylistEntry R;
    EXPECT_EQ(ReadTrackInfo(fn, R, toAddInfoOnly, nullptr), trAdd);
    EXPECT_EQ(R.CueIn, 200);
    // A write that stores clears the reason.
    EXPECT_EQ(WriteTrackInfo(fn, New, toAddInfoOnly), trAdd);
    EXPECT_TRUE(LastTrackInfoWriteError().isEmpty());
    const QString log = TagLogText();
    EXPECT_FALSE(log.contains("APE tag")) << log.toStdString();
    EXPECT_TRUE(log.contains("the database copy holds the new values")) << log.toStdString();
}

TEST_F(TrackInfoTest, UnwritableSidecarFolderFailsTheWrite)
{
    const QString fn = CopyFixture("mp3");
    Init(aiFileSubdir);
    // A plain file under the folder's name means the folder cannot be made, whatever rights the
    // user has, so this works for root as well.
    WriteFileBytes(Path(".svdata"), "a file where the folder should be");
    TPlaylistEntry W = SampleEntry();
    W.Filename = fn;
    const TTagEditResult r = WriteTrackInfo(fn, W, toAddInfoOnly);
    EXPECT_EQ(r, trAddNotStored);
}

TEST_F(TrackInfoTest, DeleteRemovesOnlyTheAdditionalInformation)
{
    struct {
        TAddInfoStorageType Kind;
        const char* Ext;
    } cases[] = {{aiAPE, "mp3"}, {aiAPE, "wav"}, {aiSQLite, "mp3"}, {aiFile, "mp3"}, {aiFileSubdir, "mp3"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.Ext) + " kind " + std::to_string(int(c.Kind)));
        // The kind is part of the name because the database is kept between the rounds; a row from
        // another kind could otherwise spoil the check that the row is gone.
        const QString fn = CopyFixture(c.Ext, QStringLiteral("del-%1").arg(int(c.Kind)));
        if (c.Kind == aiAPE && QString(c.Ext) == "wav" && !XattrAvailable(fn))
            continue;
        Init(c.Kind);
        TPlaylistEntry W = SampleEntry();
        W.Filename = fn;
        ASSERT_EQ(WriteTrackInfo(fn, W, toAddInfoOnly), trAdd);
        // Added after our write, so deleting must pick out our own items from a shared tag instead
        // of dropping the tag as a whole. Attributes and sidecars belong to us alone and disappear
        // completely.
        if (c.Kind == aiAPE && QString(c.Ext) == "mp3")
            PutApeItem(fn, "Foreign", "stays");
        EXPECT_EQ(WriteTrackInfo(fn, W, toDeleteAddInfo), trAdd);
        TPlaylistEntry db;
        EXPECT_FALSE(DbRow(fn, db));
        if (c.Kind == aiAPE && QString(c.Ext) == "mp3") {
            EXPECT_TRUE(ApeItem(fn, "CueIn").isEmpty());
            EXPECT_EQ(ApeItem(fn, "Foreign"), "stays");
        }
        if (c.Kind == aiAPE && QString(c.Ext) == "wav") {
            EXPECT_FALSE(StreamExists(fn));
        }
        if (c.Kind == aiFile || c.Kind == aiFileSubdir) {
            EXPECT_FALSE(QFileInfo::exists(GetSidecarFileName(fn)));
        }
        DoneTagEdit();
    }
}

TEST_F(TrackInfoTest, KeepModifiedTime)
{
    const time_t old = 978307200;  // 2001-01-01
    // The last column is the expected outcome, not a setting. In the last row the time stays
    // although keeping it is off, because only the database is written; the byte comparison below
    // confirms that for this row.
    struct {
        TAddInfoStorageType Kind;
        bool Keep;
        TTagEditOptions Flags;
        bool TimeKept;
    } cases[] = {
        {aiAPE, true, toAddInfo, true},       // tags and the APE tag in the file
        {aiAPE, false, toAddInfo, false},
        {aiSQLite, true, 0, true},
        {aiSQLite, false, toAddInfoOnly, true},  // the file is not touched at all
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(n);
        const QString fn = CopyFixture("mp3", QStringLiteral("time%1").arg(n++));
        Init(c.Kind, false, c.Keep);
        // Set after the copy and before the write, so the old date can change only through the
        // write under test.
        ASSERT_TRUE(SetMTime(fn, old));
        const QByteArray before = ReadFileBytes(fn);
        TPlaylistEntry W = SampleEntry();
        W.Filename = fn;
        EXPECT_NE(WriteTrackInfo(fn, W, c.Flags), 0);
        EXPECT_EQ(MTime(fn) == old, c.TimeKept);
        if (c.Kind == aiSQLite && c.Flags == toAddInfoOnly) {
            EXPECT_EQ(ReadFileBytes(fn), before);
        }
        DoneTagEdit();
    }
}

// A tag that no longer fits before the audio makes the file a new copy: the
// stream in its attribute and the kept modification time go with it.
TEST_F(TrackInfoTest, TagsThatMoveTheAudioKeepTheStreamAndTheTime)
{
    const QString plain = FixtureFile("wav");
    ASSERT_FALSE(plain.isEmpty());
    // An INFO list before the audio, as ffmpeg writes it.
    const QString fn = Path("moved.wav");
    const TToolResult made = RunTool("ffmpeg", {"-hide_banner", "-loglevel", "error", "-y", "-i", plain, "-metadata",
                                                "title=Short", "-c", "copy", fn});
    ASSERT_EQ(made.ExitCode, 0) << made.Err.toStdString();
    if (!XattrAvailable(fn))
        GTEST_SKIP() << "no user attributes in the temporary folder";
    Init(aiAPE, false, true);
    TPlaylistEntry W = SampleEntry();
    W.Filename = fn;
    ASSERT_EQ(WriteTrackInfo(fn, W, toAddInfoOnly), trAdd);
    const time_t old = 978307200;  // 2001-01-01
    // Set after the additional information is stored, so that the tag write alone has to carry
    // both the time and the attribute over.
    ASSERT_TRUE(SetMTime(fn, old));
    struct stat before {};
    ASSERT_EQ(::stat(QFile::encodeName(fn).constData(), &before), 0);
    const QByteArray audio = DecodedSamplesMd5(fn);

    W.Title = QString(5000, QLatin1Char('t'));
    EXPECT_EQ(WriteTrackInfo(fn, W, 0), trTag);
    struct stat after {};
    ASSERT_EQ(::stat(QFile::encodeName(fn).constData(), &after), 0);
    // A different inode proves that the file was replaced by a copy. Had the title fitted, the
    // checks below would pass without testing anything.
    EXPECT_NE(after.st_ino, before.st_ino) << "the tags fitted: this case needs them to move the audio";
    EXPECT_EQ(MTime(fn), old);
    EXPECT_EQ(DecodedSamplesMd5(fn), audio);
    EXPECT_EQ(ApeItem(fn + ":sonveroinfo", "CueIn"), "150");

    // The stream, not the database copy, is what this read takes.
    ASSERT_TRUE(dmSQLite->DelTrackParams(fn));
    TPlaylistEntry R;
    EXPECT_EQ(ReadTrackInfo(fn, R, toAddInfo, nullptr), trTag | trAdd);
    EXPECT_EQ(R.Title, W.Title);
    ExpectSameAddInfo(R, W);
}

// A tag save that fails says why, so that the box listing the file can name
// the reason instead of leaving the user to guess.
TEST_F(TrackInfoTest, AFailedTagSaveNamesItsReason)
{
    const QString plain = FixtureFile("wav");
    ASSERT_FALSE(plain.isEmpty());
    Init(aiAPE);
    svtest::TSmallTmpfs tmpfs;
    QString readOnly;
    // Each case sets up its own obstacle and returns the file to save. An empty path means that
    // the obstacle could not be arranged here; the reason goes to whyNot and the case is skipped.
    struct TCase {
        const char* Name;
        std::function<QString(QString* whyNot)> Prepare; // the file to save
        QString Want;
    };
    const TCase cases[] = {
        {"full disk",
         [&](QString* whyNot) {
             if (!tmpfs.Mount(Path("full"), 2 * 1024 * 1024)) {
                 *whyNot = tmpfs.WhyNot();
                 return QString();
             }
             const QString fn = tmpfs.Path("a.wav");
             EXPECT_TRUE(QFile::copy(plain, fn));
             // Filled only after the track has been copied, so the track itself is whole and just
             // the save lacks room.
             tmpfs.Fill();
             return fn;
         },
         QStringLiteral("There is not enough free space on the disk")},
        {"read-only file system",
         [&](QString* whyNot) {
             const QString dir = Path("ro");
             QDir().mkpath(dir);
             const QString fn = dir + QStringLiteral("/a.wav");
             EXPECT_TRUE(QFile::copy(plain, fn));
             const QByteArray d = QFile::encodeName(dir);
             // Binds the folder onto itself, so that it becomes a mount of its own that can be
             // made read-only without touching the rest of the disk. This needs root.
             if (::geteuid() != 0 || ::mount(d.constData(), d.constData(), nullptr, MS_BIND, nullptr) != 0) {
                 *whyNot = QStringLiteral("no bind mount here");
                 return QString();
             }
             // Noted before the second mount call: the bind is in place already and has to be
             // undone at the end even if the remount fails. The remount is a separate step because
             // Linux ignores the read-only flag on the first bind.
             readOnly = dir;
             if (::mount(nullptr, d.constData(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
                 *whyNot = QStringLiteral("no read-only remount");
                 return QString();
             }
             return fn;
         },
         QStringLiteral("The file system is read-only")},
        {"file gone", [&](QString*) { return Path("gone.wav"); }, QStringLiteral("The file no longer exists")},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        QString whyNot;
        const QString fn = c.Prepare(&whyNot);
        if (fn.isEmpty()) {
            std::cout << "[ SKIPPED  ] " << c.Name << ": " << whyNot.toStdString() << std::endl;
            continue;
        }
        TPlaylistEntry W = SampleEntry();
        W.Filename = fn;
        W.Title = QString(50000, QLatin1Char('t')); // more than the padding: the audio moves
        const QByteArray bytes = svtest::ReadFileBytes(fn);
        EXPECT_FALSE(WriteTrackInfo(fn, W, 0) & trTag);
        EXPECT_EQ(svtest::ReadFileBytes(fn), bytes);
        // Both queries must agree when the tags are the part that failed.
        EXPECT_EQ(LastTagWriteError(), c.Want);
        EXPECT_EQ(LastTrackWriteFailure(), c.Want);
    }
    // Must happen before the temporary folder is removed. MNT_DETACH takes the mount out of the
    // tree even if something still holds a file on it open.
    if (!readOnly.isEmpty())
        ::umount2(QFile::encodeName(readOnly).constData(), MNT_DETACH);
}

// ---- FLAC migration ----

TEST_F(TrackInfoTest, FlacApeTagMovesToTheStreamOnFirstRead)
{
    const QString fn = CopyFixture("flac");
    ASSERT_FALSE(fn.isEmpty());
    if (!XattrAvailable(fn))
        GTEST_SKIP() << "no user attributes in the temporary folder";
    Init(aiAPE);
    // Writes the APE tag into the flac file itself, the way it looks when flac tags are kept in
    // the file. The next read then finds the data in a place that the current options do not use.
    PutApeItem(fn, "CueIn", "1234");
    PutApeItem(fn, "Foreign", "kept");
    const QByteArray audio = DecodedSamplesMd5(fn);

    TPlaylistEntry T;
    // This read changes the file: it moves the whole tag, foreign items included, to the attribute
    // and then takes it out of the audio file.
    EXPECT_TRUE(ReadTrackInfo(fn, T, toAddInfo, nullptr) & trAdd);
    EXPECT_EQ(T.CueIn, 1234);
    EXPECT_EQ(ApeItem(fn + ":sonveroinfo", "CueIn"), "1234");
    EXPECT_EQ(ApeItem(fn + ":sonveroinfo", "Foreign"), "kept");
    TAPETag inFile;
    ASSERT_TRUE(inFile.ReadFromFile(fn));
    EXPECT_FALSE(inFile.Exists()) << "the APE tag stayed in the FLAC file";
    EXPECT_EQ(DecodedSamplesMd5(fn), audio);
    TPlaylistEntry db;
    ASSERT_TRUE(DbRow(fn, db));
    EXPECT_EQ(db.CueIn, 1234);
}

TEST_F(TrackInfoTest, FlacMigrationThatCannotWriteTheStreamKeepsTheTagInTheFile)
{
    const QString fn = CopyFixture("flac");
    ASSERT_FALSE(fn.isEmpty());
    if (!XattrAvailable(fn))
        GTEST_SKIP() << "no user attributes in the temporary folder";
    Init(aiAPE);
    PutApeItem(fn, "CueIn", "1234");
    // 70 KiB is more than the 64 KiB that Linux allows for one attribute value, so the move must
    // fail. The tag in the file may go only once the stream is written, and therefore it has to
    // stay complete.
    PutApeItem(fn, "Notes", QByteArray(70 * 1024, 'n'));  // too large for an attribute

    TPlaylistEntry T;
    EXPECT_TRUE(ReadTrackInfo(fn, T, toAddInfo, nullptr) & trAdd);
    EXPECT_EQ(T.CueIn, 1234);
    EXPECT_FALSE(StreamExists(fn));
    EXPECT_EQ(ApeItem(fn, "CueIn"), "1234") << "the only copy in the file was removed";
    EXPECT_EQ(ApeItem(fn, "Notes").size(), 70 * 1024);
    EXPECT_TRUE(TagLogText().contains("Unable to store additional track information."));
}

// ---- What killed writers leave ----

std::vector<std::string> gFileCareNotes;

// Collects the clean-up messages in a global list, which the test empties before it starts.
void NoteFileCare(const std::string& line)
{
    gFileCareNotes.push_back(line);
}

// A save of a track removes the copy that a killed save of ours left beside
// it, also when this save changes only the track's extended attribute, and
// leaves every other program's file in the folder alone.
TEST_F(TrackInfoTest, ASaveRemovesOurKilledCopyBesideTheTrackAndNothingElse)
{
    const QString fn = CopyFixture("flac", "t");
    ASSERT_FALSE(fn.isEmpty());
    if (!XattrAvailable(fn))
        GTEST_SKIP() << "no user attributes in the temporary folder";
    Init(aiAPE);
    gFileCareNotes.clear();
    SetFileCareLog(NoteFileCare);
    // Names that resemble temporary copies but do not follow the pattern of ours for this track.
    // They are made ten minutes old, so that being fresh cannot be what spares them.
    const QStringList foreign = {"holiday.jpg.tmp-a1b2c3", "notes.tmp-ABCDEF", ".mix.sv-backup01"};
    for (const QString& name : foreign) {
        WriteFileBytes(Path(name), "another program's file");
        ASSERT_TRUE(SetMTime(Path(name), ::time(nullptr) - 600));
    }
    const QStringList before = QDir(Path()).entryList(QDir::Files | QDir::Hidden);
    // The child ends with _exit, which runs no destructors, so the half-made copy stays on the
    // disk as after a kill. Exit code 9 says that the copy was opened and its 4 MiB written; 1
    // says that the set-up failed.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // A save that moves the audio, killed while it copies the track.
        TReplaceFile copy(QFile::encodeName(fn).toStdString());
        std::string err;
        if (copy.Open(&err) && copy.Write(std::string(4 << 20, 'a'), &err))
            ::_exit(9);
        ::_exit(1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 9);
    QStringList added = QDir(Path()).entryList(QDir::Files | QDir::Hidden);
    // What remains after taking away the earlier names is what the child left: exactly one file,
    // whose name starts with a dot, the track's name and ".sv-".
    for (const QString& name : before)
        added.removeAll(name);
    ASSERT_EQ(added.size(), 1);
    const QString copy = Path(added[0]);
    ASSERT_TRUE(added[0].startsWith(".t.flac.sv-")) << added[0].toStdString();

    TPlaylistEntry W = SampleEntry();
    W.Filename = fn;
    ASSERT_EQ(WriteTrackInfo(fn, W, toAddInfoOnly), trAdd);
    EXPECT_EQ(ApeItem(fn + ":sonveroinfo", "CueIn"), "150");
    EXPECT_FALSE(QFileInfo::exists(copy)) << "the killed save's copy survived the next save";
    // Exactly one note, naming the copy. A second one would mean that another file was removed
    // too.
    ASSERT_EQ(gFileCareNotes.size(), 1u);
    EXPECT_NE(gFileCareNotes[0].find(QFile::encodeName(copy).toStdString()), std::string::npos)
        << gFileCareNotes[0];

    // A save whose tags move the audio makes and renames a copy of its own.
    const QByteArray audio = DecodedSamplesMd5(fn);
    W.Title = QString(5000, QLatin1Char('t'));
    EXPECT_EQ(WriteTrackInfo(fn, W, toAddInfo), trTag | trAdd);
    EXPECT_EQ(DecodedSamplesMd5(fn), audio);
    QStringList expected = foreign;
    expected << QStringLiteral("t.flac") << QStringLiteral("tracks.db");
    expected.sort();
    QStringList now = QDir(Path()).entryList(QDir::Files | QDir::Hidden);
    // Leaves out the files that SQLite keeps beside an open database, since whether they exist at
    // this moment is not the point. The rest must match exactly: the foreign files, the track and
    // the database.
    now.removeIf([](const QString& n) { return n.startsWith(QLatin1String("tracks.db-")); });
    EXPECT_EQ(now, expected);
    SetFileCareLog(nullptr);
}

// ---- Tag cache ----

std::atomic<int> gFakeReads{0};

// Stands in for the tag library without opening the file, and counts how often it is asked. The
// blanks around the title show that the reader trims it. It supplies no picture, which the folder
// artwork test relies on. The counter is global because the factory can make a new tagger for each
// use.
class TCountingTagger : public TTagger {
public:
    bool ReadFromFile(const QString&) override
    {
        ++gFakeReads;
        FExists = true;
        Title = QStringLiteral("  Fake Title  ");
        Artist = QStringLiteral("Fake Artist");
        return true;
    }
    bool SaveToFile(const QString&) override { return true; }
    bool SaveArtwork(const QString&) override { return false; }
};

TEST_F(TrackInfoTest, SecondReadIsServedByTheTagCache)
{
    const QString fn = CopyFixture("mp3");
    Init(aiSQLite);
    SetTrackInfoTaggerFactory([] { return std::make_unique<TCountingTagger>(); });
    gFakeReads = 0;
    TPlaylistEntry A, B;
    EXPECT_TRUE(ReadTrackInfo(fn, A, 0, nullptr) & trTag);
    EXPECT_EQ(gFakeReads, 1);
    EXPECT_EQ(A.Title, "Fake Title");
    EXPECT_TRUE(ReadTrackInfo(fn, B, 0, nullptr) & trTag);
    EXPECT_EQ(gFakeReads, 1) << "the second read went to the tag library";
    EXPECT_EQ(B.Title, "Fake Title");
    EXPECT_EQ(B.Artist, "Fake Artist");
    // A picture is not cached: asking for one reads the file.
    QBuffer art;
    art.open(QIODevice::ReadWrite);
    // The tags are in the cache, but the request for a picture sends the read to the tagger again,
    // so the count goes from 1 to 2.
    ReadTrackInfo(fn, B, 0, &art);
    EXPECT_EQ(gFakeReads, 2);
    // Additional information only never asks the tagger.
    ReadTrackInfo(fn, B, toAddInfoOnly, nullptr);
    EXPECT_EQ(gFakeReads, 2);
}

// ---- Cancel ----

// The tag library's writes, waiting on a share that stops answering before
// they begin or after they changed the file.
svtest::TStuckShare gTagShare;
// Chosen before the save starts; the factory passes it on to each tagger it makes.
std::atomic<bool> gStallAfterWrite{false};

// A track's save is one unit under the user's Cancel: cancelled while its
// tag write waits on the share, nothing of it is written once the share
// answers (tags, the APE tail with the additional information, the database
// row); cancelled once the tags are in the file, the rest follows, so the
// file and the database agree.
TEST_F(TrackInfoTest, ACancelledSaveIsDroppedWholeUntilItChangedTheFile)
{
    for (const bool afterWrite : {false, true}) {
        SCOPED_TRACE(afterWrite ? "cancelled after the tags were written" : "cancelled before the tag write");
        const QString fn = CopyFixture("mp3", afterWrite ? "late" : "early");
        Init(aiAPE);
        SetTrackInfoTaggerFactory(nullptr);
        TPlaylistEntry W = SampleEntry();
        W.Filename = fn;
        // The first save uses the normal tagger, so that there is an old state in the file and the
        // database to compare with.
        ASSERT_EQ(WriteTrackInfo(fn, W, toAddInfo), trTag | trAdd);
        const QByteArray before = ReadFileBytes(fn);

        gTagShare.Reset();
        gStallAfterWrite = afterWrite;
        SetTrackInfoTaggerFactory(
            [] { return std::make_unique<svtest::TStallingTagger>(gTagShare, gStallAfterWrite); });
        TSaveCancel cancel;
        TTrackInfoUpdate u;
        QString why;
        // The save runs on its own thread because it will hang on the share while the test cancels
        // it from outside. The cancel scope is opened on the thread that saves, and the error text
        // is fetched there too, right after the save. Both results are read by the test only after
        // join.
        std::thread worker([&] {
            const TSaveCancelScope scope(cancel);
            u = UpdateTrackInfo(fn, toAddInfo, [](TPlaylistEntry& T, TTagEditResult) {
                T.Title = QString(3000, QLatin1Char('t')); // moves the audio: a new copy
                T.CueIn = 999;
                return std::optional<TTagEditOptions>(toAddInfo);
            });
            why = LastTrackInfoWriteError();
        });
        // Waits in steps of 10 ms, for at most 20 seconds, until the save has really reached the
        // share. Cancelling earlier would test a save that has not come to its tag write.
        for (int waited = 0; gTagShare.Entered() == 0 && waited < 20000; waited += 10)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // Cancel reports whether it still had an effect. Once the file has changed it returns
        // false, and PastPoint tells that the save will run to its end.
        EXPECT_EQ(cancel.Cancel(), !afterWrite);
        EXPECT_EQ(cancel.PastPoint(), afterWrite);
        EXPECT_EQ(QFileInfo(QString::fromStdString(cancel.File())).fileName(), QFileInfo(fn).fileName());
        // The share has to answer before join, or the worker would wait for ever.
        gTagShare.Release();
        worker.join();
        SetTrackInfoTaggerFactory(nullptr);

        TPlaylistEntry db;
        ASSERT_TRUE(DbRow(fn, db));
        if (afterWrite) {
            EXPECT_EQ(u.Written, trTag | trAdd);
            EXPECT_EQ(ApeItem(fn, "CueIn"), "999");
            EXPECT_EQ(db.CueIn, 999);
            TPlaylistEntry R;
            ReadTrackInfo(fn, R, 0, nullptr);
            EXPECT_EQ(R.Title, QString(3000, QLatin1Char('t')));
        } else {
            EXPECT_EQ(u.Written, 0);
            EXPECT_EQ(ReadFileBytes(fn), before);
            EXPECT_EQ(db.CueIn, W.CueIn);
            EXPECT_NE(why.indexOf(QLatin1String("cancelled")), -1) << why.toStdString();
        }
        // Neither outcome may leave a temporary copy beside the tracks; only mp3 files and the
        // database files are expected.
        QStringList beside = QDir(QFileInfo(fn).absolutePath()).entryList(QDir::Files | QDir::Hidden);
        beside.removeIf([](const QString& n) { return n.endsWith(QLatin1String(".mp3")) || n.startsWith("tracks.db"); });
        EXPECT_TRUE(beside.isEmpty()) << beside.join(' ').toStdString();
        DoneTagEdit();
    }
}

// ---- Folder artwork ----

TEST_F(TrackInfoTest, FolderArtworkPriority)
{
    // The rows show the order: a picture named after the track, then AlbumArtSmall, then one named
    // after the folder (here "Music"), then folder.jpg, then a name containing "cover" or "front".
    // Each row drops the winner of the one before or pits the next rivals against each other; in
    // the last row the capitalised words do not match, so the no-cover picture is used.
    struct {
        QStringList Files;
        QString Expected;  // empty: the no-cover picture
    } cases[] = {
        {{"song.JPG", "albumartsmall.jpg", "Music", "folder.jpg", "my cover.jpg"}, "song.JPG"},
        {{"AlbumArtSmall.jpg", "Music", "folder.jpg", "my cover.jpg"}, "AlbumArtSmall.jpg"},
        {{"a front.png", "music", "Folder.jpg"}, "music"},
        {{"a front.png", "folder.jpg", "z cover.gif"}, "folder.jpg"},
        {{"b cover.png", "a front.gif", "c cover.bmp"}, "a front.gif"},
        {{"Cover.jpg", "FRONT.png"}, ""},
    };
    // This tagger offers no embedded picture, which would win over the folder.
    SetTrackInfoTaggerFactory([] { return std::make_unique<TCountingTagger>(); });
    const QString noCover = Path("nocover.png");
    WriteFileBytes(noCover, "no cover");
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(n);
        const QString dir = Path(QStringLiteral("case%1/Music/").arg(n++));
        QDir().mkpath(dir);
        const QString fn = dir + "song.mp3";
        QFile::copy(FixtureFile("mp3"), fn);
        for (const QString& f : c.Files)
            WriteFileBytes(dir + f, f.toUtf8());
        Init(aiSQLite, false, false, /*coverFromFolder=*/true, noCover);
        QBuffer art;
        art.open(QIODevice::ReadWrite);
        TPlaylistEntry T;
        ReadTrackInfo(fn, T, 0, &art);
        // Each picture file contains its own name, so the bytes returned tell directly which file
        // was chosen.
        EXPECT_EQ(art.data(), c.Expected.isEmpty() ? QByteArray("no cover") : c.Expected.toUtf8());
        DoneTagEdit();
    }
}

TEST_F(TrackInfoTest, EmbeddedPictureWinsOverFolderArtwork)
{
    const QString fn = CopyFixture("mp3");
    // A rival that would be used if the track had no picture of its own.
    WriteFileBytes(Path("folder.jpg"), "folder");
    Init(aiSQLite, false, false, true);
    {
        TTagLibTagger t;
        t.SetPicture(FakeJpeg());
        ASSERT_TRUE(t.SaveArtwork(fn));
    }
    QBuffer art;
    art.open(QIODevice::ReadWrite);
    TPlaylistEntry T;
    ReadTrackInfo(fn, T, 0, &art);
    EXPECT_EQ(art.data(), FakeJpeg());
}

TEST_F(TrackInfoTest, NoCoverArtwork)
{
    Init(aiSQLite);
    // Neither an unset path nor a path to a missing file is an error; both give null, and callers
    // have to check for it.
    EXPECT_EQ(LoadNoCoverArtwork(), nullptr);
    SetTagEditorParams(TTagEditorParams::Create(Path("missing.png"), false, false, false));
    EXPECT_EQ(LoadNoCoverArtwork(), nullptr);
    WriteFileBytes(Path("nc.png"), FakePng());
    SetTagEditorParams(TTagEditorParams::Create(Path("nc.png"), false, false, false));
    // The caller owns the buffer, hence the smart pointer. It must come back positioned at its
    // start, so that it can be read at once.
    std::unique_ptr<QBuffer> b(LoadNoCoverArtwork());
    ASSERT_TRUE(b);
    EXPECT_EQ(b->pos(), 0);
    EXPECT_EQ(b->readAll(), FakePng());
}

TEST_F(TrackInfoTest, TagLogIsOnOnlyWithTheMarkerFile)
{
    const QString fn = CopyFixture("mp3");
    Init(aiSQLite, false, false, true);
    EXPECT_FALSE(TagLogOn());
    QBuffer art;
    art.open(QIODevice::ReadWrite);
    TPlaylistEntry T;
    ReadTrackInfo(fn, T, 0, &art);
    EXPECT_FALSE(TagLogText().contains("Loading artwork from folder"));

    // An empty file is enough, as its presence alone switches the detailed log on. The store was
    // closed by TagLogText, so Init has to run again. Failures are logged without the marker too,
    // as the failure tests above show.
    WriteFileBytes(usrDir_ + "taglog", "");
    Init(aiSQLite, false, false, true);
    EXPECT_TRUE(TagLogOn());
    ReadTrackInfo(fn, T, 0, &art);
    const QString log = TagLogText();
    EXPECT_TRUE(log.contains("Loading artwork from folder")) << log.toStdString();
    EXPECT_TRUE(log.contains("Artwork PS: "));
}

// ---- Several threads ----

TEST_F(TrackInfoTest, ThreadsReadingAndWritingAtOnce)
{
    constexpr int kThreads = 4;
    constexpr int kRounds = 15;
    QStringList files;
    // One file per thread, alternating mp3 and wav. The threads thus never fight over a track, and
    // what is under test is the state they share, such as the database and the caches.
    for (int i = 0; i < kThreads; ++i)
        files << CopyFixture(i % 2 ? "wav" : "mp3", QStringLiteral("t%1").arg(i));
    // File 1 is a wav, the format that needs attributes under aiAPE. If they are missing, all
    // threads use sidecars instead.
    const bool xattr = XattrAvailable(files[1]);
    Init(xattr ? aiAPE : aiFile);
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            const QString fn = files[i];
            for (int r = 0; r < kRounds; ++r) {
                // The round number changes title, play count and CueIn, so an answer left over
                // from the round before is noticed: round 3 expects 153 where round 2 had 152.
                TPlaylistEntry W = SampleEntry(r);
                W.Filename = fn;
                if (!(WriteTrackInfo(fn, W, toAddInfo) & trAdd))
                    ++failures;
                TPlaylistEntry R;
                ReadTrackInfo(fn, R, toAddInfo, nullptr);
                if (R.CueIn != W.CueIn || R.PlayCount != W.PlayCount || R.Title != W.Title)
                    ++failures;
            }
        });
    }
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(failures, 0);
}

// ---- Sidecar clean-up ----

TEST_F(TrackInfoTest, CleanupMovesOnlySidecarsWhoseAudioIsGone)
{
    Init(aiFile);
    // Makes a sidecar with one ordinary item and, unless the name given is empty, the BASEFN item
    // that ties it to an audio file.
    auto sidecar = [&](const QString& rel, const QByteArray& baseFn) {
        const QString p = Path(rel);
        QDir().mkpath(QFileInfo(p).absolutePath());
        TAPETag t;
        t.EditField(QStringLiteral("CueIn"), 5);
        if (!baseFn.isEmpty())
            t.EditField(QStringLiteral("BASEFN"), baseFn);
        EXPECT_TRUE(t.WriteToFile(p));
        return p;
    };
    WriteFileBytes(Path("lib/A.mp3"), "a");
    WriteFileBytes(Path("lib/sub/d.mp3"), "d");
    const QString keepOwn = sidecar("lib/A.mp3.svdata", "A.mp3");
    // The name is compared without regard to case, so "a.mp3" finds A.mp3. The sidecar's own file
    // name plays no part in it.
    const QString keepLower = sidecar("lib/renamed.svdata", "a.mp3");  // older lower-case value
    // For a sidecar inside ".svdata" the audio is looked for one folder up, where "D.MP3" matches
    // d.mp3.
    const QString keepSub = sidecar("lib/sub/.svdata/x.svdata", "D.MP3");
    // Without a recorded name nobody can tell whose sidecar this is, so it is kept.
    const QString keepNoBase = sidecar("lib/old.svdata", "");
    // A recorded value that is a path or ".." is not a plain file name. It must not lead the
    // search out of the folder, nor count as proof that the audio is gone.
    const QString keepPath = sidecar("lib/evil.svdata", "../../etc/passwd");
    const QString keepDots = sidecar("lib/dots.svdata", "..");
    const QString keepCase = sidecar("lib/other.SVDATA", "gone.mp3");  // not our extension
    const QString goneB = sidecar("lib/b.mp3.svdata", "b.mp3");
    const QString goneSub = sidecar("lib/sub/.svdata/e.mp3.svdata", "e.mp3");

    // Two, for b.mp3 and e.mp3: only these have our extension, a plain recorded name and no audio
    // file to match it.
    EXPECT_EQ(CleanupMetadataFiles(Path("lib")), 2);
    for (const QString& k : {keepOwn, keepLower, keepSub, keepNoBase, keepPath, keepDots, keepCase})
        EXPECT_TRUE(QFileInfo::exists(k)) << k.toStdString();
    EXPECT_FALSE(QFileInfo::exists(goneB));
    EXPECT_FALSE(QFileInfo::exists(goneSub));
    EXPECT_TRUE(QFileInfo::exists(Path("lib/A.mp3")));
}

} // namespace

// ---- Updates over a fresh read ----

namespace {

// The tag library's tagger with a moment before and after its save: what
// another program does while a long file's tags are copied, and the state a
// kill right after the copy would leave.
std::function<void()> gBeforeTagSave;
// Runs after a refused save as well, so it marks the moment and says nothing about success.
std::function<void()> gAfterTagSave;
// The tag library refuses the save (the file changed under it).
bool gRefuseTagSave = false;

// Behaves like the real tagger, except that a test can act at the two moments around the save. A
// refused save skips the real call altogether and leaves the file as it is.
class TInterleavedTagger : public TTagLibTagger {
public:
    bool SaveToFile(const QString& FileName) override
    {
        if (gBeforeTagSave)
            gBeforeTagSave();
        const bool ok = !gRefuseTagSave && TTagLibTagger::SaveToFile(FileName);
        if (gAfterTagSave)
            gAfterTagSave();
        return ok;
    }
};

class TrackInfoUpdateTest : public TrackInfoTest {
protected:
    void TearDown() override
    {
        // The hooks may hold references to variables of the finished test, and they are global, so
        // they must not live on into the next one.
        gBeforeTagSave = nullptr;
        gAfterTagSave = nullptr;
        gRefuseTagSave = false;
        TrackInfoTest::TearDown();
    }

    // The update Clipvane's OK makes: a long title and Start 1.50.
    static TTrackInfoUpdate TitleAndStart(const QString& fn)
    {
        // The callback gets the entry as the update has just read it, changes two values and
        // returns what is to be written. Everything it leaves alone must end up as the other
        // writers left it.
        return UpdateTrackInfo(fn, toAddInfo, [](TPlaylistEntry& T, TTagEditResult) {
            T.Title = QString(3000, QLatin1Char('T'));
            T.CueIn = 1500;
            return std::optional<TTagEditOptions>(toAddInfo);
        });
    }

    // Works past the store and its cache, as another program would.
    static bool SetFileTitle(const QString& fn, const QString& title)
    {
        TTagLibTagger t;
        if (!t.ReadFromFile(fn))
            return false;
        t.Title = title;
        return t.SaveToFile(fn);
    }

    static QString FileTitle(const QString& fn)
    {
        TTagLibTagger t;
        return t.ReadFromFile(fn) ? t.Title : QStringLiteral("<unreadable>");
    }
};

// TagSaveRefused adds the case in which the tags fail while the additional information must still
// be stored.
struct TOtherWriterCase {
    TAddInfoStorageType Kind;
    const char* Name;
    bool TagSaveRefused = false;
};

class TrackInfoOtherWriterTest : public TrackInfoUpdateTest, public ::testing::WithParamInterface<TOtherWriterCase> {};

} // namespace

TEST_P(TrackInfoOtherWriterTest, APlayCountWrittenWhileTheTagsAreSavedStays)
{
    const TOtherWriterCase c = GetParam();
    const QString fn = CopyFixture("mp3");
    ASSERT_FALSE(fn.isEmpty());
    Init(c.Kind);
    TPlaylistEntry W = SampleEntry();
    W.Filename = fn;
    W.PlayCount = 5;
    ASSERT_TRUE(WriteTrackInfo(fn, W, toAddInfoOnly) & trAdd);
    SetTrackInfoTaggerFactory([] { return std::make_unique<TInterleavedTagger>(); });
    // The player counts a play while the tags are copied.
    gBeforeTagSave = [&] {
        // Writes the play where this kind keeps its data: the tag, the sidecar or the database
        // row. At this moment the update has already read 5, so writing back its own record whole
        // would lose the 6.
        if (c.Kind == aiAPE || c.Kind == aiFile) {
            PutApeItem(c.Kind == aiAPE ? fn : GetSidecarFileName(fn), "PlayCount", "6");
        } else {
            TPlaylistEntry row;
            bool valid = false;
            const qint64 id = dmSQLite->GetTrackId(fn, false);
            ASSERT_TRUE(dmSQLite->GetTrackParams(id, row, valid) && valid);
            row.PlayCount = 6;
            ASSERT_TRUE(dmSQLite->SetTrackParams(id, row));
        }
    };
    gRefuseTagSave = c.TagSaveRefused;
    const TTrackInfoUpdate u = TitleAndStart(fn);
    // A refused tag save does not take the other half down with it: trAdd alone is reported.
    EXPECT_EQ(u.Written & (trTag | trAdd), c.TagSaveRefused ? trAdd : trTag | trAdd);
    TPlaylistEntry R;
    // The result has to be a merge: PlayCount 6 from the other program, CueIn 1500 from the update
    // and Intro unchanged. With the tags refused the title stays empty, as the fixture has none.
    ASSERT_EQ(ReadTrackInfo(fn, R, toAddInfo, nullptr) & (trTag | trAdd), trTag | trAdd);
    EXPECT_EQ(R.PlayCount, 6) << "the other program's play was written over";
    EXPECT_EQ(R.CueIn, 1500);
    EXPECT_EQ(R.Title.size(), c.TagSaveRefused ? 0 : 3000);
    EXPECT_EQ(R.Intro, W.Intro);
    TPlaylistEntry row;
    ASSERT_TRUE(DbRow(fn, row));
    EXPECT_EQ(row.PlayCount, 6) << "the database copy lost the play";
    EXPECT_EQ(row.CueIn, 1500);
}

INSTANTIATE_TEST_SUITE_P(Kinds, TrackInfoOtherWriterTest,
                         ::testing::Values(TOtherWriterCase{aiAPE, "APE"}, TOtherWriterCase{aiFile, "Sidecar"},
                                           TOtherWriterCase{aiSQLite, "Database"},
                                           TOtherWriterCase{aiAPE, "APE_TagsRefused", true}),
                         [](const ::testing::TestParamInfo<TOtherWriterCase>& i) {
                             return std::string(i.param.Name);
                         });

// Tags another program wrote after the cache took them: within the cache's
// window, and with a last-write time put back (a copy with cp -p).
TEST_F(TrackInfoUpdateTest, ASaveTakesTheTagsFromTheFileNotFromTheCache)
{
    // Seconds added to the time at which the cache took the tags: shortly after it, well after it,
    // and one hour back. A cache that judged by the time alone could be fooled by some of these.
    for (const int shift : {1, 4, 12, -3600}) {
        SCOPED_TRACE(shift);
        const QString fn = CopyFixture("mp3");
        ASSERT_FALSE(fn.isEmpty());
        ASSERT_TRUE(SetFileTitle(fn, QStringLiteral("Old")));
        Init(aiSQLite);
        const time_t opened = MTime(fn);
        TPlaylistEntry R;
        ASSERT_TRUE(ReadTrackInfo(fn, R, toAddInfo, nullptr) & trTag);  // the cache takes "Old"
        ASSERT_EQ(R.Title, "Old");
        TTagLibTagger other;
        ASSERT_TRUE(other.ReadFromFile(fn));
        other.Title = QStringLiteral("New");
        other.Comment = QStringLiteral("their comment");
        ASSERT_TRUE(other.SaveToFile(fn));
        ASSERT_TRUE(SetMTime(fn, opened + shift));
        // Changes only CueIn but asks for the tags to be written as well. If the entry were filled
        // from the cache, this save would put "Old" back over the other program's title.
        const TTrackInfoUpdate u = UpdateTrackInfo(fn, toAddInfo, [](TPlaylistEntry& T, TTagEditResult) {
            T.CueIn = 1500;
            return std::optional<TTagEditOptions>(toAddInfo);
        });
        EXPECT_EQ(u.Written & (trTag | trAdd), trTag | trAdd);
        EXPECT_EQ(FileTitle(fn), "New");
        TTagLibTagger after;
        ASSERT_TRUE(after.ReadFromFile(fn));
        EXPECT_EQ(after.Comment, "their comment");
        DoneTagEdit();
        // The next round uses the same file name, so the row and the track both have to go.
        QFile::remove(Path("tracks.db"));
        QFile::remove(fn);
    }
}

// A kill after the tags were replaced and before the additional
// information was written: the record made before the first change lets
// the next open finish both.
TEST_F(TrackInfoUpdateTest, ASaveCutShortBetweenItsPartsIsFinishedLater)
{
    const QString fn = CopyFixture("mp3");
    ASSERT_FALSE(fn.isEmpty());
    Init(aiAPE);
    TPlaylistEntry W = SampleEntry();
    W.Filename = fn;
    W.CueIn = 100;
    ASSERT_TRUE(WriteTrackInfo(fn, W, toAddInfoOnly) & trAdd);
    EXPECT_EQ(CompletePendingTrackInfoUpdate(fn).State, TPendingUpdate::None);
    SetTrackInfoTaggerFactory([] { return std::make_unique<TInterleavedTagger>(); });
    const QString records = usrDir_ + QStringLiteral("PendingSaves");
    QByteArray audioAtKill, recordAtKill;
    QString recordName;
    // Called with the tags not yet saved: the record must already be on the disk, since a kill can
    // come at any moment from here on.
    gBeforeTagSave = [&] {
        const QStringList names = QDir(records).entryList(QDir::Files);
        ASSERT_EQ(names.size(), 1) << "no record before the first file changed";
        recordName = names.first();
    };
    gAfterTagSave = [&] {
        // Takes a picture of the track and the record between the two parts of the save. The save
        // itself then runs to its normal end, which removes the record.
        audioAtKill = ReadFileBytes(fn);
        recordAtKill = ReadFileBytes(records + QLatin1Char('/') + recordName);
    };
    TitleAndStart(fn);
    EXPECT_TRUE(QDir(records).entryList(QDir::Files).isEmpty()) << "a finished save left its record";
    gBeforeTagSave = nullptr;
    gAfterTagSave = nullptr;
    ASSERT_FALSE(recordAtKill.isEmpty());

    // The state a kill at that moment leaves.
    WriteFileBytes(fn, audioAtKill);
    WriteFileBytes(records + QLatin1Char('/') + recordName, recordAtKill);
    // Confirms the half-done state before the repair: the long title is in the file, while the
    // additional information still says 100.
    ASSERT_EQ(ApeItem(fn, "CueIn"), "100");
    ASSERT_EQ(FileTitle(fn).size(), 3000);

    // Finishes the save from the record alone. CueIn becomes 1500, while Intro, which the update
    // did not change, keeps its 1000. The record is used up, so a further call finds nothing to
    // do.
    const TPendingUpdate p = CompletePendingTrackInfoUpdate(fn);
    EXPECT_EQ(p.State, TPendingUpdate::Completed) << p.Error.toStdString();
    EXPECT_EQ(ApeItem(fn, "CueIn"), "1500");
    EXPECT_EQ(ApeItem(fn, "Intro"), QByteArray::number(W.Intro));
    EXPECT_EQ(FileTitle(fn).size(), 3000);
    EXPECT_TRUE(QDir(records).entryList(QDir::Files).isEmpty());
    EXPECT_EQ(CompletePendingTrackInfoUpdate(fn).State, TPendingUpdate::None);

    // A damaged record is dropped and said so.
    WriteFileBytes(records + QLatin1Char('/') + recordName, "{not json");
    EXPECT_EQ(CompletePendingTrackInfoUpdate(fn).State, TPendingUpdate::Damaged);
    EXPECT_TRUE(QDir(records).entryList(QDir::Files).isEmpty());
}

// A file whose contents do not match its extension: the tags are read and
// written by what the file holds.
TEST_F(TrackInfoUpdateTest, AFileNamedAfterAnotherFormatKeepsItsTagsAndPoints)
{
    // Data is the real format and Named the extension given to it, each pair contradicting the
    // other.
    const struct {
        const char* Data;
        const char* Named;
    } cases[] = {{"flac", "mp3"}, {"mp3", "wav"}, {"wav", "flac"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.Data) + " named ." + c.Named);
        const QString src = FixtureFile(c.Data);
        ASSERT_FALSE(src.isEmpty());
        const QString fn = Path(QStringLiteral("odd_%1.%2").arg(QLatin1String(c.Data), QLatin1String(c.Named)));
        ASSERT_TRUE(QFile::copy(src, fn));
        // The copy takes over the permissions of the fixture, so the owner's write permission is
        // added to make sure that the save can open it.
        QFile::setPermissions(fn, QFile::permissions(fn) | QFile::WriteOwner);
        if (QLatin1String(c.Named) == QLatin1String("wav") && !XattrAvailable(fn))
            continue;
        Init(aiAPE);
        TPlaylistEntry R;
        EXPECT_EQ(ReadTrackInfo(fn, R, toAddInfo, nullptr) & (trTag | trAdd), trTag | trAdd);
        const TTrackInfoUpdate u = TitleAndStart(fn);
        EXPECT_EQ(u.Written & (trTag | trAdd), trTag | trAdd);
        EXPECT_EQ(FileTitle(fn).size(), 3000);
        int length = 0, bitrate = 0, rate = 0, channels = 0;
        EXPECT_EQ(TagLibReadAudioProperties(fn, length, bitrate, rate, channels), 0);
        EXPECT_GT(length, 900);
        // Removes the database copy, so that 1500 can come only from the store that belongs to the
        // file.
        ASSERT_TRUE(dmSQLite->DelTrackParams(fn));
        TPlaylistEntry back;
        EXPECT_EQ(ReadTrackInfo(fn, back, toAddInfo, nullptr) & (trTag | trAdd), trTag | trAdd);
        EXPECT_EQ(back.CueIn, 1500);
        DoneTagEdit();
    }
}

// A data folder that cannot take the record: the save goes on (the record
// only helps after a kill) and says so in the log.
TEST_F(TrackInfoUpdateTest, AFullDataFolderDoesNotStopTheSave)
{
    const QString fn = CopyFixture("mp3");
    ASSERT_FALSE(fn.isEmpty());
    TSmallTmpfs fs;
    if (!fs.Mount(Path(QStringLiteral("fulldata")), 256 * 1024))
        GTEST_SKIP() << fs.WhyNot().toStdString();
    // Must be changed before Init, which passes this path on to the store. The disk is filled only
    // after Init, so that the store can still open with free space.
    usrDir_ = fs.Path(QString());
    Init(aiAPE);
    fs.Fill();
    const TTrackInfoUpdate u = TitleAndStart(fn);
    EXPECT_EQ(u.Written & (trTag | trAdd), trTag | trAdd);
    EXPECT_EQ(ApeItem(fn, "CueIn"), "1500");
    EXPECT_EQ(FileTitle(fn).size(), 3000);
    // The folder may be missing or empty, but a half-written record must not stay behind, because
    // a later open would take it for a save to finish.
    EXPECT_FALSE(QFileInfo::exists(usrDir_ + QStringLiteral("PendingSaves")) &&
                 !QDir(usrDir_ + QStringLiteral("PendingSaves")).isEmpty());
}
