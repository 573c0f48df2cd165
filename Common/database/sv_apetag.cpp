#include "Common/database/sv_apetag.h"

#include "Utils/nv_ansi.h"
#include "platform/fs/sv_fdio.h"
#include "platform/fs/sv_regularfile.h"
#include "platform/fs/sv_safereplace.h"
#include "platform/fs/sv_xattr.h"

#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QStringDecoder>
#include <QtEndian>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>

#include <unistd.h>

QString APEStreamSuffix = QStringLiteral(":sonveroinfo");
QString APESidecarExtension = QStringLiteral(".svdata");

namespace {

constexpr qint64 kFooterSize = 32;
constexpr qint64 kID3v1Size = 128;
constexpr quint32 kAPEVersion = 2000;
constexpr quint32 kFlagHasHeader = 0x80000000u;
constexpr quint32 kFlagIsHeader = 0x20000000u;
const QByteArray kPreamble = QByteArrayLiteral("APETAGEX");

bool IsSpecialFile(const QString& fn)
{
    return IsStreamPath(fn, APEStreamSuffix) ||
           (!APESidecarExtension.isEmpty() && fn.endsWith(APESidecarExtension, Qt::CaseInsensitive));
}

// The bytes an APE tag sits in: a file opened for positional access, or the
// whole value of a stream held in memory and stored back in one piece.
class TTagTarget {
public:
    virtual ~TTagTarget() = default;
    // A special target that does not exist yet; Open must not be called.
    virtual bool Missing() const = 0;
    virtual bool Open(bool write, QString* err) = 0;
    virtual qint64 Size() const = 0;
    // Exactly len bytes at pos, or nullopt.
    virtual std::optional<QByteArray> ReadAt(qint64 pos, qint64 len, QString* err) = 0;
    // Everything from pos on becomes tail. On failure the old bytes are kept
    // (or put back).
    virtual bool ReplaceTail(qint64 pos, const QByteArray& tail, QString* err) = 0;
};

class TFileTarget final : public TTagTarget {
public:
    TFileTarget(const QString& fn, bool special) : FName(fn), FFile(fn), FSpecial(special) {}

    bool Missing() const override { return FSpecial && !QFileInfo::exists(FName); }

    bool Open(bool write, QString* err) override
    {
        // A rewrite of the tag that a crash cut short is finished first, so
        // nobody reads or builds on the half-written tail.
        CompleteTailRewrite(QFile::encodeName(FName).toStdString());
        // Unbuffered for writing: the tail is written through the
        // descriptor, which a buffered QFile would not know about.
        const QIODevice::OpenMode mode = write
            ? QIODevice::ReadWrite | QIODevice::ExistingOnly | QIODevice::Unbuffered
            : QIODevice::ReadOnly;
        return OpenRegularFile(FFile, mode, err);
    }

    qint64 Size() const override { return FFile.size(); }

    std::optional<QByteArray> ReadAt(qint64 pos, qint64 len, QString* err) override
    {
        if (pos < 0 || len < 0 || !FFile.seek(pos)) {
            *err = FFile.errorString();
            return std::nullopt;
        }
        QByteArray data = FFile.read(len);
        if (data.size() != len) {
            *err = FFile.error() != QFileDevice::NoError ? FFile.errorString()
                                                         : QStringLiteral("Unexpected end of file");
            return std::nullopt;
        }
        return data;
    }

    bool ReplaceTail(qint64 pos, const QByteArray& tail, QString* err) override
    {
        // In place (the audio is never copied), with the new tail durable
        // beside the file before the old one is cut; a failure puts the old
        // tail back.
        std::string why;
        if (RewriteFileTail(FFile.handle(), QFile::encodeName(FName).toStdString(), static_cast<off_t>(pos),
                            std::string_view(tail.constData(), static_cast<size_t>(tail.size())), &why))
            return true;
        *err = QString::fromLocal8Bit(why.c_str());
        return false;
    }

private:
    QString FName;
    QFile FFile;
    bool FSpecial;
};

class TStreamTarget final : public TTagTarget {
public:
    explicit TStreamTarget(const QString& fn) : FStore(OpenByteStore(fn, APEStreamSuffix)) {}

    bool Missing() const override { return !FStore->Exists(); }

    bool Open(bool /*write*/, QString* err) override
    {
        // A stream that does not exist yet (first write) starts empty.
        if (!FStore->Exists())
            return true;
        std::optional<QByteArray> data = FStore->ReadAll(err);
        if (!data)
            return false;
        FData = std::move(*data);
        return true;
    }

    qint64 Size() const override { return FData.size(); }

    std::optional<QByteArray> ReadAt(qint64 pos, qint64 len, QString* err) override
    {
        if (pos < 0 || len < 0 || pos + len > FData.size()) {
            *err = QStringLiteral("Unexpected end of file");
            return std::nullopt;
        }
        return FData.mid(pos, len);
    }

    bool ReplaceTail(qint64 pos, const QByteArray& tail, QString* err) override
    {
        const QByteArray data = FData.left(pos) + tail;
        const bool ok = data.isEmpty() ? FStore->Remove(err) : FStore->WriteAll(data, err);
        if (ok)
            FData = data;
        return ok;
    }

private:
    std::unique_ptr<TByteStore> FStore;
    QByteArray FData;
};

std::unique_ptr<TTagTarget> MakeTarget(const QString& fn)
{
    if (IsStreamPath(fn, APEStreamSuffix))
        return std::make_unique<TStreamTarget>(fn);
    return std::make_unique<TFileTarget>(fn, IsSpecialFile(fn));
}

// The real file behind a name (the host file of a stream).
QString HostFile(const QString& fn)
{
    return IsStreamPath(fn, APEStreamSuffix) ? fn.left(fn.size() - APEStreamSuffix.size()) : fn;
}

// What the end of the target says about its tag.
struct TDescriptor {
    qint64 FileSize = 0;
    qint64 ID3Size = 0;  // 128 with a trailing ID3v1 tag
    bool Found = false;  // a usable footer
    quint32 TagSize = 0; // items + footer
    quint32 ItemCount = 0;
    qint64 ItemsStart = 0;
    qint64 TagStart = 0; // with the header when there is one
};

quint32 GetU32(const QByteArray& b, int offset)
{
    return qFromLittleEndian<quint32>(b.constData() + offset);
}

void PutU32(QByteArray& b, quint32 v)
{
    char raw[4];
    qToLittleEndian(v, raw);
    b.append(raw, 4);
}

// The APE footer that ends d.FileSize - d.ID3Size bytes, when it is a usable
// one (d.Found).
bool ReadFooter(TTagTarget& t, TDescriptor& d, QString* err)
{
    const qint64 footerPos = d.FileSize - d.ID3Size - kFooterSize;
    if (footerPos <= 0)
        return true;
    const std::optional<QByteArray> footer = t.ReadAt(footerPos, kFooterSize, err);
    if (!footer)
        return false;
    if (!footer->startsWith(kPreamble))
        return true;
    d.TagSize = GetU32(*footer, 12);
    d.ItemCount = GetU32(*footer, 16);
    // A size that does not fit the file would put the cut position inside
    // the audio or before the file's start: such a footer is no tag.
    if (d.ItemCount >= static_cast<quint32>(TAPETag::kMaxItems) || d.TagSize < kFooterSize ||
        static_cast<qint64>(d.TagSize) > d.FileSize - d.ID3Size)
        return true;
    d.Found = true;
    d.ItemsStart = d.FileSize - d.ID3Size - d.TagSize;
    d.TagStart = d.ItemsStart;
    // The header is cut along only when it is really there, whatever the
    // footer's flags claim.
    if (d.ItemsStart >= kFooterSize) {
        const std::optional<QByteArray> header = t.ReadAt(d.ItemsStart - kFooterSize, kFooterSize, err);
        if (!header)
            return false;
        if (header->startsWith(kPreamble))
            d.TagStart -= kFooterSize;
    }
    return true;
}

bool ReadDescriptor(TTagTarget& t, TDescriptor& d, QString* err)
{
    d = TDescriptor();
    d.FileSize = t.Size();
    // A usable footer at the very end is a tag there, even when the last
    // 128 bytes happen to begin with "TAG": a tag shorter than an ID3v1
    // record after audio bytes that read so. A file we wrote must read
    // back, and a footer never ends an ID3v1 record.
    if (!ReadFooter(t, d, err))
        return false;
    if (d.Found)
        return true;
    if (d.FileSize > kID3v1Size) {
        const std::optional<QByteArray> mark = t.ReadAt(d.FileSize - kID3v1Size, 3, err);
        if (!mark)
            return false;
        if (*mark != "TAG")
            return true;
        d = TDescriptor();
        d.FileSize = t.Size();
        d.ID3Size = kID3v1Size;
        return ReadFooter(t, d, err);
    }
    return true;
}

// Blanks and control characters at both ends.
QByteArray TrimKey(const QByteArray& key)
{
    qsizetype b = 0, e = key.size();
    while (b < e && static_cast<uchar>(key[b]) <= ' ')
        ++b;
    while (e > b && static_cast<uchar>(key[e - 1]) <= ' ')
        --e;
    return key.mid(b, e - b);
}

// Keys are ASCII by the format; bytes that are not UTF-8 are taken in the
// ANSI code page, so names are always held as UTF-8.
QByteArray KeyToUtf8(const QByteArray& key)
{
    QStringDecoder dec(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString s = dec(key);
    if (!dec.hasError())
        return key;
    return AnsiDecode(key).toUtf8();
}

QByteArray BuildHeaderOrFooter(quint32 tagSize, quint32 count, quint32 flags)
{
    QByteArray b = kPreamble;
    PutU32(b, kAPEVersion);
    PutU32(b, tagSize);
    PutU32(b, count);
    PutU32(b, flags);
    b.append(8, '\0');
    return b;
}

// Gives a read-only file its owner's write permission for one write and puts
// the old permissions back when the write is over, whatever its result.
class TWritePermissionGuard {
public:
    TWritePermissionGuard() = default;
    TWritePermissionGuard(const TWritePermissionGuard&) = delete;
    TWritePermissionGuard& operator=(const TWritePermissionGuard&) = delete;
    ~TWritePermissionGuard()
    {
        if (!FHost.isEmpty())
            QFile::setPermissions(FHost, FOldPermissions);
    }

    bool MakeWritable(const QString& host, QString* err)
    {
        const QFileDevice::Permissions perm = QFile::permissions(host);
        if (perm & QFileDevice::WriteOwner)
            return true;
        if (!QFile::setPermissions(host, perm | QFileDevice::WriteOwner)) {
            *err = QStringLiteral("Can not remove read only attribute.");
            return false;
        }
        FHost = host;
        // The "user" bits say what this process may do (all of it as root);
        // Qt would set them as owner bits, so only the stored bits go back.
        FOldPermissions = perm & ~QFileDevice::Permissions(QFileDevice::ReadUser | QFileDevice::WriteUser
                                                            | QFileDevice::ExeUser);
        return true;
    }

private:
    QString FHost;
    QFileDevice::Permissions FOldPermissions;
};

// Prepares a file for writing: a missing special file comes into existence
// empty, a read-only one is writable while guard lives.
bool PrepareForWrite(const QString& fn, const TTagTarget& t, TWritePermissionGuard& guard, QString* err)
{
    if (!IsStreamPath(fn, APEStreamSuffix) && t.Missing()) {
        QFile f(fn);
        if (!f.open(QIODevice::WriteOnly)) {
            *err = f.errorString();
            return false;
        }
    }
    const QString host = HostFile(fn);
    if (!QFileInfo::exists(host))
        return true;  // opening reports it
    return guard.MakeWritable(host, err);
}

} // namespace

bool TAPETag::ReadFromFile(const QString& FN)
{
    FFields.clear();
    FExists = false;
    FLastError.clear();
    const std::unique_ptr<TTagTarget> t = MakeTarget(FN);
    if (IsSpecialFile(FN) && t->Missing())
        return true;
    QString err;
    TDescriptor d;
    if (!t->Open(false, &err) || !ReadDescriptor(*t, d, &err)) {
        FLastError = err;
        return false;
    }
    if (!d.Found)
        return true;
    FExists = true;

    const qint64 end = d.FileSize - d.ID3Size - kFooterSize;
    qint64 pos = d.ItemsStart;
    for (quint32 i = 0; i < d.ItemCount; ++i) {
        // Every part of an item must lie in front of the footer; an item
        // that reaches beyond it ends the list like any other damage.
        if (end - pos < 9)
            break;
        const std::optional<QByteArray> head = t->ReadAt(pos, 8, &err);
        if (!head) {
            FLastError = err;
            return false;
        }
        const qint32 valueLen = static_cast<qint32>(GetU32(*head, 0));
        const quint32 flags = GetU32(*head, 4);
        const qint64 keyPos = pos + 8;
        const std::optional<QByteArray> keyArea = t->ReadAt(keyPos, qMin<qint64>(kMaxKeySize + 1, end - keyPos), &err);
        if (!keyArea) {
            FLastError = err;
            return false;
        }
        const qsizetype zero = keyArea->indexOf('\0');
        if (zero < 0)
            break;  // longer than 512 bytes, or runs into the footer
        if (valueLen < 0 || valueLen > kMaxValueSize)
            break;
        const qint64 valuePos = keyPos + zero + 1;
        if (valueLen > end - valuePos)
            break;
        const std::optional<QByteArray> value = t->ReadAt(valuePos, valueLen, &err);
        if (!value) {
            FLastError = err;
            return false;
        }
        FFields.append(TField{KeyToUtf8(TrimKey(keyArea->left(zero))), *value, flags});
        pos = valuePos + valueLen;
    }
    return true;
}

bool TAPETag::WriteToFile(const QString& FN)
{
    FLastError.clear();
    // Checked first, so a refused tag leaves no trace (not even a new,
    // empty sidecar).
    qint64 tagSize = kFooterSize;
    for (const TField& f : FFields)
        tagSize += f.Name.size() + f.Value.size() + 9;
    if (tagSize > kMaxTagSize) {
        FLastError = QStringLiteral("APE tag size too large.");
        return false;
    }
    const std::unique_ptr<TTagTarget> t = MakeTarget(FN);
    TWritePermissionGuard writable;
    QString err;
    if (!PrepareForWrite(FN, *t, writable, &err) || !t->Open(true, &err)) {
        FLastError = err;
        return false;
    }
    TDescriptor d;
    if (!ReadDescriptor(*t, d, &err)) {
        FLastError = err;
        return false;
    }

    QByteArray id3;
    if (d.ID3Size > 0) {
        const std::optional<QByteArray> rec = t->ReadAt(d.FileSize - d.ID3Size, d.ID3Size, &err);
        if (!rec) {
            FLastError = err;
            return false;
        }
        id3 = *rec;
    }
    const qint64 cutPos = d.Found ? d.TagStart : d.FileSize - d.ID3Size;

    QByteArray tail;
    // A WMA file's tag never follows a zero byte directly: such a file gets
    // one 0x1E byte in between (a file rewritten later keeps that byte).
    if (FN.endsWith(QLatin1String(".wma"), Qt::CaseInsensitive) && cutPos > 0) {
        const std::optional<QByteArray> last = t->ReadAt(cutPos - 1, 1, &err);
        if (!last) {
            FLastError = err;
            return false;
        }
        if (last->at(0) == '\0')
            tail.append('\x1E');
    }
    tail.reserve(tail.size() + tagSize + kFooterSize + id3.size());
    const quint32 count = static_cast<quint32>(FFields.size());
    tail += BuildHeaderOrFooter(static_cast<quint32>(tagSize), count, kFlagHasHeader | kFlagIsHeader);
    for (const TField& f : FFields) {
        PutU32(tail, static_cast<quint32>(f.Value.size()));
        PutU32(tail, f.Flags);
        tail += f.Name;
        tail.append('\0');
        tail += f.Value;
    }
    tail += BuildHeaderOrFooter(static_cast<quint32>(tagSize), count, kFlagHasHeader);
    tail += id3;

    if (!t->ReplaceTail(cutPos, tail, &err)) {
        FLastError = err;
        return false;
    }
    return true;
}

bool TAPETag::RemoveTagFromFile(const QString& sFile)
{
    FLastError.clear();
    const std::unique_ptr<TTagTarget> t = MakeTarget(sFile);
    if (IsSpecialFile(sFile) && t->Missing())
        return true;
    QString err;
    TDescriptor d;
    if (!t->Open(false, &err) || !ReadDescriptor(*t, d, &err)) {
        FLastError = err;
        return false;
    }
    if (!d.Found)
        return true;
    // Reopened for writing only when there is something to remove, so a
    // file without a tag is never touched.
    const std::unique_ptr<TTagTarget> w = MakeTarget(sFile);
    QByteArray id3;
    bool ok = w->Open(true, &err) && ReadDescriptor(*w, d, &err);
    if (ok && d.Found) {
        if (d.ID3Size > 0) {
            const std::optional<QByteArray> rec = w->ReadAt(d.FileSize - d.ID3Size, d.ID3Size, &err);
            ok = rec.has_value();
            if (ok)
                id3 = *rec;
        }
        ok = ok && w->ReplaceTail(d.TagStart, id3, &err);
    }
    if (!ok)
        FLastError = err;
    return ok;
}

qsizetype TAPETag::IndexOf(const QString& Name) const
{
    const QString upper = Name.toUpper();
    for (qsizetype i = 0; i < FFields.size(); ++i)
        if (QString::compare(QString::fromUtf8(FFields[i].Name).toUpper(), upper, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

QByteArray TAPETag::SeekField(const QString& Field) const
{
    const qsizetype i = IndexOf(Field);
    return i < 0 ? QByteArray() : FFields[i].Value;
}

double TAPETag::SeekFieldD(const QString& Field) const
{
    bool ok = false;
    const double v = SeekField(Field).trimmed().toDouble(&ok);
    return ok ? v : 0.0;
}

void TAPETag::EditField(const QString& Name, const QByteArray& Value)
{
    if (Name.isEmpty())
        return;
    if (Value.isEmpty()) {
        DeleteField(Name);
        return;
    }
    const qsizetype i = IndexOf(Name);
    if (i >= 0)
        FFields[i] = TField{Name.toUtf8(), Value, FFields[i].Flags};
    else
        FFields.append(TField{Name.toUtf8(), Value});
}

void TAPETag::EditField(const QString& Name, int Value)
{
    EditField(Name, QByteArray::number(Value));
}

void TAPETag::EditField(const QString& Name, double Value)
{
    EditField(Name, QString::number(Value, 'g', QLocale::FloatingPointShortest).toUtf8());
}

void TAPETag::DeleteField(const QString& Name)
{
    const qsizetype i = IndexOf(Name);
    if (i >= 0)
        FFields.removeAt(i);
}
