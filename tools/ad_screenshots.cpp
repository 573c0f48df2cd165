// Pictures of Spotrela's main window with a filled grid and of the overview
// report, over a sample profile in a temporary folder:
//
//   ad_screenshots <output folder> [program folder]
//
// writes main_window.png, overview.png and overview_print.png. The program
// folder (default: beside this tool's build, the staged one) gives the
// icons and help pages.

#include "Common/com_paths.h"
#include "Common/com_settings.h"
#include "Utils/nv_messagebox.h"
#include "spotrela/core/ad_blockscan.h"
#include "spotrela/core/ad_env.h"
#include "spotrela/core/ad_settings.h"
#include "spotrela/forms/frm_adsmain.h"
#include "spotrela/forms/frm_reports.h"
#include "tests/spotrela/core/ad_sampleworld.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QItemSelectionModel>
#include <QStandardItemModel>
#include <QTabWidget>
#include <QTreeView>

#include <cstdio>

namespace {

// Runs the event loop for at least the given number of milliseconds, so that painting, timers and
// queued calls happen before the next step or picture. Each pass handles events for at most about
// 10 ms, which keeps the overshoot small. With nothing pending a pass returns at once and the loop
// asks again.
void Pump(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: ad_screenshots <output folder> [program folder]\n");
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]) + QLatin1Char('/');
    QDir().mkpath(out);
    adtest::TSampleWorld world(3);
    const QString root = world.Root;
    AppDir = argc > 2 ? QString::fromLocal8Bit(argv[2]) + QLatin1Char('/') : QString();
    TSpotrelaIni* S = SpotrelaIni;
    // One character per hour of the day, '1' where blocks are wanted. With minutes 0 and 30 set in
    // the same way below, 8 hours give 16 block times a day.
    S->SHours = QString(24, QLatin1Char('0'));
    for (int h : {7, 8, 9, 12, 13, 16, 17, 18})
        S->SHours[h] = QLatin1Char('1');
    S->SMinutes = QString(60, QLatin1Char('0'));
    S->SMinutes[0] = QLatin1Char('1');
    S->SMinutes[30] = QLatin1Char('1');
    S->WarnBlockSec = 120;
    S->WarnAdsCnt = 5;
    const struct {
        const char* Name;
        const char* Group;
        const char* Type;
        int Seconds;
    } ads[] = {{"Bakery Morning Fresh", "Local shops", "food", 20},   {"Garden Centre Spring", "Local shops", "retail", 30},
               {"City Motors", "", "car", 25},                        {"Harbour Festival", "Events", "event", 40},
               {"Jazz Night", "Events", "event", 15},                 {"Pharmacy Open Sunday", "", "health", 10},
               {"Radio Promo Weekend", "Station", "promo", 12},       {"News Sponsor", "Station", "promo", 8},
               {"Furniture Sale", "Local shops", "retail", 35},       {"Winter Tyres", "", "car", 30}};
    int i = 0;
    for (const auto& a : ads) {
        TAdTrackPar* ad = S->GetAdTracks()->Add()->GetValue();
        ad->DisplayName = QString::fromLatin1(a.Name);
        ad->DisplayGroup = QString::fromLatin1(a.Group);
        ad->AType = QString::fromLatin1(a.Type);
        // Priorities climb in tens from 9 to 89 and start again: the tenth ad (i = 9) gets 9 like
        // the first.
        ad->Priority = 9 + 10 * (i % 9);
        ad->PriorityUpdated = true;
        // The display name doubles as the file name, so names in the table must be distinct and
        // valid in a path.
        const QString file = root + QStringLiteral("audio/") + ad->DisplayName + QStringLiteral(".wav");
        adtest::TSampleWorld::WriteWav(file, a.Seconds * 1000, false);
        ad->AltTracks = QStringList{file};
        // Spreads the marks without randomness, so every run gives the same grid. For the first ad
        // on day 1, hour 7 gives 7 + 21 = 28, divisible by 4, so :00 is marked; hour 9 gives 34,
        // so only 34 + 30 = 64 fits and :30 is marked; hour 8 gives 31 and 61, no mark. That makes
        // 4 marks a day for each ad.
        for (int d = 1; d <= 7; ++d)
            for (int h : {7, 8, 9, 12, 13, 16, 17, 18})
                for (int m : {0, 30})
                    if ((d * 7 + h * 3 + m + i * 5) % 4 == 0) {
                        TMarkItem* mk = ad->GetMarks()->Add();
                        mk->Day = d;
                        mk->Hour = h;
                        mk->Minute = m;
                    }
        ++i;
    }
    S->Save(GetSettingsFileName());

    {
        TAdsMainFrm frm;
        TBlockWeek week;
        bool ready = false;
        // Takes the overview's data here in place of a dialog. The week is copied out because it
        // is used after this call has returned; the flag ends the wait further down.
        frm.Dialogs().Overview = [&](const TBlockWeek& w) {
            week = w;
            ready = true;
        };
        frm.resize(1000, 620);
        frm.show();
        Pump(300);
        // Counting finishes while events are processed, so the wait must pump; it has no time
        // limit.
        while (!frm.CountingDone())
            Pump(50);
        frm.SelectAd(0);
        // Equal corners make a rectangle of one cell, column 2 and row 3 counted from 0.
        frm.SetSelection(QRect(QPoint(2, 3), QPoint(2, 3)));
        frm.UpdateBlockDisplay();
        Pump(300);
        frm.grab().save(out + QStringLiteral("main_window.png"));

        frm.OverviewAllClick();
        // The handler set above may run later than the click, and the report needs its week, so
        // nothing goes on until the flag is set.
        while (!ready)
            Pump(50);
        TAdsOverviewFrm ov(week);
        ov.resize(1100, 600);
        ov.show();
        Pump(300);
        ov.grab().save(out + QStringLiteral("overview.png"));
        // Index 1 is the second tab; the pump after it lets that page lay itself out before it is
        // grabbed.
        ov.PageControl1->setCurrentIndex(1);
        Pump(300);
        ov.grab().save(out + QStringLiteral("overview_print.png"));
    }
    std::printf("%s\n", out.toLocal8Bit().constData());
    return 0;
}
