/*
 * Implements the library's public calls: they check their arguments, turn a handle into a channel
 * and pass the work to that channel, its source, its mixer or the device. A device must be
 * initialized before a stream can be made. The creating calls build a channel around a source and
 * register it last, when it is complete. Calls that change a channel's source, syncs or DSPs hold
 * the channel's lock, while many simple queries go without it so that they need not wait for a
 * pull. The outcome of a call is kept per thread and read back with ErrorGetCode.
 */
#include "platform/audiolib/sv_audiolib.h"

#include "platform/audiolib/sv_audiochannel.h"
#include "platform/audiolib/sv_audiodevice.h"
#include "platform/audiolib/sv_audiofile.h"
#include "platform/audiolib/sv_audiofx.h"
#include "platform/audiolib/sv_audiomidi.h"
#include "platform/audiolib/sv_audiomixer.h"
#include "platform/audiolib/sv_audionet.h"
#include "platform/audiolib/sv_audioreadahead.h"
#include "platform/audiolib/sv_audiotempo.h"
#include "platform/audiolib/sv_audiovorbis.h"
#include "platform/fs/sv_fdio.h"

#include <QFileInfo>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <map>
#include <optional>
#include <unordered_map>
#include <mutex>
#include <vector>

namespace svaudio {

using namespace detail;

namespace {

// One code per thread, so a failure on one thread does not overwrite what another is about to
// read.
thread_local int tlsError = ERROR_OK;
// The device this thread chose with Init or SetDevice; -1 leaves the choice to CurrentDevice.
thread_local int tlsDevice = -1;

// Option values by number. Lock guards the map, since options can be read and set on different
// threads.
struct TConfig {
    std::mutex Lock;
    std::map<quint32, quint32> Values{
        {0, 500},  // output buffer, ms
        {1, 10},   // output block, ms
        {9, 0},    // float DSP
        {CONFIG_NET_TIMEOUT, 5000},
        {CONFIG_NET_BUFFER, 5000},
        {CONFIG_NET_PREBUF, 75},
        {CONFIG_NET_PLAYLIST, 0},
        {CONFIG_NET_READTIMEOUT, 25000},
    };
};

TConfig& Config()
{
    // A local static is built on first use, and C++ makes that safe when several threads arrive
    // together.
    static TConfig c;
    return c;
}

// A copy of the CONFIG_FLOATDSP option outside the map, so that FloatDspEnabled needs no lock.
std::atomic<bool> GFloatDsp{false};

// Returns false so that a bool call can end in one statement; calls with another result type write
// Fail(code), value.
bool Fail(int Code)
{
    tlsError = Code;
    return false;
}

bool Ok()
{
    tlsError = ERROR_OK;
    return true;
}

bool DeviceInitialized(int Device)
{
    return DeviceIsInit(Device);
}

// The calling thread's device, or the lowest initialized one; -1 for none.
int CurrentDevice()
{
    // The thread's own choice counts only while that device is initialized. If a thread chose 2
    // and device 2 was freed while 0 and 1 are still up, it gets 0.
    if (tlsDevice >= 0 && DeviceInitialized(tlsDevice))
        return tlsDevice;
    if (DeviceInitialized(0))
        return 0;
    // The search stops at the first number that does not exist, so it relies on devices being
    // numbered without gaps.
    for (int d = 1; DeviceExists(d); ++d)
        if (DeviceInitialized(d))
            return d;
    return -1;
}

// The channel without its lock (for the calls that never wait for a pull),
// or null with ERROR_HANDLE.
TChannelPtr Find(THandle Handle)
{
    // The shared pointer keeps the object alive for the caller, but nothing stops another thread
    // from freeing the channel right after the check. Code that then takes the lock has to look at
    // Freed again.
    TChannelPtr c = Handle ? FindChannel(Handle) : nullptr;
    if (!c || c->Freed) {
        tlsError = ERROR_HANDLE;
        return nullptr;
    }
    return c;
}

// The channel, locked, or null with ERROR_HANDLE.
struct TLocked {
    // C stands before G on purpose: members are destroyed in reverse order, so the mutex is
    // unlocked before the last reference to the channel that contains it can go.
    TChannelPtr C;
    std::unique_lock<std::recursive_mutex> G;
    explicit operator bool() const { return bool(C); }
    TChannel* operator->() const { return C.get(); }
};

TLocked Lock(THandle Handle)
{
    TLocked l;
    TChannelPtr c = Handle ? FindChannel(Handle) : nullptr;
    if (!c) {
        tlsError = ERROR_HANDLE;
        return l;
    }
    l.G = std::unique_lock(c->Lock);
    // The channel may have been freed while this thread waited for the lock, so the flag counts
    // only now.
    if (c->Freed) {
        tlsError = ERROR_HANDLE;
        // The local c is destroyed before l and may be the last reference, so the mutex must be
        // released here and not by l's destructor.
        l.G.unlock();
        return l;
    }
    l.C = std::move(c);
    return l;
}


quint32 MsToFrames(quint32 TimeMS, quint32 Freq)
{
    // Rounds to the nearest frame: 15 ms at 44100 Hz is 661.5 frames and gives 662. The product
    // needs 64 bits, as at that rate 32 bits would overflow after about 97 seconds.
    return quint32((quint64(TimeMS) * Freq + 500) / 1000);
}

} // namespace

void detail::SetLastError(int Code)
{
    tlsError = Code;
}

bool detail::FloatDspEnabled()
{
    // Relaxed order is enough, because the flag stands alone and announces no other data.
    return GFloatDsp.load(std::memory_order_relaxed);
}

int ErrorGetCode()
{
    return tlsError;
}

// ---- Devices and configuration ----

bool Init(int Device, quint32 Freq, quint32 Flags)
{
    // The channel count sits in the flags from bit 24 up: 0x02000000 asks for 2.
    const int err = DeviceInit(Device, Freq, (Flags & DEVICE_CHANNELS_MASK) >> 24);
    if (err != ERROR_OK)
        return Fail(err);
    // The initializing thread gets the device as its own, but only after success.
    tlsDevice = Device;
    return Ok();
}

bool Free()
{
    const int device = CurrentDevice();
    if (device < 0)
        return Fail(ERROR_INIT);
    // Channels go first, while their device is still open.
    for (const TChannelPtr& c : ChannelsOfDevice(device))
        FreeChannelNow(c);
    DeviceClose(device);
    // tlsDevice keeps its number; CurrentDevice passes over it until the device is initialized
    // again.
    return Ok();
}

bool Stop()
{
    const int device = CurrentDevice();
    if (device < 0)
        return Fail(ERROR_INIT);
    DeviceStop(device);
    return Ok();
}

// Changes the choice of the calling thread only. A number with no device gives ERROR_DEVICE, a
// device not yet initialized ERROR_INIT.
bool SetDevice(int Device)
{
    if (!DeviceExists(Device))
        return Fail(ERROR_DEVICE);
    if (!DeviceInitialized(Device))
        return Fail(ERROR_INIT);
    tlsDevice = Device;
    return Ok();
}

int GetDevice()
{
    const int d = CurrentDevice();
    if (d < 0) {
        Fail(ERROR_INIT);
        return -1;
    }
    Ok();
    return d;
}

bool GetDeviceInfo(int Device, TDeviceInfo& Info)
{
    if (!DeviceInfoOf(Device, Info))
        return Fail(ERROR_DEVICE);
    return Ok();
}

bool SetConfig(quint32 Option, quint32 Value)
{
    TConfig& c = Config();
    std::lock_guard g(c.Lock);
    c.Values[Option] = Value;
    // Stored under the same lock as the map entry, so two threads setting the option cannot leave
    // the copy and the map with different values.
    if (Option == CONFIG_FLOATDSP)
        GFloatDsp.store(Value != 0);
    return Ok();
}

quint32 GetConfig(quint32 Option)
{
    TConfig& c = Config();
    std::lock_guard g(c.Lock);
    auto it = c.Values.find(Option);
    Ok();
    // An option with no preset that was not set reads as 0 and still counts as success.
    return it == c.Values.end() ? 0 : it->second;
}

// Loads nothing and returns 0 in either case; the error code only tells an existing file
// (ERROR_FILEFORM) from a missing one (ERROR_FILEOPEN).
THandle PluginLoad(const QString& FileName, quint32 Flags)
{
    Q_UNUSED(Flags);
    Fail(QFileInfo::exists(FileName) ? ERROR_FILEFORM : ERROR_FILEOPEN);
    return 0;
}

// ---- Streams ----

THandle StreamCreate(quint32 Freq, quint32 Chans, quint32 Flags, TStreamProc Proc, void* User)
{
    const int device = CurrentDevice();
    if (device < 0)
        return Fail(ERROR_INIT), 0;
    if (Freq == 0 || Freq > 1000000)
        return Fail(ERROR_FREQ), 0;
    if (Chans == 0 || Chans > 32)
        return Fail(ERROR_FORMAT), 0;
    TFormat fmt;
    fmt.Freq = Freq;
    fmt.Chans = Chans;
    fmt.Bps = BytesPerSampleForFlags(Flags);
    const THandle h = NewHandle();
    auto c = std::make_shared<TChannel>(h, device, fmt, Flags & ~UNICODE_NAME);
    // A dummy channel gets no source: its data is whatever buffer the caller passes to
    // ChannelGetData, which runs the channel's processing on it in place.
    if (Proc == STREAMPROC_DUMMY) {
        c->Dummy = true;
    } else if (Proc == STREAMPROC_PUSH) {
        auto push = std::make_unique<TPushSource>(fmt.FrameBytes());
        // Push is a plain pointer to the source that the channel owns. It has to be taken before
        // the move, which leaves the local pointer null.
        c->Push = push.get();
        c->Source = std::move(push);
    } else {
        c->Source = std::make_unique<TProcSource>(h, Proc, User, fmt.FrameBytes());
    }
    c->Publish();
    // From here other threads can find the handle, so the channel must be complete before this.
    RegisterChannel(c);
    Ok();
    return h;
}

namespace {

enum class TFileKind { Other, Midi, OggVorbis };

// What the first bytes say the file is, for the formats FFmpeg does not
// decode (MIDI) or not exactly (chained Ogg Vorbis).
TFileKind KindOfFile(const QString& FileName)
{
    const int fd = OpenRegularFile(FileName.toUtf8().constData(), O_RDONLY);
    // A file that does not open counts as Other, which leaves it to TFileSource::Open to report
    // the error.
    if (fd < 0)
        return TFileKind::Other;
    quint8 head[TVorbisSource::kSniffBytes];
    const ssize_t n = ::pread(fd, head, sizeof head, 0);
    ::close(fd);
    if (n <= 0)
        return TFileKind::Other;
    // A short file may give fewer bytes than the array holds, so the tests are told how many are
    // valid.
    if (TMidiSource::IsMidi(head, size_t(n)))
        return TFileKind::Midi;
    return TVorbisSource::IsOggVorbis(head, size_t(n)) ? TFileKind::OggVorbis : TFileKind::Other;
}

} // namespace

THandle StreamCreateFile(const QString& FileName, quint64 Offset, quint64 Length, quint32 Flags)
{
    const int device = CurrentDevice();
    if (device < 0)
        return Fail(ERROR_INIT), 0;
    std::unique_ptr<TSource> src;
    TFormat format;
    // The MIDI type is the starting value and stays only in the MIDI branch; the other two set
    // their own.
    quint32 ctype = CTYPE_STREAM_MIDI, origres = 0;
    // Only a whole file is sniffed. A section goes to TFileSource, the one opener here that takes
    // an offset and a length.
    const TFileKind kind = Offset == 0 && Length == 0 ? KindOfFile(FileName) : TFileKind::Other;
    if (kind == TFileKind::Midi) {
        std::unique_ptr<TMidiSource> midi;
        const int err = TMidiSource::Open(FileName, Flags, midi);
        if (err != ERROR_OK)
            return Fail(err), 0;
        format = midi->Format();
        src = std::move(midi);
    } else if (kind == TFileKind::OggVorbis) {
        std::unique_ptr<TVorbisSource> vorbis;
        const int err = TVorbisSource::OpenFile(FileName, Flags, vorbis);
        if (err != ERROR_OK)
            return Fail(err), 0;
        format = vorbis->Format();
        ctype = CTYPE_STREAM_VORBIS;
        src = std::move(vorbis);
    } else {
        std::unique_ptr<TFileSource> file;
        const int err = TFileSource::Open(FileName, Offset, Length, Flags, file);
        if (err != ERROR_OK)
            return Fail(err), 0;
        // Everything the channel needs to know is read off before the move empties the pointer.
        format = file->Format();
        ctype = file->CType();
        origres = file->OrigRes();
        src = std::move(file);
    }
    const THandle h = NewHandle();
    // The two flags concern only how the file is named and read, so ChannelGetInfo will not report
    // them.
    auto c = std::make_shared<TChannel>(h, device, format, Flags & ~(UNICODE_NAME | ASYNCFILE));
    c->CType = ctype;
    c->OrigRes = origres;
    c->FileName = FileName;
    // The read-ahead source takes over the decoder and stands in its place, so the rest of the
    // library sees one source either way.
    if (Flags & ASYNCFILE)
        c->Source = std::make_unique<TReadAheadSource>(std::move(src), format, (Flags & SAMPLE_LOOP) != 0);
    else
        c->Source = std::move(src);
    c->Source->SetLoop((Flags & SAMPLE_LOOP) != 0);
    c->Publish();
    RegisterChannel(c);
    Ok();
    return h;
}

TNetConfig NetConfigDefaults()
{
    TNetConfig n;
    TConfig& c = Config();
    // One lock spans the five reads, so a SetConfig on another thread falls before or after them.
    // The constructor presets these options, so the lookups find existing entries.
    std::lock_guard g(c.Lock);
    n.ConnectTimeoutMs = int(c.Values[CONFIG_NET_TIMEOUT]);
    n.BufferMs = int(c.Values[CONFIG_NET_BUFFER]);
    n.PrebufPercent = int(c.Values[CONFIG_NET_PREBUF]);
    n.FollowPlaylists = c.Values[CONFIG_NET_PLAYLIST] != 0;
    n.ReadTimeoutMs = int(c.Values[CONFIG_NET_READTIMEOUT]);
    return n;
}

THandle StreamCreateURL(const QString& Url, quint64 Offset, quint32 Flags, TDownloadProc Proc, void* User,
                        const TNetConfig* Net)
{
    Q_UNUSED(Offset);
    const int device = CurrentDevice();
    if (device < 0)
        return Fail(ERROR_INIT), 0;
    // A caller's settings replace the configured ones as a whole; the two are not merged.
    const TNetConfig net = Net ? *Net : NetConfigDefaults();
    std::unique_ptr<TNetSource> src;
    const int err = TNetSource::Open(Url, Flags, Proc, User, net, src);
    if (err != ERROR_OK)
        return Fail(err), 0;
    const THandle h = NewHandle();
    // Only the listed flags reach the channel; SAMPLE_LOOP, for one, is dropped.
    auto c = std::make_shared<TChannel>(h, device, src->Format(),
                                        Flags & (SAMPLE_FLOAT | SAMPLE_8BITS | SAMPLE_MONO | STREAM_DECODE |
                                                 STREAM_AUTOFREE));
    c->CType = src->CType();
    c->FileName = Url;
    // Must come before the move: afterwards the channel holds the source only as a TSource.
    src->SetChannel(c);
    c->Source = std::move(src);
    c->Publish();
    RegisterChannel(c);
    Ok();
    return h;
}

bool ChannelGetTags(THandle Handle, quint32 Tags, QList<QByteArray>& Out)
{
    // Emptied before the handle is looked up, so tags of an earlier call do not survive a bad
    // handle.
    Out.clear();
    TLocked c = Lock(Handle);
    if (!c)
        return false;
    if (!c->Source || !c->Source->Tags(Tags, Out))
        return Fail(ERROR_NOTAVAIL);
    return Ok();
}

bool StreamFree(THandle Handle)
{
    // A recording's handle is dealt with here and goes no further. ChannelStop makes the same call
    // with false instead of true.
    if (RecordStopChannel(Handle, true))
        return Ok();
    const TChannelPtr c = Find(Handle);
    if (!c)
        return false;
    // Find took no lock, so another thread can have freed the channel in between; that is reported
    // like an unknown handle.
    if (!FreeChannelNow(c))
        return Fail(ERROR_HANDLE);
    return Ok();
}

quint32 StreamPutData(THandle Handle, const void* Buffer, quint32 Length)
{
    TLocked c = Lock(Handle);
    if (!c)
        return 0xFFFFFFFF;
    if (!c->Push)
        return Fail(ERROR_NOTAVAIL), 0xFFFFFFFF;
    // Length carries the end mark as a flag bit next to the byte count, so the two are split
    // first. The end can be sent along with data or alone.
    const bool end = (Length & STREAMPROC_END) != 0;
    const quint32 bytes = Length & ~STREAMPROC_END;
    if (bytes && !Buffer)
        return Fail(ERROR_ILLPARAM), 0xFFFFFFFF;
    // With no bytes and no end mark the call changes nothing and only reports how much is queued.
    if (bytes || end) {
        const int err = c->Push->Put(static_cast<const quint8*>(Buffer), bytes, end);
        if (err != ERROR_OK)
            return Fail(err), 0xFFFFFFFF;
        c->Publish();
    }
    Ok();
    return c->Push->Queued();
}

qint64 StreamGetFilePosition(THandle Handle, quint32 Mode)
{
    TLocked c = Lock(Handle);
    if (!c)
        return -1;
    if (!c->Source || !c->Source->IsFile())
        return Fail(ERROR_NOTFILE), -1;
    // A negative result means that the source does not know this Mode.
    const qint64 r = c->Source->FilePosition(Mode);
    if (r < 0)
        return Fail(ERROR_ILLTYPE), -1;
    Ok();
    return r;
}

// ---- Channels ----

bool ChannelPlay(THandle Handle, bool Restart)
{
    TChannelPtr c = Find(Handle);
    if (!c)
        return false;
    // A decoding channel is pulled by its user and a dummy has no data of its own, so a device
    // cannot play either.
    if ((c->Flags & STREAM_DECODE) || c->Dummy || c->Device < 0)
        return Fail(ERROR_DECODE);
    // InMixer is set by a mixer and by TempoCreate alike. The owner pulls the channel, and a
    // device pulling too would take data away from it.
    if (c->InMixer)
        return Fail(ERROR_DECODE);
    if (Restart) {
        // Held for the rewind only and released before DevicePlay is called.
        std::lock_guard g(c->Lock);
        // A source that is no file is not moved to 0; it plays on from where it is.
        if (c->Source && c->Source->IsFile()) {
            const int err = c->SetPosition(0);
            if (err != ERROR_OK)
                return Fail(err);
        }
        if (c->IsSplit)
            static_cast<TSplitSource*>(c->Source.get())->Reset();
    }
    const int err = DevicePlay(c, Restart);
    if (err != ERROR_OK)
        return Fail(err);
    // Set only after the device has accepted the channel, so a failed start does not show as
    // playing.
    c->PlayState = ACTIVE_PLAYING;
    return Ok();
}

bool ChannelStop(THandle Handle)
{
    if (RecordStopChannel(Handle, false))
        return Ok();
    TChannelPtr c = Find(Handle);
    if (!c)
        return false;
    // No device plays a decoding channel, so stopping it is just a mark on the channel.
    if (c->Flags & STREAM_DECODE)
        c->Stopped = true;
    else
        DeviceStopChannel(c);
    return Ok();
}

quint32 ChannelIsActive(THandle Handle)
{
    bool running = false;
    if (RecordRunning(Handle, running))
        return Ok(), running ? ACTIVE_PLAYING : ACTIVE_STOPPED;
    TChannelPtr c = Find(Handle);
    // The same answer as for a stopped channel; ErrorGetCode tells them apart, with ERROR_HANDLE
    // here and ERROR_OK below.
    if (!c)
        return ACTIVE_STOPPED;
    Ok();
    return c->Activity();
}

int ChannelGetData(THandle Handle, void* Buffer, quint32 Length)
{
    TChannelPtr ch = Find(Handle);
    if (!ch)
        return -1;
    // FFT, fixed-point and peek requests are not served.
    if (Length & 0xB0000000)
        return Fail(ERROR_ILLTYPE), -1;
    const bool asFloat = (Length & DATA_FLOAT) != 0;
    // The low 28 bits are the byte count and the top four are request flags. The check above lets
    // just one of those four through, 0x40000000.
    const quint32 bytes = Length & 0x0FFFFFFF;
    if (bytes == 0)
        return Ok(), 0;
    if (!Buffer)
        return Fail(ERROR_ILLPARAM), -1;
    const TFormat& fmt = ch->Format;
    const bool convert = asFloat && !fmt.IsFloat();
    // Length is measured in the format the caller receives. For 16-bit stereo read as floats a
    // frame is 8 bytes there and 4 in the channel, so 4096 bytes ask for 512 frames and need 2048
    // bytes of scratch.
    const int outFrameBytes = convert ? int(fmt.Chans) * 4 : fmt.FrameBytes();
    // An incomplete frame at the end is cut: 4100 bytes at 8 a frame are still 512 frames.
    const qint64 frames = bytes / quint32(outFrameBytes);
    if (frames == 0)
        return Ok(), 0;

    // Pulling a mixer or split is a tree pull: its syncs come after the block.
    const bool tree = ch->Mixer || ch->IsSplit;
    // Declared outside the locked block below, so it ends only after the channel's lock is
    // released.
    std::optional<TTreePull> scope;
    if (tree)
        scope.emplace();
    // Kept per thread and only ever enlarged, so repeated calls of the same size do not allocate.
    thread_local std::vector<quint8> scratch;
    quint8* target = static_cast<quint8*>(Buffer);
    if (convert) {
        if (scratch.size() < size_t(frames) * size_t(fmt.FrameBytes()))
            scratch.resize(size_t(frames) * size_t(fmt.FrameBytes()));
        target = scratch.data();
    }
    qint64 got;
    {
        std::unique_lock g(ch->Lock);
        // Find checked this without the lock; the channel can have been freed since.
        if (ch->Freed)
            return Fail(ERROR_HANDLE), -1;
        if (ch->Dummy) {
            if (convert) // the caller's data is floats; the DSPs see the channel's format
                return Fail(ERROR_ILLTYPE), -1;
            ch->ProcessDummy(target, frames);
            got = frames;
        } else {
            int err = ERROR_OK;
            // The pull may give fewer frames than asked for; a negative count means failure, with
            // the code in err.
            got = ch->Pull(target, frames, err);
            if (got < 0)
                return Fail(err), -1;
        }
    }
    // The lock is no longer needed: the samples are in this thread's scratch. Only the frames that
    // came are converted and counted in the result.
    if (convert)
        ToFloats(scratch.data(), fmt.Bps, static_cast<float*>(Buffer), got * fmt.Chans);
    Ok();
    return int(got * outFrameBytes);
}

qint64 ChannelGetLength(THandle Handle, quint32 Mode)
{
    TChannelPtr c = Find(Handle);
    if (!c)
        return -1;
    if (Mode != POS_BYTE)
        return Fail(ERROR_NOTAVAIL), -1;
    const qint64 frames = c->LengthNow();
    // A negative length means that it is not known, so the caller gets an error and no number.
    if (frames < 0)
        return Fail(ERROR_NOTAVAIL), -1;
    Ok();
    return frames * c->Format.FrameBytes();
}

qint64 ChannelGetPosition(THandle Handle, quint32 Mode)
{
    TChannelPtr c = Find(Handle);
    if (!c)
        return -1;
    // The low 16 bits choose the unit; higher bits are ignored here and in ChannelSetPosition,
    // whereas ChannelGetLength compares the whole Mode.
    if ((Mode & 0xFFFF) != POS_BYTE)
        return Fail(ERROR_NOTAVAIL), -1;
    Ok();
    return c->PositionNow() * c->Format.FrameBytes();
}

bool ChannelSetPosition(THandle Handle, qint64 Pos, quint32 Mode)
{
    TLocked c = Lock(Handle);
    if (!c)
        return false;
    if ((Mode & 0xFFFF) != POS_BYTE)
        return Fail(ERROR_NOTAVAIL);
    if (Pos < 0)
        return Fail(ERROR_POSITION);
    if (c->Push && Pos == 0) {
        // A push stream at 0: what is queued is dropped.
        c->Push->Clear();
        c->Publish();
        return Ok();
    }
    if (!c->Source || !c->Source->IsFile())
        return Fail(ERROR_NOTAVAIL);
    // Rounds down to a whole frame: byte 10 in a format of 4 bytes a frame becomes frame 2.
    const int err = c->SetPosition(Pos / c->Format.FrameBytes());
    if (err != ERROR_OK)
        return Fail(err);
    return Ok();
}

qint64 ChannelGetSilence(THandle Handle)
{
    TLocked c = Lock(Handle);
    if (!c)
        return -1;
    Ok();
    return c->KnownSilence() * c->Format.FrameBytes();
}

double ChannelBytes2Seconds(THandle Handle, qint64 Pos)
{
    TChannelPtr c = Find(Handle);
    if (!c)
        return -1;
    if (Pos < 0)
        return Fail(ERROR_ILLPARAM), -1;
    Ok();
    // For 16-bit stereo at 44100 Hz a second is 44100 * 4 = 176400 bytes. Working in double keeps
    // large positions from overflowing.
    return double(Pos) / (double(c->Format.Freq) * c->Format.FrameBytes());
}

qint64 ChannelSeconds2Bytes(THandle Handle, double Sec)
{
    TChannelPtr c = Find(Handle);
    if (!c)
        return -1;
    // Written as a negation so that NaN, which fails every comparison, is refused together with
    // negative values.
    if (!(Sec >= 0) || !std::isfinite(Sec))
        return Fail(ERROR_ILLPARAM), -1;
    // The small addition rescues products that fall just short of a whole number: 0.29 s at 100 Hz
    // multiplies to 28.999999999999996, which floor alone would turn into 28 instead of 29.
    const double frames = std::floor(Sec * c->Format.Freq + 1e-6);
    Ok();
    return qint64(frames) * c->Format.FrameBytes();
}

bool ChannelGetInfo(THandle Handle, TChannelInfo& Info)
{
    TChannelPtr c = Find(Handle);
    if (!c)
        return false;
    Info = TChannelInfo();
    Info.freq = c->Format.Freq;
    Info.chans = c->Format.Chans;
    Info.flags = c->Flags;
    Info.ctype = c->CType;
    Info.origres = c->OrigRes;
    Info.filename = c->FileName;
    return Ok();
}

quint32 ChannelFlags(THandle Handle, quint32 Flags, quint32 Mask)
{
    TChannelPtr c = Find(Handle);
    if (!c)
        return 0xFFFFFFFF;
    // A Mask of 0 changes nothing and makes the call a query. MIXER_NONSTOP gets in only for a
    // mixer, which is why c->Mixer is used below without a test.
    const quint32 changeable = Mask & (SAMPLE_LOOP | STREAM_AUTOFREE | (c->Mixer ? MIXER_NONSTOP : 0));
    quint32 old = c->Flags.load();
    // Retries until no other thread has changed the flags in between; a failed exchange reloads
    // old, so another thread's change to other bits is not lost.
    while (!c->Flags.compare_exchange_weak(old, (old & ~changeable) | (Flags & changeable))) {
    }
    if (changeable & SAMPLE_LOOP) {
        std::lock_guard g(c->Lock);
        // Reads the flags again under the lock instead of using the argument: of two racing calls,
        // the later one to get here still applies the current state.
        if (c->Source && !c->Freed)
            c->Source->SetLoop((c->Flags & SAMPLE_LOOP) != 0);
    }
    if (changeable & MIXER_NONSTOP)
        c->Mixer->SetNonStop((c->Flags & MIXER_NONSTOP) != 0);
    // FX_FREESOURCE is not kept in the channel's flags but in the tempo source, so it is set apart
    // here and merged into the result below.
    if (c->Tempo && (Mask & FX_FREESOURCE))
        c->Tempo->SetFreeSource((Flags & FX_FREESOURCE) != 0);
    Ok();
    return c->Flags | (c->Tempo && c->Tempo->FreesSource() ? FX_FREESOURCE : 0);
}

// ATTRIB_FREQ can be read here, though ChannelSetAttribute refuses it. The tempo exists only on a
// channel made by TempoCreate.
bool ChannelGetAttribute(THandle Handle, quint32 Attrib, float& Value)
{
    TChannelPtr c = Find(Handle);
    if (!c)
        return false;
    switch (Attrib) {
    case ATTRIB_FREQ:
        Value = float(c->Format.Freq);
        break;
    case ATTRIB_VOL:
        Value = c->Volume();
        break;
    case ATTRIB_PAN:
        Value = c->Pan();
        break;
    case ATTRIB_TEMPO:
        if (!c->Tempo)
            return Fail(ERROR_ILLTYPE);
        Value = c->Tempo->Percent();
        break;
    default:
        return Fail(ERROR_ILLTYPE);
    }
    return Ok();
}

bool ChannelSetAttribute(THandle Handle, quint32 Attrib, float Value)
{
    TChannelPtr c = Find(Handle);
    if (!c)
        return false;
    // Checked first, because NaN would slip through the range tests below: both comparisons are
    // false for it, and clamp hands it back.
    if (!std::isfinite(Value))
        return Fail(ERROR_ILLPARAM);
    switch (Attrib) {
    case ATTRIB_VOL:
        if (Value < 0)
            return Fail(ERROR_ILLPARAM);
        c->SetVolume(Value);
        break;
    case ATTRIB_PAN:
        // A pan outside the range is pulled to its edge, while a volume or tempo out of range is
        // refused.
        c->SetPan(std::clamp(Value, -1.0f, 1.0f));
        break;
    case ATTRIB_TEMPO:
        if (!c->Tempo)
            return Fail(ERROR_ILLTYPE);
        if (Value < TTempoSource::kMinPercent || Value > TTempoSource::kMaxPercent)
            return Fail(ERROR_ILLPARAM);
        c->Tempo->SetPercent(Value);
        break;
    default:
        return Fail(ERROR_ILLTYPE);
    }
    return Ok();
}

bool ChannelSlideAttribute(THandle Handle, quint32 Attrib, float Value, quint32 TimeMS)
{
    TChannelPtr c = Find(Handle);
    if (!c)
        return false;
    if (!std::isfinite(Value))
        return Fail(ERROR_ILLPARAM);
    // The slide runs in frames of the channel's own rate: 100 ms last 4410 frames at 44100 Hz.
    const quint32 frames = MsToFrames(TimeMS, c->Format.Freq);
    switch (Attrib) {
    case ATTRIB_VOL:
        if (Value < 0)
            return Fail(ERROR_ILLPARAM);
        c->SlideVolume(Value, frames);
        break;
    case ATTRIB_PAN:
        c->SlidePan(std::clamp(Value, -1.0f, 1.0f), frames);
        break;
    default:
        return Fail(ERROR_ILLTYPE);
    }
    return Ok();
}

bool ChannelIsSliding(THandle Handle, quint32 Attrib)
{
    TChannelPtr c = Find(Handle);
    if (!c)
        return false;
    Ok();
    switch (Attrib) {
    // Attribute 0 asks whether either of the two is sliding.
    case 0:
        return c->VolumeSliding() || c->PanSliding();
    case ATTRIB_VOL:
        return c->VolumeSliding();
    case ATTRIB_PAN:
        return c->PanSliding();
    default:
        return false;
    }
}

THandle ChannelSetSync(THandle Handle, quint32 Type, qint64 Param, TSyncProc Proc, void* User)
{
    TLocked c = Lock(Handle);
    if (!c)
        return 0;
    if (!Proc)
        return Fail(ERROR_ILLPARAM), 0;
    // The modifier bits are taken off only for this check; AddSync gets the full Type. Param is
    // checked for SYNC_POS alone.
    const quint32 kind = Type & ~(SYNC_MIXTIME | SYNC_ONETIME);
    switch (kind) {
    case SYNC_POS:
        if (Param < 0)
            return Fail(ERROR_ILLPARAM), 0;
        break;
    case SYNC_END:
    case SYNC_SLIDE:
    case SYNC_FREE:
    case SYNC_SETPOS:
    case SYNC_META:
    case SYNC_OGG_CHANGE:
        break;
    default:
        return Fail(ERROR_ILLTYPE), 0;
    }
    const THandle s = c->AddSync(Type, Param, Proc, User, NewHandle());
    Ok();
    return s;
}

bool ChannelRemoveSync(THandle Handle, THandle Sync)
{
    TLocked c = Lock(Handle);
    if (!c)
        return false;
    if (!c->RemoveSync(Sync))
        return Fail(ERROR_HANDLE);
    return Ok();
}

THandle ChannelSetDSP(THandle Handle, TDspProc Proc, void* User, int Priority)
{
    TLocked c = Lock(Handle);
    if (!c)
        return 0;
    if (!Proc)
        return Fail(ERROR_ILLPARAM), 0;
    const THandle d = c->AddDsp(Proc, User, Priority, NewHandle());
    Ok();
    return d;
}

bool ChannelRemoveDSP(THandle Handle, THandle Dsp)
{
    TLocked c = Lock(Handle);
    if (!c)
        return false;
    // Refuses an effect's handle: removing it here would leave its entry in GFx behind.
    // ChannelRemoveFX makes the opposite test.
    if (c->FindFx(Dsp) || !c->RemoveDsp(Dsp))
        return Fail(ERROR_HANDLE);
    return Ok();
}

// ---- Effects ----

namespace {

// Leads from an effect's handle to its channel and to the effect itself, so parameters can be set
// without the channel's lock.
struct TFxRef {
    THandle Channel = 0;
    std::shared_ptr<TEffect> Fx;
};

// Guards GFx. ChannelSetFX and ChannelRemoveFX take it while they hold a channel's lock, so code
// that holds it must not wait for a channel's lock, or the two could block each other.
std::mutex GFxLock;
std::unordered_map<THandle, TFxRef> GFx;

} // namespace

THandle ChannelSetFX(THandle Handle, quint32 Type, int Priority)
{
    TLocked c = Lock(Handle);
    if (!c)
        return 0;
    std::shared_ptr<TEffect> fx = MakeEffect(Type, c->Format.Freq);
    if (!fx)
        return Fail(ERROR_ILLTYPE), 0;
    // No DSP function is given; the effect object takes its place in the channel's chain and its
    // order follows Priority.
    const THandle h = c->AddDsp(nullptr, nullptr, Priority, NewHandle(), fx);
    {
        std::lock_guard g(GFxLock);
        GFx[h] = TFxRef{Handle, fx};
    }
    Ok();
    return h;
}

bool ChannelRemoveFX(THandle Handle, THandle Fx)
{
    TLocked c = Lock(Handle);
    if (!c)
        return false;
    // The first test keeps the handle of a plain DSP from being removed by this call.
    if (!c->FindFx(Fx) || !c->RemoveDsp(Fx))
        return Fail(ERROR_HANDLE);
    std::lock_guard g(GFxLock);
    GFx.erase(Fx);
    return Ok();
}

namespace {

std::shared_ptr<TEffect> FindFx(THandle Fx)
{
    std::lock_guard g(GFxLock);
    auto it = GFx.find(Fx);
    if (it == GFx.end())
        return nullptr;
    // The channel may be gone (an effect goes with its channel).
    const TChannelPtr c = FindChannel(it->second.Channel);
    if (!c || c->Freed) {
        // Entries of channels that are gone are not swept out when the channel goes but dropped
        // here, when somebody asks for them.
        GFx.erase(it);
        return nullptr;
    }
    // The copy is made under the lock and keeps the effect alive for the caller, even if
    // ChannelRemoveFX runs right after.
    return it->second.Fx;
}

} // namespace

bool FXSetParameters(THandle Fx, const void* Params)
{
    const auto fx = FindFx(Fx);
    if (!fx)
        return Fail(ERROR_HANDLE);
    // Params is untyped and must point to the structure of this effect's own kind; this line
    // itself catches only a null pointer.
    if (!Params || !fx->SetParams(Params))
        return Fail(ERROR_ILLPARAM);
    return Ok();
}

bool FXGetParameters(THandle Fx, void* Params)
{
    const auto fx = FindFx(Fx);
    if (!fx)
        return Fail(ERROR_HANDLE);
    if (!Params || !fx->GetParams(Params))
        return Fail(ERROR_ILLPARAM);
    return Ok();
}

// ---- Mixers ----

THandle Mixer_StreamCreate(quint32 Freq, quint32 Chans, quint32 Flags)
{
    const int device = CurrentDevice();
    if (device < 0)
        return Fail(ERROR_INIT), 0;
    if (Freq < 1000 || Freq > 384000)
        return Fail(ERROR_FREQ), 0;
    if (Chans == 0 || Chans > quint32(TMixerSource::kMaxChans))
        return Fail(ERROR_FORMAT), 0;
    TFormat fmt;
    fmt.Freq = Freq;
    fmt.Chans = Chans;
    fmt.Bps = BytesPerSampleForFlags(Flags);
    const THandle h = NewHandle();
    // The channel keeps just these flags, while the mixer source is given the caller's full set.
    const quint32 kept = Flags & (SAMPLE_FLOAT | SAMPLE_8BITS | STREAM_DECODE | STREAM_AUTOFREE | MIXER_END | MIXER_NONSTOP |
                                  SPEAKER_MASK);
    auto c = std::make_shared<TChannel>(h, device, fmt, kept);
    // The mixer gets its channel as a plain pointer. The channel owns the mixer, so a shared
    // pointer back would keep both alive for good.
    auto mixer = std::make_unique<TMixerSource>(c.get(), fmt, Flags);
    c->Mixer = mixer.get();
    c->Source = std::move(mixer);
    c->Reserve(TMixerSource::kMaxBlock);
    RegisterChannel(c);
    Ok();
    return h;
}

THandle TempoCreate(THandle Channel, quint32 Flags)
{
    const TChannelPtr src = Find(Channel);
    if (!src)
        return 0;
    // Both ends have to be decoding channels: the tempo channel pulls the source and is itself
    // pulled by its user.
    if (!(src->Flags & STREAM_DECODE) || src->Dummy || !(Flags & STREAM_DECODE))
        return Fail(ERROR_DECODE), 0;
    if (src->Format.Chans > 16)
        return Fail(ERROR_FORMAT), 0;
    const THandle h = NewHandle();
    THandle expected = 0;
    // Claims the source in one atomic step, so of two callers only one gets it, and a mixer cannot
    // take it either. The checks that can fail all come before, so the claim need not be undone.
    if (!src->InMixer.compare_exchange_strong(expected, h))
        return Fail(ERROR_ALREADY), 0;
    // Device and format come from the source, not from the calling thread's current device.
    auto c = std::make_shared<TChannel>(h, src->Device, src->Format,
                                        (src->Flags & (SAMPLE_FLOAT | SAMPLE_8BITS)) | STREAM_DECODE |
                                            (Flags & STREAM_AUTOFREE));
    c->CType = src->CType;
    c->OrigRes = src->OrigRes;
    c->FileName = src->FileName;
    auto tempo = std::make_unique<TTempoSource>(src, (Flags & FX_FREESOURCE) != 0);
    c->Tempo = tempo.get();
    c->Source = std::move(tempo);
    c->Publish();
    RegisterChannel(c);
    Ok();
    return h;
}

bool Mixer_StreamAddChannelEx(THandle Mixer, THandle Channel, quint32 Flags, qint64 Start, qint64 Length)
{
    const TChannelPtr m = Find(Mixer);
    if (!m)
        return false;
    if (!m->Mixer)
        return Fail(ERROR_HANDLE);
    const TChannelPtr src = Find(Channel);
    if (!src)
        return false;
    if (src == m)
        return Fail(ERROR_ILLPARAM);
    if (!(src->Flags & STREAM_DECODE) || src->Dummy)
        return Fail(ERROR_DECODE);
    if (Start < 0 || Length < 0)
        return Fail(ERROR_ILLPARAM);
    // A converter for a rate the mixer has none for yet is made here,
    // outside the mixer's lock, so its pulls go on meanwhile.
    TResampler converter;
    bool needsConverter = false;
    {
        // Held just for the question; the lock is free again while the converter is set up.
        std::lock_guard g(m->Lock);
        needsConverter = !m->Freed && m->Mixer->NeedsConverter(src->Format.Freq);
    }
    if (needsConverter &&
        !converter.Setup(src->Format.Freq, m->Format.Freq, int(m->Format.Chans), TMixerSource::kMaxBlock))
        return Fail(ERROR_MEM);
    // The source's scratch for the mixer's pulls, also made before the
    // mixer's lock is taken: it is large.
    {
        // The source's lock is released before the mixer's is taken, so the two are not nested
        // here.
        std::lock_guard g(src->Lock);
        src->Reserve(TMixerSource::kMaxPull);
    }
    std::lock_guard g(m->Lock);
    // The mixer was unlocked during the preparations, so it may be gone by now.
    if (m->Freed)
        return Fail(ERROR_HANDLE);
    THandle expected = 0;
    // A channel has one owner at a time. The claim fails with ERROR_ALREADY if a mixer or a tempo
    // channel holds it.
    if (!src->InMixer.compare_exchange_strong(expected, Mixer))
        return Fail(ERROR_ALREADY);
    const int fb = m->Format.FrameBytes();
    // Start and Length arrive as bytes in the mixer's format, not the source's: at 8 bytes a
    // frame, 8000 becomes frame 1000.
    const int err = m->Mixer->Add(src, Flags, Start / fb, Length / fb, std::move(converter));
    if (err != ERROR_OK) {
        // Gives the claim back, so that the channel can be added again later.
        src->InMixer = 0;
        return Fail(err);
    }
    return Ok();
}

bool Mixer_StreamAddChannel(THandle Mixer, THandle Channel, quint32 Flags)
{
    return Mixer_StreamAddChannelEx(Mixer, Channel, Flags, 0, 0);
}

namespace {

// The source and its mixer, the mixer locked; null with ERROR_HANDLE when
// the channel is in no mixer.
struct TInMixer {
    // Declared before G, so the lock is released while the mixer still exists. In points to the
    // mixer's own entry and may be used only while G is held.
    TChannelPtr Src, Mixer;
    std::unique_lock<std::recursive_mutex> G;
    TMixerInput* In = nullptr;
};

bool FindInMixer(THandle Channel, TInMixer& R)
{
    R.Src = Find(Channel);
    if (!R.Src)
        return false;
    // The owner may also be a tempo channel, which has no Mixer and so ends in ERROR_HANDLE below.
    const THandle m = R.Src->InMixer;
    R.Mixer = m ? FindChannel(m) : nullptr;
    if (!R.Mixer || !R.Mixer->Mixer)
        return Fail(ERROR_HANDLE);
    R.G = std::unique_lock(R.Mixer->Lock);
    // InMixer was read without the lock, and the channel may have left the mixer since; only this
    // search under the lock decides.
    R.In = R.Mixer->Mixer->Find(R.Src.get());
    if (!R.In)
        return Fail(ERROR_HANDLE);
    return true;
}

} // namespace

bool Mixer_ChannelRemove(THandle Channel)
{
    TInMixer r;
    if (!FindInMixer(Channel, r))
        return false;
    r.Mixer->Mixer->Remove(r.Src.get());
    return Ok();
}

quint32 Mixer_ChannelFlags(THandle Channel, quint32 Flags, quint32 Mask)
{
    TInMixer r;
    if (!FindInMixer(Channel, r))
        return 0xFFFFFFFF;
    // Bits outside this set keep their value whatever Mask says, and a Mask of 0 only reads the
    // flags.
    const quint32 changeable = Mask & (MIXER_CHAN_PAUSE | STREAM_AUTOFREE | MIXER_CHAN_DOWNMIX | MIXER_CHAN_NORAMPIN |
                                       MIXER_CHAN_BUFFER);
    r.In->Flags = (r.In->Flags & ~changeable) | (Flags & changeable);
    Ok();
    return r.In->Flags;
}

THandle Mixer_ChannelGetMixer(THandle Channel)
{
    const TChannelPtr c = Find(Channel);
    if (!c)
        return 0;
    const THandle m = c->InMixer;
    if (!m)
        return Fail(ERROR_HANDLE), 0;
    Ok();
    return m;
}

bool Mixer_ChannelSetEnvelope(THandle Channel, quint32 Type, const TMixerNode* Nodes, quint32 Count)
{
    if (Type != MIXER_ENV_VOL)
        return Fail(ERROR_ILLTYPE);
    if (Count && !Nodes)
        return Fail(ERROR_ILLPARAM);
    // Declared before r, so it is destroyed after r has released the mixer's lock. After the swap
    // it holds the old nodes, and freeing them then does not hold up a pull.
    std::vector<TMixerNode> env;
    TInMixer r;
    if (!FindInMixer(Channel, r))
        return false;
    const int fb = r.Mixer->Format.FrameBytes();
    for (quint32 i = 0; i < Count; ++i) {
        // Positions may repeat but not run backwards. A bad node ends the call before the swap, so
        // the envelope in use stays as it was.
        if (Nodes[i].pos < 0 || !std::isfinite(Nodes[i].value) || (i && Nodes[i].pos < Nodes[i - 1].pos))
            return Fail(ERROR_ILLPARAM);
        // Different bytes can fall on the same frame: at 8 bytes a frame, 8000 and 8004 both give
        // 1000, and the loop below then moves the earlier node to 999.
        env.push_back(TMixerNode{Nodes[i].pos / fb, Nodes[i].value});
    }
    // Equal positions would divide by zero: the later node wins from there.
    for (size_t i = 1; i < env.size(); ++i)
        if (env[i].pos == env[i - 1].pos)
            env[i - 1].pos = std::max<qint64>(0, env[i].pos - 1);
    r.In->Env.swap(env); // the old list is freed here, on the caller's thread
    // EnvPos belongs to the old nodes, so it goes back to 0 under the same lock as the swap.
    r.In->EnvPos = 0;
    return Ok();
}

int Mixer_StreamGetChannels(THandle Mixer, THandle* Channels, quint32 Count)
{
    TLocked m = Lock(Mixer);
    if (!m)
        return -1;
    if (!m->Mixer)
        return Fail(ERROR_HANDLE), -1;
    const auto& inputs = m->Mixer->Inputs();
    if (Channels)
        for (quint32 i = 0; i < Count && i < inputs.size(); ++i)
            Channels[i] = inputs[i].Src->Handle;
    Ok();
    // The full number, even when fewer were written: with 5 inputs and a Count of 3, three handles
    // are stored and 5 is returned. A null Channels just asks for the number.
    return int(inputs.size());
}

// ---- Split streams ----

THandle Split_StreamCreate(THandle Channel, quint32 Flags, const int* ChanMap)
{
    if (ChanMap && ChanMap[0] != -1)
        return Fail(ERROR_ILLPARAM), 0; // channel maps are not served
    const TChannelPtr src = Find(Channel);
    if (!src)
        return 0;
    if (!(src->Flags & STREAM_DECODE) || src->Dummy)
        return Fail(ERROR_DECODE), 0;
    const int device = CurrentDevice();
    if (device < 0)
        return Fail(ERROR_INIT), 0;
    std::shared_ptr<TSplitHub> hub;
    {
        std::lock_guard g(src->Lock);
        // Splits of one source share one hub. The source's lock keeps two simultaneous callers
        // from making one each.
        if (!src->Hub)
            src->Hub = std::make_shared<TSplitHub>(src);
        hub = src->Hub;
    }
    const THandle h = NewHandle();
    auto c = std::make_shared<TChannel>(h, device, src->Format,
                                       Flags & (STREAM_DECODE | STREAM_AUTOFREE | SPEAKER_MASK));
    c->Source = std::make_unique<TSplitSource>(hub);
    c->IsSplit = true;
    c->Reserve(TMixerSource::kMaxBlock);
    RegisterChannel(c);
    Ok();
    return h;
}

bool Split_StreamReset(THandle Handle)
{
    const TChannelPtr c = Find(Handle);
    if (!c)
        return false;
    // For a split, only that one is reset; for a source, the code below resets each split that
    // shares its hub.
    if (c->IsSplit) {
        static_cast<TSplitSource*>(c->Source.get())->Reset();
        return Ok();
    }
    // The source: every split of it.
    std::shared_ptr<TSplitHub> hub;
    {
        std::lock_guard g(c->Lock);
        hub = c->Hub;
    }
    if (!hub)
        return Fail(ERROR_HANDLE);
    // The devices are searched in turn, because a split belongs to the device that was current
    // when it was made, which need not be the source's. IsSplit is tested before the cast, which
    // is valid only for a split's source.
    for (int d = 0; DeviceExists(d); ++d)
        for (const TChannelPtr& s : ChannelsOfDevice(d))
            if (s->IsSplit && !s->Freed && static_cast<TSplitSource*>(s->Source.get())->HubIs(hub.get()))
                static_cast<TSplitSource*>(s->Source.get())->Reset();
    return Ok();
}

} // namespace svaudio
