// The playback controller on device 0: a pump pulls its decode mixer in
// blocks and, after each block, lets the main thread handle the engines'
// events, the controller's window messages and its next-track timer, so
// every start happens at a known rendered time. Which item sounds when is
// read back from the recording with a Goertzel filter per tone.

#include "Common/audio/audio_playback.h"

#include "Common/audio/audio_enginebass.h"
#include "Common/audio/audio_playlist.h"
#include "Common/com_playerini.h"
#include "Common/com_profile.h"
#include "Common/com_settings.h"
#include "Common/database/sv_trackinfo.h"
#include "Common/sv_entrykinds.h"
#include "Common/sv_playlistcmd.h"
#include "Utils/nv_utils.h"
#include "tests/platform/audiolib/sv_audiofixtures.h"
#include "tests/support/sv_floatwav.h"
#include "tests/support/sv_testenv.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

using namespace svaudio;

namespace {

constexpr quint32 kPlaybackRate = 44100;
constexpr int kChans = 2;
// Two tones that overlap at full level reach 0.6 at most, which stays below full scale.
constexpr float kAmp = 0.3f;

// A 32-bit float stereo WAV of Sec seconds of a sine (0 Hz: silence).
QString WriteTone(const QString& Path, double Sec, double Freq)
{
    // The phase comes from the frame number, so every tone starts at zero. A frequency of 0 gives
    // plain silence.
    const auto sine = [Freq](qint64 i) {
        return Freq > 0 ? kAmp * float(std::sin(2 * M_PI * Freq * double(i) / kPlaybackRate)) : 0.f;
    };
    svtest::WriteFileBytes(Path, svtest::FloatWavBytes(kPlaybackRate, kChans, qint64(std::llround(Sec * kPlaybackRate)), sine));
    return Path;
}

// Collects what goes to the global report sink. The reports of the controller's own event are kept
// apart in PlaybackTest::Reports, and the skip tests tell the two apart.
class TReportSink : public TPlaybackReportSink {
public:
    std::vector<std::pair<QString, int>> Reports;
    void PlaybackReport(const QString& text, int kind) override { Reports.emplace_back(text, kind); }
};

class PlaybackTest : public svtest::TempDirTest {
protected:
    // File types: 0 reserve, 1 general, then these by folder.
    enum { kAds = 2, kJingles = 3 };

    void SetUp() override
    {
        TempDirTest::SetUp();
        svtest::InitNoSound();
        SetConfig(CONFIG_FLOATDSP, 1);
        // As a decode stream the mixer advances only when Pump pulls it, and MIXER_NONSTOP makes
        // it deliver full blocks even with nothing playing. Pump asserts full blocks, so it needs
        // both.
        Mixer = Mixer_StreamCreate(kPlaybackRate, kChans, STREAM_DECODE | SAMPLE_FLOAT | MIXER_NONSTOP);
        ASSERT_NE(Mixer, 0u);

        // The global Profile is borrowed for the test. TearDown puts the old pointer back before
        // the profile made here is destroyed.
        savedProfile = Profile;
        profile = std::make_unique<TProfileStd>();
        profile->CutSilence = true;
        TFileTypesArray* types = profile->FileTypes;
        // The order of adding fixes the indexes: Reserve 0, General 1, Ads 2, Jingles 3. kAds and
        // kJingles depend on it.
        types->Clear();
        types->Add()->Name = QStringLiteral("Reserve");
        types->Add()->Name = QStringLiteral("General");
        QDir().mkpath(Path("ads"));
        QDir().mkpath(Path("jingles"));
        AddType("Ads", Path("ads"));
        AddType("Jingles", Path("jingles"));
        Profile = profile.get();

        player.Preload = false;
        player.SmoothSeek = false;
        player.CrossfadeCurve = csLine;

        TDatabaseParams params;
        params.DBPath = Path("tracks.db");
        params.UsrDir = Path("data/");
        QDir().mkpath(params.UsrDir);
        InitTagEdit(aiFile, params);

        previousSink = SetPlaybackReportSink(&sink);
        // Time for the controller is the amount of audio rendered, not the wall clock: after 500
        // ms of output the tick is 100500. The function holds this fixture, so TearDown must clear
        // it.
        TPlayback::SetTickSource([this] { return 100000 + qint64(RenderedMs()); });
    }

    // The playlist goes before the controller it points to, and events still queued are delivered
    // before the mixer is freed. The profile may go only after the controller, which was given a
    // plain pointer to it.
    void TearDown() override
    {
        pl.reset();
        pb.reset();
        DeliverAll();
        StreamFree(Mixer);
        TPlayback::SetTickSource({});
        SetPlaybackReportSink(previousSink);
        DoneTagEdit();
        Profile = savedProfile;
        profile.reset();
        ResetPlaylistShutdown();
        TempDirTest::TearDown();
    }

    // A file gets its type from the folder it lies in, so a test picks the type by choosing where
    // to write the WAV.
    TPlFileType* AddType(const char* Name, const QString& Folder)
    {
        TPlFileType* t = profile->FileTypes->Add();
        t->Name = QString::fromUtf8(Name);
        t->FileTypeFolders = Folder;
        return t;
    }

    // A controller with a playlist; APreview: as the pre-listen windows make it.
    void Make(bool APreview = false, svaudio::THandle AMixer = 0, bool AOwnMixer = true)
    {
        // AMixer counts only when AOwnMixer is false, which lets a test pass 0 for no mixer. Clock
        // is read at each call, so a test can move the date after the controller was made.
        pb = std::make_unique<TPlayback>(AOwnMixer ? Mixer : AMixer, nullptr, [this] { return Clock; });
        pb->SetPlayerSettings(&player);
        pb->SetProfileSettings(profile.get());
        pb->SetFileTypes(profile->FileTypes);
        if (APreview) {
            pb->SetPlaycountUpdate(false);
            pb->SetMarkAsPlayed(false);
        }
        pb->OnReportEvent = [this](const QString& AMsg, int AType) { Reports.emplace_back(AMsg, AType); };
        // Skipped items are left out, so Starts holds only real attempts to play. The handlers run
        // after a block was added to Out, which is why start times come in steps of 10 ms.
        pb->OnBeforePlay = [this](TPlayback*, bool ASkipped) {
            if (!ASkipped)
                Starts.push_back(RenderedMs());
        };
        pb->OnAfterPlay = [this](TPlayback*, bool AError) { Failures += AError ? 1 : 0; };
        pb->OnStop = [this](TPlayback*, bool ABreak) { Stops.push_back(ABreak); };
        pl = std::make_unique<TPlaylist>();
        // Playlist and controller refer to each other, so both directions are set before anything
        // can be started.
        pl->SetPlayback(pb.get());
        pb->SetCurrentPlaylist(pl.get());
    }

    // AMix is the mix point in milliseconds before the end: 500 on a two-second tone lets the next
    // item start at 1500. The default of -1 sets no overlap of its own.
    TPlaylistItem* Add(const QString& AFN, qint32 AMix = -1)
    {
        TPlaylistAddParams params;
        params.Init();
        TPlaylistItem* it = pl->AddTrack(AFN, params);
        it->Mix = AMix;
        return it;
    }

    // The second argument of Play says whether the start was made by hand; here it is false, so
    // the automatic rules apply.
    void Start(int AIndex = 0)
    {
        pl->SetCurrentTrack(pl->GetPlaylistItem(AIndex));
        pb->Play(-1, false);
    }

    // Waits up to ten seconds of real time for the engines' queue to run empty. A failed ASSERT
    // leaves only this function, so the caller carries on after it.
    static void DeliverAll()
    {
        ASSERT_TRUE(svtest::PumpEventsUntil([] { return !TPlaybackEngineBass::CheckQueuedEvents(); }, 10000));
    }

    // Pulls Ms of the mixer in 10 ms blocks; after each block the queued
    // engine events and window messages are handled and a running
    // next-track timer fires (its 50 ms shrink to one block).
    void Pump(int Ms)
    {
        // One block is 441 frames, or 3528 bytes of stereo float. Ms is in effect rounded up to
        // whole blocks.
        const qint64 block = kPlaybackRate / 100;
        std::vector<float> buf(size_t(block * kChans));
        for (int done = 0; done < Ms; done += 10) {
            ASSERT_EQ(ChannelGetData(Mixer, buf.data(), quint32(block * kChans * 4)), int(block * kChans * 4));
            Out.insert(Out.end(), buf.begin(), buf.end());
            DeliverAll();
            QCoreApplication::processEvents();
            // Handling window messages may stop or start engines and so queue new events. These
            // are delivered too before the next block is pulled.
            DeliverAll();
            if (pb && pb->NextTrackTimerActive())
                pb->ProcessNextTrack();
        }
    }
    // Out holds interleaved samples, so its size is divided by the channels to get frames: 88200
    // samples are 44100 frames, or 1000 ms.
    double RenderedMs() const { return double(Out.size() / kChans) * 1000.0 / kPlaybackRate; }

    // Amplitude of Freq in the left channel between two rendered times.
    double Tone(double FromMs, double ToMs, double Freq) const
    {
        // Correlates the samples with a cosine and a sine of the wanted frequency; the factor 2/n
        // turns the sum into the amplitude, so a full tone gives about 0.3. The range must not be
        // empty and must already be rendered, since Out is read without a check.
        const qint64 a = qint64(FromMs * kPlaybackRate / 1000), n = qint64((ToMs - FromMs) * kPlaybackRate / 1000);
        double re = 0, im = 0;
        const double w = 2 * M_PI * Freq / kPlaybackRate;
        for (qint64 i = 0; i < n; ++i) {
            const double x = Out[size_t((a + i) * kChans)];
            re += x * std::cos(w * double(i));
            im -= x * std::sin(w * double(i));
        }
        return 2 * std::sqrt(re * re + im * im) / double(n);
    }
    double Peak(double FromMs, double ToMs) const
    {
        double p = 0;
        for (qint64 i = qint64(FromMs * kPlaybackRate / 1000); i < qint64(ToMs * kPlaybackRate / 1000); ++i)
            p = std::max(p, double(std::fabs(Out[size_t(i * kChans)])));
        return p;
    }
    // Sounds needs more than 0.1 and Silent less than 0.015. A level in between is neither, so the
    // negation of one does not prove the other.
    bool Sounds(double FromMs, double ToMs, double Freq) const { return Tone(FromMs, ToMs, Freq) > kAmp / 3; }
    bool Silent(double FromMs, double ToMs, double Freq) const { return Tone(FromMs, ToMs, Freq) < kAmp / 20; }

    bool Reported(const QString& AText, int AKind) const
    {
        for (const auto& r : Reports)
            if (r.first.contains(AText) && r.second == AKind)
                return true;
        return false;
    }

    THandle Mixer = 0;
    TProfileStd* savedProfile = nullptr;
    std::unique_ptr<TProfileStd> profile;
    TPlayerSettings player;
    TReportSink sink;
    TPlaybackReportSink* previousSink = nullptr;
    std::unique_ptr<TPlayback> pb;
    std::unique_ptr<TPlaylist> pl;
    // Everything rendered since the fixture began, and also the source of the clock. Clearing it
    // sets the rendered time back to zero.
    std::vector<float> Out;
    std::vector<double> Starts;
    std::vector<bool> Stops;
    std::vector<std::pair<QString, int>> Reports;
    int Failures = 0;
    // Counted in days, so .5 is noon and 1/24 is one hour.
    TDateTime Clock = 46000.5;
};

// ---- A block of tones, tones of keys, a pause and a container ----

TEST_F(PlaybackTest, ABlockPlaysInOrderWithItsOverlapsAndGaps)
{
    Make();
    Add(WriteTone(Path("a440.wav"), 2.0, 440), 500);
    Add(WriteTone(Path("b550.wav"), 2.0, 550), 500);
    Add(QStringLiteral("dtmf=12"));
    // Two seconds of silence, which moves the following start from 3520 to 5520.
    Add(QStringLiteral("pause #2"));
    Add(QStringLiteral("container=") + Path("missing.wav"));
    Add(WriteTone(Path("c660.wav"), 2.0, 660));
    Start();
    Pump(8000);

    // Starts: 440 at 0; 550 at its mix point 500 ms before 440's end; the
    // keys at 550's mix point; the pause at the keys' end (2 x 160 + 200 ms);
    // the container fails and 660 follows through the next-track timer.
    ASSERT_EQ(Starts.size(), 6u) << "one start per item, the failed container included";
    EXPECT_NEAR(Starts[1], 1500, 15);
    EXPECT_NEAR(Starts[2], 3000, 30);
    EXPECT_NEAR(Starts[3], 3520, 25);
    EXPECT_NEAR(Starts[4], 5520, 25);
    // The container counts as a start although it cannot be opened. The timer then brings the next
    // item within a block or so, so both times nearly agree.
    EXPECT_NEAR(Starts[5], Starts[4], 30);

    EXPECT_TRUE(Sounds(100, 1450, 440));
    EXPECT_TRUE(Silent(100, 1450, 550));
    EXPECT_TRUE(Sounds(1550, 1950, 440)) << "the first tone still plays over the mix";
    EXPECT_TRUE(Sounds(1550, 1950, 550));
    EXPECT_TRUE(Silent(2050, 2950, 440));
    // The keys last 160 ms each without a gap, so key 1 runs from 3000 to 3160 and key 2 to 3320.
    // Key 1 is made of 697 and 1209 Hz, and 1336 Hz belongs to key 2 but not to key 1.
    EXPECT_TRUE(Sounds(3020, 3140, 697)) << "key 1's low tone";
    EXPECT_TRUE(Sounds(3020, 3140, 1209));
    EXPECT_TRUE(Sounds(3180, 3300, 1336)) << "key 2's high tone";
    EXPECT_LT(Peak(3600, 5500), 1e-4) << "the pause is silence";
    EXPECT_TRUE(Sounds(Starts[5] + 50, Starts[5] + 1900, 660));
    EXPECT_TRUE(Silent(3600, 5500, 660));

    EXPECT_TRUE(Reported(QStringLiteral("Unable to play! Error code"), 0));
    EXPECT_EQ(Failures, 0) << "an engine that cannot open is no failed Play";
    EXPECT_TRUE(pl->GetPlaylistItem(0)->Played);
}

TEST_F(PlaybackTest, TheFourthMixWithinASecondWaitsForTheRateLimit)
{
    for (const bool clearWait : {false, true}) {
        SCOPED_TRACE(clearWait ? "wParam 2 clears the wait" : "the wait");
        // Both runs share one fixture. Emptying Out takes the rendered time back to zero, so the
        // same start times can be expected in each run.
        Out.clear();
        Starts.clear();
        Make();
        // Five tones of 300 ms, from 440 to 880 Hz. They start at 0, 300, 600 and 900; the fifth
        // would be due at 1200, which is the fourth mix within a second.
        for (int i = 0; i < 5; ++i)
            Add(WriteTone(Path(QStringLiteral("s%1.wav").arg(i)), 0.3, 440 + 110 * i));
        Start();
        // Stops 30 ms after the fourth tone ended, at a point where the fifth is already held
        // back.
        Pump(1230);
        ASSERT_EQ(Starts.size(), 4u);
        EXPECT_NEAR(Starts[3], 900, 15);
        // Sent at 1230, so the waiting track starts with the next block at 1240. Without it the
        // wait lasts until 900 + 1000 = 1900.
        if (clearWait)
            pb->WndProc(WM_PLAYBACK_NEXTTRACK, 2, 0);
        Pump(1000);
        ASSERT_EQ(Starts.size(), 5u);
        // Once a second has passed since the third counted mix event.
        if (clearWait)
            EXPECT_NEAR(Starts[4], 1240, 20);
        else
            EXPECT_NEAR(Starts[4], 1900, 20);
        // 880 Hz is the fifth tone; it must not be heard before its recorded start.
        EXPECT_TRUE(Silent(1210, Starts[4] - 5, 880));
        // The mixer stays for the next run, so the engines of this one have to be gone and their
        // events delivered before a new controller is made.
        pl.reset();
        pb.reset();
        DeliverAll();
    }
}

// ---- Skip rules ----

struct TSkipCase {
    const char* Name;
    bool SkipAfter;     // Jingles skip after Ads
    bool SkipBefore;    // Jingles skip before Ads
    bool Repeat;        // RepeatTrack on
    bool Manual;        // the jingle is started by hand
    bool JingleSkipped;
    // Where it is looked for depends on JingleSkipped: a skip is reported by the controller's
    // event, an ignored rule by the global sink, both with kind 1. If empty, the controller must
    // report nothing at all.
    const char* Report; // part of the report, empty for none
};

// Runs the playback fixture once per row of the Rules table, each time with a fresh profile, so
// the rules set on the jingle type do not carry over.
class PlaybackSkipTest : public PlaybackTest, public ::testing::WithParamInterface<TSkipCase> {};

TEST_P(PlaybackSkipTest, FileTypeRulesSkipTheJingle)
{
    const TSkipCase& c = GetParam();
    TPlFileType* jingles = profile->FileTypes->GetItem(kJingles);
    jingles->SkipAfterFileTypes = c.SkipAfter;
    // The type is named "Ads" and listed here in lower case, so the rule has to match names
    // without regard to case.
    jingles->SkipFTList = {QStringLiteral("ads")};
    jingles->SkipBeforeFileTypes = c.SkipBefore;
    jingles->SkipBeforeFTList = {QStringLiteral("Ads")};
    Make();
    pb->Options().SetRepeatTrack(c.Repeat);
    // For the rule that looks ahead the jingle comes first with the ad behind it. For the rule
    // that looks back it follows the ad, and a music track is added so there is something to go on
    // to.
    if (c.SkipBefore) {
        Add(WriteTone(Path("jingles/j.wav"), 0.5, 550));
        Add(WriteTone(Path("ads/a.wav"), 0.5, 440));
    } else {
        Add(WriteTone(Path("ads/a.wav"), 0.5, 440));
        Add(WriteTone(Path("jingles/j.wav"), 0.5, 550));
        Add(WriteTone(Path("m.wav"), 0.5, 660));
    }
    // The next-track walk passes over a jingle after an ad by itself;
    // these rules act on a track the host makes current.
    double from = 50;
    Start();
    if (!c.SkipBefore) {
        Pump(200);
        // At 200 ms the host makes the jingle current while the ad still plays. The listening
        // window then starts at 250, leaving 50 ms for the change.
        pl->SetCurrentTrack(pl->GetPlaylistItem(1));
        pb->Play(0, c.Manual);
        from = 250;
    }
    Pump(400);
    // The window of 300 ms ends before a 500 ms tone could, so it hears one item. Both checks are
    // needed because a level between the two limits would satisfy neither.
    EXPECT_EQ(Silent(from, from + 300, 550), c.JingleSkipped);
    EXPECT_EQ(Sounds(from, from + 300, 550), !c.JingleSkipped);
    if (c.JingleSkipped) {
        EXPECT_TRUE(Sounds(from, from + 300, c.SkipBefore ? 440 : 660)) << "the next item follows at once";
    }
    const QString report = QString::fromUtf8(c.Report);
    if (c.JingleSkipped)
        EXPECT_TRUE(Reported(report, 1));
    else if (!report.isEmpty())
        EXPECT_TRUE(std::any_of(sink.Reports.begin(), sink.Reports.end(),
                                [&](const auto& r) { return r.first.contains(report) && r.second == 1; }));
    else
        EXPECT_TRUE(Reports.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Rules, PlaybackSkipTest,
    ::testing::Values(TSkipCase{"after", true, false, false, false, true, "\"Skip after set file types\" option"},
                      TSkipCase{"afterRepeat", true, false, true, false, false,
                                "\"Skip after set file types\" was ignored because Repeat Track"},
                      TSkipCase{"afterManual", true, false, false, true, false, ""},
                      TSkipCase{"before", false, true, false, false, true, "\"Skip before set file types\" option"},
                      TSkipCase{"none", false, false, false, false, false, ""}),
    [](const auto& info) { return std::string(info.param.Name); });

// ---- Play count ----

TEST_F(PlaybackTest, APlayIsCountedOnTheFileAndAPreviewIsNot)
{
    const QString counted = WriteTone(Path("counted.wav"), 0.5, 440);
    const QString previewed = WriteTone(Path("previewed.wav"), 0.5, 440);
    // Reads the file's information into a new entry at each call, so the checks see what was
    // stored and not what the playlist item holds.
    auto playCount = [](const QString& FN) {
        TPlaylistEntry T;
        ReadTrackInfo(FN, T, toAddInfo, nullptr);
        return T;
    };

    Make();
    TPlaylistItem* item = Add(counted);
    // Each play is cut off after 50 ms of a 500 ms tone and still has to be counted, so a play
    // counts without reaching its end.
    for (int i = 0; i < 6; ++i) {
        Clock = 46000.5 + i / 24.0; // one hour later each time
        pl->SetCurrentTrack(item);
        pb->Play(0, true);
        Pump(50);
    }
    const TPlaylistEntry T = playCount(counted);
    EXPECT_EQ(T.PlayCount, 6);
    EXPECT_EQ(T.DateLastPlayed, FormatDateTimeISO(46000.5 + 5 / 24.0));
    const QStringList history = T.LastPlayedHistory.split(QRegularExpression("[\r\n]+"), Qt::SkipEmptyParts);
    // Six plays were made and the oldest drops out: the newest, five hours after the first, leads
    // the list, and the play at one hour ends it.
    ASSERT_EQ(history.size(), 5) << "the five newest plays";
    EXPECT_EQ(history.first(), FormatDateTimeISO(46000.5 + 5 / 24.0));
    EXPECT_EQ(history.last(), FormatDateTimeISO(46000.5 + 1 / 24.0));
    EXPECT_TRUE(item->Played);
    pl.reset();
    pb.reset();

    Make(true);
    item = Add(previewed);
    Start();
    Pump(200);
    EXPECT_EQ(playCount(previewed).PlayCount, 0);
    EXPECT_TRUE(playCount(previewed).DateLastPlayed.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(GetSidecarFileName(previewed))) << "a preview writes nothing back";
    EXPECT_FALSE(item->Played);
    EXPECT_TRUE(Sounds(20, 180, 440)) << "the preview still plays";
}

// ---- Transport and mixer 0 ----

TEST_F(PlaybackTest, StopFadesOutAndASecondStopCuts)
{
    Make();
    Add(WriteTone(Path("a.wav"), 5.0, 440));
    // Never meant to be heard; a wrong start after the stop would show up through it in the peak
    // check.
    Add(WriteTone(Path("b.wav"), 5.0, 550));
    Start();
    Pump(500);
    pb->Stop(1000);
    EXPECT_TRUE(pb->StopFlag());
    EXPECT_EQ(Stops, std::vector<bool>{false});
    Pump(500);
    // The fade runs from 500 to 1500, and this window is centred 310 ms into it. A straight fall
    // would leave 0.69 of the level there, within the limits of 0.3 and 0.8.
    const double mid = Tone(760, 860, 440);
    EXPECT_GT(mid, kAmp * 0.3);
    EXPECT_LT(mid, kAmp * 0.8) << "half way through the fade-out";
    // Comes at 1000, while the first fade is still running, and must end it at once in spite of
    // its own 1000 ms.
    pb->Stop(1000);
    Pump(2000);
    EXPECT_LT(Peak(1050, 3000), 1e-4) << "the second stop cuts at once, and nothing starts after it";
    EXPECT_EQ(pl->CurrentTrack(), nullptr);
}

TEST_F(PlaybackTest, WithoutAMixerAStartFailsOnceAndNothingElseBreaks)
{
    // The controller gets mixer 0, while Pump goes on pulling the fixture's mixer, so rendered
    // time still advances and events are handled.
    Make(true, 0, false);
    Add(WriteTone(Path("a.wav"), 0.5, 440));
    Start();
    Pump(500);
    ASSERT_EQ(Failures, 1);
    // Counted one by one, because Reported would not notice the same failure being reported again
    // and again.
    int unable = 0;
    for (const auto& r : Reports)
        unable += r.first.startsWith(QStringLiteral("Unable to play")) ? 1 : 0;
    EXPECT_EQ(unable, 1);
    EXPECT_FALSE(Stops.empty()) << "the end of the list stops the controller";
    EXPECT_NO_THROW(pb->Stop(0));
    EXPECT_EQ(pb->PlaybackPos(), 0);
}

TEST_F(PlaybackTest, WithoutAPlaylistTheTransportRaises)
{
    pb = std::make_unique<TPlayback>(Mixer, nullptr, [] { return 0.0; });
    // The plus sign turns each lambda into a plain function pointer, which gives the list the
    // single type the loop needs.
    for (auto op : {+[](TPlayback& p) { p.Play(0, true); }, +[](TPlayback& p) { p.Stop(0); },
                    +[](TPlayback& p) { p.Next(0); }, +[](TPlayback& p) { p.Prev(0); }}) {
        try {
            op(*pb);
            ADD_FAILURE() << "no exception";
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), QStringLiteral("Playlist not assigned."));
        }
    }
    // Pause does nothing without a playlist, unlike the four calls above, and a null playlist is
    // refused when it is set.
    EXPECT_NO_THROW(pb->Pause(0));
    EXPECT_THROW(pb->SetCurrentPlaylist(nullptr), Exception);
}

TEST_F(PlaybackTest, BreakStopsAtTheEndAndStartsNothing)
{
    Make();
    Add(WriteTone(Path("a.wav"), 0.5, 440));
    Add(WriteTone(Path("b.wav"), 0.5, 550));
    pb->Options().SetBreak(true);
    Start();
    Pump(1000);
    // The flag tells a stop made by the break option from one made by Stop, which reports false.
    EXPECT_EQ(Stops, std::vector<bool>{true});
    EXPECT_EQ(pl->CurrentTrack(), nullptr);
    // The first tone ends at 500, so without the break the second would fill this window.
    EXPECT_TRUE(Silent(550, 950, 550));
    EXPECT_FALSE(pb->ExpectedPlaying());
}

TEST_F(PlaybackTest, TheDebugLogIsWrittenOnlyWhenSwitchedOn)
{
    Make();
    Add(WriteTone(Path("a.wav"), 0.3, 440));
    Start();
    Pump(100);
    // A whole start has been handled by now, so a log file would exist if writing did not depend
    // on the switch.
    EXPECT_FALSE(QFileInfo::exists(Path("log/playbackdebuglog.txt")));
    TPlayback::EnableDebugLog(Path("log"));
    QDir().mkpath(Path("log"));
    // The name is written in braces in front of each entry, which tells several controllers apart
    // in one log.
    pb->SetName(QStringLiteral("pre"));
    pb->Stop(0);
    // The switch belongs to the class, not to one controller, so it must be off again before other
    // tests run.
    TPlayback::DisableDebugLog();
    QFile f(Path("log/playbackdebuglog.txt"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_TRUE(f.readAll().contains("{pre} Stop"));
}

} // namespace

// ---- Internet-stream status ----

class TFakeNetStream : public TNetworkStreamSource {
public:
    // The test sets these fields and the getters hand them out unchanged. The remaining calls do
    // nothing, so a status change happens only when the test sends one.
    QString StatusText, Song, Name;
    int Code = 0;
    void StreamCreate(quint32, int, int, THandle) override {}
    bool CheckStream() override { return true; }
    void SetBufferStateCheckEnabled(bool) override {}
    void SetDisableTitleSync(bool) override {}
    void SetStallTimeout(int) override {}
    QString Status() const override { return StatusText; }
    QString SongTitle() const override { return Song; }
    QString StreamName() const override { return Name; }
    int ErrCode() const override { return Code; }
    QByteArray Artwork() const override { return {}; }
};

TEST_F(PlaybackTest, StreamStatusBecomesTheItemsTitle)
{
    // A plain pointer to an object the controller side owns; it may be used only until the
    // controller is destroyed.
    TFakeNetStream* stream = nullptr;
    // The factory writes to a local variable of this test, so it has to be taken out again before
    // the test returns.
    SetNetworkStreamFactory([&stream](const QString&, int, HWND, int, int) {
        auto s = std::make_unique<TFakeNetStream>();
        stream = s.get();
        return s;
    });
    profile->SetHideStreamURL(false);
    profile->IncludeStreamNameInTitle = true;
    Make();
    int ready = 0, titles = 0;
    pb->OnNetStreamReady = [&](TPlayback*) { ++ready; };
    pb->OnPlayingTitleUpdate = [&](TPlayback*) { ++titles; };
    TPlaylistItem* item = Add(QStringLiteral("http://radio.example/live"));
    Start();
    ASSERT_NE(stream, nullptr);
    // Sends a status the way a stream would: the kind in wParam and the item's id in lParam, which
    // names the item whose title is to change.
    auto status = [&](int AKind) { pb->WndProc(WM_NETSTREAM_STATUS, WPARAM(AKind), LPARAM(item->ItemId)); };

    stream->StatusText = QStringLiteral("Connecting");
    status(nsStatus);
    // As hiding the address is switched off, the title shows the status in brackets followed by
    // the address.
    EXPECT_EQ(item->TrackTitle, QStringLiteral("[Connecting] http://radio.example/live"));
    status(nsReady);
    EXPECT_EQ(ready, 1);
    stream->Song = QStringLiteral("Artist - Song");
    stream->Name = QStringLiteral("Radio One");
    status(nsTitle);
    EXPECT_EQ(item->TrackTitle, QStringLiteral("Artist - Song (Radio One)"));
    EXPECT_EQ(titles, 1);
    item->BroadcastTitle = QStringLiteral("The Morning Show");
    status(nsTitle);
    EXPECT_EQ(item->TrackTitle, QStringLiteral("The Morning Show")) << "a broadcast title wins";
    stream->Code = 41;
    status(nsError);
    EXPECT_TRUE(Reported(QStringLiteral("Unable to play! Error code 41 ("), 0));
    // A message is delivered through the window as well.
    PostMessage(pb->Wnd(), WM_NETSTREAM_STATUS, nsReady, LPARAM(item->ItemId));
    EXPECT_TRUE(svtest::PumpEventsUntil([&] { return ready == 2; }, 2000));
    pl.reset();
    pb.reset();
    SetNetworkStreamFactory({});
}

TEST_F(PlaybackTest, AScanThatEndsAfterTheStartStillMovesTheEnd)
{
    // 1 s of tone, then 1 s of digital silence that the scan cuts.
    const QString fn = WriteTone(Path("tail.wav"), 2.0, 440);
    QByteArray bytes = svtest::ReadFileBytes(fn);
    // Skips the 44 byte header and one second of sound, at 8 bytes per stereo float frame, then
    // clears the second that follows: 352800 bytes.
    std::memset(bytes.data() + 44 + kPlaybackRate * 8, 0, size_t(kPlaybackRate * 8));
    svtest::WriteFileBytes(fn, bytes);
    Make();
    // The start does not wait for the silence scan, so the track begins with its full length and
    // the scan's result arrives later.
    pb->ScanWaitMs = 0;
    Add(fn);
    Add(WriteTone(Path("next.wav"), 1.0, 550));
    Start();
    ASSERT_NE(pb->MainStream(), nullptr);
    EXPECT_EQ(pb->MainStream()->GetTimeMark(tmCueOut), 2000) << "until the scan ends the track plays whole";
    // No audio is pulled during this wait, so the track is still at its beginning when the end
    // moves from 2000 to about 1000.
    ASSERT_TRUE(svtest::PumpEventsUntil([&] { return pb->MainStream()->GetTimeMark(tmCueOut) < 1100; }, 5000));
    // Shorter than the uncut 2000 ms, so a second start within it can only come from the moved
    // end.
    Pump(1600);
    ASSERT_EQ(Starts.size(), 2u);
    EXPECT_LT(Starts[1], 1100) << "the next track starts where the sound ended";
    EXPECT_TRUE(Sounds(Starts[1] + 50, Starts[1] + 400, 550));
}
