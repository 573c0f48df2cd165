// Librova's side of the cue editor without a window: the editor started
// from an argument list, its end posted to the window that asked, and the
// list of the files the editors were handed.

#include "librova/core/lv_clipvane.h"

#include "Common/com_settings.h"
#include "platform/winmsg/sv_winmsg.h"
#include "tests/librova/lv_testenv.h"

#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace {

using svtest::ReadFileBytes;

class ClipvaneLinkTest : public LibrovaTest {
protected:
    void SetUp() override
    {
        LibrovaTest::SetUp();
        Window = std::make_unique<TMsgWindow>(QStringLiteral("TLibraryFrm"), [this](UINT msg, WPARAM w, LPARAM) {
            if (msg == WM_EDITORCLOSED)
                Closed << qint64(w);
            return LRESULT(0);
        });
    }
    void TearDown() override
    {
        Window.reset();
        TakeChangedFiles();
        LibrovaTest::TearDown();
    }

    // A stand-in editor in the program folder: it writes its arguments,
    // each ended by a NUL, to "<name>.args" beside the file it was given,
    // and ends.
    void InstallStandIn()
    {
        QFile f(ClipvaneProgram());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("#!/bin/sh\nprintf '%s\\0' \"$@\" > \"$1.args.part\" && mv \"$1.args.part\" \"$1.args\"\n");
        f.close();
        ASSERT_TRUE(f.setPermissions(f.permissions() | QFileDevice::ExeOwner));
    }

    std::unique_ptr<TMsgWindow> Window;
    QList<qint64> Closed;
};

TEST_F(ClipvaneLinkTest, TheEditorGetsItsArgumentsAsTheyAreAndItsEndIsPostedForItsRow)
{
    EXPECT_EQ(ClipvaneProgram(), AppDir + QStringLiteral("clipvane"));
    InstallStandIn();
    const HWND wnd = Window->Handle();
    const QString noRow = Path("first track.mp3");
    const QString withRow = Path("it's \"quoted\"; $(not run).mp3");
    const QString profile = Path("Test profile.xml");

    // Row 0 belongs to no grid row: its end is posted nowhere.
    ASSERT_TRUE(StartClipvane(noRow, profile, 0, wnd));
    ASSERT_TRUE(svtest::PumpEventsUntil([&] { return QFileInfo::exists(noRow + ".args"); }, 10000));
    ASSERT_TRUE(StartClipvane(withRow, profile, 7, wnd));
    ASSERT_TRUE(svtest::PumpEventsUntil([&] { return !Closed.isEmpty(); }, 10000));
    EXPECT_EQ(Closed, QList<qint64>{7});

    // A negative handle: the editor keeps its own saved position.
    const QByteArray expected = QFile::encodeName(withRow) + '\0' + "--profile=" + QFile::encodeName(profile) +
                                '\0' + "--handle=-" + QByteArray::number(qulonglong(wnd)) + '\0';
    EXPECT_EQ(ReadFileBytes(withRow + ".args"), expected);
}

TEST_F(ClipvaneLinkTest, AnEditorThatIsNotThereDoesNotStart)
{
    ASSERT_FALSE(QFileInfo::exists(ClipvaneProgram()));
    EXPECT_FALSE(StartClipvane(Path("a.mp3"), Path("p.xml"), 3, Window->Handle()));
    svtest::PumpEventsUntil([] { return false; }, 200);
    EXPECT_TRUE(Closed.isEmpty());
}

TEST_F(ClipvaneLinkTest, ChangedFilesAreTakenInOrderWithTheirRepeats)
{
    EXPECT_TRUE(TakeChangedFiles().isEmpty());
    AddChangedFile(QStringLiteral("/m/a.mp3"));
    AddChangedFile(QStringLiteral("/m/b.mp3"));
    AddChangedFile(QStringLiteral("/m/a.mp3"));
    EXPECT_EQ(TakeChangedFiles(),
              (QStringList{QStringLiteral("/m/a.mp3"), QStringLiteral("/m/b.mp3"), QStringLiteral("/m/a.mp3")}));
    EXPECT_TRUE(TakeChangedFiles().isEmpty());
}

} // namespace
