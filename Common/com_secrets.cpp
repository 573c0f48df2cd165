/*
 * Encrypts short texts for settings files and turns them back, with a key that is read from its
 * file again for each call and never cached. ProtectSecret and UnprotectSecret both get the key
 * through ObtainKey, which picks the path, tries ReadKeyFile and, when protecting only, goes on to
 * CreateKeyFile. The chosen path and its group flag are the only state kept between calls, so
 * SetSecretKeyFile has to run before the first secret that belongs to another key file. Failures
 * raise ESecretError when protecting and give false when unprotecting.
 */
#include "Common/com_secrets.h"

#include "platform/fs/sv_datafolder.h"
#include "platform/fs/sv_fdio.h"
#include "platform/fs/sv_leftovers.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QStandardPaths>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kKeySize = 32;
constexpr int kNonceSize = 12;
constexpr int kTagSize = 16;
const QString kPrefix = QStringLiteral("enc1:");

// Guards GKeyFile and GGroupReadable, which must always be read and changed as a pair.
QMutex GKeyMutex;
QString GKeyFile;          // empty: the default
bool GGroupReadable = false;

// The key bytes, wiped when they go out of scope.
struct TKey {
    unsigned char Bytes[kKeySize];
    // A plain memset on an object about to die may be optimised away; OPENSSL_cleanse is not.
    ~TKey() { OPENSSL_cleanse(Bytes, sizeof(Bytes)); }
};

QString DefaultKeyFile()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
           + QStringLiteral("/sonvero/secret.key");
}

QString OsError(int err)
{
    return QString::fromLocal8Bit(std::strerror(err));
}

// 0: read; ENOENT: no key file; other errno: failure (message in *error).
int ReadKeyFile(const QString& path, TKey* key, QString* error)
{
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        *error = QStringLiteral("Cannot read key file %1 (%2)").arg(path, OsError(err));
        return err;
    }
    // One byte more than a key, so that a file that is too long shows: 33 bytes or more give total
    // 33, which is refused just like a short file.
    unsigned char buf[kKeySize + 1];
    ssize_t total = 0;
    while (total < ssize_t(sizeof(buf))) {
        const ssize_t n = ::read(fd, buf + total, sizeof(buf) - size_t(total));
        if (n < 0 && errno == EINTR)
            continue;
        // A read error ends the loop like the end of the file does; the short total then reports
        // the file as damaged.
        if (n <= 0)
            break;
        total += n;
    }
    ::close(fd);
    const bool ok = total == kKeySize;
    if (ok)
        std::memcpy(key->Bytes, buf, kKeySize);
    OPENSSL_cleanse(buf, sizeof(buf));
    if (!ok) {
        *error = QStringLiteral("Key file %1 is damaged").arg(path);
        return EINVAL;
    }
    return 0;
}

// Creates the key file with a fresh key. The key goes to a temporary file
// first and is linked into place, so a reader never sees half a key and two
// creators at once end up with the same (the first linked) key.
bool CreateKeyFile(const QString& path, bool groupReadable, TKey* key, QString* error)
{
    const QFileInfo info(path);
    const QString dir = info.absolutePath();
    if (!MakeFolderPath(dir)) {
        *error = QStringLiteral("Cannot create folder %1").arg(dir);
        return false;
    }
    // The key is made directly in the caller's buffer, so after a successful link it needs no
    // reading back.
    if (RAND_bytes(key->Bytes, kKeySize) != 1) {
        *error = QStringLiteral("No random numbers for a new key");
        return false;
    }
    const mode_t mode = groupReadable ? 0640 : 0600;
    const QByteArray name = QFile::encodeName(info.fileName());
    std::string made;
    const int fd = CreateWriteTemp(QFile::encodeName(dir).toStdString(),
                                   std::string_view(name.constData(), size_t(name.size())), 0600, &made);
    if (fd < 0) {
        *error = QStringLiteral("Cannot create key file %1 (%2)").arg(path, OsError(errno));
        return false;
    }
    const QByteArray tmp = QByteArray::fromStdString(made);
    // fchmod sets the exact mode whatever the umask is. The fsync comes before the link, so the
    // final name never appears ahead of the key's bytes.
    bool ok = ::fchmod(fd, mode) == 0 && WriteAllToFd(fd, key->Bytes, kKeySize) && ::fsync(fd) == 0;
    // Saved at once, because the unlink and close below may change errno.
    int err = errno;
    const QByteArray target = QFile::encodeName(path);
    // Unlike rename, link refuses an existing target with EEXIST, so a key that is already in use
    // is not replaced here.
    if (ok && ::link(tmp.constData(), target.constData()) != 0) {
        err = errno;
        // Some file systems have no hard links; a rename is the next best.
        if ((err == EPERM || err == ENOTSUP || err == EOPNOTSUPP) && ::access(target.constData(), F_OK) != 0
            && ::rename(tmp.constData(), target.constData()) == 0) {
            ::close(fd);
            return true;
        }
        ok = false;
    }
    ::unlink(tmp.constData());
    ::close(fd);
    if (ok)
        return true;
    if (err == EEXIST) {
        // Someone else was quicker: use theirs.
        return ReadKeyFile(path, key, error) == 0;
    }
    *error = QStringLiteral("Cannot create key file %1 (%2)").arg(path, OsError(err));
    return false;
}

// Holds the lock over both reading and creating, so threads of this process take turns. Only
// ENOENT leads to a new key: replacing a damaged or unreadable file would make every secret stored
// under the old key undecryptable. The default file ignores GGroupReadable and stays private.
bool ObtainKey(bool create, TKey* key, QString* error)
{
    QMutexLocker lock(&GKeyMutex);
    const QString path = GKeyFile.isEmpty() ? DefaultKeyFile() : GKeyFile;
    const int rc = ReadKeyFile(path, key, error);
    if (rc == 0)
        return true;
    if (rc != ENOENT || !create)
        return false;
    return CreateKeyFile(path, GKeyFile.isEmpty() ? false : GGroupReadable, key, error);
}

struct TCipherCtxDeleter {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using TCipherCtx = std::unique_ptr<EVP_CIPHER_CTX, TCipherCtxDeleter>;

} // namespace

QString ProtectSecret(const QString& clear)
{
    // Empty text needs no key, so no key file is created for it.
    if (clear.isEmpty())
        return {};
    TKey key;
    QString error;
    if (!ObtainKey(true, &key, &error))
        throw ESecretError(error);

    QByteArray plain = clear.toUtf8();
    // One buffer holds nonce, ciphertext and tag, and the pointers below point into it, so it must
    // not be resized. GCM adds no padding: a 6-byte password gives 12 + 6 + 16 = 34 bytes, 48
    // base64 characters and 53 with the prefix.
    QByteArray out(kNonceSize + plain.size() + kTagSize, '\0');
    auto* nonce = reinterpret_cast<unsigned char*>(out.data());
    auto* cipher = nonce + kNonceSize;
    auto* tag = cipher + plain.size();
    // Fresh for each call, since GCM loses its protection when a nonce repeats under one key. The
    // same text therefore gives a different result each time.
    bool ok = RAND_bytes(nonce, kNonceSize) == 1;
    TCipherCtx ctx(EVP_CIPHER_CTX_new());
    int len = 0;
    // The cipher is chosen first, then the nonce length, and only then are key and nonce given.
    // The tag exists only after the final step.
    ok = ok && ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1
         && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) == 1
         && EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.Bytes, nonce) == 1
         && EVP_EncryptUpdate(ctx.get(), cipher, &len, reinterpret_cast<const unsigned char*>(plain.constData()),
                              int(plain.size())) == 1
         && len == plain.size() && EVP_EncryptFinal_ex(ctx.get(), cipher + len, &len) == 1
         && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, tag) == 1;
    // Wiped before the check, so the throwing path leaves no clear copy here either.
    OPENSSL_cleanse(plain.data(), size_t(plain.size()));
    if (!ok)
        throw ESecretError(QStringLiteral("Cannot encrypt a secret"));
    return kPrefix + QString::fromLatin1(out.toBase64());
}

bool UnprotectSecret(const QString& stored, QString* clear)
{
    // Emptied first, so each failure below returns "". For the same reason clear must not point to
    // the string passed as stored.
    clear->clear();
    if (!IsProtectedSecret(stored)) {
        *clear = stored;
        return true;
    }
    const auto decoded = QByteArray::fromBase64Encoding(stored.mid(kPrefix.size()).toLatin1(),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    // 28 bytes is the least a valid value can have; checking it here keeps cipherSize from going
    // negative.
    if (!decoded || decoded.decoded.size() < kNonceSize + kTagSize)
        return false;
    const QByteArray& data = decoded.decoded;
    const int cipherSize = int(data.size()) - kNonceSize - kTagSize;
    const auto* nonce = reinterpret_cast<const unsigned char*>(data.constData());
    const auto* cipher = nonce + kNonceSize;
    QByteArray tag = data.right(kTagSize);

    TKey key;
    QString error;
    // Never creates a key: a new one could not decrypt anything stored earlier.
    if (!ObtainKey(false, &key, &error))
        return false;

    QByteArray plain(cipherSize + 16, '\0');
    auto* out = reinterpret_cast<unsigned char*>(plain.data());
    TCipherCtx ctx(EVP_CIPHER_CTX_new());
    int len = 0, finalLen = 0;
    // The tag must be set before the final step, which compares it. Until that succeeds the bytes
    // in plain are unverified, so they reach the caller only when ok is true.
    const bool ok = ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1
                    && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) == 1
                    && EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.Bytes, nonce) == 1
                    && EVP_DecryptUpdate(ctx.get(), out, &len, cipher, cipherSize) == 1
                    && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag.data()) == 1
                    && EVP_DecryptFinal_ex(ctx.get(), out + len, &finalLen) == 1;
    if (ok)
        *clear = QString::fromUtf8(plain.constData(), len + finalLen);
    OPENSSL_cleanse(plain.data(), size_t(plain.size()));
    return ok;
}

// Looks at the prefix only, not at whether the rest decodes. ProtectSecret does not ask this, so
// passing it a protected value encrypts it a second time.
bool IsProtectedSecret(const QString& stored)
{
    return stored.startsWith(kPrefix);
}

// Takes effect at the next call that needs a key. Values already stored are not encrypted again
// and still need the file they were made with.
void SetSecretKeyFile(const QString& path, bool groupReadable)
{
    QMutexLocker lock(&GKeyMutex);
    GKeyFile = path;
    GGroupReadable = groupReadable;
}

QString SecretKeyFile()
{
    QMutexLocker lock(&GKeyMutex);
    return GKeyFile.isEmpty() ? DefaultKeyFile() : GKeyFile;
}
