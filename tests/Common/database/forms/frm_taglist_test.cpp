/*
 * Checks the tag vocabulary on disk and the windows that edit it: the editor with its check marks,
 * filter and drag order, the name and colour dialog, and the delete window. Most editor tests save
 * a vocabulary, prepare an editor on that file without a modal loop, act on its widgets and then
 * compare the rows, the tags in memory or the file. The editor holds its changes in memory until
 * it is closed, so checks of the file come after accept or reject. The message sink supplies the
 * answers to questions and records what was shown.
 */
#include "Common/database/forms/frm_taglist.h"

#include "Common/com_systemini.h"
#include "Common/database/forms/frm_tagdelete.h"
#include "Common/database/forms/frm_taglist_edit.h"
#include "Utils/nv_messagebox.h"
#include "platform/fs/sv_atomicfile.h"
#include "tests/support/sv_boxsink.h"
#include "tests/support/sv_accessibilitywalk.h"
#include "tests/support/sv_testenv.h"

#include <QAccessible>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

namespace {

class TagFormsTest : public svtest::TempDirTest {
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        file_ = Path("tagslist.lst");
        previous_ = SetMessageBoxSink(&sink_);
    }
    void TearDown() override
    {
        SetMessageBoxSink(previous_);
        // The callback is static state and a test's lambda may capture its locals by reference, so
        // it must not outlive the test.
        TSVTags::SetInitFormCallback({});
        TempDirTest::TearDown();
    }
    // The file and the selection have to be set before PrepareShow, because the rows and their
    // check marks are already in place when it returns. Reading errors are therefore reported in
    // here as well.
    std::unique_ptr<TTagListEditFrm> Editor(const QString& selected = QString())
    {
        auto f = std::make_unique<TTagListEditFrm>();
        f->SetTagsFN(file_);
        f->SetSelectedTags(selected);
        f->PrepareShow();
        return f;
    }
    // Lists the visible rows in order, with a star after the checked ones, so one comparison
    // covers filter, order and marks.
    static QStringList Rows(TTagListEditFrm& f)
    {
        QStringList r;
        for (int i = 0; i < f.LV->count(); ++i)
            r << f.LV->item(i)->text() + (f.LV->item(i)->checkState() == Qt::Checked ? "*" : "");
        return r;
    }
    static QStringList Names(const TSVTrackTags& tags) { return TSVTags::TagNames(tags); }

    QString file_;
    svtest::TFakeMessageBoxSink sink_;
    TMessageBoxSink* previous_ = nullptr;
};

TEST_F(TagFormsTest, NameCheckRejectsEmptyAndDuplicateNames)
{
    const TSVTrackTags tags{{"Live", clRed}, {"Rock", clBlue}};
    struct Case {
        QString typed;
        // Index of the tag being edited, or -1 for a new one. That tag is left out of the
        // duplicate check: rock passes with index 1, which is Rock itself, but fails with index 0,
        // which is Live.
        int editIdx;
        QString message;  // empty: accepted
    } cases[] = {
        {"New", -1, ""},
        {"[Live]", -1, "Add tag: A tag with this name already exists."},
        {"live", -1, "Add tag: A tag with this name already exists."},
        {"rock", 1, ""},  // the tag itself
        {"rock", 0, "Add tag: A tag with this name already exists."},
        {"[]", -1, "Add tag: Tag name can not be empty."},
        {"", -1, "Add tag: Tag name can not be empty."},
        {"  ", -1, "Add tag: Tag name can not be empty."},
    };
    for (const Case& c : cases) {
        // The sink collects messages across calls, so it is emptied to let each case see its own.
        sink_.Boxes.clear();
        TEditTagFrm dlg;
        dlg.SetTags(&tags);
        dlg.SetEditIdx(c.editIdx);
        dlg.edName->setText(c.typed);
        EXPECT_EQ(dlg.CheckName(), c.message.isEmpty()) << c.typed.toStdString();
        EXPECT_EQ(sink_.Shown(), c.message.isEmpty() ? QStringList() : QStringList{c.message}) << c.typed.toStdString();
    }
}

TEST_F(TagFormsTest, RejectedNameKeepsTheDialogOpen)
{
    const TSVTrackTags tags{{"Live", clRed}};
    TEditTagFrm dlg;
    dlg.SetTags(&tags);
    dlg.show();
    // Brackets are dropped and case is ignored before comparing, so this collides with Live and
    // the click must not close the dialog.
    dlg.edName->setText("[live]");
    dlg.Button1->click();
    EXPECT_TRUE(dlg.isVisible());
    dlg.edName->setText("Studio");
    dlg.cbColor->SetSelectedColor(clGreen);
    dlg.Button1->click();
    EXPECT_FALSE(dlg.isVisible());
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(dlg.TagColor(), clGreen);
}

TEST_F(TagFormsTest, ColourBoxKeepsAnyColour)
{
    TColorBox box;
    // The order matters for the index check below: 0x123456 has to come last, since it is the one
    // expected in the custom entry.
    for (TColor c : {clRed, clMoneyGreen, TColor(0x123456)}) {
        box.SetSelectedColor(c);
        EXPECT_EQ(box.SelectedColor(), c);
    }
    EXPECT_EQ(box.currentIndex(), 0);  // the custom entry holds 0x123456
}

TEST_F(TagFormsTest, BracketedNameIsStoredWithoutBrackets)
{
    {
        auto f = Editor();
        // Index -1 adds a new tag; an index from 0 up changes the tag at that place.
        f->ApplyTagEdit(-1, "[Live]", clRed);
        EXPECT_EQ(Names(f->Tags()), QStringList{"Live"});
        // Closing through reject still writes the vocabulary, which is why the file can be read
        // back right after.
        f->reject();
    }
    EXPECT_EQ(Names(TSVTags::LoadSVTrackTags(file_)), QStringList{"Live"});
    // This file begins with a UTF-8 BOM, whereas the plain value lists are stored as UTF-16.
    EXPECT_TRUE(svtest::ReadFileBytes(file_).startsWith("\xEF\xBB\xBF"));
}

TEST_F(TagFormsTest, UnchangedVocabularyIsNotRewritten)
{
    // The note line, the extra key and the two ways of writing a colour make it visible if the
    // file is generated anew from the parsed tags.
    const QByteArray original = "; my own notes\n[Rock]\nColor=$0000FF\nNote=keep\n[Pop]\nColor=16711680\n";
    svtest::WriteFileBytes(file_, original);
    auto f = Editor("Rock");
    EXPECT_EQ(Rows(*f), (QStringList{"Rock*", "Pop"}));
    // Check marks are not part of the vocabulary, so changing them must not cause a write on
    // accept.
    f->CheckAll();
    f->CollectSelectedTags();
    f->accept();
    EXPECT_EQ(svtest::ReadFileBytes(file_), original);
    EXPECT_EQ(f->SelectedTags(), "Rock\tPop");
}

TEST_F(TagFormsTest, UnreadableVocabularyIsNeverOverwritten)
{
    QDir().mkpath(file_);  // exists, cannot be read
    auto f = Editor();
    EXPECT_FALSE(f->VocabularyReadOk());
    ASSERT_EQ(sink_.Boxes.size(), 1);
    EXPECT_TRUE(sink_.Shown()[0].startsWith("Error: Unable to load list of tags: "));
    // The edit makes the list in memory differ from what was loaded, which would normally lead to
    // a write on closing. The failed read has to hold that back, or an unread file would be
    // replaced by a list with just New in it.
    f->ApplyTagEdit(-1, "New", clRed);
    f->reject();
    // No attempt to write: no second message, the folder is untouched.
    EXPECT_EQ(sink_.Boxes.size(), 1);
    EXPECT_TRUE(QFileInfo(file_).isDir());
}

// A full disk while the list is written, flushed, synced or renamed: the
// old list stays as it was and the error is raised.
TEST_F(TagFormsTest, FailedSaveKeepsTheOldVocabulary)
{
    TSVTags::SaveSVTrackTags(file_, {{"A", clRed}});
    const QByteArray old = svtest::ReadFileBytes(file_);
    for (auto step : {TAtomicFileWriter::stOpen, TAtomicFileWriter::stWrite, TAtomicFileWriter::stSync,
                      TAtomicFileWriter::stRename}) {
        // One step fails per round with the disk-full error, here including the opening of the
        // file.
        SetFileFaultHook([step](TAtomicFileWriter::TStep s) { return s == step ? ENOSPC : 0; });
        EXPECT_THROW(TSVTags::SaveSVTrackTags(file_, {{"A", clRed}, {"B", clLime}}), Exception) << step;
        // The hook is cleared before the folder is inspected, so it cannot reach later saves.
        // EXPECT_THROW does not end the test, so this line runs even if the check fails.
        SetFileFaultHook({});
        EXPECT_EQ(svtest::ReadFileBytes(file_), old) << step;
        EXPECT_EQ(QDir(Path()).entryList(QDir::Files | QDir::Hidden), QStringList{"tagslist.lst"}) << step;
    }
}

TEST_F(TagFormsTest, ChangesAreWrittenOnEveryCloseAlsoCancel)
{
    TSVTags::SaveSVTrackTags(file_, {{"A", clRed}, {"B", clLime}, {"C", clBlue}});
    auto f = Editor();
    f->LV->setCurrentRow(0);
    f->DropOnRow(-1);  // first tag onto the space below the rows: to the end
    EXPECT_EQ(Names(f->Tags()), (QStringList{"B", "C", "A"}));
    // The moved tag stays the current row, so a further drop would act on the same tag.
    EXPECT_EQ(f->LV->currentItem()->text(), "A");
    f->reject();
    EXPECT_EQ(Names(TSVTags::LoadSVTrackTags(file_)), (QStringList{"B", "C", "A"}));
}

TEST_F(TagFormsTest, DropOnARowMovesTheDraggedTagThere)
{
    TSVTags::SaveSVTrackTags(file_, {{"A", clRed}, {"B", clLime}, {"C", clBlue}, {"D", clAqua}});
    auto f = Editor();
    f->LV->setCurrentRow(3);
    f->DropOnRow(1);
    // D leaves row 3 and is inserted at row 1, which pushes B and C down by one.
    EXPECT_EQ(Names(f->Tags()), (QStringList{"A", "D", "B", "C"}));
    f->DropOnRow(1);  // onto itself: nothing
    EXPECT_EQ(Names(f->Tags()), (QStringList{"A", "D", "B", "C"}));
    // In Qt this keeps the current row and removes just the selection, so the next drop shows that
    // the selection decides.
    f->LV->clearSelection();
    f->DropOnRow(0);  // no selected row: nothing
    EXPECT_EQ(Names(f->Tags()), (QStringList{"A", "D", "B", "C"}));
}

TEST_F(TagFormsTest, FilterShowsMatchingNamesAndOkReturnsOnlyShownChecks)
{
    TSVTags::SaveSVTrackTags(file_, {{"Rock", clRed}, {"Pop", clLime}, {"Retro", clBlue}, {"BRONZE", clAqua}});
    auto f = Editor("Pop\tRock");
    f->LV->item(2)->setCheckState(Qt::Checked);  // Retro, by the user
    f->edFilter->setText("ro");
    // The filter looks for ro anywhere in the name and ignores case, so BRONZE matches and Pop
    // does not.
    EXPECT_EQ(Rows(*f), (QStringList{"Rock*", "Retro*", "BRONZE"}));
    f->CollectSelectedTags();
    // Pop is still checked but hidden by the filter, so it is left out of the result.
    EXPECT_EQ(f->SelectedTags(), "Rock\tRetro");
    f->edFilter->clear();
    // Pop comes back with its mark, so marks have to survive while their rows are filtered away.
    EXPECT_EQ(Rows(*f), (QStringList{"Rock*", "Pop*", "Retro*", "BRONZE"}));
}

TEST_F(TagFormsTest, CheckAllTogglesBetweenAllAndNone)
{
    TSVTags::SaveSVTrackTags(file_, {{"A", clRed}, {"B", clLime}, {"C", clBlue}});
    auto f = Editor("A\tB");
    // C is unchecked, so the first call checks all three rows; with nothing left to check, the
    // second clears them.
    f->CheckAll();
    EXPECT_EQ(Rows(*f), (QStringList{"A*", "B*", "C*"}));
    f->CheckAll();
    EXPECT_EQ(Rows(*f), (QStringList{"A", "B", "C"}));
}

TEST_F(TagFormsTest, DeleteAsksFirstAndNeedsASelectedRow)
{
    TSVTags::SaveSVTrackTags(file_, {{"A", clRed}, {"B", clLime}});
    auto f = Editor();
    sink_.Replies = {IDYES};
    f->LV->clearSelection();
    f->DeleteSelectedTag();
    // The question is asked even with no row selected, and the yes then deletes nothing.
    EXPECT_EQ(sink_.Shown(), QStringList{"Delete tag: Are you sure?"});
    EXPECT_EQ(Names(f->Tags()), (QStringList{"A", "B"}));

    // Setting the current row also selects it, so from here the reply alone decides.
    f->LV->setCurrentRow(0);
    sink_.Replies = {IDNO};
    f->DeleteSelectedTag();
    EXPECT_EQ(Names(f->Tags()), (QStringList{"A", "B"}));
    sink_.Replies = {IDYES};
    f->DeleteSelectedTag();
    EXPECT_EQ(Names(f->Tags()), QStringList{"B"});
}

TEST_F(TagFormsTest, EditKeepsTheCheckMarkOfTheRenamedTag)
{
    TSVTags::SaveSVTrackTags(file_, {{"A", clRed}, {"B", clLime}});
    auto f = Editor("A");
    // The mark was set for the name A, so a rename has to carry it over to Alpha.
    f->ApplyTagEdit(0, "Alpha", clYellow);
    EXPECT_EQ(Rows(*f), (QStringList{"Alpha*", "B"}));
    EXPECT_EQ(f->Tags()[0].Color, clYellow);
}

TEST_F(TagFormsTest, ShowingRunsTheHookAndNeedsAFile)
{
    QObject* hooked = nullptr;
    TSVTags::SetInitFormCallback([&](QObject* form) {
        hooked = form;
        // Only the label is translated here, yet the second entry of cbType is expected to show
        // the new text. The entries must therefore be taken from the label after the hook has run.
        form->findChild<QLabel*>("s1")->setText("Ausschließen");
    });
    // The mode is switched on just while the editor is built and prepared. The button texts
    // checked below stay after it is off again.
    SetScreenReaderMode(true);
    auto f = Editor();
    SetScreenReaderMode(false);
    EXPECT_EQ(hooked, f.get());
    EXPECT_EQ(f->cbType->itemText(1), "Ausschließen");
    EXPECT_EQ(f->btAdd->text(), "Add");  // image buttons get their hints as text
    EXPECT_EQ(f->btCheckAll->text(), "Check all");

    TTagListEditFrm empty;
    // No file name was set, so exec has to throw before it enters its modal loop; otherwise the
    // test would hang.
    EXPECT_THROW(empty.exec(), Exception);
}

TEST_F(TagFormsTest, EditorRendersToPng)
{
    TSVTags::SaveSVTrackTags(file_, {{"Rock", clRed}, {"Chill", TColor(0xF0CAA6)}, {"Night", clNavy}, {"Summer", clYellow}});
    auto f = Editor("Chill");
    f->SetShowIncludeExclude(true);
    f->show();
    f->LV->setCurrentRow(2);
    // Saving is all that is checked; the picture itself is there to be looked at.
    EXPECT_TRUE(f->grab().toImage().save("/tmp/ctrl_taglist_editor.png"));
    f->reject();
}

// Every control of the three tag windows has a spoken name: the list, the
// filter and the image buttons of the editor (the Tags list, Add tags and
// Remove tags windows of both programs are this one), its Include/Exclude
// list, and the new tag's name and colour, which is not named by the colour
// it shows.
TEST_F(TagFormsTest, EveryControlOfTheTagWindowsHasASpokenName)
{
    TSVTags::SaveSVTrackTags(file_, {{"Rock", clRed}, {"Chill", TColor(0xF0CAA6)}});
    auto editor = Editor("Chill");
    editor->SetShowIncludeExclude(true);
    editor->show();
    EXPECT_EQ(svtest::SpokenNameFaults(editor.get()), QStringList());
    // A widget without an accessibility interface yields an empty name, so the comparison fails
    // instead of reading through a null pointer.
    const auto name = [](QWidget* w) {
        QAccessibleInterface* i = QAccessible::queryAccessibleInterface(w);
        return i ? i->text(QAccessible::Name) : QString();
    };
    EXPECT_EQ(name(editor->btAdd), "Add");
    EXPECT_EQ(name(editor->btEdit), "Edit");
    EXPECT_EQ(name(editor->btDelete), "Delete");
    EXPECT_EQ(name(editor->edFilter), "Filter");
    EXPECT_EQ(name(editor->LV), "Tags");
    editor->reject();

    TEditTagFrm tag;
    // With blue selected, a name taken from the current entry would differ from the expected
    // Color.
    tag.cbColor->SetSelectedColor(clBlue);
    tag.show();
    EXPECT_EQ(svtest::SpokenNameFaults(&tag), QStringList());
    EXPECT_EQ(name(tag.edName), "Name");
    EXPECT_EQ(name(tag.cbColor), "Color");
    tag.reject();

    TTagDeleteFrm remove;
    remove.SetTags({"Rock", "Chill"});
    remove.show();
    EXPECT_EQ(svtest::SpokenNameFaults(&remove), QStringList());
    remove.reject();
}

} // namespace
