#include "Utils/nv_types.h"

#include <QTimeZone>

#include <cmath>

namespace {
const QDate kEpoch(1899, 12, 30);
constexpr double kMsPerDay = 86400000.0;
}

TDateTime DateTimeFromQt(const QDateTime& dt)
{
    const QDateTime local = dt.toLocalTime();
    const double days = kEpoch.daysTo(local.date());
    const double ms = local.time().msecsSinceStartOfDay();
    // Before the epoch the fraction still counts forward from midnight, so the
    // value is the day count minus the time's share (as the stored form has it).
    return days >= 0 ? days + ms / kMsPerDay : days - ms / kMsPerDay;
}

QDateTime QtFromDateTime(TDateTime dt)
{
    const double whole = std::trunc(dt);
    const double frac = std::fabs(dt - whole);
    qint64 ms = std::llround(frac * kMsPerDay);
    qint64 days = static_cast<qint64>(whole);
    if (ms >= static_cast<qint64>(kMsPerDay)) {
        ms -= static_cast<qint64>(kMsPerDay);
        days += dt >= 0 ? 1 : -1;
    }
    return QDateTime(kEpoch.addDays(days), QTime::fromMSecsSinceStartOfDay(static_cast<int>(ms)));
}

TDateTime NowDateTime()
{
    return DateTimeFromQt(QDateTime::currentDateTime());
}

Exception::Exception(QString message)
    : FMessage(std::move(message)), FUtf8(FMessage.toStdString())
{
}
