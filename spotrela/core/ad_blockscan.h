#pragma once

// The blocks of the whole week as the export would fill them, for "Test all
// blocks" and the overview: each block's ads in play order with the first
// track of each ad and, on request, its duration.
//
// The blocks are built with the export's block tester on the thread that owns
// the settings (the main thread), in slices of at most SliceMs between event
// loop turns, because the engine's shared state (the active-ads cache, the
// generator) has no lock. The durations, the slow part (a file may have to be
// decoded), are measured on a worker thread through the duration memo, so
// the main thread never waits for a file.
//
// A scan ends with Finished, or is cancelled by destroying it, which never
// waits: a worker stuck on a file of a share that does not answer is left to
// finish that file alone and then ends without touching the scan.
//
// Thread rules: created, started and destroyed on the settings' thread,
// which must run an event loop; Progress and Finished are emitted there. The
// settings' ads must not change while a scan runs (the window keeps its
// input off).

#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QString>
#include <QVector>

#include <memory>
#include <thread>

class QTimer;
class TSpotrelaIni;

struct TBlockAd {
    int Index = -1;     // in AdTracks
    QString FirstTrack; // AltTracks[0], empty without tracks
    QString AType;
    qint64 Duration = 0; // ms; 0 when not measured or not measurable
};

struct TBlockCell {
    int Col = 0, Row = 0; // the grid cell
    int H = -1, M = -1, D = -1;
    QVector<TBlockAd> Ads;
};

struct TBlockWeek {
    QVector<TBlockCell> Cells; // in the order they were given
};

class TBlockWeekScan : public QObject {
    Q_OBJECT
public:
    static constexpr int SliceMs = 15;

    // What Progress counts: the blocks built, then the files measured.
    enum TPhase { spBlocks, spFiles };

    TBlockWeekScan(TSpotrelaIni& ASettings, QVector<TBlockCell> ACells, bool AWithDurations,
                   QObject* parent = nullptr);
    // Cancels a scan that has not finished (see above).
    ~TBlockWeekScan() override;

    void Start();
    // The whole scan on the calling thread without an event loop (tests).
    void RunNow();
    bool Done() const { return FDone; }
    const TBlockWeek& Result() const { return FWeek; }

signals:
    // ADone of ATotal of the phase; a few times a second at most.
    void Progress(int APhase, int ADone, int ATotal);
    void Finished();

private:
    struct TMeasure;
    void Slice();
    bool BuildCell(int AIndex);
    void StartDurations();
    void ApplyDurations(const QHash<QString, qint64>& ADurations);

    TSpotrelaIni& FSettings;
    TBlockWeek FWeek;
    bool FWithDurations;
    int FNext = 0;
    bool FDone = false;
    QTimer* FTimer;
    QElapsedTimer FTold; // since Progress was last told
    std::thread FWorker;
    std::shared_ptr<TMeasure> FMeasure;
};
