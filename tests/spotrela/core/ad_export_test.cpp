#include "Common/audio/audio_duration.h"
#include "Utils/nv_inifile.h"
#include "spotrela/core/ad_events.h"
#include "spotrela/core/ad_export.h"
#include "spotrela/core/ad_exportfiles.h"
#include "spotrela/core/ad_settings.h"
#include "platform/fs/sv_deadline.h"
#include "tests/spotrela/core/ad_testenv.h"

#include "tests/support/sv_smalltmpfs.h"
#include "tests/support/sv_stuckshare.h"

#include <QDirIterator>
#include <QProcess>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

using adtest::AddAd;
using adtest::ExportLogLines;
using svtest::ReadFileBytes;
using svtest::WriteFileBytes;

namespace {

// ---- The events file ----

QStringList SectionLines(const QByteArray& bytes, const QString& section)
{
    QStringList lines = QString::fromUtf8(bytes.mid(3)).split(QStringLiteral("\r\n"));
    const qsizetype at = lines.indexOf(QLatin1Char('[') + section + QLatin1Char(']'));
    if (at < 0)
        return {};
    QStringList out;
    for (qsizetype i = at + 1; i < lines.size() && !lines[i].isEmpty(); ++i)
        out << lines[i];
    return out;
}

class EventsFile : public adtest::AdTest {};

TEST_F(EventsFile, BlockSectionHoldsEveryKeyInOrder)
{
    S->Second = 30;
    S->EvQueue = true;
    S->EvMusicLev = 40;
    S->EvGroup = QStringLiteral("Werbung");
    S->EvDTMFString = QStringLiteral("12#");
    S->EvMaxTimeWaitSec = 90;
    S->EvMaxTimeWaitAction = 1;
    TEventsFile f;
    WriteBlockEvent(f, TBlock(8, 0, 1), 3, QStringLiteral("/w/7 Sun_08-00.m3u8"), *S);
    WriteBlockEvent(f, TBlock(23, 59, 7), 9, QStringLiteral("/w/x.m3u8"), *S);
    const QByteArray bytes = f.ToBytes();
    ASSERT_TRUE(bytes.startsWith("\xEF\xBB\xBF[event3]\r\n"));

    EXPECT_EQ(SectionLines(bytes, QStringLiteral("event3")),
              QString::fromUtf8("FileName=/w/7 Sun_08-00.m3u8|DateTime=1899-12-30 08:00:30|UseDate=0|"
                                "UseDaysOfWeek=1|Days=1000000|TaskName=[Spotrela]|Enqueue=1|Immediately=0|"
                                "DelPrev=0|AddToPlaylistEnd=0|ClearPlaylist=0|DoNotMarkAsScheduled=0|Above=0|"
                                "StartEarlier=0|OverrideRelay=0|PausePlaylist=0|MuteLev=40|FontColor=-16777208|"
                                "BackColor=-16777211|GroupName=Werbung|DoNotRunIfStopped=0|UseFillers=0|"
                                "FillersRecurse=1|FillersSource=|FillerMaxAmount=120|FillerAllowMax=0|DTMFOn=0|"
                                "DTMFString=12#|DTMFExitOn=0|DTMFExitString=|DTMFOnly=0|MaxTimeWaitOn=0|"
                                "MaxTimeWaitSec=90|WaitAction=1")
                  .split(QLatin1Char('|')));
    const QStringList sat = SectionLines(bytes, QStringLiteral("event9"));
    EXPECT_TRUE(sat.contains(QStringLiteral("Days=0000001")));
    EXPECT_TRUE(sat.contains(QStringLiteral("DateTime=1899-12-30 23:59:30")));
    EXPECT_TRUE(bytes.endsWith("WaitAction=1\r\n\r\n"));
}

TEST_F(EventsFile, UpdateEventHasTwoForms)
{
    S->UpdateEventGroup = QStringLiteral("upd");
    S->UpdateEventPeriod = 60;
    TEventsFile hourly;
    WriteUpdateEventSection(hourly, *S);
    EXPECT_EQ(SectionLines(hourly.ToBytes(), QStringLiteral("event_ads_update")),
              (QStringList{QStringLiteral("FileName=adsupdate"), QStringLiteral("DateTime=1899-12-30 00:55:00"),
                           QStringLiteral("UseDate=0"), QStringLiteral("UseDaysOfWeek=0"),
                           QStringLiteral("TaskName=[Spotrela]"), QStringLiteral("GroupName=upd"),
                           QStringLiteral("RepeatPeriod=60"), QStringLiteral("Repeat=1")}));
    S->UpdateEventPeriod = 1440;
    TEventsFile daily;
    WriteUpdateEventSection(daily, *S);
    const QStringList d = SectionLines(daily.ToBytes(), QStringLiteral("event_ads_update"));
    EXPECT_EQ(d.size(), 6);
    EXPECT_EQ(d[1], QStringLiteral("DateTime=1899-12-30 03:00:00"));
    EXPECT_EQ(TEventsFile().ToBytes(), QByteArray("\xEF\xBB\xBF"));
}

TEST(AdsNotification, PathFlagAndTerminator)
{
    const QString path = QStringLiteral("/w/Ereignisse ä/Events.sdl");
    for (bool flag : {true, false}) {
        const QByteArray b = BuildAdsNotification(path, flag);
        ASSERT_EQ(b.size(), 2052);
        EXPECT_EQ(QString::fromUtf16(reinterpret_cast<const char16_t*>(b.constData()), path.size()), path);
        EXPECT_EQ(b.mid(path.size() * 2, 2050 - path.size() * 2), QByteArray(2050 - path.size() * 2, '\0'));
        EXPECT_EQ(b[2050], flag ? 1 : 0);
        EXPECT_EQ(b[2051], 0);
    }
    const QString longest(1024, QLatin1Char('a'));
    const QByteArray b = BuildAdsNotification(longest, true);
    ASSERT_EQ(b.size(), 2052);
    EXPECT_EQ(b.mid(2048, 2), QByteArray(2, '\0')); // a zero unit still follows
    EXPECT_EQ(b[2050], 1);
    EXPECT_TRUE(BuildAdsNotification(QString(1025, QLatin1Char('a')), true).isEmpty());
    QString error;
    EXPECT_FALSE(NotifyPlayer(QString(1025, QLatin1Char('a')), true, &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_TRUE(NotifyPlayer(path, true, &error)); // no player: goes nowhere
}

// ---- Export runs ----

class ExportRun : public adtest::AdTest {
protected:
    void SetUp() override
    {
        AdTest::SetUp();
        SetBlockTimes({8}, {0, 30});
        S->FileNameTemplate = QStringLiteral("%d_%h%m");
        S->ResolveTypeConflicts = false;
    }

    int Export(bool noUpdate = false, QString* error = nullptr)
    {
        return ExportAds(*S, 0, noUpdate, false, error);
    }

    QString Work(const QString& rel = QString()) const { return Path(QStringLiteral("work/")) + rel; }
};

TEST_F(ExportRun, LogsEveryStepInOrder)
{
    AddAd(*S, QStringLiteral("a"), {Wav(QStringLiteral("a.wav"), 500)}, {{2, 8, 30}});
    ASSERT_EQ(Export(), 1);
    QStringList expected = {QStringLiteral("================== Export start =================="),
                            QStringLiteral("Loaded 1 ads"), QStringLiteral("Prepared 14 blocks"),
                            QStringLiteral("Blocks initialized"), QStringLiteral("Creating playlists and events")};
    for (int m : {0, 30}) {
        for (int d = 1; d <= 7; ++d) {
            expected << QStringLiteral("Block %1 8 %2").arg(QString::number(d), QString::number(m)) << QStringLiteral("Creating playlist");
            if (m == 30 && d == 2)
                expected << QStringLiteral("Added 0 intro tracks") << QStringLiteral("Added 1 ads")
                         << QStringLiteral("Added 0 outro tracks") << QStringLiteral("Done creating playlist")
                         << QStringLiteral("Scheduled event created");
            else // an empty block has no intro or outro step
                expected << QStringLiteral("Added 0 ads") << QStringLiteral("Done creating playlist");
        }
    }
    expected << QStringLiteral("Done creating playlists and events") << QStringLiteral("Done");
    EXPECT_EQ(ExportLogLines(), expected);
    EXPECT_EQ(S->WorkFolder, Work());
}

TEST_F(ExportRun, SectionsAreNumberedByBlockWithGaps)
{
    const QString a = Wav(QStringLiteral("a.wav"), 500);
    AddAd(*S, QStringLiteral("a"), {a}, {{1, 8, 0}, {3, 8, 0}, {6, 8, 30}});
    ASSERT_EQ(Export(), 3);
    const TMemIniFile ini(Work(QStringLiteral("Events.sdl")));
    EXPECT_EQ(ini.ReadSections(), (QStringList{QStringLiteral("event0"), QStringLiteral("event2"),
                                               QStringLiteral("event12")}));
    EXPECT_EQ(ini.ReadString(QStringLiteral("event12"), QStringLiteral("FileName"), QString()),
              Work(QStringLiteral("Fri_0830.m3u8")));
}

TEST_F(ExportRun, NoActiveTimeWritesAnEventsFileWithoutSections)
{
    S->SHours.clear();
    AddAd(*S, QStringLiteral("a"), {QStringLiteral("/a.mp3")}, {{2, 8, 0}});
    WriteFileBytes(Work(QStringLiteral("old.m3u8")), "#EXTM3U\r\n");
    EXPECT_EQ(Export(), 0);
    EXPECT_EQ(ReadFileBytes(Work(QStringLiteral("Events.sdl"))), QByteArray("\xEF\xBB\xBF"));
    EXPECT_FALSE(QFileInfo::exists(Work(QStringLiteral("old.m3u8"))));
}

TEST_F(ExportRun, UpdateEventOnlyWhenAskedAndNotSuppressed)
{
    S->CreateUpdateEvent = true;
    S->UpdateEventPeriod = 60;
    ASSERT_EQ(Export(false), 0);
    EXPECT_EQ(TMemIniFile(Work(QStringLiteral("Events.sdl"))).ReadSections(),
              QStringList{QStringLiteral("event_ads_update")});
    ASSERT_EQ(Export(true), 0);
    EXPECT_TRUE(TMemIniFile(Work(QStringLiteral("Events.sdl"))).ReadSections().isEmpty());
}

TEST_F(ExportRun, ClearingTouchesOnlyPlayerFilesOfTheWorkFolderItself)
{
    for (const char* f : {"a.M3U", "b.sdl", "c.txt", "d/d.m3u8", "e.M3u8"})
        WriteFileBytes(Work(QLatin1String(f)), "old");
    ASSERT_EQ(Export(), 0);
    EXPECT_FALSE(QFileInfo::exists(Work(QStringLiteral("a.M3U"))));
    EXPECT_FALSE(QFileInfo::exists(Work(QStringLiteral("b.sdl"))));
    EXPECT_FALSE(QFileInfo::exists(Work(QStringLiteral("e.M3u8"))));
    EXPECT_EQ(ReadFileBytes(Work(QStringLiteral("c.txt"))), "old");
    EXPECT_EQ(ReadFileBytes(Work(QStringLiteral("d/d.m3u8"))), "old");
}

TEST_F(ExportRun, AFailedExportKeepsThePreviousCompleteSet)
{
    AddAd(*S, QStringLiteral("a"), {Wav(QStringLiteral("a.wav"), 500)}, {{2, 8, 0}, {3, 8, 0}});
    S->CreateUpdateEvent = true;
    S->UpdateEventPeriod = 60;
    ASSERT_EQ(Export(), 2);
    QHash<QString, QByteArray> before;
    for (const QString& f : QDir(Work()).entryList(QDir::Files))
        before.insert(f, ReadFileBytes(Work(f)));
    ASSERT_EQ(before.size(), 3);

    S->FileNameTemplate = QStringLiteral("%h%m%");
    QString error;
    EXPECT_EQ(Export(false, &error), -1);
    EXPECT_TRUE(error.startsWith(QLatin1String("Export error: Invalid file name template"))) << error.toStdString();
    QHash<QString, QByteArray> after;
    for (const QString& f : QDir(Work()).entryList(QDir::Files | QDir::Hidden | QDir::Dirs | QDir::NoDotAndDotDot))
        after.insert(f, ReadFileBytes(Work(f)));
    EXPECT_EQ(after, before);
    EXPECT_EQ(ExportLogLines().last(), error);
}

TEST_F(ExportRun, AnEmptyWorkFolderIsRefusedNotTakenForTheRoot)
{
    S->WorkFolder.clear();
    QString error;
    EXPECT_EQ(Export(false, &error), -1);
    EXPECT_EQ(error, QStringLiteral("Export error: No work folder is set."));
}

TEST_F(ExportRun, EachFileIsMeasuredOnceWhileItStaysTheSameAndOnlyForTheSweepers)
{
    static std::atomic<int> asked{0};
    asked = 0;
    ClearDurationMemo();
    SetMediaDurationHooks(
        [](const QString&, qint64& d, qint64) {
            ++asked;
            d = 1000;
            return true;
        },
        nullptr);
    AddAd(*S, QStringLiteral("a"), {Wav(QStringLiteral("a.wav"), 500)},
          {{1, 8, 0}, {2, 8, 0}, {3, 8, 0}, {4, 8, 30}, {5, 8, 30}});
    AddAd(*S, QStringLiteral("b"), {Wav(QStringLiteral("b.wav"), 500)}, {{1, 8, 0}, {2, 8, 0}});
    EXPECT_EQ(Export(), 5);
    EXPECT_EQ(asked.load(), 0);
    S->UseSweepers = true;
    S->SweeperFolder = Path(QStringLiteral("no sweepers"));
    EXPECT_EQ(Export(), 5);
    EXPECT_EQ(asked.load(), 2);
    EXPECT_EQ(Export(), 5);
    EXPECT_EQ(asked.load(), 2); // the files did not change
    adtest::WriteWav(Path(QStringLiteral("audio/b.wav")), 500); // same size, rewritten
    EXPECT_EQ(Export(), 5);
    EXPECT_EQ(asked.load(), 3);
    SetMediaDurationHooks(nullptr, nullptr);
    ClearDurationMemo();
}

// With sweepers on, every placed ad is measured. A file on a share that
// does not answer is waited for within the bound only: it is taken with
// the length measured before, or left out of the fill, and the export (and
// its lock) ends; later files on that mount are not waited for while the
// worker left there has not ended, also in the next export.
TEST_F(ExportRun, AFileOnAShareThatDoesNotAnswerDoesNotHoldTheExport)
{
    SetOutsideFileWaitMs(300);
    S->UseSweepers = true;
    S->SweeperFolder = Path(QStringLiteral("sweep"));
    S->DesiredBlockLength = 10;
    adtest::WriteWav(Path(QStringLiteral("sweep/sw.wav")), 2000);
    const QString a = Wav(QStringLiteral("a.wav"), 500);
    AddAd(*S, QStringLiteral("a"), {a}, {{2, 8, 0}});
    AddAd(*S, QStringLiteral("b"), {Wav(QStringLiteral("b.wav"), 700)}, {{2, 8, 0}, {3, 8, 0}});
    const QString notInTime = QStringLiteral("The ad \"a\": the length of ") + a +
                              QStringLiteral(" is not known in time (its folder does not answer); ");
    const struct {
        const char* Name;
        bool MeasuredBefore;
        QString Says;
    } cases[] = {
        {"measured before", true, notInTime + QStringLiteral("its last measured length, 500 ms, is used")},
        {"never measured", false, notInTime + QStringLiteral("it is left out of the sweeper fill")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        ClearDurationMemo();
        if (c.MeasuredBefore)
            ASSERT_EQ(Export(), 2);
        QFile::remove(GetExportLogFileName());
        {
            adtest::TStalledShare share(25000);
            // The memo must ask again: the file changed.
            adtest::WriteWav(a, 500);
            QString error;
            EXPECT_EQ(Export(false, &error), 2) << error.toStdString();
            EXPECT_TRUE(share.Stuck());
            const QStringList log = ExportLogLines();
            EXPECT_TRUE(log.contains(c.Says)) << log.join(QLatin1Char('\n')).toStdString();
            // a, then b and the sweeper folder on the same mount without a
            // wait.
            EXPECT_EQ(log.filter(QStringLiteral(" is not known in time")).size(), 2)
                << log.join(QLatin1Char('\n')).toStdString();
            EXPECT_TRUE(log.contains(QStringLiteral("The sweeper folder ") + S->SweeperFolder +
                                     QStringLiteral(" does not answer in time; the blocks get nothing from it")));
            EXPECT_TRUE(log.contains(QStringLiteral("Sweeper source is empty")));
            // The next export does not wait for the mount either.
            EXPECT_EQ(Export(false, &error), 2) << error.toStdString();
            EXPECT_FALSE(share.Answered());
            EXPECT_EQ(adtest::ExportLogLines().filter(QStringLiteral(" does not answer")).size(),
                      2 * log.filter(QStringLiteral(" does not answer")).size());
        }
        // Once the share answers, the files are measured again.
        ASSERT_TRUE(WaitForLateWork(10000));
        QFile::remove(GetExportLogFileName());
        EXPECT_EQ(Export(), 2);
        EXPECT_TRUE(ExportLogLines().filter(QStringLiteral(" does not answer")).isEmpty());
    }
    SetOutsideFileWaitMs(0);
}

TEST_F(ExportRun, ARelativeWorkFolderLiesInTheDataFolderWhereverTheProgramStarts)
{
    AddAd(*S, QStringLiteral("a"), {Wav(QStringLiteral("a.wav"), 500)}, {{2, 8, 0}});
    const QString before = QDir::currentPath();
    // The window starts in one folder, the player's headless run in another.
    for (const char* cwd : {"window", "player"}) {
        QDir().mkpath(Path(QLatin1String(cwd)));
        ASSERT_TRUE(QDir::setCurrent(Path(QLatin1String(cwd))));
        S->WorkFolder = QStringLiteral("Ads/rel");
        const int n = Export();
        QDir::setCurrent(before);
        ASSERT_EQ(n, 1) << cwd;
        EXPECT_EQ(GetEventsFileName(*S), SpotrelaDir + QStringLiteral("Ads/rel/Events.sdl")) << cwd;
        EXPECT_TRUE(QFileInfo::exists(SpotrelaDir + QStringLiteral("Ads/rel/Mon_0800.m3u8"))) << cwd;
        EXPECT_FALSE(QFileInfo::exists(Path(QLatin1String(cwd) + QStringLiteral("/Ads")))) << cwd;
        EXPECT_EQ(TMemIniFile(GetEventsFileName(*S)).ReadString(QStringLiteral("event1"), QStringLiteral("FileName"),
                                                                QString()),
                  SpotrelaDir + QStringLiteral("Ads/rel/Mon_0800.m3u8"));
    }
}

TEST_F(ExportRun, AnotherExportHoldsTheLock)
{
    TExportLock held;
    EXPECT_THROW(TExportLock(50), Exception);
    try {
        TExportLock second(50);
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Another export is running."));
    }
}

// ---- Publishing, killed at every step ----

// Every file the player can see (the staging folder and the previous set
// kept beside it are hidden from it), by path relative to the folder.
QMap<QString, QByteArray> PlayerView(const QString& folder)
{
    QMap<QString, QByteArray> files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString f = it.next();
        const QString rel = QDir(folder).relativeFilePath(f);
        const QStringList parts = rel.split(QLatin1Char('/'));
        if (!parts.contains(QLatin1String(TExportStaging::FolderName)) &&
            !parts.contains(QLatin1String(TExportStaging::PreviousFolderName)))
            files.insert(rel, ReadFileBytes(f));
    }
    return files;
}

// The hidden folders a publish uses, and its records: all gone once it
// ended one way or the other.
void ExpectNoPublishLeft(const QString& work)
{
    QDirIterator it(work, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString name = QFileInfo(it.next()).fileName();
        EXPECT_NE(name, QLatin1String(TExportStaging::FolderName)) << it.filePath().toStdString();
        EXPECT_NE(name, QLatin1String(TExportStaging::PreviousFolderName)) << it.filePath().toStdString();
    }
    EXPECT_TRUE(QDir(SpotrelaDir + QStringLiteral("Publish")).isEmpty());
}

void Restore(const QString& folder, const QMap<QString, QByteArray>& files)
{
    QDir(folder).removeRecursively();
    for (auto f = files.constBegin(); f != files.constEnd(); ++f)
        WriteFileBytes(folder + f.key(), f.value());
}

// An export whose work folder stops answering while a playlist is staged
// ends as soon as its run is cancelled, leaving the player's set as it was;
// what it staged goes once the folder answers.
TEST_F(ExportRun, ACancelEndsAnExportThatWaitsOnItsWorkFolder)
{
    const QString wav = Wav(QStringLiteral("a.wav"), 300);
    AddAd(*S, QStringLiteral("a"), {wav}, {{2, 8, 0}});
    ASSERT_EQ(Export(), 1);
    const QMap<QString, QByteArray> oldSet = PlayerView(Work());
    AddAd(*S, QStringLiteral("b"), {wav}, {{3, 8, 0}});

    static svtest::TStuckShare share;
    static std::atomic_int calls;
    share.Reset();
    calls = 0;
    // The first piece makes the staging folder, the second stages a playlist.
    SetWorkFolderWorkHook([] {
        if (++calls == 2)
            share.Enter();
    });
    std::atomic_bool cancel{false};
    std::thread user([&] {
        while (share.Entered() == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        cancel = true;
    });
    QString error;
    EXPECT_EQ(ExportAds(*S, 0, false, false, &error, {}, nullptr, [&] { return cancel.load(); }), -1);
    user.join();
    EXPECT_EQ(error, QStringLiteral("Export error: ") + ExportCancelledText());
    EXPECT_EQ(share.Entered(), 1);
    EXPECT_EQ(PlayerView(Work()), oldSet);
    EXPECT_TRUE(QDir(SpotrelaDir + QStringLiteral("Publish")).isEmpty());

    share.Release();
    ASSERT_TRUE(WaitForLateWork(30000));
    SetWorkFolderWorkHook({});
    ExpectNoPublishLeft(Work());
    cancel = false;
    EXPECT_EQ(ExportAds(*S, 0, false, false, &error, {}, nullptr, [&] { return cancel.load(); }), 2);
    EXPECT_EQ(PlayerView(Work()).size(), 3);
}

class PublishKilled : public ExportRun {
protected:
    void SetUp() override
    {
        ExportRun::SetUp();
        // The data folder's default profile exports into the work folder,
        // so a start completes the records there.
        ASSERT_TRUE(S->Save(GetSettingsFileName()));
    }

    // The export of Settings in a process of its own, killed at step
    // killAt (0: runs to its end); the steps it reached.
    QStringList RunPeer(int killAt, bool* killed, const QString& notice = QString())
    {
        QProcess p;
        p.start(QStringLiteral(SV_AD_PUBLISH_PEER),
                {SpotrelaDir, Path(QStringLiteral("new.ini")), QString::number(killAt), notice});
        EXPECT_TRUE(p.waitForStarted(5000));
        EXPECT_TRUE(p.waitForFinished(60000));
        *killed = p.exitStatus() == QProcess::CrashExit;
        if (!*killed) {
            EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
        }
        return QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
};

TEST_F(PublishKilled, ThePlayerFindsTheOldOrTheNewSetAndTheNextStartCompletesIt)
{
    // The old set: Monday and Tuesday; the new one drops Monday, changes
    // Tuesday and adds Wednesday.
    S->CreateUpdateEvent = true;
    TAdTrackPar* a = AddAd(*S, QStringLiteral("a"), {Wav(QStringLiteral("a.wav"), 500)}, {{2, 8, 0}, {3, 8, 0}});
    ASSERT_EQ(Export(), 2);
    const QMap<QString, QByteArray> oldSet = PlayerView(Work());
    a->GetMarks()->GetItem(0)->Day = 4;
    AddAd(*S, QStringLiteral("b"), {Wav(QStringLiteral("b.wav"), 500)}, {{3, 8, 0}});
    ASSERT_TRUE(S->Save(Path(QStringLiteral("new.ini"))));

    bool killed = true;
    const QStringList steps = RunPeer(0, &killed);
    ASSERT_FALSE(killed);
    const QMap<QString, QByteArray> newSet = PlayerView(Work());
    ASSERT_NE(newSet.value(QStringLiteral("Events.sdl")), oldSet.value(QStringLiteral("Events.sdl")));
    ASSERT_TRUE(newSet.contains(QStringLiteral("Wed_0800.m3u8")));
    ASSERT_FALSE(newSet.contains(QStringLiteral("Mon_0800.m3u8")));
    EXPECT_EQ(steps, (QStringList{QStringLiteral("flushed"), QStringLiteral("recorded"),
                                  QStringLiteral("renamed Tue_0800.m3u8"), QStringLiteral("renamed Wed_0800.m3u8"),
                                  QStringLiteral("renamed Events.sdl"), QStringLiteral("removed Mon_0800.m3u8"),
                                  QStringLiteral("synced"), QStringLiteral("unrecorded")}));

    for (int k = 1; k <= steps.size(); ++k) {
        SCOPED_TRACE(steps[k - 1].toStdString());
        Restore(Work(), oldSet);
        QDir(SpotrelaDir + QStringLiteral("Publish")).removeRecursively();
        RunPeer(k, &killed);
        ASSERT_TRUE(killed);

        // Right after the kill: a whole events file, and every file the
        // player can open is one export's version of it.
        const QMap<QString, QByteArray> seen = PlayerView(Work());
        const QByteArray events = seen.value(QStringLiteral("Events.sdl"));
        EXPECT_TRUE(events == oldSet.value(QStringLiteral("Events.sdl")) ||
                    events == newSet.value(QStringLiteral("Events.sdl")))
            << events.toStdString();
        for (auto f = seen.constBegin(); f != seen.constEnd(); ++f)
            EXPECT_TRUE(f.value() == oldSet.value(f.key(), "-") || f.value() == newSet.value(f.key(), "-"))
                << f.key().toStdString();
        const TMemIniFile ini(Work(QStringLiteral("Events.sdl")));
        for (const QString& section : ini.ReadSections()) {
            const QString fn = ini.ReadString(section, QStringLiteral("FileName"), QString());
            EXPECT_TRUE(fn == QLatin1String("adsupdate") || QFileInfo::exists(fn)) << fn.toStdString();
        }

        // The next start completes a publish that was recorded; before the
        // record the old set stands.
        CompletePendingPublishesAtStart();
        const QMap<QString, QByteArray> after = PlayerView(Work());
        EXPECT_TRUE(after == (k >= 2 ? newSet : oldSet)) << after.keys().join(QLatin1Char(' ')).toStdString();
        EXPECT_TRUE(QDir(SpotrelaDir + QStringLiteral("Publish")).isEmpty());
        if (k >= 2) {
            EXPECT_FALSE(QFileInfo::exists(Work(QLatin1String(TExportStaging::FolderName))));
        }
    }

    // A killed export's record is also completed by the next export into the
    // folder, before it stages anything.
    Restore(Work(), oldSet);
    RunPeer(4, &killed); // after renaming Wednesday's playlist
    ASSERT_TRUE(killed);
    S->GetAdTracks()->Clear();
    ASSERT_EQ(Export(), 0);
    EXPECT_EQ(PlayerView(Work()).keys(), QStringList{QStringLiteral("Events.sdl")});
    EXPECT_TRUE(QDir(SpotrelaDir + QStringLiteral("Publish")).isEmpty());
}

// A publish whose rename fails (a folder where a playlist belongs, also in
// a template subfolder on another file system) puts the old set back and
// leaves no record, so the folder does not stay wedged; the same holds when
// the next start completes an interrupted publish.
TEST_F(PublishKilled, ARenameThatFailsPutsTheOldSetBackAndLeavesNoRecord)
{
    S->FileNameTemplate = QStringLiteral("%d/%h%m");
    const QString wav = Wav(QStringLiteral("a.wav"), 500);
    const QString blocked = Work(QStringLiteral("Wed/0800.m3u8"));
    const QString wednesday = Work(QStringLiteral("Wed"));
    svtest::TSmallTmpfs otherFileSystem;
    bool mounted = false;
    const struct {
        const char* Name;
        std::function<bool()> Block; // false: cannot be set up here
        std::function<void()> Unblock;
    } cases[] = {
        {"a folder with the playlist's name", [&] { return QDir().mkpath(blocked); },
         [&] { QDir().rmdir(blocked); }},
        // Last, as it skips where no file system can be mounted.
        {"the same in a subfolder on another file system",
         [&] {
             if (!mounted)
                 mounted = otherFileSystem.Mount(wednesday, 1 << 20);
             return mounted && QDir().mkpath(blocked);
         },
         [&] { QDir().rmdir(blocked); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        QDir(Work()).removeRecursively();
        S->GetAdTracks()->Clear();
        AddAd(*S, QStringLiteral("a"), {wav}, {{2, 8, 0}, {3, 8, 0}});
        ASSERT_EQ(Export(), 2);
        const QMap<QString, QByteArray> oldSet = PlayerView(Work());
        // The new set changes Monday and Tuesday, which are renamed before
        // Wednesday's playlist meets the obstacle.
        AddAd(*S, QStringLiteral("b"), {wav}, {{2, 8, 0}, {3, 8, 0}, {4, 8, 0}});
        ASSERT_TRUE(S->Save(Path(QStringLiteral("new.ini"))));
        if (!c.Block())
            GTEST_SKIP() << c.Name << ": " << otherFileSystem.WhyNot().toStdString();

        QStringList steps;
        SetPublishStepHook([&](const QString& step) { steps << step; });
        for (int attempt = 0; attempt < 2; ++attempt) {
            QString error;
            EXPECT_EQ(Export(false, &error), -1);
            EXPECT_TRUE(error.startsWith(QStringLiteral("Export error: Cannot replace ") + blocked + QStringLiteral(": ")))
                << error.toStdString();
            EXPECT_TRUE(error.endsWith(QLatin1String("The previous playlists and events file were put back.")))
                << error.toStdString();
            EXPECT_EQ(PlayerView(Work()), oldSet);
            ExpectNoPublishLeft(Work());
        }
        SetPublishStepHook({});
        EXPECT_TRUE(steps.contains(QStringLiteral("renamed Tue/0800.m3u8"))) << steps.join(QLatin1Char(' ')).toStdString();
        EXPECT_EQ(steps.value(steps.size() - 1), QStringLiteral("put back"));

        // An interrupted publish that its completion cannot finish either.
        c.Unblock();
        bool killed = false;
        RunPeer(2, &killed); // killed once recorded
        ASSERT_TRUE(killed);
        ASSERT_TRUE(c.Block());
        QFile::remove(GetExportLogFileName());
        CompletePendingPublishesAtStart();
        EXPECT_EQ(PlayerView(Work()), oldSet);
        ExpectNoPublishLeft(Work());
        const QStringList log = ExportLogLines();
        ASSERT_EQ(log.size(), 1);
        EXPECT_TRUE(log[0].startsWith(QStringLiteral("Cannot complete the export that was interrupted: Cannot replace ") +
                                      blocked))
            << log[0].toStdString();

        // Without the obstacle the next export publishes the new set.
        c.Unblock();
        EXPECT_EQ(Export(), 3);
        EXPECT_TRUE(QFileInfo(blocked).isFile());
        ExpectNoPublishLeft(Work());
    }
}

// A template subfolder that is a file system of its own (a mount below the
// work folder) is published like any other: each file is staged in the
// folder it goes into, so no rename crosses file systems; an interrupted
// publish into it is completed by the next start.
TEST_F(PublishKilled, ATemplateSubfolderOnAnotherFileSystemIsPublished)
{
    S->FileNameTemplate = QStringLiteral("%d/%h%m");
    const QString wav = Wav(QStringLiteral("a.wav"), 500);
    svtest::TSmallTmpfs monday, tuesday;
    if (!monday.Mount(Work(QStringLiteral("Mon")), 1 << 20) || !tuesday.Mount(Work(QStringLiteral("Tue")), 1 << 20))
        GTEST_SKIP() << monday.WhyNot().toStdString() << tuesday.WhyNot().toStdString();
    WriteFileBytes(Work(QStringLiteral("Mon/0800.m3u8")), "old Monday");

    AddAd(*S, QStringLiteral("a"), {wav}, {{2, 8, 0}, {3, 8, 0}, {4, 8, 0}});
    QString error;
    ASSERT_EQ(Export(false, &error), 3) << error.toStdString();
    EXPECT_TRUE(ReadFileBytes(Work(QStringLiteral("Mon/0800.m3u8"))).contains(wav.toUtf8()));
    for (const QString& day : {QStringLiteral("Tue"), QStringLiteral("Wed")})
        EXPECT_TRUE(QFileInfo(Work(day + QStringLiteral("/0800.m3u8"))).isFile()) << day.toStdString();
    ExpectNoPublishLeft(Work());

    // Killed once recorded: the start completes the publish in every folder.
    AddAd(*S, QStringLiteral("b"), {wav}, {{2, 8, 0}});
    ASSERT_TRUE(S->Save(Path(QStringLiteral("new.ini"))));
    bool killed = false;
    RunPeer(2, &killed);
    ASSERT_TRUE(killed);
    CompletePendingPublishesAtStart();
    EXPECT_EQ(ReadFileBytes(Work(QStringLiteral("Mon/0800.m3u8"))).count(wav.toUtf8()), 2);
    ExpectNoPublishLeft(Work());
}

// A start that completes an interrupted publish tells the player what the
// interrupted export would have told it; a start without a player, or a
// publish whose run notifies nobody, sends nothing.
TEST_F(PublishKilled, AStartThatCompletesAnInterruptedPublishNotifiesThePlayer)
{
    AddAd(*S, QStringLiteral("a"), {Wav(QStringLiteral("a.wav"), 500)}, {{2, 8, 0}});
    ASSERT_EQ(Export(), 1);
    ASSERT_TRUE(S->Save(Path(QStringLiteral("new.ini"))));
    QProcess player;
    const QString handleFile = Path(QStringLiteral("player.handle"));
    player.start(QStringLiteral(SONVERO_STAGE_DIR "/sonvero_standin_player"),
                 {QStringLiteral("--log"), Path(QStringLiteral("player.log")), QStringLiteral("--handle-file"),
                  handleFile, QStringLiteral("--lifetime-s"), QStringLiteral("60")});
    ASSERT_TRUE(player.waitForStarted(5000));
    ASSERT_TRUE(svtest::PumpEventsUntil([&] { return ReadFileBytes(handleFile).endsWith('\n'); }, 10000));
    const HWND handle = HWND(ReadFileBytes(handleFile).trimmed().toLongLong());
    auto notices = [&] {
        QStringList out;
        for (const QByteArray& line : ReadFileBytes(Path(QStringLiteral("player.log"))).split('\n'))
            if (line.startsWith("adsnotify"))
                out << QString::fromUtf8(line);
        return out;
    };
    const struct {
        const char* Name;
        QString Notice; // the peer's argument
        HWND Player;
        QString Expected; // the start of the notice line; empty: none
    } cases[] = {
        {"the first export of a run", QStringLiteral("clear"), handle,
         QStringLiteral("adsnotify flag 1 tail 0 path ") + Work(QStringLiteral("Events.sdl")) + QStringLiteral(" ")},
        {"a later export of a run", QStringLiteral("-"), handle,
         QStringLiteral("adsnotify flag 0 tail 0 path ") + Work(QStringLiteral("Events.sdl")) + QStringLiteral(" ")},
        {"no player", QStringLiteral("clear"), HWND(0), QString()},
        // A remote export's run tells the local player nothing.
        {"a run that notifies nobody", QStringLiteral("none"), handle, QString()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const qsizetype before = notices().size();
        bool killed = false;
        RunPeer(2, &killed, c.Notice); // killed once recorded
        ASSERT_TRUE(killed);
        PlayerWnd = c.Player;
        CompletePendingPublishesAtStart();
        PlayerWnd = 0;
        ExpectNoPublishLeft(Work());
        const QStringList after = notices();
        if (c.Expected.isEmpty()) {
            EXPECT_EQ(after.size(), before);
        } else {
            ASSERT_EQ(after.size(), before + 1);
            EXPECT_TRUE(after.last().startsWith(c.Expected)) << after.last().toStdString();
            // The player finds the completed set.
            EXPECT_TRUE(after.last().endsWith(QLatin1String(" missing 0"))) << after.last().toStdString();
        }
    }
    player.terminate();
    player.waitForFinished(5000);
}

// A start completes a record only where it belongs: in a work folder that a
// profile of this data folder exports into, with the record's staged set
// there in full. Otherwise it keeps the record, changes nothing in the
// folder and says so; an export into the folder replaces a record whose
// staged set is gone.
TEST_F(PublishKilled, ARecordIsCompletedOnlyWhereItBelongs)
{
    AddAd(*S, QStringLiteral("a"), {Wav(QStringLiteral("a.wav"), 500)}, {{2, 8, 0}, {3, 8, 0}});
    ASSERT_EQ(Export(), 2);
    const QMap<QString, QByteArray> oldSet = PlayerView(Work());
    S->GetAdTracks()->Clear();
    AddAd(*S, QStringLiteral("a"), {Wav(QStringLiteral("a.wav"), 500)}, {{4, 8, 0}});
    ASSERT_TRUE(S->Save(Path(QStringLiteral("new.ini"))));
    const QString staging = Work(QLatin1String(TExportStaging::FolderName));
    const QString elsewhere = Path(QStringLiteral("elsewhere/"));
    const struct {
        const char* Name;
        std::function<void()> Make;
        QString Why;
    } cases[] = {
        {"a folder that no profile of this data folder exports into",
         [&] {
             TSpotrelaIni other;
             other.WorkFolder = elsewhere;
             ASSERT_TRUE(other.Save(GetSettingsFileName()));
         },
         QStringLiteral("is not one that a profile of this data folder exports into")},
        {"a staging folder that is gone", [&] { QDir(staging).removeRecursively(); },
         QStringLiteral("its staging folder is gone")},
        {"a staging folder of another export",
         [&] { WriteFileBytes(staging + QStringLiteral("/.spotrela-publish-id"), "0123"); },
         QStringLiteral("its staging folder holds the files of another export")},
        {"a staged file that is gone", [&] { QFile::remove(staging + QStringLiteral("/Wed_0800.m3u8")); },
         QStringLiteral("its staged file Wed_0800.m3u8 is gone")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Restore(Work(), oldSet);
        ASSERT_TRUE(S->Save(GetSettingsFileName()));
        bool killed = false;
        RunPeer(2, &killed); // killed once recorded
        ASSERT_TRUE(killed);
        c.Make();
        QFile::remove(GetExportLogFileName());
        CompletePendingPublishesAtStart();
        EXPECT_EQ(PlayerView(Work()), oldSet) << "the old set and the playlists its events name stay";
        EXPECT_EQ(QDir(SpotrelaDir + QStringLiteral("Publish")).entryList(QDir::Files).size(), 1);
        const QStringList log = ExportLogLines();
        ASSERT_EQ(log.size(), 1);
        EXPECT_TRUE(log[0].startsWith(QStringLiteral("Cannot complete the export that was interrupted: ")))
            << log[0].toStdString();
        EXPECT_TRUE(log[0].contains(c.Why)) << log[0].toStdString();
        EXPECT_TRUE(log[0].endsWith(QLatin1String("the record is kept and nothing in the folder was changed")))
            << log[0].toStdString();
        QDir(SpotrelaDir + QStringLiteral("Publish")).removeRecursively();
    }

    // A profile that names the folder makes it this data folder's.
    Restore(Work(), oldSet);
    bool killed = false;
    RunPeer(2, &killed);
    ASSERT_TRUE(killed);
    TSpotrelaIni other;
    other.WorkFolder = elsewhere;
    ASSERT_TRUE(other.Save(GetSettingsFileName()));
    QDir().mkpath(GetProfileFolder());
    ASSERT_TRUE(S->Save(GetProfileFileName(QStringLiteral("Weekend"))));
    CompletePendingPublishesAtStart();
    EXPECT_EQ(PlayerView(Work()).keys(), (QStringList{QStringLiteral("Events.sdl"), QStringLiteral("Wed_0800.m3u8")}));
    ExpectNoPublishLeft(Work());

    // The next export into a folder whose record lost its staged set
    // replaces the record.
    RunPeer(2, &killed);
    ASSERT_TRUE(killed);
    QDir(staging).removeRecursively();
    EXPECT_EQ(Export(), 1);
    ExpectNoPublishLeft(Work());
}

// A work folder on a share that does not answer never holds the start: the
// record is kept with a line in the export log, and no other export waits
// for it; once the share answers, the record's worker completes it.
TEST_F(PublishKilled, AWorkFolderThatDoesNotAnswerDoesNotHoldTheStart)
{
    AddAd(*S, QStringLiteral("a"), {Wav(QStringLiteral("a.wav"), 500)}, {{2, 8, 0}});
    ASSERT_EQ(Export(), 1);
    const QMap<QString, QByteArray> oldSet = PlayerView(Work());
    AddAd(*S, QStringLiteral("b"), {Wav(QStringLiteral("b.wav"), 500)}, {{3, 8, 0}});
    ASSERT_TRUE(S->Save(Path(QStringLiteral("new.ini"))));
    bool killed = false;
    RunPeer(2, &killed); // killed once recorded
    ASSERT_TRUE(killed);

    static svtest::TStuckShare share;
    share.Reset();
    SetPublishStepHook([](const QString& step) {
        if (step.startsWith(QLatin1String("reaching ")))
            share.Enter();
    });
    QFile::remove(GetExportLogFileName());
    CompletePendingPublishesAtStart(300);
    EXPECT_EQ(share.Entered(), 1);
    EXPECT_EQ(PlayerView(Work()), oldSet);
    EXPECT_EQ(QDir(SpotrelaDir + QStringLiteral("Publish")).entryList(QDir::Files).size(), 1);
    QStringList log = ExportLogLines();
    ASSERT_EQ(log.size(), 1);
    EXPECT_TRUE(log[0].contains(QLatin1String("is not completed yet: its work folder does not answer")))
        << log[0].toStdString();
    EXPECT_NO_THROW(TExportLock(0)) << "the stuck look holds no lock";

    share.Release();
    ASSERT_TRUE(WaitForLateWork(30000));
    SetPublishStepHook({});
    EXPECT_EQ(PlayerView(Work()).keys(), (QStringList{QStringLiteral("Events.sdl"), QStringLiteral("Mon_0800.m3u8"),
                                                      QStringLiteral("Tue_0800.m3u8")}));
    ExpectNoPublishLeft(Work());
    log = ExportLogLines();
    ASSERT_EQ(log.size(), 2);
    EXPECT_EQ(log[1], QStringLiteral("Completed the export into ") + Work() + QStringLiteral(" that was interrupted"));
}

} // namespace
