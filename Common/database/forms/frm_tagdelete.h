#pragma once

// Shows a track's tags as chips and returns the ones the user selects for
// removal. When shown: the tag-form hook runs, the list is filled (each tag
// in its colour from TagColors, white when missing) and the size comes back
// from section "Tags.Delete"; on close the size is stored there. A
// double-click acts as OK.
//
// Main thread only.

#include "Common/database/sv_usertags.h"

#include <QDialog>
#include <QStringList>

class QListWidget;
class QPushButton;
class TTagsListRowDelegate;

class TTagDeleteFrm : public QDialog {
    Q_OBJECT
public:
    explicit TTagDeleteFrm(QWidget* parent = nullptr);

    const QStringList& Tags() const { return FTags; }
    void SetTags(const QStringList& tags) { FTags = tags; }
    // Not owned; may be null (every tag white).
    const TTagColors* TagColors() const { return FTagColors; }
    void SetTagColors(const TTagColors* colors) { FTagColors = colors; }

    // Fills the list from Tags; showing does it.
    void FillList();
    // The captions of the selected rows, in row order.
    QStringList SelectedTags() const;

    QListWidget* LV;
    QPushButton* Button3;
    QPushButton* Button4;

protected:
    void showEvent(QShowEvent* event) override;
    void done(int r) override;

private:
    QStringList FTags;
    const TTagColors* FTagColors = nullptr;
    TTagsListRowDelegate* FDelegate;
    bool FShown = false;
};
