/*
 * Walks the tracks of a Standard MIDI File with one event reader and draws from it the length,
 * tempo map, note counts, held notes, quiet stretches and a one-track copy. Read comes first: it
 * clears the object, notes where each track body lies and builds the tempo list that turns ticks
 * into seconds and back. The later passes over the events take the same bytes again, walk them
 * through the stored offsets and give an empty result when a span lies outside them. A broken
 * track yields the events before the break, in each pass alike.
 */
#include "platform/audiolib/sv_midifile.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace svaudio::detail {

namespace {

// 120 beats a minute until a tempo event says otherwise.
constexpr quint32 kDefaultMicrosPerQuarter = 500000;

// Big-endian: the bytes 01 E0 give 480. The caller makes sure that N bytes are there; more than
// four would push the first ones out of the result.
quint32 Be(const quint8* P, int N)
{
    quint32 v = 0;
    for (int i = 0; i < N; ++i)
        v = (v << 8) | P[i];
    return v;
}

// Reads the bytes of one track.
class TTrackReader {
public:
    TTrackReader(const quint8* P, qint64 Size) : FP(P), FEnd(P + Size) {}

    // A variable-length quantity (at most four bytes, as the format has it).
    bool VarLen(quint32& V)
    {
        // Seven bits a byte, the high bit meaning that more follow: 81 48 gives 1 * 128 + 72 =
        // 200. A fourth byte that still has the high bit set fails, so an accepted value fits in
        // 28 bits.
        V = 0;
        for (int i = 0; i < 4; ++i) {
            if (FP >= FEnd)
                return false;
            const quint8 b = *FP++;
            V = (V << 7) | (b & 0x7F);
            if (!(b & 0x80))
                return true;
        }
        return false;
    }
    bool Byte(quint8& B)
    {
        if (FP >= FEnd)
            return false;
        B = *FP++;
        return true;
    }
    // Len bytes, or false when the track ends first.
    const quint8* Take(quint32 Len)
    {
        // Compared with what is left before the pointer moves, so a huge length cannot carry it
        // past the end. A length of 0 succeeds with a pointer that is not null, which keeps an
        // empty meta event apart from a failure.
        if (qint64(Len) > FEnd - FP)
            return nullptr;
        const quint8* at = FP;
        FP += Len;
        return at;
    }

private:
    const quint8* FP;
    const quint8* FEnd;
};

// Reads the events of one track in order: OnEvent(tick, status, meta type
// (for 0xFF), data, data bytes) for each. Stops at the end of the track or
// where it breaks off.
template <class F>
void ReadTrack(const quint8* P, qint64 Size, F&& OnEvent)
{
    TTrackReader r(P, Size);
    qint64 tick = 0;
    // The last channel status, which the next event may leave out; 0 while there is none to reuse.
    quint8 running = 0;
    for (;;) {
        quint32 delta;
        quint8 b;
        if (!r.VarLen(delta) || !r.Byte(b))
            return;
        tick += delta;
        quint8 status = b;
        quint8 first = 0;
        bool haveFirstData = false;
        if (b < 0x80) {
            if (!running)
                return; // data without a status: the track is broken here
            status = running;
            first = b;
            haveFirstData = true;
        }
        if (status == 0xFF) {
            quint8 type;
            quint32 n;
            if (!r.Byte(type) || !r.VarLen(n))
                return;
            const quint8* data = r.Take(n);
            if (!data)
                return;
            OnEvent(tick, status, type, data, n);
            if (type == 0x2F)
                return; // the end of the track
            // Meta and system exclusive events cancel running status: the next event must bring
            // its own status byte.
            running = 0;
            continue;
        }
        if (status == 0xF0 || status == 0xF7) {
            quint32 n;
            const quint8* data = nullptr;
            if (!r.VarLen(n) || !(data = r.Take(n)))
                return;
            OnEvent(tick, status, quint8(0), data, n);
            running = 0;
            continue;
        }
        if (status > 0xEF)
            return; // no other system message belongs in a file
        const int dataBytes = (status & 0xF0) == 0xC0 || (status & 0xF0) == 0xD0 ? 1 : 2;
        // Under running status the byte already read is the first data byte, so one less is taken.
        // After 90 3C 40 and a delta, 3E 40 is another note-on: 3E is in first and only 40 is
        // still to read.
        const int more = dataBytes - (haveFirstData ? 1 : 0);
        const quint8* data = more > 0 ? r.Take(quint32(more)) : nullptr;
        if (more > 0 && !data)
            return;
        // data is null only when the event's single data byte is already in first, and then
        // neither line reads it.
        quint8 bytes[2] = {haveFirstData ? first : data[0], quint8(0)};
        if (dataBytes == 2)
            bytes[1] = haveFirstData ? data[0] : data[1];
        running = status;
        OnEvent(tick, status, quint8(0), bytes, quint32(dataBytes));
    }
}

void PutVarLen(QByteArray& Out, quint32 V)
{
    // The groups come out lowest first, so the last loop turns them round: 200 is stored as 48, 81
    // and written as 81 48. A value of 0 still writes one byte.
    char b[4];
    int n = 0;
    b[n++] = char(V & 0x7F);
    while ((V >>= 7) && n < 4)
        b[n++] = char(0x80 | (V & 0x7F));
    while (n > 0)
        Out.append(b[--n]);
}

void PutBe(QByteArray& Out, quint32 V, int N)
{
    for (int i = N - 1; i >= 0; --i)
        Out.append(char((V >> (8 * i)) & 0xFF));
}

// The parts of [0, Upto) where neither A nor B has an event: both sorted
// and disjoint.
std::vector<TMidiTimeline::TQuiet> Intersect(const std::vector<TMidiTimeline::TQuiet>& A,
                                             const std::vector<TMidiTimeline::TQuiet>& B, double MinSeconds)
{
    std::vector<TMidiTimeline::TQuiet> out;
    size_t i = 0, j = 0;
    while (i < A.size() && j < B.size()) {
        // The overlap of the two current stretches; it is negative when they do not meet. With {0,
        // 10}, {4, infinity} and a minimum of 5 it is {4, 10}, which is kept.
        const double from = std::max(A[i].From, B[j].From), to = std::min(A[i].To, B[j].To);
        if (to - from >= MinSeconds)
            out.push_back({from, to});
        // The stretch that ends first cannot meet anything later in the other list, so that is the
        // one to leave behind.
        if (A[i].To < B[j].To)
            ++i;
        else
            ++j;
    }
    return out;
}

} // namespace

bool TMidiTimeline::Read(const QByteArray& Smf)
{
    *this = TMidiTimeline();
    const auto* p = reinterpret_cast<const quint8*>(Smf.constData());
    const qint64 size = Smf.size();
    if (size < 14 || !Smf.startsWith("MThd"))
        return false;
    // The fields used lie in the first 14 bytes. A longer header is accepted, and its stated
    // length tells where the first chunk begins.
    const quint32 headerLen = Be(p + 4, 4);
    if (headerLen < 6 || qint64(headerLen) > size - 8)
        return false;
    const quint32 tracks = Be(p + 10, 2);
    const quint32 division = Be(p + 12, 2);
    if (tracks == 0 || division == 0 || (division & 0x8000))
        return false;
    FDivision = int(division);

    struct TChange {
        qint64 Tick;
        quint32 Micros;
    };
    std::vector<TChange> changes;
    // Where notes start (+1) and end (-1), over all tracks.
    std::vector<std::pair<qint64, int>> noteEdges;
    // Keys down in the track being read, at channel * 128 + key, cleared for each track. Only a
    // change makes an edge, so a repeated note-on or a stray note-off does not upset the running
    // sum of notes.
    std::vector<bool> held(16 * 128);
    qint64 at = 8 + qint64(headerLen);
    while (at + 8 <= size && FTracks.size() < tracks) {
        const quint32 len = Be(p + at + 4, 4);
        const bool isTrack = std::memcmp(p + at, "MTrk", 4) == 0;
        const qint64 body = at + 8;
        // A chunk that claims more than the file holds is cut to the bytes that are there. The
        // position still moves by the claimed length, which then ends the loop.
        const qint64 avail = std::min<qint64>(len, size - body);
        at = body + qint64(len);
        if (!isTrack)
            continue; // a chunk of another kind is skipped, as the format asks
        FTracks.push_back({body, avail});
        qint64 lastTick = 0;
        std::fill(held.begin(), held.end(), false);
        ReadTrack(p + body, avail, [&](qint64 Tick, quint8 Status, quint8 Type, const quint8* Data, quint32 N) {
            ++FEvents;
            lastTick = Tick;
            const quint8 kind = Status & 0xF0;
            if ((kind == 0x90 || kind == 0x80) && N == 2) {
                const size_t key = size_t(Status & 0x0F) * 128 + (Data[0] & 0x7F);
                // A note-on with velocity 0 is a note-off.
                const bool on = kind == 0x90 && Data[1] > 0;
                if (on != held[key]) {
                    held[key] = on;
                    noteEdges.emplace_back(Tick, on ? 1 : -1);
                }
            }
            if (Status == 0xFF && Type == 0x51 && N == 3) {
                // A tempo of 0 is dropped, because TickAt divides by the seconds per tick.
                const quint32 micros = Be(Data, 3);
                if (micros > 0)
                    changes.push_back({Tick, micros});
            }
        });
        FEndTick = std::max(FEndTick, lastTick);
    }
    if (FTracks.empty())
        return false;
    // Notes that end at a tick end before those that start there.
    std::sort(noteEdges.begin(), noteEdges.end());
    int notes = 0;
    for (const auto& [tick, edge] : noteEdges)
        FPeakNotes = std::max(FPeakNotes, notes += edge);

    // Tempo changes of every track act on the whole file; at one tick the
    // last one read counts.
    std::stable_sort(changes.begin(), changes.end(), [](const TChange& A, const TChange& B) { return A.Tick < B.Tick; });
    const double perQuarter = 1e-6 / double(FDivision);
    // This entry at tick 0 lets SecondsAt and TickAt step back from upper_bound without leaving
    // the list.
    FTempos.push_back(TTempo{0, 0.0, kDefaultMicrosPerQuarter * perQuarter});
    for (const TChange& c : changes) {
        TTempo& last = FTempos.back();
        const double spt = c.Micros * perQuarter;
        // A change at the tick of the last entry overwrites it; a tempo at tick 0 replaces the
        // default this way.
        if (c.Tick == last.Tick) {
            last.SecondsPerTick = spt;
            continue;
        }
        // With a division of 480 the default tempo makes 1/960 second a tick, so a change at tick
        // 960 gets Seconds = 1. If it sets 250000, tick 1440 comes to 1 + 480 / 1920 = 1.25
        // seconds.
        FTempos.push_back(TTempo{c.Tick, last.Seconds + double(c.Tick - last.Tick) * last.SecondsPerTick, spt});
    }
    return true;
}

std::vector<TMidiTimeline::TNote> TMidiTimeline::NotesHeldAt(const QByteArray& Smf, qint64 Tick) const
{
    // Per channel and key: the velocity while held, negative while only the
    // pedal holds it; per channel: the pedal.
    std::vector<int> state(16 * 128);
    bool pedal[16] = {};
    const auto* p = reinterpret_cast<const quint8*>(Smf.constData());
    for (const TSpan& t : FTracks) {
        if (t.Offset + t.Size > Smf.size())
            return {};
        ReadTrack(p + t.Offset, t.Size, [&](qint64 At, quint8 Status, quint8, const quint8* Data, quint32 N) {
            // Events at Tick itself still count. Later ones are passed over one by one, as the
            // reader has no early stop.
            if (At > Tick || N != 2)
                return;
            const int chan = Status & 0x0F, kind = Status & 0xF0;
            int* keys = state.data() + chan * 128;
            if (kind == 0x90 && Data[1] > 0) {
                keys[Data[0] & 0x7F] = Data[1];
            } else if (kind == 0x80 || kind == 0x90) {
                int& k = keys[Data[0] & 0x7F];
                // With the pedal down a velocity of 80 becomes -80, and a second note-off leaves
                // it so. A key that was silent stays at 0.
                k = pedal[chan] && k != 0 ? -std::abs(k) : 0;
            } else if (kind == 0xB0 && Data[0] == 64) {
                pedal[chan] = Data[1] >= 64;
                // Lifting the pedal silences the keys it alone kept; keys still down are positive
                // and stay.
                if (!pedal[chan])
                    for (int key = 0; key < 128; ++key)
                        keys[key] = std::max(keys[key], 0);
            }
        });
    }
    std::vector<TNote> held;
    for (int i = 0; i < int(state.size()); ++i)
        if (state[size_t(i)] != 0)
            held.push_back({i / 128, i % 128, std::abs(state[size_t(i)])});
    return held;
}

QByteArray TMidiTimeline::MergedTracks(const QByteArray& Smf) const
{
    // Each event once, encoded without running status, in track order; a
    // stable sort by tick then gives the player's order.
    struct TAt {
        // Offsets into events rather than pointers, since the buffer may move as it grows.
        qint64 Tick;
        qsizetype From, To;
    };
    std::vector<TAt> at;
    QByteArray events;
    const auto* p = reinterpret_cast<const quint8*>(Smf.constData());
    for (const TSpan& t : FTracks) {
        if (t.Offset + t.Size > Smf.size())
            return {};
        ReadTrack(p + t.Offset, t.Size, [&](qint64 Tick, quint8 Status, quint8 Type, const quint8* Data, quint32 N) {
            // The tracks' own ends are left out: the first of them would end the merged track too
            // early.
            if (Status == 0xFF && Type == 0x2F)
                return;
            const qsizetype from = events.size();
            events.append(char(Status));
            if (Status == 0xFF)
                events.append(char(Type));
            // These kinds carry their length in the file; for channel messages the status alone
            // fixes it.
            if (Status == 0xFF || Status == 0xF0 || Status == 0xF7)
                PutVarLen(events, N);
            events.append(reinterpret_cast<const char*>(Data), qsizetype(N));
            at.push_back({Tick, from, events.size()});
        });
    }
    std::stable_sort(at.begin(), at.end(), [](const TAt& A, const TAt& B) { return A.Tick < B.Tick; });
    QByteArray track;
    track.reserve(events.size() + qsizetype(at.size()) * 2 + 8);
    qint64 last = 0;
    for (const TAt& e : at) {
        PutVarLen(track, quint32(e.Tick - last));
        track.append(events.constData() + e.From, e.To - e.From);
        last = e.Tick;
    }
    // The end of track waits for the rest of the time up to FEndTick, so silence after the last
    // event is kept.
    PutVarLen(track, quint32(std::max<qint64>(0, FEndTick - last)));
    // The length is given because the literal holds a zero byte, where an append without it would
    // stop.
    track.append("\xFF\x2F\x00", 3);
    QByteArray out("MThd");
    PutBe(out, 6, 4);
    PutBe(out, 0, 2);
    PutBe(out, 1, 2);
    PutBe(out, quint32(FDivision), 2);
    out.append("MTrk");
    PutBe(out, quint32(track.size()), 4);
    return out + track;
}

std::vector<TMidiTimeline::TQuiet> TMidiTimeline::QuietStretches(const QByteArray& Smf, double MinSeconds,
                                                                 double UpTo) const
{
    // Written as a negation so that a NaN is refused too.
    if (FTracks.size() > kMaxQuietTracks || !(MinSeconds > 0))
        return {};
    const auto* p = reinterpret_cast<const quint8*>(Smf.constData());
    // The search starts from all of time, and each track narrows it to where that track is quiet
    // as well.
    std::vector<TQuiet> quiet{{0, std::numeric_limits<double>::infinity()}};
    std::vector<TQuiet> own;
    for (const TSpan& t : FTracks) {
        if (t.Offset + t.Size > Smf.size())
            return {};
        // This track's stretches without a note starting (after its last
        // one: for good). Tempo changes, controllers and the like start no
        // sound of their own.
        own.clear();
        double last = 0;
        ReadTrack(p + t.Offset, t.Size, [&](qint64 Tick, quint8 Status, quint8, const quint8* Data, quint32 N) {
            if ((Status & 0xF0) != 0x90 || N < 2 || Data[1] == 0)
                return;
            const double at = SecondsAt(Tick);
            // With notes at 3 and 20 seconds and a minimum of 5, the gap 0 to 3 is too short, {3,
            // 20} is kept, and the stretch from 20 on is added after the walk.
            if (at - last >= MinSeconds && last < UpTo)
                own.push_back({last, at});
            last = at;
        });
        if (last < UpTo)
            own.push_back({last, std::numeric_limits<double>::infinity()});
        // Short overlaps can go at once, as further tracks only shrink them. An overlap starts
        // where one of its two parts starts, so it too begins before UpTo.
        quiet = Intersect(quiet, own, MinSeconds);
    }
    return quiet;
}

double TMidiTimeline::SecondsAt(qint64 Tick) const
{
    if (FTempos.empty() || Tick <= 0)
        return 0;
    // Finds the first tempo after Tick; the one before it is in force, and the time runs on
    // linearly from there.
    auto it = std::upper_bound(FTempos.begin(), FTempos.end(), Tick,
                               [](qint64 T, const TTempo& M) { return T < M.Tick; });
    const TTempo& m = *(it - 1);
    return m.Seconds + double(Tick - m.Tick) * m.SecondsPerTick;
}

qint64 TMidiTimeline::TickAt(double Seconds) const
{
    if (FTempos.empty() || !(Seconds > 0))
        return 0;
    auto it = std::upper_bound(FTempos.begin(), FTempos.end(), Seconds,
                               [](double S, const TTempo& M) { return S < M.Seconds; });
    const TTempo& m = *(it - 1);
    // The division may land just under a whole tick, and the small addition before the floor keeps
    // such a result from falling to the tick before. Values too large for the cast become the
    // largest tick.
    const double ticks = double(m.Tick) + (Seconds - m.Seconds) / m.SecondsPerTick;
    return ticks >= 9.2e18 ? std::numeric_limits<qint64>::max() : qint64(std::floor(ticks + 1e-9));
}

} // namespace svaudio::detail
