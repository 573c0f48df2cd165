/*
 * Judges whether a track file is present, missing or offline, using a mount table and a look at
 * the folder tree. The two table parsers are checked first on literal text. The verdicts are then
 * checked on TFakeTree, a tree in memory that counts looks and can block below chosen prefixes, so
 * a share that hangs needs no real mount. A last test runs the same check through the system's
 * tree on a temporary folder.
 */
#include "Common/database/sv_offlinevolumes.h"

#include "tests/support/sv_testenv.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace {

// A folder tree in memory. Paths below a hanging prefix give no answer until
// Release(); every look is counted.
class TFakeTree : public TFileTree {
public:
    // Each file brings its parent folders with it, so the tests list leaves alone:
    // "/mnt/full/other.mp3" also makes "/mnt/full", "/mnt" and "/".
    TFakeTree(const QStringList& AFolders, const QStringList& AFiles)
    {
        for (const QString& f : AFolders)
            AddFolder(f);
        for (const QString& f : AFiles) {
            FFiles.insert(f);
            AddFolder(f.left(f.lastIndexOf(u'/')));
        }
    }
    ~TFakeTree() override { Release(); }

    // Call it before the first look, because FHanging is read without a lock. The prefix is
    // compared as plain text, so "/net/hung" would also match "/net/hungry".
    void Hang(const QString& APrefix) { FHanging << APrefix; }
    void Release()
    {
        {
            // The flag changes under the lock so that a waiter cannot miss it between testing the
            // condition and going to sleep. Once set it stays set, and later looks pass straight
            // through.
            std::lock_guard l(FLock);
            FReleased = true;
        }
        FGate.notify_all();
    }
    int Looks() const { return FLooks.load(); }

    TPathKind Kind(const QString& APath) override
    {
        Look(APath);
        if (FFiles.contains(APath))
            return TPathKind::File;
        return FFolders.contains(APath) ? TPathKind::Folder : TPathKind::Missing;
    }

    // A path that is no folder counts as not empty. The added slash keeps "/mnt/usb2" from passing
    // as content of "/mnt/usb".
    bool IsEmptyFolder(const QString& APath) override
    {
        Look(APath);
        if (!FFolders.contains(APath))
            return false;
        for (const QString& p : FFolders + FFiles)
            if (p.startsWith(APath + u'/'))
                return false;
        return true;
    }

private:
    // Cuts one name per round, "/mnt/usb" to "/mnt" to "", and adds the root at the end. The path
    // must begin with a slash: without one, lastIndexOf gives -1, left(-1) returns the whole text
    // and the loop would not end.
    void AddFolder(QString APath)
    {
        while (!APath.isEmpty()) {
            FFolders.insert(APath);
            APath = APath.left(APath.lastIndexOf(u'/'));
        }
        FFolders.insert(QStringLiteral("/"));
    }

    void Look(const QString& APath)
    {
        // Counted before it can block, so a look that is still hanging already shows in Looks().
        ++FLooks;
        for (const QString& h : FHanging) {
            if (APath.startsWith(h)) {
                std::unique_lock l(FLock);
                FGate.wait(l, [&] { return FReleased; });
            }
        }
    }

    QSet<QString> FFolders, FFiles;
    QStringList FHanging;
    std::mutex FLock;
    std::condition_variable FGate;
    bool FReleased = false;
    std::atomic<int> FLooks{0};
};

TEST(MountTableTest, ReadsFstabAndMountInfo)
{
    // The expected list shows the rules: comments, blank lines and one-word lines are skipped,
    // swap entries give no path, \040 becomes a space, a trailing slash is dropped, and a noauto
    // volume still counts.
    const QByteArray fstab = "# <file system> <mount point> <type> <options> <dump> <pass>\n"
                             "UUID=1234 / ext4 errors=remount-ro 0 1\n"
                             "\n"
                             "  /dev/sdb1   /srv/My\\040Music  ext4 noauto,user 0 2\n"
                             "UUID=9 none swap sw 0 0\n"
                             "/swapfile swap swap defaults 0 0\n"
                             "nas:/music /mnt/nas/ nfs4 _netdev 0 0\n"
                             "broken-line\n";
    EXPECT_EQ(TMountTable::ParseFstab(fstab),
              (QStringList{QStringLiteral("/"), QStringLiteral("/srv/My Music"), QStringLiteral("/mnt/nas")}));

    // The optional fields before the lone "-" vary in number (one, two, none), so the file system
    // type has to be found as the word after the dash and not at a fixed column.
    const QByteArray info = "27 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
                            "88 27 0:52 / /mnt/nas rw,relatime shared:40 master:3 - nfs4 nas:/music rw\n"
                            "90 27 8:17 / /media/alice/USB\\040STICK rw - vfat /dev/sdb1 rw\n"
                            "91 27 0:60 / /home/alice/remote rw - fuse.sshfs host: rw\n"
                            "garbage\n";
    const QList<TMountPoint> m = TMountTable::ParseMountInfo(info);
    // The unreadable last line is dropped without losing the four before it; the indexing below
    // needs exactly these.
    ASSERT_EQ(m.size(), 4);
    EXPECT_EQ(m[0].Path, QStringLiteral("/"));
    EXPECT_EQ(m[0].FsType, QStringLiteral("ext4"));
    EXPECT_EQ(m[1].Path, QStringLiteral("/mnt/nas"));
    EXPECT_EQ(m[1].FsType, QStringLiteral("nfs4"));
    EXPECT_EQ(m[2].Path, QStringLiteral("/media/alice/USB STICK"));
    EXPECT_EQ(m[3].FsType, QStringLiteral("fuse.sshfs"));
}

TEST(TrackFileCheckTest, MissingOrOfflineByMountTableAndTree)
{
    // The three kinds of volume differ by table: "/srv/archive" and "/data/deep/disk" are
    // configured but not mounted, "/srv/mounted" is in both lists, and "/net/share" is mounted
    // without being configured.
    TMountTable mounts;
    mounts.Configured = {QStringLiteral("/"), QStringLiteral("/srv/archive"), QStringLiteral("/srv/mounted"),
                         QStringLiteral("/data/deep/disk")};
    mounts.Mounted = {{QStringLiteral("/"), QStringLiteral("ext4")},
                      {QStringLiteral("/srv/mounted"), QStringLiteral("ext4")},
                      {QStringLiteral("/net/share"), QStringLiteral("nfs4")}};
    auto tree = std::make_shared<TFakeTree>(
        QStringList{"/home/alice/Music/Pop", "/mnt/usb", "/mnt/full", "/media/alice", "/media/cdrom",
                    "/run/media/alice", "/srv/archive", "/srv/mounted", "/data", "/srv/byhand",
                    "/home/alice/Music/Emptied"},
        QStringList{"/home/alice/Music/Pop/here.mp3", "/mnt/full/other.mp3", "/srv/mounted/x.mp3",
                    "/net/share/here.mp3"});
    TTrackFileCheck check(mounts, tree, 2000, QStringLiteral("alice"));

    struct TCase {
        const char* FN;
        TTrackFileState Expected;
    };
    // One check object serves every row, so a verdict must not colour the next. For
    // "/home/alice/Music/Rock/Album/gone.mp3" the nearest existing folder is "/home/alice/Music",
    // which holds Pop, hence Missing. For "/srv/byhand/a/b/x.mp3" it is the empty "/srv/byhand",
    // hence Offline.
    const TCase cases[] = {
        {"/home/alice/Music/Pop/here.mp3", TTrackFileState::Present},
        {"/home/alice/Music/Pop/gone.mp3", TTrackFileState::Missing},
        // An album folder the user deleted.
        {"/home/alice/Music/Rock/Album/gone.mp3", TTrackFileState::Missing},
        // The file at the root of an unmounted disk: its empty mount point.
        {"/mnt/usb/song.mp3", TTrackFileState::Offline},
        {"/mnt/usb/Album/song.mp3", TTrackFileState::Offline},
        // A folder below /mnt that holds something is no empty mount point.
        {"/mnt/full/gone.mp3", TTrackFileState::Missing},
        {"/mnt/gone-too/x.mp3", TTrackFileState::Offline},
        {"/media/alice/DISK/a/b.mp3", TTrackFileState::Offline},
        {"/media/cdrom/track1.mp3", TTrackFileState::Offline},
        {"/run/media/alice/DISK/x.mp3", TTrackFileState::Offline},
        // A volume of fstab that is not mounted, with its folder there or not.
        {"/srv/archive/x.mp3", TTrackFileState::Offline},
        {"/srv/archive/sub/x.mp3", TTrackFileState::Offline},
        {"/data/deep/disk/x.mp3", TTrackFileState::Offline},
        // A volume mounted by hand that no table names: its empty mount
        // point is there, the track's own folder is not.
        {"/srv/byhand/Album/x.mp3", TTrackFileState::Offline},
        {"/srv/byhand/a/b/x.mp3", TTrackFileState::Offline},
        // The track's own folder is there and empty: its last file went.
        {"/srv/byhand/x.mp3", TTrackFileState::Missing},
        {"/home/alice/Music/Emptied/x.mp3", TTrackFileState::Missing},
        // A mounted one answers for itself.
        {"/srv/mounted/x.mp3", TTrackFileState::Present},
        {"/srv/mounted/gone.mp3", TTrackFileState::Missing},
        // A network share that answers.
        {"/net/share/here.mp3", TTrackFileState::Present},
        {"/net/share/gone.mp3", TTrackFileState::Missing},
        {"/home/alice/Music/Pop/here.mp3/x.mp3", TTrackFileState::Missing},
        {"relative.mp3", TTrackFileState::Missing},
        {"", TTrackFileState::Missing},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(check.Check(QString::fromUtf8(c.FN)), c.Expected) << c.FN;
}

TEST(TrackFileCheckTest, AShareThatDoesNotAnswerIsOfflineAndAskedOnce)
{
    TMountTable mounts;
    mounts.Mounted = {{QStringLiteral("/"), QStringLiteral("ext4")},
                      {QStringLiteral("/net/hung"), QStringLiteral("cifs")},
                      {QStringLiteral("/net/ok"), QStringLiteral("fuse.sshfs")}};
    // The file does exist below the hung share, so Offline can come from the lack of an answer
    // alone.
    auto tree = std::make_shared<TFakeTree>(QStringList{"/home/u"}, QStringList{"/net/hung/a.mp3", "/net/ok/a.mp3"});
    tree->Hang(QStringLiteral("/net/hung"));
    {
        // The check lives in its own block and ends before Release(), so its destruction must not
        // wait for the look that still hangs.
        TTrackFileCheck check(mounts, tree, 50, QStringLiteral("u"));
        EXPECT_EQ(check.Check(QStringLiteral("/net/hung/a.mp3")), TTrackFileState::Offline);
        // Taken after the first verdict. The next path lies in another folder of the same mount
        // and must add no look at all.
        const int looks = tree->Looks();
        EXPECT_EQ(check.Check(QStringLiteral("/net/hung/b/c.mp3")), TTrackFileState::Offline);
        EXPECT_EQ(tree->Looks(), looks) << "a mount that hung is not asked again";
        // Another share and local files go on as usual.
        EXPECT_EQ(check.Check(QStringLiteral("/net/ok/a.mp3")), TTrackFileState::Present);
        EXPECT_EQ(check.Check(QStringLiteral("/net/ok/gone.mp3")), TTrackFileState::Missing);
        EXPECT_EQ(check.Check(QStringLiteral("/home/u/gone.mp3")), TTrackFileState::Missing);
    }
    tree->Release();
}

// The system's tree on real folders: a deleted folder is missing, an empty
// mount-point folder below a removable root is offline.
TEST(TrackFileCheckTest, SystemTreeOnRealFolders)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString root = dir.path();
    QDir().mkpath(root + "/music/album");
    QDir().mkpath(root + "/removable/stick");
    svtest::WriteFileBytes(root + "/music/album/a.mp3", "x");
    // The target none.mp3 is not created, which makes this link dangle: a link counts by what it
    // points to.
    ASSERT_TRUE(QFile::link(root + "/music/album/none.mp3", root + "/music/album/dangling.mp3"));
    ASSERT_TRUE(QFile::link(root + "/music/album/a.mp3", root + "/music/album/link.mp3"));

    TMountTable mounts;
    mounts.Mounted = {{QStringLiteral("/"), QStringLiteral("ext4")}};
    TTrackFileCheck check(mounts, SystemFileTree(), 2000, QStringLiteral("nobody-here"));
    EXPECT_EQ(check.Check(root + "/music/album/a.mp3"), TTrackFileState::Present);
    EXPECT_EQ(check.Check(root + "/music/album/link.mp3"), TTrackFileState::Present);
    EXPECT_EQ(check.Check(root + "/music/album/dangling.mp3"), TTrackFileState::Missing);
    EXPECT_EQ(check.Check(root + "/music/gone-album/a.mp3"), TTrackFileState::Missing);
    EXPECT_EQ(check.Check(root + "/removable/stick/a.mp3"), TTrackFileState::Missing)
        << "only the system's removable roots count";
}

} // namespace
