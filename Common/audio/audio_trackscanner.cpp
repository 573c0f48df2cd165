#include "Common/audio/audio_trackscanner.h"

#include "Common/audio/sv_decodepass.h"

#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

using namespace svaudio;

namespace {

constexpr double StartStepBackSec = 0.025;
constexpr double MixWindowSec = 60.0;
constexpr qint64 MixStartMaxMS = 60000;

// The quiet head of the stream, fed from its first sample: the bytes before
// the first sample louder than Threshold. With RiseBack the count ends
// where that sample's rise begins instead: back while samples stay above a
// quarter of Threshold, not past the start of the block. With a limit it
// asks for no more once that many quiet bytes are counted.
class THeadQuiet : public TAnalysisConsumer {
public:
    THeadQuiet(double Threshold, bool RiseBack, qint64 LimitBytes = -1)
        : FThreshold(Threshold), FRiseBack(RiseBack), FLimitBytes(LimitBytes)
    {
    }
    bool Feed(const float* S, qint64 Count, qint64) override
    {
        qint64 i = 0;
        while (i < Count && std::fabs(S[i]) <= FThreshold)
            ++i;
        if (i < Count) {
            if (FRiseBack)
                while (i > 0 && std::fabs(S[i]) > FThreshold / 4)
                    --i;
            FQuietBytes += i * qint64(sizeof(float));
            return false;
        }
        FQuietBytes += Count * qint64(sizeof(float));
        return FLimitBytes < 0 || FQuietBytes < FLimitBytes;
    }
    bool FeedSilence(qint64 Bytes, qint64) override
    {
        FQuietBytes += Bytes;
        return FLimitBytes < 0 || FQuietBytes < FLimitBytes;
    }
    qint64 QuietBytes() const { return FQuietBytes; }

private:
    const double FThreshold;
    const bool FRiseBack;
    const qint64 FLimitBytes;
    qint64 FQuietBytes = 0;
};

// The last sample louder than Threshold below the byte Top, fed the tail's
// blocks backwards, the highest first. AfterLoud is the byte after it,
// moved up to the end of its frame (FrameBytes; 1 for none). A block that
// gives nothing where the length says there is counts as sound. It asks for
// no more once it found one, or after a block that starts at or below
// Floor.
class TTailLoud : public TAnalysisConsumer {
public:
    TTailLoud(double Threshold, qint64 Top, qint64 Floor, qint64 FrameBytes)
        : FThreshold(Threshold), FTop(Top), FFloor(Floor), FFrameBytes(FrameBytes)
    {
    }
    bool Feed(const float* S, qint64 Count, qint64 Pos) override
    {
        if (Count == 0) {
            FAfterLoud = Pos + TTrackScanner::BlockBytes;
            FFound = true;
            return false;
        }
        qint64 i = std::min<qint64>(Count * qint64(sizeof(float)), FTop - Pos) / qint64(sizeof(float));
        while (i > 0 && std::fabs(S[i - 1]) <= FThreshold)
            --i;
        if (i > 0) {
            const qint64 after = Pos + i * qint64(sizeof(float)) + FFrameBytes - 1;
            FAfterLoud = after - after % FFrameBytes;
            FFound = true;
            return false;
        }
        return Pos > FFloor;
    }
    bool Found() const { return FFound; }
    qint64 AfterLoud() const { return FAfterLoud; }

private:
    const double FThreshold;
    const qint64 FTop;
    const qint64 FFloor;
    const qint64 FFrameBytes;
    bool FFound = false;
    qint64 FAfterLoud = 0;
};

// The tail measured in a pass forwards, for a stream whose seek is costly:
// the byte after the last sample louder than EndThreshold (moved up to the
// end of its frame), and the byte after the last one louder than
// MixThreshold (negative: not asked) below MixTop, or with MixTop -1 below
// that end of sound (the end of the stream when there is none). Data that
// is missing where the length says there is counts as sound.
class TTailForward : public TAnalysisConsumer {
public:
    TTailForward(double EndThreshold, double MixThreshold, qint64 MixTop, qint64 FrameBytes, qint64 Length)
        : FEndThreshold(EndThreshold), FMixThreshold(MixThreshold), FMixTop(MixTop), FFrameBytes(FrameBytes),
          FLength(Length)
    {
    }
    bool Feed(const float* S, qint64 Count, qint64 Pos) override
    {
        const qint64 e = LastAbove(S, Count, FEndThreshold);
        if (e > 0) {
            FEndAfter = AlignUp(Pos + e * qint64(sizeof(float)));
            FEndFound = true;
            if (FMixThreshold >= 0 && FMixTop < 0) {
                // What lies below this end of sound: in this block, else before it.
                const qint64 below = std::min(Count, (FEndAfter - Pos) / qint64(sizeof(float)));
                const qint64 m = LastAbove(S, below, FMixThreshold);
                FMixAtEnd = m > 0 ? Pos + m * qint64(sizeof(float)) : FMixBefore;
                FMixAtEndFound = m > 0 || FMixBeforeFound;
            }
        }
        const qint64 limit = FMixThreshold < 0 ? 0
                             : FMixTop < 0  ? Count
                                            : std::clamp<qint64>((FMixTop - Pos) / qint64(sizeof(float)), 0, Count);
        if (const qint64 m = LastAbove(S, limit, FMixThreshold); m > 0) {
            FMixBefore = Pos + m * qint64(sizeof(float));
            FMixBeforeFound = true;
        }
        FEnd = Pos + Count * qint64(sizeof(float));
        return true;
    }
    bool FeedSilence(qint64 Bytes, qint64 Pos) override
    {
        FEnd = Pos + Bytes;
        return true;
    }
    void Finish() override
    {
        if (FEnd < FLength) {
            FEndAfter = FLength;
            FEndFound = true;
            FMixAtEnd = FMixBefore;
            FMixAtEndFound = FMixBeforeFound;
        }
    }
    bool EndFound() const { return FEndFound; }
    qint64 EndAfter() const { return FEndAfter; }
    bool MixFound() const { return FMixTop < 0 && FEndFound ? FMixAtEndFound : FMixBeforeFound; }
    qint64 MixAfter() const { return FMixTop < 0 && FEndFound ? FMixAtEnd : FMixBefore; }

private:
    // The index after the last of the first Count samples above Threshold; 0: none.
    static qint64 LastAbove(const float* S, qint64 Count, double Threshold)
    {
        while (Count > 0 && std::fabs(S[Count - 1]) <= Threshold)
            --Count;
        return Count;
    }
    qint64 AlignUp(qint64 Bytes) const { return (Bytes + FFrameBytes - 1) / FFrameBytes * FFrameBytes; }

    const double FEndThreshold;
    const double FMixThreshold;
    const qint64 FMixTop;
    const qint64 FFrameBytes;
    const qint64 FLength;
    qint64 FEnd = 0;
    bool FEndFound = false;
    qint64 FEndAfter = 0;
    bool FMixBeforeFound = false;
    qint64 FMixBefore = 0;
    bool FMixAtEndFound = false;
    qint64 FMixAtEnd = 0;
};

constexpr qint64 NoTop = std::numeric_limits<qint64>::max();

} // namespace

struct TTrackScanner::TWalk {
    enum { Done, Aborted, SeekFailed, ReadFailed } End = Done;
    int Error = 0;
};

TTrackScanner::TTrackScanner(double ASilenceThresholdStart, double ASilenceThresholdEnd, double AReplayGain,
                             double AMixThreshold, bool APrescan, double APlaybackLevel, double AMixStartThreshold)
    : FMixThreshold(AMixThreshold),
      FMixStartThreshold(AMixStartThreshold),
      FSilenceThresholdStart(ASilenceThresholdStart),
      FSilenceThresholdEnd(ASilenceThresholdEnd),
      FAmp(std::pow(10.0, std::clamp(AReplayGain + APlaybackLevel, -50.0, 50.0) / 20.0)),
      FPrescan(APrescan),
      FBuf(BlockBytes / sizeof(float))
{
}

TTrackScanner::~TTrackScanner()
{
    Close();
}

void TTrackScanner::SetLevel(double dB)
{
    FAmp *= std::pow(10.0, dB / 20.0);
}

void TTrackScanner::SetChannel(THandle C)
{
    Close();
    FChan = C;
    FSkipDeinit = C != 0;
}

TTrackScanData TTrackScanner::Scan(const QString& FN, TTrackScanType ScanType)
{
    FFN = FN;
    FScanData = TTrackScanData();
    FScanData.start_bytes = 0;
    FScanData.end_bytes = 0;
    FScanData.PrescannedLength = -1;
    FScanData.DetectedMixPoint = -1;
    FScanData.start_sec = FStartSec;
    if (FStartSec >= 0)
        FScanData.start_bytes = -1;
    FScanData.end_sec = FEndSec;
    if (FEndSec >= 0)
        FScanData.end_bytes = -1;
    FSoundStart = 0;

    const auto convertEnd = [this] {
        if (FScanData.end_bytes == -1 && FScanData.end_sec >= 0)
            FScanData.end_sec = FScanData.length_sec - FScanData.end_sec;
    };
    if (Open()) {
        const bool start = ScanType.testFlag(stSilence) && FScanData.start_sec < 0;
        const bool end = ScanType.testFlag(stSilence) && FScanData.end_sec < 0;
        const bool mix = ScanType.testFlag(stMix);
        if (FSeekCostly && (end || mix)) {
            ScanForward(start, ScanType.testFlag(stMixStart), end, mix, convertEnd);
            Close();
        } else {
            bool headRead = true;
            if (start || ScanType.testFlag(stMixStart))
                headRead = ScanHead(start, ScanType.testFlag(stMixStart));
            // A start that could not be measured leaves the end unknown too.
            bool mixMeasured = false;
            if (end && (headRead || !start))
                mixMeasured = ScanEnd(mix);
            convertEnd();
            if (mix && !mixMeasured)
                ScanMix();
            Close();
        }
    } else {
        convertEnd();
    }
    // Not measured (-1), or a given point beyond the file: nothing to cut.
    if (FScanData.start_sec < 0)
        FScanData.start_sec = 0;
    if (FScanData.end_sec < 0)
        FScanData.end_sec = 0;
    return FScanData;
}

bool TTrackScanner::Open()
{
    const QFileInfo fi(FFN);
    if (!fi.exists())
        return false;
    bool prescan = false;
    if (!FSkipDeinit) {
        prescan = FPrescan || fi.size() <= PrescanMaxFileSize;
        if (!OpenStream(prescan))
            return false;
        // Without a prescan the length is the header's, and a VBR MP3
        // without a frame count, or with one too small, makes it short: the
        // end scans would start inside the sound. Sound where the length
        // says the file ends means the exact length must come from a
        // prescan.
        if (!prescan && !FSeekCostly && SoundPastLength()) {
            Close();
            prescan = true;
            if (!OpenStream(true))
                return false;
        }
        return true;
    }
    TChannelInfo info;
    if (!ChannelGetInfo(FChan, info) || info.freq == 0 || info.chans == 0) {
        Close();
        return false;
    }
    TakeLength(info, (info.flags & STREAM_PRESCAN) != 0);
    return true;
}

bool TTrackScanner::OpenStream(bool Prescan)
{
    const quint32 flags = STREAM_DECODE | SAMPLE_FLOAT | UNICODE_NAME | (Prescan ? STREAM_PRESCAN : 0);
    FChan = StreamCreateFile(FFN, 0, 0, flags);
    if (!FChan)
        return false;
    TChannelInfo info;
    if (!ChannelGetInfo(FChan, info) || info.freq == 0 || info.chans == 0) {
        Close();
        return false;
    }
    TakeLength(info, Prescan);
    return true;
}

void TTrackScanner::TakeLength(const TChannelInfo& Info, bool Prescanned)
{
    FFreq = Info.freq;
    FFrameBytes = Info.chans * quint32(sizeof(float));
    FLen = std::max<qint64>(0, ChannelGetLength(FChan, POS_BYTE));
    FScanData.length_bytes = FLen;
    FScanData.length_sec = FLen > 0 ? ChannelBytes2Seconds(FChan, FLen) : 0.0;
    FScanData.PrescannedLength = Prescanned ? FLen : -1;
    // A MIDI stream renders from the tick before the target on every seek,
    // so a walk back that seeks for each block would cost by the file's
    // nominal length; its length is exact anyway.
    FSeekCostly = Info.ctype == CTYPE_STREAM_MIDI;
}

bool TTrackScanner::SoundPastLength()
{
    // A seek that fails ends before FLen: a length too long, which the end
    // scans correct themselves.
    if (!ChannelSetPosition(FChan, FLen, POS_BYTE))
        return false;
    float probe[64];
    return ChannelGetData(FChan, probe, sizeof probe) > 0;
}

void TTrackScanner::Close()
{
    if (FChan && !FSkipDeinit) {
        StreamFree(FChan);
        FChan = 0;
    }
}

qint64 TTrackScanner::BytesToMS(qint64 Bytes) const
{
    if (Bytes <= 0 || FFreq == 0)
        return 0;
    return (Bytes / FFrameBytes) * 1000 / FFreq;
}

qint64 TTrackScanner::AlignDown(qint64 Bytes) const
{
    return Bytes - Bytes % FFrameBytes;
}

bool TTrackScanner::ScanHead(bool Start, bool MixStart, TAnalysisConsumer* Tail, TPassResult* Pass)
{
    THeadQuiet start(FSilenceThresholdStart, true);
    // Counting stops where the result would be limited anyway.
    const qint64 mixStartLimit = ChannelSeconds2Bytes(FChan, double(MixStartMaxMS) / 1000.0);
    MixStart = MixStart && mixStartLimit > 0;
    THeadQuiet mixStart(FMixStartThreshold, false, mixStartLimit);
    // From the first sample, whatever the channel did before.
    const TPassResult pass =
        RunDecodePass(FChan, {Start ? &start : nullptr, MixStart ? &mixStart : nullptr, Tail},
                      {.Seek = true,
                       .BlockBytes = BlockBytes,
                       .Gain = float(FAmp),
                       .Abort = [this] { return FAbort && FAbort->load(std::memory_order_relaxed); },
                       .SkipSilence = true});
    if (Pass)
        *Pass = pass;
    if (pass.End == TPassEnd::SeekFailed) {
        FScanData.ScanError = pass.Error;
        return false;
    }
    if (Start) {
        qint64 pos = AlignDown(start.QuietBytes());
        FSoundStart = pos;
        const qint64 back = ChannelSeconds2Bytes(FChan, StartStepBackSec);
        pos = pos < back ? AlignDown(pos / 2) : pos - back;
        FScanData.start_bytes = pos;
        FScanData.start_sec = ChannelBytes2Seconds(FChan, pos);
    }
    if (MixStart)
        FScanData.DetectedMixStartPoint = std::clamp<qint64>(BytesToMS(mixStart.QuietBytes()), 0, MixStartMaxMS);
    return true;
}

void TTrackScanner::ScanForward(bool Start, bool MixStart, bool End, bool Mix, const std::function<void()>& ConvertEnd)
{
    // A given end point (or none asked) fixes where the mix scan starts
    // before the pass; a measured one is where the pass finds it.
    ConvertEnd();
    TTailForward tail(FSilenceThresholdEnd, Mix ? FMixThreshold : -1, End ? -1 : MixTop(), FFrameBytes, FLen);
    TPassResult pass;
    if (!ScanHead(Start, MixStart, &tail, &pass))
        return;
    if (pass.End != TPassEnd::Complete) {
        if (pass.End == TPassEnd::ReadFailed)
            FScanData.ScanError = pass.Error;
        return;
    }
    // As the walk back, which goes down to where the start scan found sound.
    if (End)
        TakeEnd(tail.EndFound() && tail.EndAfter() > FSoundStart, tail.EndAfter());
    if (Mix)
        TakeMix(tail.MixFound(), tail.MixAfter(), MixWindowStart(MixTop()));
}

TTrackScanner::TWalk TTrackScanner::WalkTail(qint64 Top,
                                             const std::function<bool(const float* S, qint64 Count, qint64 Pos)>& Step)
{
    qint64 pos = Top;
    for (;;) {
        if (FAbort && FAbort->load(std::memory_order_relaxed))
            return {TWalk::Aborted, 0};
        pos = std::max<qint64>(0, pos - BlockBytes);
        if (!ChannelSetPosition(FChan, pos, POS_BYTE))
            return {TWalk::SeekFailed, ErrorGetCode()};
        int r = ChannelGetData(FChan, FBuf.data(), BlockBytes | DATA_FLOAT);
        if (r < 0) {
            // The end reached is no failure: nothing to read there.
            const int error = ErrorGetCode();
            if (error != ERROR_ENDED)
                return {TWalk::ReadFailed, error};
            r = 0;
        }
        const qint64 count = r / qint64(sizeof(float));
        const float amp = float(FAmp);
        for (qint64 i = 0; i < count; ++i)
            FBuf[size_t(i)] *= amp;
        if (!Step(FBuf.data(), count, pos) || pos == 0)
            return {};
    }
}

bool TTrackScanner::ScanEnd(bool Mix)
{
    for (bool retried = false;; retried = true) {
        // Up to where the start scan found sound, before its 25 ms step
        // back (0 when it did not run).
        TTailLoud end(FSilenceThresholdEnd, NoTop, FSoundStart, FFrameBytes);
        if (FLen <= FSoundStart) {
            TakeEnd(false, FLen);
            return false;
        }
        bool ended = false;
        std::optional<TTailLoud> mix;
        qint64 window = 0;
        const TWalk walk = WalkTail(FLen, [&](const float* S, qint64 Count, qint64 Pos) {
            if (!ended) {
                if (end.Feed(S, Count, Pos))
                    return true;
                ended = true;
                TakeEnd(end.Found(), end.AfterLoud());
                // The mix point lies below the end of sound: when this
                // block holds where its scan starts, the walk goes on for it
                // from here instead of decoding the tail again.
                const qint64 top = MixTop();
                window = MixWindowStart(top);
                if (!Mix || Count == 0 || top > Pos + Count * qint64(sizeof(float)) || top <= window)
                    return false;
                mix.emplace(FMixThreshold, top, window, 1);
            }
            return mix->Feed(S, Count, Pos);
        });
        if (!ended) {
            if (walk.End == TWalk::SeekFailed && !retried && ShortenToExactLength(walk.Error))
                continue;
            if (walk.End != TWalk::Aborted)
                FScanData.ScanError = walk.Error;
            return false;
        }
        // A walk that failed after the end was found leaves the mix point
        // to a walk of its own, which reports the failure.
        if (!mix || walk.End != TWalk::Done)
            return false;
        TakeMix(mix->Found(), mix->AfterLoud(), window);
        return true;
    }
}

void TTrackScanner::TakeEnd(bool Found, qint64 EndOfSound)
{
    if (!Found)
        EndOfSound = FLen;
    if (EndOfSound > FLen)
        FLen = EndOfSound;
    FScanData.end_bytes = FLen - EndOfSound;
    FScanData.end_sec = ChannelBytes2Seconds(FChan, FScanData.end_bytes);
}

bool TTrackScanner::ShortenToExactLength(int Error)
{
    // A seek past the real end teaches the layer the exact length; a length
    // from the header (no prescan) may have promised more.
    if (Error != ERROR_POSITION)
        return false;
    const qint64 exact = ChannelGetLength(FChan, POS_BYTE);
    if (exact < 0 || exact >= FLen)
        return false;
    FLen = exact;
    FScanData.length_bytes = exact;
    FScanData.length_sec = exact > 0 ? ChannelBytes2Seconds(FChan, exact) : 0.0;
    return true;
}

qint64 TTrackScanner::MixTop() const
{
    qint64 top = FLen;
    if (FScanData.end_sec > 0)
        top -= std::max<qint64>(0, ChannelSeconds2Bytes(FChan, FScanData.end_sec));
    return std::max<qint64>(0, top);
}

qint64 TTrackScanner::MixWindowStart(qint64 Top) const
{
    return std::max<qint64>(0, Top - ChannelSeconds2Bytes(FChan, MixWindowSec));
}

void TTrackScanner::ScanMix()
{
    for (bool retried = false;; retried = true) {
        const qint64 top = MixTop();
        const qint64 window = MixWindowStart(top);
        TTailLoud mix(FMixThreshold, top, window, 1);
        if (top > window) {
            const TWalk walk = WalkTail(top, [&mix](const float* S, qint64 Count, qint64 Pos) {
                return mix.Feed(S, Count, Pos);
            });
            if (walk.End == TWalk::SeekFailed && !retried && ShortenToExactLength(walk.Error))
                continue;
            if (walk.End == TWalk::Aborted)
                return;
            if (walk.End != TWalk::Done) {
                FScanData.ScanError = walk.Error;
                return;
            }
        }
        TakeMix(mix.Found(), mix.AfterLoud(), window);
        return;
    }
}

void TTrackScanner::TakeMix(bool Found, qint64 AfterLoud, qint64 WindowStart)
{
    // The first block may reach before the window; the point stays in it.
    const qint64 result = std::clamp(Found ? AfterLoud : WindowStart, WindowStart, std::max(WindowStart, FLen));
    FScanData.DetectedMixPoint = BytesToMS(FLen - result);
}
