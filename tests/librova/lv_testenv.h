#pragma once

// The window tests' world: the shared program folder (tests/support) with
// Librova's settings start-up and its cover picture, the track database in
// the temporary folder, and the recording message-box sink.

#include "tests/support/sv_windowtestenv.h"

#include "Common/database/sv_dbconnection.h"
#include "Common/database/sv_trackdb.h"
#include "Common/database/sv_trackinfo.h"

#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>

#include <mutex>

using svtest::TFakeMessageBoxSink;
using svtest::TRecordedBox;

class LibrovaTest : public svtest::ProgramFolderTest {
protected:
    void SetUp() override
    {
        svtest::ProgramFolderTest::SetUp();
        QDir().mkpath(AppFolder());
        QFile::link(QStringLiteral(SONVERO_STAGE_DIR "/nocover.png"), AppFolder() + QStringLiteral("nocover.png"));
        StartProgram(QStringLiteral("librova"), QStringLiteral("lang_b.ini"));
    }

    // While one lives, the track database answers no question about the
    // additional information (its table is renamed away), as during an
    // outage: with the database kinds of storage, reads and writes of it
    // fail. With EndsAfterFirstError the outage ends as soon as the first
    // failed query has been reported, so that what the caller does next
    // (a write, say) reaches a database that works again.
    class TAddInfoOutage {
    public:
        explicit TAddInfoOutage(bool EndsAfterFirstError = false)
            : FPrevious(dmSQLite->OnError())
        {
            Rename("tracks2", "tracks2_away");
            if (EndsAfterFirstError)
                dmSQLite->SetOnError([this](QObject* sender, const QString& text, TErrorNotificationEventType type) {
                    if (FPrevious)
                        FPrevious(sender, text, type);
                    if (type == ntError)
                        End();
                });
        }
        ~TAddInfoOutage()
        {
            End();
            dmSQLite->SetOnError(FPrevious);
        }
        TAddInfoOutage(const TAddInfoOutage&) = delete;
        TAddInfoOutage& operator=(const TAddInfoOutage&) = delete;

        void End()
        {
            if (!FAway)
                return;
            FAway = false;
            Rename("tracks2_away", "tracks2");
        }

    private:
        static void Rename(const char* from, const char* to)
        {
            std::lock_guard lock(dmSQLite->Lock());
            dmSQLite->Connection()->Exec(QStringLiteral("ALTER TABLE %1 RENAME TO %2")
                                             .arg(QLatin1String(from), QLatin1String(to)));
        }

        TErrorNotificationEvent FPrevious;
        bool FAway = true;
    };

    // A tagged mp3 made by ffmpeg; false when ffmpeg failed.
    static bool MakeTaggedMp3(const QString& path, const QString& artist, const QString& title, double seconds)
    {
        QStringList args{QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-f"),
                         QStringLiteral("lavfi"), QStringLiteral("-i"),
                         QStringLiteral("sine=frequency=440:duration=%1").arg(seconds), QStringLiteral("-ac"),
                         QStringLiteral("1"), QStringLiteral("-b:a"), QStringLiteral("32k")};
        if (!artist.isEmpty())
            args << QStringLiteral("-metadata") << QStringLiteral("artist=%1").arg(artist);
        if (!title.isEmpty())
            args << QStringLiteral("-metadata") << QStringLiteral("title=%1").arg(title);
        args << path;
        int rc = -1;
        svtest::RunProgram(QStringLiteral("ffmpeg"), args, &rc);
        return rc == 0;
    }
};
