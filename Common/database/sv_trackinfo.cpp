#include "Common/database/sv_trackinfo.h"

#include "Common/database/sv_apetag.h"
#include "Common/database/sv_databaselog.h"
#include "Common/database/sv_dbtracks.h"
#include "Common/database/sv_id3v1.h"
#include "Common/database/sv_taglibbinding.h"
#include "Common/database/sv_trackdb.h"
#include "Common/sv_entrykinds.h"
#include "Common/sv_playlistcmd.h"
#include "Utils/nv_log.h"
#include "Utils/nv_messagebox.h"
#include "Utils/nv_utils.h"
#include "platform/fs/sv_atomicfile.h"
#include "platform/fs/sv_filemove.h"
#include "platform/fs/sv_leftovers.h"
#include "platform/fs/sv_process.h"
#include "platform/fs/sv_readall.h"
#include "platform/fs/sv_regularfile.h"
#include "platform/fs/sv_savecancel.h"
#include "platform/fs/sv_xattr.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <fcntl.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <shared_mutex>

namespace {

const QString kNotSetText = QStringLiteral("AdditionalInfoStorage is not set.");
constexpr qint64 kCopyBuffer = 1024 * 1024;

// ---- Unit state ----

// The store's locks. gConfigLock guards the kind and the folders: every read
// and write holds it shared, InitTagEdit and DoneTagEdit alone. A file's lock
// is held for each whole read and write of that file (and by a
// TTrackInfoBatch for all of its files), so two of them never interleave on
// one file while different files are read and written at the same time.
std::shared_mutex gConfigLock;

class TFileLocks {
public:
    // AKeys sorted and without repeats: holders of several files all take
    // them in one order, so they never wait for each other in a ring.
    void Lock(const QStringList& AKeys)
    {
        std::unique_lock l(FLock);
        for (const QString& k : AKeys) {
            FFree.wait(l, [&] { return !FHeld.contains(k); });
            FHeld.insert(k);
        }
    }

    // All of AKeys at once, or none when one of them is held.
    bool TryLock(const QStringList& AKeys)
    {
        std::lock_guard l(FLock);
        for (const QString& k : AKeys)
            if (FHeld.contains(k))
                return false;
        for (const QString& k : AKeys)
            FHeld.insert(k);
        return true;
    }

    void Unlock(const QStringList& AKeys)
    {
        {
            std::lock_guard l(FLock);
            for (const QString& k : AKeys)
                FHeld.remove(k);
        }
        FFree.notify_all();
    }

private:
    std::mutex FLock;
    std::condition_variable FFree;
    QSet<QString> FHeld;
};

TFileLocks gFileLocks;

// The kind lock shared, then the locks of AFiles.
class TStoreHold {
public:
    explicit TStoreHold(const QStringList& AFiles)
        : FConfig(gConfigLock)
    {
        SetKeys(AFiles);
        gFileLocks.Lock(FKeys);
        FHolds = true;
    }
    // Without waiting: Holds() tells whether it took them.
    TStoreHold(const QStringList& AFiles, std::try_to_lock_t)
        : FConfig(gConfigLock, std::try_to_lock)
    {
        SetKeys(AFiles);
        FHolds = FConfig.owns_lock() && gFileLocks.TryLock(FKeys);
    }
    ~TStoreHold()
    {
        if (FHolds)
            gFileLocks.Unlock(FKeys);
    }
    TStoreHold(const TStoreHold&) = delete;
    TStoreHold& operator=(const TStoreHold&) = delete;
    bool Holds() const { return FHolds; }

private:
    void SetKeys(const QStringList& AFiles)
    {
        FKeys.reserve(AFiles.size());
        for (const QString& f : AFiles)
            FKeys << FileNameKey(f);
        FKeys.sort();
        FKeys.removeDuplicates();
    }

    std::shared_lock<std::shared_mutex> FConfig;
    QStringList FKeys;
    bool FHolds = false;
};

// Written under gConfigLock alone (InitTagEdit) and read under it shared.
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

// LastTrackInfoWriteError of this thread.
thread_local QString tLastWriteError;
thread_local QString tLastWriteReason; // the same without the file
// TTrackInfoReportsToCaller objects alive on this thread.
thread_local int tReportsToCaller = 0;

void NoteWriteError(const QString& error, const QString& file)
{
    tLastWriteError = error + QStringLiteral(" (") + file + QLatin1Char(')');
    tLastWriteReason = error;
}

// LastTagWriteError of this thread.
thread_local QString tLastTagError;

// The identity of a file before its tags are saved, to tell afterwards
// whether another program changed it meanwhile.
struct TFileStamp {
    bool Valid = false;
    struct stat St {};
};

TFileStamp StampOf(const QString& FN)
{
    TFileStamp s;
    s.Valid = ::stat(QFile::encodeName(FN).constData(), &s.St) == 0;
    return s;
}

// Why a tag save of FN failed, from what the file and its file system say
// now: the tag library answers only that it could not write.
QString TagSaveFailureReason(const QString& FN, const TFileStamp& before)
{
    const QByteArray path = QFile::encodeName(FN);
    struct stat now {};
    if (::stat(path.constData(), &now) != 0)
        return errno == ENOENT ? QStringLiteral("The file no longer exists")
                               : QStringLiteral("The file cannot be reached: ") + QString::fromLocal8Bit(strerror(errno));
    struct statvfs fs {};
    const QByteArray folder = QFile::encodeName(QFileInfo(FN).absolutePath());
    if (::statvfs(folder.constData(), &fs) == 0) {
        if (fs.f_flag & ST_RDONLY)
            return QStringLiteral("The file system is read-only");
        if (qint64(fs.f_bavail) * qint64(fs.f_frsize) < qint64(now.st_size) + 65536)
            return QStringLiteral("There is not enough free space on the disk");
    }
    if (::access(path.constData(), R_OK | W_OK) != 0)
        return QStringLiteral("The file cannot be written: ") + QString::fromLocal8Bit(strerror(errno));
    if (::access(folder.constData(), W_OK) != 0)
        return QStringLiteral("Its folder takes no new files: ") + QString::fromLocal8Bit(strerror(errno));
    // Not the time: a failed save may touch it without changing a byte.
    if (before.Valid && (now.st_ino != before.St.st_ino || now.st_size != before.St.st_size))
        return QStringLiteral("The file was changed by another program while its tags were being saved");
    return QStringLiteral("The tag library could not write the file");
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

// The sidecar of FN for kind aiFile or aiFileSubdir. No length prefix here:
// Linux paths have no 260-character limit.
QString SidecarFileName(const QString& FN, TAddInfoStorageType kind)
{
    if (kind == aiFile)
        return FN + APESidecarExtension;
    return FolderOf(FN) + APESidecarExtension + QLatin1Char('/') + NameOf(FN) + APESidecarExtension;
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
    NoteWriteError(error, target);
    if (tReportsToCaller == 0 && !gTagManager.FAddInfoErrorFlag.exchange(true))
        deferred.Reports << text;
}

// Writes T's items into the APE tag of target, keeping every other item.
// With AOnly, only those fields come from T and the others keep what the
// tag holds at this moment (another program may have written it since T was
// read); *merged then receives the record as written. False with the reason
// in *error; *unread when that was the read of the old copy.
bool WriteItems(const QString& target, const TPlaylistEntry& T, bool sidecar, QString* error, bool* unread,
                const TTracks2Fields* AOnly = nullptr, std::optional<TPlaylistEntry>* merged = nullptr)
{
    TAPETag tag;
    if (!tag.ReadFromFile(target)) {
        *error = QStringLiteral("the file cannot be read (") + tag.LastError() + QLatin1Char(')');
        *unread = true;
        return false;
    }
    // A target without a tag has nothing newer than T (whose values then
    // came from the database copy).
    if (AOnly && tag.Exists()) {
        TPlaylistEntry now = T;
        ApeToEntry(tag, now);
        CopyTracks2Fields(T, now, *AOnly);
        EntryToApe(now, tag, sidecar);
        if (merged)
            *merged = std::move(now);
    } else {
        EntryToApe(T, tag, sidecar);
    }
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
        // A file that never had an APE tag has no old values that could win
        // over the database copy: the read takes that copy.
        TAPETag tag;
        if (tag.ReadFromFile(FN) && !tag.Exists())
            return true;
        *error = tag.Exists() ? QStringLiteral("it is part of the audio file's APE tag")
                              : QStringLiteral("the audio file cannot be read (") + tag.LastError() +
                                    QLatin1Char(')');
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
    if (!OpenRegularFile(f, QIODevice::ReadOnly))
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

// ---- Reading and writing in steps ----
//
// A read (and the write of the additional information) is split into the
// work on the file and the work on the database, so that a batch of files can
// do the file work outside the database lock and the database work of all of
// them in one transaction. ReadCore and WriteCore run the same steps one
// after the other for a single file.

// One read in progress.
struct TReadWork {
    QString FN;
    TTagEditOptions Flags = 0;
    QIODevice* Artwork = nullptr;
    bool Exists = false;        // the read goes on (the file is there, or a line input)
    TDateTime FileTime = 0;     // last-write time for the cache (0 for a missing file)
    qint64 TrackId = -1;
    TCacheItem Cached;          // valid cache parts copied into the record
    bool RowFetched = false;    // Row holds the database's row
    bool RowRead = false;       // its query ran
    bool RowValid = false;
    TPlaylistEntry Row;         // valid tracks2 fields, when RowValid
    TTagEditResult Result = 0;
    bool UseCache = true;       // the tag cache may answer (never for a write's read)
    bool CacheTags = false;     // tags read from the file go to the cache
    bool StoreRow = false;      // the additional information read goes to the database
    TPlaylistEntry Stored;      // what StoreRow writes
};

bool WantsAddInfo(const TReadWork& w)
{
    return (w.Flags & (toAddInfo | toAddInfoOnly)) != 0;
}

// Step 1, files: resets the record; whether there is anything to read, and
// the file's time. False: nothing more to do (result 0).
bool ReadStepStat(TReadWork& w, TPlaylistEntry& T)
{
    if (!(w.Flags & toKeepEntry))
        T = EmptyPlaylistEntry;
    T.Filename = w.FN;
    const bool lineIn = IsLineIn(w.FN);
    w.Exists = gSkipCacheValidation || lineIn || FileExists(w.FN);
    if (w.Exists)
        w.FileTime = GetFileModifiedTime(w.FN);
    return w.Exists;
}

// Step 2, database: the identifier, the valid cache parts and, when
// AFetchRow, the stored row (a batch takes it for every file at once; a
// single read only where the file step needs it).
void ReadStepDatabase(TReadWork& w, TPlaylistEntry& T, qint64 ATrackId, bool AFetchRow)
{
    w.TrackId = TrackIdFor(w.FN, ATrackId);
    T.TrackId = w.TrackId;
    if (!dmSQLite)
        return;
    if (!(w.Flags & toAddInfoOnly) && !w.Artwork && w.UseCache) {
        w.Cached = dmSQLite->CacheGet(w.FN, w.TrackId, T, w.FileTime);
        if (w.Cached.testFlag(crLength))
            w.Result |= trLength;
    }
    if (AFetchRow && WantsAddInfo(w) && !IsLineIn(w.FN)) {
        w.RowRead = w.TrackId >= 0 && dmSQLite->GetTrackParams(w.TrackId, w.Row, w.RowValid);
        w.RowFetched = true;
    }
}

// The stored row: the one fetched in step 2, else asked now. False when its
// query did not run, or could not: without the track's id (its lookup
// failed) there is no row to ask for, which is no empty row.
bool StoredRow(TReadWork& w, bool& AValid)
{
    if (!w.RowFetched) {
        w.RowRead = dmSQLite && w.TrackId >= 0 && dmSQLite->GetTrackParams(w.TrackId, w.Row, w.RowValid);
        w.RowFetched = true;
    }
    AValid = w.RowValid;
    return w.RowRead;
}

// The APE read of the additional information from target (the stream name,
// the file itself or the sidecar). FN is the audio file.
bool ReadApeAddInfo(TReadWork& w, const QString& target, bool sidecar, TPlaylistEntry& T, TDeferred& deferred)
{
    const QString& FN = w.FN;
    const TTagEditorParams p = Params();
    TAPETag tag;
    bool migration = false;
    const bool special = sidecar || target != FN;
    const bool targetExists = !special || TargetExists(target);
    if (!sidecar && !p.ApeForFlac && LowerExt(FN) == ".flac" && !targetExists) {
        if (tag.ReadFromFile(FN) && tag.Exists())
            migration = true;
    }
    // The database copy, when it holds the information.
    auto takeStoredCopy = [&] {
        bool valid = false;
        if (!dmSQLite || !StoredRow(w, valid) || !valid)
            return false;
        CopyTracks2Fields(w.Row, T);
        T.TrackId = w.TrackId;
        return true;
    };
    if (!migration) {
        // The stream or sidecar was lost (copy, archive, other file system):
        // the database copy is the information.
        if (special && !targetExists && takeStoredCopy())
            return true;
        if (!tag.ReadFromFile(target))
            return false;
        // The same for an audio file without any APE tag (another program
        // stripped it): "no information" must not overwrite what the
        // database still knows.
        if (!special && !tag.Exists() && takeStoredCopy())
            return true;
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
    if (dmSQLite) {
        w.StoreRow = true;
        w.Stored = T;
    }
    return true;
}

bool ReadAddInfo(TReadWork& w, TPlaylistEntry& T, TDeferred& deferred)
{
    const QString& FN = w.FN;
    if (IsLineIn(FN))
        return false;
    if ((w.Flags & toAddInfoFromDatabase) || gStorage == aiSQLite || gStorage == aiMySQL) {
        bool valid = false;
        if (!dmSQLite || !StoredRow(w, valid))
            return false;
        if (valid) {
            CopyTracks2Fields(w.Row, T);
            T.TrackId = w.TrackId;
        }
        return true;
    }
    if (gStorage == aiAPE) {
        if (IsVideoFile(FN))
            return false;
        return ReadApeAddInfo(w, GetAddInfoStreamName(FN), false, T, deferred);
    }
    if (gStorage == aiFile || gStorage == aiFileSubdir)
        return ReadApeAddInfo(w, GetSidecarFileName(FN), true, T, deferred);
    return false;
}

// Step 3, files: the tags (unless the cache had them), the artwork, the
// additional information.
void ReadStepFiles(TReadWork& w, TPlaylistEntry& T, TDeferred& deferred)
{
    const QString ext = LowerExt(w.FN);
    const bool lineIn = IsLineIn(w.FN);
    if (!(w.Flags & toAddInfoOnly)) {
        const bool cached = w.Cached.testFlag(crTag);
        bool ok = false;
        bool fromCache = false;
        if (IsTagLibExt(ext)) {
            fromCache = cached;
            ok = cached || ReadTagLibTags(T, w.Artwork);
        } else if (IsApeExt(ext)) {
            fromCache = cached;
            ok = cached || ReadApeTags(T, w.Artwork);
        } else if (lineIn) {
            ok = ReadLineInTags(w.FN, T);
        }
        if (ok)
            w.Result |= trTag;
        w.CacheTags = dmSQLite && ok && !fromCache;
    }

    if (w.Artwork && TagLogOn())
        TagLog(QStringLiteral("Artwork PS: %1 SZ: %2")
                   .arg(QString::number(quintptr(w.Artwork), 16), QString::number(w.Artwork->size())));
    if (w.Artwork && w.Artwork->size() == 0 && !IsURL(w.FN))
        LoadFolderArtwork(w.FN, *w.Artwork);

    if (WantsAddInfo(w) && ReadAddInfo(w, T, deferred))
        w.Result |= trAdd;
}

// Step 4, database: the tags read go to the cache, the additional
// information read to the stored row. AWritten: a write of the additional
// information followed and stores its own copy.
void ReadStepStore(TReadWork& w, const TPlaylistEntry& T, bool AWritten)
{
    if (!dmSQLite)
        return;
    if (w.CacheTags)
        dmSQLite->CacheSet(w.FN, w.TrackId, T, crTag, w.FileTime);
    // The file holds what was read; the copy only follows it, and the next
    // read or write brings it up to date. So, like the tag cache, it is
    // left as it was while another program holds the write lock: a read
    // (the tag editor's, on the main thread) never waits for one.
    if (w.StoreRow && !AWritten)
        dmSQLite->SetTrackParams(w.TrackId, w.Stored, false);
}

// The read of one file; the caller holds the store's lock of FN. AUseCache
// false: the tags come from the file, whatever the cache holds (the cache
// goes by the last-write time alone, within a window, and a write must
// start from what the file holds).
TTagEditResult ReadHeld(const QString& FN, qint64 ATrackId, TPlaylistEntry& T, TTagEditOptions Flags,
                        QIODevice* Artwork, TDeferred& deferred, bool AUseCache = true)
{
    if (gStorage == aiNotSet)
        throw Exception(kNotSetText);
    TReadWork w;
    w.FN = FN;
    w.Flags = Flags;
    w.Artwork = Artwork;
    w.UseCache = AUseCache;
    if (!ReadStepStat(w, T))
        return 0;
    ReadStepDatabase(w, T, ATrackId, false);
    ReadStepFiles(w, T, deferred);
    ReadStepStore(w, T, false);
    return w.Result;
}

TTagEditResult ReadCore(const QString& FN, qint64 ATrackId, TPlaylistEntry& T, TTagEditOptions Flags,
                        QIODevice* Artwork)
{
    TDeferred deferred;
    TTagEditResult result = 0;
    {
        const TStoreHold hold({FN});
        result = ReadHeld(FN, ATrackId, T, Flags, Artwork, deferred);
    }
    deferred.Flush();
    return result;
}

// ---- Writing ----

// The file half of writing the additional information: the stream, the tag
// or the sidecar that the kind names.
struct TAddInfoWrite {
    bool Skipped = false;       // a line input or a missing file: nothing written
    bool Stored = true;         // the file part is written (or the kind keeps none)
    bool WriteDatabase = true;  // the database copy may be written
    bool Changed = false;       // the file part changed the disk
    bool Dropped = false;       // the user cancelled the save before it changed anything
    bool Unread = false;        // the old copy could not be read and was left alone
    // The record the file part holds now, when it merged a fresh read.
    std::optional<TPlaylistEntry> Merged;
};

// AOnly: the fields the writer changed (null: all of them).
TAddInfoWrite WriteAddInfoFiles(const QString& FN, const TPlaylistEntry& T, TDeferred& deferred,
                                const TTracks2Fields* AOnly = nullptr)
{
    TAddInfoWrite w;
    if (IsLineIn(FN) || !FileExists(FN)) {
        w.Skipped = true;
        w.WriteDatabase = false;
        return w;
    }
    QString target;
    QString error;
    if (gStorage == aiAPE) {
        if (!IsVideoFile(FN)) {
            target = GetAddInfoStreamName(FN);
            w.Stored = WriteItems(target, T, false, &error, &w.Unread, AOnly, &w.Merged);
        }
    } else if (gStorage == aiFile || gStorage == aiFileSubdir) {
        target = GetSidecarFileName(FN);
        if (gStorage == aiFileSubdir && !QDir().mkpath(FolderOf(target))) {
            error = QStringLiteral("the folder cannot be created");
            w.Stored = false;
        } else {
            w.Stored = WriteItems(target, T, true, &error, &w.Unread, AOnly, &w.Merged);
        }
    }
    w.Changed = w.Stored && !target.isEmpty();
    if (!w.Stored && SaveDropped()) {
        // Cancelled: the stream, tag or sidecar is as it was, and so stays
        // the database copy.
        w.Dropped = true;
        w.WriteDatabase = false;
        return w;
    }
    if (w.Unread) {
        // What cannot be read may be another program's information: it is
        // never removed, and the database copy stays as it is, so that the
        // two still agree once it can be read again.
        ReportStoreFailure(error + QStringLiteral("; it was left as it is and nothing was written"), target,
                           deferred);
        w.WriteDatabase = false;
        return w;
    }
    if (!w.Stored) {
        // A copy that could not be updated must never win over the newer
        // database copy; when it cannot be removed either, the database
        // keeps the old values too, so that the two agree.
        QString removeError;
        bool removed = false;
        if (!RemoveStaleStore(FN, target, &removed, &removeError)) {
            ReportStoreFailure(error + QStringLiteral("; the old information could not be removed either (") +
                                   removeError + QStringLiteral("), so the database copy was left unchanged"),
                               target, deferred);
            w.WriteDatabase = false;
            return w;
        }
        ReportStoreFailure(error + (removed ? QStringLiteral("; the old information was removed and the database "
                                                             "copy holds the new values")
                                            : QStringLiteral("; the database copy holds the new values")),
                           target, deferred);
    }
    return w;
}

// The database half: the copy that a later read falls back on while the
// stream or sidecar is missing.
TTagEditResult WriteAddInfoDatabase(const QString& FN, qint64 trackId, const TPlaylistEntry& T,
                                    const TAddInfoWrite& w, const TTracks2Fields* AOnly = nullptr)
{
    if (w.Skipped) {
        NoteWriteError(IsLineIn(FN) ? QStringLiteral("A line input keeps no additional information")
                                    : QStringLiteral("The file does not exist"),
                       FN);
        return 0;
    }
    if (w.Dropped || (!w.Changed && !SaveMayChangeFile())) {
        NoteWriteError(QString::fromLatin1(kSaveCancelledText), FN);
        return 0;
    }
    if (!w.WriteDatabase)
        return trAddNotStored | (w.Unread ? trAddUnread : 0);
    // The row takes what the file part holds; where the database is the
    // store, the fields the writer did not change keep what the row holds
    // now (the player counts plays into it meanwhile).
    TPlaylistEntry merged;
    const TPlaylistEntry* row = &T;
    if (w.Merged) {
        row = &*w.Merged;
    } else if (AOnly && dmSQLite && (gStorage == aiSQLite || gStorage == aiMySQL)) {
        bool valid = false;
        TPlaylistEntry now;
        if (trackId >= 0 && dmSQLite->GetTrackParams(trackId, now, valid) && valid) {
            merged = T;
            CopyTracks2Fields(now, merged);
            CopyTracks2Fields(T, merged, *AOnly);
            row = &merged;
        }
    }
    const bool db = dmSQLite && dmSQLite->SetTrackParams(trackId, *row);
    if (!db) {
        LogStoreFailure(QStringLiteral("Unable to store additional track information in the database. File name: %1")
                            .arg(FN));
        const QString why = dmSQLite ? LastDatabaseError() : QString();
        if (w.Stored || tLastWriteError.isEmpty())
            NoteWriteError(QStringLiteral("The database did not store it") +
                               (why.isEmpty() ? QString() : QStringLiteral(": ") + why),
                           FN);
    }
    TTagEditResult r = 0;
    if (!w.Stored)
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
                if (!stored && SaveDropped())
                    return false;
                if (!stored)
                    ReportStoreFailure(tag.LastError(), target, deferred);
            }
        }
    } else if (gStorage == aiFile || gStorage == aiFileSubdir) {
        const QString sidecar = GetSidecarFileName(FN);
        if (QFileInfo::exists(sidecar) && !SaveMayChangeFile())
            return false;
        stored = !QFileInfo::exists(sidecar) || QFile::remove(sidecar);
        if (!stored)
            LogStoreFailure(QStringLiteral("Unable to delete the sidecar file %1").arg(sidecar));
    }
    if (!SaveMayChangeFile())
        return false;
    const bool db = dmSQLite && dmSQLite->DelTrackParams(FN);
    return stored && db;
}

// What a killed writer of ours left beside a track goes at the track's next
// save, whichever way the save changes the file (a copy, in place, or only
// its extended attribute).
void CleanTrackFolder(const QString& FN)
{
    CleanFolderBeforeWrite(QFile::encodeName(QFileInfo(FN).absolutePath()).toStdString());
}

// The write of one file; the caller holds the store's lock of FN. AOnly:
// the additional-information fields the writer changed, which alone are
// taken from T over a read at the moment of writing (null: all of T).
TTagEditResult WriteHeld(const QString& FN, qint64 ATrackId, const TPlaylistEntry& T, TTagEditOptions Flags,
                         TDeferred& deferred, const TTracks2Fields* AOnly = nullptr)
{
    TTagEditResult result = 0;
    tLastWriteError.clear();
    tLastWriteReason.clear();
    tLastTagError.clear();
    if (gStorage == aiNotSet)
        throw Exception(kNotSetText);
    // The tags, the additional information and the database row are one
    // save: a Cancel drops it until its first change, then it goes on.
    const TSaveFileScope saving(QFile::encodeName(FN).toStdString());
    if (SaveDropped()) {
        NoteWriteError(QString::fromLatin1(kSaveCancelledText), FN);
        return 0;
    }
    CleanTrackFolder(FN);
    const TTagEditorParams p = Params();
    const TSavedTime mtime = p.KeepModifiedTime ? SaveModifiedTime(FN) : TSavedTime();
    const QString ext = LowerExt(FN);
    const bool lineIn = IsLineIn(FN);
    const bool supported = IsTagLibExt(ext) || lineIn;
    const qint64 trackId = TrackIdFor(FN, ATrackId);

    if (!(Flags & (toAddInfoOnly | toDeleteAddInfo))) {
        bool ok = false;
        const TFileStamp before = StampOf(FN);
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
            SaveChangedFile();
            if (dmSQLite)
                dmSQLite->CacheSet(FN, trackId, T, crTag, GetFileModifiedTime(FN), true);
            result |= trTag;
        } else if (SaveDropped()) {
            NoteWriteError(QString::fromLatin1(kSaveCancelledText), FN);
            return 0;
        } else {
            tLastTagError = supported ? TagSaveFailureReason(FN, before)
                                      : QStringLiteral("Saving tags for this type of file is not supported");
        }
    }

    if (Flags & (toAddInfo | toAddInfoOnly)) {
        const TAddInfoWrite w = WriteAddInfoFiles(FN, T, deferred, AOnly);
        result |= WriteAddInfoDatabase(FN, trackId, T, w, AOnly);
    } else if ((Flags & toDeleteAddInfo) && DeleteAddInfo(FN, deferred)) {
        result |= trAdd;
    }
    if (SaveDropped())
        return result; // nothing changed: no time to restore, no box

    if (mtime.Valid && ((result & trTag) || ((result & (trAdd | trAddNotStored)) && gStorage == aiAPE)))
        RestoreModifiedTime(FN, mtime);

    if (Flags & toShowErrors) {
        if (!supported)
            deferred.BoxText = QStringLiteral("Saving tags for this type of file is not supported.");
        else if (!(result & trTag) && !(Flags & (toAddInfoOnly | toDeleteAddInfo)))
            deferred.BoxText = QStringLiteral("An error occured while saving tag information.");
    }
    return result;
}

// ---- The record of a save of both parts ----
//
// A write of the tags and of the additional information changes two places
// one after the other (the audio file's tags, then its APE tail, stream,
// sidecar or database row), each of them whole or not at all; a kill
// between the two leaves the first one done and the other not. So before
// the first changes, a record of the save (the file, the write's flags and
// the fields the writer changed with their values) is made durable in the
// data folder; it goes once the write has returned.

constexpr qint64 kUpdateRecordMaxBytes = 4 * 1024 * 1024;

// Under gConfigLock (gUsrDir). Empty without a data folder.
QString UpdateRecordPath(const QString& FN)
{
    if (gUsrDir.isEmpty())
        return QString();
    const QByteArray hash = QCryptographicHash::hash(FileNameKey(FN).toUtf8(), QCryptographicHash::Sha1).toHex();
    return gUsrDir + QStringLiteral("PendingSaves/") + QString::fromLatin1(hash) + QStringLiteral(".json");
}

struct TUpdateRecord {
    QString File;
    TTagEditOptions Flags = 0;
    TPlaylistEntry Values;
    TTagInfoFields Tags;
    TTracks2Fields Info;
};

bool WritesBothParts(const QString& FN, TTagEditOptions Flags)
{
    return (Flags & toAddInfo) && !(Flags & (toAddInfoOnly | toDeleteAddInfo)) && IsTagLibExt(LowerExt(FN));
}

bool WriteUpdateRecord(const QString& path, const TUpdateRecord& r, QString* error)
{
    QJsonObject o;
    o.insert(QStringLiteral("file"), r.File);
    o.insert(QStringLiteral("flags"), int(r.Flags));
    o.insert(QStringLiteral("tags"), TagInfoFieldsToJson(r.Values, r.Tags));
    o.insert(QStringLiteral("info"), Tracks2FieldsToJson(r.Values, r.Info));
    const QByteArray data = QJsonDocument(o).toJson(QJsonDocument::Compact);
    if (data.size() > kUpdateRecordMaxBytes) {
        *error = QStringLiteral("the record is too large");
        return false;
    }
    if (!QDir().mkpath(FolderOf(path))) {
        *error = QStringLiteral("its folder cannot be created");
        return false;
    }
    const int err = ReplaceFileContents(path, data);
    if (err != 0)
        *error = AtomicFileErrorText(err);
    return err == 0;
}

enum class TRecordRead { None, Read, Damaged };

TRecordRead ReadUpdateRecord(const QString& path, TUpdateRecord& r)
{
    QFile f(path);
    if (!QFileInfo::exists(path))
        return TRecordRead::None;
    if (!OpenRegularFile(f, QIODevice::ReadOnly))
        return TRecordRead::Damaged;
    bool ok = false;
    const QByteArray data = ReadAtMost(f, kUpdateRecordMaxBytes, &ok);
    if (!ok || data.size() > kUpdateRecordMaxBytes)
        return TRecordRead::Damaged;
    QJsonParseError perr{};
    const QJsonDocument doc = QJsonDocument::fromJson(data, &perr);
    if (perr.error != QJsonParseError::NoError || !doc.isObject())
        return TRecordRead::Damaged;
    const QJsonObject o = doc.object();
    r.File = o.value(QStringLiteral("file")).toString();
    r.Flags = TTagEditOptions(o.value(QStringLiteral("flags")).toInt());
    r.Tags = TagInfoFieldsFromJson(o.value(QStringLiteral("tags")).toObject(), r.Values);
    r.Info = Tracks2FieldsFromJson(o.value(QStringLiteral("info")).toObject(), r.Values);
    if (r.File.isEmpty() || !WritesBothParts(r.File, r.Flags))
        return TRecordRead::Damaged;
    return TRecordRead::Read;
}

void RemoveUpdateRecord(const QString& path)
{
    if (!path.isEmpty() && QFileInfo::exists(path) && !QFile::remove(path))
        LogStoreFailure(QStringLiteral("Unable to remove the record of a finished save: %1").arg(path));
}

// An update's write, the caller holding FN's lock: the record first when
// the write changes both parts, the write, then the record goes (a failure
// that the write reports is the caller's to tell; only a kill leaves it).
TTagEditResult WriteUpdate(const QString& FN, qint64 ATrackId, const TPlaylistEntry& T, TTagEditOptions Flags,
                           const TTracks2Fields& AOnly, const TTagInfoFields& ATags, TDeferred& deferred)
{
    QString record;
    if (WritesBothParts(FN, Flags)) {
        record = UpdateRecordPath(FN);
        QString error;
        if (!record.isEmpty() && !WriteUpdateRecord(record, {FN, Flags, T, ATags, AOnly}, &error)) {
            LogStoreFailure(QStringLiteral("Unable to keep the record of a save (%1): %2").arg(error, FN));
            record.clear();
        }
    }
    struct TRemove {
        QString Path;
        ~TRemove() { RemoveUpdateRecord(Path); }
    } remove{record};
    return WriteHeld(FN, ATrackId, T, Flags, deferred, &AOnly);
}

TTagEditResult WriteCore(const QString& FN, qint64 ATrackId, const TPlaylistEntry& T, TTagEditOptions Flags)
{
    TDeferred deferred;
    TTagEditResult result = 0;
    {
        const TStoreHold hold({FN});
        result = WriteHeld(FN, ATrackId, T, Flags, deferred);
    }
    deferred.Flush();
    return result;
}

} // namespace

// ---- Many files in steps ----

struct TTrackInfoBatch::TItem {
    TReadWork Read;
    TPlaylistEntry Entry;
    bool Written = false;
    TAddInfoWrite Write;
    TTagEditResult WriteResult = 0;
};

struct TTrackInfoBatch::TImpl {
    explicit TImpl(const QStringList& AFiles)
        : Hold(AFiles)
    {
    }
    TImpl(const QStringList& AFiles, std::try_to_lock_t)
        : Hold(AFiles, std::try_to_lock)
    {
    }
    TStoreHold Hold;
    std::vector<TItem> Items;
};

TTrackInfoBatch::TTrackInfoBatch(const QStringList& AFiles)
    : F(std::make_unique<TImpl>(AFiles))
{
    MakeItems(AFiles);
}

TTrackInfoBatch::TTrackInfoBatch(const QStringList& AFiles, std::try_to_lock_t)
    : F(std::make_unique<TImpl>(AFiles, std::try_to_lock))
{
    MakeItems(AFiles);
}

void TTrackInfoBatch::MakeItems(const QStringList& AFiles)
{
    if (gStorage == aiNotSet)
        throw Exception(kNotSetText);
    F->Items.resize(size_t(AFiles.size()));
    for (qsizetype i = 0; i < AFiles.size(); ++i) {
        F->Items[size_t(i)].Read.FN = AFiles[i];
        F->Items[size_t(i)].Read.Flags = toAddInfo;
    }
}

bool TTrackInfoBatch::HoldsFiles() const
{
    return F->Hold.Holds();
}

TTrackInfoBatch::~TTrackInfoBatch() = default;

int TTrackInfoBatch::Count() const
{
    return int(F->Items.size());
}

void TTrackInfoBatch::Stat(int i)
{
    TItem& it = F->Items.at(size_t(i));
    ReadStepStat(it.Read, it.Entry);
}

void TTrackInfoBatch::ReadDatabase(int i, qint64 ATrackId)
{
    TItem& it = F->Items.at(size_t(i));
    if (it.Read.Exists)
        ReadStepDatabase(it.Read, it.Entry, ATrackId, true);
}

void TTrackInfoBatch::ReadFiles(int i)
{
    TItem& it = F->Items.at(size_t(i));
    if (!it.Read.Exists)
        return;
    TDeferred deferred;
    ReadStepFiles(it.Read, it.Entry, deferred);
    deferred.Flush();
}

TPlaylistEntry& TTrackInfoBatch::Entry(int i)
{
    return F->Items.at(size_t(i)).Entry;
}

TTagEditResult TTrackInfoBatch::ReadResult(int i) const
{
    return F->Items.at(size_t(i)).Read.Result;
}

void TTrackInfoBatch::WriteFiles(int i)
{
    TItem& it = F->Items.at(size_t(i));
    TDeferred deferred;
    const TTagEditorParams p = Params();
    CleanTrackFolder(it.Read.FN);
    const TSavedTime mtime = p.KeepModifiedTime ? SaveModifiedTime(it.Read.FN) : TSavedTime();
    const TSaveFileScope saving(QFile::encodeName(it.Read.FN).toStdString());
    it.Write = WriteAddInfoFiles(it.Read.FN, it.Entry, deferred);
    it.Written = true;
    // Only the APE kind writes into the audio file itself.
    if (mtime.Valid && !it.Write.Skipped && gStorage == aiAPE)
        RestoreModifiedTime(it.Read.FN, mtime);
    deferred.Flush();
}

void TTrackInfoBatch::StoreDatabase(int i)
{
    TItem& it = F->Items.at(size_t(i));
    if (it.Read.Exists)
        ReadStepStore(it.Read, it.Entry, it.Written && it.Write.WriteDatabase);
    if (it.Written) {
        const qint64 id = it.Read.TrackId != -1 ? it.Read.TrackId : TrackIdFor(it.Read.FN, -1);
        it.WriteResult = WriteAddInfoDatabase(it.Read.FN, id, it.Entry, it.Write);
    }
}

TTagEditResult TTrackInfoBatch::WriteResult(int i) const
{
    return F->Items.at(size_t(i)).WriteResult;
}

qint64 TTrackInfoBatch::TrackId(int i) const
{
    return F->Items.at(size_t(i)).Read.TrackId;
}

// ---- Public ----

void InitTagEdit(TAddInfoStorageType AStorage, const TDatabaseParams& AParams)
{
    std::unique_lock lock(gConfigLock);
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
    std::unique_lock lock(gConfigLock);
    gStorage = aiNotSet;
    delete dmSQLite;
    dmSQLite = nullptr;
    SetTrackDatabaseExpected(false);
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
    std::shared_lock lock(gConfigLock);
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

TTrackInfoUpdate UpdateTrackInfo(const QString& FN, TTagEditOptions ReadFlags, const TTrackInfoChange& Change,
                                 qint64 ATrackId)
{
    TTrackInfoUpdate u;
    TDeferred deferred;
    {
        const TStoreHold hold({FN});
        TPlaylistEntry T;
        T.Filename = FN;
        u.Read = ReadHeld(FN, ATrackId, T, ReadFlags & ~toKeepEntry, nullptr, deferred, false);
        const TPlaylistEntry read = T;
        const std::optional<TTagEditOptions> write = Change ? Change(T, u.Read) : std::nullopt;
        if (write) {
            u.Written = WriteUpdate(FN, ATrackId, T, *write, ChangedTracks2Fields(read, T),
                                    ChangedTagInfoFields(read, T), deferred);
            u.WriteTried = true;
            u.WriteError = tLastWriteError;
            u.TagWriteError = tLastTagError;
        }
    }
    deferred.Flush();
    return u;
}

TTrackInfoReportsToCaller::TTrackInfoReportsToCaller()
{
    ++tReportsToCaller;
}

TTrackInfoReportsToCaller::~TTrackInfoReportsToCaller()
{
    --tReportsToCaller;
}

TPendingUpdate CompletePendingTrackInfoUpdate(const QString& FN)
{
    TPendingUpdate p;
    TDeferred deferred;
    {
        const TStoreHold hold({FN});
        const QString path = UpdateRecordPath(FN);
        TUpdateRecord r;
        const TRecordRead got = path.isEmpty() ? TRecordRead::None : ReadUpdateRecord(path, r);
        if (got == TRecordRead::None)
            return p;
        if (got == TRecordRead::Damaged) {
            LogStoreFailure(QStringLiteral("A damaged record of a save was removed: %1").arg(path));
            RemoveUpdateRecord(path);
            p.State = TPendingUpdate::Damaged;
            return p;
        }
        // Another name with the same hash: not this file's record.
        if (FileNameKey(r.File) != FileNameKey(FN))
            return p;
        TPlaylistEntry T;
        T.Filename = FN;
        const TTagEditResult read = ReadHeld(FN, -1, T, toAddInfo, nullptr, deferred, false);
        if (!(read & trTag) || !(read & trAdd)) {
            // Kept for a later try: the file cannot be read now.
            p.State = TPendingUpdate::Failed;
            p.Error = QStringLiteral("The file's information cannot be read now");
            return p;
        }
        CopyTagInfoFields(r.Values, T, r.Tags);
        CopyTracks2Fields(r.Values, T, r.Info);
        const TTagEditResult w = WriteHeld(FN, -1, T, r.Flags, deferred, &r.Info);
        RemoveUpdateRecord(path);
        if ((w & trTag) && (w & trAdd)) {
            p.State = TPendingUpdate::Completed;
        } else {
            p.State = TPendingUpdate::Failed;
            p.Error = !(w & trTag) ? QStringLiteral("The tags could not be written") : LastTrackInfoWriteError();
        }
    }
    deferred.Flush();
    return p;
}

QString PendingUpdateText(const TPendingUpdate& APending, const QString& FN)
{
    const QString cut = QStringLiteral("The last save of this track was cut short (the program was closed or the "
                                       "computer stopped) between its tags and its additional information");
    switch (APending.State) {
    case TPendingUpdate::None:
        return QString();
    case TPendingUpdate::Completed:
        return cut + QStringLiteral(". It has now been finished.\nFile name: ") + FN;
    case TPendingUpdate::Failed:
    case TPendingUpdate::Damaged:
        break;
    }
    return cut + QStringLiteral(" and could not be finished") +
           (APending.Error.isEmpty() ? QString() : QStringLiteral(": ") + APending.Error) +
           QStringLiteral(". Check its tags and points before saving again.\nFile name: ") + FN;
}

TSidecarMove MoveTrackInfoFiles(const QString& FN, const QString& NewFN)
{
    const TStoreHold hold({FN, NewFN});
    if (gStorage != aiFile && gStorage != aiFileSubdir)
        return TSidecarMove::Nothing;
    const QString from = GetSidecarFileName(FN);
    const QString to = GetSidecarFileName(NewFN);
    if (!FileExists(from))
        return TSidecarMove::Nothing;
    int err = 0;
    if (gStorage == aiFileSubdir && !QDir().mkpath(FolderOf(to)))
        err = EACCES;
    else
        err = MoveFileNoReplace(from, to);
    if (err == 0)
        return TSidecarMove::Moved;
    // Left where it is, it would give its points and level to the next file
    // of the old name; the database copy holds them for the moved file.
    if (QFile::remove(from)) {
        LogStoreFailure(QStringLiteral("The sidecar file %1 could not follow its track to %2 (%3), so it was removed")
                            .arg(from, to, FileMoveErrorText(err)));
        return TSidecarMove::Removed;
    }
    LogStoreFailure(QStringLiteral("The sidecar file %1 could neither follow its track to %2 (%3) nor be removed")
                        .arg(from, to, FileMoveErrorText(err)));
    return TSidecarMove::Left;
}

bool TrashTrackInfoFiles(const QString& FN)
{
    const TStoreHold hold({FN});
    const QString sidecars[] = {SidecarFileName(FN, aiFile), SidecarFileName(FN, aiFileSubdir)};
    bool ok = true;
    for (const QString& sidecar : sidecars) {
        if (!FileExists(sidecar))
            continue;
        if (const int err = DeleteFileToRecycleBin(sidecar)) {
            LogStoreFailure(QStringLiteral("The sidecar file %1 could not follow its track to the trash (%2)")
                                .arg(sidecar, SystemErrorText(err)));
            ok = false;
        }
    }
    return ok;
}

QBuffer* LoadNoCoverArtwork()
{
    const QString fn = Params().NoCoverFN;
    if (fn.isEmpty())
        return nullptr;
    QFile f(fn);
    if (!OpenRegularFile(f, QIODevice::ReadOnly))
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

QString LastTrackInfoWriteError()
{
    return tLastWriteError;
}

QString LastTagWriteError()
{
    return tLastTagError;
}

QString LastTrackWriteFailure()
{
    if (!tLastTagError.isEmpty())
        return tLastTagError;
    return tLastWriteReason;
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
    return SidecarFileName(FN, gStorage);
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
