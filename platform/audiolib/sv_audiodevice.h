#pragma once

// Outputs and recording devices of the audio layer. Only the layer's own
// units include this header.
//
// An initialized output device has a backend (PortAudio, the null sink or
// the WAV sink), a ring of device-format frames and a feeder thread. The
// feeder pulls every playing channel of the device block by block (a tree
// pull: syncs are delivered after each block), converts it to the device's
// rate, adds it up and writes the ring ahead by CONFIG_BUFFER ms. The
// backend's callback only copies from the ring (silence when it runs dry)
// and never locks, allocates or lets an exception out.

#include "platform/audiolib/sv_audiochannel.h"

namespace svaudio::detail {

// The end of an output that consumes frames.
class TOutputBackend {
public:
    using TRender = void (*)(void* User, float* Out, quint32 Frames);
    virtual ~TOutputBackend() = default;
    // Stereo 32-bit float at Freq; Render fills each block on the device's thread.
    virtual int Open(quint32 Freq, quint32 Chans, TRender Render, void* User) = 0;
    virtual int Start() = 0;
    virtual void Stop() = 0;
    virtual void Close() = 0;
    // The device stopped working.
    virtual bool Lost() const = 0;
    // It consumes on a clock of its own, so its feeder must never wait for
    // a source (a sink rendered by its caller's clock may).
    virtual bool RealTime() const { return true; }
};

// Device table (any thread).
bool DeviceExists(int Device);
bool DeviceIsInit(int Device);
bool DeviceInfoOf(int Device, TDeviceInfo& Info);
int DeviceInit(int Device, quint32 Freq);
// Closes the output (channels are freed by the caller first).
void DeviceClose(int Device);
int DeviceStop(int Device);
quint32 DeviceFreq(int Device);

} // namespace svaudio::detail
