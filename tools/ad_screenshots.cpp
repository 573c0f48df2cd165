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

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QItemSelectionModel>
#include <QStandardItemModel>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTreeView>

#include <cstdio>

namespace {

class TSilentSink : public TMessageBoxSink {
public:
    int Show(const QString&, const QString&, int) override { return IDOK; }
};

void WriteWav(const QString& path, int ms)
{
    const int rate = 8000;
    const qint64 frames = qint64(rate) * ms / 1000;
    QByteArray pcm(frames * 2, '\0');
    auto le = [](quint32 v, int n) {
        QByteArray b(n, '\0');
        for (int i = 0; i < n; ++i)
            b[i] = char((v >> (8 * i)) & 0xFF);
        return b;
    };
    QFile f(path);
    if (f.open(QIODevice::WriteOnly))
        f.write("RIFF" + le(36 + pcm.size(), 4) + "WAVEfmt " + le(16, 4) + le(1, 2) + le(1, 2) + le(rate, 4) +
                le(rate * 2, 4) + le(2, 2) + le(16, 2) + "data" + le(quint32(pcm.size()), 4) + pcm);
}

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
    QTemporaryDir tmp;
    const QString root = tmp.path() + QLatin1Char('/');
    AppDir = argc > 2 ? QString::fromLocal8Bit(argv[2]) + QLatin1Char('/') : QString();
    UsrDir = root + QStringLiteral("data/");
    SpotrelaDir = UsrDir;
    QDir().mkpath(UsrDir + QStringLiteral("Log"));
    QDir().mkpath(root + QStringLiteral("audio"));
    TSilentSink sink;
    SetMessageBoxSink(&sink);
    SetAdRandom(std::make_shared<TMTAdRandom>(3));

    SpotrelaIni = new TSpotrelaIni();
    TSpotrelaIni* S = SpotrelaIni;
    S->FirstRun = false;
    S->SHours = QString(24, QLatin1Char('0'));
    for (int h : {7, 8, 9, 12, 13, 16, 17, 18})
        S->SHours[h] = QLatin1Char('1');
    S->SMinutes = QString(60, QLatin1Char('0'));
    S->SMinutes[0] = QLatin1Char('1');
    S->SMinutes[30] = QLatin1Char('1');
    S->WarnBlockSec = 120;
    S->WarnAdsCnt = 5;
    S->WorkFolder = root + QStringLiteral("work/");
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
        ad->Priority = 9 + 10 * (i % 9);
        ad->PriorityUpdated = true;
        const QString file = root + QStringLiteral("audio/") + ad->DisplayName + QStringLiteral(".wav");
        WriteWav(file, a.Seconds * 1000);
        ad->AltTracks = QStringList{file};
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
        frm.Dialogs().Overview = [&](const TBlockWeek& w) {
            week = w;
            ready = true;
        };
        frm.resize(1000, 620);
        frm.show();
        Pump(300);
        while (!frm.CountingDone())
            Pump(50);
        frm.SelectAd(0);
        frm.SetSelection(QRect(QPoint(2, 3), QPoint(2, 3)));
        frm.UpdateBlockDisplay();
        Pump(300);
        frm.grab().save(out + QStringLiteral("main_window.png"));

        frm.OverviewAllClick();
        while (!ready)
            Pump(50);
        TAdsOverviewFrm ov(week);
        ov.resize(1100, 600);
        ov.show();
        Pump(300);
        ov.grab().save(out + QStringLiteral("overview.png"));
        ov.PageControl1->setCurrentIndex(1);
        Pump(300);
        ov.grab().save(out + QStringLiteral("overview_print.png"));
    }
    delete SpotrelaIni;
    SpotrelaIni = nullptr;
    std::printf("%s\n", out.toLocal8Bit().constData());
    return 0;
}
