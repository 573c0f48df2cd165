/*
 * Plays through a JACK client: the render function fills a scratch block with interleaved floats,
 * and Process spreads it over one buffer per port.
 */
#include "platform/audiolib/sv_audiodevice_internal.h"

namespace svaudio::detail {

int TJackOutput::Open(const TBackendFormat& F, TRender Render, void* User)
{
    FRender = Render;
    FUser = User;
    FChans = F.Chans;
    FFreq = F.Freq;
    FScratch.assign(size_t(kMaxFrames * F.Chans), 0.0f);
    return FClient.Open(FName, true, int(F.Chans), F.Freq,
                        [this](float* const* Buffers, quint32 Frames) { Process(Buffers, Frames); });
}

quint32 TJackOutput::Lost() const
{
    // An ended server outranks a dropped client when both flags are up.
    if (FClient.Ended())
        return DEVICE_NOTIFY_DISABLED;
    return FClient.Dropped() ? DEVICE_NOTIFY_LOST : 0;
}

void TJackOutput::UseChannels(int Left, int Right)
{
    for (int ch : {Left, Right})
        if (ch >= 0 && ch < FTargets.size() && ch < int(FChans))
            FClient.Connect(ch, FTargets[ch]);
}

void TJackOutput::Process(float* const* Buffers, quint32 Frames)
{
    // A cycle longer than the scratch is rendered in pieces: if kMaxFrames were 1024, 2500 frames
    // would come as 1024, 1024 and 452.
    for (quint32 done = 0; done < Frames;) {
        const quint32 n = std::min(Frames - done, kMaxFrames);
        FRender(FUser, FScratch.data(), n);
        for (quint32 k = 0; k < FChans; ++k)
            for (quint32 f = 0; f < n; ++f)
                Buffers[k][done + f] = FScratch[size_t(f * FChans + k)];
        done += n;
    }
}

} // namespace svaudio::detail
