#pragma once

// Millisecond operations on one channel of the audio layer, and the two DSP
// procedures that the cue editor installs on its preview channel.
//
// Threads: the class methods from any thread (the layer locks the channel).
// The DSP procedures run on the pulling thread and only read the value
// their user pointer names; the owner writes that value as a whole (an
// aligned double or int), so a change acts from the next block (level) or
// the next sample (volume).

#include "platform/audiolib/sv_audiolib.h"

class TBassHelper {
public:
    TBassHelper() = delete;

    // Position and length in ms, rounded to the nearest (halves to even);
    // -1 when the channel cannot tell.
    static int GetPlaybackPos(svaudio::THandle AChannel);
    static int GetPlaybackLen(svaudio::THandle AChannel);
    // Seeks to APos ms; nothing when the channel cannot convert it.
    static void SetPlaybackPos(svaudio::THandle AChannel, int APos);
    // Volume 0 (1), then a slide to 1 (0) over ATimeMS of the channel's
    // sample clock; 0 ms (or less) sets the end volume at once.
    static void FadeIn(svaudio::THandle AChannel, int ATimeMS);
    static void FadeOut(svaudio::THandle AChannel, int ATimeMS);
};

// 32-bit float blocks: every sample x 10^(L/20), L (dB) read once per block
// from the double that User points to.
void LevelDSPProc(svaudio::THandle Handle, svaudio::THandle Channel, void* Buffer, quint32 Length, void* User);
// 32-bit float blocks: every sample x P/100, P (percent) read for each
// sample from the int that User points to.
void VolumeDSPProc(svaudio::THandle Handle, svaudio::THandle Channel, void* Buffer, quint32 Length, void* User);
