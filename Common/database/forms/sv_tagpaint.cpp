/*
 * Paints tag names as coloured chips for item views and passes a form's size to and from the
 * TSVTags helpers. The cell delegate lets the style draw an empty item and then puts the chips of
 * a whole tag string on top through PaintTagsCell, while the row delegate draws the background,
 * highlight, chip and check mark itself. The cell delegate needs SetTags first, because the names
 * and colours it holds decide which chips appear. Both paint paths save and restore the painter,
 * so clip, font and pen changes don't reach the next cell.
 */
#include "Common/database/forms/sv_tagpaint.h"

#include "Common/forms/com_formstyle.h"
#include "Utils/nv_dpi.h"

#include <QApplication>
#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>
#include <QWidget>

#include <algorithm>

void TSVTagsPaint::PaintTagsCell(QPainter* painter, const QRect& rect, const QFont& font, const QColor& textColor,
                                 const QString& tags, const QStringList& names, const TTagColors& colors)
{
    if (!painter || rect.isEmpty())
        return;
    QStringList list = SplitTagsString(tags);
    // The loop below filters nothing, so this call both puts the tags in order and drops the ones
    // missing from names.
    TSVTags::SortTagsStringList(list, names);

    painter->save();
    painter->setClipRect(rect, Qt::IntersectClip);
    painter->setFont(font);
    const QFontMetrics fm(font);
    const int gap = ScaleByDPI(4);
    const int th = fm.height();
    const int y = rect.top() + (rect.height() - th) / 2;
    int x = gap;
    for (const QString& name : list) {
        const QString text = QLatin1Char(' ') + name + QLatin1Char(' ');
        const int w = fm.horizontalAdvance(text);
        // With a gap of 4, a width of 100 and chips 40 wide, chips start at 4 and 48; the third
        // would reach 92 + 40 = 132, so the dots go at 92 - 4 + 1 = 89. No room is reserved for
        // the dots, so the clip may cut them.
        if (x + w > rect.width()) {
            painter->setPen(textColor);
            painter->drawText(QPoint(rect.left() + x - gap + ScaleByDPI(1), y + fm.ascent()), QStringLiteral("..."));
            break;
        }
        const TColor chip = colors.Value(name, clWhite);
        painter->fillRect(QRect(rect.left() + x, y, w, th), QColorFromTColor(chip));
        painter->setPen(QColorFromTColor(TSVTags::GetTrackTagFontColor(chip)));
        painter->drawText(QPoint(rect.left() + x, y + fm.ascent()), text);
        x += w + gap;
    }
    painter->restore();
}

QList<QPixmap> TSVTagsPaint::MakeCheckImages(bool dark, int size)
{
    const QColor frame = dark ? QColor(0xB0, 0xB0, 0xB0) : QColor(0x60, 0x60, 0x60);
    const QColor fill = dark ? QColor(0x2D, 0x2D, 0x2D) : QColor(0xFF, 0xFF, 0xFF);
    const QColor tick = dark ? QColor(0xF0, 0xF0, 0xF0) : QColor(0x20, 0x20, 0x20);
    QList<QPixmap> images;
    // Counts down so that the checked image lands at index 0, which matches the defaults of
    // IdxChecked and IdxUnchecked.
    for (int checked = 1; checked >= 0; --checked) {
        QPixmap pm(size, size);
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        p.setRenderHint(QPainter::Antialiasing, true);
        p.setPen(QPen(frame, 1));
        p.setBrush(fill);
        // The half-pixel inset centres the one-pixel pen on whole pixels, which keeps the frame
        // sharp under antialiasing: size 16 gives edges at 0.5 and 15.5.
        p.drawRect(QRectF(0.5, 0.5, size - 1.0, size - 1.0));
        if (checked) {
            QPainterPath path;
            path.moveTo(size * 0.22, size * 0.52);
            path.lineTo(size * 0.42, size * 0.72);
            path.lineTo(size * 0.78, size * 0.28);
            p.setPen(QPen(tick, qMax(1.5, size / 7.0), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            p.setBrush(Qt::NoBrush);
            p.drawPath(path);
        }
        p.end();
        images << pm;
    }
    return images;
}

void TSVTagsPaint::ReadFormPos(QWidget* form, const QString& section)
{
    if (!form)
        return;
    // The current size goes in as the starting value; the form is left alone when nothing is read
    // or either side is not positive.
    int w = form->width(), h = form->height();
    if (!TSVTags::ReadFormSize(section, w, h))
        return;
    if (w > 0 && h > 0)
        form->resize(w, h);
}

void TSVTagsPaint::WriteFormPos(QWidget* form, const QString& section)
{
    if (form)
        TSVTags::WriteFormSize(section, form->width(), form->height());
}

// ---------------------------------------------------------------------------

TTagsCellDelegate::TTagsCellDelegate(QObject* parent)
    : QStyledItemDelegate(parent)
{
}

// Names and colours come from the same vocabulary and must be replaced together. Nothing is
// repainted here, so the view has to be updated by the caller.
void TTagsCellDelegate::SetTags(const TSVTrackTags& tags)
{
    FNames = TSVTags::TagNames(tags);
    FColors = TSVTags::TagColors(tags);
}

void TTagsCellDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    const QString tags = opt.text;
    // The text is taken out before the style draws, otherwise the plain tag string would show
    // beneath the chips.
    opt.text.clear();
    const QWidget* w = opt.widget;
    QStyle* style = w ? w->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, w);
    const QColor textColor =
        (opt.state & QStyle::State_Selected) ? opt.palette.color(QPalette::HighlightedText) : opt.palette.color(QPalette::Text);
    TSVTagsPaint::PaintTagsCell(painter, opt.rect, opt.font, textColor, tags, FNames, FColors);
}

// ---------------------------------------------------------------------------

TTagsListRowDelegate::TTagsListRowDelegate(QObject* parent)
    : QStyledItemDelegate(parent)
{
}

void TTagsListRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    const QWidget* w = opt.widget;
    QStyle* style = w ? w->style() : QApplication::style();
    const QRect b = opt.rect;
    const QFontMetrics fm(opt.font);
    const QString chipText = QLatin1Char(' ') + opt.text + QLatin1Char(' ');

    painter->save();
    painter->setClipRect(b, Qt::IntersectClip);
    painter->setFont(opt.font);
    painter->fillRect(b, opt.palette.color(QPalette::Base));

    const int left = b.left() + ScaleByDPI(1);
    const int right = b.left() + b.width() - ScaleByDPI(2);
    // Only as high as the text line plus a margin, so in a taller row the highlight and outline
    // stay at the top. The qMax keeps a very narrow cell from giving a negative width.
    const QRect row(left, b.top(), qMax(0, right - left), fm.height() + ScaleByDPI(2));
    const bool dark = ColorLuminance(FParams.BgColor) < 100;
    const bool selected = opt.state & QStyle::State_Selected;
    if (selected)
        painter->fillRect(row, dark ? QColor(0x2D, 0x2D, 0x2D) : QColor(0xF0, 0xF0, 0xF0));
    else if (opt.state & QStyle::State_MouseOver)
        painter->fillRect(row, dark ? QColor(0x2D, 0x2D, 0x2D) : QColor(0xF5, 0xF5, 0xF5));

    // Asking the style for the text rectangle leaves room for the check indicator when the row has
    // one.
    const QRect label = style->subElementRect(QStyle::SE_ItemViewItemText, &opt, w);
    TColor chip = FChipColor;
    // A row without TagColorRole data yields 0 here, since an invalid variant converts to that.
    if (chip == clNone)
        chip = TColor(index.data(TagColorRole).toInt());
    painter->fillRect(QRect(label.left(), label.top(), fm.horizontalAdvance(chipText), row.height()),
                      QColorFromTColor(chip));
    painter->setPen(QColorFromTColor(TSVTags::GetTrackTagFontColor(chip)));
    painter->drawText(QPoint(label.left(), label.top() + ScaleByDPI(1) + fm.ascent()), chipText);

    if (selected) {
        painter->setPen(QColor(0x64, 0x64, 0x64));
        painter->setBrush(Qt::NoBrush);
        // A one-pixel pen draws one pixel past the rectangle's width and height, hence the -1;
        // drawn after the chip, so the chip can't cover the outline.
        painter->drawRect(row.adjusted(0, 0, -1, -1));
    }

    if (opt.features & QStyleOptionViewItem::HasCheckIndicator) {
        // The style's check rectangle is where a click toggles the check.
        const QRect cr = style->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &opt, w);
        const bool checked = opt.checkState == Qt::Checked;
        const int idx = checked ? FParams.IdxChecked : FParams.IdxUnchecked;
        // An empty ImageList or an index outside it falls through to the style's own indicator.
        if (idx >= 0 && idx < FParams.ImageList.size()) {
            const QPixmap& pm = FParams.ImageList[idx];
            // Centring needs logical pixels: a 32-pixel image with device pixel ratio 2 counts as
            // 16, so in a 20-wide rectangle it starts 2 from the left.
            const QSize s = pm.deviceIndependentSize().toSize();
            painter->drawPixmap(QPoint(cr.left() + (cr.width() - s.width()) / 2, cr.top() + (cr.height() - s.height()) / 2),
                                pm);
        } else {
            QStyleOptionViewItem co = opt;
            co.rect = cr;
            co.state = co.state & ~QStyle::State_HasFocus;
            // The primitive reads the state flags rather than checkState, so they are set by hand;
            // a partially checked row counts as unchecked.
            co.state |= checked ? QStyle::State_On : QStyle::State_Off;
            style->drawPrimitive(QStyle::PE_IndicatorItemViewItemCheck, &co, painter, w);
        }
    }
    painter->restore();
}

QSize TTagsListRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QSize s = QStyledItemDelegate::sizeHint(option, index);
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    const QFontMetrics fm(opt.font);
    s.setHeight(std::max({s.height(), fm.height() + ScaleByDPI(2), FMinRowHeight}));
    // The final row height is added as room for a square check box, so the height must be set
    // first: a 50-wide caption in an 18-high row asks for at least 68.
    s.setWidth(qMax(s.width(), fm.horizontalAdvance(QLatin1Char(' ') + opt.text + QLatin1Char(' ')) + s.height()));
    return s;
}
