#pragma once

// Standard MIDI Files made in code, for the tests of MIDI playback and of
// what measures it.

#include <QByteArray>

#include <utility>
#include <vector>

namespace svtest {

inline QByteArray MidiVarLen(quint32 V)
{
    QByteArray b(1, char(V & 0x7F));
    while (V >>= 7)
        b.prepend(char(0x80 | (V & 0x7F)));
    return b;
}

// One event of a track: the ticks since the one before, and its bytes.
struct TMidiEvent {
    quint32 Delta;
    QByteArray Bytes;
};

// A file of the given division whose tracks are lists of events; each track
// gets its end after EndDelta.
inline QByteArray MidiFile(int Division, const std::vector<std::pair<std::vector<TMidiEvent>, quint32>>& Tracks)
{
    auto be = [](quint32 V, int N) {
        QByteArray b;
        for (int i = N - 1; i >= 0; --i)
            b.append(char((V >> (8 * i)) & 0xFF));
        return b;
    };
    QByteArray smf = "MThd" + be(6, 4) + be(Tracks.size() > 1 ? 1 : 0, 2) + be(quint32(Tracks.size()), 2) +
                     be(quint32(Division), 2);
    for (const auto& [events, endDelta] : Tracks) {
        QByteArray t;
        for (const TMidiEvent& e : events)
            t += MidiVarLen(e.Delta) + e.Bytes;
        t += MidiVarLen(endDelta) + QByteArray("\xFF\x2F\x00", 3);
        smf += "MTrk" + be(quint32(t.size()), 4) + t;
    }
    return smf;
}

inline QByteArray MidiTempo(quint32 MicrosPerQuarter)
{
    QByteArray b("\xFF\x51\x03", 3);
    for (int i = 2; i >= 0; --i)
        b.append(char((MicrosPerQuarter >> (8 * i)) & 0xFF));
    return b;
}

// Program Program on channel Chan (0-based), and notes there.
inline QByteArray MidiProgram(int Program, int Chan = 0) { return QByteArray(1, char(0xC0 | Chan)) + char(Program); }
inline QByteArray NoteOn(int Key, int Velocity = 100, int Chan = 0)
{
    return QByteArray(1, char(0x90 | Chan)) + char(Key) + char(Velocity);
}
inline QByteArray NoteOff(int Key, int Chan = 0) { return QByteArray(1, char(0x80 | Chan)) + char(Key) + char(64); }
inline QByteArray MidiController(int Controller, int Value, int Chan = 0)
{
    return QByteArray(1, char(0xB0 | Chan)) + char(Controller) + char(Value);
}

} // namespace svtest
