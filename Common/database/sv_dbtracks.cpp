/*
 * Maps track records to the tracks2 and taginfo tables and runs the queries that use this mapping.
 * Two constant tables pair column names with record fields, and the templates build SQL text,
 * bind, read, copy, compare and convert to JSON by walking them, so column order is shared by the
 * lists, the row readers and the bit sets. The TdmSQLite methods turn a file name into a track id
 * through its key, then read or write the row under that id. Parameters count only while the row's
 * valid mark is 1, while cached tags and lengths are judged by file time. The duration hooks at
 * the end reach the cache through the global dmSQLite.
 */
#include "Common/database/sv_dbtracks.h"

#include "Common/database/sv_dbconnection.h"
#include "Common/database/sv_trackdb.h"
#include "Common/sv_basetypes.h"
#include "Utils/nv_utils.h"

#include <QJsonValue>
#include <QStringList>

#include <cmath>
#include <iterator>
#include <optional>

// ---- Row mapping ----

namespace {

// One column of a row and the record field it holds. Exactly one of the
// field pointers (or SVField) is set. Integers kept in TEXT columns (hookin,
// hookout, voiceins) are bound as integers all the same.
struct TColumn {
    // Serves as the column name in the SQL, as the bind name and as the JSON key, so renaming one
    // changes all three.
    const char* Name;
    QString TPlaylistEntry::*Text = nullptr;
    qint32 TPlaylistEntry::*Int = nullptr;
    double TPlaylistEntry::*Dbl = nullptr;
    bool TPlaylistEntry::*Flag = nullptr;
    // Index into the record's SVField array. The helpers that take a column as given reach it in
    // their last branch, when no pointer is set, so an entry with neither would index with -1.
    int SVField = -1;
    // Used for Int columns only, when a row is read. Text, Dbl and Flag columns do not look at it.
    qint32 Default = 0;
};

using E = TPlaylistEntry;

// The order fixes the bit numbers of TTracks2Fields: bpm is bit 0 and mixstart bit 30. Positions
// such as intro or cuein default to -1, which keeps an empty column apart from a stored 0, while
// rating, gender and playcount start at 0.
const TColumn kTracks2[] = {
    {.Name = "bpm", .Text = &E::BPM},
    {.Name = "rating", .Int = &E::Rating, .Default = 0},
    {.Name = "gender", .Int = &E::Gender, .Default = 0},
    {.Name = "language", .Text = &E::Language},
    {.Name = "lastplayed", .Text = &E::DateLastPlayed},
    {.Name = "playcount", .Int = &E::PlayCount, .Default = 0},
    {.Name = "intro", .Int = &E::Intro, .Default = -1},
    {.Name = "outro", .Int = &E::Outro, .Default = -1},
    {.Name = "cuein", .Int = &E::CueIn, .Default = -1},
    {.Name = "cueout", .Int = &E::CueOut, .Default = -1},
    {.Name = "fadein", .Int = &E::FadeIn, .Default = -1},
    {.Name = "fadeout", .Int = &E::FadeOut, .Default = -1},
    {.Name = "mixpoint", .Int = &E::MixPoint, .Default = -1},
    {.Name = "hookin", .Int = &E::HookIn, .Default = -1},
    {.Name = "hookout", .Int = &E::HookOut, .Default = -1},
    {.Name = "level", .Dbl = &E::Level},
    {.Name = "identifier", .Text = &E::Identifier},
    {.Name = "disablesong", .Flag = &E::DisableSong},
    {.Name = "startdate", .Text = &E::StartDate},
    {.Name = "enddate", .Text = &E::EndDate},
    {.Name = "field1", .SVField = 0},
    {.Name = "field2", .SVField = 1},
    {.Name = "field3", .SVField = 2},
    {.Name = "field4", .SVField = 3},
    {.Name = "field5", .SVField = 4},
    {.Name = "voiceins", .Int = &E::VoiceIns, .Default = -1},
    {.Name = "voiceinsparams", .Text = &E::VoiceInsParams},
    {.Name = "dateadded", .Text = &E::DateAdded},
    {.Name = "tagslist", .Text = &E::TagsList},
    {.Name = "lastplayedhistory", .Text = &E::LastPlayedHistory},
    {.Name = "mixstart", .Int = &E::MixStart, .Default = -1},
};

// Title has to stay first: CacheGet takes the first tag column of its result as the sign that a
// row holds tags at all. Bits run from title at 0 to lyrics at 13.
const TColumn kTagInfoTags[] = {
    {.Name = "title", .Text = &E::Title},
    {.Name = "artist", .Text = &E::Artist},
    {.Name = "album", .Text = &E::Album},
    {.Name = "year", .Text = &E::Year},
    {.Name = "comment", .Text = &E::Comment},
    {.Name = "genre", .Text = &E::Genre},
    {.Name = "replaygain_t", .Text = &E::ReplayGain_T},
    {.Name = "replaygain_a", .Text = &E::ReplayGain_A},
    {.Name = "publisher", .Text = &E::Publisher},
    {.Name = "albumartist", .Text = &E::AlbumArtist},
    {.Name = "composer", .Text = &E::Composer},
    {.Name = "copyright", .Text = &E::Copyright},
    {.Name = "tracknumber", .Text = &E::TrackNumber},
    {.Name = "lyrics", .Text = &E::Lyrics},
};

// N is deduced from the table, so the loops and the bit sets of these templates cannot disagree
// with its length. With alias "t" the list starts "t.bpm, t.rating"; without one the names stand
// bare.
template <size_t N>
QString ColumnList(const TColumn (&cols)[N], const QString& alias)
{
    QStringList names;
    for (const TColumn& c : cols)
        names << (alias.isEmpty() ? QString() : alias + QLatin1Char('.')) + QString::fromLatin1(c.Name);
    return names.join(QStringLiteral(", "));
}

template <size_t N>
QString Assignments(const TColumn (&cols)[N])
{
    QStringList parts;
    // QString::arg replaces both places of %1 at once, so "bpm" gives "bpm=:bpm".
    for (const TColumn& c : cols)
        parts << QStringLiteral("%1=:%1").arg(QString::fromLatin1(c.Name));
    return parts.join(QStringLiteral(", "));
}

// Binds by name, so the order against other binds is free. Values outside the table, such as the
// track id or the modification time, are left for the caller to bind.
template <size_t N>
void BindRow(const TColumn (&cols)[N], TDbQuery& q, const TPlaylistEntry& T)
{
    for (const TColumn& c : cols) {
        const QString name = QString::fromLatin1(c.Name);
        if (c.Text)
            q.Bind(name, T.*c.Text);
        else if (c.Int)
            q.Bind(name, qint64(T.*c.Int));
        else if (c.Dbl)
            q.Bind(name, T.*c.Dbl);
        else if (c.Flag)
            q.Bind(name, qint64(T.*c.Flag ? 1 : 0));
        else
            q.Bind(name, T.SVField[size_t(c.SVField)]);
    }
}

// Pairs result columns with table entries by position alone, so the SELECT must list them with
// ColumnList over the same table. The caller passes how many columns of its own come before them:
// with first = 3 the title is read from column 3 and the lyrics from column 16.
template <size_t N>
void ReadRow(const TColumn (&cols)[N], const TDbQuery& q, int first, TPlaylistEntry& T)
{
    int i = first;
    for (const TColumn& c : cols) {
        if (c.Text)
            T.*c.Text = q.AsText(i);
        else if (c.Int)
            T.*c.Int = qint32(q.AsInt64(i, c.Default));
        else if (c.Dbl)
            T.*c.Dbl = q.AsDouble(i, 0.0);
        else if (c.Flag)
            T.*c.Flag = q.AsInt64(i, 0) != 0;
        else
            T.SVField[size_t(c.SVField)] = q.AsText(i);
        // Advances for each entry, whichever branch took it, or all later fields would be read
        // from the wrong column.
        ++i;
    }
}

// Moves just the fields whose bit is set and leaves the others in the target untouched, so a
// partial edit can be laid over a fuller record.
template <size_t N>
void CopySome(const TColumn (&cols)[N], const TPlaylistEntry& from, TPlaylistEntry& to, const std::bitset<N>& which)
{
    for (size_t i = 0; i < N; ++i) {
        if (!which[i])
            continue;
        const TColumn& c = cols[i];
        if (c.Text)
            to.*c.Text = from.*c.Text;
        else if (c.Int)
            to.*c.Int = from.*c.Int;
        else if (c.Dbl)
            to.*c.Dbl = from.*c.Dbl;
        else if (c.Flag)
            to.*c.Flag = from.*c.Flag;
        else
            to.SVField[size_t(c.SVField)] = from.SVField[size_t(c.SVField)];
    }
}

template <size_t N>
void CopyRow(const TColumn (&cols)[N], const TPlaylistEntry& from, TPlaylistEntry& to)
{
    // A bit set with all N bits on makes the partial copy a full one, which keeps a single copy
    // loop to maintain.
    CopySome(cols, from, to, std::bitset<N>().set());
}

// Gives the set that CopySome and ToJson take as their selection, so a change can be found, sent
// and applied column by column.
template <size_t N>
std::bitset<N> Differs(const TColumn (&cols)[N], const TPlaylistEntry& a, const TPlaylistEntry& b)
{
    std::bitset<N> d;
    for (size_t i = 0; i < N; ++i) {
        const TColumn& c = cols[i];
        if (c.Text)
            d[i] = a.*c.Text != b.*c.Text;
        else if (c.Int)
            d[i] = a.*c.Int != b.*c.Int;
        else if (c.Dbl)
            d[i] = a.*c.Dbl != b.*c.Dbl;
        else if (c.Flag)
            d[i] = a.*c.Flag != b.*c.Flag;
        else
            d[i] = a.SVField[size_t(c.SVField)] != b.SVField[size_t(c.SVField)];
    }
    return d;
}

// Writes each value in its own JSON type: text as string, Int and Dbl as number, Flag as boolean.
// FromJson tests for these types, so the two must change together. An empty selection gives an
// empty object.
template <size_t N>
QJsonObject ToJson(const TColumn (&cols)[N], const TPlaylistEntry& T, const std::bitset<N>& which)
{
    QJsonObject o;
    for (size_t i = 0; i < N; ++i) {
        if (!which[i])
            continue;
        const TColumn& c = cols[i];
        const QString name = QString::fromLatin1(c.Name);
        if (c.Text)
            o.insert(name, T.*c.Text);
        else if (c.Int)
            o.insert(name, T.*c.Int);
        else if (c.Dbl)
            o.insert(name, T.*c.Dbl);
        else if (c.Flag)
            o.insert(name, T.*c.Flag);
        else
            o.insert(name, T.SVField[size_t(c.SVField)]);
    }
    return o;
}

// Fills the record from whatever the object holds and reports which fields it set. A bit means the
// key was present with a fitting type, not that the value differs from the one before.
template <size_t N>
std::bitset<N> FromJson(const TColumn (&cols)[N], const QJsonObject& o, TPlaylistEntry& T)
{
    std::bitset<N> set;
    for (size_t i = 0; i < N; ++i) {
        const TColumn& c = cols[i];
        // A missing key yields an undefined value, which fails each type test below and ends in
        // the continue, so the field keeps what it had.
        const QJsonValue v = o.value(QLatin1String(c.Name));
        if (c.Text && v.isString())
            T.*c.Text = v.toString();
        else if (c.Int && v.isDouble())
            T.*c.Int = qint32(v.toInteger());
        else if (c.Dbl && v.isDouble())
            T.*c.Dbl = v.toDouble();
        else if (c.Flag && v.isBool())
            T.*c.Flag = v.toBool();
        else if (c.SVField >= 0 && v.isString())
            T.SVField[size_t(c.SVField)] = v.toString();
        else
            continue;
        set[i] = true;
    }
    return set;
}

// Whether a part stored at `stored` is still valid for a file last written
// at `now`. Compared in whole milliseconds so that exactly 10 s is stale
// whatever the rounding of the day numbers.
bool CacheFresh(TDateTime now, TDateTime stored)
{
    // The times are day numbers and a day has 86400000 ms. A file older than the stored time gives
    // a negative difference and so counts as fresh; a column without a time is read as 0.0, which
    // puts a present-day file far outside the window.
    const qint64 ms = std::llround((now - stored) * 86400000.0);
    return ms < std::llround(CacheValidityWindow * 86400000.0);
}

// Treats NULL and empty text alike as nothing stored. It works for the numeric length column too,
// since the value is looked at as text.
bool HasValue(const TDbQuery& q, int i)
{
    return !q.IsNull(i) && !q.AsText(i).isEmpty();
}

} // namespace

QString TrackNameKey(const QString& FN)
{
    return FileNameKey(FN);
}

QString Tracks2ColumnList(const QString& alias)
{
    return ColumnList(kTracks2, alias);
}

QString Tracks2Assignments()
{
    return Assignments(kTracks2);
}

void BindTracks2Row(TDbQuery& q, const TPlaylistEntry& T)
{
    BindRow(kTracks2, q, T);
}

void ReadTracks2Row(const TDbQuery& q, int first, TPlaylistEntry& T)
{
    ReadRow(kTracks2, q, first, T);
}

void CopyTracks2Fields(const TPlaylistEntry& AFrom, TPlaylistEntry& ATo)
{
    CopyRow(kTracks2, AFrom, ATo);
}

// The sizes written out in the header must follow the tables. Adding a column without raising the
// matching number stops the build here.
static_assert(std::size(kTracks2) == TTracks2Fields().size());
static_assert(std::size(kTagInfoTags) == TTagInfoFields().size());

TTracks2Fields ChangedTracks2Fields(const TPlaylistEntry& A, const TPlaylistEntry& B)
{
    return Differs(kTracks2, A, B);
}

TTagInfoFields ChangedTagInfoFields(const TPlaylistEntry& A, const TPlaylistEntry& B)
{
    return Differs(kTagInfoTags, A, B);
}

void CopyTracks2Fields(const TPlaylistEntry& AFrom, TPlaylistEntry& ATo, const TTracks2Fields& AFields)
{
    CopySome(kTracks2, AFrom, ATo, AFields);
}

void CopyTagInfoFields(const TPlaylistEntry& AFrom, TPlaylistEntry& ATo, const TTagInfoFields& AFields)
{
    CopySome(kTagInfoTags, AFrom, ATo, AFields);
}

QJsonObject Tracks2FieldsToJson(const TPlaylistEntry& T, const TTracks2Fields& AFields)
{
    return ToJson(kTracks2, T, AFields);
}

QJsonObject TagInfoFieldsToJson(const TPlaylistEntry& T, const TTagInfoFields& AFields)
{
    return ToJson(kTagInfoTags, T, AFields);
}

TTracks2Fields Tracks2FieldsFromJson(const QJsonObject& O, TPlaylistEntry& T)
{
    return FromJson(kTracks2, O, T);
}

TTagInfoFields TagInfoFieldsFromJson(const QJsonObject& O, TPlaylistEntry& T)
{
    return FromJson(kTagInfoTags, O, T);
}

QString TagInfoTagColumnList(const QString& alias)
{
    return ColumnList(kTagInfoTags, alias);
}

QString TagInfoTagAssignments()
{
    return Assignments(kTagInfoTags);
}

void BindTagInfoTags(TDbQuery& q, const TPlaylistEntry& T)
{
    BindRow(kTagInfoTags, q, T);
}

void ReadTagInfoTags(const TDbQuery& q, int first, TPlaylistEntry& T)
{
    ReadRow(kTagInfoTags, q, first, T);
}

// ---- Track rows ----

qint64 TdmSQLite::LookupTrackId(const QString& AFN, bool ACreate)
{
    // The lookup goes by the key and not by the name as given, so names that yield the same key
    // share one row. Locking and the transaction are left to the callers, which run this inside
    // their own.
    const QString key = TrackNameKey(AFN);
    {
        TDbQuery q(*FConn, QStringLiteral("SELECT track_id FROM tracks2 WHERE fn=:fn"));
        q.Bind(QStringLiteral("fn"), key);
        if (q.Open())
            return q.AsInt64(0, -1);
    }
    if (!ACreate)
        return -1;
    {
        // The insert ignores a row that is already there, so a key added in the meantime does no
        // harm. Only fn is given here; the parameters are filled in later by SetTrackParams.
        TDbQuery q(*FConn, InsertIgnore(*FConn) + QStringLiteral("INTO tracks2 (fn) VALUES (:fn)"));
        q.Bind(QStringLiteral("fn"), key);
        q.Execute();
    }
    // Reads the id back by key, which works whether the insert made the row or found one. Passing
    // false ends the recursion after this one step.
    return LookupTrackId(AFN, false);
}

qint64 TdmSQLite::GetTrackId(const QString& AFN, bool ACreateIfNotExists)
{
    qint64 result = -1;
    // Tells a lookup that ran and found nothing from one that never ran, since both leave result
    // at -1. Without it a failed read would go on to try a write.
    bool looked = false;
    // The lookup takes no write lock, so that it never waits for another
    // program's writer (the tag editor asks on the main thread); only a row
    // to be made does.
    ExecuteInTransaction(
        [&] {
            result = LookupTrackId(AFN, false);
            looked = true;
        },
        QStringLiteral("GetTrackId"), true);
    if (looked && result == -1 && ACreateIfNotExists)
        ExecuteInTransaction([&] { result = LookupTrackId(AFN, true); }, QStringLiteral("GetTrackId"));
    return result;
}

QString TdmSQLite::GetTrackFN(qint64 AId)
{
    QString result;
    ExecuteInTransaction(
        [&] {
            TDbQuery q(*FConn, QStringLiteral("SELECT fn FROM tracks2 WHERE track_id=:id"));
            q.Bind(QStringLiteral("id"), AId);
            if (q.Open())
                result = q.AsText(0);
        },
        QStringLiteral("GetTrackFN"), true);
    return result;
}

// The result and AValid answer different questions: true means the query ran, AValid that usable
// parameters were found. A missing row or one marked invalid gives true with AValid false and
// leaves T as it was.
bool TdmSQLite::GetTrackParams(qint64 ATrackId, TPlaylistEntry& T, bool& AValid)
{
    AValid = false;
    if (!PingResult())
        return false;
    std::lock_guard lock(CS);
    if (!FConn || !FConn->IsOpen())
        return false;
    try {
        // Built once and kept, as the column list never changes while the program runs. The valid
        // mark takes column 0, which is why the row is read from column 1.
        static const QString sql =
            QStringLiteral("SELECT valid, %1 FROM tracks2 WHERE track_id=:id").arg(Tracks2ColumnList());
        TDbQuery q(*FConn, sql);
        q.Bind(QStringLiteral("id"), ATrackId);
        if (q.Open() && q.AsInt64(0, 0) == 1) {
            ReadTracks2Row(q, 1, T);
            T.TrackId = ATrackId;
            AValid = true;
        }
        return true;
    } catch (const EDatabaseError&) {
        ReportDatabaseError(QStringLiteral("GetTrackParams"));
        return false;
    }
}

// Stores all mapped fields and sets the valid mark in the same statement, so a row is never marked
// valid with only some of them written. True means exactly one row was updated; an id of -1 or one
// without a row gives false.
bool TdmSQLite::SetTrackParams(qint64 ATrackId, const TPlaylistEntry& T, bool AWaitForLock)
{
    if (!PingResult())
        return false;
    std::unique_lock lock(CS);
    if (!FConn || !FConn->IsOpen())
        return false;
    try {
        // A refresh of the copy gives way to another program's writer, as
        // the cache does.
        const std::unique_ptr<TDbTransaction> tx = BeginWriteOrGiveWay(lock, AWaitForLock);
        bool changed = false;
        if (ATrackId != -1) {
            static const QString sql =
                QStringLiteral("UPDATE tracks2 SET %1, valid=1 WHERE track_id=:track_id").arg(Tracks2Assignments());
            TDbQuery q(*FConn, sql);
            BindTracks2Row(q, T);
            q.Bind(QStringLiteral("track_id"), ATrackId);
            q.Execute();
            changed = q.RowsAffected() == 1;
        }
        tx->Commit();
        return changed;
    } catch (const EDatabaseError& e) {
        // A busy database is an expected outcome when the caller chose not to wait, so it is
        // passed over quietly. Any other error is reported, and so is a busy one after waiting.
        if (AWaitForLock || !FConn->IsBusyError(e))
            ReportDatabaseError(QStringLiteral("SetTrackParams"));
        return false;
    }
}

bool TdmSQLite::DelTrackParams(const QString& FN)
{
    bool result = false;
    ExecuteInTransaction(
        [&] {
            // The row stays, and with it the track id that library and taginfo rows refer to.
            // GetTrackParams answers with AValid false until SetTrackParams sets the mark again.
            TDbQuery q(*FConn, QStringLiteral("UPDATE tracks2 SET valid=0 WHERE fn=:fn"));
            q.Bind(QStringLiteral("fn"), TrackNameKey(FN));
            q.Execute();
            // Says that the statement ran, not that a row matched: a name without a row gives true
            // as well.
            result = true;
        },
        QStringLiteral("DelTrackParams"));
    return result;
}

void TdmSQLite::RenameTrack(const QString& FN, const QString& NewFN)
{
    // The list is read inside the writing transaction, so no library can be
    // made or filled between the reading and the rename; and no hold of the
    // lock around it keeps the others out while the start waits for
    // another program's write lock.
    ExecuteInTransaction(
        [&] {
            const qint64 id = LookupTrackId(FN, false);
            if (id == -1)
                return;
            QList<TLibraryListItem> libraries;
            // Throwing leaves before either table is touched. Going on with an incomplete list
            // would rename the track in tracks2 but not in some libraries.
            if (!LibraryGetList(libraries))
                throw EDatabaseError(QStringLiteral("The library list could not be read"));
            {
                TDbQuery q(*FConn, QStringLiteral("UPDATE tracks2 SET fn=:fn WHERE track_id=:id"));
                q.Bind(QStringLiteral("fn"), TrackNameKey(NewFN));
                q.Bind(QStringLiteral("id"), id);
                q.Execute();
            }
            for (const TLibraryListItem& lib : libraries) {
                // A table name cannot be a bound value, so the library's id goes into the text: id
                // 3 gives library_3. These rows take the new name as given, while tracks2 takes
                // its key.
                TDbQuery q(*FConn, QStringLiteral("UPDATE library_%1 SET fn=:fn WHERE track_id=:id").arg(lib.Id));
                q.Bind(QStringLiteral("fn"), NewFN);
                q.Bind(QStringLiteral("id"), id);
                q.Execute();
            }
        },
        QStringLiteral("RenameTrack"));
}

// Copies the tracks2 parameters only, not the cached tags. The steps are separate calls with their
// own transactions, so nothing holds them together; a source without valid parameters ends the
// copy before a row for the new name is made.
void TdmSQLite::CopyTrack(const QString& FN, const QString& NewFN)
{
    const qint64 id = GetTrackId(FN, false);
    if (id == -1)
        return;
    TPlaylistEntry T;
    bool valid = false;
    if (!GetTrackParams(id, T, valid) || !valid)
        return;
    const qint64 newId = GetTrackId(NewFN, true);
    // Both names can lead to the same key and so to one id, in which case there is nothing to
    // copy.
    if (newId != -1 && newId != id)
        SetTrackParams(newId, T);
}

// ---- Tag cache ----

TCacheItem TdmSQLite::CacheGet(const QString& FN, qint64 TrackID, TPlaylistEntry& T)
{
    if (!PingResult())
        return TCacheItem();
    // The file's time is taken before the lock: no file I/O under it.
    return CacheGet(FN, TrackID, T, SkipCacheValidation() ? 0.0 : GetFileModifiedTime(FN));
}

TCacheItem TdmSQLite::CacheGet(const QString& FN, qint64 TrackID, TPlaylistEntry& T, TDateTime AFileTime)
{
    TCacheItem result;
    if (!PingResult())
        return result;
    // Only tries the lock: when another thread holds it, the answer is an empty set, the same as
    // for a file that is not cached. Callers must therefore take an empty result as unknown.
    std::unique_lock lock(CS, std::try_to_lock);
    if (!lock.owns_lock() || !FConn || !FConn->IsOpen())
        return result;
    try {
        TDbTransaction tx(*FConn, true);
        const qint64 id = TrackID == -1 ? LookupTrackId(FN, false) : TrackID;
        if (id != -1) {
            static const QString sql =
                QStringLiteral("SELECT modified_tag, modified_len, length, %1 FROM taginfo WHERE track_id=:id")
                    .arg(TagInfoTagColumnList());
            TDbQuery q(*FConn, sql);
            q.Bind(QStringLiteral("id"), id);
            if (q.Open()) {
                const bool skip = SkipCacheValidation();
                const TDateTime now = AFileTime;
                // Columns 0 to 2 are the two times and the length, so the tags begin at 3. A row
                // with a blank title counts as having no tags, even when other tag columns are
                // filled.
                if ((skip || CacheFresh(now, q.AsDouble(0, 0.0))) && HasValue(q, 3)) {
                    ReadTagInfoTags(q, 3, T);
                    result |= crTag;
                }
                // The length has a time of its own, so one part can be stale while the other is
                // still served. The result may hold either flag, both or none.
                if ((skip || CacheFresh(now, q.AsDouble(1, 0.0))) && HasValue(q, 2)) {
                    T.Duration = qint32(q.AsInt64(2, 0));
                    if (T.Duration > 0)
                        result |= crLength;
                }
            }
        }
        tx.Commit();
    } catch (const EDatabaseError&) {
        ReportDatabaseError(QStringLiteral("CacheGet"));
    }
    return result;
}

void TdmSQLite::CacheSet(const QString& FN, qint64 TrackId, const TPlaylistEntry& T, TCacheItem Item)
{
    if (!PingResult())
        return;
    CacheSet(FN, TrackId, T, Item, GetFileModifiedTime(FN));
}

void TdmSQLite::CacheSet(const QString& FN, qint64 TrackId, const TPlaylistEntry& T, TCacheItem Item,
                         TDateTime AFileTime, bool AWaitForLock)
{
    if (!PingResult())
        return;
    std::unique_lock lock(CS, std::defer_lock);
    if (AWaitForLock)
        lock.lock();
    else
        lock.try_lock();
    if (!lock.owns_lock() || !FConn || !FConn->IsOpen())
        return;
    try {
        // Another program's writer makes the cache skip as a busy lock of
        // ours does, instead of keeping the caller (the grid's paint) waiting.
        const std::unique_ptr<TDbTransaction> tx = BeginWriteOrGiveWay(lock, AWaitForLock);
        // With no id given, the tracks2 row is created on the way, because taginfo is keyed by
        // track_id.
        const qint64 id = TrackId == -1 ? LookupTrackId(FN, true) : TrackId;
        // Compared for equality, so Item must name exactly one part. A set with both flags matches
        // neither line and stores nothing in taginfo; a length of 0 or less is not stored either.
        const bool tag = Item == TCacheItem(crTag);
        const bool length = Item == TCacheItem(crLength) && T.Duration > 0;
        if (id != -1 && (tag || length)) {
            {
                // Makes sure a row exists, so that the UPDATE below has one to change. An existing
                // row is left alone, which keeps the other part and its time.
                TDbQuery q(*FConn, InsertIgnore(*FConn) + QStringLiteral("INTO taginfo (track_id) VALUES (:id)"));
                q.Bind(QStringLiteral("id"), id);
                q.Execute();
            }
            const TDateTime modified = AFileTime;
            if (tag) {
                static const QString sql = QStringLiteral("UPDATE taginfo SET modified_tag=:modified, %1 "
                                                          "WHERE track_id=:id")
                                               .arg(TagInfoTagAssignments());
                TDbQuery q(*FConn, sql);
                q.Bind(QStringLiteral("modified"), modified);
                BindTagInfoTags(q, T);
                q.Bind(QStringLiteral("id"), id);
                q.Execute();
            } else {
                TDbQuery q(*FConn,
                           QStringLiteral("UPDATE taginfo SET length=:length, modified_len=:modified WHERE track_id=:id"));
                q.Bind(QStringLiteral("length"), qint64(T.Duration));
                q.Bind(QStringLiteral("modified"), modified);
                q.Bind(QStringLiteral("id"), id);
                q.Execute();
            }
        }
        tx->Commit();
    } catch (const EDatabaseError& e) {
        if (AWaitForLock || !FConn->IsBusyError(e))
            ReportDatabaseError(QStringLiteral("CacheSet"));
    }
}

void TdmSQLite::CachePurge()
{
    ExecuteInTransaction([&] { FConn->Exec(QStringLiteral("DELETE FROM taginfo")); }, QStringLiteral("CachePurge"));
}

// ---- Media-duration hooks ----

bool DurationCacheGet(const QString& FN, qint64& ADuration, qint64 ATrackId)
{
    if (!dmSQLite)
        return false;
    TPlaylistEntry T;
    // The lookup fills a scratch record, since it may load tags as well. ADuration is changed only
    // when the length flag came back, so a miss leaves the caller's value intact.
    if (!(dmSQLite->CacheGet(FN, ATrackId, T) & crLength))
        return false;
    ADuration = T.Duration;
    return true;
}

// Passes the duration on in an otherwise unused record, as CacheSet reads just that field for
// crLength. The result is false on both paths and so does not tell whether the value was stored.
bool DurationCacheSet(const QString& FN, qint64& ADuration, qint64 ATrackId)
{
    if (!dmSQLite || ADuration == 0)
        return false;
    TPlaylistEntry T;
    T.Duration = qint32(ADuration);
    dmSQLite->CacheSet(FN, ATrackId, T, crLength);
    return false;
}
