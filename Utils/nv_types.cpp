#include "Utils/nv_types.h"

#include <QTimeZone>

#include <chrono>
#include <cmath>
#include <ctime>

namespace {
constexpr qint64 kUnixEpochDays = 25569;  // 1899-12-30 to 1970-01-01
constexpr qint64 kSecPerDay = 86400;

qint64 FloorDiv(qint64 a, qint64 b)
{
    const qint64 q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// Seconds east of UTC at a moment, as the C library has it.
qint64 UtcOffsetAt(time_t t)
{
    tm parts{};
    return localtime_r(&t, &parts) ? qint64(parts.tm_gmtoff) : 0;
}

// The offset of one UTC day, when it is the same at both ends of the day
// (no change of daylight saving inside it). Kept for a second, so that a
// change of the time zone is seen soon.
struct TOffsetCache {
    qint64 Day = 0;
    qint64 OffsetSec = 0;
    std::chrono::steady_clock::time_point Until{};
};

qint64 UtcOffsetSec(qint64 utcSec)
{
    thread_local TOffsetCache cache;
    const auto now = std::chrono::steady_clock::now();
    const qint64 day = FloorDiv(utcSec, kSecPerDay);
    if (now < cache.Until && day == cache.Day)
        return cache.OffsetSec;
    const qint64 first = UtcOffsetAt(time_t(day * kSecPerDay));
    const qint64 last = UtcOffsetAt(time_t(day * kSecPerDay + kSecPerDay - 1));
    if (first != last)
        return UtcOffsetAt(time_t(utcSec));
    cache = {day, first, now + std::chrono::seconds(1)};
    return first;
}
}

TDateTime DateTimeFromQt(const QDateTime& dt)
{
    const QDateTime local = dt.toLocalTime();
    const double days = kDateTimeEpoch.daysTo(local.date());
    const double ms = local.time().msecsSinceStartOfDay();
    // Before the epoch the fraction still counts forward from midnight, so the
    // value is the day count minus the time's share (as the stored form has it).
    return days >= 0 ? days + ms / kMsPerDay : days - ms / kMsPerDay;
}

TDateTime LocalDateTimeFromUnixMs(qint64 utcMs)
{
    const qint64 localMs = utcMs + UtcOffsetSec(FloorDiv(utcMs, 1000)) * 1000;
    const qint64 msPerDay = kSecPerDay * 1000;
    const qint64 days = FloorDiv(localMs, msPerDay) + kUnixEpochDays;
    const double ms = double(localMs - FloorDiv(localMs, msPerDay) * msPerDay);
    // The same rule before the epoch as DateTimeFromQt.
    return days >= 0 ? double(days) + ms / kMsPerDay : double(days) - ms / kMsPerDay;
}

QDateTime QtFromDateTime(TDateTime dt)
{
    const double whole = std::trunc(dt);
    const double frac = std::fabs(dt - whole);
    qint64 ms = std::llround(frac * kMsPerDay);
    qint64 days = static_cast<qint64>(whole);
    if (ms >= kMsPerDay) {
        ms -= kMsPerDay;
        days += dt >= 0 ? 1 : -1;
    }
    return QDateTime(kDateTimeEpoch.addDays(days), QTime::fromMSecsSinceStartOfDay(static_cast<int>(ms)));
}

TDateTime NowDateTime()
{
    return DateTimeFromQt(QDateTime::currentDateTime());
}

Exception::Exception(QString message)
    : FMessage(std::move(message)), FUtf8(FMessage.toStdString())
{
}
