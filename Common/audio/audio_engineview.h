#pragma once

// An engine as the playlist logic sees it: its time marks, whether it plays,
// its lengths, and the two calls that make new marks take effect. The
// playback engines (TPlaybackEngine) implement TMixEngine; the mix, fade and
// start-time arithmetic and the preload record reach an engine only through
// it, so they build and test without audio.
//
// Thread rules: main thread only, like the engines' own operations.

#include <QString>

#include <QtGlobal>

// Engine time marks, all in ms. Mix and fade-out marks and the outro count
// back from the end of the stream; cue-in and cue-out are absolute.
enum TTimeMarkType {
    tmFadeIn,          // length of the fade-in at the start
    tmFadeOut,         // the fade-out starts this long before the end
    tmFadeOutDuration, // length of the fade-out
    tmMix,             // the next track starts this long before the end
    tmCueIn,           // start position
    tmCueOut,          // end position
    tmLen,             // a length kept by the controller
    tmIntro,           // kept for the controller
    tmOutro,           // before the end; 0 or less: none
    tmEndSilence,      // read-only: tmLen - tmCueOut
};

// A set of time marks (16 bits, one per mark).
struct TTimeMarkTypes {
    quint16 Bits = 0;

    static constexpr quint16 Bit(TTimeMarkType t) { return quint16(1u << unsigned(t)); }
    bool Has(TTimeMarkType t) const { return (Bits & Bit(t)) != 0; }
    void Include(TTimeMarkType t) { Bits |= Bit(t); }
    void Exclude(TTimeMarkType t) { Bits &= quint16(~Bit(t)); }
    bool operator==(const TTimeMarkTypes&) const = default;
};

// Scoped: "psNone" also names a jingle position (Common/com_lists.h).
enum class TPlaybackState { psNone, psPlay, psPause, psEnd };

class TMixEngine {
public:
    virtual ~TMixEngine() = default;

    // The entry text the engine plays.
    virtual QString FN() const = 0;
    virtual qint32 GetTimeMark(TTimeMarkType AIndex) const = 0;
    // Writing tmEndSilence raises.
    virtual void SetTimeMark(TTimeMarkType AIndex, qint32 Value) = 0;
    // Marks the controller treats as fixed (a stop's fade-out length).
    virtual TTimeMarkTypes TimeMarkFixed() const = 0;
    virtual TPlaybackState PlaybackState() const = 0;
    virtual qint32 GetPlaybackLen() = 0;
    virtual qint32 GetPlaybackPos() = 0;
    // Raises the mix and fade-out events at once when their positions lie
    // behind the playing position already.
    virtual void ProcessTimeMarks() = 0;
    // Places every position sync again from the current marks.
    virtual void UpdateSyncs() = 0;
};
