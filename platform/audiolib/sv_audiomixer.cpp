#include "platform/audiolib/sv_audiomixer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>

#if defined(__SSE__)
#include <immintrin.h>
#endif

namespace svaudio::detail {

namespace {

constexpr int kHalf = TResampler::kTaps / 2;

double Bessel0(double X)
{
    double sum = 1, term = 1;
    for (int k = 1; k < 30; ++k) {
        term *= (X / (2 * k)) * (X / (2 * k));
        sum += term;
    }
    return sum;
}

// Rows of kTaps coefficients per phase, each row summing to 1; for
// Stereo every coefficient twice (left, right), as the stereo loop reads them.
std::shared_ptr<const std::vector<float>> Table(double Cutoff, bool Stereo)
{
    static std::mutex lock;
    static std::map<std::pair<long, bool>, std::shared_ptr<const std::vector<float>>> cache;
    const long key = std::lround(Cutoff * 1e6);
    std::lock_guard g(lock);
    auto it = cache.find({key, Stereo});
    if (it != cache.end())
        return it->second;
    constexpr double kBeta = 7.0;
    const double i0beta = Bessel0(kBeta);
    const int width = Stereo ? 2 : 1;
    auto t = std::make_shared<std::vector<float>>(size_t(TResampler::kPhases) * TResampler::kTaps * width);
    for (int p = 0; p < TResampler::kPhases; ++p) {
        const double frac = double(p) / TResampler::kPhases;
        double row[TResampler::kTaps];
        double sum = 0;
        for (int k = 0; k < TResampler::kTaps; ++k) {
            const double d = double(k - (kHalf - 1)) - frac; // input index minus output time
            const double x = M_PI * Cutoff * d;
            const double sinc = std::abs(x) < 1e-9 ? 1.0 : std::sin(x) / x;
            const double r = d / kHalf;
            const double w = std::abs(r) >= 1 ? 0.0 : Bessel0(kBeta * std::sqrt(1 - r * r)) / i0beta;
            row[k] = sinc * w;
            sum += row[k];
        }
        for (int k = 0; k < TResampler::kTaps; ++k)
            for (int c = 0; c < width; ++c)
                (*t)[size_t((p * TResampler::kTaps + k) * width + c)] = float(row[k] / sum);
    }
    cache[{key, Stereo}] = t;
    return t;
}

} // namespace

// ---- Rate converter ----

void TResampler::Setup(quint32 InRate, quint32 OutRate, int Chans, qint64 MaxOutBlock)
{
    FChans = Chans;
    FIdentity = InRate == OutRate;
    FStep = double(InRate) / double(OutRate);
    const qint64 room = qint64(std::ceil(double(MaxOutBlock) * FStep)) + 4 * kTaps + 16;
    FBuf.assign(size_t(room * Chans), 0.0f);
    if (!FIdentity) {
        // Below both Nyquist limits, with room for the transition band.
        const double cutoff = std::min(1.0, 1.0 / FStep) * 0.91;
        FTable = Table(cutoff, Chans == 2);
    }
    Reset();
}

void TResampler::Reset()
{
    std::fill(FBuf.begin(), FBuf.end(), 0.0f);
    // The first output lies on input frame 0, which follows kHalf - 1 frames of silence.
    FFill = FIdentity ? 0 : kHalf - 1;
    FTime = double(FFill);
    FLimit = -1;
    FTotalIn = 0;
}

qint64 TResampler::InputNeeded(qint64 Out) const
{
    if (Out <= 0)
        return 0;
    if (FIdentity)
        return std::max<qint64>(0, Out - (FFill - qint64(FTime)));
    const qint64 last = qint64(std::floor(FTime + double(Out - 1) * FStep)) + kHalf + 1;
    return std::max<qint64>(0, last - FFill);
}

void TResampler::Compact()
{
    const qint64 keep = FIdentity ? qint64(FTime) : qint64(std::floor(FTime)) - (kHalf - 1);
    if (keep <= 0)
        return;
    const qint64 shift = std::min(keep, FFill);
    std::memmove(FBuf.data(), FBuf.data() + shift * FChans, size_t((FFill - shift) * FChans) * sizeof(float));
    FFill -= shift;
    FTime -= double(shift);
    if (FLimit >= 0)
        FLimit -= shift;
}

float* TResampler::InputSpace(qint64 N)
{
    Compact();
    const qint64 room = qint64(FBuf.size()) / FChans - FFill;
    if (N > room)
        return nullptr;
    return FBuf.data() + FFill * FChans;
}

void TResampler::Commit(qint64 N)
{
    FFill += N;
    FTotalIn += N;
}

void TResampler::Drain()
{
    if (FLimit >= 0)
        return;
    // Output frames up to the last input frame's time count.
    FLimit = FFill; // buffer index just past the last real input frame
    if (!FIdentity) {
        Compact();
        const qint64 room = qint64(FBuf.size()) / FChans - FFill;
        const qint64 pad = std::min<qint64>(room, kHalf + 1);
        std::fill_n(FBuf.data() + FFill * FChans, size_t(pad * FChans), 0.0f);
        FFill += pad;
    }
}

qint64 TResampler::Produce(float* Out, qint64 Frames)
{
    qint64 n = 0;
    if (FIdentity) {
        qint64 start = qint64(FTime);
        n = std::min(Frames, FFill - start);
        if (n > 0)
            std::memcpy(Out, FBuf.data() + start * FChans, size_t(n * FChans) * sizeof(float));
        n = std::max<qint64>(n, 0);
        FTime += double(n);
        return n;
    }
    const float* table = FTable->data();
    const int chans = FChans;
    // Fixed point, 32 fraction bits: the phase is the top bits of the fraction.
    constexpr int kPhaseShift = 32 - 10;
    static_assert((1 << 10) == kPhases);
    const quint64 step = quint64(std::llround(FStep * 4294967296.0));
    quint64 t = quint64(std::llround(FTime * 4294967296.0));
    const quint64 limit = FLimit >= 0 ? quint64(FLimit) << 32 : ~quint64(0);
    for (; n < Frames; ++n) {
        if (t >= limit)
            break;
        const quint64 rounded = t + (quint64(1) << (kPhaseShift - 1));
        const qint64 i0 = qint64(rounded >> 32);
        const int phase = int((rounded & 0xFFFFFFFFu) >> kPhaseShift);
        if (i0 + kHalf >= FFill)
            break; // needs more input
        const float* x = FBuf.data() + (i0 - (kHalf - 1)) * chans;
        float* o = Out + n * chans;
        if (chans == 2) {
            const float* h = table + size_t(phase) * kTaps * 2;
#if defined(__SSE__)
            __m128 a = _mm_setzero_ps(), b = _mm_setzero_ps();
            for (int k = 0; k < kTaps * 2; k += 8) {
                a = _mm_add_ps(a, _mm_mul_ps(_mm_loadu_ps(x + k), _mm_loadu_ps(h + k)));
                b = _mm_add_ps(b, _mm_mul_ps(_mm_loadu_ps(x + k + 4), _mm_loadu_ps(h + k + 4)));
            }
            a = _mm_add_ps(a, b);
            alignas(16) float s[4];
            _mm_store_ps(s, a);
            o[0] = s[0] + s[2];
            o[1] = s[1] + s[3];
#else
            float l = 0, r = 0;
            for (int k = 0; k < kTaps; ++k) {
                l += x[2 * k] * h[2 * k];
                r += x[2 * k + 1] * h[2 * k + 1];
            }
            o[0] = l;
            o[1] = r;
#endif
        } else {
            const float* h = table + size_t(phase) * kTaps;
            for (int c = 0; c < chans; ++c) {
                float s = 0;
                for (int k = 0; k < kTaps; ++k)
                    s += x[k * chans + c] * h[k];
                o[c] = s;
            }
        }
        t += step;
    }
    FTime = double(t) / 4294967296.0;
    return n;
}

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

float EnvelopeAt(const std::vector<TMixerNode>& Env, qint64 Pos)
{
    if (Pos <= Env.front().pos)
        return Env.front().value;
    for (size_t k = 1; k < Env.size(); ++k) {
        if (Pos < Env[k].pos) {
            const TMixerNode& a = Env[k - 1];
            const TMixerNode& b = Env[k];
            return a.value + (b.value - a.value) * float(double(Pos - a.pos) / double(b.pos - a.pos));
        }
    }
    return Env.back().value;
}

} // namespace

TMixerSource::TMixerSource(TChannel* Owner, const TFormat& Format, quint32 Flags)
    : FOwner(Owner), FFormat(Format), FEnd(Flags & MIXER_END), FNonStop(Flags & MIXER_NONSTOP)
{
    FInputs.reserve(64);
    FMix.assign(size_t(kMaxBlock * Format.Chans), 0.0f);
    FOut.assign(size_t(kMaxBlock * Format.Chans), 0.0f);
    // A source block: up to 8 times the mixer's rate, 8 channels.
    FSrc.assign(size_t(kMaxBlock * 8 * kMaxChans), 0.0f);
    FRaw.assign(size_t(kMaxBlock * 8 * kMaxChans * 4), 0);
}

int TMixerSource::Add(const TChannelPtr& Src, quint32 Flags, qint64 Delay, qint64 Limit)
{
    if (Src->Format.Chans > quint32(kMaxChans))
        return ERROR_FORMAT;
    if (Src->Format.Freq > FFormat.Freq * 8 || Src->Format.Freq * 16 < FFormat.Freq)
        return ERROR_FREQ;
    TMixerInput in;
    in.Src = Src;
    in.Flags = Flags;
    in.Delay = std::max<qint64>(0, Delay);
    in.Limit = Limit > 0 ? Limit : -1;
    in.Rs.Setup(Src->Format.Freq, FFormat.Freq, int(FFormat.Chans), kMaxBlock);
    {
        std::lock_guard g(Src->Lock);
        Src->Reserve(kMaxBlock * 8);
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
    FInputs.erase(it);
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
}

qint64 TMixerSource::MixInput(TMixerInput& In, qint64 Frames, bool& Finished)
{
    Finished = false;
    const int chans = int(FFormat.Chans);
    qint64 at = 0;
    if (In.Delay > 0) {
        at = std::min(In.Delay, Frames);
        In.Delay -= at;
        if (at == Frames)
            return Frames;
    }
    TChannel& src = *In.Src;
    if (In.SrcEnded && !src.Ended) {
        // Seeked again after its end: it plays on from there.
        In.SrcEnded = false;
        In.Rs.Reset();
    }
    const int sc = int(src.Format.Chans);
    const qint64 srcRoom = qint64(FSrc.size()) / sc;
    while (at < Frames) {
        const qint64 rem = Frames - at;
        qint64 produced = In.Rs.Produce(FOut.data(), rem);
        if (produced == 0) {
            if (In.SrcEnded) {
                Finished = true; // ended and drained
                return at;
            }
            const qint64 need = std::min(In.Rs.InputNeeded(rem), srcRoom);
            float* space = In.Rs.InputSpace(need);
            if (!space || need <= 0)
                return Frames;
            if (!src.TryLockPull())
                return Frames; // busy (a seek under way): silence this block
            int err = ERROR_OK;
            const qint64 got = src.Pull(FRaw.data(), need, err);
            const bool ended = src.Ended || got < 0;
            src.Lock.unlock();
            if (got > 0) {
                ToFloats(FRaw.data(), src.Format.Bps, FSrc.data(), got * sc);
                MapChannels(FSrc.data(), sc, space, chans, got, In.Flags & MIXER_CHAN_DOWNMIX);
                In.Rs.Commit(got);
            }
            if (ended) {
                In.SrcEnded = true;
                In.Rs.Drain();
            } else if (got <= 0) {
                return Frames; // stalled (a push stream waiting): silence for the rest
            }
            continue;
        }
        if (In.Limit >= 0)
            produced = std::min(produced, In.Limit);
        float* o = FOut.data();
        if (!In.Env.empty()) {
            const qint64 last = In.Env.back().pos;
            for (qint64 f = 0; f < produced; ++f) {
                const qint64 p = In.EnvPos + f;
                if (p >= last) { // past the last node: a constant for the rest
                    const float v = In.Env.back().value;
                    if (v != 1.0f)
                        for (qint64 i = f * chans; i < produced * chans; ++i)
                            o[i] *= v;
                    break;
                }
                const float v = EnvelopeAt(In.Env, p);
                for (int c = 0; c < chans; ++c)
                    o[f * chans + c] *= v;
            }
            In.EnvPos += produced;
        }
        float* mix = FMix.data() + at * chans;
        const qint64 n = produced * chans;
        for (qint64 i = 0; i < n; ++i)
            mix[i] += o[i];
        at += produced;
        if (In.Limit >= 0) {
            In.Limit -= produced;
            if (In.Limit == 0) {
                Finished = true;
                return at;
            }
        }
    }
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
        for (size_t i = 0; i < FInputs.size();) {
            TMixerInput& in = FInputs[i];
            if ((in.Flags & MIXER_CHAN_PAUSE) && in.Delay == 0) {
                anyAlive = true;
                ++i;
                continue;
            }
            bool finished = false;
            covered = std::max(covered, MixInput(in, n, finished));
            if (!finished) {
                anyAlive = true;
                ++i;
                continue;
            }
            const bool autofree = (in.Flags | in.Src->Flags.load()) & STREAM_AUTOFREE;
            const bool limitReached = in.Limit == 0;
            if (autofree || limitReached) {
                // Leaves the mixer; freeing (with its syncs) waits for the end of the block.
                if (autofree)
                    TTreePull::Record(TFact{FACT_FREE, nullptr, nullptr, 0, in.Src->Handle, 0});
                in.Src->InMixer = 0;
                FInputs.erase(FInputs.begin() + qsizetype(i));
                continue;
            }
            ++i; // ended: stays until it is removed or seeked
        }
        if (!FNonStop && covered < n) {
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
