// Librova's file dialogs start where the user's files are: the folder last
// chosen in that dialog, else the music or home folder, and never the
// program folder (the working folder), where a Return at once would save,
// import or move into it.

#include "tests/librova/lv_testenv.h"
#include "tests/support/sv_modaltest.h"

#include "Utils/controls/nv_filedialogs.h"
#include "librova/forms/frm_library.h"
#include "platform/fs/sv_deadline.h"
#include "tests/support/sv_stuckshare.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QStandardPaths>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

// The folder the next modal file dialog shows when it comes up; it is then
// accepted with file chosen (a folder dialog with the folder itself), or
// cancelled when file is empty.
void AnswerDialog(QString* start, const QString& file = QString())
{
    svtest::WhenModalShows<QFileDialog>([start, file](QFileDialog* dlg) {
        *start = dlg->directory().absolutePath();
        if (file.isEmpty()) {
            dlg->reject();
            return;
        }
        dlg->setDirectory(QFileInfo(file).absolutePath());
        dlg->selectFile(QFileInfo(file).fileName());
        QMetaObject::invokeMethod(dlg, "accept");
    });
}

class FileDialogStartTest : public LibrovaTest {
protected:
    void SetUp() override
    {
        LibrovaTest::SetUp();
        FOldCurrent = QDir::currentPath();
        // As the program runs: from its own folder.
        QDir::setCurrent(AppFolder());
    }
    void TearDown() override
    {
        QDir::setCurrent(FOldCurrent);
        LibrovaTest::TearDown();
    }

    static QString UsersFolder()
    {
        const QString music = QStandardPaths::writableLocation(QStandardPaths::MusicLocation);
        return QFileInfo(music).isDir() ? music : QDir::homePath();
    }

private:
    QString FOldCurrent;
};

TEST_F(FileDialogStartTest, EachDialogStartsAtItsLastFolderElseTheUsersFolderNeverTheProgramFolder)
{
    const TLibraryFrmDialogs d = TLibraryFrmDialogs::Standard();
    const QString backupFilter = QStringLiteral("Database Files|*.db");
    struct TCase {
        const char* Label;
        std::function<void()> Open;
    };
    const TCase cases[] = {
        {"Backup database", [&] { d.SaveFileName(nullptr, backupFilter, QStringLiteral("db")); }},
        {"Export", [&] {
             d.SaveFileName(nullptr, QStringLiteral("M3U Playlist (UTF-8)|*.m3u8|CSV|*.csv"), QStringLiteral("m3u8"));
         }},
        {"Import", [&] { d.OpenFileName(nullptr, QStringLiteral("M3U Playlist|*.m3u;*.m3u8"), QStringLiteral("m3u")); }},
        {"Add file", [&] { d.OpenFileNames(nullptr, QStringLiteral("Audio|*.wav")); }},
        {"Add folder", [&] { d.SelectFolders(nullptr, QString()); }},
        {"Cleanup metadata files", [&] {
             QString dir;
             d.SelectFolder(nullptr, dir);
         }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Label);
        QString start;
        AnswerDialog(&start);
        c.Open();
        EXPECT_EQ(start, UsersFolder());
        EXPECT_NE(start, QDir(AppFolder()).absolutePath());
    }

    // A backup saved into a folder: the next backup starts there, the export
    // still where it did.
    const QString backups = Path(QStringLiteral("backups"));
    QDir().mkpath(backups);
    QString start;
    AnswerDialog(&start, backups + QStringLiteral("/monday.db"));
    EXPECT_EQ(d.SaveFileName(nullptr, backupFilter, QStringLiteral("db")), backups + QStringLiteral("/monday.db"));
    AnswerDialog(&start);
    d.SaveFileName(nullptr, backupFilter, QStringLiteral("db"));
    EXPECT_EQ(start, backups);
    AnswerDialog(&start);
    d.SaveFileName(nullptr, QStringLiteral("M3U Playlist (UTF-8)|*.m3u8|CSV|*.csv"), QStringLiteral("m3u8"));
    EXPECT_EQ(start, UsersFolder());
}

// A folder the caller prefers (a track's) that is gone gives way to the
// dialog's own start.
TEST_F(FileDialogStartTest, APreferredFolderThatIsGoneGivesWay)
{
    EXPECT_EQ(DialogStartFolder(QStringLiteral("test"), Path(QStringLiteral("gone"))), UsersFolder());
    EXPECT_EQ(DialogStartFolder(QStringLiteral("test"), QStringLiteral("relative/folder")), UsersFolder());
    QDir().mkpath(Path(QStringLiteral("here")));
    EXPECT_EQ(DialogStartFolder(QStringLiteral("test"), Path(QStringLiteral("here"))), Path(QStringLiteral("here")));
}

// A track's folder on a share that stops answering: the dialog starts at
// the user's folder after a short wait instead of freezing the window.
TEST_F(FileDialogStartTest, APreferredFolderOnAShareThatDoesNotAnswerGivesWayInTime)
{
    const QString stuck = Path(QStringLiteral("share"));
    QDir().mkpath(stuck);
    auto share = std::make_shared<svtest::TStuckShare>();
    SetDialogFolderProbe([share, stuck](const QString& dir) {
        if (dir == stuck)
            share->Enter();
        return QFileInfo(dir).isDir();
    });
    QElapsedTimer waited;
    waited.start();
    EXPECT_EQ(DialogStartFolder(QStringLiteral("test"), stuck), UsersFolder());
    EXPECT_LT(waited.elapsed(), svtest::TStuckShare::kLimitMs / 3);
    EXPECT_EQ(share->Entered(), 1);
    share->Release();
    EXPECT_TRUE(WaitForLateWork(10000));
    SetDialogFolderProbe({});
    EXPECT_EQ(DialogStartFolder(QStringLiteral("test"), stuck), stuck);
}

} // namespace
