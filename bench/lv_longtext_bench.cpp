// Librova with very long texts, in a shown grid over a SQLite library of
// ten tracks whose titles are CHARS characters long (1 MiB by default) and
// ten with short titles, each phase timed on the main thread:
//   - a click on a row (press, release and the repaint it causes), once on
//     a long-title row and once on a short one;
//   - the hint of a long title cell (the hover over a cut cell);
//   - a click on the Title header (the database sorts, NOCASEACC), and a
//     title filter typed and cleared: each load until its rows are painted,
//     and the longest the event loop was held meanwhile (the typed filter's
//     query runs on a worker thread after the typing pause);
//   - the print command on a library of one track with a title of CHARS
//     characters: the page made from the template, the print window shown
//     with it and its page laid out and painted (one run);
//   - six files with names of CHARS characters added as a drop adds them:
//     the adding core, the progress window's subtitle after each chunk, the
//     reload of the grid and its first paint.
// The profile has the default file types, so every row painted looks its
// type up. Each phase prints its median of REPEAT runs in milliseconds.
//
//   lv_longtext_bench [chars] [repeat]

#include "Common/audio/audio_duration.h"
#include "Common/com_paths.h"
#include "Common/com_baseini.h"
#include "Common/com_profile.h"
#include "Common/com_settings.h"
#include "Common/database/sv_dbconnection.h"
#include "Common/database/sv_trackdb.h"
#include "Common/database/sv_trackinfo.h"
#include "Common/forms/frm_progress.h"
#include "librova/core/lv_addtracks.h"
#include "librova/core/lv_settings.h"
#include "librova/forms/frm_print.h"
#include "librova/forms/lv_grid.h"
#include "librova/forms/lv_loading.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHeaderView>
#include <QLineEdit>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QTextDocument>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

namespace {

int gChars = 1 << 20;
int gRepeat = 3;

double MedianMs(const std::function<void()>& AStep)
{
    std::vector<double> ms;
    for (int i = 0; i < gRepeat; ++i) {
        QElapsedTimer t;
        t.start();
        AStep();
        ms.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    std::sort(ms.begin(), ms.end());
    return ms[ms.size() / 2];
}

void Print(const char* AName, double AMs)
{
    std::printf("%-52s %10.1f ms\n", AName, AMs);
    std::fflush(stdout);
}

// A title of AChars characters: words of letters with accents, so that the
// collation and the accent folding have real work.
QString LongText(int AChars, int ASeed)
{
    static const QString words[] = {QStringLiteral("Émile "), QStringLiteral("chanson "), QStringLiteral("über "),
                                    QStringLiteral("noël "), QStringLiteral("track ")};
    QString s = QStringLiteral("%1 ").arg(ASeed);
    s.reserve(AChars + 16);
    for (int i = 0; s.size() < AChars; ++i)
        s += words[(i + ASeed) % 5];
    s.truncate(AChars);
    return s;
}

void Click(QAbstractItemView* AView, const QPoint& APos)
{
    QWidget* vp = AView->viewport();
    QMouseEvent press(QEvent::MouseButtonPress, APos, vp->mapToGlobal(APos), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(vp, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, APos, vp->mapToGlobal(APos), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(vp, &release);
    vp->repaint();
    QApplication::processEvents();
}

class TWorld {
public:
    TWorld()
    {
        BaseIni = &FBaseIni;
        Profile = &FProfile;
        TDatabaseParams params;
        params.DBPath = FDir.filePath(QStringLiteral("tracks.db"));
        params.UsrDir = FDir.path() + u'/';
        UsrDir = params.UsrDir;
        InitTagEdit(aiSQLite, params);
        SetMediaDurationHooks(DurationCacheGet, DurationCacheSet);
        dmSQLite->LibraryCreate(QStringLiteral("Long"), FLib);
    }
    ~TWorld()
    {
        SetMediaDurationHooks(nullptr, nullptr);
        DoneTagEdit();
        Profile = nullptr;
        BaseIni = nullptr;
    }

    qint32 Lib() const { return FLib; }

    // Tracks with their title and artist in the tag cache's table, as the
    // store would have put them there.
    void AddTracks(const QList<QString>& ATitles) { AddTracks(FLib, ATitles); }
    void AddTracks(qint32 ALib, const QList<QString>& ATitles)
    {
        std::lock_guard lock(dmSQLite->Lock());
        TDbConnection& c = *dmSQLite->Connection();
        TDbTransaction tx(c);
        for (const QString& title : ATitles) {
            const qint64 id = ++FLastId;
            const QString fn = QStringLiteral("/music/%1.mp3").arg(id);
            TDbQuery t(c, QStringLiteral("INSERT INTO tracks2 (track_id, fn, valid) VALUES (:id, :fn, 1)"));
            t.Bind(QStringLiteral("id"), id);
            t.Bind(QStringLiteral("fn"), fn);
            t.Execute();
            TDbQuery i(c, QStringLiteral("INSERT INTO taginfo (track_id, title, artist, album, year, comment, genre, "
                                         "length) VALUES (:id, :t, 'Artist', '', '', '', '', 180000)"));
            i.Bind(QStringLiteral("id"), id);
            i.Bind(QStringLiteral("t"), title);
            i.Execute();
            TDbQuery l(c, QStringLiteral("INSERT INTO library_%1 (track_id, fn) VALUES (:id, :fn)").arg(ALib));
            l.Bind(QStringLiteral("id"), id);
            l.Bind(QStringLiteral("fn"), fn);
            l.Execute();
        }
        tx.Commit();
    }

    // Ids and titles as the tests' reader hands them to the grid.
    QHash<qint64, QString> Titles;

private:
    QTemporaryDir FDir;
    TBaseIni FBaseIni;
    TProfileStd FProfile;
    qint32 FLib = -1;
    qint64 FLastId = 0;
};

void GridPhases(TWorld& AWorld)
{
    QList<QString> titles;
    for (int i = 0; i < 10; ++i)
        titles << LongText(gChars, i);
    for (int i = 0; i < 10; ++i)
        titles << QStringLiteral("Short title %1").arg(i);
    AWorld.AddTracks(titles);
    SetLibraryRecordReader([&titles](qint64 id, TPlaylistEntry& T) {
        T.Artist = QStringLiteral("Artist");
        T.Title = titles.value(int(id - 1));
        T.Duration = 180000;
    });

    TLibraryGrid grid;
    grid.resize(1280, 720);
    grid.show();
    grid.SetLibrary({AWorld.Lib(), QStringLiteral("Long")});
    QElapsedTimer first;
    first.start();
    grid.RefreshLibrary();
    grid.View()->viewport()->repaint();
    QApplication::processEvents();
    Print("load and first paint", double(first.nsecsElapsed()) / 1e6);

    QTreeView* view = grid.View();
    const QModelIndex longCell = grid.Model()->index(3, lcTitle);
    const QModelIndex shortCell = grid.Model()->index(13, lcTitle);
    Print("click on a row of a long title", MedianMs([&] { Click(view, view->visualRect(longCell).center()); }));
    Print("click on a row of a short title", MedianMs([&] { Click(view, view->visualRect(shortCell).center()); }));
    Print("hint of a long title cell", MedianMs([&] { (void)grid.View()->HintText(longCell); }));
    Print("hint of a short title cell", MedianMs([&] { (void)grid.View()->HintText(shortCell); }));

    // Ascending, descending, unsorted: the median is of one sorted load.
    Print("click on the Title header (sorted load)", MedianMs([&] {
              grid.SetSort(lcTitle, 0);
              grid.LoadTracks();
              view->viewport()->repaint();
          }));
    grid.SetSort(-1, 0);

    auto* edTitle = grid.FilterPanel()->findChild<QLineEdit*>(QStringLiteral("edTitle"));
    qint64 held = 0;
    auto settle = [&] {
        while (grid.FilterLoadPending()) {
            QElapsedTimer turn;
            turn.start();
            QApplication::processEvents(QEventLoop::AllEvents, 5);
            held = std::max(held, turn.nsecsElapsed());
        }
        view->viewport()->repaint();
    };
    auto type = [&](const QString& text) {
        QElapsedTimer key;
        key.start();
        edTitle->setText(text);
        held = std::max(held, key.nsecsElapsed());
        settle();
    };
    auto filter = [&] {
        type(QStringLiteral("zzz"));
        type(QString());
    };
    Print("title filter typed and cleared (two loads, rows painted)", MedianMs(filter));
    Print("  the longest hold of the event loop meanwhile", double(held) / 1e6);
    SetLibraryRecordReader(nullptr);
}

void PrintPhase(TWorld& AWorld)
{
    qint32 lib = -1;
    dmSQLite->LibraryCreate(QStringLiteral("Print"), lib);
    AWorld.AddTracks(lib, {LongText(gChars, 0)});
    QDir().mkpath(UsrDir + QStringLiteral("Templates"));
    QFile tpl(UsrDir + QStringLiteral("Templates/PrintLibrova.htm"));
    if (!tpl.open(QIODevice::WriteOnly))
        return;
    tpl.write("<html><body>\n<table>\n<!--LIBRARYLISTITEMSTART-->\n"
              "  <tr><td>%index.</td><td>%artist</td><td>%title</td><td>%len</td></tr>\n"
              "<!--LIBRARYLISTITEMEND-->\n</table>\n</body></html>\n");
    tpl.close();
    // One run: before the page was bounded it took minutes.
    QElapsedTimer t;
    t.start();
    const QString url = MakePrintPage(lib, nullptr);
    TPrintFrm frm;
    frm.FN = url;
    frm.resize(800, 600);
    frm.show();
    QApplication::processEvents();
    const qint64 pageChars = frm.WB->document()->characterCount();
    (void)frm.WB->document()->size();
    frm.WB->viewport()->repaint();
    Print("print command: page made, shown, laid out and painted", double(t.nsecsElapsed()) / 1e6);
    std::printf("  (page of %lld characters)\n", qlonglong(pageChars));
}

void ImportPhase()
{
    qint32 lib = -1;
    dmSQLite->LibraryCreate(QStringLiteral("Import"), lib);
    TLibraryGrid grid;
    grid.resize(1280, 720);
    grid.show();
    grid.SetLibrary({lib, QStringLiteral("Import")});
    QStringList files;
    for (int i = 0; i < 6; ++i)
        files << QStringLiteral("/music/%1 - %2.mp3").arg(QString::number(i), LongText(gChars, i));
    QElapsedTimer t;
    t.start();
    TProgressFrm* progress = TProgressFrm::Start(&grid);
    TAddBatchLimits limits;
    limits.MaxFiles = 1;
    const TAddTracksResult res = AddFiles(lib, files, TAddTrackTypes{}, [&](const TAddTracksProgress& p) {
        progress->SetTitle(AddFilesProgressTitle(p.Added, p.Failed));
        progress->SetSubTitle(p.FileName);
        QApplication::processEvents();
        return true;
    }, limits);
    TProgressFrm::Finish(progress);
    const QString message = NotAddedMessage(res.NotAdded);
    grid.RefreshLibrary();
    grid.View()->viewport()->repaint();
    QApplication::processEvents();
    Print("six long file names added, reloaded and painted", double(t.nsecsElapsed()) / 1e6);
    std::printf("  (%d added, %d not, message of %lld characters)\n", res.Added, res.Failed,
                qlonglong(message.size()));
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc > 1)
        gChars = std::max(16, std::atoi(argv[1]));
    if (argc > 2)
        gRepeat = std::max(1, std::atoi(argv[2]));
    std::printf("texts of %d characters, median of %d runs\n", gChars, gRepeat);
    TWorld world;
    GridPhases(world);
    PrintPhase(world);
    ImportPhase();
    return 0;
}
