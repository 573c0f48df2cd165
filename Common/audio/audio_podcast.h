#pragma once

// The scan of a podcast's RSS feed, apart from its download so that it can
// be fuzzed on its own.

#include <QByteArray>
#include <QDateTime>
#include <QString>

// Outside items each "title" sets AFeedTitle; the enclosure of the item
// with the latest pubDate wins (AEpisodeTitle: its title), else the last
// enclosure seen. Entities are not expanded beyond Qt's limit, nothing
// outside the text is loaded, and a feed nested deeper than 64 elements or
// broken XML gives what was found before the fault.
QString ParsePodcastFeed(const QByteArray& AXml, QString& AFeedTitle, QString& AEpisodeTitle);

// An Internet date as feeds write it (RFC 2822 and what RFC 2822 section 4.3
// still accepts): "[weekday,] day month year hh:mm[:ss] [zone]". The weekday
// is ignored (feeds often give a wrong one), months are English names or
// their three-letter forms in any case, a two-digit year is 2000-2049 below
// 50 and 1950-1999 from 50 on, and the zone is a numeric offset, UT, UTC,
// GMT, Z, the US zones (EST, EDT, CST, CDT, MST, MDT, PST, PDT) or none (UTC);
// another zone name counts as UTC. Invalid when it does not parse.
QDateTime ParseInternetDate(QStringView AText);
