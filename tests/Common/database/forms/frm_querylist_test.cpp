/*
 * Checks reading, extending, editing and saving a list of values held one per line, together with
 * the modal dialog used for the editing. The tests put raw bytes into a temporary folder, call the
 * function and compare the bytes found there afterwards, so encoding and line breaks count as part
 * of the result. Error messages land in a sink that the fixture installs, and a dialog is driven
 * by a callback that has to be registered before the blocking call.
 */
#include "Common/database/forms/frm_querylist.h"

#include "Utils/nv_messagebox.h"
#include "Utils/nv_types.h"
#include "tests/support/sv_boxsink.h"
#include "tests/support/sv_modaltest.h"
#include "platform/fs/sv_atomicfile.h"
#include "tests/support/sv_testenv.h"

#include <QDir>
#include <QPlainTextEdit>
#include <QPushButton>

namespace {

// Builds the expected bytes by hand, low byte first, so the comparison does not rest on the writer
// being tested: é (U+00E9) becomes E9 00.
QByteArray Utf16LEWithBom(const QString& s)
{
    QByteArray b("\xFF\xFE", 2);
    for (QChar c : s) {
        b.append(char(c.unicode() & 0xFF));
        b.append(char(c.unicode() >> 8));
    }
    return b;
}

class ValueListTest : public svtest::TempDirTest {
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        file_ = Path("genre.lst");
        previous_ = SetMessageBoxSink(&sink_);
    }
    void TearDown() override
    {
        // sink_ dies with the fixture, so the earlier sink has to go back before the installed
        // pointer would dangle.
        SetMessageBoxSink(previous_);
        TempDirTest::TearDown();
    }
    QString file_;
    svtest::TFakeMessageBoxSink sink_;
    TMessageBoxSink* previous_ = nullptr;
};

TEST_F(ValueListTest, ReadSortsWithoutRegardToCaseAndKeepsDuplicates)
{
    // A list that does not exist yet reads as empty text without a message, unlike the unreadable
    // one in the next test.
    EXPECT_EQ(ReadListFile(file_), "");
    EXPECT_TRUE(sink_.Boxes.isEmpty());

    svtest::WriteFileBytes(file_, "rock\r\nPop\r\nRock\r\nambient\r\n");
    const QStringList lines = TextToLines(ReadListFile(file_));
    ASSERT_EQ(lines.size(), 4);
    EXPECT_EQ(lines[0], "ambient");
    EXPECT_EQ(lines[1], "Pop");
    // rock and Rock are equal when case is ignored, so the check leaves their order open by
    // lowering both.
    EXPECT_EQ(lines[2].toLower(), "rock");
    EXPECT_EQ(lines[3].toLower(), "rock");
    EXPECT_TRUE(ReadListFile(file_).endsWith("\n"));
}

TEST_F(ValueListTest, UnreadableListIsReported)
{
    // A folder at the list's path exists but cannot be opened as a file, which forces a read
    // error.
    QDir().mkpath(file_);
    EXPECT_EQ(ReadListFile(file_), "");
    ASSERT_EQ(sink_.Boxes.size(), 1);
    EXPECT_TRUE(sink_.Shown()[0].startsWith("Error: Unable to read list: "));
}

TEST_F(ValueListTest, AddAppendsNewValuesAsUtf16WithBom)
{
    // An ANSI file (Windows-1252) becomes UTF-16 with the first addition.
    svtest::WriteFileBytes(file_, "Rock\r\nCaf\xE9\r\n");
    AddToListFile(file_, "Jazz");
    // The byte E9 was read as é, and CR LF became a bare line feed. Jazz stands last rather than
    // before Rock, so adding does not sort.
    EXPECT_EQ(svtest::ReadFileBytes(file_), Utf16LEWithBom(QString::fromUtf8("Rock\nCafé\nJazz\n")));
    EXPECT_TRUE(sink_.Boxes.isEmpty());
}

TEST_F(ValueListTest, AddLeavesTheFileForKnownOrEmptyValues)
{
    const QByteArray original = "Pop\nRock\n";
    svtest::WriteFileBytes(file_, original);
    // rock matches the stored Rock, so nothing is written; a rewrite would show up as a BOM and
    // two-byte characters.
    AddToListFile(file_, "rock");
    AddToListFile(file_, "");
    EXPECT_EQ(svtest::ReadFileBytes(file_), original);

    const QString missing = Path("language.lst");
    AddToListFile(missing, "");
    EXPECT_FALSE(QFile::exists(missing));
    AddToListFile(missing, "Deutsch");
    EXPECT_EQ(svtest::ReadFileBytes(missing), Utf16LEWithBom("Deutsch\n"));
}

TEST_F(ValueListTest, EditStoresSortedValuesEachOnce)
{
    svtest::WriteFileBytes(file_, Utf16LEWithBom("Pop\nrock\nRock\n"));
    svtest::WhenModalShows<TQueryListFrm>([](TQueryListFrm* dlg) {
        EXPECT_EQ(dlg->windowTitle(), "Genre list");
        // The file holds both rock and Rock; the dialog receives just the first spelling.
        EXPECT_EQ(dlg->Memo1->toPlainText(), "Pop\nrock");
        dlg->Memo1->setPlainText("Pop\nrock\nRock\n\n\nBlues\nPOP");
        dlg->Button1->click();
    });
    EditListFile("Genre list", file_);
    // Seven typed lines shrink to four: Rock and POP give way to the spellings before them, and
    // the two empty lines become one, which sorts to the front as the leading line feed.
    EXPECT_EQ(svtest::ReadFileBytes(file_), Utf16LEWithBom("\nBlues\nPop\nrock\n"));
    EXPECT_TRUE(sink_.Boxes.isEmpty());
}

TEST_F(ValueListTest, CancelLeavesTheFileUnchanged)
{
    // The content is unsorted and has no BOM, so any save would change the bytes.
    const QByteArray original = "b\na\n";
    svtest::WriteFileBytes(file_, original);
    svtest::WhenModalShows<TQueryListFrm>([](TQueryListFrm* dlg) {
        dlg->Memo1->setPlainText("changed");
        dlg->Button2->click();
    });
    EditListFile("Genre list", file_);
    EXPECT_EQ(svtest::ReadFileBytes(file_), original);
}

TEST_F(ValueListTest, QueryListReturnsTheEditedLines)
{
    QString text = "one\ntwo\n";
    svtest::WhenModalShows<TQueryListFrm>([](TQueryListFrm* dlg) {
        dlg->Memo1->setPlainText("three\r\nfour");
        dlg->Button1->click();
    });
    EXPECT_TRUE(QueryList("List", text));
    // CR LF is turned into a line feed and a final one is added, but the lines keep their typed
    // order; sorting would put four first.
    EXPECT_EQ(text, "three\nfour\n");

    svtest::WhenModalShows<TQueryListFrm>([](TQueryListFrm* dlg) { dlg->Button2->click(); });
    EXPECT_FALSE(QueryList("List", text));
    EXPECT_EQ(text, "three\nfour\n");
}

// A full disk while the list is written, synced or renamed: the old list
// stays as it was and the error is raised.
TEST_F(ValueListTest, FailedSaveKeepsTheOldList)
{
    SaveListLines(file_, {"rock"});
    const QByteArray old = svtest::ReadFileBytes(file_);
    for (auto step : {TAtomicFileWriter::stWrite, TAtomicFileWriter::stSync, TAtomicFileWriter::stRename}) {
        // The hook returns an error number for the chosen step and 0 for the others, so each round
        // fails at exactly one point of the save.
        SetFileFaultHook([step](TAtomicFileWriter::TStep s) { return s == step ? ENOSPC : 0; });
        EXPECT_THROW(SaveListLines(file_, {"jazz", "rock"}), Exception) << step;
        SetFileFaultHook({});
        EXPECT_EQ(svtest::ReadFileBytes(file_), old) << step;
        // Hidden files are listed too, so a temporary file left behind by the failed save would be
        // noticed.
        EXPECT_EQ(QDir(Path()).entryList(QDir::Files | QDir::Hidden), QStringList{"genre.lst"}) << step;
    }
}

TEST(ValueListLinesTest, TextToLinesFollowsTheLineBreaks)
{
    EXPECT_EQ(TextToLines(""), QStringList());
    EXPECT_EQ(TextToLines("a"), QStringList{"a"});
    EXPECT_EQ(TextToLines("a\n"), QStringList{"a"});
    // CR LF and a lone CR each count as one break. The empty line in the middle is kept, while the
    // break at the end starts no further line.
    EXPECT_EQ(TextToLines("a\r\n\r\nb\r"), (QStringList{"a", "", "b"}));
}

} // namespace
