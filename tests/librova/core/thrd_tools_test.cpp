// The library tools' workers: check of music tracks, clean-up of entries and
// tags, conversion of additional information between storage kinds, and the
// repeat-protection simulation.

#include "Common/com_settings.h"
#include "Common/com_systemini.h"
#include "Common/database/sv_trackdb.h"
#include "Common/database/sv_trackinfo.h"
#include "Common/database/sv_usertags.h"
#include "librova/core/sv_trackselectortest.h"
#include "librova/core/thrd_cleanup.h"
#include "librova/core/thrd_convert.h"
#include "librova/core/thrd_validate.h"
#include "platform/audiolib/sv_audiolib.h"
#include "tests/librova/core/lv_analysisfixtures.h"
#include "tests/librova/lv_testenv.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

using namespace lvtest;

namespace {

class ToolsTest : public LibrovaTest {
protected:
    void SetUp() override
    {
        LibrovaTest::SetUp();
        svaudio::Init(0, 44100, 0);
        // The check tests compare whole reason strings, so the texts must be back in their reset
        // state before each test, whatever ran earlier.
        ResetValidateReasonTexts();
    }

    // Starts from a fresh entry on each call, so nothing read for one file can carry over to the
    // next.
    TPlaylistEntry Entry(const QString& FN)
    {
        TPlaylistEntry T;
        ReadTrackInfo(FN, T, toAddInfoOnly, nullptr);
        return T;
    }
    // Reads the entry before changing it, so fields that Change leaves alone go back as they were
    // read. The ASSERT ends only this helper: the calling test goes on after a failed write.
    void Store(const QString& FN, const std::function<void(TPlaylistEntry&)>& Change)
    {
        TPlaylistEntry T = Entry(FN);
        Change(T);
        ASSERT_TRUE(WriteTrackInfo(FN, T, toAddInfoOnly) & trAdd);
    }
    // A library holding Files; its id.
    qint32 Library(const QStringList& Files)
    {
        qint32 id = -1;
        EXPECT_TRUE(dmSQLite->LibraryCreate(QStringLiteral("Lib"), id));
        for (const QString& f : Files)
            EXPECT_TRUE(dmSQLite->LibraryAddTrack(id, dmSQLite->GetTrackId(f, true), f));
        // ASSERT cannot be used in a function that returns a value, so after a failed step above
        // the id may still be -1.
        return id;
    }
    // Blocks the calling thread without pumping events. Once it returns the worker has ended, so
    // the tests read its counters and lists without a lock.
    static void RunToEnd(TNvThread& T)
    {
        T.Start();
        T.WaitFor();
    }
};

} // namespace

// ---- Check of music tracks ----

TEST_F(ToolsTest, CheckGivesEachProblemItsReasonInTableOrder)
{
    const QString missing = Path("missing.mp3"), text = Path("text.mp3"), gap = Path("gap.wav"),
                  truncated = Path("truncated.mp3"), good = Path("good.mp3");
    svtest::WriteFileBytes(text, "this is not audio at all");
    // A tone of 15 s that is quiet from second 4 up to 11. These 7 s lie between the two limits
    // asked for below: over 5, under 8.
    WriteWav(gap, 15, 22050, 1, [](qint64 f, int) {
        const double t = f / 22050.0;
        return t >= 4 && t < 11 ? 0.0f : float(0.5 * std::sin(2 * M_PI * 440 * t));
    }, true);
    // Its header still states the whole length; only 80 % of the file is left.
    ASSERT_TRUE(MakeTaggedMp3(truncated, QStringLiteral("Artist"), QStringLiteral("Title"), 10));
    QFile f(truncated);
    // Multiplying before dividing keeps the integer arithmetic right: 1001 bytes become 800, while
    // 8 / 10 on its own would be 0.
    ASSERT_TRUE(f.resize(f.size() * 8 / 10));
    ASSERT_TRUE(MakeTaggedMp3(good, QStringLiteral("Artist"), QStringLiteral("Title"), 3));

    // A missing file gets this text alone. The other reasons each end in a space and are joined
    // into one string, so text.mp3 gets two in a row: not playable, then the tag remark.
    EXPECT_EQ(ValidateFile(missing, 5, nullptr), QStringLiteral("File does not exist"));
    EXPECT_EQ(ValidateFile(text, 5, nullptr),
              QStringLiteral("Not playable (%1) Incomplete or missing tag. ").arg(svaudio::ERROR_FILEFORM));
    EXPECT_EQ(ValidateFile(gap, 5, nullptr),
              QStringLiteral("More than 5 seconds of silence. Incomplete or missing tag. "));
    // The limit is the setting's: 8 s of quiet are not too long then.
    EXPECT_EQ(ValidateFile(gap, 8, nullptr), QStringLiteral("Incomplete or missing tag. "));
    // Artist and title are set in this file, so the cut-off end is the only reason left. The uncut
    // good.mp3 gives an empty string, which stands for no problem.
    EXPECT_EQ(ValidateFile(truncated, 5, nullptr), QStringLiteral("Corrupted. "));
    EXPECT_EQ(ValidateFile(good, 5, nullptr), QString());
}

TEST_F(ToolsTest, CheckWorkersReportOnlyProblemFilesAndCountEveryFile)
{
    EXPECT_EQ(ValidateWorkerCount(19), 1);
    EXPECT_EQ(ValidateWorkerCount(20), 4);
    const QString good = Path("good.mp3");
    ASSERT_TRUE(MakeTaggedMp3(good, QStringLiteral("A"), QStringLiteral("T"), 2));
    // The counter lives outside the worker, so it is set to zero first; the 2 expected at the end
    // then covers this worker's two files alone.
    ValidateProcessed = 0;
    TValidateThread w;
    w.L = {good, Path("gone.mp3")};
    QStringList results;
    // Must be set before the start. One line arrives though two files are counted: good.mp3 has no
    // problem and is not reported.
    w.OnResult = [&](const QString& FN, const QString& R) { results << FN + "|" + R; };
    RunToEnd(w);
    EXPECT_EQ(results, QStringList{Path("gone.mp3") + "|File does not exist"});
    EXPECT_EQ(ValidateProcessed.load(), 2);
}

// ---- Clean-up ----

TEST_F(ToolsTest, EntriesOfMissingFilesAreRemovedWhenTheDatabaseAnswers)
{
    const QString kept = Path("kept.wav"), gone = Path("gone.wav");
    WriteWav(kept, 1, 8000, 1, Silence());
    WriteWav(gone, 1, 8000, 1, Silence());
    const qint32 lib = Library({kept, gone});
    // The file goes only after its entry is in the library, which leaves an entry pointing to
    // nothing for the worker to find.
    ASSERT_TRUE(QFile::remove(gone));
    TCleanupThread w;
    w.FLibraryId = lib;
    RunToEnd(w);
    EXPECT_TRUE(w.Answered());
    EXPECT_EQ(w.Removed(), 1);
    // This worker ends above 100, the tags worker at exactly 100, so the two ends cannot be tested
    // for one common value.
    EXPECT_GT(w.GetProgress(), 100.0f);

    // Without a database there is nothing to report as "0 removed".
    TdmSQLite* const connected = dmSQLite;
    // The global pointer is swapped for an object that was never connected. Nothing up to the
    // restore may leave the test early (an ASSERT, say), or the pointer would go on naming a local
    // object that is gone.
    TdmSQLite never;
    dmSQLite = &never;
    TCleanupThread offline;
    offline.FLibraryId = lib;
    RunToEnd(offline);
    dmSQLite = connected;
    EXPECT_FALSE(offline.Answered());
}

TEST_F(ToolsTest, TagsCleanupKeepsTheVocabularysTagsOnly)
{
    const QString vocab = Path("tags.ini");
    // The vocabulary is in lower case while the tags below are not: matching ignores case, and a
    // tag that stays keeps its own spelling.
    TSVTags::SaveSVTrackTags(vocab, {{QStringLiteral("rock"), clWhite}, {QStringLiteral("live"), clWhite}});
    TCleanupTagsThread w(vocab);
    ASSERT_TRUE(w.TagsListUsable());
    struct TCase {
        QStringList In, Out;
        bool Changed;
    };
    const TCase cases[] = {
        {{"Rock", "old", "Live"}, {"Rock", "Live"}, true},
        {{"Rock", "LIVE"}, {"Rock", "LIVE"}, false},
        {{"Rock", "", "Live"}, {"Rock", "Live"}, true},
        {{}, {}, false},
    };
    for (const TCase& c : cases) {
        QStringList tags = c.In;
        // FilterTags edits the list in place and returns whether it dropped something. "Rock",
        // "old", "Live" loses "old" and gives true; "Rock", "LIVE" stays as it is and gives false.
        // An empty tag counts as dropped.
        EXPECT_EQ(w.FilterTags(tags), c.Changed) << c.In.join('|').toStdString();
        EXPECT_EQ(tags, c.Out);
    }

    const QString a = Path("a.wav"), b = Path("b.wav");
    WriteWav(a, 1, 8000, 1, Silence());
    WriteWav(b, 1, 8000, 1, Silence());
    // Tags are kept as one string with tabs between them. Only this file loses a tag, so Written()
    // is 1 for two entries: an unchanged list is not stored again.
    Store(a, [](TPlaylistEntry& T) { T.TagsList = QStringLiteral("Rock\told\tLive"); });
    Store(b, [](TPlaylistEntry& T) { T.TagsList = QStringLiteral("Live"); });
    w.FLibraryId = Library({a, b});
    RunToEnd(w);
    EXPECT_TRUE(w.Answered());
    EXPECT_EQ(Entry(a).TagsList, QStringLiteral("Rock\tLive"));
    EXPECT_EQ(Entry(b).TagsList, QStringLiteral("Live"));
    EXPECT_EQ(w.Written(), 1);
    EXPECT_EQ(w.GetProgress(), 100.0f);
}

TEST_F(ToolsTest, TagsCleanupRefusesAVocabularyItCannotTrust)
{
    const QString empty = Path("empty.ini");
    TSVTags::SaveSVTrackTags(empty, {});
    // Tags outside the vocabulary are dropped, so cleaning with an empty one would strip every
    // track. A missing file and one without tags must therefore both count as unusable.
    for (const QString& f : {Path("missing.ini"), empty}) {
        TCleanupTagsThread w(f);
        EXPECT_FALSE(w.TagsListUsable()) << f.toStdString();
    }
}

// ---- Conversion of additional information ----

TEST_F(ToolsTest, ConversionRoundTripsThroughSidecarFiles)
{
    QStringList files;
    for (int i = 0; i < 3; ++i) {
        files << Path(QStringLiteral("t%1.wav").arg(i));
        WriteWav(files.back(), 1, 8000, 1, Silence());
        // Each file gets its own value (1000, 1001, 1002), so information that ends up at the
        // wrong track is noticed after the way back.
        Store(files.back(), [i](TPlaylistEntry& T) { T.CueIn = 1000 + i; });
    }
    const QString untouched = Path("untouched.wav");
    WriteWav(untouched, 1, 8000, 1, Silence());
    files << untouched;

    auto run = [&](TAddInfoStorageType from, TAddInfoStorageType to) {
        TConvertJob job(files, from, to);
        job.Start();
        // Step is called again and again while events are pumped, and its true ends the wait;
        // State() then tells how the job ended. The ASSERT leaves only this lambda, not the test.
        ASSERT_TRUE(svtest::PumpEventsUntil([&] { return job.Step(); }, 20000));
        EXPECT_EQ(job.State(), TConvertJob::csDone) << job.Error().toStdString();
        EXPECT_EQ(job.Processed(), job.JobSize());
        EXPECT_EQ(TagEditStorage(), aiSQLite);
    };
    run(aiSQLite, aiFile);
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(QFile::exists(files[i] + ".svdata")) << i;
    // A track without stored information gets no sidecar.
    EXPECT_FALSE(QFile::exists(untouched + ".svdata"));

    // Clears the value in the database first. The 1000 + i read at the end can then come only from
    // the sidecars.
    for (int i = 0; i < 3; ++i)
        Store(files[i], [](TPlaylistEntry& T) { T.CueIn = -1; });
    run(aiFile, aiSQLite);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(Entry(files[i]).CueIn, 1000 + i);
}

// Root reads a file whatever its mode. While one lives, the calling thread,
// and every thread it starts, reads only what its mode allows, as any user
// does (capabilities are the thread's own).
class TModeBoundReads {
public:
    // If either system call fails, FActive stays false: nothing was changed, and the destructor
    // has nothing to put back.
    TModeBoundReads()
    {
        // Version 3 describes 64 capabilities in two 32-bit halves, hence the arrays of two. The
        // pid left at zero means the calling thread.
        FHeader.version = _LINUX_CAPABILITY_VERSION_3;
        if (::syscall(SYS_capget, &FHeader, FSaved) != 0)
            return;
        __user_cap_data_struct reduced[2] = {FSaved[0], FSaved[1]};
        // Both capabilities have numbers below 32, so they sit in the first half. Only the
        // effective set is reduced; the permitted set keeps them, and without that the destructor
        // could not raise them again.
        reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        FActive = ::syscall(SYS_capset, &FHeader, reduced) == 0;
    }
    ~TModeBoundReads()
    {
        if (FActive)
            ::syscall(SYS_capset, &FHeader, FSaved);
    }
    // A copy would put the saved capabilities back a second time, possibly while the first object
    // still counts on the reduced ones.
    TModeBoundReads(const TModeBoundReads&) = delete;
    TModeBoundReads& operator=(const TModeBoundReads&) = delete;

private:
    __user_cap_header_struct FHeader{};
    __user_cap_data_struct FSaved[2]{};
    bool FActive = false;
};

// A sidecar that cannot be read (here another program's, mode 000) may
// hold what that program wrote: converting to sidecars never removes it,
// writes nothing for its file, and names the file and the reason.
TEST_F(ToolsTest, ConversionToFilesKeepsASidecarItCannotReadAndSaysWhy)
{
    QStringList files;
    for (int i = 0; i < 3; ++i) {
        files << Path(QStringLiteral("a%1.wav").arg(i));
        WriteWav(files.back(), 0.1, 8000, 1, Silence());
    }
    const QString theirs = files[2] + ".svdata";
    // The other program's sidecar: play count 22, Cue In 2222.
    Store(files[2], [](TPlaylistEntry& T) {
        T.PlayCount = 22;
        T.CueIn = 2222;
    });
    {
        // This first job only produces the sidecar with 22 and 2222; its bytes are kept for the
        // comparison at the end.
        TConvertJob job({files[2]}, aiSQLite, aiFile);
        job.Start();
        ASSERT_TRUE(svtest::PumpEventsUntil([&] { return job.Step(); }, 20000));
    }
    ASSERT_TRUE(QFile::exists(theirs));
    const QByteArray before = svtest::ReadFileBytes(theirs);
    // The database now says 1002 for the third file while its sidecar holds 2222, so overwriting
    // the sidecar would change its bytes and show up.
    for (int i = 0; i < 3; ++i)
        Store(files[i], [i](TPlaylistEntry& T) { T.CueIn = 1000 + i; });
    ASSERT_TRUE(QFile::setPermissions(theirs, QFileDevice::Permissions()));

    QStringList skipped;
    int failed = -1;
    {
        // Declared before the job, so it takes effect before the job can start a thread (a new
        // thread inherits its creator's capabilities) and ends only after the job is destroyed.
        const TModeBoundReads asAUser;
        TConvertJob job(files, aiSQLite, aiFile);
        job.Start();
        ASSERT_TRUE(svtest::PumpEventsUntil([&] { return job.Step(); }, 20000));
        EXPECT_EQ(job.State(), TConvertJob::csDone) << job.Error().toStdString();
        EXPECT_EQ(job.Written(), 2);
        failed = job.WriteFailed();
        skipped = job.Skipped();
    }
    // A skipped file is counted apart from a failed write: of three files two are written, one is
    // skipped and none failed.
    EXPECT_EQ(failed, 0);
    ASSERT_EQ(skipped.size(), 1);
    EXPECT_TRUE(skipped[0].contains(theirs)) << skipped[0].toStdString();
    EXPECT_TRUE(skipped[0].contains(QStringLiteral("cannot be read"))) << skipped[0].toStdString();
    ASSERT_TRUE(QFile::exists(theirs));
    // Gives the owner access again; without it an ordinary user could not read the bytes to
    // compare them.
    QFile::setPermissions(theirs, QFile::ReadOwner | QFile::WriteOwner);
    EXPECT_EQ(svtest::ReadFileBytes(theirs), before);
    for (int i = 0; i < 2; ++i)
        EXPECT_TRUE(QFile::exists(files[i] + ".svdata")) << i;
}

TEST_F(ToolsTest, AStoppedConversionRestoresTheConfiguredStorage)
{
    QStringList files;
    // Many files, so that the job still has work left when the first processed one is noticed and
    // Stop is called.
    for (int i = 0; i < 200; ++i) {
        files << Path(QStringLiteral("s%1.wav").arg(i));
        WriteWav(files.back(), 0.1, 8000, 1, Silence());
        Store(files.back(), [](TPlaylistEntry& T) { T.CueIn = 5; });
    }
    TConvertJob job(files, aiSQLite, aiFile);
    job.Start();
    ASSERT_TRUE(svtest::PumpEventsUntil([&] { return job.Processed() > 0; }));
    job.Stop();
    EXPECT_EQ(job.State(), TConvertJob::csStopped);
    EXPECT_LT(job.Processed(), job.JobSize());
    EXPECT_EQ(TagEditStorage(), aiSQLite);
    // The last file was not reached: its information is still in the database, and no sidecar was
    // made for it.
    EXPECT_EQ(Entry(files.back()).CueIn, 5);
    EXPECT_FALSE(QFile::exists(files.back() + ".svdata"));
}

TEST_F(ToolsTest, ConversionFromAnUnreachableDatabaseIsAnError)
{
    const QString a = Path("a.wav");
    WriteWav(a, 0.1, 8000, 1, Silence());
    TConvertJob job({a}, aiMySQL, aiFile);
    job.Params.Host = QStringLiteral("127.0.0.1:1");
    job.Params.User = QStringLiteral("nobody");
    job.Start();
    // The state is read right after Start, without Step or pumping: an unreachable source has to
    // fail inside Start itself.
    EXPECT_EQ(job.State(), TConvertJob::csFailed);
    EXPECT_TRUE(job.Error().startsWith(QStringLiteral("The source storage cannot be reached.")))
        << job.Error().toStdString();
    EXPECT_EQ(TagEditStorage(), aiSQLite);
    // A target of aiNotSet is refused by the constructor, so no such job can ever be started.
    EXPECT_THROW(TConvertJob({a}, aiSQLite, aiNotSet), Exception);
}

// ---- Repeat-protection simulation ----

namespace {

class RepeatTest : public ToolsTest {
protected:
    // Empty files named "<artist> - <title>.mp3": the names give artist and
    // title, Durations the lengths.
    void MakeFolder(const QStringList& Names)
    {
        QDir().mkpath(Path("music"));
        for (const QString& n : Names)
            svtest::WriteFileBytes(Path("music/") + n, QByteArray());
    }
    // The files are empty, so each track gets the same made-up length. A rule of 0 minutes is
    // switched off, as the tests below use it.
    QStringList Run(int Artist, int Track, int Count, qint64 DurationMs)
    {
        Test.ArtistMinutes = Artist;
        Test.TrackMinutes = Track;
        Test.MeasureDuration = [DurationMs](const QString&) { return DurationMs; };
        QStringList lines;
        // Refers to the local list, so Report must be set anew before any further run; this helper
        // does so on each call.
        Test.Report = [&](const QString& L) { lines << L; };
        Test.Run(Path("music"), Count);
        return lines;
    }
    static int CountOf(const QStringList& Lines, const QString& Prefix)
    {
        int n = 0;
        for (const QString& l : Lines)
            n += l.startsWith(Prefix) ? 1 : 0;
        return n;
    }
    TRepeatTest Test;
};

} // namespace

TEST_F(RepeatTest, AFolderWithoutTracksEndsAfterElevenErrors)
{
    MakeFolder({QStringLiteral("notes.txt")});
    const QStringList lines = Run(60, 120, 100, 0);
    // Ten errors are tolerated and the eleventh ends the run, long before the 100 selections asked
    // for.
    EXPECT_EQ(CountOf(lines, QStringLiteral("ERROR! No track selected!")), 11);
    EXPECT_EQ(lines.mid(lines.size() - 3),
              (QStringList{QStringLiteral(" > Too many errors; aborting."), QStringLiteral("Tracks total: 0"),
                           QStringLiteral("Tracks selected: 0")}));
}

TEST_F(RepeatTest, OneArtistUnderTheArtistRuleWarnsFromTheSecondPick)
{
    MakeFolder({QStringLiteral("Solo - One.mp3"), QStringLiteral("Solo - Two.mp3"), QStringLiteral("solo - Three.mp3")});
    // Tracks of 4 minutes under a 60-minute rule: the first pick is free, picks 2 to 12 each warn,
    // and the eleventh warning ends the run at 12 selections. "solo" in lower case counts as the
    // same artist.
    const QStringList lines = Run(60, 0, 1000, 240000);
    EXPECT_EQ(CountOf(lines, QStringLiteral("WARNING! ")), 11);
    EXPECT_TRUE(lines.contains(QStringLiteral(" > Too many errors; aborting.")));
    EXPECT_TRUE(lines.contains(QStringLiteral("Tracks selected: 12")));
}

TEST_F(RepeatTest, TheTrackRuleLetsTenTracksPlayOnceEach)
{
    QStringList names;
    for (int i = 0; i < 10; ++i)
        names << QStringLiteral("Artist%1 - Song.mp3").arg(i);
    MakeFolder(names);
    // Ten tracks of 3 minutes fill only 30 of the 120 minutes, so from the eleventh pick on each
    // one is a repeat. Picks 11 to 21 give the 11 warnings that end the run.
    const QStringList lines = Run(0, 120, 1000, 180000);
    QSet<QString> firstTen;
    // The newest pick stands first in History, so the oldest ten are taken from its end. Ten
    // different names mean that no track came twice before all had played.
    for (int i = 0; i < 10; ++i)
        firstTen.insert(Test.History[Test.History.size() - 1 - i].T.Filename);
    EXPECT_EQ(firstTen.size(), 10);
    EXPECT_EQ(CountOf(lines, QStringLiteral("WARNING! ")), 11);
    EXPECT_TRUE(lines.contains(QStringLiteral("Tracks selected: 21")));
}

TEST_F(RepeatTest, WithoutRulesEveryPickIsAllowedAndTheTotalsAreWritten)
{
    MakeFolder({QStringLiteral("A - 1.mp3"), QStringLiteral("A - 2.mp3"), QStringLiteral("B - 3.mp3"),
                QStringLiteral("C - 4.mp3")});
    const QStringList lines = Run(0, 0, 400, 200000);
    EXPECT_EQ(CountOf(lines, QStringLiteral("WARNING! ")), 0);
    // The average is 400 / 4 = 100. The lowest and highest play counts depend on the picks, so
    // those two lines are compared with themselves, and the first is checked by its opening words
    // only.
    EXPECT_EQ(lines.mid(lines.size() - 6),
              (QStringList{QStringLiteral("Tracks total: 4"), QStringLiteral("Tracks selected: 400"),
                           QStringLiteral("Average playcount: 100"), lines[lines.size() - 3],
                           lines[lines.size() - 2], QStringLiteral("Done.")}));
    EXPECT_TRUE(lines[lines.size() - 3].startsWith(QStringLiteral("Min playcount: ")));
}

TEST_F(RepeatTest, StopEndsTheRunAfterTheCurrentSelection)
{
    MakeFolder({QStringLiteral("A - 1.mp3"), QStringLiteral("B - 2.mp3")});
    QList<int> progress;
    Test.Progress = [&](int j) { progress << j; };
    // Stops only once a selection is in History; a call before the first pick changes nothing. The
    // run of 10000 so ends with one track and the single progress value 0.
    Test.ProcessMessages = [&] {
        if (!Test.History.isEmpty())
            Test.StopFlag = true;
    };
    const QStringList lines = Run(0, 0, 10000, 1000);
    EXPECT_EQ(Test.History.size(), 1);
    EXPECT_EQ(progress, QList<int>{0});
    EXPECT_TRUE(lines.contains(QStringLiteral("Tracks selected: 1")));
}
