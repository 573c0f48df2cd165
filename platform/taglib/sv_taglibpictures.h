#pragma once

// The cover picture of a file: ID3v2 APIC (MPEG, WAV, AIFF, TrueAudio; an
// MPEG file without one falls back to its APE cover item), FLAC picture
// blocks, Xiph pictures (Ogg Vorbis, Opus, Speex, Ogg FLAC), MP4 covr, ASF
// WM/Picture, and the APE item "Cover Art (Front)" (APE, Musepack, WavPack).
//
// The cover is the front-cover picture; a file that has pictures but none
// marked as front cover has its first picture as the cover (MP4 marks none:
// its first picture is the front cover). Writing replaces those pictures by
// one front cover and leaves the other pictures alone.
//
// Called with the library's lock held.

#include <tbytevector.h>
#include <tfile.h>

// Empty when the file has no cover.
TagLib::ByteVector ReadCover(TagLib::File* f);
// pic empty: removes the cover. The change is in memory until the file is
// saved. False when the format holds no pictures.
bool WriteCover(TagLib::File* f, const TagLib::ByteVector& pic);
