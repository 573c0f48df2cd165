// Decode mixers, split streams, effects and outputs, measured on rendered
// signals: a pump pulls N ms, Goertzel and RMS judge frequency and level.

#include "platform/audiolib/sv_audiolib.h"
#include "platform/audiolib/sv_audiofx.h"
#include "tests/platform/audiolib/sv_audiofixtures.h"
#include "tests/support/sv_sinefit.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <cmath>
#include <limits>
#include <cstring>
#include <random>
#include <vector>
#include <thread>

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

using namespace svaudio;

namespace {

// A sine of Freq at Amp, Chans identical channels, Frames long (-1 endless).
struct TSine {
    double Freq = 1000;
    float Amp = 0.5f;
    quint32 Rate = 44100;
    int Chans = 2;
    qint64 Frames = -1;
    qint64 N = 0;
};

quint32 SineProc(THandle, void* Buffer, quint32 Length, void* User)
{
    auto* s = static_cast<TSine*>(User);
    auto* f = static_cast<float*>(Buffer);
    const quint32 frames = Length / (4 * quint32(s->Chans));
    quint32 i = 0;
    for (; i < frames && (s->Frames < 0 || s->N < s->Frames); ++i, ++s->N) {
        const float v = s->Amp * float(std::sin(2 * M_PI * s->Freq * double(s->N) / s->Rate));
        for (int c = 0; c < s->Chans; ++c)
            f[i * quint32(s->Chans) + quint32(c)] = v;
    }
    const bool end = s->Frames >= 0 && s->N >= s->Frames;
    return i * 4 * quint32(s->Chans) | (end ? STREAMPROC_END : 0);
}

// Pulls Ms of Handle (float, Chans channels at Rate); fewer at its end.
std::vector<float> Pump(THandle Handle, int Ms, quint32 Rate, int Chans)
{
    std::vector<float> out(size_t(qint64(Rate) * Ms / 1000 * Chans));
    size_t done = 0;
    while (done < out.size()) {
        const quint32 want = quint32(std::min<size_t>(out.size() - done, 4096 * size_t(Chans)) * 4);
        const int r = ChannelGetData(Handle, out.data() + done, want);
        if (r <= 0)
            break;
        done += size_t(r) / 4;
    }
    out.resize(done);
    return out;
}

using svtest::Goertzel;

double Rms(const std::vector<float>& X, int Chans, int Chan, qint64 From, qint64 Len)
{
    double s = 0;
    for (qint64 i = 0; i < Len; ++i) {
        const double v = X[size_t((From + i) * Chans + Chan)];
        s += v * v;
    }
    return std::sqrt(s / double(std::max<qint64>(Len, 1)));
}

class AudioMixerTest : public ::testing::Test {
protected:
    void SetUp() override { svtest::InitNoSound(); }
    void TearDown() override
    {
        for (THandle h : FOpen)
            StreamFree(h);
    }
    THandle Keep(THandle H)
    {
        EXPECT_NE(H, 0u) << ErrorGetCode();
        FOpen.push_back(H);
        return H;
    }
    THandle Sine(TSine& S)
    {
        return Keep(StreamCreate(S.Rate, quint32(S.Chans), STREAM_DECODE | SAMPLE_FLOAT, &SineProc, &S));
    }
    std::vector<THandle> FOpen;
};

TEST_F(AudioMixerTest, TwoSinesWithDelayLengthAndEnvelopeMatchTheirFormula)
{
    constexpr quint32 kRate = 44100;
    const THandle mixer = Keep(Mixer_StreamCreate(kRate, 2, STREAM_DECODE | SAMPLE_FLOAT | MIXER_NONSTOP));
    TSine a{440, 0.25f, kRate, 2};
    TSine b{1250, 0.5f, kRate, 1}; // mono: on both channels
    const THandle ha = Sine(a), hb = Sine(b);
    const qint64 fb = 8; // stereo float frame of the mixer
    // a: from the start for 1 s; b: after 300 ms, with an envelope 0 -> 1 -> 1 -> 0.
    ASSERT_TRUE(Mixer_StreamAddChannelEx(mixer, ha, 0, 0, kRate * fb));
    ASSERT_TRUE(Mixer_StreamAddChannelEx(mixer, hb, MIXER_CHAN_NORAMPIN, kRate * 3 / 10 * fb, 0));
    const TMixerNode env[4] = {{0, 0.0f}, {kRate / 5 * fb, 1.0f}, {kRate * 2 / 5 * fb, 1.0f}, {kRate / 2 * fb, 0.0f}};
    ASSERT_TRUE(Mixer_ChannelSetEnvelope(hb, MIXER_ENV_VOL, env, 4));
    EXPECT_EQ(Mixer_ChannelGetMixer(hb), mixer);
    EXPECT_EQ(Mixer_StreamGetChannels(mixer, nullptr, 0), 2);

    const std::vector<float> out = Pump(mixer, 1500, kRate, 2);
    ASSERT_EQ(out.size(), size_t(kRate) * 3 / 2 * 2);
    // Expected amplitude of b at frame f of the mixer (its envelope starts with b).
    auto envAt = [&](qint64 f) {
        const qint64 t = f - kRate * 3 / 10;
        if (t < 0)
            return 0.0;
        if (t < kRate / 5)
            return double(t) / (kRate / 5);
        if (t < kRate * 2 / 5)
            return 1.0;
        if (t < kRate / 2)
            return 1.0 - double(t - kRate * 2 / 5) / (kRate / 10);
        return 0.0;
    };
    const qint64 win = kRate / 100;
    for (qint64 w = 0; w + win <= qint64(out.size() / 2); w += win) {
        const double aExp = w + win <= kRate ? 0.25 : (w >= kRate ? 0.0 : -1);
        const double bExp = (envAt(w) + envAt(w + win - 1)) / 2;
        for (int c = 0; c < 2; ++c) {
            if (aExp >= 0) {
                EXPECT_NEAR(Goertzel(out, 2, c, w, win, 440, kRate), aExp, 0.02) << "440 Hz at " << w << " ch " << c;
            }
            if (std::abs(envAt(w) - envAt(w + win - 1)) < 0.06) {
                EXPECT_NEAR(Goertzel(out, 2, c, w, win, 1250, kRate), 0.5 * bExp, 0.02) << "1250 Hz at " << w;
            }
        }
    }
    // Sample-exact: nothing of b before its delay, a ends at its length.
    for (qint64 f = 0; f < kRate * 3 / 10; ++f)
        ASSERT_NEAR(out[size_t(f * 2)], 0.25f * float(std::sin(2 * M_PI * 440 * double(f) / kRate)), 1e-6) << f;
    for (qint64 f = kRate; f < kRate * 3 / 2; ++f)
        ASSERT_EQ(out[size_t(f * 2)], 0.0f) << f;
    // The length limit took a out of the mixer.
    EXPECT_EQ(Mixer_ChannelGetMixer(ha), 0u);
    EXPECT_EQ(Mixer_StreamGetChannels(mixer, nullptr, 0), 1);
}

// Rate conversion, judged on sines: the level of a tone that passes (within
// 0.1 dB), the noise and distortion beside it (SINAD), or, for a tone
// beyond the lower Nyquist frequency, what is left of it and of its image
// or alias anywhere (all below -120 dB).
struct TRateCase {
    quint32 From, To;
    double Freq;
    bool Passes; // below 20 kHz: kept; else: taken out
};

std::string RateCaseName(const ::testing::TestParamInfo<TRateCase>& Info)
{
    return std::to_string(Info.param.From) + "_to_" + std::to_string(Info.param.To) + "_" +
           std::to_string(int(Info.param.Freq)) + "Hz";
}

class AudioRateTest : public AudioMixerTest, public ::testing::WithParamInterface<TRateCase> {};

TEST_P(AudioRateTest, ATonePassesFlatAndCleanOrIsTakenOut)
{
    const TRateCase& tc = GetParam();
    const THandle mixer = Keep(Mixer_StreamCreate(tc.To, 2, STREAM_DECODE | SAMPLE_FLOAT));
    TSine s{tc.Freq, 0.5f, tc.From, 2};
    ASSERT_TRUE(Mixer_StreamAddChannel(mixer, Sine(s), 0));
    const std::vector<float> out = Pump(mixer, 1500, tc.To, 2);
    ASSERT_EQ(out.size(), size_t(tc.To) * 3);
    const long from = long(tc.To) / 4, len = long(tc.To);
    for (int c = 0; c < 2; ++c) {
        SCOPED_TRACE(c);
        if (tc.Passes) {
            const svtest::TSineFit fit = svtest::FitSine(out, 2, c, from, len, tc.Freq, tc.To);
            EXPECT_NEAR(svtest::Db(fit.Amp / 0.5), 0.0, 0.1);
            EXPECT_GE(fit.SinadDb(), 120.0);
        } else {
            EXPECT_LT(svtest::Db(Rms(out, 2, c, from, len) * std::sqrt(2.0) / 0.5), -120.0);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Sines, AudioRateTest,
    ::testing::Values(TRateCase{44100, 48000, 1000, true}, TRateCase{44100, 48000, 10000, true},
                      TRateCase{44100, 48000, 15000, true}, TRateCase{44100, 48000, 18000, true},
                      TRateCase{44100, 48000, 20000, true}, TRateCase{48000, 44100, 1000, true},
                      TRateCase{48000, 44100, 10000, true}, TRateCase{48000, 44100, 15000, true},
                      TRateCase{48000, 44100, 18000, true}, TRateCase{48000, 44100, 20000, true},
                      TRateCase{22050, 48000, 440, true}, TRateCase{96000, 44100, 5000, true},
                      // Beyond 22.05 kHz, so no part of the output: an alias at 21.1 kHz if let through.
                      TRateCase{48000, 44100, 23000, false}, TRateCase{96000, 44100, 30000, false}),
    RateCaseName);

// Images above the input's Nyquist frequency: a 21 kHz tone at 44.1 kHz has
// one at 23.1 kHz at 48 kHz.
TEST_F(AudioMixerTest, UpsamplingLeavesNoImage)
{
    const THandle mixer = Keep(Mixer_StreamCreate(48000, 2, STREAM_DECODE | SAMPLE_FLOAT));
    TSine s{21000, 0.5f, 44100, 2};
    ASSERT_TRUE(Mixer_StreamAddChannel(mixer, Sine(s), 0));
    const std::vector<float> out = Pump(mixer, 1500, 48000, 2);
    const svtest::TSineFit image = svtest::FitSine(out, 2, 0, 12000, 48000, 44100 - 21000, 48000);
    EXPECT_LT(svtest::Db(image.Amp / 0.5), -120.0);
}

// Sources at one rate are added up at that rate and converted together; each
// still starts, plays and ends where its delay and length say, and the
// mixer ends with the last of them, on the frame its end converts to.
TEST_F(AudioMixerTest, SourcesAtAnotherRateKeepTheirPlaceAndEndOnTime)
{
    const THandle mixer = Keep(Mixer_StreamCreate(48000, 2, STREAM_DECODE | SAMPLE_FLOAT | MIXER_END));
    TSine a{1000, 0.25f, 44100, 2, 44100}; // 1 s from the start
    TSine b{3000, 0.25f, 44100, 2, 22050}; // 0.5 s from 0.75 s on
    ASSERT_TRUE(Mixer_StreamAddChannel(mixer, Sine(a), 0));
    ASSERT_TRUE(Mixer_StreamAddChannelEx(mixer, Sine(b), 0, 36000 * 8, 0));
    const std::vector<float> out = Pump(mixer, 2000, 48000, 2);
    // b ends at 0.75 + 0.5 s, frame 60000 at 48 kHz; nothing comes after.
    ASSERT_EQ(out.size(), 60000u * 2);
    EXPECT_EQ(ChannelIsActive(mixer), ACTIVE_STOPPED);
    auto level = [&](double Freq, long From) { return svtest::FitSine(out, 2, 0, From, 4800, Freq, 48000).Amp; };
    EXPECT_NEAR(level(1000, 4800), 0.25, 1e-4);
    EXPECT_LT(level(3000, 24000), 1e-5); // b waits for its delay
    EXPECT_NEAR(level(1000, 38400), 0.25, 1e-4);
    EXPECT_NEAR(level(3000, 38400), 0.25, 1e-4);
    EXPECT_LT(level(1000, 50400), 1e-5); // a is over after its second
    EXPECT_NEAR(level(3000, 55000), 0.25, 1e-4);
    // a starts on the first frame, b plays to its last ones.
    EXPECT_NEAR(Rms(out, 2, 0, 0, 48), 0.25 / std::sqrt(2.0), 0.03);
    EXPECT_NEAR(Rms(out, 2, 0, 59000, 900), 0.25 / std::sqrt(2.0), 0.01);
}

// What the converter still holds of a source that is taken out goes with
// it; one that ended and is played again starts afresh.
TEST_F(AudioMixerTest, AConvertedSourceLeavesNothingBehind)
{
    const THandle mixer = Keep(Mixer_StreamCreate(48000, 2, STREAM_DECODE | SAMPLE_FLOAT | MIXER_NONSTOP));
    TSine loud{1000, 0.9f, 44100, 2};
    const THandle h = Sine(loud);
    ASSERT_TRUE(Mixer_StreamAddChannel(mixer, h, 0));
    EXPECT_NEAR(Rms(Pump(mixer, 100, 48000, 2), 2, 0, 480, 4000), 0.9 / std::sqrt(2.0), 0.01);
    ASSERT_TRUE(Mixer_ChannelRemove(h));
    TSine quiet{1000, 0.0f, 44100, 2};
    ASSERT_TRUE(Mixer_StreamAddChannel(mixer, Sine(quiet), 0));
    EXPECT_EQ(Rms(Pump(mixer, 100, 48000, 2), 2, 0, 0, 4800), 0.0);

    QTemporaryDir dir;
    const THandle file = Keep(StreamCreateFile(svtest::MakeToneWav(dir.path()), 0, 0, STREAM_DECODE | SAMPLE_FLOAT));
    const THandle fileMixer = Keep(Mixer_StreamCreate(48000, 2, STREAM_DECODE | SAMPLE_FLOAT | MIXER_NONSTOP));
    ASSERT_TRUE(Mixer_StreamAddChannel(fileMixer, file, 0));
    ASSERT_TRUE(ChannelSetPosition(file, ChannelSeconds2Bytes(file, 1.2), POS_BYTE));
    // 0.3 s of the tone, its 0.7 s of silence, then nothing more: it ended.
    std::vector<float> out = Pump(fileMixer, 1500, 48000, 2);
    constexpr double kTone = 0.5012; // -6 dBFS
    EXPECT_NEAR(svtest::FitSine(out, 2, 0, 2400, 9600, 440, 48000).Amp, kTone, 1e-4);
    EXPECT_EQ(Rms(out, 2, 0, 24000, 48000), 0.0);
    ASSERT_TRUE(ChannelSetPosition(file, ChannelSeconds2Bytes(file, 1.2), POS_BYTE));
    out = Pump(fileMixer, 300, 48000, 2);
    EXPECT_NEAR(Rms(out, 2, 0, 200, 480), kTone / std::sqrt(2.0), 0.01); // at once, not a block later
    EXPECT_NEAR(svtest::FitSine(out, 2, 0, 2400, 9600, 440, 48000).Amp, kTone, 1e-4);
}

TEST_F(AudioMixerTest, EndAndNonStopDecideWhatAMixerWithoutSourcesGives)
{
    struct TCase {
        const char* Name;
        quint32 Flags;
        int AfterEnd; // what a pull gives once the only source ended: -1, 0 or the full block
    } cases[] = {{"plain", 0, 0}, {"end", MIXER_END, -1}, {"nonstop", MIXER_NONSTOP, 4000}};
    for (const TCase& tc : cases) {
        SCOPED_TRACE(tc.Name);
        const THandle mixer = Keep(Mixer_StreamCreate(1000, 1, STREAM_DECODE | SAMPLE_FLOAT | tc.Flags));
        TSine s{10, 0.5f, 1000, 1, 300};
        ASSERT_TRUE(Mixer_StreamAddChannel(mixer, Sine(s), 0));
        std::vector<float> buf(1000);
        // The source's 300 frames, then what the mixer does without it.
        EXPECT_EQ(ChannelGetData(mixer, buf.data(), 4000), tc.AfterEnd == 4000 ? 4000 : 1200);
        EXPECT_EQ(ChannelGetData(mixer, buf.data(), 4000), tc.AfterEnd);
        EXPECT_EQ(ChannelIsActive(mixer), tc.AfterEnd < 0 ? ACTIVE_STOPPED
                                                           : (tc.AfterEnd == 0 ? ACTIVE_STALLED : ACTIVE_PLAYING));
    }
    // A paused source keeps an END mixer alive but gives nothing.
    const THandle mixer = Keep(Mixer_StreamCreate(1000, 1, STREAM_DECODE | SAMPLE_FLOAT | MIXER_END));
    TSine s{10, 0.5f, 1000, 1};
    const THandle h = Sine(s);
    ASSERT_TRUE(Mixer_StreamAddChannel(mixer, h, MIXER_CHAN_PAUSE));
    std::vector<float> buf(100);
    EXPECT_EQ(ChannelGetData(mixer, buf.data(), 400), 0);
    EXPECT_EQ(Mixer_ChannelFlags(h, 0, MIXER_CHAN_PAUSE) & MIXER_CHAN_PAUSE, 0u);
    EXPECT_EQ(ChannelGetData(mixer, buf.data(), 400), 400);
    EXPECT_FLOAT_EQ(buf[25], 0.5f); // a quarter period of 10 Hz
}

struct TOrder {
    std::vector<std::pair<int, qint64>> Seen; // which sync, the source position then
    int Freed = 0;
};

void Ordered(THandle, THandle Channel, quint32, void* User)
{
    auto* o = static_cast<TOrder*>(User);
    // Delivered after the block: the source has moved on, and no lock is held.
    o->Seen.push_back({int(ChannelGetPosition(Channel, POS_BYTE) >= 0), ChannelGetPosition(Channel, POS_BYTE)});
}

void CountFree(THandle, THandle, quint32, void* User)
{
    ++static_cast<TOrder*>(User)->Freed;
}

TEST_F(AudioMixerTest, SourceSyncsComeAfterTheBlockInOrderAndAutoFreeFollows)
{
    const THandle mixer = Keep(Mixer_StreamCreate(1000, 1, STREAM_DECODE | SAMPLE_FLOAT));
    TSine s{10, 0.5f, 1000, 1, 700};
    const THandle h = StreamCreate(1000, 1, STREAM_DECODE | SAMPLE_FLOAT, &SineProc, &s);
    TOrder order;
    ASSERT_NE(ChannelSetSync(h, SYNC_POS | SYNC_MIXTIME, 100 * 4, &Ordered, &order), 0u);
    ASSERT_NE(ChannelSetSync(h, SYNC_POS, 500 * 4, &Ordered, &order), 0u);
    ASSERT_NE(ChannelSetSync(h, SYNC_END | SYNC_ONETIME, 0, &Ordered, &order), 0u);
    ASSERT_NE(ChannelSetSync(h, SYNC_FREE, 0, &CountFree, &order), 0u);
    ASSERT_TRUE(Mixer_StreamAddChannel(mixer, h, STREAM_AUTOFREE));
    std::vector<float> buf(1000);
    ASSERT_EQ(ChannelGetData(mixer, buf.data(), 4000), 700 * 4); // no NONSTOP: it ends with its source
    ASSERT_EQ(order.Seen.size(), 3u);
    // All three were recorded in the block and delivered in order after it;
    // by then the source had been freed (it ended, with auto-free).
    EXPECT_EQ(order.Freed, 1);
    EXPECT_EQ(ChannelGetPosition(h, POS_BYTE), -1);
    EXPECT_EQ(ErrorGetCode(), ERROR_HANDLE);
    EXPECT_EQ(Mixer_StreamGetChannels(mixer, nullptr, 0), 0);
}

struct TDelivered {
    std::vector<int> Count = std::vector<int>(100);
    THandle Other = 0;
};
struct TDeliveredSync {
    TDelivered* D;
    int Index;
};

void CountAndPullAMixer(THandle, THandle, quint32, void* User)
{
    auto* s = static_cast<TDeliveredSync*>(User);
    ++s->D->Count[size_t(s->Index)];
    if (s->Index == 0) {
        float buf[64];
        ChannelGetData(s->D->Other, buf, sizeof buf); // a tree pull of its own, inside the delivery
    }
}

// More facts in one block than one chunk of delivery holds, the first of
// which pulls another mixer: each is delivered once, in order.
TEST_F(AudioMixerTest, SyncsOfABlockAreDeliveredOnceWhenOneOfThemPullsAMixer)
{
    const THandle mixer = Keep(Mixer_StreamCreate(1000, 1, STREAM_DECODE | SAMPLE_FLOAT | MIXER_NONSTOP));
    TDelivered d;
    d.Other = Keep(Mixer_StreamCreate(1000, 1, STREAM_DECODE | SAMPLE_FLOAT | MIXER_NONSTOP));
    TSine s{10, 0.5f, 1000, 1};
    const THandle h = Sine(s);
    std::vector<TDeliveredSync> syncs(d.Count.size());
    for (int i = 0; i < int(syncs.size()); ++i) {
        syncs[size_t(i)] = {&d, i};
        ASSERT_NE(ChannelSetSync(h, SYNC_POS | SYNC_ONETIME, qint64(i + 1) * 4, &CountAndPullAMixer, &syncs[size_t(i)]), 0u);
    }
    ASSERT_TRUE(Mixer_StreamAddChannel(mixer, h, 0));
    std::vector<float> buf(200);
    ASSERT_EQ(ChannelGetData(mixer, buf.data(), 800), 800);
    EXPECT_EQ(d.Count, std::vector<int>(d.Count.size(), 1));
}

struct TSlowSeek {
    std::atomic<bool> Inside{false}, Done{false};
};

void SlowSetPos(THandle, THandle, quint32, void* User)
{
    auto* s = static_cast<TSlowSeek*>(User);
    s->Inside = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    s->Done = true;
}

TEST_F(AudioMixerTest, ABusySourceGivesSilenceInsteadOfAWait)
{
    QTemporaryDir dir;
    const QString wav = svtest::MakeToneWav(dir.path());
    const THandle file = StreamCreateFile(wav, 0, 0, STREAM_DECODE | SAMPLE_FLOAT);
    ASSERT_NE(file, 0u);
    const THandle mixer = Keep(Mixer_StreamCreate(44100, 2, STREAM_DECODE | SAMPLE_FLOAT | MIXER_NONSTOP));
    ASSERT_TRUE(Mixer_StreamAddChannel(mixer, file, STREAM_AUTOFREE));
    ASSERT_TRUE(ChannelSetPosition(file, ChannelSeconds2Bytes(file, 1.0), POS_BYTE)); // inside the tone
    TSlowSeek slow;
    ASSERT_NE(ChannelSetSync(file, SYNC_SETPOS, 0, &SlowSetPos, &slow), 0u);
    // The seek's sync holds the source's lock, as a long seek does.
    std::thread seeker([&] { ChannelSetPosition(file, ChannelSeconds2Bytes(file, 1.2), POS_BYTE); });
    while (!slow.Inside)
        std::this_thread::yield();
    const std::vector<float> busy = Pump(mixer, 20, 44100, 2);
    const bool seekWasStillRunning = !slow.Done;
    seeker.join();
    EXPECT_TRUE(seekWasStillRunning);
    EXPECT_EQ(busy.size(), 882u * 2);
    EXPECT_EQ(Rms(busy, 2, 0, 0, 882), 0.0);
    // Once the seek is done the tone is back.
    const std::vector<float> after = Pump(mixer, 20, 44100, 2);
    EXPECT_NEAR(Goertzel(after, 2, 0, 0, 882, 440, 44100), 0.5, 0.02);
}

TEST_F(AudioMixerTest, SplitsShareTheSourceAndResetDropsWhatIsBuffered)
{
    TSine s{10, 0.5f, 1000, 1};
    const THandle src = Sine(s);
    const THandle a = Keep(Split_StreamCreate(src, STREAM_DECODE, nullptr));
    const THandle b = Keep(Split_StreamCreate(src, STREAM_DECODE | SAMPLE_FLOAT, nullptr));
    std::vector<float> x = Pump(a, 300, 1000, 1);
    std::vector<float> y = Pump(b, 100, 1000, 1);
    ASSERT_EQ(x.size(), 300u);
    ASSERT_EQ(y.size(), 100u);
    // Both see the same data from the same point.
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(x[size_t(i)], y[size_t(i)]) << i;
    EXPECT_EQ(s.N, 300); // the source was pulled once, as far as the furthest split
    // b had 200 frames waiting; after a reset it continues with new source data.
    ASSERT_TRUE(Split_StreamReset(b));
    y = Pump(b, 50, 1000, 1);
    const std::vector<float> more = Pump(a, 50, 1000, 1);
    for (int i = 0; i < 50; ++i)
        ASSERT_EQ(y[size_t(i)], more[size_t(i)]) << i;
    // Resetting through the source resets every split.
    ASSERT_TRUE(Split_StreamReset(src));
    EXPECT_FALSE(Split_StreamReset(0));
    // A split of a playing (non-decoding) channel is refused.
    EXPECT_EQ(Split_StreamCreate(Keep(StreamCreate(1000, 1, 0, &SineProc, &s)), STREAM_DECODE, nullptr), 0u);
    EXPECT_EQ(ErrorGetCode(), ERROR_DECODE);
}

TEST_F(AudioMixerTest, MixerCallsRefuseWhatDoesNotFit)
{
    TSine s;
    const THandle mixer = Keep(Mixer_StreamCreate(44100, 2, STREAM_DECODE | SAMPLE_FLOAT));
    const THandle other = Keep(Mixer_StreamCreate(44100, 2, STREAM_DECODE | SAMPLE_FLOAT));
    const THandle h = Sine(s);
    EXPECT_FALSE(Mixer_StreamAddChannel(mixer, mixer, 0));
    EXPECT_EQ(ErrorGetCode(), ERROR_ILLPARAM);
    ASSERT_TRUE(Mixer_StreamAddChannel(mixer, h, 0));
    EXPECT_FALSE(Mixer_StreamAddChannel(other, h, 0));
    EXPECT_EQ(ErrorGetCode(), ERROR_ALREADY);
    EXPECT_FALSE(Mixer_StreamAddChannel(h, other, 0));
    EXPECT_EQ(ErrorGetCode(), ERROR_HANDLE);
    const TMixerNode bad[2] = {{100, 1.0f}, {50, 0.0f}};
    EXPECT_FALSE(Mixer_ChannelSetEnvelope(h, MIXER_ENV_VOL, bad, 2));
    EXPECT_EQ(ErrorGetCode(), ERROR_ILLPARAM);
    ASSERT_TRUE(Mixer_ChannelRemove(h));
    EXPECT_FALSE(Mixer_ChannelRemove(h));
    EXPECT_EQ(Mixer_ChannelFlags(h, 0, 0), 0xFFFFFFFFu);
    // Freeing a mixer lets its sources go (auto-free ones with it).
    TSine t;
    const THandle keep = Sine(t);
    const THandle gone = StreamCreate(44100, 2, STREAM_DECODE | SAMPLE_FLOAT, &SineProc, &t);
    ASSERT_TRUE(Mixer_StreamAddChannel(other, keep, 0));
    ASSERT_TRUE(Mixer_StreamAddChannel(other, gone, STREAM_AUTOFREE));
    ASSERT_TRUE(StreamFree(other));
    EXPECT_EQ(Mixer_ChannelGetMixer(keep), 0u);
    EXPECT_EQ(ChannelIsActive(keep), ACTIVE_PLAYING);
    EXPECT_FALSE(StreamFree(gone));
}

// An equaliser runs its stereo bands two at a time: the samples of one
// pass per band, whatever the block length, to within the rounding of the
// float that one pass per band stores in between: a few parts in 2^23 of
// full scale, below -120 dBFS.
TEST(BiquadTest, TwoSectionsInOnePassGiveWhatTwoPassesGive)
{
    using svaudio::detail::TBiquad;
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<float> in(2 * 1000);
    for (float& v : in)
        v = dist(rng);
    TBiquad a1, b1, a2, b2;
    a1.Design(BQF_PEAKINGEQ, 48000, 125, 6, 1, 0);
    b1.Design(BQF_PEAKINGEQ, 48000, 4000, -9, 0, 0.7);
    a2 = a1;
    b2 = b1;
    std::vector<float> twoPasses = in, onePass = in;
    qint64 at = 0;
    for (qint64 len = 1; at < 1000; len *= 3) {
        const qint64 n = std::min<qint64>(len, 1000 - at);
        a1.RunStereo(twoPasses.data() + 2 * at, n);
        b1.RunStereo(twoPasses.data() + 2 * at, n);
        TBiquad::RunStereoPair(a2, b2, onePass.data() + 2 * at, n);
        at += n;
    }
    float worst = 0, change = 0;
    for (size_t i = 0; i < in.size(); ++i) {
        worst = std::max(worst, std::abs(twoPasses[i] - onePass[i]));
        change = std::max(change, std::abs(twoPasses[i] - in[i]));
    }
    EXPECT_LE(worst, 0x1p-21f);
    EXPECT_GT(change, 0.1f);
}

TEST_F(AudioMixerTest, EffectsShapeTheSignal)
{
    constexpr quint32 kRate = 48000;
    // Peaking band: its gain at its centre, none an octave and a half away... measured.
    {
        TSine s{1000, 0.1f, kRate, 2};
        const THandle h = Sine(s);
        const THandle fx = ChannelSetFX(h, FX_PEAKEQ, 0);
        ASSERT_NE(fx, 0u);
        TFXPeakEq band;
        band.lBand = 0;
        band.fCenter = 1000;
        band.fBandwidth = 1;
        band.fGain = 6;
        ASSERT_TRUE(FXSetParameters(fx, &band));
        TFXPeakEq read;
        read.lBand = 0;
        ASSERT_TRUE(FXGetParameters(fx, &read));
        EXPECT_EQ(read.fGain, 6.0f);
        const std::vector<float> out = Pump(h, 500, kRate, 2);
        EXPECT_NEAR(20 * std::log10(Goertzel(out, 2, 0, kRate / 10, kRate / 5, 1000, kRate) / 0.1), 6.0, 0.1);
        band.fGain = 40; // clamped to 15
        ASSERT_TRUE(FXSetParameters(fx, &band));
        ASSERT_TRUE(FXGetParameters(fx, &read));
        EXPECT_EQ(read.fGain, 15.0f);
        EXPECT_TRUE(ChannelRemoveFX(h, fx));
        EXPECT_FALSE(FXSetParameters(fx, &band));
    }
    // Compressor on a step from -30 dB to 0 dB: threshold -20, ratio 4 settles at -15 dB.
    {
        const THandle h = Keep(StreamCreate(kRate, 1, STREAM_DECODE | SAMPLE_FLOAT, STREAMPROC_PUSH, nullptr));
        std::vector<float> step(static_cast<size_t>(kRate));
        for (size_t i = 0; i < step.size(); ++i)
            step[i] = (i < kRate / 2 ? 0.0316228f : 1.0f) * (i % 2 ? 1.0f : -1.0f);
        StreamPutData(h, step.data(), quint32(step.size() * 4));
        const THandle fx = ChannelSetFX(h, FX_COMPRESSOR2, 0);
        TFXCompressor2 c;
        c.fThreshold = -20;
        c.fRatio = 4;
        c.fAttack = 1;
        c.fRelease = 100;
        c.fGain = 0;
        ASSERT_TRUE(FXSetParameters(fx, &c));
        c.fRatio = 0.5f;
        EXPECT_FALSE(FXSetParameters(fx, &c));
        const std::vector<float> out = Pump(h, 1000, kRate, 1);
        ASSERT_EQ(out.size(), size_t(kRate));
        EXPECT_NEAR(20 * std::log10(Rms(out, 1, 0, kRate / 4, kRate / 4)), -30.0, 0.1); // below: untouched
        EXPECT_NEAR(20 * std::log10(Rms(out, 1, 0, kRate * 3 / 4, kRate / 4)), -15.0, 0.3);
    }
    // Low-pass: a tone far above the cut-off is gone, one below is kept.
    {
        TSine lo{200, 0.5f, kRate, 1}, hi{12000, 0.5f, kRate, 1};
        const THandle mixer = Keep(Mixer_StreamCreate(kRate, 1, STREAM_DECODE | SAMPLE_FLOAT));
        ASSERT_TRUE(Mixer_StreamAddChannel(mixer, Sine(lo), 0));
        ASSERT_TRUE(Mixer_StreamAddChannel(mixer, Sine(hi), 0));
        const THandle fx = ChannelSetFX(mixer, FX_BQF, 900);
        TFXBqf q;
        q.lFilter = BQF_LOWPASS;
        q.fCenter = 2000;
        q.fBandwidth = 2;
        ASSERT_TRUE(FXSetParameters(fx, &q));
        const std::vector<float> out = Pump(mixer, 300, kRate, 1);
        EXPECT_NEAR(Goertzel(out, 1, 0, kRate / 10, kRate / 10, 200, kRate), 0.5, 0.02);
        EXPECT_LT(Goertzel(out, 1, 0, kRate / 10, kRate / 10, 12000, kRate), 0.02);
    }
    TSine s;
    EXPECT_EQ(ChannelSetFX(Sine(s), 0x12345, 0), 0u);
    EXPECT_EQ(ErrorGetCode(), ERROR_ILLTYPE);
}

// ---- Outputs ----

class AudioOutputTest : public AudioMixerTest {
protected:
    void SetUp() override
    {
        AudioMixerTest::SetUp();
        FWav = FDir.path() + "/out.wav";
        FDev = AddSinkDevice(SINK_WAV, FWav);
        ASSERT_GT(FDev, 0);
        ASSERT_TRUE(Init(FDev, 48000, 0)) << ErrorGetCode();
        SetConfig(CONFIG_BUFFER, 200);
    }
    void TearDown() override
    {
        AudioMixerTest::TearDown();
        ASSERT_TRUE(SetDevice(FDev));
        Free();
        SetDevice(0);
        SetConfig(CONFIG_BUFFER, 500);
    }
    // What the WAV sink wrote, read back by the decoder.
    std::vector<float> Recorded()
    {
        SetDevice(0);
        const THandle h = StreamCreateFile(FWav, 0, 0, STREAM_DECODE | SAMPLE_FLOAT);
        EXPECT_NE(h, 0u);
        std::vector<float> v = svtest::PullAll(h);
        StreamFree(h);
        SetDevice(FDev);
        return v;
    }
    QTemporaryDir FDir;
    QString FWav;
    int FDev = -1;
};

TEST_F(AudioOutputTest, WavSinkRecordsWhatTheOutputPlays)
{
    TDeviceInfo info;
    ASSERT_TRUE(GetDeviceInfo(FDev, info));
    EXPECT_EQ(info.name, QStringLiteral("Sink: WAV"));
    EXPECT_EQ(info.driver, "sink:wav:" + FWav);
    EXPECT_TRUE(info.flags & DEVICE_INIT);
    // A 44.1 kHz decode mixer, played through a split on the 48 kHz output at half volume.
    SetDevice(0);
    const THandle mixer = Keep(Mixer_StreamCreate(44100, 2, STREAM_DECODE | SAMPLE_FLOAT | MIXER_NONSTOP));
    TSine s{1000, 0.5f, 44100, 2};
    ASSERT_TRUE(Mixer_StreamAddChannel(mixer, Sine(s), 0));
    ASSERT_TRUE(SetDevice(FDev));
    const THandle split = Keep(Split_StreamCreate(mixer, SAMPLE_FLOAT, nullptr));
    EXPECT_FALSE(ChannelPlay(mixer, false));
    EXPECT_EQ(ErrorGetCode(), ERROR_DECODE);
    ASSERT_TRUE(ChannelSetAttribute(split, ATTRIB_VOL, 0.5f));
    ASSERT_TRUE(ChannelPlay(split, false));
    EXPECT_EQ(ChannelIsActive(split), ACTIVE_PLAYING);
    ASSERT_TRUE(SinkRender(FDev, 48000));
    const std::vector<float> out = Recorded();
    ASSERT_EQ(out.size(), 48000u * 2);
    // What the output had buffered before the split played was silence.
    EXPECT_EQ(Rms(out, 2, 0, 0, 4800), 0.0);
    EXPECT_NEAR(Goertzel(out, 2, 0, 24000, 24000, 1000, 48000), 0.25, 0.005);
    EXPECT_NEAR(Goertzel(out, 2, 1, 24000, 24000, 1000, 48000), 0.25, 0.005);
    // The output's own rate conversion is as clean as a mixer's (past the tone's onset).
    EXPECT_GE(svtest::FitSine(out, 2, 0, 26400, 21600, 1000, 48000).SinadDb(), 120.0);
    EXPECT_EQ(DeviceUnderruns(FDev), 0u);
}

TEST_F(AudioOutputTest, RestartDropsTheBufferedAudio)
{
    static constexpr float kCountScale = 16777216.0f;
    // A stream that counts its frames: the WAV shows which ones were played
    // (as count / 2^24, exact in a float and within full scale). The count
    // is read here while the device's feeder thread pulls.
    struct TCount {
        std::atomic<qint64> N{0};
    } count;
    auto proc = [](THandle, void* Buffer, quint32 Length, void* User) -> quint32 {
        auto* c = static_cast<TCount*>(User);
        auto* f = static_cast<float*>(Buffer);
        for (quint32 i = 0; i < Length / 8; ++i, ++c->N)
            f[2 * i] = f[2 * i + 1] = float(c->N) / kCountScale;
        return Length;
    };
    const THandle h = Keep(StreamCreate(48000, 2, SAMPLE_FLOAT, proc, &count));
    ASSERT_TRUE(ChannelPlay(h, true)); // from its first frame, without the silence buffered before
    ASSERT_TRUE(SinkRender(FDev, 4800));
    // 200 ms are buffered ahead of what was played; a restart drops them.
    while (count.N < 4800 + 9600 - 480)
        std::this_thread::yield();
    const qint64 pulledBefore = count.N;
    ASSERT_TRUE(ChannelPlay(h, true));
    ASSERT_TRUE(SinkRender(FDev, 4800));
    const std::vector<float> out = Recorded();
    ASSERT_EQ(out.size(), 9600u * 2);
    for (int i = 0; i < 4800; ++i)
        ASSERT_EQ(out[size_t(i) * 2] * kCountScale, float(i)) << i;
    // The next frame played comes after what had been buffered: the cut.
    EXPECT_GE(out[4800 * 2] * kCountScale, float(pulledBefore));
    for (int i = 4801; i < 9600; ++i)
        ASSERT_EQ((out[size_t(i) * 2] - out[size_t(i - 1) * 2]) * kCountScale, 1.0f) << i;
}

struct TLost {
    std::atomic<int> Device{-1};
};

void OnLost(int Device, quint32 Notify, void* User)
{
    if (Notify == DEVICE_NOTIFY_LOST)
        static_cast<TLost*>(User)->Device = Device;
}

TEST_F(AudioOutputTest, ALostSinkIsReported)
{
    TLost lost;
    SetDeviceNotify(&OnLost, &lost);
    ASSERT_TRUE(SinkSetLost(FDev));
    for (int i = 0; i < 2000 && lost.Device < 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(lost.Device, FDev);
    EXPECT_FALSE(SinkRender(FDev, 480));
    SetDeviceNotify(nullptr, nullptr);
}

// A source whose samples are not finite (a broken file, an effect gone
// wrong) every tenth frame and 0 otherwise; with Loud, 3.0 in between.
struct TBadSamples {
    bool Loud = false;
    qint64 N = 0;
};

quint32 BadSamplesProc(THandle, void* Buffer, quint32 Length, void* User)
{
    auto* b = static_cast<TBadSamples*>(User);
    auto* f = static_cast<float*>(Buffer);
    const float kinds[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                           -std::numeric_limits<float>::infinity()};
    for (quint32 i = 0; i < Length / 8; ++i, ++b->N) {
        const qint64 k = b->N % 10;
        f[2 * i] = f[2 * i + 1] = k < 3 ? kinds[k] : b->Loud ? 3.0f : 0.0f;
    }
    return Length;
}

// What an output plays is finite and within full scale, whatever comes to
// it: samples that are not finite are silence, and take nothing from the
// other sources of a mixer; the rest is clipped; both are counted and told.
TEST_F(AudioOutputTest, AnOutputPlaysOnlyFiniteSamplesWithinFullScale)
{
    static QStringList* sLog = nullptr;
    QStringList log;
    sLog = &log;
    const QtMessageHandler old = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext&, const QString& M) { sLog->append(M); });
    SetDevice(0);
    // Through a 44.1 kHz mixer (a converter on the way to the 48 kHz
    // output) beside a clean sine, and played directly, loud.
    const THandle mixer = Keep(Mixer_StreamCreate(44100, 2, STREAM_DECODE | SAMPLE_FLOAT | MIXER_NONSTOP));
    TSine sine{1000, 0.25f, 44100, 2};
    TBadSamples quiet, loud{true};
    ASSERT_TRUE(Mixer_StreamAddChannel(mixer, Sine(sine), 0));
    ASSERT_TRUE(Mixer_StreamAddChannel(
        mixer, Keep(StreamCreate(44100, 2, STREAM_DECODE | SAMPLE_FLOAT, &BadSamplesProc, &quiet)), 0));
    ASSERT_TRUE(SetDevice(FDev));
    const THandle split = Keep(Split_StreamCreate(mixer, SAMPLE_FLOAT, nullptr));
    ASSERT_TRUE(ChannelPlay(split, true));
    ASSERT_TRUE(SinkRender(FDev, 24000));
    ASSERT_TRUE(ChannelStop(split));
    const THandle direct = Keep(StreamCreate(48000, 2, SAMPLE_FLOAT, &BadSamplesProc, &loud));
    ASSERT_TRUE(ChannelPlay(direct, true));
    ASSERT_TRUE(SinkRender(FDev, 24000));
    TOutputInfo info;
    ASSERT_TRUE(DeviceGetOutputInfo(FDev, info));
    const std::vector<float> out = Recorded();
    ASSERT_EQ(out.size(), 48000u * 2);
    for (size_t i = 0; i < out.size(); ++i)
        ASSERT_TRUE(std::isfinite(out[i]) && std::fabs(out[i]) <= 1.0f) << i << ": " << out[i];
    // The sine of the mixer is whole.
    EXPECT_GE(svtest::FitSine(out, 2, 0, 4800, 14400, 1000, 48000).SinadDb(), 60.0);
    // The loud source at full scale where it had 3.0.
    EXPECT_EQ(*std::max_element(out.begin() + 24000 * 2 + 4800, out.end()), 1.0f);
    EXPECT_GT(info.nonFinite, 0u);
    EXPECT_GT(info.clipped, 0u);
    ASSERT_TRUE(SetDevice(FDev));
    Free();
    qInstallMessageHandler(old);
    // Told when it began and what came since at the close, not per block.
    const qsizetype told = log.filter("samples that were not finite played as silence").size();
    EXPECT_GE(told, 1);
    EXPECT_LE(told, 2);
    ASSERT_TRUE(Init(FDev, 48000, 0));
}

// Changes a mixer's sources every 3 ms while it plays. Each change adds a
// file stream whose seek (on another thread) holds the stream's lock for
// 2 ms, so the mixer's lock is held that long now and then, as a busy
// machine can make any short change last.
class TMixerChurn {
public:
    TMixerChurn(THandle Mixer, const QString& File) : FMixer(Mixer)
    {
        FSlow = StreamCreateFile(File, 0, 0, STREAM_DECODE | SAMPLE_FLOAT);
        EXPECT_NE(FSlow, 0u);
        ChannelSetSync(FSlow, SYNC_SETPOS, 0, &Hold, nullptr);
        FSeeker = std::thread([this] {
            while (!FStop) {
                ChannelSetPosition(FSlow, 0, POS_BYTE);
                std::this_thread::sleep_for(std::chrono::microseconds(500));
            }
        });
        FChanger = std::thread([this] {
            SetDevice(0);
            while (!FStop) {
                const THandle quiet = StreamCreate(48000, 2, STREAM_DECODE | SAMPLE_FLOAT, STREAMPROC_PUSH, nullptr);
                Mixer_StreamAddChannel(FMixer, quiet, 0);
                if (Mixer_StreamAddChannel(FMixer, FSlow, MIXER_CHAN_PAUSE))
                    ++Changes;
                Mixer_ChannelRemove(FSlow);
                Mixer_ChannelRemove(quiet);
                StreamFree(quiet);
                std::this_thread::sleep_for(std::chrono::milliseconds(3));
            }
        });
    }
    ~TMixerChurn()
    {
        FStop = true;
        FSeeker.join();
        FChanger.join();
        StreamFree(FSlow);
    }
    std::atomic<int> Changes{0};

private:
    static void Hold(THandle, THandle, quint32, void*) { std::this_thread::sleep_for(std::chrono::milliseconds(2)); }
    THandle FMixer;
    THandle FSlow = 0;
    std::atomic<bool> FStop{false};
    std::thread FSeeker, FChanger;
};

// Silent stretches (64 frames quieter than a tenth of the amplitude) and
// jumps (a step larger than the sine's steepest) in channel 0 of a sine.
struct TSineGaps {
    int Silent = 0, Jumps = 0;
};
TSineGaps GapsOfSine(const std::vector<float>& X, int Chans, double Freq, double Amp, double Rate)
{
    TSineGaps g;
    const double maxStep = 2 * M_PI * Freq / Rate * Amp * 1.01 + 1e-6;
    const size_t frames = X.size() / size_t(Chans);
    int quiet = 0;
    for (size_t i = 1; i < frames; ++i) {
        const float v = X[i * size_t(Chans)];
        quiet = std::abs(v) < Amp / 10 ? quiet + 1 : 0;
        if (quiet == 64)
            ++g.Silent;
        if (std::abs(v - X[(i - 1) * size_t(Chans)]) > maxStep)
            ++g.Jumps;
    }
    return g;
}

// How the busy mixer is played: as the outputs of the programs play one
// (through a split), itself, or as a source of a mixer played through a
// split (the engine's mixer inside the music mixer).
enum class TPlayedAs { Split, Directly, InsideAMixer };

class AudioOutputBusyTest : public AudioOutputTest, public ::testing::WithParamInterface<TPlayedAs> {};

// A sine through a mixer whose sources change all the time, 60 s of it
// rendered as fast as the output makes it: not one gap.
TEST_P(AudioOutputBusyTest, ABusyMixerCostsNoSilence)
{
    SetDevice(0);
    QTemporaryDir dir;
    const QString file = svtest::MakeToneWav(dir.path());
    TSine s{1000, 0.5f, 48000, 2};
    THandle played;
    THandle mixer;
    switch (GetParam()) {
    case TPlayedAs::Split:
        mixer = Keep(Mixer_StreamCreate(48000, 2, STREAM_DECODE | SAMPLE_FLOAT | MIXER_NONSTOP));
        ASSERT_TRUE(SetDevice(FDev));
        played = Keep(Split_StreamCreate(mixer, SAMPLE_FLOAT, nullptr));
        break;
    case TPlayedAs::Directly:
        ASSERT_TRUE(SetDevice(FDev));
        mixer = played = Keep(Mixer_StreamCreate(48000, 2, SAMPLE_FLOAT | MIXER_NONSTOP));
        break;
    case TPlayedAs::InsideAMixer: {
        const THandle outer = Keep(Mixer_StreamCreate(48000, 2, STREAM_DECODE | SAMPLE_FLOAT | MIXER_NONSTOP));
        mixer = Keep(Mixer_StreamCreate(48000, 2, STREAM_DECODE | SAMPLE_FLOAT | MIXER_NONSTOP));
        ASSERT_TRUE(Mixer_StreamAddChannel(outer, mixer, 0));
        ASSERT_TRUE(SetDevice(FDev));
        played = Keep(Split_StreamCreate(outer, SAMPLE_FLOAT, nullptr));
        break;
    }
    }
    SetDevice(0);
    ASSERT_TRUE(Mixer_StreamAddChannel(mixer, Sine(s), 0));
    ASSERT_TRUE(ChannelPlay(played, true));
    {
        TMixerChurn churn(mixer, file);
        for (int i = 0; i < 600; ++i)
            ASSERT_TRUE(SinkRender(FDev, 4800));
        EXPECT_GT(churn.Changes, 20);
    }
    const std::vector<float> out = Recorded();
    ASSERT_EQ(out.size(), 60u * 48000 * 2);
    // The first frames may still be the silence buffered before the sine came.
    size_t first = 0;
    while (first < out.size() && out[first] == 0.0f)
        first += 2;
    ASSERT_LT(first, 48000u * 2);
    const TSineGaps g = GapsOfSine(std::vector<float>(out.begin() + qsizetype(first), out.end()), 2, 1000, 0.5, 48000);
    EXPECT_EQ(g.Silent, 0);
    EXPECT_EQ(g.Jumps, 0);
}

INSTANTIATE_TEST_SUITE_P(Played, AudioOutputBusyTest,
                         ::testing::Values(TPlayedAs::Split, TPlayedAs::Directly, TPlayedAs::InsideAMixer),
                         [](const ::testing::TestParamInfo<TPlayedAs>& I) {
                             return std::string(I.param == TPlayedAs::Split      ? "ThroughASplit"
                                                : I.param == TPlayedAs::Directly ? "Directly"
                                                                                 : "InsideAMixer");
                         });

// Threads of this process scheduled SCHED_FIFO.
int RealTimeThreads()
{
    int n = 0;
    for (const QString& tid : QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        if ((sched_getscheduler(pid_t(tid.toInt())) & ~SCHED_RESET_ON_FORK) == SCHED_FIFO)
            ++n;
    return n;
}

// Whether this process may have real-time threads at all.
bool RealTimeAllowed()
{
    bool allowed = false;
    std::thread([&] {
        sched_param sp{};
        sp.sched_priority = 1;
        allowed = pthread_setschedparam(pthread_self(), SCHED_FIFO, &sp) == 0;
    }).join();
    return allowed;
}

TEST_F(AudioMixerTest, AnOutputsFeederRunsRealTimeWhereTheSystemAllowsIt)
{
    const bool allowed = RealTimeAllowed();
    static QStringList* sLog = nullptr;
    QStringList log;
    sLog = &log;
    const QtMessageHandler old = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext&, const QString& M) { sLog->append(M); });
    const int before = RealTimeThreads();
    const int dev = AddSinkDevice(SINK_NULL, QString());
    ASSERT_TRUE(Init(dev, 48000, 0));
    const int during = RealTimeThreads();
    Free();
    SetDevice(0);
    qInstallMessageHandler(old);
    if (allowed) {
        EXPECT_GE(during - before, 1); // the feeder (and the sink's own thread)
    } else {
        EXPECT_EQ(during, before);
        EXPECT_LE(log.filter("real-time scheduling was refused").size(), 1);
    }
}

void BurnFourMs(THandle, THandle, void*, quint32, void*)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(4);
    while (std::chrono::steady_clock::now() < until) {
    }
}

// Plays a stream with those effects on a 2 s buffer under the limit; the
// exit code tells whether it still plays.
[[noreturn]] void RefillUnderTheRealTimeLimit()
{
    const rlimit rl{200000, 200000};
    setrlimit(RLIMIT_RTTIME, &rl);
    svtest::InitNoSound();
    SetConfig(CONFIG_BUFFER, 2000);
    const int dev = AddSinkDevice(SINK_NULL, QString());
    Init(dev, 48000, 0);
    TSine s{1000, 0.5f, 48000, 2};
    const THandle h = StreamCreate(48000, 2, SAMPLE_FLOAT, &SineProc, &s);
    ChannelSetDSP(h, &BurnFourMs, nullptr, 0);
    ChannelPlay(h, true);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    std::_Exit(ChannelIsActive(h) == ACTIVE_PLAYING ? 0 : 3);
}

// Under the real-time processor limit that rtkit sets (200 ms without a
// blocking call), an output that fills a 2 s buffer at once through effects
// that cost 4 ms a block lives on (all in one go that is 400 ms).
TEST(AudioFeederDeathTest, ARefillThroughHeavyEffectsStaysWithinTheRealTimeLimit)
{
    if (!RealTimeAllowed())
        GTEST_SKIP() << "no real-time scheduling here: the limit does not apply";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(RefillUnderTheRealTimeLimit(), ::testing::ExitedWithCode(0), "");
}

// Costs 0.9 of the real time of what it processes (48 kHz stereo floats):
// a heavy chain of effects, a slow decoder.
void BurnNineTenths(THandle, THandle, void* Buffer, quint32 Length, void*)
{
    Q_UNUSED(Buffer);
    const auto cost = std::chrono::nanoseconds(qint64(Length / 8) * 900000000LL / 48000);
    const auto until = std::chrono::steady_clock::now() + cost;
    while (std::chrono::steady_clock::now() < until) {
    }
}

// A 0.9x source on a 2 s buffer, played directly or through a mixer, from
// its start (the output's ring is refilled from the device's position):
// the exit code tells whether it still plays.
[[noreturn]] void SlowSourceUnderTheRealTimeLimit(bool InAMixer)
{
    const rlimit rl{200000, 200000};
    setrlimit(RLIMIT_RTTIME, &rl);
    svtest::InitNoSound();
    SetConfig(CONFIG_BUFFER, 2000);
    const int dev = AddSinkDevice(SINK_NULL, QString());
    Init(dev, 48000, 0);
    TSine s{1000, 0.5f, 48000, 2};
    THandle played = 0;
    if (InAMixer) {
        SetDevice(0);
        const THandle mixer = Mixer_StreamCreate(48000, 2, STREAM_DECODE | SAMPLE_FLOAT | MIXER_NONSTOP);
        const THandle src = StreamCreate(48000, 2, STREAM_DECODE | SAMPLE_FLOAT, &SineProc, &s);
        ChannelSetDSP(src, &BurnNineTenths, nullptr, 0);
        Mixer_StreamAddChannel(mixer, src, 0);
        SetDevice(dev);
        played = Split_StreamCreate(mixer, SAMPLE_FLOAT, nullptr);
    } else {
        played = StreamCreate(48000, 2, SAMPLE_FLOAT, &SineProc, &s);
        ChannelSetDSP(played, &BurnNineTenths, nullptr, 0);
    }
    ChannelPlay(played, true);
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    // And once more from its start, with the ring full.
    ChannelPlay(played, true);
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    std::_Exit(ChannelIsActive(played) == ACTIVE_PLAYING ? 0 : 3);
}

// The feeder yields between its steps whatever the buffer: a source that
// costs nearly its real time to make, on a 2 s buffer, keeps the feeder
// busy for seconds, but never 200 ms without a pause.
TEST(AudioFeederDeathTest, ASlowSourceOnALongBufferStaysWithinTheRealTimeLimit)
{
    if (!RealTimeAllowed())
        GTEST_SKIP() << "no real-time scheduling here: the limit does not apply";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(SlowSourceUnderTheRealTimeLimit(false), ::testing::ExitedWithCode(0), "") << "played directly";
    EXPECT_EXIT(SlowSourceUnderTheRealTimeLimit(true), ::testing::ExitedWithCode(0), "") << "in a mixer";
}

// Speaker flags and device channels route a stereo stream (left 0.25, right
// -0.5) to the channels of a 4-channel sink.
struct TRouteCase {
    quint32 Speakers = 0;
    int Left = -2, Right = -2; // ChannelSetDeviceChannels; -2: not called
    std::array<float, 4> Expect{};
};

class AudioRouteTest : public AudioMixerTest, public ::testing::WithParamInterface<TRouteCase> {};

quint32 ConstantProc(THandle, void* Buffer, quint32 Length, void*)
{
    auto* f = static_cast<float*>(Buffer);
    for (quint32 i = 0; i < Length / 8; ++i) {
        f[2 * i] = 0.25f;
        f[2 * i + 1] = -0.5f;
    }
    return Length;
}

TEST_P(AudioRouteTest, AStreamPlaysOnTheChannelsItNames)
{
    QTemporaryDir dir;
    const QString wav = dir.path() + "/four.wav";
    const int dev = AddSinkDevice(SINK_WAV, wav, 4);
    ASSERT_GT(dev, 0);
    ASSERT_TRUE(Init(dev, 48000, DEVICE_CHANNELS(4))) << ErrorGetCode();
    TOutputInfo info;
    ASSERT_TRUE(DeviceGetOutputInfo(dev, info));
    EXPECT_EQ(info.chans, 4u);
    const TRouteCase& c = GetParam();
    const THandle h = StreamCreate(48000, 2, SAMPLE_FLOAT | c.Speakers, &ConstantProc, nullptr);
    ASSERT_NE(h, 0u);
    if (c.Left != -2) {
        ASSERT_TRUE(ChannelSetDeviceChannels(h, c.Left, c.Right)) << ErrorGetCode();
    }
    ASSERT_TRUE(ChannelPlay(h, true));
    ASSERT_TRUE(SinkRender(dev, 4800));
    Free();
    SetDevice(0);
    const std::vector<float> out = svtest::FfmpegF32(wav);
    ASSERT_EQ(out.size(), 4800u * 4);
    for (int ch = 0; ch < 4; ++ch)
        EXPECT_FLOAT_EQ(out[4000 * 4 + size_t(ch)], c.Expect[size_t(ch)]) << "channel " << ch;
}

INSTANTIATE_TEST_SUITE_P(
    Routes, AudioRouteTest,
    ::testing::Values(TRouteCase{0, -2, -2, {0.25f, -0.5f, 0, 0}},
                      TRouteCase{SPEAKER_FRONT, -2, -2, {0.25f, -0.5f, 0, 0}},
                      TRouteCase{SPEAKER_REAR, -2, -2, {0, 0, 0.25f, -0.5f}},
                      TRouteCase{SPEAKER_REAR | SPEAKER_LEFT, -2, -2, {0, 0, -0.125f, 0}},
                      TRouteCase{SPEAKER_FRONT | SPEAKER_RIGHT, -2, -2, {0, -0.125f, 0, 0}},
                      TRouteCase{0, 3, 0, {-0.5f, 0, 0, 0.25f}},
                      TRouteCase{SPEAKER_REAR, 1, -1, {0, -0.125f, 0, 0}}));

TEST_F(AudioMixerTest, RoutesBeyondTheDevicesChannelsAreRefused)
{
    QTemporaryDir dir;
    const int dev = AddSinkDevice(SINK_WAV, dir.path() + "/four.wav", 4);
    EXPECT_FALSE(Init(dev, 48000, DEVICE_CHANNELS(6)));
    EXPECT_EQ(ErrorGetCode(), ERROR_SPEAKER);
    ASSERT_TRUE(Init(dev, 48000, 0)); // stereo unless told more
    TOutputInfo info;
    ASSERT_TRUE(DeviceGetOutputInfo(dev, info));
    EXPECT_EQ(info.chans, 2u);
    const THandle rear = StreamCreate(48000, 2, SAMPLE_FLOAT | SPEAKER_REAR, &ConstantProc, nullptr);
    EXPECT_FALSE(ChannelPlay(rear, false));
    EXPECT_EQ(ErrorGetCode(), ERROR_SPEAKER);
    const THandle front = StreamCreate(48000, 2, SAMPLE_FLOAT, &ConstantProc, nullptr);
    EXPECT_FALSE(ChannelSetDeviceChannels(front, 2, 3));
    EXPECT_EQ(ErrorGetCode(), ERROR_SPEAKER);
    EXPECT_FALSE(ChannelSetDeviceChannels(front, 1, 1));
    SetDevice(0);
    const THandle decode = Keep(StreamCreate(48000, 2, STREAM_DECODE | SAMPLE_FLOAT, &ConstantProc, nullptr));
    EXPECT_FALSE(ChannelSetDeviceChannels(decode, 0, 1));
    EXPECT_EQ(ErrorGetCode(), ERROR_DECODE);
    ASSERT_TRUE(SetDevice(dev));
    Free();
    SetDevice(0);
}

// What ALSA and JACK say while PortAudio probes their devices goes to our
// debug log. Meaningful as the process's first look at the devices (each
// test runs in a process of its own under ctest).
TEST(AudioPortAudioTest, ProbingTheDevicesPrintsNothingOnStandardError)
{
    QTemporaryDir dir;
    const QString file = dir.path() + "/stderr.txt";
    std::fflush(stderr);
    const int saved = ::dup(2);
    const int fd = ::open(QFile::encodeName(file).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ::dup2(fd, 2);
    TDeviceInfo info;
    for (int d = 0; GetDeviceInfo(d, info); ++d) {
    }
    for (int d = 0; RecordGetDeviceInfo(d, info); ++d) {
    }
    std::fflush(stderr);
    ::dup2(saved, 2);
    ::close(saved);
    ::close(fd);
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QString printed = QString::fromUtf8(f.readAll());
    EXPECT_FALSE(printed.contains(QStringLiteral("ALSA lib"))) << printed.toStdString();
    EXPECT_FALSE(printed.contains(QStringLiteral("jack"), Qt::CaseInsensitive)) << printed.toStdString();
}

TEST(AudioPortAudioTest, OpensAlsasNullDeviceWhereThereIsOne)
{
    svtest::InitNoSound();
    int null = -1;
    TDeviceInfo info;
    for (int d = 2; GetDeviceInfo(d, info); ++d)
        if (info.name == QStringLiteral("null") && info.driver.startsWith(QStringLiteral("ALSA")))
            null = d;
    if (null < 0)
        GTEST_SKIP() << "no ALSA null device on this machine (PortAudio lists none): nothing to open";
    ASSERT_TRUE(Init(null, 48000, 0)) << ErrorGetCode();
    TSine s{440, 0.5f, 48000, 2};
    const THandle h = StreamCreate(48000, 2, SAMPLE_FLOAT, &SineProc, &s);
    ASSERT_TRUE(ChannelPlay(h, false));
    for (int i = 0; i < 2000 && s.N < 48000; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_GE(s.N, 48000); // the device consumed what the feeder made
    ASSERT_TRUE(Free());
    SetDevice(0);
}

} // namespace
