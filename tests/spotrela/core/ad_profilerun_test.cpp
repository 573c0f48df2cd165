// The export run over every profile, which the headless run and the export
// dialog both call: what it exports, what it leaves out and what it says.

#include "spotrela/core/ad_export.h"
#include "spotrela/core/ad_presets.h"
#include "spotrela/core/ad_profilerun.h"
#include "tests/spotrela/core/ad_testenv.h"

#include <QFile>

#include <gtest/gtest.h>

#include <functional>

#include <sys/stat.h>

using adtest::AddAd;
using svtest::ReadFileBytes;
using svtest::WriteFileBytes;

namespace {

// Fixture whose tests write real profile files, run the export over them and compare the returned
// result, the reported texts and the files in the work folders.
class ProfileRun : public adtest::AdTest {
protected:
    void SetUp() override
    {
        AdTest::SetUp();
        // Must come before any WriteProfile, which copies these hours and minutes into each
        // profile; the ad's cell at hour 8, minute 0 needs that block to exist.
        SetBlockTimes({8}, {0});
        Spot = Wav(QStringLiteral("spot.wav"), 500);
        QDir().mkpath(GetProfileFolder());
    }

    // The closing slash counts: tests append file names to the result directly, and the folders
    // and problem texts of a run are compared with it as plain strings.
    QString Work(const QString& name) const { return Path(QStringLiteral("work/") + name + QLatin1Char('/')); }

    // A profile file with one ad on Monday 08:00 and its own work folder
    // (empty name: the default profile).
    void WriteProfile(const QString& name, const QString& workFolder = QString())
    {
        TSpotrelaIni p;
        p.SHours = S->SHours;
        p.SMinutes = S->SMinutes;
        // Passing a folder lets two profiles collide: the twin case gives twin the folder
        // work/good/. Without one, good gets work/good/ and the default profile work/default/.
        p.WorkFolder = workFolder.isEmpty() ? Work(name.isEmpty() ? QStringLiteral("default") : name) : workFolder;
        AddAd(p, name, {Spot}, {{2, 8, 0}});
        ASSERT_TRUE(p.Save(name.isEmpty() ? GetSettingsFileName() : GetProfileFileName(name)));
    }

    struct TSaid {
        QString Text;
        bool Error;
    };

    TExportRunResult Run(QList<TSaid>* said)
    {
        TExportRunOptions o;
        o.Report = [said](const QString& text, bool error) { said->append({text, error}); };
        return RunExportOverProfiles(o);
    }

    QString Spot;
};

TEST_F(ProfileRun, EachProfileIsExportedOrLeftOutWithItsReason)
{
    const QString refused = GetProfileFolder() + QStringLiteral("..adsprofile");
    const struct {
        const char* Name;
        std::function<void()> Arrange;
        QStringList Exported;   // work folders, in run order
        QStringList Problems;   // the start of each problem text, in order
        QString Notice;         // the start of the notice; empty: none
    } cases[] = {
        {"good", [] {}, {QStringLiteral("default"), QStringLiteral("good")}, {}, {}},
        {"damaged with a backup",
         [&] {
             // The case writes no backup itself; it relies on Save having left one. Cutting the
             // profile to its first 40 bytes then spoils the main file, and the run is expected to
             // export the profile all the same, with a notice and not an error.
             WriteProfile(QStringLiteral("backed"));
             const QString file = GetProfileFileName(QStringLiteral("backed"));
             WriteFileBytes(file, ReadFileBytes(file).left(40));
         },
         {QStringLiteral("default"), QStringLiteral("backed"), QStringLiteral("good")},
         {},
         QStringLiteral("Settings: The settings file ") + GetProfileFileName(QStringLiteral("backed")) +
             QStringLiteral(" could not be read (")},
        {"damaged without a backup",
         [] { WriteFileBytes(GetProfileFileName(QStringLiteral("broken")), "object TSpotrelaIni\n  Second = "); },
         {QStringLiteral("default"), QStringLiteral("good")},
         {QStringLiteral("Settings error: The settings file ") + GetProfileFileName(QStringLiteral("broken")) +
          QStringLiteral(" cannot be read (")},
         {}},
        {"unreadable",
         [] {
             // Larger than any settings file is read.
             QFile f(GetProfileFileName(QStringLiteral("huge")));
             ASSERT_TRUE(f.open(QIODevice::WriteOnly));
             // One byte over the limit is the smallest size that must be refused. Setting the
             // length is enough, as no content has to be written.
             ASSERT_TRUE(f.resize(kMaxSettingsFileSize + 1));
         },
         {QStringLiteral("default"), QStringLiteral("good")},
         {QStringLiteral("Settings error: The settings file ") + GetProfileFileName(QStringLiteral("huge")) +
          QStringLiteral(" cannot be read (")},
         {}},
        {"refused name", [&] { WriteFileBytes(refused, "object TSpotrelaIni\nend\n"); },
         {QStringLiteral("default"), QStringLiteral("good")},
         {QStringLiteral("Export error: the profile file name is not valid: ") + refused},
         {}},
        // A tab or a line break in a name would split its line of the list in
        // two.
        {"control characters in the name",
         [] {
             // The tab has to come back as the four characters \x09 and the line break below as
             // \x0a. The expected list puts the folder late before the file eve, against the
             // alphabet: the entry that is not a file is reported ahead of the refused name.
             WriteFileBytes(GetProfileFolder() + QStringLiteral("eve\tning.adsprofile"), "object TSpotrelaIni\nend\n");
             QDir().mkpath(GetProfileFolder() + QStringLiteral("late\nnight.adsprofile"));
         },
         {QStringLiteral("default"), QStringLiteral("good")},
         {QStringLiteral("Settings error: ") + GetProfileFolder() +
              QStringLiteral("late\\x0anight.adsprofile is not a file. The profile \"late\\x0anight\" is not "
                             "exported."),
          QStringLiteral("Export error: the profile file name is not valid: ") + GetProfileFolder() +
              QStringLiteral("eve\\x09ning.adsprofile")},
         {}},
        {"not a file",
         [] {
             QDir().mkpath(GetProfileFileName(QStringLiteral("a folder")));
             // Opening a FIFO for reading would normally block until somebody writes to it, so the
             // run has to judge the entry by its type and not by trying to read it.
             ASSERT_EQ(::mkfifo(QFile::encodeName(GetProfileFileName(QStringLiteral("fifo"))).constData(), 0600), 0);
         },
         {QStringLiteral("default"), QStringLiteral("good")},
         {QStringLiteral("Settings error: ") + GetProfileFileName(QStringLiteral("a folder")) +
              QStringLiteral(" is not a file. The profile \"a folder\" is not exported."),
          QStringLiteral("Settings error: ") + GetProfileFileName(QStringLiteral("fifo")) +
              QStringLiteral(" is not a file. The profile \"fifo\" is not exported.")},
         {}},
        {"two sharing a work folder", [&] { WriteProfile(QStringLiteral("twin"), Work(QStringLiteral("good"))); },
         {QStringLiteral("default"), QStringLiteral("good")},
         {QStringLiteral("Export error: The profile \"twin\" has the work folder ") + Work(QStringLiteral("good")) +
          QStringLiteral(", which the profile \"good\" exported into in this run. The profile \"twin\" is not "
                         "exported.")},
         {}},
        {"default missing",
         [] {
             // The backup has to go as well, or the settings could still be read from it. The
             // valid profile good stays in place, which shows that a missing default profile stops
             // the whole run and not just its own export.
             QFile::remove(GetSettingsFileName());
             QFile::remove(GetSettingsFileName() + QStringLiteral(".bak"));
         },
         {},
         {QStringLiteral("Settings error: The settings file ") + GetSettingsFileName() +
          QStringLiteral(" of the default profile does not exist. The export stops: nothing is written and the "
                         "player is not notified.")},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // Clears what the previous case left: an old Events.sdl would count as exported, an old
        // profile would join the run, and an old log line could satisfy the check of the log. The
        // two valid profiles are written only afterwards.
        QDir(Path(QStringLiteral("work"))).removeRecursively();
        QDir(GetProfileFolder()).removeRecursively();
        QDir().mkpath(GetProfileFolder());
        QFile::remove(GetSettingsFileName() + QStringLiteral(".bak"));
        QFile::remove(GetExportLogFileName());
        WriteProfile(QString());
        WriteProfile(QStringLiteral("good"));
        // Runs after both valid profiles exist, since one case deletes the default settings file
        // just written and another sends a second profile into good's work folder.
        c.Arrange();
        // Taken before the run, for comparison afterwards. The current profile is then set to
        // good, so a run that simply ended on the default profile would be noticed.
        TSpotrelaIni* window = SpotrelaIni;
        SetCurrentProfile(QStringLiteral("good"));

        QList<TSaid> said;
        const TExportRunResult r = Run(&said);

        // Looks on the disk, independent of what the run claims. The names are tried in the order
        // in which the profiles are expected to run, so both lists can be compared directly.
        QStringList exported;
        for (const QString& w : {QStringLiteral("default"), QStringLiteral("backed"), QStringLiteral("good"),
                                 QStringLiteral("twin")})
            if (QFileInfo::exists(Work(w) + QStringLiteral("Events.sdl")))
                exported << w;
        QStringList folders;
        for (const QString& w : c.Exported)
            folders << Work(w);
        EXPECT_EQ(r.Folders, folders);
        EXPECT_EQ(exported, c.Exported);
        EXPECT_EQ(r.Playlists, int(c.Exported.size()));
        EXPECT_EQ(r.Started, !c.Exported.isEmpty());
        // Success takes both an empty problem list and a started run. A profile left out spoils it
        // though others were exported; a notice about a backup does not.
        EXPECT_EQ(r.Ok(), c.Problems.isEmpty() && r.Started);
        // Has to be fatal, as the loop below indexes the errors by the number of expected
        // problems.
        ASSERT_EQ(r.Errors.size(), c.Problems.size()) << r.Errors.join(QLatin1Char('\n')).toStdString();
        const QStringList log = adtest::ExportLogLines();
        QStringList errorsSaid, noticesSaid;
        for (const TSaid& s : said)
            (s.Error ? errorsSaid : noticesSaid) << s.Text;
        EXPECT_EQ(errorsSaid, r.Errors);
        for (int i = 0; i < c.Problems.size(); ++i) {
            EXPECT_TRUE(r.Errors[i].startsWith(c.Problems[i])) << r.Errors[i].toStdString();
            EXPECT_TRUE(log.contains(r.Errors[i])) << r.Errors[i].toStdString();
        }
        if (c.Notice.isEmpty()) {
            EXPECT_TRUE(noticesSaid.isEmpty());
        } else {
            ASSERT_EQ(noticesSaid.size(), 1);
            EXPECT_TRUE(noticesSaid[0].startsWith(c.Notice)) << noticesSaid[0].toStdString();
        }
        // The window's settings object and profile are current again.
        EXPECT_EQ(SpotrelaIni, window);
        EXPECT_EQ(CurrentProfileName(), QStringLiteral("good"));
        // Back to the default profile before the next case deletes the profile folder.
        SetCurrentProfile(QString());
    }
}

// Only the default profile's export writes the update event, whichever
// options the profiles run with.
// A run cancelled between two profiles exports no later one and says so once.
TEST_F(ProfileRun, ACancelledRunExportsNoLaterProfile)
{
    WriteProfile(QString());
    WriteProfile(QStringLiteral("evening"));
    WriteProfile(QStringLiteral("night"));
    QList<TSaid> said;
    TExportRunOptions o;
    bool cancel = false;
    o.Report = [&](const QString& text, bool error) { said.append({text, error}); };
    // Raises the flag when the run announces evening, thus after default has been exported and
    // before anything of evening is written. The run learns of it through Cancelled.
    o.Progress = [&](const QString& label) {
        if (label == ProfileLabel(QStringLiteral("evening")))
            cancel = true;
    };
    o.Cancelled = [&] { return cancel; };
    const TExportRunResult r = RunExportOverProfiles(o);
    EXPECT_EQ(r.Folders, QStringList{Work(QStringLiteral("default"))});
    const QString text = QStringLiteral("Export error: ") + ExportCancelledText();
    EXPECT_EQ(r.Errors, QStringList{text});
    // One message for the whole cancelled run, although two profiles, evening and night, were left
    // out.
    ASSERT_EQ(said.size(), 1);
    EXPECT_EQ(said[0].Text, text);
    EXPECT_FALSE(QFileInfo::exists(Work(QStringLiteral("evening"))));
    EXPECT_FALSE(QFileInfo::exists(Work(QStringLiteral("night"))));
    EXPECT_TRUE(IsDefaultProfile());
}

TEST_F(ProfileRun, TheUpdateEventIsTheDefaultProfilesAlone)
{
    WriteProfile(QString());
    WriteProfile(QStringLiteral("good"));
    for (const QString& name : {QString(), QStringLiteral("good")}) {
        const QString file = name.isEmpty() ? GetSettingsFileName() : GetProfileFileName(name);
        TSpotrelaIni p;
        ASSERT_TRUE(p.Read(file));
        p.CreateUpdateEvent = true;
        p.UpdateEventPeriod = 60;
        ASSERT_TRUE(p.Save(file));
    }
    for (bool dialogOptions : {false, true}) {
        SCOPED_TRACE(dialogOptions);
        TExportRunOptions o;
        // Tries both ways of choosing options. As both stored profiles ask for the event, its
        // absence from good's events file cannot come from a switched-off option.
        o.DefaultOptionsForAll = dialogOptions;
        const TExportRunResult r = RunExportOverProfiles(o);
        ASSERT_TRUE(r.Ok()) << r.Errors.join(QLatin1Char('\n')).toStdString();
        EXPECT_TRUE(ReadFileBytes(Work(QStringLiteral("default")) + QStringLiteral("Events.sdl")).contains("[event_ads_update]"));
        EXPECT_FALSE(ReadFileBytes(Work(QStringLiteral("good")) + QStringLiteral("Events.sdl")).contains("[event_ads_update]"));
        // The profile's file keeps its own options.
        TSpotrelaIni stored;
        ASSERT_TRUE(stored.Read(GetProfileFileName(QStringLiteral("good"))));
        EXPECT_TRUE(stored.CreateUpdateEvent);
    }
}

} // namespace
