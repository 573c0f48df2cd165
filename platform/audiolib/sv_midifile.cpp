#include "platform/audiolib/sv_midifile.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace svaudio::detail {

namespace {

// 120 beats a minute until a tempo event says otherwise.
constexpr quint32 kDefaultMicrosPerQuarter = 500000;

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

} // namespace

bool TMidiTimeline::Read(const QByteArray& Smf)
{
    *this = TMidiTimeline();
    const auto* p = reinterpret_cast<const quint8*>(Smf.constData());
    const qint64 size = Smf.size();
    if (size < 14 || !Smf.startsWith("MThd"))
        return false;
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
    qint64 at = 8 + qint64(headerLen);
    quint32 seen = 0;
    while (at + 8 <= size && seen < tracks) {
        const quint32 len = Be(p + at + 4, 4);
        const bool isTrack = Smf.mid(at, 4) == "MTrk";
        const qint64 body = at + 8;
        const qint64 avail = std::min<qint64>(len, size - body);
        at = body + qint64(len);
        if (!isTrack)
            continue; // a chunk of another kind is skipped, as the format asks
        ++seen;
        TTrackReader r(p + body, avail);
        qint64 tick = 0, lastTick = 0;
        quint8 running = 0;
        for (;;) {
            quint32 delta;
            quint8 b;
            if (!r.VarLen(delta) || !r.Byte(b))
                break;
            tick += delta;
            quint8 status = b;
            bool haveFirstData = false;
            if (b < 0x80) {
                if (!running)
                    break; // data without a status: the track is broken here
                status = running;
                haveFirstData = true;
            }
            if (status == 0xFF) {
                quint8 type;
                quint32 n;
                if (!r.Byte(type) || !r.VarLen(n))
                    break;
                const quint8* data = r.Take(n);
                if (!data)
                    break;
                ++FEvents;
                lastTick = tick;
                if (type == 0x2F)
                    break; // the end of the track
                if (type == 0x51 && n == 3) {
                    const quint32 micros = Be(data, 3);
                    if (micros > 0)
                        changes.push_back({tick, micros});
                }
                running = 0;
                continue;
            }
            if (status == 0xF0 || status == 0xF7) {
                quint32 n;
                if (!r.VarLen(n) || !r.Take(n))
                    break;
                ++FEvents;
                lastTick = tick;
                running = 0;
                continue;
            }
            if (status > 0xEF)
                break; // no other system message belongs in a file
            const int dataBytes = (status & 0xF0) == 0xC0 || (status & 0xF0) == 0xD0 ? 1 : 2;
            const int more = dataBytes - (haveFirstData ? 1 : 0);
            if (more > 0 && !r.Take(quint32(more)))
                break;
            running = status;
            ++FEvents;
            lastTick = tick;
        }
        FEndTick = std::max(FEndTick, lastTick);
    }
    if (seen == 0)
        return false;

    // Tempo changes of every track act on the whole file; at one tick the
    // last one read counts.
    std::stable_sort(changes.begin(), changes.end(), [](const TChange& A, const TChange& B) { return A.Tick < B.Tick; });
    const double perQuarter = 1e-6 / double(FDivision);
    FTempos.push_back(TTempo{0, 0.0, kDefaultMicrosPerQuarter * perQuarter});
    for (const TChange& c : changes) {
        TTempo& last = FTempos.back();
        const double spt = c.Micros * perQuarter;
        if (c.Tick == last.Tick) {
            last.SecondsPerTick = spt;
            continue;
        }
        FTempos.push_back(TTempo{c.Tick, last.Seconds + double(c.Tick - last.Tick) * last.SecondsPerTick, spt});
    }
    return true;
}

double TMidiTimeline::SecondsAt(qint64 Tick) const
{
    if (FTempos.empty() || Tick <= 0)
        return 0;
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
    const double ticks = double(m.Tick) + (Seconds - m.Seconds) / m.SecondsPerTick;
    return ticks >= 9.2e18 ? std::numeric_limits<qint64>::max() : qint64(std::floor(ticks + 1e-9));
}

} // namespace svaudio::detail
