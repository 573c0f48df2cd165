#include "Common/database/sv_trackinfo.h"

#include "Common/database/sv_apetag.h"
#include "Common/database/sv_databaselog.h"
#include "Common/database/sv_id3v1.h"
#include "Common/database/sv_taglibbinding.h"
#include "Common/database/sv_trackdb.h"
#include "Common/sv_entrykinds.h"
#include "Common/sv_playlistcmd.h"
#include "Utils/nv_log.h"
#include "Utils/nv_messagebox.h"
#include "Utils/nv_utils.h"
#include "platform/fs/sv_xattr.h"

#include <QBuffer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>

#include <sys/stat.h>
#include <fcntl.h>

#include <atomic>
#include <mutex>

namespace {

const QString kNotSetText = QStringLiteral("AdditionalInfoStorage is not set.");
constexpr qint64 kCopyBuffer = 1024 * 1024;

// ---- Unit state ----

// The store's lock: held for each whole read, write and InitTagEdit.
std::mutex gStoreLock;

// Written under gStoreLock (InitTagEdit) and read under it by the cores.
TAddInfoStorageType gStorage = aiNotSet;
QString gUsrDir;
bool gSkipCacheValidation = false;

// Under gParamsLock: SetTagEditorParams may run while a core is busy.
std::mutex gParamsLock;
TTagEditorParams gParams;
TTrackInfoTaggerFactory gTaggerFactory;

std::atomic<bool> gTagLogOn{false};
std::mutex gTagLogLock;
std::unique_ptr<TLog> gTagLog;
QString gTagLogDir;  // under gTagLogLock

// The once-per-process report of a failed additional-information write.
class TTagManager {
public:
    std::atomic<bool> FAddInfoErrorFlag{false};
};
TTagManager gTagManager;

TTagEditorParams Params()
{
    std::lock_guard l(gParamsLock);
    return gParams;
}

std::unique_ptr<TTagger> MakeTagger()
{
    TTrackInfoTaggerFactory f;
    {
        std::lock_guard l(gParamsLock);
        f = gTaggerFactory;
    }
    if (f)
        return f();
    return std::make_unique<TTagLibTagger>();
}

void WriteTagLogLine(const QString& text)
{
    std::lock_guard l(gTagLogLock);
    if (gTagLogDir.isEmpty())
        return;
    try {
        if (!gTagLog)
            gTagLog = std::make_unique<TLog>(gTagLogDir + QStringLiteral("Log/taglog.txt"), 1);
        gTagLog->Log(text);
    } catch (const Exception&) {
        // A log that cannot be started loses the line; nothing else to do.
    }
}

// A failure of the configured store: always written, marker or not, since
// the caller only sees a result bit.
void LogStoreFailure(const QString& text)
{
    WriteTagLogLine(text);
}

// What a core wants shown once the store's lock is left.
struct TDeferred {
    QStringList Reports;   // ReportPlayback kind 0
    QString BoxText;       // MyMessageBox "Error"

    void Flush()
    {
        for (const QString& r : Reports)
            ReportPlayback(r, 0);
        if (!BoxText.isEmpty())
            MyMessageBox(BoxText, QStringLiteral("Error"), MB_ICONERROR);
    }
};

// ---- Names and kinds ----

QString LowerExt(const QString& FN)
{
    const qsizetype slash = std::max(FN.lastIndexOf(QLatin1Char('/')), FN.lastIndexOf(QLatin1Char('\\')));
    const qsizetype dot = FN.lastIndexOf(QLatin1Char('.'));
    if (dot <= slash)
        return QString();
    return FN.mid(dot).toLower();
}

bool IsTagLibExt(const QString& ext)
{
    static const QSet<QString> kExts = {".mp3", ".tta", ".wav", ".wave", ".wma", ".flac", ".m4a",
                                        ".m4b", ".m4p", ".mp4", ".dff", ".dsf", ".opus", ".ogg"};
    return kExts.contains(ext);
}

bool IsApeExt(const QString& ext)
{
    return ext == ".ape" || ext == ".mpc" || ext == ".mp+" || ext == ".mpp";
}

QString FolderOf(const QString& FN)
{
    const qsizetype slash = FN.lastIndexOf(QLatin1Char('/'));
    return slash >= 0 ? FN.left(slash + 1) : QString();
}

QString NameOf(const QString& FN)
{
    const qsizetype slash = FN.lastIndexOf(QLatin1Char('/'));
    return slash >= 0 ? FN.mid(slash + 1) : FN;
}

QString LineInFile(const QString& FN)
{
    static const char* kNames[] = {"line.in", "line2.in", "line3.in"};
    const int i = GetLineInIndex(FN);
    if (i < 1 || i > 3)
        return QString();
    return FolderOf(FN) + QLatin1String(kNames[i - 1]);
}

bool FileExists(const QString& FN)
{
    return QFileInfo(FN).isFile();
}

qint64 TrackIdFor(const QString& FN, qint64 given)
{
    if (given != -1)
        return given;
    return dmSQLite ? dmSQLite->GetTrackId(FN, true) : -1;
}

// ---- The additional-information items ----

struct TIntItem {
    const char* Name;
    qint32 TPlaylistEntry::*Field;
    qint32 Default;
};

const TIntItem kIntItems[] = {
    {"Rating", &TPlaylistEntry::Rating, 0},       {"Gender", &TPlaylistEntry::Gender, 0},
    {"PlayCount", &TPlaylistEntry::PlayCount, 0}, {"Intro", &TPlaylistEntry::Intro, -1},
    {"Outro", &TPlaylistEntry::Outro, -1},        {"CueIn", &TPlaylistEntry::CueIn, -1},
    {"CueOut", &TPlaylistEntry::CueOut, -1},      {"FadeIn", &TPlaylistEntry::FadeIn, -1},
    {"FadeOut", &TPlaylistEntry::FadeOut, -1},    {"MixPoint", &TPlaylistEntry::MixPoint, -1},
    {"HookIn", &TPlaylistEntry::HookIn, -1},      {"HookOut", &TPlaylistEntry::HookOut, -1},
    {"VoiceIns", &TPlaylistEntry::VoiceIns, -1},  {"MixStart", &TPlaylistEntry::MixStart, -1},
};

struct TTextItem {
    const char* Name;
    QString TPlaylistEntry::*Field;
};

const TTextItem kTextItems[] = {
    {"BPM", &TPlaylistEntry::BPM},
    {"Language", &TPlaylistEntry::Language},
    {"SVLastPlayed", &TPlaylistEntry::DateLastPlayed},
    {"SVLastPlayedHistory", &TPlaylistEntry::LastPlayedHistory},
    {"SVDateAdded", &TPlaylistEntry::DateAdded},
    {"VoiceInsParams", &TPlaylistEntry::VoiceInsParams},
    {"SVIdentifier", &TPlaylistEntry::Identifier},
    {"StartDate", &TPlaylistEntry::StartDate},
    {"EndDate", &TPlaylistEntry::EndDate},
    {"TagsList", &TPlaylistEntry::TagsList},
};

const char* const kLevelItem = "PlaybackLevel";
const char* const kDisableItem = "DisableSong";
const char* const kBaseFnItem = "BASEFN";

QString SVFieldItem(int i)
{
    return QStringLiteral("SVField%1").arg(i + 1);
}

QString ItemText(const TAPETag& tag, const char* name)
{
    return QString::fromUtf8(tag.SeekField(QLatin1String(name)));
}

void ApeToEntry(const TAPETag& tag, TPlaylistEntry& T)
{
    for (const TIntItem& it : kIntItems) {
        bool ok = false;
        const int v = tag.SeekField(QLatin1String(it.Name)).trimmed().toInt(&ok);
        T.*it.Field = ok ? v : it.Default;
    }
    for (const TTextItem& it : kTextItems)
        T.*it.Field = ItemText(tag, it.Name);
    T.Level = tag.SeekFieldD(QLatin1String(kLevelItem));
    T.DisableSong = tag.SeekField(QLatin1String(kDisableItem)) == "1";
    for (int i = 0; i < 5; ++i)
        T.SVField[i] = QString::fromUtf8(tag.SeekField(SVFieldItem(i)));
    if (T.ReplayGain_T.isEmpty())
        T.ReplayGain_T = ItemText(tag, "REPLAYGAIN_TRACK_GAIN");
    if (T.ReplayGain_A.isEmpty())
        T.ReplayGain_A = ItemText(tag, "REPLAYGAIN_ALBUM_GAIN");
}

void EntryToApe(const TPlaylistEntry& T, TAPETag& tag, bool sidecar)
{
    for (const TIntItem& it : kIntItems)
        tag.EditField(QLatin1String(it.Name), int(T.*it.Field));
    for (const TTextItem& it : kTextItems)
        tag.EditField(QLatin1String(it.Name), T.*it.Field);
    tag.EditField(QLatin1String(kLevelItem), T.Level);
    tag.EditField(QLatin1String(kDisableItem), T.DisableSong ? "1" : "0");
    for (int i = 0; i < 5; ++i)
        tag.EditField(SVFieldItem(i), T.SVField[i]);
    // The file's own case: CleanupMetadataFiles matches it ignoring case.
    if (sidecar)
        tag.EditField(QLatin1String(kBaseFnItem), NameOf(T.Filename));
}

// The items a deletion removes. The replay-gain items are ordinary tags of
// other tools (this store never writes them) and stay.
void RemoveAddInfoItems(TAPETag& tag)
{
    for (const TIntItem& it : kIntItems)
        tag.DeleteField(QLatin1String(it.Name));
    for (const TTextItem& it : kTextItems)
        tag.DeleteField(QLatin1String(it.Name));
    tag.DeleteField(QLatin1String(kLevelItem));
    tag.DeleteField(QLatin1String(kDisableItem));
    for (int i = 0; i < 5; ++i)
        tag.DeleteField(SVFieldItem(i));
    tag.DeleteField(QLatin1String(kBaseFnItem));
    tag.DeleteField(QStringLiteral("TrackLen"));
}

bool TargetExists(const QString& target)
{
    return OpenByteStore(target, APEStreamSuffix)->Exists();
}

void ReportStoreFailure(const QString& error, const QString& target, TDeferred& deferred)
{
    const QString text =
        QStringLiteral("Unable to store additional track information. Error: %1 File name: %2").arg(error, target);
    LogStoreFailure(text);
    if (!gTagManager.FAddInfoErrorFlag.exchange(true))
        deferred.Reports << text;
}

// Writes T's items into the APE tag of target, keeping every other item.
// False with the reason in *error.
bool WriteItems(const QString& target, const TPlaylistEntry& T, bool sidecar, QString* error)
{
    TAPETag tag;
    if (!tag.ReadFromFile(target)) {
        *error = QStringLiteral("the existing tag cannot be read");
        return false;
    }
    EntryToApe(T, tag, sidecar);
    if (tag.WriteToFile(target))
        return true;
    *error = tag.LastError();
    return false;
}

// After a failed write of a stream or sidecar: removes the old one, so that
// the next read falls back to the database copy instead of taking stale
// values and copying them over it. A tag inside the audio file cannot go (it
// holds other programs' items too). False with the reason in *error when the
// old copy stays; *removed tells whether there was one.
bool RemoveStaleStore(const QString& FN, const QString& target, bool* removed, QString* error)
{
    *removed = false;
    if (target == FN) {
        *error = QStringLiteral("it is part of the audio file's APE tag");
        return false;
    }
    // Exists() is false on a file system without attributes as well: no
    // stream can be there.
    const std::unique_ptr<TByteStore> store = OpenByteStore(target, APEStreamSuffix);
    if (!store->Exists())
        return true;
    *removed = store->Remove(error);
    return *removed;
}

// ---- Modification time ----

struct TSavedTime {
    bool Valid = false;
    struct timespec MTime {};
};

TSavedTime SaveModifiedTime(const QString& FN)
{
    TSavedTime t;
    struct stat st {};
    if (::stat(QFile::encodeName(FN).constData(), &st) == 0 && (st.st_mtim.tv_sec != 0 || st.st_mtim.tv_nsec != 0)) {
        t.Valid = true;
        t.MTime = st.st_mtim;
    }
    return t;
}

void RestoreModifiedTime(const QString& FN, const TSavedTime& t)
{
    if (!t.Valid)
        return;
    const struct timespec times[2] = {{0, UTIME_OMIT}, t.MTime};
    ::utimensat(AT_FDCWD, QFile::encodeName(FN).constData(), times, 0);
}

// ---- Reading ----

bool CopyAll(QIODevice& from, QIODevice& to)
{
    QByteArray buf;
    for (;;) {
        buf = from.read(kCopyBuffer);
        if (buf.isEmpty())
            return !from.atEnd() ? false : true;
        if (to.write(buf) != buf.size())
            return false;
    }
}

void LoadFolderArtwork(const QString& FN, QIODevice& Artwork)
{
    TagLog(QStringLiteral("Loading artwork from folder"));
    const TTagEditorParams p = Params();
    QString pick;
    if (p.ReadCoverFromFolder && !IsURL(FN)) {
        const QFileInfo track(FN);
        const QDir dir = track.absoluteDir();
        const QString folderName = dir.dirName();
        const QString own = track.completeBaseName() + QStringLiteral(".jpg");
        int best = 0;
        const QFileInfoList files = dir.entryInfoList(QDir::Files | QDir::Hidden, QDir::Name);
        for (const QFileInfo& f : files) {
            const QString name = f.fileName();
            if (name.compare(own, Qt::CaseInsensitive) == 0) {
                pick = f.filePath();
                break;
            }
            int cls = 0;
            if (name.compare(QLatin1String("albumartsmall.jpg"), Qt::CaseInsensitive) == 0)
                cls = 6;
            else if (name.compare(folderName, Qt::CaseInsensitive) == 0)
                cls = 5;
            else if (name.compare(QLatin1String("folder.jpg"), Qt::CaseInsensitive) == 0)
                cls = 4;
            else if (name.contains(QLatin1String("cover")) || name.contains(QLatin1String("front"))) {
                const QString ext = LowerExt(name);
                if (ext == ".jpg" || ext == ".png" || ext == ".gif")
                    cls = 3;
            }
            if (cls > best) {
                best = cls;
                pick = f.filePath();
            }
        }
    }
    if (pick.isEmpty() && !p.NoCoverFN.isEmpty() && FileExists(p.NoCoverFN))
        pick = p.NoCoverFN;
    TagLog(QStringLiteral("Artwork fn: %1").arg(pick));
    if (pick.isEmpty())
        return;
    QFile f(pick);
    if (!f.open(QIODevice::ReadOnly))
        return;
    if (!Artwork.isOpen())
        Artwork.open(QIODevice::ReadWrite);
    Artwork.seek(0);
    CopyAll(f, Artwork);  // a stream error leaves what was copied
    TagLog(QStringLiteral("Artwork sz: %1").arg(Artwork.size()));
}

// Ordinary tags through the tag library.
bool ReadTagLibTags(TPlaylistEntry& T, QIODevice* Artwork)
{
    const std::unique_ptr<TTagger> tagger = MakeTagger();
    tagger->NeedPicture = Artwork != nullptr;
    const bool ok = tagger->ReadFromFile(T.Filename);
    if (tagger->Exists()) {
        T.Title = tagger->Title.trimmed();
        T.Artist = tagger->Artist.trimmed();
        T.Album = tagger->Album.trimmed();
        T.Year = tagger->Year.trimmed();
        T.Genre = tagger->Genre.trimmed();
        T.Comment = tagger->Comment.trimmed();
        T.TrackNumber = tagger->TrackNumber;
        T.Publisher = tagger->Publisher;
        T.AlbumArtist = tagger->AlbumArtist;
        T.Lyrics = tagger->Lyrics;
        T.Composer = tagger->Composer;
        T.Copyright = tagger->Copyright;
        T.BPM_Tag = tagger->BPM;
        T.ReplayGain_T = tagger->ReplayGain_T;
        T.ReplayGain_A = tagger->ReplayGain_A;
        if (Artwork && tagger->Picture() && tagger->Picture()->size() > 0) {
            if (!Artwork->isOpen())
                Artwork->open(QIODevice::ReadWrite);
            tagger->Picture()->seek(0);
            CopyAll(*tagger->Picture(), *Artwork);
        }
    }
    return ok;
}

// Ordinary tags of an APE-family file; always counts as read.
bool ReadApeTags(TPlaylistEntry& T, QIODevice* Artwork)
{
    TAPETag tag;
    tag.ReadFromFile(T.Filename);
    if (!tag.Exists())
        return true;
    T.Title = ItemText(tag, "Title");
    T.Artist = ItemText(tag, "Artist");
    T.Album = ItemText(tag, "Album");
    T.Year = ItemText(tag, "Year");
    T.Comment = ItemText(tag, "Comment");
    T.Genre = ItemText(tag, "Genre");
    T.ReplayGain_T = ItemText(tag, "REPLAYGAIN_TRACK_GAIN");
    T.ReplayGain_A = ItemText(tag, "REPLAYGAIN_ALBUM_GAIN");
    if (Artwork) {
        const QByteArray cover = tag.SeekField(QStringLiteral("Cover Art (Front)"));
        const qsizetype zero = cover.indexOf('\0');
        const QByteArray picture = zero >= 0 ? cover.mid(zero + 1) : QByteArray();
        if (!picture.isEmpty()) {
            if (!Artwork->isOpen())
                Artwork->open(QIODevice::ReadWrite);
            Artwork->seek(0);
            Artwork->write(picture);
        }
    }
    return true;
}

bool ReadLineInTags(const QString& FN, TPlaylistEntry& T)
{
    TID3v1Rec rec;
    if (!ReadID3v1(LineInFile(FN), rec))
        return false;
    ID3v1ToEntry(rec, T);
    return true;
}

// The APE read of the additional information from target (the stream name,
// the file itself or the sidecar). FN is the audio file.
bool ReadApeAddInfo(const QString& FN, const QString& target, bool sidecar, qint64 trackId, TPlaylistEntry& T,
                    TDeferred& deferred)
{
    const TTagEditorParams p = Params();
    TAPETag tag;
    bool migration = false;
    const bool special = sidecar || target != FN;
    const bool targetExists = !special || TargetExists(target);
    if (!sidecar && !p.ApeForFlac && LowerExt(FN) == ".flac" && !targetExists) {
        if (tag.ReadFromFile(FN) && tag.Exists())
            migration = true;
    }
    if (!migration) {
        if (special && !targetExists && dmSQLite) {
            // The stream or sidecar was lost (copy, archive, other file
            // system): the database copy is the information.
            TPlaylistEntry fromDb = T;
            bool valid = false;
            if (dmSQLite->GetTrackParams(trackId, fromDb, valid) && valid) {
                T = fromDb;
                return true;
            }
        }
        if (!tag.ReadFromFile(target))
            return false;
    }
    ApeToEntry(tag, T);
    if (migration) {
        EntryToApe(T, tag, false);
        const TSavedTime mtime = p.KeepModifiedTime ? SaveModifiedTime(FN) : TSavedTime();
        // The file's tag goes only once the stream holds everything.
        if (tag.WriteToFile(target)) {
            TAPETag remover;
            if (!remover.RemoveTagFromFile(FN))
                LogStoreFailure(QStringLiteral("Unable to remove the moved APE tag. Error: %1 File name: %2")
                                    .arg(remover.LastError(), FN));
            RestoreModifiedTime(FN, mtime);
        } else {
            ReportStoreFailure(tag.LastError(), target, deferred);
        }
    }
    if (dmSQLite)
        dmSQLite->SetTrackParams(trackId, T);
    return true;
}

bool ReadAddInfo(const QString& FN, qint64 trackId, TPlaylistEntry& T, bool fromDatabase, TDeferred& deferred)
{
    if (IsLineIn(FN))
        return false;
    if (fromDatabase || gStorage == aiSQLite || gStorage == aiMySQL) {
        bool valid = false;
        return dmSQLite && dmSQLite->GetTrackParams(trackId, T, valid);
    }
    if (gStorage == aiAPE) {
        if (IsVideoFile(FN))
            return false;
        return ReadApeAddInfo(FN, GetAddInfoStreamName(FN), false, trackId, T, deferred);
    }
    if (gStorage == aiFile || gStorage == aiFileSubdir)
        return ReadApeAddInfo(FN, GetSidecarFileName(FN), true, trackId, T, deferred);
    return false;
}

TTagEditResult ReadCore(const QString& FN, qint64 ATrackId, TPlaylistEntry& T, TTagEditOptions Flags,
                        QIODevice* Artwork)
{
    TDeferred deferred;
    TTagEditResult result = 0;
    {
        std::lock_guard lock(gStoreLock);
        if (gStorage == aiNotSet)
            throw Exception(kNotSetText);
        if (!(Flags & toKeepEntry))
            T = EmptyPlaylistEntry;
        T.Filename = FN;
        const bool lineIn = IsLineIn(FN);
        if (!gSkipCacheValidation && !lineIn && !FileExists(FN))
            return 0;

        const QString ext = LowerExt(FN);
        const qint64 trackId = TrackIdFor(FN, ATrackId);
        T.TrackId = trackId;

        if (!(Flags & toAddInfoOnly)) {
            bool cached = false;
            if (dmSQLite && !Artwork) {
                const TCacheItem c = dmSQLite->CacheGet(FN, trackId, T);
                cached = c.testFlag(crTag);
                if (c.testFlag(crLength))
                    result |= trLength;
            }
            bool ok = false;
            bool fromCache = false;
            if (IsTagLibExt(ext)) {
                fromCache = cached;
                ok = cached || ReadTagLibTags(T, Artwork);
            } else if (IsApeExt(ext)) {
                fromCache = cached;
                ok = cached || ReadApeTags(T, Artwork);
            } else if (lineIn) {
                ok = ReadLineInTags(FN, T);
            }
            if (ok)
                result |= trTag;
            if (dmSQLite && ok && !fromCache)
                dmSQLite->CacheSet(FN, trackId, T, crTag);
        }

        if (Artwork && TagLogOn())
            TagLog(QStringLiteral("Artwork PS: %1 SZ: %2")
                       .arg(quintptr(Artwork), 0, 16)
                       .arg(Artwork->size()));
        if (Artwork && Artwork->size() == 0 && !IsURL(FN))
            LoadFolderArtwork(FN, *Artwork);

        if (Flags & (toAddInfo | toAddInfoOnly)) {
            if (ReadAddInfo(FN, trackId, T, Flags & toAddInfoFromDatabase, deferred))
                result |= trAdd;
        }
    }
    deferred.Flush();
    return result;
}

// ---- Writing ----

TTagEditResult WriteAddInfo(const QString& FN, qint64 trackId, const TPlaylistEntry& T, TDeferred& deferred)
{
    if (IsLineIn(FN) || !FileExists(FN))
        return 0;
    bool stored = true;
    QString target;
    QString error;
    if (gStorage == aiAPE) {
        if (!IsVideoFile(FN)) {
            target = GetAddInfoStreamName(FN);
            stored = WriteItems(target, T, false, &error);
        }
    } else if (gStorage == aiFile || gStorage == aiFileSubdir) {
        target = GetSidecarFileName(FN);
        if (gStorage == aiFileSubdir && !QDir().mkpath(FolderOf(target))) {
            error = QStringLiteral("the folder cannot be created");
            stored = false;
        } else {
            stored = WriteItems(target, T, true, &error);
        }
    }
    if (!stored) {
        // A copy that could not be updated must never win over the newer
        // database copy; when it cannot be removed either, the database
        // keeps the old values too, so that the two agree.
        QString removeError;
        bool removed = false;
        if (!RemoveStaleStore(FN, target, &removed, &removeError)) {
            ReportStoreFailure(error + QStringLiteral("; the old information could not be removed either (") +
                                   removeError + QStringLiteral("), so the database copy was left unchanged"),
                               target, deferred);
            return trAddNotStored;
        }
        ReportStoreFailure(error + (removed ? QStringLiteral("; the old information was removed and the database "
                                                             "copy holds the new values")
                                            : QStringLiteral("; the database copy holds the new values")),
                           target, deferred);
    }
    // The database copy is what a later read falls back on while the stream
    // or sidecar is missing.
    const bool db = dmSQLite && dmSQLite->SetTrackParams(trackId, T);
    if (!db)
        LogStoreFailure(QStringLiteral("Unable to store additional track information in the database. File name: %1")
                            .arg(FN));
    TTagEditResult r = 0;
    if (!stored)
        r |= trAddNotStored;
    else if (db)
        r |= trAdd;
    return r;
}

bool DeleteAddInfo(const QString& FN, TDeferred& deferred)
{
    if (IsLineIn(FN))
        return false;
    bool stored = true;
    if (gStorage == aiAPE) {
        if (!IsVideoFile(FN)) {
            const QString target = GetAddInfoStreamName(FN);
            TAPETag tag;
            stored = tag.ReadFromFile(target);
            if (stored && tag.Exists()) {
                RemoveAddInfoItems(tag);
                // An emptied stream is removed rather than left as an empty
                // tag; a tag inside the file keeps its other items.
                if (target != FN && tag.Fields().isEmpty())
                    stored = OpenByteStore(target, APEStreamSuffix)->Remove();
                else
                    stored = tag.WriteToFile(target);
                if (!stored)
                    ReportStoreFailure(tag.LastError(), target, deferred);
            }
        }
    } else if (gStorage == aiFile || gStorage == aiFileSubdir) {
        const QString sidecar = GetSidecarFileName(FN);
        stored = !QFileInfo::exists(sidecar) || QFile::remove(sidecar);
        if (!stored)
            LogStoreFailure(QStringLiteral("Unable to delete the sidecar file %1").arg(sidecar));
    }
    const bool db = dmSQLite && dmSQLite->DelTrackParams(FN);
    return stored && db;
}

TTagEditResult WriteCore(const QString& FN, qint64 ATrackId, const TPlaylistEntry& T, TTagEditOptions Flags)
{
    TDeferred deferred;
    TTagEditResult result = 0;
    {
        std::lock_guard lock(gStoreLock);
        if (gStorage == aiNotSet)
            throw Exception(kNotSetText);
        const TTagEditorParams p = Params();
        const TSavedTime mtime = p.KeepModifiedTime ? SaveModifiedTime(FN) : TSavedTime();
        const QString ext = LowerExt(FN);
        const bool lineIn = IsLineIn(FN);
        const bool supported = IsTagLibExt(ext) || lineIn;
        const qint64 trackId = TrackIdFor(FN, ATrackId);

        if (!(Flags & (toAddInfoOnly | toDeleteAddInfo))) {
            bool ok = false;
            if (IsTagLibExt(ext)) {
                const std::unique_ptr<TTagger> tagger = MakeTagger();
                tagger->Title = T.Title;
                tagger->Artist = T.Artist;
                tagger->Genre = T.Genre;
                tagger->Comment = T.Comment;
                tagger->Album = T.Album;
                tagger->Year = T.Year;
                tagger->TrackNumber = T.TrackNumber;
                tagger->Publisher = T.Publisher;
                tagger->AlbumArtist = T.AlbumArtist;
                tagger->Composer = T.Composer;
                tagger->Copyright = T.Copyright;
                ok = tagger->SaveToFile(FN);
            } else if (lineIn) {
                ok = WriteID3v1(LineInFile(FN), EntryToID3v1(T));
            }
            if (ok) {
                if (dmSQLite)
                    dmSQLite->CacheSet(FN, trackId, T, crTag);
                result |= trTag;
            }
        }

        if (Flags & (toAddInfo | toAddInfoOnly))
            result |= WriteAddInfo(FN, trackId, T, deferred);
        else if ((Flags & toDeleteAddInfo) && DeleteAddInfo(FN, deferred))
            result |= trAdd;

        if (mtime.Valid && ((result & trTag) || ((result & (trAdd | trAddNotStored)) && gStorage == aiAPE)))
            RestoreModifiedTime(FN, mtime);

        if (Flags & toShowErrors) {
            if (!supported)
                deferred.BoxText = QStringLiteral("Saving tags for this type of file is not supported.");
            else if (!(result & trTag) && !(Flags & (toAddInfoOnly | toDeleteAddInfo)))
                deferred.BoxText = QStringLiteral("An error occured while saving tag information.");
        }
    }
    deferred.Flush();
    return result;
}

} // namespace

// ---- Public ----

void InitTagEdit(TAddInfoStorageType AStorage, const TDatabaseParams& AParams)
{
    std::lock_guard lock(gStoreLock);
    APEStreamSuffix = QString(kAddInfoStreamSuffix);
    APESidecarExtension = QStringLiteral(".svdata");
    gUsrDir = AParams.UsrDir;
    if (!gUsrDir.isEmpty() && !gUsrDir.endsWith(QLatin1Char('/')))
        gUsrDir += QLatin1Char('/');
    gStorage = AStorage;
    gSkipCacheValidation = AParams.SkipCacheValidation;
    {
        std::lock_guard l(gTagLogLock);
        gTagLogDir = gUsrDir;
    }

    if (!dmSQLite)
        dmSQLite = new TdmSQLite();
    dmSQLite->SetOnError(DatabaseLogSink);
    dmSQLite->SetUserDir(gUsrDir);
    dmSQLite->SetSkipCacheValidation(AParams.SkipCacheValidation);
    dmSQLite->SetSQLiteIgnoreAccents(AParams.SQLiteIgnoreAccents);
    // Connect keeps an open connection: a new kind may need another engine.
    dmSQLite->Disconnect();
    switch (AStorage) {
    case aiAPE:
    case aiSQLite:
    case aiFile:
    case aiFileSubdir:
        dmSQLite->Connect(AParams.DBPath);
        break;
    case aiMySQL:
        dmSQLite->Connect(AParams.Host, AParams.User, AParams.Pass, AParams.Database);
        break;
    case aiNotSet:
        break;
    }
    if (!gUsrDir.isEmpty() && QFileInfo::exists(gUsrDir + QStringLiteral("taglog")))
        gTagLogOn = true;
}

void DoneTagEdit()
{
    std::lock_guard lock(gStoreLock);
    gStorage = aiNotSet;
    delete dmSQLite;
    dmSQLite = nullptr;
    gTagLogOn = false;
    std::unique_ptr<TLog> log;
    {
        std::lock_guard l(gTagLogLock);
        log = std::move(gTagLog);
        gTagLogDir.clear();
    }
    if (log)
        log->Close();
    CloseDatabaseLog();
    gTagManager.FAddInfoErrorFlag = false;
}

TAddInfoStorageType TagEditStorage()
{
    std::lock_guard lock(gStoreLock);
    return gStorage;
}

void SetTagEditorParams(const TTagEditorParams& AParams)
{
    std::lock_guard l(gParamsLock);
    gParams = AParams;
}

TTagEditorParams TagEditorParams()
{
    return Params();
}

void SetTrackInfoTaggerFactory(TTrackInfoTaggerFactory factory)
{
    std::lock_guard l(gParamsLock);
    gTaggerFactory = std::move(factory);
}

TTagEditResult ReadTrackInfo(const QString& FN, TPlaylistEntry& T, TTagEditOptions Flags, QIODevice* Artwork)
{
    if (IsSpecialEntry(FN) && !IsLineIn(FN)) {
        if (!(Flags & toKeepEntry))
            T = EmptyPlaylistEntry;
        T.Filename = FN;
        return 0;
    }
    return ReadCore(FN, -1, T, Flags, Artwork);
}

TTagEditResult ReadTrackInfoById(qint64 ATrackId, TPlaylistEntry& T, TTagEditOptions Flags, QIODevice* Artwork)
{
    const QString FN = T.Filename;
    return ReadCore(FN, ATrackId, T, Flags, Artwork);
}

TTagEditResult WriteTrackInfo(const QString& FN, const TPlaylistEntry& T, TTagEditOptions Flags)
{
    return WriteCore(FN, -1, T, Flags);
}

TTagEditResult WriteTrackInfoById(qint64 ATrackId, const TPlaylistEntry& T, TTagEditOptions Flags)
{
    return WriteCore(T.Filename, ATrackId, T, Flags);
}

QBuffer* LoadNoCoverArtwork()
{
    const QString fn = Params().NoCoverFN;
    if (fn.isEmpty())
        return nullptr;
    QFile f(fn);
    if (!f.open(QIODevice::ReadOnly))
        return nullptr;
    auto* buf = new QBuffer();
    buf->open(QIODevice::ReadWrite);
    if (!CopyAll(f, *buf)) {
        delete buf;
        return nullptr;
    }
    buf->seek(0);
    return buf;
}

bool TagLogOn()
{
    return gTagLogOn.load();
}

void TagLog(const QString& Text)
{
    if (gTagLogOn.load())
        WriteTagLogLine(Text);
}

QString GetAddInfoStreamName(const QString& FN)
{
    const QString ext = LowerExt(FN);
    if (ext == ".wav" || ext == ".wave" || ext == ".dff" || ext == ".dsf" || (ext == ".flac" && !Params().ApeForFlac))
        return FN + APEStreamSuffix;
    return FN;
}

QString GetSidecarFileName(const QString& FN)
{
    // No length prefix here: Linux paths have no 260-character limit.
    if (gStorage == aiFile)
        return FN + APESidecarExtension;
    return FolderOf(FN) + APESidecarExtension + QLatin1Char('/') + NameOf(FN) + APESidecarExtension;
}

namespace {

bool IsBareName(const QString& name)
{
    return !name.isEmpty() && name != "." && name != ".." && !name.contains(QLatin1Char('/')) &&
           !name.contains(QLatin1Char('\\'));
}

// The file names of a folder, for matching ignoring case.
const QStringList& FolderNames(QHash<QString, QStringList>& cache, const QString& folder)
{
    auto it = cache.find(folder);
    if (it == cache.end())
        it = cache.insert(folder, QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System));
    return *it;
}

} // namespace

int CleanupMetadataFiles(const QString& AFolder)
{
    QStringList sidecars;
    {
        QDirIterator it(AFolder, QDir::Files | QDir::Hidden | QDir::AllDirs | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            it.next();
            const QFileInfo fi = it.fileInfo();
            if (fi.isFile() && fi.fileName().endsWith(QLatin1String(".svdata")))
                sidecars << fi.filePath();
        }
    }
    QHash<QString, QStringList> listings;
    int moved = 0;
    for (const QString& sidecar : sidecars) {
        const QFileInfo fi(sidecar);
        const QString folder = fi.absolutePath() + QLatin1Char('/');
        const QString parent = QFileInfo(fi.absolutePath()).absolutePath() + QLatin1Char('/');
        const QString own = fi.fileName().chopped(7);
        if (!own.isEmpty() && (FileExists(folder + own) || FileExists(parent + own)))
            continue;
        TAPETag tag;
        if (!tag.ReadFromFile(sidecar))
            continue;
        const QString baseFn = QString::fromUtf8(tag.SeekField(QLatin1String(kBaseFnItem))).trimmed();
        if (!IsBareName(baseFn))
            continue;
        auto matches = [&](const QString& dir) {
            for (const QString& n : FolderNames(listings, dir))
                if (n.compare(baseFn, Qt::CaseInsensitive) == 0)
                    return true;
            return false;
        };
        if (matches(folder) || matches(parent))
            continue;
        if (DeleteFileToRecycleBin(sidecar) == 0)
            ++moved;
    }
    return moved;
}
