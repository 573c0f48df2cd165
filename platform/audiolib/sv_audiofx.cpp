/*
 * Builds audio effects that change interleaved float samples in place: volume, a 32-band peaking
 * equaliser, a compressor and a single filter. MakeEffect picks one by type, and its owner then
 * sends parameter structs through SetParams, which checks them and leaves a copy in a locked box.
 * The next Process call takes that copy into FNow and recomputes what depends on it before
 * touching samples. FNow, the filters and the envelope carry no lock, so Process calls on one
 * effect must not overlap.
 */
#include "platform/audiolib/sv_audiofx.h"

#include <algorithm>
#include <cmath>

namespace svaudio::detail {

// Computes one second-order section. A positive BwOctaves decides the width and Q is then ignored;
// with neither positive, Q falls back to 0.7071. Only coefficients are written.
void TBiquad::Design(int Filter, double Freq, double Center, double GainDb, double BwOctaves, double Q)
{
    // Keeps the centre below half the sample rate, so sn stays above zero and the division by it
    // is valid. At 44100 Hz a centre of 30000 becomes 21609.
    const double f0 = std::clamp(Center, 1.0, Freq * 0.49);
    const double w0 = 2 * M_PI * f0 / Freq;
    const double cs = std::cos(w0), sn = std::sin(w0);
    double alpha;
    if (BwOctaves > 0)
        alpha = sn * std::sinh(std::log(2.0) / 2 * BwOctaves * w0 / sn);
    else
        alpha = sn / (2 * (Q > 0 ? Q : M_SQRT1_2));
    // Divides by 40, not 20, because the peaking form multiplies by A above and divides by A
    // below, giving A squared at the centre. For 6 dB, A is about 1.41 and the centre gain about
    // 2.
    const double A = std::pow(10.0, GainDb / 40);
    double b0, b1, b2, a0, a1, a2;
    switch (Filter) {
    case BQF_HIGHPASS:
        b0 = (1 + cs) / 2, b1 = -(1 + cs), b2 = (1 + cs) / 2;
        a0 = 1 + alpha, a1 = -2 * cs, a2 = 1 - alpha;
        break;
    case BQF_PEAKINGEQ:
        b0 = 1 + alpha * A, b1 = -2 * cs, b2 = 1 - alpha * A;
        a0 = 1 + alpha / A, a1 = -2 * cs, a2 = 1 - alpha / A;
        break;
    default: // low-pass
        b0 = (1 - cs) / 2, b1 = 1 - cs, b2 = (1 - cs) / 2;
        a0 = 1 + alpha, a1 = -2 * cs, a2 = 1 - alpha;
    }
    // Scales everything by a0, so the running filter needs no division and a0 itself need not be
    // kept.
    B0 = b0 / a0, B1 = b1 / a0, B2 = b2 / a0, A1 = a1 / a0, A2 = a2 / a0;
}

namespace {

// Selected counts from 1 while Chan counts from 0: 2 picks the second channel, and 0 or a negative
// value picks all of them.
bool ChannelSelected(int Selected, int Chan)
{
    return Selected < 0 || Selected == 0 || Selected == Chan + 1;
}

// Parameters of type P: the setter's copy and the processing side's.
template <class P>
class TParamBox {
public:
    void Set(const P& V)
    {
        std::lock_guard g(FLock);
        FPending = V;
        FDirty.store(true, std::memory_order_release);
    }
    P Get() const
    {
        std::lock_guard g(FLock);
        return FPending;
    }
    // On the processing side: the newest values, when a setter is not mid-write.
    bool Take(P& Out)
    {
        // Without news this costs one atomic load and no lock. Out stays untouched whenever Take
        // returns false, so callers go on with their previous values.
        if (!FDirty.load(std::memory_order_acquire))
            return false;
        // Never waits for a setter. If the lock is held, the flag stays set and a later block
        // picks the values up.
        std::unique_lock g(FLock, std::try_to_lock);
        if (!g.owns_lock())
            return false;
        Out = FPending;
        // Cleared while the lock is still held, so a Set that follows raises the flag again and
        // its values are not lost.
        FDirty.store(false, std::memory_order_relaxed);
        return true;
    }

private:
    mutable std::mutex FLock;
    P FPending{};
    std::atomic<bool> FDirty{false};
};

class TVolumeFx final : public TEffect {
public:
    void Process(float* Data, qint64 Frames, int Chans) override
    {
        FBox.Take(FNow);
        if (FNow.fVolume == 1.0f)
            return;
        for (qint64 f = 0; f < Frames; ++f)
            for (int c = 0; c < Chans; ++c)
                if (ChannelSelected(FNow.lChannel, c))
                    Data[f * Chans + c] *= FNow.fVolume;
    }
    bool SetParams(const void* P) override
    {
        const auto& v = *static_cast<const TFXVolume*>(P);
        if (!std::isfinite(v.fVolume) || v.fVolume < 0)
            return false;
        FBox.Set(v);
        return true;
    }
    bool GetParams(void* P) const override
    {
        *static_cast<TFXVolume*>(P) = FBox.Get();
        return true;
    }

private:
    TParamBox<TFXVolume> FBox;
    TFXVolume FNow;
};

class TPeakEqFx final : public TEffect {
public:
    static constexpr int kBands = 32;
    explicit TPeakEqFx(quint32 Freq) : FFreq(Freq) {}

    void Process(float* Data, qint64 Frames, int Chans) override
    {
        TBands b;
        if (FBox.Take(b)) {
            for (int i = 0; i < kBands; ++i) {
                const TFXPeakEq& p = b.Bands[size_t(i)];
                // Redesigns only bands that are new or changed, so moving one slider does not
                // recompute the other 31. A positive fQ passes bandwidth 0, since Design would
                // otherwise prefer the bandwidth.
                if (b.Used[size_t(i)] && (!FNow.Used[size_t(i)] || Differs(p, FNow.Bands[size_t(i)])))
                    FFilters[size_t(i)].Design(BQF_PEAKINGEQ, FFreq, p.fCenter, p.fGain, p.fQ > 0 ? 0 : p.fBandwidth,
                                               p.fQ);
            }
            FNow = b;
        }
        // Bands on both channels of a stereo block run two at a time; the
        // bands keep their order, so the result is that of one pass each.
        TBiquad* waiting = nullptr;
        for (int i = 0; i < kBands; ++i) {
            // At 0 dB A is 1, numerator and denominator match, and the band would pass its input
            // unchanged.
            if (!FNow.Used[size_t(i)] || FNow.Bands[size_t(i)].fGain == 0)
                continue;
            TBiquad& q = FFilters[size_t(i)];
            const int sel = FNow.Bands[size_t(i)].lChannel;
            if (Chans == 2 && (sel < 0 || sel == 0)) {
                if (waiting) {
                    TBiquad::RunStereoPair(*waiting, q, Data, Frames);
                    waiting = nullptr;
                } else {
                    waiting = &q;
                }
                continue;
            }
            // A band held back for pairing must run before this one to keep the order. With bands
            // 0 to 2 on both channels and band 3 on the left only, 0 and 1 run as a pair, 2 runs
            // alone here, then 3.
            if (waiting) {
                waiting->RunStereo(Data, Frames);
                waiting = nullptr;
            }
            // Per-channel filtering stops at eight channels; further ones pass through unfiltered.
            for (int c = 0; c < Chans && c < 8; ++c)
                if (ChannelSelected(sel, c))
                    q.RunChannel(c, Data, Frames, Chans);
        }
        if (waiting)
            waiting->RunStereo(Data, Frames);
    }
    bool SetParams(const void* P) override
    {
        const auto& v = *static_cast<const TFXPeakEq*>(P);
        if (v.lBand < 0 || v.lBand >= kBands || !(v.fCenter > 0) || !std::isfinite(v.fGain))
            return false;
        // Starts from the pending set, not FNow, so bands set one after another between two blocks
        // all arrive together.
        TBands b = FBox.Get();
        b.Bands[size_t(v.lBand)] = v;
        b.Bands[size_t(v.lBand)].fGain = std::clamp(v.fGain, -15.0f, 15.0f);
        b.Used[size_t(v.lBand)] = true;
        FBox.Set(b);
        return true;
    }
    // The caller fills in lBand first; a band never set gives false. The gain returned is the
    // clamped one, so 20 dB reads back as 15.
    bool GetParams(void* P) const override
    {
        auto& v = *static_cast<TFXPeakEq*>(P);
        const TBands b = FBox.Get();
        if (v.lBand < 0 || v.lBand >= kBands || !b.Used[size_t(v.lBand)])
            return false;
        v = b.Bands[size_t(v.lBand)];
        return true;
    }

private:
    struct TBands {
        std::array<TFXPeakEq, kBands> Bands{};
        std::array<bool, kBands> Used{};
    };
    // Leaves out lChannel, which affects where a band runs but not its coefficients.
    static bool Differs(const TFXPeakEq& A, const TFXPeakEq& B)
    {
        return A.fBandwidth != B.fBandwidth || A.fQ != B.fQ || A.fCenter != B.fCenter || A.fGain != B.fGain;
    }
    double FFreq;
    TParamBox<TBands> FBox;
    TBands FNow;
    std::array<TBiquad, kBands> FFilters;
};

class TCompressorFx final : public TEffect {
public:
    explicit TCompressorFx(quint32 Freq) : FFreq(Freq) { Update(); }

    void Process(float* Data, qint64 Frames, int Chans) override
    {
        if (FBox.Take(FNow))
            Update();
        const float thr = FNow.fThreshold;
        // Gain change in dB per dB above the threshold. Ratio 4 gives -0.75, so a peak 12 dB over
        // is lowered by 9 dB and ends 3 dB over.
        const float slope = 1.0f / std::max(FNow.fRatio, 1.0f) - 1.0f;
        for (qint64 f = 0; f < Frames; ++f) {
            float* x = Data + f * Chans;
            float peak = 0;
            // The loudest selected channel drives one shared envelope, so all selected channels
            // get the same gain and keep their balance.
            for (int c = 0; c < Chans; ++c)
                if (ChannelSelected(FNow.lChannel, c))
                    peak = std::max(peak, std::abs(x[c]));
            const double k = peak > FEnv ? FAttack : FRelease;
            FEnv = k * FEnv + (1 - k) * peak;
            float gainDb = FNow.fGain;
            // Below the threshold only fGain applies. The test also keeps a silent envelope of 0
            // away from the logarithm.
            if (FEnv > FThresholdLin) {
                const float over = 20.0f * std::log10(float(FEnv)) - thr;
                gainDb += over * slope;
            }
            const float g = gainDb == 0 ? 1.0f : std::pow(10.0f, gainDb / 20.0f);
            for (int c = 0; c < Chans; ++c)
                if (ChannelSelected(FNow.lChannel, c))
                    x[c] *= g;
        }
    }
    bool SetParams(const void* P) override
    {
        const auto& v = *static_cast<const TFXCompressor2*>(P);
        // The negated comparisons also refuse NaN, which would fail a plain "less than" test and
        // slip through.
        if (!std::isfinite(v.fGain) || !std::isfinite(v.fThreshold) || !(v.fRatio >= 1) || !(v.fAttack >= 0) ||
            !(v.fRelease >= 0))
            return false;
        FBox.Set(v);
        return true;
    }
    bool GetParams(void* P) const override
    {
        *static_cast<TFXCompressor2*>(P) = FBox.Get();
        return true;
    }

private:
    void Update()
    {
        // Per-sample smoothing factor for a time in milliseconds. 10 ms at 44100 Hz is 441
        // samples, giving about 0.9977, and after that time some 37% of a step remains. Zero makes
        // the envelope follow the peak at once.
        auto coef = [&](float Ms) { return Ms <= 0 ? 0.0 : std::exp(-1.0 / (double(Ms) * FFreq / 1000.0)); };
        FAttack = coef(FNow.fAttack);
        FRelease = coef(FNow.fRelease);
        FThresholdLin = std::pow(10.0, FNow.fThreshold / 20.0);
    }
    double FFreq;
    TParamBox<TFXCompressor2> FBox;
    TFXCompressor2 FNow;
    double FEnv = 0, FAttack = 0, FRelease = 0, FThresholdLin = 1;
};

class TBqfFx final : public TEffect {
public:
    explicit TBqfFx(quint32 Freq) : FFreq(Freq) { Design(); }

    void Process(float* Data, qint64 Frames, int Chans) override
    {
        if (FBox.Take(FNow))
            Design();
        for (int c = 0; c < Chans && c < 8; ++c)
            if (ChannelSelected(FNow.lChannel, c))
                FFilter.RunChannel(c, Data, Frames, Chans);
    }
    bool SetParams(const void* P) override
    {
        const auto& v = *static_cast<const TFXBqf*>(P);
        // Design treats an unknown filter type as low-pass, so such types are refused here.
        if (!(v.fCenter > 0) || !std::isfinite(v.fGain) ||
            (v.lFilter != BQF_LOWPASS && v.lFilter != BQF_HIGHPASS && v.lFilter != BQF_PEAKINGEQ))
            return false;
        FBox.Set(v);
        return true;
    }
    bool GetParams(void* P) const override
    {
        *static_cast<TFXBqf*>(P) = FBox.Get();
        return true;
    }

private:
    // Passes bandwidth and Q as they are, so a positive bandwidth wins here, unlike in the
    // equaliser, where Q does.
    void Design() { FFilter.Design(FNow.lFilter, FFreq, FNow.fCenter, FNow.fGain, FNow.fBandwidth, FNow.fQ); }
    double FFreq;
    TParamBox<TFXBqf> FBox;
    TFXBqf FNow;
    TBiquad FFilter;
};

} // namespace

// Freq is fixed for the effect's life, so a different sample rate needs a new effect. An unknown
// type gives null, which the caller must check. The struct later passed to SetParams and GetParams
// must match Type, as the pointer is cast unchecked.
std::shared_ptr<TEffect> MakeEffect(quint32 Type, quint32 Freq)
{
    switch (Type) {
    case FX_VOLUME:
        return std::make_shared<TVolumeFx>();
    case FX_PEAKEQ:
        return std::make_shared<TPeakEqFx>(Freq);
    case FX_COMPRESSOR2:
        return std::make_shared<TCompressorFx>(Freq);
    case FX_BQF:
        return std::make_shared<TBqfFx>(Freq);
    default:
        return nullptr;
    }
}

} // namespace svaudio::detail
