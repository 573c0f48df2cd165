#include "platform/audiolib/sv_audiomidi.h"

#include "platform/audiolib/sv_midifile.h"

#include "platform/fs/sv_fdio.h"

#include <QFileInfo>
#include <QMutex>

#include <fluidsynth.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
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
// A file may say it lasts for years (a huge delta at the slowest tempo):
// its stream is cut at MAX_LENGTH_SECONDS, and the log says so.
constexpr qint64 kMaxSeconds = MAX_LENGTH_SECONDS;
// A stretch this long in which no note starts in any track, with no voice
// sounding, is not rendered: it is silence once the effects' tail is over
// (a tempo map or controllers alone make no sound).
constexpr double kQuietSeconds = 5;
constexpr qint64 kTailFrames = 3 * kRate;
constexpr double kResumeSeconds = 0.05;
// FluidSynth's own block: the player's clock moves by it.
constexpr int kBlockFrames = 64;
constexpr qint64 kScratchFrames = 4096;
// At a gain of 1.0 one instrument plays at the level of other audio (a
// piano note at velocity 100 peaks near -13 dBFS; FluidSynth's own 0.2
// leaves it 14 dB below). Notes add up: a file that holds more than this
// many at once is rendered at a gain that falls with the most it holds, so
// that a dense band arrangement (some 15 notes at once, +8 dBFS at 1.0)
// peaks below full scale.
constexpr double kFullGainNotes = 3.5;
// From this level on a sample is bent softly towards full scale, which it
// never passes: the guard for what the gain does not foresee (a crafted
// file's loudest patches at full volume, hundreds of notes at once).
constexpr float kSoftClipFrom = 0.9f;

double SynthGain(int PeakNotes)
{
    return std::min(1.0, kFullGainNotes / std::max(1, PeakNotes));
}

void SoftClip(float* S, qint64 Count)
{
    constexpr float room = 1.0f - kSoftClipFrom;
    for (qint64 i = 0; i < Count; ++i) {
        const float a = std::fabs(S[i]);
        if (a <= kSoftClipFrom)
            continue;
        S[i] = std::isnan(a) ? 0.0f : std::copysign(kSoftClipFrom + room * std::tanh((a - kSoftClipFrom) / room), S[i]);
    }
}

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

// Events as the player plays them. A read that is given up passes over
// the rest unheard: a file that starts a million notes at one tick would
// otherwise hold its block for many seconds.
int Deliver(void* Synth, fluid_midi_event_t* Event)
{
    if (ReadAborted())
        return FLUID_OK;
    return fluid_synth_handle_midi_event(static_cast<fluid_synth_t*>(Synth), Event);
}

// Events while the player only moves its position: everything but the
// notes reaches the synth.
int WithoutNotes(void* Synth, fluid_midi_event_t* Event)
{
    const int type = fluid_midi_event_get_type(Event);
    if (type == 0x90 || type == 0x80)
        return FLUID_OK;
    return Deliver(Synth, Event);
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
    TMidiTimeline Timeline;
    qint64 FileSize = 0;
    QByteArray SoundFont;
    bool SoundFontTried = false;
    fluid_settings_t* Settings = nullptr;
    fluid_synth_t* Synth = nullptr;
    fluid_player_t* Player = nullptr;
    qint64 Pos = 0;
    std::vector<float> Scratch;
    // Stretches without a note starting (from, and where the player resumes
    // before the next note), in frames, the next one not yet passed;
    // the frames rendered since the last voice ended; whether the player
    // stands before the position (it was skipped over silence).
    std::vector<std::pair<qint64, qint64>> Quiet;
    size_t QuietAt = 0;
    qint64 VoicelessFrames = 0;
    bool PlayerBehind = false;

    // The quiet stretch that Pos lies in and may skip now; -1 when none.
    qint64 SkippableUntil()
    {
        while (QuietAt < Quiet.size() && Quiet[QuietAt].second <= Pos)
            ++QuietAt;
        if (QuietAt == Quiet.size() || Pos < Quiet[QuietAt].first || VoicelessFrames < kTailFrames)
            return -1;
        return Quiet[QuietAt].second;
    }
    void PositionChanged()
    {
        QuietAt = size_t(std::lower_bound(Quiet.begin(), Quiet.end(), Pos,
                                          [](const std::pair<qint64, qint64>& Q, qint64 P) { return Q.second <= P; }) -
                         Quiet.begin());
        VoicelessFrames = 0;
        PlayerBehind = false;
    }

    bool MakeSynth()
    {
        Settings = new_fluid_settings();
        if (!Settings)
            return false;
        fluid_settings_setnum(Settings, "synth.sample-rate", kRate);
        fluid_settings_setnum(Settings, "synth.gain", SynthGain(Timeline.PeakNotes()));
        // The player's clock is the frames rendered, not the wall clock.
        fluid_settings_setstr(Settings, "player.timing-source", "sample");
        // Only the samples that notes use are loaded.
        fluid_settings_setint(Settings, "synth.dynamic-sample-loading", 1);
        fluid_settings_setint(Settings, "synth.cpu-cores", 1);
        Synth = new_fluid_synth(Settings);
        return Synth != nullptr;
    }

    // A new play from the start.
    bool StartPlayer()
    {
        if (Player) {
            fluid_player_stop(Player);
            delete_fluid_player(Player);
        }
        fluid_synth_system_reset(Synth);
        // The reset leaves voices sounding, and an all-sounds-off acts in
        // the next block: without this one the notes of before a seek
        // played on after it.
        fluid_synth_all_sounds_off(Synth, -1);
        Discard(kBlockFrames);
        Player = new_fluid_player(Synth);
        if (!Player || fluid_player_add_mem(Player, Smf.constData(), size_t(Smf.size())) != FLUID_OK)
            return false;
        fluid_player_set_playback_callback(Player, &Deliver, Synth);
        return fluid_player_play(Player) == FLUID_OK;
    }

    // Renders Frames frames that nobody hears.
    void Discard(qint64 Frames)
    {
        Scratch.resize(size_t(kBlockFrames) * 2);
        for (qint64 done = 0; done < Frames; done += kBlockFrames)
            fluid_synth_write_float(Synth, kBlockFrames, Scratch.data(), 0, 2, Scratch.data(), 1, 2);
    }

    // A play from Seconds on: the player reads the file up to there without
    // its notes (programs and controllers are where a linear play would
    // have them) instead of rendering the time before it, and the notes
    // held across it start anew (unless the voices are known to have died
    // away: Held false); only the part of the tick that Seconds lies in is
    // rendered, unheard.
    bool StartPlayerAt(double Seconds, bool Held)
    {
        if (!StartPlayer())
            return false;
        const qint64 tick = Timeline.TickAt(Seconds);
        if (tick <= 0 && Seconds <= 0)
            return true;
        // The player takes the file in on its first block; a seek is done on
        // the block after the one that asks for it.
        fluid_player_set_playback_callback(Player, &WithoutNotes, Synth);
        Discard(kBlockFrames);
        const int total = fluid_player_get_total_ticks(Player);
        const int to = int(std::min<qint64>(tick, std::max(total, 0)));
        const bool sought = to <= 0 || fluid_player_seek(Player, to) == FLUID_OK;
        Discard(kBlockFrames);
        fluid_player_set_playback_callback(Player, &Deliver, Synth);
        fluid_synth_all_sounds_off(Synth, -1);
        Discard(kBlockFrames);
        // The notes that sound across the target start again there, with
        // the programs and controllers the read left.
        if (Held)
            for (const TMidiTimeline::TNote& n : Timeline.NotesHeldAt(Smf, to))
                fluid_synth_noteon(Synth, n.Chan, n.Key, n.Velocity);
        // Past the player's last event there is nothing more to render.
        if (to == tick)
            Discard(qint64((Seconds - Timeline.SecondsAt(tick)) * kRate) - 2 * kBlockFrames);
        return sought;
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
    // Its length: from its tempo map to the end of its last track.
    if (!d.Timeline.Read(d.Smf) || d.Timeline.Events() == 0 || d.Timeline.EndTick() <= 0)
        return ERROR_FILEFORM;
    // The player plays one track of everything: it would leave a file of
    // 128 tracks or more silent.
    d.Smf = d.Timeline.MergedTracks(d.Smf);
    if (!d.Timeline.Read(d.Smf))
        return ERROR_FILEFORM;
    double seconds = d.Timeline.EndSeconds();
    if (seconds > double(kMaxSeconds)) {
        qCWarning(lcAudioLib, "the MIDI file %s lasts %.0f s by its tempo map; it is played for the first %lld s",
                  name.constData(), seconds, static_cast<long long>(kMaxSeconds));
        seconds = double(kMaxSeconds);
    }
    s->FLength = std::max<qint64>(1, qint64(std::llround(seconds * kRate)));
    // Skipped up to a little before the tick before the next note (the
    // player rounds to the nearest tick: an event sounds up to half a tick
    // early), where the player starts again on time, with the programs and
    // controllers of the events skipped.
    for (const TMidiTimeline::TQuiet& q : d.Timeline.QuietStretches(d.Smf, kQuietSeconds, seconds)) {
        double resume = q.To;
        if (std::isfinite(resume))
            resume = d.Timeline.SecondsAt(std::max<qint64>(0, d.Timeline.TickAt(resume) - 1)) - kResumeSeconds;
        const qint64 from = qint64(q.From * kRate);
        const qint64 until = qint64(std::min<double>(resume * kRate, double(s->FLength)));
        if (until > from)
            d.Quiet.emplace_back(from, until);
    }
    const QString font = MidiSoundFont();
    if (font.isEmpty() || !QFileInfo(font).isFile())
        return ERROR_NOTAVAIL;
    d.SoundFont = font.toLocal8Bit();
    if (!d.MakeSynth())
        return ERROR_MEM;
    if (!d.StartPlayer())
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
    while (done < Frames && !ReadAborted()) {
        if (const qint64 until = d.SkippableUntil(); until > d.Pos) {
            // Silence until the next event; the player catches up there.
            const qint64 n = std::min(Frames - done, until - d.Pos);
            std::memset(Out + done * FFormat.FrameBytes(), FFormat.Bps == 1 ? 0x80 : 0,
                        size_t(n * FFormat.FrameBytes()));
            done += n;
            d.Pos += n;
            d.PlayerBehind = true;
            continue;
        }
        if (d.PlayerBehind) {
            // After known silence: no voice sounds on.
            d.StartPlayerAt(double(d.Pos) / kRate, false);
            d.PositionChanged();
        }
        const int n = int(std::min<qint64>(kScratchFrames, Frames - done));
        float* dst;
        if (FFormat.Bps == 4) {
            dst = reinterpret_cast<float*>(Out + done * FFormat.FrameBytes());
        } else {
            d.Scratch.resize(size_t(n) * 2);
            dst = d.Scratch.data();
        }
        fluid_synth_write_float(d.Synth, n, dst, 0, 2, dst, 1, 2);
        SoftClip(dst, qint64(n) * 2);
        if (FFormat.Bps != 4)
            FromFloats(dst, FFormat.Bps, Out + done * FFormat.FrameBytes(), qint64(n) * 2);
        done += n;
        d.Pos += n;
        d.VoicelessFrames = fluid_synth_get_active_voice_count(d.Synth) > 0 ? 0 : d.VoicelessFrames + n;
    }
    Ended = d.Pos >= FLength;
    return done;
}

qint64 TMidiSource::SilentFrames()
{
    const qint64 until = D->SkippableUntil();
    return until > D->Pos ? until - D->Pos : 0;
}

int TMidiSource::Seek(qint64 Frame)
{
    TImpl& d = *D;
    if (Frame < 0 || Frame > FLength)
        return ERROR_POSITION;
    if (Frame == d.Pos)
        return ERROR_OK;
    // Within the silence that a read skips anyway: only the position moves.
    if (Frame > d.Pos && Frame <= d.SkippableUntil()) {
        d.Pos = Frame;
        d.PlayerBehind = true;
        return ERROR_OK;
    }
    if (!d.StartPlayerAt(double(Frame) / kRate, true))
        return ERROR_FILEFORM;
    d.Pos = Frame;
    d.PositionChanged();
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
