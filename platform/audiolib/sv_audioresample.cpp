#include "platform/audiolib/sv_audioresample.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cstring>
#include <numeric>

namespace svaudio::detail {

namespace {
constexpr int kRehearsalCalls = 1024;
}

SwrContext* MakeRateConverter(int InRate, int OutRate, int Chans)
{
    AVChannelLayout layout{};
    av_channel_layout_default(&layout, Chans);
    SwrContext* s = nullptr;
    int r = swr_alloc_set_opts2(&s, &layout, AV_SAMPLE_FMT_FLT, OutRate, &layout, AV_SAMPLE_FMT_FLT, InRate, 0,
                                nullptr);
    av_channel_layout_uninit(&layout);
    // soxr at its default 20-bit precision: flat to 0.913 of the lower
    // Nyquist frequency (20.1 kHz at 44.1 kHz), about 134 dB SINAD.
    if (r >= 0)
        r = av_opt_set_int(s, "resampler", SWR_ENGINE_SOXR, 0);
    if (r < 0 || swr_init(s) < 0) {
        swr_free(&s);
        return nullptr;
    }
    return s;
}

void TResampler::TFree::operator()(SwrContext* S) const
{
    swr_free(&S);
}

TResampler::TResampler() = default;
TResampler::~TResampler() = default;
TResampler::TResampler(TResampler&& Other) noexcept = default;
TResampler& TResampler::operator=(TResampler&& Other) noexcept = default;

qint64 TResampler::InputFrameAt(qint64 OutFrame) const
{
    return qint64((__int128(OutFrame) * FInRate + FOutRate - 1) / FOutRate);
}

qint64 TResampler::OutputFrameAt(qint64 InFrame) const
{
    return qint64((__int128(InFrame) * FOutRate + FInRate - 1) / FInRate);
}

bool TResampler::Setup(quint32 InRate, quint32 OutRate, int Chans, qint64 MaxOutBlock)
{
    FSwr.reset();
    FChans = Chans;
    FIdentity = InRate == OutRate;
    FMaxOut = std::max<qint64>(1, MaxOutBlock);
    const quint32 g = std::gcd(InRate, OutRate);
    FInRate = g ? InRate / g : 1;
    FOutRate = g ? OutRate / g : 1;
    FFed = FConverted = FTaken = FFill = FHead = FOutFill = FOutHead = FOrigin = FSkipUntil = 0;
    FEndAt = -1;
    FLookahead = 0;
    FOut.clear();
    if (FIdentity) {
        FRoom = FMaxOut;
        FBuf.assign(size_t(FRoom * Chans), 0.0f);
        return true;
    }
    FSwr.reset(MakeRateConverter(int(InRate), int(OutRate), Chans));
    if (!FSwr) {
        FRoom = 0;
        FBuf.clear();
        return false;
    }
    // 10 ms of input a call; room for far more output than one call gives.
    FChunk = std::max<qint64>(32, InRate / 100);
    FCap = 2 * OutputFrameAt(FChunk) + 16384;
    FOut.assign(size_t((FCap + FMaxOut) * Chans), 0.0f);
    // Rehearse on silence: soxr grows its queues during the first calls (at
    // common rates up to about the 450th), and its output, which comes in
    // blocks, lags its input by an amount that repeats from call to call.
    // Both depend on the calls' shape only, not on what they carry.
    FBuf.assign(size_t(FChunk * Chans), 0.0f);
    qint64 lag = 0;
    for (int call = 0; call < kRehearsalCalls; ++call) {
        FFill = FChunk;
        FHead = 0;
        ConvertChunk();
        FOutHead = FOutFill = 0;
        lag = std::max(lag, OutputFrameAt(FFed) - FConverted);
    }
    FTaken = FConverted;
    FLookahead = lag + 16;
    // A pull of MaxOutBlock frames after the silence that a reset puts first.
    FRoom = InputFrameAt(FMaxOut) + 2 * InputFrameAt(FLookahead) + 2 * FChunk + 256;
    FBuf.assign(size_t(FRoom * Chans), 0.0f);
    Reset();
    return true;
}

void TResampler::ConvertChunk()
{
    const uint8_t* in = reinterpret_cast<const uint8_t*>(FBuf.data() + FHead * FChans);
    uint8_t* out = reinterpret_cast<uint8_t*>(FOut.data() + FOutFill * FChans);
    const int got = swr_convert(FSwr.get(), &out, int(FCap), &in, int(FChunk));
    FHead += FChunk;
    FFed += FChunk;
    if (got > 0) {
        FOutFill += got;
        FConverted += got;
    }
}

void TResampler::Reset()
{
    FEndAt = -1;
    FHead = FFill = 0;
    if (FIdentity || !FSwr)
        return;
    FTaken = FConverted;
    FOutHead = FOutFill = 0;
    // Silence longer than the filter first, so nothing of what came before
    // reaches the frames from the alignment point on; what lies before it is
    // thrown away.
    const qint64 silence = InputFrameAt(FLookahead) + FChunk;
    std::fill_n(FBuf.data(), size_t(silence * FChans), 0.0f);
    FFill = silence;
    FOrigin = FFed + silence;
    FSkipUntil = OutputFrameAt(FOrigin);
}

qint64 TResampler::Room() const
{
    return FRoom - (FFill - FHead);
}

qint64 TResampler::InputNeeded(qint64 Out) const
{
    if (Out <= 0 || FEndAt >= 0)
        return 0;
    if (FIdentity)
        return std::max<qint64>(0, Out - (FFill - FHead));
    if (!FSwr)
        return 0;
    // Whole chunks up to where the converter gives the wanted frames.
    const qint64 wanted = std::max(FTaken, FSkipUntil) + Out;
    const qint64 staged = FFill - FHead;
    const qint64 missing = InputFrameAt(wanted + FLookahead) - FFed;
    const qint64 chunks = std::max<qint64>(1, (missing + FChunk - 1) / FChunk);
    return std::clamp<qint64>(chunks * FChunk - staged, 1, Room());
}

float* TResampler::InputSpace(qint64 N)
{
    if (FHead > 0) {
        std::memmove(FBuf.data(), FBuf.data() + FHead * FChans, size_t((FFill - FHead) * FChans) * sizeof(float));
        FFill -= FHead;
        FHead = 0;
    }
    if (N > Room() || FBuf.empty())
        return nullptr;
    return FBuf.data() + FFill * FChans;
}

void TResampler::Commit(qint64 N)
{
    FFill += N;
}

void TResampler::Drain(qint64 Padding)
{
    if (FEndAt >= 0)
        return;
    const qint64 staged = std::max<qint64>(0, FFill - FHead - Padding);
    if (FIdentity) {
        FEndAt = FTaken + staged;
        return;
    }
    FEndAt = FSkipUntil + OutputFrameAt(std::max<qint64>(0, FFed + staged - FOrigin));
}

bool TResampler::Drained() const
{
    return FEndAt >= 0 && FTaken >= FEndAt;
}

qint64 TResampler::Produce(float* Out, qint64 Frames)
{
    if (FIdentity) {
        qint64 n = std::min(Frames, FFill - FHead);
        if (FEndAt >= 0)
            n = std::min(n, FEndAt - FTaken);
        if (n <= 0)
            return 0;
        std::memcpy(Out, FBuf.data() + FHead * FChans, size_t(n * FChans) * sizeof(float));
        FHead += n;
        FTaken += n;
        if (FHead == FFill)
            FHead = FFill = 0;
        return n;
    }
    if (!FSwr)
        return 0;
    qint64 n = 0;
    while (n < Frames && (FEndAt < 0 || FTaken < FEndAt)) {
        if (FOutHead == FOutFill) {
            FOutHead = FOutFill = 0;
            if (FFill - FHead < FChunk) {
                if (FEndAt < 0)
                    break; // it needs more input
                // Draining: silence behind the last input lets its last frames out.
                if (FHead > 0)
                    InputSpace(0);
                std::fill_n(FBuf.data() + FFill * FChans, size_t((FChunk - (FFill - FHead)) * FChans), 0.0f);
                FFill = FHead + FChunk;
            }
            ConvertChunk();
            continue;
        }
        const qint64 avail = FOutFill - FOutHead;
        if (FTaken < FSkipUntil) {
            const qint64 k = std::min(avail, FSkipUntil - FTaken);
            FOutHead += k;
            FTaken += k;
            continue;
        }
        qint64 k = std::min(avail, Frames - n);
        if (FEndAt >= 0)
            k = std::min(k, FEndAt - FTaken);
        std::memcpy(Out + n * FChans, FOut.data() + FOutHead * FChans, size_t(k * FChans) * sizeof(float));
        FOutHead += k;
        FTaken += k;
        n += k;
    }
    return n;
}

} // namespace svaudio::detail
