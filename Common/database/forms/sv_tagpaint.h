#pragma once

// Tag chips on screen: a track's tag string as coloured chips in a grid cell
// (TTagsCellDelegate), one vocabulary entry as a chip row in the tag forms'
// lists (TTagsListRowDelegate), and the tag forms' saved sizes.
//
// Main thread only.

#include "Common/database/sv_usertags.h"

#include <QColor>
#include <QFont>
#include <QList>
#include <QPixmap>
#include <QStringList>
#include <QStyledItemDelegate>

class QPainter;
class QWidget;

// Check images for a list row; Init clears ImageList.
struct TTagsImageParams {
    QList<QPixmap> ImageList;
    int IdxChecked = 0;
    int IdxUnchecked = 1;
    // The list's background; a dark one (luminance below 100) gets dark
    // highlights.
    TColor BgColor = clWindow;
    void Init() { ImageList.clear(); }
};

// Item data role of a row's chip colour (a TColor as int).
constexpr int TagColorRole = Qt::UserRole + 40;

class TSVTagsPaint {
public:
    TSVTagsPaint() = delete;

    // Paints tags (a tag string) as chips into rect, in the order of names
    // (the vocabulary), each chip " name " in its colour from colors (white
    // when missing) with GetTrackTagFontColor text, ScaleByDPI(4) apart and
    // as high as the font's text line, vertically centred. Tags not in the
    // vocabulary are left out. When the next chip does not fit, "..." in
    // textColor follows and painting stops. Nothing outside the chips is
    // painted.
    static void PaintTagsCell(QPainter* painter, const QRect& rect, const QFont& font, const QColor& textColor,
                              const QString& tags, const QStringList& names, const TTagColors& colors);

    // Light and dark check images (0 checked, 1 unchecked), size × size.
    static QList<QPixmap> MakeCheckImages(bool dark, int size);

    // The tag forms' sizes in TagsFormPosFile (sections "Tags.Add",
    // "Tags.Delete"); nothing while no file is set.
    static void ReadFormPos(QWidget* form, const QString& section);
    static void WriteFormPos(QWidget* form, const QString& section);
};

// A grid column that shows a tag string (the display text) as chips.
class TTagsCellDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit TTagsCellDelegate(QObject* parent = nullptr);

    void SetTags(const TSVTrackTags& tags);
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    QStringList FNames;
    TTagColors FColors;
};

// One vocabulary entry of a list as a chip: " caption " in the chip colour
// (ChipColor, or with clNone the row's TagColorRole), a light highlight of
// the row when selected or under the mouse (dark when BgColor is dark), an
// outline around a selected row, and the check images of params left of the
// label when the row is checkable and images are set.
class TTagsListRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit TTagsListRowDelegate(QObject* parent = nullptr);

    void SetParams(const TTagsImageParams& params) { FParams = params; }
    const TTagsImageParams& Params() const { return FParams; }
    void SetChipColor(TColor color) { FChipColor = color; }
    // Rows are at least this high (the forms set DPISize(18)).
    void SetMinRowHeight(int h) { FMinRowHeight = h; }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    TTagsImageParams FParams;
    TColor FChipColor = clNone;
    int FMinRowHeight = 0;
};
