#pragma once

// Clipvane's eleven cue points: what each one is, how the three forms of a
// point stay in step, and the texts derived from them.
//
//   row:    a check box (set or not) and an edit value v in seconds; points
//           counted from the end hold the time before the end;
//   label:  the waveform label's absolute position in ms (-1 when not set);
//   stored: TPlaylistEntry's 32-bit ms (-1 when not set); points counted
//           from the end are stored as ms before the end, like the edit.
//
// Seconds become ms with one rounding of the double value (Round(v x 1000)),
// so a point read back is the point written (truncating lost 1 ms in about
// half of all positions).
//
// TCuePointModel keeps the rows of the loaded track and remembers what was
// stored: a point the user did not touch is written back exactly as it was
// read, even when it lies outside what the window can show.
//
// Pure and main-thread only; no widgets.

#include "Common/sv_basetypes.h"
#include "Utils/nv_colors.h"

#include <QString>

#include <array>

enum TCuePoint : int {
    cpStart = 0,
    cpIntro,
    cpOutro,
    cpEnd,
    cpFadeIn,
    cpMix,
    cpFadeOut,
    cpHookIn,
    cpHookOut,
    cpVoiceIns,
    cpMixStart,
};
constexpr int kCuePointCount = 11;

struct TCuePointInfo {
    const char* Caption;      // the row's caption
    const char* EditName;     // the edit's object name
    const char* LabelName;    // the label's caption is its upper-case form
    bool FromEnd;             // counted backwards from the end of the track
    qint32 TPlaylistEntry::*Field;
    int LabelYPos;            // pixels at 96 DPI
    TColor LabelColor;
    const char* SetKeyText;   // the Set button's hint
};

const TCuePointInfo& CuePointInfo(int index);

// The label caption: START, FADEOUT, H-IN, ...
QString CuePointLabelCaption(int index);

// Seconds to ms: Round(v x 1000).
qint64 SecondsToMs(double seconds);

// The label position of an edit value: Round(v x 1000) from the start, or
// fileLenMs - Round(v x 1000) for a point counted from the end.
qint64 PointAbsoluteMs(int index, double value, qint64 fileLenMs);
// The edit value of a label position (the inverse of PointAbsoluteMs).
double PointValueFromAbsoluteMs(int index, qint64 absoluteMs, qint64 fileLenMs);

// Whether a stored value loads as set: 0 or more, but End and Mix must be
// above 0 (a stored End or Mix of 0 is not set).
bool StoredPointIsSet(int index, qint32 stored);

// The edit range: the track length in seconds, widened to every stored
// value of the entry so that none is clamped on load; before the first load
// (no length) 3600 s, End 36000 s.
double PointEditMaximum(int index, qint64 fileLenMs, const TPlaylistEntry* entry);

struct TPointRow {
    bool Checked = false;
    double Value = 0.0; // seconds, relative to the start or the end
};

class TCuePointModel {
public:
    // The rows of a loaded track; every point counts as untouched.
    void Load(const TPlaylistEntry& entry, qint64 fileLenMs);
    // Writes the touched points into entry, Round(v x 1000) when checked,
    // -1 when not. A point not touched since the load keeps what entry
    // holds, which is what the file holds at the save.
    void Store(TPlaylistEntry& entry) const;

    const TPointRow& Row(int index) const { return FRows[size_t(index)]; }
    qint64 FileLenMs() const { return FFileLenMs; }
    bool Touched(int index) const { return FTouched[size_t(index)]; }

    void SetValue(int index, double value);
    void SetChecked(int index, bool checked);
    // From a label position (Set, a dragged label).
    void SetFromAbsoluteMs(int index, qint64 absoluteMs);

    // The label position of a row: -1 when it is not checked.
    qint64 LabelPos(int index) const;
    // The row's value as an absolute position whether checked or not.
    qint64 AbsoluteMs(int index) const { return PointAbsoluteMs(index, Row(index).Value, FFileLenMs); }

    // The hint of a point edit: FormatDurationTenths(Round(v x 1000)); the
    // Start and End hints add " (duration: ...)" when both are checked.
    QString EditHint(int index) const;
    // The length labels of the Fade In, Fade Out and Mix rows: "(%.2fs)";
    // empty when that point is not checked (the label is then hidden).
    QString OverlapText(int index) const;
    // "(%.1fs)" of |Hook Out - Hook In|; empty unless both are checked.
    QString HookLengthText() const;
    // The time label without a position: the length, then " (duration)"
    // when Start and End are both checked.
    QString TimeLabelText(qint64 lengthMs) const;

private:
    std::array<TPointRow, kCuePointCount> FRows{};
    std::array<bool, kCuePointCount> FTouched{};
    qint64 FFileLenMs = 0;
};

// The time label with a position: "pos - rest".
QString TimeLabelWithPosition(const QString& posText, const QString& restText);

// The level slider (tenths of a dB) and the stored level: Round(Level x 10).
int LevelToSlider(double level);
double SliderToLevel(int position);
// The slider's range: -300..300, widened to show a stored level beyond it.
void LevelSliderRange(double level, int& minimum, int& maximum);
// The level a save writes: the loaded one unless the slider was moved (a
// level of 3.45 dB stays 3.45, not the slider's 3.5).
double LevelToStore(double loadedLevel, bool sliderTouched, int position);

// The play count edit's number; 0 when the text is not one.
qint32 PlayCountFromText(const QString& text);

// What an edit of a window control marks.
enum class TChangeKind { Tags, Params };
enum class TTrackControl {
    Title, Artist, Album, Year, Genre, Comment, Publisher, AlbumArtist, Composer, Copyright, TrackNumber,
    Rating, Gender, Language, PlayCount, FileType, UserTags, CustomField, Bpm, Level, DisableSong, SeasonDates,
    Point, PointCheck, VoiceInsert, DeleteAddInfo,
};
constexpr int kTrackControlCount = int(TTrackControl::DeleteAddInfo) + 1;
TChangeKind ChangeKindOf(TTrackControl control);
// Marks the change flags for an edit of control: a tag edit counts only
// while the tag fields hold a loaded track.
void MarkChange(TTrackControl control, bool tagsLoaded, bool& tagsChanged, bool& paramsChanged);

// The editable extensions of Publisher, Album Artist, Composer and
// Copyright (upper case, no dot).
bool ExtendedTagsWritable(const QString& upperExtension);
