/*
 * Converts between milliseconds and the layer's byte positions by way of seconds, ramps channel
 * volume, and scales float blocks in place. Both fades share one helper. The DSP procedures keep
 * nothing between blocks and read their setting through the user pointer, so that variable must
 * outlive the installed DSP.
 */
#include "Common/audio/audio_basshelper.h"

#include <atomic>
#include <cmath>

using namespace svaudio;

namespace {

int RoundMs(double Seconds)
{
    // nearbyint rounds halves to even in the default rounding mode.
    return int(std::nearbyint(Seconds * 1000.0));
}

void SetVolumeAndSlide(THandle AChannel, float From, float To, int ATimeMS)
{
    if (ATimeMS <= 0) {
        ChannelSetAttribute(AChannel, ATTRIB_VOL, To);
        return;
    }
    // The slide call takes only a target, so the starting volume has to be set first.
    ChannelSetAttribute(AChannel, ATTRIB_VOL, From);
    ChannelSlideAttribute(AChannel, ATTRIB_VOL, To, quint32(ATimeMS));
}

} // namespace

int TBassHelper::GetPlaybackPos(THandle AChannel)
{
    const qint64 pos = ChannelGetPosition(AChannel, POS_BYTE);
    if (pos < 0)
        return -1;
    const double sec = ChannelBytes2Seconds(AChannel, pos);
    return sec < 0 ? -1 : RoundMs(sec);
}

int TBassHelper::GetPlaybackLen(THandle AChannel)
{
    const qint64 len = ChannelGetLength(AChannel, POS_BYTE);
    if (len < 0)
        return -1;
    const double sec = ChannelBytes2Seconds(AChannel, len);
    return sec < 0 ? -1 : RoundMs(sec);
}

void TBassHelper::SetPlaybackPos(THandle AChannel, int APos)
{
    const qint64 bytes = ChannelSeconds2Bytes(AChannel, APos / 1000.0);
    if (bytes >= 0)
        ChannelSetPosition(AChannel, bytes, POS_BYTE);
}

void TBassHelper::FadeIn(THandle AChannel, int ATimeMS)
{
    SetVolumeAndSlide(AChannel, 0.0f, 1.0f, ATimeMS);
}

void TBassHelper::FadeOut(THandle AChannel, int ATimeMS)
{
    SetVolumeAndSlide(AChannel, 1.0f, 0.0f, ATimeMS);
}

void LevelDSPProc(THandle, THandle, void* Buffer, quint32 Length, void* User)
{
    if (!User || !Buffer)
        return;
    // Relaxed order is enough because no other data is published together with this value.
    const double db = std::atomic_ref<double>(*static_cast<double*>(User)).load(std::memory_order_relaxed);
    // 0 dB gives 1, 20 dB gives 10 and -20 dB gives 0.1.
    const float factor = float(std::pow(10.0, db / 20.0));
    auto* s = static_cast<float*>(Buffer);
    for (quint32 i = 0; i < Length / 4; ++i)
        s[i] *= factor;
}

void VolumeDSPProc(THandle, THandle, void* Buffer, quint32 Length, void* User)
{
    if (!User || !Buffer)
        return;
    std::atomic_ref<int> percent(*static_cast<int*>(User));
    auto* s = static_cast<float*>(Buffer);
    // At 50 percent a sample of 0.8 becomes 0.4; values above 100 amplify, and the result is not
    // clipped.
    for (quint32 i = 0; i < Length / 4; ++i)
        s[i] = s[i] * float(percent.load(std::memory_order_relaxed)) / 100.0f;
}
