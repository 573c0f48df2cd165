#include "Common/database/sv_tagsetup.h"

#include "Common/com_baseini.h"
#include "Common/com_paths.h"
#include "Common/com_systemini.h"
#include "Common/database/sv_taglibbinding.h"
#include "Common/database/sv_trackdb.h"
#include "Common/database/sv_apetag.h"
#include "Common/database/sv_trackinfo.h"
#include "platform/fs/sv_leftovers.h"
#include "platform/fs/sv_safereplace.h"

#include "tests/tags/sv_taglibtestenv.h"

#include <QBuffer>
#include <QDir>
#include <QFileInfo>

#include <memory>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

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
        // What the store half set up for the temporary data folder.
        SetTailRewriteIndexFolder(std::string());
        SetFileCareLog(nullptr);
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

// A program that manages no libraries never makes a new, empty track
// database where Librova had one open at its last close: that folder may be
// on a share that is not there now. Librova's base.ini is only read.
TEST_F(TagSetupTest, AMissingTrackDatabaseThatWasInUseIsNotMadeAnew)
{
    struct {
        const char* Name;
        int LastBaseId; // -2: no base.ini
        bool Emptied;   // a file of 0 bytes in the database's place
        bool Created;
    } cases[] = {
        {"a library was open", 3, false, false},
        {"a library was open, the file emptied", 3, true, false},
        {"no library was open", -1, false, true},
        {"no library was open, the file emptied", -1, true, true},
        {"Librova never ran", -2, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const QString baseIni = TBaseIni::FileName(UsrDir);
        QFile::remove(baseIni);
        QFile::remove(baseIni + ".bak");
        if (c.LastBaseId != -2) {
            TBaseIni librova;
            librova.LastBaseId = c.LastBaseId;
            ASSERT_TRUE(librova.Save(UsrDir));
        }
        const QByteArray baseIniText = ReadFileBytes(baseIni);
        const QString db = UsrDir + "tracks.db";
        TSystemIni ini;
        ini.AdditionalInfoStorage = aiSQLite;
        ini.SQLitePathDedicated = true;

        if (c.Emptied)
            WriteFileBytes(db, QByteArray());

        InitTagEditor(2, true, ini);
        ASSERT_NE(dmSQLite, nullptr);
        EXPECT_EQ(QFileInfo::exists(db), c.Created || c.Emptied);
        EXPECT_EQ(QFileInfo(db).size() > 0, c.Created);
        EXPECT_EQ(dmSQLite->PingResult(), c.Created);
        const QString text = TrackDatabaseProblemText();
        if (c.Created)
            EXPECT_TRUE(text.isEmpty()) << text.toStdString();
        else
            EXPECT_TRUE(text.startsWith(QStringLiteral("The track database \"") + db +
                                        (c.Emptied ? QStringLiteral("\" is empty (0 bytes).")
                                                   : QStringLiteral("\" is missing."))))
                << text.toStdString();
        EXPECT_EQ(ReadFileBytes(baseIni), baseIniText);
        DoneTagEdit();
        for (const char* suffix : {"", "-wal", "-shm"})
            QFile::remove(db + suffix);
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

// A tag rewrite killed halfway leaves a tag that outside readers (the
// player; mutagen stands in for it) cannot read. The next start of any of
// our programs finishes it, without waiting for the file's next open.
TEST_F(TagSetupTest, AStartFinishesATagRewriteThatAKillCutShort)
{
    const QString python = MutagenPython();
    if (python.isEmpty())
        GTEST_SKIP() << "python3 with mutagen is not installed";
    auto title = [&](const QString& file) {
        const TToolResult r = RunTool(python, {"-c",
                                               "import sys\n"
                                               "from mutagen.apev2 import APEv2\n"
                                               "print(str(APEv2(sys.argv[1])['Title']), end='')\n",
                                               file});
        return r.ExitCode == 0 ? QString::fromUtf8(r.Out) : QStringLiteral("<unreadable>");
    };
    const QString fn = Path("music/song.mp3");
    QDir().mkpath(Path("music"));
    const QByteArray audio(20000, '\x55');
    WriteFileBytes(fn, audio);
    TAPETag old;
    old.EditField("Title", "old title");
    ASSERT_TRUE(old.WriteToFile(fn));
    // The new tag, as it will stand after the audio.
    const QString scratch = Path("scratch.mp3");
    WriteFileBytes(scratch, audio);
    TAPETag next;
    const QString newTitle(6000, QLatin1Char('n'));
    next.EditField("Title", newTitle);
    next.EditField("Artist", "New Artist");
    ASSERT_TRUE(next.WriteToFile(scratch));
    const std::string newTail = ReadFileBytes(scratch).mid(audio.size()).toStdString();

    // An earlier start named the index; this rewrite dies after writing the
    // part that grows the file, before the old tag is overwritten.
    SetTailRewriteIndexFolder(QFile::encodeName(UsrDir + "TailRewrites/").toStdString());
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        class TDieAtSecondPWrite final : public TFileSyscalls {
            ssize_t PWrite(int fd, const void* buf, size_t n, off_t pos) override
            {
                if (++FSeen == 2)
                    ::_exit(3);
                return TFileSyscalls::PWrite(fd, buf, n, pos);
            }
            int FSeen = 0;
        } sys;
        const std::string path = QFile::encodeName(fn).toStdString();
        const int fd = ::open(path.c_str(), O_RDWR);
        std::string err;
        RewriteFileTail(fd, path, audio.size(), newTail, &err, sys);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3);
    ASSERT_EQ(title(fn), "<unreadable>") << "the cut-short rewrite left a readable tag";

    TSystemIni ini;
    ini.AdditionalInfoStorage = aiSQLite;
    InitTagEditor(2, true, ini);
    EXPECT_EQ(title(fn), newTitle);
    EXPECT_TRUE(QDir(UsrDir + "TailRewrites").entryList(QDir::Files).isEmpty());
}

} // namespace
