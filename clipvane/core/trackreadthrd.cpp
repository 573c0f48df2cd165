#include "clipvane/core/trackreadthrd.h"

#include "Common/audio/audio_duration.h"
#include "Common/audio/sv_decodepass.h"
#include "Utils/nv_handoff.h"
#include "Utils/nv_thread.h"
#include "platform/audiolib/sv_audiolib.h"

#include <QSemaphore>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <numeric>
#include <utility>

namespace {

constexpr int kPeakGroupBytes = kSamplesPerPeak * int(sizeof(float));
// Floats per decode request: large enough that a request costs little, small
// enough that a stop is noticed within milliseconds.
constexpr qint64 kBlockFloats = 256 * 1024;
constexpr int kFullScalePeak = 16384;
constexpr int kMaxPeak = 32767;
// How long a reader waits for a decoding place before it looks at its stop
// flag again.
constexpr int kSlotPollMs = 50;

qint64 SliceAlignment(int frameBytes)
{
    return std::lcm(qint64(std::max(frameBytes, 1)), qint64(kPeakGroupBytes));
}

qint16 PeakValue(float m)
{
    const double v = double(m) * kFullScalePeak;
    return v >= kMaxPeak ? qint16(kMaxPeak) : qint16(v); // m >= 0: the cast truncates
}

// The places for decoding readers of the whole program, so that a load that
// starts while stopped readers finish their block does not exceed them.
QSemaphore& DecodePlaces()
{
    static QSemaphore places(TWaveformReaders::ConcurrentReaders());
    return places;
}

} // namespace

qint64 WaveformSliceStart(qint64 len, int frameBytes, int index, int count)
{
    if (len <= 0 || index <= 0)
        return 0;
    if (index >= count)
        return len;
    const qint64 a = SliceAlignment(frameBytes);
    const auto at = qint64(std::nearbyint(double(len) * index / count)); // halves to even
    return std::clamp<qint64>(at / a * a, 0, len);
}

qint64 WaveformSlotsPerSlice(qint64 len, int frameBytes, int count)
{
    if (len <= 0)
        return 1;
    qint64 slotCount = qint64(std::nearbyint(double(len) / 4.0 * (1.0 / count) / kSamplesPerPeak)) + 1;
    for (int i = 0; i < count; ++i) {
        const qint64 bytes = WaveformSliceStart(len, frameBytes, i + 1, count) - WaveformSliceStart(len, frameBytes, i, count);
        slotCount = std::max(slotCount, (bytes + kPeakGroupBytes - 1) / kPeakGroupBytes);
    }
    return slotCount;
}

TSliceResult ReadWaveformSlice(const QString& FN, int index, int count, const std::atomic<bool>* stop)
{
    TFileData peaks;
    TSliceResult r = ReadWaveformSliceInto(FN, index, count, stop, [&peaks](qint64, qint64 slotCount) {
        peaks.assign(size_t(slotCount), 0);
        return peaks.data();
    });
    r.FileData = std::move(peaks);
    return r;
}

namespace {

// The peaks of one slice, written into its slots as the samples come; a
// group that a block leaves open continues in the next one, and the last
// samples of the stream, fewer than a group, make a peak of their own.
class TSlicePeaks : public TAnalysisConsumer {
public:
    TSlicePeaks(qint16* Slot, qint64 SlotCount) : FSlot(Slot), FLastSlot(Slot + SlotCount) {}

    bool Feed(const float* p, qint64 Count, qint64) override
    {
        const float* const e = p + Count;
        qint16* slot = FSlot;
        float sliceMax = FMax;
        while (p < e && slot < FLastSlot) {
            if (FGroupFill == 0 && e - p >= kSamplesPerPeak) {
                float m = 0;
                for (int k = 0; k < kSamplesPerPeak; ++k)
                    m = std::max(m, std::fabs(p[k]));
                p += kSamplesPerPeak;
                sliceMax = std::max(sliceMax, m);
                *slot++ = PeakValue(m);
                continue;
            }
            const float v = std::fabs(*p++);
            if (v > FGroupMax)
                FGroupMax = v;
            if (++FGroupFill == kSamplesPerPeak) {
                sliceMax = std::max(sliceMax, FGroupMax);
                *slot++ = PeakValue(FGroupMax);
                FGroupMax = 0;
                FGroupFill = 0;
            }
        }
        FSlot = slot;
        FMax = sliceMax;
        return FSlot < FLastSlot;
    }

    void Finish() override
    {
        if (FGroupFill > 0 && FSlot < FLastSlot) {
            FMax = std::max(FMax, FGroupMax);
            *FSlot = PeakValue(FGroupMax);
        }
    }

    // The largest absolute sample fed.
    float Max() const { return FMax; }

private:
    qint16* FSlot;
    qint16* const FLastSlot;
    float FMax = 0;
    float FGroupMax = 0;
    int FGroupFill = 0;
};

} // namespace

TSliceResult ReadWaveformSliceInto(const QString& FN, int index, int count, const std::atomic<bool>* stop,
                                   const TPeakPlace& place)
{
    using namespace svaudio;
    TSliceResult r;
    r.MaxFileData = 0;
    if (!SelectNoSoundDevice())
        return r;
    const TDecodeStream stream(OpenExactLengthStream(FN, STREAM_DECODE | SAMPLE_FLOAT | UNICODE_NAME));
    const qint64 len = stream.Length();
    if (!stream.IsOpen() || len < 0)
        return r;
    const int frameBytes = stream.FrameBytes();
    const qint64 slotCount = WaveformSlotsPerSlice(len, frameBytes, count);
    qint16* slot = place(len, slotCount);
    if (!slot)
        return r;
    r.Opened = true;
    r.Len = len > 0 ? len : 1;
    r.FrameBytes = frameBytes;
    r.BytesInSecond = int(std::max<qint64>(ChannelSeconds2Bytes(stream.Handle(), 1.0), 0));

    const qint64 start = WaveformSliceStart(len, frameBytes, index, count);
    const qint64 end = WaveformSliceStart(len, frameBytes, index + 1, count);
    if (end <= start)
        return r;
    const qint64 groupFloats = SliceAlignment(frameBytes) / qint64(sizeof(float));
    const qint64 blockFloats = std::max(groupFloats, kBlockFloats / groupFloats * groupFloats);
    TSlicePeaks peaks(slot, slotCount);
    const TPassResult pass =
        RunDecodePass(stream.Handle(), {&peaks},
                      {.From = start,
                       .To = end,
                       .BlockBytes = quint32(blockFloats * qint64(sizeof(float))),
                       .Abort = [stop] { return stop && stop->load(std::memory_order_relaxed); }});
    r.MaxFileData = peaks.Max();
    // A slice that runs into the end of the data (or seeks past it) leaves
    // the stream knowing its real length.
    if (pass.End == TPassEnd::Complete || pass.End == TPassEnd::SeekFailed) {
        const qint64 known = stream.Length();
        if (known >= 0 && known < len)
            r.AudioLen = known;
    }
    return r;
}

namespace {

// The joined waveform's lengths and maximum: those of the first slice that
// was read, the largest maximum; no peaks yet.
TWaveformData JoinedMeasures(const std::vector<TSliceResult>& slices)
{
    TWaveformData out;
    float maxData = 0;
    for (const TSliceResult& s : slices) {
        if (!s.Opened)
            continue;
        if (!out.Opened) {
            out.Opened = true;
            out.FileLen = s.Len;
            out.HeaderLen = s.Len;
            out.BytesInSecond = s.BytesInSecond;
        }
        maxData = std::max(maxData, s.MaxFileData);
    }
    // A track without a sample above 0 still draws at the scale of full level.
    if (out.Opened)
        out.MaxFileData = maxData > 0 ? maxData : 1.0f;
    return out;
}

// Less than this short of its header's length, a stream counts as whole: an
// encoder's count may be off by a frame or two.
constexpr double kShortfallSeconds = 1.0;

// The joined peaks of a stream whose audio ended before its header's length
// (the earliest end a slice found): they stop where the audio does, so the
// waveform, its cursor and its length are the audio's.
void CutToAudio(const std::vector<TSliceResult>& slices, TWaveformData& out)
{
    qint64 audioLen = -1;
    int frameBytes = 0;
    for (const TSliceResult& s : slices) {
        if (!s.Opened || s.Len != out.HeaderLen)
            continue;
        frameBytes = s.FrameBytes;
        if (s.AudioLen >= 0 && (audioLen < 0 || s.AudioLen < audioLen))
            audioLen = s.AudioLen;
    }
    if (audioLen < 0 || double(out.HeaderLen - audioLen) < kShortfallSeconds * out.BytesInSecond)
        return;
    const qint64 len = out.HeaderLen;
    const qint64 slotCount = qint64(out.FileData.size()) / kWaveformSlices;
    int k = kWaveformSlices - 1;
    while (k > 0 && WaveformSliceStart(len, frameBytes, k) > audioLen)
        --k;
    const qint64 keep =
        slotCount * k + (audioLen - WaveformSliceStart(len, frameBytes, k) + kPeakGroupBytes - 1) / kPeakGroupBytes;
    out.FileData.resize(size_t(std::clamp<qint64>(keep, 0, qint64(out.FileData.size()))));
    // As a slice of an empty stream does: a length to divide by.
    out.FileLen = std::max<qint64>(audioLen, 1);
}

} // namespace

TWaveformData JoinWaveformSlices(std::vector<TSliceResult>& slices)
{
    TWaveformData out = JoinedMeasures(slices);
    const auto first = std::find_if(slices.begin(), slices.end(), [](const TSliceResult& s) { return s.Opened; });
    if (first == slices.end())
        return out;
    const size_t n = first->FileData.size();
    out.FileData.assign(n * slices.size(), 0);
    for (size_t i = 0; i < slices.size(); ++i) {
        TSliceResult& s = slices[i];
        std::copy_n(s.FileData.begin(), std::min(n, s.FileData.size()), out.FileData.begin() + qsizetype(n * i));
        TFileData().swap(s.FileData); // freed at once: the joined array is the big one
    }
    CutToAudio(slices, out);
    return out;
}

// ---- The readers of one load ----

struct TWaveformLoadState {
    QString FN;
    quint64 Generation = 0;
    TWaveformSliceReader Reader;
    // What each slice found; its peaks go straight into Peaks, the one array
    // of the whole load (no slice holds a copy).
    std::vector<TSliceResult> Results = std::vector<TSliceResult>(kWaveformSlices);
    std::mutex PeaksLock;
    TFileData Peaks;
    qint64 PeaksLen = -1;       // the stream length Peaks was made for
    qint64 SlotsPerSlice = 0;
    std::atomic<int> Running{kWaveformSlices};
    std::atomic<bool> Stopped{false};
    // Cleared by the owner before it goes, under the lock, so that no reader
    // queues a call to an object that is gone.
    std::mutex NotifyLock;
    TWaveformReaders* Owner = nullptr;

    // Slice index's part of Peaks, made by the first slice that knows the
    // length; nullptr for a slice that found another length (it then counts
    // as unread), or when there is no memory for the peaks.
    qint16* Place(int index, qint64 len, qint64 slotCount)
    {
        std::lock_guard lock(PeaksLock);
        if (PeaksLen < 0) {
            Peaks.assign(size_t(slotCount) * kWaveformSlices, 0);
            PeaksLen = len;
            SlotsPerSlice = slotCount;
        }
        if (len != PeaksLen || slotCount != SlotsPerSlice)
            return nullptr;
        return Peaks.data() + size_t(slotCount) * size_t(index);
    }
};

class TTrackReadThrd : public TNvThread {
public:
    TTrackReadThrd(std::shared_ptr<TWaveformLoadState> state, int index)
        : TNvThread(true), FState(std::move(state)), FIndex(index)
    {
    }

protected:
    void Execute() override
    {
        NameThread(QStringLiteral("WaveformRead%1").arg(FIndex));
        try {
            if (AcquirePlace()) {
                // The place is given back however the read ends.
                const struct TPlaceBack {
                    ~TPlaceBack() { DecodePlaces().release(); }
                } back;
                TWaveformLoadState& state = *FState;
                const int index = FIndex;
                FState->Results[size_t(FIndex)] =
                    state.Reader(state.FN, index, kWaveformSlices, &state.Stopped,
                                 [&state, index](qint64 len, qint64 slotCount) { return state.Place(index, len, slotCount); });
            }
        } catch (...) {
            // Out of memory for a very long track, or a decoder that failed:
            // this slice stays empty, and the load still completes.
            FState->Results[size_t(FIndex)] = TSliceResult();
        }
        ReaderFinished();
    }

private:
    bool AcquirePlace()
    {
        while (!FState->Stopped.load()) {
            if (DecodePlaces().tryAcquire(1, kSlotPollMs))
                return true;
        }
        return false;
    }

    // Every reader counts down once, whatever way it ends; the last one of
    // a load that was not stopped tells the owner.
    void ReaderFinished()
    {
        if (FState->Running.fetch_sub(1) != 1)
            return;
        std::lock_guard lock(FState->NotifyLock);
        if (FState->Stopped.load() || !FState->Owner)
            return;
        TWaveformReaders* owner = FState->Owner;
        const quint64 generation = FState->Generation;
        PostToThread(owner, [owner, generation] { emit owner->Ready(generation); });
    }

    std::shared_ptr<TWaveformLoadState> FState;
    int FIndex;
};

TWaveformReaders::TWaveformReaders(QObject* parent) : QObject(parent) {}

TWaveformReaders::~TWaveformReaders()
{
    FreeReaders(-1);
}

int TWaveformReaders::ConcurrentReaders()
{
    return std::clamp(QThread::idealThreadCount(), 1, kWaveformSlices);
}

quint64 TWaveformReaders::Start(const QString& FN)
{
    // Readers of an earlier load end after their current block.
    constexpr int kPreviousLoadWaitMs = 2000;
    FreeReaders(kPreviousLoadWaitMs);
    auto state = std::make_shared<TWaveformLoadState>();
    state->FN = FN;
    state->Reader = FSliceReader ? FSliceReader : TWaveformSliceReader(&ReadWaveformSliceInto);
    state->Generation = ++FGeneration;
    state->Owner = this;
    FState = state;
    for (int i = 0; i < kWaveformSlices; ++i)
        FReaders.push_back(std::make_unique<TTrackReadThrd>(state, i));
    for (auto& r : FReaders)
        r->Start();
    return FGeneration;
}

bool TWaveformReaders::Stop(int waitMs)
{
    const bool interrupted = Running();
    FreeReaders(waitMs);
    return interrupted;
}

bool TWaveformReaders::Running() const
{
    return FState && FState->Running.load() > 0 && !FState->Stopped.load();
}

bool TWaveformReaders::Take(quint64 generation, TWaveformData& out)
{
    if (!FState || generation != FState->Generation || FState->Stopped.load() || FState->Running.load() != 0)
        return false;
    out = JoinedMeasures(FState->Results);
    if (out.Opened) {
        out.FileData = std::exchange(FState->Peaks, TFileData());
        CutToAudio(FState->Results, out);
    }
    return true;
}

void TWaveformReaders::FreeReaders(int waitMs)
{
    if (FState) {
        std::lock_guard lock(FState->NotifyLock);
        FState->Owner = nullptr;
        if (FState->Running.load() > 0)
            FState->Stopped.store(true);
    }
    for (auto& r : FReaders)
        r->Terminate();
    if (waitMs < 0) {
        for (auto& r : FReaders)
            r->WaitFor();
    } else {
        // One wait for all of them together.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
        for (auto& r : FReaders) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (!r->WaitFor(int(std::max<qint64>(left.count(), 0))))
                StopThreadInBackground(r.release(), 0);
        }
    }
    FReaders.clear();
}
