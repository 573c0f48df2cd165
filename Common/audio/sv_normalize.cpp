#include "Common/audio/sv_normalize.h"

#include "platform/audiolib/sv_audiolib.h"

#include <ebur128.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <vector>

using namespace svaudio;

namespace {

constexpr quint32 BlockFloats = 32768;
constexpr quint32 BlockBytes = BlockFloats * sizeof(float);

std::atomic<bool> gPeakLimit{false};

void SetFailure(TAnalysisFailure* Failure, TAnalysisFailure Value)
{
    if (Failure)
        *Failure = Value;
}

// A decode stream of the file that frees itself.
class TDecodeStream {
public:
    explicit TDecodeStream(const QString& FN)
        : FHandle(StreamCreateFile(FN, 0, 0, STREAM_DECODE | SAMPLE_FLOAT | UNICODE_NAME))
    {
    }
    ~TDecodeStream()
    {
        if (FHandle)
            StreamFree(FHandle);
    }
    TDecodeStream(const TDecodeStream&) = delete;
    TDecodeStream& operator=(const TDecodeStream&) = delete;
    THandle Handle() const { return FHandle; }

private:
    THandle FHandle;
};

// Bytes of the next block; 0 at the end; -1 when the read failed.
int ReadBlock(THandle H, std::vector<float>& Buf)
{
    const int n = ChannelGetData(H, Buf.data(), BlockBytes | DATA_FLOAT);
    if (n > 0)
        return n;
    if (n == 0 || ErrorGetCode() == ERROR_ENDED)
        return 0;
    return -1;
}

float BlockPeak(const float* P, size_t Count, float Peak)
{
    for (size_t i = 0; i < Count; ++i)
        Peak = std::max(Peak, std::fabs(P[i]));
    return Peak;
}

struct TEbur128Deleter {
    void operator()(ebur128_state* S) const
    {
        if (S)
            ebur128_destroy(&S);
    }
};

} // namespace

void SetNormalizePeakLimit(bool Value)
{
    gPeakLimit = Value;
}

bool NormalizePeakLimit()
{
    return gPeakLimit.load();
}

bool CalcLevelR128(const QString& FN, double Target, double& Gain, const TAnalysisAbort& Abort,
                   TAnalysisFailure* Failure)
{
    SetFailure(Failure, TAnalysisFailure::None);
    const bool limit = gPeakLimit.load();
    TDecodeStream stream(FN);
    TChannelInfo info;
    if (!stream.Handle() || !ChannelGetInfo(stream.Handle(), info) || info.chans == 0 || info.freq == 0) {
        SetFailure(Failure, TAnalysisFailure::Open);
        return false;
    }
    std::unique_ptr<ebur128_state, TEbur128Deleter> state(ebur128_init(info.chans, info.freq, EBUR128_MODE_I));
    if (!state) {
        SetFailure(Failure, TAnalysisFailure::Open);
        return false;
    }
    std::vector<float> buf(BlockFloats);
    float peak = 0;
    for (;;) {
        const int bytes = ReadBlock(stream.Handle(), buf);
        if (bytes < 0) {
            SetFailure(Failure, TAnalysisFailure::Decode);
            return false;
        }
        if (bytes == 0)
            break;
        const size_t floats = size_t(bytes) / sizeof(float);
        if (limit)
            peak = BlockPeak(buf.data(), floats, peak);
        if (ebur128_add_frames_float(state.get(), buf.data(), floats / info.chans) != EBUR128_SUCCESS) {
            SetFailure(Failure, TAnalysisFailure::Decode);
            return false;
        }
        if (Abort && Abort()) {
            SetFailure(Failure, TAnalysisFailure::Aborted);
            return false;
        }
    }
    double loudness = 0;
    if (ebur128_loudness_global(state.get(), &loudness) != EBUR128_SUCCESS) {
        SetFailure(Failure, TAnalysisFailure::Decode);
        return false;
    }
    // Silence (or less than one gating block) has no loudness.
    if (!std::isfinite(loudness)) {
        SetFailure(Failure, TAnalysisFailure::Silent);
        return false;
    }
    double g = Target - loudness;
    if (limit && peak > 0 && std::pow(10.0, g / 20.0) * peak > 1.0)
        g = -20.0 * std::log10(double(peak));
    if (!std::isfinite(g)) {
        SetFailure(Failure, TAnalysisFailure::Silent);
        return false;
    }
    Gain = g;
    return true;
}

bool CalcLevelPeak(const QString& FN, double Target, double& Gain, const TAnalysisAbort& Abort,
                   TAnalysisFailure* Failure)
{
    SetFailure(Failure, TAnalysisFailure::None);
    TDecodeStream stream(FN);
    if (!stream.Handle()) {
        SetFailure(Failure, TAnalysisFailure::Open);
        return false;
    }
    std::vector<float> buf(BlockFloats);
    float peak = 0;
    for (;;) {
        const int bytes = ReadBlock(stream.Handle(), buf);
        if (bytes < 0) {
            SetFailure(Failure, TAnalysisFailure::Decode);
            return false;
        }
        if (bytes == 0)
            break;
        peak = BlockPeak(buf.data(), size_t(bytes) / sizeof(float), peak);
        if (Abort && Abort()) {
            SetFailure(Failure, TAnalysisFailure::Aborted);
            return false;
        }
    }
    const double g = -20.0 * std::log10(double(peak) / std::pow(10.0, Target / 20.0));
    if (!(peak > 0) || !std::isfinite(g)) {
        SetFailure(Failure, TAnalysisFailure::Silent);
        return false;
    }
    Gain = g;
    return true;
}

bool CalcNormalizeLevel(const QString& FN, double Target, quint8 Mode, double& Gain, const TAnalysisAbort& Abort,
                        TAnalysisFailure* Failure)
{
    switch (Mode) {
    case 0: return CalcLevelR128(FN, Target, Gain, Abort, Failure);
    case 1: return CalcLevelPeak(FN, Target, Gain, Abort, Failure);
    default: SetFailure(Failure, TAnalysisFailure::Mode); return false;
    }
}
