/*
 * Checks how secrets are encrypted for storage and how the settings reader and writer use that.
 * ProtectSecret turns clear text into "enc1:" plus Base64, creating the key file when there is
 * none, and UnprotectSecret reverses it with the key file selected at that moment. The fixture
 * points the key choice back at the default before and after each test, because SetSecretKeyFile
 * stays in force across calls. The last test sends a QObject through a settings file and back.
 */
#include "Common/com_secrets.h"

#include "Common/com_settingsfile.h"
#include "tests/support/sv_testenv.h"

#include <QFile>
#include <QFileInfo>
#include <QObject>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using svtest::ReadFileBytes;
using svtest::WriteFileBytes;

// The "kind:sPassword" class info marks that property as secret, so it is saved encrypted while
// the other two stay readable.
class TSecretSettings : public QObject {
    Q_OBJECT
    Q_CLASSINFO("kind:sPassword", "secret")
    Q_PROPERTY(QString sServer MEMBER sServer)
    Q_PROPERTY(QString sPassword MEMBER sPassword)
    Q_PROPERTY(int iPort MEMBER iPort)
public:
    QString sServer;
    QString sPassword;
    int iPort = 0;
};

namespace {

// Gives -1 when stat fails, which equals no real mode. The mask drops the file type bits, so
// 0100600 becomes 0600.
int ModeOf(const QString& path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    return int(st.st_mode & 07777);
}

class SecretsTest : public svtest::TempDirTest {
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        SetSecretKeyFile(QString());
    }
    void TearDown() override
    {
        SetSecretKeyFile(QString());
        TempDirTest::TearDown();
    }
    QString DefaultKey() const { return Path("xdg/config/sonvero/secret.key"); }
};

// The literal is split because "c" is a hex digit and would otherwise be read as part of the \xA4
// escape. The text has 12 characters but 13 UTF-8 bytes.
const QString kClear = QString::fromUtf8("h\xC3\xA4" "ckme-2024!");

} // namespace

TEST_F(SecretsTest, RoundTripWithAFreshOwnerOnlyKey)
{
    ASSERT_EQ(SecretKeyFile(), DefaultKey());
    EXPECT_FALSE(QFile::exists(DefaultKey()));

    const QString stored = ProtectSecret(kClear);
    ASSERT_THAT(stored.toStdString(), StartsWith("enc1:"));
    EXPECT_THAT(stored.toStdString(), Not(HasSubstr("ckme")));
    const QByteArray raw = QByteArray::fromBase64(stored.mid(5).toLatin1());
    // The encrypted text is as long as its UTF-8 form, with 28 bytes around it: 12 + 13 + 16 = 41
    // here.
    EXPECT_EQ(raw.size(), 12 + kClear.toUtf8().size() + 16);
    EXPECT_NE(ProtectSecret(kClear), stored); // a fresh nonce every time

    EXPECT_EQ(ModeOf(DefaultKey()), 0600);
    EXPECT_EQ(QFileInfo(DefaultKey()).size(), 32);

    QString clear;
    EXPECT_TRUE(UnprotectSecret(stored, &clear));
    EXPECT_EQ(clear, kClear);
    EXPECT_EQ(ProtectSecret(QString()), QString());
}

TEST_F(SecretsTest, ClearValuesPassAndDamagedOnesGiveEmpty)
{
    QString clear = QStringLiteral("junk");
    EXPECT_TRUE(UnprotectSecret(QStringLiteral("old clear password"), &clear));
    EXPECT_EQ(clear, QStringLiteral("old clear password"));

    // Without a key nothing decrypts, and no key is made for it.
    const QString foreign = QStringLiteral("enc1:") + QString::fromLatin1(QByteArray(40, 'x').toBase64());
    // The 40 bytes exceed the 28 of overhead, so the value is not refused merely for being too
    // short.
    EXPECT_FALSE(UnprotectSecret(foreign, &clear));
    EXPECT_EQ(clear, QString());
    EXPECT_FALSE(QFile::exists(DefaultKey()));

    const QString stored = ProtectSecret(kClear);
    QByteArray raw = QByteArray::fromBase64(stored.mid(5).toLatin1());
    // Index 14 lies behind the 12 leading bytes, in the encrypted text. One flipped bit there must
    // reject the whole value.
    raw[14] = char(raw[14] ^ 1);
    const QString tampered = QStringLiteral("enc1:") + QString::fromLatin1(raw.toBase64());
    const QString cases[] = {tampered, QStringLiteral("enc1:"), QStringLiteral("enc1:***not base64***"),
                             QStringLiteral("enc1:") + QString::fromLatin1(QByteArray(20, 'y').toBase64())};
    for (const QString& bad : cases) {
        // Refilled for each case, so that the empty result proves the failed call cleared it.
        clear = QStringLiteral("junk");
        EXPECT_FALSE(UnprotectSecret(bad, &clear)) << bad.toStdString();
        EXPECT_EQ(clear, QString());
    }

    // Another key cannot read it either.
    WriteFileBytes(DefaultKey(), QByteArray(32, '\x5a'));
    // A key remembered from the earlier calls would still open the value, so this also shows that
    // the replaced key file is noticed.
    EXPECT_FALSE(UnprotectSecret(stored, &clear));
}

TEST_F(SecretsTest, ChosenKeyFileIsGroupReadable)
{
    const QString keyFile = Path("shared/secret.key");
    // The second argument asks for group access, giving the new key file 0640 instead of 0600.
    SetSecretKeyFile(keyFile, true);
    EXPECT_EQ(SecretKeyFile(), keyFile);
    const QString stored = ProtectSecret(kClear);
    EXPECT_EQ(ModeOf(keyFile), 0640);
    EXPECT_FALSE(QFile::exists(DefaultKey()));

    QString clear;
    EXPECT_TRUE(UnprotectSecret(stored, &clear));
    SetSecretKeyFile(QString());
    EXPECT_FALSE(UnprotectSecret(stored, &clear)); // the default key file has no such key
}

TEST_F(SecretsTest, SettingsFileNeverHoldsTheClearText)
{
    const QString file = Path("player.ini");
    TSecretSettings saved;
    saved.sServer = QStringLiteral("radio.example");
    saved.sPassword = kClear;
    saved.iPort = 8000;
    ASSERT_TRUE(SaveSettingsObject(&saved, file, [](const QString& e) { return e; }));

    const QByteArray text = ReadFileBytes(file);
    EXPECT_THAT(text.toStdString(), HasSubstr("  sPassword = 'enc1:"));
    EXPECT_THAT(text.toStdString(), Not(HasSubstr("ckme")));
    EXPECT_THAT(ReadFileBytes(file + ".bak").toStdString(), Not(HasSubstr("ckme")));

    TSecretSettings read;
    ASSERT_TRUE(ReadSettingsObject(&read, file).ReadSuccessful);
    EXPECT_EQ(read.sPassword, kClear);
    EXPECT_EQ(read.iPort, 8000);

    // An older file with the clear text, and one whose secret no key opens.
    TSecretSettings old;
    TextToComponent(&old, "object TSecretSettings\n  sPassword = 'plain'\n  iPort = 1\nend\n");
    EXPECT_EQ(old.sPassword, QStringLiteral("plain"));
    TSecretSettings lost;
    // Preset so that an unreadable secret is seen to clear the property instead of leaving its old
    // value.
    lost.sPassword = QStringLiteral("ctor");
    // "AAAA" decodes to just 3 bytes. The failure must not stop the reader, which still takes
    // iPort from the next line.
    TextToComponent(&lost, "object TSecretSettings\n  sPassword = 'enc1:AAAA'\n  iPort = 2\nend\n");
    EXPECT_EQ(lost.sPassword, QString());
    EXPECT_EQ(lost.iPort, 2);

    TSecretSettings empty;
    // Empty strings are left out, the secret included, while a zero number is written.
    EXPECT_EQ(ComponentToText(&empty), QByteArray("object TSecretSettings\n  iPort = 0\nend\n"));
}

#include "com_secrets_test.moc"
