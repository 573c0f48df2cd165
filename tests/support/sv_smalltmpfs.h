#pragma once

// A small tmpfs mounted for one test, so that writers can be run into a
// really full disk. Mounting needs root (CAP_SYS_ADMIN); tests skip with the
// reason when it is not possible:
//
//   svtest::TSmallTmpfs fs;
//   if (!fs.Mount(Path("disk"), 1024 * 1024))
//       GTEST_SKIP() << fs.WhyNot();

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace svtest {

class TSmallTmpfs {
public:
    TSmallTmpfs() = default;
    TSmallTmpfs(const TSmallTmpfs&) = delete;
    TSmallTmpfs& operator=(const TSmallTmpfs&) = delete;
    ~TSmallTmpfs()
    {
        if (!FDir.isEmpty())
            ::umount2(QFile::encodeName(FDir).constData(), MNT_DETACH);
    }

    // Mounts a tmpfs of sizeBytes on folder (created when missing).
    bool Mount(const QString& folder, qint64 sizeBytes)
    {
        if (::geteuid() != 0) {
            FWhyNot = QStringLiteral("mounting a small tmpfs needs root; this test runs as uid %1").arg(::geteuid());
            return false;
        }
        QDir().mkpath(folder);
        const QByteArray options = "size=" + QByteArray::number(sizeBytes) + ",mode=0755";
        if (::mount("tmpfs", QFile::encodeName(folder).constData(), "tmpfs", MS_NOSUID | MS_NODEV,
                    options.constData())
            != 0) {
            FWhyNot = QStringLiteral("mount -t tmpfs failed: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
            return false;
        }
        FDir = folder;
        return true;
    }

    const QString& WhyNot() const { return FWhyNot; }
    QString Path(const QString& name) const { return FDir + QLatin1Char('/') + name; }

    // Writes a filler file until the file system is full, then gives back
    // leaveFree bytes (rounded down to whole pages by tmpfs).
    void Fill(qint64 leaveFree = 0)
    {
        const QByteArray filler = QFile::encodeName(Path(QStringLiteral("filler")));
        const int fd = ::open(filler.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (fd < 0)
            return;
        const QByteArray block(4096, 'f');
        while (::write(fd, block.constData(), size_t(block.size())) > 0) {
        }
        if (leaveFree > 0) {
            const off_t size = ::lseek(fd, 0, SEEK_END);
            (void)::ftruncate(fd, size > leaveFree ? size - leaveFree : 0);
        }
        ::close(fd);
    }

    qint64 FreeBytes() const
    {
        struct statvfs st {};
        if (::statvfs(QFile::encodeName(FDir).constData(), &st) != 0)
            return -1;
        return qint64(st.f_bavail) * qint64(st.f_frsize);
    }

private:
    QString FDir;
    QString FWhyNot;
};

} // namespace svtest
