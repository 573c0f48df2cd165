#pragma once

// The waveform of a track: its decoded stream in four slices, each reduced to
// 16-bit peaks by a reader thread of its own, joined in slice order when the
// last reader has finished.
//
// Peaks (TFileData): one element per 8 consecutive decoded float samples,
// counting the samples of all channels one by one in their interleaved order
// (for a stereo file 4 sample frames). Its value is Trunc(m x 16384) clamped
// to 0..32767, m the largest absolute sample of the 8: full scale is 16384,
// 2.0 and above saturate.
//
// Slices: slice i of four starts at Round(L x i / 4) rounded down to a whole
// number of frames and of peak groups (L the stream's length in bytes), so no
// group straddles two slices and every sample belongs to exactly one group;
// the last slice ends at L and its last group may be short. Every slice has
// the same number of peak slots, N := Round(L / 4 / 4 / 8) + 1 or more when a
// slice needs more; the slots that a slice does not fill stay 0. The joined
// array therefore has 4 x N elements, slice i from element N x i on.
//
// Threads: ReadWaveformSlice blocks (it decodes a quarter of the file).
// TWaveformReaders lives on the main thread; its readers run on worker
// threads, at most min(4, logical processors) at the same time, and never
// touch a window.

#include <QObject>
#include <QString>

#include <QtGlobal>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

using TFileData = std::vector<qint16>;

constexpr int kWaveformSlices = 4;
// Samples per peak.
constexpr int kSamplesPerPeak = 8;

// What one reader found.
struct TSliceResult {
    bool Opened = false;       // the file opened and its length was known
    TFileData FileData;        // this slice's peak slots
    float MaxFileData = 0;     // largest absolute sample of the slice; 0 when none was above 0
    qint64 Len = 0;            // bytes of the whole decoded stream (32-bit float); 1 when it is empty
    int BytesInSecond = 0;     // decoded bytes per second, all channels
    // The bytes of audio there are when the decode found the stream ending
    // before Len (a file cut short of what its header claims); -1 when it
    // did not.
    qint64 AudioLen = -1;
    int FrameBytes = 0;        // bytes of one decoded frame, all channels
};

// The byte where slice index of count starts, for a stream of len bytes with
// frames of frameBytes: Round(len x index / count) rounded down to a multiple
// of both the frame and the peak group (32 bytes); len for index == count.
qint64 WaveformSliceStart(qint64 len, int frameBytes, int index, int count = kWaveformSlices);
// The number of peak slots of every slice.
qint64 WaveformSlotsPerSlice(qint64 len, int frameBytes, int count = kWaveformSlices);

// Decodes slice index of count of FN on the no-sound device into its peaks.
// Stops early, with what it has, when stop becomes true. A file that does
// not open, or whose length is unknown, gives Opened false and no peaks.
// Blocks; callable from any thread, concurrently.
TSliceResult ReadWaveformSlice(const QString& FN, int index, int count = kWaveformSlices,
                               const std::atomic<bool>* stop = nullptr);

// Where a slice's peaks go once its stream's length is known: room for
// slotCount peaks, all 0, or nullptr when the slice is not to be read.
using TPeakPlace = std::function<qint16*(qint64 len, qint64 slotCount)>;
// ReadWaveformSlice into the caller's storage; the result's FileData stays
// empty.
TSliceResult ReadWaveformSliceInto(const QString& FN, int index, int count, const std::atomic<bool>* stop,
                                   const TPeakPlace& place);
// How the readers of a load read a slice (ReadWaveformSliceInto unless told
// otherwise); called on the readers' threads.
using TWaveformSliceReader = std::function<TSliceResult(const QString& FN, int index, int count,
                                                        const std::atomic<bool>* stop, const TPeakPlace& place)>;

// The joined waveform of one load.
struct TWaveformData {
    bool Opened = false;   // at least one reader could read the file
    TFileData FileData;
    float MaxFileData = 0; // the largest of the slices' maxima; 1.0 when no sample of the track was above 0
    qint64 FileLen = 0;
    int BytesInSecond = 0;
    // The bytes the stream's header claims. Above FileLen when a reader
    // found the audio ending a second or more before (a file cut short):
    // FileLen and the peaks then end where the audio does.
    qint64 HeaderLen = 0;
    bool ShorterThanHeader() const { return HeaderLen > FileLen; }
};

// Joins the slices' results in order (see above) and frees their peaks; a
// stream that ended early is cut where its audio ends.
TWaveformData JoinWaveformSlices(std::vector<TSliceResult>& slices);

class TTrackReadThrd;
struct TWaveformLoadState;

// The readers of the current load. The four slices write their peaks into
// one array of the load, so a long show's peaks are held once. Start stops
// the readers of the previous load (they end after their current block)
// before it starts new ones; each load has a generation number, and Ready
// carries it, so a late result of an earlier load is recognised and dropped
// by Take. A reader that throws gives its decoding place back and leaves
// its slice at 0.
class TWaveformReaders : public QObject {
    Q_OBJECT
public:
    explicit TWaveformReaders(QObject* parent = nullptr);
    // Stops and frees every reader (waits for them).
    ~TWaveformReaders() override;

    // Starts reading FN; returns the new load's generation.
    quint64 Start(const QString& FN);
    // Asks every reader that has not finished to stop and waits at most
    // waitMs for all of them together; readers still running then are left
    // to a background terminator. The load then never becomes ready. True
    // when a reader had to be stopped before it had finished.
    bool Stop(int waitMs);
    // True while the current load's readers run.
    bool Running() const;
    quint64 Generation() const { return FGeneration; }
    // The joined result of load generation, once Ready(generation) has
    // arrived; false (and nothing moved) for another generation or a load
    // that is not complete.
    bool Take(quint64 generation, TWaveformData& out);
    // How many readers may decode at once: min(4, logical processors).
    static int ConcurrentReaders();
    // The slice reader of the loads started from now on (tests).
    void SetSliceReader(TWaveformSliceReader reader) { FSliceReader = std::move(reader); }

signals:
    // Queued to this object's thread when the last reader of a load has
    // finished (not after Stop).
    void Ready(quint64 generation);

private:
    void FreeReaders(int waitMs);

    std::vector<std::unique_ptr<TTrackReadThrd>> FReaders;
    std::shared_ptr<TWaveformLoadState> FState;
    quint64 FGeneration = 0;
    TWaveformSliceReader FSliceReader;
};
