#pragma once

// File streams made with ASYNCFILE: a worker thread reads and decodes the
// file ahead into a ring of decoded frames, and the pull only copies from
// it, so a slow or stalled file read never reaches the thread that pulls
// (an output's feeder) while the ring lasts. The decoder is the file layer's
// own (TFileSource): read-ahead changes where it runs, not what it gives.
//
// Threads:
// - The worker holds the decoder's lock while it decodes one chunk into the
//   ring's free part, from the first chunk on: opening returns before any
//   audio is decoded. A seek only hands its target to the worker (and cuts
//   a chunk under way short, through the worker's read abort flag); the
//   worker moves the decoder and empties the ring, and until then the ring
//   holds nothing for the puller. So neither an open nor a seek on a
//   window's thread waits for a decode that takes long (a dense MIDI file,
//   a slow share).
// - The ring's positions are atomics: Read (the pulling thread, with the
//   channel's pull lock held) takes no lock and never allocates or reads
//   the file. When the ring is empty a real-time puller (see
//   MarkRealTimePuller) waits for the worker only until its pull deadline
//   (while its output's ring still covers the device), then gets nothing
//   for now (a stall: its mixer plays silence for this source); any other
//   puller waits for the worker, as a decode in place would have.
// - A looping stream (SAMPLE_LOOP) loops in the worker: the puller's wrap
//   to the start only steps over the place in the ring where the worker
//   started the next pass, and reads nothing from the file.
// - Freeing the stream tells the worker to end (a chunk under way is cut
//   short); it is never waited for.

#include "platform/audiolib/sv_audiochannel.h"

#include <memory>

namespace svaudio::detail {

struct TReadAheadState;

class TReadAheadSource final : public TSource {
public:
    // Takes the opened decoder of frames in Format and starts the worker,
    // which fills the ring; Loop: the channel loops (SAMPLE_LOOP).
    TReadAheadSource(std::unique_ptr<TSource> Decoder, const TFormat& Format, bool Loop);
    ~TReadAheadSource() override;

    qint64 Read(quint8* Out, qint64 Frames, bool& Ended) override;
    int Seek(qint64 Frame) override;
    qint64 Length() const override;
    bool Stalled() const override;
    bool IsFile() const override { return true; }
    qint64 FilePosition(quint32 Mode) const override;
    void Detach() override;
    void SetLoop(bool Loop) override;

    // Seconds of decoded audio the ring holds.
    static constexpr double kRingSeconds = 3.0;
    // Pulls by a real-time puller that found the ring empty, in this process.
    static quint64 Stalls();

private:
    std::shared_ptr<TReadAheadState> S;
};

// The calling thread pulls for an output that plays in real time: reads of
// file streams never wait for their worker on it.
void MarkRealTimePuller();

} // namespace svaudio::detail
