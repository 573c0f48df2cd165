#pragma once

// The tag list editor and picker: the vocabulary as coloured chips with check
// boxes; filter, add, edit, delete and reorder (drag) tags; returns the tags
// the user picked.
//
// Use: set TagsFN (required) and SelectedTags (shown checked), optionally
// ShowIncludeExclude and SetExcludeSelected; exec(); after OK read
// SelectedTags and ExcludeSelected.
//
// The vocabulary is written back to TagsFN when the dialog closes (OK,
// Cancel or the close button alike), but only when the user changed it and
// only when it was read successfully: a file that could not be read is never
// replaced by the (empty) list the dialog started with.
//
// Check marks: the rows of SelectedTags start checked; the user's marks are
// kept across filtering, adding, editing, deleting and reordering. Only rows
// shown under the current filter count when the pick is collected.
//
// Main thread only.

#include "Common/database/sv_usertags.h"
#include "Utils/controls/nv_formex.h"

#include <QListWidget>
#include <QSet>
#include <QString>

#include <functional>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;
class TTagsListRowDelegate;

// The editor's list: rows are reordered by dragging within it; drops from
// elsewhere are refused. OnDropAt gets the row under the drop point, -1 below
// the rows.
class TTagsListView : public QListWidget {
    Q_OBJECT
public:
    explicit TTagsListView(QWidget* parent = nullptr);

    std::function<void(int row)> OnDropAt;

protected:
    void startDrag(Qt::DropActions supportedActions) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
};

class TTagListEditFrm : public TFormEx {
    Q_OBJECT
public:
    explicit TTagListEditFrm(QWidget* parent = nullptr);

    const QString& TagsFN() const { return FTagsFN; }
    void SetTagsFN(const QString& fileName) { FTagsFN = fileName; }
    // TAB-separated names (JoinTagsString).
    const QString& SelectedTags() const { return FSelectedTags; }
    void SetSelectedTags(const QString& tags);
    bool ShowIncludeExclude() const { return FShowIncludeExclude; }
    // Also shows or hides the Include/Exclude panel.
    void SetShowIncludeExclude(bool on);
    bool Checkboxes() const;
    void SetCheckboxes(bool on);
    // cbType's second item ("Exclude") is chosen.
    bool ExcludeSelected() const;
    void SetExcludeSelected(bool exclude);

    // Raises Exception "Tag list source not set" when TagsFN is empty.
    int exec() override;

    // The working copy of the vocabulary.
    const TSVTrackTags& Tags() const { return FTags; }
    // The user changed the vocabulary since it was loaded.
    bool VocabularyChanged() const { return FModified; }
    bool VocabularyReadOk() const { return FLoadOk; }

    // The steps behind the controls.
    // What showing does: the tag-form hook, the Include/Exclude texts, the
    // screen-reader captions, loading TagsFN (raises for an empty name), the
    // list and the saved size ("Tags.Add").
    void PrepareShow();
    void RefreshList();
    // SelectedTags := the checked rows (with check boxes) or the selected
    // rows, as shown, in row order.
    void CollectSelectedTags();
    // Unchecks all when all are checked, else checks all.
    void CheckAll();
    // Appends (editIdx -1) or replaces a tag and refreshes; the name is
    // cleaned as the file will hold it. The caller checked it.
    void ApplyTagEdit(int editIdx, const QString& name, TColor color);
    // The add and edit buttons: TEditTagFrm, then ApplyTagEdit on OK.
    void OpenTagEditor(bool edit);
    // Asks "Are you sure?"; on Yes removes the selected row's tag.
    void DeleteSelectedTag();
    // Moves the selected row's tag to the tag of row (the last tag for -1).
    void DropOnRow(int row);
    // The tag index of a shown row; -1 outside.
    int RowTag(int row) const;

    QWidget* pnTop;
    QComboBox* cbType;
    QLabel* s0;
    QLabel* s1;
    TTagsListView* LV;
    QLineEdit* edFilter;
    QPushButton* btAdd;
    QPushButton* btEdit;
    QPushButton* btDelete;
    QPushButton* btCheckAll;
    QPushButton* Button1;
    QPushButton* Button2;

protected:
    void showEvent(QShowEvent* event) override;
    void done(int r) override;

private:
    void ItemChanged(QListWidgetItem* item);
    void ListDoubleClicked();
    void SelectTagRow(int tagIndex);
    static QString Folded(const QString& s) { return s.trimmed().toCaseFolded(); }

    QString FTagsFN;
    QString FSelectedTags;
    bool FShowIncludeExclude = false;
    TSVTrackTags FTags;
    qint64 FLastCheck = 0;

    bool FCheckboxes = true;
    bool FPrepared = false;
    bool FLoadOk = false;
    bool FModified = false;
    bool FRefreshing = false;
    // Folded names of the checked tags.
    QSet<QString> FChecked;
    TTagsListRowDelegate* FDelegate;
};
