#include "spotrela/core/ad_blockscan.h"

#include "Utils/nv_handoff.h"
#include "spotrela/core/ad_adtrack.h"
#include "spotrela/core/ad_export.h"
#include "spotrela/core/ad_settings.h"

#include <QElapsedTimer>
#include <QSet>
#include <QThread>
#include <QTimer>

TBlockWeekScan::TBlockWeekScan(TSpotrelaIni& ASettings, QVector<TBlockCell> ACells, bool AWithDurations,
                               QObject* parent)
    : QObject(parent), FSettings(ASettings), FWithDurations(AWithDurations), FTimer(new QTimer(this)),
      FCancel(std::make_shared<std::atomic_bool>(false))
{
    FWeek.Cells = std::move(ACells);
    FTimer->setInterval(0);
    connect(FTimer, &QTimer::timeout, this, &TBlockWeekScan::Slice);
}

TBlockWeekScan::~TBlockWeekScan()
{
    FCancel->store(true);
    if (FWorker) {
        FWorker->wait();
        delete FWorker;
    }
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
    auto cancel = FCancel;
    FWorker = QThread::create([this, files, cancel] {
        QHash<QString, qint64> d;
        for (const QString& f : files) {
            if (cancel->load())
                return;
            d.insert(f, MemoisedMediaDuration(f));
        }
        PostToThread(this, [this, d, cancel] {
            if (!cancel->load())
                ApplyDurations(d);
        });
    });
    FWorker->start();
}

void TBlockWeekScan::ApplyDurations(const QHash<QString, qint64>& ADurations)
{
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
