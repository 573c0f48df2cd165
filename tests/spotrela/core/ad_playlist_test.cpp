/*
 * Checks how ad blocks become playlist files, from the file-name template through the entries of a
 * block to the published set in the work folder. The first tests call the name functions directly,
 * and one drives a playlist creator on a hand-made context. The others change the settings in S,
 * run a whole export and read back the playlists, Events.sdl and the export log. S, the rotations
 * of its ads and the published files last from one export to the next within a test, so the order
 * of the steps matters. A refused export returns -1 and must leave the earlier set as it was.
 */
#include "Common/audio/audio_duration.h"
#include "Common/audio/sv_container.h"
#include "Common/database/sv_trackdb.h"
#include "Common/sv_entrykinds.h"
#include "Utils/nv_inifile.h"
#include "spotrela/core/ad_export.h"
#include "spotrela/core/ad_playlist.h"
#include "spotrela/core/ad_sweeper.h"
#include "tests/spotrela/core/ad_testenv.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

using adtest::AddAd;
using adtest::ExportLogLines;
using svtest::ReadFileBytes;
using svtest::WriteFileBytes;

namespace {

// ---- File-name template ----

TEST(PlaylistFileName, TemplateFieldsAndPercentSigns)
{
    // The C locale fixes the short day names to "Mon", "Tue" and so on, so the expected names do
    // not depend on the language of the machine.
    const QLocale c = QLocale::c();
    // Day runs from 1 for Sunday to 7 for Saturday, while %n numbers the week from Monday: day 2
    // gives "1 Mon", day 1 gives "7 Sun" and day 7 gives "6 Sat". Hours and minutes are padded to
    // two digits. Backslashes become slashes and a doubled slash shrinks to one, so a template can
    // name subfolders in either style. Format 0 ends in ".m3u" and format 1 in ".m3u8".
    const struct {
        const char* Template;
        int Day, Hour, Minute, Format;
        const char* Name;
    } cases[] = {
        {"%n %d_%h-%m", 2, 8, 0, 1, "1 Mon_08-00.m3u8"},
        {"%n %d_%h-%m", 1, 17, 30, 1, "7 Sun_17-30.m3u8"},
        {"%n %d_%h-%m", 7, 6, 5, 0, "6 Sat_06-05.m3u"},
        {"%h%m", 2, 8, 0, 1, "0800.m3u8"},
        {"100%% %n", 3, 8, 0, 1, "100% 2.m3u8"},
        {"%%n", 3, 8, 0, 1, "%n.m3u8"},
        {"Ads/%d/%h", 4, 23, 0, 1, "Ads/Wed/23.m3u8"},
        {"Ads\\%n", 5, 0, 0, 1, "Ads/4.m3u8"},
        {"a//b_%m", 6, 0, 59, 1, "a/b_59.m3u8"},
    };
    for (const auto& x : cases)
        EXPECT_EQ(FormatPlaylistFileName(QString::fromUtf8(x.Template), x.Day, x.Hour, x.Minute, x.Format, c),
                  QString::fromUtf8(x.Name))
            << x.Template;
}

TEST(PlaylistFileName, TemplatesThatAreNoValidNameFail)
{
    // A lone % at the end, an unknown field and a field in the wrong case (%N) are errors rather
    // than literal text. The path rows keep a playlist inside the export folder: no absolute path,
    // no ".." in either slash style, even behind a real folder name, and neither of the two dot
    // folders named here.
    for (const char* t : {"%h%", "%s", "%N %h", "%1", "../%n", "/tmp/%n", "a/../../b%n", "..\\%n",
                          ".spotrela-staging/%n", ".spotrela-previous/%n", "x\t%n"}) {
        try {
            FormatPlaylistFileName(QString::fromUtf8(t), 2, 8, 0, 1, QLocale::c());
            ADD_FAILURE() << "accepted " << t;
        } catch (const Exception& e) {
            // Either wording passes for every row, so this check does not pin down which rule
            // refused a template.
            EXPECT_TRUE(e.Message().contains(QLatin1String("template")) ||
                        e.Message().contains(QLatin1String("control character")))
                << t << ": " << e.Message().toStdString();
        }
    }
}

TEST(PlaylistFileName, DayFieldsAreFoundAsTheNameReadsThem)
{
    // A pair of percent signs is used up before the next field is read. In "%%n%h" the n is
    // therefore plain text and no day is found, while "%%%d" is a literal percent sign followed by
    // a real %d.
    const struct {
        const char* Template;
        bool HasDay;
    } cases[] = {{"%n %d_%h-%m", true}, {"%d", true}, {"x%n", true}, {"%h%m", false},
                 {"%%n%h", false}, {"%%%d", true}, {"Ads/%h-%m", false}, {"", false}};
    for (const auto& c : cases)
        EXPECT_EQ(TemplateHasDayField(QString::fromUtf8(c.Template)), c.HasDay) << c.Template;
}

// ---- Playlists of an export ----

class Playlists : public adtest::AdTest {
protected:
    void SetUp() override
    {
        // The base class comes first, since the lines below already write to S.
        AdTest::SetUp();
        // One hour and one minute give a single 08:00 block per day, so a week has seven blocks.
        // The counts expected from an export rest on this.
        SetBlockTimes({8}, {0});
        S->ResolveTypeConflicts = false;
        S->FileNameTemplate = QStringLiteral("%d_%h%m");
    }

    // Returns the number of blocks that got a playlist, or -1 when the export failed. The fourth
    // argument of ExportAds stays false here, so track lists are written unresolved unless a
    // setting asks otherwise; a test that wants them resolved calls ExportAds itself.
    int Export(QString* error = nullptr, QStringList* warnings = nullptr)
    {
        return ExportAds(*S, 0, false, false, error, {}, warnings);
    }

    // Fits only the template of SetUp, the 08:00 block and the UTF-8 format. Tests that change one
    // of these build their own path.
    QString PlaylistFile(const char* day) const
    {
        return Path(QStringLiteral("work/")) + QLatin1String(day) + QStringLiteral("_0800.m3u8");
    }

    // The lines of a UTF-8 playlist; checks the mark and the line ends.
    QStringList Lines(const char* day)
    {
        const QByteArray bytes = ReadFileBytes(PlaylistFile(day));
        EXPECT_TRUE(bytes.startsWith("\xEF\xBB\xBF#EXTM3U\r\n")) << day;
        EXPECT_TRUE(bytes.endsWith("\r\n")) << day;
        // The three bytes of the mark are cut off first. The text ends in a line break, so split
        // yields one empty string at the end, which is dropped. Element 0 is then "#EXTM3U" and
        // the entries start at index 1.
        QStringList lines = QString::fromUtf8(bytes.mid(3)).split(QStringLiteral("\r\n"));
        lines.removeLast();
        // With every CRLF pair removed, a line feed that is left over must have stood alone.
        EXPECT_FALSE(QString::fromUtf8(bytes.mid(3)).remove(QStringLiteral("\r\n")).contains(QLatin1Char('\n')));
        return lines;
    }
};

// A creator needs nothing of an export but its context: the outside files
// come through it (here without any file on disk), and what the playlists
// carry stays in it for the next block.
TEST_F(Playlists, ACreatorWorksFromItsContextAndCarriesTheSweepersToTheNextBlock)
{
    S->UseSweepers = true;
    S->SweeperFolder = QStringLiteral("/sweepers");
    S->SweeperSelection = 1;
    S->DesiredBlockLength = 10;
    // The placements here read day, hour, minute, but the TBlock constructor below takes hour,
    // minute, day. Mixing them up still compiles, as all are plain integers.
    TAdTrackPar* ad = AddAd(*S, QStringLiteral("a"), {QStringLiteral("/ads/a.wav")}, {{2, 8, 0}, {3, 8, 0}});
    // The carry and the search are made outside the loop because both blocks must share them; a
    // fresh carry for each block would list and measure the sweepers again.
    TPlaylistCarry carry;
    TSweeperSearch search(10, 0, AdRandom());
    const QStringList noSeparators;
    QStringList measured, listed, log;
    // The members are filled by position, so the order of the callbacks must match the struct. The
    // lambdas hold references to the locals above, which therefore have to outlive the context.
    const TPlaylistContext context{
        *S,
        AdRandom(),
        false,
        carry,
        [&](const QString& FN, const QString&, std::function<qint64()>) {
            // Every file counts as 3000 ms. In a block of 10 s the one ad leaves 10000 - 3000 =
            // 7000 ms to fill, the amount looked for in the log below.
            measured << FN;
            return std::optional<qint64>(3000);
        },
        [&](const QString& AFolder, const QString&) {
            listed << AFolder;
            return QStringList{QStringLiteral("/sweepers/s.wav")};
        },
        [&]() -> const QStringList& { return noSeparators; },
        [&]() -> TSweeperSearch& { return search; },
        [&](const QString& S) { log << S; },
    };
    const struct {
        int Day;
        const char* Name;
    } blocks[] = {{2, "Mon_0800.m3u8"}, {3, "Tue_0800.m3u8"}};
    for (const auto& b : blocks) {
        TBlock block(8, 0, b.Day);
        block.AddTrack(ad);
        TPlaylistCreator creator(block, context);
        const std::optional<QByteArray> bytes = creator.CreatePlaylist();
        ASSERT_TRUE(bytes) << b.Name;
        EXPECT_EQ(*bytes, QByteArray("\xEF\xBB\xBF#EXTM3U\r\n/ads/a.wav\r\n/sweepers/s.wav\r\n")) << b.Name;
        EXPECT_EQ(creator.RelativeName(), QLatin1String(b.Name));
    }
    EXPECT_EQ(listed, QStringList{QStringLiteral("/sweepers")}) << "the sweepers are listed once per export";
    EXPECT_EQ(carry.SweeperList, QStringList{QStringLiteral("/sweepers/s.wav")});
    EXPECT_EQ(carry.SweeperLen, QVector<int>{3000});
    // The first block measures the ad and then the sweeper it loads. The second measures the ad
    // again but takes the sweeper's length from the carry, hence three calls and not four.
    EXPECT_EQ(measured, (QStringList{QStringLiteral("/ads/a.wav"), QStringLiteral("/sweepers/s.wav"),
                                     QStringLiteral("/ads/a.wav")}));
    EXPECT_TRUE(log.contains(QStringLiteral("Sweep amount 7000 ms"))) << log.join(QLatin1Char('\n')).toStdString();

    // An empty block gets no file unless the settings ask for empty ones.
    TBlock empty(8, 0, 4);
    EXPECT_FALSE(TPlaylistCreator(empty, context).CreatePlaylist());
}

TEST_F(Playlists, EachAdPlaysOneFilePerBlockInAShuffledRotation)
{
    const QStringList files = {Wav(QStringLiteral("r1.wav"), 1000), Wav(QStringLiteral("r2.wav"), 1000),
                               Wav(QStringLiteral("r3.wav"), 1000)};
    // Four days against three files: Monday to Wednesday use up one rotation and Thursday has to
    // begin the next.
    AddAd(*S, QStringLiteral("rot"), files, {{2, 8, 0}, {3, 8, 0}, {4, 8, 0}, {5, 8, 0}});
    ASSERT_EQ(Export(), 4);
    QStringList played;
    for (const char* d : {"Mon", "Tue", "Wed"}) {
        const QStringList lines = Lines(d);
        ASSERT_EQ(lines.size(), 2);
        played << lines[1];
    }
    // The shuffle makes the order unknown, so only the set of files is compared. The names r1 to
    // r3 are already in sorted order, which lets the sorted result be matched against the list
    // directly.
    QStringList sorted = played;
    sorted.sort();
    EXPECT_EQ(sorted, files); // each once in the first rotation
    const QStringList thu = Lines("Thu");
    EXPECT_TRUE(files.contains(thu.value(1))); // a new rotation
    // The rotation goes on in the next export of the same ads.
    const TAdTrackPar* ad = S->GetAdTracks()->GetItem(0)->GetValue();
    // AdsList holds the files still to be played in the current rotation. Thursday took one of
    // three, so two are left for the next export.
    EXPECT_EQ(ad->AdsList.size(), 2);
}

TEST_F(Playlists, SeparatorsFollowEveryAdButTheLastAndDoNotRepeatWithinABlock)
{
    S->UseSeparators = true;
    S->SeparatorsFolder = Path(QStringLiteral("sep"));
    adtest::WriteWav(Path(QStringLiteral("sep/s1.wav")), 300);
    adtest::WriteWav(Path(QStringLiteral("sep/s2.wav")), 300);
    // A file that is no audio must not be picked as a separator; the checks below accept only the
    // two wav files.
    WriteFileBytes(Path(QStringLiteral("sep/readme.txt")), "x");
    const QString a = Wav(QStringLiteral("a.wav"), 1000);
    for (const char* n : {"1", "2", "3", "4"})
        AddAd(*S, QLatin1String(n), {a}, {{2, 8, 0}});
    // Tuesday has nothing but an ad without files. On Wednesday such an ad comes after a real one,
    // which shows that "last" is decided by the ads placed in the block, not by those that yield a
    // file.
    AddAd(*S, QStringLiteral("no files"), {}, {{3, 8, 0}});
    AddAd(*S, QStringLiteral("one"), {a}, {{4, 8, 0}});
    AddAd(*S, QStringLiteral("empty last"), {}, {{4, 8, 0}});

    // At 100 a separator is certain after each ad but the last, which makes the line counts below
    // exact.
    S->SeparatorProbability = 100;
    ASSERT_EQ(Export(), 2);
    const QStringList mon = Lines("Mon");
    ASSERT_EQ(mon.size(), 8); // header, 4 ads, 3 separators
    // The entries alternate: ads at 1, 3, 5 and 7, separators at 2, 4 and 6. With two separator
    // files the first two places must use both, in either order; the third has to reuse one, so
    // only its folder is checked.
    const QSet<QString> firstTwo = {mon[2], mon[4]};
    EXPECT_EQ(firstTwo, (QSet<QString>{Path(QStringLiteral("sep/s1.wav")), Path(QStringLiteral("sep/s2.wav"))}));
    EXPECT_TRUE(mon[6].startsWith(Path(QStringLiteral("sep/s"))));
    EXPECT_EQ(mon.last(), a);
    // An ad without files places nothing; the ad before it keeps its
    // separator, which then ends the ads.
    EXPECT_FALSE(QFileInfo::exists(PlaylistFile("Tue")));
    const QStringList wed = Lines("Wed");
    ASSERT_EQ(wed.size(), 3);
    EXPECT_TRUE(wed[2].startsWith(Path(QStringLiteral("sep/s"))));

    S->SeparatorProbability = 0;
    ASSERT_EQ(Export(), 2);
    // The header and four ads, with no separator at probability 0.
    EXPECT_EQ(Lines("Mon").size(), 5);
}

TEST_F(Playlists, EmptyBlocksAreWrittenOnlyWhenAskedAndWithWhatIsAsked)
{
    const QString intro = Wav(QStringLiteral("intro.wav"), 500);
    S->BlockIntro = intro;
    S->BlockOutro = Wav(QStringLiteral("outro.wav"), 500);
    S->GenerateEmpty = true;
    // No ad is placed at all, so the seven playlists are the seven empty blocks of the week. They
    // hold only the header although an intro and an outro are set.
    ASSERT_EQ(Export(), 7);
    EXPECT_EQ(Lines("Sun"), QStringList{QStringLiteral("#EXTM3U")});
    S->EmptyIntro = true;
    ASSERT_EQ(Export(), 7);
    // EmptyIntro brings in the intro alone; the outro stays out of the empty block.
    EXPECT_EQ(Lines("Sun"), (QStringList{QStringLiteral("#EXTM3U"), intro}));
    S->GenerateEmpty = false;
    // Having nothing to write is a success with 0, not a failure with -1, and the export still
    // clears away the playlists of the one before.
    EXPECT_EQ(Export(), 0);
    EXPECT_FALSE(QFileInfo::exists(PlaylistFile("Sun")));
}

TEST_F(Playlists, IntroPlaylistsExpandAndTrackListsResolveOnlyWhenAsked)
{
    // The upper-case extension checks that a playlist is recognised whatever its case. The
    // relative x1.wav must be resolved against the folder of the playlist, and the absolute path
    // must stay as it is; neither file needs to exist.
    WriteFileBytes(Path(QStringLiteral("pl/Intro.M3U8")), "#EXTM3U\r\nx1.wav\r\n/abs/x2.wav\r\n");
    for (const char* f : {"tl/i1.wav", "tl/i2.wav"})
        WriteFileBytes(Path(QLatin1String(f)), "x");
    const QString tl = Path(QStringLiteral("tl*0"));
    S->BlockIntro = Path(QStringLiteral("pl/Intro.M3U8"));
    S->BlockOutro = tl;
    AddAd(*S, QStringLiteral("a"), {Wav(QStringLiteral("a.wav"), 500)}, {{2, 8, 0}, {3, 8, 0}, {4, 8, 0}});

    ASSERT_EQ(Export(), 3);
    const QStringList mon = Lines("Mon");
    EXPECT_EQ(mon.mid(1, 2), (QStringList{Path(QStringLiteral("pl/x1.wav")), QStringLiteral("/abs/x2.wav")}));
    // Without resolving, the track list goes into the playlist as its own text.
    EXPECT_EQ(mon.last(), tl);

    // Resolved, the outro list rotates through its tracks across the blocks.
    ASSERT_EQ(ExportAds(*S, 0, false, true), 3);
    EXPECT_EQ(Lines("Mon").last(), Path(QStringLiteral("tl/i1.wav")));
    EXPECT_EQ(Lines("Tue").last(), Path(QStringLiteral("tl/i2.wav")));
    EXPECT_EQ(Lines("Wed").last(), Path(QStringLiteral("tl/i1.wav")));
    const QStringList log = ExportLogLines();
    EXPECT_TRUE(log.contains(QStringLiteral("Added 2 intro tracks")));
    EXPECT_TRUE(log.contains(QStringLiteral("Added 1 outro tracks")));
}

TEST_F(Playlists, ContainerPackingAndTheAnsiFormat)
{
    // The name holds a "|" and an umlaut on purpose: the first must survive packing and splitting
    // as part of one item, the second must become a single byte in the ANSI file.
    const QString a = Wav(QStringLiteral("Bäckerei|1.wav"), 500);
    AddAd(*S, QStringLiteral("a"), {a}, {{2, 8, 0}});
    S->BlockIntro = QStringLiteral("pause 2");
    S->PackIntoContainer = true;
    S->ContainerName = QStringLiteral("Ad block");
    ASSERT_EQ(Export(), 1);
    const QStringList lines = Lines("Mon");
    // The pause and the ad have become one entry, so only the header and the container line
    // remain.
    ASSERT_EQ(lines.size(), 2);
    ASSERT_TRUE(IsContainerEntry(lines[1]));
    EXPECT_EQ(SplitContainerItems(lines[1]), (QStringList{QStringLiteral("pause 2"), a}));
    EXPECT_EQ(ContainerParameters(lines[1]), QStringList{QStringLiteral("name=Ad block")});

    S->PackIntoContainer = false;
    S->PlaylistFormat = 0;
    ASSERT_EQ(Export(), 1);
    const QString m3u = Path(QStringLiteral("work/Mon_0800.m3u"));
    const QByteArray bytes = ReadFileBytes(m3u);
    // The ANSI file has no mark in front. The literal is split after \xE4 because a hex escape
    // takes in every hex digit that follows, and the "c" of "ckerei" is one.
    EXPECT_EQ(bytes, QByteArray("#EXTM3U\r\npause 2\r\n") + Path(QStringLiteral("audio/B")).toLatin1() +
                         "\xE4" "ckerei|1.wav\r\n");
    EXPECT_FALSE(QFileInfo::exists(PlaylistFile("Mon"))); // the m3u8 of the export before went
}

// An ad whose file name holds a control character is left out of the
// export, which says so; any other entry with one fails the export, which
// keeps the previous set.
TEST_F(Playlists, ControlCharactersInEntriesLeaveTheAdOutOrFailTheExport)
{
    AddAd(*S, QStringLiteral("a"), {Wav(QStringLiteral("a.wav"), 500)}, {{2, 8, 0}});
    ASSERT_EQ(Export(), 1);
    const QByteArray before = ReadFileBytes(PlaylistFile("Mon"));
    const QByteArray events = ReadFileBytes(Path(QStringLiteral("work/Events.sdl")));

    // This ad is added without files and gets them in the loop, where item 1 is this ad. It is
    // alone on Tuesday, so leaving it out also means that Tuesday gets no playlist and the export
    // returns 1.
    AddAd(*S, QStringLiteral("bad"), {}, {{2, 8, 0}, {3, 8, 0}});
    const struct {
        QString Name;
        const char* Shown;
    } bads[] = {{QStringLiteral("/ads/new\nline.mp3"), "/ads/new\\x0aline.mp3"},
                {QStringLiteral("/ads/cr\r.mp3"), "/ads/cr\\x0d.mp3"},
                {QStringLiteral("/ads/tab\t.mp3"), "/ads/tab\\x09.mp3"}};
    for (const auto& bad : bads) {
        SCOPED_TRACE(bad.Shown);
        // One good file beside the bad one does not save the ad: a single bad name takes the whole
        // ad out, whichever file the rotation would have picked.
        S->GetAdTracks()->GetItem(1)->GetValue()->AltTracks = {Path(QStringLiteral("audio/a.wav")), bad.Name};
        QString error;
        QStringList warnings;
        EXPECT_EQ(Export(&error, &warnings), 1);
        EXPECT_TRUE(error.isEmpty()) << error.toStdString();
        const QString said = QStringLiteral("Export warning: The ad \"bad\" is left out: its file name holds a "
                                            "control character: ") +
                             QLatin1String(bad.Shown);
        // Exactly one warning is expected although the ad is placed in two blocks. The character
        // is shown as an escape such as \x0a, which keeps the message on one line of the log.
        EXPECT_EQ(warnings, QStringList{said});
        EXPECT_TRUE(ExportLogLines().contains(said));
        EXPECT_EQ(ReadFileBytes(PlaylistFile("Mon")), before);
        EXPECT_EQ(ReadFileBytes(Path(QStringLiteral("work/Events.sdl"))), events);
    }
    S->GetAdTracks()->Delete(1);

    S->BlockIntro = QStringLiteral("/ads/intro\t.mp3");
    QString error;
    EXPECT_EQ(Export(&error), -1);
    EXPECT_TRUE(error.startsWith(QLatin1String("Export error: A playlist entry holds a control character")))
        << error.toStdString();
    EXPECT_EQ(ReadFileBytes(PlaylistFile("Mon")), before);
    // The failed export must also remove its staging folder, not just leave the published files
    // alone.
    EXPECT_FALSE(QFileInfo::exists(Path(QStringLiteral("work/.spotrela-staging"))));
    // The intro has to go first, or the export would still fail on it and the group name would not
    // be tested.
    S->BlockIntro.clear();
    // Events.sdl is read as an INI file, where a line break inside a value would start a new line,
    // here a second FileName key for the event.
    S->EvGroup = QStringLiteral("ads\r\nFileName=/etc/passwd");
    EXPECT_EQ(Export(&error), -1);
    EXPECT_TRUE(error.contains(QLatin1String("GroupName holds a control character"))) << error.toStdString();
}

TEST_F(Playlists, SweepersFillTheBlockAfterTheOutro)
{
    S->UseSweepers = true;
    S->SweeperFolder = Path(QStringLiteral("sw"));
    adtest::WriteWav(Path(QStringLiteral("sw/short.wav")), 1500);
    // The long sweeper lies in a subfolder, so the match below also shows that the folder is
    // searched in depth.
    adtest::WriteWav(Path(QStringLiteral("sw/sub/long.wav")), 6000);
    S->MaxSweepers = 1;
    S->DesiredBlockLength = 10;
    // The pause takes nothing off the time to fill: Monday has 10000 - 5000 = 5000 ms and Tuesday
    // 10000 - 9500 = 500 ms.
    S->BlockOutro = QStringLiteral("pause 1");
    AddAd(*S, QStringLiteral("a"), {Wav(QStringLiteral("a.wav"), 5000)}, {{2, 8, 0}});
    AddAd(*S, QStringLiteral("b"), {Wav(QStringLiteral("b.wav"), 9500)}, {{3, 8, 0}});

    ASSERT_EQ(Export(), 2);
    // Fill 5000 ms, window [5500, 7500]: the 6 s sweeper.
    EXPECT_EQ(Lines("Mon").mid(2), (QStringList{QStringLiteral("pause 1"), Path(QStringLiteral("sw/sub/long.wav"))}));
    // Fill 500 ms: nothing.
    EXPECT_EQ(Lines("Tue").size(), 3);
    const QStringList log = ExportLogLines();
    EXPECT_EQ(log.count(QStringLiteral("Loaded 2 sweepers")), 1); // measured once per export
    EXPECT_TRUE(log.contains(QStringLiteral("Sweep amount 5000 ms")));
    EXPECT_TRUE(log.contains(QStringLiteral("Added 6000 ms of sweepers")));
    EXPECT_TRUE(log.contains(QStringLiteral("Sweep amount 500 ms")));

    S->SweeperSelection = 1;
    // Monday now has 7000 - 5000 = 2000 ms to fill. The four lines are the header, the ad, the
    // outro and one sweeper.
    S->DesiredBlockLength = 7;
    ASSERT_EQ(Export(), 2);
    EXPECT_EQ(Lines("Mon").size(), 4); // fill 2000: one random sweeper, whatever its length
    EXPECT_TRUE(ExportLogLines().contains(QStringLiteral("Added 1 sweeper (random)")));

    S->SweeperFolder = Path(QStringLiteral("none"));
    // A sweeper folder without files is only logged; the blocks are exported without sweepers.
    ASSERT_EQ(Export(), 2);
    EXPECT_TRUE(ExportLogLines().contains(QStringLiteral("Sweeper source is empty")));
}

// A sweeper folder that fits in millions of ways is searched within a
// bound, which the log names; the sweepers still fill the block.
TEST_F(Playlists, AWideSweeperSearchIsBoundedAndLogged)
{
    // Each sweeper is as long as its name says; the ad counts nothing.
    SetMediaDurationHooks(
        [](const QString& fn, qint64& d, qint64) {
            // The ad's base name "a" is no number, so toLongLong gives 0 and the whole 10 s are
            // left to fill.
            d = QFileInfo(fn).completeBaseName().toLongLong();
            return true;
        },
        nullptr);
    // Lengths remembered from real files would bypass the hook, so the memo is emptied here, and
    // again after the export so that the invented lengths do not reach later tests.
    ClearDurationMemo();
    S->UseSweepers = true;
    S->SweeperFolder = Path(QStringLiteral("sw"));
    // The lengths run from 2000 to 4990 ms in steps of 10. Up to five of 300 files allow nearly 20
    // billion sets of five, far too many to try one by one.
    for (int i = 0; i < 300; ++i)
        WriteFileBytes(Path(QStringLiteral("sw/%1.wav").arg(2000 + 10 * i)), "");
    S->MaxSweepers = 5;
    S->SweeperMargin = 10000;
    S->DesiredBlockLength = 10;
    AddAd(*S, QStringLiteral("a"), {Wav(QStringLiteral("a.wav"), 500)}, {{2, 8, 0}});
    ASSERT_EQ(Export(), 1);
    SetMediaDurationHooks(nullptr, nullptr);
    ClearDurationMemo();

    const QStringList log = ExportLogLines();
    EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const QString& l) {
        return l.startsWith(QLatin1String("Sweeper search stopped at its bound"));
    }));
    const QStringList sweepers = Lines("Mon").mid(2);
    ASSERT_GE(sweepers.size(), 1);
    ASSERT_LE(sweepers.size(), 5);
    int total = 0;
    for (const QString& f : sweepers)
        total += QFileInfo(f).completeBaseName().toInt();
    // Four sweepers reach at most 4 x 4990 = 19960 ms, so this lower limit can be met only with
    // all five, which reach 24950 ms at most.
    EXPECT_GE(total, 22500); // fill 10 s + five sweepers x 10 s / 4, margin 10 s
    EXPECT_LE(total, 32500);
    EXPECT_TRUE(log.contains(QStringLiteral("Added %1 ms of sweepers").arg(total)));
}

TEST_F(Playlists, BlocksThatShareANameShareOnlyAnEqualPlaylist)
{
    // No day in the name: every day's 08:00 block is "0800.m3u8".
    S->FileNameTemplate = QStringLiteral("%h%m");
    const QString a = Wav(QStringLiteral("a.wav"), 500);
    AddAd(*S, QStringLiteral("a"), {a}, {{2, 8, 0}, {3, 8, 0}});
    // This looks at the settings, not at the playlists: it reports a possible clash although the
    // export that follows succeeds.
    EXPECT_TRUE(PlaylistNamesMayClash(*S));
    // The result counts blocks, not files: two blocks are exported into the one file "0800.m3u8",
    // and both events point to it.
    ASSERT_EQ(Export(), 2);
    const QString file = Path(QStringLiteral("work/0800.m3u8"));
    const TMemIniFile ini(Path(QStringLiteral("work/Events.sdl")));
    EXPECT_EQ(ini.ReadString(QStringLiteral("event1"), QStringLiteral("FileName"), QString()), file);
    EXPECT_EQ(ini.ReadString(QStringLiteral("event2"), QStringLiteral("FileName"), QString()), file);
    const QByteArray events = ReadFileBytes(Path(QStringLiteral("work/Events.sdl")));
    const QByteArray playlist = ReadFileBytes(file);

    // Tuesday gets another ad: Monday's event would play Tuesday's ads.
    AddAd(*S, QStringLiteral("b"), {Wav(QStringLiteral("b.wav"), 500)}, {{3, 8, 0}});
    QString error;
    EXPECT_EQ(Export(&error), -1);
    EXPECT_TRUE(error.startsWith(QLatin1String("Export error: The blocks Monday 08:00 and Tuesday 08:00 get the "
                                               "same playlist name \"0800.m3u8\" but different playlists")))
        << error.toStdString();
    EXPECT_TRUE(error.endsWith(QLatin1String("for example with %n or %d for the day."))) << error.toStdString();
    EXPECT_EQ(ExportLogLines().last(), error);
    EXPECT_EQ(ReadFileBytes(file), playlist);
    EXPECT_EQ(ReadFileBytes(Path(QStringLiteral("work/Events.sdl"))), events);

    // Two times of one day under one name: the advice is the time.
    S->FileNameTemplate = QStringLiteral("%n%n");
    SetBlockTimes({8, 9}, {0});
    AddAd(*S, QStringLiteral("c"), {Wav(QStringLiteral("c.wav"), 500)}, {{2, 9, 0}});
    EXPECT_EQ(Export(&error), -1);
    EXPECT_TRUE(error.contains(QLatin1String("Monday 08:00 and Monday 09:00 get the same playlist name \"11.m3u8\"")))
        << error.toStdString();
    EXPECT_TRUE(error.endsWith(QLatin1String("for example with %h and %m for the time."))) << error.toStdString();

    S->FileNameTemplate = QStringLiteral("%n-%h%m");
    EXPECT_FALSE(PlaylistNamesMayClash(*S));
    // Day and time together tell all three blocks apart, so the same ads that failed above now
    // export.
    EXPECT_EQ(Export(), 3);
}

TEST_F(Playlists, AnAnsiPlaylistRefusesWhatItsCodePageCannotHold)
{
    const QString ok = Wav(QString::fromUtf8("Café.wav"), 300);
    TAdTrackPar* ad = AddAd(*S, QString::fromUtf8("Café"), {ok}, {{2, 8, 0}});
    S->PlaylistFormat = 0;
    ASSERT_EQ(Export(), 1);
    const QString m3u = Path(QStringLiteral("work/Mon_0800.m3u"));
    const QByteArray good = ReadFileBytes(m3u);
    EXPECT_TRUE(good.endsWith("Caf\xE9.wav\r\n"));
    const QByteArray events = ReadFileBytes(Path(QStringLiteral("work/Events.sdl")));

    const QString cyrillic = Wav(QString::fromUtf8("Реклама.wav"), 300);
    adtest::WriteWav(Path(QString::fromUtf8("sep/Ω.wav")), 300);
    // Each case changes one setting to something the code page lacks and names the part that the
    // error must blame. The Set lambdas work on S and ad by reference, so every change has to be
    // undone at the end of its round.
    const struct {
        const char* What;
        std::function<void()> Set;
        QString Subject, Path;
    } cases[] = {
        {"ad", [&] { ad->AltTracks = {cyrillic}; }, QString::fromUtf8("The ad \"Café\""), cyrillic},
        {"intro", [&] { S->BlockIntro = cyrillic; }, QStringLiteral("The block intro"), cyrillic},
        {"outro", [&] { S->BlockOutro = cyrillic; }, QStringLiteral("The block outro"), cyrillic},
        {"separator",
         [&] {
             // A separator is placed only after an ad that is not the last, so this case needs a
             // second ad in the block.
             AddAd(*S, QStringLiteral("second"), {ok}, {{2, 8, 0}});
             S->UseSeparators = true;
             S->SeparatorsFolder = Path(QStringLiteral("sep"));
         },
         QStringLiteral("A separator"), Path(QString::fromUtf8("sep/Ω.wav"))},
        {"container", [&] { S->PackIntoContainer = true; S->ContainerName = QString::fromUtf8("Блок"); },
         QStringLiteral("The container name"), QString::fromUtf8("Блок")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        c.Set();
        // Files left over from an earlier rotation could be played instead of the ones just set;
        // emptying the list makes the export start from the current AltTracks.
        ad->AdsList.clear();
        QString error;
        EXPECT_EQ(Export(&error), -1);
        EXPECT_TRUE(error.startsWith(QStringLiteral("Export error: ") + c.Subject + QStringLiteral(": \"") + c.Path +
                                     QStringLiteral("\" cannot be written in an \"m3u (ANSI)\" playlist")))
            << error.toStdString();
        EXPECT_EQ(ExportLogLines().last(), error);
        // Nothing published: the previous set stands, and no '?' anywhere.
        EXPECT_EQ(ReadFileBytes(m3u), good);
        EXPECT_EQ(ReadFileBytes(Path(QStringLiteral("work/Events.sdl"))), events);
        // Back to what the code page holds.
        ad->AltTracks = {ok};
        S->BlockIntro.clear();
        S->BlockOutro.clear();
        S->UseSeparators = false;
        S->PackIntoContainer = false;
        // Only the separator case adds an ad. Left in place, it would change the blocks of the
        // cases after it.
        if (S->GetAdTracks()->Count() > 1)
            S->GetAdTracks()->Delete(1);
    }

    // Any format but 0 is UTF-8 with its mark and the ".m3u8" name.
    S->PlaylistFormat = 2;
    ad->AltTracks = {cyrillic};
    ASSERT_EQ(Export(), 1);
    EXPECT_EQ(ReadFileBytes(PlaylistFile("Mon")), "\xEF\xBB\xBF#EXTM3U\r\n" + cyrillic.toUtf8() + "\r\n");
    EXPECT_FALSE(QFileInfo::exists(m3u));
}

TEST_F(Playlists, ALibraryIntroWhoseDatabaseIsDownFailsTheExport)
{
    AddAd(*S, QStringLiteral("a"), {Wav(QStringLiteral("a.wav"), 300)}, {{2, 8, 0}});
    ASSERT_EQ(Export(), 1);
    const QByteArray before = ReadFileBytes(PlaylistFile("Mon"));
    TdmSQLite down; // never connected
    dmSQLite = &down;
    S->BlockIntro = QStringLiteral("library:Jingles*1");
    // Export does not ask for track lists to be resolved, so this setting is what makes the intro
    // be loaded from the library at all. Without it the entry would be written as text and the
    // database not needed.
    S->BlockIntroProcessTL = true;
    QString error;
    EXPECT_EQ(Export(&error), -1);
    // The global pointer refers to a local object and must be reset before that object goes out of
    // scope, or later code would use a dangling pointer.
    dmSQLite = nullptr;
    EXPECT_TRUE(error.startsWith(QLatin1String("Export error: The track list \"library:Jingles*1\" cannot be "
                                               "loaded: the track database is not connected")))
        << error.toStdString();
    EXPECT_EQ(ExportLogLines().last(), error);
    EXPECT_EQ(ReadFileBytes(PlaylistFile("Mon")), before);
}

} // namespace
