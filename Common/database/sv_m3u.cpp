/*
 * Turns playlist text into track records, lists a folder in the same record form, and sums
 * playlist lengths. Bytes from a file go through one reader that checks size and kind, picks the
 * encoding and splits lines; the loader and the length sum both start from those lines and share
 * the #EXTINF parsing and the path resolving. The path helpers work on text alone and understand
 * Windows and Linux forms, because a playlist may come from either platform. The only shared state
 * is the duration hook behind its mutex. Loaders fill a local list and hand it over at the end, so
 * a failed read leaves the caller's list as it was.
 */
#include "Common/database/sv_m3u.h"

#include "Common/sv_entrykinds.h"
#include "Utils/nv_ansi.h"
#include "platform/fs/sv_readall.h"
#include "platform/fs/sv_regularfile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QStringDecoder>

#include <limits>

namespace {

const QString kExtM3U = QStringLiteral("#EXTM3U");
const QString kExtInf = QStringLiteral("#EXTINF:");

// Guards gDurationHook, which one thread may replace while another sums a playlist.
QMutex gHookMutex;
TM3UEntryDurationHook gDurationHook;

// Hands out a copy, so the caller runs the hook without holding the mutex. A hook that itself sums
// a playlist or installs another hook would otherwise deadlock, as QMutex is not recursive.
TM3UEntryDurationHook DurationHook()
{
    QMutexLocker lock(&gHookMutex);
    return gDurationHook;
}

// Decodes Bytes in Encoding; any byte sequence that does not decode makes the
// whole text empty.
QString DecodeStrict(QByteArrayView Bytes, QStringConverter::Encoding Encoding)
{
    // Stateless makes a sequence cut off at the end of Bytes count as an error instead of being
    // kept for a next call.
    QStringDecoder dec(Encoding, QStringDecoder::Flag::Stateless);
    // The conversion happens when the result becomes a QString, so hasError() has to be asked
    // after this line.
    QString text = dec.decode(Bytes);
    return dec.hasError() ? QString() : text;
}

QString DecodeText(const QByteArray& Data, TTextEncoding Encoding)
{
    QByteArrayView bytes(Data);
    // A byte-order mark wins over every other choice and is not part of the text.
    if (bytes.startsWith("\xEF\xBB\xBF")) {
        Encoding = TTextEncoding::UTF8;
        bytes = bytes.sliced(3);
    } else if (bytes.startsWith("\xFF\xFE")) {
        Encoding = TTextEncoding::UTF16LE;
        bytes = bytes.sliced(2);
    } else if (bytes.startsWith("\xFE\xFF")) {
        Encoding = TTextEncoding::UTF16BE;
        bytes = bytes.sliced(2);
    }
    switch (Encoding) {
    case TTextEncoding::Ansi:
        return AnsiDecode(bytes.data(), bytes.size());
    case TTextEncoding::UTF8:
        return DecodeStrict(bytes, QStringConverter::Utf8);
    case TTextEncoding::UTF16LE:
    case TTextEncoding::UTF16BE:
        // A lone last byte holds no character and is dropped.
        if (bytes.size() % 2)
            bytes.chop(1);
        return DecodeStrict(bytes, Encoding == TTextEncoding::UTF16LE ? QStringConverter::Utf16LE
                                                                       : QStringConverter::Utf16BE);
    }
    return QString();
}

// The extension as the playlist stored it: from the last dot of the name
// part, delimiters of both platforms counted.
QString StoredFileExt(const QString& S)
{
    // Stops at the first delimiter from the right, so "music.old\track" gives an empty extension
    // and not ".old\track". '\' is tested explicitly because a Linux path function would take it
    // for part of the name.
    for (qsizetype i = S.size() - 1; i >= 0; --i) {
        const QChar c = S.at(i);
        if (c == u'.')
            return S.mid(i);
        if (c == u'/' || c == u'\\' || c == u':')
            break;
    }
    return QString();
}

bool IsWindowsFormPath(const QString& P)
{
    // A ':' as second character or a leading "\\" marks the Windows form, whatever platform the
    // program runs on.
    return (P.size() >= 2 && P.at(1) == u':') || P.startsWith(QLatin1String("\\\\"));
}

// "D:" of "D:\x", "\\server\share" of "\\server\share\x"; empty otherwise.
QString WindowsDrive(const QString& P)
{
    if (P.size() >= 2 && P.at(1) == u':')
        return P.left(2);
    if (!P.startsWith(QLatin1String("\\\\")))
        return QString();
    // Server and share: up to the delimiter after the share name.
    qsizetype found = 0;
    // Starts behind the leading "\\". In "\\server\share\x.m3u" the first delimiter found ends the
    // server, the second ends the share, and the text before that second one is returned.
    for (qsizetype i = 2; i < P.size(); ++i) {
        if (P.at(i) == u'\\' || P.at(i) == u'/') {
            if (++found == 2)
                return P.left(i);
        }
    }
    // Fewer than two delimiters: P is no more than the share itself.
    return P;
}

// The Windows folder of P with its trailing delimiter ("D:\lists\").
QString WindowsFolder(const QString& P)
{
    for (qsizetype i = P.size() - 1; i >= 0; --i) {
        const QChar c = P.at(i);
        if (c == u'\\' || c == u'/' || c == u':')
            return P.left(i + 1);
    }
    return QString();
}

// Entries whose text is not a path stay as written.
bool KeepsStoredPath(const QString& S)
{
    const QString ext = StoredFileExt(S);
    if (ext == QLatin1String(".command") || ext == QLatin1String(".comment") || ext == QLatin1String(".hourmarker"))
        return true;
    return IsPlaylistCommand(S) || IsTrackListEntry(S);
}

// Relative playlist paths made absolute against the playlist file; an empty
// PlaylistFile (text mode) leaves them alone.
void ResolvePlaylistPath(QString& S, const QString& PlaylistFile)
{
    // The command test comes last and protects entries such as "tts=..." that look relative by
    // their form; a folder in front would destroy them.
    if (PlaylistFile.isEmpty() || !IsRelativePlaylistPath(S) || KeepsStoredPath(S))
        return;
    MakeAbsolutePlaylistPath(S, PlaylistFile);
}

// Seconds of an #EXTINF duration in ms: 0 for no number, a negative one (-1
// is "unknown") or one too large for the record.
qint32 ExtInfDurationMs(const QString& Text)
{
    // Example: "123.5" gives 123500. "2147484" would be 2147484000 ms, above the qint32 maximum of
    // 2147483647, and gives 0.
    bool ok = false;
    const double seconds = Text.trimmed().toDouble(&ok);
    // Written as a negated comparison so that NaN, for which every comparison is false, also ends
    // up as 0.
    if (!ok || !(seconds > 0.0))
        return 0;
    const double ms = seconds * 1000.0;
    // Must precede the cast: converting a double that does not fit into qint32 is undefined.
    if (ms > static_cast<double>(std::numeric_limits<qint32>::max()))
        return 0;
    return static_cast<qint32>(ms);
}

} // namespace

QStringList SplitTextLines(const QString& Text)
{
    // Example: "a\r\nb\n" gives "a" and "b". The CR ends "a" and takes the LF with it, so no blank
    // line appears between them; after the last LF start equals n and nothing more is added. Blank
    // lines inside the text are kept.
    QStringList lines;
    const qsizetype n = Text.size();
    qsizetype start = 0;
    qsizetype i = 0;
    while (i < n) {
        const QChar c = Text.at(i);
        if (c == u'\r' || c == u'\n') {
            lines.append(Text.mid(start, i - start));
            if (c == u'\r' && i + 1 < n && Text.at(i + 1) == u'\n')
                ++i;
            start = ++i;
        } else {
            ++i;
        }
    }
    if (start < n)
        lines.append(Text.mid(start));
    return lines;
}

int ReadTextFileLines(const QString& FileName, TTextEncoding DefaultEncoding, QStringList& Lines)
{
    const QFileInfo info(FileName);
    if (!info.exists() || info.isDir())
        return kTextFileMissing;
    QFile file(FileName);
    if (!OpenRegularFile(file, QIODevice::ReadOnly))
        return kTextFileStreamError;
    // Refuses a large file before any memory is spent on its contents.
    if (file.size() > kMaxTextFileSize)
        return kTextFileTooLarge;
    // Reads one byte beyond the limit, so a file that grew after the size
    // check is refused as well.
    bool ok = false;
    const QByteArray data = ReadAtMost(file, kMaxTextFileSize, &ok);
    if (!ok)
        return kTextFileStreamError;
    if (data.size() > kMaxTextFileSize)
        return kTextFileTooLarge;

    const TTextEncoding encoding =
        info.suffix().compare(QLatin1String("m3u8"), Qt::CaseInsensitive) == 0 ? TTextEncoding::UTF8 : DefaultEncoding;
    QString text = DecodeText(data, encoding);
    text.replace(QChar(0), QChar(0x14));
    // Lines is assigned only here, after the last error return, which keeps it unchanged on
    // failure.
    Lines = SplitTextLines(text);
    return kTextFileOK;
}

int LoadM3UPlaylist(const QString& ASource, TPlaylistEntryArr& AEntries, bool AIsText)
{
    QStringList lines;
    if (AIsText) {
        lines = SplitTextLines(ASource);
    } else {
        const int res = ReadTextFileLines(ASource, TTextEncoding::Ansi, lines);
        if (res != kTextFileOK)
            return res;
    }
    // Empty in text mode, which makes ResolvePlaylistPath leave each path as written.
    const QString playlistFile = AIsText ? QString() : ASource;

    TPlaylistEntryArr entries;
    entries.reserve(lines.size());
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString& line = lines.at(i);
        // Skipped wherever it stands, so joined playlists with a second header load without a
        // stray entry.
        if (line.trimmed() == kExtM3U)
            continue;
        TPlaylistEntry e = EmptyPlaylistEntry;
        QString path;
        // Searched anywhere in the line, so leading blanks do not hide the directive.
        const qsizetype inf = line.indexOf(kExtInf);
        if (inf >= 0) {
            QString rest = line.mid(inf + kExtInf.size());
            // Splits at the first comma only; later commas belong to the title. Without a comma no
            // duration is taken and the whole rest becomes the title.
            const qsizetype comma = rest.indexOf(u',');
            if (comma >= 0) {
                e.Duration = ExtInfDurationMs(rest.left(comma));
                rest.remove(0, comma + 1);
            }
            e.Title = rest;
            // Consumes the path line as well, so the loop does not turn it into a second entry. An
            // #EXTINF on the last line yields an entry with an empty file name.
            ++i;
            path = i < lines.size() ? lines.at(i) : QString();
        } else {
            path = line;
            if (!IsURL(path))
                ArtistTitleFromFileName(path, e.Artist, e.Title);
        }
        ResolvePlaylistPath(path, playlistFile);
        e.Filename = path;
        entries.append(std::move(e));
    }
    AEntries = std::move(entries);
    return kTextFileOK;
}

int LoadM3UPlaylistFile(const QString& FN, TPlaylistEntryArr& AEntries)
{
    return LoadM3UPlaylist(FN, AEntries, false);
}

int LoadFolderAsPlaylist(const QString& AFolder, TPlaylistEntryArr& AEntries)
{
    TPlaylistEntryArr entries;
    QString folder = AFolder;
    // "/music//" becomes "/music", while "/" keeps its only character; the prefix below then ends
    // in exactly one '/'.
    while (folder.size() > 1 && folder.endsWith(u'/'))
        folder.chop(1);
    const QString prefix = folder.endsWith(u'/') ? folder : folder + u'/';
    // QDir takes an empty path for the current directory, so without this test an empty folder
    // name would list that directory.
    if (!folder.isEmpty()) {
        const QDir dir(folder);
        // QDir::System also lists symbolic links whose target is gone, so an entry does not prove
        // that its file can be opened.
        const QStringList names = dir.entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Unsorted);
        for (const QString& name : names) {
            if (!IsSupportedFileExt(StoredFileExt(name)))
                continue;
            TPlaylistEntry e = EmptyPlaylistEntry;
            e.Filename = prefix + name;
            e.Artist = GetDisplayFileName(name, false);
            entries.append(std::move(e));
        }
    }
    AEntries = std::move(entries);
    // Counts AEntries, since entries has just been moved from.
    return static_cast<int>(AEntries.size());
}

void SetM3UEntryDurationHook(TM3UEntryDurationHook Hook)
{
    QMutexLocker lock(&gHookMutex);
    gDurationHook = std::move(Hook);
}

int GetM3UDuration(const QString& FN)
{
    QStringList lines;
    if (ReadTextFileLines(FN, TTextEncoding::Ansi, lines) != kTextFileOK)
        return 0;
    // The header is required here, whereas LoadM3UPlaylist also accepts a list without it.
    if (lines.isEmpty() || lines.first().trimmed() != kExtM3U)
        return 0;
    // One copy serves the whole sum, so a hook replaced meanwhile takes effect with the next call.
    const TM3UEntryDurationHook hook = DurationHook();

    qint64 totalMs = 0;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QString& line = lines.at(i);
        const qsizetype inf = line.indexOf(kExtInf);
        if (inf >= 0) {
            const QString rest = line.mid(inf + kExtInf.size());
            const qsizetype comma = rest.indexOf(u',');
            if (comma >= 0)
                totalMs += ExtInfDurationMs(rest.left(comma));
            ++i;  // the entry that the #EXTINF line describes
            continue;
        }
        if (!hook)
            continue;
        const QString trimmed = line.trimmed();
        if (trimmed.isEmpty() || trimmed.startsWith(u'#'))
            continue;
        QString path = line;
        ResolvePlaylistPath(path, FN);
        if (IsPlaylistFile(path))
            continue;
        const qint64 ms = hook(path);
        if (ms > 0)
            totalMs += ms;
    }
    // Milliseconds are summed first and cut to seconds once: 1500 and 1600 ms give 3 s, where
    // cutting each would give 2.
    const qint64 seconds = totalMs / 1000;
    return seconds > std::numeric_limits<int>::max() ? std::numeric_limits<int>::max() : static_cast<int>(seconds);
}

bool IsRelativePlaylistPath(const QString& S)
{
    // "\music\a.mp3" passes as relative: its second character is 'm', and it still needs the drive
    // of the playlist.
    if (IsURL(S) || S.startsWith(u'/'))
        return false;
    return S.size() < 2 || (S.at(1) != u':' && !S.startsWith(QLatin1String("\\\\")));
}

void MakeAbsolutePlaylistPath(QString& S, const QString& PlaylistFile)
{
    if (S.size() < 2)
        return;
    // With "D:\lists\x.m3u", "\music\a.mp3" becomes "D:\music\a.mp3" and "a.mp3" becomes
    // "D:\lists\a.mp3".
    if (IsWindowsFormPath(PlaylistFile)) {
        if (S.startsWith(u'\\') || S.startsWith(u'/'))
            S = WindowsDrive(PlaylistFile) + u'\\' + S.mid(1);
        else
            S = WindowsFolder(PlaylistFile) + S;
        return;
    }
    // Done before the '/' test, so that "\music\a.mp3" turns into "/music/a.mp3" and is recognised
    // as rooted.
    S.replace(u'\\', u'/');
    if (S.startsWith(u'/'))
        return;
    QString folder = QFileInfo(PlaylistFile).absolutePath();
    // The folder of "/x.m3u" is "/" and already ends in the delimiter; other folders need one
    // added.
    if (!folder.endsWith(u'/'))
        folder += u'/';
    S.prepend(folder);
}

bool IsPlaylistCommand(const QString& S)
{
    static const char* const kPrefixes[] = {"tts=", "saytime=", "dtmf=", "teaser=", "pause #", "container=", "beep."};
    for (const char* prefix : kPrefixes) {
        if (S.startsWith(QLatin1String(prefix), Qt::CaseInsensitive))
            return true;
    }
    return false;
}
