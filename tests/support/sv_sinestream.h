#pragma once

// An endless stereo sine as a stream procedure, for tests and benchmarks
// that play or mix a known signal: both channels of frame N are
// Amp * sin(2 pi Freq N / Rate).

#include "platform/audiolib/sv_audiolib.h"

#include <atomic>
#include <cmath>

namespace svtest {

struct TSine {
    double Freq = 1000;
    float Amp = 0.5f;
    // Frames made so far; the output's thread counts, the test reads.
    std::atomic<qint64> N{0};
    double Rate = 48000;
};

inline quint32 SineProc(svaudio::THandle, void* Buffer, quint32 Length, void* User)
{
    auto* s = static_cast<TSine*>(User);
    auto* f = static_cast<float*>(Buffer);
    qint64 n = s->N.load();
    for (quint32 i = 0; i < Length / 8; ++i, ++n)
        f[2 * i] = f[2 * i + 1] = s->Amp * float(std::sin(2 * M_PI * s->Freq * double(n) / s->Rate));
    s->N.store(n);
    return Length;
}

} // namespace svtest
