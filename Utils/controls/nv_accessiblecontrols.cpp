#include "Utils/controls/nv_accessiblecontrols.h"

#include <QAccessibleWidget>
#include <QKeyEvent>
#include <QLabel>

#include <algorithm>
#include <mutex>

namespace {

// Mnemonic ampersands are not spoken: "&Volume" is "Volume", "&&" is "&".
QString StripMnemonic(const QString& s)
{
    QString r;
    r.reserve(s.size());
    for (int i = 0; i < s.size(); ++i) {
        if (s[i] == QLatin1Char('&')) {
            if (i + 1 < s.size() && s[i + 1] == QLatin1Char('&')) {
                r += QLatin1Char('&');
                ++i;
            }
            continue;
        }
        r += s[i];
    }
    return r;
}

// The answers come from the control at every call, so a renamed label or a
// moved slider is told at once. Everything else (state, location, parent,
// children) is Qt's own widget answer.
class TNvAccessibleInterface : public QAccessibleWidget {
public:
    TNvAccessibleInterface(QWidget* w, TNvAccessible* acc)
        : QAccessibleWidget(w, acc->AccessibleRole())
        , FAcc(acc)
    {
    }

    QAccessible::Role role() const override { return FAcc->AccessibleRole(); }

    QString text(QAccessible::Text t) const override
    {
        switch (t) {
        case QAccessible::Name:
            return FAcc->AccessibleNameText();
        case QAccessible::Description:
            return FAcc->AccessibleDescription();
        case QAccessible::Value:
            return FAcc->AccessibleValueText();
        case QAccessible::Help:
        case QAccessible::Accelerator:
            return QString();
        default:
            return QAccessibleWidget::text(t);
        }
    }

protected:
    TNvAccessible* FAcc;
};

// The text controls and the combo box: their value also as read-only text,
// which is what AT-SPI hands a screen reader of a list or an edit (the
// bridge never reads Qt's value text).
class TNvAccessibleText : public TNvAccessibleInterface, public QAccessibleTextInterface {
public:
    using TNvAccessibleInterface::TNvAccessibleInterface;
    using TNvAccessibleInterface::text;

    void* interface_cast(QAccessible::InterfaceType t) override
    {
        if (t == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface*>(this);
        return TNvAccessibleInterface::interface_cast(t);
    }

    QString text(int startOffset, int endOffset) const override
    {
        return Value().mid(startOffset, std::max(0, endOffset - startOffset));
    }
    int characterCount() const override { return int(Value().size()); }
    void selection(int, int* startOffset, int* endOffset) const override { *startOffset = *endOffset = 0; }
    int selectionCount() const override { return 0; }
    void addSelection(int, int) override {}
    void removeSelection(int) override {}
    void setSelection(int, int, int) override {}
    int cursorPosition() const override { return 0; }
    void setCursorPosition(int) override {}
    QRect characterRect(int) const override { return QRect(); }
    int offsetAtPoint(const QPoint&) const override { return -1; }
    void scrollToSubstring(int, int) override {}
    QString attributes(int, int* startOffset, int* endOffset) const override
    {
        *startOffset = 0;
        *endOffset = characterCount();
        return QString();
    }

private:
    QString Value() const { return FAcc->AccessibleValueText(); }
};

class TNvAccessibleSlider : public TNvAccessibleInterface, public QAccessibleValueInterface {
public:
    TNvAccessibleSlider(TNvTrackBar* w)
        : TNvAccessibleInterface(w, w)
    {
    }

    void* interface_cast(QAccessible::InterfaceType t) override
    {
        if (t == QAccessible::ValueInterface)
            return static_cast<QAccessibleValueInterface*>(this);
        return TNvAccessibleInterface::interface_cast(t);
    }

    QVariant currentValue() const override { return Slider()->value(); }
    void setCurrentValue(const QVariant& value) override { Slider()->setValue(value.toInt()); }
    QVariant maximumValue() const override { return Slider()->maximum(); }
    QVariant minimumValue() const override { return Slider()->minimum(); }
    QVariant minimumStepSize() const override { return Slider()->singleStep(); }

private:
    QSlider* Slider() const { return static_cast<QSlider*>(widget()); }
};

QAccessibleInterface* NvAccessibleFactory(const QString& /*key*/, QObject* object)
{
    auto* w = qobject_cast<QWidget*>(object);
    if (!w)
        return nullptr;
    // Asked once per class of the object's chain; any of them is ours when the
    // object is one of our controls.
    if (auto* tb = dynamic_cast<TNvTrackBar*>(w))
        return new TNvAccessibleSlider(tb);
    if (auto* acc = dynamic_cast<TNvAccessible*>(w))
        return new TNvAccessibleText(w, acc);
    return nullptr;
}

} // namespace

// The label whose buddy the control is, as Qt's own widgets find theirs.
static QLabel* BuddyLabelOf(const QWidget* w)
{
    if (!w || !w->parentWidget())
        return nullptr;
    for (QLabel* label : w->parentWidget()->findChildren<QLabel*>(Qt::FindDirectChildrenOnly))
        if (label->buddy() == w)
            return label;
    return nullptr;
}

QString TNvAccessible::AccessibleNameText() const
{
    if (FAssociateLabel)
        return StripMnemonic(FAssociateLabel->text());
    if (!FAccessibleName.isEmpty())
        return FAccessibleName;
    // A window that names the control the Qt way (accessibleName or a
    // buddy label) is heard too.
    const auto* w = dynamic_cast<const QWidget*>(this);
    if (!w)
        return QString();
    if (!w->accessibleName().isEmpty())
        return w->accessibleName();
    if (QLabel* buddy = BuddyLabelOf(w))
        return StripMnemonic(buddy->text());
    return QString();
}

void NameEditableComboLines(QWidget* AWindow)
{
    if (!AWindow)
        return;
    for (QComboBox* combo : AWindow->findChildren<QComboBox*>()) {
        QLineEdit* line = combo->lineEdit();
        QAccessibleInterface* iface = line ? QAccessible::queryAccessibleInterface(combo) : nullptr;
        if (!iface)
            continue;
        // Qt's own combo box answers its text as its name: that names no line.
        const QString name = iface->text(QAccessible::Name);
        if (!name.isEmpty() && name != iface->text(QAccessible::Value))
            line->setAccessibleName(name);
    }
}

void RegisterNvAccessibleControls()
{
    static std::once_flag once;
    std::call_once(once, [] { QAccessible::installFactory(&NvAccessibleFactory); });
}

TNvEdit::TNvEdit(QWidget* parent)
    : QLineEdit(parent)
{
    RegisterNvAccessibleControls();
}

TNvComboBox::TNvComboBox(QWidget* parent)
    : QComboBox(parent)
{
    RegisterNvAccessibleControls();
}

QString TNvComboBox::AccessibleValueText() const
{
    const QString shown = currentText();
    if (!shown.isEmpty() || isEditable())
        return shown;
    return currentData(Qt::AccessibleTextRole).toString();
}

TNvNumberBox::TNvNumberBox(QWidget* parent)
    : QDoubleSpinBox(parent)
{
    RegisterNvAccessibleControls();
    setDecimals(0);
}

TNvMemo::TNvMemo(QWidget* parent)
    : QPlainTextEdit(parent)
{
    RegisterNvAccessibleControls();
    setTabChangesFocus(true);
}

void TNvMemo::keyPressEvent(QKeyEvent* event)
{
    const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
    if (event->key() == Qt::Key_Tab && mods == Qt::ControlModifier) {
        if (!isReadOnly())
            insertPlainText(QStringLiteral("\t"));
        event->accept();
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

namespace {

// The text with every kind of line break as '\n', as the document holds it.
QString WithPlainBreaks(QString text)
{
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    text.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    text.replace(QChar::LineSeparator, QLatin1Char('\n'));
    return text;
}

// The text as the memo can show it: each line at most kMaxMemoLineChars,
// kMaxMemoChars in all, a cut marked with an ellipsis. Empty when the text
// fits as it is.
QString BoundedMemoText(const QString& text)
{
    const QString plain = WithPlainBreaks(text);
    bool cut = plain.size() > kMaxMemoChars;
    qsizetype lineStart = 0;
    while (!cut && lineStart <= plain.size()) {
        qsizetype end = plain.indexOf(QLatin1Char('\n'), lineStart);
        if (end < 0)
            end = plain.size();
        cut = end - lineStart > kMaxMemoLineChars;
        lineStart = end + 1;
    }
    if (!cut)
        return QString();
    const QString ellipsis(QChar(0x2026));
    QString shown;
    for (lineStart = 0; lineStart <= plain.size() && shown.size() < kMaxMemoChars;) {
        qsizetype end = plain.indexOf(QLatin1Char('\n'), lineStart);
        if (end < 0)
            end = plain.size();
        const qsizetype len = end - lineStart;
        if (!shown.isEmpty())
            shown += QLatin1Char('\n');
        shown += QStringView(plain).mid(lineStart, std::min<qsizetype>(len, kMaxMemoLineChars));
        if (len > kMaxMemoLineChars)
            shown += ellipsis;
        lineStart = end + 1;
    }
    if (lineStart <= plain.size())
        shown += QLatin1Char('\n') + ellipsis;
    return shown;
}

} // namespace

void TNvMemo::SetText(const QString& text)
{
    FGiven = text;
    FBreak = text.contains(QStringLiteral("\r\n")) ? QStringLiteral("\r\n") : QStringLiteral("\n");
    const QString bounded = BoundedMemoText(text);
    FCut = !bounded.isNull();
    // A part of the text cannot be edited into the whole: it is only shown.
    setReadOnly(FCut);
    setToolTip(FCut ? QStringLiteral("This text is too long to be edited here; it is kept as it is.") : QString());
    setPlainText(FCut ? bounded : text);
}

QString TNvMemo::Text() const
{
    if (FCut)
        return FGiven;
    const QString shown = WithPlainBreaks(document()->toRawText());
    if (shown == WithPlainBreaks(FGiven))
        return FGiven;
    if (FBreak == QLatin1String("\n"))
        return shown;
    return QString(shown).replace(QLatin1Char('\n'), FBreak);
}

TNvTrackBar::TNvTrackBar(QWidget* parent)
    : QSlider(Qt::Horizontal, parent)
{
    RegisterNvAccessibleControls();
}

QString TNvTrackBar::AccessibleValueText() const
{
    QString v = QString::number(value());
    if (OnGetAccessibleValue)
        OnGetAccessibleValue(const_cast<TNvTrackBar*>(this), v);
    return v;
}
