/*
 * Drives the custom fields, settings and column chooser dialogs through their own widgets and
 * checks what reaches the names file, BaseIni and the library grid. Some tests build a dialog
 * directly, show it without a modal loop and click its buttons from the test body. The others fire
 * a menu command, which does not return until the dialog closes, so the clicks must be handed to
 * WhenModal beforehand. Questions a dialog would put to the user are answered by replaced hooks
 * (InputQuery, FontDialog, ColorDialog), while message boxes are recorded in Sink.Boxes and take
 * their replies from Sink.Replies.
 */
#include "librova/forms/frm_customfields.h"
#include "librova/forms/frm_settings.h"

#include "tests/librova/lv_windowfixture.h"

#include "Common/com_baseini.h"
#include "Common/forms/com_formstyle.h"
#include "Common/forms/frm_columns.h"
#include "Utils/nv_dpi.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QHeaderView>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>

#include <functional>

namespace {

using lvtest::LibraryWindowTest;
using svtest::ReadFileBytes;
using svtest::WriteFileBytes;

// Runs act on the next modal dialog of type T once it is up.
template <class T>
void WhenModal(std::function<void(T*)> act)
{
    // Polls every 10 ms, because the caller is about to be stuck in the dialog's modal loop and
    // only events delivered there can still run code. Arm it before the command that opens the
    // dialog. A modal widget of another type is passed over and the polling goes on.
    auto* timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, act] {
        if (T* dlg = qobject_cast<T*>(QApplication::activeModalWidget())) {
            // Stopped before act runs: act may spin an event loop of its own, and another tick
            // would then run it a second time. The timer is inside its own signal here, so it is
            // released with deleteLater instead of delete.
            timer->stop();
            timer->deleteLater();
            act(dlg);
        }
    });
    timer->start();
}

QStringList Names(const TCustomFieldsFrm& frm)
{
    QStringList out;
    for (int i = 0; i < frm.lFields->count(); ++i)
        out << frm.lFields->item(i)->text();
    return out;
}

class CustomFieldsTest : public LibraryWindowTest {
protected:
    // A shown dialog whose input dialog answers from Answers.
    std::unique_ptr<TCustomFieldsFrm> Dialog()
    {
        auto frm = std::make_unique<TCustomFieldsFrm>();
        // Each question is logged as caption|prompt|start value before it is answered, so a test
        // can also prove that nothing was asked. With no answer queued the hook returns false, as
        // a cancelled input would. The lambda holds the fixture, which must outlive the dialog.
        frm->InputQuery = [this](const QString& caption, const QString& prompt, QString& value) {
            Asked << caption + QLatin1Char('|') + prompt + QLatin1Char('|') + value;
            if (Answers.empty())
                return false;
            value = Answers.front();
            Answers.pop_front();
            return true;
        };
        frm->show();
        return frm;
    }
    QString ListFile() const { return UsrDir + QStringLiteral("customfields.lst"); }
    std::deque<QString> Answers;
};

TEST_F(CustomFieldsTest, AtMostFiveNamesAndBlankAnswersAreIgnored)
{
    // Neither the empty line nor the one of two blanks counts towards the limit: of the seven real
    // names the first five are kept, and Sixth and Seventh are dropped.
    WriteFileBytes(ListFile(), "Mood\r\n\r\n  \r\nEnergy\r\nEra\r\nOrigin\r\nSource\r\nSixth\r\nSeventh\r\n");
    auto frm = Dialog();
    EXPECT_EQ(frm->windowTitle(), QStringLiteral("Custom fields"));
    EXPECT_EQ(Names(*frm), (QStringList{"Mood", "Energy", "Era", "Origin", "Source"}));
    // The limit is checked before the name is asked for, so this answer stays in the queue until
    // the next assignment to Answers replaces it.
    Answers = {QStringLiteral("More")};
    frm->btAdd->click();
    EXPECT_TRUE(Asked.isEmpty());
    ASSERT_EQ(Sink.Boxes.size(), 1);
    EXPECT_EQ(Sink.Boxes[0].Text, QStringLiteral("Maximum number of custom fields exceeded."));
    EXPECT_EQ(Sink.Boxes[0].Flags & MB_ICONMASK, MB_ICONERROR);
    EXPECT_EQ(Names(*frm).size(), 5);

    // Saving writes the five that are shown.
    frm->Button1->click();
    EXPECT_EQ(frm->result(), QDialog::Accepted);
    // CR LF stands between names only, with none after the last.
    EXPECT_EQ(ReadFileBytes(ListFile()), QByteArray("Mood\r\nEnergy\r\nEra\r\nOrigin\r\nSource"));

    // Four: a fifth goes in; blanks only are no name.
    WriteFileBytes(ListFile(), "A\r\nB\r\nC\r\nD\r\n");
    // The file has to be rewritten before this call, as the new dialog takes its names from it.
    // The assignment also destroys the previous dialog.
    frm = Dialog();
    Answers = {QStringLiteral("   ")};
    frm->btAdd->click();
    EXPECT_EQ(Names(*frm).size(), 4);
    // Blanks decide only whether an answer counts as a name; around a real name they are kept.
    Answers = {QStringLiteral(" Late night ")};
    frm->btAdd->click();
    EXPECT_EQ(Names(*frm), (QStringList{"A", "B", "C", "D", " Late night "}));
    // The first entry comes from the blank answer above, since the refused add never got as far as
    // asking. The prompt is a single blank and the start value is empty.
    EXPECT_EQ(Asked.first(), QStringLiteral("Enter name| |"));
}

TEST_F(CustomFieldsTest, EditRemoveAndSaveKeepTheNamesAsTyped)
{
    WriteFileBytes(ListFile(), "Mood\r\nEnergy\r\nEra\r\n");
    auto frm = Dialog();
    frm->lFields->setCurrentRow(0);
    // A blank answer leaves the row as it was, which the next question proves by still offering
    // Mood as its start value.
    Answers = {QStringLiteral("  ")};
    frm->btEdit->click();
    Answers = {QStringLiteral("Caf\u00e9  bar")};
    frm->btEdit->click();
    EXPECT_EQ(Asked.last(), QStringLiteral("Enter name| |Mood"));
    EXPECT_EQ(Names(*frm).first(), QStringLiteral("Caf\u00e9  bar"));

    // Removing the second makes the third the second field's name.
    frm->lFields->setCurrentRow(1);
    // Replies are used up in order: the first click gets No and leaves three names, the second
    // gets Yes and removes row 1.
    Sink.Replies = {IDNO, IDYES};
    frm->btRemove->click();
    EXPECT_EQ(Names(*frm).size(), 3);
    frm->btRemove->click();
    EXPECT_EQ(Names(*frm), (QStringList{QStringLiteral("Caf\u00e9  bar"), QStringLiteral("Era")}));
    ASSERT_EQ(Sink.Boxes.size(), 2);
    EXPECT_EQ(Sink.Boxes[0].Text, QStringLiteral("Are you sure?"));
    EXPECT_EQ(Sink.Boxes[0].Caption, QStringLiteral("Delete field"));

    frm->Button1->click();
    // ANSI, CR LF.
    EXPECT_EQ(ReadFileBytes(ListFile()), QByteArray("Caf\xE9  bar\r\nEra"));
    // Reading the file back turns the single byte E9 into the accented letter again, so the names
    // survive a full round trip.
    EXPECT_EQ(LoadCustomFieldsList(), (QStringList{QStringLiteral("Caf\u00e9  bar"), QStringLiteral("Era")}));

    // Cancel writes nothing.
    frm = Dialog();
    Answers = {QStringLiteral("New")};
    frm->btAdd->click();
    frm->Button2->click();
    EXPECT_EQ(ReadFileBytes(ListFile()), QByteArray("Caf\xE9  bar\r\nEra"));
}

// The list is kept in the ANSI code page: a name that it cannot hold would
// come back as question marks, so adding or editing to one is refused.
TEST_F(CustomFieldsTest, NamesTheCodePageCannotHoldAreRefused)
{
    WriteFileBytes(ListFile(), "Mood\r\n");
    auto frm = Dialog();
    const QString greek = QStringLiteral("\u0395\u03c0\u03bf\u03c7\u03ae");
    Answers = {greek};
    frm->btAdd->click();
    // Editing works on the current row, so one has to be selected first.
    frm->lFields->setCurrentRow(0);
    Answers = {QStringLiteral("\u6c17\u5206")};
    frm->btEdit->click();
    EXPECT_EQ(Names(*frm), QStringList{QStringLiteral("Mood")});
    // One box for the refused add and one for the refused edit; the text quotes the name that was
    // turned down.
    ASSERT_EQ(Sink.Boxes.size(), 2);
    EXPECT_TRUE(Sink.Boxes[0].Text.contains(greek)) << Sink.Boxes[0].Text.toStdString();
    EXPECT_TRUE(Sink.Boxes[0].Text.contains(QStringLiteral("ANSI code page")));
    EXPECT_EQ(Sink.Boxes[0].Flags & MB_ICONMASK, MB_ICONERROR);
    frm->Button1->click();
    EXPECT_EQ(LoadCustomFieldsList(), QStringList{QStringLiteral("Mood")});
}

TEST_F(CustomFieldsTest, TheMenuCommandRelabelsTheGridsUserFields)
{
    TLibraryFrm* w = Open();
    WhenModal<TCustomFieldsFrm>([](TCustomFieldsFrm* frm) {
        frm->InputQuery = [](const QString&, const QString&, QString& value) {
            value = QStringLiteral("Energy");
            return true;
        };
        frm->btAdd->click();
        frm->Button1->click();
    });
    w->Customfields1->trigger();
    // Names go to the user fields by position. Only one was entered, so the second column keeps
    // its default label.
    EXPECT_EQ(w->Grid()->Model()->headerData(lcUserField1, Qt::Horizontal).toString(), QStringLiteral("Energy"));
    EXPECT_EQ(w->Grid()->Model()->headerData(lcUserField2, Qt::Horizontal).toString(),
              QStringLiteral("(user field 2)"));
    EXPECT_TRUE(w->Tools1->actions().contains(w->Customfields1));
}

class SettingsFrmTest : public LibraryWindowTest {};

TEST_F(SettingsFrmTest, ControlsShowAndStoreBaseIni)
{
    Open();
    // Written before the form is built so that its captions pick up the translations. Only two
    // keys are given: cbVideo and the first list item keep their English text, and the quotes
    // around the second value are not part of it.
    WriteFileBytes(GetLangFileName(QString()), "[Main.Menus]\ncbAudio=Audiodateien\n"
                                               "[Options.Captions]\nfn1='Name + Ordner'\n");
    BaseIni->OverwriteCopy = true;
    BaseIni->IncludeVideo = true;
    BaseIni->MarkEmptyTags = false;
    BaseIni->ItemSpacing = 7;
    // TColor holds blue, green, red from the high byte down: 0x00336699 is red 99, green 66, blue
    // 33, the QColor the colour hook expects below.
    BaseIni->ListColor = 0x00336699;
    BaseIni->FilenameColumn = 5;
    BaseIni->TitleSortArtist = false;

    TSettingsFrm frm;
    frm.show();
    EXPECT_EQ(frm.windowTitle(), QStringLiteral("Settings"));
    EXPECT_EQ(frm.cbAudio->text(), QStringLiteral("Audiodateien"));
    EXPECT_EQ(frm.cbVideo->text(), QStringLiteral("Add video files"));
    EXPECT_EQ(frm.chFNColumn->itemText(0), QStringLiteral("Full path"));
    EXPECT_EQ(frm.chFNColumn->itemText(1), QStringLiteral("Name + Ordner"));
    EXPECT_TRUE(frm.cbOverwrite->isChecked());
    EXPECT_TRUE(frm.cbAudio->isChecked());
    EXPECT_TRUE(frm.cbVideo->isChecked());
    EXPECT_FALSE(frm.cbMarkEmpty->isChecked());
    EXPECT_EQ(frm.nbSpacing->value(), 7);
    EXPECT_EQ(frm.nbSpacing->maximum(), 50);
    EXPECT_EQ(frm.PanelColor(), TColor(0x00336699));
    // An index out of range shows the last item.
    EXPECT_EQ(frm.chFNColumn->currentIndex(), 1);
    EXPECT_FALSE(frm.chTitleSortArtist->isChecked());

    frm.cbOverwrite->setChecked(false);
    frm.cbAudio->setChecked(false);
    frm.nbSpacing->setValue(50);
    frm.chFNColumn->setCurrentIndex(0);
    frm.chTitleSortArtist->setChecked(true);
    frm.ColorDialog = [](QWidget*, QColor& c) {
        EXPECT_EQ(c, QColor(0x99, 0x66, 0x33));
        c = QColor(0x10, 0x20, 0x30);
        return true;
    };
    frm.pnBackColor->click();
    // Red 10, green 20, blue 30 come back as 0x00302010. Until Button1 is clicked the new colour
    // lives only in the panel, and BaseIni keeps the old one.
    EXPECT_EQ(frm.PanelColor(), TColor(0x00302010));
    EXPECT_EQ(BaseIni->ListColor, TColor(0x00336699));
    frm.Button1->click();
    EXPECT_FALSE(BaseIni->OverwriteCopy);
    EXPECT_FALSE(BaseIni->IncludeAudio);
    EXPECT_TRUE(BaseIni->IncludeVideo);
    EXPECT_EQ(BaseIni->ItemSpacing, 50);
    EXPECT_EQ(BaseIni->ListColor, TColor(0x00302010));
    EXPECT_EQ(BaseIni->FilenameColumn, 0);
    EXPECT_TRUE(BaseIni->TitleSortArtist);
}

TEST_F(SettingsFrmTest, CancelStoresNothingButAChosenFontAtOnce)
{
    Open();
    BaseIni->ListColor = 0x00336699;
    const TFontSetting before = BaseIni->ListViewFont;
    TSettingsFrm frm;
    frm.show();
    frm.FontDialog = [](QWidget*, QFont& f) {
        f.setFamily(QStringLiteral("DejaVu Serif"));
        f.setPixelSize(17);
        f.setBold(true);
        return true;
    };
    frm.btListFont->click();
    frm.btResetListColor->click();
    EXPECT_EQ(frm.PanelColor(), clWindow);
    frm.cbOverwrite->setChecked(!BaseIni->OverwriteCopy);
    const bool overwrite = BaseIni->OverwriteCopy;
    frm.Button2->click();
    EXPECT_EQ(BaseIni->ListViewFont.Name, QStringLiteral("DejaVu Serif"));
    // A pixel size is stored as a negative height, so 17 becomes -17.
    EXPECT_EQ(BaseIni->ListViewFont.Height, -17);
    EXPECT_EQ(BaseIni->ListViewFont.Style, int(fsBold));
    EXPECT_EQ(BaseIni->ListViewFont.Color, before.Color);
    EXPECT_EQ(BaseIni->ListColor, TColor(0x00336699));
    EXPECT_EQ(BaseIni->OverwriteCopy, overwrite);

    // A cancelled font dialog changes nothing.
    TSettingsFrm again;
    again.show();
    // The hook alters the font and still returns false, so the size of 30 must be thrown away and
    // not just left unset.
    again.FontDialog = [](QWidget*, QFont& f) {
        f.setPixelSize(30);
        return false;
    };
    again.btListFont->click();
    EXPECT_EQ(BaseIni->ListViewFont.Height, -17);
}

TEST_F(SettingsFrmTest, TheMenuCommandAppliesFontAndColourToTheGrid)
{
    TLibraryFrm* w = Open();
    OpenLibraryWith("Music", {"m/a.wav"});
    WhenModal<TSettingsFrm>([](TSettingsFrm* frm) {
        frm->FontDialog = [](QWidget*, QFont& f) {
            f.setPixelSize(19);
            return true;
        };
        frm->ColorDialog = [](QWidget*, QColor& c) {
            c = QColor(0xEE, 0xDD, 0xCC);
            return true;
        };
        frm->btListFont->click();
        frm->pnBackColor->click();
        frm->Button1->click();
    });
    QTreeView* view = w->Grid()->View();
    // Measured before the command runs, as the old height is needed for the comparison.
    const int rowHeight = view->visualRect(view->model()->index(0, 0)).height();
    w->Settings1->trigger();
    EXPECT_EQ(view->font().pixelSize(), 19);
    EXPECT_EQ(view->palette().color(QPalette::Base), QColor(0xEE, 0xDD, 0xCC));
    EXPECT_EQ(RowFiles().size(), 1);
    // The rows take the height of the new font at once.
    const int fontHeight = QFontMetrics(view->font()).boundingRect(QStringLiteral("Wy")).height();
    EXPECT_GT(view->visualRect(view->model()->index(0, 0)).height(), rowHeight);
    // Row height is the scaled sum of spacing and 6, plus the height of the sample text. With a
    // spacing of 4 and no scaling that is 10 pixels plus the text.
    EXPECT_EQ(view->visualRect(view->model()->index(0, 0)).height(),
              ScaleByDPI(BaseIni->ItemSpacing + 6) + fontHeight);
}

TEST_F(SettingsFrmTest, ColumnChooserVisibilityIsSavedAndRestored)
{
    TLibraryFrm* w = Open();
    QHeaderView* h = w->Grid()->View()->header();
    ASSERT_FALSE(h->isSectionHidden(lcTitle));
    const bool albumShown = !h->isSectionHidden(lcAlbum);
    // moveSection takes visual positions, while lcYear is a logical index, hence the conversion.
    h->moveSection(h->visualIndex(lcYear), 0);
    // Read while Title is still visible, because a hidden section reports a size of 0.
    const int titleWidth = h->sectionSize(lcTitle);
    EXPECT_TRUE(w->pmColumns->actions().contains(w->Columns1));

    WhenModal<TColumnsFrm>([](TColumnsFrm* frm) {
        EXPECT_EQ(frm->ListView1->count(), int(LibraryColumnCount));
        EXPECT_EQ(frm->ListView1->item(lcTitle)->text(), QStringLiteral("Title"));
        frm->ListView1->item(lcTitle)->setCheckState(Qt::Unchecked);
        // Album is flipped from whatever state it has, so the test does not depend on the default.
        // If it was shown it must now be hidden, which is why the later checks compare the hidden
        // flag with albumShown directly.
        frm->ListView1->item(lcAlbum)->setCheckState(frm->ListView1->item(lcAlbum)->checkState() == Qt::Checked
                                                         ? Qt::Unchecked
                                                         : Qt::Checked);
        frm->Button1->click();
    });
    w->Columns1->trigger();
    EXPECT_TRUE(h->isSectionHidden(lcTitle));
    EXPECT_EQ(h->isSectionHidden(lcAlbum), albumShown);
    EXPECT_EQ(h->visualIndex(lcYear), 0);

    // Closed and opened again: the choice stays, and Title comes back at
    // its width.
    Frm->close();
    // The old window is destroyed here and w and h dangle until both are fetched again from the
    // new one.
    Frm.reset();
    w = Open();
    h = w->Grid()->View()->header();
    EXPECT_TRUE(h->isSectionHidden(lcTitle));
    EXPECT_EQ(h->isSectionHidden(lcAlbum), albumShown);
    EXPECT_EQ(h->visualIndex(lcYear), 0);
    WhenModal<TColumnsFrm>([](TColumnsFrm* frm) {
        EXPECT_EQ(frm->ListView1->item(lcTitle)->checkState(), Qt::Unchecked);
        frm->ListView1->item(lcTitle)->setCheckState(Qt::Checked);
        frm->Button1->click();
    });
    w->Columns1Click();
    EXPECT_FALSE(h->isSectionHidden(lcTitle));
    EXPECT_EQ(h->sectionSize(lcTitle), titleWidth);
}

} // namespace
