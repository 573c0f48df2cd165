#include "clipvane/core/cv_points.h"
#include "clipvane/core/cv_tracksave.h"

#include <gtest/gtest.h>

#include <ostream>
#include <vector>

namespace {

// ---- Conversions ----

struct TConversionCase {
    int Index;
    double Value;
    qint64 FileLenMs;
    qint64 Absolute;
};

void PrintTo(const TConversionCase& c, std::ostream* os)
{
    *os << "point " << c.Index << " value " << c.Value << " length " << c.FileLenMs;
}

class PointConversionTest : public ::testing::TestWithParam<TConversionCase> {};

TEST_P(PointConversionTest, EditValueAndLabelPositionAreInverse)
{
    const TConversionCase c = GetParam();
    EXPECT_EQ(PointAbsoluteMs(c.Index, c.Value, c.FileLenMs), c.Absolute);
    EXPECT_EQ(SecondsToMs(PointValueFromAbsoluteMs(c.Index, c.Absolute, c.FileLenMs)), SecondsToMs(c.Value));
}

INSTANTIATE_TEST_SUITE_P(
    Points, PointConversionTest,
    ::testing::Values(
        // Mix 8.50 on a 200 s track lies 8.5 s before the end.
        TConversionCase{cpMix, 8.50, 200000, 191500}, TConversionCase{cpStart, 2.5, 200000, 2500},
        TConversionCase{cpOutro, 0.0, 200000, 200000}, TConversionCase{cpFadeOut, 10.0, 180000, 170000},
        // 1.234 s cannot be held exactly as a double: truncating gave 1233.
        TConversionCase{cpIntro, 1.234, 200000, 1234}, TConversionCase{cpEnd, 180.5, 200000, 180500},
        TConversionCase{cpMixStart, 4.001, 90000, 4001}, TConversionCase{cpHookOut, 0.29, 1000, 290}));

TEST(PointConversionTest, EveryMillisecondSurvivesTheTripThroughSeconds)
{
    for (qint64 ms = 0; ms < 200000; ++ms) {
        ASSERT_EQ(SecondsToMs(double(ms) / 1000.0), ms);
        ASSERT_EQ(PointAbsoluteMs(cpMix, PointValueFromAbsoluteMs(cpMix, ms, 200000), 200000), ms);
    }
}

TEST(CuePointInfoTest, LabelsKeysAndDirections)
{
    EXPECT_EQ(CuePointLabelCaption(cpStart), QStringLiteral("START"));
    EXPECT_EQ(CuePointLabelCaption(cpFadeOut), QStringLiteral("FADEOUT"));
    EXPECT_EQ(CuePointLabelCaption(cpHookIn), QStringLiteral("H-IN"));
    EXPECT_EQ(CuePointLabelCaption(cpMixStart), QStringLiteral("MIXST"));
    std::vector<int> fromEnd;
    for (int i = 0; i < kCuePointCount; ++i)
        if (CuePointInfo(i).FromEnd)
            fromEnd.push_back(i);
    EXPECT_EQ(fromEnd, (std::vector<int>{cpOutro, cpMix, cpFadeOut}));
    EXPECT_STREQ(CuePointInfo(cpMixStart).SetKeyText, "Alt+F8");
    EXPECT_EQ(CuePointInfo(cpVoiceIns).LabelColor, TColor(0xC600C6));
}

// ---- Loading: which stored values are set ----

TEST(CuePointLoadTest, CheckBoxRuleEndAndMixNeedAboveZero)
{
    struct Case {
        int Index;
        qint32 Stored;
        bool Set;
    };
    const Case cases[] = {{cpStart, 0, true},  {cpIntro, 0, true},   {cpIntro, -1, false}, {cpEnd, 0, false},
                          {cpEnd, 1, true},    {cpMix, 0, false},    {cpMix, 8500, true},  {cpOutro, 0, true},
                          {cpFadeOut, -5, false}, {cpMixStart, 0, true}};
    for (const Case& c : cases)
        EXPECT_EQ(StoredPointIsSet(c.Index, c.Stored), c.Set) << c.Index << " " << c.Stored;
}

TEST(CuePointLoadTest, UntouchedPointsKeepWhatTheFileHoldsAtTheSave)
{
    TPlaylistEntry e;
    e.CueIn = 1234;
    e.CueOut = 0;      // not set: saved as -1
    e.MixPoint = 8500;
    e.Intro = 0;       // set at 0.00
    e.HookIn = 999999; // beyond the track: kept
    TCuePointModel m;
    m.Load(e, 200000);
    EXPECT_TRUE(m.Row(cpStart).Checked);
    EXPECT_DOUBLE_EQ(m.Row(cpStart).Value, 1.234);
    EXPECT_FALSE(m.Row(cpEnd).Checked);
    EXPECT_DOUBLE_EQ(m.Row(cpEnd).Value, 0.0);
    EXPECT_TRUE(m.Row(cpIntro).Checked);
    EXPECT_FALSE(m.Row(cpOutro).Checked);
    EXPECT_EQ(m.LabelPos(cpMix), 191500);
    EXPECT_EQ(m.LabelPos(cpOutro), -1);

    // The save re-reads the file: what it holds then is kept, also a point
    // another program changed meanwhile; an unset point stored as 0 becomes -1.
    TPlaylistEntry out = e;
    out.Outro = 40000;
    m.Store(out);
    EXPECT_EQ(out.CueIn, 1234);
    EXPECT_EQ(out.CueOut, -1);
    EXPECT_EQ(out.MixPoint, 8500);
    EXPECT_EQ(out.Intro, 0);
    EXPECT_EQ(out.HookIn, 999999);
    EXPECT_EQ(out.Outro, 40000);
    EXPECT_EQ(out.VoiceIns, -1);
}

TEST(CuePointLoadTest, TheEditRangeWidensToAStoredValueBeyondTheTrack)
{
    TPlaylistEntry e;
    e.HookIn = 250000;
    EXPECT_DOUBLE_EQ(PointEditMaximum(cpHookIn, 200000, &e), 250.0);
    EXPECT_DOUBLE_EQ(PointEditMaximum(cpStart, 200000, &e), 200.0);
    EXPECT_DOUBLE_EQ(PointEditMaximum(cpStart, 0, nullptr), 3600.0);
    EXPECT_DOUBLE_EQ(PointEditMaximum(cpEnd, 0, nullptr), 36000.0);
}

TEST(CuePointEditTest, EditsChecksAndDragsReachTheStoredValues)
{
    TPlaylistEntry e;
    e.Outro = 15000;
    TCuePointModel m;
    m.Load(e, 200000);
    m.SetValue(cpMix, 8.50);
    m.SetChecked(cpMix, true);
    m.SetChecked(cpOutro, false); // cleared: label hidden, stored -1
    EXPECT_EQ(m.LabelPos(cpOutro), -1);
    m.SetFromAbsoluteMs(cpStart, 2475); // a dragged label
    m.SetChecked(cpStart, true);
    m.SetChecked(cpEnd, true);
    m.SetFromAbsoluteMs(cpEnd, 197000);
    TPlaylistEntry out;
    m.Store(out);
    EXPECT_EQ(out.MixPoint, 8500);
    EXPECT_EQ(out.Outro, -1);
    EXPECT_EQ(out.CueIn, 2475);
    EXPECT_EQ(out.CueOut, 197000);
    EXPECT_TRUE(m.Touched(cpMix));
    EXPECT_FALSE(m.Touched(cpIntro));

    m.SetChecked(cpOutro, true); // back from the unchanged edit
    EXPECT_EQ(m.LabelPos(cpOutro), 185000);
}

// ---- Hints and the time label ----

TEST(CuePointHintTest, DurationLengthsAndTimeLabel)
{
    TCuePointModel m;
    m.Load(TPlaylistEntry{}, 200000);
    m.SetValue(cpStart, 2.0);
    m.SetValue(cpEnd, 180.5);
    EXPECT_EQ(m.EditHint(cpStart), QStringLiteral("00:02.0"));
    EXPECT_EQ(m.TimeLabelText(200000), QStringLiteral("03:20.0"));
    m.SetChecked(cpStart, true);
    m.SetChecked(cpEnd, true);
    EXPECT_EQ(m.EditHint(cpStart), QStringLiteral("00:02.0 (duration: 02:58.5)"));
    EXPECT_EQ(m.EditHint(cpEnd), QStringLiteral("03:00.5 (duration: 02:58.5)"));
    EXPECT_EQ(m.EditHint(cpIntro), QStringLiteral("00:00.0"));
    EXPECT_EQ(m.TimeLabelText(200000), QStringLiteral("03:20.0 (02:58.5)"));
    EXPECT_EQ(m.TimeLabelText(3725400), QStringLiteral("1:02:05.4 (02:58.5)"));
    EXPECT_EQ(TimeLabelWithPosition(QStringLiteral("00:01.0"), QStringLiteral("03:19.0")),
              QStringLiteral("00:01.0 - 03:19.0"));

    m.SetValue(cpHookIn, 30.0);
    m.SetValue(cpHookOut, 42.5);
    EXPECT_TRUE(m.HookLengthText().isEmpty());
    m.SetChecked(cpHookIn, true);
    m.SetChecked(cpHookOut, true);
    EXPECT_EQ(m.HookLengthText(), QStringLiteral("(12.5s)"));
    m.SetChecked(cpHookIn, false);
    EXPECT_TRUE(m.HookLengthText().isEmpty());
}

TEST(CuePointHintTest, FadeAndMixLengths)
{
    struct Case {
        double Start, FadeIn, End, FadeOut, Mix;
        const char *FadeInText, *FadeOutText, *MixText;
    };
    const Case cases[] = {
        {1.5, 4.0, 0, 10, 8.5, "(2.50s)", "(10.00s)", "(8.50s)"},
        {0.0, 4.0, 190, 15, 8.5, "(4.00s)", "(5.00s)", "(0.00s)"}, // Mix after End: 0
        {5.0, 3.0, 195, 6, 6, "(0.00s)", "(1.00s)", "(1.00s)"},    // Fade In before Start: 0
    };
    for (const Case& c : cases) {
        TCuePointModel m;
        m.Load(TPlaylistEntry{}, 200000);
        EXPECT_TRUE(m.OverlapText(cpFadeIn).isEmpty()); // not checked: hidden
        for (int i : {cpStart, cpFadeIn, cpEnd, cpFadeOut, cpMix})
            m.SetChecked(i, true);
        m.SetValue(cpStart, c.Start);
        m.SetValue(cpFadeIn, c.FadeIn);
        m.SetValue(cpEnd, c.End);
        m.SetValue(cpFadeOut, c.FadeOut);
        m.SetValue(cpMix, c.Mix);
        EXPECT_EQ(m.OverlapText(cpFadeIn), QLatin1String(c.FadeInText));
        EXPECT_EQ(m.OverlapText(cpFadeOut), QLatin1String(c.FadeOutText));
        EXPECT_EQ(m.OverlapText(cpMix), QLatin1String(c.MixText));
    }
}

// ---- Level, play count, change kinds ----

TEST(TrackValueTest, LevelSliderAndPlayCount)
{
    EXPECT_EQ(LevelToSlider(3.4), 34);
    EXPECT_EQ(LevelToSlider(-1.25), -13);
    int lo = 0, hi = 0;
    LevelSliderRange(45.0, lo, hi);
    EXPECT_EQ(lo, -300);
    EXPECT_EQ(hi, 450);
    LevelSliderRange(-2.0, lo, hi);
    EXPECT_EQ(lo, -300);
    EXPECT_EQ(hi, 300);
    EXPECT_DOUBLE_EQ(LevelToStore(3.45, false, 35), 3.45);
    EXPECT_DOUBLE_EQ(LevelToStore(3.45, true, 35), 3.5);
    EXPECT_EQ(PlayCountFromText(QStringLiteral("12")), 12);
    EXPECT_EQ(PlayCountFromText(QStringLiteral("12a")), 0);
    EXPECT_EQ(PlayCountFromText(QString()), 0);
}

TEST(TrackValueTest, ChangeKindsAndTheTagsLoadedRule)
{
    const TTrackControl tags[] = {TTrackControl::Title, TTrackControl::Genre, TTrackControl::Comment,
                                  TTrackControl::Publisher, TTrackControl::TrackNumber};
    const TTrackControl params[] = {TTrackControl::PlayCount, TTrackControl::Language, TTrackControl::Rating,
                                    TTrackControl::UserTags,  TTrackControl::CustomField, TTrackControl::Point,
                                    TTrackControl::Level,     TTrackControl::DeleteAddInfo};
    for (TTrackControl c : tags) {
        bool t = false, p = false;
        MarkChange(c, true, t, p);
        EXPECT_TRUE(t && !p);
        t = false;
        MarkChange(c, false, t, p); // during a load
        EXPECT_FALSE(t || p);
    }
    for (TTrackControl c : params) {
        bool t = false, p = false;
        MarkChange(c, true, t, p);
        EXPECT_TRUE(p && !t);
    }
    EXPECT_TRUE(ExtendedTagsWritable(QStringLiteral("FLAC")));
    EXPECT_TRUE(ExtendedTagsWritable(QStringLiteral("MP3")));
    EXPECT_FALSE(ExtendedTagsWritable(QStringLiteral("WAV")));
    EXPECT_FALSE(ExtendedTagsWritable(QString()));
}

// ---- Saving ----

class FakeStore : public ITrackInfoStore {
public:
    TTagEditResult ReadResult = trTag | trAdd;
    TTagEditResult WriteResult = trTag | trAdd;
    std::vector<TTagEditOptions> Reads, Writes;
    TPlaylistEntry Written;

    TTagEditResult Read(const QString&, TPlaylistEntry& T, TTagEditOptions Flags) override
    {
        Reads.push_back(Flags);
        T.Title = QStringLiteral("from file");
        T.Lyrics = QStringLiteral("kept");
        return ReadResult;
    }
    TTagEditResult Write(const QString&, const TPlaylistEntry& T, TTagEditOptions Flags) override
    {
        Writes.push_back(Flags);
        Written = T;
        return WriteResult;
    }
};

struct TSaveCase {
    bool Delete;
    bool TagsChanged;
    TTagEditResult ReadResult;
    TTagEditResult WriteResult;
    std::vector<TTagEditOptions> Writes;
    bool Ok;
    const char* Message;
};

void PrintTo(const TSaveCase& c, std::ostream* os)
{
    *os << (c.Delete ? "delete" : c.TagsChanged ? "tags" : "params") << " read " << int(c.ReadResult) << " write "
        << int(c.WriteResult);
}

class TrackSaveTest : public ::testing::TestWithParam<TSaveCase> {};

TEST_P(TrackSaveTest, FlagsExpectedPartsAndMessages)
{
    const TSaveCase c = GetParam();
    FakeStore store;
    store.ReadResult = c.ReadResult;
    store.WriteResult = c.WriteResult;
    bool filled = false;
    const TTrackSaveResult r = SaveTrackInfo(store, QStringLiteral("/x.mp3"), c.Delete, c.TagsChanged,
                                             [&filled](TPlaylistEntry& e) {
                                                 filled = true;
                                                 e.MixPoint = 8500;
                                             });
    EXPECT_EQ(store.Reads, std::vector<TTagEditOptions>{toAddInfo});
    EXPECT_EQ(store.Writes, c.Writes);
    EXPECT_EQ(r.Ok, c.Ok);
    EXPECT_EQ(r.Message, QLatin1String(c.Message));
    if (!store.Writes.empty() && !c.Delete) {
        EXPECT_TRUE(filled);
        EXPECT_EQ(store.Written.MixPoint, 8500);
        EXPECT_EQ(store.Written.Lyrics, QStringLiteral("kept")); // fields the window does not show
    }
    if (c.Delete) {
        EXPECT_FALSE(filled);
    }
}

constexpr TTagEditResult kBoth = trTag | trAdd;

INSTANTIATE_TEST_SUITE_P(
    Flags, TrackSaveTest,
    ::testing::Values(
        TSaveCase{false, false, kBoth, kBoth, {toAddInfoOnly}, true, ""},
        TSaveCase{false, true, kBoth, kBoth, {toAddInfo}, true, ""},
        TSaveCase{true, true, kBoth, trAdd, {toDeleteAddInfo}, true, ""},
        TSaveCase{true, false, kBoth, 0, {toDeleteAddInfo}, false, "Saving additional information failed."},
        TSaveCase{false, false, trTag, kBoth, {}, false, "Tag can not be loaded before saving"},
        TSaveCase{false, true, trAdd, kBoth, {}, false, "Tag can not be loaded before saving"},
        TSaveCase{false, true, kBoth, 0, {toAddInfo}, false, "Saving tag and parameters failed."},
        TSaveCase{false, true, kBoth, trAdd, {toAddInfo}, false, "Saving tag information failed."},
        TSaveCase{false, true, kBoth, trTag, {toAddInfo}, false, "Saving additional information failed."},
        TSaveCase{false, false, kBoth, trTag, {toAddInfoOnly}, false, "Saving additional information failed."},
        // Parameters only: a tag bit is not asked for.
        TSaveCase{false, false, kBoth, trAdd, {toAddInfoOnly}, true, ""}));

} // namespace
