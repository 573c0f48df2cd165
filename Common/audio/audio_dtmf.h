#pragma once

// Dual-tone multi-frequency telephone signals as a stream of the audio
// layer: the keys of a "dtmf=" playlist entry, each 20 ms rising, 80 ms
// steady, 20 ms falling and 40 ms of silence (160 ms), then one silent slot
// of 160 ms, then the end. 44100 Hz, mono, 16-bit; peaks near 24000.
//
// Threads: CreateDTMFStream on any thread; the stream is pulled like any
// other (the layer calls its procedure on the pulling thread).

#include "platform/audiolib/sv_audiolib.h"

#include <QString>

// At most this many keys are played; a longer sequence is cut to it.
constexpr int DTMF_MAX_KEYS = 128;

struct TDTMFFrequencies {
    int Low = 0;
    int High = 0;
};

// The stream for the keys after "dtmf=" (upper-cased; other characters
// sound as silence), with AFlags (the engine passes STREAM_DECODE; sample
// format flags are ignored, the stream is 16-bit). 0 on failure, with the
// layer's error code.
svaudio::THandle CreateDTMFStream(const QString& AEntry, quint32 AFlags);

// The ITU-T Q.23 pair of a key: "1".."9", "0", "*", "#", "A".."D"; 0 and 0
// for anything else.
TDTMFFrequencies GetDTMFFrequencies(char AKey);
