// Playback engines on device 0: a pump pulls the playback mixer in blocks
// and, after each block, lets the main thread handle what the message
// thread hands it, recording each engine event at the rendered time.

#include "Common/audio/audio_dtmf.h"
#include "Common/audio/audio_enginebass.h"
#include "Common/audio/audio_playlist.h"
#include "Common/com_playerini.h"
#include "Common/sv_playlistcmd.h"
#include "tests/platform/audiolib/sv_audiofixtures.h"
#include "tests/support/sv_fakeenginehost.h"
#include "tests/support/sv_sinefit.h"
#include "tests/support/sv_testenv.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <mutex>

using namespace svaudio;

namespace {

// The playback mixer runs at this rate and Sine takes its index at this rate, so a WAV written
// with another Rate but filled by Sine would sound at a shifted pitch.
constexpr quint32 kEngineRate = 44100;
// WriteWav puts the same value in both channels, which is why the measuring helpers look at the
// left one alone.
constexpr int kChans = 2;

// A 32-bit float WAV of Sec seconds whose every channel is Fn(frame).
QString WriteWav(const QString& Path, double Sec, const std::function<float(qint64)>& Fn, quint32 Rate = kEngineRate)
{
    // Sec * Rate may land just below a whole number in binary; rounding keeps 0.3 s at 13230
    // frames where a plain cast could lose one.
    const qint64 frames = qint64(std::llround(Sec * Rate));
    // Eight bytes a frame, so one second takes 352800. The loops below fill the whole buffer, so
    // it needs no clearing first.
    QByteArray data(int(frames * kChans * 4), Qt::Uninitialized);
    auto* f = reinterpret_cast<float*>(data.data());
    for (qint64 i = 0; i < frames; ++i)
        for (int c = 0; c < kChans; ++c)
            f[i * kChans + c] = Fn(i);
    // WAV header numbers go low byte first: 44100 (0xAC44) is written as 44 AC 00 00.
    auto le32 = [](QByteArray& b, quint32 v) {
        for (int i = 0; i < 4; ++i)
            b.append(char((v >> (8 * i)) & 0xFF));
    };
    auto le16 = [](QByteArray& b, quint16 v) {
        b.append(char(v & 0xFF));
        b.append(char(v >> 8));
    };
    QByteArray h("RIFF");
    // The RIFF size counts what follows it: 4 bytes of "WAVE", 24 of the format chunk, 8 of the
    // data chunk's header, then the samples. One second gives 352836.
    le32(h, quint32(36 + data.size()));
    // The blank after "fmt" belongs to the four-letter chunk name.
    h.append("WAVEfmt ");
    le32(h, 16);
    le16(h, 3); // IEEE float
    le16(h, kChans);
    le32(h, Rate);
    // Bytes a second, 44100 * 2 * 4 = 352800; the next field is the size of one frame, 8 bytes.
    le32(h, Rate * kChans * 4);
    le16(h, kChans * 4);
    le16(h, 32);
    h.append("data");
    le32(h, quint32(data.size()));
    QFile file(Path);
    // An ASSERT macro returns without a value and so does not compile in a function that returns
    // the path.
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(h + data);
    return Path;
}

float Sine(qint64 I, double Freq, float Amp)
{
    return Amp * float(std::sin(2 * M_PI * Freq * double(I) / kEngineRate));
}

// One handled engine event. As the time is taken at handling, it can lie up to a block or so after
// the mark itself.
struct TEvent {
    QString Name;
    double Ms; // rendered time when the main thread handled it
};

// Time stands still here unless a test pulls the mixer: Pump renders a stretch, appends it to Out
// and handles the queued events, and the position in Out is the clock for samples and events
// alike. Tests put their settings in Host, make an engine, set its marks, play and pump.
class EngineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        svtest::InitNoSound();
        SetConfig(CONFIG_FLOATDSP, 1);
        ASSERT_TRUE(Dir.isValid());
        // A decode stream has no playback of its own and waits to be pulled. MIXER_NONSTOP keeps
        // it delivering full blocks of silence when no item plays, which Pump asserts on when it
        // runs past an item's end.
        Mixer = Mixer_StreamCreate(kEngineRate, kChans, STREAM_DECODE | SAMPLE_FLOAT | MIXER_NONSTOP);
        ASSERT_NE(Mixer, 0u);
        // The plain starting point: hard seeks, no preload and straight-line fades. Tests that are
        // about one of these change it before they make their engine.
        Host.Player.SmoothSeek = false;
        Host.Player.PreloadTime = 0;
        Host.Player.CrossfadeCurve = csLine;
    }
    void TearDown() override
    {
        // The engines go while their mixer still exists, then the queue is emptied so that no
        // message of this test is left for the next one, and the mixer goes last.
        Engines.clear();
        DeliverAll();
        StreamFree(Mixer);
    }

    QString Path(const QString& Name) const { return Dir.path() + "/" + Name; }
    // A constant level makes gain readable from a single sample: the rendered value divided by
    // Level is the gain at that moment, with no phase to consider.
    QString Dc(const QString& Name, double Sec, float Level = 0.5f)
    {
        return WriteWav(Path(Name), Sec, [Level](qint64) { return Level; });
    }

    // An engine on the playback mixer, with the marks every item gets from
    // the controller; events are recorded by name.
    template <class T = TPlaybackEngineFile>
    TPlaybackEngineBass* Make(const QString& AFN, double ATimeStretchPercent = 0)
    {
        auto e = std::make_unique<T>(AFN, Mixer);
        e->SetPlayback(&Host);
        // Set before InitPlayback; the time-stretch test relies on a refused tempo being reported
        // before Make returns.
        e->SetTimeStretchPercent(ATimeStretchPercent);
        e->InitPlayback();
        // Builds a handler that notes the event's name with the time rendered so far.
        // OnPreloadEvent gets none here; the test that expects it sets its own.
        auto rec = [this](const char* n) { return [this, n](TPlaybackEngine*) { Events.push_back({n, RenderedMs()}); }; };
        e->OnMixEvent = rec("mix");
        e->OnEndEvent = rec("end");
        e->OnFadeOutEvent = rec("fadeout");
        e->OnOutroEvent = rec("outro");
        e->OnStartSilenceEnd = rec("silenceend");
        e->OnDurationLimit = rec("limit");
        // The vector owns the engine through a pointer, so the returned address stays good when
        // more engines are added, until TearDown clears them.
        Engines.push_back(std::move(e));
        return Engines.back().get();
    }

    static void DeliverAll()
    {
        // Waits up to ten seconds for the queue to run empty. A failed ASSERT leaves just this
        // helper: the failure is recorded and the caller carries on.
        ASSERT_TRUE(svtest::PumpEventsUntil([] { return !TPlaybackEngineBass::CheckQueuedEvents(); }, 10000));
    }

    // Pulls Ms of the playback mixer in blocks of BlockMs; after each block
    // the queued events are handled unless Deliver is off.
    void Pump(int Ms, int BlockMs = 10, bool Deliver = true)
    {
        const qint64 frames = qint64(kEngineRate) * Ms / 1000;
        // 10 ms are 441 frames. The block is also the grain of event times, so tests that pump in
        // larger blocks need wider tolerances.
        const qint64 block = qint64(kEngineRate) * BlockMs / 1000;
        std::vector<float> buf(size_t(block * kChans));
        for (qint64 done = 0; done < frames;) {
            // The last block may be shorter: 15 ms are 661 frames, pulled as 441 and 220.
            const qint64 n = std::min(block, frames - done);
            const int r = ChannelGetData(Mixer, buf.data(), quint32(n * kChans * 4));
            ASSERT_EQ(r, int(n * kChans * 4));
            Out.insert(Out.end(), buf.begin(), buf.begin() + n * kChans);
            done += n;
            // With delivery off the messages stay queued while the audio goes on, as when the main
            // thread is busy.
            if (Deliver)
                DeliverAll();
        }
    }
    // Counted from the start of Out, so a test that clears Out starts its clock at zero again.
    double RenderedMs() const { return double(Out.size() / kChans) * 1000.0 / kEngineRate; }
    // Left-channel sample at a rendered time.
    float At(double Ms) const { return Out[size_t(qint64(Ms * kEngineRate / 1000.0)) * kChans]; }
    // Average of the left channel from FromMs up to, but without, ToMs. Over whole periods a sine
    // averages to nothing, which leaves the constant part below it. The range must hold at least
    // one frame, as the sum is divided by its length.
    double Mean(double FromMs, double ToMs) const
    {
        const qint64 a = qint64(FromMs * kEngineRate / 1000), b = qint64(ToMs * kEngineRate / 1000);
        double s = 0;
        for (qint64 i = a; i < b; ++i)
            s += Out[size_t(i * kChans)];
        return s / double(b - a);
    }
    QStringList Names() const
    {
        QStringList l;
        for (const TEvent& e : Events)
            l << e.Name;
        return l;
    }
    // Gives the first event of that name, or null. The pointer goes into Events, so use it before
    // the next pump or clear can move or remove the entry.
    const TEvent* Find(const QString& Name) const
    {
        for (const TEvent& e : Events)
            if (e.Name == Name)
                return &e;
        return nullptr;
    }

    QTemporaryDir Dir;
    THandle Mixer = 0;
    // Engines hold a pointer to this host, so it is declared before them and is destroyed after
    // them.
    svtest::TFakeEngineHost Host;
    std::vector<std::unique_ptr<TPlaybackEngineBass>> Engines;
    std::vector<TEvent> Events;
    // The pulled samples, interleaved: the left sample of frame n is at n * kChans.
    std::vector<float> Out;
};

// ---- Engine classes and marks ----

TEST(EngineClassTest, EntryPicksTheEngineAndTheProgramMayOverride)
{
    // A pause is told by the last part of the path together with a time parameter: "/music/pause
    // 2" is one, "/music/Pause here.mp3" is a file. The upper-case "DTMF=" and "HTTPS:" rows check
    // that case does not matter.
    const struct {
        const char* Entry;
        TPlaybackEngineClass Expected;
    } cases[] = {
        {"pause #30", EngineClassOf<TPlaybackEnginePause>()},
        {"/music/pause 2", EngineClassOf<TPlaybackEnginePause>()},
        {"DTMF=123#", EngineClassOf<TPlaybackEngineDTMF>()},
        {"dtmf=9", EngineClassOf<TPlaybackEngineDTMF>()},
        {"HTTPS://radio.example/stream", EngineClassOf<TPlaybackEngineURL>()},
        {"mms://radio.example/a", EngineClassOf<TPlaybackEngineURL>()},
        {"ftp://host/a.mp3", EngineClassOf<TPlaybackEngineURL>()},
        {"/music/Pause here.mp3", EngineClassOf<TPlaybackEngineFile>()},
        {"/music/song.flac", EngineClassOf<TPlaybackEngineFile>()},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TStreamManager::EngineClassFor(c.Entry), c.Expected) << c.Entry;

    // No mixer and no host are needed to choose a class. The handler gets the class by reference
    // and replaces it, so an entry that would be a tone sequence becomes a pause.
    TStreamManager m(0, 0);
    m.OnGetStreamType = [](const QString&, TPlaybackEngineClass& t) { t = EngineClassOf<TPlaybackEnginePause>(); };
    auto e = m.NewSimpleStream("dtmf=12", 0, 0);
    EXPECT_NE(dynamic_cast<TPlaybackEnginePause*>(e.get()), nullptr);
}

TEST_F(EngineTest, MarksEndSilenceSimpleStreamAndItemRules)
{
    TStreamManager m(Mixer, 0, &Host);
    // The caller owns a simple stream, while NewStream below returns a plain pointer to an engine
    // the manager keeps.
    auto simple = m.NewSimpleStream(Dc("a.wav", 1.5), 0, 5);
    EXPECT_EQ(simple->GetPlaybackLen(), 1500);
    // No cue-out was set, so it stands at the end of the file.
    EXPECT_EQ(simple->GetTimeMark(tmCueOut), 1500);
    EXPECT_EQ(simple->GetNotifyWnd(), HWND(5));
    // The end silence is what lies between cue-out and length, 1700 - 1500 = 200 ms. Being
    // derived, it cannot be set, and the attempt throws.
    simple->SetTimeMark(tmLen, 1700);
    EXPECT_EQ(simple->GetTimeMark(tmEndSilence), 200);
    EXPECT_THROW(simple->SetTimeMark(tmEndSilence, 1), Exception);
    auto item = std::make_unique<TPlaylistItem>();
    // Read before the move, since item is empty afterwards.
    const int id = item->ItemId;
    simple->SetItem(std::move(item));
    EXPECT_EQ(simple->ItemId(), id);

    TPlaybackEngine* regular = m.NewStream(Path("a.wav"), false, 0);
    EXPECT_EQ(regular->GetNotifyWnd(), HWND(77));
    // An item may be put into a simple stream, but a stream made by NewStream refuses it.
    EXPECT_THROW(regular->SetItem(std::make_unique<TPlaylistItem>()), Exception);

    // A file that cannot be opened still yields an engine, not null: it is already at its end and
    // carries the error code.
    TPlaybackEngine* missing = m.NewStream(Path("none.wav"), false, 0);
    EXPECT_EQ(missing->PlaybackState(), TPlaybackState::psEnd);
    EXPECT_EQ(missing->ErrorCode(), quint32(ERROR_FILEOPEN));
}

TEST_F(EngineTest, LengthsOfPauseAndToneEntriesCutLongToneSequences)
{
    // "#3" means seconds and a bare "2" minutes. Tone entries take 160 ms a key plus 200 ms, so
    // "123" lasts 680 ms.
    EXPECT_EQ(Make<TPlaybackEnginePause>("pause #3")->GetPlaybackLen(), 3000);
    EXPECT_EQ(Make<TPlaybackEnginePause>("pause 2")->GetPlaybackLen(), 120000);
    EXPECT_EQ(Make<TPlaybackEngineDTMF>("dtmf=123")->GetPlaybackLen(), 160 * 3 + 200);
    // Keys beyond what the generator plays count for nothing.
    auto* longer = Make<TPlaybackEngineDTMF>("dtmf=" + QString(DTMF_MAX_KEYS + 50, '1'));
    // Of the DTMF_MAX_KEYS + 50 keys the last 50 add nothing to the length.
    EXPECT_EQ(longer->GetPlaybackLen(), 160 * DTMF_MAX_KEYS + 200);
    longer->Play();
    // Blocks of 100 ms shorten a long run; the tolerance of 110 ms on the end event below follows
    // from that.
    Pump(160 * DTMF_MAX_KEYS + 600, 100);
    const TEvent* end = Find("end");
    ASSERT_NE(end, nullptr);
    EXPECT_NEAR(end->Ms, 160 * DTMF_MAX_KEYS + 160, 110);
}

// ---- Events at their marks ----

TEST_F(EngineTest, EventsArriveInOrderAtTheirMarksAndTheFadeStaysSilent)
{
    Host.Player.PreloadTime = 1500;
    auto* e = Make(Dc("a.wav", 3));
    // The marks count back from the end of 3000 ms: the mix point is at 2000 and the fade-out
    // starts at 2200. With its 500 ms the fade ends the item at 2700, before the file does. The
    // preload comes 1500 ms ahead of the mix point, at 500.
    e->SetTimeMark(tmMix, 1000);
    e->SetTimeMark(tmFadeOut, 800);
    e->SetTimeMark(tmFadeOutDuration, 500);
    e->SetTimeMark(tmOutro, 1500);
    e->OnPreloadEvent = [this](TPlaybackEngine*) { Events.push_back({"preload", RenderedMs()}); };
    e->Play();
    EXPECT_EQ(e->PlaybackState(), TPlaybackState::psPlay);
    Pump(3200);
    EXPECT_EQ(Names(), (QStringList{"preload", "outro", "mix", "fadeout", "end"}));
    const double expected[] = {500, 1500, 2000, 2200, 2700};
    for (size_t i = 0; i < Events.size() && i < 5; ++i)
        EXPECT_NEAR(Events[i].Ms, expected[i], 35) << Events[i].Name.toStdString(); // two blocks
    EXPECT_EQ(e->PlaybackState(), TPlaybackState::psEnd);
    EXPECT_TRUE(e->MixSyncCalled());
    // The mix event by itself does not lower the item: between it and the fade-out the level is
    // still full.
    EXPECT_NEAR(At(2100), 0.5, 1e-6);
    EXPECT_NEAR(At(2450), 0.25, 0.015); // half way down the line
}

TEST_F(EngineTest, AFinishedFadeOutLetsNothingThroughBeforeTheEndIsHandled)
{
    auto* e = Make(Dc("a.wav", 4));
    // Started at 500 ms, the fade is over at 700, while the file has sound up to 4000. Silence
    // after that is therefore the ramp's doing and not the end of the data.
    e->SetTimeMark(tmFadeOutDuration, 200);
    e->Play();
    Pump(500);
    e->FadeOut();
    // The main thread is busy: the ramp's end message waits, the audio goes on.
    Pump(1500, 10, false);
    // Begins 20 ms after the ramp's end and stops short of the 2000 ms rendered so far, so At
    // stays inside Out. The samples must be exactly zero, not merely quiet.
    for (double ms = 720; ms < 1990; ms += 1)
        ASSERT_EQ(At(ms), 0.0f) << ms;
    DeliverAll();
    EXPECT_EQ(Names(), (QStringList{"end"}));
    EXPECT_EQ(e->PlaybackState(), TPlaybackState::psEnd);
}

TEST_F(EngineTest, AMarkMovedBehindThePositionFiresAtTheNextCheck)
{
    auto* e = Make(Dc("a.wav", 3));
    // Puts the mix point at 3000 - 500 = 2500 ms, which the first second does not reach.
    e->SetTimeMark(tmMix, 500);
    e->Play();
    Pump(1000);
    EXPECT_TRUE(Events.empty());
    e->SetTimeMark(tmMix, 2500); // mix point now at 500 ms, behind us
    Pump(100);
    EXPECT_TRUE(Events.empty());
    // The audio has passed 500 ms already, so playing on does not meet the moved point. This check
    // compares the marks with the position and catches up on the missed one.
    e->ProcessTimeMarks();
    DeliverAll();
    EXPECT_EQ(Names(), (QStringList{"mix"}));
}

TEST_F(EngineTest, LoopRestartsWithoutEvents)
{
    // One second holds 441 whole periods, so the end of the file joins its start without a jump.
    auto* e = Make(WriteWav(Path("s.wav"), 1, [](qint64 i) { return Sine(i, 441, 0.5f); }));
    e->SetTimeMark(tmMix, 300);
    e->SetTimeMark(tmFadeOut, 200);
    e->SetTimeMark(tmOutro, 400);
    // Without the loop these marks would fire in the first second; with it the item passes them
    // repeatedly and must report nothing, not even an end.
    e->SetLoop(true);
    e->Play();
    Pump(3500);
    EXPECT_TRUE(Events.empty()) << Names().join(',').toStdString();
    EXPECT_EQ(e->PlaybackState(), TPlaybackState::psPlay);
    const double peak = [&] {
        double m = 0;
        // Looks at the fourth pass. Steps of half a millisecond need not hit the crest of the
        // sine, hence the limit of 0.45 instead of 0.5.
        for (double ms = 3000; ms < 3400; ms += 0.5)
            m = std::max(m, double(std::abs(At(ms))));
        return m;
    }();
    EXPECT_GT(peak, 0.45);
}

TEST_F(EngineTest, AnExceptionInAnEventHandlerStopsNeitherTheEngineNorTheThread)
{
    auto* e = Make(Dc("a.wav", 1));
    e->SetTimeMark(tmMix, 400);
    // Takes the place of Make's handler and records before it throws, so the event shows up in
    // Names although the handler fails.
    e->OnMixEvent = [this](TPlaybackEngine*) {
        Events.push_back({"mix", RenderedMs()});
        throw Exception("handler failed");
    };
    e->Play();
    Pump(1200);
    EXPECT_EQ(Names(), (QStringList{"mix", "end"}));
    // A second engine shows that messages are still delivered after the exception.
    auto* next = Make(Dc("b.wav", 0.3));
    next->Play();
    Pump(500);
    EXPECT_EQ(Names().last(), "end");
}

// ---- Ramps ----

struct TRampCase {
    // Curve is used for both directions; Falling selects the fade-out instead of the fade-in, and
    // Name labels a failure.
    TCrossfadeCurveShape Curve;
    bool Falling;
    const char* Name;
};

class EngineRampTest : public EngineTest, public ::testing::WithParamInterface<TRampCase> {};

TEST_P(EngineRampTest, RenderedGainFollowsTheCurve)
{
    const TRampCase c = GetParam();
    Host.Player.CrossfadeCurve = c.Curve;
    auto* e = Make(Dc("a.wav", 4));
    // For a falling ramp the fade-in is switched off, so that the fade-out starts from full level
    // and nothing else shapes the gain.
    e->SetTimeMark(tmFadeIn, c.Falling ? 0 : 1000);
    e->SetTimeMark(tmFadeOutDuration, 1000);
    e->Play();
    double start = 0;
    if (c.Falling) {
        Pump(500);
        // The next frame pulled is the first of the ramp, so the time rendered so far is the
        // ramp's zero point.
        start = RenderedMs();
        e->FadeOut();
    }
    Pump(1200);
    // x is the elapsed part of the 1000 ms ramp. A falling curve is its rising one run backwards:
    // for csParabolaUp at x = 0.25, rising gives 0.0625 and falling 0.5625, which is what rising
    // gives at 0.75.
    for (double x : {0.1, 0.25, 0.5, 0.75, 0.9}) {
        double want = 0;
        switch (c.Curve) {
        case csLine:
            want = c.Falling ? 1 - x : x;
            break;
        case csParabolaDown:
            want = c.Falling ? 1 - x * x : 1 - (x - 1) * (x - 1);
            break;
        case csParabolaUp:
            want = c.Falling ? (x - 1) * (x - 1) : x * x;
            break;
        }
        EXPECT_NEAR(At(start + 1000 * x) / 0.5, want, 0.002) << c.Name << " x=" << x;
    }
    if (c.Falling) {
        // 50 ms after the ramp's end the output must be exact silence; a finished fade-out also
        // ends the item.
        EXPECT_EQ(At(start + 1050), 0.0f);
        EXPECT_EQ(Names(), (QStringList{"end"}));
    } else {
        EXPECT_NEAR(At(1100), 0.5, 1e-6);
    }
}

INSTANTIATE_TEST_SUITE_P(Curves, EngineRampTest,
                         ::testing::Values(TRampCase{csLine, false, "line in"}, TRampCase{csLine, true, "line out"},
                                           TRampCase{csParabolaDown, false, "down in"},
                                           TRampCase{csParabolaDown, true, "down out"},
                                           TRampCase{csParabolaUp, false, "up in"},
                                           TRampCase{csParabolaUp, true, "up out"}));

TEST_F(EngineTest, FadeOutDuringFadeInStartsThereAndNeverRises)
{
    // On this curve a 1000 ms fade-in has reached 0.5 * 0.5 = 0.25 after 500 ms, far from full
    // level, so a fade-out that started at full level would be plain to see.
    Host.Player.CrossfadeCurve = csParabolaUp;
    auto* e = Make(Dc("a.wav", 5));
    e->SetTimeMark(tmFadeIn, 1000);
    e->SetTimeMark(tmFadeOutDuration, 2000);
    e->Play();
    Pump(500);
    const double v0 = At(499) / 0.5; // the fade-in's value where the fade-out starts
    EXPECT_NEAR(v0, 0.25, 0.01);
    e->FadeOut();
    // The fade-in is held at its value, not removed. Were it to run on, it would lift the level
    // again underneath the fade-out.
    EXPECT_EQ(e->RampCount(), 2); // the fade-in stays
    Pump(2200);
    // Both ramps work on the samples: the product of the held fade-in and
    // the fade-out from v0.
    for (double x : {0.0, 0.25, 0.5})
        EXPECT_NEAR(At(500 + 2000 * x) / 0.5, v0 * v0 * (x - 1) * (x - 1), 0.003) << x;
    // With both ramps at about 0.25 the output starts near 0.0625, so the first sample of the
    // fade-out, not v0, is the level that must not be exceeded.
    const double first = At(500) / 0.5;
    for (double ms = 500; ms < 2500; ms += 1)
        ASSERT_LE(At(ms) / 0.5, first + 1e-6) << ms;
    EXPECT_EQ(Names(), (QStringList{"end"}));
}

// An item whose stream is a push stream: it stalls while nothing is put.
class TPushEngine : public TPlaybackEngineFile {
public:
    using TPlaybackEngineFile::TPlaybackEngineFile;
    // Lets the test feed the item and ask for the state of its stream.
    THandle Push() const { return DecodeStream(); }

protected:
    // Replaces the opening of a file, so the name given to Make need not exist. The length of
    // 10000 ms is far beyond the two seconds the test puts in, so the item cannot end by reaching
    // it.
    void CreateStream() override
    {
        FStream = StreamCreate(kEngineRate, kChans, STREAM_DECODE | SAMPLE_FLOAT, STREAMPROC_PUSH, nullptr);
        FLength = 10000;
    }
};

// The watchdog ends an item whose stream stopped, not one that stalls for
// a moment (a file read ahead when its share is slow) and plays on.
TEST_F(EngineTest, TheWatchdogEndsAStoppedItemButNotAMomentaryStall)
{
    auto* e = static_cast<TPushEngine*>(Make<TPushEngine>(Path("push")));
    ASSERT_NE(e->Push(), 0u);
    std::vector<float> second(size_t(kEngineRate) * kChans, 0.25f);
    ASSERT_GE(StreamPutData(e->Push(), second.data(), quint32(second.size() * 4)), 0);
    e->Play();
    // 200 ms more than the second of data that was put in, so the stream has run dry by the time
    // its state is checked.
    Pump(1200);
    ASSERT_EQ(ChannelIsActive(e->Push()), ACTIVE_STALLED);
    e->WatchdogTimer();
    DeliverAll();
    EXPECT_FALSE(Names().contains("end"));
    EXPECT_EQ(e->PlaybackState(), TPlaybackState::psPlay);
    // It plays on when its data comes again.
    ASSERT_GE(StreamPutData(e->Push(), second.data(), quint32(second.size() * 4)), 0);
    Pump(500);
    EXPECT_NEAR(Mean(RenderedMs() - 400, RenderedMs() - 100), 0.25, 0.01);
}

TEST_F(EngineTest, PauseAndUnpause)
{
    auto* e = Make(Dc("a.wav", 5));
    e->Play();
    Pump(300);
    // With a time of 0 the pause works without a ramp, as the ramp count of 0 further down shows.
    e->Pause(0);
    Pump(200);
    EXPECT_EQ(At(400), 0.0f);
    e->Unpause(0);
    Pump(100);
    EXPECT_NEAR(At(550), 0.5, 1e-6); // at once, at the item's level
    EXPECT_EQ(e->RampCount(), 0);

    // 600 ms are rendered here, 200 of them paused. The fade below runs from 600 to 800 ms, so 700
    // is half way down.
    const qint32 pos = e->GetPlaybackPos();
    e->Pause(200);
    // The state changes at once although the fade is still to be heard.
    EXPECT_EQ(e->PlaybackState(), TPlaybackState::psPause);
    Pump(500);
    EXPECT_NEAR(At(700), 0.25, 0.02);
    EXPECT_EQ(At(1000), 0.0f);
    EXPECT_NEAR(e->GetPlaybackPos(), pos + 200, 20); // paused at the end of its fade
    // The fade back runs from 1100 to 1300 ms: half level at 1200, full level at 1350.
    e->Unpause(200);
    Pump(400);
    EXPECT_NEAR(At(1200), 0.25, 0.02);
    EXPECT_NEAR(At(1350), 0.5, 1e-6);
    EXPECT_TRUE(Events.empty());
}

// ---- Overlays and start delay ----

TEST_F(EngineTest, VoiceOverLowersTheMusicByTheSetting)
{
    Host.Player.MusicAttForVT = -6;
    Host.Player.MusicAttForVTFade = 50;
    Host.Player.MusicAttForVTFadeIn = 50;
    // A 1 kHz voice over constant music: the mean gives the level of the music and what remains
    // after subtracting it is the voice, so both can be measured from one output.
    const QString vo = WriteWav(Path("vo.wav"), 1, [](qint64 i) { return Sine(i, 1000, 0.3f); });
    auto* e = Make(Dc("a.wav", 4, 0.5f));
    auto item = std::make_unique<TPlaylistItem>();
    item->T.VoiceIns = 1000;
    TVIParams vi;
    vi.Path = vo;
    vi.Probability = 100;
    item->T.VoiceInsParams = VIParamsToStr(vi);
    // The engine takes over the item and must have it before Play for the voice-over to be placed.
    e->AdoptItem(std::move(item));
    e->Play();
    Pump(3000);
    EXPECT_EQ(e->VOPos(), 1000);
    EXPECT_EQ(e->VOLen(), 1000);
    EXPECT_NEAR(Mean(200, 900), 0.5, 1e-4);
    // DC of the music under the 1 kHz voice (whole periods average out).
    const double under = Mean(1200, 1900);
    // -6 dB brings 0.5 down to about 0.25. The window starts 200 ms into the voice and ends 100 ms
    // before its end, clear of the 50 ms fades.
    EXPECT_NEAR(20 * std::log10(under / 0.5), -6, 0.1);
    // Steps of one frame, with the music's level taken off, so the peak below is that of the voice
    // alone.
    std::vector<float> left;
    for (double ms = 1200; ms < 1900; ms += 1000.0 / kEngineRate)
        left.push_back(At(ms) - float(under));
    double peak = 0;
    for (float v : left)
        peak = std::max(peak, double(std::abs(v)));
    EXPECT_NEAR(peak, 0.3, 0.01);
    EXPECT_NEAR(Mean(2200, 2900), 0.5, 1e-3); // back after the voice
}

TEST_F(EngineTest, VoiceOverBeforeTheCueInIsDroppedByItsPosition)
{
    const QString vo = Dc("vo.wav", 1, 0.1f);
    for (int position : {0, 1}) {
        auto* e = Make(Dc("a.wav", 3));
        e->SetTimeMark(tmCueIn, 1200);
        auto item = std::make_unique<TPlaylistItem>();
        item->T.VoiceIns = 1000;
        TVIParams vi;
        vi.Path = vo;
        vi.Position = position;
        item->T.VoiceInsParams = VIParamsToStr(vi);
        e->AdoptItem(std::move(item));
        // Nothing is pulled in this test: VOLen already shows after Play whether the voice-over
        // was kept.
        e->Play();
        // Position 0 ends at 2000, after the cue-in: it plays; position 1
        // ends at the insert point, before it: dropped.
        EXPECT_EQ(e->VOLen(), position == 0 ? 1000 : 0) << position;
        e->Stop();
    }
}

TEST_F(EngineTest, StartDelayPlaysSilenceFirst)
{
    auto* e = Make(Dc("a.wav", 1));
    e->SetStartDelay(300);
    e->Play();
    // True before the first block is pulled, since the delay begins with Play.
    EXPECT_TRUE(e->SilenceNow());
    Pump(600);
    EXPECT_EQ(At(250), 0.0f);
    EXPECT_NEAR(At(350), 0.5, 1e-6);
    EXPECT_FALSE(e->SilenceNow());
    ASSERT_NE(Find("silenceend"), nullptr);
    EXPECT_NEAR(Find("silenceend")->Ms, 300, 20);
}

TEST_F(EngineTest, BedLoopsUnderTheItemAtItsLevel)
{
    auto* e = Make(Dc("a.wav", 2, 0.25f));
    e->Bed().Enabled = true;
    e->Bed().FN = Dc("bed.wav", 0.5, 0.5f);
    e->Bed().Level = -6;
    e->Play();
    Pump(1500);
    // -6 dB of 0.5 is about 0.25, so item and bed together give about 0.5. The second window lies
    // in the third pass of the half-second bed.
    const double bed = 0.5 * std::pow(10, -6 / 20.0);
    EXPECT_NEAR(Mean(100, 400), 0.25 + bed, 1e-3);
    EXPECT_NEAR(Mean(1100, 1400), 0.25 + bed, 1e-3); // looped past its own length
}

TEST_F(EngineTest, AutoIntroEndsWhereTheVocalsStart)
{
    Host.Player.MusicAttForAutoIntro = -6;
    Host.Player.AutoIntroFadeIn = 10;
    Host.Player.AutoIntroFadeOut = 10;
    Host.Player.MusicAttForAutoIntoFade = 50;
    auto* e = Make(Dc("a.wav", 3, 0.5f));
    TAJParams aj;
    aj.Enabled = true;
    aj.FN = Dc("jingle.wav", 0.5, 0.2f);
    aj.Pos = 1500; // the jingle ends here
    e->SetAutoIntro(aj);
    e->Play();
    // The start is worked out from the end: 1500 less the jingle's 500 ms.
    EXPECT_EQ(e->AJPosStart(), 1000);
    Pump(2000);
    EXPECT_NEAR(Mean(200, 900), 0.5, 1e-4);
    // Keeps clear of the fades at both ends of the jingle. Its 0.2 plus the lowered music, about
    // 0.25, make about 0.45.
    const double during = Mean(1150, 1400);
    EXPECT_NEAR(during, 0.2 + 0.5 * std::pow(10, -6 / 20.0), 0.01);
}

namespace {

// Names of the files read inside a pull on the pulling thread: a read there
// is one that a stalled share turns into a gap on every channel of the device.
thread_local bool tlPulling = false;
std::mutex GReadsInPullLock;
QStringList GReadsInPull;
// tlPulling belongs to the thread, so a read-ahead thread sees its own false and returns here.
// What gets listed was read by the pulling thread inside its call to the mixer.
void RecordReadInPull(const char* FileName)
{
    if (!tlPulling)
        return;
    std::lock_guard g(GReadsInPullLock);
    GReadsInPull << QFileInfo(QString::fromUtf8(FileName)).fileName();
}

} // namespace

// The bed, the voice-over and the automatic intro are read ahead, as the
// item's own file is: pulling the engine's output reads none of them.
TEST_F(EngineTest, OverlayFilesAreReadAheadOfThePull)
{
    const QString main = Dc("a.wav", 3, 0.25f);
    const struct {
        const char* Name;
        // Makes and equips the engine without playing it; the loop below does that for the three
        // cases alike.
        std::function<TPlaybackEngineBass*()> Start;
    } cases[] = {
        {"bed",
         [&] {
             auto* e = Make(main);
             e->Bed().Enabled = true;
             e->Bed().FN = Dc("bed.wav", 0.5, 0.5f);
             return e;
         }},
        {"voice-over",
         [&] {
             auto* e = Make(main);
             auto item = std::make_unique<TPlaylistItem>();
             item->T.VoiceIns = 500;
             TVIParams vi;
             vi.Path = Dc("vo.wav", 1, 0.1f);
             vi.Probability = 100;
             item->T.VoiceInsParams = VIParamsToStr(vi);
             e->AdoptItem(std::move(item));
             return e;
         }},
        {"automatic intro",
         [&] {
             auto* e = Make(main);
             TAJParams aj;
             aj.Enabled = true;
             aj.FN = Dc("jingle.wav", 0.5, 0.2f);
             aj.Pos = 1000;
             e->SetAutoIntro(aj);
             return e;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        GReadsInPull.clear();
        // Set before the engine exists. Reads made while opening files reach the probe too, but
        // are not listed, as the flag is still off.
        SetFileReadProbe(&RecordReadInPull);
        TPlaybackEngineBass* e = c.Start();
        e->Play();
        std::vector<float> buf(size_t(kEngineRate / 100) * kChans);
        // 200 blocks of 10 ms: two seconds take in several passes of the bed, the voice-over from
        // 500 to 1500 ms and the jingle that ends at 1000.
        for (int block = 0; block < 200; ++block) {
            // The flag encloses the pull and nothing more, which is why Pump is not used: handling
            // events on this thread may read files without harm.
            tlPulling = true;
            const int got = ChannelGetData(Mixer, buf.data(), quint32(buf.size() * 4));
            tlPulling = false;
            ASSERT_GT(got, 0);
            DeliverAll();
        }
        // Taken away before the list is looked at and before the engine is stopped.
        SetFileReadProbe(nullptr);
        std::lock_guard g(GReadsInPullLock);
        EXPECT_TRUE(GReadsInPull.isEmpty()) << GReadsInPull.join(' ').toStdString();
        e->Stop();
    }
}

// ---- Seeking ----

TEST_F(EngineTest, SmoothSeekFadesTheOldPlaceOverTheNewOne)
{
    const QString f = WriteWav(Path("s.wav"), 6, [](qint64 i) { return Sine(i, 50, 0.5f); });
    // The largest change between neighbouring samples, which shows a click as a high value.
    auto maxStep = [this](double FromMs, double ToMs) {
        double m = 0;
        for (double ms = FromMs; ms < ToMs; ms += 1000.0 / kEngineRate)
            m = std::max(m, double(std::abs(At(ms + 1000.0 / kEngineRate) - At(ms))));
        return m;
    };
    for (bool smooth : {false, true}) {
        Host.Player.SmoothSeek = smooth;
        // Starts the clock at zero again, so both rounds use the same times.
        Out.clear();
        auto* e = Make(f);
        e->Play();
        Pump(1000);
        // At 1000 ms the 50 Hz sine has done whole periods and is at 0; 3005 ms is 150.25 periods,
        // its crest of 0.5. A hard seek therefore jumps by about 0.5 within a sample, which the
        // limit of 0.2 detects.
        e->SetPlaybackPos(3005); // a quarter period away from where it was
        Pump(800);
        EXPECT_NEAR(e->GetPlaybackPos(), 3805, 20);
        if (smooth)
            EXPECT_LT(maxStep(990, 1790), 0.01); // a 50 Hz sine of 0.5 moves at most 0.0036 a sample
        else
            EXPECT_GT(maxStep(990, 1010), 0.2);
        e->Stop();
    }
}

TEST_F(EngineTest, Mp3CueInDecodesFromThreeSecondsBefore)
{
    const QString wav = WriteWav(Path("s.wav"), 5, [](qint64 i) { return Sine(i, 440, 0.5f); });
    const QString mp3 = svtest::Encode(wav, Dir.path(), "s.mp3", {"-c:a", "libmp3lame", "-b:a", "192k"});
    // The reference: the whole file decoded from its start.
    const THandle ref = StreamCreateFile(mp3, 0, 0, STREAM_DECODE | SAMPLE_FLOAT);
    ASSERT_NE(ref, 0u);
    const std::vector<float> all = svtest::PullAll(ref);
    StreamFree(ref);
    auto* e = Make(mp3);
    // An MP3 frame draws on data from the frames before it, so decoding that began right at the
    // cue-in would differ from the reference at first. Matching it to 1e-5 from the first sample
    // needs a run-up.
    e->SetTimeMark(tmCueIn, 2000);
    e->Play();
    EXPECT_EQ(e->GetPlaybackPos(), 2000);
    Pump(100);
    // Two seconds in as a sample index: 2 * 44100 * 2 = 176400. The check that follows keeps the
    // comparison inside the reference.
    const size_t at = size_t(2 * kEngineRate) * kChans;
    ASSERT_GT(all.size(), at + Out.size());
    for (size_t i = 0; i < Out.size(); ++i)
        ASSERT_NEAR(Out[i], all[at + i], 1e-5) << i;
}

namespace {

// Collects the report texts so that a test can compare them.
struct TReports : TPlaybackReportSink {
    QStringList Texts;
    void PlaybackReport(const QString& text, int) override { Texts << text; }
};

// Rising zero crossings per second of the left channel in [From, To) ms.
double CrossingRate(const std::vector<float>& Out, double FromMs, double ToMs)
{
    // Counts steps from below zero to zero or above, one for each period of a clean tone: 8000 of
    // them in 8 s give 1000. A tempo change that shifted the pitch would change this rate.
    const qint64 a = qint64(FromMs * kEngineRate / 1000), b = qint64(ToMs * kEngineRate / 1000);
    int n = 0;
    for (qint64 i = a + 1; i < b; ++i)
        n += Out[size_t((i - 1) * kChans)] < 0 && Out[size_t(i * kChans)] >= 0 ? 1 : 0;
    return n * 1000.0 / (ToMs - FromMs);
}

// The rendered time of the last sample above a whisper.
double SoundEndsMs(const std::vector<float>& Out)
{
    // Runs backwards over an unsigned index: the test comes before the decrement, so the body sees
    // the last frame down to 0 without wrapping round. Output that stays quiet throughout gives 0.
    for (size_t i = Out.size() / kChans; i-- > 0;)
        if (std::fabs(Out[i * kChans]) > 0.01f)
            return double(i + 1) * 1000.0 / kEngineRate;
    return 0;
}

} // namespace

TEST_F(EngineTest, TimeStretchPlaysAtTheTempoWithItsPitchAndItsMarks)
{
    const QString tone = WriteWav(Path("tone.wav"), 10, [](qint64 i) { return Sine(i, 1000, 0.5f); });
    // Four percent faster: the 10000 ms of the file are over after about 9615.
    auto* e = Make(tone, 4);
    // The mark counts in the file's own time: two seconds of it before the end.
    e->SetTimeMark(tmMix, 2000);
    e->Play();
    Pump(10300);
    EXPECT_NEAR(SoundEndsMs(Out), 10000 / 1.04, 20);
    EXPECT_NEAR(CrossingRate(Out, 1000, 9000), 1000, 2);
    ASSERT_NE(Find("mix"), nullptr);
    // The mark lies at 8000 ms in the file, which is heard after 8000 / 1.04, about 7692 ms.
    EXPECT_NEAR(Find("mix")->Ms, 8000 / 1.04, 25); // a block and a half
    ASSERT_NE(Find("end"), nullptr);
    // The length stays in file time; the tempo does not shorten it.
    EXPECT_EQ(e->GetPlaybackLen(), 10000);

    // A tempo the audio layer refuses: reported, and the item plays as it is.
    TReports reports;
    // reports is a local object, so the previous sink is kept and put back as soon as the engine
    // is made.
    TPlaybackReportSink* old = SetPlaybackReportSink(&reports);
    Out.clear();
    Events.clear();
    auto* slow = Make(tone, -99);
    SetPlaybackReportSink(old);
    EXPECT_EQ(reports.Texts, QStringList{QStringLiteral("Error applying time stretch (code 20)")});
    slow->Play();
    Pump(10300);
    EXPECT_NEAR(SoundEndsMs(Out), 10000, 20);
    EXPECT_NEAR(CrossingRate(Out, 1000, 9000), 1000, 2);
}

// ---- Duration limit ----

TEST_F(EngineTest, DurationLimitCountsEveryEngineOfTheEvent)
{
    // The played time is kept by event number outside the engines, so it is set to zero before
    // counting.
    ResetEventPlayedSeconds(42);
    auto* a = Make(Dc("a.wav", 1.2));
    a->SetDurationLimit(42, 2);
    a->Play();
    Pump(1300);
    EXPECT_EQ(Find("limit"), nullptr);
    // 1.2 s and not the 1.3 s pumped: time after the item's end does not count.
    EXPECT_NEAR(EventPlayedSeconds(42), 1.2, 0.05);
    auto* b = Make(Dc("b.wav", 3));
    b->SetDurationLimit(42, 2);
    b->Play();
    Pump(1500);
    const TEvent* limit = Find("limit");
    ASSERT_NE(limit, nullptr);
    // The first engine used 1.2 of the 2 seconds, which leaves 0.8 for the second. That one starts
    // at 1300 ms, so the limit is due at 2100.
    EXPECT_NEAR(limit->Ms, 1300 + 800, 60);
    // The second engine goes on to 2800 ms, yet the limit is reported once.
    EXPECT_EQ(Names().count("limit"), 1);
}

// ---- URL engine over a stream source ----

class TFakeSource : public TNetworkStreamSource {
public:
    // Counts StreamCreate calls across objects, since a reconnect makes a new source.
    static inline int Made = 0;
    // What the station sends: 3 s at this rate, a sine of Tone Hz at 0.5
    // (0: a constant 0.5).
    static inline quint32 Rate = kEngineRate;
    // Static like Rate, because the engine makes its sources through a factory and the test has no
    // object to set them on beforehand.
    static inline double Tone = 0;
    // Created in StreamCreate and freed by the destructor; 0 means there is none.
    THandle Push = 0;
    // Cleared by a test to make CheckStream report a broken connection.
    bool Ok = true;
    ~TFakeSource() override
    {
        if (Push)
            StreamFree(Push);
        Push = 0;
    }
    void StreamCreate(quint32, int, int, THandle AMixer) override
    {
        ++Made;
        // The namespace is needed here, as the member function of the same name hides the
        // library's.
        Push = svaudio::StreamCreate(Rate, kChans, STREAM_DECODE | SAMPLE_FLOAT, STREAMPROC_PUSH, nullptr);
        std::vector<float> v(size_t(Rate) * kChans * 3, 0.5f);
        // The Tone test in the loop condition leaves the constant 0.5 in place when no tone is
        // wanted. Both channels use the same i / kChans and so carry the same sample.
        for (size_t i = 0; Tone > 0 && i < v.size(); ++i)
            v[i] = 0.5f * float(std::sin(2 * M_PI * Tone * double(i / kChans) / Rate));
        // All three seconds are in the stream before the mixer gets it, so the first pull finds
        // data.
        StreamPutData(Push, v.data(), quint32(v.size() * 4));
        Mixer_StreamAddChannel(AMixer, Push, 0);
    }
    bool CheckStream() override { return Ok; }
    void SetBufferStateCheckEnabled(bool) override {}
    void SetDisableTitleSync(bool) override {}
    void SetStallTimeout(int) override {}
    QString Status() const override { return "ok"; }
    QString SongTitle() const override { return {}; }
    QString StreamName() const override { return "Fake"; }
    int ErrCode() const override { return 0; }
    QByteArray Artwork() const override { return {}; }
};

TEST_F(EngineTest, UrlEngineRunsOnItsSourceEndsOrReconnects)
{
    TFakeSource* last = nullptr;
    // Notes the newest source, which the engine owns, so that the test can break it. The lambda
    // refers to a local variable and must be unregistered before the test returns.
    SetNetworkStreamFactory([&](const QString&, int, HWND, int, int) {
        auto s = std::make_unique<TFakeSource>();
        last = s.get();
        return s;
    });
    TFakeSource::Made = 0;
    // Without a time parameter the item is endless; the "#2" used further down gives it two
    // seconds.
    auto* endless = static_cast<TPlaybackEngineURL*>(Make<TPlaybackEngineURL>("http://radio.example/live"));
    EXPECT_TRUE(endless->Endless());
    endless->Play();
    endless->StartChecker();
    Pump(500);
    EXPECT_NEAR(At(400), 0.5, 1e-3);
    EXPECT_TRUE(Events.empty());
    last->Ok = false;
    // Called by hand in place of waiting for the timer.
    endless->CheckTimerTick(); // broken without a length: the item ends
    DeliverAll();
    EXPECT_EQ(Names(), (QStringList{"mix", "end"}));

    Events.clear();
    auto* timed = static_cast<TPlaybackEngineURL*>(Make<TPlaybackEngineURL>("http://radio.example/live #2"));
    EXPECT_FALSE(timed->Endless());
    timed->Play();
    timed->StartChecker();
    Pump(300);
    last->Ok = false;
    timed->CheckTimerTick(); // with a length: reconnects on the same clock
    // One source for the endless item, one for the timed item and one for its reconnect.
    EXPECT_EQ(TFakeSource::Made, 3);
    EXPECT_FALSE(timed->CheckerRunning());
    EXPECT_EQ(Host.Reports.last(), "Stream connection lost/unstable: reconnecting");
    Pump(2000);
    EXPECT_EQ(Names(), (QStringList{"mix", "end"}));
    // The item started at 500 ms and ends at 2500 in spite of the break at 800; a clock restarted
    // by the reconnect would put the end at 2800.
    EXPECT_NEAR(Find("end")->Ms, 500 + 2000, 40); // its two seconds on the mixer's clock
    SetNetworkStreamFactory(nullptr);
}

// A station at another rate than the playback mixer's is converted once, on
// its way into the engine's mixer, which runs at the playback mixer's rate:
// an 18 kHz tone keeps its level and stays clean.
TEST_F(EngineTest, AStationAtAnotherRateIsConvertedOnce)
{
    SetNetworkStreamFactory([](const QString&, int, HWND, int, int) { return std::make_unique<TFakeSource>(); });
    TFakeSource::Rate = 44100;
    TFakeSource::Tone = 18000;
    // The fixture's mixer runs at 44100, the station's own rate, and would need no conversion, so
    // this test makes a mixer of its own.
    const THandle out = Mixer_StreamCreate(48000, kChans, STREAM_DECODE | SAMPLE_FLOAT | MIXER_NONSTOP);
    auto engine = std::make_unique<TPlaybackEngineURL>("http://radio.example/live", out);
    engine->SetPlayback(&Host);
    engine->InitPlayback();
    engine->Play();
    TChannelInfo info;
    // The engine's stream already has the outer mixer's rate, which leaves nothing to convert
    // between the two.
    ASSERT_TRUE(ChannelGetInfo(engine->DecodeStream(), info));
    EXPECT_EQ(info.freq, 48000u);
    std::vector<float> pcm(48000 * kChans);
    ASSERT_EQ(ChannelGetData(out, pcm.data(), quint32(pcm.size() * 4)), int(pcm.size() * 4));
    const svtest::TSineFit fit = svtest::FitSine(pcm, kChans, 0, 12000, 24000, 18000, 48000);
    EXPECT_NEAR(svtest::Db(fit.Amp / 0.5), 0.0, 0.1);
    // 18 kHz is close to the 22.05 kHz limit of a 44.1 kHz signal, where a poor or repeated
    // conversion shows first as lost level and added distortion.
    EXPECT_GE(fit.SinadDb(), 120.0);
    engine->Stop();
    // The engine goes before the mixer it plays into, and the static station settings are put back
    // for later tests.
    engine.reset();
    StreamFree(out);
    TFakeSource::Rate = kEngineRate;
    TFakeSource::Tone = 0;
    SetNetworkStreamFactory(nullptr);
}

// ---- Stream manager ----

TEST_F(EngineTest, CleanupKeepsTheNewestTenAndDropsEnded)
{
    TStreamManager m(Mixer, 0, &Host);
    // Plain pointers to engines the manager owns. After the clean-up the first two are gone, and
    // the comparison below reaches down to made[2] at the lowest.
    std::vector<TPlaybackEngine*> made;
    for (int i = 0; i < 12; ++i)
        made.push_back(m.NewStream("pause #30", false, 0));
    EXPECT_EQ(m.Count(), 12);
    EXPECT_EQ(m.MainStream(), made.back());
    m.CleanupStreams();
    EXPECT_EQ(m.Count(), 12); // queued, not done at once
    svtest::PumpEventsUntil([&] { return m.Count() == 10; }, 2000);
    ASSERT_EQ(m.Count(), 10);
    // The newest stream has index 0, so index i is made[11 - i].
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(m.GetStream(i), made[size_t(11 - i)]);
    EXPECT_THROW(m.GetStream(10), EListError);

    // Stopping does not shift the indices, so 3 and 5 are two different streams. The clean-up then
    // removes both, though there are no more than ten.
    m.GetStream(3)->Stop();
    m.GetStream(5)->Stop();
    m.CleanupStreams();
    svtest::PumpEventsUntil([&] { return m.Count() == 8; }, 2000);
    EXPECT_EQ(m.Count(), 8);
    EXPECT_FALSE(m.IsMusic());
    m.GetStream(0)->Play();
    EXPECT_TRUE(m.IsMusic());

    // A clean-up queued by a manager that is gone does nothing.
    auto gone = std::make_unique<TStreamManager>(Mixer, 0, &Host);
    gone->NewStream("pause #1", false, 0)->Stop();
    gone->CleanupStreams();
    gone.reset();
    // The condition stays false, so the messages are handled for the full 50 ms and the clean-up
    // left by the deleted manager gets its turn.
    svtest::PumpEventsUntil([] { return false; }, 50);
}

TEST_F(EngineTest, NewStreamTakesTheStreamLevels)
{
    // The checks below show the order: gain, volume, microphone, second gain, mute.
    Host.Levels = {-3, 80, -2, 1.5, true};
    // 99 is not a mixer that was opened, just a number to recognise: passing true to NewStream
    // below selects it instead of Mixer.
    TStreamManager m(Mixer, 99, &Host);
    TPlaybackEngine* e = m.NewStream("pause #1", false, 0);
    EXPECT_EQ(e->Preamp().Gain(), -3);
    EXPECT_EQ(e->Preamp().Volume(), 80);
    EXPECT_EQ(e->Preamp().Mic(), -2);
    EXPECT_EQ(e->Preamp().Gain2(), 1.5);
    EXPECT_TRUE(e->Preamp().Mute());
    EXPECT_EQ(e->PlaybackMixer(), Mixer);
    EXPECT_EQ(m.NewStream("pause #1", true, 0)->PlaybackMixer(), 99u);
}

// ---- Voice-track levels, microphone bed and silence scan ----

class TFakeMic : public TMicrophoneBase {
public:
    // The argument of each UpdateBedState call, in order.
    std::vector<bool> Calls;
    void UpdateBedState(bool AMusicPlaying) override { Calls.push_back(AMusicPlaying); }
};

TEST_F(EngineTest, VoiceTrackLevelsFollowWhatPlays)
{
    double clock = 0;
    // The slider takes its time from this variable, so a fade can be finished by moving the clock
    // instead of waiting.
    TVolumeSlider slider([&] { return clock; });
    TFakeMic mic;
    Host.Slider = &slider;
    Host.Mic = &mic;
    Host.Levels.Gain2 = -1;
    Host.Player.MusicAttForVT = -4;
    const struct {
        // The music is lowered to -4 while a voice track is heard, but not during its start delay
        // and not for music alone. The bed is muted when other music plays beside the voice track.
        bool Vt, Music, Silence;
        double Target;
        bool BedMuted;
    } cases[] = {
        {true, false, false, -4, false},
        {true, true, false, -4, true},
        {true, false, true, 0, false},
        {false, true, false, 0, false},
    };
    for (const auto& c : cases) {
        TStreamManager m(Mixer, 0, &Host);
        TPlaybackEngine* vt = nullptr;
        if (c.Music)
            m.NewStream("pause #5", false, 0)->Play();
        if (c.Vt) {
            vt = m.NewStream("pause #5", false, 0);
            vt->SetIsVoicetrack(true);
            // Nothing is pulled in this test, so a voice track with a delay is still in its
            // silence when the levels are updated.
            vt->SetStartDelay(c.Silence ? 1000 : 0);
            // Starts as the opposite of what is expected, so the check passes only if
            // UpdateVTLevels sets it.
            vt->Bed().IsMuted = !c.BedMuted;
            vt->Play();
        }
        m.UpdateVTLevels();
        clock += 10; // far past every fade
        slider.DoAdvanceSlider();
        EXPECT_EQ(slider.Position(), c.Target) << c.Vt << c.Music << c.Silence;
        if (vt) {
            EXPECT_EQ(vt->Bed().IsMuted, c.BedMuted) << c.Vt << c.Music << c.Silence;
        }
        m.UpdateMicBed();
        ASSERT_FALSE(mic.Calls.empty());
        // Something plays in each of the four cases, and a voice track in its start delay counts
        // as playing too.
        EXPECT_TRUE(mic.Calls.back());
    }
}

TEST_F(EngineTest, ScanTrackMovesTheCuesAndSkipsDetectionWhenBothAreGiven)
{
    const QString f = svtest::MakeToneWav(Dir.path()); // 0.5 s silence, 1 s tone, 0.7 s silence
    TPlaylistEntry t;
    t.Filename = f;
    auto* e = Make(f);
    e->ScanTrack(t, true);
    // The sound runs from 500 to 1500 ms; the cues are expected about 20 ms outside it, so that
    // its edges are not cut.
    EXPECT_NEAR(e->GetTimeMark(tmCueIn), 480, 30);
    EXPECT_NEAR(e->GetTimeMark(tmCueOut), 1520, 30);

    // Both cues lie inside the silences. Detection would move them to about 480 and 1520, so
    // finding them unchanged shows that it was skipped.
    t.CueIn = 300;
    t.CueOut = 1800;
    auto* given = Make(f);
    given->ScanTrack(t, true);
    EXPECT_EQ(given->GetTimeMark(tmCueIn), 300);
    EXPECT_EQ(given->GetTimeMark(tmCueOut), 1800);
}

} // namespace
