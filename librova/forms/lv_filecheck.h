#pragma once

// Whether the grid's row files are there, found on a worker thread so that
// a row never holds the window: a library on a share that does not answer
// would otherwise freeze every paint, Refresh and click.
//
// A question waits a short time for its answer (a file on a disk that
// answers is known at once, and the row is drawn as before); an answer that
// does not come in that time arrives later through Known. While the worker
// is stuck on a file, later questions do not wait at all.
//
// Thread rules: created, asked and destroyed on the main thread; Known is
// emitted there. The destructor never waits for a check: a worker stuck in
// one is left to finish it alone and then ends without touching this
// object.

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

enum class TLibraryFileKind { Regular, NotRegular, Missing };

// What a file is, looked at without opening it (lstat, and stat through a
// link: a dangling link is NotRegular). Blocks as long as the file system
// takes. Tests inject their own.
using TLibraryFileProbe = std::function<TLibraryFileKind(const QString& FN)>;
TLibraryFileKind ProbeLibraryFile(const QString& FN);
// Null restores ProbeLibraryFile.
void SetLibraryFileProbe(TLibraryFileProbe AProbe);

class TLibraryFileChecks : public QObject {
    Q_OBJECT
public:
    // How long a question waits for its answer.
    static constexpr int kWaitMs = 1000;

    explicit TLibraryFileChecks(QObject* parent = nullptr);
    ~TLibraryFileChecks() override;

    // The kind of the file of row ARowId (a row of the grid, never used
    // again for another), or nothing yet: Known brings it.
    std::optional<TLibraryFileKind> Ask(qint64 ARowId, const QString& FN);
    // Drops every question not answered yet (the rows are gone).
    void Forget();

signals:
    void Known(qint64 ARowId, TLibraryFileKind AKind);

private:
    struct TShared;
    void Arrived();

    std::shared_ptr<TShared> FShared;
};
