#include "Common/database/sv_tagsetup.h"

#include "Common/com_paths.h"
#include "Common/com_systemini.h"
#include "Common/database/sv_taglibbinding.h"
#include "Common/database/sv_trackdb.h"
#include "Common/database/sv_trackinfo.h"

#include "tests/tags/sv_taglibtestenv.h"

#include <QBuffer>
#include <QDir>
#include <QFileInfo>

#include <memory>

using namespace svtest;

namespace {

class TagSetupTest : public TempDirTest {
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        savedAppDir_ = AppDir;
        savedUsrDir_ = UsrDir;
        AppDir = QStringLiteral(SONVERO_STAGE_DIR) + "/";
        UsrDir = Path("Sonvero/Sonvero_t/");
        QDir().mkpath(UsrDir);
    }
    void TearDown() override
    {
        DoneTagEdit();
        SetMediaDurationHooksSink(nullptr);
        SetMediaDurationHooks({});
        SetTagEditorParams(TTagEditorParams());
        SetTagHelperMode(false);
        SetMultipleArtistSeparator(QString());
        FreeTagLoader();
        AppDir = savedAppDir_;
        UsrDir = savedUsrDir_;
        TempDirTest::TearDown();
    }
    QString savedAppDir_, savedUsrDir_;
};

TEST_F(TagSetupTest, StoreHalfOpensTheDatabaseAndSetsTheStoreOptions)
{
    struct {
        bool Dedicated;
        QString DbFile;
    } cases[] = {{true, "Sonvero/Sonvero_t/tracks.db"}, {false, "Sonvero/tracks.db"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.DbFile.toStdString());
        TSystemIni ini;
        ini.AdditionalInfoStorage = aiFileSubdir;
        ini.SQLitePathDedicated = c.Dedicated;
        ini.UseAPEv2TagForFlac = true;
        ini.ReadCoverArtFromFolder = true;
        ini.TagEditKeepModifiedTime = true;
        TMediaDurationHooks got;
        SetMediaDurationHooksSink([&](const TMediaDurationHooks& h) { got = h; });

        InitTagEditor(2, true, ini);
        EXPECT_EQ(TagEditStorage(), aiFileSubdir);
        ASSERT_NE(dmSQLite, nullptr);
        EXPECT_TRUE(dmSQLite->PingResult());
        EXPECT_TRUE(QFileInfo::exists(Path(c.DbFile)));
        const TTagEditorParams p = TagEditorParams();
        EXPECT_EQ(p.NoCoverFN, AppDir + "nocover.png");
        // The staged program folder has the picture, so a track without
        // artwork gets one.
        std::unique_ptr<QBuffer> noCover(LoadNoCoverArtwork());
        ASSERT_TRUE(noCover);
        EXPECT_TRUE(noCover->data().startsWith("\x89PNG\r\n\x1a\n"));
        EXPECT_GT(noCover->size(), 1000);
        EXPECT_TRUE(p.ApeForFlac);
        EXPECT_TRUE(p.ReadCoverFromFolder);
        EXPECT_TRUE(p.KeepModifiedTime);

        // The duration hooks reach the track cache.
        ASSERT_TRUE(got.Get && got.Set);
        const QString fn = Path("a.mp3");
        WriteFileBytes(fn, "x");
        qint64 d = 123456;
        EXPECT_FALSE(got.Set(fn, d, -1));
        qint64 back = 0;
        EXPECT_TRUE(got.Get(fn, back, -1));
        EXPECT_EQ(back, 123456);
        DoneTagEdit();
    }
}

TEST_F(TagSetupTest, LateSinkGetsTheRegisteredHooks)
{
    TSystemIni ini;
    ini.AdditionalInfoStorage = aiSQLite;
    InitTagEditor(2, true, ini);
    bool called = false;
    SetMediaDurationHooksSink([&](const TMediaDurationHooks& h) { called = bool(h.Get); });
    EXPECT_TRUE(called);
}

TEST_F(TagSetupTest, LoaderHalfAppliesTheTagSettings)
{
    TSystemIni ini;
    ini.DisableTags = true;
    ini.MultipleArtistSeparator = " / ";
    ini.TagReadHelper = true;
    InitTagEditor(1, /*AFlag=*/false, ini);
    EXPECT_FALSE(TagHelperMode()) << "TagReadHelper needs AFlag";
    EXPECT_EQ(TagLoader().ReadTag, &ReadTagFromFileName);
    EXPECT_EQ(MultipleArtistSeparator(), " / ");
    EXPECT_EQ(TagEditStorage(), aiNotSet) << "the loader half opened the database";

    // With tags disabled every read gives artist and title from the name.
    TTagLibTagger t;
    ASSERT_TRUE(t.ReadFromFile(Path("Nina Berg - Rain.mp3")));
    EXPECT_EQ(t.Artist, "Nina Berg");
    EXPECT_EQ(t.Title, "Rain");

    ini.DisableTags = false;
    // Replacing a loaded library loader by another one of the same library
    // unloads it under the new one (binding issue), so free it first.
    FreeTagLoader();
    InitTagEditor(1, false, ini);
    EXPECT_NE(TagLoader().ReadTag, &ReadTagFromFileName);
}

TEST_F(TagSetupTest, OtherPartsDoNothing)
{
    TSystemIni ini;
    ini.AdditionalInfoStorage = aiSQLite;
    ini.MultipleArtistSeparator = " + ";
    InitTagEditor(3, true, ini);
    EXPECT_EQ(TagEditStorage(), aiNotSet);
    EXPECT_NE(MultipleArtistSeparator(), " + ");
}

TEST_F(TagSetupTest, IconCollectionHoldsTheNamedIconsInOrderWithTheirPictures)
{
    TdmCommon dm;
    EXPECT_EQ(dm.icImages.Count(), 28);
    EXPECT_EQ(dm.icImages.IndexOf("settings"), 0);
    EXPECT_EQ(dm.icImages.IndexOf("Sort Down"), 8);
    EXPECT_EQ(dm.icImages.IndexOf("duplicate"), 27);
    EXPECT_EQ(dm.icImages.IndexOf("Settings"), -1);
    EXPECT_EQ(dm.icImages.FileName("Fast Forward"), AppDir + "Icons/32/Fast Forward.png");
    EXPECT_TRUE(dm.icImages.FileName("nope").isEmpty());
    EXPECT_TRUE(dm.icImages.ImageData("nope").isEmpty());
    // Every name has a picture in the staged program folder, in both sizes.
    for (const QString& name : dm.icImages.Names()) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_TRUE(dm.icImages.ImageData(name).startsWith("\x89PNG\r\n\x1a\n"));
        EXPECT_TRUE(QFileInfo(AppDir + "Icons/16/" + name + ".png").isFile());
    }
}

} // namespace
