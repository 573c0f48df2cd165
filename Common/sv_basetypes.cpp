/*
 * Gives the playlist and audio value types their defaults, derived values and text forms. An
 * entry's cue points turn its stored duration and intro into the played ones, and TVIParams goes
 * to a '|' separated string and back, with defaults for what is absent or unreadable. The audio
 * exceptions put their error code into the message and keep it in ErrCode.
 */
#include "Common/sv_basetypes.h"

#include <QStringList>

#include <algorithm>
#include <cmath>
#include <cstring>

const TPlaylistEntry EmptyPlaylistEntry{};

void TPlaylistEntry::Reset()
{
    *this = EmptyPlaylistEntry;
}

// The length between the cue points, 0 if they are reversed. A negative CueOut means none, while 0
// is a real one; a negative CueIn counts as 0. With CueIn 5000, CueOut -1 and Duration 200000 the
// result is 195000.
qint32 TPlaylistEntry::RealDuration() const
{
    const qint64 end = CueOut >= 0 ? CueOut : Duration;
    const qint64 length = end - std::max<qint64>(CueIn, 0);
    return length < 0 ? 0 : static_cast<qint32>(length);
}

// The intro counted from CueIn; -1 means none. With CueIn 5000, Intro 8000 gives 3000, and Intro
// 3000 lies before the start and gives -1.
qint32 TPlaylistEntry::RealIntro() const
{
    if (Intro == -1)
        return -1;
    const qint64 intro = static_cast<qint64>(Intro) - std::max<qint64>(CueIn, 0);
    return intro < 0 ? -1 : static_cast<qint32>(intro);
}

// Compares field by field, so a field added to the struct has to be added here too, or entries
// that differ only in it count as equal.
bool TPlaylistEntry::operator==(const TPlaylistEntry& o) const
{
    return Title == o.Title && Artist == o.Artist && Album == o.Album && Year == o.Year
        && Comment == o.Comment && Genre == o.Genre && TrackNumber == o.TrackNumber
        && Publisher == o.Publisher && AlbumArtist == o.AlbumArtist && Lyrics == o.Lyrics
        && Composer == o.Composer && Copyright == o.Copyright && Filename == o.Filename
        && Duration == o.Duration && Bitrate == o.Bitrate && BPM == o.BPM && BPM_Tag == o.BPM_Tag
        && Rating == o.Rating && Gender == o.Gender && DateAdded == o.DateAdded
        && DateLastPlayed == o.DateLastPlayed && LastPlayedHistory == o.LastPlayedHistory
        && PlayCount == o.PlayCount && Intro == o.Intro && Outro == o.Outro && CueIn == o.CueIn
        && CueOut == o.CueOut && FadeIn == o.FadeIn && FadeOut == o.FadeOut && MixPoint == o.MixPoint
        && HookIn == o.HookIn && HookOut == o.HookOut && VoiceIns == o.VoiceIns
        && VoiceInsParams == o.VoiceInsParams && MixStart == o.MixStart && Level == o.Level
        && DisableSong == o.DisableSong && Language == o.Language && StartDate == o.StartDate
        && EndDate == o.EndDate && Identifier == o.Identifier && ReplayGain_T == o.ReplayGain_T
        && ReplayGain_A == o.ReplayGain_A && SVField == o.SVField && TagsList == o.TagsList
        && SkipReport == o.SkipReport && TrackId == o.TrackId && FileSize == o.FileSize
        && Listeners == o.Listeners;
}

void TVIParams::Init()
{
    Path.clear();
    Position = 0;
    Probability = 100;
    Level = 0.0;
    Expiration = false;
    Expires = NowDateTime();
}

// Level keeps one decimal, so a finer value does not survive the round trip. The path is written
// unescaped and must not hold '|', which StrToVIParams splits at. A result looks like
// "a.mp3|0|100|0.0|0|45000.50000000".
QString VIParamsToStr(const TVIParams& p)
{
    // QString::number always writes '.', whatever the user's locale.
    // One arg() call: the path may hold "%1" and must not be filled again.
    return QStringLiteral("%1|%2|%3|%4|%5|%6")
        .arg(p.Path, QString::number(p.Position), QString::number(p.Probability), QString::number(p.Level, 'f', 1),
             QString::number(p.Expiration ? 1 : 0), QString::number(p.Expires, 'f', 8));
}

bool StrToVIParams(const QString& s, TVIParams& p)
{
    const QStringList parts = s.split(QLatin1Char('|'));
    if (parts.size() < 3) {
        p.Path.clear();
        return false;
    }
    p.Init();
    bool ok = false;
    p.Path = parts[0];
    const int position = parts[1].toInt(&ok);
    p.Position = ok ? position : 0;
    const int probability = parts[2].toInt(&ok);
    p.Probability = ok ? probability : 100;
    if (parts.size() >= 4) {
        const double level = parts[3].toDouble(&ok);
        p.Level = ok ? level : 0.0;
    }
    // The flag and its date are taken only as a pair: with five parts both keep the values from
    // Init. An unreadable date becomes 0.0, an absent one stays the current time.
    if (parts.size() >= 6) {
        p.Expiration = parts[4] == QLatin1String("1");
        const double expires = parts[5].toDouble(&ok);
        p.Expires = ok ? expires : 0.0;
    }
    return true;
}

void TAJParams::Init()
{
    FN.clear();
    Pos = 0;
    StartAt = false;
}

// Sets the AutoAmpPreset numbers only; the preset text is left as it is. quiet_lev comes to about
// 0.0355, which is -29 dB as an amplitude (20 * -1.45).
void TFXParams::Reset()
{
    AutoAmpPreset.target_lev = 1.0f;
    AutoAmpPreset.quiet_lev = static_cast<float>(std::pow(10.0, -1.45));
    AutoAmpPreset.rate = 0.1f;
    AutoAmpPreset.delay = 1.0f;
}

QString TFXParams::AutoAmpPrsText() const
{
    // The text has its length beside it and needs no terminator; the min keeps a stored length
    // larger than the array from reading past its end.
    return QString::fromLatin1(AutoAmpPrs, std::min<int>(AutoAmpPrsLen, sizeof AutoAmpPrs));
}

void TFXParams::SetAutoAmpPrsText(const QString& text)
{
    // Latin-1 has one byte per character, so cutting at the array size splits none. The memset
    // below removes the rest of a longer earlier text.
    const QByteArray bytes = text.toLatin1().left(sizeof AutoAmpPrs);
    std::memset(AutoAmpPrs, 0, sizeof AutoAmpPrs);
    std::memcpy(AutoAmpPrs, bytes.constData(), static_cast<size_t>(bytes.size()));
    AutoAmpPrsLen = static_cast<uint8_t>(bytes.size());
}

namespace {
// Replaces "%d" with the code and "%%" with '%' in a single pass; any other '%', also one at the
// end, is copied as it is. With code 8, "Error %d, 50%%" gives "Error 8, 50%", and "%%d" gives
// "%d", as the second '%' is skipped.
QString FormatWithCode(const QString& format, qint32 code)
{
    QString out;
    out.reserve(format.size() + 8);
    for (qsizetype i = 0; i < format.size(); ++i) {
        if (format[i] == QLatin1Char('%') && i + 1 < format.size()) {
            const QChar next = format[i + 1];
            if (next == QLatin1Char('d')) {
                out += QString::number(code);
                ++i;
                continue;
            }
            if (next == QLatin1Char('%')) {
                out += QLatin1Char('%');
                ++i;
                continue;
            }
        }
        out += format[i];
    }
    return out;
}
} // namespace

EAudioException::EAudioException(qint32 errCode)
    : Exception(QStringLiteral("AudioException Code %1").arg(errCode)), ErrCode(errCode)
{
}

EAudioException::EAudioException(qint32 errCode, const QString& message)
    : Exception(FormatWithCode(message, errCode)), ErrCode(errCode)
{
}
