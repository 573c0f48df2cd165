/*
 * Checks the form helpers against live Qt widgets: fonts across a form, moving a row of controls,
 * popup menus, the drag scroll timer, message boxes, help pages and the folder dialog. Fixtures
 * replace shared hooks (tick clock, message box sink, help opener) in SetUp and reset or restore
 * them in TearDown, so that later tests do not meet them. Calls that block until a menu or box
 * closes need a timer started beforehand, which does the closing from inside their event loop.
 */
#include "Utils/controls/nv_formutils.h"

#include "Utils/nv_types.h"
#include "tests/support/sv_boxsink.h"
#include "tests/support/sv_testenv.h"

#include <QAbstractProxyModel>
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QListView>
#include <QItemSelectionModel>
#include <QFileSystemModel>
#include <QFont>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QUrl>
#include <QWidget>

#include <memory>

namespace {

// Stands for the level-graph control, which SetFormFont must not touch.
class TNvLevelGraph2 : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;
};

// A form in a 9 point base font with children that differ from it in one way each: not at all, in
// size, in weight, in family, and by being the control that must be left alone.
class FormFontTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        form_ = std::make_unique<QWidget>();
        form_->setFont(QFont(family_, 9));
        // This label gets no font of its own, so Qt passes the form's font on to it.
        inherits_ = new QLabel("follows", form_.get());
        larger_ = new QLabel("larger", form_.get());
        larger_->setFont(QFont(family_, 12));
        bold_ = new QLabel("bold", form_.get());
        QFont b(family_, 9);
        b.setBold(true);
        bold_->setFont(b);
        other_ = new QLabel("other family", form_.get());
        other_->setFont(QFont(otherFamily_, 10));
        graph_ = new TNvLevelGraph2(form_.get());
        graph_->setFont(QFont(family_, 7));
    }

    // QFont::family returns the name that was asked for, so the comparisons hold even where these
    // fonts are not installed.
    const QString family_ = QStringLiteral("DejaVu Sans");
    const QString otherFamily_ = QStringLiteral("DejaVu Serif");
    std::unique_ptr<QWidget> form_;
    // The form owns these children and deletes them; the pointers are only for access.
    QLabel *inherits_, *larger_, *bold_, *other_;
    TNvLevelGraph2* graph_;
};

TEST_F(FormFontTest, KeepsEachControlsDeviation)
{
    SetFormFont(form_.get(), QFont(family_, 11), false);

    EXPECT_EQ(form_->font().pointSize(), 11);
    EXPECT_EQ(inherits_->font().pointSize(), 11);
    // The distance to the form's old size is kept: 12 was 3 above 9, so 11 becomes 14.
    EXPECT_EQ(larger_->font().pointSize(), 14);
    EXPECT_EQ(larger_->font().family(), family_);
    EXPECT_EQ(bold_->font().pointSize(), 11);
    EXPECT_TRUE(bold_->font().bold());
    // Without force, a control in another family keeps both its family and its size.
    EXPECT_EQ(other_->font().family(), otherFamily_);
    EXPECT_EQ(other_->font().pointSize(), 10);
    EXPECT_EQ(graph_->font().pointSize(), 7);
}

TEST_F(FormFontTest, ForceTakesOtherFamiliesAlong)
{
    SetFormFont(form_.get(), QFont(family_, 11), true);

    EXPECT_EQ(other_->font().family(), family_);
    // With force the size offset counts here too: 10 was 1 above the old 9, so it lands 1 above
    // 11.
    EXPECT_EQ(other_->font().pointSize(), 12);
    EXPECT_EQ(larger_->font().pointSize(), 14);
    EXPECT_EQ(graph_->font().pointSize(), 7);
}

TEST_F(FormFontTest, RejectsWhatIsNeitherFormNorFrame)
{
    // A try block instead of EXPECT_THROW, because the message is compared as well. FAIL leaves
    // the test at once, so the null case below runs only if this call threw.
    try {
        SetFormFont(larger_, QFont(family_, 11), false);
        FAIL() << "no exception";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "SetFormFont: component type is not valid");
    }
    EXPECT_THROW(SetFormFont(nullptr, QFont(family_, 11), false), Exception);
}

TEST(ControlGroupTest, MoveControlGroupKeepsTheGaps)
{
    QWidget form;
    QWidget* a = new QWidget(&form);
    QWidget* b = new QWidget(&form);
    QWidget* c = new QWidget(&form);
    a->setGeometry(10, 5, 50, 20);
    b->setGeometry(70, 6, 30, 20);
    c->setGeometry(40, 7, 30, 20); // a control left of its predecessor keeps that too

    // The first control sets the shift: from 10 to 100 is 90, so 70 becomes 160 and 40 becomes
    // 130. The y positions stay.
    MoveControlGroup({a, b, c}, 100);
    EXPECT_EQ(a->pos(), QPoint(100, 5));
    EXPECT_EQ(b->pos(), QPoint(160, 6));
    EXPECT_EQ(c->pos(), QPoint(130, 7));

    MoveControlGroup({}, 5); // nothing to move
}

// Drives PopupMenuBelow with a clock that moves only when a test changes now_, so the time since
// the last closing is exact.
class PopupMenuTest : public ::testing::Test {
protected:
    // The clock reads now_ through this, so TearDown has to remove it before the fixture is
    // destroyed.
    void SetUp() override { SetUiTickClock([this] { return now_; }); }
    void TearDown() override { SetUiTickClock({}); }

    // Pops the menu up below the button, closing it as soon as it shows.
    void Popup()
    {
        // Must be running before PopupMenuBelow is called, since the ticks have to arrive while
        // that call is showing the menu. If the call is ignored, the menu never becomes visible
        // and the timer ends with this function.
        QTimer closer;
        closer.setInterval(10);
        QObject::connect(&closer, &QTimer::timeout, &menu_, [this] {
            if (menu_.isVisible())
                menu_.close();
        });
        closer.start();
        PopupMenuBelow(&button_, &menu_);
    }

    qint64 now_ = 500000;
    QPushButton button_{"Menu"};
    QMenu menu_;
    int shown_ = 0;
};

TEST_F(PopupMenuTest, IgnoresAPopupRightAfterTheMenuClosed)
{
    menu_.addAction("Item");
    // Counts real showings only; a popup that is ignored does not raise this signal.
    QObject::connect(&menu_, &QMenu::aboutToShow, [this] { ++shown_; });

    Popup();
    EXPECT_EQ(shown_, 1);
    EXPECT_EQ(PopupMenuCloseTick(), now_);

    // 50 ticks after the closing is still too soon, so the count stays at 1.
    now_ += 50;
    Popup();
    EXPECT_EQ(shown_, 1);

    // 50 + 150 makes 200 ticks since the menu closed, and now it opens again. The test thus places
    // the limit above 50 and at no more than 200.
    now_ += 150;
    Popup();
    EXPECT_EQ(shown_, 2);
}

TEST(AutoScrollTimerTest, EndsItselfOnceTheDragIsOver)
{
    QWidget view;
    // A QPointer turns null when its object is deleted, which is how the test sees the timer
    // delete itself.
    QPointer<TAutoScrollTimer> timer;
    {
        // The drag lasts as long as this object lives, so the end of the block ends it.
        TDragInProgress drag;
        timer = CreateAutoScrollTimer(&view);
        ASSERT_TRUE(timer);
        // At 150 ms a tick, the 500 ms wait below covers about three ticks.
        EXPECT_EQ(timer->interval(), 150);
        // Several ticks during the drag leave it running.
        svtest::PumpEventsUntil([] { return false; }, 500);
        EXPECT_TRUE(timer);
    }
    // 30000 is only an upper limit for slow machines; the wait stops as soon as the timer is gone.
    EXPECT_TRUE(svtest::PumpEventsUntil([&] { return timer.isNull(); }, 30000));
}

// Clicks the given button of the message box once it is up.
void ClickWhenShown(QMessageBox::StandardButton which)
{
    // Allocated on the heap because this function returns before the box exists; the handler
    // disposes of the timer once it has found the box.
    auto* poll = new QTimer;
    poll->setInterval(10);
    QObject::connect(poll, &QTimer::timeout, [poll, which] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        poll->stop();
        // The timer is still emitting its signal here, so it must not be deleted directly.
        poll->deleteLater();
        // A box without the expected button is rejected, so that Show returns and the comparison
        // fails instead of the test hanging.
        if (QAbstractButton* b = box->button(which))
            b->click();
        else
            box->reject();
    });
    poll->start();
}

TEST(WidgetMessageBoxTest, ReturnsTheCodeOfThePressedButton)
{
    struct Case {
        int Flags;
        QMessageBox::StandardButton Press;
        int Expected;
    };
    // The flags choose the buttons, and the result follows the button pressed. With MB_DEFBUTTON2
    // the second button is the default, yet pressing Yes still gives IDYES.
    const Case cases[] = {
        {MB_OK | MB_ICONINFORMATION, QMessageBox::Ok, IDOK},
        {MB_OKCANCEL, QMessageBox::Cancel, IDCANCEL},
        {MB_YESNO | MB_ICONQUESTION, QMessageBox::No, IDNO},
        {MB_YESNOCANCEL | MB_DEFBUTTON2, QMessageBox::Yes, IDYES},
        {MB_YESNOCANCEL, QMessageBox::Cancel, IDCANCEL},
    };
    TWidgetMessageBoxSink sink;
    for (const Case& c : cases) {
        // Has to come before Show, which does not return until the box is closed.
        ClickWhenShown(c.Press);
        EXPECT_EQ(sink.Show("Text <b>", "Caption", c.Flags), c.Expected) << c.Flags;
    }
}

TEST(HelpTest, HelpFileNamesMapToPagesInTheFolderOfTheirName)
{
    // The .chm name without its extension serves as a folder, and index.htm is taken when no page
    // is named after the "::".
    EXPECT_EQ(HtmlHelpPagePath("/app/Lang/English/help.chm"), "/app/Lang/English/help/index.htm");
    EXPECT_EQ(HtmlHelpPagePath("/app/Lang/English/help.chm::/tags.htm"), "/app/Lang/English/help/tags.htm");
    // The path leaves out the part after "#"; opening a page carries it in the URL instead.
    EXPECT_EQ(HtmlHelpPagePath("/app/Lang/English/help.chm::/tags.htm#edit"), "/app/Lang/English/help/tags.htm");
    EXPECT_EQ(HtmlHelpPagePath("/app/Lang/English/help.chm::\\sub\\a.htm"), "/app/Lang/English/help/sub/a.htm");
    // A name that is not a .chm file comes back unchanged.
    EXPECT_EQ(HtmlHelpPagePath("/app/Lang/English/page.htm"), "/app/Lang/English/page.htm");
}

// Puts one real page on disk and replaces the browser and the message boxes, so a test can see
// which URLs were opened and what the user was told.
class HelpPageTest : public svtest::TempDirTest {
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        previous_ = SetMessageBoxSink(&boxes_);
        QDir().mkpath(Path("Lang/En/help"));
        svtest::WriteFileBytes(Path("Lang/En/help/topic.htm"), "<html></html>");
        SetHtmlHelpOpener([this](const QUrl& url) {
            opened_ << url;
            return browserAnswers_;
        });
    }
    void TearDown() override
    {
        // Undone in the reverse order of SetUp. The opener holds this, so it must not outlive the
        // fixture.
        SetHtmlHelpOpener(nullptr);
        SetMessageBoxSink(previous_);
        TempDirTest::TearDown();
    }

    svtest::TFakeMessageBoxSink boxes_{IDOK};
    QList<QUrl> opened_;
    bool browserAnswers_ = true;

private:
    TMessageBoxSink* previous_ = nullptr;
};

TEST_F(HelpPageTest, TopicOpensItsPageOrSaysWhyNot)
{
    // The .chm file itself is never created; the folder of its name is enough.
    const QString help = Path("Lang/En/help.chm");
    EXPECT_TRUE(ShowHtmlHelp(help + "::/topic.htm#part"));
    ASSERT_EQ(opened_.size(), 1);
    EXPECT_EQ(opened_[0].toLocalFile(), Path("Lang/En/help/topic.htm"));
    EXPECT_EQ(opened_[0].fragment(), QStringLiteral("part"));
    EXPECT_TRUE(boxes_.Shown().isEmpty());

    // A missing page never reaches the browser.
    EXPECT_EQ(OpenHtmlHelp(help + "::/missing.htm"), THtmlHelpResult::NoPage);
    // OpenHtmlHelp only returns the reason, while ShowHtmlHelp also shows it, hence one box after
    // these two calls.
    EXPECT_FALSE(ShowHtmlHelp(help + "::/missing.htm"));
    EXPECT_EQ(opened_.size(), 1);
    ASSERT_EQ(boxes_.Shown().size(), 1);
    EXPECT_TRUE(boxes_.Shown()[0].contains(QStringLiteral("missing.htm"))) << boxes_.Shown()[0].toStdString();

    // No browser: the user is told and given the page to open.
    browserAnswers_ = false;
    EXPECT_FALSE(ShowHtmlHelp(help + "::/topic.htm"));
    ASSERT_EQ(boxes_.Shown().size(), 2);
    EXPECT_TRUE(boxes_.Shown()[1].contains(QStringLiteral("No web browser"))) << boxes_.Shown()[1].toStdString();
    EXPECT_TRUE(boxes_.Shown()[1].contains(QStringLiteral("topic.htm")));
    EXPECT_EQ(OpenHtmlHelp(QString()), THtmlHelpResult::NoPage);
}

class FoldersDialogTest : public svtest::TempDirTest {};

TEST_F(FoldersDialogTest, SeveralFoldersCanBeChosenAtOnce)
{
    for (const char* d : {"alpha", "beta", "gamma"})
        QDir().mkpath(Path(d));
    std::unique_ptr<QFileDialog> dlg(CreateFoldersDialog(nullptr, Path()));
    // Unlike exec, open returns at once, so the test can work the dialog itself.
    dlg->open();
    // Found by the object name it has inside Qt's own dialog; a native dialog would have no such
    // child.
    auto* list = dlg->findChild<QListView*>(QStringLiteral("listView"));
    ASSERT_TRUE(list);
    EXPECT_EQ(list->selectionMode(), QAbstractItemView::ExtendedSelection);
    auto* fs = qobject_cast<QFileSystemModel*>(dlg->findChild<QFileSystemModel*>());
    ASSERT_TRUE(fs);
    // The folder is listed in the background.
    ASSERT_TRUE(svtest::PumpEventsUntil([&] {
        // The file model must know both folders and the view must have rows, or there would be no
        // place to click.
        return fs->index(Path("alpha")).isValid() && fs->index(Path("gamma")).isValid() &&
               list->model()->rowCount(list->rootIndex()) > 0;
    }));
    // Clicked as a user does: the second one with Ctrl held.
    // The view shows the model through the filter that hides the database.
    QAbstractProxyModel* proxy = dlg->proxyModel();
    ASSERT_TRUE(proxy);
    ASSERT_EQ(list->model(), proxy);
    for (const auto& [d, mods] : {std::pair{"alpha", Qt::NoModifier}, std::pair{"gamma", Qt::ControlModifier}}) {
        // The index comes from the file model but the view works on the proxy, so it must be
        // mapped before visualRect can use it.
        const QPoint at = list->visualRect(proxy->mapFromSource(fs->index(Path(d)))).center();
        for (QEvent::Type t : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
            // On release the left button is no longer among those held down, so the buttons
            // argument is empty then.
            QMouseEvent e(t, QPointF(at), QPointF(list->viewport()->mapToGlobal(at)), Qt::LeftButton,
                          t == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, mods);
            QApplication::sendEvent(list->viewport(), &e);
        }
    }
    // QFileDialog makes accept protected, so it is called by name through the meta-object.
    QMetaObject::invokeMethod(dlg.get(), "accept");
    EXPECT_EQ(dlg->result(), QDialog::Accepted);
    QStringList chosen = dlg->selectedFiles();
    // Sorted so that the order of selection does not matter. That beta, lying between the two, is
    // absent shows that Ctrl added one folder and not a range.
    chosen.sort();
    EXPECT_EQ(chosen, (QStringList{Path("alpha"), Path("gamma")}));
}

TEST(FileManagerTest, MissingFileIsNotShown)
{
    // The folder does not exist and the name holds quotes, spaces and a semicolon; the answer is
    // false, as for an empty name.
    EXPECT_FALSE(OpenFolderAndSelectFile("/nonexistent/folder/a \"b\"; rm -rf x.mp3"));
    EXPECT_FALSE(OpenFolderAndSelectFile(""));
}

} // namespace

#include "nv_formutils_test.moc"
