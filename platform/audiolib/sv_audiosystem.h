#pragma once

// What the audio layer asks of the system for its sound devices. Only the
// layer's own units include this header.

namespace svaudio::detail {

// Pa_Initialize, with what ALSA and JACK print while PortAudio probes their
// devices sent to the debug log instead of standard error. Each successful
// call is one Pa_Initialize (pair it with Pa_Terminate, or never end it).
bool StartPortAudio();

// Asks real-time scheduling for the calling thread: SCHED_FIFO, else
// through rtkit on the system bus. Where both are refused the thread keeps
// its normal priority and the first refusal in the process is logged.
// Returns whether the thread now runs real-time.
bool RequestRealTimeScheduling();

} // namespace svaudio::detail
