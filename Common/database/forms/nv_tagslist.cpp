/*
 * Paints the chosen tags as a row of coloured chips beside an add and a delete button. FTags holds
 * the chosen names, while the vocabulary loaded by ReloadTags supplies their order and colours.
 * SetTagsString replaces the names, sorts them and refreshes the texts. The add button runs the
 * picker and the delete button the delete dialog, unless a handler takes its place; an accepted
 * dialog changes FTags and then calls OnTagsChanged.
 */
#include "Common/database/forms/nv_tagslist.h"

#include "Common/database/forms/frm_tagdelete.h"
#include "Common/database/forms/frm_taglist.h"
#include "Common/forms/com_formstyle.h"
#include "Utils/nv_messagebox.h"
#include "Utils/nv_utils.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QSet>

namespace {
constexpr int kButtonWidth = 22;
} // namespace

TTagsList::TTagsList(QWidget* parent)
    : QWidget(parent)
{
    resize(width(), 21);
    FDelBtn = new QPushButton(FDelButtonCaption, this);
    FDelBtn->setObjectName(QStringLiteral("DelButton"));
    FAddBtn = new QPushButton(FAddButtonCaption, this);
    FAddBtn->setObjectName(QStringLiteral("AddButton"));
    // Spoken by what they do, not by their signs; a window may name them
    // otherwise.
    FAddBtn->setAccessibleName(QStringLiteral("Choose tags"));
    FDelBtn->setAccessibleName(QStringLiteral("Remove tags"));
    FHint = new QWidget(this);
    FHint->setObjectName(QStringLiteral("ChipArea"));
    // The chip area draws nothing: the control paints under it.
    FHint->setAttribute(Qt::WA_NoSystemBackground);
    // The child lies over the chips and receives their mouse events; the filter turns a left click
    // on it into Click().
    FHint->installEventFilter(this);
    setTabOrder(FAddBtn, FDelBtn);
    setFocusPolicy(Qt::TabFocus);
    setBackgroundRole(QPalette::Base);
    connect(FAddBtn, &QPushButton::clicked, this, [this] { AddButtonClick(); });
    connect(FDelBtn, &QPushButton::clicked, this, [this] { DelButtonClick(); });
    UpdateButtonFonts();
    LayoutChildren();
}

TTagsList::~TTagsList() = default;

QSize TTagsList::sizeHint() const
{
    return QSize(200, 21);
}

QSize TTagsList::minimumSizeHint() const
{
    return QSize(2 * kButtonWidth, sizeHint().height());
}

void TTagsList::SetTagsFN(const QString& fileName)
{
    FTagsFN = fileName;
    ReloadTags();
}

void TTagsList::ReloadTags()
{
    if (FTagsFN.isEmpty())
        throw Exception(QStringLiteral("Tags list source is not set"));
    // The time is taken before the file is read. If the file is written in between, the stored
    // time is the older one and the next SetTagsString reloads; taken afterwards, that change
    // would go unnoticed.
    FTagsFileChanged = GetFileModifiedTime(FTagsFN);
    const TSVTrackTags tags = TSVTags::LoadSVTrackTags(FTagsFN);
    FTagColors = TSVTags::TagColors(tags);
    FTagList = TSVTags::TagNames(tags);
}

void TTagsList::SetTagsString(const QString& tags)
{
    // Must come before the sort, which goes by FTagList. Without a file name the reload is
    // skipped, as ReloadTags would raise.
    if (!FTagsFN.isEmpty() && GetFileModifiedTime(FTagsFN) != FTagsFileChanged)
        ReloadTags();
    FTags = SplitTagsString(tags);
    TSVTags::SortTagsStringList(FTags, FTagList);
    UpdateDisplayText();
    update();
}

QString TTagsList::TagsString()
{
    // Sorts the member itself, so the order of the chips follows too. Blank names are left out of
    // the result but stay in FTags.
    TSVTags::SortTagsStringList(FTags, FTagList);
    QStringList kept;
    for (const QString& t : FTags) {
        if (!t.trimmed().isEmpty())
            kept << t;
    }
    return JoinTagsString(kept);
}

QString TTagsList::DisplayText() const
{
    QString s;
    for (QString t : FTags) {
        t.remove(QLatin1Char('\t'));
        s += t + QLatin1Char(' ');
    }
    return s;
}

void TTagsList::UpdateDisplayText()
{
    const QString text = DisplayText();
    // Named by its label (or the window's name for it); the chosen tags are
    // what the name is about.
    setAccessibleDescription(text);
    FHint->setToolTip(text);
}

void TTagsList::SetHideDelButton(bool hide)
{
    FHideDelButton = hide;
    FDelBtn->setVisible(!hide);
    LayoutChildren();
}

void TTagsList::SetAddButtonCaption(const QString& caption)
{
    FAddButtonCaption = caption;
    FAddBtn->setText(caption);
}

void TTagsList::SetDelButtonCaption(const QString& caption)
{
    FDelButtonCaption = caption;
    FDelBtn->setText(caption);
}

void TTagsList::SetFrameColor(TColor color)
{
    FFrameColor = color;
    update();
}

void TTagsList::ShowButtons(bool show)
{
    // FHideDelButton outranks show, so the delete button stays away even when Click() brings the
    // buttons back.
    FDelBtn->setVisible(show && !FHideDelButton);
    FAddBtn->setVisible(show);
    LayoutChildren();
    update();
}

void TTagsList::LayoutChildren()
{
    const int h = height();
    // Places are handed out from the right edge. At width 200 the delete button starts at 178, the
    // add button at 156, and the chip area gets the 156 pixels before it; with the delete button
    // hidden the add button moves to 178.
    int right = width();
    if (!FDelBtn->isHidden()) {
        right -= kButtonWidth;
        FDelBtn->setGeometry(right, 0, kButtonWidth, h);
    }
    if (!FAddBtn->isHidden()) {
        right -= kButtonWidth;
        FAddBtn->setGeometry(right, 0, kButtonWidth, h);
    }
    FHint->setGeometry(0, 0, qMax(0, right), h);
}

void TTagsList::UpdateButtonFonts()
{
    QFont f(ScreenFontFamily(QStringLiteral("Tahoma")));
    // Half the height, 10 pixels at height 21. The floor of 1 is needed because setPixelSize takes
    // only sizes above zero.
    f.setPixelSize(qMax(1, height() / 2));
    FAddBtn->setFont(f);
    FDelBtn->setFont(f);
}

void TTagsList::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    LayoutChildren();
}

void TTagsList::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        UpdateButtonFonts();
}

bool TTagsList::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == FHint && event->type() == QEvent::MouseButtonRelease) {
        auto* me = static_cast<QMouseEvent*>(event);
        // A release outside the area does not count, so a press can be cancelled by moving off
        // before letting go.
        if (me->button() == Qt::LeftButton && FHint->rect().contains(me->position().toPoint())) {
            Click();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void TTagsList::Click()
{
    // Shown before the handler runs, so the handler can still hide them.
    ShowButtons(true);
    if (OnClick)
        OnClick(this);
}

void TTagsList::paintEvent(QPaintEvent* /*event*/)
{
    QPainter p(this);
    p.setFont(font());
    const QFontMetrics fm(font());
    const QColor back = palette().color(backgroundRole());
    // Chips and frame end where the add button begins, so LayoutChildren must have run after any
    // change of the buttons' visibility.
    const int areaRight = FAddBtn->isHidden() ? width() : FAddBtn->x();
    QRect area(0, 0, areaRight, height());
    p.fillRect(rect(), back);
    if (FFrameColor != clNone) {
        p.setPen(QColorFromTColor(FFrameColor));
        p.setBrush(Qt::NoBrush);
        p.drawRect(area.adjusted(0, 0, -1, -1));
    }
    // The chip row: 3 pixels in from the sides, 2 from top and bottom, and
    // room kept for the closing "...".
    int left = area.left() + 3;
    int right = area.left() + area.width() - 3;  // exclusive
    const int top = area.top() + 2;
    const int bottom = area.top() + area.height() - 2;  // exclusive
    // The room is kept even when all chips fit. With the area 156 wide, chips must end by 153 less
    // the width of the dots.
    right -= fm.horizontalAdvance(QStringLiteral("..."));
    const int y = (bottom - top - fm.height()) / 2 + top;
    int x = left;
    for (const QString& raw : FTags) {
        const QString name = raw.trimmed();
        const QString text = QLatin1Char(' ') + name + QLatin1Char(' ');
        const int w = fm.horizontalAdvance(text);
        // The first chip that does not fit ends the row. Later, shorter ones are not tried, so
        // what is shown is always the start of FTags.
        if (x + w > right) {
            p.setPen(palette().color(foregroundRole()));
            p.drawText(QPoint(x, y + fm.ascent()), QStringLiteral(" ... "));
            break;
        }
        // A tag the vocabulary lacks takes the background colour and looks like plain text.
        const TColor chip = FTagColors.Contains(name) ? FTagColors.Value(name) : TColorFromQColor(back);
        // A QRect made from two points includes both, hence the -1s: at height 21 bottom is 19 and
        // the chip covers y 3 to 16, 14 pixels.
        p.fillRect(QRect(QPoint(x, 3), QPoint(x + w - 1, bottom - 2 - 1)), QColorFromTColor(chip));
        p.setPen(QColorFromTColor(TSVTags::GetTrackTagFontColor(chip)));
        p.drawText(QPoint(x, y + fm.ascent()), text);
        x += w + 5;
    }
}

void TTagsList::ApplyPick(const QString& selected, bool exclude)
{
    // Collects the picked names first, then the old ones, keeping the first spelling of each: a
    // pick of "Rock" with "rock" and "Live" in FTags gives "Rock" and "Live". Unless
    // FReplaceOnSelect is set, a tag unchecked in the picker therefore stays.
    QStringList scratch;
    QSet<QString> seen;
    auto add = [&](const QString& t) {
        if (!seen.contains(t.toCaseFolded())) {
            seen.insert(t.toCaseFolded());
            scratch << t;
        }
    };
    for (const QString& t : SplitTagsString(selected))
        add(t);
    if (!FReplaceOnSelect) {
        for (const QString& t : FTags)
            add(t);
    }
    // Reloads without comparing file times, as the picker may just have rewritten the vocabulary,
    // and the sort and the colours depend on it.
    ReloadTags();
    SetTagsString(JoinTagsString(scratch));
    FExclude = exclude;
    if (OnTagsChanged)
        OnTagsChanged(this);
}

void TTagsList::AddButtonClick()
{
    try {
        TTagListEditFrm picker(this);
        picker.setFont(font());
        picker.SetTagsFN(FTagsFN);
        picker.SetSelectedTags(TagsString());
        picker.SetShowIncludeExclude(FShowIncludeExclude);
        if (FExclude)
            picker.SetExcludeSelected(true);
        // After Cancel nothing is reloaded here, although the picker may have saved an edited
        // vocabulary; SetTagsString checks the file time when it is next called.
        if (picker.exec() == QDialog::Accepted)
            ApplyPick(picker.SelectedTags(), picker.ExcludeSelected());
    } catch (const Exception& e) {
        // Called from the button's click: nothing may leave the event loop.
        ShowErrorMessage(e.Message());
    }
    // Called after Cancel and after an error too, unlike OnTagsChanged.
    if (OnAddButtonClick)
        OnAddButtonClick(this);
}

void TTagsList::RemoveTags(const QStringList& names)
{
    for (const QString& name : names) {
        for (int i = 0; i < FTags.size(); ++i) {
            if (FTags[i].compare(name, Qt::CaseInsensitive) == 0) {
                FTags.removeAt(i);
                // One entry goes for each name passed, and leaving the loop here means no index is
                // used after the removal shifted the rest.
                break;
            }
        }
    }
}

void TTagsList::DelButtonClick()
{
    // A handler replaces the built-in dialog altogether: no tag is removed and OnTagsChanged is
    // not called from here.
    if (OnDelButtonClick) {
        OnDelButtonClick(this);
        return;
    }
    TTagDeleteFrm dlg(this);
    dlg.setFont(font());
    dlg.SetTags(FTags);
    // The dialog only borrows the colours, which outlive it because it is local to this call.
    dlg.SetTagColors(&FTagColors);
    if (dlg.exec() != QDialog::Accepted)
        return;
    RemoveTags(dlg.SelectedTags());
    // FTags was changed without SetTagsString, so the texts and the repaint are seen to here. No
    // sort is needed, since removal keeps the order.
    UpdateDisplayText();
    if (OnTagsChanged)
        OnTagsChanged(this);
    update();
}
