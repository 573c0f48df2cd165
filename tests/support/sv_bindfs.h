#pragma once

// A real share that stops answering: a bindfs mount of a folder, whose FUSE
// process the test stops (SIGSTOP) and lets go on (SIGCONT). Every call on
// the mount then blocks in the kernel, as on a hard NFS mount of a server
// that went away. Needs bindfs, /dev/fuse and the right to mount; tests skip
// with the reason otherwise.
//
//   svtest::TBindfsShare share;
//   if (!share.Mount(Path("src"), Path("mnt")))
//       GTEST_SKIP() << share.WhyNot().toStdString();

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QThread>

#include <csignal>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace svtest {

class TBindfsShare {
public:
    TBindfsShare() = default;
    TBindfsShare(const TBindfsShare&) = delete;
    TBindfsShare& operator=(const TBindfsShare&) = delete;
    ~TBindfsShare() { Unmount(); }

    bool Mount(const QString& source, const QString& mountPoint)
    {
        const QString bindfs = QStandardPaths::findExecutable(QStringLiteral("bindfs"));
        if (bindfs.isEmpty()) {
            FWhyNot = QStringLiteral("bindfs is not installed");
            return false;
        }
        if (::access("/dev/fuse", R_OK | W_OK) != 0) {
            FWhyNot = QStringLiteral("/dev/fuse cannot be used");
            return false;
        }
        QDir().mkpath(source);
        QDir().mkpath(mountPoint);
        const QByteArray prog = QFile::encodeName(bindfs);
        const QByteArray src = QFile::encodeName(source);
        const QByteArray mnt = QFile::encodeName(mountPoint);
        const pid_t pid = ::fork();
        if (pid < 0) {
            FWhyNot = QStringLiteral("fork failed");
            return false;
        }
        if (pid == 0) {
            // Foreground, so that this pid is the process serving the mount.
            ::execl(prog.constData(), prog.constData(), "-f", src.constData(), mnt.constData(),
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        FPid = pid;
        FMountPoint = mountPoint;
        for (int waited = 0; waited < 10000; waited += 20) {
            if (Mounted())
                return true;
            int status = 0;
            if (::waitpid(FPid, &status, WNOHANG) == FPid) {
                FPid = -1;
                FWhyNot = QStringLiteral("bindfs ended without mounting (exit %1)").arg(WEXITSTATUS(status));
                return false;
            }
            QThread::msleep(20);
        }
        FWhyNot = QStringLiteral("bindfs did not mount in time");
        Unmount();
        return false;
    }

    const QString& WhyNot() const { return FWhyNot; }
    pid_t Pid() const { return FPid; }

    // The share stops answering; calls on it block until Continue.
    void Stop()
    {
        if (FPid > 0)
            ::kill(FPid, SIGSTOP);
    }
    void Continue()
    {
        if (FPid > 0)
            ::kill(FPid, SIGCONT);
    }

    void Unmount()
    {
        if (FPid <= 0)
            return;
        Continue();
        QProcess::execute(QStringLiteral("fusermount"), {QStringLiteral("-u"), FMountPoint});
        if (Mounted())
            QProcess::execute(QStringLiteral("umount"), {QStringLiteral("-l"), FMountPoint});
        int status = 0;
        for (int waited = 0; waited < 5000 && ::waitpid(FPid, &status, WNOHANG) != FPid; waited += 20)
            QThread::msleep(20);
        if (::waitpid(FPid, &status, WNOHANG) == 0) {
            ::kill(FPid, SIGKILL);
            ::waitpid(FPid, &status, 0);
        }
        FPid = -1;
    }

private:
    bool Mounted() const
    {
        QFile info(QStringLiteral("/proc/self/mountinfo"));
        if (!info.open(QIODevice::ReadOnly))
            return false;
        const QByteArray mnt = QFile::encodeName(QDir(FMountPoint).absolutePath());
        for (const QByteArray& line : info.readAll().split('\n')) {
            const QList<QByteArray> f = line.split(' ');
            if (f.size() > 4 && f[4] == mnt)
                return true;
        }
        return false;
    }

    pid_t FPid = -1;
    QString FMountPoint;
    QString FWhyNot;
};

// True when a thread of process pid (0: this process) waits in the kernel for
// a FUSE process's answer, as one blocked on a stopped share does.
inline bool HasThreadWaitingOnShare(pid_t pid = 0)
{
    const QString tasks = pid > 0 ? QStringLiteral("/proc/%1/task").arg(pid) : QStringLiteral("/proc/self/task");
    for (const QString& tid : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile wchan(tasks + QLatin1Char('/') + tid + QStringLiteral("/wchan"));
        if (wchan.open(QIODevice::ReadOnly) && wchan.readAll().trimmed() == "request_wait_answer")
            return true;
    }
    return false;
}

} // namespace svtest
