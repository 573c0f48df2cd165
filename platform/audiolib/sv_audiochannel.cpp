#include "platform/audiolib/sv_audiochannel.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <exception>
#include <unordered_map>

Q_LOGGING_CATEGORY(lcAudioLib, "sonvero.audiolib")

namespace svaudio::detail {

namespace {

void LogCallbackException(const char* What, const char* Message)
{
    qCWarning(lcAudioLib, "%s raised an exception (ignored): %s", What, Message);
}

// Runs a user callback; an exception never leaves it (the audio thread
// would be taken down with it). False when it threw.
template <class F>
bool GuardedCall(const char* What, F&& Call)
{
    try {
        Call();
        return true;
    } catch (const std::exception& e) {
        LogCallbackException(What, e.what());
    } catch (...) {
        LogCallbackException(What, "unknown exception");
    }
    return false;
}

float SampleToFloat(const quint8* P, int Bps)
{
    switch (Bps) {
    case 1:
        return (float(*P) - 128.0f) / 128.0f;
    case 2: {
        qint16 v;
        std::memcpy(&v, P, 2);
        return float(v) / 32768.0f;
    }
    default: {
        float v;
        std::memcpy(&v, P, 4);
        return v;
    }
    }
}

void FloatToSample(float V, quint8* P, int Bps)
{
    switch (Bps) {
    case 1: {
        const float s = std::clamp(std::nearbyint(V * 128.0f) + 128.0f, 0.0f, 255.0f);
        *P = quint8(s);
        break;
    }
    case 2: {
        const qint16 s = qint16(std::clamp(std::nearbyint(V * 32768.0f), -32768.0f, 32767.0f));
        std::memcpy(P, &s, 2);
        break;
    }
    default:
        std::memcpy(P, &V, 4);
    }
}

// Multiplies the samples of one frame by V in place.
void ScaleFrame(quint8* P, int Chans, int Bps, float V)
{
    switch (Bps) {
    case 4: {
        float s[16];
        if (Chans <= 16) {
            std::memcpy(s, P, size_t(Chans) * 4);
            for (int c = 0; c < Chans; ++c)
                s[c] *= V;
            std::memcpy(P, s, size_t(Chans) * 4);
            return;
        }
        for (int c = 0; c < Chans; ++c) {
            float x;
            std::memcpy(&x, P + c * 4, 4);
            x *= V;
            std::memcpy(P + c * 4, &x, 4);
        }
        return;
    }
    case 2:
        for (int c = 0; c < Chans; ++c) {
            qint16 x;
            std::memcpy(&x, P + c * 2, 2);
            const float s = std::clamp(std::nearbyint(float(x) * V), -32768.0f, 32767.0f);
            x = qint16(s);
            std::memcpy(P + c * 2, &x, 2);
        }
        return;
    default:
        for (int c = 0; c < Chans; ++c) {
            const float s = std::clamp(std::nearbyint((float(P[c]) - 128.0f) * V) + 128.0f, 0.0f, 255.0f);
            P[c] = quint8(s);
        }
    }
}

struct TRegistry {
    std::mutex Lock;
    std::unordered_map<THandle, TChannelPtr> Channels;
};

TRegistry& Registry()
{
    static TRegistry r;
    return r;
}

std::atomic<quint32> GNextHandle{0x10000};

} // namespace

int BytesPerSampleForFlags(quint32 Flags)
{
    if (Flags & SAMPLE_FLOAT)
        return 4;
    if (Flags & SAMPLE_8BITS)
        return 1;
    return 2;
}

// ---- Sources ----

TProcSource::TProcSource(THandle Handle, TStreamProc Proc, void* User, int FrameBytes)
    : FHandle(Handle), FProc(Proc), FUser(User), FFrameBytes(FrameBytes)
{
}

qint64 TProcSource::Read(quint8* Out, qint64 Frames, bool& Ended)
{
    Ended = false;
    const quint32 asked = quint32(Frames * FFrameBytes);
    quint32 r = 0;
    if (!GuardedCall("Stream procedure", [&] { r = FProc(FHandle, Out, asked, FUser); })) {
        Ended = true;
        return 0;
    }
    Ended = (r & STREAMPROC_END) != 0;
    const quint32 bytes = std::min(r & ~STREAMPROC_END, asked);
    return bytes / quint32(FFrameBytes);
}

TPushSource::TPushSource(int FrameBytes) : FFrameBytes(FrameBytes) {}

qint64 TPushSource::Read(quint8* Out, qint64 Frames, bool& Ended)
{
    const qint64 n = std::min<qint64>(Frames, Queued() / quint32(FFrameBytes));
    const size_t bytes = size_t(n) * size_t(FFrameBytes);
    if (bytes)
        std::memcpy(Out, FData.data() + FHead, bytes);
    FHead += bytes;
    if (FHead == FData.size()) {
        FData.clear();
        FHead = 0;
    } else if (FHead > 65536 && FHead * 2 > FData.size()) {
        FData.erase(FData.begin(), FData.begin() + qsizetype(FHead));
        FHead = 0;
    }
    // A partial frame left at the end can never be played.
    Ended = FEnd && Queued() < quint32(FFrameBytes);
    return n;
}

int TPushSource::Put(const quint8* Data, quint32 Length, bool End)
{
    if (FEnd)
        return ERROR_ENDED;
    if (Length)
        FData.insert(FData.end(), Data, Data + Length);
    FEnd = End;
    return ERROR_OK;
}

// ---- Channel ----

TChannel::TChannel(THandle AHandle, int ADevice, const TFormat& AFormat, quint32 AFlags)
    : Handle(AHandle), Device(ADevice), Format(AFormat), Flags(AFlags)
{
}

TChannel::~TChannel() = default;

qint64 TChannel::Pull(quint8* Out, qint64 Frames, int& Err)
{
    Err = ERROR_OK;
    if (Ended || Stopped || !Source) {
        Err = ERROR_ENDED;
        return -1;
    }
    const int fb = Format.FrameBytes();
    qint64 done = 0;
    int emptyWraps = 0;
    while (done < Frames && !Freed && !Stopped) {
        FirePosSyncs();
        if (Freed || Stopped || Ended)
            break;
        qint64 want = Frames - done;
        const qint64 next = NextSyncFrame();
        if (next > Pos)
            want = std::min(want, next - Pos);
        bool srcEnded = false;
        const qint64 got = Source->Read(Out + done * fb, want, srcEnded);
        if (got > 0) {
            Process(Out + done * fb, got);
            Pos += got;
            done += got;
            emptyWraps = 0;
        }
        if (srcEnded) {
            FirePosSyncs();
            if (!FEndFired) {
                FEndFired = true;
                FireSyncs(SYNC_END, 0);
            }
            if (Freed || Stopped)
                break;
            if ((Flags & SAMPLE_LOOP) && emptyWraps < 2 && Source->Seek(0) == ERROR_OK) {
                ++emptyWraps;
                Pos = 0;
                FEndFired = false;
                RearmPosSyncs();
                continue;
            }
            Ended = true;
            break;
        }
        // A push or custom stream with nothing more right now.
        if (got < want)
            break;
    }
    if (done == 0 && Ended) {
        Err = ERROR_ENDED;
        return -1;
    }
    return done;
}

void TChannel::ProcessDummy(quint8* Data, qint64 Frames)
{
    if (Frames > 0)
        RunDsps(Data, Frames);
}

int TChannel::SetPosition(qint64 Frame)
{
    if (!Source)
        return ERROR_NOTAVAIL;
    const int err = Source->Seek(Frame);
    if (err != ERROR_OK) {
        // A failed seek may have moved the source (to its end at worst);
        // the position sticks to what the source now gives.
        return err;
    }
    Pos = Frame;
    Ended = false;
    Stopped = false;
    FEndFired = false;
    RearmPosSyncs();
    FireSyncs(SYNC_SETPOS, 0);
    return ERROR_OK;
}

void TChannel::FreeNow()
{
    if (Freed)
        return;
    FireSyncs(SYNC_FREE, 0);
    Freed = true;
    FSyncs.clear();
    FDsps.clear();
}

quint32 TChannel::Activity() const
{
    if (!(Flags & STREAM_DECODE) && !Dummy)
        return PlayState;
    if (Dummy)
        return ACTIVE_PLAYING;
    if (Ended || Stopped)
        return ACTIVE_STOPPED;
    if (Source && Source->Stalled())
        return ACTIVE_STALLED;
    return ACTIVE_PLAYING;
}

THandle TChannel::AddSync(quint32 Type, qint64 Param, TSyncProc Proc, void* User, THandle SyncHandle)
{
    TSync s;
    s.Handle = SyncHandle;
    s.Type = Type & ~(SYNC_MIXTIME | SYNC_ONETIME);
    s.OneTime = (Type & SYNC_ONETIME) != 0;
    s.Proc = Proc;
    s.User = User;
    if (s.Type == SYNC_POS) {
        s.Frame = Param / Format.FrameBytes();
        s.Armed = s.Frame >= Pos;
    }
    FSyncs.push_back(s);
    return SyncHandle;
}

bool TChannel::RemoveSync(THandle Sync)
{
    auto it = std::find_if(FSyncs.begin(), FSyncs.end(), [&](const TSync& s) { return s.Handle == Sync; });
    if (it == FSyncs.end())
        return false;
    FSyncs.erase(it);
    return true;
}

THandle TChannel::AddDsp(TDspProc Proc, void* User, int Priority, THandle DspHandle)
{
    // Before the first of lower priority: higher first, equal ones in the
    // order they were set.
    auto it = std::find_if(FDsps.begin(), FDsps.end(), [&](const TDsp& d) { return d.Priority < Priority; });
    FDsps.insert(it, TDsp{DspHandle, Proc, User, Priority});
    return DspHandle;
}

bool TChannel::RemoveDsp(THandle Dsp)
{
    auto it = std::find_if(FDsps.begin(), FDsps.end(), [&](const TDsp& d) { return d.Handle == Dsp; });
    if (it == FDsps.end())
        return false;
    FDsps.erase(it);
    return true;
}

void TChannel::SetVolume(float V)
{
    FVolume = V;
    FVolSlide.Active = false;
}

void TChannel::SetPan(float V)
{
    FPan = V;
    FPanSlide.Active = false;
}

void TChannel::SlideVolume(float To, qint64 Frames)
{
    if (Frames <= 0) {
        SetVolume(To);
        return;
    }
    FVolSlide = TSlide{true, FVolume, To, Frames, 0};
}

void TChannel::SlidePan(float To, qint64 Frames)
{
    if (Frames <= 0) {
        SetPan(To);
        return;
    }
    FPanSlide = TSlide{true, FPan, To, Frames, 0};
}

void TChannel::Process(quint8* Data, qint64 Frames)
{
    if (!FDsps.empty())
        RunDsps(Data, Frames);
    const bool volEnded = FVolSlide.Active && FVolSlide.Done + Frames >= FVolSlide.Total;
    ApplyVolume(Data, Frames);
    bool panEnded = false;
    if (FPanSlide.Active) {
        FPanSlide.Done = std::min(FPanSlide.Total, FPanSlide.Done + Frames);
        FPan = FPanSlide.From + (FPanSlide.To - FPanSlide.From) * float(FPanSlide.Done) / float(FPanSlide.Total);
        if (FPanSlide.Done >= FPanSlide.Total) {
            FPan = FPanSlide.To;
            FPanSlide.Active = false;
            panEnded = true;
        }
    }
    if (volEnded)
        FireSyncs(SYNC_SLIDE, ATTRIB_VOL);
    if (panEnded)
        FireSyncs(SYNC_SLIDE, ATTRIB_PAN);
}

void TChannel::RunDsps(quint8* Data, qint64 Frames)
{
    if (FDsps.empty())
        return;
    // A DSP may remove itself or others, or add new ones: walk a copy and
    // skip those gone meanwhile.
    const std::vector<TDsp> dsps = FDsps;
    const int fb = Format.FrameBytes();
    const bool convert = !Format.IsFloat() && FloatDspEnabled();
    void* buffer = Data;
    quint32 bytes = quint32(Frames * fb);
    const qint64 samples = Frames * Format.Chans;
    if (convert) {
        FFloatScratch.resize(size_t(samples));
        for (qint64 i = 0; i < samples; ++i)
            FFloatScratch[size_t(i)] = SampleToFloat(Data + i * Format.Bps, Format.Bps);
        buffer = FFloatScratch.data();
        bytes = quint32(samples * 4);
    }
    for (const TDsp& d : dsps) {
        if (Freed)
            break;
        const bool present =
            std::any_of(FDsps.begin(), FDsps.end(), [&](const TDsp& x) { return x.Handle == d.Handle; });
        if (!present)
            continue;
        GuardedCall("DSP", [&] { d.Proc(d.Handle, Handle, buffer, bytes, d.User); });
    }
    if (convert) {
        for (qint64 i = 0; i < samples; ++i)
            FloatToSample(FFloatScratch[size_t(i)], Data + i * Format.Bps, Format.Bps);
    }
}

void TChannel::ApplyVolume(quint8* Data, qint64 Frames)
{
    const int chans = int(Format.Chans);
    const int bps = Format.Bps;
    const int fb = Format.FrameBytes();
    qint64 f = 0;
    if (FVolSlide.Active) {
        for (; f < Frames && FVolSlide.Done < FVolSlide.Total; ++f) {
            const float v = FVolSlide.From +
                            (FVolSlide.To - FVolSlide.From) * float(double(FVolSlide.Done) / double(FVolSlide.Total));
            ScaleFrame(Data + f * fb, chans, bps, v);
            ++FVolSlide.Done;
            FVolume = v;
        }
        if (FVolSlide.Done >= FVolSlide.Total) {
            FVolume = FVolSlide.To;
            FVolSlide.Active = false;
        }
    }
    if (FVolume == 1.0f)
        return;
    for (; f < Frames; ++f)
        ScaleFrame(Data + f * fb, chans, bps, FVolume);
}

void TChannel::CallSync(const TSync& S, quint32 Data)
{
    GuardedCall("Sync", [&] { S.Proc(S.Handle, Handle, Data, S.User); });
}

void TChannel::FireSyncs(quint32 Type, quint32 Data)
{
    std::vector<TSync> due;
    for (const TSync& s : FSyncs)
        if (s.Type == Type)
            due.push_back(s);
    for (const TSync& s : due) {
        // Removed by an earlier callback: not called.
        auto it = std::find_if(FSyncs.begin(), FSyncs.end(), [&](const TSync& x) { return x.Handle == s.Handle; });
        if (it == FSyncs.end())
            continue;
        if (s.OneTime)
            FSyncs.erase(it);
        CallSync(s, Data);
    }
}

void TChannel::FirePosSyncs()
{
    std::vector<TSync> due;
    for (TSync& s : FSyncs) {
        if (s.Type == SYNC_POS && s.Armed && s.Frame == Pos) {
            s.Armed = false;
            due.push_back(s);
        }
    }
    for (const TSync& s : due) {
        auto it = std::find_if(FSyncs.begin(), FSyncs.end(), [&](const TSync& x) { return x.Handle == s.Handle; });
        if (it == FSyncs.end())
            continue;
        if (s.OneTime)
            FSyncs.erase(it);
        CallSync(s, 0);
    }
}

qint64 TChannel::NextSyncFrame() const
{
    qint64 next = -1;
    for (const TSync& s : FSyncs)
        if (s.Type == SYNC_POS && s.Armed && s.Frame > Pos && (next < 0 || s.Frame < next))
            next = s.Frame;
    return next;
}

void TChannel::RearmPosSyncs()
{
    for (TSync& s : FSyncs)
        if (s.Type == SYNC_POS)
            s.Armed = s.Frame >= Pos;
}

// ---- Registry ----

THandle NewHandle()
{
    THandle h;
    do {
        h = GNextHandle.fetch_add(1) + 1;
    } while (h == 0);
    return h;
}

void RegisterChannel(const TChannelPtr& C)
{
    TRegistry& r = Registry();
    std::lock_guard g(r.Lock);
    r.Channels[C->Handle] = C;
}

TChannelPtr FindChannel(THandle Handle)
{
    TRegistry& r = Registry();
    std::lock_guard g(r.Lock);
    auto it = r.Channels.find(Handle);
    return it == r.Channels.end() ? nullptr : it->second;
}

TChannelPtr UnregisterChannel(THandle Handle)
{
    TRegistry& r = Registry();
    std::lock_guard g(r.Lock);
    auto it = r.Channels.find(Handle);
    if (it == r.Channels.end())
        return nullptr;
    TChannelPtr c = it->second;
    r.Channels.erase(it);
    return c;
}

std::vector<TChannelPtr> ChannelsOfDevice(int Device)
{
    TRegistry& r = Registry();
    std::lock_guard g(r.Lock);
    std::vector<TChannelPtr> out;
    for (const auto& [h, c] : r.Channels)
        if (c->Device == Device)
            out.push_back(c);
    return out;
}

} // namespace svaudio::detail
