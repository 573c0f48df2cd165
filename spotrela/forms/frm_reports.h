#pragma once

// The report windows: the overview of the week's blocks (seven day columns
// and the HTML page with Save and Print) and the media plan of one ad (a
// date range, the HTML page, Save and Print).
//
// Main thread only.

#include "spotrela/core/ad_reports.h"

#include <QDialog>
#include <QString>

#include <functional>

class QDateTimeEdit;
class QFontMetrics;
class QPushButton;
class QTabWidget;
class QTextBrowser;
class QTreeWidget;
class TAdTrackPar;
struct TBlockWeek;

// An overview line as a column of AWidth pixels shows it: whole when it
// fits, else its name shortened so that the length at its end stays whole.
QString FitOverviewLine(const QString& AText, const QFontMetrics& AMetrics, int AWidth);

// Where the report windows save; replaceable for tests (empty: Cancel).
using TReportSaveDialog = std::function<QString(QWidget* parent, const QString& filter, const QString& ext)>;
TReportSaveDialog& ReportSaveDialog();

class TAdsOverviewFrm : public QDialog {
    Q_OBJECT
public:
    TAdsOverviewFrm(const TBlockWeek& AWeek, QWidget* parent = nullptr);
    ~TAdsOverviewFrm() override;

    const QString& HtmlReport() const { return FReport.Html; }
    QTreeWidget* DayTree(int AIndex) const { return FTrees[AIndex]; }
    // The "Print" page: the temporary file written and shown.
    void ShowPrintPage();
    void SaveClick();
    void PrintClick();
    QString TempFileName() const;

    QTabWidget* PageControl1;
    QTextBrowser* WebBrowser1;

private:
    // The width the window opens with.
    int OpenWidth() const;

    TOverviewReport FReport;
    QTreeWidget* FTrees[7];
};

class TMediaPlanFrm : public QDialog {
    Q_OBJECT
public:
    explicit TMediaPlanFrm(TAdTrackPar* AAd, QWidget* parent = nullptr);
    ~TMediaPlanFrm() override;

    void FormShow();
    void ThisMonthClick();
    void NextMonthClick();
    // Builds, writes and shows the report; without the ad's length yet, once
    // it is known.
    void GenerateReport();
    bool ReportPending() const { return FLengthPending; }
    void SaveClick();
    const QString& ReportHtml() const { return FReportHtml; }
    QString TempFileName() const;

    TAdTrackPar* A;
    QDateTimeEdit* DateTimePicker1;
    QDateTimeEdit* DateTimePicker2;
    QTextBrowser* WebBrowser1;
    TMediaPlanWords Words;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void SetMonth(int AOffset);
    QString FReportHtml;
    bool FShown = false;
    // "Run" was asked before the ad's length was known.
    bool FLengthPending = false;
};

// The picker's value on the date-time scale, and back.
TDateTime PickerDateTime(const QDateTimeEdit* APicker);
void SetPickerDateTime(QDateTimeEdit* APicker, TDateTime AValue);
