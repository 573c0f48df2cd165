// Librova to a screen reader: every window's focusable controls have a
// spoken name (the shared walk of all programs), lists are named by their
// labels rather than their values, and the check lists tick their items
// by the screen reader's Toggle action.

#include "tests/librova/lv_windowfixture.h"
#include "tests/support/sv_accessibilitywalk.h"

#include "Common/audio/forms/frm_prelisten.h"
#include "Common/com_settings.h"
#include "Common/database/forms/frm_querylist.h"
#include "Common/database/forms/frm_tagdelete.h"
#include "Common/database/forms/frm_taglist.h"
#include "Common/database/forms/frm_taglist_edit.h"
#include "Common/database/forms/nv_tagslist.h"
#include "Common/database/sv_usertags.h"
#include "Common/forms/frm_columns.h"
#include "Common/forms/frm_myinputquery.h"
#include "Common/forms/frm_progress.h"
#include "Common/sv_playerlink.h"
#include "Utils/controls/nv_checklist.h"
#include "librova/forms/fr_jobs.h"
#include "librova/forms/fr_process.h"
#include "librova/forms/frm_batch.h"
#include "librova/forms/frm_cleanup.h"
#include "librova/forms/frm_convertaddinfo.h"
#include "librova/forms/frm_customfields.h"
#include "librova/forms/frm_print.h"
#include "librova/forms/frm_repeattest.h"
#include "librova/forms/frm_scheduleupdate.h"
#include "librova/forms/frm_settings.h"
#include "librova/forms/frm_tagedit.h"
#include "librova/forms/frm_toplayer.h"
#include "librova/forms/frm_validate.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QComboBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <QTreeView>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

QString NameOf(QWidget* w)
{
    QAccessibleInterface* i = QAccessible::queryAccessibleInterface(w);
    return i ? i->text(QAccessible::Name) : QString();
}

class LibrovaScreenReader : public lvtest::LibraryWindowTest {};

// Every window a user of Librova reaches, every page of each, and the
// windows they open in turn: the strict walk finds no control without a
// spoken name and no two buttons spoken alike.
TEST_F(LibrovaScreenReader, EveryWindowNamesItsControls)
{
    Open();
    OpenLibraryWith(QStringLiteral("Music"), {QStringLiteral("a.wav"), QStringLiteral("b.wav")});
    TSVTags::SaveSVTrackTags(GetTagsListFile(), {{QStringLiteral("Rock"), clRed}, {QStringLiteral("Chill"), clBlue}});
    EXPECT_EQ(svtest::SpokenNameFaultsOnEveryPage(Frm.get()), QStringList()) << "main window";

    TPlayerMessageQueue link;
    const struct {
        const char* Name;
        std::function<std::unique_ptr<QWidget>()> Make;
    } windows[] = {
        {"send to player", [] { return std::unique_ptr<QWidget>(std::make_unique<TToPlayerFrm>()); }},
        {"options", [] { return std::unique_ptr<QWidget>(std::make_unique<TSettingsFrm>()); }},
        {"custom fields", [] { return std::unique_ptr<QWidget>(std::make_unique<TCustomFieldsFrm>()); }},
        {"columns",
         [&] {
             auto f = std::make_unique<TColumnsFrm>();
             f->List = Grid()->View();
             return std::unique_ptr<QWidget>(std::move(f));
         }},
        {"schedule update",
         [&] { return std::unique_ptr<QWidget>(std::make_unique<TScheduleUpdateFrm>(QStringLiteral("Music"), link)); }},
        {"repeat test", [] { return std::unique_ptr<QWidget>(std::make_unique<TRepeatTestFrm>()); }},
        {"check tracks",
         [&] { return std::unique_ptr<QWidget>(std::make_unique<TValidateFrm>(QList<TLibraryTrack>{}, 1)); }},
        {"convert",
         [] { return std::unique_ptr<QWidget>(std::make_unique<TConvertAddInfoFrm>(QStringList{})); }},
        {"clean-up", [] { return std::unique_ptr<QWidget>(std::make_unique<TCleanupFrm>(1, ctNonExistent)); }},
        {"print", [] { return std::unique_ptr<QWidget>(std::make_unique<TPrintFrm>()); }},
        {"error log", [] { return std::unique_ptr<QWidget>(std::make_unique<TErrorLogFrm>()); }},
        {"process tracks", [] { return std::unique_ptr<QWidget>(std::make_unique<TBatchFrm>([](QStringList&, bool) {})); }},
        {"pre-listen", [] { return std::unique_ptr<QWidget>(std::make_unique<TPrelistenFrm>()); }},
        {"progress",
         [&] {
             auto f = std::make_unique<TProgressFrm>(Frm.get());
             f->setWindowTitle(QStringLiteral("Adding files"));
             return std::unique_ptr<QWidget>(std::move(f));
         }},
        {"rename",
         [] {
             auto f = std::make_unique<TRenameFrm>();
             f->setWindowTitle(QStringLiteral("Rename"));
             return std::unique_ptr<QWidget>(std::move(f));
         }},
    };
    for (const auto& w : windows) {
        std::unique_ptr<QWidget> window = w.Make();
        // Shown, so that each window has translated and named its controls.
        window->show();
        QCoreApplication::processEvents();
        EXPECT_EQ(svtest::SpokenNameFaultsOnEveryPage(window.get()), QStringList()) << w.Name;
        window->hide();
    }

    // The tag windows: the picker and the new-tag and edit-tag window it
    // opens, as the Tags list, Add tags and Remove tags commands show it.
    const auto tagWindows = [](TTagListEditFrm* picker) {
        QStringList faults;
        faults << svtest::ModalSpokenNameFaults<TEditTagFrm>([picker] { picker->btAdd->click(); });
        picker->LV->setCurrentRow(0);
        faults << svtest::ModalSpokenNameFaults<TEditTagFrm>([picker] { picker->btEdit->click(); });
        EXPECT_EQ(faults, QStringList()) << "new and edited tag";
    };
    EXPECT_EQ(svtest::ModalSpokenNameFaults<TTagListEditFrm>([&] { Frm->Tagslist2->trigger(); }, tagWindows),
              QStringList())
        << "tags list";
    for (const QString& caption : {QStringLiteral("Add tags"), QStringLiteral("Remove tags")}) {
        QString picked;
        EXPECT_EQ(svtest::ModalSpokenNameFaults<TTagListEditFrm>(
                      [&] { TLibraryFrmDialogs::Standard().PickTags(Frm.get(), caption, picked); }, tagWindows),
                  QStringList())
            << caption.toStdString();
    }
    // The tags that the scheduled update adds are removed in a window of
    // their own.
    {
        TScheduleUpdateFrm update(QStringLiteral("Music"), link);
        update.show();
        update.TagsList1->SetTagsString(QStringLiteral("Rock\tChill"));
        EXPECT_EQ(svtest::ModalSpokenNameFaults<TTagDeleteFrm>([&] { update.TagsList1->DelButton()->click(); }),
                  QStringList())
            << "remove tags of the update";
    }

    // The tag editor over one row and over both, with the list editors and
    // the tag picker it opens.
    for (const QList<int>& selection : {QList<int>{0}, QList<int>{0, 1}}) {
        SelectRows(selection);
        TTagEditFrm editor(Frm.get());
        editor.FLV = Grid();
        editor.cbGenre->setEditText(QStringLiteral("Pop"));
        editor.show();
        QCoreApplication::processEvents();
        EXPECT_EQ(svtest::SpokenNameFaultsOnEveryPage(&editor), QStringList()) << "tag editor " << selection.size();
        EXPECT_EQ(NameOf(editor.cbGenre), QStringLiteral("Genre"));
        EXPECT_EQ(NameOf(editor.cbGenre->lineEdit()), QStringLiteral("Genre"));
        EXPECT_EQ(NameOf(editor.cbLanguage->lineEdit()), QStringLiteral("Language"));
        EXPECT_EQ(NameOf(editor.cbStartDay), QStringLiteral("Start date day"));
        EXPECT_EQ(NameOf(editor.Button25), QStringLiteral("Edit the genre list"));
        for (QPushButton* list : {editor.Button25, editor.Button3})
            EXPECT_EQ(svtest::ModalSpokenNameFaults<TQueryListFrm>([list] { list->click(); }), QStringList())
                << qPrintable(NameOf(list));
        // The tags of several tracks that differ are left as they are.
        if (editor.TagsList1->isEnabled()) {
            EXPECT_EQ(
                svtest::ModalSpokenNameFaults<TTagListEditFrm>([&] { editor.TagsList1->AddButton()->click(); }),
                QStringList())
                << "tags of the tag editor";
        }
    }

    // Process Tracks: the page control and each page's Stop apart from
    // Stop all.
    TBatchFrm batch([](QStringList&, bool) {});
    batch.show();
    EXPECT_EQ(NameOf(batch.clbProcess), QStringLiteral("Steps"));
    EXPECT_EQ(NameOf(batch.PC), QStringLiteral("Jobs"));
    EXPECT_EQ(NameOf(batch.Button2), QStringLiteral("Stop all"));

    TConvertAddInfoFrm convert{QStringList{}};
    convert.show();
    EXPECT_EQ(NameOf(convert.cbTo), QStringLiteral("To"));
    EXPECT_EQ(NameOf(convert.cbFrom), QStringLiteral("From"));
}

// The rename command's field has no prompt: it is named by the window.
TEST_F(LibrovaScreenReader, TheRenameFieldIsNamedByItsWindow)
{
    QString seen;
    QTimer::singleShot(0, [&] {
        if (auto* f = qobject_cast<TRenameFrm*>(QApplication::activeModalWidget())) {
            seen = NameOf(f->edString);
            f->reject();
        }
    });
    QString value = QStringLiteral("/music/a.mp3");
    EXPECT_FALSE(MyInputQuery(QStringLiteral("Rename"), QString(), value));
    EXPECT_EQ(seen, QStringLiteral("Rename"));
}

// A screen reader's Toggle ticks an item of a check list, as Space does,
// and the item says whether it is ticked.
TEST(CheckListAccessibility, ToggleTicksAndUnticksTheItem)
{
    TNvCheckList list;
    list.setAccessibleName(QStringLiteral("Columns"));
    for (const char* text : {"Artist", "Title"}) {
        auto* item = new QListWidgetItem(QString::fromLatin1(text), &list);
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Checked);
    }
    list.show();
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(&list);
    ASSERT_TRUE(iface);
    ASSERT_EQ(iface->childCount(), 2);
    QAccessibleInterface* title = iface->child(1);
    ASSERT_TRUE(title);
    EXPECT_EQ(title->text(QAccessible::Name), QStringLiteral("Title"));
    EXPECT_EQ(iface->indexOfChild(title), 1);
    EXPECT_TRUE(title->state().checkable);
    EXPECT_TRUE(title->state().checked);
    QAccessibleActionInterface* actions = title->actionInterface();
    ASSERT_TRUE(actions);
    ASSERT_TRUE(actions->actionNames().contains(QAccessibleActionInterface::toggleAction()));
    actions->doAction(QAccessibleActionInterface::toggleAction());
    EXPECT_EQ(list.item(1)->checkState(), Qt::Unchecked);
    EXPECT_FALSE(title->state().checked);
    actions->doAction(QAccessibleActionInterface::toggleAction());
    EXPECT_EQ(list.item(1)->checkState(), Qt::Checked);
    EXPECT_EQ(list.item(0)->checkState(), Qt::Checked) << "the other item stays";

    // Items that leave the list take their interfaces with them.
    delete list.takeItem(0);
    ASSERT_EQ(iface->childCount(), 1);
    EXPECT_EQ(iface->child(0)->text(QAccessible::Name), QStringLiteral("Title"));
    list.clear();
    EXPECT_EQ(iface->childCount(), 0);
}

// The column chooser is such a list: a Toggle hides the column on OK.
TEST_F(LibrovaScreenReader, TheColumnChoosersToggleHidesTheColumn)
{
    Open();
    QTreeView* tree = Grid()->View();
    ASSERT_FALSE(tree->header()->isSectionHidden(0));
    TColumnsFrm frm;
    frm.List = tree;
    frm.show();
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(frm.ListView1);
    ASSERT_TRUE(list && list->childCount() > 0);
    list->child(0)->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    frm.Button1Click();
    EXPECT_TRUE(tree->header()->isSectionHidden(0));
}

} // namespace
