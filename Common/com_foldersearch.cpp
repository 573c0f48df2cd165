#include "Common/com_foldersearch.h"

#include "Common/sv_entrykinds.h"

#include <QDir>
#include <QFile>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>

namespace {

struct TEntry {
    QString Name;
    bool Folder = false;   // a folder, links followed
    bool Regular = false;  // a regular file, links followed
    bool Link = false;     // the entry itself is a symbolic link
    bool Decoded = true;   // the name on disk is valid UTF-8
};

// The entries of ADir in the order QDir::Name gives (a plain comparison of
// the names), read from the raw names so that none is dropped.
QList<TEntry> ReadEntries(const QString& ADir)
{
    QList<TEntry> entries;
    DIR* d = ::opendir(QFile::encodeName(ADir).constData());
    if (!d)
        return entries;
    while (const dirent* e = ::readdir(d)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0)
            continue;
        TEntry t;
        const QByteArray raw(e->d_name);
        t.Name = QFile::decodeName(raw);
        t.Decoded = QFile::encodeName(t.Name) == raw;
        unsigned char type = e->d_type;
        struct stat st {};
        if (type == DT_UNKNOWN && ::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0)
            type = S_ISLNK(st.st_mode)   ? DT_LNK
                 : S_ISDIR(st.st_mode) ? DT_DIR
                 : S_ISREG(st.st_mode) ? DT_REG
                                       : DT_UNKNOWN; // FIFO, socket, device
        t.Link = type == DT_LNK;
        t.Folder = type == DT_DIR;
        t.Regular = type == DT_REG;
        // A dangling link is neither.
        if (t.Link && ::fstatat(::dirfd(d), e->d_name, &st, 0) == 0) {
            t.Folder = S_ISDIR(st.st_mode);
            t.Regular = S_ISREG(st.st_mode);
        }
        entries.append(std::move(t));
    }
    ::closedir(d);
    std::sort(entries.begin(), entries.end(), [](const TEntry& a, const TEntry& b) { return a.Name < b.Name; });
    return entries;
}

bool HasSupportedExt(const QString& AName)
{
    const qsizetype dot = AName.lastIndexOf(u'.');
    return dot >= 0 && dot + 1 < AName.size() && IsSupportedFileExt(AName.mid(dot));
}

void Search(const QString& ADir, QStringList& AFiles, const TFolderSearchHooks& AHooks)
{
    if (AHooks.Stopped && AHooks.Stopped())
        return;
    if (AHooks.OnFolder)
        AHooks.OnFolder(ADir);
    for (const TEntry& e : ReadEntries(ADir)) {
        if (AHooks.Stopped && AHooks.Stopped())
            return;
        const QString path = ADir + u'/' + e.Name;
        // FIFOs, sockets, devices and dangling links are never offered to
        // the readers.
        if (!e.Folder && !e.Regular)
            continue;
        if (!e.Decoded) {
            // Not reachable under its decoded name; adding reports it.
            if (e.Folder)
                AFiles.append(path + u'/');
            else if (HasSupportedExt(e.Name))
                AFiles.append(path);
            continue;
        }
        if (e.Folder) {
            // A link back up the tree would never end.
            if (!e.Link)
                Search(path, AFiles, AHooks);
            continue;
        }
        if (HasSupportedExt(e.Name))
            AFiles.append(path);
    }
}

} // namespace

void SearchSupportedFiles(const QString& AFolder, QStringList& AFiles, const TFolderSearchHooks& AHooks)
{
    QString dir = AFolder;
    while (dir.size() > 1 && dir.endsWith(u'/'))
        dir.chop(1);
    Search(dir, AFiles, AHooks);
}

bool FileNameLostInDecoding(const QString& APath)
{
    if (!APath.contains(QChar::ReplacementCharacter))
        return false;
    QString p = APath;
    while (p.size() > 1 && p.endsWith(u'/'))
        p.chop(1);
    struct stat st {};
    return ::lstat(QFile::encodeName(p).constData(), &st) != 0;
}
