#pragma once

// The playing time of a media file or a special playlist entry, with a pair
// of cache hooks.
//
// GetMediaDuration blocks: it opens and reads the file (audio files through
// a decode stream of the audio layer, video files through libvlc or FFmpeg's
// probe), which takes milliseconds for local audio and up to a few seconds
// for a video that libvlc has to parse. Call it on a worker thread where
// that matters; the cache hooks exist so that each file is measured once.
//
// Threads: GetMediaDuration may be called on any thread, concurrently. It
// selects the no-sound device (0) for its own stream and gives the calling
// thread its former device back; when device 0 is not initialized yet it
// initializes it. Each thread that measures a video through libvlc keeps its
// own libvlc instance until it ends. The hooks run on the calling thread and
// must be safe there (the database hooks take the database object's lock).

#include "platform/audiolib/sv_audiolib.h"

#include <QString>

#include <QtGlobal>

// Cache hooks. The tag set-up (InitTagEditor, Common/database/sv_tagsetup.h)
// registers the track database's DurationCacheGet / DurationCacheSet with
// its own registry; this unit installs that registry's sink on its first
// use and takes whatever hooks the registry has or gets later. Tests and
// tools may set hooks directly with SetMediaDurationHooks below; the hooks
// set last win.
//   get:   true when ADuration now holds a still-valid cached duration of FN
//          (ms); then nothing is measured and the store hook is not called.
//   store: called with every measured result, 0 included (a hook that only
//          wants real durations checks ADuration != 0); its result is unused.
// ATrackId is the track's identifier in the track database, -1 when the
// caller does not know it. A hook must not throw.
using TMediaDurationHook = bool (*)(const QString& FN, qint64& ADuration, qint64 ATrackId);

// Installs both hooks at once (either may be null; nulls remove them). Safe
// to call at any time from any thread: a measurement that is under way uses
// the hooks it found when it started.
void SetMediaDurationHooks(TMediaDurationHook AGet, TMediaDurationHook AStore);

// Duration of FN in ms, rounded to the nearest ms; 0 when it cannot be
// measured (no failure is reported otherwise). At most a day
// (svaudio::MAX_LENGTH_SECONDS): a longer claim is logged and cut there.
//   1. The get hook, when it answers.
//   2. A video file (IsVideoFile) that exists: libvlc parses the media (it is
//      never played) when it can be loaded; AppDir + "Plugins/vlc-video/" is
//      tried before the system's libvlc.so.5. When libvlc is missing or gives
//      no duration, FFmpeg probes the container.
//   3. Otherwise the length of a decode stream of FN on device 0
//      (DecodeStreamDuration). Where the file's header states that length
//      (svaudio::ReadStatedLength: a PCM WAV, a FLAC, an MP3 with a frame
//      count) it is taken from there, without opening the stream. When FN
//      does not open: the entry's time parameter (GetEntryTimeParam) for a
//      URL, line input or pause entry; else 0.
//   4. The store hook with the result.
qint64 GetMediaDuration(const QString& FN, qint64 ATrackId);

// Steps 2 and 3 of GetMediaDuration alone: the file measured, no hook asked
// or told. For callers that keep the cache themselves.
qint64 MeasureMediaDuration(const QString& FN);

// The length of a decode stream of FN on device 0 (OpenExactLengthStream,
// so an MP3 without a Xing/Info/VBRI header is prescanned: its frames are
// counted, not decoded, since the header-less estimate from the first
// frame's bit rate is wrong for VBR files), in ms; -1 when FN does not open.
// Blocks for the demuxer's probe and the prescan.
qint64 DecodeStreamDuration(const QString& FN);

// Seconds as ms, rounded to the nearest (3.3 s gives 3300); negative and
// non-finite values give 0.
qint64 SecondsToDurationMS(double Sec);

// A decode stream of FN (StreamCreateFile with Flags) whose length is the
// exact decoded one, as GetMediaDuration measures it: an MP3 without a
// frame-count header is opened with a prescan. 0 when FN does not open.
// Blocks for the prescan (a read of the whole file, without decoding).
svaudio::THandle OpenExactLengthStream(const QString& FN, quint32 Flags);

// Makes the no-sound device (0) the calling thread's device, initializing it
// when nobody has; false when that fails.
bool SelectNoSoundDevice();
