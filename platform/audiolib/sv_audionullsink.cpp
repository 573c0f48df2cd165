/*
 * Plays the part of a sound card: a thread calls the render function once per block at real-time
 * pace and drops the samples, so Open must set the rate and the buffer before Start.
 */
#include "platform/audiolib/sv_audiodevice_internal.h"

#include "platform/audiolib/sv_audiosystem.h"

namespace svaudio::detail {

int TNullSink::Open(const TBackendFormat& F, TRender Render, void* User)
{
    FFreq = F.Freq;
    FRender = Render;
    FUser = User;
    FBuf.assign(size_t(kBlock * F.Chans), 0.0f);
    return ERROR_OK;
}

int TNullSink::Start()
{
    if (FThread.joinable())
        return ERROR_OK;
    FRun = true;
    FThread = std::thread([this] {
        PrepareAudioThread();
        RequestRealTimeScheduling(); // as a sound card's own thread would run
        auto next = Clock::now();
        const auto block = std::chrono::nanoseconds(qint64(kBlock) * 1000000000 / FFreq);
        while (FRun) {
            if (!FLost)
                FRender(FUser, FBuf.data(), kBlock);
            // Adding to the previous due time, not to now, keeps a late block from delaying later
            // ones.
            next += block;
            std::this_thread::sleep_until(next);
        }
    });
    return ERROR_OK;
}

void TNullSink::Stop()
{
    FRun = false;
    if (FThread.joinable())
        FThread.join();
}

} // namespace svaudio::detail
