#include "platform/audiolib/sv_audiotempo.h"

#include <soundtouch/SoundTouch.h>

#include <algorithm>
#include <cmath>

namespace svaudio::detail {

namespace {

// Source frames pulled at a time; room for this and for the largest pull
// is reserved up front, so a pull of the tempo stream does not allocate.
constexpr qint64 kInFrames = 4096;
constexpr qint64 kMaxOutFrames = 16384;

} // namespace

TTempoSource::TTempoSource(TChannelPtr Source, bool FreeSource)
    : Src(std::move(Source)), FFreeSource(FreeSource), FSt(std::make_unique<soundtouch::SoundTouch>())
{
    const TFormat& f = Src->Format;
    FSt->setSampleRate(f.Freq);
    FSt->setChannels(f.Chans);
    FRaw.resize(size_t(kInFrames * f.FrameBytes()));
    FIn.resize(size_t(kInFrames * f.Chans));
    FOut.resize(size_t(kMaxOutFrames * f.Chans));
    std::lock_guard g(Src->Lock);
    Src->Reserve(kInFrames);
    FBase = Src->Pos;
}

TTempoSource::~TTempoSource() = default;

void TTempoSource::TakePercent()
{
    const float p = FPending.load(std::memory_order_relaxed);
    if (p == FPercent)
        return;
    // The clock goes on from where it stands, at the new rate.
    FBase = Clock();
    FGiven = FTaken = 0;
    FPercent = p;
    FRatio = 1 + double(p) / 100;
    FSt->setTempoChange(p);
}

qint64 TTempoSource::Clock() const
{
    return FBase + std::min<qint64>(FTaken, std::llround(double(FGiven) * FRatio));
}

qint64 TTempoSource::FramesUntil(qint64 ClockFrames) const
{
    return qint64(std::ceil(double(ClockFrames) / FRatio));
}

qint64 TTempoSource::Read(quint8* Out, qint64 Frames, bool& Ended)
{
    TakePercent();
    const TFormat& f = Src->Format;
    const int chans = int(f.Chans);
    qint64 done = 0;
    Ended = false;
    while (done < Frames && !Ended) {
        const qint64 part = std::min(Frames - done, kMaxOutFrames);
        while (qint64(FSt->numSamples()) < part && !FSrcEnded) {
            int err = ERROR_OK;
            qint64 n;
            {
                std::lock_guard g(Src->Lock);
                n = Src->Pull(FRaw.data(), kInFrames, err);
                FSrcEnded = n < 0 || Src->Ended;
            }
            if (n > 0) {
                ToFloats(FRaw.data(), f.Bps, FIn.data(), n * chans);
                FSt->putSamples(FIn.data(), uint(n));
                FTaken += n;
            }
            if (FSrcEnded)
                FSt->flush();
            else if (n <= 0)
                break; // a source with nothing right now
        }
        // After the end what SoundTouch pads is no part of the stream: it
        // gives as many frames as the source had, at the tempo.
        qint64 want = part;
        if (FSrcEnded)
            want = std::min(want, std::max<qint64>(0, std::llround(double(FTaken) / FRatio) - FGiven));
        const qint64 got = FSt->receiveSamples(FOut.data(), uint(want));
        FromFloats(FOut.data(), f.Bps, Out + done * f.FrameBytes(), got * chans);
        FGiven += got;
        done += got;
        Ended = FSrcEnded && (FSt->numSamples() == 0 || FGiven >= std::llround(double(FTaken) / FRatio));
        if (got < part)
            break;
    }
    return done;
}

int TTempoSource::Seek(qint64 Frame)
{
    std::lock_guard g(Src->Lock);
    const int err = Src->SetPosition(Frame);
    if (err != ERROR_OK)
        return err;
    FSt->clear();
    FBase = Frame;
    FGiven = FTaken = 0;
    FSrcEnded = false;
    return ERROR_OK;
}

qint64 TTempoSource::Length() const
{
    return Src->LengthNow();
}

qint64 TTempoSource::FilePosition(quint32 Mode) const
{
    std::lock_guard g(Src->Lock);
    return Src->Source ? Src->Source->FilePosition(Mode) : -1;
}

void TTempoSource::ReleaseSource(std::vector<TChannelPtr>& FreeAfter)
{
    if (FFreeSource)
        FreeAfter.push_back(Src);
    else
        Src->InMixer = 0;
}

} // namespace svaudio::detail
