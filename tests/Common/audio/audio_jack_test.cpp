// Outputs and inputs on a real JACK server of the test's own: jackd on its
// dummy driver (4 playback and 4 capture ports at 44.1 kHz), started before
// anything lists the devices and stopped by its pid. A JACK client of the
// test records what our ports play and plays into what ours record. The
// tests skip only where jackd cannot start.

#include "Common/audio/audio_main.h"
#include "Common/audio/nvinput.h"
#include "Common/com_settings.h"
#include "Common/com_systemini.h"
#include "tests/support/sv_sinefit.h"
#include "tests/support/sv_sinestream.h"

#include <jack/jack.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <csignal>
#include <memory>
#include <thread>

#include <sys/prctl.h>

using namespace svaudio;

namespace {

// Drives output roles and an input channel through real JACK ports, and checks both how the ports
// are connected and the samples that cross them. The first fixture starts the server, then builds
// the audio object with a 1 kHz source behind a mixer, and opens a separate client to listen and
// play. Role audio ends in that client's record buffers, where a sine fit judges it; for the
// input, the client's own sine comes back through a channel the test pulls by hand. The second
// fixture turns the order round and starts the server only after a first open has failed. Both
// replace process-wide state, such as SystemIni and the device enumerator, which their teardown
// has to put back.
constexpr int kJackRate = 44100;

// Waits up to Ms for Done, keeping the event loop going.
template <class F>
bool WaitFor(F&& Done, int Ms)
{
    QElapsedTimer t;
    t.start();
    // Done is tested before the clock, so it runs even when Ms is 0. processEvents returns as soon
    // as no event is pending, so this polls quickly and not in steps of 10 ms.
    while (!Done() && t.elapsed() < Ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    // Asked once more, so that a condition met during the last round of events still counts after
    // the time is up. Done therefore runs at least twice on success and must bear being called
    // again after it was true.
    return Done();
}

// Owns one jackd process. Start may follow Stop on the same object, which brings the server back
// under the same name; the restart test relies on this.
class TJackServer {
public:
    explicit TJackServer(QString Name) : FName(std::move(Name)) {}
    ~TJackServer() { Stop(); }
    // Succeeds only when a client could connect, not merely when the process exists. On false, the
    // reason is in Error().
    bool Start()
    {
        if (QStandardPaths::findExecutable("jackd").isEmpty())
            return Fail("jackd is not installed (package jackd2)");
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Keeps jackd2 from reserving the sound device over D-Bus, so it also starts where there
        // is no session bus.
        env.insert("JACK_NO_AUDIO_RESERVATION", "1");
        FServer.setProcessEnvironment(env);
        // jackd's error output joins its normal output, so the readAll in the failure text below
        // contains both.
        FServer.setProcessChannelMode(QProcess::MergedChannels);
        // A test that dies takes its server with it.
        FServer.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
        // Without realtime scheduling jackd needs no special rights. One period is 1024 frames,
        // about 23 ms at 44100 Hz.
        FServer.start("jackd", {"--no-realtime", "-n", FName, "-d", "dummy", "-r", QString::number(kJackRate), "-P",
                                "4", "-C", "4", "-p", "1024"});
        if (!FServer.waitForStarted(5000))
            return Fail("jackd does not start");
        // Holds for the whole process: JACK clients opened from here on without a server name go
        // to this server. It has to be set before the probe below, which names none.
        qputenv("JACK_DEFAULT_SERVER", FName.toUtf8());
        const bool up = WaitFor(
            [&] {
                jack_status_t st{};
                // A running process may not accept clients yet, so opening one is the real test.
                // JackNoStartServer stops libjack from launching a server of its own, which would
                // make the probe succeed for the wrong reason.
                jack_client_t* c = jack_client_open("probe", JackNoStartServer, &st);
                if (c)
                    jack_client_close(c);
                return c != nullptr || FServer.state() == QProcess::NotRunning;
            },
            10000);
        // The wait also ends early when jackd has quit, so up alone proves nothing; the process
        // must still be running as well.
        return up && FServer.state() == QProcess::Running ? true : Fail("jackd did not come up: " + FServer.readAll());
    }
    void Stop()
    {
        if (FServer.state() == QProcess::NotRunning)
            return;
        // Sends SIGTERM, so jackd can end in order; kill follows only if it has not ended within 5
        // s. Neither wait runs the event loop, so calls queued to this thread stay queued until a
        // later WaitFor.
        FServer.terminate();
        if (!FServer.waitForFinished(5000)) {
            FServer.kill();
            FServer.waitForFinished(2000);
        }
    }
    QString Error() const { return FError; }

private:
    bool Fail(const QString& Why)
    {
        FError = Why;
        return false;
    }
    QString FName, FError;
    QProcess FServer;
};

// The test's own JACK client: two inputs that record, two outputs that play
// a 440 Hz sine at 0.25.
class TTestClient {
public:
    // False when no server answers or the activation fails. Ports, buffers and callbacks are all
    // in place before jack_activate, because from then on JACK calls Process on a thread of its
    // own.
    bool Open()
    {
        jack_status_t st{};
        FClient = jack_client_open("tester", JackNoStartServer, &st);
        if (!FClient)
            return false;
        for (int i = 0; i < 2; ++i) {
            FIn[i] = jack_port_register(FClient, ("in_" + std::to_string(i + 1)).c_str(), JACK_DEFAULT_AUDIO_TYPE,
                                        JackPortIsInput, 0);
            FOut[i] = jack_port_register(FClient, ("out_" + std::to_string(i + 1)).c_str(), JACK_DEFAULT_AUDIO_TYPE,
                                         JackPortIsOutput, 0);
            // 4 s are 176400 samples for each channel. They are allocated here so that Process
            // never has to allocate on JACK's thread.
            FRec[i].assign(size_t(kJackRate) * 4, 0.0f);
        }
        jack_set_process_callback(FClient, &Process, this);
        jack_on_shutdown(FClient, [](void* Self) { static_cast<TTestClient*>(Self)->FEnded = true; }, this);
        return jack_activate(FClient) == 0;
    }
    ~TTestClient()
    {
        // A client of a server that ended is not closed (libjack crashes on it).
        if (FClient && !FEnded)
            jack_client_close(FClient);
    }
    // Records from now on (up to 4 s).
    void Rewind() { FRecorded = 0; }
    // Counts frames, not samples of both channels together. Process raises it only after storing a
    // period, so the frames below the count are already written.
    qint64 Recorded() const { return FRecorded; }
    // Channel I of what was recorded as a stereo-shaped vector (left only).
    std::vector<float> Take(int I) const
    {
        // Read once, so the vector's size and the loop agree even if Process adds a period
        // meanwhile.
        const qint64 n = FRecorded;
        // Two slots a frame, the right one left at 0, because the sine fit is called with 2
        // channels and looks at channel 0.
        std::vector<float> v(size_t(n) * 2);
        for (qint64 f = 0; f < n; ++f)
            v[size_t(f) * 2] = FRec[I][size_t(f)];
        return v;
    }
    // JACK wants the source first: here the recording port is the destination, while in ConnectTo
    // the playing port is the source.
    bool ConnectFrom(const QString& Port, int I) { return Join(Port, QString::fromUtf8(jack_port_name(FIn[I]))); }
    bool ConnectTo(int I, const QString& Port) { return Join(QString::fromUtf8(jack_port_name(FOut[I])), Port); }
    // The ports of Client (a name pattern) and what each is connected to.
    QStringList Ports(const QString& Client) const
    {
        QStringList r;
        // The name is used as a regular expression. The ^ and the colon tie it to the whole client
        // name, so a client whose name merely begins the same way is not matched. With no match
        // the result is null, which the loop checks.
        const char** ports = jack_get_ports(FClient, ("^" + Client + ":").toUtf8().constData(), nullptr, 0);
        for (const char** p = ports; p && *p; ++p)
            r << QString::fromUtf8(*p);
        jack_free(ports);
        return r;
    }
    QStringList ConnectionsOf(const QString& Port) const
    {
        QStringList r;
        // A port that does not exist gives an empty list, just like one without connections. A
        // test that expects no connections must therefore check elsewhere that the port is there.
        jack_port_t* p = jack_port_by_name(FClient, Port.toUtf8().constData());
        // The "all" variant is needed because these ports belong to other clients;
        // jack_port_get_connections works only on a client's own ports.
        const char** c = p ? jack_port_get_all_connections(FClient, p) : nullptr;
        for (const char** i = c; i && *i; ++i)
            r << QString::fromUtf8(*i);
        jack_free(c);
        // JACK promises no order, and the tests compare whole lists.
        r.sort();
        return r;
    }

private:
    bool Join(const QString& From, const QString& To)
    {
        // JACK also returns an error for a connection that already exists, so joining the same
        // pair twice gives false.
        return jack_connect(FClient, From.toUtf8().constData(), To.toUtf8().constData()) == 0;
    }
    // Called by JACK for each period on its own thread, so it takes no lock and allocates nothing.
    // FPlayed is used only here and can be a plain integer; FRecorded is atomic because the test
    // thread reads and resets it.
    static int Process(jack_nframes_t Frames, void* Self)
    {
        auto* t = static_cast<TTestClient*>(Self);
        for (int i = 0; i < 2; ++i) {
            auto* out = static_cast<float*>(jack_port_get_buffer(t->FOut[i], Frames));
            // The phase comes from the running frame count, so the sine goes on without a jump
            // from one period to the next.
            for (jack_nframes_t f = 0; f < Frames; ++f)
                out[f] = 0.25f * float(std::sin(2 * M_PI * 440 * double(t->FPlayed + f) / kJackRate));
        }
        t->FPlayed += Frames;
        const qint64 at = t->FRecorded;
        // Cuts the period to the room left. Counting from 0 in periods of 1024, 172 of them fill
        // 176128 frames, the next one stores only 272, and after that n is 0 until Rewind.
        const qint64 n = std::min<qint64>(Frames, qint64(t->FRec[0].size()) - at);
        for (int i = 0; i < 2; ++i) {
            const auto* in = static_cast<const float*>(jack_port_get_buffer(t->FIn[i], Frames));
            for (qint64 f = 0; f < n; ++f)
                t->FRec[i][size_t(at + f)] = in[f];
        }
        t->FRecorded = at + std::max<qint64>(n, 0);
        return 0;
    }
    jack_client_t* FClient = nullptr;
    jack_port_t* FIn[2]{};
    jack_port_t* FOut[2]{};
    std::vector<float> FRec[2];
    std::atomic<qint64> FRecorded{0};
    std::atomic<bool> FEnded{false};
    qint64 FPlayed = 0;
};

class AudioJackTest : public ::testing::Test {
protected:
    void SetUp() override
    {
#if defined(__SANITIZE_THREAD__)
        // libjack's threads end inside the library, which the sanitizer does
        // not instrument, with the ignores it set for them still on: it
        // reports that as a fault of its own at the first client.
        GTEST_SKIP() << "ThreadSanitizer cannot follow libjack's threads";
#endif
        // Before anything lists the devices (the other suite tries a server
        // that starts later).
        FServer = std::make_unique<TJackServer>(QStringLiteral("sonvero-test-%1").arg(QCoreApplication::applicationPid()));
        if (!FServer->Start())
            GTEST_SKIP() << FServer->Error().toStdString();
        SetSoundDeviceEnumerator(LayerSoundDevices());
        FIni.MixerFreq = 48000;
        FSaved = SystemIni;
        SystemIni = &FIni;
        auto* out = FIni.GetOutputDevice();
        while (out->Count() < 3)
            out->Add();
        // Turns the roles off, so each test opens only the one it sets up.
        for (int r = 0; r < 3; ++r)
            out->GetItem(r)->Method = -1;
        FAudio = std::make_unique<TAudio>(&FIni, [this](const QString& T) { FErrors << T; });
        SetDevice(0);
        FMixer = Mixer_StreamCreate(48000, 2, STREAM_DECODE | SAMPLE_FLOAT | MIXER_NONSTOP);
        FSource = StreamCreate(48000, 2, STREAM_DECODE | SAMPLE_FLOAT, &svtest::SineProc, &FSine);
        Mixer_StreamAddChannel(FMixer, FSource, 0);
        ASSERT_TRUE(FTester.Open());
        TNvInput::SetErrorReportCallback([this](const QString& T) { FErrors << T; });
    }
    void TearDown() override
    {
        // TearDown also runs after a skipped SetUp. FAudio is then still null and the globals
        // below were not replaced, so there is nothing to put back.
        if (!FAudio)
            return;
        // The callback is static and captures this fixture, so it must not outlast it.
        TNvInput::SetErrorReportCallback(nullptr);
        // The outputs go first, because they play FMixer and were built on FIni.
        FAudio.reset();
        SetDevice(0);
        StreamFree(FMixer);
        StreamFree(FSource);
        SystemIni = FSaved;
        SetSoundDeviceEnumerator(nullptr);
    }
    // Role R on the first JACK device, on its channels Chan1/Chan2 (0-based),
    // at 48 kHz (the server runs at 44.1).
    void SetJackRole(int R, int Chan1, int Chan2)
    {
        TOutputDevice* d = FIni.GetOutputDevice()->GetItem(R);
        d->DevType = odMixer;
        d->Method = 2;
        d->DeviceID = QStringLiteral("JACK Audio Connection Kit:system");
        d->DeviceName2 = QStringLiteral("system");
        d->SampleFreq = 48000;
        d->BufSize = 100;
        d->Chan1 = Chan1;
        d->Chan2 = Chan2;
    }
    // The 1 kHz sine of our role on both of T's inputs, at its level, in
    // one quarter second at least of the second recorded (a server on a
    // busy machine may drop a period now and then).
    static void ExpectSineRecorded(TTestClient& T, const char* What)
    {
        T.Rewind();
        // Two seconds are 88200 frames of the 4 s the buffers hold. A failed ASSERT leaves only
        // this helper; the calling test goes on.
        ASSERT_TRUE(WaitFor([&] { return T.Recorded() >= 2 * kJackRate; }, 8000)) << What;
        for (int i = 0; i < 2; ++i) {
            const std::vector<float> v = T.Take(i);
            double best = 0;
            // Skips the first half second, then slides a window of 11025 frames in steps of 5512.
            // That gives 11 overlapping windows, from frame 22050 to frame 77170, and one good
            // window is enough.
            for (long from = kJackRate / 2; from + kJackRate / 4 <= 2 * kJackRate; from += kJackRate / 8) {
                const svtest::TSineFit fit = svtest::FitSine(v, 2, 0, from, kJackRate / 4, 1000, kJackRate);
                // A window at the wrong level does not count, however pure its sine. If none fits,
                // best stays 0 and the check below fails.
                if (std::abs(fit.Amp - 0.5) < 0.01)
                    best = std::max(best, fit.SinadDb());
            }
            EXPECT_GT(best, 60) << What << ", port " << i;
        }
    }
    QString Client(const QString& Role) const { return QCoreApplication::applicationName() + ' ' + Role; }

    std::unique_ptr<TJackServer> FServer;
    TSystemIni FIni;
    TSystemIni* FSaved = nullptr;
    std::unique_ptr<TAudio> FAudio;
    QStringList FErrors;
    svtest::TSine FSine;
    THandle FMixer = 0, FSource = 0;
    // Declared last and so destroyed first: its client closes before FServer, the first member,
    // stops the server.
    TTestClient FTester;
};

TEST_F(AudioJackTest, ARolePlaysOnTheNamedPortsAsAClientNamedAfterTheProgramAndTheRole)
{
    // Settings count channels from 0 and JACK ports from 1, so 2 and 3 mean out_3 and out_4, and
    // playback_3 and playback_4 on the device.
    SetJackRole(2, 2, 3);
    FAudio->InitOutput(2, FMixer);
    ASSERT_EQ(FAudio->Outputs()[2].InitResult, 0u) << FErrors.join('\n').toStdString();
    const QString client = Client("Prelisten");
    const QStringList ports = FTester.Ports(client);
    ASSERT_EQ(ports.size(), 4) << ports.join(' ').toStdString();
    // Only the ports of the role's channels go to the device's.
    EXPECT_TRUE(FTester.ConnectionsOf(client + ":out_1").isEmpty());
    EXPECT_TRUE(FTester.ConnectionsOf(client + ":out_2").isEmpty());
    EXPECT_EQ(FTester.ConnectionsOf(client + ":out_3"), QStringList{"system:playback_3"});
    EXPECT_EQ(FTester.ConnectionsOf(client + ":out_4"), QStringList{"system:playback_4"});
    // A JACK output can feed several ports, so the tester listens in while the role stays
    // connected to the device.
    ASSERT_TRUE(FTester.ConnectFrom(client + ":out_3", 0));
    ASSERT_TRUE(FTester.ConnectFrom(client + ":out_4", 1));
    ExpectSineRecorded(FTester, "the role");
    FAudio->FreeOutput(2);
}

TEST_F(AudioJackTest, AnInputTakesTheChannelsItsSettingsName)
{
    auto* inputs = FIni.GetInputs();
    while (inputs->Count() < 1)
        inputs->Add();
    TInputDevice* d = inputs->GetItem(0);
    d->Method = 2;
    d->DeviceID = QStringLiteral("JACK Audio Connection Kit:system");
    d->DeviceName2 = QStringLiteral("system");
    d->Chan1 = 2;
    d->Chan2 = 3;
    d->Stereo = true;
    ASSERT_EQ(d->DeviceIdx(), 0);
    TNvInput in;
    in.SetInputIdx(0);
    const THandle c = in.CreateChan(STREAM_DECODE);
    ASSERT_NE(c, 0u) << FErrors.join('\n').toStdString();
    const QString client = QCoreApplication::applicationName() + " Input";
    // The output's client has a port for each device channel, but here the ports are numbered by
    // the input's own channels: Chan1 = 2 puts capture_3 on in_1, and Chan2 = 3 puts capture_4 on
    // in_2.
    EXPECT_EQ(FTester.ConnectionsOf(client + ":in_1"), QStringList{"system:capture_3"});
    EXPECT_EQ(FTester.ConnectionsOf(client + ":in_2"), QStringList{"system:capture_4"});
    // The dummy driver captures silence: the tester's sine goes in beside it.
    ASSERT_TRUE(FTester.ConnectTo(0, client + ":in_1"));
    ASSERT_TRUE(FTester.ConnectTo(1, client + ":in_2"));
    std::vector<float> got;
    std::vector<float> buf(4096);
    WaitFor(
        [&] {
            // Lengths are in bytes: up to 16384 for the 4096 floats, or 2048 stereo frames. The
            // result is in bytes too, hence r / 4, and a result of 0 or less adds nothing.
            const int r = ChannelGetData(c, buf.data(), quint32(buf.size() * 4));
            if (r > 0)
                got.insert(got.end(), buf.begin(), buf.begin() + r / 4);
            // 88200 interleaved floats, which is one second of stereo.
            return got.size() >= size_t(kJackRate) * 2;
        },
        5000);
    ASSERT_GE(got.size(), size_t(kJackRate) * 2);
    TChannelInfo info;
    ASSERT_TRUE(ChannelGetInfo(c, info));
    // The channel runs at the server's rate, which the fit below depends on.
    EXPECT_EQ(info.freq, quint32(kJackRate));
    // Past the first moments (the connection came after the start).
    for (int ch : {0, 1}) {
        const svtest::TSineFit fit = svtest::FitSine(got, 2, ch, kJackRate / 2, kJackRate / 4, 440, kJackRate);
        EXPECT_NEAR(fit.Amp, 0.25, 0.01) << ch;
    }
    in.FreeChan(c, false);
}

TEST_F(AudioJackTest, AServerThatEndsIsReportedAndTheMainRolePlaysAgainWhenItIsBack)
{
    SetJackRole(0, 0, 1);
    // Shortens the pause before a device that is gone is tried again, so that the reopening fits
    // into the waits below.
    FAudio->ReinitDisabledDelayMs = 300;
    FAudio->InitOutput(0, FMixer);
    ASSERT_EQ(FAudio->Outputs()[0].InitResult, 0u);
    FServer->Stop();
    ASSERT_TRUE(WaitFor([&] { return !FErrors.isEmpty(); }, 8000));
    // Only the first message is compared, since a failed attempt while the server is away can add
    // another.
    EXPECT_EQ(FErrors[0], QStringLiteral("Playback device disconnected (Main). Sound processing stopped. "
                                         "Attempt to reinit device (system)."));
    ASSERT_TRUE(FServer->Start()) << FServer->Error().toStdString();
    ASSERT_TRUE(WaitFor([&] { return FAudio->Outputs()[0].Handle != 0; }, 8000)) << FErrors.join('\n').toStdString();
    EXPECT_EQ(FAudio->Outputs()[0].InitResult, 0u);
    // FTester belonged to the server that ended, so a new client is opened on the new one.
    TTestClient tester;
    ASSERT_TRUE(tester.Open());
    const QString client = Client("Main");
    EXPECT_EQ(tester.ConnectionsOf(client + ":out_1"), QStringList{"system:playback_1"});
    ASSERT_TRUE(tester.ConnectFrom(client + ":out_1", 0));
    ASSERT_TRUE(tester.ConnectFrom(client + ":out_2", 1));
    ExpectSineRecorded(tester, "after the restart");
    FAudio->FreeOutput(0);
}

} // namespace

namespace {

// A program that read its device lists while no JACK server ran (a suite of
// its own: its process has read no list before).
class AudioJackLateServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
#if defined(__SANITIZE_THREAD__)
        GTEST_SKIP() << "ThreadSanitizer cannot follow libjack's threads";
#endif
        // Checked here because this fixture does not call Start, which would otherwise notice it
        // only in the middle of the test.
        if (QStandardPaths::findExecutable("jackd").isEmpty())
            GTEST_SKIP() << "jackd is not installed (package jackd2)";
        const QString name = QStringLiteral("sonvero-late-%1").arg(QCoreApplication::applicationPid());
        // Set before the server exists, so that the first open looks for this name and cannot find
        // another JACK server running on the machine.
        qputenv("JACK_DEFAULT_SERVER", name.toUtf8());
        FServer = std::make_unique<TJackServer>(name);
        SetSoundDeviceEnumerator(LayerSoundDevices());
        FSaved = SystemIni;
        SystemIni = &FIni;
        auto* out = FIni.GetOutputDevice();
        while (out->Count() < 3)
            out->Add();
        for (int r = 0; r < 3; ++r)
            out->GetItem(r)->Method = -1;
        TOutputDevice* d = out->GetItem(2);
        d->DevType = odMixer;
        d->Method = 2;
        d->DeviceID = QStringLiteral("JACK Audio Connection Kit:system");
        d->DeviceName2 = QStringLiteral("system");
        // The same rate as the server and the mixer below, so this suite needs no rate conversion.
        d->SampleFreq = 44100;
        d->BufSize = 100;
        d->Chan1 = 0;
        d->Chan2 = 1;
        auto* inputs = FIni.GetInputs();
        while (inputs->Count() < 1)
            inputs->Add();
        TInputDevice* in = inputs->GetItem(0);
        in->Method = 2;
        in->DeviceID = QStringLiteral("JACK Audio Connection Kit:system");
        in->DeviceName2 = QStringLiteral("system");
        in->Chan1 = 0;
        in->Chan2 = 1;
        in->Stereo = true;
        FAudio = std::make_unique<TAudio>(&FIni, [this](const QString& T) { FErrors << T; });
        TNvInput::SetErrorReportCallback([this](const QString& T) { FErrors << T; });
        SetDevice(0);
        FMixer = Mixer_StreamCreate(44100, 2, STREAM_DECODE | SAMPLE_FLOAT | MIXER_NONSTOP);
    }
    void TearDown() override
    {
        if (!FAudio)
            return;
        TNvInput::SetErrorReportCallback(nullptr);
        FAudio.reset();
        SetDevice(0);
        StreamFree(FMixer);
        SystemIni = FSaved;
        SetSoundDeviceEnumerator(nullptr);
    }
    std::unique_ptr<TJackServer> FServer;
    TSystemIni FIni;
    TSystemIni* FSaved = nullptr;
    std::unique_ptr<TAudio> FAudio;
    QStringList FErrors;
    THandle FMixer = 0;
};

TEST_F(AudioJackLateServerTest, AServerStartedAfterTheProgramIsFoundAtTheNextOpen)
{
    // No server: the device is not there, for the output and the input.
    FAudio->InitOutput(2, FMixer);
    EXPECT_EQ(FAudio->Outputs()[2].InitResult, quint32(ERROR_DEVICE));
    {
        // The block destroys the input that failed before the server starts, and the later open
        // uses a new one.
        TNvInput in;
        in.SetInputIdx(0);
        EXPECT_EQ(in.CreateChan(STREAM_DECODE), 0u);
    }
    ASSERT_TRUE(FServer->Start()) << FServer->Error().toStdString();
    // Leaves only the messages of the second attempt for the failure text below.
    FErrors.clear();
    // The audio object and its settings are the same as before, so success means that this open
    // found a device the first one could not.
    FAudio->InitOutput(2, FMixer);
    ASSERT_EQ(FAudio->Outputs()[2].InitResult, 0u) << FErrors.join('\n').toStdString();
    // Opened only now and not in SetUp, where there was no server to connect to.
    TTestClient tester;
    ASSERT_TRUE(tester.Open());
    const QString client = QCoreApplication::applicationName() + " Prelisten";
    EXPECT_EQ(tester.ConnectionsOf(client + ":out_1"), QStringList{"system:playback_1"});
    FAudio->FreeOutput(2);
    TNvInput in;
    in.SetInputIdx(0);
    const THandle c = in.CreateChan(STREAM_DECODE);
    EXPECT_NE(c, 0u) << FErrors.join('\n').toStdString();
    EXPECT_EQ(tester.ConnectionsOf(QCoreApplication::applicationName() + " Input:in_1"),
              QStringList{"system:capture_1"});
    in.FreeChan(c, false);
}

} // namespace
