/*
 * Edits the track's season through two pairs of month and day lists. The dates live outside the
 * dialog in SeasonStart and SeasonEnd: the first showEvent reads them into the lists and accept
 * writes them back. In each list the item index is the month or day number itself, with the empty
 * item 0 standing for "not set". Changing a month refills its day list through FillDays, so a
 * month has to be selected before its day.
 */
#include "clipvane/forms/frmdates.h"

#include "Common/com_lang.h"
#include "Common/forms/com_formstyle.h"
#include "Utils/controls/nv_accessiblecontrols.h"
#include "Utils/controls/nv_wheelfocus.h"
#include "clipvane/core/cv_season.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QVBoxLayout>

#include <tuple>
#include <utility>

// Creates the lists empty; showEvent fills them. The month signals are connected here already, so
// they also fire while showEvent adds the months.
TDatesFrm::TDatesFrm(QWidget* owner) : QDialog(owner)
{
    setObjectName(QStringLiteral("DatesFrm"));
    setWindowTitle(QStringLiteral("Edit start and end dates"));
    auto* root = new QVBoxLayout(this);
    auto* grid = new QGridLayout;
    const auto list = [this](const char* name, int rows) {
        // Named by its label, not by the month or day it shows.
        auto* c = new TNvComboBox(this);
        c->setObjectName(QLatin1String(name));
        c->setMaxVisibleItems(rows);
        return c;
    };
    // Thirteen rows show the empty item and all twelve months at once; a longer day list scrolls.
    cbStartMonth = list("cbStartMonth", 13);
    cbStartDay = list("cbStartDay", 12);
    cbEndMonth = list("cbEndMonth", 13);
    cbEndDay = list("cbEndDay", 12);
    auto* startLabel = new QLabel(QStringLiteral("Start date"), this);
    startLabel->setObjectName(QStringLiteral("lbStart"));
    auto* endLabel = new QLabel(QStringLiteral("End date"), this);
    endLabel->setObjectName(QStringLiteral("lbEnd"));
    startLabel->setBuddy(cbStartMonth);
    endLabel->setBuddy(cbEndMonth);
    // The words that tell a screen reader which list of a date it is on,
    // translated with the window.
    for (const auto& [name, text] : {std::pair{"lbMonth", "month"}, std::pair{"lbDay", "day"}}) {
        auto* hidden = new QLabel(QLatin1String(text), this);
        hidden->setObjectName(QLatin1String(name));
        hidden->hide();
    }
    grid->addWidget(startLabel, 0, 0);
    grid->addWidget(cbStartMonth, 0, 1);
    grid->addWidget(cbStartDay, 0, 2);
    grid->addWidget(endLabel, 1, 0);
    grid->addWidget(cbEndMonth, 1, 1);
    grid->addWidget(cbEndDay, 1, 2);
    root->addLayout(grid);
    auto* buttons = new QDialogButtonBox(this);
    QPushButton* reset = buttons->addButton(QStringLiteral("Reset"), QDialogButtonBox::ResetRole);
    reset->setObjectName(QStringLiteral("btnReset"));
    QPushButton* ok = buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole);
    ok->setObjectName(QStringLiteral("btnOK"));
    ok->setDefault(true);
    QPushButton* cancel = buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("btnCancel"));
    root->addWidget(buttons);
    connect(reset, &QPushButton::clicked, this, &TDatesFrm::Reset);
    // accept is virtual, so this connection reaches TDatesFrm::accept, which stores the dates
    // before closing.
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // The new index is passed on as the month number: 0 for the empty item, 1 for January.
    connect(cbStartMonth, &QComboBox::currentIndexChanged, this, [this](int m) { FillDays(cbStartDay, m); });
    connect(cbEndMonth, &QComboBox::currentIndexChanged, this, [this](int m) { FillDays(cbEndDay, m); });
    WheelChangesOnlyFocused(this);
}

// Fills and selects on the first show only; a later show keeps the lists as the user left them.
void TDatesFrm::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    if (FShown)
        return;
    FShown = true;
    TranslateForm(this, QStringLiteral("Clipvane.Dates"), false);
    InitFormFont(this);
    // Has to follow TranslateForm, as the spoken names are put together from the translated
    // labels.
    NameLists();
    const QLocale locale;
    for (QComboBox* months : {cbStartMonth, cbEndMonth}) {
        months->clear();
        // The empty item comes first so that index and month number agree; FillDays and accept
        // rely on it.
        months->addItem(QString());
        for (int m = 1; m <= 12; ++m)
            months->addItem(locale.standaloneMonthName(m, QLocale::LongFormat));
    }
    const auto select = [](QComboBox* months, QComboBox* days, const QString& season) {
        const int m = SeasonMonth(season);
        // A month outside 0 to 12 selects the empty item.
        months->setCurrentIndex(m >= 0 && m <= 12 ? m : 0);
        // Called directly because setCurrentIndex sends no signal when the month index stays the
        // same. The days must be there before one can be selected.
        FillDays(days, months->currentIndex());
        const int d = SeasonDay(season);
        // A day the month lacks falls back to the empty item: with 30 days the list has 31 items,
        // so a stored 31 is out of range.
        days->setCurrentIndex(d >= 0 && d < days->count() ? d : 0);
    };
    select(cbStartMonth, cbStartDay, SeasonStart);
    select(cbEndMonth, cbEndDay, SeasonEnd);
}

// Joins a date's caption and the hidden word for the part, giving for example "Start date month".
// The & that marks a shortcut key is removed so that it is not part of the name.
void TDatesFrm::NameLists()
{
    const auto text = [this](const char* name) {
        const auto* label = findChild<QLabel*>(QLatin1String(name));
        return label ? label->text().remove(QLatin1Char('&')) : QString();
    };
    const QString month = text("lbMonth");
    const QString day = text("lbDay");
    for (const auto& [caption, monthList, dayList] :
         {std::tuple{text("lbStart"), cbStartMonth, cbStartDay}, std::tuple{text("lbEnd"), cbEndMonth, cbEndDay}}) {
        monthList->setAccessibleName(caption + QLatin1Char(' ') + month);
        dayList->setAccessibleName(caption + QLatin1Char(' ') + day);
    }
}

void TDatesFrm::FillDays(QComboBox* days, int month)
{
    // Remembered before clear, which resets the index to -1.
    const int selected = days->currentIndex();
    days->clear();
    days->addItem(QString());
    const int n = SeasonDaysInMonth(month);
    for (int d = 1; d <= n; ++d)
        days->addItem(QString::number(d));
    // Day 15 stays selected in any month that has it. Going from 31 to a month of 30 days selects
    // the empty item, not day 30.
    days->setCurrentIndex(selected >= 0 && selected < days->count() ? selected : 0);
}

// Changes the lists only. The dialog stays open, and the stored dates remain until OK.
void TDatesFrm::Reset()
{
    for (QComboBox* c : {cbStartMonth, cbStartDay, cbEndMonth, cbEndDay})
        c->setCurrentIndex(0);
}

// Both dates are stored before QDialog::accept ends the modal loop, so the caller of
// EditSeasonDates finds them in place.
void TDatesFrm::accept()
{
    // The indices serve directly as numbers: items 3 and 5 are March 5. A list without a selection
    // reports -1, which max turns into 0, the value for "not set".
    SeasonStart = MakeSeasonDate(std::max(cbStartMonth->currentIndex(), 0), std::max(cbStartDay->currentIndex(), 0));
    SeasonEnd = MakeSeasonDate(std::max(cbEndMonth->currentIndex(), 0), std::max(cbEndDay->currentIndex(), 0));
    QDialog::accept();
}

// Only the way the dialog closed is returned; the dates themselves are in SeasonStart and
// SeasonEnd.
bool EditSeasonDates(QWidget* owner)
{
    TDatesFrm dialog(owner);
    return dialog.exec() == QDialog::Accepted;
}
