#pragma once

// The timeline of a Standard MIDI File, read from its bytes without playing
// it: where each track ends and how its tempo changes turn ticks into
// seconds. It gives a MIDI stream its length and the tick of a seek target
// in time proportional to the file's size, however long the file lasts.
//
// Threads: a timeline is a value; any thread may read it.

#include <QByteArray>

#include <vector>

namespace svaudio::detail {

class TMidiTimeline {
public:
    // Reads the header and every track of Smf (a file starting "MThd").
    // False when there is no usable header (no tracks, a division of 0, or
    // SMPTE time, which the synthesizer does not play). A track that breaks
    // off ends at its last whole event.
    bool Read(const QByteArray& Smf);

    // The last tick of the file: the latest end of track (the last event of
    // a track that has none).
    qint64 EndTick() const { return FEndTick; }
    // Seconds from the start to Tick, and the tick at Seconds.
    double SecondsAt(qint64 Tick) const;
    qint64 TickAt(double Seconds) const;
    double EndSeconds() const { return SecondsAt(FEndTick); }

    // Events read, over all tracks.
    qint64 Events() const { return FEvents; }
    // The most notes held at once over the file (each key of each channel
    // once per track; a note without its end is held to the end).
    int PeakNotes() const { return FPeakNotes; }

    // The notes that sound at Tick by the events of Smf (the bytes given to
    // Read) up to it: started and not ended, or ended while the sustain
    // pedal of their channel is held down.
    struct TNote {
        int Chan = 0, Key = 0, Velocity = 0;
    };
    std::vector<TNote> NotesHeldAt(const QByteArray& Smf, qint64 Tick) const;

    // Smf (the bytes given to Read) as a file of one track that holds every
    // event of all its tracks in the order a player takes them (by tick;
    // at one tick by track, then as the track has them), with one end of
    // track at EndTick. FluidSynth's player plays no more than 127 tracks
    // (a file of more is silence); this plays all.
    QByteArray MergedTracks(const QByteArray& Smf) const;

    // The stretches of at least MinSeconds in which no note starts in any
    // track of Smf (the bytes given to Read), from those that begin before
    // UpTo; the last one has no end. Empty for a file of more than
    // kMaxQuietTracks tracks (the search would cost too much).
    struct TQuiet {
        double From = 0, To = 0;
    };
    std::vector<TQuiet> QuietStretches(const QByteArray& Smf, double MinSeconds, double UpTo) const;
    static constexpr size_t kMaxQuietTracks = 256;

private:
    struct TSpan {
        qint64 Offset = 0, Size = 0;
    };
    std::vector<TSpan> FTracks; // the track chunks' bodies in the file
    struct TTempo {
        qint64 Tick = 0;
        double Seconds = 0;      // at Tick
        double SecondsPerTick = 0;
    };
    int FDivision = 0;
    qint64 FEndTick = 0;
    qint64 FEvents = 0;
    int FPeakNotes = 0;
    std::vector<TTempo> FTempos; // by tick, the first at tick 0
};

} // namespace svaudio::detail
