/*
 * Checks the byte stores that OpenByteStore hands out: a path ending in the stream suffix leads to
 * an extended attribute of the file before it, any other path to a plain file. Both kinds are
 * driven through the same calls for existence, reading, writing and removal. Results are compared
 * with direct system calls, the raw file bytes and an external tool, so an error shared by the
 * store's own reading and writing would still show. The attribute tests also check that the audio
 * file's content never changes.
 */
#include "platform/fs/sv_xattr.h"

#include "tests/support/sv_testenv.h"

#include <QFile>
#include <QFileInfo>

#include <sys/xattr.h>

#include <cstdlib>

namespace {

// The attribute as the system call sees it, independent of the store.
std::optional<QByteArray> RawXattr(const QString& path, const char* name)
{
    const QByteArray p = QFile::encodeName(path);
    // Linux limits one attribute value to 64 KiB, so this buffer holds any value and no size query
    // is needed first.
    char buf[65536];
    const ssize_t n = ::getxattr(p.constData(), name, buf, sizeof buf);
    // Only a negative result means absent or failed; zero is an existing empty value and must come
    // back as an empty array.
    if (n < 0)
        return std::nullopt;
    return QByteArray(buf, static_cast<qsizetype>(n));
}

class XattrTest : public svtest::TempDirTest {
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        audio_ = Path("a.wav");
        audioBytes_ = QByteArray("RIFF....WAVEfmt ") + QByteArray(3000, '\x5A');
        // The file must exist before the probe below, since an attribute can only be set on an
        // existing file.
        svtest::WriteFileBytes(audio_, audioBytes_);
        // Some build machines mount temporary folders without user attributes.
        const QByteArray p = QFile::encodeName(audio_);
        // Skipping in SetUp also keeps the test body from running, so a file system without this
        // support gives a skip instead of false failures.
        if (::setxattr(p.constData(), "user.probe", "1", 1, 0) != 0)
            GTEST_SKIP() << "no user.* extended attributes in " << p.constData();
        ::removexattr(p.constData(), "user.probe");
    }

    QString audio_;
    QByteArray audioBytes_;
};

TEST(ByteStore, StreamNamesMapToTheAttributeOfTheFileBeforeTheSuffix)
{
    // Only the suffix at the very end is cut off: "/m/x:y.flac:sonveroinfo" keeps its first colon
    // and leads to "/m/x:y.flac".
    const struct {
        const char* path;
        const char* host;  // nullptr: a plain file
    } cases[] = {
        {"/m/a.wav:sonveroinfo", "/m/a.wav"},
        {"/m/x:y.flac:sonveroinfo", "/m/x:y.flac"},
        {"/m/a.wav", nullptr},
        {"/m/a.wav:SONVEROINFO", nullptr},  // exact case only
        {"/m/a:b.wav", nullptr},
        {":sonveroinfo", nullptr},          // nothing before the suffix
        {"/m/a.wav:sonveroinfo.bak", nullptr},
    };
    for (const auto& c : cases) {
        const std::unique_ptr<TByteStore> store = OpenByteStore(QString::fromUtf8(c.path));
        // The cast yields null for any other kind of store, which tells the two apart.
        auto* x = dynamic_cast<TXattrByteStore*>(store.get());
        if (!c.host) {
            EXPECT_EQ(x, nullptr) << c.path;
            EXPECT_NE(dynamic_cast<TFileByteStore*>(store.get()), nullptr) << c.path;
            continue;
        }
        ASSERT_NE(x, nullptr) << c.path;
        EXPECT_EQ(x->HostPath(), QString::fromUtf8(c.host));
        EXPECT_EQ(x->AttrName(), QByteArray("user.sonveroinfo"));
        // Name gives back the full path with the suffix, unlike HostPath.
        EXPECT_EQ(x->Name(), QString::fromUtf8(c.path));
    }
}

TEST_F(XattrTest, StreamRoundTripLeavesTheFileBytesAlone)
{
    const std::unique_ptr<TByteStore> s = OpenByteStore(audio_ + ":sonveroinfo");
    EXPECT_FALSE(s->Exists());
    QString err;
    EXPECT_FALSE(s->ReadAll(&err).has_value());
    EXPECT_FALSE(err.isEmpty());

    // The value has 8 + 1 + 2000 bytes. The zero byte in the middle would cut it short if it were
    // handled as a C string, and the 0xC3 bytes are not valid UTF-8, so a text conversion would
    // damage them.
    QByteArray value("APETAGEX");
    value.append('\0');
    value.append(QByteArray(2000, '\xC3'));
    ASSERT_TRUE(s->WriteAll(value, &err)) << err.toStdString();
    EXPECT_TRUE(s->Exists());
    EXPECT_EQ(s->ReadAll(), value);
    EXPECT_EQ(RawXattr(audio_, "user.sonveroinfo"), value);
    EXPECT_EQ(svtest::ReadFileBytes(audio_), audioBytes_);

    // An empty value is a value, not a missing one.
    ASSERT_TRUE(s->WriteAll(QByteArray()));
    EXPECT_TRUE(s->Exists());
    EXPECT_EQ(s->ReadAll(), QByteArray());

    ASSERT_TRUE(s->Remove(&err));
    EXPECT_FALSE(s->Exists());
    EXPECT_FALSE(RawXattr(audio_, "user.sonveroinfo").has_value());
    EXPECT_TRUE(s->Remove(&err)) << "removing a missing attribute succeeds";
    EXPECT_EQ(svtest::ReadFileBytes(audio_), audioBytes_);
}

TEST_F(XattrTest, TooLargeValueFailsClearlyAndKeepsTheOldValue)
{
    const std::unique_ptr<TByteStore> s = OpenByteStore(audio_ + ":sonveroinfo");
    // Puts a value in place first, so the refused write has something it could destroy.
    ASSERT_TRUE(s->WriteAll("old"));
    QString err;
    // 100 * 1024 = 102400 bytes is above the 65536 that Linux accepts for one value.
    EXPECT_FALSE(s->WriteAll(QByteArray(100 * 1024, 'x'), &err));
    EXPECT_EQ(err, XattrTooLargeText());
    EXPECT_EQ(err, QStringLiteral("The additional information is too large for an extended attribute"));
    EXPECT_EQ(s->ReadAll(), QByteArray("old"));
    EXPECT_EQ(svtest::ReadFileBytes(audio_), audioBytes_);
}

TEST_F(XattrTest, StreamOfAMissingFileIsNeitherReadNorCreated)
{
    const QString missing = Path("missing.wav");
    const std::unique_ptr<TByteStore> s = OpenByteStore(missing + ":sonveroinfo");
    EXPECT_FALSE(s->Exists());
    QString err;
    EXPECT_FALSE(s->WriteAll("x", &err));
    EXPECT_FALSE(err.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(missing));
    // Removing a missing attribute succeeds on an existing file, but here the file itself is
    // missing, and that is an error.
    EXPECT_FALSE(s->Remove(&err));
}

TEST_F(XattrTest, FileStoreRoundTrip)
{
    const QString fn = Path("side.svdata");
    const std::unique_ptr<TByteStore> s = OpenByteStore(fn);
    EXPECT_FALSE(s->Exists());
    QString err;
    EXPECT_FALSE(s->ReadAll(&err).has_value());
    EXPECT_FALSE(err.isEmpty());
    // The explicit length 7 keeps the zero byte and what follows it; without it the array would
    // end after "one".
    ASSERT_TRUE(s->WriteAll(QByteArray("one\0two", 7)));
    EXPECT_EQ(s->ReadAll(), QByteArray("one\0two", 7));
    // Shorter than the value before, so leftover bytes would show if the file were not replaced as
    // a whole.
    ASSERT_TRUE(s->WriteAll("2"));
    EXPECT_EQ(svtest::ReadFileBytes(fn), QByteArray("2"));
    ASSERT_TRUE(s->Remove());
    EXPECT_FALSE(QFileInfo::exists(fn));
    EXPECT_TRUE(s->Remove());

    // A folder that does not exist is reported, not created.
    const std::unique_ptr<TByteStore> deep = OpenByteStore(Path("no/such/dir/x.svdata"));
    EXPECT_FALSE(deep->WriteAll("x", &err));
    EXPECT_FALSE(err.isEmpty());
}

} // namespace

namespace {

TEST(XattrUnsupported, FileSystemWithoutUserAttributesFailsClearly)
{
    // procfs keeps no user attributes: the same refusal a file system mounted
    // without them gives.
    const std::unique_ptr<TByteStore> s = OpenByteStore(QStringLiteral("/proc/self/status:sonveroinfo"));
    QString err;
    EXPECT_FALSE(s->WriteAll(QByteArray("APETAGEX"), &err));
    EXPECT_EQ(err, XattrNotSupportedText());
}

TEST_F(XattrTest, GetfattrSeesWhatTheStoreWrote)
{
    if (!QFileInfo::exists(QStringLiteral("/usr/bin/getfattr")))
        GTEST_SKIP() << "getfattr (package attr) is not installed";
    // Plain text without a line end, because --only-values prints the value as it is and the
    // output is compared byte for byte.
    const QByteArray value("APETAGEX additional information");
    ASSERT_TRUE(OpenByteStore(audio_ + ":sonveroinfo")->WriteAll(value));
    const QString out = Path("getfattr.out");
    const QString cmd = QStringLiteral("/usr/bin/getfattr --only-values -n user.sonveroinfo '%1' > '%2'").arg(audio_, out);
    // Zero means the shell and the tool both succeeded; otherwise the output file would not be
    // worth comparing.
    ASSERT_EQ(std::system(cmd.toLocal8Bit().constData()), 0);
    EXPECT_EQ(svtest::ReadFileBytes(out), value);
}

} // namespace
