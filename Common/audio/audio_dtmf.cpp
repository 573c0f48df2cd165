/*
 * Synthesises key tones while the stream is pulled: CreateDTMFStream copies the keys into a heap
 * state, and DTMFStreamProc advances that state sample by sample. Each key passes through four
 * phases, changed by a byte counter. Since the whole position lives in the state, a pull may end
 * in the middle of a phase and the next one carries on from there.
 */
#include "Common/audio/audio_dtmf.h"

#include "Common/sv_entrykinds.h"

#include <cmath>
#include <cstring>
#include <numbers>

using namespace svaudio;

namespace {

constexpr int kRate = 44100;
constexpr double kTwoPi = 2 * std::numbers::pi;

// The numbers are not the playing order, which is rising, steady, falling, gap.
enum TKeyPhase { kpRising = 0, kpFalling = 1, kpSteady = 2, kpGap = 3 };

// One per stream; made with it and released by its free sync.
struct TDTMFState {
    int Low = 0;
    int High = 0;
    double Phase1 = 0;
    double Phase2 = 0;
    int Index = 0;
    // Bytes made in the current phase, 2 per sample; it returns to 0 at each phase change.
    qint64 Counter = 0;
    int Phase = kpRising;
    // The spare zero byte is read as a key after the last one and gives the closing silent slot.
    char Keys[DTMF_MAX_KEYS + 1] = {};
    int Count = 0;
    int T = 0; // bytes of 0.08 s
};

double Advance(double Phase, int Freq)
{
    Phase += kTwoPi * Freq / kRate;
    // One subtraction is enough, as the largest step (1633 Hz) is only about 0.23 radians.
    if (Phase > kTwoPi)
        Phase -= kTwoPi;
    return Phase;
}

quint32 DTMFStreamProc(THandle, void* Buffer, quint32 Length, void* User)
{
    auto* st = static_cast<TDTMFState*>(User);
    auto* out = static_cast<qint16*>(Buffer);
    const quint32 samples = Length / 2;
    const double quarter = st->T / 4;
    for (quint32 i = 0; i < samples; ++i) {
        st->Phase1 = Advance(st->Phase1, st->Low);
        st->Phase2 = Advance(st->Phase2, st->High);
        // Each tone peaks at 12000, so the sum stays within 24000 and fits 16 bits.
        int sample = int(std::trunc(std::sin(st->Phase1) * 12000)) + int(std::trunc(std::sin(st->Phase2) * 12000));
        st->Counter += 2;
        double factor = 0;
        switch (st->Phase) {
        case kpRising: {
            // The test is > and not >=, so index Count still plays as silence: with 3 keys, index
            // 3 is the silent slot and index 4 ends the stream.
            if (st->Index > st->Count) {
                // The end: what this call made before it is kept, so the
                // stream's length does not depend on the size of the pulls.
                return (i * 2) | STREAMPROC_END;
            }
            const TDTMFFrequencies f = GetDTMFFrequencies(st->Keys[st->Index]);
            st->Low = f.Low;
            st->High = f.High;
            if (f.Low == 0 && f.High == 0) {
                // A key without tones is silence: phases left where the
                // previous key's gap took them would hold a constant
                // offset (a thump) through the whole slot.
                st->Phase1 = 0;
                st->Phase2 = 0;
                sample = 0;
            }
            factor = st->Counter / quarter;
            // With T = 7056 a quarter is 1764 bytes; the first count above it is 1766, so the rise
            // takes 883 samples.
            if (st->Counter > quarter) {
                st->Counter = 0;
                st->Phase = kpSteady;
            }
            break;
        }
        case kpSteady:
            factor = 1;
            if (st->Counter > st->T) {
                st->Counter = 0;
                st->Phase = kpFalling;
            }
            break;
        case kpFalling:
            factor = 1 - st->Counter / quarter;
            if (st->Counter > quarter) {
                st->Counter = 0;
                st->Phase = kpGap;
                // The index moves on before the gap, so the end is noticed only after the gap has
                // been played.
                ++st->Index;
                st->Phase1 = 0;
                st->Phase2 = 0;
            }
            break;
        default:
            factor = 0;
            if (st->Counter > st->T / 2) {
                st->Counter = 0;
                st->Phase = kpRising;
            }
            break;
        }
        out[i] = qint16(std::trunc(sample * factor));
    }
    return Length;
}

void ReleaseState(THandle, THandle, quint32, void* User)
{
    delete static_cast<TDTMFState*>(User);
}

} // namespace

TDTMFFrequencies GetDTMFFrequencies(char AKey)
{
    static const char* const rows[4] = {"123A", "456B", "789C", "*0#D"};
    static const int low[4] = {697, 770, 852, 941};
    static const int high[4] = {1209, 1336, 1477, 1633};
    // strchr also finds a string's terminator, so a zero key would otherwise match the first row
    // at column 4, past the end of high.
    if (AKey == 0)
        return {};
    for (int r = 0; r < 4; ++r) {
        const char* p = std::strchr(rows[r], AKey);
        // The row gives the low tone and the column the high one: "6" is row 1, column 2, hence
        // 770 and 1477 Hz.
        if (p)
            return {low[r], high[int(p - rows[r])]};
    }
    return {};
}

THandle CreateDTMFStream(const QString& AEntry, quint32 AFlags)
{
    auto* st = new TDTMFState;
    // Single-byte keys; anything outside Latin-1 becomes '?', a silent key.
    const QByteArray keys = GetDTMFSequence(AEntry).toLatin1().left(DTMF_MAX_KEYS);
    std::memcpy(st->Keys, keys.constData(), size_t(keys.size()));
    st->Count = int(keys.size());

    // DTMFStreamProc writes 16-bit samples, so flags asking for another format must not reach the
    // stream.
    const quint32 flags = AFlags & ~(SAMPLE_FLOAT | SAMPLE_8BITS | SAMPLE_MONO);
    const THandle h = StreamCreate(kRate, 1, flags, &DTMFStreamProc, st);
    if (!h) {
        delete st;
        return 0;
    }
    // The conversion needs the handle, so T is filled in after creation and before the stream is
    // handed out: 0.08 s is 7056 bytes.
    st->T = int(ChannelSeconds2Bytes(h, 0.08));
    // Once this sync is set, freeing the stream deletes the state. If it cannot be set, the stream
    // goes first, because its procedure still points to the state.
    if (!ChannelSetSync(h, SYNC_FREE, 0, &ReleaseState, st)) {
        StreamFree(h);
        delete st;
        return 0;
    }
    return h;
}
