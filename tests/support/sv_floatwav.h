#pragma once

// The bytes of a 32-bit float WAV file made in code: every channel of frame
// i gets ASample(i), or the interleaved samples given. For fixtures whose
// exact samples a test or benchmark reads back.

#include <QByteArray>
#include <QtGlobal>

#include <cstring>
#include <functional>
#include <vector>

namespace svtest {

inline QByteArray FloatWavBytes(quint32 ARate, int AChans, const std::vector<float>& AInterleaved)
{
    QByteArray data(qsizetype(AInterleaved.size() * 4), Qt::Uninitialized);
    if (!AInterleaved.empty())
        std::memcpy(data.data(), AInterleaved.data(), size_t(data.size()));
    auto le = [](QByteArray& b, quint32 v, int n) {
        for (int i = 0; i < n; ++i)
            b.append(char((v >> (8 * i)) & 0xFF));
    };
    QByteArray h("RIFF");
    le(h, quint32(36 + data.size()), 4);
    h.append("WAVEfmt ");
    le(h, 16, 4);
    le(h, 3, 2);
    le(h, quint32(AChans), 2);
    le(h, ARate, 4);
    le(h, ARate * quint32(AChans) * 4, 4);
    le(h, quint32(AChans) * 4, 2);
    le(h, 32, 2);
    h.append("data");
    le(h, quint32(data.size()), 4);
    return h + data;
}

inline QByteArray FloatWavBytes(quint32 ARate, int AChans, qint64 AFrames, const std::function<float(qint64)>& ASample)
{
    std::vector<float> f(size_t(AFrames * AChans));
    for (qint64 i = 0; i < AFrames; ++i) {
        const float v = ASample(i);
        for (int c = 0; c < AChans; ++c)
            f[size_t(i * AChans + c)] = v;
    }
    return FloatWavBytes(ARate, AChans, f);
}

} // namespace svtest
