#pragma once

// Whole-value byte stores: a plain file, or a named extended attribute of a
// file. The additional track information that sits in an alternate stream
// "<audio file>:sonveroinfo" on other systems lives here in the attribute
// "user.sonveroinfo" of the audio file itself, so it travels with the file
// (mv, cp -a, rsync -X) and never touches the audio bytes.
//
// Where the file system keeps no user attributes (ENOTSUP) or the value does
// not fit (E2BIG, ENOSPC, ERANGE; ext4 takes about one block, 4 KiB, and no
// file system more than 64 KiB) the operation fails with a readable text;
// the caller decides whether to fall back.
//
// Thread rules: a store object belongs to one thread at a time; different
// objects may work on the same file from several threads, each operation
// being one system call (or one atomic file replace) with no locking of ours.

#include <QByteArray>
#include <QLatin1String>
#include <QString>

#include <memory>
#include <optional>

// The name suffix that marks the additional-information stream of a file.
inline constexpr QLatin1String kAddInfoStreamSuffix(":sonveroinfo");

// Texts of the failures callers may want to recognise.
QString XattrNotSupportedText();  // "Extended attributes are not supported on this file system"
QString XattrTooLargeText();      // "The additional information is too large for an extended attribute"

class TByteStore {
public:
    virtual ~TByteStore() = default;

    // What the store was opened on, for messages ("a.wav:sonveroinfo").
    virtual QString Name() const = 0;
    // The file, or the attribute, exists. A file system without attributes
    // and a missing host file both give false.
    virtual bool Exists() const = 0;
    // The whole value. nullopt on failure (also when it does not exist),
    // with the reason in *err when err is given.
    virtual std::optional<QByteArray> ReadAll(QString* err = nullptr) const = 0;
    // Replaces the whole value, creating it when missing. On failure the old
    // value is left as it was.
    virtual bool WriteAll(const QByteArray& data, QString* err = nullptr) = 0;
    // Deletes the value; removing one that does not exist succeeds.
    virtual bool Remove(QString* err = nullptr) = 0;
};

// A plain file. WriteAll replaces it through a temporary file beside it
// (platform/fs/sv_safereplace.h): meant for our own small files (sidecars),
// not for audio files.
class TFileByteStore final : public TByteStore {
public:
    explicit TFileByteStore(QString path) : FPath(std::move(path)) {}
    QString Name() const override { return FPath; }
    bool Exists() const override;
    std::optional<QByteArray> ReadAll(QString* err = nullptr) const override;
    bool WriteAll(const QByteArray& data, QString* err = nullptr) override;
    bool Remove(QString* err = nullptr) override;

private:
    QString FPath;
};

// The attribute attrName ("user.sonveroinfo") of the file hostPath. The host
// file must exist: writing never creates it. Symbolic links are followed.
class TXattrByteStore final : public TByteStore {
public:
    TXattrByteStore(QString hostPath, QByteArray attrName)
        : FHostPath(std::move(hostPath)), FAttrName(std::move(attrName))
    {
    }
    QString Name() const override;
    const QString& HostPath() const { return FHostPath; }
    const QByteArray& AttrName() const { return FAttrName; }
    bool Exists() const override;
    std::optional<QByteArray> ReadAll(QString* err = nullptr) const override;
    bool WriteAll(const QByteArray& data, QString* err = nullptr) override;
    bool Remove(QString* err = nullptr) override;

private:
    QString FHostPath;
    QByteArray FAttrName;
};

// True when path names a stream: it ends with streamSuffix (exact case) and
// something comes before it.
bool IsStreamPath(const QString& path, const QString& streamSuffix = kAddInfoStreamSuffix);

// "a.wav:sonveroinfo" -> the attribute "user.sonveroinfo" of "a.wav";
// anything else -> the plain file. Only the given suffix is mapped, since a
// ':' is an ordinary character of Linux file names.
std::unique_ptr<TByteStore> OpenByteStore(const QString& path, const QString& streamSuffix = kAddInfoStreamSuffix);
