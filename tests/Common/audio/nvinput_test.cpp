// Recording inputs through a fake capture device fed by a push stream:
// sharing a source, gain, downmix, delayed stop, the queue bound.

#include "Common/audio/nvinput.h"
#include "Common/com_settings.h"
#include "Common/com_systemini.h"
#include "tests/platform/audiolib/sv_audiofixtures.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

using namespace svaudio;

namespace {

class NvInputTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        svtest::InitNoSound();
        SetSoundDeviceEnumerator(LayerSoundDevices());
        FSaved = SystemIni;
        SystemIni = &FIni;
        FIni.MixerFreq = 48000;
        // What the "microphone" hears: a stereo push stream, left and right different.
        FFeed = StreamCreate(48000, 2, STREAM_DECODE | SAMPLE_FLOAT, STREAMPROC_PUSH, nullptr);
        FCapture = AddFakeCaptureDevice(FFeed);
        TDeviceInfo info;
        ASSERT_TRUE(RecordGetDeviceInfo(FCapture, info));
        auto* inputs = FIni.GetInputs();
        while (inputs->Count() < 3)
            inputs->Add();
        auto set = [&](int I, int Method, bool Stereo, int Chan1) {
            TInputDevice* d = inputs->GetItem(I);
            d->Method = Method;
            d->DeviceID = info.driver;
            d->DeviceName2 = info.name;
            d->Stereo = Stereo;
            d->Chan1 = Chan1;
            d->Chan2 = 0;
            d->EventDriven = false;
            d->KeepAlive = false;
        };
        set(0, 0, true, 0);
        set(1, 0, true, 0); // the same settings as 0
        set(2, 1, false, 5); // through the WASAPI list, mono setting on a stereo device
        TNvInput::SetErrorReportCallback([this](const QString& T) { FErrors << T; });
    }
    void TearDown() override
    {
        StreamFree(FFeed);
        SystemIni = FSaved;
        SetSoundDeviceEnumerator(nullptr);
        TNvInput::SetErrorReportCallback(nullptr);
    }
    void Feed(float Left, float Right, int Frames)
    {
        std::vector<float> v(size_t(Frames) * 2);
        for (int i = 0; i < Frames; ++i) {
            v[size_t(i) * 2] = Left;
            v[size_t(i) * 2 + 1] = Right;
        }
        StreamPutData(FFeed, v.data(), quint32(v.size() * 4));
    }
    // Waits for Frames frames on C and returns them.
    std::vector<float> Take(THandle C, int Frames)
    {
        std::vector<float> all;
        std::vector<float> buf(size_t(Frames) * 2);
        QElapsedTimer t;
        t.start();
        while (all.size() < buf.size() && t.elapsed() < 5000) {
            const int r = ChannelGetData(C, buf.data(), quint32((buf.size() - all.size()) * 4));
            if (r < 0)
                break;
            all.insert(all.end(), buf.begin(), buf.begin() + r / 4);
            if (r == 0)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
        }
        return all;
    }
    TSystemIni FIni;
    TSystemIni* FSaved = nullptr;
    THandle FFeed = 0;
    int FCapture = -1;
    QStringList FErrors;
};

TEST_F(NvInputTest, ConsumersOfOneSettingShareTheSourceAndItsGain)
{
    TNvInput a, b;
    a.SetInputIdx(0);
    b.SetInputIdx(1);
    ASSERT_NE(a.Source(), nullptr);
    EXPECT_EQ(a.Source(), b.Source());
    const THandle ca = a.CreateChan(STREAM_DECODE);
    const THandle cb = b.CreateChan(STREAM_DECODE);
    ASSERT_NE(ca, 0u) << FErrors.join('\n').toStdString();
    ASSERT_NE(cb, 0u);
    // 60 dB asked: 50 dB given, for every consumer of the source.
    a.SetAmp(60);
    Feed(0.001f, -0.002f, 4800);
    const std::vector<float> x = Take(ca, 4800), y = Take(cb, 4800);
    ASSERT_EQ(x.size(), 9600u);
    ASSERT_EQ(y.size(), 9600u);
    const float g = float(std::pow(10.0, 50 / 20.0));
    EXPECT_NEAR(x[0], 0.001f * g, 1e-5);
    EXPECT_NEAR(x[1], -0.002f * g, 1e-5);
    EXPECT_EQ(x, y);
    // The same index again keeps the channels; another setting gets its own source.
    TInputSrcBase* shared = a.Source();
    a.SetInputIdx(0);
    EXPECT_EQ(a.Source(), shared);
    EXPECT_EQ(ChannelIsActive(ca), ACTIVE_STALLED);
    a.SetInputIdx(2);
    EXPECT_NE(a.Source(), shared);
    EXPECT_EQ(ChannelGetData(ca, std::vector<float>(2).data(), 8), -1); // a's old channel went
    EXPECT_EQ(b.Source(), shared);                                       // b kept its source
    a.FreeChan(0, false);
}

TEST_F(NvInputTest, MonoSettingOnAStereoDeviceGivesTheLeftOnBothSides)
{
    TNvInput in;
    in.SetInputIdx(2);
    const THandle c = in.CreateChan(STREAM_DECODE);
    ASSERT_NE(c, 0u) << FErrors.join('\n').toStdString();
    Feed(0.25f, -0.5f, 480);
    const std::vector<float> x = Take(c, 480);
    ASSERT_EQ(x.size(), 960u);
    for (size_t i = 0; i < x.size(); i += 2) {
        ASSERT_EQ(x[i], 0.25f);
        ASSERT_EQ(x[i + 1], 0.25f);
    }
}

TEST_F(NvInputTest, DelayedStopPlaysOutWhatIsQueued)
{
    TNvInput in;
    in.SetInputIdx(0);
    const THandle c = in.CreateChan(STREAM_DECODE);
    ASSERT_NE(c, 0u);
    Feed(0.5f, 0.5f, 960);
    QElapsedTimer t;
    t.start();
    while (StreamPutData(c, nullptr, 0) < 960 * 8 && t.elapsed() < 5000)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    in.FreeChan(c, true);
    Feed(0.5f, 0.5f, 480); // the next block ends the stream instead of adding to it
    const std::vector<float> x = Take(c, 5000);
    EXPECT_EQ(x.size(), 960u * 2);
    EXPECT_EQ(ChannelIsActive(c), ACTIVE_STOPPED);
    StreamFree(c); // its owner frees it; the source forgets it on the main thread
    t.restart();
    while (static_cast<TInputSrc*>(in.Source())->ChannelCount() > 0 && t.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    EXPECT_EQ(static_cast<TInputSrc*>(in.Source())->ChannelCount(), 0);
}

TEST_F(NvInputTest, AConsumerThatStopsReadingLosesItsQueueInsteadOfGrowing)
{
    TNvInput in;
    in.SetInputIdx(0);
    const THandle c = in.CreateChan(STREAM_DECODE);
    ASSERT_NE(c, 0u);
    // 12 MiB recorded and never read.
    for (int i = 0; i < 16; ++i)
        Feed(0.1f, 0.1f, 48000 * 2); // 768 KiB each
    QElapsedTimer t;
    t.start();
    while (StreamPutData(FFeed, nullptr, 0) > 0 && t.elapsed() < 10000)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const quint32 queued = StreamPutData(c, nullptr, 0);
    EXPECT_LE(queued, TInputSrc::kMaxQueue + 48000 * 8 / 100);
    EXPECT_GT(queued, 0u);
    in.FreeChan(c, false);
}

TEST_F(NvInputTest, ASourceWithoutADeviceGivesNoChannelAndSaysWhy)
{
    FIni.GetInputs()->GetItem(0)->DeviceID = "nothing";
    FIni.GetInputs()->GetItem(0)->DeviceName2 = "Nothing";
    TNvInput in;
    in.SetInputIdx(0);
    EXPECT_EQ(in.CreateChan(STREAM_DECODE), 0u);
    ASSERT_EQ(FErrors.size(), 1);
    EXPECT_TRUE(FErrors[0].startsWith(QStringLiteral("Input device error: No input device selected")))
        << FErrors[0].toStdString();
}

TEST_F(NvInputTest, AJackInputIsFoundAmongTheInputsAndRecordsFromThatDevice)
{
    // A JACK capture device after the plain one; JACK lists no output of that name.
    const THandle jackFeed = StreamCreate(48000, 2, STREAM_DECODE | SAMPLE_FLOAT, STREAMPROC_PUSH, nullptr);
    const QString name = QStringLiteral("JACK Audio Connection Kit:system");
    const int jack = AddFakeCaptureDevice(jackFeed, name);
    ASSERT_GT(jack, FCapture);
    auto* inputs = FIni.GetInputs();
    while (inputs->Count() < 4)
        inputs->Add();
    TInputDevice* d = inputs->GetItem(3);
    d->Method = 2;
    d->DeviceID = name;
    d->DeviceName2 = name;
    d->Chan1 = 0;
    d->Chan2 = 1;
    d->Stereo = true;
    EXPECT_EQ(d->DeviceIdx(), 0); // the first JACK input
    TNvInput in;
    in.SetInputIdx(3);
    const THandle c = in.CreateChan(STREAM_DECODE);
    ASSERT_NE(c, 0u) << FErrors.join('\n').toStdString();
    std::vector<float> v(480 * 2);
    for (size_t i = 0; i < v.size(); i += 2) {
        v[i] = 0.125f;
        v[i + 1] = -0.75f;
    }
    StreamPutData(jackFeed, v.data(), quint32(v.size() * 4));
    Feed(0.5f, 0.5f, 480); // the other device: not heard here
    const std::vector<float> x = Take(c, 480);
    ASSERT_EQ(x.size(), 960u);
    EXPECT_EQ(x[0], 0.125f);
    EXPECT_EQ(x[1], -0.75f);
    in.FreeChan(c, false);
    StreamFree(jackFeed);
}

// A WASAPI-method input starts on the device's buffer (InputWasapiBufSize)
// already recorded, as the pre-buffer of its first channel.
TEST_F(NvInputTest, AWasapiInputsFirstChannelStartsWithTheBufferRecorded)
{
    FIni.InputWasapiBufSize = 100; // 4800 frames at 48 kHz
    TNvInput in;
    in.SetInputIdx(2);
    std::atomic<THandle> c{0};
    std::atomic<bool> done{false};
    // Off the main thread, where the pre-buffer is waited for; the
    // "microphone" hears 10 ms every 2 ms meanwhile.
    std::thread maker([&] {
        c = in.CreateChan(STREAM_DECODE);
        done = true;
    });
    QElapsedTimer t;
    t.start();
    while (!done && t.elapsed() < 5000) {
        Feed(0.25f, 0.25f, 480);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    maker.join();
    ASSERT_NE(c.load(), 0u) << FErrors.join('\n').toStdString();
    EXPECT_GT(StreamPutData(c, nullptr, 0), 4800u * 2 * 4);
    in.FreeChan(c, false);
}

// A device the WASAPI method cannot use, and a JACK input whose channels
// lie beyond the device's, say so and give no channel.
TEST_F(NvInputTest, AnInputThatCannotRecordSaysWhyAndGivesNoChannel)
{
    const THandle gone = StreamCreate(48000, 2, STREAM_DECODE | SAMPLE_FLOAT, STREAMPROC_PUSH, nullptr);
    const int goneDevice = AddFakeCaptureDevice(gone, QStringLiteral("Gone"));
    StreamFree(gone); // its device tells no channels now
    const THandle four = StreamCreate(48000, 4, STREAM_DECODE | SAMPLE_FLOAT, STREAMPROC_PUSH, nullptr);
    const QString jack = QStringLiteral("JACK Audio Connection Kit:four");
    AddFakeCaptureDevice(four, jack);
    Q_UNUSED(goneDevice);
    auto* inputs = FIni.GetInputs();
    while (inputs->Count() < 7)
        inputs->Add();
    auto set = [&](int I, int Method, const QString& Name, int Chan1, int Chan2) {
        TInputDevice* d = inputs->GetItem(I);
        d->Method = Method;
        d->DeviceID = Name;
        d->DeviceName2 = Name;
        d->Chan1 = Chan1;
        d->Chan2 = Chan2;
        d->Stereo = true;
    };
    set(3, 1, QStringLiteral("Gone"), 0, 1);
    set(4, 2, jack, 5, 6);
    set(5, 2, jack, 2, 6);
    set(6, 2, jack, 2, 3); // within the device: records
    const struct {
        int Input;
        const char* Text;
    } cases[] = {
        {3, "Input WASAPI: Unable to use the device: "},
        {4, "L2 20: 20 ("},
        {5, "L7 20: 20 ("},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.Input);
        FErrors.clear();
        TNvInput in;
        in.SetInputIdx(k.Input);
        EXPECT_EQ(in.CreateChan(STREAM_DECODE), 0u);
        ASSERT_EQ(FErrors.size(), 1) << FErrors.join('\n').toStdString();
        EXPECT_TRUE(FErrors[0].startsWith(QString::fromLatin1(k.Text))) << FErrors[0].toStdString();
    }
    FErrors.clear();
    TNvInput in;
    in.SetInputIdx(6);
    const THandle c = in.CreateChan(STREAM_DECODE);
    EXPECT_NE(c, 0u) << FErrors.join('\n').toStdString();
    in.FreeChan(c, false);
    StreamFree(four);
}

} // namespace
