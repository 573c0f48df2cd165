#pragma once

// Signals for the analysis tests, written as WAV files in code (exact
// samples, no dither), and ffmpeg's own loudness reading as the independent
// reference.

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QString>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

namespace lvtest {

// Frame f, channel c -> sample value.
using TSignal = std::function<float(qint64 f, int c)>;

// A WAV file of Seconds at Rate with Chans channels: 32-bit float, or
// 16-bit PCM when Pcm16 (for long files).
inline bool WriteWav(const QString& Path, double Seconds, int Rate, int Chans, const TSignal& Sig,
                     bool Pcm16 = false)
{
    const qint64 frames = qint64(std::llround(Seconds * Rate));
    const int bytesPerSample = Pcm16 ? 2 : 4;
    const quint32 dataBytes = quint32(frames * Chans * bytesPerSample);
    QFile f(Path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    auto u32 = [&](quint32 v) { f.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](quint16 v) { f.write(reinterpret_cast<const char*>(&v), 2); };
    f.write("RIFF");
    u32(36 + dataBytes);
    f.write("WAVEfmt ");
    u32(16);
    u16(Pcm16 ? 1 : 3);
    u16(quint16(Chans));
    u32(quint32(Rate));
    u32(quint32(Rate * Chans * bytesPerSample));
    u16(quint16(Chans * bytesPerSample));
    u16(quint16(bytesPerSample * 8));
    f.write("data");
    u32(dataBytes);
    QByteArray block;
    block.reserve(1 << 20);
    for (qint64 i = 0; i < frames; ++i) {
        for (int c = 0; c < Chans; ++c) {
            const float s = Sig(i, c);
            if (Pcm16) {
                const qint16 v = qint16(std::lround(std::clamp(s, -1.0f, 1.0f) * 32767.0f));
                block.append(reinterpret_cast<const char*>(&v), 2);
            } else {
                block.append(reinterpret_cast<const char*>(&s), 4);
            }
        }
        if (block.size() >= (1 << 20)) {
            f.write(block);
            block.clear();
        }
    }
    f.write(block);
    return f.flush();
}

inline TSignal Sine(double Hz, double Peak, int Rate)
{
    return [=](qint64 f, int) { return float(Peak * std::sin(2 * M_PI * Hz * double(f) / Rate)); };
}

inline TSignal Silence()
{
    return [](qint64, int) { return 0.0f; };
}

// Sound from StartSec to EndSec (a 440 Hz sine at -6 dBFS), silence around.
inline TSignal Gated(double StartSec, double EndSec, int Rate)
{
    const TSignal s = Sine(440, 0.5, Rate);
    return [=](qint64 f, int c) {
        const double t = double(f) / Rate;
        return t >= StartSec && t < EndSec ? s(f, c) : 0.0f;
    };
}

// A click (20 ms of a decaying 1 kHz tone) at every beat of Bpm.
inline TSignal Clicks(double Bpm, int Rate)
{
    const qint64 period = qint64(std::llround(Rate * 60.0 / Bpm));
    const qint64 len = Rate / 50;
    return [=](qint64 f, int) {
        const qint64 k = f % period;
        if (k >= len)
            return 0.0f;
        return float(0.8 * std::exp(-double(k) / (len / 4.0)) * std::sin(2 * M_PI * 1000.0 * double(k) / Rate));
    };
}

// ffmpeg's integrated loudness of the file (LUFS) as the suite plays it: a
// mono file counted as dual mono (the mixer puts it on both channels at
// full level); NaN when it gave none.
inline double FfmpegLoudness(const QString& File)
{
    QProcess p;
    p.start(QStringLiteral("ffmpeg"), {QStringLiteral("-nostats"), QStringLiteral("-i"), File, QStringLiteral("-af"),
                                       QStringLiteral("ebur128=framelog=verbose:dualmono=true"), QStringLiteral("-f"),
                                       QStringLiteral("null"), QStringLiteral("-")});
    if (!p.waitForFinished(120000))
        return NAN;
    const QString err = QString::fromUtf8(p.readAllStandardError());
    const QRegularExpression re(QStringLiteral("I:\\s+(-?[0-9.]+) LUFS"));
    QRegularExpressionMatchIterator it = re.globalMatch(err);
    double v = NAN;
    while (it.hasNext())
        v = it.next().captured(1).toDouble();
    return v;
}

} // namespace lvtest
