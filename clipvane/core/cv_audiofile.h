#pragma once

// What a file's audio is, as the decoder finds it before anything reads its
// tags or stores a word about it: whether there is audio at all, and the
// format that was decoded (whatever the file's name says).
//
// Threads: ProbeAudioFile blocks its caller for at most its wait; the rest
// may be called from any thread.

#include <QString>

#include <QtGlobal>

enum class TAudioFileKind {
    Audio,      // it decodes and holds audio
    NotAudio,   // empty, or no format the decoder knows, or no audio in it
    CannotOpen, // missing, not a regular file, or not readable for us
    Unreadable, // a format it knows that it cannot decode now (a MIDI file without a sound font)
    NoAnswer,   // the open did not return within the wait (a share that stopped answering)
};

struct TAudioFileProbe {
    TAudioFileKind Kind = TAudioFileKind::CannotOpen;
    quint32 CType = 0; // the decoded format (svaudio::TChannelInfo::ctype) of Audio
};

// Opens FN as a decode stream on the no-sound device, on a thread of its own,
// and waits up to waitMs for it; an open that takes longer goes on alone and
// the file counts as not answering.
TAudioFileProbe ProbeAudioFile(const QString& FN, int waitMs);

// The usual name of a decoded format ("MP3", "OGG", "FLAC", "M4A", "WAV",
// ...); empty for a format that has none (one FFmpeg reads otherwise).
QString DecodedFormatName(quint32 ctype);

// The format as the file information names it: the upper-case extension
// when the decoded format goes by it (an MP4 file named .m4b stays "M4B"),
// else the decoded format's name (Ogg data named .m4a is "OGG"); the
// extension when the format has no name of its own.
QString AudioFormatLabel(const QString& suffix, quint32 ctype);
