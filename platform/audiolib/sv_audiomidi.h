#pragma once

// MIDI files (Standard MIDI Files, .kar among them, and RIFF-wrapped .rmi)
// rendered by FluidSynth with a General MIDI sound font: stereo at 44.1 kHz.
// One instrument plays at the level of other audio; a file that holds many
// notes at once plays at a gain lowered by how many it holds at most, and
// no sample passes full scale (the loudest are bent softly towards it).
//
// The length is the file's own: from its tempo map to the end of its last
// track, read from the bytes without playing them (bounded, however long
// the file says it lasts). A seek starts the player at the target's tick:
// it reads the events before it without their notes, so programs and
// controllers are where a linear play would have them, and starts the notes
// held across the target (by their events, the sustain pedal's too) anew
// there. Nothing before the target is rendered. A stretch
// of 5 s or more in which no note starts is not rendered either once every
// voice has died away: it is known silence (SilentFrames), and a seek into
// it only moves the position. The sound font is loaded on the first read
// (its samples as notes need them).
//
// Threads: one thread at a time (the channel's lock).

#include "platform/audiolib/sv_audiochannel.h"

#include <QByteArray>

#include <memory>

namespace svaudio::detail {

class TMidiSource final : public TSource {
public:
    // A file whose first bytes say it is MIDI (an "MThd" header, or a RIFF
    // "RMID" file).
    static bool IsMidi(const quint8* Head, size_t Size);
    // ERROR_FILEOPEN (not readable), ERROR_FILEFORM (no MIDI data, too
    // large), ERROR_NOTAVAIL (no sound font), ERROR_MEM.
    static int Open(const QString& FileName, quint32 Flags, std::unique_ptr<TMidiSource>& Out);
    ~TMidiSource() override;

    qint64 Read(quint8* Out, qint64 Frames, bool& Ended) override;
    int Seek(qint64 Frame) override;
    qint64 Length() const override { return FLength; }
    qint64 SilentFrames() override;
    bool IsFile() const override { return true; }
    qint64 FilePosition(quint32 Mode) const override;

    const TFormat& Format() const { return FFormat; }

    struct TImpl;

private:
    TMidiSource();
    std::unique_ptr<TImpl> D;
    TFormat FFormat;
    qint64 FLength = 0;
};

} // namespace svaudio::detail
