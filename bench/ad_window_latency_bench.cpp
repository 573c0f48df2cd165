// How long Spotrela's main window keeps its event loop waiting while it
// counts the ads per block, tests all blocks and gathers the overview, with
// 300 ads of 50 marks each over 48 block times (336 blocks) and track files
// that have to be measured. A 1 ms timer on the main thread records the
// longest gap between its ticks in each phase.
//
// Then the same ads with their files on a folder that answers slowly (every
// stat and open there waits slow-ms, 2 s by default, as a stalled network
// share does): the window is shown and its ads list painted, the block panel
// filled, the media plan run and the ad editor opened, each followed by
// 1.5 s of the event loop. Each phase reports its longest stall and the calls
// into the slow folder that the GUI thread made itself. Last, "Test all
// blocks" and the overview are started on the slow folder and the window is
// closed while they measure the files: the time from Close to the window
// gone (a refused close is asked again every 500 ms, as a user would).
//
//   ad_window_latency_bench [ads] [marks] [slow-ms]

#include "Common/com_paths.h"
#include "Common/com_settings.h"
#include "Common/com_settingsfile.h"
#include "Utils/nv_messagebox.h"
#include "spotrela/core/ad_blockscan.h"
#include "spotrela/core/ad_env.h"
#include "spotrela/core/ad_export.h"
#include "spotrela/core/ad_reports.h"
#include "spotrela/core/ad_settings.h"
#include "bench/sv_slowfolder.h"
#include "spotrela/forms/frm_adparams.h"
#include "spotrela/forms/frm_adsmain.h"
#include "spotrela/forms/frm_reports.h"
#include "tests/spotrela/core/ad_sampleworld.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <random>

namespace {

// How long a close is asked for before the window is destroyed regardless.
constexpr qint64 kCloseLimitMs = 180000;

// Runs the loop until done() holds; the longest gap between 1 ms ticks.
struct TProbe {
    qint64 Longest = 0;
    qint64 Total = 0;
};

TProbe Measure(const std::function<void()>& start, const std::function<bool()>& done)
{
    TProbe p;
    QElapsedTimer clock, last;
    QTimer tick;
    tick.setInterval(1);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        p.Longest = std::max(p.Longest, last.restart());
    });
    clock.start();
    last.start();
    tick.start();
    start();
    // The start itself ran on the loop's thread: it counts as a stall.
    p.Longest = std::max(p.Longest, last.restart());
    while (!done() && clock.elapsed() < 600000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    p.Longest = std::max(p.Longest, last.elapsed());
    p.Total = clock.elapsed();
    return p;
}

// Runs start, then the loop for AForMs; the longest gap between 1 ms ticks.
TProbe MeasureFor(const std::function<void()>& start, qint64 AForMs)
{
    QElapsedTimer clock;
    clock.start();
    return Measure(start, [&] { return clock.elapsed() >= AForMs; });
}

void PrintSlowPhase(const char* AName, const TProbe& AProbe)
{
    std::printf("  %-18s longest GUI-thread stall %lld ms, %ld GUI-thread calls into the slow folder (%lld ms)\n",
                AName, qlonglong(AProbe.Longest), svslow::GuiThreadCalls(), svslow::GuiThreadWaitMs());
    svslow::ResetCounts();
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int adCount = argc > 1 ? std::atoi(argv[1]) : 300;
    const int markCount = argc > 2 ? std::atoi(argv[2]) : 50;
    const int slowMs = argc > 3 ? std::atoi(argv[3]) : 2000;
    adtest::TSampleWorld world(7);
    const QString root = world.Root;
    TSpotrelaIni* S = SpotrelaIni;
    S->SHours = QString(24, QLatin1Char('1'));
    S->SMinutes = QString(60, QLatin1Char('0'));
    S->SMinutes[0] = QLatin1Char('1');
    S->SMinutes[30] = QLatin1Char('1');
    S->WarnBlockSec = 600;
    S->WarnAdsCnt = 40;
    // 60 distinct files of 5 to 64 s, shared by the ads.
    QStringList files;
    for (int i = 0; i < 60; ++i) {
        files << root + QStringLiteral("audio/spot%1.wav").arg(i);
        adtest::TSampleWorld::WriteWav(files.last(), 5000 + i * 1000);
    }
    std::mt19937 gen(42);
    QList<std::tuple<int, int, int>> blocks;
    for (int h = 0; h < 24; ++h)
        for (int m : {0, 30})
            for (int d = 1; d <= 7; ++d)
                blocks.append({d, h, m});
    const QStringList types{QStringLiteral("news"), QStringLiteral("promo"), QStringLiteral("retail"),
                            QStringLiteral("car"), QString()};
    for (int a = 0; a < adCount; ++a) {
        TAdTrackPar* ad = S->GetAdTracks()->Add()->GetValue();
        ad->DisplayName = QStringLiteral("Ad %1").arg(a);
        ad->AltTracks = QStringList{files[a % files.size()]};
        ad->Priority = int(gen() % 99);
        ad->PriorityUpdated = true;
        ad->AType = types[a % types.size()];
        std::shuffle(blocks.begin(), blocks.end(), gen);
        for (int k = 0; k < markCount && k < blocks.size(); ++k) {
            TMarkItem* m = ad->GetMarks()->Add();
            m->Day = std::get<0>(blocks[k]);
            m->Hour = std::get<1>(blocks[k]);
            m->Minute = std::get<2>(blocks[k]);
        }
    }
    QElapsedTimer saveClock;
    saveClock.start();
    S->Save(GetSettingsFileName());
    const qint64 saveMs = saveClock.elapsed();
    saveClock.restart();
    const QByteArray text = ComponentToText(S);
    const qint64 textMs = saveClock.elapsed();

    int rc = 0;
    {
        TAdsMainFrm frm;
        bool overviewReady = false;
        TBlockWeek week;
        frm.Dialogs().Overview = [&](const TBlockWeek& w) {
            week = w;
            overviewReady = true;
        };
        frm.show();
        const TProbe counting = Measure([&] { frm.StartTrackCounting(); }, [&] { return frm.CountingDone(); });
        const TProbe test = Measure([&] { frm.TestAllBlocksClick(); }, [&] { return !frm.TestRunning(); });
        const TProbe overview = Measure([&] { frm.OverviewAllClick(); }, [&] { return overviewReady; });
        QElapsedTimer window;
        window.start();
        {
            TAdsOverviewFrm ov(week);
        }
        const qint64 windowMs = window.elapsed();
        std::printf("Spotrela main window, %d ads x %d marks, %d blocks:\n", adCount, markCount, int(blocks.size()));
        std::printf("  idle counting:    longest GUI-thread stall %lld ms (all counted in %lld ms)\n",
                    qlonglong(counting.Longest), qlonglong(counting.Total));
        std::printf("  Test all blocks:  longest GUI-thread stall %lld ms (done in %lld ms, %d blocks with warnings)\n",
                    qlonglong(test.Longest), qlonglong(test.Total), frm.LastTestCount());
        std::printf("  overview scan:    longest GUI-thread stall %lld ms (done in %lld ms)\n",
                    qlonglong(overview.Longest), qlonglong(overview.Total));
        std::printf("  overview window:  built in %lld ms\n", qlonglong(windowMs));
        std::printf("  settings file:    saved in %lld ms (its text made in %lld ms, %lld bytes)\n",
                    qlonglong(saveMs), qlonglong(textMs), qlonglong(text.size()));
        const qint64 worst = std::max({counting.Longest, test.Longest, overview.Longest});
        std::printf("  longest stall: %lld ms (%s 100 ms)\n", qlonglong(worst), worst <= 100 ? "within" : "OVER");
    }

    // The same ads on a slow folder: the files move there, the memos of the
    // fast phases are forgotten.
    const QString slowDir = root + QStringLiteral("slow/");
    QDir().mkpath(slowDir);
    for (int i = 0; i < files.size(); ++i) {
        const QString moved = slowDir + QStringLiteral("spot%1.wav").arg(i);
        QFile::rename(files[i], moved);
        files[i] = moved;
    }
    for (int a = 0; a < adCount; ++a) {
        TAdTrackPar* ad = S->GetAdTracks()->GetItem(a)->GetValue();
        ad->AltTracks = QStringList{files[a % files.size()]};
    }
    S->NoteChanged();
    S->Save(GetSettingsFileName());
    ClearDurationMemo();
    svslow::Arm(slowDir, slowMs);
    {
        std::printf("The same ads with their files on a folder whose every stat and open takes %d ms:\n", slowMs);
        qint64 worst = 0;
        auto frm = std::make_unique<TAdsMainFrm>();
        const TProbe list = MeasureFor(
            [&] {
                frm->show();
                frm->findChild<QAbstractItemView*>(QStringLiteral("FLV"))->viewport()->repaint();
            },
            1500);
        PrintSlowPhase("ads list:", list);
        worst = std::max(worst, list.Longest);
        const TProbe panel = MeasureFor(
            [&] {
                frm->SetSelection(QRect(QPoint(1, 1), QPoint(1, 1)));
                frm->UpdateBlockDisplay();
            },
            1500);
        PrintSlowPhase("block panel:", panel);
        worst = std::max(worst, panel.Longest);
        TAdTrackPar* ad = S->GetAdTracks()->GetItem(0)->GetValue();
        {
            TMediaPlanFrm plan(ad);
            const TProbe planProbe = MeasureFor(
                [&] {
                    plan.show();
                    plan.GenerateReport();
                },
                1500);
            PrintSlowPhase("media plan:", planProbe);
            worst = std::max(worst, planProbe.Longest);
        }
        {
            TAdParamsFrm editor;
            editor.A = ad;
            const TProbe editorProbe = MeasureFor([&] { editor.show(); }, 1500);
            PrintSlowPhase("ad editor:", editorProbe);
            worst = std::max(worst, editorProbe.Longest);
        }
        std::printf("  longest stall: %lld ms (%s 100 ms)\n", qlonglong(worst), worst <= 100 ? "within" : "OVER");
        frm.reset();

        qint64 slowestClose = 0;
        for (const bool overview : {false, true}) {
            ClearDurationMemo();
            frm = std::make_unique<TAdsMainFrm>();
            frm->Dialogs().Overview = [](const TBlockWeek&) {};
            MeasureFor([&] { frm->show(); }, 500);
            // The blocks are built first; then the files are measured.
            MeasureFor([&] { overview ? frm->OverviewAllClick() : frm->TestAllBlocksClick(); }, 4000);
            const bool running = frm->TestRunning();
            QElapsedTimer closing;
            closing.start();
            int asked = 1;
            frm->close();
            while (frm->isVisible() && closing.elapsed() < kCloseLimitMs) {
                QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
                if (frm->isVisible() && closing.elapsed() >= asked * 500) {
                    frm->close();
                    ++asked;
                }
            }
            const bool closed = !frm->isVisible();
            frm.reset();
            const qint64 goneMs = closing.elapsed();
            slowestClose = std::max(slowestClose, goneMs);
            std::printf("  Close during %-15s window gone after %lld ms, %d close%s asked%s%s\n",
                        overview ? "the overview:" : "Test all blocks:", qlonglong(goneMs), asked,
                        asked == 1 ? "" : "s", running ? "" : " (the run had ended before Close)",
                        closed ? "" : " (still open at the limit)");
        }
        std::printf("  Close to window gone: %lld ms (%s 1000 ms)\n", qlonglong(slowestClose),
                    slowestClose < 1000 ? "within" : "OVER");
    }
    svslow::Disarm();
    return rc;
}
