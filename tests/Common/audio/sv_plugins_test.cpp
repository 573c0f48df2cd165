// The DSP chain on a rendered signal: equaliser band gain at its centre,
// compressor on a step, gain, an LV2 plug-in's effect and its parameters
// saved and restored.

#include "Common/sv_plugins.h"
#include "platform/audiolib/sv_lv2host.h"
#include "tests/platform/audiolib/sv_audiofixtures.h"
#include "tests/support/sv_boxsink.h"

#include <QDir>

#include <gtest/gtest.h>

#include <cmath>

using namespace svaudio;

namespace {

// At this rate the windows used below hold whole cycles: 4800 frames are exactly 100 cycles of
// 1000 Hz.
constexpr quint32 kPluginRate = 48000;

// The state behind the source stream. N counts the frames made so far and is not reset between
// renders, so the phase runs on without a jump, and a new Freq or Amp takes effect from the next
// block generated.
struct TTone {
    double Freq = 1000;
    float Amp = 0.1f;
    qint64 N = 0;
};

quint32 ToneProc(THandle, void* Buffer, quint32 Length, void* User)
{
    auto* t = static_cast<TTone*>(User);
    auto* f = static_cast<float*>(Buffer);
    // Length is in bytes, and one stereo float frame takes 8 of them. Both channels get the same
    // sample.
    for (quint32 i = 0; i < Length / 8; ++i, ++t->N)
        f[2 * i] = f[2 * i + 1] = t->Amp * float(std::sin(2 * M_PI * t->Freq * double(t->N) / kPluginRate));
    return Length;
}

// Amplitude of one frequency in the left channel, found by correlating Len frames with a cosine
// and a sine. Using both makes the result independent of phase, and the factor 2 / Len turns the
// sum into a peak value, so a sine of amplitude 0.1 gives 0.1. Len should span whole cycles of
// Freq, or the part of a cycle left over skews the result. From and Len count frames, not floats.
double Level(const std::vector<float>& X, qint64 From, qint64 Len, double Freq)
{
    const double w = 2 * M_PI * Freq / kPluginRate;
    double re = 0, im = 0;
    for (qint64 i = 0; i < Len; ++i) {
        re += X[size_t((From + i) * 2)] * std::cos(w * double(i));
        im -= X[size_t((From + i) * 2)] * std::sin(w * double(i));
    }
    return 2 * std::sqrt(re * re + im * im) / double(Len);
}

class DspChainTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        svtest::InitNoSound();
        FIni.BandsNum = 3;
        for (int f : {100, 1000, 10000})
            FIni.GetEQBands()->Add()->CenterFreq = f;
        // Removing from the front drops whatever the list held before the loop above, so the three
        // bands just added remain, in the order 100, 1000, 10000.
        while (FIni.GetEQBands()->Count() > 3)
            FIni.GetEQBands()->Delete(0);
        FIni.Bandwidth = 1;
        // The plug-in code is given the address of a fixture member, which is why TearDown sets it
        // back to nullptr before the fixture is destroyed.
        SetPluginsSystemIni(&FIni);
        // FTone goes in as the user pointer, so a test changes the signal by writing to FTone
        // between renders.
        FChan = StreamCreate(kPluginRate, 2, STREAM_DECODE | SAMPLE_FLOAT, &ToneProc, &FTone);
        FManager.DSPList = &FList;
        FManager.WorkChannel = FChan;
        FManager.OnError = [this](const QString& T) { FErrors << T; };
    }
    void TearDown() override
    {
        // The effects are stopped while their channel still exists; freeing the channel comes
        // after.
        for (int i = 0; i < FList.Count(); ++i)
            FManager.StopDSP(i);
        StreamFree(FChan);
        SetPluginsSystemIni(nullptr);
        UnloadVSTLibrary();
    }
    TDSPItemC* AddIntegrated(TIntDSPKind Kind, const QStringList& Params)
    {
        TDSPItemC* d = FList.Add();
        d->T = dspIntegrated;
        d->IntDSPKind = Kind;
        d->Params = Params;
        d->State = psActive;
        return d;
    }
    // Pulls Ms milliseconds through the decode channel and its effects, with no playback or
    // waiting. For 300 ms that is 48000 * 300 / 1000 * 2 = 28800 floats, or 115200 bytes. ToneProc
    // always fills its whole buffer, so a short read is a failure.
    std::vector<float> Render(int Ms)
    {
        std::vector<float> v(size_t(kPluginRate) * Ms / 1000 * 2);
        EXPECT_EQ(ChannelGetData(FChan, v.data(), quint32(v.size() * 4)), int(v.size() * 4));
        return v;
    }
    TSystemIniBase FIni;
    TDSPItemsC FList;
    TDSPManager FManager{QStringLiteral("test")};
    TTone FTone;
    THandle FChan = 0;
    QStringList FErrors;
};

TEST_F(DspChainTest, EqualiserBandGainAtItsCentre)
{
    // One gain in dB for each band, in band order: 0 at 100 Hz, +6 at 1000 Hz, -6 at 10000 Hz.
    AddIntegrated(dspEqualizer, {"0", "6", "-6"});
    int changes = 0;
    FManager.OnChange = [&](TDSPManager*) { ++changes; };
    FManager.StartAllDSPs();
    EXPECT_GT(changes, 0);
    for (const auto& [freq, db] : {std::pair{1000.0, 6.0}, std::pair{10000.0, -6.0}}) {
        FTone.Freq = freq;
        const std::vector<float> out = Render(300);
        // The first 100 ms are left out so that the filters can settle after the change of tone.
        // Dividing by the input amplitude 0.1 leaves the gain: +6 dB shows as a level of about
        // 0.1995.
        EXPECT_NEAR(20 * std::log10(Level(out, kPluginRate / 10, kPluginRate / 10, freq) / 0.1), db, 0.3) << freq;
    }
    // A list of the wrong length changes nothing; unparsable lines are 0 dB.
    FList.GetItem(0)->Params = {"x", "y", "z"};
    // Applies the new Params to the running effect, with no stop and start.
    FList.GetItem(0)->IntDsp->UpdateDSP();
    FTone.Freq = 1000;
    const std::vector<float> flat = Render(300);
    EXPECT_NEAR(Level(flat, kPluginRate / 10, kPluginRate / 10, 1000), 0.1, 0.002);
}

TEST_F(DspChainTest, CompressorOnAStepAndTheGainStage)
{
    // The tone steps from -30 dB to 0 dB half-way; threshold -20, ratio 4.
    FTone.Amp = 0.0316228f;
    AddIntegrated(dspCompressor, {"0", "-20", "4", "1", "100"});
    FManager.StartAllDSPs();
    // The output is not needed; this lets the compressor run below its threshold before the step.
    Render(500);
    FTone.Amp = 1.0f;
    const std::vector<float> out = Render(500);
    // 0 dB is 20 dB above the threshold, and ratio 4 leaves 5 of them: -20 + 5 = -15. The window
    // starts 250 ms after the step, when the attack is over.
    EXPECT_NEAR(20 * std::log10(Level(out, kPluginRate / 4, kPluginRate / 5, 1000)), -15.0, 0.5);
    FManager.StopDSP(0);
    EXPECT_EQ(FList.GetItem(0)->IntDsp, nullptr);

    FList.Clear();
    // -6.0206 dB is a factor of 0.5, and Amp is still 1.0 from the compressor part.
    TDSPItemC* g = AddIntegrated(dspGain, {"-6.0206"});
    FManager.StartAllDSPs();
    const std::vector<float> half = Render(100);
    EXPECT_NEAR(Level(half, 0, kPluginRate / 20, 1000), 0.5, 0.001);
    g->Params = {"nonsense"};
    g->IntDsp->UpdateDSP();
    // Text that is no number must leave the samples bit for bit unchanged. FTone.N already stands
    // past this render, so the loop goes back 480 frames to find the index of the first one.
    const std::vector<float> same = Render(10);
    for (size_t i = 0; i < same.size(); i += 2)
        ASSERT_EQ(same[i], float(1.0f * std::sin(2 * M_PI * 1000 * double(FTone.N - qint64(same.size() / 2) + qint64(i / 2)) / kPluginRate)));
    g->Params = {"80"}; // limited to +50 dB
    g->IntDsp->UpdateDSP();
    // Gain() reports the value as entered; the limit shows only in the signal. From 0.001, +50 dB
    // gives about 0.316, where +80 dB would give 10.
    EXPECT_EQ(static_cast<TIntegratedDSPGain*>(g->IntDsp.get())->Gain(), 80.0);
    FTone.Amp = 0.001f;
    const std::vector<float> loud = Render(100);
    EXPECT_NEAR(Level(loud, 0, kPluginRate / 20, 1000), 0.001 * std::pow(10.0, 50 / 20.0), 0.01);
}

constexpr const char* kAmp = "http://plugin.org.uk/swh-plugins/amp";

TEST_F(DspChainTest, PluginChangesTheSignalAndKeepsItsParameters)
{
    if (!QDir(QStringLiteral("/usr/lib/lv2/amp-swh.lv2")).exists())
        GTEST_SKIP() << "the swh-lv2 plug-ins are not installed (the test command installs swh-lv2)";
    FIni.AllowVstPlugins = true;
    TDSPItemC* d = FList.Add();
    d->T = dspPlugin;
    // ptVST also covers LV2: the path is the plug-in's URI, and the handle in H is used with the
    // LV2_ functions.
    d->PluginType = ptVST;
    d->PluginPath = kAmp;
    d->State = psActive;
    // Saved parameters from an earlier run: +6 dB of the port's -70..70.
    d->Params = {QString::number((6.0 + 70) / 140, 'g', 9)};
    FManager.StartAllDSPs();
    ASSERT_NE(d->H, 0u) << FErrors.join('\n').toStdString();
    EXPECT_EQ(LV2_GetParamCount(d->H), 1);
    TLV2ParamInfo info;
    ASSERT_TRUE(LV2_GetParamInfo(d->H, 0, info));
    EXPECT_EQ(info.min, -70.0f);
    EXPECT_EQ(info.max, 70.0f);
    std::vector<float> out = Render(200);
    EXPECT_NEAR(Level(out, kPluginRate / 20, kPluginRate / 10, 1000), 0.1 * std::pow(10.0, 6 / 20.0), 0.002);
    // Both channels were processed (a mono plug-in runs once per channel).
    EXPECT_NEAR(out[1001], out[1000], 1e-6);

    // Stopping saves the parameter; the next start restores it.
    LV2_SetParam(d->H, 0, float((-20.0 + 70) / 140));
    FManager.StopDSP(0);
    EXPECT_EQ(d->H, 0u);
    ASSERT_EQ(d->Params.size(), 1);
    EXPECT_NEAR(d->Params[0].toDouble(), 50.0 / 140, 1e-6);
    FManager.StartDSP(0);
    ASSERT_NE(d->H, 0u);
    out = Render(200);
    EXPECT_NEAR(Level(out, kPluginRate / 20, kPluginRate / 10, 1000), 0.01, 0.0005);

    // A plug-in on the skip list starts with its own defaults (0 dB); the bundle folder names it as well.
    FManager.StopDSP(0);
    // The entry differs from the folder name in case and stands second in the list, so both the
    // case-blind match and the splitting at semicolons are needed. Params still holds the saved
    // -20 dB; a level of 0.1 instead of 0.01 shows that it was not applied.
    FIni.VSTSkipSettings = QStringLiteral("something;AMP-swh.lv2");
    d->PluginPath = QStringLiteral("/usr/lib/lv2/amp-swh.lv2");
    FManager.StartDSP(0);
    ASSERT_NE(d->H, 0u) << FErrors.join('\n').toStdString();
    out = Render(200);
    EXPECT_NEAR(Level(out, kPluginRate / 20, kPluginRate / 10, 1000), 0.1, 0.002);
}

TEST_F(DspChainTest, APluginThatIsNotThereIsReported)
{
    FIni.AllowVstPlugins = true;
    TDSPItemC* d = FList.Add();
    d->PluginType = ptVST;
    d->PluginPath = QStringLiteral("urn:sonvero:no-such-plugin");
    d->State = psActive;
    FManager.StartAllDSPs();
    EXPECT_EQ(d->H, 0u);
    // A failed start is reported once and leaves H at 0. Only the start of the text is compared
    // below, as the reason follows it.
    ASSERT_EQ(FErrors.size(), 1);
    EXPECT_TRUE(FErrors[0].startsWith(QStringLiteral("Unable to start VST plugin (urn:sonvero:no-such-plugin): ")));
    // Without a callback the program's message box shows it.
    svtest::TFakeMessageBoxSink boxes;
    // The sink is a local object, so the previous one is put back before the ASSERT below can
    // leave the test.
    TMessageBoxSink* before = SetMessageBoxSink(&boxes);
    FManager.OnError = nullptr;
    FManager.StartDSP(0);
    SetMessageBoxSink(before);
    ASSERT_EQ(boxes.Boxes.size(), 1);
    EXPECT_EQ(boxes.Boxes[0].Text, FErrors[0]);
    EXPECT_EQ(boxes.Boxes[0].Caption, QStringLiteral("Error"));
    EXPECT_EQ(boxes.Boxes[0].Flags, MB_ICONERROR);
    // Plug-ins not allowed: nothing is tried.
    FErrors.clear();
    UnloadVSTLibrary();
    FIni.AllowVstPlugins = false;
    FManager.StartAllDSPs();
    EXPECT_TRUE(FErrors.isEmpty());
}

} // namespace
