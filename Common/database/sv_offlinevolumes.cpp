/*
 * Decides whether a track path that cannot be found is really gone or merely sits on a volume that
 * is away. The parsers turn fstab and mountinfo text into a mount table; the check combines that
 * table with questions to a file tree about single paths. Questions about a network mount run on a
 * worker thread with a time limit, and a mount that fails to answer once is remembered and not
 * asked again. Paths are compared as plain text, so both sides must first be brought to the same
 * normal form. Uncertain answers lead to Offline or Present, not to Missing.
 */
#include "Common/database/sv_offlinevolumes.h"

#include <QDir>
#include <QFile>

#include <dirent.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// "\040" and the like, as fstab and mountinfo write blanks, tabs, new lines
// and backslashes inside a field.
QString DecodeMountField(const QByteArray& AField)
{
    // Works on bytes and decodes the name at the end, because an escape may stand next to parts of
    // a multi-byte character. Example: "My\040Disk" has the octal digits 040, which is 32, a
    // blank, and gives "My Disk". A '\' without three octal digits after it is kept as it is.
    QByteArray out;
    out.reserve(AField.size());
    for (qsizetype i = 0; i < AField.size(); ++i) {
        const char c = AField[i];
        if (c == '\\' && i + 3 < AField.size()) {
            const QByteArray oct = AField.mid(i + 1, 3);
            bool ok = oct.size() == 3;
            for (char d : oct)
                ok = ok && d >= '0' && d <= '7';
            if (ok) {
                out += char(oct.toInt(nullptr, 8));
                i += 3;
                continue;
            }
        }
        out += c;
    }
    return QFile::decodeName(out);
}

QList<QByteArray> Fields(const QByteArray& ALine)
{
    // simplified() turns tabs and runs of blanks into single blanks. Splitting must come before
    // DecodeMountField, since a decoded blank would cut a mount point in two. A blank line gives
    // an empty list.
    QList<QByteArray> fields;
    for (const QByteArray& f : ALine.simplified().split(' '))
        if (!f.isEmpty())
            fields << f;
    return fields;
}

QString NormalPath(const QString& APath)
{
    // Purely textual: "/mnt/disk/" becomes "/mnt/disk" and "/a/../b" becomes "/b"; symbolic links
    // are not followed. IsAtOrBelow and the exact comparisons rely on this form.
    QString p = QDir::cleanPath(APath);
    while (p.size() > 1 && p.endsWith(u'/'))
        p.chop(1);
    return p;
}

QString ParentPath(const QString& APath)
{
    // "/a/b" leads to "/a", then "/", then an empty text, which is what ends the upward walk in
    // Check.
    if (APath == u"/")
        return QString();
    const qsizetype slash = APath.lastIndexOf(u'/');
    if (slash < 0)
        return QString();
    return slash == 0 ? QStringLiteral("/") : APath.left(slash);
}

// APath is ABase or lies below it.
bool IsAtOrBelow(const QString& APath, const QString& ABase)
{
    // The root is a special case because it already ends in '/'. For other bases the character
    // after the prefix decides: "/mnt/disk2" is not below "/mnt/disk", as '2' stands where '/'
    // should. That index is valid because equal texts were accepted just before.
    if (ABase == u"/")
        return APath.startsWith(u'/');
    return APath == ABase || (APath.startsWith(ABase) && APath.at(ABase.size()) == u'/');
}

QString CurrentUserName()
{
    // Backs the strings pw points to, so the name has to be copied into a QString before the
    // function returns.
    std::vector<char> buf(16384);
    struct passwd pw {};
    struct passwd* found = nullptr;
    if (getpwuid_r(geteuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_name)
        return QString::fromLocal8Bit(found->pw_name);
    // Reached when the user database has no entry for this user id or the lookup fails.
    return qEnvironmentVariable("USER");
}

// Asks the real file system and may block for as long as the kernel does. It has no fields, so a
// call left behind on an abandoned thread shares no data of this object with later calls.
class TSystemFileTree : public TFileTree {
public:
    TPathKind Kind(const QString& APath) override
    {
        struct stat st {};
        // stat follows symbolic links: a link to a file counts as File, and one whose target is
        // gone reports ENOENT and so Missing.
        if (::stat(QFile::encodeName(APath).constData(), &st) != 0) {
            // Only these say for sure that nothing is there; a refused or
            // failing look (EACCES, EIO, ESTALE) proves nothing.
            if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP)
                return TPathKind::Missing;
            return TPathKind::Other;
        }
        if (S_ISREG(st.st_mode))
            return TPathKind::File;
        if (S_ISDIR(st.st_mode))
            return TPathKind::Folder;
        return TPathKind::Other;
    }

    bool IsEmptyFolder(const QString& APath) override
    {
        DIR* d = ::opendir(QFile::encodeName(APath).constData());
        // A folder that cannot be opened is not proven empty, so the answer is no.
        if (!d)
            return false;
        bool empty = true;
        while (const dirent* e = ::readdir(d)) {
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
                empty = false;
                break;
            }
        }
        ::closedir(d);
        return empty;
    }
};

} // namespace

// ---- Mount tables ----

QStringList TMountTable::ParseFstab(const QByteArray& AText)
{
    // The options field is not looked at, so volumes that are not mounted at start-up count as
    // configured too.
    QStringList points;
    for (const QByteArray& raw : AText.split('\n')) {
        const QByteArray line = raw.trimmed();
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        const QList<QByteArray> f = Fields(line);
        // Swap areas and entries without an absolute mount point hold no files.
        if (f.size() < 3 || f[2] == "swap" || f[1] == "none" || !f[1].startsWith('/'))
            continue;
        points << NormalPath(DecodeMountField(f[1]));
    }
    return points;
}

QList<TMountPoint> TMountTable::ParseMountInfo(const QByteArray& AText)
{
    QList<TMountPoint> mounts;
    for (const QByteArray& line : AText.split('\n')) {
        const QList<QByteArray> f = Fields(line);
        // id parent major:minor root mount-point options [optional...] - type source super-options
        const qsizetype dash = f.indexOf("-");
        // The number of optional fields varies, so the type is found from the "-" separator. In
        // "36 35 98:0 / /mnt/music rw shared:1 - ext4 /dev/sda1 rw" field 4 is the mount point,
        // the dash is field 7 and the type is field 8.
        if (f.size() < 5 || dash < 5 || dash + 1 >= f.size())
            continue;
        // The order of the table is kept; MountOf depends on it.
        mounts.append({NormalPath(DecodeMountField(f[4])), QString::fromLatin1(f[dash + 1])});
    }
    return mounts;
}

TMountTable TMountTable::FromSystem()
{
    // A snapshot of both tables. A file that cannot be opened leaves its list empty, and the check
    // then works without that knowledge.
    TMountTable t;
    QFile fstab(QStringLiteral("/etc/fstab"));
    if (fstab.open(QIODevice::ReadOnly))
        t.Configured = ParseFstab(fstab.read(1 << 20));
    QFile info(QStringLiteral("/proc/self/mountinfo"));
    if (info.open(QIODevice::ReadOnly))
        t.Mounted = ParseMountInfo(info.readAll());
    return t;
}

const TMountPoint* TMountTable::MountOf(const QString& APath) const
{
    // The longest matching mount point wins, so "/mnt/nas" beats "/" for a track below it. With
    // equal length ">=" takes the later line, which is the file system mounted on top. The result
    // points into Mounted and is null when nothing matches.
    const TMountPoint* best = nullptr;
    for (const TMountPoint& m : Mounted)
        if (IsAtOrBelow(APath, m.Path) && (!best || m.Path.size() >= best->Path.size()))
            best = &m;
    return best;
}

std::shared_ptr<TFileTree> SystemFileTree()
{
    return std::make_shared<TSystemFileTree>();
}

// ---- The timed worker ----

// Runs one call at a time on a thread of its own and waits a limited time for
// it. A call that does not come back in time leaves its thread behind (a stat
// on a hung share cannot be interrupted); the next call gets a new thread.
class TTrackFileCheck::TTimedTree {
public:
    ~TTimedTree()
    {
        // Not joinable means that no call was made yet or the last one timed out; FState is null
        // then. A joinable thread is idle, since Run returns only after an answer or a detach, so
        // the join does not wait on a file system.
        if (!FThread.joinable())
            return;
        {
            std::lock_guard l(FState->Lock);
            FState->Quit = true;
        }
        FState->Changed.notify_all();
        FThread.join();
    }

    // False when ACall gave no answer within ATimeoutMs.
    bool Run(std::function<int()> ACall, int ATimeoutMs, int& AResult)
    {
        // True for the first call and after each timeout; the new thread gets a fresh state, so a
        // late answer of the old one cannot be mistaken for its own.
        if (!FThread.joinable()) {
            FState = std::make_shared<TState>();
            FThread = std::thread(&TTimedTree::Loop, FState);
        }
        {
            std::lock_guard l(FState->Lock);
            FState->Call = std::move(ACall);
            FState->HasCall = true;
            // Cleared together with storing the call; a leftover true would make the wait below
            // return the previous result.
            FState->Done = false;
        }
        FState->Changed.notify_all();
        std::unique_lock l(FState->Lock);
        // system_clock: its timed wait is one ThreadSanitizer understands.
        const auto until = std::chrono::system_clock::now() + std::chrono::milliseconds(ATimeoutMs);
        if (!FState->Changed.wait_until(l, until, [&] { return FState->Done; })) {
            // Tells the abandoned thread to end once its call comes back.
            FState->Quit = true;
            // Unlocked first, because the reset below may drop the last reference and destroy the
            // mutex.
            l.unlock();
            FThread.detach();
            FState.reset();
            return false;
        }
        AResult = FState->Result;
        return true;
    }

private:
    // Shared by Run and Loop, with the fields guarded by Lock. Both hold it through a shared_ptr,
    // so it outlives whichever side leaves first. Changed serves both directions, new call and
    // finished call, and each waiter tests its own condition.
    struct TState {
        std::mutex Lock;
        std::condition_variable Changed;
        std::function<int()> Call;
        bool HasCall = false;
        bool Done = false;
        bool Quit = false;
        int Result = 0;
    };

    // Static and with its own reference to the state, so that a detached thread touches nothing of
    // the TTimedTree object, which may be gone by then.
    static void Loop(std::shared_ptr<TState> s)
    {
        for (;;) {
            std::function<int()> call;
            {
                std::unique_lock l(s->Lock);
                s->Changed.wait(l, [&] { return s->HasCall || s->Quit; });
                if (s->Quit)
                    return;
                call = std::move(s->Call);
                s->HasCall = false;
            }
            // Runs without the lock. Run has to take the lock again to return from its timed wait,
            // so a hung call holding it would defeat the time limit.
            const int r = call();
            {
                std::lock_guard l(s->Lock);
                s->Result = r;
                s->Done = true;
            }
            s->Changed.notify_all();
        }
    }

    std::shared_ptr<TState> FState;
    std::thread FThread;
};

// ---- The check ----

TTrackFileCheck::TTrackFileCheck(TMountTable AMounts, std::shared_ptr<TFileTree> ATree, int ANetworkTimeoutMs,
                                 const QString& AUser)
    : FMounts(std::move(AMounts)), FTree(std::move(ATree)), FTimeoutMs(std::max(1, ANetworkTimeoutMs)),
      FTimed(std::make_unique<TTimedTree>())
{
    // The caller may pass a table that was not built by the parsers, so its paths are normalised
    // here.
    for (QString& p : FMounts.Configured)
        p = NormalPath(p);
    for (TMountPoint& m : FMounts.Mounted)
        m.Path = NormalPath(m.Path);
    const QString user = AUser.isEmpty() ? CurrentUserName() : AUser;
    // Folders under which removable disks get their own subfolder. A user name containing '/'
    // would not name a single folder and is left out.
    FRemovableRoots = {QStringLiteral("/media"), QStringLiteral("/mnt")};
    if (!user.isEmpty() && !user.contains(u'/'))
        FRemovableRoots << QStringLiteral("/media/") + user << QStringLiteral("/run/media/") + user;
}

TTrackFileCheck::TTrackFileCheck()
    : TTrackFileCheck(TMountTable::FromSystem(), SystemFileTree())
{
}

// Defined here because the unique_ptr needs the complete TTimedTree to destroy it.
TTrackFileCheck::~TTrackFileCheck() = default;


bool TTrackFileCheck::IsNetworkMount(const TMountPoint& AMount) const
{
    // autofs is included because touching a path there can start a mount and wait for it.
    // "fuseblk", used for local disks, matches neither FUSE test and is asked directly.
    static const QStringList kTypes = {
        QStringLiteral("nfs"),    QStringLiteral("nfs4"),      QStringLiteral("cifs"),   QStringLiteral("smb3"),
        QStringLiteral("smbfs"),  QStringLiteral("ncpfs"),     QStringLiteral("afs"),    QStringLiteral("9p"),
        QStringLiteral("ceph"),   QStringLiteral("glusterfs"), QStringLiteral("davfs"),  QStringLiteral("lustre"),
        QStringLiteral("autofs"), QStringLiteral("coda"),      QStringLiteral("orangefs"),
    };
    // FUSE file systems are mostly remote (sshfs, rclone, gvfs) and may hang
    // the same way.
    return kTypes.contains(AMount.FsType) || AMount.FsType.startsWith(u"fuse.") || AMount.FsType == u"fuse";
}

bool TTrackFileCheck::IsMounted(const QString& APath) const
{
    // An exact match is needed: a test for "at or below" would always succeed through the mount at
    // "/".
    for (const TMountPoint& m : FMounts.Mounted)
        if (m.Path == APath)
            return true;
    return false;
}

bool TTrackFileCheck::IsRemovableRoot(const QString& APath) const
{
    return FRemovableRoots.contains(APath);
}

bool TTrackFileCheck::AskKind(const QString& APath, TPathKind& AKind)
{
    // Returns false when the network mount gave no answer, and then leaves AKind untouched. Paths
    // on other mounts, or on none in the table, are asked on the calling thread.
    const TMountPoint* m = FMounts.MountOf(APath);
    if (!m || !IsNetworkMount(*m)) {
        AKind = FTree->Kind(APath);
        return true;
    }
    // Limits the waiting to one timeout per mount: with 3000 ms and 1000 tracks on a dead share,
    // about 3 seconds instead of 3000.
    if (FDeadMounts.count(m->Path))
        return false;
    int r = 0;
    // The call may outlive this object after a timeout, so it owns the tree and a copy of the path
    // instead of using this.
    std::shared_ptr<TFileTree> tree = FTree;
    if (!FTimed->Run([tree, APath] { return int(tree->Kind(APath)); }, FTimeoutMs, r)) {
        FDeadMounts.insert(m->Path);
        return false;
    }
    AKind = TPathKind(r);
    return true;
}

bool TTrackFileCheck::AskEmpty(const QString& APath, bool& AEmpty)
{
    // Follows the same rules as AskKind and shares FDeadMounts with it, so a timeout in either one
    // silences the mount for both.
    const TMountPoint* m = FMounts.MountOf(APath);
    if (!m || !IsNetworkMount(*m)) {
        AEmpty = FTree->IsEmptyFolder(APath);
        return true;
    }
    if (FDeadMounts.count(m->Path))
        return false;
    int r = 0;
    std::shared_ptr<TFileTree> tree = FTree;
    if (!FTimed->Run([tree, APath] { return tree->IsEmptyFolder(APath) ? 1 : 0; }, FTimeoutMs, r)) {
        FDeadMounts.insert(m->Path);
        return false;
    }
    AEmpty = r != 0;
    return true;
}

TTrackFileState TTrackFileCheck::Check(const QString& AFN)
{
    if (AFN.isEmpty())
        return TTrackFileState::Missing;
    const QString path = NormalPath(AFN);
    TPathKind kind = TPathKind::Missing;
    if (!AskKind(path, kind))
        return TTrackFileState::Offline;
    // Folder and Other count as present too: a path that could not be examined is not declared
    // missing.
    if (kind != TPathKind::Missing)
        return TTrackFileState::Present;
    // A relative path cannot be matched with mount points.
    if (!path.startsWith(u'/'))
        return TTrackFileState::Missing;

    // Below a configured mount point that is not mounted: that volume is
    // away, whatever the folder under it holds.
    for (const QString& mp : FMounts.Configured)
        if (mp != u"/" && IsAtOrBelow(path, mp) && !IsMounted(mp))
            return TTrackFileState::Offline;

    // Looks for the nearest folder that still exists. For "/mnt/disk/a/b.mp3" with the disk away,
    // "/mnt/disk/a" is missing and the walk ends at "/mnt/disk" or, if that is gone too, at
    // "/mnt".
    QString ancestor = ParentPath(path);
    while (!ancestor.isEmpty()) {
        TPathKind k = TPathKind::Missing;
        if (!AskKind(ancestor, k))
            return TTrackFileState::Offline;
        if (k == TPathKind::Folder)
            break;
        if (k == TPathKind::File)
            return TTrackFileState::Missing;  // a file where a folder should be
        if (k == TPathKind::Other)
            return TTrackFileState::Offline;  // nothing certain about it
        ancestor = ParentPath(ancestor);
    }
    if (ancestor.isEmpty())
        return TTrackFileState::Missing;
    // The walk ended at a root such as "/media" itself, so the folder of the disk is gone, as
    // happens after it is unmounted.
    if (IsRemovableRoot(ancestor))
        return TTrackFileState::Offline;
    // The empty mount-point folder of a removable disk, or of a volume
    // mounted by hand anywhere (no table names it), when the track's own
    // folder is gone with it. A track's own folder that is there and empty
    // says only that its last file was deleted.
    const bool ownFolderMissing = ancestor != ParentPath(path);
    if (IsRemovableRoot(ParentPath(ancestor)) || ownFolderMissing) {
        bool empty = false;
        // No answer counts like an empty folder. A folder with something in it shows that the
        // volume is there, so the track itself is missing.
        if (!AskEmpty(ancestor, empty) || empty)
            return TTrackFileState::Offline;
    }
    return TTrackFileState::Missing;
}
