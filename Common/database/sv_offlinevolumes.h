#pragma once

// Whether a track's file is there, gone, or only out of reach: the test the
// clean-up of the track database makes before it removes a track's rows.
//
// A missing file is offline, and its rows are kept, when its longest existing
// ancestor folder
//   - is (or lies above) a mount point of /etc/fstab that is not mounted now,
//   - is /media, /media/<user>, /run/media/<user> or /mnt, or an empty folder
//     directly below one of them (the empty mount-point folder of a removable
//     disk),
//   - is an empty folder anywhere and the file's own folder is missing (the
//     mount point of a volume mounted by hand, which no table names),
// or when the file lies on a network (or automounted, or FUSE) file system
// whose stat gives no answer within the time limit; such a stat runs on a
// worker thread of its own, and a mount that once gave no answer is not asked
// again by the same check. Any other missing file is missing.
//
// The mount table and the folder tree can be replaced, so that every case can
// be tried without mounting anything.
//
// Thread rules: a TTrackFileCheck belongs to one thread at a time; Check
// blocks on the file system (at most about the time limit per network mount
// that hangs). Meant for worker threads.

#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <set>

struct TMountPoint {
    QString Path;    // where it is mounted
    QString FsType;  // "ext4", "nfs4", "fuse.sshfs", ...
};

struct TMountTable {
    QStringList Configured;     // mount points that /etc/fstab names
    QList<TMountPoint> Mounted; // what /proc/self/mountinfo lists now

    // The system's tables; a table that cannot be read gives no entries.
    static TMountTable FromSystem();
    // The mount points of an fstab text ("none" and swap skipped, "\040"
    // style escapes decoded).
    static QStringList ParseFstab(const QByteArray& AText);
    // The mount points and file system types of a mountinfo text.
    static QList<TMountPoint> ParseMountInfo(const QByteArray& AText);

    // The mount APath (absolute, clean) lies on, by its name alone (nothing
    // is asked of the file system); null when none is listed.
    const TMountPoint* MountOf(const QString& APath) const;
};

enum class TPathKind { Missing, File, Folder, Other };

// The folder tree as the check sees it. Links are followed. Called from the
// checking thread and, for paths on network mounts, from the check's worker
// thread; an implementation must allow that.
class TFileTree {
public:
    virtual ~TFileTree() = default;
    virtual TPathKind Kind(const QString& APath) = 0;
    // True when APath is a folder without any entry.
    virtual bool IsEmptyFolder(const QString& APath) = 0;
};

// The real tree (stat, opendir).
std::shared_ptr<TFileTree> SystemFileTree();

enum class TTrackFileState { Present, Missing, Offline };

class TTrackFileCheck {
public:
    static constexpr int DefaultNetworkTimeoutMs = 2000;

    // AUser names the folder below /media and /run/media that belongs to the
    // user (empty: the user running the program).
    TTrackFileCheck(TMountTable AMounts, std::shared_ptr<TFileTree> ATree,
                    int ANetworkTimeoutMs = DefaultNetworkTimeoutMs, const QString& AUser = QString());
    // The system's mount table and folder tree.
    TTrackFileCheck();
    ~TTrackFileCheck();
    TTrackFileCheck(const TTrackFileCheck&) = delete;
    TTrackFileCheck& operator=(const TTrackFileCheck&) = delete;

    TTrackFileState Check(const QString& AFN);

private:
    class TTimedTree;

    bool IsNetworkMount(const TMountPoint& AMount) const;
    bool IsMounted(const QString& APath) const;
    bool IsRemovableRoot(const QString& APath) const;
    // Kind and emptiness through the timed worker when APath is on a network
    // mount; false when no answer came in time.
    bool AskKind(const QString& APath, TPathKind& AKind);
    bool AskEmpty(const QString& APath, bool& AEmpty);

    TMountTable FMounts;
    std::shared_ptr<TFileTree> FTree;
    int FTimeoutMs;
    QStringList FRemovableRoots;
    std::set<QString> FDeadMounts;  // network mounts that gave no answer
    std::unique_ptr<TTimedTree> FTimed;
};
