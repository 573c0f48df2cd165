/*
 * Runs child programs, reads and writes files, and sets up folders for tests. The fixture saves
 * three XDG variables in SetUp, points them below its temporary folder and puts them back in
 * TearDown; they belong to the whole process, so children started in between inherit them. The
 * other helpers are free functions that keep no state between calls.
 */
#include "tests/support/sv_testenv.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QThread>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace svtest {

QByteArray RunProgram(const QString& program, const QStringList& args, int* exitCode)
{
    if (exitCode)
        *exitCode = -1;
    // argv holds bare pointers into storage, so storage is filled first and must live until the
    // exec. Both are built before the fork, so the child need not allocate.
    std::vector<QByteArray> storage;
    storage.push_back(QFile::encodeName(program));
    for (const QString& a : args)
        storage.push_back(a.toLocal8Bit());
    std::vector<char*> argv;
    for (QByteArray& a : storage)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    int out[2];
    // Close-on-exec keeps both ends out of the started program; the dup2 copy on descriptor 1 does
    // not carry the flag and survives.
    if (::pipe2(out, O_CLOEXEC) != 0)
        return {};
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(out[0]);
        ::close(out[1]);
        return {};
    }
    if (pid == 0) {
        const int devNull = ::open("/dev/null", O_RDONLY);
        if (devNull >= 0)
            ::dup2(devNull, 0);
        ::dup2(out[1], 1);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(out[1]);
    QByteArray result;
    char buf[65536];
    // Drained before waitpid: a child that fills the pipe would block and never exit.
    for (;;) {
        const ssize_t n = ::read(out[0], buf, sizeof buf);
        if (n > 0)
            result.append(buf, n);
        else if (n == 0 || errno != EINTR)
            break;
    }
    ::close(out[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (exitCode && WIFEXITED(status))
        *exitCode = WEXITSTATUS(status);
    return result;
}

bool PumpEventsUntil(const std::function<bool()>& pred, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!pred()) {
        // One last look, as pred may have come true since the loop tested it. With timeoutMs 0 no
        // events are processed.
        if (deadline.hasExpired())
            return pred();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return true;
}

QByteArray ReadFileBytes(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

void WriteFileBytes(const QString& path, const QByteArray& data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    // ASSERT_TRUE leaves only this function; the caller carries on after the failure.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    f.write(data);
}

QString MakeProgramFolder(const QString& stagePath, const QString& folder, const QString& program)
{
    const QString app = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
    const QDir stage(stagePath);
    EXPECT_TRUE(QDir().mkpath(app));
    for (const QString& e : stage.entryList(QDir::AllEntries | QDir::NoDotAndDotDot)) {
        if (e == QLatin1String("uid.ini") || e.endsWith(QLatin1String(".ini")))
            continue;
        if (e == program) {
            const QByteArray from = QFile::encodeName(stage.filePath(e));
            const QByteArray to = QFile::encodeName(app + e);
            // A hard link cannot cross file systems, hence the copy.
            if (::link(from.constData(), to.constData()) != 0) {
                EXPECT_TRUE(QFile::copy(stage.filePath(e), app + e));
            }
            continue;
        }
        // Symbolic links: a relative stagePath would resolve from app, not from the working
        // directory.
        EXPECT_TRUE(QFile::link(stage.filePath(e), app + e)) << e.toStdString();
    }
    return app;
}

void TempDirTest::SetUp()
{
    ASSERT_TRUE(tempDir_.isValid());
    savedDataHome_ = qgetenv("XDG_DATA_HOME");
    savedConfigHome_ = qgetenv("XDG_CONFIG_HOME");
    savedRuntimeDir_ = qgetenv("XDG_RUNTIME_DIR");
    QDir root(tempDir_.path());
    root.mkpath("xdg/data");
    root.mkpath("xdg/config");
    root.mkpath("xdg/runtime");
    // Qt expects the runtime folder to be accessible to its owner alone (0700).
    QFile::setPermissions(root.filePath("xdg/runtime"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("XDG_DATA_HOME", root.filePath("xdg/data").toUtf8());
    qputenv("XDG_CONFIG_HOME", root.filePath("xdg/config").toUtf8());
    qputenv("XDG_RUNTIME_DIR", root.filePath("xdg/runtime").toUtf8());
}

void TempDirTest::TearDown()
{
    auto restore = [](const char* name, const QByteArray& value) {
        // Null means the variable was unset; one set to an empty value comes back empty but not
        // null.
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, value);
    };
    restore("XDG_DATA_HOME", savedDataHome_);
    restore("XDG_CONFIG_HOME", savedConfigHome_);
    restore("XDG_RUNTIME_DIR", savedRuntimeDir_);
}

QString TempDirTest::Path(const QString& relative) const
{
    // An absolute argument comes back unchanged, outside the temporary folder.
    return relative.isEmpty() ? tempDir_.path() : QDir(tempDir_.path()).filePath(relative);
}

} // namespace svtest
