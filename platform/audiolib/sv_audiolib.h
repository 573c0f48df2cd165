#pragma once

// Our audio engine, decode half: devices, decoding streams, positions and
// seeking, custom, push and dummy streams, syncs, DSPs, the volume attribute
// and its slides.
//
// Conventions, as the callers of the system expect them:
// - Handles are non-zero 32-bit values; 0 is failure. Functions returning a
//   bool give false on failure, numeric results give -1 (all bits set for
//   the unsigned ones). ErrorGetCode() gives the reason of the calling
//   thread's last call (ERROR_OK after a success); the numbers are the
//   audio-library error codes that BassErrorText (Utils/nv_utils.h) knows.
// - Device 0 is the no-sound device: it decodes without output. Init(0, ...)
//   must have run (once per process) before streams are made. The current
//   device is per thread; a thread that selected none, or whose device is
//   not initialized, uses the lowest initialized device. No output device
//   exists yet: Init of any other device fails with ERROR_DEVICE.
// - File streams decode through FFmpeg to interleaved samples at the file's
//   own sample rate and channel count: 32-bit float with SAMPLE_FLOAT,
//   unsigned 8-bit with SAMPLE_8BITS, else signed 16-bit. Positions and
//   lengths are bytes of those samples. Every seek is exact (the stream is
//   decoded from an earlier point and the surplus dropped), so POS_SCAN is
//   accepted and changes nothing. Without STREAM_PRESCAN the length comes
//   from the container or header (Xing/VBRI frame count, stream duration);
//   with it the packets of the whole file are read once (no decoding) and
//   the length is the exact decoded length. Once a stream has been decoded
//   to its end its length is the exact one in either case. Samples that the
//   encoder added and the file marks as such are not part of the stream:
//   an MP3's LAME delay and padding, Opus' pre-skip, and what an MP4 edit
//   list cuts from the last frame (FFmpeg's command line keeps that frame
//   whole).
// - All data moves when someone pulls it with ChannelGetData (an output will
//   pull the same way). Syncs, DSPs and stream procedures run on the pulling
//   thread, inside the pull; the volume attribute and its slides advance by
//   the frames pulled, so the result of a pull is exact and repeatable.
//   Order inside a pull: source data -> DSPs (highest priority first, equal
//   priorities in the order they were set) -> volume. A position sync splits
//   the pull at its byte, so what its callback changes acts from that byte.
// - Callbacks must not let exceptions out; one that does is caught, logged
//   (category "sonvero.audiolib") and treated as having done nothing (a
//   stream procedure that throws ends its stream).
//
// Threads: every function may be called from any thread. Each channel has
// its own recursive lock, held while it is pulled; so a callback may call
// any function on its own channel (set a position, remove itself, free the
// stream), while another thread calling on that channel waits for the pull
// to finish. Syncs and DSPs of different channels run concurrently.

#include <QString>

#include <QtGlobal>

namespace svaudio {

using THandle = quint32;

// ---- Error codes ----
constexpr int ERROR_OK = 0;
constexpr int ERROR_MEM = 1;
constexpr int ERROR_FILEOPEN = 2;
constexpr int ERROR_DRIVER = 3;
constexpr int ERROR_HANDLE = 5;
constexpr int ERROR_FORMAT = 6;
constexpr int ERROR_POSITION = 7;
constexpr int ERROR_INIT = 8;
constexpr int ERROR_ALREADY = 14;
constexpr int ERROR_NOTAUDIO = 17;
constexpr int ERROR_ILLTYPE = 19;
constexpr int ERROR_ILLPARAM = 20;
constexpr int ERROR_DEVICE = 23;
constexpr int ERROR_FREQ = 25;
constexpr int ERROR_NOTFILE = 27;
constexpr int ERROR_NOTAVAIL = 37;
constexpr int ERROR_DECODE = 38;
constexpr int ERROR_FILEFORM = 41;
constexpr int ERROR_CODEC = 44;
constexpr int ERROR_ENDED = 45;
constexpr int ERROR_UNKNOWN = -1;

// ---- Flags of streams and channels ----
constexpr quint32 SAMPLE_8BITS = 0x1;
constexpr quint32 SAMPLE_MONO = 0x2;      // file streams: mixed down to one channel
constexpr quint32 SAMPLE_LOOP = 0x4;      // restart at the start when the end is reached
constexpr quint32 SAMPLE_FLOAT = 0x100;
constexpr quint32 STREAM_PRESCAN = 0x20000;
constexpr quint32 STREAM_AUTOFREE = 0x40000;
constexpr quint32 STREAM_DECODE = 0x200000;
constexpr quint32 UNICODE_NAME = 0x80000000; // accepted; names are QStrings anyway

// ---- Stream procedures ----
// Fills Buffer with up to Length bytes (whole sample frames) and returns the
// byte count, with STREAMPROC_END or-ed in when the stream ends after them.
using TStreamProc = quint32 (*)(THandle Handle, void* Buffer, quint32 Length, void* User);
constexpr quint32 STREAMPROC_END = 0x80000000;
// StreamCreate with this "procedure": a dummy stream, whose DSPs process the
// data handed to ChannelGetData in place.
inline const TStreamProc STREAMPROC_DUMMY = nullptr;
// StreamCreate with this "procedure": a push stream fed by StreamPutData.
inline const TStreamProc STREAMPROC_PUSH = reinterpret_cast<TStreamProc>(static_cast<quintptr>(-1));

// ---- Positions ----
constexpr quint32 POS_BYTE = 0;
constexpr quint32 POS_FLUSH = 0x1000000;    // accepted
constexpr quint32 POS_DECODETO = 0x2000000; // accepted
constexpr quint32 POS_INEXACT = 0x8000000;  // accepted; seeks stay exact
constexpr quint32 POS_DECODE = 0x10000000;  // GetPosition: the decoding position (the same here)
constexpr quint32 POS_SCAN = 0x40000000;    // exact by scanning; every seek is

// ---- ChannelGetData length flags ----
constexpr quint32 DATA_AVAILABLE = 0;       // a length of 0: nothing is pulled, 0 is returned
constexpr quint32 DATA_FLOAT = 0x40000000;  // give 32-bit floats whatever the channel's format

// ---- Channel states ----
constexpr quint32 ACTIVE_STOPPED = 0;
constexpr quint32 ACTIVE_PLAYING = 1;
constexpr quint32 ACTIVE_STALLED = 2;
constexpr quint32 ACTIVE_PAUSED = 3;

// ---- Attributes ----
constexpr quint32 ATTRIB_FREQ = 1; // read only: the channel's sample rate
constexpr quint32 ATTRIB_VOL = 2;  // 0 = silent, 1 = unchanged, above 1 amplifies
constexpr quint32 ATTRIB_PAN = 3;  // -1..1, kept for the outputs; does not change pulled data

// ---- Syncs ----
// Called on the pulling thread (FREE: on the freeing thread) with the
// channel's lock held. Data: 0, or the attribute for SYNC_SLIDE.
using TSyncProc = void (*)(THandle Sync, THandle Channel, quint32 Data, void* User);
constexpr quint32 SYNC_POS = 0;     // Param: byte position; each time the position reaches it
constexpr quint32 SYNC_END = 2;     // the end is reached (with SAMPLE_LOOP: before each restart)
constexpr quint32 SYNC_SLIDE = 5;   // an attribute slide has ended
constexpr quint32 SYNC_FREE = 8;    // the channel is being freed
constexpr quint32 SYNC_SETPOS = 11; // ChannelSetPosition succeeded
constexpr quint32 SYNC_MIXTIME = 0x40000000; // accepted; every sync fires at decoding time
constexpr quint32 SYNC_ONETIME = 0x80000000; // removed after it has fired once

// ---- DSPs ----
// Processes Length bytes of Buffer in place: the channel's format, or
// 32-bit floats when CONFIG_FLOATDSP is set.
using TDspProc = void (*)(THandle Dsp, THandle Channel, void* Buffer, quint32 Length, void* User);

// ---- Configuration ----
constexpr quint32 CONFIG_FLOATDSP = 9; // 1: DSPs of 8- and 16-bit channels get 32-bit floats

// ---- Channel types (TChannelInfo::ctype) ----
constexpr quint32 CTYPE_STREAM = 0x10000; // custom, push and dummy streams
constexpr quint32 CTYPE_STREAM_VORBIS = 0x10002;
constexpr quint32 CTYPE_STREAM_MP1 = 0x10003;
constexpr quint32 CTYPE_STREAM_MP2 = 0x10004;
constexpr quint32 CTYPE_STREAM_MP3 = 0x10005;
constexpr quint32 CTYPE_STREAM_AIFF = 0x10006;
constexpr quint32 CTYPE_STREAM_CA = 0x10007;
constexpr quint32 CTYPE_STREAM_OTHER = 0x10008; // any other format FFmpeg reads
constexpr quint32 CTYPE_STREAM_WMA = 0x10300;
constexpr quint32 CTYPE_STREAM_WV = 0x10500;
constexpr quint32 CTYPE_STREAM_APE = 0x10700;
constexpr quint32 CTYPE_STREAM_FLAC = 0x10900;
constexpr quint32 CTYPE_STREAM_FLAC_OGG = 0x10901;
constexpr quint32 CTYPE_STREAM_MPC = 0x10a00;
constexpr quint32 CTYPE_STREAM_AAC = 0x10b00;
constexpr quint32 CTYPE_STREAM_MP4 = 0x10b01;
constexpr quint32 CTYPE_STREAM_ALAC = 0x10e00;
constexpr quint32 CTYPE_STREAM_OPUS = 0x11200;
constexpr quint32 CTYPE_STREAM_WAV = 0x40000; // or-ed with the WAVE format tag
constexpr quint32 CTYPE_STREAM_WAV_PCM = 0x50001;
constexpr quint32 CTYPE_STREAM_WAV_FLOAT = 0x50003;

struct TChannelInfo {
    quint32 freq = 0;    // sample rate
    quint32 chans = 0;
    quint32 flags = 0;   // SAMPLE_*, STREAM_* of the channel
    quint32 ctype = 0;
    quint32 origres = 0; // bits per sample of the source when it has a fixed one, else 0
    quint32 plugin = 0;
    quint32 sample = 0;
    QString filename;    // file streams
};

// ---- Devices ----
constexpr quint32 DEVICE_ENABLED = 1;
constexpr quint32 DEVICE_DEFAULT = 2;
constexpr quint32 DEVICE_INIT = 4;

struct TDeviceInfo {
    QString name;
    QString driver;
    quint32 flags = 0;
};

// ---- File positions (StreamGetFilePosition) ----
constexpr quint32 FILEPOS_CURRENT = 0;
constexpr quint32 FILEPOS_DOWNLOAD = 1;
constexpr quint32 FILEPOS_END = 2;
constexpr quint32 FILEPOS_START = 3;
constexpr quint32 FILEPOS_SIZE = 8;

// ---- Errors ----
int ErrorGetCode();

// ---- Devices and configuration ----
// Device 0 only, for now; Freq and Flags are kept. ERROR_ALREADY when it is
// initialized already.
bool Init(int Device, quint32 Freq, quint32 Flags);
// Frees the current device and every channel made on it (their SYNC_FREE
// syncs fire).
bool Free();
// Stops the current device's output; nothing to stop on device 0.
bool Stop();
bool SetDevice(int Device);
// The calling thread's current device; -1 (ERROR_INIT) when none is initialized.
int GetDevice();
bool GetDeviceInfo(int Device, TDeviceInfo& Info);
// Any option may be set and read back; CONFIG_FLOATDSP is the one acted on.
bool SetConfig(quint32 Option, quint32 Value);
quint32 GetConfig(quint32 Option);
// FFmpeg reads every format itself: there is nothing to load. 0 with
// ERROR_FILEOPEN for a missing file, ERROR_FILEFORM otherwise.
THandle PluginLoad(const QString& FileName, quint32 Flags);

// ---- Streams ----
// A stream fed by Proc (or STREAMPROC_PUSH, STREAMPROC_DUMMY) at Freq and
// Chans, in the sample format of Flags.
THandle StreamCreate(quint32 Freq, quint32 Chans, quint32 Flags, TStreamProc Proc, void* User);
// Decodes the file's bytes from Offset on; Length > 0 limits how many bytes
// of the file are read (0: to its end). A video container plays its best
// audio track. Errors: ERROR_FILEOPEN (missing, a folder, not readable),
// ERROR_FILEFORM (no format recognized), ERROR_NOTAUDIO (no audio track),
// ERROR_CODEC (no decoder), ERROR_INIT (no device initialized).
THandle StreamCreateFile(const QString& FileName, quint64 Offset, quint64 Length, quint32 Flags);
bool StreamFree(THandle Handle);
// Appends Length bytes of Buffer to a push stream; STREAMPROC_END or-ed into
// Length ends the stream after them. Returns the bytes queued (with Buffer
// null and Length 0 just that), or 0xFFFFFFFF on error.
quint32 StreamPutData(THandle Handle, const void* Buffer, quint32 Length);
// File streams: the byte offset read so far (CURRENT), the size of the part
// read (DOWNLOAD, END, SIZE), 0 (START). -1 otherwise.
qint64 StreamGetFilePosition(THandle Handle, quint32 Mode);

// ---- Channels ----
// Non-decoding channels only (ERROR_DECODE otherwise): marks the channel
// playing for the outputs; Restart goes back to the start.
bool ChannelPlay(THandle Handle, bool Restart);
// Stops a channel; a decoding channel then gives no data (ERROR_ENDED)
// until its position is set again.
bool ChannelStop(THandle Handle);
// ACTIVE_PLAYING while a decoding channel has data to give, ACTIVE_STALLED
// for a push stream waiting for data, ACTIVE_STOPPED at its end.
quint32 ChannelIsActive(THandle Handle);
// Pulls up to Length bytes (rounded down to whole frames; DATA_FLOAT may be
// or-ed in) into Buffer. Returns the byte count, which is below Length only
// at the end or when a push or custom stream has no more data right now;
// -1 with ERROR_ENDED once the end has been reached. A dummy stream runs its
// DSPs over the Length bytes already in Buffer.
int ChannelGetData(THandle Handle, void* Buffer, quint32 Length);
// POS_BYTE only; -1 with ERROR_NOTAVAIL when the length is not known.
qint64 ChannelGetLength(THandle Handle, quint32 Mode);
qint64 ChannelGetPosition(THandle Handle, quint32 Mode);
// File streams only. Pos is rounded down to a whole frame; beyond the
// length gives ERROR_POSITION.
bool ChannelSetPosition(THandle Handle, qint64 Pos, quint32 Mode);
// Bytes of the channel's samples as seconds; -1 on error.
double ChannelBytes2Seconds(THandle Handle, qint64 Pos);
// Seconds as bytes, whole frames (truncated; a value within a millionth of
// a frame of the next whole frame counts as that one, so that 0.3 s at
// 44100 Hz is 13230 frames); -1 on error (also for negative seconds).
qint64 ChannelSeconds2Bytes(THandle Handle, double Sec);
bool ChannelGetInfo(THandle Handle, TChannelInfo& Info);
// Changes the bits of Mask to those of Flags (SAMPLE_LOOP and
// STREAM_AUTOFREE can change) and returns the new flags; 0xFFFFFFFF on error.
quint32 ChannelFlags(THandle Handle, quint32 Flags, quint32 Mask);
bool ChannelGetAttribute(THandle Handle, quint32 Attrib, float& Value);
// Ends a slide of that attribute.
bool ChannelSetAttribute(THandle Handle, quint32 Attrib, float Value);
// Moves the attribute linearly to Value over TimeMS of the channel's sample
// clock (frames pulled); 0 sets it at once. ATTRIB_VOL and ATTRIB_PAN.
bool ChannelSlideAttribute(THandle Handle, quint32 Attrib, float Value, quint32 TimeMS);
// Attrib 0: any attribute.
bool ChannelIsSliding(THandle Handle, quint32 Attrib);
THandle ChannelSetSync(THandle Handle, quint32 Type, qint64 Param, TSyncProc Proc, void* User);
bool ChannelRemoveSync(THandle Handle, THandle Sync);
THandle ChannelSetDSP(THandle Handle, TDspProc Proc, void* User, int Priority);
bool ChannelRemoveDSP(THandle Handle, THandle Dsp);

} // namespace svaudio
