#include "platform/audiolib/sv_audioreadahead.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <thread>

namespace svaudio::detail {

namespace {

// What the worker decodes at a time.
constexpr qint64 kChunkFrames = 4096;
// Loop starts the ring can hold at once (a file shorter than the ring
// loops several times in it).
constexpr int kMaxWraps = 64;

thread_local bool tlsRealTimePuller = false;
std::atomic<quint64> GStalls{0};

TStreamThreads& ReadAheadThreads()
{
    FindChannel(0); // the channel table outlives the list
    static TStreamThreads t;
    return t;
}

} // namespace

struct TReadAheadState {
    // The decoder and the ring's writing side belong to whoever holds it.
    std::mutex DecoderLock;
    std::unique_ptr<TSource> Decoder;
    qint64 DecoderAt = 0; // the frame the decoder gives next

    std::vector<quint8> Ring;
    qint64 Capacity = 0; // frames
    int FrameBytes = 0;
    // Frames written and read since the last seek; the puller moves Read,
    // the writer Write.
    std::atomic<qint64> Write{0}, Read{0};
    // The decoder gave its last frame: nothing follows Write.
    std::atomic<bool> AtEnd{false};
    std::atomic<bool> Stop{false};
    // The worker's read abort flag: set by a free and by a seek, so a chunk
    // whose decode takes long is cut short for them.
    std::atomic<bool> Interrupt{false};

    // A seek for the worker: the target of the newest one (SeekLock) and
    // how many were asked for and done. While one is pending the ring holds
    // nothing for the puller.
    std::mutex SeekLock;
    qint64 SeekTarget = 0;
    std::atomic<quint64> SeeksAsked{0}, SeeksDone{0};
    // The error of the last seek the worker did (ERROR_OK when it worked).
    std::atomic<int> SeekError{ERROR_OK};
    bool SeekPending() const
    {
        return SeeksAsked.load(std::memory_order_acquire) != SeeksDone.load(std::memory_order_acquire);
    }
    // The seek (0: the opening) whose first chunk the worker wrote. Until
    // then the stream is starting, not stalled: it plays as soon as that
    // chunk is there.
    std::atomic<quint64> FirstChunkOf{~quint64(0)};
    bool Starting() const
    {
        return SeekPending() || FirstChunkOf.load(std::memory_order_acquire) != SeeksDone.load(std::memory_order_acquire);
    }
    // Futex words: the worker waits on Space for room, pullers on Filled
    // for data.
    std::atomic<quint32> Space{0}, Filled{0};

    // A looping stream loops here: at the decoder's end the worker seeks it
    // to the start and goes on writing, and notes the ring position where
    // the new pass begins (a wrap). The puller stops at a wrap as at an end;
    // the channel's seek to 0 that follows only steps over it.
    std::atomic<bool> Loop{false};
    std::array<qint64, kMaxWraps> Wraps{};
    std::atomic<qint64> WrapsWritten{0}, WrapsRead{0};
    // Puller side: the ring position and file frame where its pass began.
    qint64 PassAt = 0, PassFrame = 0;
    // Writer side (DecoderLock): where the decoder's pass began in the ring.
    qint64 DecoderPassAt = 0;

    // The next wrap the puller has not stepped over, -1 when none.
    qint64 NextWrap() const
    {
        const qint64 r = WrapsRead.load(std::memory_order_relaxed);
        return r < WrapsWritten.load(std::memory_order_acquire) ? Wraps[size_t(r % kMaxWraps)] : -1;
    }

    // Published after each chunk, for the readers of lengths and positions.
    std::atomic<qint64> LengthFrames{-1};
    std::atomic<bool> ExactLength{false};
    std::atomic<qint64> FileOffset{0};
    qint64 FileSize = 0;

    void WakeWorker()
    {
        Space.fetch_add(1, std::memory_order_release);
        Space.notify_one();
    }
    void WakePullers()
    {
        Filled.fetch_add(1, std::memory_order_release);
        Filled.notify_all();
    }

    // DecoderLock held: decodes up to Frames into the ring's free part;
    // false once the decoder has nothing more.
    bool DecodeChunk(qint64 Frames)
    {
        const qint64 write = Write.load(std::memory_order_relaxed);
        const qint64 at = write % Capacity;
        const qint64 n =
            std::min({Frames, Capacity - at, Capacity - (write - Read.load(std::memory_order_acquire))});
        if (n <= 0)
            return true;
        bool ended = false;
        qint64 got = 0;
        GuardedCall("File read-ahead", [&] { got = Decoder->Read(Ring.data() + at * FrameBytes, n, ended); });
        got = std::max<qint64>(got, 0);
        DecoderAt += got;
        LengthFrames.store(Decoder->Length(), std::memory_order_relaxed);
        ExactLength.store(Decoder->LengthExact(), std::memory_order_relaxed);
        FileOffset.store(Decoder->FilePosition(FILEPOS_CURRENT), std::memory_order_relaxed);
        Write.store(write + got, std::memory_order_release);
        if (ended || got == 0) {
            // Looping: a pass that gave something starts again. A wrap is
            // noted only where there is room for it in the list.
            if (Loop.load(std::memory_order_acquire) && write + got > DecoderPassAt &&
                WrapsWritten.load(std::memory_order_relaxed) - WrapsRead.load(std::memory_order_acquire) <
                    kMaxWraps &&
                Decoder->Seek(0) == ERROR_OK) {
                DecoderAt = 0;
                const qint64 w = WrapsWritten.load(std::memory_order_relaxed);
                Wraps[size_t(w % kMaxWraps)] = write + got;
                DecoderPassAt = write + got;
                WrapsWritten.store(w + 1, std::memory_order_release);
                return true;
            }
            AtEnd.store(true, std::memory_order_release);
            return false;
        }
        return true;
    }

    // DecoderLock held, a seek pending (the puller leaves the ring alone):
    // the ring emptied for what the decoder gives from its position on.
    void Restart()
    {
        Read.store(0, std::memory_order_relaxed);
        Write.store(0, std::memory_order_relaxed);
        AtEnd.store(false, std::memory_order_relaxed);
        WrapsRead.store(0, std::memory_order_relaxed);
        WrapsWritten.store(0, std::memory_order_relaxed);
        PassAt = DecoderPassAt = 0;
        PassFrame = DecoderAt;
    }

    // DecoderLock held: the newest seek asked for. A failed one leaves
    // nothing to play from there: the stream ends.
    void DoSeek()
    {
        // Cleared first: a seek asked for from here on cuts the next chunk.
        if (!Stop.load(std::memory_order_acquire))
            Interrupt.store(false, std::memory_order_release);
        const quint64 asked = SeeksAsked.load(std::memory_order_acquire);
        qint64 target;
        {
            std::lock_guard g(SeekLock);
            target = SeekTarget;
        }
        int err = ERROR_OK;
        GuardedCall("File read-ahead seek", [&] { err = Decoder->Seek(target); });
        LengthFrames.store(Decoder->Length(), std::memory_order_relaxed);
        ExactLength.store(Decoder->LengthExact(), std::memory_order_relaxed);
        if (err == ERROR_OK)
            DecoderAt = target;
        SeekError.store(err, std::memory_order_relaxed);
        Restart();
        PassFrame = target;
        if (err != ERROR_OK)
            AtEnd.store(true, std::memory_order_release);
        SeeksDone.store(asked, std::memory_order_release);
    }

    void Work()
    {
        SetThreadReadAbort(&Interrupt);
        while (!Stop.load(std::memory_order_acquire)) {
            if (SeekPending()) {
                {
                    std::lock_guard g(DecoderLock);
                    if (Stop.load(std::memory_order_acquire))
                        break;
                    DoSeek();
                }
                WakePullers();
                continue;
            }
            const quint32 token = Space.load(std::memory_order_acquire);
            const qint64 fill = Write.load(std::memory_order_acquire) - Read.load(std::memory_order_acquire);
            const bool wrapsFull =
                WrapsWritten.load(std::memory_order_acquire) - WrapsRead.load(std::memory_order_acquire) >= kMaxWraps;
            if (AtEnd.load(std::memory_order_acquire) || Capacity - fill < kChunkFrames || wrapsFull) {
                if (!SeekPending())
                    Space.wait(token, std::memory_order_acquire);
                continue;
            }
            {
                std::lock_guard g(DecoderLock);
                if (Stop.load(std::memory_order_acquire) || AtEnd.load(std::memory_order_relaxed) || SeekPending())
                    continue;
                DecodeChunk(kChunkFrames);
                FirstChunkOf.store(SeeksDone.load(std::memory_order_acquire), std::memory_order_release);
            }
            WakePullers();
        }
        SetThreadReadAbort(nullptr);
        // The decoder's contexts end here, on the thread that used them last.
        std::lock_guard g(DecoderLock);
        Decoder.reset();
    }
};

void MarkRealTimePuller()
{
    tlsRealTimePuller = true;
}

TReadAheadSource::TReadAheadSource(std::unique_ptr<TSource> Decoder, const TFormat& Format, bool Loop)
    : S(std::make_shared<TReadAheadState>())
{
    TReadAheadState& s = *S;
    s.Loop = Loop;
    s.FrameBytes = Format.FrameBytes();
    s.Capacity = std::max<qint64>(kChunkFrames * 2, qint64(kRingSeconds * Format.Freq));
    s.Ring.assign(size_t(s.Capacity * s.FrameBytes), 0);
    s.FileSize = Decoder->FilePosition(FILEPOS_SIZE);
    s.LengthFrames = Decoder->Length();
    s.ExactLength = Decoder->LengthExact();
    s.Decoder = std::move(Decoder);
    // The first chunk too is the worker's: a file that decodes slowly (a
    // dense MIDI file) keeps no opening thread waiting.
    std::weak_ptr<void> alive = S;
    ReadAheadThreads().Add(std::thread([state = S] { state->Work(); }), alive, [](void* State) {
        auto* st = static_cast<TReadAheadState*>(State);
        st->Stop.store(true, std::memory_order_release);
        st->Interrupt.store(true, std::memory_order_release);
        st->WakeWorker();
        st->WakePullers();
    });
}

TReadAheadSource::~TReadAheadSource()
{
    Detach();
}

qint64 TReadAheadSource::Read(quint8* Out, qint64 Frames, bool& Ended)
{
    TReadAheadState& s = *S;
    qint64 done = 0;
    Ended = false;
    while (done < Frames) {
        // A seek the worker has not done yet: nothing to give for now.
        const bool seeking = s.SeekPending();
        if (seeking) {
            if (tlsRealTimePuller) {
                if (TPullClock::now() < PullDeadline() && !s.Stop.load(std::memory_order_acquire)) {
                    std::this_thread::sleep_for(std::chrono::microseconds(100));
                    continue;
                }
                GStalls.fetch_add(1, std::memory_order_relaxed);
                break;
            }
            const quint32 token = s.Filled.load(std::memory_order_acquire);
            if (s.Stop.load(std::memory_order_acquire) || ReadAborted())
                break;
            if (s.SeekPending())
                s.Filled.wait(token, std::memory_order_acquire);
            continue;
        }
        const qint64 read = s.Read.load(std::memory_order_relaxed);
        // AtEnd before Write: once it is set, Write is the last frame.
        const bool atEnd = s.AtEnd.load(std::memory_order_acquire);
        const qint64 wrap = s.NextWrap();
        const qint64 write = wrap >= 0 ? wrap : s.Write.load(std::memory_order_acquire);
        const qint64 n = std::min(Frames - done, write - read);
        for (qint64 k = 0; k < n;) {
            const qint64 at = (read + k) % s.Capacity;
            const qint64 part = std::min(n - k, s.Capacity - at);
            std::memcpy(Out + (done + k) * s.FrameBytes, s.Ring.data() + at * s.FrameBytes,
                        size_t(part * s.FrameBytes));
            k += part;
        }
        if (n > 0) {
            s.Read.store(read + n, std::memory_order_release);
            s.WakeWorker();
            done += n;
        }
        if ((atEnd || wrap >= 0) && read + n == write) {
            Ended = true; // the end, or the end of this pass of a loop
            break;
        }
        if (done == Frames)
            break;
        if (tlsRealTimePuller) {
            // While the output's ring still covers the device (its pull
            // deadline), the worker may come late (a busy machine): wait
            // for it in short sleeps. Then what is ready, and the mixer
            // plays silence for the rest.
            if (TPullClock::now() < PullDeadline() && !s.Stop.load(std::memory_order_acquire)) {
                std::this_thread::sleep_for(std::chrono::microseconds(100));
                continue;
            }
            GStalls.fetch_add(1, std::memory_order_relaxed);
            break;
        }
        // Any other puller gets all it asked for, as a decode in place gives.
        const quint32 token = s.Filled.load(std::memory_order_acquire);
        if (s.Write.load(std::memory_order_acquire) == read + n && !s.AtEnd.load(std::memory_order_acquire) &&
            !s.Stop.load(std::memory_order_acquire))
            s.Filled.wait(token, std::memory_order_acquire);
        if (s.Stop.load(std::memory_order_acquire))
            break;
    }
    return done;
}

int TReadAheadSource::Seek(qint64 Frame)
{
    TReadAheadState& s = *S;
    if (Frame < 0)
        return ERROR_POSITION;
    if (!s.SeekPending()) {
        // The start of a loop's next pass, which the worker has decoded already.
        const qint64 read = s.Read.load(std::memory_order_relaxed);
        if (Frame == 0 && s.NextWrap() == read) {
            s.WrapsRead.fetch_add(1, std::memory_order_acq_rel);
            s.PassAt = read;
            s.PassFrame = 0;
            s.WakeWorker();
            return ERROR_OK;
        }
        // Where the puller stands in its pass.
        const qint64 pullerAt = s.PassFrame + (read - s.PassAt);
        if (Frame == pullerAt && s.NextWrap() != read)
            return ERROR_OK;
    }
    // Only a known length bounds it here; the decoder tells the rest when
    // the worker seeks (a failed seek ends the stream there).
    const qint64 length = s.LengthFrames.load(std::memory_order_relaxed);
    if (length >= 0 && Frame > length && s.ExactLength.load(std::memory_order_relaxed))
        return ERROR_POSITION;
    // The worker seeks: the caller (a window's thread, often) never waits
    // for a chunk under way or for the decoder's seek.
    {
        std::lock_guard g(s.SeekLock);
        s.SeekTarget = Frame;
        s.SeeksAsked.fetch_add(1, std::memory_order_acq_rel);
    }
    s.Interrupt.store(true, std::memory_order_release);
    s.WakeWorker();
    return ERROR_OK;
}

qint64 TReadAheadSource::Length() const
{
    return S->LengthFrames.load(std::memory_order_relaxed);
}

bool TReadAheadSource::Stalled() const
{
    return !S->Starting() && S->Write.load(std::memory_order_acquire) == S->Read.load(std::memory_order_acquire) &&
           !S->AtEnd.load(std::memory_order_acquire);
}

qint64 TReadAheadSource::FilePosition(quint32 Mode) const
{
    switch (Mode) {
    case FILEPOS_CURRENT:
        return S->FileOffset.load(std::memory_order_relaxed);
    case FILEPOS_DOWNLOAD:
    case FILEPOS_END:
    case FILEPOS_SIZE:
        return S->FileSize;
    case FILEPOS_START:
        return 0;
    default:
        return -1;
    }
}

void TReadAheadSource::SetLoop(bool Loop)
{
    S->Loop.store(Loop, std::memory_order_release);
    S->WakeWorker();
}

void TReadAheadSource::Detach()
{
    S->Stop.store(true, std::memory_order_release);
    S->Interrupt.store(true, std::memory_order_release);
    S->WakeWorker();
    S->WakePullers();
}

quint64 TReadAheadSource::Stalls()
{
    return GStalls.load(std::memory_order_relaxed);
}

} // namespace svaudio::detail
