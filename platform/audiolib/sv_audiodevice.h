#pragma once

// Outputs and recording devices of the audio layer. Only the layer's own
// units include this header.
//
// An initialized output device has a backend (PortAudio, the null sink or
// the WAV sink), a ring of device-format frames and a feeder thread. The
// feeder (real-time scheduled where the system allows it) pulls every
// playing channel of the device block by block (a tree pull: syncs are
// delivered after each block), converts it to the device's rate, routes it
// to the device channels the channel names, adds it up and keeps the ring a
// full buffer ahead of the device: the largest buffer of the channels that
// play there (CONFIG_BUFFER when each was made), else the one at Init. A
// source busy on another thread is waited for while the ring still covers
// the device, so a short lock held elsewhere costs no silence. The
// backend's callback only copies from the ring (silence when it runs dry),
// clipping to full scale, and never locks, allocates or lets an exception
// out. A channel's samples that are not finite become silence before they
// are added up. Both are counted (TOutputInfo) and told in the log.
//
// Each playing channel's share of the ring is remembered, so a restart of
// one channel (a seek) takes out only its audio from what is not played
// yet and fills that stretch with its new audio; the other channels of the
// device play on untouched. JACK devices are clients of our own on the
// server (sv_audiojack.h), named by the program.

#include "platform/audiolib/sv_audiochannel.h"

namespace svaudio::detail {

// The end of an output that consumes frames.
struct TBackendFormat {
    quint32 Freq = 44100;
    quint32 Chans = 2;
    quint32 BufferMs = 500; // the latency to ask for, at least
};

class TOutputBackend {
public:
    using TRender = void (*)(void* User, float* Out, quint32 Frames);
    virtual ~TOutputBackend() = default;
    // Interleaved 32-bit float; Render fills each block on the device's thread.
    virtual int Open(const TBackendFormat& Format, TRender Render, void* User) = 0;
    virtual int Start() = 0;
    virtual void Stop() = 0;
    virtual void Close() = 0;
    // The device stopped working: 0 while it works, else DEVICE_NOTIFY_LOST
    // (it failed, but is still there) or DEVICE_NOTIFY_DISABLED (it is gone).
    virtual quint32 Lost() const = 0;
    // It consumes on a clock of its own, so its feeder must never wait for
    // a source (a sink rendered by its caller's clock may).
    virtual bool RealTime() const { return true; }
    // What the device holds beyond our ring, as the opened device reports it.
    virtual double LatencyMs() const { return 0; }
    // Something plays on these device channels (Right -1: none) from now
    // on; the main thread. A device that connects its channels one by one
    // (JACK) connects these.
    virtual void UseChannels(int Left, int Right)
    {
        Q_UNUSED(Left);
        Q_UNUSED(Right);
    }
};

// Device table (any thread).
bool DeviceExists(int Device);
bool DeviceIsInit(int Device);
bool DeviceInfoOf(int Device, TDeviceInfo& Info);
// Chans: 0 for stereo; more than the device has gives ERROR_SPEAKER.
int DeviceInit(int Device, quint32 Freq, quint32 Chans);
// Closes the output (channels are freed by the caller first).
void DeviceClose(int Device);
int DeviceStop(int Device);
quint32 DeviceFreq(int Device);

} // namespace svaudio::detail
