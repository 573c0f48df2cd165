#include "platform/fs/sv_datafolder.h"

#include "platform/fs/sv_atomicfile.h"

#include "tests/support/sv_testenv.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

using svtest::ReadFileBytes;
using svtest::WriteFileBytes;

namespace {

// What becomes of the data folder's path while the program runs: it stays,
// its share goes away (a lazy unmount leaves the mount point and what lies
// beneath it), or another folder takes its place.
enum class TFolderFate { Stays, Gone, Replaced };

class DataFolderTest : public svtest::TempDirTest, public ::testing::WithParamInterface<TFolderFate> {
protected:
    void TearDown() override
    {
        NoteDataFolder(QString());
        TempDirTest::TearDown();
    }
};

TEST_P(DataFolderTest, SavesGoToTheFolderTheProgramStartedWithOrNowhere)
{
    const TFolderFate fate = GetParam();
    const QString share = Path(QStringLiteral("share"));
    const QString data = share + QStringLiteral("/Sonvero/Sonvero_dev/");
    ASSERT_TRUE(QDir().mkpath(data));
    WriteFileBytes(data + QStringLiteral("base.ini"), "old");
    NoteDataFolder(data);
    ASSERT_EQ(ReplaceFileContents(data + QStringLiteral("base.ini"), "new"), 0);

    switch (fate) {
    case TFolderFate::Stays: break;
    case TFolderFate::Gone:
        ASSERT_TRUE(QDir().rename(share, Path(QStringLiteral("away"))));
        ASSERT_TRUE(QDir().mkpath(share));
        break;
    case TFolderFate::Replaced:
        ASSERT_TRUE(QDir().rename(data, Path(QStringLiteral("away"))));
        ASSERT_TRUE(QDir().mkpath(data));
        break;
    }
    const bool ours = fate == TFolderFate::Stays;
    EXPECT_EQ(CheckDataFolder(data + QStringLiteral("base.ini")), ours ? 0 : kDataFolderChangedError);
    EXPECT_EQ(ReplaceFileContents(data + QStringLiteral("base.ini"), "later"), ours ? 0 : kDataFolderChangedError);
    EXPECT_EQ(MakeFolderPath(data + QStringLiteral("Log")), ours);
    EXPECT_EQ(QDir(data + QStringLiteral("Log")).exists(), ours);
    if (ours) {
        EXPECT_EQ(ReadFileBytes(data + QStringLiteral("base.ini")), "later");
    } else {
        // Nothing beneath the mount point, nothing in the new folder.
        EXPECT_EQ(QDir(fate == TFolderFate::Gone ? share : data).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                  QStringList());
        EXPECT_TRUE(AtomicFileErrorText(kDataFolderChangedError).contains(data)) <<
            AtomicFileErrorText(kDataFolderChangedError).toStdString();
    }
    // Files outside the data folder are none of its business.
    EXPECT_EQ(ReplaceFileContents(Path(QStringLiteral("elsewhere.txt")), "x"), 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, DataFolderTest,
                         ::testing::Values(TFolderFate::Stays, TFolderFate::Gone, TFolderFate::Replaced),
                         [](const auto& info) {
                             switch (info.param) {
                             case TFolderFate::Stays: return std::string("Stays");
                             case TFolderFate::Gone: return std::string("ShareGone");
                             default: return std::string("Replaced");
                             }
                         });

} // namespace
