#pragma once

// Silence, mix point and mix start of an audio file, measured on its decoded
// 32-bit float samples.
//
// Every level is a linear sample value (1.0 = full scale) compared with the
// absolute sample times the scanner's gain, so that the same thresholds hold
// for quiet and loud tracks. A quiet sample is |s| x gain <= threshold, a
// loud one above it; the samples of all channels count alike.
//
// Scan blocks: it decodes on the calling thread's current audio device
// (normally the no-sound device 0), in blocks of 0x40000 bytes; the end and
// mix scans seek backwards so that only the tail of a long file is decoded.
// The scans asked for together decode each part once: the start silence and
// the mix start share one pass over the head, the end silence and the mix
// point one walk back over the tail. A scanner serves one thread at a time.

#include "Common/audio/sv_decodepass.h"
#include "platform/audiolib/sv_audiolib.h"

#include <QFlags>
#include <QString>

#include <atomic>
#include <functional>
#include <vector>

enum TTrackScanKind : unsigned {
    stMix = 1,      // mix point near the end
    stSilence = 2,  // silence at the start and the end
    stMixStart = 4, // time until the first sound above the mix-start level
};
Q_DECLARE_FLAGS(TTrackScanType, TTrackScanKind)
Q_DECLARE_OPERATORS_FOR_FLAGS(TTrackScanType)

struct TTrackScanData {
    // Seconds of silence at the start, or the given start point.
    double start_sec = 0;
    // Seconds of silence at the end, counted back from the end of the file,
    // or the time from the given end point to the end of the file.
    double end_sec = 0;
    // The same two amounts in decoded bytes; -1 when the point was given.
    qint64 start_bytes = 0;
    qint64 end_bytes = 0;
    // Decoded length.
    qint64 length_bytes = 0;
    double length_sec = 0;
    // The length in bytes when the file was opened with a prescan, else -1.
    qint64 PrescannedLength = -1;
    // ms from the detected mix point to the end of the file; -1 when not
    // measured.
    qint64 DetectedMixPoint = -1;
    // ms until the mix start, 0..60000; 0 when not measured.
    qint64 DetectedMixStartPoint = 0;
    // The audio layer's error code (svaudio::ERROR_*) of a seek or read that
    // failed during a scan; 0 when none did. (A seek past the real end of a
    // stream whose length came from its header is no failure: the scan
    // takes the exact length the layer then knows and starts again.) The
    // failed scan's values then stay as if it had not run (end_sec 0,
    // DetectedMixPoint -1, DetectedMixStartPoint 0): they are unknown, not
    // "no silence".
    int ScanError = 0;

    void SetEndSec(float Value)
    {
        end_sec = Value;
        end_bytes = -1;
    }
};

class TTrackScanner {
public:
    // Gain = 10^(g/20) with g = AReplayGain + APlaybackLevel, limited to
    // -50..50 dB. APrescan opens every file with a prescan (exact length and
    // seeking); files up to 2 MiB always get one.
    TTrackScanner(double ASilenceThresholdStart, double ASilenceThresholdEnd, double AReplayGain,
                  double AMixThreshold, bool APrescan, double APlaybackLevel, double AMixStartThreshold);
    ~TTrackScanner();
    TTrackScanner(const TTrackScanner&) = delete;
    TTrackScanner& operator=(const TTrackScanner&) = delete;

    // Given start and end points in seconds (from the start of the file);
    // -1 = measure.
    double StartSec() const { return FStartSec; }
    void SetStartSec(double Value) { FStartSec = Value; }
    double EndSec() const { return FEndSec; }
    void SetEndSec(double Value) { FEndSec = Value; }
    // Multiplies the gain by 10^(dB/20), without a limit.
    void SetLevel(double dB);

    // Scans an already open decode channel (32-bit float) instead of opening
    // the file; the scanner never frees it. Scan still needs FN to exist.
    // Scan moves the channel's position.
    void SetChannel(svaudio::THandle C);

    // A set flag ends the scan before its next block: what the pass over the
    // head had measured is returned, of the tail nothing (end silence 0, mix
    // point -1); null: none. Not owned.
    void SetAbortFlag(const std::atomic<bool>* AFlag) { FAbort = AFlag; }

    // Measures FN as ScanType asks; always the decoded length. A file that
    // does not exist or does not open gives zeros with PrescannedLength and
    // DetectedMixPoint -1 (given points still converted).
    TTrackScanData Scan(const QString& FN, TTrackScanType ScanType);

    static constexpr quint32 BlockBytes = 0x40000;
    static constexpr qint64 PrescanMaxFileSize = 2097152;

private:
    bool Open();
    // Opens FFN as the scanner's own decode stream and takes its length.
    bool OpenStream(bool Prescan);
    void TakeLength(const svaudio::TChannelInfo& Info, bool Prescanned);
    // Decoded data lies at FLen, where the file should end.
    bool SoundPastLength();
    void Close();
    // One pass from the first sample: the start silence and the mix start,
    // as asked, and Tail fed to the end. False when the channel could not be
    // moved to its start.
    bool ScanHead(bool Start, bool MixStart, TAnalysisConsumer* Tail = nullptr, TPassResult* Pass = nullptr);
    // Every scan asked for in one pass forwards, for a stream whose seek is
    // costly; ConvertEnd converts a given end point.
    void ScanForward(bool Start, bool MixStart, bool End, bool Mix, const std::function<void()>& ConvertEnd);
    // The end silence; with Mix also the mix point, in the same walk when
    // the end of sound lies where the walk has come. True when it measured
    // the mix point.
    bool ScanEnd(bool Mix);
    // The mix point in a walk of its own, from the end of sound.
    void ScanMix();
    struct TWalk;
    // Feeds Step the blocks below Top, the highest first (block k starts at
    // Top - k x BlockBytes, not below 0), gain applied, until it wants no
    // more or a seek or read fails.
    TWalk WalkTail(qint64 Top, const std::function<bool(const float* S, qint64 Count, qint64 Pos)>& Step);
    // After a seek failed with ERROR_POSITION (Error): takes the exact length
    // the layer learned when it is shorter than FLen; true when it was.
    bool ShortenToExactLength(int Error);
    // Where the mix scan starts: the end of sound, the end silence known.
    qint64 MixTop() const;
    qint64 MixWindowStart(qint64 Top) const;
    void TakeEnd(bool Found, qint64 EndOfSound);
    void TakeMix(bool Found, qint64 AfterLoud, qint64 WindowStart);
    // Bytes as whole ms, truncated (exact integer arithmetic).
    qint64 BytesToMS(qint64 Bytes) const;
    qint64 AlignDown(qint64 Bytes) const;

    svaudio::THandle FChan = 0;
    QString FFN;
    qint64 FLen = 0;
    TTrackScanData FScanData;
    double FMixThreshold;
    double FMixStartThreshold;
    double FSilenceThresholdStart;
    double FSilenceThresholdEnd;
    double FAmp;
    double FStartSec = -1;
    double FEndSec = -1;
    bool FSkipDeinit = false;
    bool FPrescan;
    // The channel renders from an earlier point on every seek (MIDI): the
    // tail is measured forwards.
    bool FSeekCostly = false;

    quint32 FFreq = 0;
    quint32 FFrameBytes = 4;
    // Where the start scan found sound, before its 25 ms step back; 0 when
    // it did not run.
    qint64 FSoundStart = 0;
    std::vector<float> FBuf;
    const std::atomic<bool>* FAbort = nullptr;
};

// A whole scan prepared on one thread to run on another: it takes the abort
// flag and returns what Scan returned.
using TTrackScanJob = std::function<TTrackScanData(const std::atomic<bool>& AAbort)>;
