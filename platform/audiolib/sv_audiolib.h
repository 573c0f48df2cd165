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
//   not initialized, uses the lowest initialized device. Devices 1 and up
//   are outputs: 1 the default output, then every PortAudio output device,
//   then the sinks of ours that a program or test added (AddSinkDevice).
//   A stream made without STREAM_DECODE belongs to its device and plays
//   there after ChannelPlay.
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
// - All data moves when someone pulls it: a caller with ChannelGetData
//   (device 0, analysis, tests), a decode mixer or split stream pulling its
//   source, or an output's feeder thread pulling what plays on its device.
//   DSPs, effects and stream procedures run on the pulling thread, inside
//   the pull; the volume attribute, its slides and mixer envelopes advance
//   by the frames pulled, so the result of a pull is exact and repeatable.
//   Order inside a pull: source data -> DSPs and effects (highest priority
//   first, equal priorities in the order they were set) -> volume. A
//   position sync splits the pull at its byte.
// - Syncs: a decoding channel that a caller pulls directly calls its syncs
//   inline, at their byte, with the channel's lock held, so what a callback
//   changes acts from that byte. Inside a mixer tree (any pull of a mixer or
//   split stream, and everything an output plays) a sync only records a
//   fixed-size fact (sync, channel, data) in the pulling thread's queue;
//   the facts are delivered in the order they happened once the whole block
//   is done, on the pulling thread, with no channel lock held, so a sync
//   procedure there may call any function (free streams, change mixers).
//   A source that ends with STREAM_AUTOFREE is freed the same way, after
//   the block. SYNC_FREE and SYNC_SETPOS fire on the freeing and seeking
//   thread.
// - Callbacks must not let exceptions out; one that does is caught, logged
//   (category "sonvero.audiolib") and treated as having done nothing (a
//   stream procedure that throws ends its stream).
//
// Threads: every function may be called from any thread.
// - Volume and pan (set or slide), channel flags, the position and length
//   read, and ChannelIsActive never wait for a pull: attribute changes are
//   values that the pulling thread picks up at the start of its next block.
// - Seeking, freeing, adding or removing syncs, DSPs and effects, and the
//   mixer calls hold the channel's (or mixer's) lock; they wait for a pull
//   of that channel in progress (one block). A mixer that finds a source
//   busy (a seek under way on another thread) mixes silence for it in that
//   block instead of waiting.
// - Callbacks may call any function on their own channel (a DSP may remove
//   itself, a directly pulled channel's sync may seek or free it); a DSP must
//   not free or change other channels of its mixer tree.
// - Output callbacks (the device threads) never run any of this: they read
//   a ring that the device's feeder thread fills by pulling the playing
//   channels, and play silence when it runs dry. A feeder that finds a
//   mixer or split source busy waits for it while its ring still covers
//   the device, rather than play silence.

#include <QByteArray>
#include <QList>
#include <QString>

#include <QtGlobal>

#include <atomic>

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
constexpr int ERROR_SSL = 10;
constexpr int ERROR_NOTAUDIO = 17;
constexpr int ERROR_ILLTYPE = 19;
constexpr int ERROR_ILLPARAM = 20;
constexpr int ERROR_DEVICE = 23;
constexpr int ERROR_FREQ = 25;
constexpr int ERROR_NOTFILE = 27;
constexpr int ERROR_NOTAVAIL = 37;
constexpr int ERROR_DECODE = 38;
constexpr int ERROR_TIMEOUT = 40;
constexpr int ERROR_FILEFORM = 41;
constexpr int ERROR_CODEC = 44;
constexpr int ERROR_ENDED = 45;
constexpr int ERROR_SPEAKER = 42; // the device has not that many channels
constexpr int ERROR_PROTOCOL = 48;
constexpr int ERROR_UNKNOWN = -1;

// ---- Flags of streams and channels ----
constexpr quint32 SAMPLE_8BITS = 0x1;
constexpr quint32 SAMPLE_MONO = 0x2;      // file streams: mixed down to one channel
constexpr quint32 SAMPLE_LOOP = 0x4;      // restart at the start when the end is reached
constexpr quint32 SAMPLE_FLOAT = 0x100;
constexpr quint32 STREAM_PRESCAN = 0x20000;
constexpr quint32 STREAM_RESTRATE = 0x80000; // accepted; URL streams download as fast as their buffer allows
constexpr quint32 STREAM_BLOCK = 0x100000;   // accepted; URL streams always keep only their buffer
constexpr quint32 STREAM_STATUS = 0x800000;  // URL streams: the download procedure gets the reply's headers
constexpr quint32 STREAM_AUTOFREE = 0x40000;
constexpr quint32 STREAM_DECODE = 0x200000;
constexpr quint32 ASYNCFILE = 0x40000000;    // file streams: read and decoded ahead on a worker (below)
constexpr quint32 UNICODE_NAME = 0x80000000; // accepted; names are QStrings anyway
// Speaker assignment of a playing stream (non-decoding streams, splits and
// mixers): the pair of device channels its left and right go to, pair n
// being channels 2n-1 and 2n (none: the first pair). With SPEAKER_LEFT or
// SPEAKER_RIGHT the stream is mixed to mono on that channel of the pair.
// ChannelSetDeviceChannels names any two channels instead.
constexpr quint32 SPEAKER_N(quint32 Pair) { return Pair << 24; }
constexpr quint32 SPEAKER_FRONT = SPEAKER_N(1);
constexpr quint32 SPEAKER_REAR = SPEAKER_N(2);
constexpr quint32 SPEAKER_CENLFE = SPEAKER_N(3);
constexpr quint32 SPEAKER_REAR2 = SPEAKER_N(4);
constexpr quint32 SPEAKER_PAIR_MASK = 0x0F000000;
constexpr quint32 SPEAKER_LEFT = 0x10000000;
constexpr quint32 SPEAKER_RIGHT = 0x20000000;
constexpr quint32 SPEAKER_MASK = SPEAKER_PAIR_MASK | SPEAKER_LEFT | SPEAKER_RIGHT;
// The device channels (0-based) that the speaker flags of Flags name; Right
// is -1 when the stream is mixed to mono on Left.
void SpeakerChannels(quint32 Flags, int& Left, int& Right);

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

// ---- Lengths ----
// The longest length taken from what a file says of itself, in seconds: a
// MIDI file whose tempo map says more is played for this long, and a media
// duration that a header claims beyond it is cut here, with a log line.
constexpr qint64 MAX_LENGTH_SECONDS = 24 * 3600;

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
constexpr quint32 ATTRIB_TEMPO = 0x10000; // tempo streams: the tempo change in percent, -95..5000

// ---- Syncs ----
// Called on the pulling thread (FREE: on the freeing thread) with the
// channel's lock held. Data: 0, or the attribute for SYNC_SLIDE.
using TSyncProc = void (*)(THandle Sync, THandle Channel, quint32 Data, void* User);
constexpr quint32 SYNC_POS = 0;     // Param: byte position; each time the position reaches it
constexpr quint32 SYNC_END = 2;     // the end is reached (with SAMPLE_LOOP: before each restart)
constexpr quint32 SYNC_SLIDE = 5;   // an attribute slide has ended
constexpr quint32 SYNC_FREE = 8;    // the channel is being freed
constexpr quint32 SYNC_SETPOS = 11; // ChannelSetPosition succeeded
// URL streams: these two fire on the stream's download thread when the news
// arrives (no channel lock held), ahead of the buffered audio.
constexpr quint32 SYNC_META = 4;        // new Shoutcast metadata (TAGS_META)
constexpr quint32 SYNC_OGG_CHANGE = 12; // a new logical stream of a chained Ogg stream (TAGS_OGG)
constexpr quint32 SYNC_MIXTIME = 0x40000000; // accepted; every sync fires at decoding time
constexpr quint32 SYNC_ONETIME = 0x80000000; // removed after it has fired once

// ---- DSPs ----
// Processes Length bytes of Buffer in place: the channel's format, or
// 32-bit floats when CONFIG_FLOATDSP is set.
using TDspProc = void (*)(THandle Dsp, THandle Channel, void* Buffer, quint32 Length, void* User);

// ---- Configuration ----
constexpr quint32 CONFIG_BUFFER = 0;   // ms an output keeps buffered ahead (default 500; 10..5000, at least two periods)
constexpr quint32 CONFIG_UPDATEPERIOD = 1; // ms; the block length of an output's feeder (5..100)
constexpr quint32 CONFIG_FLOATDSP = 9; // 1: DSPs of 8- and 16-bit channels get 32-bit floats
// Defaults of URL streams (TNetConfig) made without their own options.
constexpr quint32 CONFIG_NET_TIMEOUT = 11;     // ms to connect (default 5000)
constexpr quint32 CONFIG_NET_BUFFER = 12;      // ms of audio the download buffer holds (default 5000)
constexpr quint32 CONFIG_NET_PREBUF = 15;      // % of the buffer StreamCreateURL waits for (default 75)
constexpr quint32 CONFIG_NET_PLAYLIST = 21;    // 1: a playlist address plays its first working entry
constexpr quint32 CONFIG_NET_READTIMEOUT = 37; // ms without data that end a download (default 25000)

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
constexpr quint32 CTYPE_STREAM_MIDI = 0x10d00;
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
    quint32 chans = 0; // outputs: the most channels it plays (a sound server's devices tell a nominal count)
};

// Init's Flags: open the output with N channels (default 2).
constexpr quint32 DEVICE_CHANNELS(quint32 N) { return (N & 0xFF) << 24; }
constexpr quint32 DEVICE_CHANNELS_MASK = 0xFF000000;

// An open output as it runs (DeviceGetOutputInfo).
struct TOutputInfo {
    quint32 chans = 0;     // channels it was opened with
    quint32 bufferMs = 0;  // the lead its feeder keeps in the ring
    double latencyMs = 0;  // what the device holds beyond the ring, as the opened device reports it
    double bufferedMs = 0; // the ring's lead right now
    quint64 underruns = 0; // times the device found the ring dry since it was opened
    // Samples since it was opened that were not finite (played as silence)
    // and beyond full scale (clipped to it): the device gets neither. The
    // log ("sonvero.audiolib") tells them too, at most every 10 s.
    quint64 nonFinite = 0;
    quint64 clipped = 0;
};

// ---- File positions (StreamGetFilePosition) ----
constexpr quint32 FILEPOS_CURRENT = 0;
constexpr quint32 FILEPOS_DOWNLOAD = 1;
constexpr quint32 FILEPOS_END = 2;
constexpr quint32 FILEPOS_START = 3;
constexpr quint32 FILEPOS_CONNECTED = 4; // URL streams: 1 while the download runs, else 0
constexpr quint32 FILEPOS_BUFFER = 5;    // URL streams: bytes downloaded and not yet decoded
constexpr quint32 FILEPOS_SIZE = 8;

// ---- Tags (ChannelGetTags) ----
constexpr quint32 TAGS_OGG = 2;  // Vorbis comments "KEY=value" of the current logical stream
constexpr quint32 TAGS_HTTP = 3; // the reply's status line, then "Name: value" lines
constexpr quint32 TAGS_ICY = 4;  // the reply's icy-* headers ("icy-name:Station"), when it has any
constexpr quint32 TAGS_META = 5; // the last Shoutcast metadata block ("StreamTitle='...';"), one entry

// ---- Internet streams ----
// Options of one URL stream; the defaults are the CONFIG_NET_* values.
struct TNetConfig {
    int ConnectTimeoutMs = 5000; // for the reply to begin
    int BufferMs = 5000;   // the buffer: this many ms of decoded audio, whatever the bit rate
    int PrebufPercent = 75; // StreamCreateURL returns once this much of the buffer is filled
    bool FollowPlaylists = false;
    int ReadTimeoutMs = 25000;
    QString UserAgent;
    // A new title (SYNC_META, SYNC_OGG_CHANGE, and the tags they read)
    // comes when its song is heard; off: when the download finds it.
    bool TitlesWhenHeard = true;
    // Checked while StreamCreateURL waits: true makes it give up (ERROR_ENDED).
    const std::atomic<bool>* Cancel = nullptr;
};
TNetConfig NetConfigDefaults();
// Called on the download thread. With STREAM_STATUS, first once with the
// reply's headers as NUL-ended lines (status line first, an empty line
// last) and Length 0; then with every piece of audio as it arrives.
using TDownloadProc = void (*)(const void* Buffer, quint32 Length, void* User);

// ---- Errors ----
int ErrorGetCode();

// ---- Devices and configuration ----
// Opens Device (32-bit float at Freq, 0 taking 44100; stereo unless Flags
// holds DEVICE_CHANNELS) and makes it the calling thread's device. An output
// asks the device for the larger of CONFIG_BUFFER and the device's default
// high latency, and keeps CONFIG_BUFFER buffered ahead of that while no
// channel of its own plays. ERROR_ALREADY when it is initialized already,
// ERROR_DEVICE for an index that names no device, ERROR_DRIVER when the
// device cannot be opened, ERROR_FREQ for a rate it refuses, ERROR_SPEAKER
// for more channels than it has.
bool Init(int Device, quint32 Freq, quint32 Flags);
// Frees the current device and every channel made on it (their SYNC_FREE
// syncs fire).
bool Free();
// Stops the current device's output (its channels pause); device 0 has
// nothing to stop. ChannelPlay starts the output again.
bool Stop();
bool SetDevice(int Device);
// The calling thread's current device; -1 (ERROR_INIT) when none is initialized.
int GetDevice();
bool GetDeviceInfo(int Device, TDeviceInfo& Info);
// Reads the lists of devices that come and go again (a JACK server's, which
// may have started after the program): output and recording devices that
// are known keep their index (one that is gone has no channels until it is
// back), new ones are appended to their list. An open of a JACK device
// reads its list again by itself.
void RefreshDeviceList();
// Any option may be set and read back; CONFIG_BUFFER, CONFIG_UPDATEPERIOD and
// CONFIG_FLOATDSP are acted on: the buffer by the outputs opened and the
// playing channels made after it is set, the period by outputs from their
// next block.
bool SetConfig(quint32 Option, quint32 Value);
quint32 GetConfig(quint32 Option);
// FFmpeg reads every format itself: there is nothing to load. 0 with
// ERROR_FILEOPEN for a missing file, ERROR_FILEFORM otherwise.
THandle PluginLoad(const QString& FileName, quint32 Flags);
// MIDI files play through FluidSynth with this General MIDI sound font;
// empty (the default) takes the system's: /usr/share/sounds/sf2/
// default-GM.sf2, else FluidR3_GM.sf2 there (Debian's fluid-soundfont-gm).
// MidiSoundFont gives the one in use, empty when there is none.
void SetMidiSoundFont(const QString& FileName);
QString MidiSoundFont();

// ---- Streams ----
// A stream fed by Proc (or STREAMPROC_PUSH, STREAMPROC_DUMMY) at Freq and
// Chans, in the sample format of Flags.
THandle StreamCreate(quint32 Freq, quint32 Chans, quint32 Flags, TStreamProc Proc, void* User);
// Decodes the file's bytes from Offset on; Length > 0 limits how many bytes
// of the file are read (0: to its end). A video container plays its best
// audio track. A MIDI file (Offset and Length 0) is rendered with the MIDI
// sound font at 44.1 kHz stereo (ERROR_NOTAVAIL without a sound font). With ASYNCFILE a worker thread reads and decodes the file
// ahead into a ring of 3 s of decoded audio, and a pull only copies from
// it: on an output's feeder (real time) an empty ring gives no data for now
// (ACTIVE_STALLED), any other pull waits for the worker. The open returns
// before anything is decoded, and a seek only hands its target to the
// worker (refused at once only past an exact length; one that the decoder
// refuses later ends the stream there). Without it the
// pulling thread reads and decodes. Errors: ERROR_FILEOPEN (missing, a folder, not readable),
// ERROR_FILEFORM (no format recognized), ERROR_NOTAUDIO (no audio track),
// ERROR_CODEC (no decoder), ERROR_INIT (no device initialized).
THandle StreamCreateFile(const QString& FileName, quint64 Offset, quint64 Length, quint32 Flags);
// An internet stream: Url's audio (http and https only; ERROR_PROTOCOL
// otherwise) downloaded on a thread of its own and decoded through FFmpeg on
// a second thread into a buffer of Net->BufferMs of decoded audio, so a pull
// never waits for the network: a stream whose buffer ran dry is
// ACTIVE_STALLED and gives no data until more arrives. Shoutcast
// metadata is asked for and taken out of the audio (TAGS_META, SYNC_META);
// Ogg comments are followed (TAGS_OGG, SYNC_OGG_CHANGE). With
// FollowPlaylists a .pls or .m3u reply plays its first entry that works.
// Blocks until the first audio is decoded and the prebuffer is filled (or
// Net->Cancel), at most Net->ConnectTimeoutMs + Net->ReadTimeoutMs however
// slowly the server sends. Errors: ERROR_FILEOPEN (no connection, an error
// status), ERROR_TIMEOUT, ERROR_SSL (TLS or certificate refused), ERROR_FILEFORM,
// ERROR_CODEC. The stream ends when the download has ended and its buffer
// is played. Offset is accepted (0). Flags: sample format as file streams;
// STREAM_STATUS. Net null: NetConfigDefaults().
THandle StreamCreateURL(const QString& Url, quint64 Offset, quint32 Flags, TDownloadProc Proc, void* User,
                        const TNetConfig* Net = nullptr);
bool StreamFree(THandle Handle);
// Reads of file streams on the calling thread end soon after *Flag is set,
// with what they have (fewer bytes than asked for): a read that would take
// long (a MIDI file that starts a million notes at once) is cut short
// within a bound. Null (the default): none. The flag must outlive its use.
// The read-ahead worker of an ASYNCFILE stream watches its stream's free
// and seeks the same way.
void SetThreadReadAbort(const std::atomic<bool>* Flag);
// Appends Length bytes of Buffer to a push stream; STREAMPROC_END or-ed into
// Length ends the stream after them. Returns the bytes queued (with Buffer
// null and Length 0 just that), or 0xFFFFFFFF on error.
quint32 StreamPutData(THandle Handle, const void* Buffer, quint32 Length);
// File streams: the byte offset read so far (CURRENT), the size of the part
// read (DOWNLOAD, END, SIZE), 0 (START). URL streams: the audio bytes whose
// sound has been pulled (CURRENT) and that arrived (DOWNLOAD), the bytes the
// buffer's length takes at the stream's rate (END), the announced length or
// 0 (SIZE), CONNECTED, the bytes arrived and not yet pulled (BUFFER: DOWNLOAD
// - CURRENT). -1 otherwise.
qint64 StreamGetFilePosition(THandle Handle, quint32 Mode);

// ---- Channels ----
// Non-decoding channels only (ERROR_DECODE otherwise): the channel plays on
// its device. Restart drops what the output has buffered of it (and a split
// stream's buffered source data), so what comes next is heard at once; a
// file stream also goes back to its start.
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
// File streams; and push streams at 0, which drops what is queued. Pos is
// rounded down to a whole frame; beyond the length gives ERROR_POSITION.
bool ChannelSetPosition(THandle Handle, qint64 Pos, quint32 Mode);
// Bytes from the position on that are known to be digital silence without
// decoding them, and a seek to anywhere in which is cheap: a MIDI file's
// stretch in which no note starts, once its voices have died away. 0 when
// none is known (always for a channel with DSPs or effects; up to the next
// position sync); -1 on error. For analyses that would otherwise decode
// hours of nothing.
qint64 ChannelGetSilence(THandle Handle);
// Bytes of the channel's samples as seconds; -1 on error.
double ChannelBytes2Seconds(THandle Handle, qint64 Pos);
// Seconds as bytes, whole frames (truncated; a value within a millionth of
// a frame of the next whole frame counts as that one, so that 0.3 s at
// 44100 Hz is 13230 frames); -1 on error (also for negative seconds).
qint64 ChannelSeconds2Bytes(THandle Handle, double Sec);
bool ChannelGetInfo(THandle Handle, TChannelInfo& Info);
// The tags of type Tags (TAGS_*); false with ERROR_NOTAVAIL when the channel
// has none of that type.
bool ChannelGetTags(THandle Handle, quint32 Tags, QList<QByteArray>& Out);
// Changes the bits of Mask to those of Flags (SAMPLE_LOOP and
// STREAM_AUTOFREE can change, MIXER_NONSTOP of a mixer and FX_FREESOURCE of
// a tempo stream) and returns the new flags; 0xFFFFFFFF on error.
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

// ==== Decode mixers and split streams ====
// A mixer is a channel like any other: pulling it pulls each of its sources,
// converts their rate to the mixer's (one polyphase converter for every
// source), their channel count (mono to every channel; more channels than
// the mixer has: the first ones, or with MIXER_CHAN_DOWNMIX an average),
// applies the source's envelope and adds them up. The mixer's own DSPs,
// effects and volume then run on the sum. Positions and lengths of a mixer
// are bytes of its own format; ChannelGetPosition of a mixer is what it has
// given since it was made (or last set to 0).
constexpr quint32 MIXER_END = 0x10000;     // the mixer ends when it has no active source left
constexpr quint32 MIXER_NONSTOP = 0x20000; // silence instead of stalling without an active source
// Source flags (Mixer_StreamAddChannel, Mixer_ChannelFlags); STREAM_AUTOFREE
// frees the source once it ends or reaches its length, after the block.
constexpr quint32 MIXER_CHAN_BUFFER = 0x2000;   // accepted
constexpr quint32 MIXER_CHAN_PAUSE = 0x20000;   // not mixed (and not pulled) while set
constexpr quint32 MIXER_CHAN_DOWNMIX = 0x400000;
constexpr quint32 MIXER_CHAN_NORAMPIN = 0x800000; // accepted; sources start at full level anyway
// Envelope types.
constexpr quint32 MIXER_ENV_VOL = 2;

struct TMixerNode {
    qint64 pos = 0; // bytes of the mixer's format, from when the envelope was set
    float value = 0;
};

// A decoding mixer (STREAM_DECODE) or one that plays on the current device;
// Flags: SAMPLE_FLOAT / SAMPLE_8BITS, MIXER_END, MIXER_NONSTOP,
// STREAM_AUTOFREE. Room for 64 sources and blocks of 16384 frames is
// reserved here, so a pull never allocates.
THandle Mixer_StreamCreate(quint32 Freq, quint32 Chans, quint32 Flags);
// Adds a decoding channel (ERROR_DECODE for a playing one, ERROR_ALREADY
// when it is in a mixer already, ERROR_ILLPARAM for a mixer into itself).
bool Mixer_StreamAddChannel(THandle Mixer, THandle Channel, quint32 Flags);
// Start: bytes of the mixer to wait (silence) before the source starts;
// Length: bytes of the mixer after which it leaves the mixer (0: no limit).
bool Mixer_StreamAddChannelEx(THandle Mixer, THandle Channel, quint32 Flags, qint64 Start, qint64 Length);
bool Mixer_ChannelRemove(THandle Channel);
// Changes the source flags of Mask to Flags; returns the new flags
// (0xFFFFFFFF with ERROR_HANDLE when the channel is in no mixer).
quint32 Mixer_ChannelFlags(THandle Channel, quint32 Flags, quint32 Mask);
// The mixer that the channel is in; 0 (ERROR_HANDLE) for none.
THandle Mixer_ChannelGetMixer(THandle Channel);
// Nodes between which the value goes linearly; the last value holds after
// the last node. Count 0 removes the envelope. Positions count the bytes
// of the mixer mixed from this source since the call.
bool Mixer_ChannelSetEnvelope(THandle Channel, quint32 Type, const TMixerNode* Nodes, quint32 Count);
// The sources into Channels (up to Count); returns how many there are
// (with Channels null: just that); -1 on error.
int Mixer_StreamGetChannels(THandle Mixer, THandle* Channels, quint32 Count);

// A stream that gives the data of Channel as it passes: every split of one
// source sees the same data; the source is pulled when a split needs more
// than the others have taken. Splits of a source may be pulled from
// different threads. A split that lags by more than 2 s of the source loses
// the oldest. ChanMap: null for all channels, else source channel indices
// ended by -1. Flags: STREAM_DECODE or a playing stream on the current
// device, with its speaker flags; SAMPLE_FLOAT is accepted (a split has
// its source's format).
THandle Split_StreamCreate(THandle Channel, quint32 Flags, const int* ChanMap);
// Drops what the split (or, given the source, all its splits) has buffered:
// the split continues with the source's next data.
bool Split_StreamReset(THandle Handle);

// ==== Tempo ====
constexpr quint32 FX_FREESOURCE = 0x10000; // the source is freed with the tempo stream
// A decoding stream that plays Channel (a decoding channel in no mixer) at
// the tempo ATTRIB_TEMPO sets (0 at first), its pitch kept (SoundTouch).
// Its format, length, positions, seeks and position syncs are Channel's: a
// mark at 9 s of the source is reached after 9 s / (1 + tempo / 100) of
// play. Channel stays the tempo stream's until it is freed; with
// FX_FREESOURCE it is freed with it. Flags: STREAM_DECODE (required),
// FX_FREESOURCE, STREAM_AUTOFREE. ERROR_DECODE for a channel that is not
// decoding, ERROR_ALREADY for one in a mixer or another tempo stream,
// ERROR_FORMAT for more than 16 channels.
THandle TempoCreate(THandle Channel, quint32 Flags);

// ==== Effects ====
// Built-in effects on any channel, run in the DSP order by priority (on
// 32-bit floats whatever the channel's format). Parameters take effect from
// the next block; they are values, copied when set.
constexpr quint32 FX_VOLUME = 0x10003;
constexpr quint32 FX_PEAKEQ = 0x10004;
constexpr quint32 FX_COMPRESSOR2 = 0x10011;
constexpr quint32 FX_BQF = 0x10013;
constexpr int FX_CHANALL = -1;

// The volume effect: every sample times Volume.
struct TFXVolume {
    int lChannel = 0; // 0 or FX_CHANALL: all channels
    float fVolume = 1;
};
// One band of the peaking equaliser (a band index not used yet adds a band).
struct TFXPeakEq {
    int lBand = 0;
    float fBandwidth = 1; // octaves; used when fQ is 0
    float fQ = 0;
    float fCenter = 1000; // Hz
    float fGain = 0;      // dB, -15..15
    int lChannel = FX_CHANALL;
};
// Feed-forward compressor.
struct TFXCompressor2 {
    float fGain = 0;       // output gain, dB
    float fThreshold = -15; // dB
    float fRatio = 3;      // 1..
    float fAttack = 10;    // ms
    float fRelease = 200;  // ms
    int lChannel = FX_CHANALL;
};
// Biquad filter.
constexpr int BQF_LOWPASS = 0;
constexpr int BQF_HIGHPASS = 1;
constexpr int BQF_PEAKINGEQ = 6;
struct TFXBqf {
    int lFilter = BQF_LOWPASS;
    float fCenter = 1000; // Hz
    float fGain = 0;      // dB (peaking)
    float fBandwidth = 0; // octaves; 0: use fQ (or S)
    float fQ = 0;         // 0: 0.707
    float fS = 0;         // accepted
    int lChannel = FX_CHANALL;
};

// The effect's handle, 0 with ERROR_ILLTYPE for an unknown type.
THandle ChannelSetFX(THandle Handle, quint32 Type, int Priority);
bool ChannelRemoveFX(THandle Handle, THandle Fx);
// Params points to the structure of the effect's type.
bool FXSetParameters(THandle Fx, const void* Params);
// For the equaliser, lBand of *Params picks the band to read.
bool FXGetParameters(THandle Fx, void* Params);

// ==== Sinks: outputs without a sound card ====
constexpr quint32 SINK_NULL = 1; // consumes at the device's rate in real time
constexpr quint32 SINK_WAV = 2;  // records what the output plays into a WAV file (32-bit float)
// Adds a sink to the device list; returns its device index. A WAV sink
// consumes only when SinkRender is called (its clock is the caller's), so
// what it records is exact and repeatable; Path is rewritten at Init (an
// empty Path renders without writing anything). Its
// device name is "Sink: WAV" (driver "sink:wav:" + Path), the null sink's
// "Sink: null" (driver "sink:null", or "sink:null:" + Path when a Path names
// it apart from other null sinks).
// Chans: the most channels the sink plays (Init opens it with two unless
// told more); -1 for a kind or count it does not know.
int AddSinkDevice(quint32 Kind, const QString& Path, quint32 Chans = 2);
// WAV sink: plays Frames frames of the device's output into the file,
// waiting (up to 2 s a block) for the feeder to have them ready. False
// with ERROR_DEVICE for another kind of device, ERROR_INIT when it is not
// initialized.
bool SinkRender(int Device, quint32 Frames);
// Called on the device's thread right before and after every output
// callback of every device (null: none). For benchmarks that time the
// callbacks and count what they allocate; the probes must be real-time safe.
using TRenderProbe = void (*)();
void SetRenderProbe(TRenderProbe Before, TRenderProbe After);
// Called on the device's thread with what every output callback of every
// device hands the device (null: none). For benchmarks that time when a
// sound reaches the device; it must be real-time safe.
using TOutputProbe = void (*)(int Device, const float* Out, quint32 Frames, quint32 Chans);
void SetOutputProbe(TOutputProbe Probe);
// Sinks: make the device fail as a lost sound card does (its output stops;
// the device notification reports it with How: DEVICE_NOTIFY_LOST for a
// device that failed, DEVICE_NOTIFY_DISABLED for one that is gone).
// Absent: while set, the sink does not open (ERROR_DEVICE), as a card that
// was pulled out. OnlyFreq: the sink opens at that rate only, whatever it
// is asked for (0: any), as a card on a clock of its own. Tests only.
bool SinkSetLost(int Device, quint32 How = 1);
bool SinkSetAbsent(int Device, bool Absent);
bool SinkSetOnlyFreq(int Device, quint32 Freq);
// Called on the reading thread before every read of a file stream's file
// (null: none), with its name. For tests that stall reads and benchmarks
// that count them; it must not call the layer.
using TFileReadProbe = void (*)(const char* FileName);
void SetFileReadProbe(TFileReadProbe Probe);

// ==== Device notifications ====
constexpr quint32 DEVICE_NOTIFY_LOST = 1;     // the output stopped working; its device is still there (it failed)
constexpr quint32 DEVICE_NOTIFY_DISABLED = 2; // the output's device is gone (pulled out, its sound server ended)
// Called on an internal watcher thread; must only hand the news on.
using TDeviceNotifyProc = void (*)(int Device, quint32 Notify, void* User);
void SetDeviceNotify(TDeviceNotifyProc Proc, void* User);
// The name an output on a sound server shows there (its JACK client), from
// its next Init on; the program's name while none is set.
bool SetDeviceClientName(int Device, const QString& Name);
// Underruns (the output ran dry) since the device was opened.
quint64 DeviceUnderruns(int Device);
// The state of an open output (ERROR_INIT for none).
bool DeviceGetOutputInfo(int Device, TOutputInfo& Info);
// A playing channel's left to device channel Left and right to Right
// (0-based; Right -1: mixed to mono on Left). ERROR_DECODE for a decoding
// channel, ERROR_SPEAKER for channels the device does not have.
bool ChannelSetDeviceChannels(THandle Handle, int Left, int Right);

// ==== Recording ====
// Recording devices: every PortAudio input device (0 the default one),
// then fake capture devices of ours (AddFakeCaptureDevice).
// Called on the recording thread with each block; false stops recording.
using TRecordProc = bool (*)(THandle Handle, const void* Buffer, quint32 Length, void* User);
bool RecordInit(int Device);
bool RecordSetDevice(int Device);
int RecordGetDevice();
// Info.chans: the channels it records (0 for a device that is gone).
bool RecordGetDeviceInfo(int Device, TDeviceInfo& Info);
// Starts recording the current recording device as 32-bit floats at Freq
// and Chans (0: the device's own). The handle is a channel: ChannelStop
// stops it, ChannelIsActive tells whether it runs, ChannelGetInfo gives its
// format.
// FirstChan, SecondChan: the device channels taken (0-based): the two
// named for a stereo recording, else Chans of them from FirstChan on; -1:
// the device's first channels.
// BufferMs: the latency to ask of a PortAudio device (0: its default low
// one); a JACK device records in its server's periods.
THandle RecordStart(quint32 Freq, quint32 Chans, quint32 Flags, TRecordProc Proc, void* User, int FirstChan = -1,
                    int SecondChan = -1, quint32 BufferMs = 0);
// Frees the current recording device and its recording.
bool RecordFree();
// A recording device that captures what is pulled from Source (a decoding
// channel, typically a push stream) in blocks of 10 ms of its rate, at its
// format, as fast as it gives data. Returns the recording device index.
// Name, when given, is its name and driver (a test's stand-in for a device
// of a host such as "JACK Audio Connection Kit:system").
int AddFakeCaptureDevice(THandle Source, const QString& Name = QString());

} // namespace svaudio
