#pragma once

// What a file's own header says of its audio, read without a demuxer: the
// first MPEG audio frame's info tag, and the length a WAV, FLAC or MP3
// states exactly. Reading one of these takes a few small reads; opening a
// decode stream probes the data against every demuxer FFmpeg has.
//
// Threads: any thread, concurrently (no state).

#include <QString>

#include <QtGlobal>

#include <cstddef>

namespace svaudio {

// Size of an ID3v2 tag at the start of Head (header, body and footer), 0
// when Head does not start with one.
qint64 Id3v2TagSize(const quint8* Head, size_t Size);

// The first MPEG audio layer III frame header in Head (the file's bytes
// from where an ID3v2 tag would end) and the info tag in that frame.
struct TMp3FirstFrame {
    bool Found = false;     // a layer III frame header with a valid bit rate and rate
    size_t Offset = 0;      // where it starts in Head
    int Version = 0;        // 3: MPEG 1, 2: MPEG 2, 0: MPEG 2.5
    int SampleRate = 0;
    int SamplesPerFrame = 0;  // 1152 (MPEG 1) or 576 (MPEG 2 and 2.5)
    size_t FrameBytes = 0;  // the frame's size by its header
    bool InfoTag = false;   // a Xing or Info tag
    bool Vbri = false;      // a VBRI tag
    bool HasFrameCount = false;  // the Xing or Info tag gives the frame count
    quint32 Frames = 0;     // the frames after this one
    // Encoder delay and padding of a LAME (or FFmpeg) tag after a Xing or
    // Info tag with a frame count: samples FFmpeg counts in the stream's
    // duration and drops when decoding.
    bool HasGaps = false;
    int Delay = 0;
    int Padding = 0;
};
TMp3FirstFrame ReadMp3FirstFrame(const quint8* Head, size_t Size);

// The length of FileName in sample frames at Rate, when its header states
// it so that a decode stream of the file reports the same length:
//  - a WAV of integer PCM (8 to 32 bits) or float (32 or 64 bits), its
//    data chunk's size (not 0 or the "unknown" 0xFFFFFFFF) within the file;
//  - a FLAC whose STREAMINFO gives the total samples;
//  - an MP3 whose first frame, right after the ID3v2 tag, carries a Xing or
//    Info tag with the frame count, and is followed by a frame of the same
//    kind: the frames times their samples, less the LAME tag's delay and
//    padding.
// False for everything else (then the length is the decode stream's), and
// for a name that is no regular file (a FIFO does not block it). A few
// small reads; blocks on the file system.
struct TStatedLength {
    qint64 Frames = 0;
    int Rate = 0;
};
bool ReadStatedLength(const QString& FileName, TStatedLength& Out);

} // namespace svaudio
