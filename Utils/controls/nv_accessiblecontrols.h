#pragma once

// Edit, combo box, number box, memo and track bar that answer screen readers
// themselves (QAccessible, AT-SPI on Linux): a spoken name that the window
// sets or takes from a label beside the control, a description, a role and
// a value.
//
// The name is the associated label's current text when a label is set (also
// when AccessibleName is filled), else AccessibleName, else the widget's own
// accessibleName(), else the text of a sibling label whose buddy the control
// is (QLabel::setBuddy), as Qt's own controls are named. The value is the
// control's text; the track bar answers its position as a decimal number,
// which OnGetAccessibleValue may replace (a volume in dB, a time). AT-SPI
// never reads that value text: the track bar's position goes out through
// the value interface, the other controls' text as read-only text (the
// text interface), which is what a screen reader reads of a list.
//
// The label is not owned: a guarded pointer, so a label destroyed before the
// control is simply no longer asked.
//
// Main thread only.

#include <QComboBox>
#include <QLabel>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QSlider>
#include <QString>
#include <QtGui/qaccessible.h>

#include <functional>



// The part every accessible control shares.
class TNvAccessible {
public:
    virtual ~TNvAccessible() = default;

    const QString& AccessibleName() const { return FAccessibleName; }
    void SetAccessibleName(const QString& name) { FAccessibleName = name; }
    const QString& AccessibleDescription() const { return FAccessibleDescription; }
    void SetAccessibleDescription(const QString& description) { FAccessibleDescription = description; }
    QLabel* AssociateLabel() const { return FAssociateLabel.data(); }
    void SetAssociateLabel(QLabel* label) { FAssociateLabel = label; }

    // What a screen reader is told.
    QString AccessibleNameText() const;
    virtual QString AccessibleValueText() const = 0;
    virtual QAccessible::Role AccessibleRole() const = 0;

private:
    QString FAccessibleName;
    QString FAccessibleDescription;
    QPointer<QLabel> FAssociateLabel;
};

// Registers the accessible interface of these controls with QAccessible;
// every control's constructor calls it, later calls do nothing.
void RegisterNvAccessibleControls();

// Qt's own tab bar and combo box tell a screen reader their current text as
// their name ("General" for a tab bar, "Every hour" for a combo box),
// whatever name the window gave them. Once installed, a tab bar answers its
// accessibleName(), else its tab widget's, and a combo box its
// accessibleName(); either keeps its parts (the tabs; the list and the
// editable line) and its value, and one the window did not name answers as
// Qt's does. Every program installs it at start, before its first window;
// later calls do nothing.
void InstallAccessibleNames();

// A screen reader reaches the editable line of a combo box on its own, as a
// part of the box: every such line of the window takes its box's spoken
// name. Call once the window's captions are final (translated), as the
// boxes are commonly named by their labels.
void NameEditableComboLines(QWidget* AWindow);

class TNvEdit : public QLineEdit, public TNvAccessible {
    Q_OBJECT
public:
    explicit TNvEdit(QWidget* parent = nullptr);
    QString AccessibleValueText() const override { return text(); }
    QAccessible::Role AccessibleRole() const override { return QAccessible::EditableText; }
};

class TNvComboBox : public QComboBox, public TNvAccessible {
    Q_OBJECT
public:
    explicit TNvComboBox(QWidget* parent = nullptr);
    // The current item's text, or the spoken text of an item that shows
    // none of its own (Qt::AccessibleTextRole).
    QString AccessibleValueText() const override;
    QAccessible::Role AccessibleRole() const override { return QAccessible::ComboBox; }
};

// Integer mode by default (no decimals); setDecimals for fractions.
class TNvNumberBox : public QDoubleSpinBox, public TNvAccessible {
    Q_OBJECT
public:
    explicit TNvNumberBox(QWidget* parent = nullptr);
    QString AccessibleValueText() const override { return text(); }
    QAccessible::Role AccessibleRole() const override { return QAccessible::EditableText; }
};

// A memo that gives back the text as the user left it. The document behind
// QPlainTextEdit keeps its own paragraph breaks (CR LF and a lone CR become
// one) and toPlainText() turns no-break spaces into spaces; Text() keeps
// every no-break space and writes the breaks in the style of the text given
// to SetText, and an untouched text comes back exactly as it was given.
//
// A text with a line longer than kMaxMemoLineChars, or longer than
// kMaxMemoChars in all, would be laid out whole before the window first
// shows (minutes for a line of a megabyte): the memo then shows a bounded
// part of it, read-only (Cut() is true), and Text() gives the whole text.
//
// Tab and Shift+Tab move the focus on, as in any other control; Ctrl+Tab
// (or a paste) enters a TAB.
constexpr int kMaxMemoLineChars = 4000;
constexpr int kMaxMemoChars = 200000;

class TNvMemo : public QPlainTextEdit, public TNvAccessible {
    Q_OBJECT
public:
    explicit TNvMemo(QWidget* parent = nullptr);
    void SetText(const QString& text);
    QString Text() const;
    // The text given is too long to be shown and edited whole.
    bool Cut() const { return FCut; }
    QString AccessibleValueText() const override { return toPlainText(); }
    QAccessible::Role AccessibleRole() const override { return QAccessible::EditableText; }

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    QString FGiven;
    QString FBreak = QStringLiteral("\n");
    bool FCut = false;
};

class TNvTrackBar;
// Gets the position as text and may replace it.
using TNvTrackBarSLiderGetValue = std::function<void(TNvTrackBar* sender, QString& value)>;

// A horizontal slider.
class TNvTrackBar : public QSlider, public TNvAccessible {
    Q_OBJECT
public:
    explicit TNvTrackBar(QWidget* parent = nullptr);
    QString AccessibleValueText() const override;
    QAccessible::Role AccessibleRole() const override { return QAccessible::Slider; }

    TNvTrackBarSLiderGetValue OnGetAccessibleValue;
};
