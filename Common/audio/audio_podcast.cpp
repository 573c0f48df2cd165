/*
 * Picks the episode to play from the text of an RSS feed. ParsePodcastFeed walks the XML once as a
 * stream, gathers the address, title and date of the current item in local variables, and compares
 * them with the best item so far when the item closes. Dates pass through ParseInternetDate, which
 * turns them into UTC so that items from different zones compare correctly. No state outlives a
 * call, but the titles go to the caller's strings, which keep their old value when nothing sets
 * them.
 */
#include "Common/audio/audio_podcast.h"

#include <QXmlStreamReader>

#include <algorithm>
#include <array>

namespace {

constexpr int kMaxFeedDepth = 64;

// Month 1-12 from its English name or a prefix of at least three letters; 0 for none.
int MonthOf(QStringView AName)
{
    static const std::array<const char*, 12> names = {"january", "february", "march",     "april",   "may",      "june",
                                                      "july",    "august",   "september", "october", "november", "december"};
    // Without the minimum a text such as "ma" would match March, though May fits as well; three
    // letters tell all twelve months apart.
    if (AName.size() < 3)
        return 0;
    const QString lower = AName.toString().toLower();
    for (size_t i = 0; i < names.size(); ++i)
        if (QLatin1String(names[i]).startsWith(lower))
            return int(i) + 1;
    return 0;
}

// Minutes east of UTC of a zone name; false for a name that is no zone.
bool ZoneOffsetOf(QStringView AZone, int& AMinutes)
{
    struct TZone {
        const char* Name;
        int Hours;
    };
    static const TZone zones[] = {{"UT", 0},   {"UTC", 0},  {"GMT", 0},  {"Z", 0},    {"EST", -5}, {"EDT", -4},
                                  {"CST", -6}, {"CDT", -5}, {"MST", -7}, {"MDT", -6}, {"PST", -8}, {"PDT", -7}};
    // The table has to be tried before the all-letters rule below, which would take "EST" for an
    // offset of 0.
    for (const TZone& z : zones) {
        if (AZone.compare(QLatin1String(z.Name), Qt::CaseInsensitive) == 0) {
            AMinutes = z.Hours * 60;
            return true;
        }
    }
    // Military and other zone names: their meaning is unknown, as "-0000" says.
    if (!AZone.isEmpty() && std::all_of(AZone.begin(), AZone.end(), [](QChar c) { return c.isLetter(); })) {
        AMinutes = 0;
        return true;
    }
    return false;
}

bool ParseNumber(QStringView AText, int& AValue)
{
    // Four digits hold a year or a joined "hhmm" and cannot overflow an int. Signs are refused,
    // and ranges are left to the caller.
    if (AText.isEmpty() || AText.size() > 4 || !std::all_of(AText.begin(), AText.end(), [](QChar c) { return c.isDigit(); }))
        return false;
    AValue = AText.toInt();
    return true;
}

} // namespace

QDateTime ParseInternetDate(QStringView AText)
{
    QString text = AText.trimmed().toString();
    text.replace(QLatin1Char(','), QLatin1Char(' '));
    // The parts are views into text, so it must stay alive and unchanged from here on.
    QList<QStringView> parts = QStringView(text).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    // The weekday, whatever it says.
    if (!parts.isEmpty() && !parts.front().front().isDigit())
        parts.removeFirst();
    // A comment after the zone: "+0000 (UTC)".
    if (parts.size() == 6 && parts.back().startsWith(QLatin1Char('(')))
        parts.removeLast();
    if (parts.size() < 4 || parts.size() > 5)
        return {};
    int day = 0, year = 0;
    const int month = MonthOf(parts[1]);
    if (!ParseNumber(parts[0], day) || month == 0 || !ParseNumber(parts[2], year))
        return {};
    // The count of digits decides, not the value: "103" becomes 2003, while "0103" stays the year
    // 103.
    if (parts[2].size() == 2)
        year += year < 50 ? 2000 : 1900;
    else if (parts[2].size() == 3)
        year += 1900;
    const QList<QStringView> hms = parts[3].split(QLatin1Char(':'));
    int h = 0, m = 0, sec = 0;
    if (hms.size() < 2 || hms.size() > 3 || !ParseNumber(hms[0], h) || !ParseNumber(hms[1], m) ||
        (hms.size() == 3 && !ParseNumber(hms[2], sec)))
        return {};
    int offset = 0;
    if (parts.size() == 5) {
        QStringView zone = parts[4];
        if (zone.front() == QLatin1Char('+') || zone.front() == QLatin1Char('-')) {
            QString digits = zone.mid(1).toString();
            digits.remove(QLatin1Char(':'));
            int hhmm = 0;
            if (digits.size() != 4 || !ParseNumber(digits, hhmm))
                return {};
            // "+0530" gives 5 * 60 + 30 = 330 minutes.
            offset = (hhmm / 100) * 60 + hhmm % 100;
            if (zone.front() == QLatin1Char('-'))
                offset = -offset;
        } else if (!ZoneOffsetOf(zone, offset)) {
            return {};
        }
    }
    const QDate date(year, month, day);
    const QTime time(h, m, sec);
    if (!date.isValid() || !time.isValid())
        return {};
    // Local time minus its offset is UTC: 10:00 at +0530 becomes 04:30.
    return QDateTime(date, time, Qt::UTC).addSecs(-qint64(offset) * 60);
}

QString ParsePodcastFeed(const QByteArray& AXml, QString& AFeedTitle, QString& AEpisodeTitle)
{
    QXmlStreamReader xml(AXml);
    QString result, lastEnclosure;
    QDateTime best;
    bool inItem = false;
    QString itemUrl, itemTitle;
    QDateTime itemDate;
    int depth = 0;
    // An item is judged when it is complete, so the order of its elements
    // does not matter.
    auto judge = [&] {
        // An item without an address must not raise best, or it would shut out older items that
        // can be played. On equal dates the earlier item in the feed stays.
        if (itemDate.isValid() && (!best.isValid() || itemDate > best) && !itemUrl.isEmpty()) {
            best = itemDate;
            result = itemUrl;
            AEpisodeTitle = itemTitle;
        }
    };
    // Broken XML also makes atEnd true, so the loop ends and keeps what was judged before.
    while (!xml.atEnd()) {
        const QXmlStreamReader::TokenType token = xml.readNext();
        if (token == QXmlStreamReader::StartElement) {
            if (++depth > kMaxFeedDepth)
                break;
            // The name includes its prefix, so "itunes:title" does not overwrite the plain title.
            const QStringView name = xml.qualifiedName();
            if (name == u"item") {
                inItem = true;
                itemUrl.clear();
                itemTitle.clear();
                // Otherwise an item without a pubDate would be judged by the date of the one
                // before it.
                itemDate = QDateTime();
            } else if (name == u"enclosure") {
                if (inItem) {
                    itemUrl = xml.attributes().value(QLatin1String("url")).toString().trimmed();
                    lastEnclosure = itemUrl;
                }
            } else if (name == u"pubDate") {
                const QString text = xml.readElementText(QXmlStreamReader::SkipChildElements).trimmed();
                // readElementText has consumed the end tag, so the EndElement branch never sees it
                // and the level is taken back here.
                --depth;
                if (inItem)
                    itemDate = ParseInternetDate(text);
            } else if (name == u"title") {
                const QString text = xml.readElementText(QXmlStreamReader::SkipChildElements).trimmed();
                --depth;
                if (inItem)
                    itemTitle = text;
                else
                    AFeedTitle = text;
            }
        } else if (token == QXmlStreamReader::EndElement) {
            --depth;
            if (xml.qualifiedName() == u"item" && inItem) {
                judge();
                inItem = false;
            }
        }
    }
    // Reached when no completed item had both a readable date and an address, as in a feed without
    // dates.
    if (result.isEmpty() && !lastEnclosure.isEmpty()) {
        result = lastEnclosure;
        AEpisodeTitle = itemTitle;
    }
    return result;
}

