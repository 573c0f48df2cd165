#pragma once

// The scan of a podcast's RSS feed, apart from its download so that it can
// be fuzzed on its own.

#include <QByteArray>
#include <QString>

// Outside items each "title" sets AFeedTitle; the enclosure of the item
// with the latest pubDate wins (AEpisodeTitle: its title), else the last
// enclosure seen. Entities are not expanded beyond Qt's limit, nothing
// outside the text is loaded, and a feed nested deeper than 64 elements or
// broken XML gives what was found before the fault.
QString ParsePodcastFeed(const QByteArray& AXml, QString& AFeedTitle, QString& AEpisodeTitle);
