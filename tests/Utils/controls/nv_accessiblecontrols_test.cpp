#include "Utils/controls/nv_accessiblecontrols.h"

#include "tests/support/sv_accessibilitywalk.h"
#include "tests/support/sv_testenv.h"

#include <QAccessible>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTextCursor>
#include <QTreeView>
#include <QVBoxLayout>
#include <QWidget>

#include <memory>

namespace {

QAccessibleInterface* Iface(QObject* o)
{
    QAccessibleInterface* i = QAccessible::queryAccessibleInterface(o);
    EXPECT_NE(i, nullptr);
    return i;
}

class AccessibleControlsTest : public ::testing::Test {
protected:
    std::unique_ptr<QWidget> form_ = std::make_unique<QWidget>();
};

TEST_F(AccessibleControlsTest, EachControlAnswersItsRoleAndText)
{
    auto* edit = new TNvEdit(form_.get());
    edit->setText("hello");
    auto* combo = new TNvComboBox(form_.get());
    combo->addItems({"one", "two"});
    combo->setCurrentIndex(1);
    auto* number = new TNvNumberBox(form_.get());
    number->setRange(0, 100);
    number->setValue(42);
    auto* memo = new TNvMemo(form_.get());
    memo->setPlainText("line 1\nline 2");
    auto* track = new TNvTrackBar(form_.get());

    struct Case {
        QWidget* w;
        QAccessible::Role role;
        int msaaRole;
        QString value;
    } cases[] = {
        {edit, QAccessible::EditableText, 42, "hello"},
        {combo, QAccessible::ComboBox, 46, "two"},
        {number, QAccessible::EditableText, 42, "42"},
        {memo, QAccessible::EditableText, 42, "line 1\nline 2"},
        {track, QAccessible::Slider, 51, "0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.w->metaObject()->className());
        QAccessibleInterface* i = Iface(c.w);
        ASSERT_NE(i, nullptr);
        EXPECT_EQ(i->role(), c.role);
        EXPECT_EQ(int(i->role()), c.msaaRole);
        EXPECT_EQ(i->text(QAccessible::Value), c.value);
        EXPECT_EQ(i->text(QAccessible::Name), QString());
        // AT-SPI reads no value text: the text controls' value goes out as
        // their text, the track bar's as a number.
        if (c.w == track) {
            ASSERT_NE(i->valueInterface(), nullptr);
            EXPECT_EQ(i->textInterface(), nullptr);
        } else {
            ASSERT_NE(i->textInterface(), nullptr);
            EXPECT_EQ(i->textInterface()->text(0, i->textInterface()->characterCount()), c.value);
        }
    }

    // An item shown without text is spoken by its own spoken text.
    combo->insertItem(0, QString());
    combo->setItemData(0, QStringLiteral("Music"), Qt::AccessibleTextRole);
    combo->setCurrentIndex(0);
    EXPECT_EQ(Iface(combo)->text(QAccessible::Value), "Music");
    EXPECT_EQ(Iface(combo)->textInterface()->text(0, 5), "Music");
}

TEST_F(AccessibleControlsTest, LabelTextWinsOverTheNameAndFollowsTheLabel)
{
    auto* label = new QLabel("&Volume", form_.get());
    auto* edit = new TNvEdit(form_.get());
    edit->SetAccessibleName("designed name");
    edit->SetAccessibleDescription("how loud");
    QAccessibleInterface* i = Iface(edit);
    EXPECT_EQ(i->text(QAccessible::Name), "designed name");
    EXPECT_EQ(i->text(QAccessible::Description), "how loud");

    edit->SetAssociateLabel(label);
    EXPECT_EQ(i->text(QAccessible::Name), "Volume");
    label->setText("Gain && trim");
    EXPECT_EQ(i->text(QAccessible::Name), "Gain & trim");
}

TEST_F(AccessibleControlsTest, DestroyedLabelIsNoLongerAsked)
{
    auto* label = new QLabel("Name", form_.get());
    auto* combo = new TNvComboBox(form_.get());
    combo->SetAccessibleName("fallback");
    combo->SetAssociateLabel(label);
    QAccessibleInterface* i = Iface(combo);
    EXPECT_EQ(i->text(QAccessible::Name), "Name");
    delete label;
    EXPECT_EQ(combo->AssociateLabel(), nullptr);
    EXPECT_EQ(i->text(QAccessible::Name), "fallback");
}

TEST_F(AccessibleControlsTest, TrackBarValueIsThePositionOrTheHandlersText)
{
    auto* track = new TNvTrackBar(form_.get());
    track->setRange(0, 20);
    track->setValue(7);
    QAccessibleInterface* i = Iface(track);
    EXPECT_EQ(i->text(QAccessible::Value), "7");
    ASSERT_NE(i->valueInterface(), nullptr);
    EXPECT_EQ(i->valueInterface()->currentValue().toInt(), 7);

    TNvTrackBar* seen = nullptr;
    track->OnGetAccessibleValue = [&](TNvTrackBar* sender, QString& v) {
        seen = sender;
        EXPECT_EQ(v, "7");
        v = "-6 dB";
    };
    EXPECT_EQ(i->text(QAccessible::Value), "-6 dB");
    EXPECT_EQ(seen, track);

    track->setValue(9);
    track->OnGetAccessibleValue = nullptr;
    EXPECT_EQ(i->text(QAccessible::Value), "9");
}

// A screen reader reaches the editable line of a list on its own: it takes
// the list's name as the window's captions have it, and no value for a name.
TEST_F(AccessibleControlsTest, EditableLinesTakeTheirListsName)
{
    auto* label = new QLabel("Genre", form_.get());
    auto* genre = new TNvComboBox(form_.get());
    genre->setEditable(true);
    label->setBuddy(genre);
    auto* plain = new QComboBox(form_.get());
    plain->setEditable(true);
    plain->setEditText("Pop");
    // Translated once the window shows.
    label->setText("Genre (translated)");
    NameEditableComboLines(form_.get());
    EXPECT_EQ(Iface(genre->lineEdit())->text(QAccessible::Name), "Genre (translated)");
    EXPECT_EQ(Iface(plain->lineEdit())->text(QAccessible::Name), QString());
}

// Qt's own tab bar and combo box answer their current text as their name;
// the name the window gives them is what a screen reader must hear, with
// their tabs, list and value as before.
TEST_F(AccessibleControlsTest, TabBarsAndComboBoxesSpeakTheirGivenNameAndKeepTheirParts)
{
    auto* pages = new QTabWidget(form_.get());
    pages->setAccessibleName("Settings pages");
    pages->addTab(new QWidget(), "&General");
    pages->addTab(new QWidget(), "Ads");
    auto* views = new QTabBar(form_.get());
    views->addTab("List");
    auto* bare = new QTabBar(form_.get());
    bare->addTab("Only tab");
    form_->show();

    QAccessibleInterface* bar = Iface(pages->tabBar());
    EXPECT_EQ(bar->text(QAccessible::Name), "Settings pages");
    EXPECT_EQ(bar->role(), QAccessible::PageTabList);
    ASSERT_GE(bar->childCount(), 2);
    QAccessibleInterface* ads = bar->child(1);
    ASSERT_NE(ads, nullptr);
    EXPECT_EQ(bar->child(0)->text(QAccessible::Name), "General");
    EXPECT_EQ(ads->text(QAccessible::Name), "Ads");
    EXPECT_EQ(ads->role(), QAccessible::PageTab);
    EXPECT_EQ(ads->parent(), bar);
    EXPECT_EQ(bar->indexOfChild(ads), 1);
    EXPECT_TRUE(bar->child(0)->state().selected);
    EXPECT_FALSE(ads->state().selected);
    EXPECT_FALSE(ads->rect().isEmpty());
    ASSERT_NE(ads->actionInterface(), nullptr);
    ads->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(pages->currentIndex(), 1);
    EXPECT_TRUE(ads->state().selected);
    // Still the tab bar's name, not the page now shown.
    EXPECT_EQ(bar->text(QAccessible::Name), "Settings pages");

    views->setAccessibleName("Views");
    EXPECT_EQ(Iface(views)->text(QAccessible::Name), "Views");
    EXPECT_EQ(Iface(bare)->text(QAccessible::Name), "Only tab");

    auto* period = new QComboBox(form_.get());
    period->addItems({"Every hour", "Every day"});
    period->setCurrentIndex(1);
    period->setAccessibleName("Update period");
    auto* typed = new QComboBox(form_.get());
    typed->setEditable(true);
    typed->setEditText("Jingle");
    typed->setAccessibleName("Type");
    auto* unnamed = new QComboBox(form_.get());
    unnamed->addItem("Pop");
    const struct {
        QComboBox* Combo;
        QString Name;
        QString Value;
    } combos[] = {
        {period, "Update period", "Every day"},
        {typed, "Type", "Jingle"},
        {unnamed, "Pop", "Pop"},
    };
    for (const auto& c : combos) {
        QAccessibleInterface* i = Iface(c.Combo);
        EXPECT_EQ(i->role(), QAccessible::ComboBox);
        EXPECT_EQ(i->text(QAccessible::Name), c.Name);
        EXPECT_EQ(i->text(QAccessible::Value), c.Value);
        ASSERT_GE(i->childCount(), 1) << c.Name.toStdString();
        EXPECT_EQ(i->child(0)->object(), c.Combo->view());
        EXPECT_EQ(i->indexOfChild(i->child(0)), 0);
        ASSERT_NE(i->actionInterface(), nullptr);
        EXPECT_TRUE(i->actionInterface()->actionNames().contains(QAccessibleActionInterface::showMenuAction()));
    }
    QAccessibleInterface* t = Iface(typed);
    ASSERT_EQ(t->childCount(), 2);
    EXPECT_EQ(t->child(1)->object(), typed->lineEdit());
    // The system's own combo box keeps its interface.
    auto* own = new TNvComboBox(form_.get());
    own->addItem("x");
    own->SetAccessibleName("Own");
    EXPECT_EQ(Iface(own)->text(QAccessible::Name), "Own");
}

TEST_F(AccessibleControlsTest, PlainWidgetsKeepQtsOwnInterface)
{
    auto* plain = new QLabel("plain", form_.get());
    QAccessibleInterface* i = Iface(plain);
    EXPECT_EQ(i->role(), QAccessible::StaticText);
    EXPECT_EQ(i->text(QAccessible::Name), "plain");
}

} // namespace

// Two buttons of one window spoken alike leave a screen reader's user
// guessing which is which; buttons named apart, or by their own text, do not.
TEST(AccessibilityWalkTest, FindsButtonsOfOneWindowWithTheSameSpokenName)
{
    QWidget form;
    auto* layout = new QVBoxLayout(&form);
    for (const char* text : {"Edit", "Edit", "Delete"})
        layout->addWidget(new QPushButton(text, &form));
    auto* apart = new QPushButton("Edit", &form);
    apart->setAccessibleName("Edit the grid");
    layout->addWidget(apart);
    auto* hidden = new QPushButton("Delete", &form);
    layout->addWidget(hidden);
    hidden->hide();

    const QStringList same = svtest::SameNamedButtons(&form);
    ASSERT_EQ(same.size(), 1) << same.join('\n').toStdString();
    EXPECT_TRUE(same.first().startsWith("\"Edit\" spoken for")) << same.first().toStdString();
    EXPECT_EQ(svtest::SpokenNameFaults(&form), same);
}

// The window check that the programs' tests run over each of their windows.
TEST(AccessibilityWalkTest, FindsEveryFocusableControlWithoutASpokenName)
{
    QWidget form;
    form.setWindowTitle("Form");
    auto* layout = new QVBoxLayout(&form);
    auto add = [&](QWidget* w, const char* objectName) {
        w->setObjectName(objectName);
        layout->addWidget(w);
        return w;
    };
    auto* label = new QLabel("&Title:", &form);
    layout->addWidget(label);
    label->setBuddy(add(new TNvEdit(&form), "buddyEdit"));
    auto* spinLabel = new QLabel("Count:", &form);
    layout->addWidget(spinLabel);
    spinLabel->setBuddy(add(new QSpinBox(&form), "buddySpin"));
    add(new QPushButton("OK", &form), "textButton");
    static_cast<QLineEdit*>(add(new QLineEdit(&form), "namedEdit"))->setAccessibleName("Artist");
    add(new QLineEdit(&form), "bareEdit");
    add(new QPushButton(&form), "iconButton");
    add(new QPushButton("+", &form), "signButton");
    auto* genre = static_cast<TNvComboBox*>(add(new TNvComboBox(&form), "valueOnlyCombo"));
    genre->addItems({"Pop", "Rock"});
    genre->SetAccessibleName("Pop");
    add(new QTreeView(&form), "bareTree");
    add(new QLineEdit(&form), "hiddenEdit")->hide();
    add(new QLabel("just text", &form), "label");
    // Focusable by their own policy though the focus goes on to a part of
    // them, or to the control they belong to.
    auto* bareTabs = static_cast<QTabWidget*>(add(new QTabWidget(&form), "bareTabs"));
    bareTabs->addTab(new QWidget(), "Page");
    // Its tab bar speaks only the page shown.
    bareTabs->tabBar()->setObjectName("bareTabBar");
    auto* namedTabs = static_cast<QTabWidget*>(add(new QTabWidget(&form), "namedTabs"));
    namedTabs->addTab(new QWidget(), "Page");
    namedTabs->setAccessibleName("Pages");
    auto* typed = static_cast<QComboBox*>(add(new QComboBox(&form), "namedEditableCombo"));
    typed->setEditable(true);
    typed->setAccessibleName("Type");
    typed->lineEdit()->setObjectName("comboLine");
    auto* spin = static_cast<QSpinBox*>(add(new QSpinBox(&form), "namedSpin"));
    spin->setAccessibleName("Minutes");

    auto flaggedBy = [](const QStringList& lines) {
        QStringList flagged;
        for (const QString& line : lines)
            flagged << line.section('\'', 1, 1);
        flagged.sort();
        return flagged;
    };
    const QStringList unnamed = svtest::UnnamedFocusableControls(&form);
    EXPECT_EQ(flaggedBy(unnamed),
              QStringList({"bareEdit", "bareTabBar", "bareTree", "iconButton", "signButton", "valueOnlyCombo"}))
        << unnamed.join('\n').toStdString();
    // The strict walk also hears the controls that hand their focus on.
    const QStringList faults = svtest::SpokenNameFaults(&form);
    EXPECT_EQ(flaggedBy(faults),
              QStringList({"bareEdit", "bareTabBar", "bareTabs", "bareTree", "comboLine", "iconButton",
                           "signButton", "valueOnlyCombo"}))
        << faults.join('\n').toStdString();

    // The buddy label's text is the name of our own controls too.
    EXPECT_EQ(QAccessible::queryAccessibleInterface(form.findChild<QWidget*>("buddyEdit"))->text(QAccessible::Name), "Title:");
}

// A comment goes back into the file as the user left it: the document behind
// the memo folds CR LF into its own breaks and shows no-break spaces as
// spaces, which a save must not carry into the text.
TEST(MemoTextTest, TextComesBackAsGivenAndAfterAnEditKeepsItsBreaksAndSpaces)
{
    const QString nbsp(QChar(0x00A0));
    struct TCase {
        QString Given;
        QString AfterTypingX; // an 'X' typed at the end
    };
    const TCase cases[] = {
        {QStringLiteral("one\r\ntwo"), QStringLiteral("one\r\ntwoX")},
        {QStringLiteral("a") + nbsp + QStringLiteral("b"), QStringLiteral("a") + nbsp + QStringLiteral("bX")},
        {QStringLiteral("x\ny"), QStringLiteral("x\nyX")},
        {QStringLiteral("lone\rcr"), QStringLiteral("lone\ncrX")},
        {QStringLiteral("tab\tand\r\n") + nbsp, QStringLiteral("tab\tand\r\n") + nbsp + QStringLiteral("X")},
        {QString(), QStringLiteral("X")},
    };
    for (const TCase& c : cases) {
        TNvMemo memo;
        memo.SetText(c.Given);
        EXPECT_EQ(memo.Text(), c.Given);
        QTextCursor cursor = memo.textCursor();
        cursor.movePosition(QTextCursor::End);
        cursor.insertText(QStringLiteral("X"));
        EXPECT_EQ(memo.Text(), c.AfterTypingX) << c.Given.toStdString();
    }
}

// A text too long to lay out shows a bounded part, read-only, and comes
// back whole; a text within the bounds is shown and edited as it is.
TEST(MemoTextTest, AnOverlongTextShowsABoundedPartAndComesBackWhole)
{
    const QString longLine(kMaxMemoLineChars + 1, QLatin1Char('a'));
    const QString manyLines = (QString(100, QLatin1Char('b')) + QStringLiteral("\r\n")).repeated(kMaxMemoChars / 100);
    const struct {
        const char* Name;
        QString Given;
        bool Cut;
    } cases[] = {
        {"a line at the bound", QString(kMaxMemoLineChars, QLatin1Char('a')), false},
        {"a line over it", longLine, true},
        {"a long line after a short one", QStringLiteral("short\r\n") + longLine.repeated(250), true},
        {"many short lines", manyLines, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TNvMemo memo;
        memo.SetText(c.Given);
        EXPECT_EQ(memo.Cut(), c.Cut);
        EXPECT_EQ(memo.isReadOnly(), c.Cut);
        EXPECT_EQ(memo.Text(), c.Given);
        const QString shown = memo.toPlainText();
        EXPECT_LE(shown.size(), kMaxMemoChars + kMaxMemoLineChars + 2);
        for (const QString& line : shown.split(QLatin1Char('\n')))
            EXPECT_LE(line.size(), kMaxMemoLineChars + 1);
        if (c.Cut) {
            EXPECT_TRUE(shown.contains(QChar(0x2026)));
        }
    }
    // The next text given is editable again.
    TNvMemo memo;
    memo.SetText(longLine);
    memo.SetText(QStringLiteral("x"));
    EXPECT_FALSE(memo.isReadOnly());
    EXPECT_EQ(memo.toPlainText(), QStringLiteral("x"));
}

// Tab and Shift+Tab leave the memo and change nothing; Ctrl+Tab enters a TAB.
TEST(MemoTextTest, TabMovesTheFocusAndCtrlTabEntersATab)
{
    QWidget form;
    auto* layout = new QVBoxLayout(&form);
    auto* before = new QLineEdit(&form);
    auto* memo = new TNvMemo(&form);
    auto* after = new QLineEdit(&form);
    layout->addWidget(before);
    layout->addWidget(memo);
    layout->addWidget(after);
    form.show();
    form.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    memo->SetText(QStringLiteral("note"));
    memo->setFocus();
    QTest::keyClick(memo, Qt::Key_Tab);
    EXPECT_TRUE(after->hasFocus());
    memo->setFocus();
    QTest::keyClick(memo, Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_TRUE(before->hasFocus());
    EXPECT_EQ(memo->Text(), QStringLiteral("note"));
    memo->setFocus();
    memo->moveCursor(QTextCursor::End);
    QTest::keyClick(memo, Qt::Key_Tab, Qt::ControlModifier);
    EXPECT_TRUE(memo->hasFocus());
    EXPECT_EQ(memo->Text(), QStringLiteral("note\t"));
}
