/*
 * Shows two HTML reports, a week of ad blocks and the impressions of one ad, and lets the user
 * save or print them. The week's report is built once in the dialog's constructor, which also
 * fills one tree per day from it; its page reaches the browser when the Print tab is opened. The
 * impressions report is built on request from the two date pickers, and may first have to wait for
 * the ad's length. Both dialogs share the helpers that write the page to a temp file, show it from
 * memory, and save it. Saving takes the HTML string, while printing takes the document the browser
 * holds.
 */
#include "spotrela/forms/frm_reports.h"

#include "Common/com_lang.h"
#include "Common/com_paths.h"
#include "Common/com_settings.h"
#include "Common/forms/com_formstyle.h"
#include "Common/forms/com_printpreview.h"
#include "Utils/controls/nv_filedialogs.h"
#include "Utils/controls/nv_formutils.h"
#include "Utils/controls/nv_possave.h"
#include "Utils/nv_inifile.h"
#include "Utils/nv_messagebox.h"
#include "spotrela/core/ad_adtrack.h"
#include "spotrela/core/ad_blockscan.h"
#include "spotrela/core/ad_env.h"
#include "spotrela/core/ad_export.h"
#include "spotrela/core/ad_filefacts.h"
#include "spotrela/core/ad_settings.h"
#include "spotrela/core/ad_weekgrid.h"
#include "spotrela/forms/ad_formtexts.h"

#include <QDateTimeEdit>
#include <QFileInfo>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPrinter>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QApplication>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QTabWidget>
#include <QTextBrowser>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// The page as the browser control is given it. Qt's rich text drops the
// style sheet's cell borders on a cell with a style of its own, so a cell
// width given by style becomes the width attribute there.
QString BrowserHtml(const QString& html)
{
    // A cell opening with style="width:40px;" becomes one with width="40". The match is exact: a
    // cell whose style holds anything more, or a space after the colon, passes through unchanged.
    static const QRegularExpression widthStyle(QStringLiteral("<td style=\"width:(\\d+)px;\">"));
    return QString(html).replace(widthStyle, QStringLiteral("<td width=\"\\1\">"));
}

// The search path is the folder of the temp file, so relative references in the page resolve as
// they would from the file itself.
void OpenInBrowser(QTextBrowser* browser, const QString& file, const QString& html)
{
    // The page is shown from memory; the file is what other programs see.
    browser->setSearchPaths({QFileInfo(file).absolutePath()});
    browser->setHtml(BrowserHtml(html));
}

// The overview's lines keep their lengths in a narrow column: the name
// before them is shortened instead.
class TOverviewLineDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    // Only the text being drawn is shortened. The item keeps its full line, which OpenWidth
    // measures.
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override
    {
        QStyledItemDelegate::initStyleOption(option, index);
        const QStyle* style = option->widget ? option->widget->style() : QApplication::style();
        // The margin is what Qt's item drawing leaves on each side of the text, hence twice below:
        // a cell 100 pixels wide with a margin of 3 leaves 94 for the line.
        const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, option->widget) + 1;
        option->text = FitOverviewLine(option->text, option->fontMetrics, option->rect.width() - 2 * margin);
    }
};

void PrintPreview(QWidget* parent, QTextBrowser* browser)
{
    ShowPrintPreview(parent, [browser](QPrinter* p) { browser->document()->print(p); });
}

void SaveReport(QWidget* parent, const QString& html, const QString& filter, const QString& ext)
{
    // An empty name means the dialog was cancelled, and nothing is written.
    const QString file = ReportSaveDialog()(parent, filter, ext);
    if (file.isEmpty())
        return;
    QString error;
    if (!WriteReportFile(file, html, false, &error))
        MyMessageBox(QStringLiteral("Unable to save file. Error: ") + error, QStringLiteral("Error"), MB_ICONERROR);
}

// A failure is only reported; the callers still show the page, since the browser takes it from the
// string.
void WriteTemp(const QString& file, const QString& html)
{
    QString error;
    if (!WriteReportFile(file, html, true, &error))
        MyMessageBox(QStringLiteral("Unable to save temp file. Error: ") + error, QStringLiteral("Error"),
                     MB_ICONERROR);
}

} // namespace

// Shortens a line to AWidth pixels by cutting the name and keeping the length. If the width is 100
// and " (00:30)" takes 40, the name is elided to 60 and the length is put back after it. The space
// stays with the length, so it is measured too.
QString FitOverviewLine(const QString& AText, const QFontMetrics& AMetrics, int AWidth)
{
    if (AMetrics.horizontalAdvance(AText) <= AWidth)
        return AText;
    // "Name (mm:ss)" and "Total: mm:ss": the length is the last word.
    const qsizetype cut = AText.lastIndexOf(QLatin1Char(' '));
    // Without a space, or with only a leading one, there is no name to shorten; the line is cut on
    // the left so that its end remains.
    if (cut <= 0)
        return AMetrics.elidedText(AText, Qt::ElideLeft, AWidth);
    const QString length = AText.mid(cut);
    const int room = AWidth - AMetrics.horizontalAdvance(length);
    // When the room left would hold no more than the ellipsis, the name is dropped altogether and
    // the length alone is fitted, again keeping its end.
    if (room <= AMetrics.horizontalAdvance(QChar(0x2026)))
        return AMetrics.elidedText(length.trimmed(), Qt::ElideLeft, AWidth);
    return AMetrics.elidedText(AText.left(cut), Qt::ElideRight, room) + length;
}

// Returns a reference to one shared function object, made at first use. Assigning to it replaces
// the dialog that SaveReport opens, and so the one behind the Save buttons of both forms.
TReportSaveDialog& ReportSaveDialog()
{
    static TReportSaveDialog d = [](QWidget* parent, const QString& filter, const QString& ext) {
        return SaveFileNameDialog(parent, filter, filter, ext);
    };
    return d;
}

TDateTime PickerDateTime(const QDateTimeEdit* APicker)
{
    return DateTimeFromQt(APicker->dateTime());
}

void SetPickerDateTime(QDateTimeEdit* APicker, TDateTime AValue)
{
    APicker->setDateTime(QtFromDateTime(AValue));
}

// ---------------------------------------------------------------------------

TAdsOverviewFrm::TAdsOverviewFrm(const TBlockWeek& AWeek, QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("TAdsOverviewFrm"));
    setWindowTitle(QStringLiteral("Ads Overview"));
    setWindowFlag(Qt::WindowMaximizeButtonHint);
    InitFormFont(this);
    auto* root = new QVBoxLayout(this);
    PageControl1 = new QTabWidget(this);
    PageControl1->setObjectName(QStringLiteral("PageControl1"));
    PageControl1->setAccessibleName(QStringLiteral("Overview pages"));
    root->addWidget(PageControl1);
    auto* overview = new QWidget(PageControl1);
    overview->setObjectName(QStringLiteral("TabSheet1"));
    auto* gp = new QGridLayout(overview);
    // Tree i later receives FReport.Days[i], so the grid's columns and the report's days must run
    // in the same order. DayOfColumn counts from 1, hence i + 1.
    for (int i = 0; i < 7; ++i) {
        auto* t = new QTreeWidget(overview);
        t->setHeaderHidden(true);
        t->setRootIsDecorated(false);
        t->setIndentation(2);
        t->setSelectionBehavior(QAbstractItemView::SelectRows);
        // A view does not own its delegate; having the tree as parent is what deletes it.
        t->setItemDelegate(new TOverviewLineDelegate(t));
        // Each column is one day of the grid.
        t->setAccessibleName(QLocale().dayName(QtDayOfWeek(TWeekGrid::DayOfColumn(i + 1, WeekStartsOnMonday)),
                                               QLocale::LongFormat));
        gp->addWidget(t, 0, i);
        gp->setColumnStretch(i, 1);
        FTrees[i] = t;
    }
    PageControl1->addTab(overview, QStringLiteral("Overview"));
    auto* print = new QWidget(PageControl1);
    print->setObjectName(QStringLiteral("TabSheet2"));
    auto* pl = new QVBoxLayout(print);
    WebBrowser1 = new QTextBrowser(print);
    WebBrowser1->setObjectName(QStringLiteral("WebBrowser1"));
    WebBrowser1->setAccessibleName(QStringLiteral("Report"));
    pl->addWidget(WebBrowser1, 1);
    auto* buttons = new QHBoxLayout();
    auto* save = new QPushButton(QStringLiteral("Save"), print);
    save->setObjectName(QStringLiteral("Button2"));
    auto* printButton = new QPushButton(QStringLiteral("Print"), print);
    printButton->setObjectName(QStringLiteral("Button5"));
    buttons->addWidget(save);
    buttons->addWidget(printButton);
    buttons->addStretch(1);
    pl->addLayout(buttons);
    PageControl1->addTab(print, QStringLiteral("Print"));
    connect(save, &QPushButton::clicked, this, &TAdsOverviewFrm::SaveClick);
    connect(printButton, &QPushButton::clicked, this, &TAdsOverviewFrm::PrintClick);
    // Tab 1 is "Print". Its page is filled when the tab is opened, and again at each return to it,
    // so PrintClick, whose button is on that tab, finds a document in the browser.
    connect(PageControl1, &QTabWidget::currentChanged, this, [this](int i) {
        if (i == 1)
            ShowPrintPage();
    });

    // The default profile is passed as an empty name. For the others only the last extension goes:
    // "north.fm.ini" gives "north.fm".
    const QString profile = IsDefaultProfile() ? QString() : QFileInfo(GetCurrentSettingsFileName()).completeBaseName();
    // SpotrelaIni must be set before this dialog is made, as it is dereferenced here. The report
    // is a snapshot: the trees, the printed page and the saved file all come from it.
    FReport = BuildOverviewReport(AWeek, *SpotrelaIni, profile);
    for (int d = 0; d < 7; ++d) {
        for (const TOverviewBlock& b : FReport.Days[d]) {
            auto* rootItem = new QTreeWidgetItem(FTrees[d], QStringList{b.Title});
            QFont f = rootItem->font(0);
            f.setBold(true);
            rootItem->setFont(0, f);
            for (const TOverviewNode& n : b.Children) {
                auto* child = new QTreeWidgetItem(rootItem, QStringList{n.Text});
                if (n.Level == 1)
                    child->setForeground(0, QColor(0x80, 0x80, 0x80));
                else if (n.Level == 2)
                    child->setForeground(0, QColor(0xFF, 0, 0));
            }
            // The expanded state belongs to the tree, so it can be set only on an item already in
            // one, as this item is from its construction.
            rootItem->setExpanded(true);
        }
        if (FTrees[d]->topLevelItemCount() > 0)
            FTrees[d]->scrollToItem(FTrees[d]->topLevelItem(0));
    }
    // The order matters: OpenWidth needs the filled trees, a saved position then overrides this
    // default size, and the check for an off-screen window has to judge the restored place.
    // SavePos hangs on finished, which comes for accept and reject alike.
    resize(OpenWidth(), 560);
    auto* pos = new TNvPosSave(this);
    pos->SetIniFileName(SpotrelaDir + QStringLiteral("windowpos.ini"));
    pos->SetKey(QStringLiteral("Ads.AdsOverwiew"));
    pos->RestorePos();
    CenterFormIfOffScreen(this);
    connect(this, &QDialog::finished, pos, &TNvPosSave::SavePos);
}

TAdsOverviewFrm::~TAdsOverviewFrm() = default;

int TAdsOverviewFrm::OpenWidth() const
{
    // Seven equal columns, each as wide as the longest line of any day,
    // within the screen.
    int line = 0;
    // Children start further right than their block's title, so the indentation is added to their
    // width.
    for (QTreeWidget* t : FTrees) {
        const QFontMetrics fm(t->font());
        for (int r = 0; r < t->topLevelItemCount(); ++r) {
            const QTreeWidgetItem* block = t->topLevelItem(r);
            line = std::max(line, fm.horizontalAdvance(block->text(0)));
            for (int c = 0; c < block->childCount(); ++c)
                line = std::max(line, fm.horizontalAdvance(block->child(c)->text(0)) + t->indentation());
        }
    }
    // The cell's text margins, the tree's frame and a scroll bar.
    const int column = line + ScaleByDPI(16) + style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    // With ScaleByDPI changing nothing, a longest line of 120 and a scroll bar of 17 give a column
    // of 153 and a window of 7 * 153 + 40 = 1111.
    const int wanted = 7 * column + ScaleByDPI(40);
    const QScreen* screen = QGuiApplication::primaryScreen();
    const int room = screen ? screen->availableGeometry().width() : wanted;
    // At least 900 and at most the screen's width. The lower bound is itself limited by the screen
    // because clamp needs its bounds in order: on a screen 800 wide both are 800. Without a
    // screen, room equals wanted, which is then returned as it is.
    return std::clamp(wanted, std::min(900, room), room);
}

QString TAdsOverviewFrm::TempFileName() const
{
    return SpotrelaDir + QStringLiteral("Temp/ads2_tmp.htm");
}

void TAdsOverviewFrm::ShowPrintPage()
{
    WriteTemp(TempFileName(), FReport.Html);
    OpenInBrowser(WebBrowser1, TempFileName(), FReport.Html);
}

void TAdsOverviewFrm::SaveClick()
{
    SaveReport(this, FReport.Html, QStringLiteral("HTML (*.htm)"), QStringLiteral("htm"));
}

void TAdsOverviewFrm::PrintClick()
{
    if (!FReport.Html.isEmpty())
        PrintPreview(this, WebBrowser1);
}

// ---------------------------------------------------------------------------

TMediaPlanFrm::TMediaPlanFrm(TAdTrackPar* AAd, QWidget* parent) : QDialog(parent), A(AAd)
{
    setObjectName(QStringLiteral("TMediaPlanFrm"));
    setWindowTitle(QStringLiteral("Impressions"));
    setWindowFlag(Qt::WindowMaximizeButtonHint);
    auto* root = new QVBoxLayout(this);
    auto* top = new QHBoxLayout();
    auto* l1 = new QLabel(QStringLiteral("Start date"), this);
    l1->setObjectName(QStringLiteral("Label1"));
    DateTimePicker1 = new QDateTimeEdit(this);
    DateTimePicker1->setObjectName(QStringLiteral("DateTimePicker1"));
    DateTimePicker1->setCalendarPopup(true);
    // Only the date is displayed, but the picker keeps a time of day as well, and GenerateReport
    // passes both on.
    DateTimePicker1->setDisplayFormat(QLocale().dateFormat(QLocale::ShortFormat));
    l1->setBuddy(DateTimePicker1);
    auto* l2 = new QLabel(QStringLiteral("End date"), this);
    l2->setObjectName(QStringLiteral("Label2"));
    DateTimePicker2 = new QDateTimeEdit(this);
    DateTimePicker2->setObjectName(QStringLiteral("DateTimePicker2"));
    DateTimePicker2->setCalendarPopup(true);
    DateTimePicker2->setDisplayFormat(QLocale().dateFormat(QLocale::ShortFormat));
    l2->setBuddy(DateTimePicker2);
    auto* thisMonth = new QPushButton(QStringLiteral("This month"), this);
    thisMonth->setObjectName(QStringLiteral("Button1"));
    auto* nextMonth = new QPushButton(QStringLiteral("Next month"), this);
    nextMonth->setObjectName(QStringLiteral("Button2"));
    auto* run = new QPushButton(QStringLiteral("Run"), this);
    run->setObjectName(QStringLiteral("Button3"));
    for (QWidget* w : std::initializer_list<QWidget*>{l1, DateTimePicker1, l2, DateTimePicker2, thisMonth, nextMonth, run})
        top->addWidget(w);
    top->addStretch(1);
    root->addLayout(top);
    WebBrowser1 = new QTextBrowser(this);
    WebBrowser1->setObjectName(QStringLiteral("WebBrowser1"));
    WebBrowser1->setAccessibleName(QStringLiteral("Report"));
    root->addWidget(WebBrowser1, 1);
    auto* bottom = new QHBoxLayout();
    auto* save = new QPushButton(QStringLiteral("Save..."), this);
    save->setObjectName(QStringLiteral("Button4"));
    auto* print = new QPushButton(QStringLiteral("Print"), this);
    print->setObjectName(QStringLiteral("Button5"));
    bottom->addWidget(save);
    bottom->addWidget(print);
    bottom->addStretch(1);
    root->addLayout(bottom);
    connect(thisMonth, &QPushButton::clicked, this, &TMediaPlanFrm::ThisMonthClick);
    connect(nextMonth, &QPushButton::clicked, this, &TMediaPlanFrm::NextMonthClick);
    connect(run, &QPushButton::clicked, this, &TMediaPlanFrm::GenerateReport);
    connect(save, &QPushButton::clicked, this, &TMediaPlanFrm::SaveClick);
    connect(print, &QPushButton::clicked, this, [this] {
        if (!FReportHtml.isEmpty())
            PrintPreview(this, WebBrowser1);
    });
    // "Run" waits for the ad's length, which is measured on a worker.
    connect(&TAdFileFacts::Instance(), &TAdFileFacts::Known, this, [this] {
        // Known may arrive for other files or when nobody pressed Run, so it counts only while a
        // report is waiting. If this ad's length is still missing, GenerateReport sets the flag
        // again and the wait goes on.
        if (FLengthPending)
            GenerateReport();
    });
    resize(760, 520);
    auto* pos = new TNvPosSave(this);
    pos->SetIniFileName(GetWindowPosFile());
    pos->SetKey(QStringLiteral("Ads.AdsMediaplan"));
    pos->RestorePos();
    CenterFormIfOffScreen(this);
    connect(this, &QDialog::finished, pos, &TNvPosSave::SavePos);
}

TMediaPlanFrm::~TMediaPlanFrm() = default;

void TMediaPlanFrm::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Show events can come more than once in the life of a window; the flag keeps a later one from
    // resetting the dates the user has chosen.
    if (!FShown) {
        FShown = true;
        FormShow();
    }
}

void TMediaPlanFrm::FormShow()
{
    TranslateForm(this, QStringLiteral("Ads.Mediaplan.Captions"), false);
    NameFieldsByTheirLabels(this);
    InitFormFont(this);
    const TNvMemIniFile ini(GetLangFileName(QString()));
    const QString section = QStringLiteral("Ads.Mediaplan.Captions");
    // Each word is its own default, so a key absent from the language file leaves the present text
    // in place.
    Words.DateRange = ini.ReadString(section, QStringLiteral("sDateRange"), Words.DateRange);
    Words.Date = ini.ReadString(section, QStringLiteral("sDate"), Words.Date);
    Words.WeekDay = ini.ReadString(section, QStringLiteral("sWeekDay"), Words.WeekDay);
    Words.Impressions = ini.ReadString(section, QStringLiteral("sImpressions"), Words.Impressions);
    Words.Duration = ini.ReadString(section, QStringLiteral("sDuration"), Words.Duration);
    Words.Total = ini.ReadString(section, QStringLiteral("sTotal"), Words.Total);
    // The ad's own period is used only when both its ends are set. With one end open, or no ad at
    // all, the dialog starts with the current month.
    if (A && A->IsStart && A->IsEnd) {
        SetPickerDateTime(DateTimePicker1, double(A->Start));
        SetPickerDateTime(DateTimePicker2, double(A->End2));
    } else {
        ThisMonthClick();
    }
}

void TMediaPlanFrm::SetMonth(int AOffset)
{
    const QDate today = QtFromDateTime(AdNow()).date();
    // Months are counted from the first day, which exists in every month. On 31 January an offset
    // of 1 gives 1 February, and the last day is 1 March less one day, the 28th or 29th. From
    // December the year moves on too.
    const QDate first = QDate(today.year(), today.month(), 1).addMonths(AOffset);
    const QDate last = first.addMonths(1).addDays(-1);
    DateTimePicker1->setDateTime(QDateTime(first, QTime(0, 0)));
    // The end is the last millisecond of the day, so that the range covers the whole of the
    // month's last day.
    DateTimePicker2->setDateTime(QDateTime(last, QTime(23, 59, 59, 999)));
}

void TMediaPlanFrm::ThisMonthClick()
{
    SetMonth(0);
}

void TMediaPlanFrm::NextMonthClick()
{
    SetMonth(1);
}

QString TMediaPlanFrm::TempFileName() const
{
    return UsrDir + QStringLiteral("Temp/ads1.htm");
}

// Runs once when the length is known, otherwise twice. The first pass finds no length, sets
// FLengthPending and returns with the previous page still shown; the Known signal then calls it
// again, and the report is built. The pickers are read in that later pass, so dates changed during
// the wait are the ones used.
void TMediaPlanFrm::GenerateReport()
{
    if (!A || !SpotrelaIni)
        return;
    // Only the first of the ad's tracks is measured. An empty list yields an empty name, which
    // counts as length 0 and needs no waiting.
    const QString file = A->AltTracks.value(0);
    const std::optional<qint64> length =
        file.isEmpty() ? std::optional<qint64>(0) : TAdFileFacts::Instance().Duration(file, !FLengthPending);
    // Set before the return, so the flag is cleared by the very pass that has the length, and
    // later Known signals do not rebuild the report.
    FLengthPending = !length;
    if (!length)
        return;
    // Kept in the member because SaveClick writes this string and the Print button does nothing
    // while it is empty.
    FReportHtml = BuildMediaPlanReport(*A, PickerDateTime(DateTimePicker1), PickerDateTime(DateTimePicker2), *length,
                                       MediaPlanProfileName(*SpotrelaIni), Words);
    WriteTemp(TempFileName(), FReportHtml);
    OpenInBrowser(WebBrowser1, TempFileName(), FReportHtml);
}

void TMediaPlanFrm::SaveClick()
{
    SaveReport(this, FReportHtml, QStringLiteral("HTML (*.html)"), QStringLiteral("html"));
}
