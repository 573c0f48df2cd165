/*
 * Checks the arithmetic and the rules behind editing a track's cue points, from the stored
 * milliseconds through TCuePointModel and back into a TPlaylistEntry. The model loads a record,
 * takes edits, checks and dragged labels, supplies the hint texts, and on Store changes the points
 * that were touched while leaving stored values of the others. The later tests put such a model
 * into a TTrackEdit and save it through FakeStore, which replaces the real file access and records
 * what was asked of it. They cover which parts are written, what the user is told, and that
 * untouched fields keep the file's values.
 */
#include "clipvane/core/cv_points.h"
#include "clipvane/core/cv_tracksave.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <functional>
#include <ostream>
#include <vector>

namespace {

// ---- Conversions ----

struct TConversionCase {
    int Index;
    // The point as its edit field shows it, in seconds. For Outro, Mix and Fade Out it is the
    // distance from the end of the track.
    double Value;
    qint64 FileLenMs;
    // The same point in milliseconds from the start of the track, as a label on the time line
    // needs it.
    qint64 Absolute;
};

// GoogleTest picks this overload up by argument type. Without it a failing case would be shown as
// raw bytes.
void PrintTo(const TConversionCase& c, std::ostream* os)
{
    *os << "point " << c.Index << " value " << c.Value << " length " << c.FileLenMs;
}

class PointConversionTest : public ::testing::TestWithParam<TConversionCase> {};

TEST_P(PointConversionTest, EditValueAndLabelPositionAreInverse)
{
    const TConversionCase c = GetParam();
    EXPECT_EQ(PointAbsoluteMs(c.Index, c.Value, c.FileLenMs), c.Absolute);
    // Both sides are rounded to milliseconds before the comparison, since the seconds may differ
    // in the last bits of the double after the way there and back.
    EXPECT_EQ(SecondsToMs(PointValueFromAbsoluteMs(c.Index, c.Absolute, c.FileLenMs)), SecondsToMs(c.Value));
}

// Points counted from the end are subtracted from the length: Fade Out 10.0 on 180000 ms lies at
// 170000, and Outro 0.0 falls on the very end. The others are just seconds times 1000.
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
    // Runs through each position of a 200 s track, once as plain seconds and once as a point
    // counted from the end. For example 1234 ms becomes 198.766 s before the end and must return
    // as 1234. ASSERT stops at the first failure instead of printing thousands.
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
    // Collected in index order, so the comparison below fixes both which points count from the end
    // and their order among the indexes.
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
    // For most points 0 is a real position and a negative value means not set. End and Mix are
    // different: 0 counts as not set, and the smallest End that counts is 1 ms.
    const Case cases[] = {{cpStart, 0, true},  {cpIntro, 0, true},   {cpIntro, -1, false}, {cpEnd, 0, false},
                          {cpEnd, 1, true},    {cpMix, 0, false},    {cpMix, 8500, true},  {cpOutro, 0, true},
                          {cpFadeOut, -5, false}, {cpMixStart, 0, true}};
    for (const Case& c : cases)
        EXPECT_EQ(StoredPointIsSet(c.Index, c.Stored), c.Set) << c.Index << " " << c.Stored;
}

TEST(CuePointLoadTest, UntouchedPointsKeepWhatTheFileHoldsAtTheSave)
{
    // Outro and Voice Ins are left at the record's defaults, which must load as not set.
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
    // An unset point shows 0.00 in its edit field, so the check mark is what tells it from a point
    // set at 0.
    EXPECT_DOUBLE_EQ(m.Row(cpEnd).Value, 0.0);
    EXPECT_TRUE(m.Row(cpIntro).Checked);
    EXPECT_FALSE(m.Row(cpOutro).Checked);
    // Mix is stored as a distance from the end, so its label lies at 200000 - 8500 = 191500 ms.
    // For an unset point the position is -1, which stands for no label.
    EXPECT_EQ(m.LabelPos(cpMix), 191500);
    EXPECT_EQ(m.LabelPos(cpOutro), -1);

    // The save re-reads the file: what it holds then is kept, also a point
    // another program changed meanwhile; an unset point stored as 0 becomes -1.
    TPlaylistEntry out = e;
    // The model loaded Outro as not set and nobody edited it. The 40000 must survive the Store, as
    // writing the loaded state back would erase it.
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
    // The maximum is the larger of the track length and the point's own stored value, here 250000
    // ms against 200000. Without the widening, an edit field limited to 200 s could not show the
    // stored 250 s. Start holds nothing beyond the track, so its limit stays at 200 s.
    EXPECT_DOUBLE_EQ(PointEditMaximum(cpHookIn, 200000, &e), 250.0);
    EXPECT_DOUBLE_EQ(PointEditMaximum(cpStart, 200000, &e), 200.0);
    // With a length of 0 and no record there is nothing to derive a limit from, so fixed ones
    // apply: one hour for Start and ten hours for End.
    EXPECT_DOUBLE_EQ(PointEditMaximum(cpStart, 0, nullptr), 3600.0);
    EXPECT_DOUBLE_EQ(PointEditMaximum(cpEnd, 0, nullptr), 36000.0);
}

TEST(CuePointEditTest, EditsChecksAndDragsReachTheStoredValues)
{
    TPlaylistEntry e;
    e.Outro = 15000;
    TCuePointModel m;
    m.Load(e, 200000);
    // Mix gets its value first and its check mark second, End the other way round. Both orders
    // must lead to the same kind of stored point.
    m.SetValue(cpMix, 8.50);
    m.SetChecked(cpMix, true);
    m.SetChecked(cpOutro, false); // cleared: label hidden, stored -1
    EXPECT_EQ(m.LabelPos(cpOutro), -1);
    m.SetFromAbsoluteMs(cpStart, 2475); // a dragged label
    m.SetChecked(cpStart, true);
    m.SetChecked(cpEnd, true);
    // End counts from the start of the track, so the dragged position is stored unchanged as
    // 197000.
    m.SetFromAbsoluteMs(cpEnd, 197000);
    // A blank record, so the positions found in it after Store can only come from the model.
    TPlaylistEntry out;
    m.Store(out);
    EXPECT_EQ(out.MixPoint, 8500);
    EXPECT_EQ(out.Outro, -1);
    EXPECT_EQ(out.CueIn, 2475);
    EXPECT_EQ(out.CueOut, 197000);
    EXPECT_TRUE(m.Touched(cpMix));
    EXPECT_FALSE(m.Touched(cpIntro));

    // Clearing the check mark did not discard the loaded 15000 ms. Setting it again brings the
    // label back at 200000 - 15000 = 185000 ms.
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
    // Neither box is checked yet, so the hint gives the position alone although both values are in
    // place.
    EXPECT_EQ(m.EditHint(cpStart), QStringLiteral("00:02.0"));
    EXPECT_EQ(m.TimeLabelText(200000), QStringLiteral("03:20.0"));
    m.SetChecked(cpStart, true);
    m.SetChecked(cpEnd, true);
    // The duration runs from Start to End: 180.5 - 2.0 = 178.5 s, shown as 02:58.5. Both hints
    // carry it, while Intro's hint below does not.
    EXPECT_EQ(m.EditHint(cpStart), QStringLiteral("00:02.0 (duration: 02:58.5)"));
    EXPECT_EQ(m.EditHint(cpEnd), QStringLiteral("03:00.5 (duration: 02:58.5)"));
    EXPECT_EQ(m.EditHint(cpIntro), QStringLiteral("00:00.0"));
    EXPECT_EQ(m.TimeLabelText(200000), QStringLiteral("03:20.0 (02:58.5)"));
    // 3725400 ms are 1 h, 2 min and 5.4 s, so an hour part appears. The duration in brackets comes
    // from the points and does not follow the length passed in.
    EXPECT_EQ(m.TimeLabelText(3725400), QStringLiteral("1:02:05.4 (02:58.5)"));
    EXPECT_EQ(TimeLabelWithPosition(QStringLiteral("00:01.0"), QStringLiteral("03:19.0")),
              QStringLiteral("00:01.0 - 03:19.0"));

    m.SetValue(cpHookIn, 30.0);
    m.SetValue(cpHookOut, 42.5);
    // The hook length needs both boxes checked, not just two values. Once they are, it is 42.5 -
    // 30.0 = 12.5 s, and clearing either end hides it again.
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
    // Fade In's length is Fade In minus Start: 4.0 - 1.5 = 2.50. Fade Out and Mix run from their
    // position to End, or to the end of the track when End is 0. With End at 190, Fade Out 15
    // begins at 200 - 15 = 185 and leaves 5.00, whereas Mix 8.5 lies at 191.5, past End. Lengths
    // below zero are shown as 0.
    const Case cases[] = {
        {1.5, 4.0, 0, 10, 8.5, "(2.50s)", "(10.00s)", "(8.50s)"},
        {0.0, 4.0, 190, 15, 8.5, "(4.00s)", "(5.00s)", "(0.00s)"}, // Mix after End: 0
        {5.0, 3.0, 195, 6, 6, "(0.00s)", "(1.00s)", "(1.00s)"},    // Fade In before Start: 0
    };
    for (const Case& c : cases) {
        // A new model for each case, so no check mark or value carries over and the text starts
        // out hidden.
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
    // The slider works in tenths of a dB. -1.25 gives -12.5, and the half is rounded away from
    // zero to -13.
    EXPECT_EQ(LevelToSlider(-1.25), -13);
    int lo = 0, hi = 0;
    // The usual range is -30 to +30 dB. A level of 45 dB widens the upper side to 450 so that the
    // slider can show it, and the lower side stays as it was.
    LevelSliderRange(45.0, lo, hi);
    EXPECT_EQ(lo, -300);
    EXPECT_EQ(hi, 450);
    LevelSliderRange(-2.0, lo, hi);
    EXPECT_EQ(lo, -300);
    EXPECT_EQ(hi, 300);
    // 3.45 dB lies between two slider steps and shows as 35. As long as the slider was not moved
    // the exact level is kept; once it was, the slider's 35 / 10 = 3.5 is stored.
    EXPECT_DOUBLE_EQ(LevelToStore(3.45, false, 35), 3.45);
    EXPECT_DOUBLE_EQ(LevelToStore(3.45, true, 35), 3.5);
    EXPECT_EQ(PlayCountFromText(QStringLiteral("12")), 12);
    // Text that is a number only in part counts as 0 and not as its leading 12.
    EXPECT_EQ(PlayCountFromText(QStringLiteral("12a")), 0);
    EXPECT_EQ(PlayCountFromText(QString()), 0);
}

TEST(TrackValueTest, ChangeKindsAndTheTagsLoadedRule)
{
    // Changes to these controls mark the tags as changed, those in the next list mark the
    // parameters. The two flags are checked against each other, so a control that set both would
    // fail.
    const TTrackControl tags[] = {TTrackControl::Title, TTrackControl::Genre, TTrackControl::Comment,
                                  TTrackControl::Publisher, TTrackControl::TrackNumber};
    const TTrackControl params[] = {TTrackControl::PlayCount, TTrackControl::Language, TTrackControl::Rating,
                                    TTrackControl::UserTags,  TTrackControl::CustomField, TTrackControl::Point,
                                    TTrackControl::Level,     TTrackControl::DeleteAddInfo};
    for (TTrackControl c : tags) {
        bool t = false, p = false;
        MarkChange(c, true, t, p);
        EXPECT_TRUE(t && !p);
        // Reset so that the next call has to leave the flag alone by itself; a leftover true would
        // look like a change made during the load.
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

// The store's update over a record that "the file" holds.
class FakeStore : public ITrackInfoStore {
public:
    // The parts Update reports as read, handed to the change callback as well. Clearing a bit here
    // plays a file of which one part could not be read.
    TTagEditResult ReadResult = trTag | trAdd;
    // The parts reported as written, whatever mode was asked for. A test sets this to play a write
    // that fails in whole or in part.
    TTagEditResult WriteResult = trTag | trAdd;
    QString WriteError;
    TPlaylistEntry File;
    // The flags of each read and write in the order of the calls, so a test can also see that a
    // write did not take place.
    std::vector<TTagEditOptions> Reads, Writes;
    // The record as the callback left it, stored when a write was asked for.
    TPlaylistEntry Written;

    FakeStore()
    {
        File.Title = QStringLiteral("from file");
        // A field that the save is not supposed to touch. The save test looks for this text in the
        // written record.
        File.Lyrics = QStringLiteral("kept");
    }

    TTrackInfoUpdate Update(const QString& FN, TTagEditOptions ReadFlags, const TTrackInfoChange& Change) override
    {
        Reads.push_back(ReadFlags);
        TTrackInfoUpdate u;
        u.Read = ReadResult;
        // The callback changes a copy, so File keeps standing for what is on disk.
        TPlaylistEntry T = File;
        T.Filename = FN;
        // An empty return value means the change was called off. Nothing is recorded then, and
        // WriteTried and the write result keep their defaults.
        if (const std::optional<TTagEditOptions> mode = Change(T, ReadResult)) {
            Writes.push_back(*mode);
            Written = T;
            u.WriteTried = true;
            u.Written = WriteResult;
            u.WriteError = WriteError;
        }
        return u;
    }
};

class TrackSaveFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(Dir.isValid());
        // An empty file is enough: SaveTrackInfo has to find something under this name, while the
        // record itself comes from FakeStore.
        FN = Dir.filePath(QStringLiteral("x.mp3"));
        QFile f(FN);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    QTemporaryDir Dir;
    QString FN;
};

struct TSaveCase {
    bool Delete;
    bool TagsChanged;
    TTagEditResult ReadResult;
    TTagEditResult WriteResult;
    // The write modes expected, in order. An empty list means that the save must give up before
    // writing.
    std::vector<TTagEditOptions> Writes;
    bool Ok;
    const char* Message;  // how the message starts
    const char* Detail;   // a line it holds
};

void PrintTo(const TSaveCase& c, std::ostream* os)
{
    *os << (c.Delete ? "delete" : c.TagsChanged ? "tags" : "params") << " read " << int(c.ReadResult) << " write "
        << int(c.WriteResult);
}

class TrackSaveTest : public TrackSaveFileTest, public ::testing::WithParamInterface<TSaveCase> {};

TEST_P(TrackSaveTest, FlagsExpectedPartsAndMessages)
{
    const TSaveCase c = GetParam();
    FakeStore store;
    store.ReadResult = c.ReadResult;
    store.WriteResult = c.WriteResult;
    // Set in each case, including those that succeed. A message that appeared despite success
    // would be caught by the check for an empty one.
    store.WriteError = QStringLiteral("No space left on device (x.mp3)");
    TTrackEdit edit;
    edit.TagsChanged = c.TagsChanged;
    edit.DeleteAddInfo = c.Delete;
    // Each case carries a changed point, so there is additional information to save even when the
    // tags were not changed.
    edit.Points.SetValue(cpMix, 8.5);
    edit.Points.SetChecked(cpMix, true);
    const TTrackSaveResult r = SaveTrackInfo(store, FN, edit);
    // The read happens once and asks for the same parts in each case. What differs from case to
    // case is the write.
    EXPECT_EQ(store.Reads, std::vector<TTagEditOptions>{toAddInfo});
    EXPECT_EQ(store.Writes, c.Writes);
    EXPECT_EQ(r.Ok, c.Ok);
    if (*c.Message == 0) {
        EXPECT_TRUE(r.Message.isEmpty()) << r.Message.toStdString();
    } else {
        EXPECT_TRUE(r.Message.startsWith(QLatin1String(c.Message))) << r.Message.toStdString();
        EXPECT_TRUE(r.Message.contains(QLatin1String(c.Detail))) << r.Message.toStdString();
    }
    // A delete is left out, because the points in the record do not matter when the additional
    // information is removed.
    if (!store.Writes.empty() && !c.Delete) {
        EXPECT_EQ(store.Written.MixPoint, 8500);
        EXPECT_EQ(store.Written.Lyrics, QStringLiteral("kept")); // fields the window does not show
    }
}

constexpr TTagEditResult kBoth = trTag | trAdd;

// With both parts read, changed tags are written with toAddInfo, a change of parameters alone with
// toAddInfoOnly, and a delete with toDeleteAddInfo whether or not the tags changed. The result is
// judged by the parts that were asked for: trAdd alone is a success for parameters, but a failed
// tag save once the tags were changed too.
INSTANTIATE_TEST_SUITE_P(
    Flags, TrackSaveTest,
    ::testing::Values(
        TSaveCase{false, false, kBoth, kBoth, {toAddInfoOnly}, true, "", ""},
        TSaveCase{false, true, kBoth, kBoth, {toAddInfo}, true, "", ""},
        TSaveCase{true, true, kBoth, trAdd, {toDeleteAddInfo}, true, "", ""},
        TSaveCase{true, false, kBoth, 0, {toDeleteAddInfo}, false, "Saving additional information failed.",
                  "No space left on device"},
        TSaveCase{false, false, trTag, kBoth, {}, false, "Tag can not be loaded before saving", ""},
        // A part that was not read is not written; the other one is, and
        // the box says which was saved.
        TSaveCase{false, true, trAdd, trAdd, {toAddInfoOnly}, false, "Saving tag information failed.",
                  "The points and the other additional information were saved."},
        TSaveCase{false, true, trTag, trTag, {TTagEditOptions(0)}, false, "Saving additional information failed.",
                  "The tags were saved."},
        TSaveCase{false, true, 0, 0, {}, false, "Tag can not be loaded before saving", ""},
        TSaveCase{false, true, kBoth, 0, {toAddInfo}, false, "Saving tag and parameters failed.",
                  "No space left on device"},
        TSaveCase{false, true, kBoth, trAdd, {toAddInfo}, false, "Saving tag information failed.",
                  "The points and the other additional information were saved."},
        TSaveCase{false, true, kBoth, trTag, {toAddInfo}, false, "Saving additional information failed.",
                  "The tags were saved."},
        TSaveCase{false, false, kBoth, trTag, {toAddInfoOnly}, false, "Saving additional information failed.",
                  "were not written: No space left on device"},
        // Parameters only: a tag bit is not asked for.
        TSaveCase{false, false, kBoth, trAdd, {toAddInfoOnly}, true, "", ""}));

TEST_F(TrackSaveFileTest, AFileThatIsGoneIsNamedAndNothingIsWritten)
{
    FakeStore store;
    TTrackEdit edit;
    edit.Touched.set(size_t(TTrackControl::Title));
    ASSERT_TRUE(QFile::remove(FN));
    // FakeStore never looks at the disk and would report a successful read. The failure therefore
    // has to come from SaveTrackInfo's own look at the file.
    const TTrackSaveResult r = SaveTrackInfo(store, FN, edit);
    EXPECT_FALSE(r.Ok);
    EXPECT_TRUE(store.Writes.empty());
    EXPECT_TRUE(r.Message.contains(QLatin1String("no longer there"))) << r.Message.toStdString();
    EXPECT_TRUE(r.Message.contains(FN));
}

// The touched-field rule: each control that was changed sets its field, and
// every other field keeps what the file holds at the save.
struct TApplyCase {
    const char* Name;
    // Plays the user's action: it marks controls as touched or edits a point. The values
    // themselves are already filled in by the test.
    std::function<void(TTrackEdit&)> Edit;
    std::function<void(TPlaylistEntry&)> Expect;  // applied to the file's record
};

void PrintTo(const TApplyCase& c, std::ostream* os)
{
    *os << c.Name;
}

class ApplyTrackEditTest : public ::testing::TestWithParam<TApplyCase> {};

// The record as the file holds it. Several values are ones the window cannot show unchanged, such
// as CRLF line ends, a level between two slider steps and an identifier missing from its list.
// Writing them back from the controls would alter them, so they reveal a field that was set
// without being touched. Each call returns an independent copy.
TPlaylistEntry StoredRecord()
{
    TPlaylistEntry R;
    R.Title = QStringLiteral("their title");
    R.Comment = QStringLiteral("line 1\r\nline 2");
    R.PlayCount = 6;
    R.Rating = 15;  // more than the list shows
    R.Level = 3.45;
    R.CueIn = 2000;
    R.CueOut = 170000;
    R.Identifier = QStringLiteral("GONE");
    R.TagsList = QStringLiteral("unknown\tnews");
    R.SVField[1] = QStringLiteral("second");
    R.StartDate = QStringLiteral("2025-01-01");
    R.DisableSong = true;
    return R;
}

TEST_P(ApplyTrackEditTest, OnlyTouchedControlsSetTheirFields)
{
    const TApplyCase& c = GetParam();
    TPlaylistEntry loaded = StoredRecord();
    TTrackEdit edit;
    edit.Points.Load(loaded, 180000);
    // What the slider shows for the stored 3.45 dB. The two differ, so a level written without a
    // touch would turn up as 3.5.
    edit.LevelPosition = 35;
    edit.CustomFieldCnt = 3;
    // What the window's controls show: every field differs from the file.
    TPlaylistEntry& v = edit.Values;
    v.Title = QStringLiteral("mine");
    v.Comment = QStringLiteral("line 1\nline 2");
    v.PlayCount = 0;
    v.Rating = -1;
    v.Identifier.clear();
    v.TagsList = QStringLiteral("news");
    v.SVField[1] = QStringLiteral("edited");
    v.StartDate = QStringLiteral("2026-01-01");
    v.DisableSong = false;
    // Runs after the values are in place, so a case can decide what is touched and can also lower
    // the number of custom fields.
    c.Edit(edit);
    TPlaylistEntry R = StoredRecord();
    ApplyTrackEdit(edit, R);
    // Starts from the same stored record and receives just the changes the case expects. Comparing
    // the fields below then checks the touched one and the untouched ones in one go.
    TPlaylistEntry expected = StoredRecord();
    c.Expect(expected);
    EXPECT_EQ(R.Title, expected.Title);
    EXPECT_EQ(R.Comment, expected.Comment);
    EXPECT_EQ(R.PlayCount, expected.PlayCount);
    EXPECT_EQ(R.Rating, expected.Rating);
    EXPECT_DOUBLE_EQ(R.Level, expected.Level);
    EXPECT_EQ(R.CueIn, expected.CueIn);
    EXPECT_EQ(R.CueOut, expected.CueOut);
    EXPECT_EQ(R.Identifier, expected.Identifier);
    EXPECT_EQ(R.TagsList, expected.TagsList);
    EXPECT_EQ(R.SVField, expected.SVField);
    EXPECT_EQ(R.StartDate, expected.StartDate);
    EXPECT_EQ(R.DisableSong, expected.DisableSong);
}

void Touch(TTrackEdit& e, TTrackControl c)
{
    e.Touched.set(size_t(c));
}

// A case named after a control touches that control and expects the window's value in its field
// alone. The first case touches nothing and must give back the stored record. "start" needs no
// Touch call, since the point model keeps track of its own edits: 1.5 s is stored as 1500. "level"
// takes the slider's 35 / 10 = 3.5.
INSTANTIATE_TEST_SUITE_P(
    Controls, ApplyTrackEditTest,
    ::testing::Values(
        TApplyCase{"nothing", [](TTrackEdit&) {}, [](TPlaylistEntry&) {}},
        TApplyCase{"title", [](TTrackEdit& e) { Touch(e, TTrackControl::Title); },
                   [](TPlaylistEntry& x) { x.Title = QStringLiteral("mine"); }},
        TApplyCase{"comment", [](TTrackEdit& e) { Touch(e, TTrackControl::Comment); },
                   [](TPlaylistEntry& x) { x.Comment = QStringLiteral("line 1\nline 2"); }},
        TApplyCase{"start", [](TTrackEdit& e) { e.Points.SetValue(cpStart, 1.5); },
                   [](TPlaylistEntry& x) { x.CueIn = 1500; }},
        TApplyCase{"level", [](TTrackEdit& e) { Touch(e, TTrackControl::Level); },
                   [](TPlaylistEntry& x) { x.Level = 3.5; }},
        TApplyCase{"rating", [](TTrackEdit& e) { Touch(e, TTrackControl::Rating); },
                   [](TPlaylistEntry& x) { x.Rating = -1; }},
        TApplyCase{"play count", [](TTrackEdit& e) { Touch(e, TTrackControl::PlayCount); },
                   [](TPlaylistEntry& x) { x.PlayCount = 0; }},
        TApplyCase{"file type", [](TTrackEdit& e) { Touch(e, TTrackControl::FileType); },
                   [](TPlaylistEntry& x) { x.Identifier.clear(); }},
        TApplyCase{"user tags", [](TTrackEdit& e) { Touch(e, TTrackControl::UserTags); },
                   [](TPlaylistEntry& x) { x.TagsList = QStringLiteral("news"); }},
        TApplyCase{"custom field 2",
                   [](TTrackEdit& e) {
                       Touch(e, TTrackControl::CustomField);
                       // The bits count from 0, so bit 1 is the second custom field and matches
                       // SVField[1].
                       e.CustomFieldTouched.set(1);
                   },
                   [](TPlaylistEntry& x) { x.SVField[1] = QStringLiteral("edited"); }},
        TApplyCase{"custom field beyond the list",
                   [](TTrackEdit& e) {
                       // With one field in the list, index 0 is the last valid one. The bit for
                       // index 1 points past the list and must be ignored, which leaves the stored
                       // "second" in place.
                       e.CustomFieldCnt = 1;
                       e.CustomFieldTouched.set(1);
                   },
                   [](TPlaylistEntry&) {}},
        TApplyCase{"season", [](TTrackEdit& e) { Touch(e, TTrackControl::SeasonDates); },
                   [](TPlaylistEntry& x) {
                       // The season's dates share one control, so touching it takes the start date
                       // from the window.
                       x.StartDate = QStringLiteral("2026-01-01");
                       x.EndDate.clear();
                   }},
        TApplyCase{"disable song", [](TTrackEdit& e) { Touch(e, TTrackControl::DisableSong); },
                   [](TPlaylistEntry& x) { x.DisableSong = false; }}));

} // namespace
