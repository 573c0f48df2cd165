/*
 * Exports tracks as an M3U playlist or a CSV table, and builds the HTML page that prints a
 * library. Rows come from the track database or from the caller, are gathered as lines in memory
 * and reach the disk in one replacing write, so a failed read leaves an older file alone. For
 * printing, MakePrintPage reads the template, has BuildPrintPage repeat its item block for the
 * wanted tracks, writes the page and returns its URL. The other functions hand their errors back
 * as text; MakePrintPage alone shows message boxes.
 */
#include "librova/core/lv_settings.h"

#include "Common/com_paths.h"
#include "Common/database/sv_trackdb.h"
#include "Common/sv_entrykinds.h"
#include "Common/sv_titleformat.h"
#include "Utils/nv_ansi.h"
#include "Utils/nv_messagebox.h"
#include "Utils/nv_utils.h"
#include "platform/fs/sv_datafolder.h"
#include "platform/fs/sv_fdio.h"
#include "platform/fs/sv_filemove.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QStringDecoder>
#include <QUrl>

#include <cerrno>
#include <iterator>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kLineBreak = QStringLiteral("\r\n");
const QByteArray kBom("\xEF\xBB\xBF");
// A template is a page of text; anything larger is not one.
constexpr qint64 kMaxTemplateBytes = 16 * 1024 * 1024;

QString DatabaseReadError()
{
    return QStringLiteral("The library could not be read from the track database");
}

QString WriteError(const QString& fileName, int err)
{
    return QStringLiteral("Unable to write file ") + fileName + QStringLiteral(": ") + FileMoveErrorText(err);
}

// Writes the lines as the export and the page files are: UTF-8 with a
// byte-order mark.
int WriteTextFile(const QString& fileName, const QString& text)
{
    return WriteFileReplacing(fileName, kBom + text.toUtf8());
}

// The export's first line.
QString ExportHeaderLine(bool csv)
{
    return csv ? CsvHeaderLine() : QStringLiteral("#EXTM3U");
}

// Writes the export's lines whole; false with errorText when it failed.
bool WriteExport(const QString& fileName, const QStringList& lines, QString& errorText)
{
    // The breaks go between the lines only, so an export ends without one, unlike the printed
    // page.
    if (const int err = WriteTextFile(fileName, lines.join(kLineBreak))) {
        errorText = WriteError(fileName, err) + QStringLiteral(" [EStreamError]");
        return false;
    }
    return true;
}

// Removes characters up to the blank from both ends.
QString TrimControls(const QString& s)
{
    // The second loop stops at first, so a text of blanks alone gives an empty string and not a
    // negative length.
    qsizetype first = 0;
    qsizetype last = s.size();
    while (first < last && s[first].unicode() <= 32)
        ++first;
    while (last > first && s[last - 1].unicode() <= 32)
        --last;
    return s.mid(first, last - first);
}

// A tag value as page text: at most what the grid shows of it (the print
// window lays out every character of its page, and a text of a megabyte
// took it minutes), HTML-escaped, and its '%' written as a character
// reference, so that no value can form a token of the template.
QString PageText(const QString& value)
{
    // The order matters: cutting first cannot split an entity, and replacing '%' last keeps the
    // '&' of its reference from being escaped again. "5% & up" becomes "5&#37; &amp; up".
    return BoundForDisplay(value).toHtmlEscaped().replace(QLatin1Char('%'), QStringLiteral("&#37;"));
}

TPlaylistEntry PageEntry(const TPlaylistEntry& T)
{
    // The changes go into a copy, so the entry handed in keeps its raw text.
    TPlaylistEntry E = T;
    // The title format's artist and title from the file name, taken from the
    // whole name before it is cut.
    if (IsBlankText(E.Artist) && IsBlankText(E.Title) && !IsURL(E.Filename))
        ArtistTitleFromFileName(E.Filename, E.Artist, E.Title);
    for (QString* text : {&E.Artist, &E.Title, &E.Album, &E.AlbumArtist, &E.Year, &E.Comment, &E.Genre, &E.Lyrics,
                          &E.Composer, &E.Publisher, &E.Copyright, &E.BPM, &E.Filename})
        *text = PageText(*text);
    for (QString& field : E.SVField)
        field = PageText(field);
    return E;
}

// Opens an outside file without blocking (a FIFO named like the template
// would hang the window) and reads it when it is a regular file.
bool ReadRegularFile(const QString& fileName, QByteArray& bytes, QString& error)
{
    // Tells a refused file kind from a failed open, for which errno holds the reason.
    bool notRegular = false;
    struct stat st;
    const int fd = OpenRegularFile(QFile::encodeName(fileName).constData(), O_RDONLY, &notRegular, &st);
    if (fd < 0) {
        error = FileMoveErrorText(notRegular ? kNotRegularFileError : errno);
        return false;
    }
    bool ok = true;
    // The size comes from the open descriptor, so it belongs to the very file that is read below;
    // exactly 16 MiB still passes.
    if (st.st_size > kMaxTemplateBytes) {
        error = QStringLiteral("The file is too large");
        ok = false;
    }
    QFile f;
    // Once open() succeeds, f owns fd and closes it on return. The close below is reached only
    // when f never took it over, so the descriptor is closed once on either path.
    if (ok && f.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        // The read has its own bound, as the file may have grown since its size was taken.
        bytes = f.read(kMaxTemplateBytes + 1);
        if (f.error() != QFileDevice::NoError) {
            error = f.errorString();
            ok = false;
        }
        return ok;
    }
    ::close(fd);
    return false;
}

} // namespace

// ---------------------------------------------------------------------------
// Export

QString CsvValue(const QString& value)
{
    // Blanks and control characters from 1 to 32 call for quotes too, so a line break stays inside
    // its field. Say "hi" becomes "Say ""hi""", while Rock and an empty value go out bare.
    bool quote = false;
    for (const QChar c : value)
        if (c == QLatin1Char('"') || c == QLatin1Char(',') || (c.unicode() >= 1 && c.unicode() <= 32)) {
            quote = true;
            break;
        }
    if (!quote)
        return value;
    QString out = value;
    out.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + out + QLatin1Char('"');
}

QString CsvHeaderLine()
{
    // The 22 names stand in the order of the values in CsvTrackLine; a column added or moved here
    // has to change there as well.
    return QStringLiteral("artist,title,album,year,comment,genre,filename,duration,bitrate,BPM,gender,language,"
                          "playcount,tags,rating,dateadded,lastplayed,level,albumartist,composer,copyright,"
                          "tracknumber");
}

QString CsvTrackLine(const TPlaylistEntry& T, const QString& fileName)
{
    // The path comes from the parameter and not from T.Filename, since a grid row brings its own.
    const QString values[] = {
        T.Artist,
        T.Title,
        T.Album,
        T.Year,
        T.Comment,
        T.Genre,
        fileName,
        FormatTrackLength(T.Duration),
        QString::number(T.Bitrate),
        T.BPM,
        QString::number(T.Gender),
        T.Language,
        QString::number(T.PlayCount),
        T.TagsList,
        QString::number(T.Rating),
        T.DateAdded,
        T.DateLastPlayed,
        FormatLocaleDecimal(T.Level, 1),
        T.AlbumArtist,
        T.Composer,
        T.Copyright,
        T.TrackNumber,
    };
    QString line;
    for (size_t i = 0; i < std::size(values); ++i) {
        if (i > 0)
            line += QLatin1Char(',');
        // Numbers pass through the quoting too: in a locale with a decimal comma the level -9,5
        // would otherwise split into two columns.
        line += CsvValue(values[i]);
    }
    return line;
}

bool IsCsvExport(const QString& fileName)
{
    // Only the part after the last dot counts: "list.CSV" is a table, "list.csv.m3u" a playlist.
    return QFileInfo(fileName).suffix().compare(QLatin1String("csv"), Qt::CaseInsensitive) == 0;
}

bool PlaylistCannotCarry(const QString& fileName)
{
    return fileName.contains(QLatin1Char('\n')) || fileName.contains(QLatin1Char('\r'));
}

QString LeftOutOfPlaylistMessage(const QStringList& fileNames)
{
    if (fileNames.isEmpty())
        return QString();
    constexpr int kShown = 10;
    QString text = QStringLiteral("%1 file(s) were left out of the playlist: their names hold a line break, which "
                                  "the player would read as two entries.")
                       .arg(fileNames.size());
    // Twelve names give ten lines and "... and 2 more", which keeps the message box to a readable
    // height.
    for (qsizetype i = 0; i < fileNames.size() && i < kShown; ++i) {
        QString shown = fileNames[i];
        // A visible sign takes the place of each line break, so that a name fills one line of the
        // message.
        shown.replace(QLatin1Char('\r'), QChar(0x21B5)).replace(QLatin1Char('\n'), QChar(0x21B5));
        text += QLatin1Char('\n') + BoundForDisplay(shown, Qt::ElideMiddle);
    }
    if (fileNames.size() > kShown)
        text += QLatin1Char('\n') + QStringLiteral("... and %1 more").arg(fileNames.size() - kShown);
    return text;
}

namespace {

// An M3U line for FN, unless a line cannot carry it.
void AddM3ULine(QStringList& lines, const QString& FN, QStringList* leftOut)
{
    // With a null leftOut the name is dropped without a record.
    if (!PlaylistCannotCarry(FN))
        lines << FN;
    else if (leftOut)
        *leftOut << FN;
}

} // namespace

bool SaveAsPlaylist(qint32 libraryId, const QString& fileName, QString& errorText, QStringList* leftOut)
{
    // The target's extension picks the format. A CSV export leaves leftOut untouched, because a
    // quoted field can hold a line break.
    const bool csv = IsCsvExport(fileName);
    QStringList lines{ExportHeaderLine(csv)};
    // Lines only, inside the database's read: no file is touched while it
    // holds its lock.
    const bool read = dmSQLite && dmSQLite->LibrarySelect(libraryId, [&](const TPlaylistEntry& T) {
        if (csv)
            lines << CsvTrackLine(T, T.Filename);
        else
            AddM3ULine(lines, T.Filename, leftOut);
    });
    // A missing database object counts as a failed read. The target has not been touched yet, but
    // leftOut may already hold names.
    if (!read) {
        errorText = DatabaseReadError() + QStringLiteral(" [EDatabaseError]");
        return false;
    }
    return WriteExport(fileName, lines, errorText);
}

bool SaveAsPlaylist(const QList<TExportRow>& rows, const QString& fileName, QString& errorText,
                    QStringList* leftOut)
{
    const bool csv = IsCsvExport(fileName);
    QStringList lines{ExportHeaderLine(csv)};
    for (const TExportRow& row : rows) {
        // A playlist needs just the path, so a row without an entry is still listed there; a table
        // has no values for it and skips it.
        if (!csv)
            AddM3ULine(lines, row.FN, leftOut);
        else if (row.Entry)
            lines << CsvTrackLine(*row.Entry, row.FN);
    }
    return WriteExport(fileName, lines, errorText);
}

bool SaveM3UPlaylist(const QStringList& fileNames, const QString& fileName, QString& errorText,
                     QStringList* leftOut)
{
    // Writes a playlist whatever the extension of fileName, unlike the two functions above.
    QStringList lines{QStringLiteral("#EXTM3U")};
    for (const QString& FN : fileNames)
        AddM3ULine(lines, FN, leftOut);
    return WriteExport(fileName, lines, errorText);
}

// ---------------------------------------------------------------------------
// Print

bool ReadPrintTemplate(const QString& fileName, QString& text, QString& error)
{
    QByteArray bytes;
    if (!ReadRegularFile(fileName, bytes, error))
        return false;
    QString decoded;
    // The byte-order mark decides the encoding and is cut off, three bytes for UTF-8 and two for
    // UTF-16; a file without one is taken as ANSI text.
    if (bytes.startsWith(kBom)) {
        decoded = QString::fromUtf8(bytes.mid(3));
    } else if (bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF")) {
        QStringDecoder decoder(bytes.startsWith("\xFF\xFE") ? QStringConverter::Utf16LE
                                                            : QStringConverter::Utf16BE);
        decoded = decoder.decode(bytes.mid(2));
    } else {
        decoded = AnsiDecode(bytes);
    }
    // The pairs go first; otherwise each "\r\n" would turn into two line breaks.
    decoded.replace(kLineBreak, QStringLiteral("\n")).replace(QLatin1Char('\r'), QLatin1Char('\n'));
    if (decoded.isEmpty()) {
        text.clear();
        return true;
    }
    // One final break is dropped because one is added below: "a\nb" and "a\r\nb\r\n" both end as
    // "a\r\nb\r\n", and further empty lines at the end are kept.
    if (decoded.endsWith(QLatin1Char('\n')))
        decoded.chop(1);
    text = decoded.split(QLatin1Char('\n')).join(kLineBreak) + kLineBreak;
    return true;
}

bool BuildPrintPage(const QString& templateText, qint32 libraryId, const QList<qint64>* filteredIds,
                    QString& page, QString& error)
{
    const QString startMarker = QString::fromLatin1(kPrintItemStart);
    const QString endMarker = QString::fromLatin1(kPrintItemEnd);
    const qsizetype start = templateText.indexOf(startMarker);
    // The end marker is searched only behind the start marker, so one that stands earlier does not
    // count. Only the first block is repeated; a later one stays in the tail as plain text.
    const qsizetype end = start < 0 ? -1 : templateText.indexOf(endMarker, start + startMarker.size());
    if (start < 0 || end < 0) {
        error = QStringLiteral("The template has no block between ") + startMarker + QStringLiteral(" and ") +
                endMarker;
        return false;
    }
    const QString block = templateText.mid(start + startMarker.size(), end - start - startMarker.size());
    // A null filteredIds prints the whole library, an empty list prints no track. The ids only
    // select: the order of the tracks is that of the database read.
    QSet<qint64> wanted;
    if (filteredIds)
        wanted = QSet<qint64>(filteredIds->cbegin(), filteredIds->cend());

    QStringList parts{templateText.left(start)};
    int counter = 0;
    const bool read = dmSQLite && dmSQLite->LibrarySelect(libraryId, [&](const TPlaylistEntry& T) {
        if (filteredIds && !wanted.contains(T.TrackId))
            return;
        // Counted after the filter, so the printed numbers run from 1 without gaps.
        ++counter;
        // The number goes in after the tag values. PageText has already turned their '%' into
        // references, so a title that reads "%index" is printed as it is.
        QString item = TrimControls(FormatPlaylistEntry(block, PageEntry(T), 0));
        parts << item.replace(QStringLiteral("%index"), QString::number(counter));
    });
    if (!read) {
        error = DatabaseReadError();
        return false;
    }
    // The rest of the template follows the last item; with no matching track it joins the head
    // directly.
    parts << templateText.mid(end + endMarker.size());
    page = parts.join(kLineBreak) + kLineBreak;
    return true;
}

QString MakePrintPage(qint32 libraryId, const QList<qint64>* filteredIds)
{
    const QString templateFile = UsrDir + QStringLiteral("Templates/PrintLibrova.htm");
    if (!QFileInfo::exists(templateFile)) {
        MyMessageBox(QStringLiteral("Template file not found!"), QStringLiteral("Error"), MB_ICONERROR);
        return QString();
    }
    QString text, page, error;
    // The name is fixed, so each print replaces the page of the one before.
    const QString pageFile = UsrDir + QStringLiteral("Temp/Library.htm");
    // The page is built only from a template that could be read. Whichever step fails leaves its
    // reason in error and falls through to the message at the end.
    if (ReadPrintTemplate(templateFile, text, error) && BuildPrintPage(text, libraryId, filteredIds, page, error)) {
        MakeFolderPath(UsrDir + QStringLiteral("Temp"));
        if (const int err = WriteTextFile(pageFile, page))
            error = WriteError(pageFile, err);
        else
            return QUrl::fromLocalFile(pageFile).toString();
    }
    MyMessageBox(QStringLiteral("Failed to create HTML file for playlist. Error: ") + error, QStringLiteral("Error"),
                 MB_ICONERROR);
    // An empty string tells the caller that there is no page to open; the user has already seen
    // why.
    return QString();
}

