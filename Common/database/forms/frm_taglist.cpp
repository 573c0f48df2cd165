/*
 * Edits a working copy of the tag vocabulary and turns the user's marks into a TAB-separated pick.
 * PrepareShow loads the copy; each edit then changes FTags, sets FModified and has RefreshList
 * rebuild the rows. A row keeps its index into FTags under Qt::UserRole, because a filter makes
 * row numbers and tag indexes differ. Marks live in FChecked by folded name, so they outlast the
 * rows. OK and a double-click collect the pick before accepting, and done() saves a changed
 * vocabulary whatever the result code.
 */
#include "Common/database/forms/frm_taglist.h"

#include "Common/com_systemini.h"
#include "Common/database/forms/frm_taglist_edit.h"
#include "Common/database/forms/sv_tagpaint.h"
#include "Common/forms/com_formstyle.h"
#include "Utils/controls/nv_accessiblecontrols.h"
#include "Utils/controls/nv_formutils.h"
#include "Utils/controls/nv_wheelfocus.h"
#include "Utils/nv_dpi.h"
#include "Utils/nv_messagebox.h"

#include <QAction>
#include <QComboBox>
#include <QDrag>
#include <QDragEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMimeData>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

enum class TGlyph { Plus, Minus, Pen, Filter };

// The image buttons' pictures, drawn so they exist without an icon theme.
QIcon GlyphIcon(TGlyph g)
{
    const int s = 16;
    QPixmap pm(s, s);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(QPen(QColor(0x40, 0x40, 0x40), 2, Qt::SolidLine, Qt::RoundCap));
    switch (g) {
    case TGlyph::Plus:
        p.drawLine(3, 8, 13, 8);
        p.drawLine(8, 3, 8, 13);
        break;
    case TGlyph::Minus:
        p.drawLine(3, 8, 13, 8);
        break;
    case TGlyph::Pen:
        p.drawLine(4, 12, 12, 4);
        p.drawLine(3, 13, 5, 13);
        break;
    case TGlyph::Filter: {
        const QPointF funnel[] = {{2, 3}, {14, 3}, {9, 9}, {9, 14}, {7, 13}, {7, 9}};
        // A thinner pen than the other glyphs use: the funnel's neck is 2 pixels wide, from x 7 to
        // x 9, and a 2-pixel line on both sides would fill it.
        p.setPen(QPen(QColor(0x40, 0x40, 0x40), 1.2));
        p.drawPolygon(funnel, 6);
        break;
    }
    }
    // Painting ends before QIcon takes its copy, so the copy is not made from a pixmap with an
    // active painter.
    p.end();
    return QIcon(pm);
}

// fromTheme answers with a null icon when the theme lacks the name; only then is the glyph drawn.
QIcon ThemeOr(const char* name, TGlyph g)
{
    const QIcon theme = QIcon::fromTheme(QString::fromLatin1(name));
    return theme.isNull() ? GlyphIcon(g) : theme;
}

} // namespace

// ---------------------------------------------------------------------------

TTagsListView::TTagsListView(QWidget* parent)
    : QListWidget(parent)
{
    setDragEnabled(true);
    setAcceptDrops(true);
    setDropIndicatorShown(true);
    setDragDropMode(QAbstractItemView::DragDrop);
    // The auto-scroll timer of the drag scrolls; Qt's own would double it.
    setAutoScroll(false);
}

// Replaces the base version, which removes the dragged rows after a move. exec blocks until the
// drop has been handled, so dropEvent and the form's RefreshList run inside this call: no item or
// index fetched before exec may be used after it.
void TTagsListView::startDrag(Qt::DropActions /*supportedActions*/)
{
    const QModelIndexList idx = selectedIndexes();
    if (idx.isEmpty())
        return;
    auto* drag = new QDrag(this);
    drag->setMimeData(model()->mimeData(idx));
    // Lives until the function returns and so spans the whole blocking exec.
    TDragInProgress running;
    CreateAutoScrollTimer(this);
    // The drop moves the data; whatever exec answers, no row is removed here.
    drag->exec(Qt::MoveAction, Qt::MoveAction);
}

void TTagsListView::dragEnterEvent(QDragEnterEvent* event)
{
    // The source is null for a drag from another application, so that is refused as well.
    if (event->source() == this)
        event->acceptProposedAction();
    else
        event->ignore();
}

void TTagsListView::dragMoveEvent(QDragMoveEvent* event)
{
    // Accepts anywhere over the list, the blank space below the rows included. The rows carry no
    // ItemIsDropEnabled, so the base class would refuse a drop onto them.
    if (event->source() == this)
        event->acceptProposedAction();
    else
        event->ignore();
}

// Only turns the drop point into a row number. The view inserts nothing: the form moves the tag in
// FTags and rebuilds the rows from it.
void TTagsListView::dropEvent(QDropEvent* event)
{
    if (event->source() != this) {
        event->ignore();
        return;
    }
    const QModelIndex at = indexAt(event->position().toPoint());
    event->acceptProposedAction();
    if (OnDropAt)
        OnDropAt(at.isValid() ? at.row() : -1);
}

// ---------------------------------------------------------------------------

TTagListEditFrm::TTagListEditFrm(QWidget* parent)
    : TFormEx(parent)
{
    setObjectName(QStringLiteral("TagListEditFrm"));
    setWindowTitle(QStringLiteral("Tags"));
    setFont(QFont(ScreenFontFamily(QStringLiteral("Tahoma")), font().pointSize()));

    pnTop = new QWidget(this);
    pnTop->setObjectName(QStringLiteral("pnTop"));
    cbType = new TNvComboBox(pnTop);
    cbType->setObjectName(QStringLiteral("cbType"));
    cbType->addItems({QStringLiteral("Include"), QStringLiteral("Exclude")});
    cbType->setCurrentIndex(0);
    // The hidden labels s0 and s1 just carry the two type texts. PrepareShow copies them into
    // cbType after the hook has had its chance to change them.
    s0 = new QLabel(QStringLiteral("Include"), pnTop);
    s0->setObjectName(QStringLiteral("s0"));
    s0->hide();
    s1 = new QLabel(QStringLiteral("Exclude"), pnTop);
    s1->setObjectName(QStringLiteral("s1"));
    s1->hide();
    cbType->setAccessibleName(s0->text() + QStringLiteral(" / ") + s1->text());
    auto* top = new QHBoxLayout(pnTop);
    top->setContentsMargins(0, 0, 0, 0);
    top->addWidget(cbType, 1);
    pnTop->setFixedHeight(31);
    pnTop->hide();

    LV = new TTagsListView(this);
    LV->setObjectName(QStringLiteral("LV"));
    LV->setAccessibleName(QStringLiteral("Tags"));
    // Under single selection a pick made without check boxes holds at most one tag, and a
    // double-click closes the dialog only while check boxes are on.
    LV->setSelectionMode(QAbstractItemView::SingleSelection);
    LV->setSelectionBehavior(QAbstractItemView::SelectRows);
    LV->setEditTriggers(QAbstractItemView::NoEditTriggers);
    LV->setMouseTracking(true);
    FDelegate = new TTagsListRowDelegate(LV);
    LV->setItemDelegate(FDelegate);
    LV->OnDropAt = [this](int row) { DropOnRow(row); };

    edFilter = new QLineEdit(this);
    edFilter->setObjectName(QStringLiteral("edFilter"));
    edFilter->addAction(ThemeOr("view-filter", TGlyph::Filter), QLineEdit::LeadingPosition);
    edFilter->setClearButtonEnabled(true);
    edFilter->setAccessibleName(QStringLiteral("Filter"));

    auto makeImageButton = [this](const char* name, const char* hint, const QIcon& icon, int tag) {
        auto* b = new QPushButton(this);
        b->setObjectName(QString::fromLatin1(name));
        b->setToolTip(QString::fromLatin1(hint));
        b->setAccessibleName(b->toolTip());
        b->setIcon(icon);
        b->setFixedSize(27, 27);
        b->setProperty("Tag", tag);
        return b;
    };
    btAdd = makeImageButton("btAdd", "Add", ThemeOr("list-add", TGlyph::Plus), 0);
    btEdit = makeImageButton("btEdit", "Edit", ThemeOr("document-edit", TGlyph::Pen), 1);
    btDelete = makeImageButton("btDelete", "Delete", ThemeOr("list-remove", TGlyph::Minus), 0);
    btCheckAll = new QPushButton(QStringLiteral("Check all"), this);
    btCheckAll->setObjectName(QStringLiteral("btCheckAll"));
    Button1 = new QPushButton(QStringLiteral("OK"), this);
    Button1->setObjectName(QStringLiteral("Button1"));
    // Enter in the filter box presses this button and so closes the dialog; the filter itself
    // needs no Enter, as it follows each change of the text.
    Button1->setDefault(true);
    Button2 = new QPushButton(QStringLiteral("Cancel"), this);
    Button2->setObjectName(QStringLiteral("Button2"));

    auto* side = new QVBoxLayout;
    side->addWidget(btAdd);
    side->addWidget(btEdit);
    side->addWidget(btDelete);
    side->addStretch(1);
    auto* listCol = new QVBoxLayout;
    listCol->addWidget(LV, 1);
    listCol->addWidget(edFilter);
    auto* middle = new QHBoxLayout;
    middle->addLayout(listCol, 1);
    middle->addLayout(side);
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(btCheckAll);
    bottom->addStretch(1);
    bottom->addWidget(Button1);
    bottom->addWidget(Button2);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(pnTop);
    layout->addLayout(middle, 1);
    layout->addLayout(bottom);
    setMinimumSize(290, 200);
    resize(300, 320);

    connect(edFilter, &QLineEdit::textChanged, this, [this] { RefreshList(); });
    connect(btAdd, &QPushButton::clicked, this, [this] { OpenTagEditor(false); });
    connect(btEdit, &QPushButton::clicked, this, [this] { OpenTagEditor(true); });
    connect(btDelete, &QPushButton::clicked, this, [this] { DeleteSelectedTag(); });
    connect(btCheckAll, &QPushButton::clicked, this, [this] { CheckAll(); });
    // The pick must be collected before accept(), since the caller reads SelectedTags once exec()
    // returns. Cancel skips the step, which leaves the tags last given to SetSelectedTags.
    connect(Button1, &QPushButton::clicked, this, [this] {
        CollectSelectedTags();
        accept();
    });
    connect(Button2, &QPushButton::clicked, this, &QDialog::reject);
    connect(LV, &QListWidget::itemChanged, this, &TTagListEditFrm::ItemChanged);
    connect(LV, &QListWidget::itemDoubleClicked, this, [this] { ListDoubleClicked(); });
    WheelChangesOnlyFocused(this);
}

void TTagListEditFrm::SetSelectedTags(const QString& tags)
{
    // Changes the marks but not the rows: called after the list is filled, it shows only at the
    // next RefreshList. Names without a tag in the vocabulary are kept in FChecked too.
    FSelectedTags = tags;
    FChecked.clear();
    for (const QString& t : SplitTagsString(tags))
        FChecked.insert(Folded(t));
}

void TTagListEditFrm::SetShowIncludeExclude(bool on)
{
    FShowIncludeExclude = on;
    pnTop->setVisible(on);
}

bool TTagListEditFrm::Checkboxes() const
{
    return FCheckboxes;
}

void TTagListEditFrm::SetCheckboxes(bool on)
{
    // Check states and the checkable flag are given to rows as they are built, so a switch needs a
    // rebuild. Before PrepareShow FTags is empty and so is the list.
    FCheckboxes = on;
    RefreshList();
}

bool TTagListEditFrm::ExcludeSelected() const
{
    return cbType->currentIndex() == 1;
}

void TTagListEditFrm::SetExcludeSelected(bool exclude)
{
    cbType->setCurrentIndex(exclude ? 1 : 0);
}

int TTagListEditFrm::exec()
{
    // Preparing here, ahead of showEvent, lets an empty TagsFN raise to the caller before a window
    // appears. showEvent then finds FPrepared set and does not load again.
    if (!FPrepared)
        PrepareShow();
    return TFormEx::exec();
}

void TTagListEditFrm::showEvent(QShowEvent* event)
{
    // Unprepared only when the dialog is opened by other means than exec(), or after a failed try.
    // An exception must not pass through Qt's event dispatch, so it becomes a message; FPrepared
    // stays false and done() then saves nothing.
    if (!FPrepared) {
        try {
            PrepareShow();
        } catch (const Exception& e) {
            ShowErrorMessage(e.Message());
        }
    }
    TFormEx::showEvent(event);
}

void TTagListEditFrm::PrepareShow()
{
    // The chosen type is put back after the hook and the new item texts, so SetExcludeSelected may
    // be called before the dialog is shown.
    const int sel = cbType->currentIndex();
    // Runs first because the steps below read what it may have changed: the texts of s0 and s1 and
    // the buttons' hints.
    TSVTags::CallInitFormCallback(this);
    cbType->setItemText(0, s0->text());
    cbType->setItemText(1, s1->text());
    cbType->setCurrentIndex(sel);
    if (ScreenReaderModeOn())
        SetButtonCaptionsFromHints(this);
    // The image buttons are spoken by their hints, as translated now; the
    // type list by what it chooses (Qt's own would say the item it shows).
    for (QPushButton* b : {btAdd, btEdit, btDelete})
        b->setAccessibleName(b->toolTip());
    cbType->setAccessibleName(s0->text() + QStringLiteral(" / ") + s1->text());
    FDelegate->SetMinRowHeight(DPISize(18));

    // Raised while FPrepared is still false, so a later exec() with a name set prepares from the
    // start.
    if (FTagsFN.isEmpty())
        throw Exception(QStringLiteral("Tag list source not set"));
    bool ok = false;
    FTags = TSVTags::LoadSVTrackTags(FTagsFN, &ok);
    FLoadOk = ok;
    FModified = false;
    // Not cleared again: a second exec() of the same dialog keeps the working list and its marks
    // and does not read the file anew.
    FPrepared = true;
    RefreshList();
    TSVTagsPaint::ReadFormPos(this, QStringLiteral("Tags.Add"));
}

void TTagListEditFrm::RefreshList()
{
    TTagsImageParams params;
    params.Init();
    params.BgColor = GetStyleColor(TStyleElement::ListView);
    params.ImageList = TSVTagsPaint::MakeCheckImages(ColorLuminance(params.BgColor) < 100, 14);
    // The two indexes are places in the image list just made and must match the order in which
    // MakeCheckImages fills it.
    params.IdxChecked = 0;
    params.IdxUnchecked = 1;
    FDelegate->SetParams(params);

    // Changing an inserted item emits itemChanged. Without this flag the first setData below would
    // reach ItemChanged while the row is still unchecked, and its mark would be dropped from
    // FChecked before it is looked up.
    FRefreshing = true;
    LV->setUpdatesEnabled(false);
    LV->clear();
    const QLocale locale;
    const QString filter = locale.toLower(edFilter->text());
    for (int i = 0; i < FTags.size(); ++i) {
        const TSVTrackTag& t = FTags[i];
        // Matches any part of the name regardless of case: "ro" keeps both "Rock" and "Electro".
        // The filter is not trimmed, so a typed blank has to match too.
        if (!filter.isEmpty() && !locale.toLower(t.Name).contains(filter))
            continue;
        auto* item = new QListWidgetItem(t.Name, LV);
        // The index holds only until FTags changes, which is why each edit ends in a refresh.
        item->setData(Qt::UserRole, i);
        item->setData(TagColorRole, int(t.Color));
        Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled;
        // A row without a check state shows no box, so with check boxes off neither the flag nor
        // the state is set.
        if (FCheckboxes) {
            flags |= Qt::ItemIsUserCheckable;
            item->setCheckState(FChecked.contains(Folded(t.Name)) ? Qt::Checked : Qt::Unchecked);
        }
        item->setFlags(flags);
    }
    LV->setUpdatesEnabled(true);
    FRefreshing = false;
}

int TTagListEditFrm::RowTag(int row) const
{
    // item() gives null for a row outside the list, -1 included, so no range check is needed.
    QListWidgetItem* item = LV->item(row);
    return item ? item->data(Qt::UserRole).toInt() : -1;
}

// Carries a mark from its row into FChecked, where it survives the row being filtered out.
// CheckAll's changes arrive here as well.
void TTagListEditFrm::ItemChanged(QListWidgetItem* item)
{
    if (FRefreshing || !item || !FCheckboxes)
        return;
    // ListDoubleClicked compares against this time: a double-click 150 ticks after a toggle is
    // ignored, one after 200 or more closes the dialog.
    FLastCheck = UiTickCount();
    const QString key = Folded(item->text());
    if (item->checkState() == Qt::Checked)
        FChecked.insert(key);
    else
        FChecked.remove(key);
}

void TTagListEditFrm::CollectSelectedTags()
{
    // Reads the rows, not FChecked. With "Rock" and "Jazz" checked and "ja" in the filter, the
    // result is "Jazz" alone, although the mark of "Rock" is kept.
    QStringList picked;
    for (int i = 0; i < LV->count(); ++i) {
        QListWidgetItem* item = LV->item(i);
        const bool take = FCheckboxes ? item->checkState() == Qt::Checked : item->isSelected();
        if (take)
            picked << item->text().trimmed();
    }
    FSelectedTags = JoinTagsString(picked);
}

void TTagListEditFrm::CheckAll()
{
    if (!FCheckboxes)
        return;
    // Decided before any row changes, as the second loop alters what is tested. With two of three
    // rows checked, the first click checks the third and the next clears all three. Rows hidden by
    // the filter keep their marks.
    bool all = true;
    for (int i = 0; i < LV->count() && all; ++i)
        all = LV->item(i)->checkState() == Qt::Checked;
    for (int i = 0; i < LV->count(); ++i)
        LV->item(i)->setCheckState(all ? Qt::Unchecked : Qt::Checked);
}

void TTagListEditFrm::ListDoubleClicked()
{
    if (!FCheckboxes && LV->selectionMode() != QAbstractItemView::MultiSelection &&
        LV->selectionMode() != QAbstractItemView::ExtendedSelection)
        return;
    // The second click of a double-click that toggled a check box must not
    // close the dialog too.
    if (UiTickCount() - FLastCheck < 200)
        return;
    // The clicked row is set to checked, not toggled, so it is always part of the pick, next to
    // the rows checked before.
    if (QListWidgetItem* item = LV->currentItem(); item && item->isSelected() && FCheckboxes)
        item->setCheckState(Qt::Checked);
    CollectSelectedTags();
    accept();
}

void TTagListEditFrm::SelectTagRow(int tagIndex)
{
    // Searches by tag index because a filter shifts the rows. If the filter hides the tag, the
    // selection stays as it is.
    for (int i = 0; i < LV->count(); ++i) {
        if (RowTag(i) == tagIndex) {
            LV->setCurrentRow(i, QItemSelectionModel::ClearAndSelect);
            return;
        }
    }
}

void TTagListEditFrm::ApplyTagEdit(int editIdx, const QString& name, TColor color)
{
    const QString clean = CleanTagName(name);
    if (editIdx >= 0 && editIdx < FTags.size()) {
        // The old name is read before its entry is overwritten, so that a mark can follow a
        // rename: with "Rock" checked and renamed "Metal", FChecked loses "rock" and gains
        // "metal". An unchecked tag stays unchecked.
        const QString old = Folded(FTags[editIdx].Name);
        if (FChecked.remove(old))
            FChecked.insert(Folded(clean));
        FTags[editIdx] = TSVTrackTag{clean, color};
    } else {
        // The new row starts unchecked unless its folded name is already in FChecked, as for a
        // selected tag that the vocabulary lacked.
        FTags << TSVTrackTag{clean, color};
    }
    FModified = true;
    RefreshList();
}

void TTagListEditFrm::OpenTagEditor(bool edit)
{
    QListWidgetItem* item = LV->currentItem();
    // A row can be current without being selected, so both are asked for.
    if (edit && !(item && item->isSelected()))
        return;
    TEditTagFrm dlg(this);
    // The dialog works on the live list, which cannot change under it while its modal exec() runs
    // from here.
    dlg.SetTags(&FTags);
    int idx = -1;
    if (edit) {
        // The index, not the item, is carried across exec() and into ApplyTagEdit, whose refresh
        // destroys the items.
        idx = item->data(Qt::UserRole).toInt();
        dlg.edName->setText(FTags[idx].Name);
        dlg.cbColor->SetSelectedColor(FTags[idx].Color);
    } else {
        dlg.cbColor->SetSelectedColor(clBlue);
    }
    dlg.SetEditIdx(idx);
    if (dlg.exec() == QDialog::Accepted)
        ApplyTagEdit(idx, dlg.TagName(), dlg.TagColor());
}

void TTagListEditFrm::DeleteSelectedTag()
{
    if (MyMessageBox(QStringLiteral("Are you sure?"), QStringLiteral("Delete tag"), MB_ICONWARNING | MB_YESNO) != IDYES)
        return;
    QListWidgetItem* item = LV->currentItem();
    if (!item || !item->isSelected())
        return;
    const int idx = item->data(Qt::UserRole).toInt();
    if (idx < 0 || idx >= FTags.size())
        return;
    // The mark goes with the tag; left behind, it would check a tag of the same name added later.
    FChecked.remove(Folded(FTags[idx].Name));
    // Later tags move down by one, index 3 becoming 2, so the indexes stored in the rows are wrong
    // until the refresh.
    FTags.removeAt(idx);
    FModified = true;
    RefreshList();
}

void TTagListEditFrm::DropOnRow(int row)
{
    QListWidgetItem* item = LV->currentItem();
    if (!item || !item->isSelected() || FTags.isEmpty())
        return;
    const int src = item->data(Qt::UserRole).toInt();
    // Under a filter, a drop below the rows still means the end of the whole vocabulary, not the
    // place after the last shown tag.
    const int target = row >= 0 ? RowTag(row) : int(FTags.size()) - 1;
    // A drop onto the dragged row itself changes nothing and must not set FModified.
    if (src < 0 || src >= FTags.size() || target < 0 || target >= FTags.size() || src == target)
        return;
    // The tag takes the target's index: in A B C D, A dropped on C gives B C A D, and D dropped on
    // B gives A D B C. It lands after the target going down and before it going up.
    FTags.move(src, target);
    FModified = true;
    RefreshList();
    // The rebuild lost the selection; the moved tag now has index target.
    SelectTagRow(target);
}

void TTagListEditFrm::done(int r)
{
    // Only a vocabulary that was read whole and then changed is written, so
    // an unreadable file is never replaced by what the dialog started with.
    if (FPrepared && FModified && FLoadOk) {
        try {
            TSVTags::SaveSVTrackTags(FTagsFN, FTags);
            // Cleared only after a successful save. If saving fails the user sees the message, the
            // dialog still closes, and VocabularyChanged() stays true.
            FModified = false;
        } catch (const Exception& e) {
            ShowErrorMessage(e.Message());
        }
    }
    TSVTagsPaint::WriteFormPos(this, QStringLiteral("Tags.Add"));
    TFormEx::done(r);
}
