#include "platform/audiolib/sv_audiomixer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace svaudio::detail {

// ---- Mixer ----

namespace {

// One block of a source in its own channel layout into Chans channels.
void MapChannels(const float* In, int InChans, float* Out, int Chans, qint64 Frames, bool Downmix)
{
    if (InChans == Chans) {
        std::memcpy(Out, In, size_t(Frames * Chans) * sizeof(float));
        return;
    }
    for (qint64 f = 0; f < Frames; ++f) {
        const float* i = In + f * InChans;
        float* o = Out + f * Chans;
        if (Chans == 1) {
            float s = 0;
            for (int c = 0; c < InChans; ++c)
                s += i[c];
            o[0] = s / float(InChans);
        } else if (InChans == 1) {
            for (int c = 0; c < Chans; ++c)
                o[c] = i[0];
        } else if (InChans > Chans && Downmix) {
            // Each output channel averages the input channels that fall on it.
            for (int c = 0; c < Chans; ++c) {
                float s = 0;
                int n = 0;
                for (int k = c; k < InChans; k += Chans, ++n)
                    s += i[k];
                o[c] = s / float(std::max(n, 1));
            }
        } else {
            for (int c = 0; c < Chans; ++c)
                o[c] = i[c % InChans];
        }
    }
}

} // namespace

TMixerSource::TMixerSource(TChannel* Owner, const TFormat& Format, quint32 Flags)
    : FOwner(Owner), FFormat(Format), FEnd(Flags & MIXER_END), FNonStop(Flags & MIXER_NONSTOP)
{
    FInputs.reserve(64);
    FGroups.reserve(8);
    FMix.assign(size_t(kMaxBlock * Format.Chans), 0.0f);
    FOut.assign(size_t(kMaxBlock * Format.Chans), 0.0f);
    FSrc.assign(size_t(kMaxPull * kMaxChans), 0.0f);
    FRaw.assign(size_t(kMaxPull * kMaxChans * 4), 0);
    FMapped.assign(size_t(kMaxPull * Format.Chans), 0.0f);
}

bool TMixerSource::NeedsConverter(quint32 Rate) const
{
    return Rate != FFormat.Freq && Rate <= FFormat.Freq * 8 && Rate * 16 >= FFormat.Freq &&
           std::none_of(FGroups.begin(), FGroups.end(), [&](const TRateGroup& G) { return G.Rate == Rate; });
}

int TMixerSource::Add(const TChannelPtr& Src, quint32 Flags, qint64 Delay, qint64 Limit, TResampler&& Converter)
{
    if (Src->Format.Chans > quint32(kMaxChans))
        return ERROR_FORMAT;
    const quint32 rate = Src->Format.Freq;
    if (rate > FFormat.Freq * 8 || rate * 16 < FFormat.Freq)
        return ERROR_FREQ;
    TMixerInput in;
    in.Src = Src;
    in.Flags = Flags;
    in.Delay = std::max<qint64>(0, Delay);
    in.Limit = Limit > 0 ? Limit : -1;
    if (rate != FFormat.Freq) {
        auto it = std::find_if(FGroups.begin(), FGroups.end(), [&](const TRateGroup& G) { return G.Rate == rate; });
        if (it == FGroups.end()) {
            if (Converter.Identity())
                return ERROR_MEM; // no converter was made for it
            TRateGroup g;
            g.Rate = rate;
            g.Rs = std::move(Converter);
            FGroups.push_back(std::move(g));
            it = FGroups.end() - 1;
        }
        in.Group = int(it - FGroups.begin());
        // Its delay and length in frames of its own rate.
        auto own = [&](qint64 F) { return F <= 0 ? F : std::max<qint64>(1, (F * rate + FFormat.Freq / 2) / FFormat.Freq); };
        in.Delay = own(in.Delay);
        in.Limit = own(in.Limit);
    }
    FInputs.push_back(std::move(in));
    return ERROR_OK;
}

TMixerInput* TMixerSource::Find(const TChannel* Src)
{
    for (TMixerInput& in : FInputs)
        if (in.Src.get() == Src)
            return &in;
    return nullptr;
}

bool TMixerSource::Remove(const TChannel* Src)
{
    auto it = std::find_if(FInputs.begin(), FInputs.end(), [&](const TMixerInput& in) { return in.Src.get() == Src; });
    if (it == FInputs.end())
        return false;
    it->Src->InMixer = 0;
    const int group = it->Group;
    FInputs.erase(it);
    // The last member of a group taken out: what the converter still holds
    // of it goes with it.
    if (group >= 0 && std::none_of(FInputs.begin(), FInputs.end(), [&](const TMixerInput& in) { return in.Group == group; }))
        FGroups[size_t(group)].Running = false;
    return true;
}

void TMixerSource::ReleaseAll(std::vector<TChannelPtr>& FreeAfter)
{
    for (TMixerInput& in : FInputs) {
        in.Src->InMixer = 0;
        if ((in.Flags | in.Src->Flags.load()) & STREAM_AUTOFREE)
            FreeAfter.push_back(in.Src);
    }
    FInputs.clear();
    for (TRateGroup& g : FGroups)
        g.Running = false;
}

void TMixerSource::AddShaped(TMixerInput& In, const float* Src, float* Dst, qint64 Frames)
{
    const int chans = int(FFormat.Chans);
    const std::vector<TMixerNode>& env = In.Env;
    if (env.empty()) {
        for (qint64 i = 0; i < Frames * chans; ++i)
            Dst[i] += Src[i];
        return;
    }
    // Node positions are mixer frames; a group member counts its own.
    const double scale = In.Group < 0 ? 1.0 : double(FFormat.Freq) / double(In.Src->Format.Freq);
    size_t k = 0; // the first node after the frame
    for (qint64 f = 0; f < Frames;) {
        const double p = double(In.EnvPos + f) * scale;
        while (k < env.size() && double(env[k].pos) <= p)
            ++k;
        // The level is linear in the frames up to the next node (constant
        // before the first and after the last).
        float v = env.back().value, slope = 0;
        qint64 n = Frames - f;
        if (k < env.size()) {
            n = std::min<qint64>(n, qint64(std::ceil((double(env[k].pos) - p) / scale)));
            if (k == 0) {
                v = env.front().value;
            } else {
                const TMixerNode& a = env[k - 1];
                const TMixerNode& b = env[k];
                const double perFrame = double(b.value - a.value) / double(b.pos - a.pos);
                v = float(a.value + perFrame * (p - double(a.pos)));
                slope = float(perFrame * scale);
            }
        }
        n = std::max<qint64>(n, 1);
        const float* s = Src + f * chans;
        float* d = Dst + f * chans;
        if (slope == 0 && v == 1.0f) {
            for (qint64 i = 0; i < n * chans; ++i)
                d[i] += s[i];
        } else if (chans == 2) {
            for (qint64 j = 0; j < n; ++j) {
                const float g = v + slope * float(j);
                d[2 * j] += s[2 * j] * g;
                d[2 * j + 1] += s[2 * j + 1] * g;
            }
        } else {
            for (qint64 j = 0; j < n; ++j) {
                const float g = v + slope * float(j);
                for (int c = 0; c < chans; ++c)
                    d[j * chans + c] += s[j * chans + c] * g;
            }
        }
        f += n;
    }
    In.EnvPos += Frames;
}

qint64 TMixerSource::MixSource(TMixerInput& In, float* Dst, qint64 Frames, qint64& RealEnd, bool& Finished)
{
    Finished = false;
    RealEnd = 0;
    const int chans = int(FFormat.Chans);
    qint64 at = 0;
    if (In.Delay > 0) {
        at = std::min(In.Delay, Frames);
        In.Delay -= at;
        if (at == Frames)
            return Frames;
    }
    TChannel& src = *In.Src;
    if (In.SrcEnded) {
        if (src.Ended) {
            Finished = true; // stays until it is removed or seeked
            return at;
        }
        In.SrcEnded = false; // seeked again after its end: it plays on from there
    }
    const int sc = int(src.Format.Chans);
    while (at < Frames) {
        qint64 want = std::min(Frames - at, kMaxPull);
        if (In.Limit >= 0)
            want = std::min(want, In.Limit);
        // Busy (a seek, a change of a mixer inside): on an output's feeder
        // it is waited for while the output's ring lasts, else silence.
        if (!src.TryLockPull(true, FOwner))
            return Frames;
        int err = ERROR_OK;
        const qint64 got = src.Pull(FRaw.data(), want, err);
        const bool ended = src.Ended || got < 0;
        src.Lock.unlock();
        if (got > 0) {
            // Floats in the mixer's channels are added as they came.
            float* frames = reinterpret_cast<float*>(FRaw.data());
            if (src.Format.Bps != 4 || sc != chans) {
                ToFloats(FRaw.data(), src.Format.Bps, FSrc.data(), got * sc);
                MapChannels(FSrc.data(), sc, FMapped.data(), chans, got, In.Flags & MIXER_CHAN_DOWNMIX);
                frames = FMapped.data();
            }
            SilenceNonFinite(frames, got * chans);
            AddShaped(In, frames, Dst + at * chans, got);
            at += got;
            RealEnd = at;
            if (In.Limit >= 0) {
                In.Limit -= got;
                if (In.Limit == 0) {
                    Finished = true;
                    return at;
                }
            }
        }
        if (ended) {
            In.SrcEnded = true;
            Finished = true;
            return at;
        }
        if (got <= 0)
            return Frames; // stalled (a push stream waiting): silence for the rest
    }
    return at;
}

qint64 TMixerSource::MixGroup(int Index, qint64 Frames, bool& Alive)
{
    TRateGroup& g = FGroups[size_t(Index)];
    const int chans = int(FFormat.Chans);
    // Members that give the group something: not ended, not paused (a
    // paused one still waiting through its delay counts).
    bool members = false;
    for (TMixerInput& in : FInputs) {
        if (in.Group != Index)
            continue;
        if (in.SrcEnded && !in.Src->Ended)
            in.SrcEnded = false; // seeked again after its end
        if (in.SrcEnded)
            continue;
        Alive = true;
        if (!(in.Flags & MIXER_CHAN_PAUSE) || in.Delay > 0)
            members = true;
    }
    if (!g.Running) {
        if (!members)
            return 0;
        g.Rs.Reset();
        g.Running = true;
    }
    qint64 at = 0;
    while (at < Frames) {
        const qint64 got = g.Rs.Produce(FOut.data(), Frames - at);
        if (got > 0) {
            float* mix = FMix.data() + at * chans;
            const float* o = FOut.data();
            for (qint64 i = 0; i < got * chans; ++i)
                mix[i] += o[i];
            at += got;
            continue;
        }
        if (g.Rs.Draining()) {
            g.Running = false; // its tail is out
            break;
        }
        if (!members) {
            g.Rs.Drain();
            continue;
        }
        const qint64 need = std::min(g.Rs.InputNeeded(Frames - at), g.Rs.Room());
        float* space = g.Rs.InputSpace(need);
        if (!space || need <= 0)
            break;
        std::fill_n(space, size_t(need * chans), 0.0f);
        // Where the members' last frames lie, for the converter's end when
        // none of them goes on.
        qint64 realEnd = 0;
        members = false;
        for (TMixerInput& in : FInputs) {
            if (in.Group != Index || in.SrcEnded || ((in.Flags & MIXER_CHAN_PAUSE) && in.Delay == 0))
                continue;
            qint64 end = 0;
            bool finished = false;
            MixSource(in, space, need, end, finished);
            realEnd = std::max(realEnd, end);
            if (finished)
                in.Finished = true;
            else
                members = true;
        }
        g.Rs.Commit(need);
        if (!members)
            g.Rs.Drain(need - realEnd);
    }
    if (g.Running)
        Alive = true;
    return at;
}

qint64 TMixerSource::Read(quint8* Out, qint64 Frames, bool& Ended)
{
    Ended = false;
    const int chans = int(FFormat.Chans);
    const int fb = FFormat.FrameBytes();
    qint64 done = 0;
    while (done < Frames) {
        qint64 n = std::min(kMaxBlock, Frames - done);
        std::fill_n(FMix.data(), size_t(n * chans), 0.0f);
        qint64 covered = 0; // frames of this block that some source still gave (or waited through)
        bool anyAlive = false;
        for (TMixerInput& in : FInputs) {
            in.Finished = false;
            if (in.Group >= 0)
                continue;
            if ((in.Flags & MIXER_CHAN_PAUSE) && in.Delay == 0) {
                anyAlive = true;
                continue;
            }
            qint64 end = 0;
            covered = std::max(covered, MixSource(in, FMix.data(), n, end, in.Finished));
            if (!in.Finished)
                anyAlive = true;
        }
        for (size_t g = 0; g < FGroups.size(); ++g)
            covered = std::max(covered, MixGroup(int(g), n, anyAlive));
        for (size_t i = 0; i < FInputs.size();) {
            TMixerInput& in = FInputs[i];
            const bool autofree = (in.Flags | in.Src->Flags.load()) & STREAM_AUTOFREE;
            if (in.Finished && (autofree || in.Limit == 0)) {
                // Leaves the mixer; freeing (with its syncs) waits for the end of the block.
                if (autofree)
                    TTreePull::Record(TFact{FACT_FREE, nullptr, nullptr, 0, in.Src->Handle, 0});
                in.Src->InMixer = 0;
                FInputs.erase(FInputs.begin() + qsizetype(i));
                continue;
            }
            ++i; // an ended one stays until it is removed or seeked
        }
        if (!FNonStop.load(std::memory_order_relaxed) && covered < n) {
            // The sources ran out inside this block: the mixer gives what they covered.
            FStalled = covered == 0;
            FromFloats(FMix.data(), FFormat.Bps, Out + done * fb, covered * chans);
            done += covered;
            Ended = FEnd && !anyAlive;
            if (Ended)
                FStalled = false;
            return done;
        }
        FStalled = false;
        FromFloats(FMix.data(), FFormat.Bps, Out + done * fb, n * chans);
        done += n;
    }
    return done;
}

// ---- Split streams ----

TSplitHub::TSplitHub(const TChannelPtr& Source) : FSource(Source), FFormat(Source->Format)
{
    FRingFrames = qint64(FFormat.Freq) * kSeconds;
    FRing.assign(size_t(FRingFrames * FFormat.FrameBytes()), 0);
}

qint64 TSplitHub::WritePos() const
{
    std::lock_guard g(const_cast<std::mutex&>(FLock));
    return FWrite;
}

void TSplitHub::SourceGone()
{
    std::lock_guard g(FLock);
    FEnded = true;
    FSource.reset();
}

qint64 TSplitHub::Read(qint64& ReadPos, quint8* Out, qint64 Frames, bool& Ended)
{
    std::unique_lock g(FLock);
    const int fb = FFormat.FrameBytes();
    auto clampRead = [&] {
        if (ReadPos < FWrite - FRingFrames)
            ReadPos = FWrite - FRingFrames; // lagged too far: the oldest is gone
    };
    auto needed = [&] { return std::min(ReadPos + Frames - FWrite, FRingFrames / 2); };
    clampRead();
    if (needed() > 0 && !FEnded) {
        // The source's lock before the ring's, the order its free takes them
        // in; a wait for a busy source then holds nothing that it needs.
        TChannelPtr src = FSource.lock();
        g.unlock();
        const bool locked = src && src->TryLockPull(true);
        g.lock();
        if (locked) {
            clampRead();
            qint64 need = needed(); // another split may have pulled meanwhile
            while (need > 0 && !FEnded && !src->Freed) {
                const qint64 at = FWrite % FRingFrames;
                const qint64 n = std::min(need, FRingFrames - at);
                int err = ERROR_OK;
                const qint64 got = src->Pull(FRing.data() + at * fb, n, err);
                if (got > 0) {
                    FWrite += got;
                    need -= got;
                }
                if (got < 0 || src->Ended)
                    FEnded = true;
                if (got < n)
                    break;
            }
            src->Lock.unlock();
        }
    }
    qint64 done = 0;
    const qint64 avail = std::min(Frames, FWrite - ReadPos);
    while (done < avail) {
        const qint64 at = ReadPos % FRingFrames;
        const qint64 n = std::min(avail - done, FRingFrames - at);
        std::memcpy(Out + done * fb, FRing.data() + at * fb, size_t(n * fb));
        done += n;
        ReadPos += n;
    }
    Ended = FEnded && ReadPos >= FWrite;
    return done;
}

TSplitSource::TSplitSource(std::shared_ptr<TSplitHub> Hub) : FHub(std::move(Hub)), FRead(FHub->WritePos()) {}

qint64 TSplitSource::Read(quint8* Out, qint64 Frames, bool& Ended)
{
    const qint64 reset = FResetTo.exchange(-1);
    if (reset >= 0)
        FRead = reset;
    return FHub->Read(FRead, Out, Frames, Ended);
}

void TSplitSource::Reset()
{
    FResetTo = FHub->WritePos();
}

} // namespace svaudio::detail
