#pragma once

// A Standard MIDI File that starts ANotes notes at its first tick (all
// sixteen channels, every key) and ends them a beat later: a file whose
// first block takes FluidSynth a long time to render (about 8 s a million
// notes), for the tests of reads that must not wait for that.

#include <QByteArray>
#include <QtGlobal>

namespace svtest {

inline QByteArray DenseMidiBytes(int ANotes)
{
    QByteArray track;
    track.reserve(ANotes * 8 + 16);
    for (int i = 0; i < ANotes; ++i) {
        const char ev[] = {0, char(0x90 | (i % 16)), char((i / 16) % 128), 100};
        track.append(ev, 4);
    }
    for (int i = 0; i < ANotes; ++i) {
        if (i == 0)
            track.append("\x83\x60", 2); // 480 ticks: one beat
        else
            track.append('\0');
        const char ev[] = {char(0x80 | (i % 16)), char((i / 16) % 128), 0};
        track.append(ev, 3);
    }
    track.append("\x00\xFF\x2F\x00", 4);
    auto be32 = [](quint32 V) {
        QByteArray b;
        for (int s = 24; s >= 0; s -= 8)
            b.append(char((V >> s) & 0xFF));
        return b;
    };
    return QByteArray("MThd\x00\x00\x00\x06\x00\x00\x00\x01\x01\xE0", 14) + "MTrk" + be32(quint32(track.size())) + track;
}

} // namespace svtest
