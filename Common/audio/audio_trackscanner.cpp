#include "Common/audio/audio_trackscanner.h"

#include <QFileInfo>

#include <algorithm>
#include <cmath>

using namespace svaudio;

namespace {

constexpr double StartStepBackSec = 0.025;
constexpr double MixWindowSec = 60.0;
constexpr qint64 MixStartMaxMS = 60000;

} // namespace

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
        if (ScanType.testFlag(stSilence))
            ScanSilence();
        convertEnd();
        if (ScanType.testFlag(stMix))
            ScanMix();
        if (ScanType.testFlag(stMixStart))
            ScanMixStart();
        Close();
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
        if (!prescan && SoundPastLength()) {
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

int TTrackScanner::ReadBlock(bool Strict)
{
    if (FAbort && FAbort->load(std::memory_order_relaxed))
        return 0;
    const int r = ChannelGetData(FChan, FBuf.data(), BlockBytes);
    if (r < 0) {
        // The end reached is no failure; anything else is in strict mode.
        if (Strict && ErrorGetCode() != ERROR_ENDED)
            return -1;
        return 0;
    }
    const int n = r / int(sizeof(float));
    const float amp = float(FAmp);
    for (int i = 0; i < n; ++i)
        FBuf[size_t(i)] *= amp;
    return r;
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

void TTrackScanner::ScanSilence()
{
    if (FScanData.start_sec < 0) {
        // From the first sample, whatever the channel did before.
        if (!ChannelSetPosition(FChan, 0, POS_BYTE)) {
            FScanData.ScanError = ErrorGetCode();
            return;
        }
        const double thr = FSilenceThresholdStart;
        qint64 pos = 0;
        while (ChannelIsActive(FChan) != ACTIVE_STOPPED) {
            const int r = ReadBlock();
            if (r <= 0)
                break;
            const int n = r / int(sizeof(float));
            int i = 0;
            while (i < n && std::fabs(FBuf[size_t(i)]) <= thr)
                ++i;
            if (i < n) {
                // Back to where the sound's rise begins.
                while (i > 0 && std::fabs(FBuf[size_t(i)]) > thr / 4)
                    --i;
                pos += qint64(i) * qint64(sizeof(float));
                break;
            }
            pos += r;
        }
        pos = AlignDown(pos);
        FSoundStart = pos;
        const qint64 back = ChannelSeconds2Bytes(FChan, StartStepBackSec);
        pos = pos < back ? AlignDown(pos / 2) : pos - back;
        FScanData.start_bytes = pos;
        FScanData.start_sec = ChannelBytes2Seconds(FChan, pos);
    }

    if (FScanData.end_sec < 0) {
        const double thr = FSilenceThresholdEnd;
        qint64 endOfSound = FLen;
        for (bool retried = false;; retried = true) {
            endOfSound = FLen;
            qint64 pos = FLen;
            bool restart = false;
            while (pos > FSoundStart) {
                pos = std::max<qint64>(0, pos - BlockBytes);
                if (!ChannelSetPosition(FChan, pos, POS_BYTE)) {
                    if (!retried && ShortenToExactLength()) {
                        restart = true;
                        break;
                    }
                    FScanData.ScanError = ErrorGetCode();
                    return;
                }
                const int r = ReadBlock(true);
                if (r < 0) {
                    FScanData.ScanError = ErrorGetCode();
                    return;
                }
                if (r < 4) {
                    // Nothing to read where the length says there is: count
                    // the block as sound.
                    endOfSound = pos + BlockBytes;
                    break;
                }
                int i = r / int(sizeof(float));
                while (i > 0 && std::fabs(FBuf[size_t(i - 1)]) <= thr)
                    --i;
                if (i > 0) {
                    endOfSound = pos + qint64(i) * qint64(sizeof(float));
                    // To the end of that sample's frame.
                    endOfSound = AlignDown(endOfSound + FFrameBytes - 1);
                    break;
                }
            }
            if (!restart)
                break;
        }
        if (endOfSound > FLen)
            FLen = endOfSound;
        FScanData.end_bytes = FLen - endOfSound;
        FScanData.end_sec = ChannelBytes2Seconds(FChan, FScanData.end_bytes);
    }
}

bool TTrackScanner::ShortenToExactLength()
{
    // A seek past the real end teaches the layer the exact length; a length
    // from the header (no prescan) may have promised more.
    if (ErrorGetCode() != ERROR_POSITION)
        return false;
    const qint64 exact = ChannelGetLength(FChan, POS_BYTE);
    if (exact < 0 || exact >= FLen)
        return false;
    FLen = exact;
    FScanData.length_bytes = exact;
    FScanData.length_sec = exact > 0 ? ChannelBytes2Seconds(FChan, exact) : 0.0;
    return true;
}

void TTrackScanner::ScanMix()
{
    for (bool retried = false;; retried = true) {
        qint64 endOfSound = FLen;
        if (FScanData.end_sec > 0)
            endOfSound -= std::max<qint64>(0, ChannelSeconds2Bytes(FChan, FScanData.end_sec));
        endOfSound = std::max<qint64>(0, endOfSound);
        const qint64 windowStart = std::max<qint64>(0, endOfSound - ChannelSeconds2Bytes(FChan, MixWindowSec));

        qint64 result = windowStart;
        qint64 pos = endOfSound;
        bool restart = false;
        while (pos > windowStart) {
            pos = std::max<qint64>(0, pos - BlockBytes);
            if (!ChannelSetPosition(FChan, pos, POS_BYTE)) {
                if (!retried && ShortenToExactLength()) {
                    restart = true;
                    break;
                }
                FScanData.ScanError = ErrorGetCode();
                return;
            }
            const int r = ReadBlock(true);
            if (r < 0) {
                FScanData.ScanError = ErrorGetCode();
                return;
            }
            if (r < 4) {
                result = pos + BlockBytes;
                break;
            }
            // Only what lies before the end silence: a short file's single
            // block reaches past it.
            int i = int(std::min<qint64>(r, endOfSound - pos) / qint64(sizeof(float)));
            while (i > 0 && std::fabs(FBuf[size_t(i - 1)]) <= FMixThreshold)
                --i;
            if (i > 0) {
                result = pos + qint64(i) * qint64(sizeof(float));
                break;
            }
        }
        if (restart)
            continue;
        // The first block may reach before the window; the point stays in it.
        result = std::clamp(result, windowStart, std::max(windowStart, FLen));
        FScanData.DetectedMixPoint = BytesToMS(FLen - result);
        return;
    }
}

void TTrackScanner::ScanMixStart()
{
    // From the first sample, whichever scans ran before.
    if (!ChannelSetPosition(FChan, 0, POS_BYTE)) {
        FScanData.ScanError = ErrorGetCode();
        return;
    }
    // Counting stops where the result would be limited anyway.
    const qint64 limit = ChannelSeconds2Bytes(FChan, double(MixStartMaxMS) / 1000.0);
    qint64 added = 0;
    while (ChannelIsActive(FChan) != ACTIVE_STOPPED && added < limit) {
        const int r = ReadBlock();
        if (r <= 0)
            break;
        const int n = r / int(sizeof(float));
        int i = 0;
        while (i < n && std::fabs(FBuf[size_t(i)]) <= FMixStartThreshold)
            ++i;
        if (i < n) {
            added += qint64(i) * qint64(sizeof(float));
            break;
        }
        added += r;
    }
    FScanData.DetectedMixStartPoint = std::clamp<qint64>(BytesToMS(added), 0, MixStartMaxMS);
}
