// The analysis workers: chunking, counting, errors, and each job's step over
// the track-information store.

#include "Common/com_settings.h"
#include "Common/com_systemini.h"
#include "Common/database/sv_trackinfo.h"
#include "librova/core/thrd_process.h"
#include "librova/core/thrd_scanjobs.h"
#include "platform/audiolib/sv_audiolib.h"
#include "tests/librova/core/lv_analysisfixtures.h"
#include "tests/librova/lv_testenv.h"
#include "tests/support/sv_smalltmpfs.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <stdexcept>
#include <thread>

using namespace lvtest;

namespace {

// The sizes of the chunks for N files over T workers. ChunkBounds gives inclusive bounds, so 0 to
// 6 is 7 files, and a chunk whose first index lies above its last is empty.
std::vector<int> ChunkSizes(int N, int T)
{
    std::vector<int> sizes;
    for (const auto& [first, last] : ChunkBounds(N, T))
        sizes.push_back(first > last ? 0 : last - first + 1);
    return sizes;
}

// Records the files it was given; throws on names containing "throw".
class TFakeWorker : public TScanThreadBase {
public:
    // Filled on the worker's thread without a lock, so a test may read it only after WaitFor().
    QStringList Seen;

protected:
    // The throw leaves before the name is recorded, while a "bad" file is reported and then
    // recorded all the same.
    void ProcessFile(int Index) override
    {
        if (FL[Index].contains(QStringLiteral("throw")))
            throw std::runtime_error("step failed");
        if (FL[Index].contains(QStringLiteral("bad")))
            ReportResult(false, FL[Index], QStringLiteral("read error"));
        Seen << FL[Index];
    }
};

// Collects error messages as "file: text". The lock covers calls from worker threads; the tests
// read List after the worker has finished.
struct TErrors {
    std::mutex M;
    QStringList List;
    TScanThreadErrorNotify Sink()
    {
        // The returned function keeps a pointer to this object, so the object has to outlive the
        // worker that uses it.
        return [this](TScanThreadBase*, const QString& FN, const QString& Err) {
            std::lock_guard l(M);
            List << FN + QStringLiteral(": ") + Err;
        };
    }
};

class ScanJobTest : public LibrovaTest {
protected:
    void SetUp() override
    {
        LibrovaTest::SetUp();
        svaudio::Init(0, 44100, 0);
    }

    // Runs W over Files on its own thread and waits for it.
    void Run(TScanThreadBase& W, const QStringList& Files)
    {
        // The list and the error sink are set before Start(), because the worker's thread uses
        // them from then on.
        W.FL = Files;
        // Errors is not cleared between runs, so a test that runs several jobs sees the messages
        // of all of them in order.
        W.FOnError = Errors.Sink();
        W.Start();
        W.WaitFor();
    }

    // Reads the stored record anew, so it shows what a job has written.
    TPlaylistEntry Entry(const QString& FN)
    {
        TPlaylistEntry T;
        EXPECT_TRUE(ReadTrackInfo(FN, T, toAddInfoOnly, nullptr) & trAdd);
        return T;
    }
    // Reads the record, changes it and writes it back whole, so fields that Change does not touch
    // keep their stored values.
    void Store(const QString& FN, const std::function<void(TPlaylistEntry&)>& Change)
    {
        TPlaylistEntry T = Entry(FN);
        Change(T);
        // A failed ASSERT returns from Store() only; the test that called it carries on.
        ASSERT_TRUE(WriteTrackInfo(FN, T, toAddInfoOnly) & trAdd);
    }

    TErrors Errors;
};

} // namespace

TEST(ProcessChunks, ContiguousChunksAsTheJobsSplitThem)
{
    struct TCase {
        int N, T;
        std::vector<int> Sizes;
    };
    // The chunk size is N / T rounded up, and the last chunks take what is left. 50 over 16 gives
    // 4 each: twelve chunks hold 48 files, the thirteenth gets 2 and three stay empty. No files at
    // all still give one empty chunk.
    const TCase cases[] = {
        {0, 1, {0}},
        {49, 1, {49}},
        {50, 8, {7, 7, 7, 7, 7, 7, 7, 1}},
        {50, 16, {4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 2, 0, 0, 0}},
        {20, 4, {6, 6, 6, 2}},
        {19, 1, {19}},
        {100, 3, {34, 34, 32}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.N << " files over " << c.T);
        EXPECT_EQ(ChunkSizes(c.N, c.T), c.Sizes);
        // Every file lands in exactly one chunk, in order.
        int next = 0;
        for (const auto& [first, last] : ChunkBounds(c.N, c.T)) {
            // Empty chunks are passed over, since their bounds name no file and would break the
            // running index.
            if (first <= last) {
                EXPECT_EQ(first, next);
                next = last + 1;
            }
        }
        EXPECT_EQ(next, c.N);
    }
}

TEST(ProcessChunks, LargeJobsUseEveryLogicalProcessor)
{
    EXPECT_EQ(ProcessWorkerCount(49), 1);
    // 50 files is where the work starts to be spread. hardware_concurrency() may return 0 when the
    // number is unknown, so at least one worker is expected.
    EXPECT_EQ(ProcessWorkerCount(50), int(std::max(1u, std::thread::hardware_concurrency())));
    EXPECT_EQ(ProcessWorkerCount(100000), LogicalProcessorCount());
}

TEST_F(ScanJobTest, AThrowingStepIsThatFilesErrorAndTheChunkGoesOn)
{
    TFakeWorker w;
    Run(w, {QStringLiteral("a"), QStringLiteral("throw"), QStringLiteral("bad"), QStringLiteral("d")});
    EXPECT_EQ(w.Seen, (QStringList{QStringLiteral("a"), QStringLiteral("bad"), QStringLiteral("d")}));
    // All four files count as processed, including the one whose step threw, so progress still
    // reaches the total.
    EXPECT_EQ(w.FProcessed->load(), 4);
    EXPECT_EQ(Errors.List, (QStringList{QStringLiteral("throw: step failed"), QStringLiteral("bad: read error")}));
}

TEST_F(ScanJobTest, ATerminatedWorkerCountsNothingMore)
{
    TFakeWorker w;
    w.FL = {QStringLiteral("a"), QStringLiteral("b")};
    // Terminating before the start makes the outcome certain: the request must survive Start() and
    // be seen before the first file is taken.
    w.Terminate();
    w.Start();
    w.WaitFor();
    EXPECT_TRUE(w.Seen.isEmpty());
    EXPECT_EQ(w.FProcessed->load(), 0);
}

TEST_F(ScanJobTest, LoudnessJobStoresTheGainAndSkipsSetLevels)
{
    const QString a = Path("a.wav"), b = Path("b.wav");
    WriteWav(a, 10, 48000, 2, Sine(1000, std::pow(10.0, -23.0 / 20.0), 48000));
    WriteWav(b, 10, 48000, 2, Sine(1000, std::pow(10.0, -23.0 / 20.0), 48000));
    // A Level other than 0.0 counts as already set, so the job has to leave this file alone
    // although it could be measured.
    Store(b, [](TPlaylistEntry& T) { T.Level = -3.5; });
    TNormalizeScanThread w;
    w.Target = -9.0;
    w.FSkipAlready = true;
    Run(w, {a, b});
    // The tone measures about -23, so the gain is -9 + 23 = 14 dB.
    EXPECT_NEAR(Entry(a).Level, 14.0, 0.1);
    EXPECT_EQ(Entry(b).Level, -3.5);
    // A skipped track counts as processed too.
    EXPECT_EQ(w.FProcessed->load(), 2);
    EXPECT_TRUE(Errors.List.isEmpty()) << Errors.List.join('\n').toStdString();

    TNormalizeScanThread remove;
    // Removal puts Level back to 0.0, also for the -3.5 that the measuring run had passed over.
    remove.FRemove = true;
    Run(remove, {a, b});
    EXPECT_EQ(Entry(a).Level, 0.0);
    EXPECT_EQ(Entry(b).Level, 0.0);
}

TEST_F(ScanJobTest, LoudnessJobGivesAMonoTrackTheLevelOfItsStereoCopy)
{
    const QString mono = Path("mono.wav"), stereo = Path("stereo.wav");
    WriteWav(mono, 10, 44100, 1, Sine(1000, 0.1, 44100));
    WriteWav(stereo, 10, 44100, 2, Sine(1000, 0.1, 44100));
    TNormalizeScanThread w;
    w.Target = -9.0;
    Run(w, {mono, stereo});
    EXPECT_TRUE(Errors.List.isEmpty()) << Errors.List.join('\n').toStdString();
    // Without this check two untouched levels of 0.0 would pass the comparison below.
    EXPECT_NE(Entry(stereo).Level, 0.0);
    EXPECT_NEAR(Entry(mono).Level, Entry(stereo).Level, 0.05);
}

TEST_F(ScanJobTest, FailedMeasurementsWriteNothing)
{
    const QString silent = Path("silent.wav"), text = Path("text.mp3"), missing = Path("missing.wav");
    WriteWav(silent, 5, 44100, 2, Silence());
    svtest::WriteFileBytes(text, "this is not audio");
    TNormalizeScanThread w;
    Run(w, {silent, text, missing});
    EXPECT_EQ(Entry(silent).Level, 0.0);
    EXPECT_EQ(Entry(text).Level, 0.0);
    // One worker takes the files in list order, so the messages come in that order. A file that
    // exists but holds no audio ends as a write error, a missing one as a read error.
    EXPECT_EQ(Errors.List, (QStringList{silent + ": no measurable signal", text + ": write error",
                                        missing + ": read error"}));
    EXPECT_EQ(w.FProcessed->load(), 3);
}

// A write that fails says what failed and on which file, not only "write
// error": here a full disk under the sidecar.
TEST_F(ScanJobTest, AFailedWriteTellsWhatFailedAndTheFile)
{
    svtest::TSmallTmpfs disk;
    if (!disk.Mount(Path("small"), 1024 * 1024))
        GTEST_SKIP() << disk.WhyNot().toStdString();
    // With aiFile the sidecar lies beside the track and so on the small disk. This comes before
    // Store(), which already writes there.
    InitTagEdit(aiFile, TrackDatabaseParams(*SystemIni));
    const QString a = disk.Path("a.wav");
    WriteWav(a, 1, 8000, 1, Silence());
    // The tempo is stored while there is still room, so that the removal has a value to clear and
    // a sidecar to rewrite.
    Store(a, [](TPlaylistEntry& T) { T.BPM = QStringLiteral("120"); });
    disk.Fill();
    TBPMScanThread w;
    // Removing needs no measurement, which leaves the write as the step that fails on the full
    // disk.
    w.FRemove = true;
    Run(w, {a});
    ASSERT_EQ(Errors.List.size(), 1);
    const QString error = Errors.List[0];
    // The message is put together as the track, "write error", the system's reason and, in
    // brackets, the sidecar that could not be written.
    EXPECT_TRUE(error.startsWith(a + ": write error: ")) << error.toStdString();
    EXPECT_TRUE(error.contains(QString::fromLocal8Bit(std::strerror(ENOSPC)))) << error.toStdString();
    EXPECT_TRUE(error.endsWith("(" + GetSidecarFileName(a) + ")")) << error.toStdString();
}

TEST_F(ScanJobTest, UnknownLevelMethodIsAWriteError)
{
    const QString a = Path("a.wav");
    WriteWav(a, 5, 44100, 2, Sine(440, 0.5, 44100));
    TNormalizeScanThread w;
    // The tone itself can be measured, so the unknown mode is what makes the job fail.
    w.Mode = 2;
    Run(w, {a});
    EXPECT_EQ(Errors.List, QStringList{a + ": write error"});
    EXPECT_EQ(Entry(a).Level, 0.0);
}

TEST_F(ScanJobTest, SilenceJobSetsStartAndEndMarks)
{
    const QString a = Path("gaps.wav"), b = Path("startset.wav");
    // Sound from 2 s to 12 s in a file of 15 s. The marks are in milliseconds, hence 2000 and
    // 12000 below.
    WriteWav(a, 15, 44100, 2, Gated(2, 12, 44100));
    WriteWav(b, 15, 44100, 2, Gated(2, 12, 44100));
    Store(b, [](TPlaylistEntry& T) { T.CueIn = 500; });
    TSilenceScanThread w;
    w.FSkipAlready = true;
    Run(w, {a, b});
    const TPlaylistEntry t = Entry(a);
    EXPECT_NEAR(t.CueIn, 2000, 30);
    EXPECT_NEAR(t.CueOut, 12000, 30);
    // Either mark set: the track is passed over.
    EXPECT_EQ(Entry(b).CueIn, 500);
    // The file has the same gap at its end, so -1 shows that the job did not fill in the missing
    // mark either.
    EXPECT_EQ(Entry(b).CueOut, -1);

    TSilenceScanThread remove;
    remove.FRemove = true;
    Run(remove, {a});
    EXPECT_EQ(Entry(a).CueIn, -1);
    EXPECT_EQ(Entry(a).CueOut, -1);
    EXPECT_TRUE(Errors.List.isEmpty()) << Errors.List.join('\n').toStdString();
}

TEST_F(ScanJobTest, MixPointMovesByThePartTheEndMarkCutsOff)
{
    // 30 s: sound until 4 s before the end; End mark 10 s before the end.
    const QString a = Path("mix.wav");
    WriteWav(a, 30, 22050, 1, Gated(0, 26, 22050));
    Store(a, [](TPlaylistEntry& T) { T.CueOut = 20000; });
    TMixScanThread w;
    w.FMixPoint = 2500;
    w.Threshold = -14.0;
    Run(w, {a});
    // The mix point counts back from the end of the file. The End mark cuts off 30000 - 20000 =
    // 10000 ms, and the 2500 ms asked for are added to that.
    EXPECT_EQ(Entry(a).MixPoint, 12500);

    // Without the file type's mix the detected point competes with the cut.
    Store(a, [](TPlaylistEntry& T) {
        // The End mark now cuts off just 1000 ms, while the sound stops 4000 ms before the end;
        // the larger value wins. MixPoint goes back to -1 so that nothing of the first run
        // remains.
        T.CueOut = 29000;
        T.MixPoint = -1;
    });
    TMixScanThread off;
    off.FMixPoint = 0;
    Run(off, {a});
    EXPECT_NEAR(Entry(a).MixPoint, 4000, 50);
    EXPECT_TRUE(Errors.List.isEmpty()) << Errors.List.join('\n').toStdString();
}

TEST_F(ScanJobTest, MixStartJobStoresTheDetectedPoint)
{
    const QString a = Path("mixstart.wav");
    WriteWav(a, 20, 22050, 1, Gated(3, 20, 22050));
    TMixStartScanThread w;
    w.Threshold = -14.0;
    Run(w, {a});
    // The sound begins 3 s in, so the point lies near 3000 ms from the start.
    EXPECT_NEAR(Entry(a).MixStart, 3000, 50);
    TMixStartScanThread remove;
    remove.FRemove = true;
    Run(remove, {a});
    EXPECT_EQ(Entry(a).MixStart, -1);
}

TEST_F(ScanJobTest, BpmJobWritesTheTempoOrMinusOne)
{
    const QString a = Path("click.wav"), shortFile = Path("short.wav"), set = Path("set.wav");
    WriteWav(a, 70, 22050, 1, Clicks(120, 22050), true);
    WriteWav(shortFile, 20, 22050, 1, Clicks(120, 22050), true);
    WriteWav(set, 70, 22050, 1, Clicks(120, 22050), true);
    // A stored "-1" means that no tempo was found and counts as set. The file does hold 120 clicks
    // a minute, so a "-1" afterwards proves that it was skipped.
    Store(set, [](TPlaylistEntry& T) { T.BPM = QStringLiteral("-1"); });
    TBPMScanThread w;
    w.FSkipAlready = true;
    Run(w, {a, shortFile, set});
    EXPECT_EQ(Entry(a).BPM, QStringLiteral("120"));
    // 20 s are too short for a tempo. The job stores that as "-1" instead of reporting an error,
    // so a later run can skip the file.
    EXPECT_EQ(Entry(shortFile).BPM, QStringLiteral("-1"));
    EXPECT_EQ(Entry(set).BPM, QStringLiteral("-1"));

    TBPMScanThread remove;
    remove.FRemove = true;
    Run(remove, {a});
    // Removal stores a single space, not an empty text, so code that looks for a missing tempo has
    // to trim first.
    EXPECT_EQ(Entry(a).BPM, QStringLiteral(" "));
}

// The player counts a play (or Clipvane sets a point) while a job measures:
// the job writes only its own field, over what the file holds then.
template <class TJob>
class TPlayedMeanwhile : public TJob {
protected:
    bool ReadEntry(const QString& FN, TPlaylistEntry& T) override
    {
        // The job's own read comes first, so T is already out of date when the store is changed
        // below. A job that wrote T back whole would undo the play count, the date and the hook
        // point.
        const bool ok = TJob::ReadEntry(FN, T);
        TPlaylistEntry P;
        if (ReadTrackInfo(FN, P, toAddInfoOnly, nullptr) & trAdd) {
            P.PlayCount += 1;
            P.DateLastPlayed = QStringLiteral("2024-05-01 10:00:00");
            P.HookIn = 4321;
            WriteTrackInfo(FN, P, toAddInfoOnly);
        }
        return ok;
    }
};

TEST_F(ScanJobTest, AnotherWritersChangesDuringTheMeasurementStay)
{
    struct TCase {
        const char* Label;
        std::function<std::unique_ptr<TScanThreadBase>()> Make;
        // Tells whether the job stored its own result, since a job that wrote nothing would also
        // leave the other fields intact.
        std::function<bool(const TPlaylistEntry&)> Measured;
    };
    const TCase cases[] = {
        {"loudness", [] { return std::make_unique<TPlayedMeanwhile<TNormalizeScanThread>>(); },
         [](const TPlaylistEntry& T) { return T.Level != 0.0; }},
        {"silence", [] { return std::make_unique<TPlayedMeanwhile<TSilenceScanThread>>(); },
         [](const TPlaylistEntry& T) { return T.CueIn > 0 && T.CueOut > 0; }},
        {"mix point", [] { return std::make_unique<TPlayedMeanwhile<TMixScanThread>>(); },
         [](const TPlaylistEntry& T) { return T.MixPoint >= 0; }},
        {"mix start", [] { return std::make_unique<TPlayedMeanwhile<TMixStartScanThread>>(); },
         [](const TPlaylistEntry& T) { return T.MixStart >= 0; }},
        {"BPM", [] { return std::make_unique<TPlayedMeanwhile<TBPMScanThread>>(); },
         [](const TPlaylistEntry& T) { return !T.BPM.trimmed().isEmpty(); }},
    };
    const QString a = Path("played.wav");
    // Silence, sound and silence again in one file give each job something to find. For the tempo
    // 20 s are too short, but the "-1" stored then still counts as a result.
    WriteWav(a, 20, 22050, 1, Gated(2, 16, 22050));
    int plays = 0;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Label);
        // Each pass starts from a known count, and PlayCount is the field that changes in each of
        // them.
        Store(a, [&](TPlaylistEntry& T) { T.PlayCount = plays; });
        const std::unique_ptr<TScanThreadBase> w = c.Make();
        Run(*w, {a});
        const TPlaylistEntry t = Entry(a);
        // The count goes up by exactly one per pass, from 1 to 5: the play is neither lost nor
        // counted twice.
        EXPECT_EQ(t.PlayCount, ++plays);
        EXPECT_EQ(t.DateLastPlayed, QStringLiteral("2024-05-01 10:00:00"));
        EXPECT_EQ(t.HookIn, 4321);
        EXPECT_TRUE(c.Measured(t));
        EXPECT_TRUE(Errors.List.isEmpty()) << Errors.List.join('\n').toStdString();
    }
}

// A record whose additional information cannot be read when the job writes
// (the database that keeps it does not answer) is left alone: nothing is
// written from a failed read.
TEST_F(ScanJobTest, AFailedReadAtWriteTimeWritesNothing)
{
    // The outage takes away the database, so the additional information has to be kept there and
    // not in a sidecar.
    InitTagEdit(aiSQLite, TrackDatabaseParams(*SystemIni));
    const QString a = Path("outage.wav");
    WriteWav(a, 5, 22050, 1, Gated(1, 4, 22050));
    Store(a, [](TPlaylistEntry& T) { T.PlayCount = 7; });
    class TOutageMeanwhile : public TMixStartScanThread {
    public:
        // Held by the worker, so the outage outlasts ReadEntry() and is still on when the job
        // comes to write.
        std::unique_ptr<TAddInfoOutage> Away;

    protected:
        bool ReadEntry(const QString& FN, TPlaylistEntry& T) override
        {
            const bool ok = TMixStartScanThread::ReadEntry(FN, T);
            // The outage begins after the first read has succeeded, so the measurement runs and
            // the failure falls on the read before the write.
            Away = std::make_unique<TAddInfoOutage>();
            return ok;
        }
    } w;
    w.Threshold = -14.0;
    Run(w, {a});
    EXPECT_EQ(Errors.List, QStringList{a + ": read error"});
    // The outage has to end here, because Entry() reads from the same database.
    w.Away.reset();
    EXPECT_EQ(Entry(a).PlayCount, 7);
    // The sound starts at 1 s, so a point was there to be found; -1 shows that the result was
    // dropped.
    EXPECT_EQ(Entry(a).MixStart, -1);
    EXPECT_EQ(w.FProcessed->load(), 1);
}
