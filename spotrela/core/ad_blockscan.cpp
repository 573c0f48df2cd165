#include "spotrela/core/ad_blockscan.h"

#include "Utils/nv_handoff.h"
#include "spotrela/core/ad_adtrack.h"
#include "spotrela/core/ad_export.h"
#include "spotrela/core/ad_settings.h"

#include <QElapsedTimer>
#include <QSet>
#include <QTimer>

#include <mutex>

namespace {

// Progress is told at most this often (and once at the end of a phase).
constexpr int kProgressEveryMs = 100;

} // namespace

// Shared by the scan and its worker, which keeps it alive after the scan
// has gone.
struct TBlockWeekScan::TMeasure {
    std::mutex Lock;
    // Under Lock. Once the scan is cancelled the worker posts nothing.
    bool Cancelled = false;
    // Under Lock: the worker is inside a file's measurement, which may not
    // come back for as long as the file's share does not answer.
    bool Busy = false;
};

TBlockWeekScan::TBlockWeekScan(TSpotrelaIni& ASettings, QVector<TBlockCell> ACells, bool AWithDurations,
                               QObject* parent)
    : QObject(parent), FSettings(ASettings), FWithDurations(AWithDurations), FTimer(new QTimer(this)),
      FMeasure(std::make_shared<TMeasure>())
{
    FWeek.Cells = std::move(ACells);
    FTimer->setInterval(0);
    connect(FTimer, &QTimer::timeout, this, &TBlockWeekScan::Slice);
}

TBlockWeekScan::~TBlockWeekScan()
{
    bool measuring = false;
    {
        std::lock_guard lock(FMeasure->Lock);
        FMeasure->Cancelled = true;
        measuring = FMeasure->Busy;
    }
    if (!FWorker.joinable())
        return;
    // Between two files the worker ends at once; inside one it is left to
    // end by itself.
    if (measuring)
        FWorker.detach();
    else
        FWorker.join();
}

void TBlockWeekScan::Start()
{
    FTimer->start();
}

bool TBlockWeekScan::BuildCell(int AIndex)
{
    TBlockCell& cell = FWeek.Cells[AIndex];
    QList<TAdTrackPar*> ads;
    CreateBlockTester(FSettings, cell.H, cell.M, cell.D)->GetAds(ads);
    const TAdTracks* tracks = FSettings.GetAdTracks();
    cell.Ads.clear();
    cell.Ads.reserve(ads.size());
    for (TAdTrackPar* a : ads) {
        TBlockAd b;
        b.Index = a->ItemIndex;
        if (b.Index < 0 || b.Index >= tracks->Count() || tracks->GetItem(b.Index)->GetValue() != a)
            b.Index = tracks->IndexOf(a);
        b.FirstTrack = a->AltTracks.value(0);
        b.AType = a->AType;
        cell.Ads.append(b);
    }
    return true;
}

void TBlockWeekScan::Slice()
{
    QElapsedTimer t;
    t.start();
    while (FNext < FWeek.Cells.size() && t.elapsed() < SliceMs)
        BuildCell(FNext++);
    if (!FTold.isValid() || FTold.elapsed() >= kProgressEveryMs || FNext == FWeek.Cells.size()) {
        FTold.start();
        emit Progress(spBlocks, FNext, int(FWeek.Cells.size()));
    }
    if (FNext < FWeek.Cells.size())
        return;
    FTimer->stop();
    if (FWithDurations) {
        StartDurations();
    } else {
        FDone = true;
        emit Finished();
    }
}

void TBlockWeekScan::StartDurations()
{
    QSet<QString> seen;
    QStringList files;
    for (const TBlockCell& c : FWeek.Cells)
        for (const TBlockAd& a : c.Ads)
            if (!a.FirstTrack.isEmpty() && !seen.contains(a.FirstTrack)) {
                seen.insert(a.FirstTrack);
                files << a.FirstTrack;
            }
    emit Progress(spFiles, 0, int(files.size()));
    FWorker = std::thread([this, files, m = FMeasure] {
        QHash<QString, qint64> d;
        QElapsedTimer told;
        told.start();
        for (int i = 0; i < files.size(); ++i) {
            {
                std::lock_guard lock(m->Lock);
                if (m->Cancelled)
                    return;
                m->Busy = true;
            }
            d.insert(files[i], MemoisedMediaDuration(files[i]));
            std::lock_guard lock(m->Lock);
            m->Busy = false;
            if (m->Cancelled)
                return;
            // Posted under the lock: the scan cannot go in between.
            if (told.elapsed() >= kProgressEveryMs && i + 1 < files.size()) {
                told.restart();
                PostToThread(this, [this, done = i + 1, total = int(files.size())] {
                    emit Progress(spFiles, done, total);
                });
            }
        }
        std::lock_guard lock(m->Lock);
        if (!m->Cancelled)
            PostToThread(this, [this, d] { ApplyDurations(d); });
    });
}

void TBlockWeekScan::ApplyDurations(const QHash<QString, qint64>& ADurations)
{
    emit Progress(spFiles, int(ADurations.size()), int(ADurations.size()));
    for (TBlockCell& c : FWeek.Cells)
        for (TBlockAd& a : c.Ads)
            a.Duration = ADurations.value(a.FirstTrack, 0);
    FDone = true;
    emit Finished();
}

void TBlockWeekScan::RunNow()
{
    while (FNext < FWeek.Cells.size())
        BuildCell(FNext++);
    if (FWithDurations) {
        for (TBlockCell& c : FWeek.Cells)
            for (TBlockAd& a : c.Ads)
                a.Duration = a.FirstTrack.isEmpty() ? 0 : MemoisedMediaDuration(a.FirstTrack);
    }
    FDone = true;
}
