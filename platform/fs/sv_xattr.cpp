/*
 * Implements two interchangeable byte stores, one over a plain file and one over an extended
 * attribute, and the function that picks between them. OpenByteStore splits a path at the stream
 * suffix: a match yields an attribute store on the host file, anything else a file store. Both
 * read and replace the value as a whole and report failure through the return value plus an
 * optional text. Attribute errors pass through ErrnoText, which maps the "unsupported" and "too
 * large" codes to fixed texts. Attribute writes and removals first ask SaveMayChangeFile.
 */
#include "platform/fs/sv_xattr.h"

#include "platform/fs/sv_safereplace.h"
#include "platform/fs/sv_savecancel.h"
#include "platform/fs/sv_regularfile.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>

#include <sys/types.h>
#include <sys/xattr.h>

namespace {

QString ErrnoText(int code)
{
    switch (code) {
    case ENOTSUP:
#if defined(EOPNOTSUPP) && EOPNOTSUPP != ENOTSUP
    // Where both names share one value, as on Linux, a second case label would not compile, hence
    // the guard.
    case EOPNOTSUPP:
#endif
        return XattrNotSupportedText();
    case E2BIG:
    case ENOSPC:
    case ERANGE:
        return XattrTooLargeText();
    default:
        return QString::fromLocal8Bit(std::strerror(code));
    }
}

void SetErrorText(QString* err, const QString& text)
{
    // Callers may pass null when they do not want the text.
    if (err)
        *err = text;
}

} // namespace

QString XattrNotSupportedText()
{
    return QStringLiteral("Extended attributes are not supported on this file system");
}

QString XattrTooLargeText()
{
    return QStringLiteral("The additional information is too large for an extended attribute");
}

// ---- TFileByteStore ----

bool TFileByteStore::Exists() const
{
    // QFileInfo follows links, so a link to a regular file counts, while a directory or a dangling
    // link does not.
    const QFileInfo fi(FPath);
    return fi.exists() && fi.isFile();
}

std::optional<QByteArray> TFileByteStore::ReadAll(QString* err) const
{
    QFile f(FPath);
    QString openErr;
    if (!OpenRegularFile(f, QIODevice::ReadOnly, &openErr)) {
        SetErrorText(err, openErr);
        return std::nullopt;
    }
    QByteArray data = f.readAll();
    // readAll returns whatever it got before an error, so the data alone cannot tell an empty file
    // from a failed read.
    if (f.error() != QFileDevice::NoError) {
        SetErrorText(err, f.errorString());
        return std::nullopt;
    }
    return data;
}

bool TFileByteStore::WriteAll(const QByteArray& data, QString* err)
{
    // Every write, the flush and the rename checked (QSaveFile's commit does
    // not report a failed flush of its buffer).
    TReplaceFile f(QFile::encodeName(FPath).toStdString());
    std::string why;
    // The chain stops at the first failure, so Commit never runs after a failed Write.
    if (f.Open(&why) && f.Write(std::string_view(data.constData(), static_cast<size_t>(data.size())), &why) &&
        f.Commit(&why))
        return true;
    SetErrorText(err, QString::fromStdString(why));
    return false;
}

bool TFileByteStore::Remove(QString* err)
{
    QFile f(FPath);
    if (!f.exists() || f.remove())
        return true;
    SetErrorText(err, f.errorString());
    return false;
}

// ---- TXattrByteStore ----

QString TXattrByteStore::Name() const
{
    // Works on a copy, as FAttrName must keep its prefix for the system calls; "user.sonveroinfo"
    // on "a.wav" gives "a.wav:sonveroinfo".
    QByteArray stream = FAttrName;
    if (stream.startsWith("user."))
        stream.remove(0, 5);
    return FHostPath + QLatin1Char(':') + QString::fromUtf8(stream);
}

bool TXattrByteStore::Exists() const
{
    const QByteArray host = QFile::encodeName(FHostPath);
    // Size 0 asks for the length only. An empty attribute returns 0 and still exists, hence >=
    // rather than >.
    return ::getxattr(host.constData(), FAttrName.constData(), nullptr, 0) >= 0;
}

std::optional<QByteArray> TXattrByteStore::ReadAll(QString* err) const
{
    const QByteArray host = QFile::encodeName(FHostPath);
    // The value may change between asking for its size and reading it; a
    // grown value gives ERANGE and another round.
    for (int attempt = 0; attempt < 8; ++attempt) {
        const ssize_t size = ::getxattr(host.constData(), FAttrName.constData(), nullptr, 0);
        if (size < 0) {
            SetErrorText(err, ErrnoText(errno));
            return std::nullopt;
        }
        QByteArray data(static_cast<qsizetype>(size), Qt::Uninitialized);
        // Must return here: a getxattr with size 0 would be another length query and copy nothing.
        if (size == 0)
            return data;
        const ssize_t got = ::getxattr(host.constData(), FAttrName.constData(), data.data(), data.size());
        if (got >= 0) {
            // The value may have shrunk since the size query: with 100 bytes announced and 60
            // read, this cuts the uninitialised tail of 40.
            data.truncate(static_cast<qsizetype>(got));
            return data;
        }
        if (errno != ERANGE) {
            SetErrorText(err, ErrnoText(errno));
            return std::nullopt;
        }
    }
    // Reached when the value outgrew the buffer in all eight rounds; EAGAIN has no fixed text, so
    // strerror words it.
    SetErrorText(err, ErrnoText(EAGAIN));
    return std::nullopt;
}

bool TXattrByteStore::WriteAll(const QByteArray& data, QString* err)
{
    const QByteArray host = QFile::encodeName(FHostPath);
    // One setxattr replaces the value as a whole: readers see the old value
    // or the new one, and a refused value leaves the old one in place.
    if (!SaveMayChangeFile()) {
        // A cancelled save ends before setxattr, so the attribute keeps its old value.
        SetErrorText(err, QString::fromLatin1(kSaveCancelledText));
        return false;
    }
    // Flags 0 lets the call either create the attribute or replace it.
    if (::setxattr(host.constData(), FAttrName.constData(), data.constData(), static_cast<size_t>(data.size()), 0) ==
        0)
        return true;
    SetErrorText(err, ErrnoText(errno));
    return false;
}

bool TXattrByteStore::Remove(QString* err)
{
    const QByteArray host = QFile::encodeName(FHostPath);
    if (!SaveMayChangeFile()) {
        SetErrorText(err, QString::fromLatin1(kSaveCancelledText));
        return false;
    }
    // ENODATA means the attribute was already absent, which counts as removed. A missing host file
    // gives ENOENT instead and is a failure.
    if (::removexattr(host.constData(), FAttrName.constData()) == 0 || errno == ENODATA)
        return true;
    SetErrorText(err, ErrnoText(errno));
    return false;
}

// ---- Opening ----

bool IsStreamPath(const QString& path, const QString& streamSuffix)
{
    // The size must be strictly greater, so ":sonveroinfo" alone is a plain file name; an empty
    // suffix is ruled out first because every path ends with it.
    return !streamSuffix.isEmpty() && path.size() > streamSuffix.size() &&
           path.endsWith(streamSuffix, Qt::CaseSensitive);
}

std::unique_ptr<TByteStore> OpenByteStore(const QString& path, const QString& streamSuffix)
{
    if (!IsStreamPath(path, streamSuffix))
        return std::make_unique<TFileByteStore>(path);
    QString stream = streamSuffix;
    if (stream.startsWith(QLatin1Char(':')))
        stream.remove(0, 1);
    // For "a.wav:sonveroinfo" this keeps 17 - 12 = 5 characters, "a.wav". The "user." prefix is
    // the namespace Linux gives ordinary programs for their attributes.
    return std::make_unique<TXattrByteStore>(path.left(path.size() - streamSuffix.size()),
                                             QByteArrayLiteral("user.") + stream.toUtf8());
}
