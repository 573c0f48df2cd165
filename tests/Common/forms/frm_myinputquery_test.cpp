#include "Common/forms/frm_myinputquery.h"

#include "tests/support/sv_accessibilitywalk.h"

#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

namespace {

// Runs action on the rename dialog once it is shown modally.
void WhenDialogShows(const std::function<void(TRenameFrm*)>& action)
{
    auto* timer = new QTimer;
    timer->setInterval(10);
    auto tries = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, [timer, action, tries] {
        auto* dlg = qobject_cast<TRenameFrm*>(QApplication::activeModalWidget());
        if (!dlg && ++*tries < 1000)
            return;
        timer->stop();
        timer->deleteLater();
        if (dlg)
            action(dlg);
    });
    timer->start();
}

TEST(MyInputQueryTest, CancelLeavesTheValue)
{
    QString value = "Old name";
    WhenDialogShows([](TRenameFrm* dlg) {
        EXPECT_EQ(dlg->windowTitle(), "Rename library");
        EXPECT_EQ(dlg->edString->text(), "Old name");
        dlg->edString->setText("changed");
        dlg->Button7->click();
    });
    EXPECT_FALSE(MyInputQuery("Rename library", "Name:", value));
    EXPECT_EQ(value, "Old name");
}

TEST(MyInputQueryTest, OkTakesTheTextAlsoWhenEmptied)
{
    struct Case {
        QString typed;
    } cases[] = {{"New name"}, {""}};
    for (const Case& c : cases) {
        QString value = "Old name";
        WhenDialogShows([&](TRenameFrm* dlg) {
            dlg->edString->setText(c.typed);
            dlg->btOK->click();
        });
        EXPECT_TRUE(MyInputQuery("Rename", "", value));
        EXPECT_EQ(value, c.typed);
    }
}

// The prompt names the field for screen readers, not only on screen.
TEST(MyInputQueryTest, PromptIsTheFieldsLabel)
{
    struct Case {
        QString Prompt;
        bool Label;
    } cases[] = {{"Name", true}, {"", false}, {" ", false}};  // a blank prompt says nothing
    for (const Case& c : cases) {
        QString value = "x";
        WhenDialogShows([&](TRenameFrm* dlg) {
            EXPECT_EQ(dlg->lbPrompt->isVisible(), c.Label);
            EXPECT_EQ(dlg->lbPrompt->text(), c.Label ? c.Prompt : QString());
            EXPECT_EQ(dlg->lbPrompt->buddy(), dlg->edString);
            QAccessibleInterface* field = QAccessible::queryAccessibleInterface(dlg->edString);
            ASSERT_TRUE(field);
            // Without a prompt the field is named by the window's title.
            EXPECT_EQ(field->text(QAccessible::Name), c.Label ? c.Prompt : QStringLiteral("New library"));
            EXPECT_EQ(svtest::SpokenNameFaults(dlg), QStringList());
            // The label fits: the fixed height grew with it.
            EXPECT_EQ(dlg->minimumHeight(), dlg->maximumHeight());
            EXPECT_GE(dlg->height(), dlg->sizeHint().height());
            dlg->Button7->click();
        });
        EXPECT_FALSE(MyInputQuery("New library", c.Prompt, value));
    }
}

// The one-line input is shared by the programs: a screen reader reaches each
// of its controls by a name of its own.
TEST(RenameFrmTest, EveryControlHasASpokenNameOfItsOwn)
{
    TRenameFrm frm;
    frm.setWindowTitle(QStringLiteral("Save grid"));
    frm.lbPrompt->setText(QStringLiteral("Name"));
    frm.show();
    EXPECT_EQ(svtest::SpokenNameFaults(&frm), QStringList());
}

TEST(RenameFrmTest, HeightIsFixedWidthFollows)
{
    TRenameFrm dlg;
    EXPECT_EQ(dlg.minimumHeight(), dlg.maximumHeight());
    EXPECT_EQ(dlg.minimumWidth(), 200);
    EXPECT_EQ(dlg.windowTitle(), "Rename");
    EXPECT_TRUE(dlg.btOK->isDefault());
}

} // namespace
