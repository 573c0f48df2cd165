#include "spotrela/core/ad_exportfiles.h"

#include "Common/com_paths.h"
#include "Utils/nv_uitext.h"
#include "platform/fs/sv_fdio.h"
#include "spotrela/core/ad_settings.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>
#include <QRandomGenerator>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString SystemError(int err)
{
    return QString::fromLocal8Bit(std::strerror(err));
}

QByteArray Native(const QString& path)
{
    return QFile::encodeName(path);
}

bool IsPlayerFileName(const QString& name)
{
    return name.endsWith(QLatin1String(".m3u8"), Qt::CaseInsensitive) ||
           name.endsWith(QLatin1String(".m3u"), Qt::CaseInsensitive) ||
           name.endsWith(QLatin1String(".sdl"), Qt::CaseInsensitive);
}

// Removes path whatever it is; a symbolic link goes, never what it points at.
void RemoveTree(const QString& path)
{
    const QFileInfo fi(path);
    if (fi.isSymLink() || (fi.exists() && !fi.isDir())) {
        QFile::remove(path);
        return;
    }
    if (fi.isDir())
        QDir(path).removeRecursively();
}

void SyncFolder(const QString& folder)
{
    const int fd = ::open(Native(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

std::function<void(const QString&)> GPublishStepHook;

void Step(const QString& name)
{
    if (GPublishStepHook)
        GPublishStepHook(name);
}

const QString kCannotCompleteText = QStringLiteral("Cannot complete the export that was interrupted: ");

bool Exists(const QString& path)
{
    struct stat st {};
    return ::lstat(Native(path).constData(), &st) == 0;
}

QString PublishFolder()
{
    return SpotrelaDir + QStringLiteral("Publish/");
}

QString StagingFolderOf(const QString& work)
{
    return work + QLatin1String(TExportStaging::FolderName) + QLatin1Char('/');
}

QString PreviousFolderOf(const QString& work)
{
    return work + QLatin1String(TExportStaging::PreviousFolderName) + QLatin1Char('/');
}

// The folder of a relative name below the work folder: "" or "a/b/".
QString FolderPart(const QString& rel)
{
    return rel.left(rel.lastIndexOf(QLatin1Char('/')) + 1);
}

// Each file is staged, and what it replaces kept, in the folder it is
// published into: a rename never crosses file systems, also when a
// template's subfolder is a mount of its own.
QString StagedFileOf(const QString& work, const QString& rel)
{
    return StagingFolderOf(work + FolderPart(rel)) + rel.mid(FolderPart(rel).size());
}

QString KeptFileOf(const QString& work, const QString& rel)
{
    return PreviousFolderOf(work + FolderPart(rel)) + rel.mid(FolderPart(rel).size());
}

// The folders that receive the files of order, the work folder first.
QStringList TargetFoldersOf(const QString& work, const QStringList& order)
{
    QStringList folders{work};
    for (const QString& rel : order) {
        const QString folder = work + FolderPart(rel);
        if (!folders.contains(folder))
            folders << folder;
    }
    return folders;
}

// In each staging folder: the id of the publish whose files it holds, so a
// record is never completed with another export's staged files (another
// data folder's, exporting into the same folder).
QString StagingIdFileOf(const QString& folder)
{
    return StagingFolderOf(folder) + QStringLiteral(".spotrela-publish-id");
}

// Removes the staging and previous folders of every folder of order.
void RemoveStagingFolders(const QString& work, const QStringList& order)
{
    for (const QString& folder : TargetFoldersOf(work, order)) {
        RemoveTree(StagingFolderOf(folder).chopped(1));
        RemoveTree(PreviousFolderOf(folder).chopped(1));
    }
}

// Written, flushed and renamed into place: the record is there whole or
// not at all.
void WriteRecord(const QString& record, const TPublishRecord& contents)
{
    const QString folder = QFileInfo(record).absolutePath();
    if (!QDir().mkpath(folder))
        throw Exception(QStringLiteral("Cannot create the folder ") + folder);
    const QByteArray data = PublishRecordText(contents);
    const QString tmp = record + QStringLiteral(".tmp");
    const int fd = ::open(Native(tmp).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0)
        throw Exception(QStringLiteral("Cannot create ") + tmp + QStringLiteral(": ") + SystemError(errno));
    const bool ok = WriteAllToFd(fd, data.constData(), size_t(data.size())) && ::fsync(fd) == 0;
    const int err = errno;
    if (::close(fd) != 0 || !ok) {
        QFile::remove(tmp);
        throw Exception(QStringLiteral("Cannot write ") + tmp + QStringLiteral(": ") + SystemError(ok ? errno : err));
    }
    if (::rename(Native(tmp).constData(), Native(record).constData()) != 0) {
        const int e = errno;
        QFile::remove(tmp);
        throw Exception(QStringLiteral("Cannot write ") + record + QStringLiteral(": ") + SystemError(e));
    }
    SyncFolder(folder);
}

bool IsRelativeName(const QString& rel)
{
    if (rel.isEmpty() || rel.startsWith(QLatin1Char('/')))
        return false;
    for (const QString& part : rel.split(QLatin1Char('/'))) {
        if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String(".."))
            return false;
    }
    for (QChar c : rel) {
        if (c.category() == QChar::Other_Control)
            return false;
    }
    return true;
}

// Step 1 of a publish: what each name of order replaces, kept under the
// same name in the previous folder. A folder in a playlist's place is not
// kept (its rename fails and puts the set back); neither is anything but a
// file or a link.
void KeepPrevious(const QString& work, const QStringList& order)
{
    for (const QString& folder : TargetFoldersOf(work, order))
        RemoveTree(PreviousFolderOf(folder).chopped(1));
    QSet<QString> folders;
    for (const QString& rel : order) {
        const QString target = work + rel;
        struct stat st {};
        if (::lstat(Native(target).constData(), &st) != 0 || !(S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)))
            continue;
        const QString kept = KeptFileOf(work, rel);
        const QString folder = QFileInfo(kept).absolutePath();
        if (!QDir().mkpath(folder))
            throw Exception(QStringLiteral("Cannot create the folder ") + folder);
        if (::link(Native(target).constData(), Native(kept).constData()) != 0) {
            // A file system without hard links: a copy serves as well.
            QString error;
            const std::unique_ptr<QFile> f = OpenRegularFileForRead(target, &error);
            if (!f)
                throw Exception(QStringLiteral("Cannot keep the previous ") + target + QStringLiteral(": ") + error);
            const QByteArray data = f->readAll();
            if (f->error() != QFileDevice::NoError)
                throw Exception(QStringLiteral("Cannot keep the previous ") + target + QStringLiteral(": ") +
                                f->errorString());
            WriteExportFile(kept, data);
        }
        folders.insert(folder);
    }
    for (const QString& f : folders)
        SyncFolder(f);
}

// A publish that cannot be finished: every name of order that is no longer
// staged was renamed over its target, which gets back what KeepPrevious
// kept, or goes when nothing was there before. Then the staged files, the
// kept ones and the record go. Returns what could not be put back.
QStringList PutBackPrevious(const QString& work, const QStringList& order, const QString& record)
{
    QStringList failures;
    QSet<QString> folders;
    for (const QString& rel : order) {
        if (Exists(StagedFileOf(work, rel)))
            continue; // never renamed
        const QString target = work + rel;
        const QString kept = KeptFileOf(work, rel);
        if (Exists(kept)) {
            if (::rename(Native(kept).constData(), Native(target).constData()) != 0)
                failures << target + QStringLiteral(": ") + SystemError(errno);
        } else {
            struct stat st {};
            if (::lstat(Native(target).constData(), &st) == 0 && !S_ISDIR(st.st_mode) &&
                ::unlink(Native(target).constData()) != 0)
                failures << target + QStringLiteral(": ") + SystemError(errno);
        }
        folders.insert(QFileInfo(target).absolutePath());
    }
    for (const QString& f : folders)
        SyncFolder(f);
    RemoveStagingFolders(work, order);
    QFile::remove(record);
    SyncFolder(QFileInfo(record).absolutePath());
    Step(QStringLiteral("put back"));
    return failures;
}

// Steps 4 to 6 of a publish. When completing a record, a file that is no
// longer staged was renamed before the interruption. A rename that fails
// puts the old set back and raises the reason.
void PublishStaged(const QString& work, const QStringList& order, const QString& record, bool completing)
{
    const QSet<QString> known(order.cbegin(), order.cend());
    QSet<QString> folders;
    for (const QString& rel : order) {
        const QString staged = StagedFileOf(work, rel);
        if (completing && !Exists(staged))
            continue;
        const QString target = work + rel;
        const QString folder = QFileInfo(target).absolutePath();
        QString failure;
        if (!QDir().mkpath(folder))
            failure = QStringLiteral("Cannot create the folder ") + folder;
        else if (::rename(Native(staged).constData(), Native(target).constData()) != 0)
            failure = QStringLiteral("Cannot replace ") + target + QStringLiteral(": ") + SystemError(errno);
        if (!failure.isEmpty()) {
            const QStringList left = PutBackPrevious(work, order, record);
            if (left.isEmpty())
                failure += QStringLiteral(". The previous playlists and events file were put back.");
            else
                failure += QStringLiteral(". The previous playlists and events file were put back, except: ") +
                           left.join(QStringLiteral("; "));
            throw Exception(failure);
        }
        folders.insert(folder);
        Step(QStringLiteral("renamed ") + rel);
    }

    // The files of an older export that this one did not write again.
    const QStringList entries = QDir(work).entryList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& name : entries) {
        if (IsPlayerFileName(name) && !known.contains(name) && QFile::remove(work + name))
            Step(QStringLiteral("removed ") + name);
    }
    folders.insert(QDir::cleanPath(work));
    for (const QString& f : folders)
        SyncFolder(f);
    Step(QStringLiteral("synced"));

    RemoveStagingFolders(work, order); // only emptied folders are left in them
    if (!QFile::remove(record) && Exists(record))
        throw Exception(QStringLiteral("Cannot remove ") + record);
    SyncFolder(QFileInfo(record).absolutePath());
    Step(QStringLiteral("unrecorded"));
}

// Empty when the staged set of r is there in full: its staging folder
// holds r's id (a record of an older version has none), the files not
// renamed yet are staged, and those before them in the order (renamed
// before the interruption) are in place. Otherwise what is missing.
QString MissingStagedSet(const TPublishRecord& r)
{
    const QString staging = StagingFolderOf(r.WorkFolder);
    struct stat st {};
    if (::lstat(Native(staging).constData(), &st) != 0 || !S_ISDIR(st.st_mode))
        return QStringLiteral("its staging folder is gone");
    QSet<QString> checked;
    auto ours = [&](const QString& folder) {
        if (r.Id.isEmpty() || checked.contains(folder))
            return true;
        QString error;
        const std::unique_ptr<QFile> f = OpenRegularFileForRead(StagingIdFileOf(folder), &error);
        if (!f || f->read(256).trimmed() != r.Id.toLatin1())
            return false;
        checked.insert(folder);
        return true;
    };
    if (!ours(r.WorkFolder))
        return QStringLiteral("its staging folder holds the files of another export");
    bool renamed = true;
    for (const QString& rel : r.Files) {
        if (Exists(StagedFileOf(r.WorkFolder, rel))) {
            if (!ours(r.WorkFolder + FolderPart(rel)))
                return QStringLiteral("its staging folder holds the files of another export");
            renamed = false;
        } else if (!renamed || !Exists(r.WorkFolder + rel)) {
            return QStringLiteral("its staged file ") + rel + QStringLiteral(" is gone");
        }
    }
    return QString();
}

enum class TRecordOutcome { Completed, Kept, SetMissing };

// One record completed, unless it does not belong here: its work folder
// is not one of AWorkFolders (when given), cannot be reached, or its staged
// set is not there in full (SetMissing). Nothing in the work folder is
// changed then, and the record stays. ALock: takes the export lock once the
// folder answered (raises Exception when another export holds it).
TRecordOutcome CompleteRecordFile(const QString& record, const QStringList* AWorkFolders, bool ALock,
                                  TPublishRecord* ADone, QString* AError)
{
    QFile f(record);
    if (!f.open(QIODevice::ReadOnly)) {
        *AError = QStringLiteral("Cannot read ") + record + QStringLiteral(": ") + f.errorString();
        return TRecordOutcome::Kept;
    }
    TPublishRecord r;
    const bool valid = ParsePublishRecord(f.readAll(), &r);
    f.close();
    if (!valid) {
        // Nothing in it can be trusted; kept aside for whoever looks.
        QFile::remove(record + QStringLiteral(".damaged"));
        QFile::rename(record, record + QStringLiteral(".damaged"));
        *AError = QStringLiteral("The publish record ") + record + QStringLiteral(" is damaged; it was renamed to .damaged");
        return TRecordOutcome::Kept;
    }
    const QString kept = QStringLiteral("; the record is kept and nothing in the folder was changed");
    if (AWorkFolders && !AWorkFolders->contains(r.WorkFolder)) {
        *AError = QStringLiteral("The work folder ") + r.WorkFolder +
                  QStringLiteral(" of the publish record ") + record +
                  QStringLiteral(" is not one that a profile of this data folder exports into") + kept;
        return TRecordOutcome::Kept;
    }
    // The first look into the work folder, which may lie on a share that
    // does not answer: before the lock, so that a stuck look holds no
    // other export.
    Step(QStringLiteral("reaching ") + r.WorkFolder);
    if (!QFileInfo(r.WorkFolder).isDir()) {
        *AError = QStringLiteral("The work folder ") + r.WorkFolder + QStringLiteral(" cannot be reached") + kept;
        return TRecordOutcome::Kept;
    }
    std::unique_ptr<TExportLock> lock;
    if (ALock)
        lock = std::make_unique<TExportLock>(0);
    if (!Exists(record))
        return TRecordOutcome::Kept; // completed meanwhile by another process
    const QString missing = MissingStagedSet(r);
    if (!missing.isEmpty()) {
        *AError = QStringLiteral("The export into ") + r.WorkFolder + QStringLiteral(" cannot be completed: ") +
                  missing + kept;
        return TRecordOutcome::SetMissing;
    }
    try {
        PublishStaged(r.WorkFolder, r.Files, record, true);
    } catch (const Exception& e) {
        *AError = e.Message();
        return TRecordOutcome::Kept;
    }
    *ADone = r;
    return TRecordOutcome::Completed;
}

} // namespace

QString ResolveWorkFolder(const QString& AStored)
{
    if (AStored.trimmed().isEmpty())
        return QString();
    // A relative folder lies in the data folder, never in the current one:
    // the window and the player's headless run start in different places.
    QString folder = ResolveDataPath(AStored, SpotrelaDir);
    if (QDir::isRelativePath(folder))
        folder = SpotrelaDir + folder;
    folder = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    return folder;
}

QString ExportTextError(const QString& S, const QString& What)
{
    for (QChar c : S) {
        if (c.category() != QChar::Other_Control)
            continue;
        return What + QStringLiteral(" holds a control character: ") + VisibleControlChars(S);
    }
    return QString();
}

void CheckExportText(const QString& S, const QString& What)
{
    const QString error = ExportTextError(S, What);
    if (!error.isEmpty())
        throw Exception(error);
}

void WriteExportFile(const QString& FileName, const QByteArray& Data)
{
    const int fd = ::open(Native(FileName).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0)
        throw Exception(QStringLiteral("Cannot create ") + FileName + QStringLiteral(": ") + SystemError(errno));
    if (!WriteAllToFd(fd, Data.constData(), size_t(Data.size()))) {
        const int err = errno;
        ::close(fd);
        throw Exception(QStringLiteral("Cannot write ") + FileName + QStringLiteral(": ") + SystemError(err));
    }
    if (::close(fd) != 0)
        throw Exception(QStringLiteral("Cannot write ") + FileName + QStringLiteral(": ") + SystemError(errno));
}

std::unique_ptr<QFile> OpenRegularFileForRead(const QString& FileName, QString* Error)
{
    bool notRegular = false;
    const int fd = OpenRegularFile(Native(FileName).constData(), O_RDONLY, &notRegular);
    if (fd < 0) {
        *Error = notRegular ? QStringLiteral("Not a regular file: ") + FileName
                            : QStringLiteral("Cannot open ") + FileName + QStringLiteral(": ") + SystemError(errno);
        return nullptr;
    }
    auto file = std::make_unique<QFile>();
    if (!file->open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        *Error = QStringLiteral("Cannot open ") + FileName;
        return nullptr;
    }
    return file;
}

// ---------------------------------------------------------------------------

TExportStaging::TExportStaging(const QString& AWorkFolder)
    : FWorkFolder(AWorkFolder), FStaging(StagingFolderOf(AWorkFolder))
{
    // A publish that an interrupted export of this folder left is finished
    // first: its staged files are the current set. One that could not be
    // finished put the old set back; this export then starts afresh.
    const QString record = PublishRecordFileName(FWorkFolder);
    if (Exists(record)) {
        TPublishRecord done;
        QString error;
        const TRecordOutcome outcome = CompleteRecordFile(record, nullptr, false, &done, &error);
        // A record whose staged set is gone can never be completed; the
        // set this export stages replaces it.
        if (outcome == TRecordOutcome::SetMissing && QFile::remove(record))
            error += QStringLiteral("; this export replaces it");
        if (!error.isEmpty()) {
            error = kCannotCompleteText + error;
            if (Exists(record))
                throw Exception(error);
            FNotes << error;
        }
    }
    RemoveTree(FStaging.chopped(1));
    RemoveTree(PreviousFolderOf(FWorkFolder).chopped(1));
    if (!QDir().mkpath(FStaging))
        throw Exception(QStringLiteral("Cannot create the folder ") + FStaging);
    FFolders.append(FWorkFolder);
}

TExportStaging::~TExportStaging()
{
    if (!FDone)
        Abandon();
}

QString TExportStaging::StagedPath(const QString& ARelative)
{
    const QString folder = FWorkFolder + FolderPart(ARelative);
    if (!FFolders.contains(folder)) {
        // What an interrupted export left in a subfolder goes first.
        if (folder != FWorkFolder) {
            RemoveTree(StagingFolderOf(folder).chopped(1));
            RemoveTree(PreviousFolderOf(folder).chopped(1));
        }
        if (!QDir().mkpath(StagingFolderOf(folder)))
            throw Exception(QStringLiteral("Cannot create the folder ") + StagingFolderOf(folder));
        FFolders.append(folder);
    }
    return StagedFileOf(FWorkFolder, ARelative);
}

void TExportStaging::Write(const QString& ARelative, const QByteArray& AData)
{
    WriteExportFile(StagedPath(ARelative), AData);
    if (!FKnown.contains(ARelative)) {
        FKnown.insert(ARelative);
        FFiles.append(ARelative);
    }
}

void TExportStaging::Commit(const QString& AEventsRelative, const TPublishNotice& ANotice)
{
    TPublishRecord r;
    r.WorkFolder = FWorkFolder;
    r.Files = FFiles;
    if (r.Files.removeOne(AEventsRelative))
        r.Files.append(AEventsRelative);
    r.Notice = ANotice;
    r.Id = QString::fromLatin1(QByteArray::number(QRandomGenerator::system()->generate64(), 16) +
                               QByteArray::number(QRandomGenerator::system()->generate64(), 16));
    for (const QString& folder : FFolders)
        WriteExportFile(StagingIdFileOf(folder), r.Id.toLatin1());
    KeepPrevious(FWorkFolder, r.Files);

    // One flush of each file system (the staged and the kept files) instead
    // of one per playlist.
    QSet<quint64> flushed;
    for (const QString& folder : FFolders) {
        const QString staging = StagingFolderOf(folder);
        const int fd = ::open(Native(staging).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            throw Exception(QStringLiteral("Cannot open the folder ") + staging + QStringLiteral(": ") +
                            SystemError(errno));
        struct stat st {};
        int rc = ::fstat(fd, &st);
        if (rc == 0 && !flushed.contains(quint64(st.st_dev))) {
            flushed.insert(quint64(st.st_dev));
            rc = ::syncfs(fd);
        }
        const int err = errno;
        ::close(fd);
        if (rc != 0)
            throw Exception(QStringLiteral("Cannot flush ") + staging + QStringLiteral(": ") + SystemError(err));
    }
    Step(QStringLiteral("flushed"));

    const QString record = PublishRecordFileName(FWorkFolder);
    WriteRecord(record, r);
    // The new set is the current one now: what is staged stays for the
    // record's completion, whatever happens below.
    FDone = true;
    Step(QStringLiteral("recorded"));
    PublishStaged(FWorkFolder, r.Files, record, false);
}

void TExportStaging::Abandon()
{
    FDone = true;
    for (const QString& folder : FFolders) {
        RemoveTree(StagingFolderOf(folder).chopped(1));
        RemoveTree(PreviousFolderOf(folder).chopped(1));
    }
}

// ---------------------------------------------------------------------------

QString PublishRecordFileName(const QString& AWorkFolder)
{
    const QByteArray hash = QCryptographicHash::hash(AWorkFolder.toUtf8(), QCryptographicHash::Sha256).toHex();
    return PublishFolder() + QString::fromLatin1(hash.left(24)) + QStringLiteral(".publish");
}

QByteArray PublishRecordText(const TPublishRecord& ARecord)
{
    const QJsonObject o{{QStringLiteral("version"), 1},
                        {QStringLiteral("work"), ARecord.WorkFolder},
                        {QStringLiteral("files"), QJsonArray::fromStringList(ARecord.Files)},
                        {QStringLiteral("notify"), ARecord.Notice.Notify},
                        {QStringLiteral("clear"), ARecord.Notice.Clear}};
    QJsonObject withId = o;
    if (!ARecord.Id.isEmpty())
        withId.insert(QStringLiteral("id"), ARecord.Id);
    return QJsonDocument(withId).toJson(QJsonDocument::Compact);
}

bool ParsePublishRecord(const QByteArray& AText, TPublishRecord* ARecord)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(AText, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return false;
    const QJsonObject o = doc.object();
    TPublishRecord r;
    r.WorkFolder = o.value(QStringLiteral("work")).toString();
    const QJsonValue files = o.value(QStringLiteral("files"));
    const bool absoluteFolder = r.WorkFolder == QLatin1String("/") ||
                                (r.WorkFolder.size() > 2 && r.WorkFolder.startsWith(QLatin1Char('/')) &&
                                 r.WorkFolder.endsWith(QLatin1Char('/')) &&
                                 IsRelativeName(r.WorkFolder.mid(1, r.WorkFolder.size() - 2)));
    if (o.value(QStringLiteral("version")).toInt() != 1 || !absoluteFolder || !files.isArray())
        return false;
    for (const QJsonValue& v : files.toArray()) {
        if (!v.isString() || !IsRelativeName(v.toString()))
            return false;
        r.Files.append(v.toString());
    }
    for (const char* key : {"notify", "clear"}) {
        const QJsonValue v = o.value(QLatin1String(key));
        if (!v.isUndefined() && !v.isBool())
            return false;
    }
    const QJsonValue id = o.value(QStringLiteral("id"));
    if (!id.isUndefined() && (!id.isString() || !IsRelativeName(id.toString()) || id.toString().contains('/')))
        return false;
    r.Id = id.toString();
    r.Notice.Notify = o.value(QStringLiteral("notify")).toBool();
    r.Notice.Clear = o.value(QStringLiteral("clear")).toBool();
    if (ARecord)
        *ARecord = r;
    return true;
}

QStringList PendingPublishRecords()
{
    const QDir dir(PublishFolder());
    QStringList records;
    for (const QString& name : dir.entryList({QStringLiteral("*.publish")}, QDir::Files | QDir::Hidden))
        records.append(PublishFolder() + name);
    // A record whose writing was interrupted never took effect.
    for (const QString& name : dir.entryList({QStringLiteral("*.publish.tmp")}, QDir::Files | QDir::Hidden))
        QFile::remove(PublishFolder() + name);
    return records;
}

bool CompletePublishRecord(const QString& ARecord, const QStringList* AWorkFolders, bool ALock, TPublishRecord* ADone,
                           QString* AError)
{
    QString error;
    const bool done = CompleteRecordFile(ARecord, AWorkFolders, ALock, ADone, &error) == TRecordOutcome::Completed;
    if (!error.isEmpty() && AError)
        *AError = kCannotCompleteText + error;
    return done;
}

void SetPublishStepHook(std::function<void(const QString&)> AHook)
{
    GPublishStepHook = std::move(AHook);
}

// ---------------------------------------------------------------------------

QString TExportLock::LockFileName()
{
    return SpotrelaDir + QStringLiteral("~tmp_ad_export");
}

namespace {
thread_local int GLocksHeld = 0;
} // namespace

TExportLock::TExportLock(int ATimeoutMs)
{
    if (SpotrelaDir.isEmpty())
        throw Exception(QStringLiteral("Spotrela's data folder is not set."));
    FLock = std::make_unique<QLockFile>(LockFileName());
    FLock->setStaleLockTime(0);
    if (!FLock->tryLock(ATimeoutMs)) {
        if (FLock->error() == QLockFile::LockFailedError)
            throw Exception(QStringLiteral("Another export is running."));
        throw Exception(QStringLiteral("Cannot create the export lock ") + LockFileName());
    }
    ++GLocksHeld;
}

TExportLock::~TExportLock()
{
    FLock->unlock();
    --GLocksHeld;
}

bool TExportLock::HeldByThisThread()
{
    return GLocksHeld > 0;
}

TExportLockScope::TExportLockScope(int ATimeoutMs)
{
    if (!TExportLock::HeldByThisThread())
        FLock = std::make_unique<TExportLock>(ATimeoutMs);
}
