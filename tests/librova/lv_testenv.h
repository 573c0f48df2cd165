#pragma once

// The window tests' world: the shared program folder (tests/support) with
// Librova's settings start-up and its cover picture, the track database in
// the temporary folder, and the recording message-box sink.

#include "tests/support/sv_windowtestenv.h"

#include "Common/database/sv_trackinfo.h"

#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>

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
