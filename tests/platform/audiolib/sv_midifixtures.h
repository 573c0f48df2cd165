#pragma once

// Standard MIDI Files made in code, for the tests of MIDI playback and of
// what measures it.

#include <QByteArray>

#include <algorithm>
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

// Events at absolute ticks (in any order; at one tick in the order given)
// as a track's list.
inline std::vector<TMidiEvent> MidiTrackAt(std::vector<std::pair<quint32, QByteArray>> At)
{
    std::stable_sort(At.begin(), At.end(), [](const auto& A, const auto& B) { return A.first < B.first; });
    std::vector<TMidiEvent> out;
    quint32 last = 0;
    for (const auto& [tick, bytes] : At) {
        out.push_back({tick - last, bytes});
        last = tick;
    }
    return out;
}

// A General MIDI band arrangement of Bars bars of 4/4 at 120 a minute
// (division 480) in one track: drums, bass, piano chords, a string pad,
// brass stabs and a lead line; velocities 90 to 120 (times Scale), the
// volume controller at 100 on every channel.
inline QByteArray DenseBandMidi(int Bars, double Scale = 1.0)
{
    std::vector<std::pair<quint32, QByteArray>> at;
    const auto vel = [&](int V) { return std::clamp(int(V * Scale + 0.5), 1, 127); };
    const auto note = [&](quint32 From, quint32 Len, int Key, int V, int Chan) {
        at.push_back({From, NoteOn(Key, vel(V), Chan)});
        at.push_back({From + Len, NoteOff(Key, Chan)});
    };
    const int programs[][2] = {{0, 0}, {1, 33}, {2, 48}, {3, 61}, {4, 80}};
    for (const auto& [chan, program] : programs)
        at.push_back({0, MidiProgram(program, chan)});
    for (int chan : {0, 1, 2, 3, 4, 9})
        at.push_back({0, MidiController(7, 100, chan)});
    const int roots[] = {48, 53, 55, 50};
    const quint32 beat = 480, bar = 4 * beat;
    for (int b = 0; b < Bars; ++b) {
        const quint32 t = quint32(b) * bar;
        const int root = roots[b % 4];
        for (int i = 0; i < 4; ++i) {
            const quint32 q = t + quint32(i) * beat;
            note(q, 120, i % 2 ? 38 : 36, 120, 9);          // kick, snare
            note(q, 60, 42, 100, 9);                         // hi-hat
            note(q + beat / 2, 60, 42, 90, 9);
            note(q, beat - 20, root - 12 + (i == 3 ? 7 : 0), 115, 1); // bass
            for (int k : {12, 16, 19})
                note(q, beat - 40, root + k, 105, 0);        // piano
            note(q, beat / 2, root + 24 + (i * 2) % 7, 110, 4); // lead
            note(q + beat / 2, beat / 2, root + 26 + (i * 3) % 5, 100, 4);
        }
        for (int k : {0, 7, 12, 16})
            note(t, bar - 10, root + 12 + k, 95, 2);         // strings
        for (int k : {12, 16, 19})
            note(t + beat * 3 / 2, beat / 2, root + 12 + k, 120, 3); // brass
    }
    return MidiFile(480, {{MidiTrackAt(std::move(at)), 480}});
}

} // namespace svtest
