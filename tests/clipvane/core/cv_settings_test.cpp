/*
 * Checks how the settings object is saved to its text file and read back, each test in a data
 * folder of its own. Save writes the file and a backup beside it, and Read falls back on that
 * backup when the main file is empty or broken. With neither usable, the values set at
 * construction stay.
 */
#include "clipvane/core/cv_settings.h"

#include "tests/Common/com_settingstestenv.h"

#include <QFile>

namespace {

using svtest::ReadFileBytes;
using svtest::WriteFileBytes;

class ClipvaneIniTest : public svtest::DataFolderTest {
protected:
    QString File() const { return TClipvaneIni::FileName(Path()); }
};

TEST_F(ClipvaneIniTest, FirstStartHasTheDefaultsAndTheEndWritesEveryKey)
{
    TClipvaneIni ini;
    ini.Read(false, Path());
    EXPECT_EQ(ini.CVVolume, 100);
    EXPECT_EQ(ini.LeftSize, 219);
    EXPECT_DOUBLE_EQ(ini.NormalizeTarget, -9.0);
    EXPECT_FALSE(ini.NormalizeNoAsk);
    EXPECT_TRUE(ini.Style.isEmpty());

    ini.Style = QStringLiteral("Windows");
    ASSERT_TRUE(ini.Save(Path()));
    // The bytes are compared whole, so the order of the keys, the indent and the 18 decimals are
    // part of the format.
    EXPECT_EQ(ReadFileBytes(File()), QByteArray("object TClipvaneIni\n"
                                                "  CVVolume = 100\n"
                                                "  Style = 'Windows'\n"
                                                "  LeftSize = 219\n"
                                                "  NormalizeTarget = -9.000000000000000000\n"
                                                "  NormalizeNoAsk = False\n"
                                                "end\n"));
    // The first save already leaves a backup equal to the file.
    EXPECT_EQ(ReadFileBytes(File() + QStringLiteral(".bak")), ReadFileBytes(File()));
}

TEST_F(ClipvaneIniTest, ValuesComeBackAndATargetOfZeroIsKeptApartFromTheDefault)
{
    TClipvaneIni ini;
    ini.CVVolume = 37;
    ini.Style = QStringLiteral("carbon");
    ini.LeftSize = 300;
    ini.NormalizeTarget = 0.0;
    ini.NormalizeNoAsk = true;
    ASSERT_TRUE(ini.Save(Path()));
    // Save changes the object too: a target of exactly 0 becomes 5e-10, small enough to mean zero
    // yet still visible in the 18 decimals written.
    EXPECT_DOUBLE_EQ(ini.NormalizeTarget, 5e-10);
    EXPECT_TRUE(ReadFileBytes(File()).contains("NormalizeTarget = 0.000000000500000000\n"));

    TClipvaneIni back;
    back.Read(false, Path());
    EXPECT_EQ(back.CVVolume, 37);
    EXPECT_EQ(back.Style, QStringLiteral("carbon"));
    EXPECT_EQ(back.LeftSize, 300);
    EXPECT_DOUBLE_EQ(back.NormalizeTarget, 5e-10);
    EXPECT_TRUE(back.NormalizeNoAsk);
}

TEST_F(ClipvaneIniTest, AnEmptyOrBrokenFileGivesWayToItsBackup)
{
    TClipvaneIni ini;
    ini.CVVolume = 55;
    ASSERT_TRUE(ini.Save(Path()));
    // One file is empty, the other breaks off after a key without a value. The default volume is
    // 100, so 55 can come only from the backup, which must also survive the first round to serve
    // the second.
    for (const QByteArray& bad : {QByteArray(), QByteArray("object TClipvaneIni\n  CVVolume = \n")}) {
        WriteFileBytes(File(), bad);
        TClipvaneIni back;
        back.Read(true, Path());
        EXPECT_EQ(back.CVVolume, 55) << bad.constData();
    }
}

TEST_F(ClipvaneIniTest, UnknownKeysAreSkippedAndABrokenFileWithoutBackupKeepsTheDefaults)
{
    // The unknown key stands before LeftSize, so the 250 shows that reading goes on after it.
    WriteFileBytes(File(), "object TClipvaneIni\n  Unknown = 5\n  LeftSize = 250\nend\n");
    TClipvaneIni ini;
    ini.Read(false, Path());
    EXPECT_EQ(ini.LeftSize, 250);

    WriteFileBytes(File(), "not a settings file");
    // A new object, because the one above already holds 250 and would hide whether the default is
    // kept.
    TClipvaneIni defaults;
    defaults.Read(false, Path());
    EXPECT_EQ(defaults.LeftSize, 219);
    EXPECT_EQ(defaults.CVVolume, 100);
}

TEST_F(ClipvaneIniTest, AFailedSaveIsShownAndLeavesTheOldFile)
{
    TClipvaneIni ini;
    ASSERT_TRUE(ini.Save(Path()));
    const QByteArray before = ReadFileBytes(File());
    ini.CVVolume = 10;
    // The folder doesn't exist, so the file can't be created there.
    EXPECT_FALSE(ini.Save(Path(QStringLiteral("missing/folder"))));
    ASSERT_EQ(messages_.Texts().size(), 1);
    EXPECT_TRUE(messages_.Texts()[0].startsWith(QStringLiteral("Error saving file (clipvane.ini): ")));
    EXPECT_EQ(messages_.Captions()[0], QStringLiteral("Error"));
    EXPECT_EQ(ReadFileBytes(File()), before);
}

} // namespace
