/*
 * Runs SearchSupportedFiles over real folder trees and compares the exact, ordered list it fills,
 * along with the folders reported through OnFolder and an early end through Stopped. A second tree
 * holds names that are not valid UTF-8, which QString cannot represent; FileNameLostInDecoding
 * must pick exactly those out of the result.
 */
#include "Common/com_foldersearch.h"

#include "tests/support/sv_testenv.h"

#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

class FolderSearchTest : public svtest::TempDirTest {
protected:
    void File(const QString& rel) { svtest::WriteFileBytes(Path(rel), "x"); }

    // A name on disk that is not valid UTF-8 ("caf" + 0xE9 + suffix).
    QByteArray RawName(const QString& folderRel, const QByteArray& suffix)
    {
        // The raw byte is added after encodeName has produced bytes; going through QString would
        // turn it into valid UTF-8. 0xE9 opens a multi-byte sequence that neither "." nor a space
        // can continue.
        return QFile::encodeName(Path(folderRel)) + "/caf\xe9" + suffix;
    }
};

TEST_F(FolderSearchTest, ListsSupportedFilesByNameWithoutFollowingFolderLinks)
{
    QDir().mkpath(Path("music/b sub"));
    QDir().mkpath(Path("elsewhere"));
    File("music/a.mp3");
    File("music/b sub/inner.FLAC");
    File("music/c.txt");
    File("music/d.wav");
    File("music/noext");
    File("elsewhere/linked.mp3");
    ASSERT_TRUE(QFile::link(Path("elsewhere"), Path("music/c link")));
    // A link to a file is listed under the link's own path, unlike the linked folder, which is
    // neither entered nor reported.
    ASSERT_TRUE(QFile::link(Path("elsewhere/linked.mp3"), Path("music/e link.mp3")));

    QStringList folders;
    QStringList files;
    TFolderSearchHooks hooks;
    hooks.OnFolder = [&](const QString& f) { folders << f; };
    // The trailing slash must not show up in results: the folder is reported as "music", and file
    // paths have no double slash.
    SearchSupportedFiles(Path("music/"), files, hooks);
    EXPECT_EQ(files, (QStringList{Path("music/a.mp3"), Path("music/b sub/inner.FLAC"), Path("music/d.wav"),
                                  Path("music/e link.mp3")}));
    EXPECT_EQ(folders, (QStringList{Path("music"), Path("music/b sub")}));

    // Stopping ends the search at once.
    int asked = 0;
    // Answers false twice and true from the third call on. By then a.mp3 is listed, but inner.FLAC
    // in the next folder is not.
    hooks.Stopped = [&] { return ++asked > 2; };
    files.clear();
    SearchSupportedFiles(Path("music"), files, hooks);
    EXPECT_EQ(files, QStringList{Path("music/a.mp3")});
}

TEST_F(FolderSearchTest, NamesThatAreNotValidUtf8AreListedToBeReported)
{
    QDir().mkpath(Path("music"));
    File("music/ok.mp3");
    File("music/caf\u00e9.mp3");  // valid UTF-8: an ordinary file
    for (const QByteArray& raw : {RawName("music", ".mp3"), RawName("music", ".txt")}) {
        // The POSIX call takes the bytes as they are, whereas QFile would encode a QString name
        // first.
        const int fd = ::open(raw.constData(), O_CREAT | O_WRONLY, 0644);
        ASSERT_GE(fd, 0);
        ::close(fd);
    }
    const QByteArray folder = RawName("music", " folder");
    ASSERT_EQ(::mkdir(folder.constData(), 0755), 0);
    const int fd = ::open((folder + "/inside.mp3").constData(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ::close(fd);

    QStringList files;
    SearchSupportedFiles(Path("music"), files);
    const QString lost = Path("music/caf") + QChar::ReplacementCharacter;
    // An undecodable folder appears once, with a trailing slash, and its inside.mp3 is not listed.
    // The undecodable .txt is left out, so the extension filter applies to such names too.
    EXPECT_EQ(files, (QStringList{Path("music/caf\u00e9.mp3"), lost + u" folder/"_qs, lost + u".mp3"_qs,
                                  Path("music/ok.mp3")}));
    for (const QString& f : files)
        EXPECT_EQ(FileNameLostInDecoding(f), f.startsWith(lost)) << f.toStdString();
    // A file that does not exist is not "lost" when its name holds no replacement character.
    EXPECT_FALSE(FileNameLostInDecoding(Path("music/missing.mp3")));

    // The temporary folder cannot remove what it cannot name.
    ::unlink(RawName("music", ".mp3").constData());
    ::unlink(RawName("music", ".txt").constData());
    ::unlink((folder + "/inside.mp3").constData());
    ::rmdir(folder.constData());
}

} // namespace
