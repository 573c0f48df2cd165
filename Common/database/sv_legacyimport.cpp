#include "Common/database/sv_legacyimport.h"

#include "platform/fs/sv_regularfile.h"

#include <QFile>
#include <QFileInfo>
#include <QXmlStreamReader>

namespace {

// An entry with every field zero or empty (not the "not set" -1 of the
// empty entry): the old format carries nothing but the file name.
TPlaylistEntry ZeroEntry()
{
    TPlaylistEntry e;
    e.Intro = e.Outro = e.CueIn = e.CueOut = e.FadeIn = e.FadeOut = 0;
    e.MixPoint = e.HookIn = e.HookOut = e.VoiceIns = e.MixStart = 0;
    e.TrackId = 0;
    return e;
}

} // namespace

QString LoadLegacyXMLDatabase(const QString& FN, TPlaylistEntryArr& AList)
{
    if (QFileInfo(FN).suffix().compare(QLatin1String("xml"), Qt::CaseInsensitive) != 0)
        return QString();
    QFile file(FN);
    QString err;
    if (!OpenRegularFile(file, QIODevice::ReadOnly, &err))
        return err;

    // The whole document is read before anything is appended, so a file that
    // breaks off half-way adds no tracks.
    TPlaylistEntryArr found;
    TPlaylistEntry work = ZeroEntry();
    QXmlStreamReader xml(&file);
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement || xml.qualifiedName() != QLatin1String("Track"))
            continue;
        work.Filename = xml.attributes().value(QLatin1String("filename")).toString();
        found.append(work);
    }
    if (xml.hasError()) {
        return QStringLiteral("%1 (line %2, column %3)")
            .arg(xml.errorString(), QString::number(xml.lineNumber()), QString::number(xml.columnNumber()));
    }
    AList.append(found);
    return QString();
}
