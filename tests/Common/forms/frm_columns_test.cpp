#include "Common/forms/frm_columns.h"

#include "tests/support/sv_accessibilitywalk.h"

#include <QHeaderView>
#include <QListWidget>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTreeView>

#include <gtest/gtest.h>

namespace {

class ColumnsFrmTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Model.setColumnCount(4);
        Model.setHorizontalHeaderLabels({QStringLiteral("Artist"), QStringLiteral("Title"),
                                         QStringLiteral("Album"), QStringLiteral("Year")});
        Tree.setModel(&Model);
        QHeaderView* h = Tree.header();
        h->setStretchLastSection(false);
        for (int i = 0; i < 4; ++i)
            h->resizeSection(i, 50 + 10 * i);
        // The user dragged Year to the front and hid Album.
        h->moveSection(3, 0);
        h->setSectionHidden(2, true);
    }

    QStringList Items(const TColumnsFrm& frm) const
    {
        QStringList out;
        for (int i = 0; i < frm.ListView1->count(); ++i)
            out << frm.ListView1->item(i)->text() +
                       (frm.ListView1->item(i)->checkState() == Qt::Checked ? QStringLiteral("+") : QStringLiteral("-"));
        return out;
    }

    QStandardItemModel Model;
    QTreeView Tree;
};

TEST_F(ColumnsFrmTest, ListsColumnsInModelOrderAndAppliesTheTicksOnly)
{
    TColumnsFrm frm;
    frm.List = &Tree;
    frm.show();
    EXPECT_EQ(frm.windowTitle(), QStringLiteral("Select columns"));
    EXPECT_EQ(Items(frm), (QStringList{"Artist+", "Title+", "Album-", "Year+"}));

    frm.ListView1->item(1)->setCheckState(Qt::Unchecked);
    frm.ListView1->item(2)->setCheckState(Qt::Checked);
    frm.Button1->click();
    EXPECT_EQ(frm.result(), QDialog::Accepted);
    QHeaderView* h = Tree.header();
    EXPECT_FALSE(h->isSectionHidden(0));
    EXPECT_TRUE(h->isSectionHidden(1));
    EXPECT_FALSE(h->isSectionHidden(2));
    EXPECT_FALSE(h->isSectionHidden(3));
    // Order and widths stay the user's.
    EXPECT_EQ(h->visualIndex(3), 0);
    EXPECT_EQ(h->sectionSize(2), 70);
    EXPECT_EQ(h->sectionSize(3), 80);
}

// The column chooser is shared by the programs' lists: a screen reader
// reaches each of its controls by a name of its own.
TEST_F(ColumnsFrmTest, EveryControlHasASpokenNameOfItsOwn)
{
    TColumnsFrm frm;
    frm.List = &Tree;
    frm.show();
    EXPECT_EQ(svtest::SpokenNameFaults(&frm), QStringList());
}

TEST_F(ColumnsFrmTest, EveryBoxUncheckedHidesEveryColumnAndCancelChangesNothing)
{
    {
        TColumnsFrm frm;
        frm.List = &Tree;
        frm.show();
        for (int i = 0; i < frm.ListView1->count(); ++i)
            frm.ListView1->item(i)->setCheckState(Qt::Unchecked);
        frm.Button2->click();
        EXPECT_EQ(frm.result(), QDialog::Rejected);
        EXPECT_FALSE(Tree.header()->isSectionHidden(0));
    }
    TColumnsFrm frm;
    frm.List = &Tree;
    frm.show();
    for (int i = 0; i < frm.ListView1->count(); ++i)
        frm.ListView1->item(i)->setCheckState(Qt::Unchecked);
    frm.Button1->click();
    EXPECT_EQ(Tree.header()->hiddenSectionCount(), 4);
}

} // namespace
