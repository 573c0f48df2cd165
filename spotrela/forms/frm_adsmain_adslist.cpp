// The main window's ads list: the tree of the ads and their groups, its
// sorting, search, selection, editing and drops.

#include "spotrela/forms/frm_adsmain.h"

#include "Common/com_lang.h"
#include "Common/forms/com_formstyle.h"
#include "Common/forms/frm_columns.h"
#include "Common/sv_entrykinds.h"
#include "Utils/nv_colors.h"
#include "Utils/nv_messagebox.h"
#include "spotrela/core/ad_adslistorder.h"
#include "spotrela/core/ad_adtrack.h"
#include "spotrela/core/ad_env.h"
#include "spotrela/core/ad_filefacts.h"
#include "spotrela/core/ad_settings.h"
#include "spotrela/forms/ad_adslistview.h"
#include "spotrela/forms/frm_adparams.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QFileInfo>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLineEdit>
#include <QLocale>
#include <QMap>
#include <QMenu>
#include <QMimeData>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QUrl>

#include <algorithm>

namespace {

// Turns a whole day number into the short date text of the default locale. A day number has no
// time part, so only the date half of the converted value is used.
QString DateText(qint64 day)
{
    return QLocale().toString(QtFromDateTime(double(day)).date(), QLocale::ShortFormat);
}

} // namespace

// ---------------------------------------------------------------------------

int TAdsMainFrm::NodeIndex(const QModelIndex& AIndex) const
{
    // The role sits on the item in column 0 alone, so an index from another column is first
    // brought to its sibling there. Group rows store -1 and an invalid index also gives -1, so
    // callers read a negative result as "not an ad".
    return AIndex.isValid() ? AIndex.siblingAtColumn(0).data(kAdIndexRole).toInt() : -1;
}

// Maps a tree row to its ad through the position stored in the row. The lookup goes through
// FListSettings, the settings the tree was last built from, and the range check gives nullptr for
// group rows and for positions past the end of the list.
TAdTrackPar* TAdsMainFrm::NodeAd(const QModelIndex& AIndex) const
{
    const int i = NodeIndex(AIndex);
    if (!FListSettings || i < 0 || i >= FListSettings->GetAdTracks()->Count())
        return nullptr;
    return FListSettings->GetAdTracks()->GetItem(i)->GetValue();
}

// Rebuilds the whole tree from the ad list. Rows refer to ads by position, so this has to run
// after ads are added, deleted or moved. The selection does not survive it: callers that want an
// ad selected afterwards call SelectAd once this has returned.
void TAdsMainFrm::RefreshList()
{
    if (!SpotrelaIni)
        return;
    TSpotrelaIni* S = SpotrelaIni;
    FListSettings = S;
    // A file may have come or gone since it was looked at.
    TAdFileFacts::Instance().Revalidate();
    // Removing the rows resets the scroll bar, so its value is kept here and put back when the
    // tree is filled again.
    const int scroll = FLV->verticalScrollBar()->value();
    FLV->setUpdatesEnabled(false);
    {
        // With the selection model blocked, emptying the tree does not announce a selection change
        // for rows that are going away. SelectionChanged is called by hand at the end instead,
        // when the new rows are in place.
        const QSignalBlocker block(FLV->selectionModel());
        FModel->removeRows(0, FModel->rowCount());
        FLV->SelectionOrder().clear();
    }
    QMap<QString, QStandardItem*> groups; // by the name without case
    const TAdTracks* tracks = S->GetAdTracks();
    for (int i = 0; i < tracks->Count(); ++i) {
        const TAdTrackPar* a = tracks->GetItem(i)->GetValue();
        QStandardItem* parent = FModel->invisibleRootItem();
        if (!a->DisplayGroup.isEmpty()) {
            // Ads whose group names differ only in case share one node: with "News" first and
            // "news" later, both go under "News", the spelling met first.
            const QString key = a->DisplayGroup.toCaseFolded();
            auto it = groups.find(key);
            if (it == groups.end()) {
                QList<QStandardItem*> row;
                auto* g = new QStandardItem(a->DisplayGroup);
                // The -1 marks the row as a group for NodeIndex and for the code that reads the
                // role directly. The name goes into its own role, which GroupCollapsed,
                // SortAdsList and ListDragDrop read back.
                g->setData(-1, kAdIndexRole);
                g->setData(a->DisplayGroup, kAdGroupRole);
                row << g;
                for (int c = 1; c < 8; ++c)
                    row << new QStandardItem();
                FModel->appendRow(row);
                it = groups.insert(key, g);
            }
            parent = *it;
        }
        QList<QStandardItem*> row;
        // One text per column. A stored priority of 49 shows as 50 in the extended range and as
        // (49 + 1) / 10 = 5 otherwise. The last column stays empty here, since the row's number is
        // known only after sorting; UpdateSiblingNumbers fills it.
        const QString texts[8] = {
            a->DisplayName.isEmpty() ? QStringLiteral("(no name)") : a->DisplayName,
            a->IsStart ? DateText(a->Start) : QString(),
            a->IsEnd ? DateText(a->End2) : QString(),
            QString::number(S->ExtendedPriorityRange ? a->Priority + 1 : (a->Priority + 1) / 10),
            QString::number(a->AltTracks.size()),
            a->AType,
            a->Comment,
            QString()};
        for (int c = 0; c < 8; ++c) {
            auto* item = new QStandardItem(texts[c].isEmpty() ? QStringLiteral(" ") : texts[c]);
            item->setDropEnabled(true);
            row << item;
        }
        // The position in the ad list, not in the tree. Sorting and grouping move the row but
        // leave this number valid.
        row[0]->setData(i, kAdIndexRole);
        parent->appendRow(row);
    }
    // Names of groups that no longer have an ad are dropped from the stored collapsed groups. The
    // loop runs backwards so that removeAt does not shift entries still to be checked.
    QStringList minimized = S->GetMinimizedGroups();
    for (int i = int(minimized.size()) - 1; i >= 0; --i)
        if (!groups.contains(minimized[i].toCaseFolded()))
            minimized.removeAt(i);
    S->SetMinimizedGroups(minimized);
    for (QStandardItem* g : groups) {
        const QString name = g->data(kAdGroupRole).toString();
        const bool collapsed = minimized.contains(name, Qt::CaseInsensitive);
        // Blocked so that restoring the stored state does not emit the view's own expanded and
        // collapsed signals, as a click by the user would.
        const QSignalBlocker block(FLV);
        FLV->setExpanded(g->index(), !collapsed);
    }
    FLV->verticalScrollBar()->setValue(scroll);
    // Sorting comes before the search filter because the filter hides rows by their position,
    // which the sort changes.
    SortAdsList();
    StartTrackCounting();
    ApplySearchFilter();
    FLV->setUpdatesEnabled(true);
    SelectionChanged();
}

// Records a group's collapsed state in the settings, from which RefreshList restores it after each
// rebuild. Ad rows and groups without a name are ignored.
void TAdsMainFrm::GroupCollapsed(const QModelIndex& AIndex, bool ACollapsed)
{
    if (!SpotrelaIni || NodeIndex(AIndex) >= 0)
        return;
    const QString name = AIndex.siblingAtColumn(0).data(kAdGroupRole).toString();
    if (name.isEmpty())
        return;
    QStringList groups = SpotrelaIni->GetMinimizedGroups();
    if (ACollapsed) {
        if (!groups.contains(name, Qt::CaseInsensitive))
            groups << name;
    } else {
        // Removes the name in whatever case it was stored, backwards so that the indexes still to
        // be visited stay right.
        for (int i = int(groups.size()) - 1; i >= 0; --i)
            if (groups[i].compare(name, Qt::CaseInsensitive) == 0)
                groups.removeAt(i);
    }
    SpotrelaIni->SetMinimizedGroups(groups);
}

void TAdsMainFrm::HeaderClick(int AColumn)
{
    FSort.HeaderClick(AColumn);
    SortAdsList();
}

// Sorts by taking the rows out of the model, ordering them and putting them back, first at the top
// level and then inside each group. The view forgets selection and expansion for rows that are
// taken out, so both are saved before and restored after.
void TAdsMainFrm::SortAdsList()
{
    FLV->header()->setSortIndicator(FSort.Column, FSort.Descending ? Qt::DescendingOrder : Qt::AscendingOrder);
    const TAdsListOrder order(FListSettings ? FListSettings->GetAdTracks() : nullptr, FSort);
    auto nodeOf = [](QStandardItem* it) {
        // An ad is passed on by its position in the list and a group by its caption, since a group
        // has no ad to compare by.
        const int i = it->data(kAdIndexRole).toInt();
        return TAdsListNode{i, i < 0 ? it->text() : QString()};
    };
    auto less = [&](QStandardItem* a, QStandardItem* b) { return order(nodeOf(a), nodeOf(b)); };
    // Read before any row is taken out, in the order the ads were selected, so that SelectionOrder
    // can be refilled in the same order below.
    QList<int> selected = SelectedAdIndexes(true);
    // The selection is taken apart and rebuilt here, yet the selected ads are the same at the end,
    // so no change is signalled to the rest of the window.
    const QSignalBlocker block(FLV->selectionModel());
    auto sortChildren = [&](QStandardItem* parent) {
        QList<QList<QStandardItem*>> rows;
        // takeRow hands the items over without deleting them, and appendRow gives them back to the
        // model. Between the two only this list holds them.
        while (parent->rowCount() > 0)
            rows << parent->takeRow(0);
        // Being stable, the sort leaves rows that compare equal in the order they had. After
        // RefreshList that is the order of the ad list; after a header click it is the order of
        // the sort before.
        std::stable_sort(rows.begin(), rows.end(),
                         [&](const QList<QStandardItem*>& a, const QList<QStandardItem*>& b) { return less(a[0], b[0]); });
        for (const auto& row : rows)
            parent->appendRow(row);
    };
    // Names and not indexes are kept, because the model indexes of the groups stop being valid
    // once their rows are taken out.
    QStringList expanded;
    for (int r = 0; r < FModel->rowCount(); ++r) {
        QStandardItem* it = FModel->item(r);
        if (it->data(kAdIndexRole).toInt() < 0 && FLV->isExpanded(it->index()))
            expanded << it->data(kAdGroupRole).toString();
    }
    sortChildren(FModel->invisibleRootItem());
    for (int r = 0; r < FModel->rowCount(); ++r) {
        QStandardItem* it = FModel->item(r);
        if (it->data(kAdIndexRole).toInt() < 0) {
            sortChildren(it);
            const QSignalBlocker b2(FLV);
            FLV->setExpanded(it->index(), expanded.contains(it->data(kAdGroupRole).toString()));
        }
    }
    // The numbers show final positions, so they are written only after every level has been
    // sorted.
    UpdateSiblingNumbers();
    FLV->SelectionOrder().clear();
    for (int idx : selected) {
        // Searches all levels, since the ad may now be at the top or inside a group. The whole row
        // is selected, to match what selectedRows expects.
        std::function<void(QStandardItem*)> find = [&](QStandardItem* p) {
            for (int r = 0; r < p->rowCount(); ++r) {
                QStandardItem* c = p->child(r);
                if (c->data(kAdIndexRole).toInt() == idx)
                    FLV->selectionModel()->select(c->index(),
                                                  QItemSelectionModel::Select | QItemSelectionModel::Rows);
                find(c);
            }
        };
        find(FModel->invisibleRootItem());
        FLV->SelectionOrder() << idx;
    }
    // The view does not hear of the selection restored while signals were blocked, so it is
    // repainted explicitly.
    FLV->viewport()->update();
}

// Writes each ad's place among its siblings into column 7, starting again at 1 inside each group.
// Group rows take up a place but show no number: an ad, a group and an ad at the top level read 1,
// blank, 3.
void TAdsMainFrm::UpdateSiblingNumbers()
{
    std::function<void(QStandardItem*)> number = [&](QStandardItem* p) {
        for (int r = 0; r < p->rowCount(); ++r) {
            QStandardItem* c = p->child(r);
            if (c->data(kAdIndexRole).toInt() >= 0 && p->child(r, 7))
                p->child(r, 7)->setText(QString::number(r + 1));
            number(c);
        }
    };
    number(FModel->invisibleRootItem());
}

// Hides the rows whose display name does not contain the search text, ignoring case. An empty text
// shows everything. Group names are not searched.
void TAdsMainFrm::ApplySearchFilter()
{
    const QString text = FSearch->text().toLower();
    for (int r = 0; r < FModel->rowCount(); ++r) {
        QStandardItem* it = FModel->item(r);
        if (it->data(kAdIndexRole).toInt() >= 0) {
            const TAdTrackPar* a = NodeAd(it->index());
            FLV->setRowHidden(r, QModelIndex(), !text.isEmpty() && !(a && a->DisplayName.toLower().contains(text)));
            continue;
        }
        // A group stays visible as long as one of its ads does. RefreshList creates a group only
        // for an ad that belongs to it, so with an empty search text no group is hidden.
        bool any = false;
        for (int c = 0; c < it->rowCount(); ++c) {
            const TAdTrackPar* a = NodeAd(it->child(c)->index());
            const bool visible = text.isEmpty() || (a && a->DisplayName.toLower().contains(text));
            FLV->setRowHidden(c, it->index(), !visible);
            any = any || visible;
        }
        FLV->setRowHidden(r, QModelIndex(), !any);
    }
}

// Returns the list positions of the selected ads, leaving out group rows. The order is that of the
// tree from top to bottom, or, if asked for, the order in which the ads were selected.
QList<int> TAdsMainFrm::SelectedAdIndexes(bool ASelectionOrder) const
{
    QList<int> tree;
    const QModelIndexList rows = FLV->selectionModel()->selectedRows(0);
    std::function<void(const QModelIndex&)> walk = [&](const QModelIndex& parent) {
        for (int r = 0; r < FModel->rowCount(parent); ++r) {
            const QModelIndex i = FModel->index(r, 0, parent);
            if (FLV->selectionModel()->isSelected(i) && i.data(kAdIndexRole).toInt() >= 0)
                tree << i.data(kAdIndexRole).toInt();
            walk(i);
        }
    };
    walk(QModelIndex());
    if (!ASelectionOrder)
        return tree;
    // SelectionOrder may hold ads no longer selected, or miss some that are. With 2, 5, 7 selected
    // in the tree and an order of 7, 9, 2, the first loop gives 7, 2 and skips 9, and the second
    // adds 5.
    QList<int> out;
    for (int i : FLV->SelectionOrder())
        if (tree.contains(i) && !out.contains(i))
            out << i;
    for (int i : tree)
        if (!out.contains(i))
            out << i;
    return out;
}

bool TAdsMainFrm::FirstSelectedIsGroup() const
{
    return !FirstSelectedGroup().isNull();
}

// A null string, not merely an empty one, means that no group was found; FirstSelectedIsGroup and
// EnableGroup both test for null. A real group's name is never empty, because RefreshList makes
// nodes only for names with text.
QString TAdsMainFrm::FirstSelectedGroup() const
{
    std::function<QString(const QModelIndex&)> walk = [&](const QModelIndex& parent) -> QString {
        for (int r = 0; r < FModel->rowCount(parent); ++r) {
            const QModelIndex i = FModel->index(r, 0, parent);
            if (FLV->selectionModel()->isSelected(i)) {
                if (i.data(kAdIndexRole).toInt() < 0)
                    return i.data(kAdGroupRole).toString();
                return QString(); // null: the first selected is an ad
            }
            const QString sub = walk(i);
            if (!sub.isNull() || FLV->selectionModel()->isSelected(i))
                return sub;
        }
        return QString();
    };
    return walk(QModelIndex());
}

// AIndex is a position in the ad list, so the row has to be searched for: sorting and groups put
// it elsewhere in the tree. If no row carries it, the present selection is left alone.
void TAdsMainFrm::SelectAd(int AIndex)
{
    std::function<QModelIndex(const QModelIndex&)> find = [&](const QModelIndex& parent) -> QModelIndex {
        for (int r = 0; r < FModel->rowCount(parent); ++r) {
            const QModelIndex i = FModel->index(r, 0, parent);
            if (i.data(kAdIndexRole).toInt() == AIndex)
                return i;
            const QModelIndex sub = find(i);
            if (sub.isValid())
                return sub;
        }
        return {};
    };
    const QModelIndex i = find(QModelIndex());
    if (!i.isValid())
        return;
    FLV->selectionModel()->clearSelection();
    // NoUpdate moves only the current index, which the keyboard starts from; the selection itself
    // is set by the next call, for the whole row.
    FLV->selectionModel()->setCurrentIndex(i, QItemSelectionModel::NoUpdate);
    FLV->selectionModel()->select(i, QItemSelectionModel::Select | QItemSelectionModel::Rows);
    FLV->scrollTo(i);
}

// Exactly one selected ad becomes the current one. Nothing selected, several rows or a group all
// give nullptr, so commands that work on CurrentAd do nothing then.
void TAdsMainFrm::SelectionChanged()
{
    TAdTrackPar* current = nullptr;
    const QModelIndexList rows = FLV->selectionModel()->selectedRows(0);
    if (rows.size() == 1 && NodeIndex(rows.first()) >= 0) {
        // Choosing a single ad ends the display of the block test's warnings, which FinishTest
        // switched on.
        FShowWarnings = false;
        current = NodeAd(rows.first());
    }
    SetCurrentAd(current);
}

// Gives the group names in use, one per line and sorted without regard to case. Names differing
// only in case appear once, in the spelling found first. BuildListMenu splits the text again at
// the line breaks.
QString TAdsMainFrm::GetGroupsText() const
{
    QStringList out;
    if (!SpotrelaIni)
        return QString();
    const TAdTracks* t = SpotrelaIni->GetAdTracks();
    for (int i = 0; i < t->Count(); ++i) {
        const QString g = t->GetItem(i)->GetValue()->DisplayGroup;
        if (!g.isEmpty() && !out.contains(g, Qt::CaseInsensitive))
            out << g;
    }
    std::sort(out.begin(), out.end(),
              [](const QString& a, const QString& b) { return QString::compare(a, b, Qt::CaseInsensitive) < 0; });
    return out.join(QLatin1Char('\n'));
}

void TAdsMainFrm::AddTrack()
{
    if (!FDialogs.EditAd || !SpotrelaIni)
        return;
    TAdTrackPar ad;
    if (FDialogs.EditAd(&ad, GetGroupsText()) != 1)
        return;
    // Reached only when the dialog returned 1, so a cancelled dialog leaves no empty ad behind.
    // The new ad is the last in the list, hence Count() - 1 below, and its row exists only after
    // RefreshList.
    SpotrelaIni->GetAdTracks()->Add()->SetValue(&ad);
    RefreshList();
    SelectAd(SpotrelaIni->GetAdTracks()->Count() - 1);
    ChangedInMemory();
}

void TAdsMainFrm::EditClick()
{
    const int n = int(FLV->selectionModel()->selectedRows(0).size());
    if (n == 1)
        EditCurrentAd();
    else if (n > 1)
        BulkEditSelected();
}

void TAdsMainFrm::EditCurrentAd()
{
    TAdTrackPar* ad = CurrentAd();
    if (!ad || !FDialogs.EditAd)
        return;
    if (FDialogs.EditAd(ad, GetGroupsText()) != 1)
        return;
    SaveAds(false);
    RefreshList();
    ScheduleBlockDisplay();
    // The rebuild has dropped the selection, so the ad is selected again by its position, looked
    // up from its pointer.
    SelectAd(SpotrelaIni->GetAdTracks()->IndexOf(ad));
}

void TAdsMainFrm::BulkEditSelected()
{
    if (!FDialogs.BulkEdit)
        return;
    // Only an accepted dialog marks the ads as changed, but the tree and the block panel are
    // brought up to date either way.
    if (FDialogs.BulkEdit() == QDialog::Accepted)
        ChangedInMemory();
    RefreshList();
    ScheduleBlockDisplay();
}

void TAdsMainFrm::DeleteSelected()
{
    if (!SpotrelaIni || FLV->selectionModel()->selectedRows(0).isEmpty())
        return;
    if (MyMessageBox(LangString(31).isEmpty() ? QStringLiteral("Are you sure?") : LangString(31),
                     QStringLiteral("Delete"), MB_YESNO | MB_ICONWARNING) != IDYES)
        return;
    QList<int> ads = SelectedAdIndexes(false);
    // The topmost selected ad, taken while the list is still in tree order. After the deletion
    // SelectAd goes to whichever ad now has that position, so the user stays near the same place.
    const int first = ads.isEmpty() ? -1 : ads.first();
    // Highest position first, because each deletion moves the later ads down by one. Deleting 2
    // before 5 would remove the ad that used to be at 6.
    std::sort(ads.begin(), ads.end(), std::greater<int>());
    // The current ad is let go before anything is deleted, so that the window does not keep a
    // pointer to an ad that is gone.
    SetCurrentAd(nullptr);
    {
        const QSignalBlocker block(FLV->selectionModel());
        FLV->selectionModel()->clearSelection();
    }
    for (int i : ads)
        SpotrelaIni->GetAdTracks()->Delete(i);
    ChangedInMemory();
    RefreshList();
    ScheduleBlockDisplay();
    SelectAd(first);
}

// Fills the menu anew each time it is shown, as both the groups in use and the kind of row
// selected may have changed.
void TAdsMainFrm::BuildListMenu()
{
    pmList->clear();
    QMenu* setGroup = pmList->addMenu(QStringLiteral("Set group"));
    setGroup->setObjectName(QStringLiteral("Setgroup1"));
    QAction* none = setGroup->addAction(sNoGroup);
    connect(none, &QAction::triggered, this, [this] { SetGroup(QString()); });
    QAction* newGroup = setGroup->addAction(sNewGroup);
    connect(newGroup, &QAction::triggered, this, &TAdsMainFrm::NewGroupClick);
    setGroup->addSeparator();
    const QString groups = GetGroupsText();
    for (const QString& g : groups.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        // A single & in a menu text would mark a shortcut key, so "R&B" is written as "R&&B". The
        // action keeps the unchanged name for SetGroup.
        QAction* a = setGroup->addAction(QString(g).replace(QLatin1Char('&'), QLatin1String("&&")));
        connect(a, &QAction::triggered, this, [this, g] { SetGroup(g); });
    }
    QAction* dup = pmList->addAction(QStringLiteral("Duplicate"));
    dup->setObjectName(QStringLiteral("Duplicate1"));
    connect(dup, &QAction::triggered, this, &TAdsMainFrm::DuplicateClick);
    QAction* enable = pmList->addAction(QStringLiteral("Enable All"));
    enable->setObjectName(QStringLiteral("EnableAll1"));
    connect(enable, &QAction::triggered, this, [this] { EnableGroup(true); });
    QAction* disable = pmList->addAction(QStringLiteral("Disable All"));
    disable->setObjectName(QStringLiteral("DisableAll1"));
    connect(disable, &QAction::triggered, this, [this] { EnableGroup(false); });
    // Setting a group and duplicating apply to ads, enabling and disabling to a whole group, so
    // only the matching pair is shown.
    const bool group = FirstSelectedIsGroup();
    setGroup->menuAction()->setVisible(!group);
    dup->setVisible(!group);
    enable->setVisible(group);
    disable->setVisible(group);
}

void TAdsMainFrm::ShowListMenu(const QPoint& AGlobalPos)
{
    BuildListMenu();
    pmList->popup(AGlobalPos);
}

// An empty name takes the selected ads out of their group, and RefreshList then puts them at the
// top level.
void TAdsMainFrm::SetGroup(const QString& AGroup)
{
    const QList<int> ads = SelectedAdIndexes(false);
    if (ads.isEmpty())
        return;
    for (int i : ads)
        SpotrelaIni->GetAdTracks()->GetItem(i)->GetValue()->DisplayGroup = AGroup;
    ChangedInMemory();
    RefreshList();
}

void TAdsMainFrm::NewGroupClick()
{
    QString name;
    if (!FDialogs.InputQuery || !FDialogs.InputQuery(QStringLiteral("New group"), QString(), name))
        return;
    SetGroup(name);
}

void TAdsMainFrm::DuplicateClick()
{
    // There is a current ad only while exactly one ad is selected. The duplicate goes to the end
    // of the list and is then selected.
    if (!CurrentAd())
        return;
    SpotrelaIni->GetAdTracks()->Add()->SetValue(CurrentAd());
    RefreshList();
    SelectAd(SpotrelaIni->GetAdTracks()->Count() - 1);
    ChangedInMemory();
}

// Finds the ads by group name in the list and not by the rows under the node, so ads hidden by the
// search are switched too. The names are compared without case, as RefreshList groups them.
void TAdsMainFrm::EnableGroup(bool AActive)
{
    const QString group = FirstSelectedGroup();
    if (group.isNull())
        return;
    const TAdTracks* t = SpotrelaIni->GetAdTracks();
    for (int i = 0; i < t->Count(); ++i) {
        TAdTrackPar* a = t->GetItem(i)->GetValue();
        if (a->DisplayGroup.compare(group, Qt::CaseInsensitive) == 0)
            a->Active = AActive;
    }
    ChangedInMemory();
    ScheduleBlockDisplay();
    FLV->viewport()->update();
}

// Moves the selected ads to another group, another place in the list, or both. Dropping on a group
// changes only the group; dropping on an ad at positions 0 to 2 takes over that ad's group and its
// place. Any other position on an ad leaves the group empty, so the ads go to the top level.
void TAdsMainFrm::ListDragDrop(const QModelIndex& ATarget, int APosition)
{
    const QList<int> selected = SelectedAdIndexes(true);
    if (FLV->selectionModel()->selectedRows(0).size() > 500 || !ATarget.isValid())
        return;
    QString group;
    int target = -1;
    const QModelIndex t0 = ATarget.siblingAtColumn(0);
    if (NodeIndex(t0) < 0) {
        group = t0.data(kAdGroupRole).toString();
    } else if (APosition >= 0 && APosition <= 2) {
        target = NodeIndex(t0);
        if (t0.parent().isValid())
            group = t0.parent().data(kAdGroupRole).toString();
    }
    TAdTracks* tracks = SpotrelaIni->GetAdTracks();
    // Pointers are collected first because every Move shifts positions in the list. Each ad's
    // present position is looked up again just before it is moved.
    QList<TAdTrackPar*> ads;
    for (int i : selected) {
        TAdTrackPar* a = tracks->GetItem(i)->GetValue();
        a->DisplayGroup = group;
        ads << a;
    }
    if (target >= 0 && target < tracks->Count()) {
        for (TAdTrackPar* a : ads) {
            const int from = tracks->IndexOf(a);
            if (from < 0) {
                MyMessageBox(QStringLiteral("Event does not exist in the list."), QStringLiteral("Error"),
                             MB_ICONERROR);
                break;
            }
            tracks->Move(from, target);
        }
    }
    ChangedInMemory();
    // Posted and not done at once, so that the tree is updated when control is back in the event
    // loop and not while the view is still handling the drop. The event queue deletes the event.
    QCoreApplication::postEvent(this, new QEvent(QEvent::Type(QEvent::User + WM_ADS_UPDATELIST)));
}

// Each test that applies overrides the ones before it, so the order is the ranking: inactive wins
// over a missing file, that over not started yet, and that over expired.
int TAdsMainFrm::AdTextColor(const TAdTrackPar* A) const
{
    TColor c = TColorFromQColor(FLV->palette().color(QPalette::Text));
    const TDateTime now = AdNow();
    // The end hour counts in full: with EndH 17 the ad is valid through 17:59:59 on its last day.
    // The start below has no such addition, so StartH 8 begins at 8:00.
    if (A->IsEnd && now > double(A->End2) + A->EndH / 24.0 + 59.0 / 1440.0 + 59.0 / 86400.0)
        c = RGB(128, 128, 128);
    if (A->IsStart && now < double(A->Start) + A->StartH / 24.0)
        c = FIsDarkTheme ? RGB(0, 162, 232) : RGB(0, 0, 255);
    // The files are looked at on a worker: a file not looked at yet counts
    // as there, and the list is repainted when the answers come.
    bool playable = !A->AltTracks.isEmpty();
    for (const QString& f : A->AltTracks)
        if (TAdFileFacts::Instance().IsFile(f) == false) {
            // One missing file is enough to mark the ad, even if its other files are there. An ad
            // without files is marked as well.
            playable = false;
            break;
        }
    if (!playable)
        c = RGB(255, 0, 0);
    if (!A->Active)
        c = RGB(200, 200, 200);
    return c;
}

// An ad's own colour wins, with clWindow meaning that none is set. Otherwise rows alternate: even
// positions get a shade of the base colour, lighter on a dark base and slightly darker on a light
// one.
int TAdsMainFrm::AdBackColor(const TAdTrackPar* A, int ASiblingPos) const
{
    if (A->BgColor != clWindow)
        return ColorToRGB(A->BgColor);
    const TColor l = TColorFromQColor(FLV->palette().color(QPalette::Base));
    const TColor s = ColorLuminance(l) < 100 ? ScaleColorBrightness(l, 0.2) : ScaleColorBrightness(l, -0.03);
    return ASiblingPos % 2 == 0 ? s : l;
}

void TAdsMainFrm::ShowColumns()
{
    TColumnsFrm::ShowForm(FLV, this);
}

// ---------------------------------------------------------------------------
// Files dropped on the window

void TAdsMainFrm::dragEnterEvent(QDragEnterEvent* event)
{
    // Accepts anything with URLs while dragging; dropEvent later keeps only the local files and
    // ignores the drop if there are none.
    if (event->mimeData()->hasUrls())
        event->acceptProposedAction();
}

void TAdsMainFrm::dropEvent(QDropEvent* event)
{
    QStringList files;
    for (const QUrl& u : event->mimeData()->urls())
        if (u.isLocalFile())
            files << u.toLocalFile();
    if (files.isEmpty())
        return;
    event->acceptProposedAction();
    DropFiles(files);
}

void TAdsMainFrm::DropFiles(const QStringList& AFiles)
{
    QStringList taken;
    for (const QString& f : AFiles) {
        const QFileInfo fi(f);
        // Folders and playlists are taken as they are, other files only by a supported extension.
        // A file without an extension is therefore left out unless it counts as a playlist.
        if (fi.isDir() || IsPlaylistFile(f) ||
            (!fi.suffix().isEmpty() && IsSupportedFileExt(QLatin1Char('.') + fi.suffix())))
            taken << f;
    }
    bool added = false;
    for (const QString& f : FilesPlaylistsCanHold(taken)) {
        // Each entry becomes an ad of its own with that one track, named after the file.
        TAdTrackPar* ad = SpotrelaIni->GetAdTracks()->Add()->GetValue();
        ad->AltTracks = QStringList{f};
        ad->DisplayName = GetDisplayFileName(f, false);
        added = true;
    }
    if (added)
        ChangedInMemory();
    RefreshList();
    ScheduleBlockDisplay();
}
