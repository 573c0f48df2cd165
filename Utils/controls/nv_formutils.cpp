/*
 * Applies fonts, positions, menus, folder choice, help pages and message boxes to Qt widgets. What
 * lasts between calls is the time the last menu closed, the count of running drags, the help
 * opener and the two static objects that the Install functions register. The drag count ties
 * TDragInProgress to TAutoScrollTimer, which ends itself when the count is back at zero. A help
 * name goes through ResolveHelpPage to OpenHtmlHelp and on to ShowHtmlHelp, which the message
 * box's Help button also calls. Showing a file tries the D-Bus file manager first and falls back
 * to opening the folder.
 */
#include "Utils/controls/nv_formutils.h"

#include "Utils/controls/nv_filedialogs.h"
#include "Utils/nv_types.h"
#include "Utils/nv_uitext.h"

#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QCursor>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFont>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSpinBox>
#include <QUrl>
#include <QWidget>

#include <memory>

// ---------------------------------------------------------------------------
// Fonts

namespace {

// The frame class is matched by its meta-object name, so its header is not needed here.
bool IsFormOrFrame(const QWidget* w)
{
    return w && (w->isWindow() || w->inherits("TFrame"));
}

// Size in points whatever unit the font was given in.
double FontPoints(const QFont& f)
{
    // pointSizeF() is -1 for a font given in pixels, so the pixel size is converted: 12 px at 96
    // DPI gives 12 * 72 / 96 = 9 points. 0 means neither unit is set.
    if (f.pointSizeF() > 0)
        return f.pointSizeF();
    if (f.pixelSize() > 0)
        return f.pixelSize() * 72.0 / GetMonitorDPI();
    return 0;
}

// Sets the size in points in the unit model uses (point or pixel fonts).
void SetFontPoints(QFont& f, double points, const QFont& model)
{
    // Keeping the model's unit stops a form set in pixels from ending up with controls in points.
    // Both branches are held at 1 or more because Qt refuses sizes of zero or less: a new size of
    // 6 with a difference of -8 would be -2 and becomes 1.
    if (model.pointSizeF() > 0 || model.pixelSize() <= 0)
        f.setPointSizeF(qMax(1.0, points));
    else
        f.setPixelSize(qMax(1, qRound(points * GetMonitorDPI() / 72.0)));
}

// What sets one control apart from the form's old font. The flags record only styles the control
// had in addition to the form's; a style the form had and the control lacked is not kept. Control
// is a QPointer because the widget may go away before the new font is applied.
struct TFontDeviation {
    QPointer<QWidget> Control;
    double SizeDiff;
    bool Bold, Italic, Underline, StrikeOut;
};

} // namespace

// Works in two passes: it records how each control with a font of its own differs from the form,
// changes the form, then gives those controls the new font plus their difference. With a form at 9
// points, a control at 12 and a new font of 10, the control gets 10 + 3 = 13.
void SetFormFont(QWidget* form, const QFont& font, bool force)
{
    if (!IsFormOrFrame(form))
        throw Exception(QStringLiteral("SetFormFont: component type is not valid"));

    const QFont formFont = form->font();
    const double formPoints = FontPoints(formFont);

    // Recorded before the form's font changes: Qt re-resolves the children's
    // fonts as soon as it does.
    QList<TFontDeviation> deviations;
    for (QWidget* w : form->findChildren<QWidget*>()) {
        // WA_SetFont marks widgets with an explicitly set font; the others inherit from their
        // parent and need no record. Child windows are separate forms and keep theirs.
        if (w->isWindow() || w->inherits("TNvLevelGraph2") || !w->testAttribute(Qt::WA_SetFont))
            continue;
        const QFont cf = w->font();
        if (!force && cf.family() != formFont.family())
            continue;
        deviations.append({w, FontPoints(cf) - formPoints, cf.bold() && !formFont.bold(),
                           cf.italic() && !formFont.italic(), cf.underline() && !formFont.underline(),
                           cf.strikeOut() && !formFont.strikeOut()});
    }

    // From here on w->font() may already be resolved against the new form font, so the differences
    // must come from the list.
    form->setFont(font);

    const double newPoints = FontPoints(font);
    for (const TFontDeviation& d : deviations) {
        QWidget* w = d.Control;
        // Changing the form's font sends events to its children, and a handler may have deleted
        // one.
        if (!w)
            continue;
        const bool isUrlLabel = w->inherits("TNvURLLabel");
        const QPalette savedPalette = w->palette();
        // Starts from the whole new font, so family, weight and styles come from it and the
        // recorded extras are only added.
        QFont f = font;
        SetFontPoints(f, newPoints + d.SizeDiff, font);
        if (d.Bold)
            f.setBold(true);
        if (d.Italic)
            f.setItalic(true);
        if (d.Underline)
            f.setUnderline(true);
        if (d.StrikeOut)
            f.setStrikeOut(true);
        w->setFont(f);
        // Setting the font can change the label's palette; writing it back only on a difference
        // avoids a needless palette event.
        if (isUrlLabel && w->palette() != savedPalette)
            w->setPalette(savedPalette);
    }
}

// Without force, controls whose family differs from the form's current one keep their own font.
void SetFormDefaultFont(QWidget* form)
{
    QFont f(QStringLiteral("Segoe UI"));
    f.setPixelSize(qMax(1, -ScaleByDPI(-12)));
    SetFormFont(form, f, false);
}

// ---------------------------------------------------------------------------
// Placement and groups

void CenterFormIfOffScreen(QWidget* form)
{
    if (!form)
        return;
    const QRect frame = form->frameGeometry();
    const QList<QScreen*> screens = QGuiApplication::screens();
    for (QScreen* s : screens) {
        // Any overlap with one screen is enough to leave the form where the user put it, even if
        // only an edge shows.
        if (s->geometry().intersects(frame))
            return;
    }
    QScreen* primary = QGuiApplication::primaryScreen();
    if (!primary)
        return;
    const QRect g = primary->geometry();
    // Adding the screen's own origin matters when the primary screen is not at 0,0. A frame of 800
    // x 600 on a 1920 x 1080 screen at 0,0 goes to 560,240.
    form->move(g.x() + (g.width() - frame.width()) / 2, g.y() + (g.height() - frame.height()) / 2);
}

QRect StoredWindowRect(const QWidget* form)
{
    return form ? form->geometry() : QRect();
}

void RestoreWindowRect(QWidget* form, const QRect& rect)
{
    if (form)
        form->setGeometry(rect);
}

void CenterFormOnMonitor(QWidget* form, QScreen* monitor)
{
    if (!form)
        return;
    const QSize size = form->frameGeometry().size();
    if (monitor) {
        const QRect g = monitor->geometry();
        form->move(g.x() + g.width() / 2 - size.width() / 2, g.y() + g.height() / 2 - size.height() / 2);
        return;
    }
    QScreen* primary = QGuiApplication::primaryScreen();
    if (!primary)
        return;
    const QRect work = primary->availableGeometry();
    const QPoint origin = primary->geometry().topLeft();
    // A form larger than the work area would get a negative offset: 1040 high work area and a 1200
    // high form give -80, raised to 0 so that the title bar stays within reach.
    const int left = qMax(0, (work.width() - size.width()) / 2);
    const int top = qMax(0, (work.height() - size.height()) / 2);
    form->move(origin.x() + left, origin.y() + top);
}

void SetControlsEnabled(const QList<QWidget*>& controls, bool value)
{
    for (QWidget* w : controls)
        if (w)
            w->setEnabled(value);
}

void SetControlsVisible(const QList<QWidget*>& controls, bool value)
{
    for (QWidget* w : controls)
        if (w)
            w->setVisible(value);
}

// Sets the size directly, so it suits controls placed by hand; a layout that manages the control
// sets its own width again when it next runs.
void SetControlsWidth(const QList<QWidget*>& controls, int value)
{
    for (QWidget* w : controls)
        if (w)
            w->resize(value, w->height());
}

void SetControlsLeft(const QList<QWidget*>& controls, int value)
{
    for (QWidget* w : controls)
        if (w)
            w->move(value, w->y());
}

// The distances are read before anything moves, since moving one control would falsify the
// distance to the next. Controls at 10, 50 and 120 moved to 30 have gaps of 40 and 70 and land at
// 30, 70 and 140. A pair with a null entry counts as distance 0.
void MoveControlGroup(const QList<QWidget*>& controls, int newLeft)
{
    QList<int> gaps;
    for (int i = 1; i < controls.size(); ++i)
        gaps.append(controls[i] && controls[i - 1] ? controls[i]->x() - controls[i - 1]->x() : 0);
    int left = newLeft;
    for (int i = 0; i < controls.size(); ++i) {
        if (i > 0)
            left += gaps[i - 1];
        if (controls[i])
            controls[i]->move(left, controls[i]->y());
    }
}

int GetLabelTextRight(QLabel* label, int gap)
{
    if (!label)
        return 0;
    // Measures the text, not the widget, so a label wider than its caption does not push the
    // result outwards. For x 10, a text 80 wide and a scaled gap of 5 the result is 95.
    return label->x() + label->fontMetrics().horizontalAdvance(label->text()) + ScaleByDPI(gap);
}

void SetButtonCaptionsFromHints(QWidget* form)
{
    if (!form)
        return;
    for (QPushButton* b : form->findChildren<QPushButton*>()) {
        if (b->text().isEmpty() && !b->toolTip().isEmpty())
            b->setText(b->toolTip());
    }
}

void UpDownMinutesToLabel(QSpinBox* upDown, QLabel* label)
{
    if (!upDown || !label)
        return;
    const TMinutesLabel l = MinutesToLabel(upDown->value());
    label->setText(l.Caption);
    label->setVisible(l.Visible);
}

// ---------------------------------------------------------------------------
// Pop-up menus and drag auto-scroll

namespace {

// Tells "no menu closed yet" apart from a close at tick 0, so the first menu is not held back by
// the reopen guard.
bool GPopupClosed = false;
qint64 GPopupCloseTick = 0;
// A count rather than a flag, so nested holders end the drag state only when the last one is gone.
int GDragsInProgress = 0;

constexpr qint64 PopupReopenGuardMs = 100;

} // namespace

void PopupMenuBelow(QWidget* control, QMenu* menu)
{
    if (!control || !menu)
        return;
    if (GPopupClosed) {
        // With a menu closed at tick 5000, a call at 5060 is ignored and one at 5100 opens the
        // menu. A negative difference, from a tick count that went back, does not block.
        const qint64 elapsed = UiTickCount() - GPopupCloseTick;
        if (elapsed >= 0 && elapsed < PopupReopenGuardMs)
            return;
    }
    menu->exec(control->mapToGlobal(QPoint(0, control->height())));
    // exec() returns once the menu has closed, so the tick must be taken after it; taken before,
    // the time the menu stood open would use up the guard.
    GPopupCloseTick = UiTickCount();
    GPopupClosed = true;
}

qint64 PopupMenuCloseTick()
{
    return GPopupClosed ? GPopupCloseTick : 0;
}

TDragInProgress::TDragInProgress()
{
    ++GDragsInProgress;
}

TDragInProgress::~TDragInProgress()
{
    --GDragsInProgress;
}

bool TDragInProgress::Active()
{
    return GDragsInProgress > 0;
}

// The first check comes one interval after creation, so the drag must be under way by then or the
// timer removes itself.
TAutoScrollTimer::TAutoScrollTimer(QWidget* control)
    : QTimer(control)
    , FControl(control)
{
    setInterval(150);
    connect(this, &QTimer::timeout, this, &TAutoScrollTimer::Tick);
    start();
}

void TAutoScrollTimer::Tick()
{
    if (!TDragInProgress::Active() || !FControl) {
        // deleteLater() takes effect only back in the event loop; stopping first prevents another
        // tick before that.
        stop();
        deleteLater();
        return;
    }
    auto* area = qobject_cast<QAbstractScrollArea*>(FControl.data());
    if (!area)
        return;
    const int h = FControl->height();
    // A control 120 high has zones of 30 before scaling, one 400 high has zones of 50 (100
    // capped).
    const int zone = ScaleByDPI(qMin(h / 4, 50));
    const QPoint p = FControl->mapFromGlobal(QCursor::pos());
    // Only the horizontal range is limited: a pointer above or below the control still scrolls it,
    // as its y lies below zone or beyond h - zone.
    if (p.x() < 0 || p.x() > FControl->width())
        return;
    if (p.y() < zone)
        area->verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepSub);
    else if (p.y() > h - zone)
        area->verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
}

TAutoScrollTimer* CreateAutoScrollTimer(QWidget* owner)
{
    return owner ? new TAutoScrollTimer(owner) : nullptr;
}

// ---------------------------------------------------------------------------
// Folder picker, help, file manager

bool SelectFolder(QString& dir, const QString& key)
{
    // The current dir is passed as the preferred start, and it is left untouched on Cancel.
    const QString chosen = ExistingFolderDialog(QApplication::activeWindow(), key, dir);
    if (chosen.isEmpty())
        return false;
    dir = chosen;
    return true;
}

QFileDialog* CreateFoldersDialog(QWidget* parent, const QString& startDir)
{
    // The list and tree views looked up below by object name exist only in Qt's own dialog, which
    // CreateFileDialog provides; a desktop dialog would have no such children.
    auto* dlg = CreateFileDialog(parent, QStringLiteral("folders"), startDir);
    dlg->setFileMode(QFileDialog::Directory);
    dlg->setOption(QFileDialog::ShowDirsOnly, true);
    // Directory mode selects one folder; its views take several.
    for (QAbstractItemView* v : dlg->findChildren<QAbstractItemView*>())
        if (v->objectName() == QLatin1String("listView") || v->objectName() == QLatin1String("treeView"))
            v->setSelectionMode(QAbstractItemView::ExtendedSelection);
    return dlg;
}

QStringList SelectFolders(QWidget* parent, const QString& startDir)
{
    std::unique_ptr<QFileDialog> dlg(CreateFoldersDialog(parent, startDir));
    if (dlg->exec() != QDialog::Accepted)
        return {};
    QStringList folders;
    for (const QString& f : dlg->selectedFiles())
        if (QFileInfo(f).isDir())
            folders << f;
    return folders;
}

namespace {

struct THelpPage {
    QString Path;
    QString Anchor;
};

// Splits the name at "::" into file and topic, and the topic at "#" into page and anchor.
// "d/help.chm::/intro.htm#top" gives the topic "intro.htm", the anchor "top" and the path of
// "d/help/intro.htm", made absolute. Nothing here checks that the page exists; OpenHtmlHelp does.
THelpPage ResolveHelpPage(const QString& fileName)
{
    QString file = fileName;
    QString topic;
    const int sep = fileName.indexOf(QStringLiteral("::"));
    if (sep >= 0) {
        file = fileName.left(sep);
        topic = fileName.mid(sep + 2);
    }
    topic.replace(QLatin1Char('\\'), QLatin1Char('/'));
    // With a leading slash QDir::filePath would take the topic as an absolute path and drop the
    // help folder.
    while (topic.startsWith(QLatin1Char('/')))
        topic.remove(0, 1);

    THelpPage page;
    const int hash = topic.indexOf(QLatin1Char('#'));
    if (hash >= 0) {
        page.Anchor = topic.mid(hash + 1);
        topic.truncate(hash);
    }
    const QFileInfo fi(file);
    const bool isPage = fi.suffix().compare(QLatin1String("htm"), Qt::CaseInsensitive) == 0
                        || fi.suffix().compare(QLatin1String("html"), Qt::CaseInsensitive) == 0;
    if (isPage && topic.isEmpty()) {
        page.Path = fi.absoluteFilePath();
        return page;
    }
    // The pages of "x.chm" lie in the folder "x" beside it.
    const QDir pages(fi.absoluteDir().filePath(isPage ? QString() : fi.completeBaseName()));
    page.Path = QDir::cleanPath(pages.filePath(topic.isEmpty() ? QStringLiteral("index.htm") : topic));
    return page;
}

// A function-local static, so it is ready whenever it is first used. While it is empty,
// OpenHtmlHelp uses QDesktopServices.
std::function<bool(const QUrl&)>& HelpOpener()
{
    static std::function<bool(const QUrl&)> opener;
    return opener;
}

const QString FileManagerService = QStringLiteral("org.freedesktop.FileManager1");

bool FileManagerAvailable(const QDBusConnection& bus)
{
    if (!bus.isConnected())
        return false;
    QDBusConnectionInterface* iface = bus.interface();
    if (!iface)
        return false;
    if (iface->isServiceRegistered(FileManagerService))
        return true;
    // A file manager that is not running yet still counts when the bus can start it on demand.
    const QDBusReply<QStringList> activatable = iface->activatableServiceNames();
    return activatable.isValid() && activatable.value().contains(FileManagerService);
}

// The path travels as a file URL in a D-Bus argument, never through a shell.
bool ShowItemInFileManager(const QString& absolutePath)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!FileManagerAvailable(bus))
        return false;
    QDBusMessage call = QDBusMessage::createMethodCall(FileManagerService, QStringLiteral("/org/freedesktop/FileManager1"),
                                                       FileManagerService, QStringLiteral("ShowItems"));
    call << QStringList{QString::fromUtf8(QUrl::fromLocalFile(absolutePath).toEncoded())} << QString();
    // Generous: the service may be started by this call.
    const QDBusMessage reply = bus.call(call, QDBus::Block, 10000);
    // An error reply or a timeout gives false, which makes the caller fall back to opening the
    // folder. The call blocks the main thread until then.
    return reply.type() == QDBusMessage::ReplyMessage;
}

} // namespace

QString HtmlHelpPagePath(const QString& fileName)
{
    return ResolveHelpPage(fileName).Path;
}

void SetHtmlHelpOpener(std::function<bool(const QUrl& url)> opener)
{
    HelpOpener() = std::move(opener);
}

THtmlHelpResult OpenHtmlHelp(const QString& fileName)
{
    if (fileName.isEmpty())
        return THtmlHelpResult::NoPage;
    const THelpPage page = ResolveHelpPage(fileName);
    if (!QFileInfo(page.Path).isFile())
        return THtmlHelpResult::NoPage;
    QUrl url = QUrl::fromLocalFile(page.Path);
    // The anchor is set as a fragment because fromLocalFile would encode a "#" within the path as
    // part of the file name.
    if (!page.Anchor.isEmpty())
        url.setFragment(page.Anchor);
    const bool opened = HelpOpener() ? HelpOpener()(url) : QDesktopServices::openUrl(url);
    return opened ? THtmlHelpResult::Shown : THtmlHelpResult::NoBrowser;
}

bool ShowHtmlHelp(const QString& fileName)
{
    const THtmlHelpResult r = OpenHtmlHelp(fileName);
    if (r == THtmlHelpResult::Shown)
        return true;
    const QString page = QDir::toNativeSeparators(HtmlHelpPagePath(fileName));
    if (r == THtmlHelpResult::NoPage)
        MyMessageBox(QStringLiteral("The help page was not found: ") + page, QStringLiteral("Help"), MB_ICONWARNING);
    else
        MyMessageBox(QStringLiteral("No web browser could be started to show the help. You can open the page "
                                    "yourself: ") + page,
                     QStringLiteral("Help"), MB_ICONWARNING);
    return false;
}

bool OpenFolderAndSelectFile(const QString& fileName)
{
    if (fileName.isEmpty())
        return false;
    const QFileInfo fi(fileName);
    if (!fi.exists())
        return false;
    if (ShowItemInFileManager(fi.absoluteFilePath()))
        return true;
    // Reached when no file manager service took the call; the folder opens without the file being
    // selected.
    return QDesktopServices::openUrl(QUrl::fromLocalFile(fi.absolutePath()));
}

void ShowInExplorer(QWidget* /*wnd*/, const QString& fileName)
{
    if (fileName.isEmpty() || OpenFolderAndSelectFile(fileName))
        return;
    // An existing file has had its folder tried already, so only a missing file whose folder is
    // still there gets this last attempt.
    const QFileInfo fi(fileName);
    if (!fi.exists() && fi.absoluteDir().exists())
        QDesktopServices::openUrl(QUrl::fromLocalFile(fi.absolutePath()));
}

// ---------------------------------------------------------------------------
// Message box and DPI over the widgets

namespace {

// Pairs Qt's button with the ID* code that Show returns for it.
struct TBoxButton {
    QMessageBox::StandardButton Button;
    int Id;
};

// The order matters: the default button index in the flags counts along this list, whatever order
// the platform's style lays the buttons out in. An unlisted type gets a single OK.
QList<TBoxButton> ButtonsForFlags(int flags)
{
    switch (flags & MB_TYPEMASK) {
    case MB_OKCANCEL:
        return {{QMessageBox::Ok, IDOK}, {QMessageBox::Cancel, IDCANCEL}};
    case MB_ABORTRETRYIGNORE:
        return {{QMessageBox::Abort, IDABORT}, {QMessageBox::Retry, IDRETRY}, {QMessageBox::Ignore, IDIGNORE}};
    case MB_YESNOCANCEL:
        return {{QMessageBox::Yes, IDYES}, {QMessageBox::No, IDNO}, {QMessageBox::Cancel, IDCANCEL}};
    case MB_YESNO:
        return {{QMessageBox::Yes, IDYES}, {QMessageBox::No, IDNO}};
    case MB_RETRYCANCEL:
        return {{QMessageBox::Retry, IDRETRY}, {QMessageBox::Cancel, IDCANCEL}};
    default:
        return {{QMessageBox::Ok, IDOK}};
    }
}

QMessageBox::Icon IconForFlags(int flags)
{
    switch (flags & MB_ICONMASK) {
    case MB_ICONERROR:
        return QMessageBox::Critical;
    case MB_ICONQUESTION:
        return QMessageBox::Question;
    case MB_ICONWARNING:
        return QMessageBox::Warning;
    case MB_ICONINFORMATION:
        return QMessageBox::Information;
    default:
        return QMessageBox::NoIcon;
    }
}

} // namespace

int TWidgetMessageBoxSink::Show(const QString& text, const QString& caption, int flags)
{
    QMessageBox box(QApplication::activeWindow());
    box.setTextFormat(Qt::PlainText); // texts carry file names, never markup
    box.setText(text);
    box.setWindowTitle(caption);
    box.setIcon(IconForFlags(flags));

    const QList<TBoxButton> buttons = ButtonsForFlags(flags);
    // Kept parallel to buttons, so an index in one is valid in the other. Help is not added to it
    // and so has neither a default index nor a result code.
    QList<QAbstractButton*> added;
    for (const TBoxButton& b : buttons)
        added.append(box.addButton(b.Button));
    if (flags & MB_HELP) {
        // Help opens the topic and leaves the box open, as the platform's does.
        QPushButton* help = box.addButton(QMessageBox::Help);
        const QString topic = MessageBoxHelpTopic();
        // Cuts the box's own connection to the button, which would otherwise close the box on a
        // click. The topic was read above, so the lambda does not depend on a later change of it.
        help->disconnect();
        QObject::connect(help, &QPushButton::clicked, &box, [topic] {
            if (!topic.isEmpty())
                ShowHtmlHelp(topic);
        });
    }
    // The default button number sits in bits 8 and up: 0x100 gives index 1, the second button. An
    // index past the last button is ignored and Qt picks the default.
    const int defaultIndex = (flags & MB_DEFMASK) >> 8;
    if (defaultIndex < added.size())
        box.setDefaultButton(qobject_cast<QPushButton*>(added[defaultIndex]));
    // Escape and the close button: QMessageBox picks Cancel, else No.

    box.exec();
    // clickedButton() may be null or a button outside the list; indexOf then gives -1 and the
    // result is IDCANCEL.
    const int index = added.indexOf(box.clickedButton());
    return index >= 0 ? buttons[index].Id : IDCANCEL;
}

void InstallWidgetMessageBoxSink()
{
    // Static because only its address is handed over, so it must outlive this call.
    static TWidgetMessageBoxSink sink;
    SetMessageBoxSink(&sink);
}

TMonitorId TScreenDpiProvider::CurrentMonitor()
{
    // FMainWindow is a QPointer, so a destroyed main window reads as null and the primary screen
    // takes over.
    QScreen* screen = FMainWindow ? FMainWindow->screen() : nullptr;
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    return reinterpret_cast<TMonitorId>(screen);
}

int TScreenDpiProvider::MonitorDPI(TMonitorId monitor)
{
    // The identity is only compared, never dereferenced: the screen may be gone.
    const QList<QScreen*> screens = QGuiApplication::screens();
    for (QScreen* s : screens) {
        if (reinterpret_cast<TMonitorId>(s) == monitor)
            return qRound(s->logicalDotsPerInch());
    }
    return ScreenDPI();
}

int TScreenDpiProvider::ScreenDPI()
{
    QScreen* primary = QGuiApplication::primaryScreen();
    // Without any screen the usual base of 96 DPI is returned, so callers get a usable number.
    return primary ? qRound(primary->logicalDotsPerInch()) : 96;
}

TScreenDpiProvider* InstallScreenDpiProvider(QWidget* mainWindow)
{
    static TScreenDpiProvider provider;
    // A later call reuses the same provider and replaces its main window, also with null when
    // called without an argument.
    provider.SetMainWindow(mainWindow);
    SetDpiProvider(&provider);
    return &provider;
}
