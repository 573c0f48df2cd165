#include "spotrela/core/ad_exportfiles.h"

#include "Common/com_paths.h"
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

// Written, flushed and renamed into place: the record is there whole or
// not at all.
void WriteRecord(const QString& record, const QString& work, const QStringList& files)
{
    const QString folder = QFileInfo(record).absolutePath();
    if (!QDir().mkpath(folder))
        throw Exception(QStringLiteral("Cannot create the folder ") + folder);
    const QJsonObject o{{QStringLiteral("version"), 1},
                        {QStringLiteral("work"), work},
                        {QStringLiteral("files"), QJsonArray::fromStringList(files)}};
    const QByteArray data = QJsonDocument(o).toJson(QJsonDocument::Compact);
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

// Steps 3 to 5 of a publish. When completing a record, a file that is no
// longer staged was renamed before the interruption.
void PublishStaged(const QString& work, const QStringList& order, const QString& record, bool completing)
{
    const QString staging = StagingFolderOf(work);
    const QSet<QString> known(order.cbegin(), order.cend());
    QSet<QString> folders;
    for (const QString& rel : order) {
        const QString staged = staging + rel;
        if (completing && !Exists(staged))
            continue;
        const QString target = work + rel;
        const QString folder = QFileInfo(target).absolutePath();
        if (!QDir().mkpath(folder))
            throw Exception(QStringLiteral("Cannot create the folder ") + folder);
        if (::rename(Native(staged).constData(), Native(target).constData()) != 0)
            throw Exception(QStringLiteral("Cannot replace ") + target + QStringLiteral(": ") + SystemError(errno));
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

    RemoveTree(staging.chopped(1)); // only emptied folders are left in it
    if (!QFile::remove(record) && Exists(record))
        throw Exception(QStringLiteral("Cannot remove ") + record);
    SyncFolder(QFileInfo(record).absolutePath());
    Step(QStringLiteral("unrecorded"));
}

// One record completed; raises Exception when it cannot be.
QString CompleteRecord(const QString& record)
{
    QFile f(record);
    if (!f.open(QIODevice::ReadOnly))
        throw Exception(QStringLiteral("Cannot read ") + record + QStringLiteral(": ") + f.errorString());
    const QJsonObject o = QJsonDocument::fromJson(f.readAll()).object();
    f.close();
    const QString work = o.value(QStringLiteral("work")).toString();
    QStringList files;
    bool valid = o.value(QStringLiteral("version")).toInt() == 1 && work.startsWith(QLatin1Char('/')) &&
                 work.endsWith(QLatin1Char('/')) && o.value(QStringLiteral("files")).isArray();
    for (const QJsonValue& v : o.value(QStringLiteral("files")).toArray()) {
        valid = valid && v.isString() && IsRelativeName(v.toString());
        files.append(v.toString());
    }
    if (!valid) {
        // Nothing in it can be trusted; kept aside for whoever looks.
        QFile::remove(record + QStringLiteral(".damaged"));
        QFile::rename(record, record + QStringLiteral(".damaged"));
        throw Exception(QStringLiteral("The publish record ") + record +
                        QStringLiteral(" is damaged; it was renamed to .damaged"));
    }
    if (!QFileInfo(work).isDir())
        throw Exception(QStringLiteral("The work folder ") + work + QStringLiteral(" cannot be reached"));
    PublishStaged(work, files, record, true);
    return work;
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

void CheckExportText(const QString& S, const QString& What)
{
    for (QChar c : S) {
        if (c.category() != QChar::Other_Control)
            continue;
        QString shown;
        for (QChar d : S) {
            if (d.category() == QChar::Other_Control)
                shown += QStringLiteral("\\x") + QString::number(d.unicode(), 16).rightJustified(2, QLatin1Char('0'));
            else
                shown += d;
        }
        throw Exception(What + QStringLiteral(" holds a control character: ") + shown);
    }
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
    // first: its staged files are the current set.
    QStringList errors;
    CompletePendingPublishes(&errors, FWorkFolder);
    if (!errors.isEmpty())
        throw Exception(errors.first());
    RemoveTree(FStaging.chopped(1));
    if (!QDir().mkpath(FStaging))
        throw Exception(QStringLiteral("Cannot create the folder ") + FStaging);
}

TExportStaging::~TExportStaging()
{
    if (!FDone)
        Abandon();
}

QString TExportStaging::StagedPath(const QString& ARelative)
{
    const QString path = FStaging + ARelative;
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder))
        throw Exception(QStringLiteral("Cannot create the folder ") + folder);
    return path;
}

void TExportStaging::Write(const QString& ARelative, const QByteArray& AData)
{
    WriteExportFile(StagedPath(ARelative), AData);
    if (!FKnown.contains(ARelative)) {
        FKnown.insert(ARelative);
        FFiles.append(ARelative);
    }
}

void TExportStaging::Commit(const QString& AEventsRelative)
{
    // One flush of the whole file system instead of one per playlist.
    {
        const int fd = ::open(Native(FStaging).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            throw Exception(QStringLiteral("Cannot open the folder ") + FStaging + QStringLiteral(": ") +
                            SystemError(errno));
        const int rc = ::syncfs(fd);
        const int err = errno;
        ::close(fd);
        if (rc != 0)
            throw Exception(QStringLiteral("Cannot flush ") + FStaging + QStringLiteral(": ") + SystemError(err));
    }
    Step(QStringLiteral("flushed"));

    QStringList order = FFiles;
    if (order.removeOne(AEventsRelative))
        order.append(AEventsRelative);
    const QString record = PublishRecordFileName(FWorkFolder);
    WriteRecord(record, FWorkFolder, order);
    // The new set is the current one now: what is staged stays for the
    // record's completion, whatever happens below.
    FDone = true;
    Step(QStringLiteral("recorded"));
    PublishStaged(FWorkFolder, order, record, false);
}

void TExportStaging::Abandon()
{
    FDone = true;
    RemoveTree(FStaging.chopped(1));
}

// ---------------------------------------------------------------------------

QString PublishRecordFileName(const QString& AWorkFolder)
{
    const QByteArray hash = QCryptographicHash::hash(AWorkFolder.toUtf8(), QCryptographicHash::Sha256).toHex();
    return PublishFolder() + QString::fromLatin1(hash.left(24)) + QStringLiteral(".publish");
}

QStringList CompletePendingPublishes(QStringList* AErrors, const QString& AOnly)
{
    QStringList records;
    if (!AOnly.isEmpty()) {
        const QString r = PublishRecordFileName(AOnly);
        if (Exists(r))
            records.append(r);
    } else {
        const QDir dir(PublishFolder());
        for (const QString& name : dir.entryList({QStringLiteral("*.publish")}, QDir::Files | QDir::Hidden))
            records.append(PublishFolder() + name);
        // A record whose writing was interrupted never took effect.
        for (const QString& name : dir.entryList({QStringLiteral("*.publish.tmp")}, QDir::Files | QDir::Hidden))
            QFile::remove(PublishFolder() + name);
    }
    QStringList done;
    for (const QString& r : records) {
        try {
            done.append(CompleteRecord(r));
        } catch (const Exception& e) {
            if (AErrors)
                AErrors->append(QStringLiteral("Cannot complete the export that was interrupted: ") + e.Message());
        }
    }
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
}

TExportLock::~TExportLock()
{
    FLock->unlock();
}
