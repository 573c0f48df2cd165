// Output roles of TAudio on device 0 and on the WAV sink: opening, the
// volume formula, resetting the buffer, closing, device loss.

#include "Common/audio/audio_main.h"
#include "Common/com_systemini.h"
#include "tests/platform/audiolib/sv_audiofixtures.h"
#include "tests/support/sv_sinefit.h"
#include "tests/support/sv_sinestream.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

using namespace svaudio;

namespace {

using svtest::SineProc;
using svtest::TSine;

double Goertzel(const std::vector<float>& X, qint64 From, qint64 Len, double Freq)
{
    const double w = 2 * M_PI * Freq / 48000;
    double re = 0, im = 0;
    for (qint64 i = 0; i < Len; ++i) {
        re += X[size_t((From + i) * 2)] * std::cos(w * double(i));
        im -= X[size_t((From + i) * 2)] * std::sin(w * double(i));
    }
    return 2 * std::sqrt(re * re + im * im) / double(Len);
}

class AudioMainTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        svtest::InitNoSound();
        SetSoundDeviceEnumerator(LayerSoundDevices());
        FWav = FDir.path() + "/role.wav";
        FSink = AddSinkDevice(SINK_WAV, FWav);
        FIni.MixerFreq = 48000;
        // Role 0 on the WAV sink, role 1 on no sound, role 2 on the sink too,
        // role 3 unused, role 4 with a method this system does not know.
        auto* out = FIni.GetOutputDevice();
        while (out->Count() < 5)
            out->Add();
        auto set = [&](int Role, int Method, const QString& Id, const QString& Name) {
            TOutputDevice* d = out->GetItem(Role);
            d->DevType = odMixer;
            d->Method = Method;
            d->DeviceID = Id;
            d->DeviceName2 = Name;
            d->SampleFreq = 48000;
            d->BufSize = 100;
        };
        set(0, 0, "sink:wav:" + FWav, "Sink: WAV");
        set(1, 0, ":decode", QString());
        set(2, 0, "sink:wav:" + FWav, "Sink: WAV");
        set(3, -1, QString(), QString());
        set(4, 7, QString(), QString());
        FAudio = std::make_unique<TAudio>(&FIni, [this](const QString& T) { FErrors << T; });
        Audio = FAudio.get();
        FMixer = Mixer_StreamCreate(48000, 2, STREAM_DECODE | SAMPLE_FLOAT | MIXER_NONSTOP);
        FSource = StreamCreate(48000, 2, STREAM_DECODE | SAMPLE_FLOAT, &SineProc, &FSine);
        Mixer_StreamAddChannel(FMixer, FSource, 0);
    }
    void TearDown() override
    {
        FAudio.reset();
        Audio = nullptr;
        SetDevice(0);
        StreamFree(FMixer);
        StreamFree(FSource);
        SetSoundDeviceEnumerator(nullptr);
    }
    std::vector<float> Recorded()
    {
        SetDevice(0);
        const THandle h = StreamCreateFile(FWav, 0, 0, STREAM_DECODE | SAMPLE_FLOAT);
        std::vector<float> v = svtest::PullAll(h);
        StreamFree(h);
        return v;
    }
    QTemporaryDir FDir;
    QString FWav;
    int FSink = -1;
    TSystemIni FIni;
    std::unique_ptr<TAudio> FAudio;
    QStringList FErrors;
    TSine FSine;
    THandle FMixer = 0, FSource = 0;
};

// The program folder's sound font, as the MIDI plug-in's loading set it;
// without one the system's General MIDI font plays.
TEST(AudioPlugins, TheProgramsSoundFontPlaysMidi)
{
    QTemporaryDir dir;
    const QString font = dir.path() + "/ChoriumRevA.SF2";
    svtest::WriteFileBytes(font, "RIFF");
    LoadBassPlugins(dir.path(), false);
    EXPECT_EQ(MidiSoundFont(), font);
    QFile::remove(font);
    LoadBassPlugins(dir.path(), false);
    EXPECT_NE(MidiSoundFont(), font);
    EXPECT_TRUE(MidiSoundFont().isEmpty() || MidiSoundFont().startsWith("/usr/share/sounds/sf2/"));
}

TEST_F(AudioMainTest, RolesOpenOnTheirDevicesOrFailClearly)
{
    EXPECT_EQ(GetOutputRoleName(0), QStringLiteral("Main"));
    EXPECT_EQ(GetOutputRoleName(6), QStringLiteral("AUX2"));
    EXPECT_EQ(GetOutputRoleName(9), QStringLiteral("Device 9"));
    for (int role = 0; role < 5; ++role)
        FAudio->InitOutput(role, FMixer);
    const TSplitterArray o = FAudio->Outputs();
    ASSERT_EQ(o.size(), 5u);
    EXPECT_EQ(o[0].InitResult, 0u);
    EXPECT_NE(o[0].Handle, 0u);
    // No sound: success without a stream.
    EXPECT_EQ(o[1].InitResult, 0u);
    EXPECT_EQ(o[1].Handle, 0u);
    // "None" and a method that opens nothing are success without output.
    for (int role : {3, 4}) {
        EXPECT_EQ(o[size_t(role)].InitResult, 0u) << role;
        EXPECT_EQ(o[size_t(role)].Handle, 0u) << role;
    }
    // A device setting that names no device fails.
    FIni.GetOutputDevice()->GetItem(2)->DeviceID = "sink:nothing";
    FIni.GetOutputDevice()->GetItem(2)->DeviceName2 = "Nothing";
    FAudio->InitOutput(2, FMixer);
    EXPECT_EQ(FAudio->Outputs()[2].InitResult, quint32(ERROR_DEVICE));
    // Closing a role that was never opened does nothing.
    FAudio->FreeOutput(3);
}

TEST_F(AudioMainTest, VolumeIsAppliedKeptOverACloseAndTheBufferCanBeDropped)
{
    FAudio->InitOutput(0, FMixer);
    FAudio->SetVolume(0, 50);
    ASSERT_TRUE(SinkRender(FSink, 48000));
    std::vector<float> out = Recorded();
    ASSERT_EQ(out.size(), 48000u * 2);
    EXPECT_NEAR(Goertzel(out, 24000, 24000, 1000), 0.25, 0.005);
    // Drops what the output buffered, and playing goes on.
    FAudio->ResetDeviceBuffer(0);
    FAudio->Outputs()[0].BufferReset();
    ASSERT_TRUE(SinkRender(FSink, 4800));
    EXPECT_EQ(Recorded().size(), (48000u + 4800) * 2);

    FAudio->FreeOutput(0);
    EXPECT_EQ(FAudio->Outputs()[0].Handle, 0u);
    EXPECT_EQ(FAudio->Outputs()[0].Volume, 50);
    FAudio->InitOutput(0, FMixer);
    FAudio->SetVolume(0, FAudio->Outputs()[0].Volume);
    ASSERT_TRUE(SinkRender(FSink, 48000));
    out = Recorded();
    EXPECT_NEAR(Goertzel(out, 24000, 24000, 1000), 0.25, 0.005);
}

// The silence setting changes the music mixer itself: an engine that holds
// its handle keeps playing into the mixer the outputs play.
TEST_F(AudioMainTest, TheSilenceSettingChangesTheMusicMixerInPlace)
{
    FIni.ProduceSilence = false;
    FAudio->InitMixer();
    const THandle music = FAudio->MusicMixer();
    ASSERT_NE(music, 0u);
    const THandle item = Mixer_StreamCreate(48000, 2, STREAM_DECODE | SAMPLE_FLOAT | MIXER_NONSTOP);
    ASSERT_TRUE(Mixer_StreamAddChannel(music, item, 0));
    EXPECT_EQ(ChannelFlags(music, 0, 0) & MIXER_NONSTOP, 0u);
    for (const bool silence : {true, false, true}) {
        FIni.ProduceSilence = silence;
        FAudio->UpdateMixerFlags();
        EXPECT_EQ(FAudio->MusicMixer(), music);
        EXPECT_EQ((ChannelFlags(music, 0, 0) & MIXER_NONSTOP) != 0, silence);
        EXPECT_EQ(Mixer_StreamGetChannels(music, nullptr, 0), 1);
        EXPECT_EQ(Mixer_ChannelGetMixer(music), FAudio->MainMixer());
        EXPECT_EQ(Mixer_ChannelGetMixer(item), music);
    }
    StreamFree(item);
}

TEST_F(AudioMainTest, ALostDeviceReportsEveryRoleOnItAndReopensTheMainOne)
{
    FAudio->InitOutput(0, FMixer);
    FAudio->InitOutput(2, FMixer);
    ASSERT_EQ(FAudio->Outputs()[2].InitResult, 0u);
    FAudio->ReinitDelayMs = 0;
    ASSERT_TRUE(SinkSetLost(FSink));
    QElapsedTimer t;
    t.start();
    while (FErrors.size() < 2 && t.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    ASSERT_EQ(FErrors.size(), 2) << FErrors.join('\n').toStdString();
    EXPECT_EQ(FErrors[0], QStringLiteral("Playback device disconnected (Main). Sound processing stopped. "
                                         "Attempt to reinit device (Sink: WAV)."));
    EXPECT_EQ(FErrors[1], QStringLiteral("Playback device disconnected (Prelisten). Sound processing stopped. "));
    while (FAudio->Outputs()[0].Handle == 0 && t.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    const TSplitterArray o = FAudio->Outputs();
    EXPECT_EQ(o[0].InitResult, 0u); // opened again
    EXPECT_NE(o[0].Handle, 0u);
    EXPECT_EQ(o[2].Handle, 0u); // pre-listen is only reported
    EXPECT_EQ(o[2].InitResult, quint32(ERROR_DEVICE));
    EXPECT_TRUE(SinkRender(FSink, 4800)); // the device plays again
}

TEST_F(AudioMainTest, AGoneDeviceIsTriedLaterThanAFailedOneAndAgainUntilItIsBack)
{
    EXPECT_EQ(FAudio->ReinitDelayMs, 10);
    EXPECT_EQ(FAudio->ReinitDisabledDelayMs, 5000);
    FAudio->InitOutput(0, FMixer);
    QElapsedTimer t;
    auto waitFor = [&](auto&& Done, int Ms) {
        t.start();
        while (!Done() && t.elapsed() < Ms)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        return Done();
    };
    auto open = [&] { return FAudio->Outputs()[0].Handle != 0; };
    // Failed: opened again at once.
    ASSERT_TRUE(SinkSetLost(FSink, DEVICE_NOTIFY_LOST));
    ASSERT_TRUE(waitFor([&] { return FErrors.size() == 1; }, 5000));
    ASSERT_TRUE(waitFor(open, 5000));
    EXPECT_LT(t.elapsed(), 2500);
    // Gone: given its 5 s to come back.
    ASSERT_TRUE(SinkSetLost(FSink, DEVICE_NOTIFY_DISABLED));
    ASSERT_TRUE(waitFor([&] { return FErrors.size() == 2; }, 5000));
    EXPECT_FALSE(waitFor(open, 4000));
    ASSERT_TRUE(waitFor(open, 4000));
    EXPECT_TRUE(SinkRender(FSink, 4800));
    // Gone, and still away at the first try: said once, tried until it is back.
    FAudio->ReinitDisabledDelayMs = 200;
    ASSERT_TRUE(SinkSetAbsent(FSink, true));
    ASSERT_TRUE(SinkSetLost(FSink, DEVICE_NOTIFY_DISABLED));
    ASSERT_TRUE(waitFor([&] { return FErrors.size() == 3; }, 5000));
    EXPECT_FALSE(waitFor(open, 1500));
    ASSERT_EQ(FErrors.size(), 4) << FErrors.join('\n').toStdString();
    EXPECT_TRUE(FErrors[3].startsWith(QStringLiteral("Unable to reinit device: "))) << FErrors[3].toStdString();
    ASSERT_TRUE(SinkSetAbsent(FSink, false));
    ASSERT_TRUE(waitFor(open, 3000));
    EXPECT_EQ(FAudio->Outputs()[0].InitResult, 0u);
    EXPECT_TRUE(SinkRender(FSink, 4800));
    // A role the program closes itself is not opened behind its back.
    ASSERT_TRUE(SinkSetAbsent(FSink, true));
    ASSERT_TRUE(SinkSetLost(FSink, DEVICE_NOTIFY_DISABLED));
    ASSERT_TRUE(waitFor([&] { return FErrors.size() == 5; }, 5000));
    FAudio->FreeOutput(0);
    ASSERT_TRUE(SinkSetAbsent(FSink, false));
    EXPECT_FALSE(waitFor(open, 1000));
}

TEST_F(AudioMainTest, ADeviceThatRefusesTheRolesRateOpensAtItsOwnAndTheFeederConverts)
{
    // The card runs at 44.1 kHz only; the role asks for 48 kHz.
    ASSERT_TRUE(SinkSetOnlyFreq(FSink, 44100));
    FAudio->InitOutput(0, FMixer);
    ASSERT_EQ(FAudio->Outputs()[0].InitResult, 0u);
    ASSERT_TRUE(SinkRender(FSink, 44100));
    FAudio->FreeOutput(0);
    SinkSetOnlyFreq(FSink, 0);
    SetDevice(0);
    const THandle h = StreamCreateFile(FWav, 0, 0, STREAM_DECODE | SAMPLE_FLOAT);
    TChannelInfo info;
    ASSERT_TRUE(ChannelGetInfo(h, info));
    EXPECT_EQ(info.freq, 44100u);
    const std::vector<float> out = svtest::PullAll(h);
    StreamFree(h);
    ASSERT_EQ(out.size(), 44100u * 2);
    // The 1 kHz sine at its level, converted cleanly.
    const svtest::TSineFit fit = svtest::FitSine(out, 2, 0, 22050, 22050, 1000, 44100);
    EXPECT_NEAR(fit.Amp, 0.5, 0.005);
    EXPECT_GT(fit.SinadDb(), 90);
}

// Sets role R to play on the sink with driver Id (name Name) at BufSize ms.
void SetRole(TSystemIni& Ini, int R, int Method, const QString& Id, const QString& Name, int BufSize,
             quint32 Speakers = 0)
{
    TOutputDevice* d = Ini.GetOutputDevice()->GetItem(R);
    d->DevType = odMixer;
    d->Method = Method;
    d->DeviceID = Id;
    d->DeviceName2 = Name;
    d->BufSize = BufSize;
    d->Speakers = Speakers;
}

TEST_F(AudioMainTest, EachRoleKeepsItsOwnBufferWithoutUnderruns)
{
    QStringList log;
    static QStringList* sLog = nullptr;
    sLog = &log;
    const QtMessageHandler old = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext&, const QString& M) { sLog->append(M); });
    SetConfig(CONFIG_UPDATEPERIOD, 20);
    // Main on one null sink at 40 ms, pre-listen on another at 300 ms, the
    // third role at 20 ms: raised to two update periods.
    const int a = AddSinkDevice(SINK_NULL, "a"), b = AddSinkDevice(SINK_NULL, "b"), c = AddSinkDevice(SINK_NULL, "c");
    SetRole(FIni, 0, 0, "sink:null:a", "Sink: null", 40);
    SetRole(FIni, 2, 0, "sink:null:b", "Sink: null", 300);
    SetRole(FIni, 3, 0, "sink:null:c", "Sink: null", 20);
    for (int role : {0, 2, 3})
        FAudio->InitOutput(role, FMixer);
    qInstallMessageHandler(old);
    for (int role : {0, 2, 3})
        ASSERT_EQ(FAudio->Outputs()[size_t(role)].InitResult, 0u) << role;
    EXPECT_EQ(log.filter("below two update periods").size(), 1) << log.join('\n').toStdString();
    TOutputInfo ia, ib, ic;
    ASSERT_TRUE(DeviceGetOutputInfo(a, ia));
    ASSERT_TRUE(DeviceGetOutputInfo(b, ib));
    ASSERT_TRUE(DeviceGetOutputInfo(c, ic));
    EXPECT_EQ(ia.bufferMs, 40u);
    EXPECT_EQ(ib.bufferMs, 300u);
    EXPECT_EQ(ic.bufferMs, 40u);
    // Two seconds of play: the 40 ms output never runs dry, and each ring
    // holds its own lead (at most one 20 ms block beyond it).
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const quint64 before = DeviceUnderruns(a);
    double mostA = 0, mostB = 0;
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 2000) {
        ASSERT_TRUE(DeviceGetOutputInfo(a, ia));
        ASSERT_TRUE(DeviceGetOutputInfo(b, ib));
        mostA = std::max(mostA, ia.bufferedMs);
        mostB = std::max(mostB, ib.bufferedMs);
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
    EXPECT_EQ(DeviceUnderruns(a) - before, 0u);
    EXPECT_LE(mostA, 60.5);
    EXPECT_GE(mostB, 295.0);
    EXPECT_GT(FSine.N.load(), 48000); // the sine was played
    for (int role : {0, 2, 3})
        FAudio->FreeOutput(role);
}

TEST_F(AudioMainTest, RolesPlayOnTheChannelsTheirSettingsName)
{
    // Main on channels 1/2 and pre-listen on 3/4 of one 4-channel card.
    const QString wav = FDir.path() + "/four.wav";
    const int four = AddSinkDevice(SINK_WAV, wav, 4);
    SetRole(FIni, 0, 0, "sink:wav:" + wav, "Sink: WAV", 100, SPEAKER_FRONT);
    SetRole(FIni, 2, 0, "sink:wav:" + wav, "Sink: WAV", 100, SPEAKER_REAR);
    TSine pre{3000, 0.25f};
    SetDevice(0);
    const THandle preMixer = Mixer_StreamCreate(48000, 2, STREAM_DECODE | SAMPLE_FLOAT | MIXER_NONSTOP);
    const THandle preSource = StreamCreate(48000, 2, STREAM_DECODE | SAMPLE_FLOAT, &SineProc, &pre);
    Mixer_StreamAddChannel(preMixer, preSource, 0);
    FAudio->InitOutput(0, FMixer);
    FAudio->InitOutput(2, preMixer);
    ASSERT_EQ(FAudio->Outputs()[0].InitResult, 0u);
    ASSERT_EQ(FAudio->Outputs()[2].InitResult, 0u);
    ASSERT_TRUE(SinkRender(four, 48000));
    FAudio->FreeOutput(0);
    FAudio->FreeOutput(2);
    const std::vector<float> out = svtest::FfmpegF32(wav);
    ASSERT_EQ(out.size(), 48000u * 4);
    // One channel of four as a stereo vector's left, for the Goertzel above.
    auto channel = [&](int Ch) {
        std::vector<float> v(48000 * 2);
        for (size_t i = 0; i < 48000; ++i)
            v[i * 2] = out[i * 4 + size_t(Ch)];
        return v;
    };
    for (int ch : {0, 1}) {
        EXPECT_NEAR(Goertzel(channel(ch), 24000, 24000, 1000), 0.5, 0.005) << ch;
        EXPECT_LT(Goertzel(channel(ch), 24000, 24000, 3000), 0.001) << ch;
    }
    for (int ch : {2, 3}) {
        EXPECT_NEAR(Goertzel(channel(ch), 24000, 24000, 3000), 0.25, 0.005) << ch;
        EXPECT_LT(Goertzel(channel(ch), 24000, 24000, 1000), 0.001) << ch;
    }
    SetDevice(0);
    StreamFree(preMixer);
    StreamFree(preSource);
}

// A stereo stream whose samples count its frames: frame N is N / 2^18.
quint32 CountProc(THandle, void* Buffer, quint32 Length, void* User)
{
    auto* n = static_cast<qint64*>(User);
    auto* f = static_cast<float*>(Buffer);
    for (quint32 i = 0; i < Length / 8; ++i, ++*n)
        f[2 * i] = f[2 * i + 1] = float(*n) / 262144.0f;
    return Length;
}

TEST_F(AudioMainTest, ARestartOfOneRoleDropsOnlyThatRolesAudio)
{
    // Main's sine on channels 1/2, the pre-listen's frame count on 3/4 of
    // one 4-channel card; the pre-listen restarts (a seek) five times.
    const QString wav = FDir.path() + "/four.wav";
    const int four = AddSinkDevice(SINK_WAV, wav, 4);
    SetRole(FIni, 0, 0, "sink:wav:" + wav, "Sink: WAV", 100, SPEAKER_FRONT);
    SetRole(FIni, 2, 0, "sink:wav:" + wav, "Sink: WAV", 100, SPEAKER_REAR);
    qint64 counted = 0;
    SetDevice(0);
    const THandle preMixer = Mixer_StreamCreate(48000, 2, STREAM_DECODE | SAMPLE_FLOAT | MIXER_NONSTOP);
    const THandle preSource = StreamCreate(48000, 2, STREAM_DECODE | SAMPLE_FLOAT, &CountProc, &counted);
    Mixer_StreamAddChannel(preMixer, preSource, 0);
    FAudio->InitOutput(0, FMixer);
    FAudio->InitOutput(2, preMixer);
    ASSERT_EQ(FAudio->Outputs()[2].InitResult, 0u);
    constexpr int kRestarts = 5, kStep = 9600;
    for (int i = 0; i < kRestarts; ++i) {
        ASSERT_TRUE(SinkRender(four, kStep));
        // The feeder is a full buffer ahead again when the restart comes.
        TOutputInfo info;
        for (int k = 0; k < 2000 && DeviceGetOutputInfo(four, info) && info.bufferedMs < 99; ++k)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        FAudio->ResetDeviceBuffer(2);
    }
    ASSERT_TRUE(SinkRender(four, kStep));
    FAudio->FreeOutput(0);
    FAudio->FreeOutput(2);
    const std::vector<float> out = svtest::FfmpegF32(wav);
    const size_t frames = size_t(kRestarts + 1) * kStep;
    ASSERT_EQ(out.size(), frames * 4);
    // The sine goes on without a jump: each sample follows from the two
    // before it (x[n] = 2 cos w x[n-1] - x[n-2]).
    const double c = 2 * std::cos(2 * M_PI * 1000 / 48000);
    size_t first = 0; // the sink played the ring's first lead silent
    while (first < frames && out[first * 4] == 0)
        ++first;
    ASSERT_LT(first, size_t(kStep));
    for (int ch : {0, 1}) {
        double worst = 0;
        size_t at = 0;
        for (size_t i = first + 2; i < frames; ++i) {
            const double e = std::abs(out[i * 4 + size_t(ch)] - (c * out[(i - 1) * 4 + size_t(ch)] - out[(i - 2) * 4 + size_t(ch)]));
            if (e > worst) {
                worst = e;
                at = i;
            }
        }
        EXPECT_LT(worst, 1e-4) << "channel " << ch << ", frame " << at;
    }
    // The pre-listen's own buffered audio was dropped each time: after
    // each restart its count jumps ahead by most of the 100 ms buffered.
    int jumps = 0;
    float last = 0;
    for (size_t i = 0; i < frames; ++i) {
        const float v = out[i * 4 + 2];
        if (v == 0)
            continue; // a moment of silence between its old audio and its new
        if (last != 0 && double(v - last) * 262144.0 > 2400)
            ++jumps;
        last = v;
    }
    EXPECT_EQ(jumps, kRestarts);
    SetDevice(0);
    StreamFree(preMixer);
    StreamFree(preSource);
}

struct TLgCase {
    int Method; // 0: a split on the device; 1 on a device of its own: the role's own mixer
    bool Lg;
    int Volume;
    double Level; // of the 0.5 sine
};

class AudioMainLgTest : public AudioMainTest, public ::testing::WithParamInterface<TLgCase> {};

TEST_P(AudioMainLgTest, TheVolumeCurveAppliesToEveryMethod)
{
    const TLgCase& c = GetParam();
    FIni.Lg = c.Lg;
    SetRole(FIni, 0, c.Method, "sink:wav:" + FWav, "Sink: WAV", 100);
    FAudio->InitOutput(0, FMixer);
    ASSERT_EQ(FAudio->Outputs()[0].InitResult, 0u);
    FAudio->SetVolume(0, c.Volume);
    ASSERT_TRUE(SinkRender(FSink, 48000));
    FAudio->FreeOutput(0);
    const std::vector<float> out = Recorded();
    ASSERT_EQ(out.size(), 48000u * 2);
    EXPECT_NEAR(Goertzel(out, 24000, 24000, 1000), c.Level, c.Level * 0.01 + 1e-6);
}

INSTANTIATE_TEST_SUITE_P(Curves, AudioMainLgTest,
                         ::testing::Values(TLgCase{0, false, 50, 0.25}, TLgCase{0, true, 50, 0.5 * 0.0031623},
                                           TLgCase{0, true, 100, 0.5}, TLgCase{1, true, 80, 0.05},
                                           TLgCase{1, false, 80, 0.4}, TLgCase{1, true, 0, 0}));

} // namespace
