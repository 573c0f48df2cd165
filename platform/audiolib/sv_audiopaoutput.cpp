/*
 * Lists PortAudio's devices and plays a render function's samples through one of them. Open checks
 * the device and makes the stream, Start runs it, and from then on PortAudio's own thread enters
 * Callback, which calls the renderer for each block. The callback also stamps FBeat, from which
 * Lost tells whether the device still asks for sound, and publishes its thread id, which
 * RaiseStreamThreads waits for on a helper thread. Open has to succeed before Start can; Close
 * does the Stop itself.
 */
#include "platform/audiolib/sv_audiodevice_internal.h"

#include "platform/audiolib/sv_audiosystem.h"

#include <alsa/asoundlib.h>

#include <algorithm>

namespace svaudio::detail {

namespace {

// An ALSA device of a sound card ("... (hw:N,M)") whose card is no longer
// there (pulled out, its driver gone).
bool CardGone(PaDeviceIndex I)
{
    // From "USB Audio (hw:2,0)" the text after "(hw:" is "2,0)", its part before the comma "2", so
    // card 2 is looked up. A name without "(hw:" or without a number there counts as not gone.
    const QString name = PaName(I);
    const int at = name.indexOf(QLatin1String("(hw:"));
    if (at < 0)
        return false;
    bool ok = false;
    const int card = name.mid(at + 4).section(QLatin1Char(','), 0, 0).toInt(&ok);
    return ok && snd_card_load(card) != 1;
}

} // namespace

const TPaDevices& PaDevices()
{
    // Filled once, by the first caller. Later calls give the same lists, so a device plugged in
    // afterwards is not in them, and a failed start stays failed.
    static const TPaDevices d = [] {
        TPaDevices r;
        if (!StartPortAudio()) {
            qCWarning(lcAudioLib, "PortAudio could not start: no sound devices");
            return r;
        }
        r.Ok = true;
        for (PaDeviceIndex i = 0; i < Pa_GetDeviceCount(); ++i) {
            const PaDeviceInfo* info = Pa_GetDeviceInfo(i);
            if (!info)
                continue;
            // A device with both directions goes into both lists.
            if (info->maxOutputChannels > 0)
                r.Outputs.push_back(i);
            if (info->maxInputChannels > 0)
                r.Inputs.push_back(i);
        }
        r.DefaultOut = Pa_GetDefaultOutputDevice();
        r.DefaultIn = Pa_GetDefaultInputDevice();
        return r;
    }();
    return d;
}

QString PaName(PaDeviceIndex I)
{
    const PaDeviceInfo* info = Pa_GetDeviceInfo(I);
    return info ? QString::fromUtf8(info->name) : QString();
}

// Host API and device name joined by a colon, such as "ALSA:USB Audio (hw:2,0)". An unknown index
// gives just ":".
QString PaDriver(PaDeviceIndex I)
{
    const PaDeviceInfo* info = Pa_GetDeviceInfo(I);
    const PaHostApiInfo* api = info ? Pa_GetHostApiInfo(info->hostApi) : nullptr;
    return (api ? QString::fromUtf8(api->name) : QString()) + QLatin1Char(':') + PaName(I);
}

quint32 PaMaxChans(PaDeviceIndex I)
{
    const PaDeviceInfo* info = I == paNoDevice ? nullptr : Pa_GetDeviceInfo(I);
    return info ? quint32(std::max(0, info->maxOutputChannels)) : 0;
}

int TPaOutput::Open(const TBackendFormat& F, TRender Render, void* User)
{
    FRender = Render;
    FUser = User;
    const PaDeviceInfo* info = Pa_GetDeviceInfo(FIndex);
    if (!info)
        return ERROR_DEVICE;
    // With BufferMs 40 and a device whose high latency is 0.1 s, the suggested latency becomes 0.1
    // s; with BufferMs 200 it stays 0.2 s.
    PaStreamParameters p{};
    p.device = FIndex;
    p.channelCount = int(F.Chans);
    p.sampleFormat = paFloat32;
    // The role's buffer, or more where the device cannot run safely on less.
    p.suggestedLatency = std::max(double(F.BufferMs) / 1000.0, info->defaultHighOutputLatency);
    if (Pa_IsFormatSupported(nullptr, &p, F.Freq) != paFormatIsSupported)
        return ERROR_FREQ;
    // Taken before PortAudio opens the stream, so that RaiseStreamThreads can tell the threads
    // which came with it from older ones.
    FThreadsBefore = ProcessThreads();
    if (Pa_OpenStream(&FStream, nullptr, &p, F.Freq, paFramesPerBufferUnspecified, paNoFlag, &Callback, this) !=
        paNoError) {
        // Null is what Start, Stop, Close and Lost take for "no stream".
        FStream = nullptr;
        return ERROR_DRIVER;
    }
    const PaStreamInfo* si = Pa_GetStreamInfo(FStream);
    FLatencyMs = si ? si->outputLatency * 1000.0 : 0.0;
    // Half a millisecond of rounding is let pass: with 100 ms asked for, only less than 99.5 ms
    // gives the warning.
    if (FLatencyMs + 0.5 < p.suggestedLatency * 1000.0)
        qCWarning(lcAudioLib, "output '%s' holds %.1f ms although %.1f ms were asked for", info->name, FLatencyMs,
                  p.suggestedLatency * 1000.0);
    else
        qCDebug(lcAudioLib, "output '%s' opened with %.1f ms of latency (%.1f ms asked for)", info->name,
                FLatencyMs, p.suggestedLatency * 1000.0);
    return ERROR_OK;
}

int TPaOutput::Start()
{
    // The beat first: the feeder may ask Lost as soon as FStarted is set.
    FBeat = Clock::now().time_since_epoch().count();
    FPrepared = false; // each start has a callback thread of its own
    FCallbackThread = 0;
    FStarted = FStream && Pa_StartStream(FStream) == paNoError;
    // Not here: the caller may hold the feeder's lock.
    if (FStarted && !FRaiser.joinable())
        FRaiser = std::thread([this] { RaiseStreamThreads(); });
    return FStarted ? ERROR_OK : ERROR_DRIVER;
}

// The helper thread is joined first because it still asks about FStream. Its wait for the callback
// ends after 500 ms at the latest. The join also lets the next Start make a new helper.
void TPaOutput::Stop()
{
    if (FRaiser.joinable())
        FRaiser.join();
    if (FStream && FStarted)
        Pa_StopStream(FStream);
    FStarted = false;
}

void TPaOutput::Close()
{
    Stop();
    if (FStream)
        Pa_CloseStream(FStream);
    FStream = nullptr;
}

quint32 TPaOutput::Lost() const
{
    if (!FStream || !FStarted)
        return 0;
    // A stream that stopped calling back for 3 s has lost its device.
    const auto beat = Clock::time_point(Clock::duration(FBeat.load()));
    if (Pa_IsStreamActive(FStream) == 1 && Clock::now() - beat <= std::chrono::seconds(3))
        return 0;
    // Both answers mean that sound has stopped; a missing sound card gives the first one, anything
    // else the second.
    return CardGone(FIndex) ? DEVICE_NOTIFY_DISABLED : DEVICE_NOTIFY_LOST;
}

// Waits in steps of 1 ms until the callback has published its thread id, the stream ends or 500 ms
// are over. Without an id, only new threads of the name below are raised.
void TPaOutput::RaiseStreamThreads()
{
    const auto until = Clock::now() + std::chrono::milliseconds(500);
    while (FCallbackThread.load() == 0 && Clock::now() < until && Pa_IsStreamActive(FStream) == 1)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    for (long t : ProcessThreads()) {
        const bool fresh = std::find(FThreadsBefore.begin(), FThreadsBefore.end(), t) == FThreadsBefore.end();
        if (t == FCallbackThread.load() || (fresh && ThreadName(t) == "threaded-ml"))
            RequestRealTimeSchedulingOf(t);
    }
}

// Runs on PortAudio's thread. User is the object given to Open, so it must stay at its address
// while the stream is open. The return value never ends the stream; that is left to Stop.
int TPaOutput::Callback(const void*, void* Out, unsigned long Frames, const PaStreamCallbackTimeInfo*,
                        PaStreamCallbackFlags, void* User)
{
    auto* self = static_cast<TPaOutput*>(User);
    if (!self->FPrepared) {
        PrepareAudioThread();
        self->FCallbackThread = CurrentThreadId();
        self->FPrepared = true;
    }
    self->FBeat.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
    self->FRender(self->FUser, static_cast<float*>(Out), quint32(Frames));
    return paContinue;
}

} // namespace svaudio::detail
