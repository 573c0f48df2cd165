#pragma once

// What the output devices' units share (sv_audiodevice.h): PortAudio's
// device list, the backends and the output with its ring and feeder. The
// device table (sv_audiodevice.cpp) makes the backends and outputs; not
// for use outside these units.

#include "platform/audiolib/sv_audiodevice.h"
#include "platform/audiolib/sv_audiojack.h"
#include "platform/audiolib/sv_audioresample.h"

#include <portaudio.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

namespace svaudio::detail {

using Clock = std::chrono::steady_clock;

// ---- PortAudio's devices (sv_audiopaoutput.cpp) ----

struct TPaDevices {
    bool Ok = false;
    std::vector<PaDeviceIndex> Outputs; // library devices 2.. in this order
    std::vector<PaDeviceIndex> Inputs;  // recording devices 1.. in this order
    PaDeviceIndex DefaultOut = paNoDevice;
    PaDeviceIndex DefaultIn = paNoDevice;
};

// Read once, starting PortAudio on the first call.
const TPaDevices& PaDevices();
QString PaName(PaDeviceIndex I);
QString PaDriver(PaDeviceIndex I);
quint32 PaMaxChans(PaDeviceIndex I);

// ---- Backends ----

class TPaOutput final : public TOutputBackend {
public:
    explicit TPaOutput(PaDeviceIndex Index) : FIndex(Index) {}
    ~TPaOutput() override { Close(); }

    int Open(const TBackendFormat& F, TRender Render, void* User) override;
    int Start() override;
    void Stop() override;
    void Close() override;
    quint32 Lost() const override;
    double LatencyMs() const override { return FLatencyMs; }

private:
    // What carries the stream to the device runs real-time where the system
    // allows it, as our feeder does: PortAudio's callback thread (which runs
    // at normal priority unless asked) and the thread that ALSA's pulse
    // plug-in started with the stream (its mainloop, "threaded-ml"). Under
    // load those starve, not the feeder: the ring is full while the sound
    // breaks up.
    void RaiseStreamThreads();

    static int Callback(const void*, void* Out, unsigned long Frames, const PaStreamCallbackTimeInfo*,
                        PaStreamCallbackFlags, void* User);

    PaDeviceIndex FIndex;
    PaStream* FStream = nullptr;
    TRender FRender = nullptr;
    void* FUser = nullptr;
    double FLatencyMs = 0;
    // Set by Start and Stop, read by the feeder's Lost.
    std::atomic<bool> FStarted{false};
    bool FPrepared = false;
    std::atomic<Clock::rep> FBeat{0};
    std::atomic<long> FCallbackThread{0};
    std::vector<long> FThreadsBefore; // the process's threads before the stream was opened
    std::thread FRaiser;
};

// Plays on a JACK server as a client of its own: a port for each channel,
// each connected to the device's playback port of that channel once
// something plays there.
class TJackOutput final : public TOutputBackend {
public:
    TJackOutput(QString Name, QStringList Targets) : FName(std::move(Name)), FTargets(std::move(Targets)) {}
    ~TJackOutput() override { Close(); }

    int Open(const TBackendFormat& F, TRender Render, void* User) override;
    int Start() override { return FClient.Start(); }
    void Stop() override { FClient.Stop(); }
    void Close() override { FClient.Close(); }
    quint32 Lost() const override;
    double LatencyMs() const override { return FClient.PeriodFrames() * 1000.0 / FFreq; }
    void UseChannels(int Left, int Right) override;

private:
    static constexpr quint32 kMaxFrames = 4096;
    void Process(float* const* Buffers, quint32 Frames);

    QString FName;
    QStringList FTargets;
    TJackClient FClient;
    TRender FRender = nullptr;
    void* FUser = nullptr;
    quint32 FChans = 2, FFreq = 48000;
    std::vector<float> FScratch;
};

// Consumes in real time, 256 frames at a time, on its own thread.
class TNullSink final : public TOutputBackend {
public:
    ~TNullSink() override { Close(); }
    int Open(const TBackendFormat& F, TRender Render, void* User) override;
    int Start() override;
    void Stop() override;
    void Close() override { Stop(); }
    quint32 Lost() const override { return FLost; }
    double LatencyMs() const override { return kBlock * 1000.0 / FFreq; }
    std::atomic<quint32> FLost{0};

private:
    static constexpr quint32 kBlock = 256;
    quint32 FFreq = 44100;
    TRender FRender = nullptr;
    void* FUser = nullptr;
    std::vector<float> FBuf;
    std::atomic<bool> FRun{false};
    std::thread FThread;
};

// Records what it is asked to play into a WAV file (32-bit float).
class TWavSink final : public TOutputBackend {
public:
    explicit TWavSink(QString Path) : FPath(std::move(Path)) {}
    ~TWavSink() override { Close(); }
    int Open(const TBackendFormat& F, TRender Render, void* User) override;
    int Start() override;
    void Stop() override { FStarted = false; }
    void Close() override;
    quint32 Lost() const override { return FLost; }
    bool RealTime() const override { return false; }
    bool Started() const { return FStarted; }

    // Renders Frames into the file; false when the file cannot be written.
    bool Render(quint32 Frames);
    std::atomic<quint32> FLost{0};

private:
    bool WriteHeader();

    QString FPath;
    std::vector<float> FBuf;
    std::FILE* FFile = nullptr;
    quint32 FFreq = 44100, FChans = 2;
    qint64 FFrames = 0;
    TRender FRender = nullptr;
    void* FUser = nullptr;
    bool FStarted = false;
};

// ---- Output devices (sv_audiooutput.cpp) ----

struct TPlaying {
    TChannelPtr C;
    TResampler Rs;
    qint64 Done = 0;    // frames of the feeder's current block mixed from it
    bool Ended = false; // its source ended and the converter gave its last frames
    // What it added to the device's output, by device frame: [HistFrom,
    // HistTo) on the device channels HistLeft/HistRight, two values a frame
    // (the second unused on a mono route), in a ring as long as the
    // output's. A restart takes that out of what is not played yet, and
    // nothing of the other channels.
    std::vector<float> Hist;
    qint64 HistFrom = 0, HistTo = 0;
    int HistLeft = 0, HistRight = 1;
    // After a restart: the stretch of the ring played ahead that its new
    // audio fills first, before the feeder's block ([BackFrom, BackTo)).
    qint64 BackFrom = 0, BackTo = 0;
};

class TOutputDev {
public:
    TOutputDev(int Index, std::unique_ptr<TOutputBackend> Backend, quint32 Freq, quint32 Chans, quint32 BufferMs);
    ~TOutputDev() { Close(); }

    int Open();
    void Close();
    TOutputBackend* Backend() const { return FBackend.get(); }
    // Not under FPlayLock: connecting takes a round trip to a server.
    void UseChannels(int Left, int Right);

    int Play(const TChannelPtr& C, bool Restart);
    void Forget(const TChannel* C);
    void StopOutput();
    bool RouteFits(int Left, int Right) const
    {
        return Left >= 0 && Left < int(FChans) && Right >= -1 && Right < int(FChans);
    }
    void Wake();
    quint64 Underruns() const { return FUnderruns.load(); }
    quint64 NonFinite() const { return FNonFinite.load(); }
    quint64 Clipped() const { return FClipped.load(); }
    double LatencyMs() const { return FBackend->LatencyMs(); }
    quint32 Freq() const { return FFreq; }
    quint32 Chans() const { return FChans; }
    quint32 BufferMs() const { return FBufferMs.load(); }
    qint64 Buffered() const { return FWrite.load() - FRead.load(); }
    // A restarted channel's new audio has still to go into the ring.
    bool BackfillPending() const { return FBackfillPending.load(); }

private:
    static void RenderThunk(void* User, float* Out, quint32 Frames);

    // The device's thread: copy from the ring, nothing else.
    void Render(float* Out, quint32 Frames) noexcept;

    // FPlayLock held. The ring's lead is the largest buffer of what plays
    // here (the device's own while nothing does).
    void UpdateBufferMs();

    qint64 BlockFrames() const;
    qint64 TargetFrames(qint64 Block) const;

    // The feeder: waits up to Us for a wake; a wait that blocked counts as
    // its pause (FBusySince).
    void Sleep(qint64 Us);

    // Until when the feeder may wait for a busy source before this block:
    // while the ring still covers the device's next callbacks.
    Clock::time_point BlockDeadline(qint64 Fill) const;

    void Feed();

    // FPlayLock held, the block mixed: it goes into the ring, where the
    // callback finds it.
    void PublishBlock();

    // The first frame of the ring that a restart may change: beyond what
    // the device's callback may be copying now, with 3 ms to spare. A sink
    // on its caller's clock plays nothing while its caller restarts.
    qint64 SafeFrame() const;

    // The ring's samples that the callback may be reading (below FWrite).
    static void AddShared(float& Sample, float V);

    // FPlayLock held (the feeder is between two calls of MixBlock): takes
    // P's audio out of what is not played yet, the ring from SafeFrame on
    // and the block under way, and has its new audio fill that stretch of
    // the ring before the block.
    void RestartPlaying(TPlaying& P);

    // FPlayLock held: the history of P goes on at Frame on the route it
    // plays on now (a gap or another route starts it anew).
    void GoOnHistory(TPlaying& P, qint64 Frame, int Left, int Right) const;

    // FPlayLock held: P gives nothing to [HistTo, To).
    void SilentHistory(TPlaying& P, qint64 To) const;

    // FPlayLock held: the Frames frames of FOut (stereo, converted) that P
    // gives from device frame Frame on, panned and routed to Left/Right
    // (Right -1: mono on Left); Put(frame index, device channel, value)
    // adds a value; the history keeps them.
    template <class F>
    void Give(TPlaying& P, qint64 Frame, qint64 Frames, int Left, int Right, F&& Put) const;

    // FPlayLock held: up to Frames frames of P, converted, each piece in
    // FOut handed to Take(offset, frames). Stops early when a source is
    // busy (Busy) or has nothing right now; P.Ended once its last frames
    // are out.
    template <class F>
    qint64 Produce(TPlaying& P, qint64 Frames, bool& Busy, F&& Take);

    // FPlayLock held: a restarted channel's new audio into the ring played
    // ahead, as far as the callback has not come. False while its source
    // is busy (Busy): the rest is tried again.
    bool FillBack(TPlaying& P, bool& Busy);

    // The restarted channels' new audio, while the ring needs no block.
    // Pending until all of it is in (a sink waits for that).
    void FillBackAll();

    // Mixes what is still missing of the block from every playing channel
    // and publishes it once complete. False when a channel was busy before
    // Deadline: the block is not done and is finished by a later call;
    // from Deadline on a busy channel gives silence for the rest of the
    // block.
    bool MixBlock(qint64 Block, Clock::time_point Deadline);

    // Tells the device table's notification (sv_audiodevice.cpp).
    static void NotifyLost(int Device, quint32 How);

    // The feeder (or the closing thread once it ended): what the output
    // made of bad samples since the log last told, at most every 10 s.
    void TellBadSamples(bool Now);

    int FIndex;
    std::unique_ptr<TOutputBackend> FBackend;
    const quint32 FFreq, FChans, FOwnBufferMs;
    std::vector<float> FRing;
    qint64 FRingFrames = 0;
    std::atomic<qint64> FWrite{0}, FRead{0};
    std::atomic<qint64> FLargestCallback{0};
    std::atomic<quint64> FUnderruns{0};
    // Samples that were not finite (played as silence) and beyond full
    // scale (clipped), and how many of them the log has told.
    std::atomic<quint64> FNonFinite{0}, FClipped{0};
    quint64 FToldNonFinite = 0, FToldClipped = 0;
    Clock::time_point FToldAt{};
    std::atomic<quint32> FBufferMs{0};
    std::atomic<bool> FRun{false}, FStopped{false};
    // The feeder: when it last blocked.
    Clock::time_point FBusySince{};
    std::thread FFeeder;
    std::mutex FWakeLock;
    std::condition_variable FWake;
    bool FWoken = false;
    std::mutex FPlayLock, FUseLock;
    std::vector<TPlaying> FPlaying;
    // The feeder's block under way (FBlockPending set under FPlayLock).
    qint64 FBlock = 0;
    bool FBlockPending = false;
    // A restarted channel's new audio has still to go into the ring.
    std::atomic<bool> FBackfillPending{false};
    std::vector<float> FMix, FOut, FSrc;
    std::vector<quint8> FRaw;
};

} // namespace svaudio::detail
