/*
 * Pins down the helpers for season dates, which are texts of the form 2000-MM-DD where 00 stands
 * for an unset part, and the line that tells when something was added and played. The parts are
 * read and put together first, then a pair of dates becomes a readable range. Text that can't be
 * read gives 0 or an empty string, not an error.
 */
#include "clipvane/core/cv_season.h"

#include <QDate>
#include <QDateTime>

#include <gtest/gtest.h>

namespace {

TEST(SeasonTest, PartsTextsAndDays)
{
    EXPECT_EQ(SeasonMonth(QStringLiteral("2000-02-29")), 2);
    EXPECT_EQ(SeasonDay(QStringLiteral("2000-02-29")), 29);
    EXPECT_EQ(SeasonMonth(QStringLiteral("2000-xx-29")), 0);
    EXPECT_EQ(SeasonDay(QStringLiteral("2000-02")), 0);
    EXPECT_EQ(SeasonDay(QString()), 0);
    EXPECT_EQ(MakeSeasonDate(0, 0), QStringLiteral("2000-00-00"));
    EXPECT_EQ(MakeSeasonDate(4, 30), QStringLiteral("2000-04-30"));
    EXPECT_EQ(SeasonDaysInMonth(2), 29);
    EXPECT_EQ(SeasonDaysInMonth(4), 30);
    EXPECT_EQ(SeasonDaysInMonth(0), 31); // the empty month counts as January

    // SeasonText takes no locale, so the default one decides the month names. It is set to C here
    // and put back below, or later tests in the same process would inherit it.
    const QLocale saved;
    QLocale::setDefault(QLocale(QLocale::C));
    EXPECT_EQ(SeasonText(QStringLiteral("2000-02-29"), QStringLiteral("2000-12-01")), QStringLiteral("Feb 29 -> Dec 01"));
    // One unset or impossible part on either side, such as April 31, empties the whole range.
    EXPECT_TRUE(SeasonText(QStringLiteral("2000-02-29"), QStringLiteral("2000-00-00")).isEmpty());
    EXPECT_TRUE(SeasonText(QStringLiteral("2000-00-10"), QStringLiteral("2000-03-01")).isEmpty());
    EXPECT_TRUE(SeasonText(QStringLiteral("2000-04-31"), QStringLiteral("2000-05-01")).isEmpty());
    EXPECT_TRUE(SeasonText(QString(), QString()).isEmpty());
    QLocale::setDefault(saved);
}

TEST(SeasonTest, AddedAndPlayedLine)
{
    const QLocale c(QLocale::C);
    const QString added = c.toString(QDate(2024, 5, 1), QLocale::ShortFormat) + QStringLiteral(" 10:00:00");
    EXPECT_EQ(AddedPlayedText(QStringLiteral("Added"), QStringLiteral("2024-05-01 10:00:00"), QStringLiteral("Played"),
                              QString(), c),
              QStringLiteral("Added: ") + added);
    EXPECT_EQ(AddedPlayedText(QStringLiteral("Added"), QStringLiteral("2024-05-01 10:00:00"), QStringLiteral("Played"),
                              QStringLiteral("2024-06-02 08:30:05"), c),
              QStringLiteral("Added: ") + added + QStringLiteral(" \u2022 Played ") +
                  c.toString(QDate(2024, 6, 2), QLocale::ShortFormat) + QStringLiteral(" 08:30:05"));
    // An unreadable time drops its part together with the bullet, and a date without a time counts
    // as midnight.
    EXPECT_EQ(AddedPlayedText(QStringLiteral("Added"), QStringLiteral("junk"), QStringLiteral("Played"),
                              QStringLiteral("2024-06-02"), c),
              QStringLiteral("Played ") + c.toString(QDate(2024, 6, 2), QLocale::ShortFormat) +
                  QStringLiteral(" 00:00:00"));
    EXPECT_TRUE(AddedPlayedText(QStringLiteral("Added"), QString(), QStringLiteral("Played"), QString(), c).isEmpty());
}

} // namespace
