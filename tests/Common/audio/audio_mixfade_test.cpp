/*
 * Checks how a playing item runs over into the next one: the mix plan of an item, the extra rules
 * for voice tracks, the marks put on the playing engine, and the durations and start times that
 * follow from the overlaps. The tests set up a fake host, a playlist and sometimes an engine, then
 * compare results with numbers worked out by hand. A plan is computed first and then handed to the
 * voice track functions, which change it in place and pass a waiting time on through host.Delay.
 * Marks and durations are in milliseconds, type settings and scan lengths in seconds.
 */
#include "Common/audio/audio_mixfade.h"

#include "Common/audio/audio_playbackqueue.h"
#include "tests/Common/audio/audio_playlisttestenv.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <ostream>

// googletest finds this by argument-dependent lookup, so it has to stay in the namespace of
// TMixPlan and cannot move into the anonymous namespace below. Without it a failed comparison
// would not show the fields by name.
void PrintTo(const TMixPlan& p, std::ostream* os)
{
    *os << "{FadeIn " << p.FadeIn << ", Mix " << p.Mix << ", FadeOut " << p.FadeOut << ", FadeOutDuration "
        << p.FadeOutDuration << ", CueIn " << p.CueIn << ", CueOut " << p.CueOut << ", Len " << p.Len
        << ", AtMix " << p.FadeOutAtMix << ", VT " << p.VoiceTrackMix << "}";
}

// Also found by argument-dependent lookup from inside EXPECT_EQ. It takes in VoiceTrackMix, which
// the expectations written with eight values leave at its default, so a plan that wrongly turns
// into a voice track mix fails even when its marks are right.
bool operator==(const TMixPlan& a, const TMixPlan& b)
{
    return a.FadeIn == b.FadeIn && a.Mix == b.Mix && a.FadeOut == b.FadeOut &&
           a.FadeOutDuration == b.FadeOutDuration && a.CueIn == b.CueIn && a.CueOut == b.CueOut && a.Len == b.Len &&
           a.FadeOutAtMix == b.FadeOutAtMix && a.VoiceTrackMix == b.VoiceTrackMix;
}

namespace {

using svtest::At;

class MixFadeTest : public svtest::PlaylistTestBase {
protected:
    void TearDown() override
    {
        // The hooks are set through a free function and not through the host, so they would stay
        // in place after a test. The container test installs a lambda that refers to one of its
        // local variables, which must not be called once that test has returned.
        SetMixFadeIO({});
        svtest::PlaylistTestBase::TearDown();
    }
    // A loaded track of ALength ms.
    TPlaylistItem* Track(const QString& fn, int length = 60000)
    {
        // InfoLoaded has to be set because an item without loaded info counts as 0 ms in
        // GetItemDuration. The length is in milliseconds.
        TPlaylistItem* item = Add(fn);
        item->T.Duration = length;
        item->InfoLoaded = true;
        return item;
    }
    // Sets the three lengths of a file type in seconds. A negative value switches the setting off
    // and stores 0 as its length, whereas 0 itself leaves it switched on with no length:
    // SetType(1, 5, -1, -1) mixes 5 s early and has no fades.
    void SetType(int index, float mix, float fadeIn, float fadeOut, bool startFadeoutOnMix = false)
    {
        TPlFileType* t = Type(index);
        t->IsMix = mix >= 0;
        t->Mix = std::max(mix, 0.0f);
        t->IsFadeIn = fadeIn >= 0;
        t->FadeIn = std::max(fadeIn, 0.0f);
        t->IsFadeOut = fadeOut >= 0;
        t->FadeOut = std::max(fadeOut, 0.0f);
        t->StartFadeoutOnMix = startFadeoutOnMix;
    }
};

// ---------------------------------------------------------------------------
// The mix plan

struct TPlanCase {
    // Also becomes the name of the test, with other characters than letters and digits turned into
    // underscores. Two names that differ only in such characters would clash.
    const char* Name;
    // The track's file type (seconds; below 0 off).
    float TypeMix = -1, TypeFadeIn = -1, TypeFadeOut = -1;
    // Ties the fade-out to the mix point instead of the end: a 5 s mix with a 3 s fade-out gives
    // FadeOut 5000 and FadeOutDuration 3000. A fade-out set in the entry itself undoes the tie.
    bool StartFadeoutOnMix = false;
    // Scan data (seconds).
    double Length = 200, StartSec = 0, EndSec = 0;
    // Unlike the scan lengths above, this one is in milliseconds, as it competes directly with the
    // computed mix; -1 means that nothing was detected.
    qint64 Detected = -1;
    bool NoTrackData = false;
    // The entry's points.
    int ECueIn = -1, ECueOut = -1, EFadeIn = -1, EFadeOut = -1, EMixPoint = -1, EDuration = 200000;
    // The item's points.
    int ICueIn = -1, ICueOut = -1, IFadeIn = -1, IFadeOut = -1, IMix = -1, IFadeInFixed = -1, IFadeOutFixed = -1;
    bool ShortTrackRule = false; // short: below 30 s
    // The next track (when there is one).
    bool Next = false;
    // Both in milliseconds, -1 for not set. They take effect only in cases that also set Next.
    int NextIntro = -1, NextMixStart = -1;
    bool LimitToIntro = false;
    // Mix and FadeOut count back from the end of the file, not from the cue-out. With a 5 s type
    // mix, a length of 200000 and a cue-out at 198000, Mix is 5000 + 2000 = 7000. A fade-out that
    // is off stays at -1, and its duration is that mark less the cut end: -1 - 2000 = -2001.
    TMixPlan Expect;
};

class MixPlanTest : public MixFadeTest, public ::testing::WithParamInterface<TPlanCase> {};

// Spreads one case over the four places a plan draws on: file type, scan data, playlist entry and
// item. Values left at -1 count as not set, so a case shows which source wins when several are
// given.
TEST_P(MixPlanTest, Plan)
{
    const TPlanCase& c = GetParam();
    SetType(kJingles, c.TypeMix, c.TypeFadeIn, c.TypeFadeOut, c.StartFadeoutOnMix);
    host.HaveTrackData = !c.NoTrackData;
    host.Data.Scanned = true;
    // The scanned length goes before the entry's duration. In the silence case the entry keeps its
    // 200000 ms but the scan says 180 s, so Len is 180000, the cue-in 800 and the cue-out 180000 -
    // 1200 = 178800.
    host.Data.ScanData.length_sec = c.Length;
    host.Data.ScanData.start_sec = c.StartSec;
    host.Data.ScanData.end_sec = c.EndSec;
    host.Data.ScanData.DetectedMixPoint = c.Detected;
    host.ProfileSet.DoNotCrossfadeShortTracks = c.ShortTrackRule;
    // In seconds. With the rule on, the 20 s jingle loses its mix and fades while the 40 s one
    // keeps them.
    host.ProfileSet.ShortTrackDuration = 30;
    host.Player.LimitMixToNextTrackIntro = c.LimitToIntro;

    TPlaylistItem* item = Track("/jingles/j.mp3", c.EDuration);
    item->T.CueIn = c.ECueIn;
    item->T.CueOut = c.ECueOut;
    // Counted from the start of the file, while the plan's FadeIn is a length from the cue-in:
    // 4000 with a cue-in at 1500 gives 2500.
    item->T.FadeIn = c.EFadeIn;
    item->T.FadeOut = c.EFadeOut;
    // Goes before both the type's mix and the detected point, even when it is the smallest: 4000
    // is used although the type gives 7000 and the scan 9000. Without it the larger of those two
    // is taken.
    item->T.MixPoint = c.EMixPoint;
    item->CueIn = c.ICueIn;
    item->CueOut = c.ICueOut;
    item->FadeIn = c.IFadeIn;
    item->FadeOut = c.IFadeOut;
    // Used as it stands, with no cut end added: 6000 stays 6000 although the cue-out at 150000
    // cuts off 50 s.
    item->Mix = c.IMix;
    // A fixed length outranks the item's fade-in, the entry's and the type's: 900 is used in the
    // case that also gives 5000, 4000 and 2 s.
    item->FadeInFixed = c.IFadeInFixed;
    // Replaces the type's length and is then moved ahead of the cut end: 2000 with 50000 ms cut
    // off gives FadeOut 52000 and FadeOutDuration 2000.
    item->FadeOutFixed = c.IFadeOutFixed;
    // Has to come before EvaluateNextTrack, which picks the successor of the current track.
    pl->SetCurrentTrack(item);
    if (c.Next) {
        TPlaylistItem* next = Track("/m/next.mp3");
        next->T.Intro = c.NextIntro;
        next->T.MixStart = c.NextMixStart;
        host.Choice.EvaluateNextTrack();
        // Stops here if another track was chosen, since the next intro and mix start would then
        // not reach the plan and the comparison below would mislead.
        ASSERT_EQ(host.NextTrack(), next);
    }
    // The next track changes the mix last. A next intro of 3000 caps a 5000 mix at 3000 if the
    // limit is on, and a next mix start of 2000 raises it to 7000, taking a fade-out tied to the
    // mix along.
    EXPECT_EQ(ComputeMixPlan(host, *item, kJingles), c.Expect);
}

// FadeIn, Mix, FadeOut, FadeOutDuration, CueIn, CueOut, Len, FadeOutAtMix.
INSTANTIATE_TEST_SUITE_P(
    Cases, MixPlanTest,
    ::testing::Values(
        TPlanCase{.Name = "mix of the type plus the cut end",
                  .TypeMix = 5, .ECueOut = 198000,
                  .Expect = {0, 7000, -1, -2001, 0, 198000, 200000, false}},
        TPlanCase{.Name = "a later detected mix point wins",
                  .TypeMix = 5, .Detected = 9000, .ECueOut = 198000,
                  .Expect = {0, 9000, -1, -2001, 0, 198000, 200000, false}},
        TPlanCase{.Name = "the entry mix point wins over both",
                  .TypeMix = 5, .Detected = 9000, .ECueOut = 198000, .EMixPoint = 4000,
                  .Expect = {0, 4000, -1, -2001, 0, 198000, 200000, false}},
        TPlanCase{.Name = "the fade-out starts at the mix point",
                  .TypeMix = 5, .TypeFadeOut = 3, .StartFadeoutOnMix = true,
                  .Expect = {0, 5000, 5000, 3000, 0, 200000, 200000, true}},
        TPlanCase{.Name = "an entry fade-out cancels that",
                  .TypeMix = 5, .TypeFadeOut = 3, .StartFadeoutOnMix = true, .EFadeOut = 8000,
                  .Expect = {0, 5000, 8000, 8000, 0, 200000, 200000, false}},
        TPlanCase{.Name = "an item mix moves a fade-out at the mix",
                  .TypeMix = 5, .TypeFadeOut = 3, .StartFadeoutOnMix = true, .IMix = 7000,
                  .Expect = {0, 7000, 7000, 3000, 0, 200000, 200000, true}},
        TPlanCase{.Name = "a short jingle gets no fades and no mix",
                  .TypeMix = 1, .TypeFadeIn = 1, .TypeFadeOut = 1, .Length = 20, .EDuration = 20000,
                  .ShortTrackRule = true, .Expect = {0, 0, 0, 0, 0, 20000, 20000, false}},
        TPlanCase{.Name = "a long one keeps them",
                  .TypeMix = 1, .TypeFadeIn = 1, .TypeFadeOut = 1, .Length = 40, .EDuration = 40000,
                  .ShortTrackRule = true, .Expect = {1000, 1000, 1000, 1000, 0, 40000, 40000, false}},
        TPlanCase{.Name = "an entry fade-in counts from the cue-in",
                  .ECueIn = 1500, .EFadeIn = 4000,
                  .Expect = {2500, 0, -1, -1, 1500, 200000, 200000, false}},
        TPlanCase{.Name = "the item's fade-in, a fixed one above all",
                  .TypeFadeIn = 2, .ECueIn = 1500, .EFadeIn = 4000, .IFadeIn = 5000, .IFadeInFixed = 900,
                  .Expect = {900, 0, -1, -1, 1500, 200000, 200000, false}},
        TPlanCase{.Name = "silence found by the scan moves the cues",
                  .TypeMix = 2, .Length = 180, .StartSec = 0.8, .EndSec = 1.2,
                  .Expect = {0, 3200, -1, -1201, 800, 178800, 180000, false}},
        TPlanCase{.Name = "the item's points and a fixed fade-out",
                  .TypeMix = 5, .TypeFadeOut = 3, .ICueIn = 100, .ICueOut = 150000, .IMix = 6000,
                  .IFadeOutFixed = 2000, .Expect = {0, 6000, 52000, 2000, 100, 150000, 200000, false}},
        TPlanCase{.Name = "a next intro of 3 s caps a 5 s mix",
                  .TypeMix = 5, .Next = true, .NextIntro = 3000, .LimitToIntro = true,
                  .Expect = {0, 3000, -1, -1, 0, 200000, 200000, false}},
        TPlanCase{.Name = "the intro is not used without the setting",
                  .TypeMix = 5, .Next = true, .NextIntro = 3000,
                  .Expect = {0, 5000, -1, -1, 0, 200000, 200000, false}},
        TPlanCase{.Name = "the next track's mix start adds to the mix",
                  .TypeMix = 5, .Next = true, .NextMixStart = 2000,
                  .Expect = {0, 7000, -1, -1, 0, 200000, 200000, false}},
        TPlanCase{.Name = "and takes a fade-out at the mix along",
                  .TypeMix = 5, .TypeFadeOut = 3, .StartFadeoutOnMix = true, .Next = true, .NextMixStart = 2000,
                  .Expect = {0, 7000, 7000, 7000, 0, 200000, 200000, true}},
        TPlanCase{.Name = "without track data all zero",
                  .TypeMix = 5, .TypeFadeIn = 1, .NoTrackData = true, .Expect = {}}),
    [](const ::testing::TestParamInfo<TPlanCase>& info) {
        std::string n;
        // The cast is needed because std::isalnum is undefined for negative char values.
        // googletest accepts only letters, digits and underscores in the name returned here.
        for (const char* p = info.param.Name; *p; ++p)
            n += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
        return n;
    });

TEST_F(MixFadeTest, SpecialEntriesTakeTheEngineLengthAndTheirOwnRules)
{
    svtest::TFakeEngine engine;
    // Differs on purpose from the 100000 ms in the entries below, so Len and CueOut of 4000 prove
    // that the length came from the engine.
    engine.Len = 4000;
    host.Main = &engine;
    host.Data.Scanned = false; // special entries are not scanned
    // Mix, fade-in and fade-out are all on at 1 s, so a 0 in an expected plan comes from the rule
    // for that kind of entry and not from the type. The stream keeps all three; the command file
    // and the video keep their fades but lose the mix.
    SetType(1, 1, 1, 1);
    struct TCase {
        const char* FN;
        TMixPlan Expect;
    } cases[] = {
        // No fade: both fade lengths 0 (the fade-out mark at the very end).
        {"dtmf=123#", {0, 1000, 0, 1000, 0, 4000, 4000, false}},
        {"pause #10", {0, 0, 0, 1000, 0, 4000, 4000, false}},
        {"/c/next.command", {1000, 0, 1000, 1000, 0, 4000, 4000, false}},
        {"/v/clip.mp4", {1000, 0, 1000, 1000, 0, 4000, 4000, false}},
        {"http://radio.example/live", {1000, 1000, 1000, 1000, 0, 4000, 4000, false}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.FN);
        TPlaylistItem item;
        item.FN = QString::fromUtf8(c.FN);
        item.T.Filename = item.FN;
        item.T.Duration = 100000;
        EXPECT_EQ(ComputeMixPlan(host, item, 1), c.Expect);
    }
}

// The plan is asked for with type 1, yet FadeIn comes out as 500, the jingle type's half second:
// the first file inside decides the type. The mix, the fade-out and the length stay 0 although the
// type and the engine offer values for them.
TEST_F(MixFadeTest, AContainerTakesTheTypeOfItsFirstFileAndNoMix)
{
    svtest::TFakeEngine engine;
    engine.Len = 95000;
    host.Main = &engine;
    SetType(kJingles, 3, 0.5f, 2);
    SetType(1, 1, -1, -1);
    QString firstOf;
    // The first hook stands in for reading a file's data, the second for finding the first file of
    // a container line. The title written here differs from the item's own, so the last check
    // would notice an entry that was not put back.
    SetMixFadeIO({[](const QString& fn, TPlaylistEntry& t) {
                      t.Filename = fn;
                      t.Title = "First";
                      t.Duration = 95000;
                  },
                  [&](const QString& line) {
                      firstOf = line;
                      return QStringLiteral("/jingles/first.mp3");
                  }});
    TPlaylistItem item;
    item.FN = "container=%2Fjingles%2Ffirst.mp3|%2Fm%2Fb.mp3";
    item.T.Filename = item.FN;
    item.T.Title = "Block";
    const TMixPlan plan = ComputeMixPlan(host, item, 1);
    EXPECT_EQ(firstOf, item.FN);
    EXPECT_EQ(plan, (TMixPlan{500, 0, 0, 0, 0, 0, 0, false}));
    // The entry is the container's again afterwards.
    EXPECT_EQ(item.T.Filename, item.FN);
    EXPECT_EQ(item.T.Title, "Block");
}

// ---------------------------------------------------------------------------
// Voice tracks

class VoiceTrackTest : public MixFadeTest {
protected:
    void SetUp() override
    {
        MixFadeTest::SetUp();
        SetType(1, 2, -1, -1); // the general type mixes 2 s early
        host.Data.Scanned = true;
        host.Data.ScanData.length_sec = 60;
    }
    // The current track, a voice track of vtLength and a track with an intro.
    void Lines(int vtLength, int intro, int outro = -1)
    {
        a = Track("/m/a.mp3");
        a->T.Outro = outro;
        vt = Track("/vt/link.mp3", vtLength);
        b = Track("/m/b.mp3");
        b->T.Intro = intro;
        pl->SetCurrentTrack(a);
        host.Choice.EvaluateNextTrack();
        // A failed ASSERT leaves only this helper, not the test that called it, so the checks
        // there still run and may fail as well.
        ASSERT_EQ(host.NextTrack(), vt);
    }
    // The voice track step works on a finished plan: it may replace the mix and set host.Delay, so
    // it always follows ComputeMixPlan.
    TMixPlan PlanOfA()
    {
        TMixPlan p = ComputeMixPlan(host, *a, 1);
        ApplyVoiceTrackMix(host, *a, 1, p);
        return p;
    }
    // Items of the playlist, assigned anew by each call of Lines. After ClearPlaylist they must
    // not be used until Lines has run again.
    TPlaylistItem *a = nullptr, *vt = nullptr, *b = nullptr;
};

TEST_F(VoiceTrackTest, AShortLinkWaitsForTheIntroAndTheTrackKeepsItsMix)
{
    // The link of 4000 is shorter than the intro of 10000. Started 10000 - 4000 = 6000 ms late, it
    // ends together with the intro, so the waiting time goes to host.Delay and the mix of the
    // general type stays at 2000.
    Lines(4000, 10000);
    const TMixPlan p = PlanOfA();
    EXPECT_TRUE(p.VoiceTrackMix);
    EXPECT_EQ(p.Mix, 2000);
    EXPECT_EQ(host.Delay, 6000);
}

// A link longer than the next intro has to start over the end of the current track. The overlap is
// the link less the intro, 12000 - 8000 = 4000, cut to the outro of 1500 or, if there is none, to
// the default outro. With neither, the type's mix of 2000 stays; with VTIgnoreOutro the full 4000
// is used.
TEST_F(VoiceTrackTest, ALongerLinkMixesOverTheOutro)
{
    struct TCase {
        const char* Name;
        int VT, Intro, Outro, DefaultOutro, Margin;
        bool IgnoreOutro;
        int Mix;
    } cases[] = {
        // vt + Len - intro - CueOut = vt - intro.
        {"within the outro", 12000, 10000, 5000, 0, 0, false, 2000},
        {"limited to the outro", 12000, 8000, 1500, 0, 0, false, 1500},
        {"limited to the default outro", 12000, 8000, -1, 3000, 0, false, 3000},
        {"no outro at all keeps the mix", 12000, 8000, -1, 0, 0, false, 2000},
        {"outro ignored", 12000, 8000, 1500, 0, 0, true, 4000},
        {"the margin comes off the intro", 12000, 10000, 5000, 0, 1000, false, 3000},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // The host and the playlist are shared by the rounds, so the items and the delay of the
        // previous round have to go first. Otherwise the check for a delay of 0 could see an old
        // value.
        pl->ClearPlaylist(cfAll);
        host.Delay = 0;
        host.Player.DefaultOutro = c.DefaultOutro;
        host.Player.VTMargin = c.Margin;
        host.Player.VTIgnoreOutro = c.IgnoreOutro;
        Lines(c.VT, c.Intro, c.Outro);
        const TMixPlan p = PlanOfA();
        EXPECT_EQ(p.Mix, c.Mix);
        EXPECT_EQ(host.Delay, 0);
    }
}

// Here the voice track is the current one and its mix is the next intro less the margin, 3000 -
// 500 = 2500, so that it ends half a second before the intro does. Both fade-out values become
// 150.
TEST_F(VoiceTrackTest, AVoiceTrackEndsOnTheNextIntro)
{
    vt = Track("/vt/link.mp3", 8000);
    b = Track("/m/b.mp3");
    b->T.Intro = 3000;
    pl->SetCurrentTrack(vt);
    host.Choice.EvaluateNextTrack();
    host.Player.VTMargin = 500;
    TMixPlan p = ComputeMixPlan(host, *vt, kVoice);
    ApplyVoiceTrackMix(host, *vt, kVoice, p);
    EXPECT_TRUE(p.VoiceTrackMix);
    EXPECT_EQ(p.Mix, 2500);
    EXPECT_EQ(p.FadeOut, 150);
    EXPECT_EQ(p.FadeOutDuration, 150);
}

TEST_F(VoiceTrackTest, TheRulesStayOutOfShuffleRepeatsQueuesAndOwnPoints)
{
    // The lambdas read a and b through this when they are called, so they work on the items the
    // latest Lines has created.
    const std::function<void()> offs[] = {
        [this] { host.Options_.SetShuffle(true); },
        [this] { host.Options_.SetRepeatTrack(true); },
        [this] { a->Mix = 9000; },
        [this] { host.Queue.Add(pl.get(), b); },
    };
    for (const auto& off : offs) {
        pl->ClearPlaylist(cfAll);
        host.Queue.Clear();
        host.Options_.SetOptions(false, false, false, false);
        Lines(4000, 10000);
        // Has to follow Lines, which checks that the voice track is next and would fail under
        // shuffle or with b queued.
        off();
        TMixPlan p = ComputeMixPlan(host, *a, 1);
        // Taken after the switch is set, because an own mix point already changes the plan itself.
        // What is tested is that the voice track step then leaves the plan and the delay alone.
        const TMixPlan before = p;
        ApplyVoiceTrackMix(host, *a, 1, p);
        EXPECT_EQ(p, before);
        EXPECT_EQ(host.Delay, 0);
    }
}

TEST_F(VoiceTrackTest, StartingAVoiceTrackTakesABedAndThePendingDelay)
{
    Lines(4000, 10000);
    // One file per line; the blank line between them is not a candidate. Either of the two beds
    // may be chosen, so the check below accepts both.
    host.Player.VTBed = "/beds/one.mp3\n\n/beds/two.mp3\n";
    host.Player.VTBedLevel = -8;
    host.Delay = 6000;
    TMixPlan p = ComputeMixPlan(host, *vt, kVoice);
    const TVoiceTrackSetup s = ApplyVoiceTrackSetup(host, *vt, p);
    EXPECT_TRUE(s.Applied);
    EXPECT_TRUE(s.BedEnabled);
    EXPECT_TRUE(s.BedFN == "/beds/one.mp3" || s.BedFN == "/beds/two.mp3") << s.BedFN.toStdString();
    EXPECT_EQ(s.BedLevel, -8);
    EXPECT_EQ(s.StartDelay, 6000);
    // The delay is used up by the start: it moves into StartDelay and is cleared, so that the next
    // voice track does not wait again. The second call below shows this with a StartDelay of 0.
    EXPECT_EQ(host.Delay, 0);
    EXPECT_EQ(p.FadeIn, 150);
    EXPECT_EQ(p.FadeOut, 0);
    EXPECT_EQ(p.Mix, p.Len); // the next track starts with it

    host.Player.VTBed.clear();
    TMixPlan q = ComputeMixPlan(host, *vt, kVoice);
    const TVoiceTrackSetup t = ApplyVoiceTrackSetup(host, *vt, q);
    EXPECT_FALSE(t.BedEnabled);
    EXPECT_EQ(t.StartDelay, 0);
    // With no bed and no delay pending, the setup leaves no mix, in contrast to the full length
    // above.
    EXPECT_EQ(q.Mix, 0);
}

// ---------------------------------------------------------------------------
// Scan settings

TEST_F(MixFadeTest, MixDetectionThresholdByEntryAndType)
{
    struct TCase {
        const char* Name;
        const char* FN;
        int Type;
        bool TypeMix, TypeDetect, GeneralMix, GeneralDetect;
        int MixPoint;
        double Expected;
    } cases[] = {
        {"the type's threshold", "/jingles/j.mp3", kJingles, true, true, true, true, -1, 0.3},
        {"a mixing type without detection", "/jingles/j.mp3", kJingles, true, false, true, true, -1, -1},
        {"a type that does not mix asks the general type", "/jingles/j.mp3", kJingles, false, false, true, true, -1, 0.2},
        {"the general type itself", "/m/a.mp3", 1, true, false, true, false, -1, -1},
        {"the general type without detection", "/jingles/j.mp3", kJingles, false, false, true, false, -1, -1},
        {"an entry mix point", "/jingles/j.mp3", kJingles, true, true, true, true, 4000, -1},
        {"a stream", "http://radio.example/live", kJingles, true, true, true, true, -1, -1},
        {"a pause", "pause #5", kJingles, true, true, true, true, -1, -1},
        {"a teaser", "teaser=/m/a.mp3", kJingles, true, true, true, true, -1, -1},
        {"a playlist", "/l/a.m3u", kJingles, true, true, true, true, -1, -1},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        Type(kJingles)->IsMix = c.TypeMix;
        Type(kJingles)->MixPointDetect = c.TypeDetect;
        Type(kJingles)->MixPointThreshold = 0.3;
        Type(1)->IsMix = c.GeneralMix;
        Type(1)->MixPointDetect = c.GeneralDetect;
        Type(1)->MixPointThreshold = 0.2;
        TPlaylistEntry t;
        t.Filename = QString::fromUtf8(c.FN);
        t.MixPoint = c.MixPoint;
        EXPECT_EQ(MixDetectionThreshold(host, t, c.Type), c.Expected);
    }
}

// The preamp is added to the value in the entry: -3.5 + 6 = 2.5. The return value says whether a
// gain was taken.
TEST_F(MixFadeTest, ReplayGainStepTakesTheEntryValueWithItsPreamp)
{
    host.Player.ReplayGainType = 1;
    host.Player.ReplayGainPreampRG = 6;
    TPlaylistEntry t;
    t.Filename = "/m/a.mp3";
    t.ReplayGain_T = "-3.5 dB";
    TTrackData d;
    EXPECT_TRUE(RunReplayGainStep(host, t, d));
    EXPECT_DOUBLE_EQ(d.ReplayGain, 2.5);

    t.ReplayGain_T.clear();
    EXPECT_FALSE(RunReplayGainStep(host, t, d));
    // An entry without a value resets the earlier 2.5 to 0, so a gain from before is not carried
    // on.
    EXPECT_EQ(d.ReplayGain, 0);

    // A marker value: unlike the empty entry above, a video must leave the field as it was.
    d.ReplayGain = 1;
    t.Filename = "/v/clip.mp4";
    t.ReplayGain_T = "-3.5 dB";
    EXPECT_FALSE(RunReplayGainStep(host, t, d));
    EXPECT_EQ(d.ReplayGain, 1); // untouched
    host.Player.ReplayGainType = 0;
    // Back to an audio file with its value still set, so only the ReplayGainType of 0 can be the
    // reason for the refusal.
    t.Filename = "/m/a.mp3";
    EXPECT_FALSE(RunReplayGainStep(host, t, d));
}

// ---------------------------------------------------------------------------
// The playing track's marks

class MarksTest : public MixFadeTest {
protected:
    void SetUp() override
    {
        MixFadeTest::SetUp();
        SetType(1, 2, -1, 1);
        host.Data.Scanned = true;
        host.Data.ScanData.length_sec = 200;
        engine.EngineFN = "/m/a.mp3";
        engine.Marks[tmLen] = 200000;
        engine.Marks[tmCueOut] = 198000;
        // An arbitrary marker: finding 777 afterwards means the mark was not written.
        engine.Marks[tmFadeOutDuration] = 777;
        host.Main = &engine;
    }
    svtest::TFakeEngine engine;
};

// The next type's OverrideMix replaces the 2 s of the playing track's type. As the cue-out cuts
// off 2000 ms, the mix mark is 1500 + 2000 and the fade-out mark 1000 + 2000.
TEST_F(MarksTest, ANextTypeThatMustNotMixOverridesTheMix)
{
    TPlaylistItem* a = Track("/m/a.mp3", 200000);
    a->T.CueOut = 198000;
    Track("/jingles/j.mp3");
    Type(kJingles)->DoNotMix = true;
    Type(kJingles)->OverrideMix = 1.5f;
    pl->SetCurrentTrack(a);
    host.Choice.EvaluateNextTrack();
    // Marks in Fixed are skipped by the update.
    engine.Fixed.Include(tmFadeOutDuration); // a stop's fade-out length stays

    UpdateCurrentTrackMixFade(host, false);
    EXPECT_EQ(engine.Marks[tmMix], 1500 + 2000);
    EXPECT_EQ(engine.Marks[tmFadeOut], 1000 + 2000);
    EXPECT_EQ(engine.Marks[tmCueOut], 198000);
    EXPECT_EQ(engine.Marks[tmFadeOutDuration], 777);
    EXPECT_EQ(engine.ProcessCalls, 1);
    EXPECT_EQ(engine.SyncCalls, 1);
    EXPECT_TRUE(host.Log.contains("MixUpdate"));
}

TEST_F(MarksTest, ACommandFileNextMeansNoMix)
{
    TPlaylistItem* a = Track("/m/a.mp3", 200000);
    Track("/c/stop.command");
    pl->SetCurrentTrack(a);
    host.Choice.EvaluateNextTrack();
    UpdateCurrentTrackMixFade(host, false);
    // The type would mix 2 s early, but a command file as successor sets the mix to 0. The
    // fade-out length is not held here, so 1000 replaces the 777.
    EXPECT_EQ(engine.Marks[tmMix], 0);
    EXPECT_EQ(engine.Marks[tmFadeOutDuration], 1000);
}

TEST_F(MarksTest, AfterAStopTheStartedCopyOfTheSameFileIsUsed)
{
    TPlaylistItem* a = Track("/m/a.mp3", 200000);
    // With no current track left, the update can only get the item from host.Last, and uses it as
    // long as its file is the one on the engine.
    host.Last.Update(pl.get(), a, 0);
    pl->SetCurrentTrack(nullptr);
    UpdateCurrentTrackMixFade(host, false);
    EXPECT_EQ(engine.Marks[tmMix], 2000);
    EXPECT_EQ(engine.ProcessCalls, 1);

    // Another file on the engine, or no engine: nothing.
    engine.EngineFN = "/m/other.mp3";
    // A marker again: with another file on the engine the update must write nothing, and the call
    // count further down stays at 1.
    engine.Marks[tmMix] = 5;
    UpdateCurrentTrackMixFade(host, false);
    EXPECT_EQ(engine.Marks[tmMix], 5);
    host.Main = nullptr;
    UpdateCurrentTrackMixFade(host, false);
    EXPECT_EQ(engine.ProcessCalls, 1);

    // A file type index out of range falls back to the general type.
    host.Main = &engine;
    engine.EngineFN = "/m/a.mp3";
    host.FileType = 99;
    UpdateCurrentTrackMixFade(host, false);
    // The index is corrected in the host itself, not just for this one call.
    EXPECT_EQ(host.FileType, 1);
}

// ---------------------------------------------------------------------------
// Effective durations

TEST_F(MixFadeTest, ItemDurationsLessTheirOverlap)
{
    struct TCase {
        const char* Name;
        std::function<void()> Set;
        int First, Second; // ms of items 0 and 1; item 2 is the last one
    } cases[] = {
        {"no mix", [] {}, 60000, 60000},
        {"the type's mix", [this] { SetType(1, 5, -1, -1); }, 55000, 55000},
        {"the short-track rule",
         [this] {
             SetType(1, 5, -1, -1);
             host.ProfileSet.DoNotCrossfadeShortTracks = true;
             host.ProfileSet.ShortTrackDuration = 90;
         },
         60000, 60000},
        {"the item's mix before its cue-out",
         [this] {
             Item(0)->CueOut = 58000;
             Item(0)->Mix = 4000;
         },
         56000, 60000},
        {"the entry's mix point", [this] { Item(0)->T.MixPoint = 3000; }, 57000, 60000},
        {"the next track's mix start", [this] { Item(1)->T.MixStart = 1500; }, 58500, 60000},
        {"not loaded yet", [this] { Item(0)->InfoLoaded = false; }, 0, 60000},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        pl->ClearPlaylist(cfAll);
        // Undoes what the previous case may have set on the type and the profile; the items are
        // new anyway.
        SetType(1, -1, -1, -1);
        host.ProfileSet.DoNotCrossfadeShortTracks = false;
        for (int i = 0; i < 3; ++i)
            Track(QStringLiteral("/m/t%1.mp3").arg(i));
        // Runs after the tracks are added, because several cases change items 0 and 1.
        c.Set();
        EXPECT_EQ(GetItemDuration(host, *pl, 0), c.First);
        EXPECT_EQ(GetItemDuration(host, *pl, 1), c.Second);
        EXPECT_EQ(GetItemDuration(host, *pl, 2), Item(2)->GetDuration()); // the last overlaps nothing
    }
    Add("container=%2Fm%2Fa.mp3");
    // A container has no duration of its own here and gives -1, while an index past the end
    // throws.
    EXPECT_EQ(GetItemDuration(host, *pl, 3), -1);
    EXPECT_THROW(GetItemDuration(host, *pl, 4), EArgumentOutOfRangeException);
}

// The overlap may be negative: a link of 4000 under an intro of 10000 gives -6000, so the first
// item counts 60000 + 6000 = 66000 ms. A positive overlap is cut to the outro, 2000 to 1500 in the
// second case. The voice track itself keeps its full length.
TEST_F(MixFadeTest, AVoiceTrackBetweenTwoTracksDecidesTheOverlap)
{
    struct TCase {
        const char* Name;
        int VT, Intro, Outro;
        int First;
    } cases[] = {
        // ov = vt + duration - intro - end = vt - intro.
        {"a short link delays the next track", 4000, 10000, -1, 66000},
        {"a long one overlaps up to the outro", 12000, 10000, 1500, 58500},
        {"within the outro", 12000, 10000, 5000, 58000},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        pl->ClearPlaylist(cfAll);
        Track("/m/a.mp3")->T.Outro = c.Outro;
        Track("/vt/link.mp3", c.VT);
        Track("/m/b.mp3")->T.Intro = c.Intro;
        EXPECT_EQ(GetItemDuration(host, *pl, 0), c.First);
        EXPECT_EQ(GetItemDuration(host, *pl, 1), c.VT);
    }
}

// ---------------------------------------------------------------------------
// Start times

class StartTimeTest : public MixFadeTest {
protected:
    void SetUp() override
    {
        MixFadeTest::SetUp();
        host.Now = 45000 + At(12, 0);
        for (int i = 0; i < 3; ++i)
            Track(QStringLiteral("/m/t%1.mp3").arg(i));
    }
    // Start times in seconds of the day, -1 for none.
    std::vector<double> Starts()
    {
        std::vector<double> s;
        for (int i = 0; i < pl->Count(); ++i) {
            const TDateTime t = Item(i)->StartTime;
            // Start times hold the time of day without the date, otherwise the 45000 days in
            // host.Now would show up here. Rounding to milliseconds removes the error of the day
            // fraction, so the lists can be compared exactly.
            s.push_back(t == -1 ? -1 : std::round(t * 86400 * 1000) / 1000);
        }
        return s;
    }
    static double Sec(int h, int m, double s) { return h * 3600 + m * 60 + s; }
};

// The playing time is the length divided by 1 + percent / 100: 60 / 1.25 = 48 s and 60 / 0.8 = 75
// s. Each item passed adds another 20 ms, which explains the 0.02 and 0.04. Only the item the
// count starts from is marked to keep its start time.
TEST_F(StartTimeTest, StartTimesAddUpTheItemsWithTheirTempo)
{
    struct TCase {
        const char* Name;
        double Stretch0, Stretch1;
        std::vector<double> Expected;
    } cases[] = {
        {"as they are", 0, 0, {Sec(12, 0, 0), Sec(12, 1, 0.02), Sec(12, 2, 0.04)}},
        {"25 % faster plays 48 s", 25, 0, {Sec(12, 0, 0), Sec(12, 0, 48.02), Sec(12, 1, 48.04)}},
        {"20 % slower plays 75 s", -20, 0, {Sec(12, 0, 0), Sec(12, 1, 15.02), Sec(12, 2, 15.04)}},
        {"twice as fast plays 30 s", 0, 100, {Sec(12, 0, 0), Sec(12, 1, 0.02), Sec(12, 1, 30.04)}},
    };
    host.Current = nullptr; // not the current playlist
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        Item(0)->TimeStretchPercent = c.Stretch0;
        Item(1)->TimeStretchPercent = c.Stretch1;
        UpdateStartTime(host, pl.get(), 0, true);
        EXPECT_EQ(Starts(), c.Expected);
        EXPECT_TRUE(Item(0)->KeepStartTime);
        EXPECT_FALSE(Item(1)->KeepStartTime);
    }
}

TEST_F(StartTimeTest, ATempoOfMinus100OrLessIsRefused)
{
    host.Current = nullptr;
    UpdateStartTime(host, pl.get(), 0, true);
    const std::vector<double> before = Starts();
    // At -100 the divisor is 0 and below that it is negative. NaN needs its own care, as it is
    // false in every ordered comparison.
    for (double p : {-100.0, -150.0, std::nan("")}) {
        Item(1)->TimeStretchPercent = p;
        EXPECT_THROW(UpdateStartTime(host, pl.get(), 0, true), EArgumentOutOfRangeException);
        // The bad tempo belongs to item 1, yet item 0 is unchanged too: a refused update leaves no
        // partly written times behind.
        EXPECT_EQ(Starts(), before);
    }
    EXPECT_THROW(TempoScaledSeconds(60, -100), EArgumentOutOfRangeException);
    EXPECT_NEAR(TempoScaledSeconds(60, -99), 6000, 1e-6);
}

TEST_F(StartTimeTest, ThePlayingPositionAndTheTimeBase)
{
    svtest::TFakeEngine engine;
    engine.Pos = 31000;
    host.Main = &engine;
    // The cue-in shortens the item to 59 s and also shifts the position: 31000 - 1000 is 30 s
    // played. The current track gets no start time, and the next one starts 29.02 s after
    // host.Now.
    Item(0)->CueIn = 1000;
    pl->SetCurrentTrack(Item(0));
    // 30 s of the current track have played; 29 s of its 59 are left.
    UpdateStartTime(host, nullptr, -1, false);
    EXPECT_EQ(Starts(), (std::vector<double>{-1, Sec(12, 0, 29.02), Sec(12, 1, 29.04)}));

    // A spare start time of a start item that is not playing.
    host.Current = nullptr;
    // The date part is dropped and 10:00 replaces the current time as the base. This holds only
    // for the item the count starts from: in the last step item 1 still has this value but gets
    // 12:00:59.02.
    Item(1)->TempStartTime = 45000 + At(10, 0);
    UpdateStartTime(host, pl.get(), 1, true);
    EXPECT_EQ(Starts()[1], Sec(10, 0, 0));
    EXPECT_EQ(Starts()[2], Sec(10, 1, 0.02));

    // CountStartTimeFor limits how far it goes.
    host.Player.CountStartTimeFor = 1;
    // Clears the times of the step before; otherwise the old time of item 2 would hide that the
    // limit was reached ahead of it.
    ResetStartTime(host, pl.get(), true);
    UpdateStartTime(host, pl.get(), 0, true);
    EXPECT_EQ(Starts(), (std::vector<double>{Sec(12, 0, 0), Sec(12, 0, 59.02), -1}));
}

TEST_F(StartTimeTest, KeptStartTimesSurviveAPartialReset)
{
    host.Current = nullptr;
    UpdateStartTime(host, pl.get(), 0, true);
    int updates = 0;
    pl->OnPlaylistUpdated = [&] { ++updates; };
    // With false, items marked KeepStartTime are spared, which is item 0 as the start of the last
    // update; with true the marked ones are cleared as well. The update callback runs once for
    // each reset.
    ResetStartTime(host, pl.get(), false);
    EXPECT_EQ(Starts(), (std::vector<double>{Sec(12, 0, 0), -1, -1}));
    ResetStartTime(host, pl.get(), true);
    EXPECT_EQ(Starts(), (std::vector<double>{-1, -1, -1}));
    EXPECT_EQ(updates, 2);

    // Under shuffle the playing list gets no start times.
    host.Current = pl.get();
    pl->SetCurrentTrack(Item(0));
    host.Options_.SetShuffle(true);
    UpdateStartTime(host, nullptr, -1, true);
    EXPECT_EQ(Starts(), (std::vector<double>{-1, -1, -1}));
}

// The first track starts at 10:59:30 and the second at 11:00:30.02, so the full hour falls between
// them. The marker is put in at index 1 and carries the hour, 11, in User.
TEST_F(StartTimeTest, NewStartTimesRefreshTheHourMarkers)
{
    host.Current = nullptr;
    host.Now = 45000 + At(10, 59, 30);
    pl->SetHourMarkers(true);
    UpdateStartTime(host, pl.get(), 0, true);
    // Has to hold before Item(1) is read as a marker: three tracks plus the new one.
    ASSERT_EQ(pl->Count(), 4);
    EXPECT_EQ(Item(1)->Kind, ikHourMarker);
    EXPECT_EQ(Item(1)->User, 11);
}

} // namespace
