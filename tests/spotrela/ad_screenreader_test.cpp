#include "spotrela/core/ad_blockscan.h"
#include "spotrela/forms/ad_adslistview.h"
#include "spotrela/forms/ad_grid.h"
#include "spotrela/forms/frm_adparams.h"
#include "spotrela/forms/frm_adsdialogs.h"
#include "spotrela/forms/frm_export.h"
#include "spotrela/forms/frm_prelistenblock.h"
#include "spotrela/forms/frm_reports.h"
#include "spotrela/forms/frm_settings.h"
#include "tests/spotrela/ad_formsenv.h"
#include "tests/support/sv_accessibilitywalk.h"

#include <QAccessible>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QStandardItemModel>
#include <QItemSelectionModel>
#include <QPushButton>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using adtest::AddAd;

namespace {

class AdScreenReader : public adformstest::AdWindowTest {
protected:
    static QString NameOf(QWidget* w)
    {
        QAccessibleInterface* i = QAccessible::queryAccessibleInterface(w);
        return i ? i->text(QAccessible::Name) : QString();
    }
};

// Every control of every Spotrela window that a screen reader can reach has a
// spoken name (fields are named by their labels, not by their values; the
// editable line of a list and a tab widget count as well), and no two buttons
// of a window share one.
TEST_F(AdScreenReader, EveryWindowNamesItsControls)
{
    AddAd(*S, QStringLiteral("Spot"), {Path(QStringLiteral("spot.wav"))}, {{1, 8, 0}});
    Open();
    EXPECT_EQ(svtest::SpokenNameFaults(Frm.get()), QStringList()) << "main window";

    TAdTrackPar* ad = SpotrelaIni->GetAdTracks()->GetItem(0)->GetValue();
    const struct {
        const char* Name;
        std::function<std::unique_ptr<QWidget>()> Make;
    } windows[] = {
        {"ad editor",
         [&] {
             auto f = std::make_unique<TAdParamsFrm>();
             f->A = ad;
             f->SetGroups(QStringLiteral("Morning"));
             return std::unique_ptr<QWidget>(std::move(f));
         }},
        {"bulk editor", [] { return std::unique_ptr<QWidget>(std::make_unique<TBulkEditFrm>()); }},
        {"settings", [] { return std::unique_ptr<QWidget>(std::make_unique<TSettingsFrm>()); }},
        {"export", [&] { return std::unique_ptr<QWidget>(std::make_unique<TExportFrm>(Frm.get())); }},
        {"overview", [] { return std::unique_ptr<QWidget>(std::make_unique<TAdsOverviewFrm>(TBlockWeek())); }},
        {"media plan", [&] { return std::unique_ptr<QWidget>(std::make_unique<TMediaPlanFrm>(ad)); }},
        {"block pre-listen", [&] { return std::unique_ptr<QWidget>(std::make_unique<TPrelistenBlockFrm>(Frm.get())); }},
        {"sweepers", [] { return std::unique_ptr<QWidget>(std::make_unique<TSweepersFrm>()); }},
        {"separators", [] { return std::unique_ptr<QWidget>(std::make_unique<TSeparatorsFrm>()); }},
        {"fillers", [] { return std::unique_ptr<QWidget>(std::make_unique<TFillersFrm>()); }},
        {"track list", [] { return std::unique_ptr<QWidget>(std::make_unique<TfrmAddTrackList>()); }},
        {"track selection", [] { return std::unique_ptr<QWidget>(std::make_unique<TSelectTrackFrm>()); }},
    };
    for (const auto& w : windows) {
        std::unique_ptr<QWidget> window = w.Make();
        // Shown, so that each window has translated and named its controls.
        window->show();
        QCoreApplication::processEvents();
        // A user reaches every page of a tabbed window, and the export's
        // remote part, which shows only while "Remote" is ticked.
        QStringList unnamed = svtest::SpokenNameFaultsOnEveryPage(window.get());
        if (auto* exportFrm = qobject_cast<TExportFrm*>(window.get()); exportFrm && !exportFrm->chRemote->isChecked()) {
            exportFrm->chRemote->click();
            QCoreApplication::processEvents();
            unnamed << svtest::SpokenNameFaults(window.get());
        }
        unnamed.removeDuplicates();
        EXPECT_EQ(unnamed, QStringList()) << w.Name;
        window->hide();
    }
}

// The grid's cells are table cells to a screen reader: the name says the
// day, the time, the number of ads and, while an ad is selected, whether it
// is placed there or not. No cell claims a checked state: the bridge to the
// screen reader cannot say that a cell can be checked, so the cells without
// it would go unannounced.
TEST_F(AdScreenReader, GridCellsSayTheirBlockAndPlacement)
{
    AddAd(*S, QStringLiteral("Current"), {}, {{2, 8, 30}});
    AddAd(*S, QStringLiteral("Other"), {}, {{2, 8, 30}, {3, 9, 0}});
    Open();
    Frm->List()->selectionModel()->select(Frm->ListModel()->index(0, 0),
                                          QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    ASSERT_NE(Frm->CurrentAd(), nullptr);
    EXPECT_TRUE(svtest::PumpEventsUntil([&] { return Frm->CountingDone(); }, 30000));

    QAccessibleInterface* grid = QAccessible::queryAccessibleInterface(Frm->GridView());
    ASSERT_NE(grid, nullptr);
    ASSERT_NE(grid->tableInterface(), nullptr);
    EXPECT_FALSE(grid->text(QAccessible::Name).isEmpty());
    auto cellAt = [&](int col, int row) { return grid->tableInterface()->cellAt(row - 1, col - 1); };
    const struct {
        int Col, Row;
        const char* Name;
    } cells[] = {
        {2, 2, "Monday 08:30, 2 ads, placed"},
        {3, 3, "Tuesday 09:00, 1 ad, not placed"},
        {1, 1, "Sunday 08:00, 0 ads, not placed"},
    };
    for (const auto& c : cells) {
        QAccessibleInterface* cell = cellAt(c.Col, c.Row);
        ASSERT_NE(cell, nullptr) << c.Name;
        EXPECT_EQ(cell->text(QAccessible::Name), QString::fromUtf8(c.Name));
        EXPECT_FALSE(cell->state().checked) << c.Name;
    }

    // A placement made with the mouse is spoken at once.
    Frm->GridToggleAt(1, 1);
    EXPECT_EQ(cellAt(1, 1)->text(QAccessible::Name), QStringLiteral("Sunday 08:00, 1 ad, placed"));

    // Without a selected ad there is no placement to speak of.
    Frm->List()->selectionModel()->clearSelection();
    EXPECT_EQ(cellAt(3, 3)->text(QAccessible::Name), QStringLiteral("Tuesday 09:00, 1 ad"));
}

// Every cell of the ads list has a spoken name, an empty one too (a date
// that is not set, the "#" of a group row).
TEST_F(AdScreenReader, EveryCellOfTheAdsListHasAName)
{
    AddAd(*S, QStringLiteral("Alone"), {}, {{2, 8, 30}});
    AddAd(*S, QStringLiteral("Grouped"), {}, {{2, 8, 30}})->DisplayGroup = QStringLiteral("Morning");
    Open();
    Frm->List()->expandAll();
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(Frm->List());
    ASSERT_NE(list, nullptr);
    QAccessibleTableInterface* table = list->tableInterface();
    ASSERT_NE(table, nullptr);
    ASSERT_EQ(table->rowCount(), 3); // the ad, the group, its ad
    QStringList unnamed;
    for (int r = 0; r < table->rowCount(); ++r)
        for (int c = 0; c < table->columnCount(); ++c) {
            QAccessibleInterface* cell = table->cellAt(r, c);
            if (!cell || cell->text(QAccessible::Name).trimmed().isEmpty())
                unnamed << QStringLiteral("%1,%2").arg(r).arg(c);
        }
    EXPECT_EQ(unnamed, QStringList());
}

// The ad editor's image buttons are named by what they do to the list.
TEST_F(AdScreenReader, TheAdEditorsImageButtonsHaveNames)
{
    TAdTrackPar a;
    TAdParamsFrm f;
    f.A = &a;
    f.show();
    EXPECT_EQ(NameOf(f.btAddTrack), QStringLiteral("Add tracks"));
    EXPECT_EQ(NameOf(f.btRemoveTrack), QStringLiteral("Delete track"));
    EXPECT_EQ(NameOf(f.cbPriority), QStringLiteral("Priority"));
    // A box and the date it switches on are told apart.
    EXPECT_EQ(NameOf(f.chStart), QStringLiteral("Start"));
    EXPECT_EQ(NameOf(f.dtStart), QStringLiteral("Start date"));
    EXPECT_EQ(NameOf(f.dtEnd), QStringLiteral("End date"));
    TBulkEditFrm b;
    b.show();
    EXPECT_EQ(NameOf(b.dtStart), QStringLiteral("Start date"));
    EXPECT_EQ(NameOf(b.dtEnd), QStringLiteral("End date"));
    EXPECT_EQ(NameOf(b.cbHEnd), QStringLiteral("End hour"));
}

} // namespace
