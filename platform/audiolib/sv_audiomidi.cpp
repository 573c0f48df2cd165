#include "platform/audiolib/sv_audiomidi.h"

#include "platform/fs/sv_fdio.h"

#include <QFileInfo>
#include <QMutex>

#include <fluidsynth.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace svaudio {

namespace {

QMutex GSoundFontLock;
QString GSoundFont; // GSoundFontLock

// Debian's General MIDI sound fonts: the system's choice, then FluidR3.
const char* const kSystemSoundFonts[] = {"/usr/share/sounds/sf2/default-GM.sf2", "/usr/share/sounds/sf2/FluidR3_GM.sf2"};

} // namespace

void SetMidiSoundFont(const QString& FileName)
{
    QMutexLocker g(&GSoundFontLock);
    GSoundFont = FileName;
}

QString MidiSoundFont()
{
    {
        QMutexLocker g(&GSoundFontLock);
        if (!GSoundFont.isEmpty())
            return GSoundFont;
    }
    for (const char* f : kSystemSoundFonts)
        if (QFileInfo(QString::fromLatin1(f)).isFile())
            return QString::fromLatin1(f);
    return QString();
}

} // namespace svaudio

namespace svaudio::detail {

namespace {

constexpr quint32 kRate = 44100;
constexpr qint64 kMaxMidiBytes = 16 * 1024 * 1024;
// Notes still sound after the last event: this much is part of the stream.
constexpr qint64 kTailFrames = kRate / 2;
// FluidSynth's own block: the player's clock moves by it.
constexpr int kBlockFrames = 64;
constexpr qint64 kScratchFrames = 4096;

void QuietFluidSynthOnce()
{
    static std::once_flag once;
    // Its warnings would land on stderr; our callers get error codes.
    std::call_once(once, [] {
        for (int level : {FLUID_PANIC, FLUID_ERR, FLUID_WARN, FLUID_INFO, FLUID_DBG})
            fluid_set_log_function(level, [](int, const char* Message, void*) {
                qCDebug(lcAudioLib, "fluidsynth: %s", Message);
            }, nullptr);
    });
}

// The Standard MIDI File in Bytes: itself, or the "data" chunk of a RIFF
// "RMID" file; empty when there is none.
QByteArray StandardMidiFile(const QByteArray& Bytes)
{
    if (Bytes.startsWith("MThd"))
        return Bytes;
    if (Bytes.size() < 12 || !Bytes.startsWith("RIFF") || Bytes.mid(8, 4) != "RMID")
        return {};
    for (qsizetype at = 12; at + 8 <= Bytes.size();) {
        quint32 len;
        std::memcpy(&len, Bytes.constData() + at + 4, 4); // little-endian, as RIFF is
        const qsizetype body = at + 8;
        if (qint64(len) > Bytes.size() - body)
            return {};
        if (Bytes.mid(at, 4) == "data")
            return Bytes.mid(body, len).startsWith("MThd") ? Bytes.mid(body, len) : QByteArray();
        at = body + qsizetype(len) + (len & 1);
    }
    return {};
}

bool ReadWhole(int Fd, char* Buf, size_t Size)
{
    size_t done = 0;
    while (done < Size) {
        const ssize_t r = ::pread(Fd, Buf + done, Size - done, off_t(done));
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return false;
        done += size_t(r);
    }
    return true;
}

struct TSilentPlay {
    fluid_synth_t* Synth = nullptr;
    qint64 Now = 0;       // the frame at which the block being rendered starts
    qint64 LastEvent = 0; // the block of the last event
};

// Events of a play without voices: everything but the notes reaches the synth.
int WithoutNotes(void* User, fluid_midi_event_t* Event)
{
    auto* p = static_cast<TSilentPlay*>(User);
    p->LastEvent = p->Now;
    if (fluid_midi_event_get_type(Event) == 0x90 && fluid_midi_event_get_velocity(Event) > 0)
        return FLUID_OK;
    return fluid_synth_handle_midi_event(p->Synth, Event);
}

} // namespace

struct TMidiSource::TImpl {
    ~TImpl()
    {
        if (Player)
            delete_fluid_player(Player);
        if (Synth)
            delete_fluid_synth(Synth);
        if (Settings)
            delete_fluid_settings(Settings);
    }

    QByteArray Smf;
    qint64 FileSize = 0;
    QByteArray SoundFont;
    bool SoundFontTried = false;
    fluid_settings_t* Settings = nullptr;
    fluid_synth_t* Synth = nullptr;
    fluid_player_t* Player = nullptr;
    qint64 Pos = 0;
    TSilentPlay Silent;
    std::vector<float> Scratch;

    bool MakeSynth()
    {
        Settings = new_fluid_settings();
        if (!Settings)
            return false;
        fluid_settings_setnum(Settings, "synth.sample-rate", kRate);
        // The player's clock is the frames rendered, not the wall clock.
        fluid_settings_setstr(Settings, "player.timing-source", "sample");
        // Only the samples that notes use are loaded.
        fluid_settings_setint(Settings, "synth.dynamic-sample-loading", 1);
        fluid_settings_setint(Settings, "synth.cpu-cores", 1);
        Synth = new_fluid_synth(Settings);
        return Synth != nullptr;
    }

    // A new play from the start; without voices when ASilent.
    bool StartPlayer(bool ASilent)
    {
        if (Player) {
            fluid_player_stop(Player);
            delete_fluid_player(Player);
        }
        fluid_synth_system_reset(Synth);
        Player = new_fluid_player(Synth);
        if (!Player || fluid_player_add_mem(Player, Smf.constData(), size_t(Smf.size())) != FLUID_OK)
            return false;
        Silent = TSilentPlay{Synth, 0, 0};
        if (ASilent)
            fluid_player_set_playback_callback(Player, &WithoutNotes, &Silent);
        Pos = 0;
        return fluid_player_play(Player) == FLUID_OK;
    }

    bool Playing() const { return fluid_player_get_status(Player) == FLUID_PLAYER_PLAYING; }

    // Renders Frames without keeping them; stops early at the end of the
    // events when ToEnd. Returns the frames rendered.
    qint64 Skip(qint64 Frames, bool ToEnd)
    {
        Scratch.resize(size_t(kBlockFrames) * 2);
        qint64 done = 0;
        while (done < Frames && (!ToEnd || Playing())) {
            const int n = int(std::min<qint64>(kBlockFrames, Frames - done));
            Silent.Now = Pos + done;
            fluid_synth_write_float(Synth, n, Scratch.data(), 0, 2, Scratch.data(), 1, 2);
            done += n;
        }
        Pos += done;
        return done;
    }

    void LoadSoundFont()
    {
        if (SoundFontTried)
            return;
        SoundFontTried = true;
        if (fluid_synth_sfload(Synth, SoundFont.constData(), 1) == FLUID_FAILED)
            qCWarning(lcAudioLib, "the MIDI sound font %s cannot be loaded: MIDI plays silent", SoundFont.constData());
    }
};

TMidiSource::TMidiSource() : D(std::make_unique<TImpl>()) {}

TMidiSource::~TMidiSource() = default;

bool TMidiSource::IsMidi(const quint8* Head, size_t Size)
{
    return (Size >= 4 && std::memcmp(Head, "MThd", 4) == 0) ||
           (Size >= 12 && std::memcmp(Head, "RIFF", 4) == 0 && std::memcmp(Head + 8, "RMID", 4) == 0);
}

int TMidiSource::Open(const QString& FileName, quint32 Flags, std::unique_ptr<TMidiSource>& Out)
{
    QuietFluidSynthOnce();
    const QByteArray name = FileName.toUtf8();
    const int fd = OpenRegularFile(name.constData(), O_RDONLY);
    if (fd < 0)
        return ERROR_FILEOPEN;
    struct stat sb;
    if (::fstat(fd, &sb) != 0 || sb.st_size > kMaxMidiBytes) {
        ::close(fd);
        return ERROR_FILEFORM;
    }
    QByteArray bytes(qsizetype(sb.st_size), Qt::Uninitialized);
    const bool read = ReadWhole(fd, bytes.data(), size_t(bytes.size()));
    ::close(fd);
    if (!read)
        return ERROR_FILEOPEN;

    std::unique_ptr<TMidiSource> s(new TMidiSource);
    TImpl& d = *s->D;
    d.FileSize = sb.st_size;
    d.Smf = StandardMidiFile(bytes);
    if (d.Smf.size() < 14)
        return ERROR_FILEFORM;
    const QString font = MidiSoundFont();
    if (font.isEmpty() || !QFileInfo(font).isFile())
        return ERROR_NOTAVAIL;
    d.SoundFont = font.toLocal8Bit();
    if (!d.MakeSynth())
        return ERROR_MEM;
    // Its length: one play without voices, to the end of its events.
    if (!d.StartPlayer(true))
        return ERROR_FILEFORM;
    // The player lingers after the last event before it says it is done.
    d.Skip(std::numeric_limits<qint64>::max(), true);
    const qint64 events = d.Silent.LastEvent;
    if (events <= 0)
        return ERROR_FILEFORM;
    s->FLength = events + kTailFrames;
    if (!d.StartPlayer(false))
        return ERROR_FILEFORM;
    s->FFormat.Freq = kRate;
    s->FFormat.Chans = 2;
    s->FFormat.Bps = BytesPerSampleForFlags(Flags);
    d.Scratch.reserve(size_t(kScratchFrames) * 2);
    Out = std::move(s);
    return ERROR_OK;
}

qint64 TMidiSource::Read(quint8* Out, qint64 Frames, bool& Ended)
{
    TImpl& d = *D;
    d.LoadSoundFont();
    Frames = std::min(Frames, FLength - d.Pos);
    qint64 done = 0;
    while (done < Frames) {
        const int n = int(std::min<qint64>(kScratchFrames, Frames - done));
        float* dst;
        if (FFormat.Bps == 4) {
            dst = reinterpret_cast<float*>(Out + done * FFormat.FrameBytes());
        } else {
            d.Scratch.resize(size_t(n) * 2);
            dst = d.Scratch.data();
        }
        fluid_synth_write_float(d.Synth, n, dst, 0, 2, dst, 1, 2);
        if (FFormat.Bps != 4)
            FromFloats(dst, FFormat.Bps, Out + done * FFormat.FrameBytes(), qint64(n) * 2);
        done += n;
    }
    d.Pos += done;
    Ended = d.Pos >= FLength;
    return done;
}

int TMidiSource::Seek(qint64 Frame)
{
    TImpl& d = *D;
    if (Frame < 0 || Frame > FLength)
        return ERROR_POSITION;
    if (Frame == d.Pos)
        return ERROR_OK;
    // Up to the target without voices, then with them.
    if (!d.StartPlayer(true))
        return ERROR_FILEFORM;
    d.Skip(Frame, false);
    fluid_player_set_playback_callback(d.Player, &fluid_synth_handle_midi_event, d.Synth);
    return ERROR_OK;
}

qint64 TMidiSource::FilePosition(quint32 Mode) const
{
    switch (Mode) {
    case FILEPOS_CURRENT:
    case FILEPOS_DOWNLOAD:
    case FILEPOS_END:
    case FILEPOS_SIZE:
        return D->FileSize;
    case FILEPOS_START:
        return 0;
    default:
        return -1;
    }
}

} // namespace svaudio::detail
