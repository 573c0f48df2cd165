#include "spotrela/core/ad_exportfiles.h"

#include "Common/com_paths.h"
#include "platform/fs/sv_fdio.h"
#include "spotrela/core/ad_settings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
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
    : FWorkFolder(AWorkFolder), FStaging(AWorkFolder + QLatin1String(FolderName) + QLatin1Char('/'))
{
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

    QStringList order = FFiles;
    if (order.removeOne(AEventsRelative))
        order.append(AEventsRelative);

    QSet<QString> folders;
    for (const QString& rel : order) {
        const QString target = FinalPath(rel);
        const QString folder = QFileInfo(target).absolutePath();
        if (!QDir().mkpath(folder))
            throw Exception(QStringLiteral("Cannot create the folder ") + folder);
        if (::rename(Native(FStaging + rel).constData(), Native(target).constData()) != 0)
            throw Exception(QStringLiteral("Cannot replace ") + target + QStringLiteral(": ") + SystemError(errno));
        folders.insert(folder);
    }

    // The files of an older export that this one did not write again.
    const QDir work(FWorkFolder);
    const QStringList entries = work.entryList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& name : entries) {
        if (IsPlayerFileName(name) && !FKnown.contains(name))
            QFile::remove(FWorkFolder + name);
    }
    folders.insert(QDir::cleanPath(FWorkFolder));
    for (const QString& f : folders)
        SyncFolder(f);

    FDone = true;
    RemoveTree(FStaging.chopped(1));
}

void TExportStaging::Abandon()
{
    FDone = true;
    RemoveTree(FStaging.chopped(1));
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
