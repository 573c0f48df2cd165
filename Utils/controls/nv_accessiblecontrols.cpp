#include "Utils/controls/nv_accessiblecontrols.h"

#include <QAbstractItemView>
#include <QAccessibleWidget>
#include <QHash>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QTabBar>
#include <QTabWidget>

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

// One tab of a tab bar, as Qt's own tab bar shows it: it has no object of
// its own, so the tab bar's interface makes and owns it.
class TTabAccessible : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    TTabAccessible(QTabBar* ABar, int AIndex) : FBar(ABar), FIndex(AIndex) {}

    void* interface_cast(QAccessible::InterfaceType t) override
    {
        return t == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this) : nullptr;
    }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override
    {
        QWidget* top = FBar ? FBar->window() : nullptr;
        return top ? top->windowHandle() : nullptr;
    }
    bool isValid() const override { return FBar && FIndex < FBar->count(); }
    QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(FBar.data()); }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessible::Role role() const override { return QAccessible::PageTab; }

    QString text(QAccessible::Text t) const override
    {
        if (!isValid())
            return QString();
        if (t == QAccessible::Name) {
            const QString own = FBar->accessibleTabName(FIndex);
            return own.isEmpty() ? StripMnemonic(FBar->tabText(FIndex)) : own;
        }
        if (t == QAccessible::Description)
            return FBar->tabToolTip(FIndex);
        return QString();
    }
    void setText(QAccessible::Text, const QString&) override {}

    QAccessible::State state() const override
    {
        QAccessible::State st;
        if (!isValid())
            return st;
        st.selectable = true;
        st.focusable = true;
        st.selected = FBar->currentIndex() == FIndex;
        st.focused = st.selected && FBar->hasFocus();
        st.disabled = !FBar->isTabEnabled(FIndex);
        st.invisible = !FBar->isVisible() || !FBar->isTabVisible(FIndex);
        return st;
    }

    QRect rect() const override
    {
        if (!isValid())
            return QRect();
        const QRect r = FBar->tabRect(FIndex);
        return QRect(FBar->mapToGlobal(r.topLeft()), r.size());
    }

    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString& AName) override
    {
        if (isValid() && AName == pressAction())
            FBar->setCurrentIndex(FIndex);
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    QPointer<QTabBar> FBar;
    int FIndex;
};

// Its tabs come first, then its own buttons (the scroll arrows, a tab's
// close button), as with Qt's tab bar.
class TNamedTabBarAccessible : public QAccessibleWidget {
public:
    explicit TNamedTabBarAccessible(QTabBar* ABar) : QAccessibleWidget(ABar, QAccessible::PageTabList) {}

    ~TNamedTabBarAccessible() override
    {
        for (const QAccessible::Id id : std::as_const(FTabs))
            QAccessible::deleteAccessibleInterface(id);
    }

    QString text(QAccessible::Text t) const override
    {
        if (t != QAccessible::Name)
            return QAccessibleWidget::text(t);
        const QTabBar* bar = Bar();
        if (!bar->accessibleName().isEmpty())
            return bar->accessibleName();
        if (const auto* tabs = qobject_cast<const QTabWidget*>(bar->parentWidget());
            tabs && !tabs->accessibleName().isEmpty())
            return tabs->accessibleName();
        const int current = bar->currentIndex();
        if (current < 0)
            return QString();
        const QString own = bar->accessibleTabName(current);
        return own.isEmpty() ? StripMnemonic(bar->tabText(current)) : own;
    }

    int childCount() const override { return Bar()->count() + QAccessibleWidget::childCount(); }

    QAccessibleInterface* focusChild() const override
    {
        return Bar()->hasFocus() && Bar()->currentIndex() >= 0 ? child(Bar()->currentIndex()) : nullptr;
    }

    QAccessibleInterface* child(int AIndex) const override
    {
        const int tabs = Bar()->count();
        if (AIndex < 0)
            return nullptr;
        if (AIndex >= tabs)
            return QAccessibleWidget::child(AIndex - tabs);
        if (const auto it = FTabs.constFind(AIndex); it != FTabs.constEnd())
            return QAccessible::accessibleInterface(*it);
        auto* tab = new TTabAccessible(const_cast<QTabBar*>(Bar()), AIndex);
        FTabs.insert(AIndex, QAccessible::registerAccessibleInterface(tab));
        return tab;
    }

    int indexOfChild(const QAccessibleInterface* AChild) const override
    {
        if (!AChild)
            return -1;
        for (auto it = FTabs.cbegin(); it != FTabs.cend(); ++it)
            if (QAccessible::accessibleInterface(it.value()) == AChild)
                return it.key() < Bar()->count() ? it.key() : -1;
        const int own = QAccessibleWidget::indexOfChild(AChild);
        return own < 0 ? -1 : Bar()->count() + own;
    }

private:
    const QTabBar* Bar() const { return static_cast<const QTabBar*>(widget()); }
    mutable QHash<int, QAccessible::Id> FTabs;
};

// Its list is its first part and its editable line the second, as with Qt's
// combo box; the list opens by the "show menu" and "press" actions.
class TNamedComboAccessible : public QAccessibleWidget {
public:
    explicit TNamedComboAccessible(QComboBox* ACombo) : QAccessibleWidget(ACombo, QAccessible::ComboBox) {}

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Value || (t == QAccessible::Name && Combo()->accessibleName().isEmpty()))
            return Combo()->isEditable() && Combo()->lineEdit() ? Combo()->lineEdit()->text()
                                                                : Combo()->currentText();
        return QAccessibleWidget::text(t);
    }

    QAccessible::State state() const override
    {
        QAccessible::State st = QAccessibleWidget::state();
        st.expandable = true;
        st.expanded = Combo()->view() && Combo()->view()->isVisible();
        st.editable = Combo()->isEditable();
        return st;
    }

    int childCount() const override { return Combo()->lineEdit() ? 2 : 1; }

    QAccessibleInterface* child(int AIndex) const override
    {
        if (AIndex == 0)
            return QAccessible::queryAccessibleInterface(Combo()->view());
        if (AIndex == 1 && Combo()->lineEdit())
            return QAccessible::queryAccessibleInterface(Combo()->lineEdit());
        return nullptr;
    }

    int indexOfChild(const QAccessibleInterface* AChild) const override
    {
        if (!AChild)
            return -1;
        if (AChild->object() == Combo()->view())
            return 0;
        if (Combo()->lineEdit() && AChild->object() == Combo()->lineEdit())
            return 1;
        return -1;
    }

    QStringList actionNames() const override
    {
        return QStringList{showMenuAction(), pressAction()} + QAccessibleWidget::actionNames();
    }
    void doAction(const QString& AName) override
    {
        if (AName != showMenuAction() && AName != pressAction())
            return QAccessibleWidget::doAction(AName);
        auto* combo = const_cast<QComboBox*>(Combo());
        if (combo->view() && combo->view()->isVisible())
            combo->hidePopup();
        else
            combo->showPopup();
    }

private:
    const QComboBox* Combo() const { return static_cast<const QComboBox*>(widget()); }
};

// Asked once per class of the object's chain, before Qt's own factory, and
// answering only to Qt's class names: a subclass with an interface of its
// own (the system's controls, through NvAccessibleFactory) keeps it.
QAccessibleInterface* NamedControlsFactory(const QString& AKey, QObject* AObject)
{
    if (AKey == QLatin1String("QTabBar"))
        if (auto* bar = qobject_cast<QTabBar*>(AObject))
            return new TNamedTabBarAccessible(bar);
    if (AKey == QLatin1String("QComboBox"))
        if (auto* combo = qobject_cast<QComboBox*>(AObject); combo && !dynamic_cast<TNvAccessible*>(combo))
            return new TNamedComboAccessible(combo);
    return nullptr;
}

} // namespace

void InstallAccessibleNames()
{
    static std::once_flag once;
    std::call_once(once, [] { QAccessible::installFactory(&NamedControlsFactory); });
}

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
