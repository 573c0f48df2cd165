/*
 * Opens a regular file through the descriptor-level OpenRegularFile and hands the descriptor to a
 * QFile, turning each refusal into an error text.
 */
#include "platform/fs/sv_regularfile.h"

#include "platform/fs/sv_fdio.h"
#include "platform/fs/sv_livedatabase.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

QString NotRegularFileText()
{
    return QStringLiteral("Not a regular file");
}

bool OpenRegularFile(QFile& f, QIODevice::OpenMode mode, QString* err)
{
    const auto fail = [err](const QString& text) {
        if (err)
            *err = text;
        return false;
    };
    const QString name = f.fileName();
    if (name.isEmpty())
        return fail(QStringLiteral("No file name"));
    // WriteOnly alone is refused below, while ReadWrite with Truncate passes and loses Truncate at
    // the later mask.
    const QIODevice::OpenMode access = mode & QIODevice::ReadWrite;
    if (access != QIODevice::ReadOnly && access != QIODevice::ReadWrite)
        return fail(QStringLiteral("Unsupported open mode"));
    bool notRegular = false;
    const int fd =
        OpenRegularFile(QFile::encodeName(name).constData(), access == QIODevice::ReadWrite ? O_RDWR : O_RDONLY,
                        &notRegular);
    // EBUSY can have other causes, so the database text is given only when the name matches an
    // open database.
    if (fd < 0 && errno == EBUSY && IsLiveDatabaseFile(name))
        return fail(LiveDatabaseErrorText());
    if (fd < 0)
        return fail(notRegular ? NotRegularFileText() : QString::fromLocal8Bit(std::strerror(errno)));
    const QIODevice::OpenMode keep = QIODevice::ReadWrite | QIODevice::Unbuffered | QIODevice::Text;
    if (!f.open(fd, mode & keep, QFileDevice::AutoCloseHandle)) {
        const QString text = f.errorString();
        ::close(fd);
        return fail(text);
    }
    return true;
}

// stat follows links, so a dangling one gives false, as does a path that cannot be looked up.
bool IsRegularFile(const QString& path)
{
    if (path.isEmpty())
        return false;
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 && S_ISREG(st.st_mode);
}
