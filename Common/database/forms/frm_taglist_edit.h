#pragma once

// The name and colour of one tag, for the tag list editor's add and edit
// buttons.
//
// Main thread only.

#include "Common/database/sv_usertags.h"
#include "Utils/controls/nv_accessiblecontrols.h"

#include <QDialog>

class QLineEdit;
class QPushButton;

// A colour drop-down: "Custom..." (the colour dialog) first, then the
// standard and extended colours by name. A screen reader names it by its
// accessible name or label, not by the colour it shows.
class TColorBox : public TNvComboBox {
    Q_OBJECT
public:
    explicit TColorBox(QWidget* parent = nullptr);

    TColor SelectedColor() const;
    // Selects the listed colour, or puts color into the custom entry.
    void SetSelectedColor(TColor color);

private:
    void PickCustom();
    void SetCustomColor(TColor color);
};

class TEditTagFrm : public QDialog {
    Q_OBJECT
public:
    explicit TEditTagFrm(QWidget* parent = nullptr);

    // The editor's working list for the duplicate check; not owned.
    void SetTags(const TSVTrackTags* tags) { FTags = tags; }
    // The tag being edited; -1 for a new one.
    void SetEditIdx(int idx) { FEditIdx = idx; }
    int EditIdx() const { return FEditIdx; }

    // The typed name without "[" and "]" and without blanks at its ends:
    // what the tag list file will hold.
    QString TagName() const;
    TColor TagColor() const;

    // Shows "Tag name can not be empty." or "A tag with this name already
    // exists." (caption "Add tag") and fails; the dialog then stays open.
    bool CheckName();
    void accept() override;

    QLineEdit* edName;
    TColorBox* cbColor;
    QPushButton* Button1;
    QPushButton* Button2;

private:
    const TSVTrackTags* FTags = nullptr;
    int FEditIdx = -1;
};

// The name as the tag list file keeps it.
QString CleanTagName(const QString& typed);
