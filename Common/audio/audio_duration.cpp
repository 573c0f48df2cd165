#include "Common/audio/audio_duration.h"

#include "Common/com_paths.h"
#include "Common/database/sv_tagsetup.h"
#include "Common/sv_entrykinds.h"
#include "platform/audiolib/sv_audioheader.h"
#include "platform/audiolib/sv_audiolib.h"
#include "platform/fs/sv_regularfile.h"

#include <QFile>
#include <QLoggingCategory>

#include <vlc/vlc.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include <dlfcn.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>

namespace {

Q_LOGGING_CATEGORY(lcDuration, "sonvero.audio.duration")

// The hooks in use; a measurement copies them when it starts.
std::mutex GHooksLock;
TDurationCacheHook GGetHook;
TDurationCacheHook GStoreHook;

void StoreHooks(TDurationCacheHook AGet, TDurationCacheHook AStore)
{
    std::lock_guard<std::mutex> g(GHooksLock);
    GGetHook = std::move(AGet);
    GStoreHook = std::move(AStore);
}

// The tag set-up registers the track cache's hooks with its own registry
// and hands them to the sink installed there; installed on first use here
// (the registry passes on hooks it already has at once).
void InstallHooksSink()
{
    static std::once_flag once;
    std::call_once(once, [] {
        SetMediaDurationHooksSink([](const TMediaDurationHooks& Hooks) { StoreHooks(Hooks.Get, Hooks.Set); });
    });
}

// ---- libvlc, loaded at run time ----

// Only the entries the parse needs; the types come from libvlc's own header,
// nothing is linked.
struct TVlcApi {
    decltype(&libvlc_new) New = nullptr;
    decltype(&libvlc_release) Release = nullptr;
    decltype(&libvlc_media_new_path) MediaNewPath = nullptr;
    decltype(&libvlc_media_release) MediaRelease = nullptr;
    decltype(&libvlc_media_event_manager) MediaEventManager = nullptr;
    decltype(&libvlc_event_attach) EventAttach = nullptr;
    decltype(&libvlc_event_detach) EventDetach = nullptr;
    decltype(&libvlc_media_parse_with_options) MediaParseWithOptions = nullptr;
    decltype(&libvlc_media_parse_stop) MediaParseStop = nullptr;
    decltype(&libvlc_media_get_parsed_status) MediaGetParsedStatus = nullptr;
    decltype(&libvlc_media_get_duration) MediaGetDuration = nullptr;
};

constexpr int VlcParseTimeoutMS = 4000;

// Loads libvlc once per process and binds its entries. A library that loads
// but lacks an entry counts as missing for good; the library stays loaded.
const TVlcApi* VlcApi()
{
    static const TVlcApi* api = []() -> const TVlcApi* {
        void* lib = nullptr;
        const QString folder = AppDir + QStringLiteral("Plugins/vlc-video/");
        if (QFile::exists(folder + QStringLiteral("libvlc.so.5"))) {
            // libvlc finds its core by the loader's search path; a private
            // copy beside it is loaded first so that libvlc binds to it.
            const QByteArray core = QFile::encodeName(folder + QStringLiteral("libvlccore.so.9"));
            if (QFile::exists(folder + QStringLiteral("libvlccore.so.9")))
                dlopen(core.constData(), RTLD_NOW | RTLD_GLOBAL);
            lib = dlopen(QFile::encodeName(folder + QStringLiteral("libvlc.so.5")).constData(), RTLD_NOW);
        }
        if (!lib)
            lib = dlopen("libvlc.so.5", RTLD_NOW);
        if (!lib) {
            qCInfo(lcDuration, "libvlc not available: %s", dlerror());
            return nullptr;
        }
        static TVlcApi a;
        bool ok = true;
        auto bind = [&](auto& Entry, const char* Name) {
            Entry = reinterpret_cast<std::remove_reference_t<decltype(Entry)>>(dlsym(lib, Name));
            if (!Entry) {
                qCWarning(lcDuration, "libvlc lacks %s", Name);
                ok = false;
            }
        };
        bind(a.New, "libvlc_new");
        bind(a.Release, "libvlc_release");
        bind(a.MediaNewPath, "libvlc_media_new_path");
        bind(a.MediaRelease, "libvlc_media_release");
        bind(a.MediaEventManager, "libvlc_media_event_manager");
        bind(a.EventAttach, "libvlc_event_attach");
        bind(a.EventDetach, "libvlc_event_detach");
        bind(a.MediaParseWithOptions, "libvlc_media_parse_with_options");
        bind(a.MediaParseStop, "libvlc_media_parse_stop");
        bind(a.MediaGetParsedStatus, "libvlc_media_get_parsed_status");
        bind(a.MediaGetDuration, "libvlc_media_get_duration");
        return ok ? &a : nullptr;
    }();
    return api;
}

// The calling thread's libvlc instance, made on first use and released when
// the thread ends. A failed creation is not retried on that thread.
struct TVlcThreadInstance {
    libvlc_instance_t* Instance = nullptr;
    bool Tried = false;
    ~TVlcThreadInstance()
    {
        if (Instance)
            VlcApi()->Release(Instance);
    }
};

libvlc_instance_t* VlcInstance(const TVlcApi& Api)
{
    thread_local TVlcThreadInstance t;
    if (!t.Tried) {
        t.Tried = true;
        // No video or audio output is ever made: only the parser runs.
        const char* const args[] = {"--quiet", "--no-video", "--no-audio", "--intf=dummy"};
        t.Instance = Api.New(int(std::size(args)), args);
        if (!t.Instance)
            qCInfo(lcDuration, "libvlc could not make an instance");
    }
    return t.Instance;
}

struct TVlcParseWait {
    std::mutex Lock;
    std::condition_variable Done;
    bool Parsed = false;
};

void OnVlcParsed(const libvlc_event_t* Event, void* User)
{
    if (Event->type != libvlc_MediaParsedChanged)
        return;
    auto* w = static_cast<TVlcParseWait*>(User);
    std::lock_guard<std::mutex> g(w->Lock);
    w->Parsed = true;
    w->Done.notify_all();
}

// The duration libvlc's parser finds (local parse only: no network, no
// interaction, no playback); 0 when it finds none.
qint64 VlcDuration(const QString& FN)
{
    const TVlcApi* api = VlcApi();
    if (!api)
        return 0;
    libvlc_instance_t* inst = VlcInstance(*api);
    if (!inst)
        return 0;
    libvlc_media_t* media = api->MediaNewPath(inst, QFile::encodeName(FN).constData());
    if (!media)
        return 0;
    TVlcParseWait wait;
    libvlc_event_manager_t* em = api->MediaEventManager(media);
    const bool attached = em && api->EventAttach(em, libvlc_MediaParsedChanged, &OnVlcParsed, &wait) == 0;
    qint64 result = 0;
    if (attached && api->MediaParseWithOptions(media, libvlc_media_parse_local, VlcParseTimeoutMS) == 0) {
        std::unique_lock<std::mutex> g(wait.Lock);
        // libvlc ends the parse itself at its timeout; a little more here so
        // that its own "timeout" status arrives first.
        wait.Done.wait_for(g, std::chrono::milliseconds(VlcParseTimeoutMS + 1000), [&] { return wait.Parsed; });
        const bool parsed = wait.Parsed;
        g.unlock();
        if (!parsed)
            api->MediaParseStop(media);
        else if (api->MediaGetParsedStatus(media) == libvlc_media_parsed_status_done)
            result = std::max<qint64>(0, api->MediaGetDuration(media));
    }
    if (attached)
        api->EventDetach(em, libvlc_MediaParsedChanged, &OnVlcParsed, &wait);
    api->MediaRelease(media);
    return result;
}

// ---- FFmpeg's probe ----

// The container's duration (the longest of its streams) as FFmpeg's probe
// finds it; 0 when it finds none.
qint64 ProbeDuration(const QString& FN)
{
    AVFormatContext* fmt = nullptr;
    // "file:" keeps a name with a colon from being taken for a protocol.
    const QByteArray url = "file:" + QFile::encodeName(FN);
    if (avformat_open_input(&fmt, url.constData(), nullptr, nullptr) < 0)
        return 0;
    qint64 result = 0;
    if (avformat_find_stream_info(fmt, nullptr) >= 0 && fmt->duration != AV_NOPTS_VALUE && fmt->duration > 0)
        result = SecondsToDurationMS(double(fmt->duration) / AV_TIME_BASE);
    avformat_close_input(&fmt);
    return result;
}

// ---- audio files ----

// True when the first MPEG audio frame of an MP3 carries a Xing, Info or
// VBRI header, which gives its exact frame count. Files that are no MP3 and
// files that cannot be read give true (nothing to add).
bool Mp3HasFrameCount(const QString& FN)
{
    QFile f(FN);
    if (!OpenRegularFile(f, QIODevice::ReadOnly))
        return true;
    const QByteArray id3 = f.read(10);
    const qint64 skip = svaudio::Id3v2TagSize(reinterpret_cast<const quint8*>(id3.constData()), size_t(id3.size()));
    if (!f.seek(skip))
        return true;
    const QByteArray head = f.read(16384);
    const svaudio::TMp3FirstFrame frame =
        svaudio::ReadMp3FirstFrame(reinterpret_cast<const quint8*>(head.constData()), size_t(head.size()));
    return !frame.Found || frame.InfoTag || frame.Vbri;
}

} // namespace

svaudio::THandle OpenExactLengthStream(const QString& FN, quint32 Flags)
{
    using namespace svaudio;
    THandle h = StreamCreateFile(FN, 0, 0, Flags);
    if (h) {
        TChannelInfo info;
        if (ChannelGetInfo(h, info) && info.ctype == CTYPE_STREAM_MP3 && !Mp3HasFrameCount(FN)) {
            const THandle exact = StreamCreateFile(FN, 0, 0, Flags | STREAM_PRESCAN);
            if (exact) {
                StreamFree(h);
                h = exact;
            }
        }
    }
    return h;
}

qint64 DecodeStreamDuration(const QString& FN)
{
    using namespace svaudio;
    const int former = GetDevice();
    if (!SelectNoSoundDevice())
        return -1;
    const THandle h = OpenExactLengthStream(FN, STREAM_DECODE | SAMPLE_FLOAT | UNICODE_NAME);
    qint64 result = -1;
    if (h) {
        const qint64 len = ChannelGetLength(h, POS_BYTE);
        const double sec = len > 0 ? ChannelBytes2Seconds(h, len) : 0.0;
        result = SecondsToDurationMS(sec);
        StreamFree(h);
    }
    if (former > 0)
        SetDevice(former);
    return result;
}

bool SelectNoSoundDevice()
{
    using namespace svaudio;
    if (SetDevice(0))
        return true;
    // Nobody initialized the no-sound device yet (a tool, a test): decoding
    // needs nothing else.
    if (!Init(0, 44100, 0) && ErrorGetCode() != ERROR_ALREADY)
        return false;
    return SetDevice(0);
}

namespace {

// The length of FN as a decode stream on device 0 gives it, or -1 when it
// does not open; its header's statement when that is the same.
qint64 StreamDuration(const QString& FN)
{
    svaudio::TStatedLength stated;
    if (svaudio::ReadStatedLength(FN, stated))
        return SecondsToDurationMS(double(stated.Frames) / stated.Rate);
    return DecodeStreamDuration(FN);
}

// libvlc and FFmpeg's probe open the file by its name themselves, so the
// name is checked first: a FIFO or a device must not block them.
bool OpensAsRegularFile(const QString& FN)
{
    QFile f(FN);
    return OpenRegularFile(f, QIODevice::ReadOnly);
}

qint64 UnboundedDuration(const QString& FN)
{
    if (IsVideoFile(FN) && OpensAsRegularFile(FN)) {
        const qint64 vlc = VlcDuration(FN);
        if (vlc > 0)
            return vlc;
        return ProbeDuration(FN);
    }
    const qint64 stream = StreamDuration(FN);
    if (stream >= 0)
        return stream;
    if (IsURL(FN) || IsLineIn(FN) || IsPauseEntry(FN))
        return std::max<qint64>(0, GetEntryTimeParam(FN));
    return 0;
}

// A header may claim years (an MP3's Xing frame count of 2^31: 15,582 h); a
// track's length holds 32 bits of ms, which would cut such a value to
// nonsense on its way to the database. The same bound as a MIDI file's.
qint64 MeasureDuration(const QString& FN)
{
    constexpr qint64 maxMs = svaudio::MAX_LENGTH_SECONDS * 1000;
    const qint64 ms = UnboundedDuration(FN);
    if (ms <= maxMs)
        return ms;
    qCWarning(lcDuration, "%s lasts %lld ms by what it says of itself; its length is taken as %lld ms",
              qUtf8Printable(FN), static_cast<long long>(ms), static_cast<long long>(maxMs));
    return maxMs;
}

} // namespace

qint64 SecondsToDurationMS(double Sec)
{
    if (!std::isfinite(Sec) || Sec <= 0)
        return 0;
    return qint64(std::llround(Sec * 1000.0));
}

qint64 MeasureMediaDuration(const QString& FN)
{
    return MeasureDuration(FN);
}

void SetMediaDurationHooks(TMediaDurationHook AGet, TMediaDurationHook AStore)
{
    // The sink first, so that these hooks are the last ones set.
    InstallHooksSink();
    StoreHooks(AGet ? TDurationCacheHook(AGet) : TDurationCacheHook(),
               AStore ? TDurationCacheHook(AStore) : TDurationCacheHook());
}

qint64 GetMediaDuration(const QString& FN, qint64 ATrackId)
{
    InstallHooksSink();
    TDurationCacheHook get, store;
    {
        std::lock_guard<std::mutex> g(GHooksLock);
        get = GGetHook;
        store = GStoreHook;
    }
    qint64 result = 0;
    if (get && get(FN, result, ATrackId))
        return result;
    result = MeasureDuration(FN);
    if (store) {
        qint64 stored = result;
        store(FN, stored, ATrackId);
    }
    return result;
}
