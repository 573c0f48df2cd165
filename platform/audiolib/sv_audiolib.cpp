#include "platform/audiolib/sv_audiolib.h"

#include "platform/audiolib/sv_audiochannel.h"
#include "platform/audiolib/sv_audiofile.h"

#include <QFileInfo>

#include <atomic>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

namespace svaudio {

using namespace detail;

namespace {

thread_local int tlsError = ERROR_OK;
thread_local int tlsDevice = -1;

struct TDevices {
    std::mutex Lock;
    bool NoSoundInit = false;
    quint32 NoSoundFreq = 44100;
};

TDevices& Devices()
{
    static TDevices d;
    return d;
}

struct TConfig {
    std::mutex Lock;
    std::map<quint32, quint32> Values{
        {0, 500},  // playback buffer, ms
        {1, 100},  // update period, ms
        {9, 0},    // float DSP
    };
};

TConfig& Config()
{
    static TConfig c;
    return c;
}

std::atomic<bool> GFloatDsp{false};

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
    TDevices& d = Devices();
    std::lock_guard g(d.Lock);
    return Device == 0 && d.NoSoundInit;
}

// The calling thread's device, or the lowest initialized one; -1 for none.
int CurrentDevice()
{
    if (tlsDevice >= 0 && DeviceInitialized(tlsDevice))
        return tlsDevice;
    return DeviceInitialized(0) ? 0 : -1;
}

// The channel, locked, or null with ERROR_HANDLE.
struct TLocked {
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
    if (c->Freed) {
        tlsError = ERROR_HANDLE;
        l.G.unlock();
        return l;
    }
    l.C = std::move(c);
    return l;
}

void FreeChannel(const TChannelPtr& C)
{
    std::lock_guard g(C->Lock);
    if (C->Freed)
        return;
    UnregisterChannel(C->Handle);
    C->FreeNow();
}

quint32 MsToFrames(quint32 TimeMS, quint32 Freq)
{
    return quint32((quint64(TimeMS) * Freq + 500) / 1000);
}

} // namespace

bool detail::FloatDspEnabled()
{
    return GFloatDsp.load(std::memory_order_relaxed);
}

int ErrorGetCode()
{
    return tlsError;
}

// ---- Devices and configuration ----

bool Init(int Device, quint32 Freq, quint32 Flags)
{
    Q_UNUSED(Flags);
    if (Device != 0)
        return Fail(ERROR_DEVICE);
    TDevices& d = Devices();
    {
        std::lock_guard g(d.Lock);
        if (d.NoSoundInit)
            return Fail(ERROR_ALREADY);
        d.NoSoundInit = true;
        d.NoSoundFreq = Freq ? Freq : 44100;
    }
    tlsDevice = 0;
    return Ok();
}

bool Free()
{
    const int device = CurrentDevice();
    if (device < 0)
        return Fail(ERROR_INIT);
    for (const TChannelPtr& c : ChannelsOfDevice(device))
        FreeChannel(c);
    {
        TDevices& d = Devices();
        std::lock_guard g(d.Lock);
        d.NoSoundInit = false;
    }
    return Ok();
}

bool Stop()
{
    if (CurrentDevice() < 0)
        return Fail(ERROR_INIT);
    return Ok();
}

bool SetDevice(int Device)
{
    if (Device != 0)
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
    if (Device != 0)
        return Fail(ERROR_DEVICE);
    Info.name = QStringLiteral("No sound");
    Info.driver.clear();
    Info.flags = DEVICE_ENABLED | (DeviceInitialized(0) ? DEVICE_INIT : 0);
    return Ok();
}

bool SetConfig(quint32 Option, quint32 Value)
{
    TConfig& c = Config();
    std::lock_guard g(c.Lock);
    c.Values[Option] = Value;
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
    return it == c.Values.end() ? 0 : it->second;
}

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
    if (Proc == STREAMPROC_DUMMY) {
        c->Dummy = true;
    } else if (Proc == STREAMPROC_PUSH) {
        auto push = std::make_unique<TPushSource>(fmt.FrameBytes());
        c->Push = push.get();
        c->Source = std::move(push);
    } else {
        c->Source = std::make_unique<TProcSource>(h, Proc, User, fmt.FrameBytes());
    }
    RegisterChannel(c);
    Ok();
    return h;
}

THandle StreamCreateFile(const QString& FileName, quint64 Offset, quint64 Length, quint32 Flags)
{
    const int device = CurrentDevice();
    if (device < 0)
        return Fail(ERROR_INIT), 0;
    std::unique_ptr<TFileSource> src;
    const int err = TFileSource::Open(FileName, Offset, Length, Flags, src);
    if (err != ERROR_OK)
        return Fail(err), 0;
    const THandle h = NewHandle();
    auto c = std::make_shared<TChannel>(h, device, src->Format(), Flags & ~UNICODE_NAME);
    c->CType = src->CType();
    c->OrigRes = src->OrigRes();
    c->FileName = FileName;
    c->Source = std::move(src);
    RegisterChannel(c);
    Ok();
    return h;
}

bool StreamFree(THandle Handle)
{
    TLocked c = Lock(Handle);
    if (!c)
        return false;
    UnregisterChannel(Handle);
    c->FreeNow();
    return Ok();
}

quint32 StreamPutData(THandle Handle, const void* Buffer, quint32 Length)
{
    TLocked c = Lock(Handle);
    if (!c)
        return 0xFFFFFFFF;
    if (!c->Push)
        return Fail(ERROR_NOTAVAIL), 0xFFFFFFFF;
    const bool end = (Length & STREAMPROC_END) != 0;
    const quint32 bytes = Length & ~STREAMPROC_END;
    if (bytes && !Buffer)
        return Fail(ERROR_ILLPARAM), 0xFFFFFFFF;
    if (bytes || end) {
        const int err = c->Push->Put(static_cast<const quint8*>(Buffer), bytes, end);
        if (err != ERROR_OK)
            return Fail(err), 0xFFFFFFFF;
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
    const qint64 r = c->Source->FilePosition(Mode);
    if (r < 0)
        return Fail(ERROR_ILLTYPE), -1;
    Ok();
    return r;
}

// ---- Channels ----

bool ChannelPlay(THandle Handle, bool Restart)
{
    TLocked c = Lock(Handle);
    if (!c)
        return false;
    if ((c->Flags & STREAM_DECODE) || c->Dummy)
        return Fail(ERROR_DECODE);
    if (Restart && c->Source && c->Source->IsFile()) {
        const int err = c->SetPosition(0);
        if (err != ERROR_OK)
            return Fail(err);
    }
    c->PlayState = ACTIVE_PLAYING;
    return Ok();
}

bool ChannelStop(THandle Handle)
{
    TLocked c = Lock(Handle);
    if (!c)
        return false;
    if (c->Flags & STREAM_DECODE)
        c->Stopped = true;
    else
        c->PlayState = ACTIVE_STOPPED;
    return Ok();
}

quint32 ChannelIsActive(THandle Handle)
{
    TLocked c = Lock(Handle);
    if (!c)
        return ACTIVE_STOPPED;
    Ok();
    return c->Activity();
}

int ChannelGetData(THandle Handle, void* Buffer, quint32 Length)
{
    TLocked c = Lock(Handle);
    if (!c)
        return -1;
    // FFT, fixed-point and peek requests are not served.
    if (Length & 0xB0000000)
        return Fail(ERROR_ILLTYPE), -1;
    const bool asFloat = (Length & DATA_FLOAT) != 0;
    const quint32 bytes = Length & 0x0FFFFFFF;
    if (bytes == 0)
        return Ok(), 0;
    if (!Buffer)
        return Fail(ERROR_ILLPARAM), -1;
    const TFormat& fmt = c->Format;
    const bool convert = asFloat && !fmt.IsFloat();
    const int outFrameBytes = convert ? int(fmt.Chans) * 4 : fmt.FrameBytes();
    const qint64 frames = bytes / quint32(outFrameBytes);
    if (frames == 0)
        return Ok(), 0;

    std::vector<quint8> scratch;
    quint8* target = static_cast<quint8*>(Buffer);
    if (convert) {
        scratch.resize(size_t(frames) * size_t(fmt.FrameBytes()));
        target = scratch.data();
    }
    qint64 got;
    if (c->Dummy) {
        if (convert) // the caller's data is floats; the DSPs see the channel's format
            return Fail(ERROR_ILLTYPE), -1;
        c->ProcessDummy(target, frames);
        got = frames;
    } else {
        int err = ERROR_OK;
        got = c->Pull(target, frames, err);
        if (got < 0)
            return Fail(err), -1;
    }
    if (convert) {
        float* out = static_cast<float*>(Buffer);
        const qint64 samples = got * fmt.Chans;
        for (qint64 i = 0; i < samples; ++i) {
            const quint8* p = scratch.data() + i * fmt.Bps;
            if (fmt.Bps == 1) {
                out[i] = (float(*p) - 128.0f) / 128.0f;
            } else {
                qint16 v;
                std::memcpy(&v, p, 2);
                out[i] = float(v) / 32768.0f;
            }
        }
    }
    Ok();
    return int(got * outFrameBytes);
}

qint64 ChannelGetLength(THandle Handle, quint32 Mode)
{
    TLocked c = Lock(Handle);
    if (!c)
        return -1;
    if (Mode != POS_BYTE)
        return Fail(ERROR_NOTAVAIL), -1;
    const qint64 frames = c->LengthFrames();
    if (frames < 0)
        return Fail(ERROR_NOTAVAIL), -1;
    Ok();
    return frames * c->Format.FrameBytes();
}

qint64 ChannelGetPosition(THandle Handle, quint32 Mode)
{
    TLocked c = Lock(Handle);
    if (!c)
        return -1;
    if ((Mode & 0xFFFF) != POS_BYTE)
        return Fail(ERROR_NOTAVAIL), -1;
    Ok();
    return c->Pos * c->Format.FrameBytes();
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
    if (!c->Source || !c->Source->IsFile())
        return Fail(ERROR_NOTAVAIL);
    const int err = c->SetPosition(Pos / c->Format.FrameBytes());
    if (err != ERROR_OK)
        return Fail(err);
    return Ok();
}

double ChannelBytes2Seconds(THandle Handle, qint64 Pos)
{
    TLocked c = Lock(Handle);
    if (!c)
        return -1;
    if (Pos < 0)
        return Fail(ERROR_ILLPARAM), -1;
    Ok();
    return double(Pos) / (double(c->Format.Freq) * c->Format.FrameBytes());
}

qint64 ChannelSeconds2Bytes(THandle Handle, double Sec)
{
    TLocked c = Lock(Handle);
    if (!c)
        return -1;
    if (!(Sec >= 0) || !std::isfinite(Sec))
        return Fail(ERROR_ILLPARAM), -1;
    const double frames = std::floor(Sec * c->Format.Freq + 1e-6);
    Ok();
    return qint64(frames) * c->Format.FrameBytes();
}

bool ChannelGetInfo(THandle Handle, TChannelInfo& Info)
{
    TLocked c = Lock(Handle);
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
    TLocked c = Lock(Handle);
    if (!c)
        return 0xFFFFFFFF;
    const quint32 changeable = Mask & (SAMPLE_LOOP | STREAM_AUTOFREE);
    c->Flags = (c->Flags & ~changeable) | (Flags & changeable);
    Ok();
    return c->Flags;
}

bool ChannelGetAttribute(THandle Handle, quint32 Attrib, float& Value)
{
    TLocked c = Lock(Handle);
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
    default:
        return Fail(ERROR_ILLTYPE);
    }
    return Ok();
}

bool ChannelSetAttribute(THandle Handle, quint32 Attrib, float Value)
{
    TLocked c = Lock(Handle);
    if (!c)
        return false;
    if (!std::isfinite(Value))
        return Fail(ERROR_ILLPARAM);
    switch (Attrib) {
    case ATTRIB_VOL:
        if (Value < 0)
            return Fail(ERROR_ILLPARAM);
        c->SetVolume(Value);
        break;
    case ATTRIB_PAN:
        c->SetPan(std::clamp(Value, -1.0f, 1.0f));
        break;
    default:
        return Fail(ERROR_ILLTYPE);
    }
    return Ok();
}

bool ChannelSlideAttribute(THandle Handle, quint32 Attrib, float Value, quint32 TimeMS)
{
    TLocked c = Lock(Handle);
    if (!c)
        return false;
    if (!std::isfinite(Value))
        return Fail(ERROR_ILLPARAM);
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
    TLocked c = Lock(Handle);
    if (!c)
        return false;
    Ok();
    switch (Attrib) {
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
    if (!c->RemoveDsp(Dsp))
        return Fail(ERROR_HANDLE);
    return Ok();
}

} // namespace svaudio
