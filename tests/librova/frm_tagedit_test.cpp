#include "librova/forms/frm_tagedit.h"

#include "tests/librova/lv_busydatabase.h"
#include "tests/librova/lv_fileflags.h"
#include "tests/librova/lv_windowfixture.h"
#include "tests/support/sv_cutshortsave.h"

#include "Common/com_paths.h"
#include "Common/com_profile.h"
#include "Common/com_settings.h"
#include "Common/com_systemini.h"
#include "Common/database/forms/frm_querylist.h"
#include "Common/database/forms/nv_tagslist.h"
#include "Common/database/sv_taglibbinding.h"
#include "Common/database/sv_tagsetup.h"
#include "Common/database/sv_trackinfo.h"
#include "Common/forms/com_formstyle.h"
#include "Utils/controls/nv_confirmcheckbox.h"
#include "librova/forms/lv_rowprogress.h"
#include "tests/support/sv_stalltagger.h"
#include "tests/support/sv_stuckshare.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <atomic>

namespace {

using lvtest::LibraryWindowTest;
using lvtest::SetImmutable;

// The title and genre of an mp3 as mutagen reads them, "title|genre".
QString MutagenTitleGenre(const QString& fn)
{
    QProcess p;
    p.start(QStringLiteral("/usr/bin/python3"),
            {QStringLiteral("-c"),
             QStringLiteral("import sys, mutagen\nf = mutagen.File(sys.argv[1], easy=True)\n"
                            "g = lambda k: ','.join(f.tags.get(k, [])) if f.tags else ''\n"
                            "print(g('title') + '|' + g('genre'))"),
             fn});
    if (!p.waitForFinished(30000) || p.exitCode() != 0)
        return QStringLiteral("<mutagen failed: ") + QString::fromUtf8(p.readAllStandardError()) + QLatin1Char('>');
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

class TagEditTest : public LibraryWindowTest {
protected:
    void TearDown() override
    {
        Editor.reset();
        SetTrackInfoTaggerFactory(nullptr);
        for (const QString& f : Immutable)
            SetImmutable(f, false);
        LibraryWindowTest::TearDown();
    }

    // Tagged mp3 files (artist "Artist i", title "Title i") in a new,
    // opened library, in this order.
    void OpenMp3Library(int count)
    {
        QStringList files;
        for (int i = 0; i < count; ++i) {
            const QString fn = Path(QStringLiteral("m/%1.mp3").arg(i));
            QDir().mkpath(Path("m"));
            ASSERT_TRUE(MakeTaggedMp3(fn, QStringLiteral("Artist %1").arg(i), QStringLiteral("Title %1").arg(i), 0.5));
            files << fn;
        }
        const qint32 id = AddLibrary(QStringLiteral("Music"), files);
        for (int i = 0; i < Frm->LibraryList().size(); ++i)
            if (Frm->LibraryList()[i].Id == id)
                Frm->OpenLibraryClick(i);
        ASSERT_EQ(RowFiles(), files);
    }

    // Stores additional information on a file.
    static void SetInfo(const QString& fn, const std::function<void(TPlaylistEntry&)>& change)
    {
        TPlaylistEntry T;
        ReadTrackInfo(fn, T, toAddInfo, nullptr);
        change(T);
        WriteTrackInfo(fn, T, toAddInfoOnly);
    }

    static TPlaylistEntry Read(const QString& fn)
    {
        TPlaylistEntry T;
        ReadTrackInfo(fn, T, toAddInfo, nullptr);
        return T;
    }

    // The editor over the selected rows, shown and loaded.
    TTagEditFrm* Edit()
    {
        Editor = std::make_unique<TTagEditFrm>(Frm.get());
        Editor->FLV = Grid();
        Editor->show();
        QCoreApplication::processEvents();
        return Editor.get();
    }

    std::unique_ptr<TTagEditFrm> Editor;
    QStringList Immutable;
};

TEST_F(TagEditTest, SeveralRowsTakeOnlyWhatWasFilledIn)
{
    Open();
    OpenMp3Library(2);
    const QStringList files = RowFiles();
    for (int i = 0; i < 2; ++i)
        SetInfo(files[i], [i](TPlaylistEntry& T) {
            T.Rating = 4 + i;
            T.Gender = 2;
            T.Identifier = QStringLiteral("JINGLE");
            T.PlayCount = 7;
            T.TagsList = QStringLiteral("Rock");
            T.DisableSong = i == 1;
            T.StartDate = QStringLiteral("2000-01-02");
        });

    SelectRows({0, 1});
    TTagEditFrm* e = Edit();
    EXPECT_FALSE(e->SingleTrack());
    EXPECT_FALSE(e->btNext->isVisible());
    EXPECT_FALSE(e->TagsList1->isEnabled());
    EXPECT_EQ(e->chDisableSong->checkState(), Qt::PartiallyChecked);
    EXPECT_EQ(e->Label7->text(), QStringLiteral("Parameters for all selected tracks"));
    EXPECT_FALSE(e->edPublisher->isReadOnly());
    e->cbGenre->setEditText(QStringLiteral("Jazz"));
    e->Button1->click();
    EXPECT_EQ(e->result(), QDialog::Accepted);

    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const TPlaylistEntry T = Read(files[i]);
        EXPECT_EQ(T.Genre, QStringLiteral("Jazz"));
        EXPECT_EQ(T.Title, QStringLiteral("Title %1").arg(i));
        EXPECT_EQ(T.Artist, QStringLiteral("Artist %1").arg(i));
        EXPECT_EQ(T.Rating, 4 + i);
        EXPECT_EQ(T.Gender, 2);
        EXPECT_EQ(T.Identifier, QStringLiteral("JINGLE"));
        EXPECT_EQ(T.PlayCount, 7);
        EXPECT_EQ(T.TagsList, QStringLiteral("Rock"));
        EXPECT_EQ(T.DisableSong, i == 1);
        EXPECT_EQ(T.StartDate, QStringLiteral("2000-01-02"));
        EXPECT_EQ(MutagenTitleGenre(files[i]), QStringLiteral("Title %1|Jazz").arg(i));
    }
    EXPECT_TRUE(Sink.Boxes.isEmpty());
    EXPECT_EQ(ReadListFile(GetGenreListFile()), QStringLiteral("Jazz\n"));

    // "(clear)" clears the rating of every row, the empty item none; the
    // month "(clear)" stores a single blank.
    e = Edit();
    e->ComboBox2->setCurrentIndex(e->ComboBox2->count() - 1);
    EXPECT_EQ(e->ComboBox2->currentText(), QStringLiteral("(clear)"));
    e->cbStartMonth->setCurrentIndex(13);
    e->Button1->click();
    for (const QString& fn : files) {
        EXPECT_EQ(Read(fn).Rating, 0);
        EXPECT_EQ(Read(fn).StartDate, QStringLiteral(" "));
    }
    SetInfo(files[0], [](TPlaylistEntry& T) { T.Rating = 3; });
    e = Edit();
    e->Button1->click();
    EXPECT_EQ(Read(files[0]).Rating, 3);
    EXPECT_EQ(Read(files[0]).Genre, QStringLiteral("Jazz"));
}

// The default file types' text colours were chosen for a white list; on a
// dark window style's list a colour that does not read gives way.
// Type colours chosen for a light list: on a dark list (a dark style's
// profile) a type's text that does not read there gives way to the list's.
TEST_F(TagEditTest, FileTypeItemsReadOnADarkList)
{
    Open();
    OpenMp3Library(1);
    ASSERT_TRUE(Profile);
    const TColor savedBack = Profile->PlaylistBg, savedText = Profile->MainFont.Color;
    Profile->PlaylistBg = TColor(0x202020);
    Profile->MainFont.Color = TColor(0xE0E0E0);
    SelectRows({0});
    TTagEditFrm* e = Edit();
    Profile->PlaylistBg = savedBack;
    Profile->MainFont.Color = savedText;
    const struct {
        int Item;
        TColor Text;
    } cases[] = {
        {1, TColor(0xE0E0E0)}, // "Commercial": dark red gives way to the list's text
        {2, TColor(0xE0E0E0)}, // "Station ID": navy likewise
        {5, TColor(0xFF00FF)}, // "Command" reads on dark too
        {8, clBlack},          // "Comment" on its own light background
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Item);
        EXPECT_EQ(e->cbFiletypeId->itemData(c.Item, Qt::ForegroundRole).value<QColor>(), QColorFromTColor(c.Text));
    }
}

TEST_F(TagEditTest, OneRowWritesEveryFieldAsShown)
{
    Open();
    OpenMp3Library(1);
    const QString fn = RowFiles().first();
    SetInfo(fn, [](TPlaylistEntry& T) {
        T.Rating = 5;
        T.StartDate = QStringLiteral("2015-07-14");
        T.PlayCount = 12;
        T.DateLastPlayed = QStringLiteral("2024-01-01 10:00:00");
    });
    SelectRows({0});
    TTagEditFrm* e = Edit();
    ASSERT_TRUE(e->SingleTrack());
    EXPECT_EQ(e->title->text(), QStringLiteral("Title 0"));
    EXPECT_EQ(e->Label7->toolTip(), fn);
    EXPECT_EQ(e->ComboBox2->currentIndex(), 5);
    EXPECT_EQ(e->cbStartMonth->currentIndex(), 7);
    EXPECT_EQ(e->cbStartDay->currentText(), QStringLiteral("14"));
    EXPECT_EQ(e->edPlaycount->text(), QStringLiteral("12"));
    EXPECT_TRUE(e->chNoChangeFT->isChecked());

    e->title->clear();
    e->ComboBox2->setCurrentIndex(11);
    // March 5th; an end month without a day is no date.
    e->cbStartMonth->setCurrentIndex(3);
    e->cbStartDay->setCurrentIndex(5);
    e->cbEndMonth->setCurrentIndex(2);
    EXPECT_EQ(e->cbEndDay->count(), 30);
    e->chClearPlaycount->setChecked(true);
    e->Button1->click();
    const TPlaylistEntry T = Read(fn);
    EXPECT_EQ(T.Title, QString());
    EXPECT_EQ(T.Artist, QStringLiteral("Artist 0"));
    EXPECT_EQ(T.Rating, 0);
    EXPECT_EQ(T.StartDate, QStringLiteral("2000-03-05"));
    EXPECT_EQ(T.EndDate, QString());
    EXPECT_EQ(T.PlayCount, 0);
    EXPECT_EQ(T.DateLastPlayed, QString());
    EXPECT_EQ(MutagenTitleGenre(fn), QStringLiteral("|"));
    EXPECT_TRUE(Sink.Boxes.isEmpty()) << Sink.Boxes.value(0).Text.toStdString();
}

TEST(TagEditDates, TextsAndDays)
{
    EXPECT_EQ(TagEditDateText(3, 5), QStringLiteral("2000-03-05"));
    EXPECT_EQ(TagEditDateText(12, 31), QStringLiteral("2000-12-31"));
    EXPECT_EQ(TagEditDateText(13, 0), QStringLiteral(" "));
    EXPECT_EQ(TagEditDateText(4, 0), QString());
    EXPECT_EQ(TagEditDateText(0, 9), QString());
    EXPECT_EQ(TagEditDaysInMonth(2), 29);
    EXPECT_EQ(TagEditDaysInMonth(13), 31);
    EXPECT_EQ(TagEditDaysInMonth(0), 31);
}

TEST_F(TagEditTest, RemoveInfoDeletesTheAdditionalInformationAndWritesNoTags)
{
    Open();
    OpenMp3Library(1);
    const QString fn = RowFiles().first();
    SetInfo(fn, [](TPlaylistEntry& T) {
        T.Rating = 6;
        T.TagsList = QStringLiteral("Rock");
    });
    SelectRows({0});
    TTagEditFrm* e = Edit();
    e->title->setText(QStringLiteral("Changed"));
    // Every toggle asks; No keeps the box as it was.
    Sink.Replies = {IDNO, IDYES};
    QTest::mouseClick(e->CheckBox1, Qt::LeftButton);
    EXPECT_FALSE(e->CheckBox1->isChecked());
    QTest::mouseClick(e->CheckBox1, Qt::LeftButton);
    EXPECT_TRUE(e->CheckBox1->isChecked());
    ASSERT_EQ(Sink.Boxes.size(), 2);
    EXPECT_EQ(Sink.Boxes[0].Caption, QStringLiteral("Delete"));
    EXPECT_EQ(Sink.Boxes[0].Flags & MB_ICONMASK, MB_ICONWARNING);
    e->Button1->click();
    const TPlaylistEntry T = Read(fn);
    EXPECT_EQ(T.Rating, 0);
    EXPECT_EQ(T.TagsList, QString());
    EXPECT_EQ(T.Title, QStringLiteral("Title 0"));
    EXPECT_EQ(MutagenTitleGenre(fn), QStringLiteral("Title 0|"));
    EXPECT_EQ(Sink.Boxes.size(), 2);
}

TEST_F(TagEditTest, WavShowsTheExtendedFieldsReadOnlyAndCustomFieldsFollowTheList)
{
    Open();
    svtest::WriteFileBytes(GetCustomFieldsListFile(), "A\r\nB\r\n\r\nC\r\nD\r\nE\r\nF\r\nG\r\n");
    OpenLibraryWith("Music", {"w/a.wav"});
    SelectRows({0});
    TTagEditFrm* e = Edit();
    EXPECT_EQ(e->CustomFieldCnt, 5);
    EXPECT_TRUE(e->pnCF->isVisible());
    EXPECT_EQ(e->lbCF[4]->text(), QStringLiteral("E"));
    for (QLineEdit* ed : {e->edPublisher, e->edAlbumArtist, e->edComposer, e->edCopyright})
        EXPECT_TRUE(ed->isReadOnly()) << ed->objectName().toStdString();
    EXPECT_FALSE(e->title->isReadOnly());
    e->edCF[1]->setText(QStringLiteral("second"));
    e->Button1->click();
    EXPECT_EQ(Read(RowFiles().first()).SVField[1], QStringLiteral("second"));

    QFile::remove(GetCustomFieldsListFile());
    e = Edit();
    EXPECT_EQ(e->CustomFieldCnt, 0);
    EXPECT_FALSE(e->pnCF->isVisible());
}

TEST_F(TagEditTest, PrevAndNextWriteTheTrackAndStepThroughTheGrid)
{
    Open();
    OpenMp3Library(3);
    const QStringList files = RowFiles();
    SelectRows({0});
    TTagEditFrm* e = Edit();
    e->title->setText(QStringLiteral("First!"));
    e->btNext->click();
    QCoreApplication::processEvents();
    EXPECT_EQ(Read(files[0]).Title, QStringLiteral("First!"));
    EXPECT_EQ(Grid()->SelectedRows(), QList<int>{1});
    EXPECT_EQ(e->FileName(), files[1]);
    EXPECT_EQ(e->title->text(), QStringLiteral("Title 1"));

    // Page Down is Next; at the last row the track is written and stays.
    QApplication::setActiveWindow(e);
    e->artist->setText(QStringLiteral("Second!"));
    QTest::keyClick(e->title, Qt::Key_PageDown);
    QCoreApplication::processEvents();
    EXPECT_EQ(Read(files[1]).Artist, QStringLiteral("Second!"));
    EXPECT_EQ(e->FileName(), files[2]);
    e->title->setText(QStringLiteral("Last!"));
    e->btNext->click();
    QCoreApplication::processEvents();
    EXPECT_EQ(Read(files[2]).Title, QStringLiteral("Last!"));
    EXPECT_EQ(Grid()->SelectedRows(), QList<int>{2});
    EXPECT_EQ(e->title->text(), QStringLiteral("Last!"));

    QApplication::setActiveWindow(e);
    QTest::keyClick(e->title, Qt::Key_PageUp);
    QCoreApplication::processEvents();
    EXPECT_EQ(e->FileName(), files[1]);
    // Cancel afterwards does not undo the steps' writes.
    e->Button2->click();
    EXPECT_EQ(Read(files[0]).Title, QStringLiteral("First!"));
    EXPECT_TRUE(Sink.Boxes.isEmpty());
}

// Tags of files named "bad..." cannot be saved.
class TFailingTagger : public TTagLibTagger {
public:
    bool SaveToFile(const QString& FileName) override
    {
        return !QFileInfo(FileName).fileName().startsWith(QLatin1String("bad")) &&
               TTagLibTagger::SaveToFile(FileName);
    }
};

TEST_F(TagEditTest, FailedWritesAreShownAndTheOthersWritten)
{
    Open();
    QDir().mkpath(Path("m"));
    for (const char* name : {"m/bad.mp3", "m/good.mp3"})
        ASSERT_TRUE(MakeTaggedMp3(Path(name), QStringLiteral("A"), QStringLiteral("T"), 0.5));
    svtest::WriteFileBytes(Path("m/locked.wav"), lvtest::WavBytes(500));
    const qint32 id =
        AddLibrary(QStringLiteral("Music"), {Path("m/bad.mp3"), Path("m/good.mp3"), Path("m/locked.wav")});
    for (int i = 0; i < Frm->LibraryList().size(); ++i)
        if (Frm->LibraryList()[i].Id == id)
            Frm->OpenLibraryClick(i);
    const bool locked = SetImmutable(Path("m/locked.wav"), true);
    if (locked)
        Immutable << Path("m/locked.wav");
    SetTrackInfoTaggerFactory([] { return std::make_unique<TFailingTagger>(); });

    // Only the rating changes: no tag is written, so the file whose tags
    // cannot be saved and the one that cannot be changed take it as well.
    SelectRows({0, 1, 2});
    TTagEditFrm* e = Edit();
    e->ComboBox2->setCurrentIndex(8);
    e->Button1->click();
    for (const char* name : {"m/bad.mp3", "m/good.mp3", "m/locked.wav"})
        EXPECT_EQ(Read(Path(name)).Rating, 8) << name;
    EXPECT_TRUE(Sink.Boxes.isEmpty());

    // A tag changes as well: the tags are written, and the files whose tags
    // cannot be saved are named; the others are written.
    e = Edit();
    e->ComboBox2->setCurrentIndex(9);
    e->cbGenre->setEditText(QStringLiteral("Jazz"));
    e->Button1->click();
    EXPECT_EQ(Read(Path("m/good.mp3")).Rating, 9);
    EXPECT_EQ(MutagenTitleGenre(Path("m/good.mp3")), QStringLiteral("T|Jazz"));
    ASSERT_EQ(Sink.Boxes.size(), 1);
    const TRecordedBox& box = Sink.Boxes[0];
    EXPECT_EQ(box.Flags & MB_ICONMASK, MB_ICONERROR);
    EXPECT_TRUE(box.Text.contains(Path("m/bad.mp3"))) << box.Text.toStdString();
    EXPECT_FALSE(box.Text.contains(Path("m/good.mp3")));
    if (locked) {
        EXPECT_TRUE(box.Text.contains(Path("m/locked.wav"))) << box.Text.toStdString();
    }
}

// The tag library's writes wait on a share that stops answering, before
// they begin or once they changed the file.
svtest::TStuckShare gEditorShare;
std::atomic<bool> gEditorStallAfterWrite{false};

// OK with a new title while the file's share does not answer, then Cancel
// in the progress window and Cancel in the editor. Stuck before it changed
// the file, the save is dropped once the share answers: file and database
// keep the old title, nothing is said and the editor stays cancelled. Stuck
// once it changed the file, it goes on, and the user is told so.
TEST_F(TagEditTest, ASaveCancelledWhileItsShareStallsIsDroppedOrSaidToGoOn)
{
    Open();
    OpenMp3Library(1);
    const QString fn = RowFiles().first();
    SetTrackInfoTaggerFactory(
        [] { return std::make_unique<svtest::TStallingTagger>(gEditorShare, gEditorStallAfterWrite); });
    for (const bool afterWrite : {false, true}) {
        SCOPED_TRACE(afterWrite ? "stuck after the tags were written" : "stuck before the tag write");
        Sink.Boxes.clear();
        gEditorShare.Reset();
        gEditorStallAfterWrite = afterWrite;
        SelectRows({0});
        TTagEditFrm* e = Edit();
        const QString title = QStringLiteral("Cancelled title ") + QString(2000, QLatin1Char('x'));
        e->title->setText(title);
        e->cbGenre->setEditText(QStringLiteral("Cancelled Genre"));

        // What the user does while the save waits.
        int step = 0;
        QElapsedTimer since;
        QTimer user;
        QObject::connect(&user, &QTimer::timeout, [&] {
            if (step == 0 && gEditorShare.Entered() > 0) {
                QAbstractButton* cancel = lvtest::TBusyDatabase::ProgressWindow().Cancel();
                if (!cancel)
                    return;
                cancel->click();
                e->Button2->click();
                since.start();
                step = 1;
            } else if (step == 1) {
                // Dropped: the share answers a moment later. Goes on: it
                // answers once the user has been told.
                const bool told = !Sink.Boxes.isEmpty();
                if ((!afterWrite && since.elapsed() > 300) || told || since.elapsed() > 20000) {
                    gEditorShare.Release();
                    step = 2;
                }
            }
        });
        user.start(20);
        e->Button1->click();
        user.stop();
        ASSERT_EQ(step, 2);

        EXPECT_EQ(e->result(), QDialog::Rejected);
        EXPECT_FALSE(e->isVisible());
        const TPlaylistEntry T = Read(fn);
        if (afterWrite) {
            EXPECT_EQ(T.Title, title);
            ASSERT_EQ(Sink.Boxes.size(), 1);
            EXPECT_EQ(Sink.Boxes[0].Text, SaveGoesOnText(fn));
        } else {
            EXPECT_EQ(T.Title, QStringLiteral("Title 0"));
            EXPECT_EQ(MutagenTitleGenre(fn), QStringLiteral("Title 0|"));
            EXPECT_TRUE(Sink.Boxes.isEmpty()) << Sink.Boxes.value(0).Text.toStdString();
            EXPECT_FALSE(svtest::ReadFileBytes(GetGenreListFile()).contains("Cancelled Genre"));
        }
    }
}

// While set, the tag library cannot read the tags of files whose name
// starts with "0." (a file another program holds, a damaged tag).
std::atomic<bool> gTagsUnreadable{false};

class TUnreadableTagger : public TTagLibTagger {
public:
    bool ReadFromFile(const QString& FN) override
    {
        if (gTagsUnreadable && QFileInfo(FN).fileName().startsWith(QLatin1String("0.")))
            return false;
        return TTagLibTagger::ReadFromFile(FN);
    }
};

class UnreadableTagsTest : public TagEditTest {
protected:
    void SetUp() override
    {
        TagEditTest::SetUp();
        SetTrackInfoTaggerFactory([] { return std::make_unique<TUnreadableTagger>(); });
    }
    void TearDown() override
    {
        gTagsUnreadable = false;
        TagEditTest::TearDown();
    }
    // The files' tags are read from the file, not the database's cache.
    static void Touch(const QString& fn)
    {
        QFile f(fn);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.setFileTime(QDateTime::currentDateTime().addSecs(60), QFileDevice::FileModificationTime));
    }
};

TEST_F(UnreadableTagsTest, OneTrackWhoseTagsCannotBeReadGetsOnlyTheChangedFields)
{
    Open();
    OpenMp3Library(1);
    const QString fn = RowFiles().first();
    SetInfo(fn, [](TPlaylistEntry& T) { T.Rating = 6; });
    SelectRows({0});

    // Nothing changed: nothing is written, whatever the fields show.
    Touch(fn);
    gTagsUnreadable = true;
    TTagEditFrm* e = Edit();
    EXPECT_TRUE(e->TagsUnread());
    ASSERT_EQ(Sink.Boxes.size(), 1);
    EXPECT_TRUE(Sink.Boxes[0].Text.startsWith(QStringLiteral("The tags of this file could not be read")));
    EXPECT_EQ(Sink.Boxes[0].Flags & MB_ICONMASK, MB_ICONWARNING);
    EXPECT_NE(e->title->text(), QStringLiteral("Title 0"));
    e->Button1->click();
    EXPECT_EQ(MutagenTitleGenre(fn), QStringLiteral("Title 0|"));
    EXPECT_EQ(Read(fn).Rating, 6);
    EXPECT_EQ(Sink.Boxes.size(), 1);

    // Genre changed, and the tags can be read again when they are written:
    // only the genre changes.
    Touch(fn);
    e = Edit();
    e->cbGenre->setEditText(QStringLiteral("Jazz"));
    gTagsUnreadable = false;
    e->Button1->click();
    EXPECT_EQ(MutagenTitleGenre(fn), QStringLiteral("Title 0|Jazz"));
    EXPECT_EQ(Read(fn).Rating, 6);

    // Still unreadable when written: the tags stay, the change is reported
    // as not saved, the rating the user chose is written.
    Touch(fn);
    gTagsUnreadable = true;
    Sink.Boxes.clear();
    e = Edit();
    e->cbGenre->setEditText(QStringLiteral("Blues"));
    e->ComboBox2->setCurrentIndex(9);
    e->Button1->click();
    EXPECT_EQ(MutagenTitleGenre(fn), QStringLiteral("Title 0|Jazz"));
    EXPECT_EQ(Read(fn).Rating, 9);
    ASSERT_EQ(Sink.Boxes.size(), 2);
    EXPECT_TRUE(Sink.Boxes[1].Text.contains(fn)) << Sink.Boxes[1].Text.toStdString();
}

// With several rows a track whose tags cannot be read keeps them; its
// additional information still takes what was filled in.
TEST_F(UnreadableTagsTest, SeveralRowsLeaveUnreadableTagsAlone)
{
    Open();
    OpenMp3Library(2);
    const QStringList files = RowFiles();
    SelectRows({0, 1});
    TTagEditFrm* e = Edit();
    Touch(files[0]);
    gTagsUnreadable = true;
    e->cbGenre->setEditText(QStringLiteral("Jazz"));
    e->ComboBox2->setCurrentIndex(3);
    e->Button1->click();
    gTagsUnreadable = false;
    EXPECT_EQ(MutagenTitleGenre(files[0]), QStringLiteral("Title 0|"));
    EXPECT_EQ(MutagenTitleGenre(files[1]), QStringLiteral("Title 1|Jazz"));
    EXPECT_EQ(Read(files[0]).Rating, 3);
    EXPECT_EQ(Read(files[1]).Rating, 3);
    ASSERT_EQ(Sink.Boxes.size(), 1);
    EXPECT_TRUE(Sink.Boxes[0].Text.contains(files[0]));
    EXPECT_FALSE(Sink.Boxes[0].Text.contains(files[1]));
}

// The additional information of one track cannot be read when the editor
// opens (the database that keeps it is out): the editor says so and shows no
// play count; what the user leaves alone is not written over the track's
// rating, play count and points, and a change made while it still cannot be
// read when written is reported, not written from blanks.
TEST_F(TagEditTest, OneTrackWhoseInformationCannotBeReadKeepsIt)
{
    Open();
    OpenMp3Library(1);
    const QString fn = RowFiles().first();
    SetInfo(fn, [](TPlaylistEntry& T) {
        T.Rating = 6;
        T.PlayCount = 12;
        T.CueIn = 700;
        T.TagsList = QStringLiteral("Rock");
        T.DateAdded = QStringLiteral("2020-01-02 03:04:05");
    });
    auto expectKept = [&] {
        const TPlaylistEntry T = Read(fn);
        EXPECT_EQ(T.Rating, 6);
        EXPECT_EQ(T.PlayCount, 12);
        EXPECT_EQ(T.CueIn, 700);
        EXPECT_EQ(T.TagsList, QStringLiteral("Rock"));
        EXPECT_EQ(T.DateAdded, QStringLiteral("2020-01-02 03:04:05"));
    };
    SelectRows({0});
    auto openDuringOutage = [&] {
        TAddInfoOutage outage;
        return Edit();
    };

    TTagEditFrm* e = openDuringOutage();
    EXPECT_TRUE(e->AddInfoUnread());
    EXPECT_FALSE(e->TagsUnread());
    ASSERT_EQ(Sink.Boxes.size(), 1);
    EXPECT_TRUE(Sink.Boxes[0].Text.startsWith(QStringLiteral("The additional information"))) << Sink.Boxes[0].Text.toStdString();
    EXPECT_EQ(Sink.Boxes[0].Flags & MB_ICONMASK, MB_ICONWARNING);
    EXPECT_TRUE(e->edPlaycount->text().isEmpty());
    e->Button1->click();
    expectKept();
    EXPECT_EQ(MutagenTitleGenre(fn), QStringLiteral("Title 0|"));

    // A tag changed: the tag alone.
    e = openDuringOutage();
    e->cbGenre->setEditText(QStringLiteral("Jazz"));
    e->Button1->click();
    EXPECT_EQ(MutagenTitleGenre(fn), QStringLiteral("Title 0|Jazz"));
    expectKept();

    // The rating changed, and the information still cannot be read when the
    // editor writes: nothing is written and the track is named.
    Sink.Boxes.clear();
    e = openDuringOutage();
    e->ComboBox2->setCurrentIndex(9);
    {
        TAddInfoOutage outage;
        e->Button1->click();
    }
    expectKept();
    ASSERT_EQ(Sink.Boxes.size(), 2);
    EXPECT_TRUE(Sink.Boxes[1].Text.contains(fn)) << Sink.Boxes[1].Text.toStdString();
}

// The player counts a play and Clipvane moves a point while the editor is
// open: the editor writes only what the user changed, over the file as it
// is then.
TEST_F(TagEditTest, WhatAnotherProgramWritesWhileTheEditorIsOpenStays)
{
    Open();
    OpenMp3Library(1);
    const QString fn = RowFiles().first();
    SetInfo(fn, [](TPlaylistEntry& T) {
        T.PlayCount = 3;
        T.CueIn = 100;
    });
    SelectRows({0});
    TTagEditFrm* e = Edit();
    EXPECT_EQ(e->edPlaycount->text(), QStringLiteral("3"));
    SetInfo(fn, [](TPlaylistEntry& T) {
        T.PlayCount = 4;
        T.DateLastPlayed = QStringLiteral("2024-05-01 10:00:00");
        T.CueIn = 900;
    });
    e->ComboBox2->setCurrentIndex(7);
    e->title->setText(QStringLiteral("Renamed"));
    e->Button1->click();
    const TPlaylistEntry T = Read(fn);
    EXPECT_EQ(T.Rating, 7);
    EXPECT_EQ(T.PlayCount, 4);
    EXPECT_EQ(T.DateLastPlayed, QStringLiteral("2024-05-01 10:00:00"));
    EXPECT_EQ(T.CueIn, 900);
    EXPECT_EQ(MutagenTitleGenre(fn), QStringLiteral("Renamed|"));
    EXPECT_TRUE(Sink.Boxes.isEmpty());
}

TEST_F(TagEditTest, ASaveCutShortIsFinishedWhenTheTrackIsOpenedAgain)
{
    Open();
    OpenMp3Library(1);
    const QString fn = RowFiles().first();
    SelectRows({0});
    SetTrackInfoTaggerFactory([] { return std::make_unique<svtest::TRecordKeepingTagger>(); });
    svtest::CutShortSave() = {};
    TTagEditFrm* e = Edit();
    e->ComboBox2->setCurrentIndex(7);
    e->title->setText(QStringLiteral("Renamed"));
    e->Button1->click();
    Editor.reset();
    SetTrackInfoTaggerFactory(nullptr);
    ASSERT_FALSE(svtest::CutShortSave().Record.isEmpty()) << "no record of the save before its second part";
    // The tags are in place, the rating is not, and the record is there.
    SetInfo(fn, [](TPlaylistEntry& T) { T.Rating = 0; });
    svtest::CutShortSave().PutBack();
    Sink.Boxes.clear();
    Edit();
    EXPECT_TRUE(Sink.Saw(QStringLiteral("It has now been finished."))) << Sink.Boxes.size();
    EXPECT_EQ(Read(fn).Rating, 7);
    EXPECT_EQ(MutagenTitleGenre(fn), QStringLiteral("Renamed|"));
    EXPECT_FALSE(QFileInfo::exists(svtest::CutShortSave().RecordPath));
}

TEST_F(TagEditTest, ArtworkIsChangedAndRemovedInTheFile)
{
    Open();
    OpenMp3Library(1);
    const QString fn = RowFiles().first();
    QImage img(16, 16, QImage::Format_RGB32);
    img.fill(Qt::red);
    ASSERT_TRUE(img.save(Path("cover.jpg"), "JPEG"));
    SelectRows({0});
    TTagEditFrm* e = Edit();
    e->OpenPicture = [this](QWidget*) { return Path("cover.jpg"); };
    e->btArtworkEdit->click();
    EXPECT_TRUE(e->ArtworkModified());
    EXPECT_EQ(e->Thumbnail().size(), QSize(124, 124));
    e->Button1->click();
    TTagLibTagger tagger;
    tagger.NeedPicture = true;
    ASSERT_TRUE(tagger.ReadFromFile(fn));
    EXPECT_EQ(tagger.PictureData(), svtest::ReadFileBytes(Path("cover.jpg")));

    e = Edit();
    Sink.Replies = {IDYES};
    e->btArtworkRemove->click();
    EXPECT_EQ(Sink.Boxes.last().Caption, QStringLiteral("Remove artwork"));
    e->Button1->click();
    TTagLibTagger after;
    after.NeedPicture = true;
    ASSERT_TRUE(after.ReadFromFile(fn));
    EXPECT_TRUE(after.PictureData().isEmpty());
}

// Each line of the file-type list is drawn in the profile's list colours,
// replaced by its type's own where they are set.
TEST_F(TagEditTest, FileTypeLinesTakeTheProfilesListColoursUnlessTheirTypeHasItsOwn)
{
    Open();
    OpenLibraryWith("Music", {"w/a.wav"});
    ASSERT_TRUE(Profile);
    TFileTypesArray* types = Profile->GetFileTypes();
    ASSERT_GE(types->Count(), 4);
    const TColor savedBack = Profile->PlaylistBg, savedText = Profile->MainFont.Color;
    const TColor savedType = types->GetItem(2)->BackColor;
    Profile->PlaylistBg = TColor(0xFEFEFE);
    Profile->MainFont.Color = TColor(0x302010);
    types->GetItem(2)->BackColor = TColor(0xE0F0F8);
    SelectRows({0});
    TTagEditFrm* e = Edit();
    Profile->PlaylistBg = savedBack;
    Profile->MainFont.Color = savedText;
    types->GetItem(2)->BackColor = savedType;

    const auto colour = [e](int line, int role) { return e->cbFiletypeId->itemData(line, role).value<QColor>(); };
    const QColor listBack = QColorFromTColor(TColor(0xFEFEFE)), listText = QColorFromTColor(TColor(0x302010));
    ASSERT_EQ(e->cbFiletypeId->count(), types->Count() - 1);
    for (int line = 0; line < e->cbFiletypeId->count(); ++line) {
        const TPlFileType* ft = types->GetItem(line + 1);
        SCOPED_TRACE(line);
        EXPECT_EQ(colour(line, Qt::BackgroundRole),
                  line == 1 ? QColorFromTColor(TColor(0xE0F0F8))
                            : ft->BackColor != clNone ? QColorFromTColor(ft->BackColor) : listBack);
        EXPECT_EQ(colour(line, Qt::ForegroundRole), ft->Color != clNone ? QColorFromTColor(ft->Color) : listText);
    }
    EXPECT_TRUE(e->cbFiletypeId->itemText(0).isEmpty());
    EXPECT_EQ(e->cbFiletypeId->itemData(0, Qt::AccessibleTextRole).toString(), QStringLiteral("Music"));
}

TEST_F(TagEditTest, TrackPropertiesCommandOpensTheEditorOverTheSelection)
{
    TLibraryFrm* w = Open();
    OpenLibraryWith("Music", {"w/a.wav", "w/b.wav"});
    // Nothing selected: no editor.
    SelectRows({});
    w->TrackProperties2->trigger();
    SelectRows({1});
    QString seen;
    auto* timer = new QTimer(w);
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [&seen, timer] {
        if (auto* e = qobject_cast<TTagEditFrm*>(QApplication::activeModalWidget())) {
            if (e->FileName().isEmpty())
                return;
            timer->stop();
            seen = e->FileName();
            e->Button2->click();
        }
    });
    timer->start();
    w->TrackProperties1->trigger();
    EXPECT_EQ(seen, Path("w/b.wav"));
    EXPECT_EQ(w->TrackProperties2->shortcut(), QKeySequence(QStringLiteral("Ctrl+1")));
    EXPECT_TRUE(w->pmList->actions().contains(w->TrackProperties1));
}

// With the additional information in the file (an APE tag) or beside it (a
// sidecar), the read at the editor's open also refreshes the database's copy
// of it. While another program holds the database's write lock that refresh
// is left to a later read or write: the editor opens at once, with the file's
// values.
class TagEditBusyStoreTest : public TagEditTest, public ::testing::WithParamInterface<TAddInfoStorageType> {};

TEST_P(TagEditBusyStoreTest, OpensWithTheFilesValuesWithoutWaitingForTheLock)
{
    DoneTagEdit();
    SystemIni->AdditionalInfoStorage = GetParam();
    InitTagEditor(0, false);
    Open();
    OpenMp3Library(1);
    const QString fn = RowFiles().value(0);
    SetInfo(fn, [](TPlaylistEntry& T) { T.Rating = 5; });
    if (GetParam() == aiFile) {
        ASSERT_TRUE(QFileInfo::exists(GetSidecarFileName(fn)));
    }
    SelectRows({0});

    lvtest::TBusyDatabase busy;
    QElapsedTimer opening;
    opening.start();
    TTagEditFrm* e = Edit();
    EXPECT_LT(opening.elapsed(), SQLiteBusyTimeoutMs / 4);
    EXPECT_EQ(e->FileName(), fn);
    EXPECT_FALSE(e->AddInfoUnread());
    EXPECT_EQ(e->ComboBox2->currentIndex(), 5);
    busy.End();
    EXPECT_TRUE(Sink.Boxes.isEmpty()) << Sink.Shown().join(u'\n').toStdString();
}

INSTANTIATE_TEST_SUITE_P(Storage, TagEditBusyStoreTest, ::testing::Values(aiAPE, aiFile),
                         [](const auto& info) { return std::string(info.param == aiAPE ? "Ape" : "Sidecar"); });

} // namespace
