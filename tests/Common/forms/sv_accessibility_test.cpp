#include "Common/forms/sv_accessibility.h"

#include <QAction>
#include <QHeaderView>
#include <QMenu>
#include <QStandardItemModel>
#include <QTreeView>

#include <gtest/gtest.h>

#include <memory>

namespace {

class ColumnsMenuTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        model_.setHorizontalHeaderLabels({"Artist", "Title", "Year", "Genre", "Length"});
        tree_.setModel(&model_);
        sortMenu_ = menu_.addMenu("Sort");
        sortMenu_->menuAction()->setVisible(false);
    }

    QStringList Captions() const
    {
        QStringList r;
        for (QAction* a : sortMenu_->actions())
            r << a->text() + "=" + QString::number(a->data().toInt());
        return r;
    }

    QStandardItemModel model_;
    QTreeView tree_;
    QMenu menu_;
    QMenu* sortMenu_;
    QObject owner_;
};

TEST_F(ColumnsMenuTest, ListsVisibleColumnsWithTheirOwnIndexAsTag)
{
    tree_.header()->setSectionHidden(1, true);
    tree_.header()->setSectionHidden(3, true);
    int clicked = -1;
    FillColumnsMenu(&tree_, sortMenu_, [&](QAction* a) { clicked = a->data().toInt(); }, &owner_);

    EXPECT_TRUE(sortMenu_->menuAction()->isVisible());
    EXPECT_EQ(Captions(), (QStringList{"Artist=0", "Year=2", "Length=4"}));
    sortMenu_->actions()[1]->trigger();
    EXPECT_EQ(clicked, 2);
    for (QAction* a : sortMenu_->actions())
        EXPECT_EQ(a->parent(), &owner_);
}

TEST_F(ColumnsMenuTest, RefillLeavesOneEntryPerColumnAndFreesTheOldOnes)
{
    FillColumnsMenu(&tree_, sortMenu_, {}, &owner_);
    const int ownedAfterFirst = int(owner_.findChildren<QAction*>().size());
    FillColumnsMenu(&tree_, sortMenu_, {}, &owner_);
    EXPECT_EQ(sortMenu_->actions().size(), 5);
    EXPECT_EQ(owner_.findChildren<QAction*>().size(), ownedAfterFirst);
}

TEST_F(ColumnsMenuTest, NoVisibleColumnLeavesAVisibleEmptyItem)
{
    FillColumnsMenu(&tree_, sortMenu_, {}, &owner_);
    for (int i = 0; i < 5; ++i)
        tree_.header()->setSectionHidden(i, true);
    FillColumnsMenu(&tree_, sortMenu_, {}, &owner_);
    EXPECT_TRUE(sortMenu_->menuAction()->isVisible());
    EXPECT_TRUE(sortMenu_->actions().isEmpty());
}

} // namespace
