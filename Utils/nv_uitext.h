#pragma once

// Text helpers behind labels and captions; no widgets. Main thread only (the
// duration words are a plain global), apart from VisibleControlChars,
// ByteCountText and DurationText, which any thread may call.

#include <QString>

// s without any '&' (the mnemonic markers of captions).
QString RemoveAmpersands(const QString& s);

// s with each control character as a visible escape, for a name (a file, a
// profile) shown inside a sentence or a list line, where a real tab or line
// break would cut the name in two and look like two lines: the control codes
// (C0, DEL, C1) as "\x09", the line and paragraph separators and the
// direction marks that reorder the rest of a line (U+202A to U+202E, U+2066
// to U+2069) as "\u2028".
QString VisibleControlChars(const QString& s);

// A byte count for a message: "1 byte", "512 bytes", and from 1000 bytes on
// in KB, MB or GB (steps of 1024) with one decimal: "2.0 KB", "28.9 MB".
QString ByteCountText(qint64 bytes);

// A time span for a message: under a minute in seconds ("1 second",
// "25 seconds", "1.5 seconds"), else in whole hours, minutes and seconds
// ("1 minute 56 seconds", "2 hours").
QString DurationText(qint64 ms);

// The day, hour and minute words of duration labels; empty until set.
void SetDurationUnitNames(const QString& dayWord, const QString& hourWord, const QString& minuteWord);

struct TMinutesLabel {
    QString Caption; // empty when hidden
    bool Visible = false;
};

// A number of minutes as "(1 day 2 hours 5 minutes)" in the words set above:
// days and hours when there are any, the remaining minutes only after days or
// hours. Less than an hour hides the label. So 90 gives "(1 hour 30 min)",
// 1440 "(1 day)", 45 nothing.
TMinutesLabel MinutesToLabel(int minutes);
