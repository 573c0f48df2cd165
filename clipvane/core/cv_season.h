#pragma once

// The season of a track (a start and an end day of the year, kept as
// "2000-MM-DD" with 00 for not set; the year carries no meaning) and the
// added/played line of Clipvane's main window.
//
// Main thread only (SeasonStart / SeasonEnd are the window's).

#include <QLocale>
#include <QString>

extern QString SeasonStart;
extern QString SeasonEnd;

// The number in characters 6-7 (month) or 9-10 (day) of a season text; 0
// when it is not a number.
int SeasonMonth(const QString& season);
int SeasonDay(const QString& season);
// "2000-MM-DD" of a month and day index (0 = not set).
QString MakeSeasonDate(int month, int day);
// The days of a month in 2000 (a leap year); month 0 counts as January.
int SeasonDaysInMonth(int month);
// The season text: "start -> end" (each "mmm dd" of the locale) when both
// are valid dates, else empty.
QString SeasonText(const QString& start, const QString& end);

// The added/played line: "Added: <date time>", " • ", "Played <date time>",
// each part only when its ISO text parses; dates in the locale's short date
// and long time.
QString AddedPlayedText(const QString& addedCaption, const QString& dateAdded, const QString& playedCaption,
                        const QString& dateLastPlayed, const QLocale& locale = QLocale());
