#pragma once

// The built-in effects: volume, peaking equaliser, feed-forward compressor
// and biquad filter. Parameters are set on any thread (copied under a lock
// the processing side only tries) and take effect from the next block.

#include "platform/audiolib/sv_audiochannel.h"

#include <array>
#include <atomic>
#include <memory>
#include <mutex>

namespace svaudio::detail {

// Second-order section, transposed direct form II, one state per channel.
struct TBiquad {
    double B0 = 1, B1 = 0, B2 = 0, A1 = 0, A2 = 0;
    std::array<double, 8> Z1{}, Z2{};

    // Audio EQ cookbook forms; BwOctaves > 0 wins over Q.
    void Design(int Filter, double Freq, double Center, double GainDb, double BwOctaves, double Q);
    float Run(int Chan, float X)
    {
        const double y = B0 * X + Z1[size_t(Chan)];
        Z1[size_t(Chan)] = B1 * X - A1 * y + Z2[size_t(Chan)];
        Z2[size_t(Chan)] = B2 * X - A2 * y;
        return float(y);
    }
    // Both channels of a stereo block at once: two independent chains.
    void RunStereo(float* Data, qint64 Frames)
    {
        double l1 = Z1[0], l2 = Z2[0], r1 = Z1[1], r2 = Z2[1];
        const double b0 = B0, b1 = B1, b2 = B2, a1 = A1, a2 = A2;
        for (qint64 f = 0; f < Frames; ++f) {
            const double xl = Data[2 * f], xr = Data[2 * f + 1];
            const double yl = b0 * xl + l1, yr = b0 * xr + r1;
            l1 = b1 * xl - a1 * yl + l2;
            r1 = b1 * xr - a1 * yr + r2;
            l2 = b2 * xl - a2 * yl;
            r2 = b2 * xr - a2 * yr;
            Data[2 * f] = float(yl);
            Data[2 * f + 1] = float(yr);
        }
        Z1[0] = l1, Z2[0] = l2, Z1[1] = r1, Z2[1] = r2;
    }
    // Two sections in series over a stereo block in one pass, as First's
    // RunStereo followed by Second's gives it, but for the first section's
    // output, which stays a double here instead of being stored as a float
    // in between: the two differ by a float's rounding or so (below
    // -120 dBFS), and an optimiser is free to keep such a round trip in
    // registers anyway. Each section's chain waits on its own previous
    // sample only, so the two run side by side: an equaliser's bands cost
    // half of what one pass per band costs.
    static void RunStereoPair(TBiquad& First, TBiquad& Second, float* Data, qint64 Frames)
    {
        double l1 = First.Z1[0], l2 = First.Z2[0], r1 = First.Z1[1], r2 = First.Z2[1];
        double m1 = Second.Z1[0], m2 = Second.Z2[0], s1 = Second.Z1[1], s2 = Second.Z2[1];
        const double b0 = First.B0, b1 = First.B1, b2 = First.B2, a1 = First.A1, a2 = First.A2;
        const double c0 = Second.B0, c1 = Second.B1, c2 = Second.B2, d1 = Second.A1, d2 = Second.A2;
        for (qint64 f = 0; f < Frames; ++f) {
            const double xl = Data[2 * f], xr = Data[2 * f + 1];
            const double yl = b0 * xl + l1, yr = b0 * xr + r1;
            l1 = b1 * xl - a1 * yl + l2;
            r1 = b1 * xr - a1 * yr + r2;
            l2 = b2 * xl - a2 * yl;
            r2 = b2 * xr - a2 * yr;
            const double vl = c0 * yl + m1, vr = c0 * yr + s1;
            m1 = c1 * yl - d1 * vl + m2;
            s1 = c1 * yr - d1 * vr + s2;
            m2 = c2 * yl - d2 * vl;
            s2 = c2 * yr - d2 * vr;
            Data[2 * f] = float(vl);
            Data[2 * f + 1] = float(vr);
        }
        First.Z1[0] = l1, First.Z2[0] = l2, First.Z1[1] = r1, First.Z2[1] = r2;
        Second.Z1[0] = m1, Second.Z2[0] = m2, Second.Z1[1] = s1, Second.Z2[1] = s2;
    }
    // One channel of an interleaved block, the state kept in registers.
    void RunChannel(int Chan, float* Data, qint64 Frames, int Chans)
    {
        double z1 = Z1[size_t(Chan)], z2 = Z2[size_t(Chan)];
        const double b0 = B0, b1 = B1, b2 = B2, a1 = A1, a2 = A2;
        for (qint64 f = 0; f < Frames; ++f) {
            const double x = Data[f * Chans + Chan];
            const double y = b0 * x + z1;
            z1 = b1 * x - a1 * y + z2;
            z2 = b2 * x - a2 * y;
            Data[f * Chans + Chan] = float(y);
        }
        Z1[size_t(Chan)] = z1;
        Z2[size_t(Chan)] = z2;
    }
};

// The effect for Type on a channel of that rate; null for an unknown type.
std::shared_ptr<TEffect> MakeEffect(quint32 Type, quint32 Freq);

} // namespace svaudio::detail
