#pragma once

// What the audio layer asks of the system for its sound devices. Only the
// layer's own units include this header.

#include <QByteArray>

#include <vector>

namespace svaudio::detail {

// Pa_Initialize, with what ALSA and JACK print while PortAudio probes their
// devices sent to the debug log instead of standard error. Each successful
// call is one Pa_Initialize (pair it with Pa_Terminate, or never end it).
bool StartPortAudio();
// What libjack prints goes to the debug log (before every client is opened:
// libjack may have been loaded since).
void QuietJack();
// Once on every thread that renders or records audio: denormals off.
void PrepareAudioThread();

// Asks real-time scheduling for the calling thread: SCHED_FIFO, else
// through rtkit on the system bus. Where both are refused the thread keeps
// its normal priority and the first refusal in the process is logged.
// Returns whether the thread now runs real-time.
bool RequestRealTimeScheduling();
// The same for the thread Tid of this process (a sound library's own).
bool RequestRealTimeSchedulingOf(long Tid);
// The calling thread's id; the ids of the process's threads now.
long CurrentThreadId();
std::vector<long> ProcessThreads();
// A thread's name as the system shows it ("" when it is gone).
QByteArray ThreadName(long Tid);

} // namespace svaudio::detail
