/*
 * Converts cue points between stored milliseconds, edit seconds and waveform positions, and keeps
 * the edited rows of one track. A fixed table drives this: its row order must match TCuePoint, and
 * its FromEnd flag and member pointer let one loop serve all points. Load fills the rows and
 * clears the touched flags, the setters raise a flag on a real change, and Store decides by those
 * flags what it writes. The texts are worked out from the rows at each call, so they need no
 * refresh of their own.
 */
#include "clipvane/core/cv_points.h"

#include "Utils/nv_utils.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace {

using E = TPlaylistEntry;

// clang-format off
const std::array<TCuePointInfo, kCuePointCount> kPoints = {{
    {"Start",     "feStart",    "Start",   false, &E::CueIn,    7,  TColor(0x0000FF), "F2"},
    {"Intro",     "feIntro",    "Intro",   false, &E::Intro,    49, TColor(0x62C400), "F3"},
    {"Outro",     "feOutro",    "Outro",   true,  &E::Outro,    49, TColor(0x62C400), "F4"},
    {"End",       "feEnd",      "End",     false, &E::CueOut,   97, TColor(0x0000FF), "F5"},
    {"Fade In",   "feFadein",   "FadeIn",  false, &E::FadeIn,   71, TColor(0x0078F0), "F6"},
    {"Mix",       "feMix",      "Mix",     true,  &E::MixPoint, 30, TColor(0x3D3DE8), "F7"},
    {"Fade Out",  "feFadeout",  "Fadeout", true,  &E::FadeOut,  7,  TColor(0x0078F0), "F8"},
    {"Hook In",   "feHookIn",   "H-In",    false, &E::HookIn,   25, TColor(0xFF1C68), "F9"},
    {"Hook Out",  "feHookOut",  "H-Out",   false, &E::HookOut,  37, TColor(0xFF1C68), "F10"},
    {"Voice Ins", "feVoiceIns", "VI",      false, &E::VoiceIns, 60, TColor(0xC600C6), "F11"},
    {"Mix Start", "feMixStart", "MIXST",   false, &E::MixStart, 85, TColor(0xD1A024), "Alt+F8"},
}};
// clang-format on

constexpr double kDefaultEditMaximum = 3600.0;
constexpr double kDefaultEndMaximum = 36000.0;
constexpr int kLevelSliderLimit = 300;

QString Seconds2(double x)
{
    return QStringLiteral("(") + QString::number(x, 'f', 2) + QStringLiteral("s)");
}

} // namespace

// at() throws for an index outside the table; a negative one becomes a huge size_t and throws as
// well.
const TCuePointInfo& CuePointInfo(int index)
{
    return kPoints.at(size_t(index));
}

QString CuePointLabelCaption(int index)
{
    return QString::fromLatin1(CuePointInfo(index).LabelName).toUpper();
}

qint64 SecondsToMs(double seconds)
{
    // A product that lands just under a whole number, such as 289.99999999999997, still gives 290;
    // halves go away from zero.
    return std::llround(seconds * 1000.0);
}

qint64 PointAbsoluteMs(int index, double value, qint64 fileLenMs)
{
    const qint64 ms = SecondsToMs(value);
    // With a track of 200000 ms, an Outro of 12.5 s lies at 200000 - 12500 = 187500 ms, while an
    // Intro of 12.5 s lies at 12500 ms.
    return CuePointInfo(index).FromEnd ? fileLenMs - ms : ms;
}

double PointValueFromAbsoluteMs(int index, qint64 absoluteMs, qint64 fileLenMs)
{
    // Nothing is clamped here: a position behind the end of the track gives a negative value for a
    // point counted from the end.
    return CuePointInfo(index).FromEnd ? double(fileLenMs - absoluteMs) / 1000.0 : double(absoluteMs) / 1000.0;
}

// Load and Store both ask here, so an End of 0 that loads as unchecked is also written back as -1,
// while a Start of 0 stays a set point.
bool StoredPointIsSet(int index, qint32 stored)
{
    if (index == cpEnd || index == cpMix)
        return stored > 0;
    return stored >= 0;
}

double PointEditMaximum(int index, qint64 fileLenMs, const TPlaylistEntry* entry)
{
    double maximum = fileLenMs > 0 ? double(fileLenMs) / 1000.0
                                   : (index == cpEnd ? kDefaultEndMaximum : kDefaultEditMaximum);
    // A stored 200000 in a track of 180000 ms raises the maximum from 180 to 200 s. An unset -1
    // gives -0.001 and changes nothing.
    if (entry)
        maximum = std::max(maximum, double(entry->*CuePointInfo(index).Field) / 1000.0);
    return maximum;
}

void TCuePointModel::Load(const TPlaylistEntry& entry, qint64 fileLenMs)
{
    FFileLenMs = fileLenMs;
    for (int i = 0; i < kCuePointCount; ++i) {
        const qint32 stored = entry.*CuePointInfo(i).Field;
        // The row is assigned directly below, not through SetValue and SetChecked, which would
        // count the loaded values as edits.
        FTouched[size_t(i)] = false;
        // An unset -1 shows 0.00.
        FRows[size_t(i)] = {StoredPointIsSet(i, stored), stored > 0 ? double(stored) / 1000.0 : 0.0};
    }
}

void TCuePointModel::Store(TPlaylistEntry& entry) const
{
    for (int i = 0; i < kCuePointCount; ++i) {
        qint32& field = entry.*CuePointInfo(i).Field;
        if (!FTouched[size_t(i)]) {
            // What the file holds now is kept, also a point another program
            // set meanwhile; a value that only means "not set" is stored as -1.
            if (!StoredPointIsSet(i, field))
                field = -1;
            continue;
        }
        const TPointRow& row = FRows[size_t(i)];
        // The clamp comes before the narrowing cast: a negative edit is stored as 0, and a value
        // beyond 32 bits of milliseconds stops at INT32_MAX instead of wrapping.
        field = row.Checked ? qint32(std::clamp<qint64>(SecondsToMs(row.Value), 0, INT32_MAX)) : -1;
    }
}

void TCuePointModel::SetValue(int index, double value)
{
    TPointRow& row = FRows.at(size_t(index));
    // Setting the value a row already has is no edit, so refreshing a control does not mark the
    // point. Once raised, the flag stays until the next Load, even if the old value is entered
    // again.
    if (row.Value == value)
        return;
    row.Value = value;
    FTouched[size_t(index)] = true;
}

void TCuePointModel::SetChecked(int index, bool checked)
{
    TPointRow& row = FRows.at(size_t(index));
    if (row.Checked == checked)
        return;
    row.Checked = checked;
    FTouched[size_t(index)] = true;
}

void TCuePointModel::SetFromAbsoluteMs(int index, qint64 absoluteMs)
{
    // Only the value changes here; a caller that wants the point set must call SetChecked too.
    SetValue(index, PointValueFromAbsoluteMs(index, absoluteMs, FFileLenMs));
}

qint64 TCuePointModel::LabelPos(int index) const
{
    return Row(index).Checked ? AbsoluteMs(index) : -1;
}

QString TCuePointModel::EditHint(int index) const
{
    QString hint = FormatDurationTenths(SecondsToMs(Row(index).Value));
    // Both values count from the start of the track, so Start 0.5 and End 180.5 give a duration of
    // 180000 ms.
    if ((index == cpStart || index == cpEnd) && Row(cpStart).Checked && Row(cpEnd).Checked)
        hint += QStringLiteral(" (duration: ") +
                FormatDurationTenths(SecondsToMs(Row(cpEnd).Value - Row(cpStart).Value)) + QLatin1Char(')');
    return hint;
}

QString TCuePointModel::OverlapText(int index) const
{
    if (!Row(index).Checked)
        return {};
    double x = 0.0;
    if (index == cpFadeIn) {
        const double start = Row(cpStart).Value;
        // Start 2 and Fade In 5 give 3 s.
        x = start > 0 ? Row(cpFadeIn).Value - start : Row(cpFadeIn).Value;
    } else if (index == cpFadeOut || index == cpMix) {
        // The part of the track between the point and End; without an End
        // the track plays to its end, so the point's own time before the end.
        const double end = Row(cpEnd).Value;
        // The point counts from the end but End from the start, so it is converted first: in a
        // track of 200 s, a Fade Out of 10 lies at 190, and with End at 195 the overlap is 5 s.
        const double fromStart = double(FFileLenMs) / 1000.0 - Row(index).Value;
        x = end > 0 ? end - fromStart : Row(index).Value;
    } else {
        return {};
    }
    // A point on the wrong side, such as a Fade In before Start, shows (0.00s) and not a negative
    // length.
    return Seconds2(std::max(x, 0.0));
}

QString TCuePointModel::HookLengthText() const
{
    if (!Row(cpHookIn).Checked || !Row(cpHookOut).Checked)
        return {};
    return QStringLiteral("(") + QString::number(std::fabs(Row(cpHookOut).Value - Row(cpHookIn).Value), 'f', 1) +
           QStringLiteral("s)");
}

QString TCuePointModel::TimeLabelText(qint64 lengthMs) const
{
    QString text = FormatDurationTenths(lengthMs);
    if (Row(cpStart).Checked && Row(cpEnd).Checked)
        text += QStringLiteral(" (") + FormatDurationTenths(SecondsToMs(Row(cpEnd).Value - Row(cpStart).Value)) +
                QLatin1Char(')');
    return text;
}

QString TimeLabelWithPosition(const QString& posText, const QString& restText)
{
    return posText + QStringLiteral(" - ") + restText;
}

int LevelToSlider(double level)
{
    // A level of -12.34 dB gives -123. The clamp keeps the cast to int in range and leaves room
    // for sums with the position.
    return int(std::clamp<long long>(std::llround(level * 10.0), INT32_MIN / 2, INT32_MAX / 2));
}

double SliderToLevel(int position)
{
    return position / 10.0;
}

void LevelSliderRange(double level, int& minimum, int& maximum)
{
    // A level of 35 dB gives position 350 and the range -300 to 350; -42 dB gives -420 to 300.
    const int p = LevelToSlider(level);
    minimum = std::min(-kLevelSliderLimit, p);
    maximum = std::max(kLevelSliderLimit, p);
}

double LevelToStore(double loadedLevel, bool sliderTouched, int position)
{
    return sliderTouched ? SliderToLevel(position) : loadedLevel;
}

qint32 PlayCountFromText(const QString& text)
{
    bool ok = false;
    // Empty text and numbers beyond 32 bits, such as 3000000000, fail to parse and give 0; a
    // negative number is returned as it is.
    const qint32 n = text.trimmed().toInt(&ok);
    return ok ? n : 0;
}

TChangeKind ChangeKindOf(TTrackControl control)
{
    switch (control) {
    case TTrackControl::Title:
    case TTrackControl::Artist:
    case TTrackControl::Album:
    case TTrackControl::Year:
    case TTrackControl::Genre:
    case TTrackControl::Comment:
    case TTrackControl::Publisher:
    case TTrackControl::AlbumArtist:
    case TTrackControl::Composer:
    case TTrackControl::Copyright:
    case TTrackControl::TrackNumber: return TChangeKind::Tags;
    // A control added to the enum counts as a parameter until it is listed above.
    default: return TChangeKind::Params;
    }
}

// The flags are only ever raised here, so clearing them after a load or a save is up to the
// caller.
void MarkChange(TTrackControl control, bool tagsLoaded, bool& tagsChanged, bool& paramsChanged)
{
    if (ChangeKindOf(control) == TChangeKind::Tags) {
        if (tagsLoaded)
            tagsChanged = true;
    } else {
        paramsChanged = true;
    }
}

bool ExtendedTagsWritable(const QString& upperExtension)
{
    static const QStringList kWritable = {QStringLiteral("OGG"), QStringLiteral("FLAC"), QStringLiteral("OPUS"),
                                          QStringLiteral("M4A"), QStringLiteral("M4B"),  QStringLiteral("M4P"),
                                          QStringLiteral("MP4"), QStringLiteral("MP3")};
    // The comparison is case-sensitive: "mp3" or ".MP3" is not found.
    return kWritable.contains(upperExtension);
}
