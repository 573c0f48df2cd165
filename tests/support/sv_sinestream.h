#pragma once

// An endless stereo sine as a stream procedure, for tests and benchmarks
// that play or mix a known signal: both channels of frame N are
// Amp * sin(2 pi Freq N / Rate).

#include "platform/audiolib/sv_audiolib.h"

#include <cmath>

namespace svtest {

struct TSine {
    double Freq = 1000;
    float Amp = 0.5f;
    qint64 N = 0;
    double Rate = 48000;
};

inline quint32 SineProc(svaudio::THandle, void* Buffer, quint32 Length, void* User)
{
    auto* s = static_cast<TSine*>(User);
    auto* f = static_cast<float*>(Buffer);
    for (quint32 i = 0; i < Length / 8; ++i, ++s->N)
        f[2 * i] = f[2 * i + 1] = s->Amp * float(std::sin(2 * M_PI * s->Freq * double(s->N) / s->Rate));
    return Length;
}

} // namespace svtest
