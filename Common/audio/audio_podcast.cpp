#include "Common/audio/audio_podcast.h"

#include <QDateTime>
#include <QXmlStreamReader>

namespace {

constexpr int kMaxFeedDepth = 64;

} // namespace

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
        if (itemDate.isValid() && (!best.isValid() || itemDate > best) && !itemUrl.isEmpty()) {
            best = itemDate;
            result = itemUrl;
            AEpisodeTitle = itemTitle;
        }
    };
    while (!xml.atEnd()) {
        const QXmlStreamReader::TokenType token = xml.readNext();
        if (token == QXmlStreamReader::StartElement) {
            if (++depth > kMaxFeedDepth)
                break;
            const QStringView name = xml.qualifiedName();
            if (name == u"item") {
                inItem = true;
                itemUrl.clear();
                itemTitle.clear();
                itemDate = QDateTime();
            } else if (name == u"enclosure") {
                if (inItem) {
                    itemUrl = xml.attributes().value(QLatin1String("url")).toString().trimmed();
                    lastEnclosure = itemUrl;
                }
            } else if (name == u"pubDate") {
                const QString text = xml.readElementText(QXmlStreamReader::SkipChildElements).trimmed();
                --depth;
                if (inItem)
                    itemDate = QDateTime::fromString(text, Qt::RFC2822Date);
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
    if (result.isEmpty() && !lastEnclosure.isEmpty()) {
        result = lastEnclosure;
        AEpisodeTitle = itemTitle;
    }
    return result;
}

