#pragma once

// A library grid over a fresh SQLite track database: the rows of a test go
// into tracks2, taginfo and the library's table in one transaction, and a
// fake record reader hands out the test's records and counts the reads.

#include "Common/com_baseini.h"
#include "Common/com_lang.h"
#include "Common/database/sv_dbconnection.h"
#include "Common/database/sv_trackdb.h"
#include "Common/sv_basetypes.h"
#include "Utils/nv_thread.h"
#include "librova/forms/lv_grid.h"
#include "librova/forms/lv_loading.h"
#include "tests/support/sv_testenv.h"

#include <QApplication>
#include <QHash>
#include <QKeyEvent>
#include <QStringList>

#include <gtest/gtest.h>

#include <memory>
#include <tuple>
#include <type_traits>
#include <mutex>
#include <vector>

namespace lvtest {

// Records the arguments of each emission of a signal.
template <typename... Args>
struct TSpy {
    std::vector<std::tuple<std::decay_t<Args>...>> Calls;
    template <typename Obj, typename Sig>
    TSpy(Obj* obj, Sig sig)
    {
        QObject::connect(obj, sig, obj, [this](Args... a) { Calls.emplace_back(a...); });
    }
    int count() const { return int(Calls.size()); }
};

// One generated track: what the database keeps for the filters and sorting
// and what the reader gives the grid.
struct TRow {
    TRow(const char* AFN, const char* AArtist, const char* ATitle, qint32 ADuration, qint32 ACueIn = -1,
         qint32 ACueOut = -1, bool ADisabled = false, const char* ATags = "")
        : FN(QString::fromUtf8(AFN)), Artist(QString::fromUtf8(AArtist)), Title(QString::fromUtf8(ATitle)),
          Duration(ADuration), CueIn(ACueIn), CueOut(ACueOut), Disabled(ADisabled), Tags(QString::fromUtf8(ATags))
    {
    }
    QString FN;
    QString Artist;
    QString Title;
    qint32 Duration = 0;
    qint32 CueIn = -1;
    qint32 CueOut = -1;
    bool Disabled = false;
    QString Tags;
};

class GridFixture : public svtest::TempDirTest {
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        ResetLangStrings();
        savedBaseIni_ = BaseIni;
        ownBaseIni_ = std::make_unique<TBaseIni>();
        BaseIni = ownBaseIni_.get();
        savedDb_ = dmSQLite;
        db_ = std::make_unique<TdmSQLite>();
        db_->SetOnError([this](QObject*, const QString& text, TErrorNotificationEventType type) {
            if (type == ntError) {
                std::lock_guard l(errorsLock_);
                errors_ << text;
            }
        });
        db_->Connect(Path(QStringLiteral("tracks.db")));
        ASSERT_TRUE(db_->PingResult());
        dmSQLite = db_.get();
        ASSERT_TRUE(db_->LibraryCreate(QStringLiteral("Music"), libraryId_));
        SetLibraryRecordReader([this](qint64 id, TPlaylistEntry& T) {
            ++reads_;
            const auto it = records_.constFind(id);
            if (it == records_.cend())
                return;
            const QString fn = T.Filename;
            T = *it;
            T.Filename = fn;
            T.TrackId = id;
        });
    }

    void TearDown() override
    {
        // A typed filter's query still on its way uses the database.
        WaitForSelfFreeingThreads(10000);
        grid_.reset();
        SetLibraryQueryRunner(nullptr);
        SetLibraryRecordReader(nullptr);
        SetLibraryFileProbe(nullptr);
        dmSQLite = savedDb_;
        db_.reset();
        BaseIni = savedBaseIni_;
        ownBaseIni_.reset();
        TempDirTest::TearDown();
    }

    // Inserts the rows (track ids 1, 2, ... in order) into the library.
    void AddRows(const std::vector<TRow>& rows)
    {
        std::lock_guard lock(db_->Lock());
        TDbConnection& c = *db_->Connection();
        TDbTransaction tx(c);
        const QString lib = QStringLiteral("library_%1").arg(libraryId_);
        for (const TRow& r : rows) {
            const qint64 id = ++lastId_;
            {
                TDbQuery q(c, QStringLiteral("INSERT INTO tracks2 (track_id, fn, valid, cuein, cueout, disablesong, "
                                             "tagslist) VALUES (:id, :fn, 1, :ci, :co, :dis, :tags)"));
                q.Bind(QStringLiteral("id"), id);
                q.Bind(QStringLiteral("fn"), r.FN);
                q.Bind(QStringLiteral("ci"), r.CueIn);
                q.Bind(QStringLiteral("co"), r.CueOut);
                q.Bind(QStringLiteral("dis"), r.Disabled ? 1 : 0);
                q.Bind(QStringLiteral("tags"), r.Tags);
                q.Execute();
            }
            {
                TDbQuery q(c, QStringLiteral("INSERT INTO taginfo (track_id, title, artist, album, year, comment, "
                                             "genre, length) VALUES (:id, :t, :a, '', '', '', '', :len)"));
                q.Bind(QStringLiteral("id"), id);
                q.Bind(QStringLiteral("t"), r.Title);
                q.Bind(QStringLiteral("a"), r.Artist);
                q.Bind(QStringLiteral("len"), r.Duration);
                q.Execute();
            }
            {
                TDbQuery q(c, QStringLiteral("INSERT INTO %1 (track_id, fn) VALUES (:id, :fn)").arg(lib));
                q.Bind(QStringLiteral("id"), id);
                q.Bind(QStringLiteral("fn"), r.FN);
                q.Execute();
            }
            TPlaylistEntry T;
            T.Reset();
            T.Artist = r.Artist;
            T.Title = r.Title;
            T.Duration = r.Duration;
            T.CueIn = r.CueIn;
            T.CueOut = r.CueOut;
            T.DisableSong = r.Disabled;
            T.TagsList = r.Tags;
            records_.insert(id, T);
        }
        tx.Commit();
    }

    // Only library members, with ids from 1 up: the grid's load does not
    // need more, and 100,000 of them go in within seconds.
    void AddBareMembers(int count)
    {
        std::lock_guard lock(db_->Lock());
        TDbConnection& c = *db_->Connection();
        TDbTransaction tx(c);
        const QString sql = QStringLiteral("INSERT INTO library_%1 (track_id, fn) VALUES (:id, :fn)").arg(libraryId_);
        for (int i = 0; i < count; ++i) {
            const qint64 id = ++lastId_;
            TDbQuery q(c, sql);
            q.Bind(QStringLiteral("id"), id);
            q.Bind(QStringLiteral("fn"), QStringLiteral("/music/%1 - Song %2.mp3").arg(i % 977).arg(i));
            q.Execute();
        }
        tx.Commit();
    }

    TLibraryGrid& Grid()
    {
        if (!grid_) {
            grid_ = std::make_unique<TLibraryGrid>();
            grid_->resize(900, 600);
        }
        return *grid_;
    }

    void OpenLibrary()
    {
        Grid().SetLibrary({libraryId_, QStringLiteral("Music")});
        Grid().RefreshLibrary();
    }

    // Types AText into AEdit key by key, as the keyboard gives it, without
    // a pause between the keys.
    static void TypeKeys(QWidget* AEdit, const QString& AText)
    {
        for (const QChar c : AText) {
            QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
            QApplication::sendEvent(AEdit, &press);
            QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(c));
            QApplication::sendEvent(AEdit, &release);
        }
    }

    // Waits until the rows of the typed filter show.
    bool WaitForFilter() { return svtest::PumpEventsUntil([this] { return !Grid().FilterLoadPending(); }, 10000); }

    // The file names of the grid's rows in order.
    QStringList RowFileNames()
    {
        QStringList r;
        for (int i = 0; i < Grid().Model()->Count(); ++i)
            r << Grid().Model()->Node(i)->FN;
        return r;
    }

    QStringList Errors()
    {
        std::lock_guard l(errorsLock_);
        return errors_;
    }

    std::unique_ptr<TdmSQLite> db_;
    std::unique_ptr<TLibraryGrid> grid_;
    qint32 libraryId_ = -1;
    qint64 lastId_ = 0;
    QHash<qint64, TPlaylistEntry> records_;
    int reads_ = 0;

private:
    TdmSQLite* savedDb_ = nullptr;
    TBaseIni* savedBaseIni_ = nullptr;
    std::unique_ptr<TBaseIni> ownBaseIni_;
    std::mutex errorsLock_;
    QStringList errors_;
};

} // namespace lvtest
