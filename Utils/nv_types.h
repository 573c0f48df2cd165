#pragma once

// Small vocabulary shared by every unit: the date-time value the settings files
// and records carry, and the base of the system's own exceptions.

#include <QDateTime>
#include <QString>

#include <exception>
#include <string>

// Days since 1899-12-30 00:00 local time, the fraction being the time of day.
// Settings files and records store date-times in this form, so it stays a
// plain double everywhere.
using TDateTime = double;

// Day 0 of a TDateTime, and the milliseconds of one day.
inline const QDate kDateTimeEpoch{1899, 12, 30};
inline constexpr qint64 kMsPerDay = 86400000;

TDateTime DateTimeFromQt(const QDateTime& dt);
// The local time of a moment given in milliseconds since 1970 UTC. Unlike
// QDateTime's conversion it takes no process-wide lock on most calls: each
// thread keeps the UTC offset of the day it last converted in for a second,
// so file times read on every core at once do not queue up.
TDateTime LocalDateTimeFromUnixMs(qint64 utcMs);
QDateTime QtFromDateTime(TDateTime dt);
TDateTime NowDateTime();

// Base of the system's exceptions. The message is kept as QString; what()
// gives it in UTF-8.
class Exception : public std::exception {
public:
    explicit Exception(QString message);
    const QString& Message() const noexcept { return FMessage; }
    const char* what() const noexcept override { return FUtf8.c_str(); }

private:
    QString FMessage;
    std::string FUtf8;
};

// A message target (window) handle as the programs pass it around; 0 = none.
using HWND = quintptr;
