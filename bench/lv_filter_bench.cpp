// Typing into the library view's filter on 100,000 tracks (a SQLite
// library, a shown grid), timed on the main thread:
//   - one key: the key press and release, the edit's repaint and the
//     events they post (what a user waits for before the letter shows);
//   - "wind" typed as a quick typist does, 30 ms between keys (90 ms from
//     the first key to the last): the slowest key, the longest the event
//     loop was held at any one time from the first key until the grid shows
//     the filtered rows, and how long after the first key that is (the
//     settle time);
//   - the edit cleared again: the longest hold of the event loop until all
//     100,000 rows show;
//   - how many loads of the grid the word costs.
// Each figure is the median of REPEAT runs.
//
//   lv_filter_bench [repeat]

#include "Common/audio/audio_duration.h"
#include "Common/com_baseini.h"
#include "Common/database/sv_dbconnection.h"
#include "Common/database/sv_trackdb.h"
#include "Common/database/sv_trackinfo.h"
#include "librova/forms/lv_grid.h"
#include "librova/forms/lv_loading.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

namespace {

constexpr int kTracks = 100000;
int gRepeat = 5;

const char* const kWords[] = {"Émile", "night", "Rock", "wind", "Zoë", "river", "Ångström", "love", "dance", "storm"};

double Ms(qint64 ns)
{
    return double(ns) / 1e6;
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void Print(const char* AName, double AValue, const char* AUnit = "ms")
{
    std::printf("%-58s %10.1f %s\n", AName, AValue, AUnit);
    std::fflush(stdout);
}

class TWorld {
public:
    TWorld()
    {
        BaseIni = &FBaseIni;
        TDatabaseParams params;
        params.DBPath = FDir.filePath(QStringLiteral("tracks.db"));
        params.UsrDir = FDir.path() + u'/';
        InitTagEdit(aiSQLite, params);
        SetMediaDurationHooks(DurationCacheGet, DurationCacheSet);
        dmSQLite->LibraryCreate(QStringLiteral("Filter"), FLib);
        Fill();
    }
    ~TWorld()
    {
        SetMediaDurationHooks(nullptr, nullptr);
        DoneTagEdit();
        BaseIni = nullptr;
    }

    qint32 Lib() const { return FLib; }
    QString Artist(qint64 AId) const { return FArtists.value(int(AId - 1)); }

private:
    void Fill()
    {
        std::lock_guard lock(dmSQLite->Lock());
        TDbConnection& c = *dmSQLite->Connection();
        TDbTransaction tx(c);
        FArtists.reserve(kTracks);
        for (int i = 1; i <= kTracks; ++i) {
            const QString fn = QStringLiteral("/music/artist %1/album %2/track %3.mp3")
                                   .arg(QString::number(i % 997), QString::number(i % 89), QString::number(i));
            const QString artist = QStringLiteral("%1 %2 artist %3")
                                       .arg(QString::fromUtf8(kWords[i % 10]), QString::fromUtf8(kWords[(i / 10) % 10]),
                                            QString::number(i % 997));
            FArtists << artist;
            TDbQuery t(c, QStringLiteral("INSERT INTO tracks2 (track_id, fn, valid) VALUES (:id, :fn, 1)"));
            t.Bind(QStringLiteral("id"), qint64(i));
            t.Bind(QStringLiteral("fn"), fn);
            t.Execute();
            TDbQuery in(c, QStringLiteral("INSERT INTO taginfo (track_id, title, artist, album, year, comment, genre, "
                                          "length) VALUES (:id, :t, :a, '', '', '', '', :len)"));
            in.Bind(QStringLiteral("id"), qint64(i));
            in.Bind(QStringLiteral("t"), QStringLiteral("%1 song %2").arg(QString::fromUtf8(kWords[(i / 7) % 10])).arg(i));
            in.Bind(QStringLiteral("a"), artist);
            in.Bind(QStringLiteral("len"), qint64(120000 + (i * 7919) % 240000));
            in.Execute();
            TDbQuery l(c, QStringLiteral("INSERT INTO library_%1 (track_id, fn) VALUES (:id, :fn)").arg(FLib));
            l.Bind(QStringLiteral("id"), qint64(i));
            l.Bind(QStringLiteral("fn"), fn);
            l.Execute();
        }
        tx.Commit();
    }

    QTemporaryDir FDir;
    TBaseIni FBaseIni;
    qint32 FLib = -1;
    QStringList FArtists;
};

// Runs the event loop for AMs and notes the longest single turn of it.
void Pump(qint64 AMs, qint64& ALongestNs)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < AMs) {
        QElapsedTimer turn;
        turn.start();
        QApplication::processEvents(QEventLoop::AllEvents, 5);
        ALongestNs = std::max(ALongestNs, turn.nsecsElapsed());
    }
}

// A key as the keyboard gives it, and the repaint of the edit it changes.
qint64 TypeKey(QLineEdit* AEdit, QChar AChar)
{
    QElapsedTimer t;
    t.start();
    QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(AChar));
    QApplication::sendEvent(AEdit, &press);
    QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(AChar));
    QApplication::sendEvent(AEdit, &release);
    AEdit->repaint();
    QApplication::processEvents();
    return t.nsecsElapsed();
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc > 1)
        gRepeat = std::max(1, std::atoi(argv[1]));
    TWorld world;
    SetLibraryRecordReader([&world](qint64 id, TPlaylistEntry& T) {
        T.Artist = world.Artist(id);
        T.Title = QStringLiteral("Song");
        T.Duration = 180000;
    });

    TLibraryGrid grid;
    grid.resize(1280, 720);
    grid.show();
    grid.SetLibrary({world.Lib(), QStringLiteral("Filter")});
    grid.RefreshLibrary();
    grid.View()->viewport()->repaint();
    QApplication::processEvents();
    std::printf("%d tracks, median of %d runs\n", grid.TotalTracks(), gRepeat);

    auto* edArtist = grid.FilterPanel()->edArtist;
    const QString word = QStringLiteral("wind");
    qint64 unused = 0;

    // Clears the edit and waits for the unfiltered view; the longest hold of
    // the event loop meanwhile, the clearing itself included.
    auto clear = [&] {
        qint64 longest = 0;
        QElapsedTimer key;
        key.start();
        edArtist->clear();
        longest = key.nsecsElapsed();
        QElapsedTimer t;
        t.start();
        while (grid.Model()->Count() != kTracks && t.elapsed() < 30000)
            Pump(10, longest);
        Pump(300, unused);
        return longest;
    };

    std::vector<double> oneKey;
    for (int r = 0; r < gRepeat; ++r) {
        oneKey.push_back(Ms(TypeKey(edArtist, QLatin1Char('w'))));
        Pump(600, unused);
        clear();
    }
    Print("one key (press, release, the edit's repaint)", Median(oneKey));

    std::vector<double> slowest, stall, settle;
    int matching = 0;
    for (int r = 0; r < gRepeat; ++r) {
        qint64 longestKey = 0, longestTurn = 0;
        QElapsedTimer first;
        first.start();
        for (int i = 0; i < word.size(); ++i) {
            const qint64 key = TypeKey(edArtist, word[i]);
            longestKey = std::max(longestKey, key);
            longestTurn = std::max(longestTurn, key);
            if (i + 1 < word.size())
                Pump(30, longestTurn);
        }
        // Settled: the rows shown are those of the whole word.
        while (grid.QueryParams().Artist != word && first.elapsed() < 30000)
            Pump(1, longestTurn);
        settle.push_back(Ms(first.nsecsElapsed()));
        matching = grid.Model()->Count();
        slowest.push_back(Ms(longestKey));
        stall.push_back(Ms(longestTurn));
        clear();
    }
    Print("\"wind\" at 30 ms a key: the slowest key", Median(slowest));
    Print("\"wind\" at 30 ms a key: the longest hold of the event loop", Median(stall));
    Print("\"wind\" at 30 ms a key: rows shown after the first key", Median(settle));
    std::printf("  (%d rows match)\n", matching);
    std::vector<double> clearing;
    for (int r = 0; r < gRepeat; ++r) {
        TypeKey(edArtist, QLatin1Char('w'));
        Pump(600, unused);
        clearing.push_back(Ms(clear()));
    }
    Print("the edit cleared (100,000 rows back): the longest hold", Median(clearing));

    // How many loads the word costs.
    int loads = 0;
    const QMetaObject::Connection counter =
        QObject::connect(&grid, &TLibraryGrid::TracksLoaded, &grid, [&loads] { ++loads; });
    for (int i = 0; i < word.size(); ++i) {
        TypeKey(edArtist, word[i]);
        if (i + 1 < word.size())
            Pump(30, unused);
    }
    Pump(1000, unused);
    QObject::disconnect(counter);
    Print("loads for the word", loads, "");

    SetLibraryRecordReader(nullptr);
    return 0;
}
