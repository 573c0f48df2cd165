/*
 * Drives the single-ad editor and the bulk editor without a user: the tests set widgets, call
 * handlers such as btOkClick directly and then read the ads. Showing an editor fills its widgets
 * from the ad and from the settings behind S, so both are prepared before an editor is opened. OK,
 * or Apply in the bulk editor, carries the widgets back into the ads. Questions to the user are
 * answered by lambdas put into Dialogs(), and message boxes are collected in Sink.
 */
#include "spotrela/core/ad_filefacts.h"
#include "spotrela/forms/frm_adparams.h"
#include "tests/spotrela/ad_formsenv.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QLineEdit>
#include <QListWidget>

#include <gtest/gtest.h>

using adtest::AddAd;

namespace {

class AdEditors : public adformstest::AdWindowTest {
protected:
    // The editor over a, shown (its show fills it).
    std::unique_ptr<TAdParamsFrm> Editor(TAdTrackPar* a, const QString& groups = QString())
    {
        auto f = std::make_unique<TAdParamsFrm>();
        // The ad and the groups, one per line of the string, must be set before show, which reads
        // them. The form gets a bare pointer, so an ad has to outlive its editor; the tests
        // declare the ad first for that.
        f->A = a;
        f->SetGroups(groups);
        f->show();
        return f;
    }
};

TEST_F(AdEditors, PriorityItemsMapToTheStoredScale)
{
    // On the short scale item i is stored as i * 10 + 9, so item 4 gives 49 and item 8 gives 89.
    // On the extended scale the item number is the stored value, from 0 to 98.
    const struct {
        bool Extended;
        int Item, Stored;
    } cases[] = {{false, 0, 9}, {false, 8, 89}, {false, 4, 49}, {true, 49, 49}, {true, 0, 0}, {true, 98, 98}};
    for (const auto& c : cases) {
        S->ExtendedPriorityRange = c.Extended;
        TAdTrackPar a;
        auto f = Editor(&a);
        ASSERT_EQ(f->cbPriority->count(), c.Extended ? 99 : 9);
        f->cbPriority->setCurrentIndex(c.Item);
        f->btOkClick();
        EXPECT_EQ(a.Priority, c.Stored) << c.Extended << " " << c.Item;
        EXPECT_TRUE(a.PriorityUpdated);
        // Reopened, the stored priority shows the same item.
        auto g = Editor(&a);
        EXPECT_EQ(g->cbPriority->currentIndex(), c.Item);
    }
    // The last case left the extended range on; the short scale must be back before the next
    // editor builds its items.
    S->ExtendedPriorityRange = false;
    TAdTrackPar a;
    auto f = Editor(&a);
    EXPECT_EQ(f->cbPriority->itemText(0), QStringLiteral("1 (beginning)"));
    EXPECT_EQ(f->cbPriority->itemText(8), QStringLiteral("9 (end)"));
    a.Priority = 49;
    // The editor f was filled before the priority changed, so a new one is opened; the temporary
    // lives until the end of this statement.
    EXPECT_EQ(Editor(&a)->cbPriority->currentIndex(), 4);
}

TEST_F(AdEditors, NewAdDefaultsAndTheValuesOkStores)
{
    AddAd(*S, QStringLiteral("x"), {}, {}, 49, QStringLiteral("News"));
    AddAd(*S, QStringLiteral("y"), {}, {}, 49, QStringLiteral("news"));
    TAdTrackPar a;
    auto f = Editor(&a, QStringLiteral("Morning\nevening"));
    EXPECT_TRUE(f->chActive->isChecked());
    EXPECT_EQ(f->cbHEnd->currentIndex(), 23);
    EXPECT_EQ(f->cbPriority->currentIndex(), 4);
    EXPECT_EQ(f->cbType->count(), 1); // News and news are one type
    // The list is an empty entry for no group, the groups sorted without regard to case, and the
    // item that asks for a new name. Sorting by character code would put Morning before evening.
    EXPECT_EQ(f->cbGroup->itemText(0), QString());
    EXPECT_EQ(f->cbGroup->itemText(1), QStringLiteral("evening"));
    EXPECT_EQ(f->cbGroup->itemText(3), QStringLiteral("..."));
    EXPECT_FALSE(f->dtStart->isEnabled());

    // Start shown, then unchecked: its date and hour are stored all the same.
    f->chStart->setChecked(true);
    EXPECT_TRUE(f->dtStart->isEnabled());
    SetPickerDay(f->dtStart, adtest::DayNumber(QDate(2024, 5, 1)));
    f->cbHStart->setCurrentIndex(7);
    f->chStart->setChecked(false);
    // No ad has this type, yet the single editor stores typed text as it stands. The bulk editor
    // below takes listed types only.
    f->cbType->setEditText(QStringLiteral("Promo"));
    f->edName->setText(QStringLiteral("Spring"));
    f->cbGroup->setCurrentIndex(2);
    f->btOkClick();
    EXPECT_FALSE(a.IsStart);
    EXPECT_EQ(a.Start, adtest::DayNumber(QDate(2024, 5, 1)));
    EXPECT_EQ(a.StartH, 7);
    EXPECT_EQ(a.AType, QStringLiteral("Promo"));
    EXPECT_EQ(a.DisplayGroup, QStringLiteral("Morning"));
}

TEST_F(AdEditors, NewGroupItemAsksAndACancelKeepsTheGroup)
{
    TAdTrackPar a;
    a.DisplayGroup = QStringLiteral("B");
    auto f = Editor(&a, QStringLiteral("A\nB"));
    // One answer serves the first question; with the queue empty the second returns false, which
    // counts as Cancel.
    std::deque<QString> answers{QStringLiteral("C")};
    f->Dialogs().InputQuery = [&](const QString&, const QString&, QString& v) {
        if (answers.empty())
            return false;
        v = answers.front();
        answers.pop_front();
        return true;
    };
    ASSERT_EQ(f->cbGroup->currentText(), QStringLiteral("B"));
    // The asking item is the last row. Its index is worked out anew for each choice, because an
    // accepted name can add a row.
    f->cbGroup->setCurrentIndex(f->cbGroup->count() - 1);
    f->GroupChosen(f->cbGroup->count() - 1);
    EXPECT_EQ(f->cbGroup->currentText(), QStringLiteral("C"));
    f->cbGroup->setCurrentIndex(f->cbGroup->count() - 1);
    f->GroupChosen(f->cbGroup->count() - 1); // cancelled
    f->btOkClick();
    // After the cancel the box must fall back to C, the group shown before the question, and
    // neither to the ad's first group B nor to the text of the asking item.
    EXPECT_EQ(a.DisplayGroup, QStringLiteral("C"));
}

// The words of the first and last priority and the group prompt are the
// hidden labels' captions, translated like the rest of the dialogs.
TEST_F(AdEditors, HiddenTextsComeFromTheLanguageFile)
{
    // The language file is in place before either editor is built, so both take their item texts
    // from it.
    const adformstest::TAdsLangFile lang("[Ads.Captions]\nstr0=Anfang\nstr1=Ende\nstr4=Name der Gruppe\n");
    TAdTrackPar a;
    auto f = Editor(&a, QStringLiteral("A"));
    QString prompt;
    f->Dialogs().InputQuery = [&](const QString&, const QString& p, QString&) {
        prompt = p;
        return false;
    };
    EXPECT_EQ(f->cbPriority->itemText(0), QStringLiteral("1 (Anfang)"));
    EXPECT_EQ(f->cbPriority->itemText(8), QStringLiteral("9 (Ende)"));
    f->cbGroup->setCurrentIndex(f->cbGroup->count() - 1);
    f->GroupChosen(f->cbGroup->count() - 1);
    EXPECT_EQ(prompt, QStringLiteral("Name der Gruppe"));

    TBulkEditFrm bulk;
    bulk.show();
    EXPECT_EQ(bulk.cbPriority->itemText(0), QStringLiteral("1 (Anfang)"));
    EXPECT_EQ(bulk.cbPriority->itemText(8), QStringLiteral("9 (Ende)"));
}

TEST_F(AdEditors, TracksComeFromTheOpenDialogAndFromDrops)
{
    TAdTrackPar a;
    auto f = Editor(&a);
    const QString one = Path(QStringLiteral("drop/sub/one.wav"));
    const QString two = Path(QStringLiteral("drop/sub/deeper/two.wav"));
    adformstest::WriteShortWav(one, 100);
    adformstest::WriteShortWav(two, 100);
    svtest::WriteFileBytes(Path(QStringLiteral("drop/readme.txt")), "x");
    // The open dialog starts where the ad's files are.
    QString openedIn;
    f->Dialogs().OpenFiles = [&](QWidget*, const QString&, const QString& folder) {
        openedIn = folder;
        return QStringList{Path(QStringLiteral("missing/Spring Sale.mp3"))};
    };
    f->btAddTrack->click();
    // The second dialog returns an empty list, as a cancelled one does. It must add no track, and
    // it only records its starting folder, which comes from the track added before even though
    // that folder does not exist.
    f->Dialogs().OpenFiles = [&](QWidget*, const QString&, const QString& folder) {
        openedIn = folder;
        return QStringList();
    };
    f->btAddTrack->click();
    EXPECT_EQ(openedIn, Path(QStringLiteral("missing")));
    // The ad had no name, so it took the file's name without folder and extension.
    EXPECT_EQ(f->edName->text(), QStringLiteral("Spring Sale"));
    // The file is looked at on a worker; the entry turns red once it is known
    // to be missing.
    TAdFileFacts::Instance().WaitIdle();
    EXPECT_EQ(f->lTracks->item(0)->foreground().color(), QColor(255, 0, 0));
    // A name a playlist cannot hold is refused, with a word.
    const QString tabbed = Path(QStringLiteral("drop/sub/tab\t.wav"));
    // The file is really written, so only the tab in its name can be the reason for the refusal.
    adformstest::WriteShortWav(tabbed, 100);
    Sink.Boxes.clear();
    f->AddTracks({tabbed});
    ASSERT_EQ(Sink.Boxes.size(), 1);
    EXPECT_TRUE(Sink.Boxes[0].Text.contains(QStringLiteral("The file name holds a control character: ") +
                                            Path(QStringLiteral("drop/sub/tab\\x09.wav"))))
        << Sink.Boxes[0].Text.toStdString();
    EXPECT_EQ(f->lTracks->count(), 1);
    // The folder is searched through its subfolders. It yields one.wav and two.wav, refuses the
    // tabbed file again with a second box, and the text file is passed over without one. With the
    // missing track that makes three rows.
    f->DropPaths({Path(QStringLiteral("drop")), Path(QStringLiteral("drop/readme.txt"))});
    EXPECT_EQ(Sink.Boxes.size(), 2);
    ASSERT_EQ(f->lTracks->count(), 3);
    QStringList dropped{f->lTracks->item(1)->text(), f->lTracks->item(2)->text()};
    // Sorting makes the check independent of the order in which the folder scan finds the files;
    // "deeper/two.wav" then comes before "one.wav".
    dropped.sort();
    EXPECT_EQ(dropped, (QStringList{two, one}));
    f->lTracks->setCurrentRow(0);
    f->RemoveTrackClick();
    f->btOkClick();
    EXPECT_EQ(a.AltTracks.size(), 2);
    // The pre-listen window steps through the list.
    int i = 1;
    EXPECT_EQ(f->PrelistenGetNextTrack(i), f->lTracks->item(1)->text());
    EXPECT_EQ(f->PrelistenGetInitialIndex(), 1);
    // Two tracks are left, so index 5 is past the end, and an empty name tells the caller that
    // there is no such track.
    i = 5;
    EXPECT_TRUE(f->PrelistenGetNextTrack(i).isEmpty());
}

TEST_F(AdEditors, BulkEditChangesOnlyWhatIsNotGrey)
{
    TAdTrackPar* a = AddAd(*S, QStringLiteral("a"), {}, {}, 29, QStringLiteral("news"));
    TAdTrackPar* b = AddAd(*S, QStringLiteral("b"), {}, {}, 39, QStringLiteral("promo"));
    a->StartH = 5;
    b->Active = false;
    TBulkEditFrm f;
    f.show();
    // A partly checked box or a combo index of -1 means "leave each ad's value alone". The two ads
    // differ in activity, priority and type, so a value written by mistake would show.
    ASSERT_EQ(f.chActive->checkState(), Qt::PartiallyChecked);
    EXPECT_EQ(f.cbPriority->currentIndex(), -1);
    EXPECT_EQ(f.cbHStart->currentIndex(), -1);

    // Only "End": its flag, hour and date.
    f.chEnd->setCheckState(Qt::Checked);
    f.cbHEnd->setCurrentIndex(10);
    SetPickerDay(f.dtEnd, adtest::DayNumber(QDate(2024, 6, 30)));
    // Typed text that is not chosen from the list must not reach the ads: a keeps "news" after
    // Apply.
    f.cbType->setEditText(QStringLiteral("typed"));
    f.Apply({a, b});
    for (TAdTrackPar* x : {a, b}) {
        EXPECT_TRUE(x->IsEnd);
        EXPECT_EQ(x->EndH, 10);
        EXPECT_EQ(x->End2, adtest::DayNumber(QDate(2024, 6, 30)));
    }
    EXPECT_TRUE(a->Active);
    EXPECT_FALSE(b->Active);
    EXPECT_EQ(a->Priority, 29);
    EXPECT_EQ(a->AType, QStringLiteral("news"));

    // "Start" switched on without an hour keeps each ad's hour; a listed
    // type and a priority apply to all.
    f.chEnd->setCheckState(Qt::PartiallyChecked);
    f.chStart->setCheckState(Qt::Checked);
    f.chActive->setCheckState(Qt::Unchecked);
    f.cbPriority->setCurrentIndex(0);
    f.cbType->setCurrentIndex(f.cbType->findText(QStringLiteral("promo")));
    // The same form is applied again with other fields set. End is grey now, and the start hour is
    // still -1, so a keeps 5 and b keeps 0, while priority item 0 stores 9 in both.
    f.Apply({a, b});
    EXPECT_TRUE(a->IsStart);
    EXPECT_EQ(a->StartH, 5);
    EXPECT_EQ(b->StartH, 0);
    EXPECT_FALSE(a->Active);
    EXPECT_EQ(a->Priority, 9);
    EXPECT_EQ(b->AType, QStringLiteral("promo"));
    EXPECT_EQ(a->AType, QStringLiteral("promo"));
}

} // namespace

namespace {

// What the editor shows only approximately stays as stored unless the user
// changes it: a group spelled otherwise than the list's, a priority of the
// extended scale shown on the short one.
TEST_F(AdEditors, OkKeepsWhatTheEditorCanOnlyShowApproximately)
{
    TAdTrackPar a;
    a.DisplayGroup = QStringLiteral("news");
    auto f = Editor(&a, QStringLiteral("News\nSport"));
    // The ad's own spelling is shown although the list has "News"; taking the list's entry would
    // rename the group on OK.
    EXPECT_EQ(f->cbGroup->currentText(), QStringLiteral("news"));
    EXPECT_EQ(f->cbGroup->itemText(f->cbGroup->count() - 1), QStringLiteral("..."));
    f->btOkClick();
    EXPECT_EQ(a.DisplayGroup, QStringLiteral("news"));

    // On the short scale 55 is shown as item 5, which by itself would store 59, and 98 as item 8,
    // which would store 89. An untouched box must therefore keep the stored number, and only a
    // chosen item, such as 2 for 29, replaces it.
    const struct {
        int Stored;
        int ChosenItem; // -1: left as shown
        int Expected;
    } cases[] = {{55, -1, 55}, {50, -1, 50}, {58, -1, 58}, {98, -1, 98}, {55, 2, 29}, {55, 4, 49}};
    S->ExtendedPriorityRange = false;
    for (const auto& c : cases) {
        TAdTrackPar p;
        p.Priority = c.Stored;
        // This is the state an earlier OK leaves behind, as the priority test above shows.
        p.PriorityUpdated = true;
        auto g = Editor(&p);
        // Division by ten finds the item, and the cap at 8 keeps 90 to 98 on the last one.
        EXPECT_EQ(g->cbPriority->currentIndex(), std::min(c.Stored / 10, 8)) << c.Stored;
        if (c.ChosenItem >= 0)
            g->cbPriority->setCurrentIndex(c.ChosenItem);
        g->btOkClick();
        EXPECT_EQ(p.Priority, c.Expected) << c.Stored << " item " << c.ChosenItem;
    }
}

} // namespace
