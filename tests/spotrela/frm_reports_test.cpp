#include "spotrela/core/ad_blockscan.h"
#include "spotrela/core/ad_reports.h"
#include "spotrela/forms/frm_reports.h"
#include "tests/spotrela/ad_formsenv.h"

#include <QDateTimeEdit>
#include <QStyle>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTextTable>
#include <QTreeWidget>

#include <gtest/gtest.h>

using adtest::AddAd;
using adtest::At;

namespace {

// The golden file's text; with SV_UPDATE_GOLDEN set the file is written
// from the actual text first (look at the difference before committing).
QString Golden(const char* name, const QString& actual)
{
    const QString file = QStringLiteral(SV_AD_GOLDEN "/") + QString::fromLatin1(name);
    if (qEnvironmentVariableIsSet("SV_UPDATE_GOLDEN"))
        svtest::WriteFileBytes(file, actual.toUtf8());
    return QString::fromUtf8(svtest::ReadFileBytes(file));
}

class AdReports : public adformstest::AdWindowTest {
protected:
    static TBlockCell Cell(int col, int row, int d, int h, int m, const QList<QPair<QString, qint64>>& ads)
    {
        TBlockCell c;
        c.Col = col;
        c.Row = row;
        c.D = d;
        c.H = h;
        c.M = m;
        for (const auto& a : ads) {
            TBlockAd b;
            b.FirstTrack = a.first;
            b.Duration = a.second;
            c.Ads.append(b);
        }
        return c;
    }

    // The week of the golden overview: a long block, a block of ads without
    // tracks, one over the count limit, one at it, one half a second over
    // the length limit and empty blocks.
    TBlockWeek Week() const
    {
        TBlockWeek w;
        w.Cells << Cell(1, 1, 1, 8, 0, {{"/a/Spring Sale.wav", 30000}, {"/a/<b>&Co.mp3", 45000}})
                << Cell(1, 2, 1, 8, 30, {{QString(), 0}})
                << Cell(2, 1, 2, 8, 0, {{"/a/1.wav", 10000}, {"/a/2.wav", 10000}, {"/a/3.wav", 10000}, {"/a/4.wav", 0}})
                << Cell(2, 2, 2, 8, 30, {{"/a/1.wav", 10000}, {"/a/2.wav", 3725000}, {"/a/3.wav", 10000}})
                << Cell(3, 1, 3, 8, 0, {{"/a/long.wav", 60500}}) << Cell(3, 2, 3, 8, 30, {});
        return w;
    }
};

TEST_F(AdReports, OverviewHtmlAndTrees)
{
    S->WarnBlockSec = 60;
    S->WarnAdsCnt = 3;
    const TOverviewReport r = BuildOverviewReport(Week(), *S, QStringLiteral("Evening & Co"));
    EXPECT_EQ(r.Html, Golden("overview.htm", r.Html));
    // Sunday: the block of ads without tracks has no node.
    ASSERT_EQ(r.Days[0].size(), 1);
    EXPECT_EQ(r.Days[0][0].Title, QStringLiteral("Sun 08:00"));
    ASSERT_EQ(r.Days[0][0].Children.size(), 3);
    EXPECT_EQ(r.Days[0][0].Children[1].Text, QStringLiteral("<b>&Co (00:45)"));
    EXPECT_EQ(r.Days[0][0].Children[2].Text, QStringLiteral("Total: 01:15"));
    EXPECT_EQ(r.Days[0][0].Children[2].Level, 2);
    EXPECT_EQ(r.Days[1][0].Children.last().Level, 2); // four ads over three
    EXPECT_EQ(r.Days[1][1].Children.last().Level, 2); // over the length
    EXPECT_EQ(r.Days[1][1].Children.last().Text, QStringLiteral("Total: 1:02:25"));
    // The overview compares milliseconds: 60.5 s is over 60 s here, while
    // the test of all blocks compares whole seconds and does not warn.
    EXPECT_EQ(r.Days[2][0].Children.last().Level, 2);

    S->WarnBlockSec = 0;
    S->WarnAdsCnt = 0;
    const TOverviewReport quiet = BuildOverviewReport(Week(), *S, QString());
    EXPECT_FALSE(quiet.Html.contains(QStringLiteral("class=\"warn\"")));
    EXPECT_FALSE(quiet.Html.contains(QStringLiteral("Profile:")));
}

TEST_F(AdReports, MediaPlanHtml)
{
    TAdTrackPar* a = AddAd(*S, QStringLiteral("x"), {QStringLiteral("/ads/Spring & Summer.wav")},
                           {{2, 17, 30}, {2, 8, 0}, {6, 12, 0}});
    // This month: the first moment of March to the last of its last day,
    // which are March's 31 days and not 1 April (a Monday) as well: four
    // Mondays of two and five Fridays of one.
    const TDateTime start = At(QDate(2024, 3, 1), 0, 0);
    const TDateTime end = At(QDate(2024, 3, 31), 23, 59, 59) + 0.999 / 86400.0;
    const QString html = BuildMediaPlanReport(*a, start, end, 65000, MediaPlanProfileName(*S));
    EXPECT_EQ(html, Golden("mediaplan.htm", html));
    EXPECT_TRUE(html.contains(QStringLiteral("<td>Monday</td><td>2</td><td>02:10</td><td>08:00 17:30</td>")));
    EXPECT_FALSE(html.contains(QStringLiteral("Apr 2024")));
    EXPECT_TRUE(html.contains(QStringLiteral("<b>Total</b>: 13 (14:05)")));
}

TEST_F(AdReports, MediaPlanCountsMarksInsideTheAdsWindow)
{
    TAdTrackPar* a = AddAd(*S, QStringLiteral("x"), {QStringLiteral("/a.wav")}, {{2, 10, 0}, {2, 11, 0}});
    a->IsEnd = true;
    a->End2 = adtest::DayNumber(QDate(2024, 3, 4)); // a Monday
    a->EndH = 10;
    auto totalOf = [&](TDateTime s, TDateTime e) {
        const QString html = BuildMediaPlanReport(*a, s, e, 1000, QStringLiteral("p"));
        const int at = int(html.lastIndexOf(QStringLiteral("<b>Total</b>: ")));
        return html.mid(at + 14, html.indexOf(QLatin1Char(' '), at + 14) - at - 14).toInt();
    };
    // The end hour counts, the next does not.
    EXPECT_EQ(totalOf(At(QDate(2024, 3, 4), 0, 0), At(QDate(2024, 3, 4), 0, 0)), 1);
    // Every day from the start's to the end's counts, whatever their times:
    // from a Friday, 2.5 days later is Sunday (no Monday), 3.5 is Monday
    // and 10.5 the Monday after.
    a->IsEnd = false;
    const TDateTime fri = At(QDate(2024, 3, 1), 0, 0);
    const TDateTime sun = fri + 2;
    EXPECT_EQ(totalOf(fri, fri + 2.5), 0);
    EXPECT_EQ(totalOf(fri, fri + 3.5), 2);
    EXPECT_EQ(totalOf(fri, fri + 10.5), 4);
    // A range that ends before the ad starts lists nothing.
    a->IsStart = true;
    a->Start = adtest::DayNumber(QDate(2024, 4, 1));
    const QString none = BuildMediaPlanReport(*a, sun, sun + 6, 1000, QStringLiteral("p"));
    EXPECT_TRUE(none.contains(QStringLiteral("<b>Total</b>: 0 (00:00)")));
    EXPECT_FALSE(none.contains(QStringLiteral("<tr><td>")));
    // An inactive ad counts nothing.
    a->IsStart = false;
    a->Active = false;
    EXPECT_EQ(totalOf(sun, sun + 6), 0);
}

TEST_F(AdReports, ProfileNamesOfTheMediaPlan)
{
    EXPECT_EQ(MediaPlanProfileName(*S), QStringLiteral("(Default)"));
    S->ProfileReportName = QStringLiteral("Main studio");
    EXPECT_EQ(MediaPlanProfileName(*S), QStringLiteral("Main studio"));
    SetCurrentProfile(QStringLiteral("night"));
    EXPECT_EQ(MediaPlanProfileName(*S), QStringLiteral("night"));
    SetCurrentProfile(QString());
}

TEST_F(AdReports, WindowsWriteTheirPagesAndSave)
{
    S->WarnBlockSec = 60;
    TAdsOverviewFrm ov(Week());
    EXPECT_EQ(ov.DayTree(0)->topLevelItemCount(), 1);
    EXPECT_EQ(ov.DayTree(0)->topLevelItem(0)->child(2)->foreground(0).color(), QColor(255, 0, 0));
    EXPECT_TRUE(ov.DayTree(0)->topLevelItem(0)->font(0).bold());
    ov.ShowPrintPage();
    const QByteArray written = svtest::ReadFileBytes(ov.TempFileName());
    EXPECT_TRUE(written.startsWith("\xEF\xBB\xBF<!DOCTYPE html>"));
    EXPECT_EQ(QString::fromUtf8(written.mid(3)), ov.HtmlReport());
    const QString saved = Path(QStringLiteral("saved.htm"));
    ReportSaveDialog() = [&](QWidget*, const QString&, const QString&) { return saved; };
    ov.SaveClick();
    EXPECT_EQ(QString::fromUtf8(svtest::ReadFileBytes(saved)), ov.HtmlReport());

    TAdTrackPar* a = AddAd(*S, QStringLiteral("x"), {}, {{2, 8, 0}});
    TMediaPlanFrm mp(a);
    mp.show();
    // Without both dates the range is this month of the station clock.
    EXPECT_EQ(mp.DateTimePicker1->date(), QDate(2024, 3, 1));
    EXPECT_EQ(mp.DateTimePicker2->date(), QDate(2024, 3, 31));
    mp.NextMonthClick();
    EXPECT_EQ(mp.DateTimePicker2->date(), QDate(2024, 4, 30));
    mp.GenerateReport();
    EXPECT_TRUE(mp.ReportHtml().contains(QStringLiteral("<b></b> (\u2013\u2013:\u2013\u2013)")));
    EXPECT_EQ(QString::fromUtf8(svtest::ReadFileBytes(mp.TempFileName()).mid(3)), mp.ReportHtml());
}

// Narrow day columns keep each line's length in view, and the page shown
// for printing draws the borders of the length cells too (the written page
// keeps its bytes).
TEST_F(AdReports, OverviewShowsItsLengthsAndPrintsTheirBorders)
{
    TBlockWeek week = Week();
    week.Cells << Cell(4, 1, 4, 8, 0, {{"/a/The Big Spring Sale At The Furniture Store On Main Street.wav", 30000}});
    TAdsOverviewFrm ov(week);
    ov.show();
    QCoreApplication::processEvents();
    for (int d = 0; d < 7; ++d) {
        QTreeWidget* t = ov.DayTree(d);
        const int margins = 2 * (t->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, t) + 1);
        for (int b = 0; b < t->topLevelItemCount(); ++b)
            for (int c = 0; c < t->topLevelItem(b)->childCount(); ++c) {
                QTreeWidgetItem* item = t->topLevelItem(b)->child(c);
                const QString text = item->text(0);
                const int room = t->visualItemRect(item).width() - margins;
                const QFontMetrics fm(t->font());
                const QString shown = FitOverviewLine(text, fm, room);
                EXPECT_LE(fm.horizontalAdvance(shown), room) << qPrintable(text);
                EXPECT_EQ(shown.right(7), text.right(7)) << qPrintable(text) << " in " << room << " px";
            }
    }

    ov.ShowPrintPage();
    int cells = 0;
    for (QTextFrame* f : ov.WebBrowser1->document()->rootFrame()->childFrames())
        if (auto* table = qobject_cast<QTextTable*>(f))
            for (int r = 0; r < table->rows(); ++r)
                for (int c = 0; c < table->columns(); ++c) {
                    const QTextTableCellFormat cell = table->cellAt(r, c).format().toTableCellFormat();
                    EXPECT_GT(cell.leftBorder(), 0) << r << "," << c;
                    EXPECT_NE(cell.leftBorderStyle(), QTextFrameFormat::BorderStyle_None) << r << "," << c;
                    ++cells;
                }
    EXPECT_GT(cells, 0);
    EXPECT_TRUE(ov.HtmlReport().contains(QStringLiteral("<td style=\"width:60px;\">")));
}

} // namespace
