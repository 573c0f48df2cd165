/*
 * Classifies playlist entries by their text alone, takes parameters, names and track-list options
 * out of them, and matches them to the profile's file types. The kind tests rest on a few helpers
 * that split a text into name part and extension. Several of them first ask HasMediaFileExt, so
 * that a real track whose name looks like a special entry stays a track. File-type matching
 * combines these tests with the path comparison at the end, which brings both paths to one clean
 * form first. The extension lists and the set built from them are created once and then only read.
 */
#include "Common/sv_entrykinds.h"

#include "Common/com_playerini.h"
#include "Common/com_profile.h"
#include "Common/com_settings.h"
#include "Common/sv_basetypes.h"
#include "Common/sv_playlistcmd.h"
#include "Utils/nv_utils.h"

#include <QDate>
#include <QDir>
#include <QLocale>
#include <QSet>
#include <QUrl>

#include <cassert>

namespace {

bool StartsText(const QString& s, QLatin1StringView prefix)
{
    return s.startsWith(prefix, Qt::CaseInsensitive);
}

bool EndsText(const QString& s, QLatin1StringView suffix)
{
    return s.endsWith(suffix, Qt::CaseInsensitive);
}

// Index of the last path delimiter; both "/" and "\" count, since entries
// written on other systems keep "\".
qsizetype LastDelimiter(const QString& s)
{
    return std::max(s.lastIndexOf(u'/'), s.lastIndexOf(u'\\'));
}

// Without a delimiter LastDelimiter gives -1, so the cut starts at 0 and the whole text is the
// name.
QString NamePart(const QString& s)
{
    return s.mid(LastDelimiter(s) + 1);
}

// The extension with its dot, from the name part's last dot; empty without one.
QString ExtPart(const QString& s)
{
    const qsizetype dot = s.lastIndexOf(u'.');
    // A dot before the last delimiter belongs to a folder: "/a.b/c" has its dot at 2 and its
    // delimiter at 4, so it has no extension.
    if (dot < 0 || dot < LastDelimiter(s))
        return QString();
    return s.mid(dot);
}

// s without the extension of its name part.
QString WithoutExt(const QString& s)
{
    return s.left(s.size() - ExtPart(s).size());
}

bool ExtIs(const QString& s, QLatin1StringView ext)
{
    return ExtPart(s).compare(ext, Qt::CaseInsensitive) == 0;
}

// Entries must be lower case: IsSupportedFileExt lower-cases the extension it is given and then
// looks for an exact match in the set, so an upper-case entry would not be found.
QStringList MakeAudioExts()
{
    return {u"wav"_qs,  u"mp3"_qs,  u"ogg"_qs,  u"wma"_qs,  u"wmv"_qs, u"cda"_qs,  u"spx"_qs,  u"aac"_qs,
            u"mp4"_qs,  u"ac3"_qs,  u"alac"_qs, u"mpc"_qs,  u"ofr"_qs, u"tta"_qs,  u"wv"_qs,   u"mp2"_qs,
            u"m4a"_qs,  u"m4b"_qs,  u"m4r"_qs,  u"flac"_qs, u"ape"_qs, u"mac"_qs,  u"mp+"_qs,  u"mpp"_qs,
            u"ofs"_qs,  u"fla"_qs,  u"oga"_qs,  u"midi"_qs, u"mid"_qs, u"rmi"_qs,  u"kar"_qs,  u"opus"_qs,
            u"aif"_qs,  u"aiff"_qs, u"aifc"_qs, u"dff"_qs,  u"dsf"_qs, u"ts"_qs};
}

QStringList MakeVideoExts()
{
    return {u"3gp"_qs, u"avi"_qs, u"divx"_qs, u"flv"_qs, u"mkv"_qs,  u"mov"_qs, u"mpeg"_qs, u"mpg"_qs,
            u"vob"_qs, u"wmv"_qs, u"mp4"_qs,  u"m2ts"_qs, u"m2v"_qs, u"ogm"_qs, u"webm"_qs};
}

const QSet<QString>& SupportedExtSet()
{
    // Both iterators must come from one list, which holds because SupportedFileExts returns a
    // reference to its static list. The set also drops the second "wmv" and "mp4", which stand in
    // both the audio and the video list.
    static const QSet<QString> set(SupportedFileExts().cbegin(), SupportedFileExts().cend());
    return set;
}

bool ExtInList(const QString& Entry, const QStringList& list)
{
    const QString ext = ExtPart(Entry);
    // The size test rejects a missing extension and a lone final dot, leaving at least one
    // character to look up.
    return ext.size() > 1 && list.contains(ext.mid(1), Qt::CaseInsensitive);
}

// Text cut at the last "|" (the whole text without one).
QString CutAtLastBar(const QString& s)
{
    const qsizetype bar = s.lastIndexOf(u'|');
    return bar < 0 ? s : s.left(bar);
}

// Position of the options "*" of a track-list text, -1 when no "*" stands
// among the last three characters.
qsizetype TrackListStar(const QString& cut)
{
    const qsizetype star = cut.lastIndexOf(u'*');
    // The "*" may be followed by at most two characters: in "/music/rock*04" it stands exactly at
    // size - 3. An earlier "*" is taken as part of the name.
    return star >= 0 && star >= cut.size() - 3 ? star : -1;
}

void CleanNamePart(QString& s)
{
    s.replace(u"%20"_qs, u" "_qs);
    s.replace(u'_', u' ');
    // Each pass halves a run of blanks, so four become two and then one. This must follow the two
    // replacements above, which can themselves create neighbouring blanks.
    s.replace(u"  "_qs, u" "_qs);
    s.replace(u"  "_qs, u" "_qs);
    s = s.trimmed();
}

// An absolute, clean form of a path for component comparison. Windows forms
// get "/" separators so their components split the same way.
QString ComparablePath(const QString& p)
{
    QString s = p.trimmed();
    const bool windowsForm = s.startsWith(u"\\\\"_qs) || (s.size() >= 2 && s.at(1) == u':');
    if (windowsForm) {
        s.replace(u'\\', u'/');
        s = QDir::cleanPath(s);
    } else if (s.startsWith(u'/')) {
        // Already absolute: no need to ask for the current folder (a system
        // call) on every comparison.
        s = QDir::cleanPath(s);
    } else {
        // A relative path is resolved against the current folder, so its result changes with that
        // folder. An empty text would become the current folder itself, which is why PathIsUnder
        // turns empty paths away beforehand.
        s = QDir::cleanPath(QDir::current().absoluteFilePath(s));
    }
    // The size test keeps the root "/" from being cut to an empty text.
    while (s.size() > 1 && s.endsWith(u'/'))
        s.chop(1);
    return s;
}

} // namespace

// ---- Entry kinds ----

bool IsURL(const QString& Entry)
{
    return StartsText(Entry, QLatin1StringView("http://")) || StartsText(Entry, QLatin1StringView("ftp://")) ||
           StartsText(Entry, QLatin1StringView("mms://")) || StartsText(Entry, QLatin1StringView("https://"));
}

int GetLineInIndex(const QString& Entry)
{
    // Must come before the prefix tests, which would also accept a track whose name merely begins
    // like a line input. "line.in" itself passes, since "in" is not a supported extension.
    if (HasMediaFileExt(Entry))
        return 0;
    const QString name = NamePart(Entry);
    if (StartsText(name, QLatin1StringView("line.in")))
        return 1;
    if (StartsText(name, QLatin1StringView("line2.in")))
        return 2;
    if (StartsText(name, QLatin1StringView("line3.in")))
        return 3;
    return 0;
}

bool IsLineIn(const QString& Entry)
{
    return GetLineInIndex(Entry) != 0;
}

bool IsPlaylistFile(const QString& Entry)
{
    return ExtIs(Entry, QLatin1StringView(".m3u")) || ExtIs(Entry, QLatin1StringView(".m3u8"));
}

bool IsVideoFile(const QString& Entry)
{
    return ExtInList(Entry, VideoFileExts());
}

bool IsCDTrack(const QString& Entry)
{
    return ExtIs(Entry, QLatin1StringView(".cda"));
}

bool IsBeepEntry(const QString& Entry)
{
    return StartsText(Entry, QLatin1StringView("beep."));
}

bool IsPauseEntry(const QString& Entry)
{
    if (HasMediaFileExt(Entry))
        return false;
    // The second test finds a pause text that has a folder in front of it; the first covers a text
    // that has a delimiter further on.
    return StartsText(Entry, QLatin1StringView("pause ")) ||
           StartsText(NamePart(Entry), QLatin1StringView("pause "));
}

bool IsTeaserEntry(const QString& Entry)
{
    return StartsText(Entry, QLatin1StringView("teaser="));
}

bool IsContainerEntry(const QString& Entry)
{
    return StartsText(Entry, QLatin1StringView("container="));
}

bool IsCommentEntry(const QString& Entry)
{
    return EndsText(Entry, QLatin1StringView(".comment"));
}

bool IsHourMarkerEntry(const QString& Entry)
{
    return EndsText(Entry, QLatin1StringView(".hourmarker"));
}

bool IsDTMFEntry(const QString& Entry)
{
    return StartsText(Entry, QLatin1StringView("dtmf="));
}

bool IsTTSEntry(const QString& Entry)
{
    return StartsText(Entry, QLatin1StringView("tts="));
}

bool IsSayTimeEntry(const QString& Entry)
{
    return StartsText(Entry, QLatin1StringView("saytime="));
}

bool IsCommandFile(const QString& Entry)
{
    // A container's text can itself end in ".command", so the extension alone does not decide.
    return ExtIs(Entry, QLatin1StringView(".command")) && !IsContainerEntry(Entry);
}

bool IsCommandEntry(const QString& Entry)
{
    return !HasMediaFileExt(Entry) && GetCommandCode(Entry) != 0;
}

bool IsTrackListEntry(const QString& Entry)
{
    const qsizetype star = Entry.lastIndexOf(u'*');
    if (star < 0)
        return false;
    // For "/music/rock*04|Rock" this takes "*04|Rock" and leaves "*04": the star and two digits,
    // hence the length of 2 or 3 below.
    const QString opts = CutAtLastBar(Entry.mid(star));
    if (opts.size() != 2 && opts.size() != 3)
        return false;
    for (qsizetype i = 1; i < opts.size(); ++i) {
        const QChar c = opts.at(i);
        if (!((c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F')))
            return false;
    }
    return true;
}

int GetTrackListOptions(const QString& Entry)
{
    const QString cut = CutAtLastBar(Entry);
    const qsizetype star = TrackListStar(cut);
    if (star < 0)
        return 0;
    bool ok = false;
    // The digits are read as hexadecimal: "*04" gives 4, which is TL_OPT_SUBFOLDERS, and "*1F"
    // gives 31. With nothing after the star the conversion fails and the result is 0.
    const int value = cut.mid(star + 1).toInt(&ok, 16);
    return ok ? value : 0;
}

QString GetTrackListSource(const QString& Entry)
{
    const QString cut = CutAtLastBar(Entry);
    const qsizetype star = TrackListStar(cut);
    return star < 0 ? QString() : cut.left(star);
}

bool IsSpecialEntry(const QString& Entry)
{
    return IsURL(Entry) || IsCommandEntry(Entry) || IsCommandFile(Entry) || IsTrackListEntry(Entry) ||
           IsSayTimeEntry(Entry) || IsLineIn(Entry) || IsPauseEntry(Entry) || IsTTSEntry(Entry) ||
           IsDTMFEntry(Entry) || IsTeaserEntry(Entry) || IsCommentEntry(Entry) || IsHourMarkerEntry(Entry) ||
           IsContainerEntry(Entry) || IsBeepEntry(Entry);
}

// ---- Entry parameters ----

int LastPos(const QString& SubStr, const QString& S)
{
    // A search for an empty text would report a match, so it is answered before the search. Below,
    // adding 1 turns the "not found" value -1 into 0.
    if (SubStr.isEmpty())
        return 0;
    return static_cast<int>(S.lastIndexOf(SubStr)) + 1;
}

qint64 GetEntryTimeParam(const QString& Entry)
{
    const qsizetype blank = Entry.lastIndexOf(u' ');
    if (blank < 0)
        return 0;
    QString word = Entry.mid(blank + 1).trimmed();
    // Minutes are the default and "#" switches to seconds: "pause 2" gives 120000 and "pause #30"
    // gives 30000. A minus sign is accepted and gives a negative time.
    qint64 unit = 60000;
    if (word.startsWith(u'#')) {
        word.remove(0, 1);
        unit = 1000;
    }
    bool ok = false;
    const qint64 n = word.toLongLong(&ok);
    // Far beyond any pause; keeps the product inside 64 bits.
    if (!ok || n < -1000000000LL || n > 1000000000LL)
        return 0;
    return n * unit;
}

QString GetStreamURL(const QString& Entry, bool Normalize)
{
    const qsizetype blank = Entry.lastIndexOf(u' ');
    const QString beforeBlank = (blank < 0 ? Entry : Entry.left(blank)).trimmed();
    if (!Normalize)
        return beforeBlank;
    const QUrl url(Entry.trimmed(), QUrl::TolerantMode);
    // The tolerant parser accepts many texts that are no full address, so scheme and host are both
    // required before the rebuilt form is used.
    if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty())
        return beforeBlank;
    return url.toString(QUrl::RemoveUserInfo);
}

bool IsPodcastEntry(const QString& Entry)
{
    const QStringList words = Entry.split(u' ', Qt::SkipEmptyParts);
    return words.size() >= 2 && words.at(words.size() - 2).compare(u"podcast"_qs, Qt::CaseInsensitive) == 0;
}

QString GetDTMFSequence(const QString& Entry)
{
    if (!IsDTMFEntry(Entry))
        return QString();
    // 5 is the length of "dtmf=": "dtmf=12a#" gives "12A#".
    return QLocale().toUpper(Entry.mid(5));
}

QString GetTTSText(const QString& Entry, bool ExpandTime, TDateTime DT)
{
    const qsizetype semi = Entry.indexOf(u';');
    // "tts=x;Hello" gives "Hello", while "tts=Hello" loses only its four-character prefix. Just
    // the first ";" separates, so later ones stay in the spoken text.
    QString s = semi >= 0 ? Entry.mid(semi + 1) : Entry.mid(4);
    if (!ExpandTime)
        return s;
    const QDateTime dt = QtFromDateTime(DT);
    const QDate d = dt.date();
    const QTime t = dt.time();
    const QLocale loc;
    // Hours 0 and 12 both leave remainder 0 and are spoken as 12; 15 becomes 3.
    int h12 = t.hour() % 12;
    if (h12 == 0)
        h12 = 12;
    s.replace(u"%M"_qs, loc.monthName(d.month(), QLocale::LongFormat));
    s.replace(u"%D"_qs, QString::number(d.day()));
    s.replace(u"%dw"_qs, loc.dayName(d.dayOfWeek(), QLocale::LongFormat));
    // "%hp" has to be replaced before "%h". At 15:00 the other order would turn "%hp" into "15p"
    // instead of "3".
    s.replace(u"%hp"_qs, QString::number(h12));
    s.replace(u"%h"_qs, QString::number(t.hour()));
    s.replace(u"%m"_qs, QString::number(t.minute()));
    s.replace(u"%s"_qs, QString::number(t.second()));
    return s;
}

// ---- Names for display ----

void ArtistTitleFromFileName(const QString& FileName, QString& Artist, QString& Title)
{
    if (IsURL(FileName)) {
        Artist.clear();
        Title = GetStreamURL(FileName, true);
        return;
    }
    // The list order decides, not the position in the name, so longer forms stand before the
    // shorter ones they contain. "A-B - C.mp3" splits at " - " into "A-B" and "C"; with "-" tried
    // first it would give "A" and "B - C".
    static const QString separators[] = {
        u" - "_qs, u"_-_"_qs, u"-"_qs, u" _ "_qs, u"_ "_qs, u" _"_qs, u"_"_qs,
        u" \u2013 "_qs, u" \u2013"_qs, u"\u2013 "_qs, u"\u2013"_qs,
    };
    const QString name = WithoutExt(NamePart(FileName));
    // Stands when no separator is found: the whole name becomes the artist and the title stays
    // empty.
    Artist = name;
    Title.clear();
    for (const QString& sep : separators) {
        const qsizetype at = name.indexOf(sep);
        if (at >= 0) {
            Artist = name.left(at);
            Title = name.mid(at + sep.size());
            break;
        }
    }
    CleanNamePart(Artist);
    CleanNamePart(Title);
}

void ArtistTitleFromEntry(QString& FileName, QString& Artist, QString& Title, const QString& StreamTitle,
                          bool HideURL, const QString& HiddenURLText)
{
    if (!IsURL(FileName)) {
        ArtistTitleFromFileName(FileName, Artist, Title);
        return;
    }
    if (!StreamTitle.isEmpty()) {
        ArtistTitleFromFileName(StreamTitle, Artist, Title);
    } else {
        Artist.clear();
        Title = HideURL ? HiddenURLText : GetStreamURL(FileName, true);
    }
    // Must come last, because the title above may still be taken from the real address in
    // FileName.
    if (HideURL)
        FileName = HiddenURLText;
}

QString GetDisplayFileName(const QString& FileName, bool KeepPath)
{
    if (IsURL(FileName))
        return FileName;
    return WithoutExt(KeepPath ? FileName : NamePart(FileName));
}

// ---- Media types ----

const QStringList& AudioFileExts()
{
    static const QStringList list = MakeAudioExts();
    return list;
}

const QStringList& VideoFileExts()
{
    static const QStringList list = MakeVideoExts();
    return list;
}

const QStringList& SupportedFileExts()
{
    // "wmv" and "mp4" occur twice here, and so also in the dialog filter built from this list.
    // "cmd" counts as supported too, so HasMediaFileExt is true for a ".cmd" file.
    static const QStringList list = AudioFileExts() + VideoFileExts() + QStringList{u"cmd"_qs};
    return list;
}

bool IsSupportedFileExt(const QString& Ext)
{
    // The leading dot is required: "mp3" and a lone "." are both refused.
    if (!Ext.startsWith(u'.') || Ext.size() < 2)
        return false;
    return SupportedExtSet().contains(Ext.mid(1).toLower());
}

bool HasMediaFileExt(const QString& Entry)
{
    return IsSupportedFileExt(ExtPart(Entry));
}

bool SupportedFileFilter(const QFileInfo& SearchRec)
{
    return HasMediaFileExt(SearchRec.fileName());
}

QString GetSupportedFilesFilter()
{
    QStringList patterns;
    patterns.reserve(SupportedFileExts().size());
    for (const QString& ext : SupportedFileExts())
        patterns << u"*."_qs + ext;
    return SupportedFileExts().join(u'/') + u'|' + patterns.join(u';');
}

// ---- File types ----

int GetFileTypeIndex(const QString& FileName, const QString& Title, const QString& Identifier, int Default)
{
    int result = Default;
    if (!Profile || !Profile->FileTypes)
        return result;

    QString fileName = FileName;
    QString title = Title;
    // A container is reduced to its bare prefix in both name and title, so words inside it cannot
    // match a type's identifier. A teaser loses only the text in its name; its title is still
    // searched.
    if (IsContainerEntry(fileName)) {
        fileName = u"container="_qs;
        title = u"container="_qs;
    } else if (IsTeaserEntry(fileName)) {
        fileName = u"teaser="_qs;
    }

    const QString lName = fileName.toLower();
    const QString ident = Identifier.trimmed();
    const bool byTitle = ident.isEmpty();
    QString key = byTitle ? title.toLower() : ident.toLower();
    // These three kinds are recognised by their own text, which replaces both identifier and title
    // as the text to search.
    if (ExtIs(lName, QLatin1StringView(".command")) || ExtIs(lName, QLatin1StringView(".comment")) ||
        ExtIs(lName, QLatin1StringView(".hourmarker")))
        key = lName;

    const bool url = IsURL(fileName);
    // For these kinds the entry text is searched as well as the key. For a URL it is the only text
    // searched, because the match below leaves the key out when url is set.
    const bool byName = url || IsTTSEntry(fileName) || IsSayTimeEntry(fileName) || IsTeaserEntry(fileName) ||
                        IsDTMFEntry(fileName) || IsLineIn(fileName);
    // The folder a file type's folder must hold: a track-list source is a
    // folder itself.
    QString entryFolder;
    if (IsTrackListEntry(fileName)) {
        entryFolder = GetTrackListSource(fileName);
    } else {
        const qsizetype delim = LastDelimiter(fileName);
        entryFolder = delim < 0 ? QString() : fileName.left(delim + 1);
    }

    qsizetype best = -1;
    const TFileTypesArray* types = Profile->FileTypes;
    // Matching starts at 2, so indices 0 and 1 can come back only through Default.
    for (int i = 2; i < types->Count(); ++i) {
        const TPlFileType* type = types->GetItem(i);
        const QString folder = type->FileTypeFolders.trimmed();
        // This test stands before the identifier checks, so a type without an identifier can still
        // win by folder, even over an identifier match found earlier in the loop. A relative
        // folder is ignored, since it would otherwise be resolved against the current folder.
        if (!entryFolder.isEmpty() && IsAbsolutePath(folder) && PathIsUnder(entryFolder, folder))
            return i;
        // A type with IdentSearch 1 is skipped when the entry has no identifier of its own, so it
        // is not matched by title.
        if (type->Id.isEmpty() || (byTitle && type->IdentSearch == 1))
            continue;
        const QString id = type->Id.toLower();
        const bool candidate = (!url && key.contains(id)) || (byName && lName.contains(id));
        // With the identifiers "ad" and "ad spot", the title "Ad Spot 3" matches both, and length
        // 7 beats 2. The strict comparison keeps the earlier type on equal length.
        if (candidate && id.size() > best) {
            result = i;
            best = id.size();
        }
    }
    return result;
}

bool IsNonMusicFileType(int Index)
{
    // The range check must precede GetItem and also covers a Default such as -1 or 1 handed on
    // from GetFileTypeIndex.
    if (!Profile || !Profile->FileTypes || Index < 2 || Index >= Profile->FileTypes->Count())
        return false;
    return !Profile->FileTypes->GetItem(Index)->MusicTrack;
}

bool IsVoiceTrack(const QString& FileName, const TPlaylistEntry* Item)
{
    assert(Item && "IsVoiceTrack needs an item");
    const qsizetype delim = LastDelimiter(FileName);
    if (delim >= 0) {
        const QString vtFolder = GetVoiceTracksFolder();
        // Compares the file's own folder for equality instead of using PathIsUnder, so files in
        // subfolders of the voice-tracks folder do not count here.
        if (!vtFolder.isEmpty() && SameFileName(ComparablePath(FileName.left(delim)), ComparablePath(vtFolder)))
            return true;
    }
    // The profile is made by the main window, so a profile means both.
    if (!Item || !Profile || !Profile->FileTypes)
        return false;
    const TFileTypesArray* types = Profile->FileTypes;
    bool anyVoiceTrackType = false;
    // Looks first whether some type is a voice-track type at all, which spares the costlier
    // matching of GetFileTypeIndex when the answer can only be false.
    for (int i = 2; i < types->Count() && !anyVoiceTrackType; ++i)
        anyVoiceTrackType = types->GetItem(i)->VoiceTrack;
    if (!anyVoiceTrackType)
        return false;
    // Default 1 stands for "no match": it lies below 2, so the next line gives false.
    const int index = GetFileTypeIndex(Item->Filename, Item->Title, Item->Identifier, 1);
    return index >= 2 && index < types->Count() && types->GetItem(index)->VoiceTrack;
}

// ---- Paths ----

bool IsAbsolutePath(const QString& P)
{
    if (P.startsWith(u'/'))
        return true;
    // The length test comes first because at(1) needs a second character. A bare "D:" is too short
    // and counts as relative.
    return P.size() >= 3 && (P.startsWith(u"\\\\"_qs) || P.at(1) == u':');
}

bool PathIsUnder(const QString& Path, const QString& Folder)
{
    if (Path.trimmed().isEmpty() || Folder.trimmed().isEmpty())
        return false;
    const QString path = ComparablePath(Path);
    const QString folder = ComparablePath(Folder);
    if (SameFileName(path, folder))
        return true;
    // The closing "/" makes the comparison stop at a component border. For "/music/Ads" the prefix
    // is "/music/Ads/", 11 characters; the first 11 of "/music/Ads2/x" are "/music/Ads2", which
    // differ. The root already ends in "/" and gets no second one.
    const QString prefix = folder.endsWith(u'/') ? folder : folder + u'/';
    return path.size() > prefix.size() && SameFileName(path.left(prefix.size()), prefix);
}
