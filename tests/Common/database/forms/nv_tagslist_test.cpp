/*
 * Checks the tag row control, which shows the chosen tags as chips with buttons for adding and
 * deleting. Tags are passed as a tab-separated string and filtered against a vocabulary file,
 * which is read again once its time stamp has changed. The fixture writes the vocabulary before
 * handing its name to the control and counts the two callbacks, so tests can tell user actions
 * from values set by code. Tests that open the picker or the delete dialog register their callback
 * before clicking, as the click blocks until the dialog closes.
 */
#include "Common/database/forms/nv_tagslist.h"

#include "Common/database/forms/frm_tagdelete.h"
#include "Common/database/forms/frm_taglist.h"
#include "Common/database/forms/sv_tagpaint.h"
#include "Utils/nv_messagebox.h"
#include "tests/support/sv_modaltest.h"
#include "tests/support/sv_testenv.h"

#include <QDateTime>
#include <QFile>
#include <QImage>
#include <QListWidget>
#include <QPushButton>

namespace {

class TagsListTest : public svtest::TempDirTest {
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        file_ = Path("tagslist.lst");
        WriteVocabulary({{"a", clRed}, {"b", clLime}}, 0);
        list_ = std::make_unique<TTagsList>();
        list_->resize(300, 21);
        list_->SetTagsFN(file_);
        list_->OnTagsChanged = [this](TTagsList*) { ++changed_; };
        list_->OnAddButtonClick = [this](TTagsList*) { ++addClicks_; };
    }
    // Writes the vocabulary and stamps the file secondsAhead into the future,
    // so a rewrite within the same instant still counts as a change.
    void WriteVocabulary(const TSVTrackTags& tags, int secondsAhead)
    {
        TSVTags::SaveSVTrackTags(file_, tags);
        QFile f(file_);
        // Setting the file time needs an open file. ReadWrite keeps the content just saved, while
        // WriteOnly alone would truncate it.
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.setFileTime(QDateTime::currentDateTime().addSecs(secondsAhead), QFileDevice::FileModificationTime));
    }

    QString file_;
    std::unique_ptr<TTagsList> list_;
    int changed_ = 0, addClicks_ = 0;
};

TEST_F(TagsListTest, TagsStringKeepsVocabularyOrderAndDropsStrangers)
{
    list_->SetTagsString("b\ta\tzzz\ta");
    // The string names b first, a twice and the unknown zzz; what remains is each known tag once,
    // in the order of the file.
    EXPECT_EQ(list_->Tags(), (QStringList{"a", "b"}));
    EXPECT_EQ(list_->TagsString(), "a\tb");
    // Each name is followed by a space, including the last one.
    EXPECT_EQ(list_->DisplayText(), "a b ");
    EXPECT_EQ(list_->ChipArea()->toolTip(), "a b ");
    EXPECT_EQ(changed_, 0);  // only the user's changes are reported
}

TEST_F(TagsListTest, EmptyVocabularyKeepsNoTags)
{
    // The time stamp ten seconds ahead makes the control reload; with the old vocabulary, a and b
    // would still be accepted.
    WriteVocabulary({}, 10);
    list_->SetTagsString("a\tb");
    EXPECT_TRUE(list_->Tags().isEmpty());
    EXPECT_EQ(list_->TagsString(), "");
}

TEST_F(TagsListTest, ChangedFileIsReloadedBeforeTheNextTagsString)
{
    list_->SetTagsString("a\tc");
    // c is not in the first vocabulary and is dropped from the value, so it has to be set again
    // after the file gains it.
    EXPECT_EQ(list_->TagsString(), "a");
    WriteVocabulary({{"c", clBlue}, {"a", clRed}}, 10);
    list_->SetTagsString("a\tc");
    // The new file lists c before a, and the result follows that order rather than the one in the
    // string.
    EXPECT_EQ(list_->TagsString(), "c\ta");
}

TEST_F(TagsListTest, EmptyFileNameIsRefused)
{
    EXPECT_THROW(list_->SetTagsFN(QString()), Exception);
}

TEST_F(TagsListTest, PickIsMergedOrReplaces)
{
    WriteVocabulary({{"a", clRed}, {"b", clLime}, {"c", clBlue}}, 10);
    struct Case {
        bool replace;
        QString want;
    } cases[] = {{false, "a\tc"}, {true, "c"}};
    for (const Case& c : cases) {
        list_->SetReplaceOnSelect(c.replace);
        list_->SetTagsString("a");
        // The second argument sets the exclude state. Starting from a, picking c gives a and c
        // when merging, but c alone when replacing.
        list_->ApplyPick("c", true);
        EXPECT_EQ(list_->TagsString(), c.want) << c.replace;
        EXPECT_TRUE(list_->Exclude());
    }
    // One report for each of the two picks; setting the string in between is not reported.
    EXPECT_EQ(changed_, 2);
}

TEST_F(TagsListTest, AddButtonOpensThePickerWithTheCurrentTags)
{
    WriteVocabulary({{"a", clRed}, {"b", clLime}, {"c", clBlue}}, 10);
    list_->SetTagsString("a");
    list_->SetShowIncludeExclude(true);
    svtest::WhenModalShows<TTagListEditFrm>([](TTagListEditFrm* picker) {
        EXPECT_TRUE(picker->ShowIncludeExclude());
        ASSERT_EQ(picker->LV->count(), 3);
        // The row of a is already checked, which shows that the current tags were handed to the
        // picker.
        EXPECT_EQ(picker->LV->item(0)->checkState(), Qt::Checked);
        picker->LV->item(2)->setCheckState(Qt::Checked);
        picker->SetExcludeSelected(true);
        picker->Button1->click();
    });
    list_->AddButton()->click();
    // a was checked on opening and c was added in the dialog, so OK returns both.
    EXPECT_EQ(list_->TagsString(), "a\tc");
    EXPECT_TRUE(list_->Exclude());
    EXPECT_EQ(changed_, 1);
    EXPECT_EQ(addClicks_, 1);
}

TEST_F(TagsListTest, CancelledPickerChangesNothingButStillReportsTheClick)
{
    list_->SetTagsString("a\tb");
    svtest::WhenModalShows<TTagListEditFrm>([](TTagListEditFrm* picker) { picker->Button2->click(); });
    list_->AddButton()->click();
    EXPECT_EQ(list_->TagsString(), "a\tb");
    EXPECT_EQ(changed_, 0);
    // The click callback runs however the picker was closed, so it says nothing about whether the
    // tags changed.
    EXPECT_EQ(addClicks_, 1);
}

TEST_F(TagsListTest, DeleteDialogRemovesTheSelectedTags)
{
    list_->SetTagsString("a\tb");
    svtest::WhenModalShows<TTagDeleteFrm>([](TTagDeleteFrm* dlg) {
        ASSERT_EQ(dlg->LV->count(), 2);
        // The colour from the vocabulary has to reach the dialog's rows along with the name.
        EXPECT_EQ(dlg->LV->item(1)->data(TagColorRole).toInt(), clLime);
        dlg->LV->item(0)->setSelected(true);
        dlg->Button3->click();
    });
    list_->DelButton()->click();
    EXPECT_EQ(list_->TagsString(), "b");
    EXPECT_EQ(list_->DisplayText(), "b ");
    EXPECT_EQ(changed_, 1);
}

TEST_F(TagsListTest, OwnDeleteHandlerReplacesTheDialog)
{
    int own = 0;
    // No modal callback is registered here, so if the dialog opened despite the handler, the test
    // would block.
    list_->OnDelButtonClick = [&](TTagsList* sender) {
        EXPECT_EQ(sender, list_.get());
        ++own;
    };
    list_->SetTagsString("a");
    list_->DelButton()->click();
    EXPECT_EQ(own, 1);
    // With an own handler the control removes nothing by itself; changing the tags is left to the
    // handler.
    EXPECT_EQ(list_->TagsString(), "a");
}

TEST_F(TagsListTest, ButtonsShowAndHide)
{
    list_->SetHideDelButton(true);
    // The control is never shown in this test, so isVisible would be false for any button;
    // isHidden tells what was set on the button itself.
    EXPECT_TRUE(list_->DelButton()->isHidden());
    list_->ShowButtons(false);
    EXPECT_TRUE(list_->AddButton()->isHidden());
    list_->ShowButtons(true);
    EXPECT_FALSE(list_->AddButton()->isHidden());
    // Showing the buttons again does not override the separate setting that hides the delete
    // button.
    EXPECT_TRUE(list_->DelButton()->isHidden());
    list_->SetHideDelButton(false);
    EXPECT_FALSE(list_->DelButton()->isHidden());
    EXPECT_EQ(list_->DelButton()->text(), QString::fromUtf8("\u2013"));
    EXPECT_EQ(list_->AddButton()->text(), "+");
}

TEST_F(TagsListTest, PaintsChipsAndEndsANarrowRowWithDots)
{
    WriteVocabulary({{"Rock", clRed}, {"Chill", TColor(0xF0CAA6)}, {"Night", clNavy}, {"Summer", clYellow},
                     {"Acoustic", clGreen}},
                    10);
    list_->SetFrameColor(clGray);
    list_->SetTagsString("Rock\tChill\tNight\tSummer\tAcoustic");
    list_->resize(360, 24);
    list_->show();
    // RGB32 pixels read back with full alpha, so they can be compared directly with qRgb values.
    const QImage wide = list_->grab().toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_TRUE(wide.save("/tmp/ctrl_tagslist.png"));
    auto has = [](const QImage& img, QRgb c) {
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x)
                if (img.pixel(x, y) == c)
                    return true;
        return false;
    };
    // Pure red belongs to Rock, the first chip, and (0, 128, 0) to Acoustic, the last, so finding
    // both means the row was painted from end to end.
    EXPECT_TRUE(has(wide, qRgb(255, 0, 0)));
    EXPECT_TRUE(has(wide, qRgb(0, 128, 0)));

    list_->resize(150, 24);
    const QImage narrow = list_->grab().toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_TRUE(narrow.save("/tmp/ctrl_tagslist_narrow.png"));
    EXPECT_TRUE(has(narrow, qRgb(255, 0, 0)));
    // At 150 pixels the first chip is still drawn, but the row ends before it reaches the last.
    EXPECT_FALSE(has(narrow, qRgb(0, 128, 0)));
}

} // namespace
