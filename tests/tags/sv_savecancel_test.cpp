// A tag save that the user cancels while its file's share does not answer:
// the tag library, in our process or in the tag helper, drops it before it
// replaces the file, once the share answers again.

#include "Common/database/sv_taghelperclient.h"
#include "Common/database/sv_taglibbinding.h"
#include "platform/fs/sv_savecancel.h"

#include "tests/support/sv_bindfs.h"
#include "tests/tags/sv_taglibtestenv.h"

#include <chrono>
#include <thread>

namespace {

const QString kSaveCancelStage = QStringLiteral(SONVERO_STAGE_DIR);

QStringList Beside(const QString& folder, const QString& file)
{
    QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden);
    names.removeAll(file);
    return names;
}

class SaveCancelLibraryTest : public svtest::TagLibFileTest {};

// The library answers to the state word it is handed: a write after a
// Cancel fails and leaves the file as it was, whether its tag fits in place
// or the audio has to be copied; a write without one marks the save past
// its point.
TEST_F(SaveCancelLibraryTest, ACancelledWriteLeavesTheFileAsItWas)
{
    auto loader = std::make_unique<TTagLibLoader>(kSaveCancelStage);
    ASSERT_NE(loader->SetSaveCancel, nullptr) << "the library hands out no save Cancel";
    const TTagLibLoaderBase& lib = *loader;
    for (const int titleLength : {5, 5000}) {
        SCOPED_TRACE(titleLength == 5 ? "in place" : "by a new copy");
        const QString fn = CopyFixture("mp3");
        ASSERT_FALSE(fn.isEmpty());
        const QByteArray before = svtest::ReadFileBytes(fn);
        for (const bool cancelled : {true, false}) {
            TSaveCancelState state{cancelled ? kSaveCancelled : 0u};
            SvBStr name = StringToBStr(fn);
            SvBStr title = StringToBStr(QString(titleLength, QLatin1Char('t')));
            TTaggerData d{};
            d.title = &title;
            lib.SetSaveCancel(&state);
            const int32_t r = lib.WriteTag(name, &d);
            lib.SetSaveCancel(nullptr);
            SvFreeString(title);
            SvFreeString(name);
            if (cancelled) {
                EXPECT_EQ(r, kSvTagSaveFailed);
                EXPECT_EQ(svtest::ReadFileBytes(fn), before);
                EXPECT_EQ(state.load(), kSaveCancelled);
            } else {
                EXPECT_EQ(r, kSvTagOk);
                EXPECT_NE(svtest::ReadFileBytes(fn), before);
                EXPECT_EQ(state.load(), kSavePastPoint);
            }
            EXPECT_TRUE(Beside(Path(), QFileInfo(fn).fileName()).isEmpty())
                << Beside(Path(), QFileInfo(fn).fileName()).join(' ').toStdString();
        }
    }
}

// On a real share (bindfs, stopped): a save of a long title, so that the
// audio is copied, waits for the share; the user cancels; when the share
// answers, the write is dropped and its copy removed.
class SaveCancelShareTest : public svtest::TempDirTest, public ::testing::WithParamInterface<bool> {
protected:
    void TearDown() override
    {
        share_.Unmount();
        FreeTagLoader();
        svtest::TempDirTest::TearDown();
    }

    svtest::TBindfsShare share_;
};

TEST_P(SaveCancelShareTest, ACancelWhileTheShareStallsIsDroppedWhenItAnswers)
{
    const bool helper = GetParam();
    if (!share_.Mount(Path("src"), Path("mnt")))
        GTEST_SKIP() << share_.WhyNot().toStdString();
    const QString fixture = svtest::FixtureFile("mp3");
    ASSERT_FALSE(fixture.isEmpty());
    ASSERT_TRUE(QFile::copy(fixture, Path("src/track.mp3")));
    QFile::setPermissions(Path("src/track.mp3"), QFile::permissions(Path("src/track.mp3")) | QFile::WriteOwner);
    const QString fn = Path("mnt/track.mp3");
    if (helper)
        SetTagLoader(std::make_unique<TTagLibExternal>(kSaveCancelStage));
    else
        SetTagLoader(std::make_unique<TTagLibLoader>(kSaveCancelStage));
    {
        // The helper starts with the first request.
        TTagLibTagger first;
        bool read = false;
        for (int i = 0; i < 50 && !(read = first.ReadFromFile(fn)); ++i)
            QThread::msleep(100);
        ASSERT_TRUE(read);
    }
    const QByteArray before = svtest::ReadFileBytes(Path("src/track.mp3"));

    // Asked before the worker holds the binding's lock.
    const pid_t stuck = helper ? pid_t(dynamic_cast<TTagLibExternal&>(TagLoader()).FHelper->HelperProcessId()) : 0;
    share_.Stop();
    TSaveCancel cancel;
    bool saved = true;
    bool dropped = false;
    std::thread worker([&] {
        const TSaveCancelScope scope(cancel);
        const TSaveFileScope file(QFile::encodeName(fn).toStdString());
        TTagLibTagger t;
        t.Title = QString(3000, QLatin1Char('t'));
        t.Artist = QStringLiteral("Cancelled");
        saved = t.SaveToFile(fn);
        dropped = SaveDropped();
    });
    bool waiting = false;
    for (int waited = 0; !(waiting = svtest::HasThreadWaitingOnShare(stuck)) && waited < 20000; waited += 20)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(waiting) << "the write never reached the share";
    EXPECT_TRUE(cancel.Cancel());
    if (helper) {
        // The client passes the Cancel on at its next look at the helper.
        std::this_thread::sleep_for(std::chrono::milliseconds(3000));
    }
    share_.Continue();
    worker.join();

    EXPECT_FALSE(saved);
    EXPECT_TRUE(dropped);
    EXPECT_FALSE(cancel.PastPoint());
    EXPECT_EQ(svtest::ReadFileBytes(Path("src/track.mp3")), before);
    EXPECT_TRUE(Beside(Path("src"), QStringLiteral("track.mp3")).isEmpty())
        << Beside(Path("src"), QStringLiteral("track.mp3")).join(' ').toStdString();
}

INSTANTIATE_TEST_SUITE_P(SaveCancel, SaveCancelShareTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "Helper" : "InProcess"; });

} // namespace
