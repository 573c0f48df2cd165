// Clipvane's main window: its menus (styles, the waveform's pop-up), the
// buttons that run commands, the keyboard and the mouse wheel, and the
// visual styles.

#include "clipvane/forms/cvmain.h"

#include "Common/com_styles.h"
#include "Common/forms/com_formstyle.h"
#include "Utils/controls/nv_wheelfocus.h"
#include "Utils/nv_messagebox.h"
#include "clipvane/core/cv_settings.h"
#include "clipvane/forms/audiopaint.h"
#include "clipvane/forms/nvtrack.h"

#include <QAbstractScrollArea>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSplitter>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace {

const QStringList kStyleNames = {QStringLiteral("Amethyst Kamri"), QStringLiteral("Carbon"),
                                 QStringLiteral("Windows10 SlateGray")};

} // namespace

void TForm2::BuildMenus()
{
    StyleMenu = new QMenu(this);
    StyleMenu->setObjectName(QStringLiteral("StyleMenu"));
    StyleMenu->addAction(SystemStyleName)->setData(SystemStyleName);
    StyleMenu->addSeparator();
    for (const QString& name : kStyleNames)
        StyleMenu->addAction(name)->setData(name);
    for (QAction* a : StyleMenu->actions()) {
        if (!a->isSeparator())
            connect(a, &QAction::triggered, this, [this, a] { ApplyStyle(a->data().toString()); });
    }
    connect(Button6, &QPushButton::clicked, this, [this] {
        CheckStyleMenu(StyleMenu, ClipvaneIni ? ClipvaneIni->Style : QString());
        StyleMenu->popup(Button6->mapToGlobal(QPoint(0, Button6->height())));
    });

    WavePopup = new QMenu(this);
    WavePopup->setObjectName(QStringLiteral("WavePopup"));
    QAction* zoomIn = WavePopup->addAction(QStringLiteral("Zoom In (Ctrl+Plus)"));
    QAction* zoomOut = WavePopup->addAction(QStringLiteral("Zoom Out (Ctrl+-)"));
    QAction* fit = WavePopup->addAction(QStringLiteral("Fit to Width (Ctrl+*)"));
    // The keys that the captions name, told to a screen reader as the
    // items' shortcuts. The window's key handling runs them (a pop-up's
    // shortcuts never fire), and the captions already show them.
    for (const auto& [item, key] : {std::pair{zoomIn, Qt::Key_Plus}, std::pair{zoomOut, Qt::Key_Minus},
                                    std::pair{fit, Qt::Key_Asterisk}}) {
        item->setShortcut(QKeySequence(Qt::CTRL | key));
        item->setShortcutVisibleInContextMenu(false);
    }
    const auto ctrlHeld = [] { return QGuiApplication::queryKeyboardModifiers().testFlag(Qt::ControlModifier); };
    connect(zoomIn, &QAction::triggered, this, [this, ctrlHeld] { ZoomStep(0, ctrlHeld()); });
    connect(zoomOut, &QAction::triggered, this, [this, ctrlHeld] { ZoomStep(1, ctrlHeld()); });
    connect(fit, &QAction::triggered, this, [this] { FitWaveform(true); });
    connect(btnZoomIn, &QPushButton::clicked, this, [this, ctrlHeld] { ZoomStep(0, ctrlHeld()); });
    connect(btnZoomOut, &QPushButton::clicked, this, [this, ctrlHeld] { ZoomStep(1, ctrlHeld()); });
    AP->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(AP, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { WavePopup->popup(AP->mapToGlobal(at)); });
}

void TForm2::ApplyStyle(const QString& name)
{
    QString styleName = SystemStyleName;
    for (const QString& s : kStyleNames) {
        if (s.compare(name, Qt::CaseInsensitive) == 0)
            styleName = name; // kept as written
    }
    QString applied = styleName;
    if (!::ApplyStyle(applied))
        MyMessageBox(QStringLiteral("Unable to load style."), QStringLiteral("Error"), MB_ICONWARNING);
    if (ClipvaneIni)
        ClipvaneIni->Style = styleName;

    const auto is = [&styleName](const char* n) { return styleName.compare(QLatin1String(n), Qt::CaseInsensitive) == 0; };
    TColor splitter = clNone, back = 0, line = 0, cursor = 0;
    if (is("Carbon") || is("Windows10 SlateGray")) {
        splitter = 0x000000, back = 0x1E1E1E, line = 0x646405, cursor = 0xAAAAAA;
    } else if (is("Windows")) {
        splitter = 0xC0C0C0, back = 0xF8F8F8, line = 0x6D7104, cursor = 0x000000;
    } else if (is("Amethyst Kamri")) {
        splitter = GetStyleColor(TStyleElement::ButtonNormal), back = 0xF0E6E6, line = 0x6D7104, cursor = 0x000000;
    }
    if (splitter != clNone) {
        for (QWidget* w : {static_cast<QWidget*>(pnVertSplit), static_cast<QWidget*>(Panel5)}) {
            QPalette p = w->palette();
            p.setColor(QPalette::Window, QColorFromTColor(splitter));
            w->setPalette(p);
        }
        pnVertSplit->setStyleSheet(QStringLiteral("QSplitter::handle { background-color: %1; }")
                                       .arg(QColorFromTColor(splitter).name()));
        AP->ColorBack = back;
        AP->ColorLine = line;
        AP->ColorCursor = cursor;
    }
    tbVol->Color = QColorFromTColor(GetStyleColor(TStyleElement::Window));
    tbVol->update();
}

bool TForm2::eventFilter(QObject* watched, QEvent* event)
{
    // The window's keys come first, whichever of its controls has the focus.
    if (event->type() == QEvent::KeyPress && watched != this && watched->isWidgetType() &&
        static_cast<QWidget*>(watched)->window() == this && PreviewKey(static_cast<QKeyEvent*>(event), watched))
        return true;
    if (watched == Panel3 && event->type() == QEvent::LayoutRequest) {
        // A length label that shows takes room in its row.
        KeepRightPanelWhole();
    } else if (watched == ScrollBox1->viewport() && event->type() == QEvent::Resize) {
        LayoutWaveArea();
    } else if ((watched == AP || watched == ScrollBox1->viewport()) && event->type() == QEvent::Wheel) {
        // Over the waveform only (the ruler and the empty part scroll).
        const auto* wheel = static_cast<QWheelEvent*>(event);
        if (!AP->rect().contains(AP->mapFromGlobal(wheel->globalPosition().toPoint())))
            return QWidget::eventFilter(watched, event);
        const int delta = wheel->angleDelta().y();
        if (delta != 0) {
            const bool ctrl = QGuiApplication::queryKeyboardModifiers().testFlag(Qt::ControlModifier);
            ZoomStep(delta > 0 ? 0 : 1, ctrl);
        }
        // Taken: a wheel that is not accepted goes on to the parents.
        event->accept();
        return true;
    } else if (event->type() == QEvent::Wheel && watched->isWidgetType() &&
               static_cast<QWidget*>(watched)->window() == this &&
               ControlWheel(static_cast<QWidget*>(watched), static_cast<QWheelEvent*>(event))) {
        event->accept();
        return true;
    } else if (watched == AP && AP->DataReady &&
               (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick)) {
        // A waveform without data has no cursor to play from.
        pbTimescale->update(); // the cursor time follows a click
        // The waveform moves its cursor first; the preview follows it.
        if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
            const bool doubleClick = event->type() == QEvent::MouseButtonDblClick;
            QMetaObject::invokeMethod(this, [this, doubleClick] { WaveformPressed(doubleClick); },
                                      Qt::QueuedConnection);
        }
    } else if (watched == tbVol) {
        const auto placeHint = [this] {
            lbVolHint->setText(QString::number(int(std::nearbyint(tbVol->Position() / 10.0))));
            const int W = lbVolHint->width();
            const QPoint at = tbVol->mapTo(this, QPoint(0, 0));
            const int mouseX = tbVol->mapFromGlobal(QCursor::pos()).x();
            const int x = std::min(std::max(mouseX, W / 2), tbVol->width() - W / 2) + at.x() - int(std::nearbyint(W / 2.0)) - 1;
            lbVolHint->move(x, at.y() - lbVolHint->height());
        };
        if (event->type() == QEvent::MouseButtonPress) {
            placeHint();
            lbVolHint->show();
            lbVolHint->raise();
        } else if (event->type() == QEvent::MouseMove && lbVolHint->isVisible()) {
            placeHint();
        } else if (event->type() == QEvent::MouseButtonRelease) {
            if (static_cast<QMouseEvent*>(event)->button() == Qt::RightButton)
                tbVol->SetPosition(1000);
            lbVolHint->hide();
        }
    }
    return QWidget::eventFilter(watched, event);
}

bool TForm2::ControlWheel(QWidget* target, QWheelEvent* wheel)
{
    // The control the wheel is over: a list, number box or slider, or a box
    // that scrolls its own text (the comment); none over anything else. The
    // preview volume below the waveform is no value of the track: the wheel
    // moves it wherever the focus is.
    QWidget* control = target;
    while (control && control != this && control != ScrollBox2 && !TakesWheelValue(control) &&
           !qobject_cast<QAbstractScrollArea*>(control))
        control = control->parentWidget();
    if (control == this || control == ScrollBox2)
        control = nullptr;
    const QWidget* focus = focusWidget();
    // The control the user works in takes the wheel.
    if (control && focus && (focus == control || control->isAncestorOf(focus)))
        return false;
    if (ScrollBox2->isAncestorOf(target)) {
        // The tag panel's own wheel: it scrolls by the wheel's movement.
        const int delta = !wheel->pixelDelta().isNull() ? wheel->pixelDelta().y() : wheel->angleDelta().y();
        QScrollBar* bar = ScrollBox2->verticalScrollBar();
        bar->setValue(bar->value() - delta);
        return true;
    }
    // Elsewhere nothing moves a value nobody focused.
    return control != nullptr;
}

Qt::KeyboardModifiers TForm2::HeldModifiers(const QKeyEvent* event)
{
    return event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
}

bool TForm2::NoneOrAlt(const QKeyEvent* event)
{
    const Qt::KeyboardModifiers mods = HeldModifiers(event);
    return mods == Qt::NoModifier || mods == Qt::AltModifier;
}

bool TForm2::PreviewKey(QKeyEvent* event, QObject* target)
{
    if (PointKey(event, target))
        return true;
    // The zoom keys take Ctrl alone (Ctrl+= on a keyboard whose Plus needs Shift).
    const bool ctrl = HeldModifiers(event) == Qt::ControlModifier;
    const bool noneOrAlt = NoneOrAlt(event);
    switch (event->key()) {
    case Qt::Key_PageDown:
        if (noneOrAlt)
            NextPrev(1);
        return noneOrAlt;
    case Qt::Key_PageUp:
        if (noneOrAlt)
            NextPrev(-1);
        return noneOrAlt;
    case Qt::Key_F1:
        if (noneOrAlt)
            ShowHelp();
        return noneOrAlt;
    case Qt::Key_Plus:
    case Qt::Key_Equal:
        if (ctrl)
            ZoomStep(0, true);
        return ctrl;
    case Qt::Key_Minus:
        if (ctrl)
            ZoomStep(1, true);
        return ctrl;
    case Qt::Key_Asterisk:
        if (ctrl)
            FitWaveform(true);
        return ctrl;
    default: return false;
    }
}

void TForm2::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Escape: close(); return;
    case Qt::Key_Return:
    case Qt::Key_Enter: Button2->click(); return;
    default: break;
    }
    if (!PreviewKey(event, this))
        QWidget::keyPressEvent(event);
}
