#pragma once

// What the windows show about the ads' track files (whether a file exists,
// its duration), found on a worker thread and memoised, so that drawing a
// list or filling the block panel never waits for a file: a folder on a
// network share may take seconds to answer a single stat.
//
// A question is answered at once from the memo, or not yet (std::nullopt):
// then the file is probed on the worker, and Known is emitted once the answer
// is in (several answers that arrive together give one signal). Known is
// emitted only for answers that are new or changed, so a window that asks
// again on Known does not loop. Revalidate probes every memoised file again
// (a file may have been replaced); the old answers stand until then.
//
// Durations are MemoisedMediaDuration (spotrela/core/ad_export.h): the
// length of the file as the export measures it.
//
// Thread rules: created, asked and destroyed on one thread with an event
// loop (the main thread); Known is emitted there. The destructor never waits
// for a probe: a worker inside one is left to finish it alone and then ends
// without touching this object, so a file check stuck on a share does not
// keep a closed program alive.

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class TAdFileFacts : public QObject {
    Q_OBJECT
public:
    explicit TAdFileFacts(QObject* parent = nullptr);
    ~TAdFileFacts() override;

    // Whether FN is an existing regular file (a folder or a URL is not).
    std::optional<bool> IsFile(const QString& FN);
    // FN's duration in milliseconds (0 when it cannot be measured). With
    // ARevalidate a memoised answer is measured again in the background.
    std::optional<qint64> Duration(const QString& FN, bool ARevalidate = false);
    void Revalidate();

    // Waits until no probe is queued or running (tests, benchmarks).
    void WaitIdle();

    // The process-wide instance of the main thread, made on first use.
    static TAdFileFacts& Instance();

signals:
    void Known();

private:
    struct TShared;
    enum TKind { fkExists = 1, fkDuration = 2 };
    void Queue(const QString& FN, int AKinds);
    void Arrived();

    struct TFacts {
        std::optional<bool> Exists;
        std::optional<qint64> Duration;
    };
    QHash<QString, TFacts> FFacts;
    std::shared_ptr<TShared> FShared;
};
