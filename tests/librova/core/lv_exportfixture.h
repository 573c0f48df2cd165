#pragma once

// Libraries for the export and print tests, written straight into the track
// database in a given order, and the golden files they are compared with.

#include "Common/database/sv_dbconnection.h"
#include "Common/database/sv_trackdb.h"
#include "tests/support/sv_testenv.h"

#include <QByteArray>
#include <QLatin1String>
#include <QList>
#include <QString>

#include <gtest/gtest.h>

#include <mutex>

namespace lvtest {

struct TExportTrack {
    QString FN, Artist, Title, Album, Comment, Genre, Tags, Language;
    qint32 Length = 0;
    qint32 Rating = 0;
    qint32 PlayCount = 0;
};

// The tracks as members of a new library "Export", in this order; its id.
inline qint32 ExportLibraryOf(const QList<TExportTrack>& tracks)
{
    qint32 lib = -1;
    EXPECT_TRUE(dmSQLite->LibraryCreate(QStringLiteral("Export"), lib));
    std::lock_guard lock(dmSQLite->Lock());
    TDbConnection& c = *dmSQLite->Connection();
    TDbTransaction tx(c);
    for (const TExportTrack& t : tracks) {
        const qint64 id = dmSQLite->GetTrackId(t.FN, true);
        TDbQuery u(c, QStringLiteral("UPDATE tracks2 SET valid=1, rating=:r, playcount=:p, tagslist=:t, "
                                     "language=:l, dateadded='2024-05-01 10:00:00', bpm='120' "
                                     "WHERE track_id=:id"));
        u.Bind(QStringLiteral("r"), t.Rating);
        u.Bind(QStringLiteral("p"), t.PlayCount);
        u.Bind(QStringLiteral("t"), t.Tags);
        u.Bind(QStringLiteral("l"), t.Language);
        u.Bind(QStringLiteral("id"), id);
        u.Execute();
        TDbQuery i(c, QStringLiteral("INSERT INTO taginfo (track_id, title, artist, album, year, comment, genre, "
                                     "length) VALUES (:id, :ti, :ar, :al, '1999', :co, :ge, :len)"));
        i.Bind(QStringLiteral("id"), id);
        i.Bind(QStringLiteral("ti"), t.Title);
        i.Bind(QStringLiteral("ar"), t.Artist);
        i.Bind(QStringLiteral("al"), t.Album);
        i.Bind(QStringLiteral("co"), t.Comment);
        i.Bind(QStringLiteral("ge"), t.Genre);
        i.Bind(QStringLiteral("len"), t.Length);
        i.Execute();
        TDbQuery m(c, QStringLiteral("INSERT INTO library_%1 (track_id, fn) VALUES (:id, :fn)").arg(lib));
        m.Bind(QStringLiteral("id"), id);
        m.Bind(QStringLiteral("fn"), t.FN);
        m.Execute();
    }
    tx.Commit();
    return lib;
}

// Three tracks whose values need every rule of the format.
inline QList<TExportTrack> GoldenTracks()
{
    return {
        {"/music/Hello World.mp3", "Plain", "Hello World", "Album, Vol. 1", "say \"hi\"", "Pop", "Chill\tRock",
         "English", 187000, 5, 3},
        {"/music/x.mp3", "Ärtist–Dash", "Title", "", "", "", "Solo", "", 0, 0, 0},
        {"/music/long, one.flac", "", "", "", "line\r\nbreak", "", "", "", 3725999, 10, 12},
    };
}

// The print tests' template: "%index" twice in the block.
inline const char* const kPrintTemplate =
    "<html><body>\n<table>\n<!--LIBRARYLISTITEMSTART-->\n"
    "  <tr><td>%index.</td><td>%artist</td><td>%title</td><td>%comment</td><td>%len</td><td>%index</td></tr>\n"
    "<!--LIBRARYLISTITEMEND-->\n</table>\n</body></html>\n";

inline QByteArray Golden(const char* name)
{
    return svtest::ReadFileBytes(QStringLiteral(LV_GOLDEN_DIR "/") + QLatin1String(name));
}

} // namespace lvtest
