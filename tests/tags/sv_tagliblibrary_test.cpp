// Loading the tag library from a program folder, and a program folder
// without it: the error box, and every operation failing quietly.

#include "Common/com_paths.h"
#include "Common/database/sv_taglibbinding.h"
#include "Utils/nv_messagebox.h"

#include "tests/support/sv_boxsink.h"
#include "tests/tags/sv_taglibtestenv.h"

namespace {

// Runs the tag library loader against a private, at first empty app/ folder and checks both
// outcomes: nothing bound plus an error box, or all five function pointers set and no box. SetUp
// routes message boxes into sink_, so tests count boxes through sink_.Texts(), and stores AppDir,
// which some tests point at that folder. The loader, the box sink and AppDir are process-wide
// state, so TearDown puts each back for the next test.
class TagLibLoaderTest : public svtest::TempDirTest {
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        previous_ = SetMessageBoxSink(&sink_);
        savedAppDir_ = AppDir;
        // The trailing slash matters: tests build file names as appDir_ + name, which would
        // otherwise land beside the folder.
        appDir_ = Path("app/");
        QDir().mkpath(appDir_);
    }

    void TearDown() override
    {
        FreeTagLoader();
        AppDir = savedAppDir_;
        // The sink must be swapped back before this object ends, because the registered pointer
        // refers to its own member sink_.
        SetMessageBoxSink(previous_);
        TempDirTest::TearDown();
    }

    QString StagedLibrary() const
    {
        return QDir(QStringLiteral(SONVERO_STAGE_DIR)).filePath(QString::fromLatin1(kSvTagLibFileName));
    }

    static void ExpectNothingBound(const TTagLibLoaderBase& l)
    {
        EXPECT_EQ(l.ReadTag, nullptr);
        EXPECT_EQ(l.WriteTag, nullptr);
        EXPECT_EQ(l.WriteArtwork, nullptr);
        EXPECT_EQ(l.ReadAudioProperties, nullptr);
        EXPECT_EQ(l.SetCodePage, nullptr);
    }

    svtest::TFakeMessageBoxSink sink_{IDOK};
    TMessageBoxSink* previous_ = nullptr;
    QString savedAppDir_;
    QString appDir_;
};

TEST_F(TagLibLoaderTest, MissingLibraryShowsTheBoxAndEveryCallFails)
{
    auto loader = std::make_unique<TTagLibLoader>(appDir_);
    // ASSERT, not EXPECT: the lines below index element 0, which must exist.
    ASSERT_EQ(sink_.Texts().size(), 1);
    EXPECT_TRUE(sink_.Texts()[0].startsWith(QStringLiteral("libsonvero_taglib.so loading error: ")))
        << sink_.Texts()[0].toStdString();
    // Longer than the bare prefix means that some reason follows the colon.
    EXPECT_GT(sink_.Texts()[0].size(), QStringLiteral("libsonvero_taglib.so loading error: ").size());
    EXPECT_EQ(sink_.Captions()[0], QStringLiteral("Error"));
    EXPECT_EQ(sink_.Flags()[0], MB_ICONERROR);
    // Checked before the move below, which leaves loader null.
    ExpectNothingBound(*loader);
    SetTagLoader(std::move(loader));

    // A real file, so nothing but the missing library can make them fail.
    const QString fn = svtest::FixtureFile("mp3");
    if (fn.isEmpty())
        GTEST_SKIP() << "ffmpeg could not make an mp3 file";
    TTagLibTagger t;
    t.Title = QStringLiteral("x");
    t.SetPicture(svtest::FakeJpeg());
    EXPECT_FALSE(t.ReadFromFile(fn));
    EXPECT_FALSE(t.Exists());
    EXPECT_FALSE(t.SaveToFile(fn));
    EXPECT_FALSE(t.SaveArtwork(fn));
    // Starting at 1 makes the zero sum meaningful: outputs left untouched would add up to 4, so a
    // failed call has to clear them.
    int l = 1, b = 1, s = 1, c = 1;
    EXPECT_EQ(TagLibReadAudioProperties(fn, l, b, s, c), -5);
    EXPECT_EQ(l + b + s + c, 0);
    TagLibSetCodePage(1251);
    EXPECT_EQ(sink_.Texts().size(), 1) << "failing calls show nothing";
}

TEST_F(TagLibLoaderTest, RenamedLibraryIsNotFoundTheRightNameIs)
{
    ASSERT_TRUE(QFile::copy(StagedLibrary(), appDir_ + kSvTagLibFileName + QStringLiteral(".off")));
    AppDir = appDir_;
    {
        // The inner scope destroys this failed loader before the library gets its right name. The
        // one box it causes is the one still counted after InitTagLoader.
        TTagLibLoader renamed;
        ExpectNothingBound(renamed);
        EXPECT_EQ(sink_.Texts().size(), 1);
    }

    ASSERT_TRUE(QFile::rename(appDir_ + kSvTagLibFileName + QStringLiteral(".off"), appDir_ + kSvTagLibFileName));
    InitTagLoader();
    EXPECT_EQ(sink_.Texts().size(), 1) << "loaded without a box";
    const TTagLibLoaderBase& l = TagLoader();
    EXPECT_NE(l.ReadTag, nullptr);
    EXPECT_NE(l.WriteTag, nullptr);
    EXPECT_NE(l.WriteArtwork, nullptr);
    EXPECT_NE(l.ReadAudioProperties, nullptr);
    EXPECT_NE(l.SetCodePage, nullptr);

    const QString fn = svtest::FixtureFile("flac");
    if (fn.isEmpty())
        GTEST_SKIP() << "ffmpeg could not make a flac file";
    // The fixture is made with two channels, so the text starts with "Stereo "; this exercises a
    // real call, not just non-null pointers.
    EXPECT_TRUE(GetAudioPropertiesStr(fn).startsWith(QStringLiteral("Stereo ")));
}

// Each library loader that is made shows the box again: at first use and
// again when the set-up replaces the loader.
TEST_F(TagLibLoaderTest, EveryLoaderShowsTheBox)
{
    AppDir = appDir_;
    SetTagLoader(nullptr);
    InitTagLoader();
    InitTagLoader();
    // One box per InitTagLoader call: an earlier failure does not silence the next attempt.
    EXPECT_EQ(sink_.Texts().size(), 2);
    ExpectNothingBound(TagLoader());
}

// The set-up may replace a loaded library loader with a new one (a second
// InitTagEditor): calls through the new one keep working.
TEST_F(TagLibLoaderTest, ReplacingALoadedLoaderKeepsTheLibraryUsable)
{
    ASSERT_TRUE(QFile::copy(StagedLibrary(), appDir_ + kSvTagLibFileName));
    AppDir = appDir_;
    InitTagLoader();
    InitTagLoader();
    EXPECT_TRUE(sink_.Texts().isEmpty());
    // Called straight through the pointer, so a replacement that left it null would crash here.
    TagLoader().SetCodePage(1252);
    const QString fn = svtest::FixtureFile("flac");
    if (fn.isEmpty())
        GTEST_SKIP() << "ffmpeg could not make a flac file";
    EXPECT_TRUE(GetAudioPropertiesStr(fn).startsWith(QStringLiteral("Stereo ")));
}

} // namespace
