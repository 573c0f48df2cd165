#pragma once

// A one-line control that shows a track's user tags as coloured chips, with
// a "+" button that opens the tag picker and a "–" button that opens the
// delete dialog (or the host's own handler).
//
// The host sets TagsFN (the tag list file) and then TagsString; the control
// keeps the tags in vocabulary order, drops tags the vocabulary does not
// know, and reloads the vocabulary when the file changed since the last load
// (its modification time) before it takes a new TagsString.
//
// Uses: a tag filter (ShowIncludeExclude, ReplaceOnSelect, its own
// OnDelButtonClick), a track's tag field (HideDelButton, ReplaceOnSelect),
// or with both buttons and merging picks.
//
// Main thread only.

#include "Common/database/sv_usertags.h"
#include "Utils/nv_types.h"

#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>

class QPushButton;

class TTagsList : public QWidget {
    Q_OBJECT
public:
    explicit TTagsList(QWidget* parent = nullptr);
    ~TTagsList() override;

    const QString& TagsFN() const { return FTagsFN; }
    // Stores the name and reloads the vocabulary; an empty name raises
    // Exception "Tags list source is not set".
    void SetTagsFN(const QString& fileName);
    // The tags in vocabulary order joined by TAB (JoinTagsString); also puts
    // the kept list into that order.
    QString TagsString();
    void SetTagsString(const QString& tags);
    // The tags as kept.
    const QStringList& Tags() const { return FTags; }
    // The text of the chip area's tool tip: the tags, each followed by one
    // space.
    QString DisplayText() const;

    // Set by the picker's Include/Exclude choice; the host may preset it.
    bool Exclude() const { return FExclude; }
    void SetExclude(bool exclude) { FExclude = exclude; }
    bool HideDelButton() const { return FHideDelButton; }
    void SetHideDelButton(bool hide);
    bool ShowIncludeExclude() const { return FShowIncludeExclude; }
    void SetShowIncludeExclude(bool on) { FShowIncludeExclude = on; }
    const QString& AddButtonCaption() const { return FAddButtonCaption; }
    void SetAddButtonCaption(const QString& caption);
    const QString& DelButtonCaption() const { return FDelButtonCaption; }
    void SetDelButtonCaption(const QString& caption);
    // True: a pick replaces the tags; false: it is merged with them.
    bool ReplaceOnSelect() const { return FReplaceOnSelect; }
    void SetReplaceOnSelect(bool on) { FReplaceOnSelect = on; }
    // clNone: no frame.
    TColor FrameColor() const { return FFrameColor; }
    void SetFrameColor(TColor color);

    // The delete button shows when show and not HideDelButton, the add
    // button when show.
    void ShowButtons(bool show);

    // The add button: the picker with the current tags; on OK ApplyPick and
    // OnTagsChanged. OnAddButtonClick follows whatever the result.
    void AddButtonClick();
    // The delete button: OnDelButtonClick when set, else the delete dialog;
    // on OK the selected tags go and OnTagsChanged fires.
    void DelButtonClick();
    // A pick: selected (TAB-separated) replaces the tags, or with
    // ReplaceOnSelect false is merged with them; the vocabulary is reloaded
    // first (the picker may have changed the file).
    void ApplyPick(const QString& selected, bool exclude);
    // Removes, for each name, the first tag equal to it without regard to
    // case.
    void RemoveTags(const QStringList& names);

    QPushButton* AddButton() const { return FAddBtn; }
    QPushButton* DelButton() const { return FDelBtn; }
    QWidget* ChipArea() const { return FHint; }

    std::function<void(TTagsList* sender)> OnAddButtonClick;
    std::function<void(TTagsList* sender)> OnDelButtonClick;
    std::function<void(TTagsList* sender)> OnTagsChanged;
    // A click on the chip area (after the buttons are shown again).
    std::function<void(TTagsList* sender)> OnClick;

    QSize sizeHint() const override;
    // As high as the hint: a layout short of room must not squeeze the
    // buttons to nothing.
    QSize minimumSizeHint() const override;

protected:
    virtual void Click();
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void ReloadTags();
    void LayoutChildren();
    void UpdateButtonFonts();
    void UpdateDisplayText();

    QPushButton* FAddBtn;
    QPushButton* FDelBtn;
    QWidget* FHint;
    QStringList FTags;
    TTagColors FTagColors;
    QStringList FTagList;
    QString FTagsFN;
    bool FHideDelButton = false;
    QString FAddButtonCaption = QStringLiteral("+");
    QString FDelButtonCaption = QStringLiteral("\u2013");
    bool FReplaceOnSelect = false;
    TDateTime FTagsFileChanged = 0;
    TColor FFrameColor = clNone;
    bool FShowIncludeExclude = false;
    bool FExclude = false;
};
